#pragma once

#include "downloads/DownloadMultiItems_Presentation.h"

#include <QHash>
#include <QPointer>
#include <QString>
#include <QWidget>

class NetworkRavevuManager;
class Presentation_Interface;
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

    // One server file into `directory` (the full path the user chose): a
    // download row joins the downloads panel. `url` is a path on the server
    // at `server_url` ("scheme://host:port").
    void download_kwdata(const QString &server_url, const QString &url, const QString &directory,
                         const QString &file_name);
    // A stretch of one camera's recording, read from the server's playback
    // stream and encoded (or remuxed) into `register_filepath`: a
    // download-and-encode row joins the downloads panel.
    void download_encode_data(const QString &url_scheme, const QString &url_host, const QString &url_port,
                              const QString &session_id, const QString &start_time,
                              const QString &register_filepath, const QString &video_format,
                              const QString &video_stream_id, const QString &cam_name, int cam_id, int pre_export,
                              int time_overlay, int export_time, const QString &export_file_name = QString(),
                              const QString &archive_file_name = QString(),
                              const QString &descriptor_file_name = QString(),
                              const QString &descriptor_file_content64 = QString());

    // An archive or raw-video job: the server at `server_url` lists the files
    // of the selection at `url` (same server), they are laid out below
    // `archive_name` by day and time, optionally in DVD-sized parts, with the
    // player package when asked, and the job joins the downloads panel.
    void download_archive(const QString &server_url, const QString &url, const QString &archive_name,
                          bool is_dvd_format, const QString &dvd_size, bool is_download_binary);
    void download_archive(const QString &server_url, const QString &url, const QString &archive_name,
                          bool is_dvd_format, const QString &dvd_size, bool is_download_binary,
                          const QHash<QString, QString> &download_binary_list,
                          const QHash<QString, QString> &download_binary_digests = {});

    // Hands rows to the main window's downloads panel; without a window
    // nothing would ever run or free them, so they go.
    void show_rows(const QList<Presentation_Interface *> &rows);

signals:
    // Rows made for the downloads panel, before the main window shows them.
    void rows_created(QList<Presentation_Interface *> rows);

    // The multi-file row of an archive or raw-video job, before it is shown.
    void job_created(DownloadMultiItems_Presentation *row);

    // A download of either kind ended; ok is false when the file is not complete.
    void download_finished(QString filename, bool ok);

private slots:
    void json_archive_finished();

private:
    void handle_reply(QNetworkReply *reply, const QString &filename, bool requestFileName);
    NetworkRavevuManager *network();

    NetworkRavevuManager *m_network = nullptr;
};
