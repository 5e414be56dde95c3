#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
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
    // The working names of earlier writes of `path` (`.kept.`, `.check.`)
    // left by processes that are gone; once per path and process.
    static void sweep_leftovers(const QString &path);
    // The same for a store written by other means.
    void report(const QString &path, const char *where);

    bool has_failed() const { return m_failed.load(); }
    QString failed_path() const;
    // Changes of the session not yet on disk.
    bool has_pending(const QString &path) const;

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
    };
    void keep_pending(const QSettings &handle);
    void forget_pending(const QString &path);

    std::atomic<bool> m_failed{false};
    mutable std::mutex m_lock;
    QString m_path;
    QSet<QString> m_reported;
    QHash<QString, QHash<QString, Change>> m_pending;
    QSet<QString> m_swept;
};
