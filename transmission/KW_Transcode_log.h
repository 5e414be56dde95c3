#pragma once

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QJsonDocument>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

// Two records of the transmission work.
//
// The journal (~/.DUZivera/KWTRANSMISSION_FILES/.transmission_log.json)
// lists per source what is being transcoded and which files still wait to
// be sent, with their destination; the transmission page resumes from it at
// start-up. The process holds it in memory (read again when the kernel
// tells that another hand changed the file: no look at the disk per
// operation); one writer thread rewrites the whole file with every
// change made since its last rewrite, atomically and readable by its owner
// only (it holds the transmission keys). A change made on the GUI thread
// never waits for the disk (a rewrite that fails is told by
// journal_not_written); one made on another thread returns once it is on
// disk, or false, logged, when it could not be written.
//
// The text log: one "kwlogfile.log" per transmission folder, where the
// transcoder and the uploaders write timestamped progress lines.
class KW_Transcode_log : public QObject
{
    Q_OBJECT
public:
    KW_Transcode_log() = default;

    // Appends "[dd/MM/yyyy hh:mm:ss] message \r\n\n" to folder's log file in
    // one write, so lines of concurrent writers never interleave. A line
    // that cannot be written (missing folder ...) is dropped.
    static void write_log(const QString &folder, const QString &message);

    static QString journal_path();
    // The lock file beside the journal, held by the page that owns it.
    static QString lock_path();
    // The journal as it stands; empty when missing or damaged (a damaged
    // one is set aside by the next writer).
    static QJsonDocument jsonObject();
    // A damaged journal (not a JSON object: cut by a crash of an older
    // version, a full disk, a hand edit) is renamed beside itself under a
    // dated name ".damaged-yyyyMMdd-HHmmss", logged and announced by
    // journal_set_aside; the next write starts anew. The name it was given,
    // or empty when the journal was not damaged (or could not be moved).
    static QString set_aside_damaged_journal();
    // The object whose signal tells a journal was set aside (from any thread).
    static KW_Transcode_log *notifier();
    // The writers say whether the journal was written (logged when not).
    static bool json_save(const QJsonDocument &doc);
    // Between the two, changes are kept in memory and written together at
    // the release: one rewrite for a Send of a thousand files. Calls pair;
    // a hold is released before its holder goes.
    static void hold_writes();
    static void release_writes();
    // Calls `done` in context's thread, without waiting there, once every
    // change made so far was written: whether it is on disk. What must not
    // go before its record is on disk (the next minute after an accepted
    // one) goes from there. Asked for, it is written through a Send's hold;
    // a disk that does not answer within 10 s is logged and told false.
    static void when_written(QObject *context, const std::function<void(bool)> &done);
    // Waits at most bound_ms for every change made so far to be written;
    // whether it is on disk. Never on the GUI thread but at a quit (done
    // then with a short bound) or in a test about to read the file.
    static bool flush(int bound_ms);
    static QStringList json_keys();
    static bool json_is_transcoding(const QString &source);
    static QStringList json_waiting_list(const QString &source);
    // "server", "port", "transmission_key", "datetime"; empty when the
    // source has no entry.
    static QHash<QString, QString> json_transmission_params(const QString &source);
    static bool json_add_video_file(const QString &source, const QString &file, const QString &server,
                                    const QString &port, const QString &transmission_key, const QString &datetime);
    // A picture to send to that destination, in one change: with a profile
    // that scales, its conversion is still to be made (from the source, by
    // a resume too); with none, it goes as it stands.
    static bool json_add_picture(const QString &source, const QString &file, const QString &server,
                                 const QString &port, const QString &transmission_key, const QString &datetime,
                                 const QString &profile);
    // A user's own recording (`source` its name without ".kwvideo", `file`
    // the recording) to send to that destination, in one change: never on
    // record as a source to transcode, which a resume would find missing.
    static bool json_add_own_recording(const QString &source, const QString &file, const QString &server,
                                       const QString &port, const QString &transmission_key);
    // The picture's conversion for the destination of that work folder is
    // made and its copy on record of its own (or it is given up): the
    // source's entry goes with its last destination.
    static void json_picture_converted(const QString &source, const QString &folder);
    // The video profile a Send chose for that destination of the source
    // (empty: the form's at its turn), so that a resume transcodes the rest
    // as the Send asked, as a picture's profile is kept.
    static bool json_set_video_profile(const QString &source, const QString &server, const QString &port,
                                       const QString &transmission_key, const QString &profile);
    static void json_remove_video_file(const QString &source, const QString &file);
    static void json_remove_video_file_from_all(const QString &file);
    static bool json_set_video_transcoding(const QString &source, int value);
    // A transcoding that failed stays failed with its reason, at the next
    // page open too, until the user tries it again or removes it: it is not
    // run again by itself to fail again. An empty reason clears it. False,
    // logged, when the journal could not be written.
    static bool json_set_transcode_failure(const QString &source, const QString &reason);
    // The reason kept by the above; empty when none.
    static QString json_transcode_failure(const QString &source);

    // Minutes of a source that a server has accepted, each by its local
    // "yyyyMMddHHmm" and UTC offset ("202410270200+0100"), kept per
    // destination (`destination` is the source's work folder name for that
    // server, port and key) in the entry's "accepted_by_destination", so that
    // a resumed transmission never sends a minute twice to one server, and a
    // second server still gets every minute. A source without an entry
    // records nothing. The entry's "accepted_minutes" of earlier versions
    // counts for the destination the entry names.
    // False, logged, when the journal could not be written: the minute
    // would be sent again after a restart.
    static bool json_add_accepted_minute(const QString &source, const QString &destination, const QString &minute);
    static bool json_is_minute_accepted(const QString &source, const QString &destination, const QString &minute);

    // The start a user gave a source, as the journal keeps it: an instant
    // with its UTC offset ("2024-10-27T02:58:30.000+01:00"), so that a time in
    // the hour the clock shows twice keeps its pass.
    static QString start_text(const QDateTime &start);
    // The journal's start back as an instant; a text of earlier versions
    // ("yyyy-MM-dd HH:mm:ss", no offset) is read as local time. Invalid for
    // an empty or unreadable text.
    static QDateTime read_start(const QString &text);

    // The transmission work folder, ending with "/".
    static QString transmission_folder();
    // Makes the work folder (its owner's only) when it is missing; false
    // when it cannot be.
    static bool make_transmission_folder();
    // Whether the file really lies inside the work folder, links and ".."
    // resolved: only such files are ever deleted by the transmission side.
    static bool is_work_file(const QString &path);
    // The name of a source's work folder for a destination: a digest, so the
    // transmission key never shows in a path, and one folder per source, so
    // two sources never write the same pair.
    static QString work_folder_name(const QString &server, const QString &port, const QString &transmission_key,
                                    const QString &source);
    // The destination of a file queued for a source, from the source's
    // journal entry only: the one its work folder was made for, else the
    // entry's latest. Keys "server", "port", "transmission_key"; empty
    // texts when the journal does not tell.
    static QHash<QString, QString> json_destination(const QString &source, const QString &file);
    // Every destination the source still has work for, by work folder name
    // (keys "server", "port", "transmission_key", and "picture_profile" for
    // a picture whose conversion for it is still due, "video_profile" for a
    // video whose Send chose one); the entry's latest one
    // alone when the journal lists none (an older program's).
    static QMap<QString, QHash<QString, QString>> json_destinations(const QString &source);
    // The source is done with that destination: it leaves the list, unless
    // a file still waits in its work folder.
    static void json_forget_destination(const QString &source, const QString &folder);

    // A folder a Send asked for whose files are not on record of their own
    // yet (a day of own recordings, a folder of clips and photos): they are
    // listed off the GUI thread at its turn. Put on record at the press under
    // the folder's path followed by "/" (never a file's), with the camera,
    // the period and the destination of each Send of it, so that a close or a
    // kill before its files are on record lists it again at the next page.
    // An entry without "is_transcoding" or a waiting file: a program that
    // knows no such entry leaves it alone.
    struct FolderSend
    {
        QString folder;
        QString camera;
        QString first_timestamp;
        QString last_timestamp;
        QString server;
        QString port;
        QString transmission_key;
        // The video profile its Send chose for the folder's clips; empty:
        // the form's at their turn.
        QString video_profile;
        bool operator==(const FolderSend &other) const;
    };
    static QString folder_send_key(const QString &folder);
    static bool is_folder_send_key(const QString &key);
    static bool json_add_folder_send(const FolderSend &send);
    // Its files are on record of their own (or it is cancelled, or its folder
    // gone): the Send of the folder leaves, the entry with its last one.
    static void json_remove_folder_send(const FolderSend &send);
    // The Sends of the folder on record under that key.
    static QList<FolderSend> json_folder_sends(const QString &key);

signals:
    void journal_set_aside(const QString &aside);
    // A rewrite failed: what was changed for these sources since the last
    // rewrite that reached the disk would not be resumed after a restart.
    void journal_not_written(const QStringList &sources);
    // A rewrite ended: it covered the changes up to `through`; those up to
    // `ok_through` are on disk.
    void journal_written(quint64 through, quint64 ok_through);
};

// One holder's hold of the journal's rewrites (a Send's, a resume's): taken
// once, released once, and at the latest when its holder goes.
class JournalWritesHold
{
public:
    JournalWritesHold() = default;
    JournalWritesHold(const JournalWritesHold &) = delete;
    JournalWritesHold &operator=(const JournalWritesHold &) = delete;
    ~JournalWritesHold() { release(); }
    void take()
    {
        if (!held) {
            held = true;
            KW_Transcode_log::hold_writes();
        }
    }
    void release()
    {
        if (held) {
            held = false;
            KW_Transcode_log::release_writes();
        }
    }

private:
    bool held = false;
};
