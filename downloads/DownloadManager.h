#pragma once

#include "downloads/DownloadMultiItems_Presentation.h"

#include <QDialog>
#include <QHash>
#include <QList>
#include <QNetworkRequest>
#include <QPointer>
#include <QString>
#include <QUrl>

class DownloadItem;
class DownloadModel;
class EditTableView;
class NetworkRavevuManager;
class Presentation_Interface;
class QLabel;
class QNetworkReply;
class QPushButton;
class QWebEngineDownloadRequest;

// The application's one download dialog and the entry of every download.
//
// Browser downloads are rows of the dialog (DownloadItem): at most two run
// at a time, the others wait for their turn. Server downloads asked by the
// page (one file, a playback export, archive and raw-video jobs) become rows
// of the main window's downloads panel instead.
class DownloadManager : public QDialog
{
    Q_OBJECT
    Q_PROPERTY(RemovePolicy removePolicy READ removePolicy WRITE setRemovePolicy)
public:
    enum RemovePolicy { Never, Exit, SuccessFullDownload };
    Q_ENUM(RemovePolicy)

    explicit DownloadManager(QWidget *parent = nullptr);
    ~DownloadManager() override;

    // Empties the saved download list (its own settings store), on a writer
    // thread of its own.
    static void clear_saved_downloads();

    RemovePolicy removePolicy() const { return m_removePolicy; }
    void setRemovePolicy(RemovePolicy policy);
    // Reads the saved list back into rows.
    void load();

    QList<DownloadItem *> items() const { return downloads; }
    DownloadItem *take_item(int row);
    int running_download_count() const;
    int active_download_count() const;

    // `origin`, given to every entry below, is what the work was started
    // from (the page's view, the player, its export dialog): the row joins
    // the downloads panel of the main window holding it (windowOf), not of
    // whichever window is active when the row is made. Without one, the
    // active window, else the newest.

    // One server file into `directory` (the full path the user chose): a
    // download row joins the downloads panel. `url` is a path on the server
    // at `server_url` ("scheme://host:port").
    void download_kwdata(const QString &server_url, const QString &url, const QString &directory,
                         const QString &file_name, QObject *origin = nullptr);
    // A stretch of one camera's recording, read from the server's playback
    // stream and encoded (or remuxed) into `register_filepath`: a
    // download-and-encode row joins the downloads panel. replace_confirmed:
    // a save dialog asked the user about a file already under that name;
    // without it such a file stays and the export takes a free name.
    void download_encode_data(const QString &url_scheme, const QString &url_host, const QString &url_port,
                              const QString &session_id, const QString &start_time,
                              const QString &register_filepath, const QString &video_format,
                              const QString &video_stream_id, const QString &cam_name, int cam_id, int pre_export,
                              int time_overlay, int export_time, const QString &export_file_name = QString(),
                              const QString &archive_file_name = QString(),
                              const QString &descriptor_file_name = QString(),
                              const QString &descriptor_file_content64 = QString(), bool replace_confirmed = false,
                              QObject *origin = nullptr);

    // An archive or raw-video job: the server at `server_url` lists the files
    // of the selection at `url` (same server), they are laid out below
    // `archive_name` by day and time, optionally in DVD-sized parts, with the
    // player package when asked, and the job joins the downloads panel. A
    // window that `origin` was in and that closed before the listing came
    // takes its job with it: nothing is made.
    void download_archive(const QString &server_url, const QString &url, const QString &archive_name,
                          bool is_dvd_format, const QString &dvd_size, bool is_download_binary,
                          QObject *origin = nullptr);
    void download_archive(const QString &server_url, const QString &url, const QString &archive_name,
                          bool is_dvd_format, const QString &dvd_size, bool is_download_binary,
                          const QHash<QString, QString> &download_binary_list,
                          const QHash<QString, QString> &download_binary_digests = {}, QObject *origin = nullptr);

    // Hands rows to the downloads panel of the main window holding `origin`
    // (without one, the active window, else the newest); without a window
    // nothing would ever run or free them, so they go.
    void show_rows(const QList<Presentation_Interface *> &rows, QObject *origin);

public slots:
    // The engine downloads into filename; requestFileName is not used.
    void download(QWebEngineDownloadRequest *download, const QString &filename, bool requestFileName = false);
    // GET through the manager's own network manager into filename. An empty
    // URL does nothing.
    void download(const QNetworkRequest &request, const QString &filename, bool requestFileName = false);
    void download(const QNetworkRequest &request, bool requestFileName = false);
    void download(const QUrl &url, bool requestFileName = false);
    void handleUnsupportedContent(QNetworkReply *reply, const QString &filename = QString(),
                                  bool requestFileName = false);
    void download_from_web(QWebEngineDownloadRequest *download, const QString &filepath);
    void insert_download_to_waiting_list(NetworkRavevuManager *manager, const QString &url, const QString &filename,
                                         bool requestFileName = false);
    // Removes the rows that have ended.
    void cleanup();
    void show_download_details() {}

signals:
    void s_show_download_details(QList<DownloadItem *> rows);
    // Rows made for the downloads panel, before the main window shows them.
    void rows_created(QList<Presentation_Interface *> rows);
    // The multi-file row of an archive or raw-video job, before it is shown.
    void job_created(DownloadMultiItems_Presentation *row);
    // A download of the dialog ended; ok is false when the file is not complete.
    void download_finished(QString filename, bool ok);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private slots:
    void save() const;
    void updateRow();
    void json_archive_finished();

private:
    void add_download_item(DownloadItem *item);
    void update_item_count();
    NetworkRavevuManager *network();

    EditTableView *downloadsView = nullptr;
    QPushButton *cleanupButton = nullptr;
    QLabel *itemCount = nullptr;
    DownloadModel *model = nullptr;
    NetworkRavevuManager *m_network = nullptr;
    QList<DownloadItem *> downloads;
    RemovePolicy m_removePolicy = Never;
    int resize_passes = -1;
};
