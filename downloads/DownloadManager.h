#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class NetworkRavevuManager;
class QFile;
class QNetworkReply;
class QNetworkRequest;
class QWebEngineDownloadRequest;

// The application-wide recording download manager. Pages hand it their
// downloads: either the engine's own request, or a plain request for the
// server's download script that the manager fetches itself.
class DownloadManager : public QWidget
{
    Q_OBJECT
public:
    explicit DownloadManager(QWidget *parent = nullptr);
    ~DownloadManager() override;

    // Forgets the saved download list.
    void clear_saved_downloads();

    // The engine downloads into filename; requestFileName is not used.
    void download(QWebEngineDownloadRequest *download, const QString &filename, bool requestFileName);
    // GET through the manager's own network manager into filename. An empty
    // URL does nothing.
    void download(const QNetworkRequest &request, const QString &filename, bool requestFileName);

signals:
    // A download of either kind ended; ok is false when the file is not complete.
    void download_finished(QString filename, bool ok);

private:
    void handle_reply(QNetworkReply *reply, const QString &filename, bool requestFileName);

    NetworkRavevuManager *m_network = nullptr;
};
