#pragma once

#include "app/Digest.h"

#include <QByteArray>
#include <QFile>
#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>

#include <curl/curl.h>

class DownloadMultiItems_Presentation;

// Fetches one server file of a multi-file job with libcurl into its local
// path. The body goes to a hidden side file of the same folder, its own to
// this transfer, hashed with SHA-256 as it is written, and takes the file's
// name only once the whole transfer succeeded and its digest matches every
// digest given for it (the server's header, the listing's): a stopped,
// failed, killed or wrong transfer never leaves its bytes under a
// recording's name, and a copy already there stays until a verified one
// replaces it.
//
// A reply that is not the file (an HTML or JSON page, an HTTP status other
// than 2xx, an unexpected content type, a body whose first line reports an
// error) is never written and ends in one `download_error`.
//
// The thread never touches a widget: what the row should show comes as
// signals, queued to the row's thread.
class KWDownload_thread : public QThread
{
    Q_OBJECT
public:
    // Target: the row's current file (its fileName()).
    KWDownload_thread(DownloadMultiItems_Presentation *item, const QString &url);
    // A transfer of its own into `target`.
    KWDownload_thread(const QString &target, const QString &url, QObject *parent = nullptr);
    ~KWDownload_thread() override;

    // The digest the listing gives for the file (hex), checked with the
    // server's own before the file takes its name; before start().
    void set_expected_sha256(const QString &hex) { m_expected = hex; }
    // The day's journal the file is to be recorded in once whole, and how
    // many records are still to go into it with this file's: the free space
    // kept on the disk is what rewriting it takes. Without, a share of the
    // medium is kept (FreeSpaceReserve). Before start().
    void set_journal(const QString &journal, qint64 records)
    {
        m_journal = journal;
        m_records = records;
    }

    // Asks the transfer to end; safe from any thread.
    void set_stop();
    bool is_stopped() const { return stop_requested.load(); }

    QString target_path() const { return m_target; }
    QString url() const { return m_url; }

    // After the thread has finished: the SHA-256 (lower-case hex) of every
    // byte written, the byte count, and whether the transfer failed.
    QString written_sha256() const;
    qint64 bytes_written() const;
    bool failed() const { return in_error.load(); }
    // After the thread has finished: the bytes differed from a digest given
    // for them, so they were not kept.
    bool digest_mismatch() const { return mismatch.load(); }
    // A failure of the local disk rather than of the server or the link:
    // every next file of the job would meet it, so the job stops once with
    // its reason instead of retrying file after file.
    enum class LocalFault { None, DiskFull, FolderGone, ReadOnly, DiskError };
    // After the thread has finished (or from its error signal).
    LocalFault local_fault() const { return LocalFault(fault.load()); }
    bool disk_full() const { return local_fault() == LocalFault::DiskFull; }
    // What a failed call on the local file system (its errno) writing
    // `target` says of the disk; None for what concerns this file alone (a
    // name missing while its folder is there).
    static LocalFault fault_of(int error, const QString &target);
    // The reason the user reads: "Disque plein", "Dossier de destination
    // introuvable (disque retiré ?)", ...
    static QString fault_text(LocalFault fault);

    // The digest text that a "Content-Digest: sha-256=" header announced,
    // in hex, or empty; a base64 value (":...:") is given in hex too.
    static QString digest_from_header(const QByteArray &line);
    // The side file this transfer writes until it is complete and checked:
    // ".<name>.<machine>-<process>-<transfer>.part" beside the target, so
    // that two transfers to one path, in one process or two, never share one.
    QString partial_path() const { return m_partial; }
    // Side files of `target` left by transfers of this machine's processes
    // that are gone.
    static QStringList stale_partials(const QString &target);
    // A side file name of that form, new for each call.
    static QString new_partial_path(const QString &target);

signals:
    // The transfer ended without error; `file_sha` is the digest the server
    // announced (hex, no line end), empty when none came.
    void download_finished(QString file_sha);
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    // At most once per transfer.
    void download_error(QString url, QString error_message);
    void statusChanged();

    // What the row shows, decided here, applied in the row's thread.
    void show_status(QString text);
    void offer_retry();
    void hide_open_folder();
    void show_file_name(QString name);

protected:
    void run() override;

private:
    static size_t write_callback(char *data, size_t size, size_t count, void *user);
    static size_t header_callback(char *data, size_t size, size_t count, void *user);
    static int progress_callback(void *user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                                 curl_off_t ulnow);

    void get_stream();
    void read_stream(const char *data, qint64 size);
    // The reply is not the file: one error signal, the transfer stops.
    void refuse(const QString &status, const QString &error_message);
    void fail(const QString &error_message);
    bool open_output();
    void finish_output();

    DownloadMultiItems_Presentation *item = nullptr;
    QString m_url;
    QString m_target;
    QString m_partial;
    QString m_expected;

    QByteArray header_text;
    QString content_type;
    QString file_sha;
    int http_status = 0;
    bool body_checked = false;
    QByteArray first_line;

    QFile output;
    Digest digest;
    qint64 written = 0;
    QString written_hex;
    qint64 last_progress_ms = -1;

    std::atomic<bool> stop_requested{false};
    std::atomic<bool> in_error{false};
    std::atomic<bool> error_sent{false};
    std::atomic<bool> mismatch{false};
    std::atomic<int> fault{int(LocalFault::None)};
    // Kept as the first local fault met: what the row tells.
    void note_fault(int error);
    // Free space is asked again after this much was written, or after half
    // of what was left above the reserve, whichever comes first: a small
    // medium is asked often enough that its reserve is never written into.
    static constexpr qint64 kRoomCheckBytes = qint64(4) * 1024 * 1024;
    QString m_journal;
    qint64 m_records = 0;
    qint64 next_room_check = 0;
    mutable QMutex result_lock;
};
