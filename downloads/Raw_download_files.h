#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>

class NetworkRavevuManager;
class QNetworkReply;
class QProgressBar;
class QPushButton;
class QWidget;
class Raw_download_item;
class Raw_video_files;

// Downloads every recorded file of one day of a recording system into the
// export folder, one after another, and shows its progress on one row of the
// raw-download window (a bar and a "Stop" button it is given). Its thread
// only asks for the day's file list; the transfers run in the GUI thread.
// The day ends once, reported by stop_download: finished (every file fetched),
// incomplete (some failed: they are named in the bar, never counted as
// fetched), empty, list failed, stopped, or stopped by its disk (full, gone,
// read-only, failing: every next file would have failed the same way).
//
// Entries come from the server: each path component is reduced to a safe
// name, and an entry that would leave the export folder is not fetched.
class Raw_download_files : public QThread
{
    Q_OBJECT
public:
    Raw_download_files(const QString &key, const QString &server, QProgressBar *bar, QPushButton *stop,
                       QWidget *row, const QString &day, const QString &size, const QString &export_folder);
    ~Raw_download_files() override;

    // The requester's manager: only its VPN mode is read. Set before start().
    void set_network_manager(NetworkRavevuManager *manager);

    QString get_day() const { return day; }
    QString get_current_folder() const { return current_folder; }
    QStringList get_entries() const;
    int get_files_done() const { return files_done; }
    int get_files_failed() const { return failed_entries.size(); }
    QStringList get_failed_entries() const { return failed_entries; }
    bool is_stopped() const { return stopped.load(); }
    // True once stop_download was emitted.
    bool has_ended() const { return ended; }

    // Where an entry is written: its path components, each reduced to a safe
    // name, under the export folder; empty when the entry names no file
    // there ("..", "." or nothing usable in a component).
    static QString local_path_of(const QString &export_folder, const QString &entry);
    static QString remaining_text(qint64 seconds);
    static QString size_text(qint64 bytes);
    QString progress_text() const;

    // Stops what still runs and deletes the worker once its thread has ended
    // (at once when it never started). The owner forgets it afterwards.
    void release();

signals:
    void stop_download(QString day, QWidget *row);
    // From the worker thread: the file list's body, or why there is none.
    void file_list_received(QByteArray body, QString failure);

public slots:
    // Worker thread: the file-list reply has ended.
    void get_response(QNetworkReply *reply);
    void next_download();
    void update_progressbar(qint64 speed);
    void stop_button_pressed();

protected:
    void run() override;

private slots:
    void read_file_list(const QByteArray &body, const QString &failure);

private:
    void download_file(const QString &path, const QString &entry);
    void end_day(const QString &bar_text);
    // The disk failed a file (a KWDownload_thread::LocalFault): every next
    // one would fail the same way. The day ends once with the reason, the
    // files not fetched counted as failed, nothing more asked of the server.
    void stop_on_local_fault(int fault);
    // Whether the export folder is still the one on the disk the day
    // started on: a stick pulled leaves its mount point, an empty folder of
    // the system disk, where nothing is to be written.
    bool export_folder_there() const;
    void show_progress();

    QString key;
    QString server;
    QPointer<NetworkRavevuManager> network_manager;
    bool vpn = false;
    Raw_video_files *file_list = nullptr;
    QString current_folder;
    QString day;
    int file_index = 0;
    int files_done = 0;
    QStringList failed_entries;
    QString last_error;
    QPointer<QProgressBar> progress_bar;
    QPointer<QPushButton> stop_button;
    QPointer<QWidget> row;
    QString export_folder;
    QString speed_text;
    QString remaining;
    QString day_size;
    // The export folder's device and inode once the file list came; 0 when unknown.
    quint64 export_device = 0;
    quint64 export_inode = 0;
    std::atomic<bool> stopped{false};
    bool ended = false;
    bool released = false;
    QPointer<Raw_download_item> current_item;
};
