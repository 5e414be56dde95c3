#pragma once

#include "app/CameraDescription.h"
#include "downloads/DownloadFileEntry.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonParseError>
#include <QList>
#include <QPair>
#include <QStringList>
#include <QObject>
#include <QString>

#include <functional>

class Raw_video_files;
class Shape;
class UserWorkspace;
class VideoPlugin;

// The reader of every JSON page message and server reply, and the writer of
// the download hash journals. Readers never fail: an absent key or a value
// of another JSON type gives the reader's default, and the caller decides
// what an empty result means.
class JSONparser : public QObject
{
    Q_OBJECT
public:
    explicit JSONparser(QObject *parent = nullptr);
    // The flag has no effect; the login-reply reader passes true.
    JSONparser(const QString &text, bool flag);
    // Parses a server reply and checks it: a non-empty "ostrel_err" sets the
    // error flag and the server error text.
    explicit JSONparser(const QString &reply);

    QJsonObject parse(const QString &text, QJsonParseError *error = nullptr) const;
    QString get_value(const QString &key) const;
    QString get_value_string(const QJsonObject &object, const QString &key) const;

    QJsonObject get_object() const { return m_object; }
    QString get_server_error() const { return m_serverError; }
    bool has_error() const { return m_error; }

    // Page messages.
    QString get_mesg_type(const QJsonObject &message) const;
    // A new plugin owned by the caller, or null when the message is not a
    // "video_overlay_load".
    VideoPlugin *create_video_plugin(const QJsonObject &message, const QString &session_id) const;
    int get_overlay_video_id(const QJsonObject &message) const;
    QString get_snapshot_type(const QJsonObject &message) const;
    QString get_snapshot_upload_uri(const QJsonObject &message) const;
    int get_snapshot_video_id(const QJsonObject &message) const;
    QString create_json_snapshot(const QImage &image) const;

    // Server replies.
    Raw_video_files *parse_raw_download_response(const QJsonObject &reply, Raw_video_files *files) const;
    Raw_video_files *get_files(const QJsonObject &reply, Raw_video_files *files) const;
    QString get_kwdownload_nbfiles(const QJsonObject &reply) const;
    QString get_kwdownload_datasize(const QJsonObject &reply) const;
    QList<DownloadFileEntry> parse_kwdownload_files(const QJsonObject &reply) const;
    QList<DownloadFileEntry> parse_kwdownload_tar_files(const QJsonObject &reply) const;
    QList<CameraDescription> parse_cameras(const QJsonObject &reply) const;
    QList<CameraDescription> parse_cameras_short(const QJsonObject &reply) const;
    // New shapes without parent, owned by the caller, mapped from thousandths
    // of the picture onto the rectangle (left, top, width, height).
    QList<Shape *> parse_kwshapes(const QString &shapes, int left, int top, int width, int height) const;

    // User workspaces: the document the client saves (compact, keys in
    // order; "{}" for null) and, from the server's workspaces document, a new
    // workspace for this computer owned by the caller, or null.
    QString create_user_workspace_json(const UserWorkspace *workspace) const;
    UserWorkspace *parse_user_workspace(const QString &json) const;

    // Download hash journal of the entry's day. Thread-safe across threads,
    // processes and users (lock file beside each journal).
    bool log_file_hash(const DownloadFileEntry &entry) const;
    // The same, for a file the caller wrote and knows by its device and inode:
    // recorded only if that file still has the name when the journal is
    // written. Another writer that renamed its own file over the name since
    // records that one after, so the journal ends describing the disk.
    bool log_file_hash(const DownloadFileEntry &entry, quint64 device, quint64 inode) const;
    // A file the caller wrote, known by its device and inode.
    struct WrittenFile
    {
        DownloadFileEntry entry;
        quint64 device = 0;
        quint64 inode = 0;
    };
    // Many such files, each recorded as by the call above, in one locked
    // write of each day journal they belong to, whatever their number. True
    // when every journal was written; those that were not go to `unwritten`.
    bool log_file_hashes(const QList<WrittenFile> &files, QStringList *unwritten = nullptr) const;
    // Drops the records of these files (by absolute path) from their day
    // journals, in one locked write of each journal that holds any: before
    // the files are replaced, so that no record outlives the file it
    // describes. True when every journal concerned was written; those that
    // were not go to `unwritten`.
    bool forget_file_hashes(const QList<DownloadFileEntry> &files, QStringList *unwritten = nullptr) const;
    QJsonArray get_json_array(const QString &path) const;

    // Where the journal of an entry lives, and its lock file.
    static QString hash_journal_path(const DownloadFileEntry &entry);
    static QString hash_lock_file_path(const QString &journal_path);

    // The JSON readings shared by every reader.
    static QString read_text(const QJsonObject &object, const QString &key, const QString &fallback = QString());
    static int read_int(const QJsonObject &object, const QString &key, int fallback);
    static double read_number(const QJsonObject &object, const QString &key, double fallback);
    // A page coordinate or size in pixels, bounded so that any sum with a
    // screen position still converts to int: far past any screen, but a page
    // sending 1e308 gets this, not an overflow.
    static constexpr double kMaxPagePixels = 1 << 20;
    static double read_page_number(const QJsonObject &object, const QString &key, double fallback);
    static bool read_bool(const QJsonObject &object, const QString &key, bool fallback);

private:
    struct FileIdentity
    {
        quint64 device;
        quint64 inode;
    };
    bool log_file_hash(const DownloadFileEntry &entry, const FileIdentity *written) const;
    // One locked read-modify-write of `journal` recording `files` (each
    // with the identity it must still have, or none).
    bool write_journal(const QString &journal,
                       const QList<QPair<const DownloadFileEntry *, const FileIdentity *>> &files,
                       bool tell_count) const;
    // Where the journal's day folder may come from when it is missing.
    enum class JournalFolder {
        MadeAsNeeded, // records of files not checked on disk: every folder made
        MadeOnDisk,   // only the day folder, beside its files on their device
        Existing,     // never: the journal is only rewritten where it is
    };
    // One locked read-modify-write of `journal`: `change` edits the records
    // and says whether there is anything to write.
    bool rewrite_journal(const QString &journal, JournalFolder rule, quint64 device,
                         const std::function<bool(QJsonArray *records)> &change) const;

    QString m_serverError;
    QJsonObject m_object;
    bool m_error = false;
};
