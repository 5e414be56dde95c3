#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class NetworkRavevuManager;
class QNetworkReply;
class Raw_video_files;

// Asks a server for the day list of its recording system, once, at
// construction, and announces with download_finished() when the reply has
// been read into its record. A reply that cannot be used (no connection,
// refused certificate, HTTP error, HTML page, not JSON) leaves the record
// empty and is announced all the same, with get_error() saying why.
class Raw_download : public QObject
{
    Q_OBJECT
public:
    // The manager is not owned; it must outlive the request.
    Raw_download(NetworkRavevuManager *manager, const QString &key, const QString &server);
    ~Raw_download() override;

    Raw_video_files *get_video_files() const { return video_files; }
    QString get_key() const { return key; }
    QString get_server() const { return server; }
    NetworkRavevuManager *get_network_manager() const;
    // Empty until a reply failed; then its French message.
    QString get_error() const { return error_text; }

    void send_request(const QString &path);

signals:
    void download_finished();

public slots:
    void get_response(QNetworkReply *reply);

private:
    QString key;
    QString server;
    QPointer<NetworkRavevuManager> network_manager;
    QPointer<QNetworkReply> reply;
    Raw_video_files *video_files = nullptr;
    QString error_text;
};
