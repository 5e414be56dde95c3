#pragma once

#include "downloads/Presentation_Interface.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QUrl>

class QNetworkAccessManager;

// The row of one file fetched with a single GET: the body goes to the local
// file as it arrives, with progress, rate and remaining time. An HTML page,
// a JSON record, an HTTP error status or a cut body from the server is a
// failed download, never a file.
//
// Built finished (the panel's form for an ended row), it only shows the file
// with its open buttons.
class DownloadItem_Presentation : public Presentation_Interface
{
    Q_OBJECT
public:
    // A download to run: nothing is fetched before start_downloading_item().
    // `size_kib` is the expected size in KiB, empty when unknown.
    DownloadItem_Presentation(QNetworkAccessManager *manager, const QString &source_url, bool wait_for_file_name,
                              QObject *creator, const QString &file_path, const QString &size_kib);
    // The finished-file form.
    DownloadItem_Presentation(QObject *panel, const QString &file_path);
    // A reply already running, taken over at once.
    DownloadItem_Presentation(QNetworkReply *reply, bool wait_for_file_name, QObject *creator,
                              const QString &file_path);
    ~DownloadItem_Presentation() override;

    void init() override;
    void setFinished() override;
    void setStarted() override;
    // The row has no pause: a row that still runs is never paused.
    bool isPaused() const override { return m_finished; }
    QString fileName() const override { return m_filePath; }
    void updateInfoLabel() override;
    QString sizeString(qint64 bytes) const override;

    // A URL for the log: its query, which carries the session, hidden.
    static QString url_for_log(const QString &url);

public slots:
    void finished() override;
    void start_downloading_item() override;
    void downloadReadyRead() override;
    void error(QNetworkReply::NetworkError code) override;
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal) override;
    void metaDataChanged() override;
    void stop() override;
    void tryAgain() override;
    void open() override;
    void openRep() override;

private:
    void build();
    // Stop gone, open buttons and "Relancer" offered.
    void show_stopped();
    // The server answered with an error instead of the file.
    void refuse(const QString &detail, bool abort = true);
    qint64 expected_size() const;
    // Names `written` (kept) or removes it on a thread, then ends the row.
    void settle_off_thread(const QString &written, bool keep);
    // Ended buttons, finished, told.
    void end_row();

    QUrl m_url;
    QPointer<QNetworkReply> m_reply;
    QPointer<QNetworkAccessManager> m_manager;
    QString m_sourceUrl;
    bool m_waitForFileName = false;
    qint64 m_bytesReceived = 0;
    qint64 m_bytesWritten = 0;
    qint64 m_progressTotal = 0; // the bar's maximum in bytes
    QElapsedTimer m_downloadTime;
    QString m_filePath;
    QFile m_output;
    QString m_sizeKib;
    bool m_settling = false; // the transfer ended; its file is being named or removed
};
