#pragma once

#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <functional>
#include <mutex>

class QSettings;

// The settings store could not be written (a full or write-protected home).
// The file on disk keeps what it held (it is replaced whole or not at all).
// What the session changed is kept here, by the program, until a write goes
// through: Qt keeps a failed write only in its cache of the file, and drops
// the cache of a large store (some hundred keys, a few dozen favourites) as
// soon as its last handle closes. Every handle opened on the store gets the
// kept changes back, and the next write that succeeds writes them.
// Announced once per store file, and the window says so once per process.
// Every failed write is logged.
//
// Any thread may report; the signal reaches the receiver's thread.
class StoreWriteFailure : public QObject
{
    Q_OBJECT
public:
    static StoreWriteFailure *instance();

    // After a write of `handle`: a failure is logged, and the first one
    // announced. True when the handle's last write failed.
    static bool check(const QSettings &handle, const char *where);
    // Writes `handle` and checks the file it left: a write cut short by a
    // full disk can end with no error said and a shorter file in place of
    // the store. The file held before is then put back whole. True when the
    // store was not written as the handle holds it (logged and announced);
    // what the handle holds is then kept until a later write succeeds.
    // The handle is left at its root group.
    static bool sync(QSettings &handle, const char *where);
    // The file of `handle`, just written, read apart: it holds every key
    // of the handle with its value (a write cut short may say no error).
    static bool file_holds_all(const QSettings &handle);
    // The changes kept for the handle's file, put back into a handle just
    // opened (at its root group). A change another write has replaced since
    // is let go.
    static void restore_pending(QSettings &handle);
    // The same for the store held in memory (StoreHeld), read from `path`.
    static void restore_pending(QMap<QString, QVariant> &values, const QString &path);
    // The store's writer: `changes` written on what `path` holds on disk
    // (with what the program kept from a failed write), in a working file
    // of its own (`<store>.held.<pid>.<n>`), synced, read back and renamed
    // over the store, under Qt's own lock of the store (`<store>.lock`): a
    // handle's write waits for it and it for a handle's. It never takes
    // Qt's cache of the store, which every handle of the process shares and
    // which a write through it keeps locked through its syncs: a handle that
    // only reads (the address page's favourites) never waits for this write.
    // `removed` keys go (a favourite, a group). A refused write is kept and
    // told as a handle's is. True when the store was not written.
    static bool write_apart(const QString &path, const QHash<QString, QVariant> &changes,
                            const QSet<QString> &removed, const char *where);
    // A handle of the program on the store opens: true when it is the only
    // one open (the others share Qt's cache of the file with it).
    static bool handle_opened(const QString &path);
    // Its end: written and checked (sync) once the last handle open at the
    // same moment ends; while the store is not written, tried again on a
    // change, else at most once per kRetryPaceMs, what the handle holds
    // being kept meanwhile. A
    // page that reads a thousand favourites through as many handles, or a
    // setting read every second, does not write the whole store each time.
    static void handle_closing(QSettings &handle, const char *where);
    // The program's end: the kept changes are written now if the store
    // takes them; those it still refuses are logged as lost.
    static void write_at_end(QSettings &handle);
    static constexpr int kRetryPaceMs = 2000;
    // The working names of earlier writes of `path` (`.kept.`, `.check.`)
    // left by processes that are gone; once per path and process.
    static void sweep_leftovers(const QString &path);
    // The same for a store written by other means.
    void report(const QString &path, const char *where);

    bool has_failed() const { return m_failed.load(); }
    QString failed_path() const;
    // Changes of the session not yet on disk.
    bool has_pending(const QString &path) const;
    bool has_any_pending() const;

signals:
    // At the first failed write of each store file.
    void store_not_written(const QString &path);

private:
    StoreWriteFailure() = default;

    // One key not on disk as the session holds it: its value on disk when
    // the write failed (invalid when absent), and the session's (invalid
    // when the session removed it).
    struct Change
    {
        QVariant on_disk;
        bool was_on_disk = false;
        QVariant wanted;
        bool removed = false;
        bool operator==(const Change &other) const
        {
            return was_on_disk == other.was_on_disk && removed == other.removed && on_disk == other.on_disk
                   && wanted == other.wanted;
        }
        bool operator!=(const Change &other) const { return !(*this == other); }
    };
    // True when the kept set is not the one kept before.
    bool keep_pending(const QSettings &handle, bool may_reuse = false);
    // The same for what `handle` holds of the store `path` (a working file's handle).
    bool keep_pending(const QSettings &handle, const QString &path, bool may_reuse);
    static void restore_pending(QSettings &handle, const QString &path);
    // The kept changes of `path` that still apply over what `present` and
    // `read` say is there, each given to `apply` (an invalid value: removed).
    static void give_back(const QString &path, const std::function<bool(const QString &)> &present,
                          const std::function<QVariant(const QString &)> &read,
                          const std::function<void(const QString &, const QVariant &)> &apply);
    void forget_pending(const QString &path);

    // The store as read apart when a write failed, with what it was on disk
    // (device, inode, size, change and write times): the kept changes of a
    // handle between two tries are taken against it, not a new reading.
    struct Snapshot
    {
        QByteArray stamp;
        QHash<QString, QVariant> content;
    };
    bool read_disk(const QString &path, QHash<QString, QVariant> &content, bool may_reuse);

    std::atomic<bool> m_failed{false};
    mutable std::mutex m_lock;
    QString m_path;
    QSet<QString> m_reported;
    QHash<QString, QHash<QString, Change>> m_pending;
    QSet<QString> m_swept;
    QHash<QString, int> m_open;
    QHash<QString, qint64> m_lastTry;
    QHash<QString, Snapshot> m_snapshot;
};
