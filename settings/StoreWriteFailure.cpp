#include "settings/StoreWriteFailure.h"

#include "app/FileStamp.h"
#include "app/Log.h"
#include "app/OwnerOnlyFile.h"
#include "settings/StoreOnDisk.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSettings>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A name of its own beside the store for each write, whatever the thread.
QString working_name(const QString &path, const char *what)
{
    static std::atomic<unsigned> counter{0};
    return path + QLatin1Char('.') + QLatin1String(what) + QLatin1Char('.')
           + QString::number(QCoreApplication::applicationPid()) + QLatin1Char('.')
           + QString::number(counter.fetch_add(1));
}

bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size
           && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

bool is_list(const QVariant &value)
{
    return value.metaType().id() == QMetaType::QStringList;
}

// What the INI form gives back of a value: an empty list is written as no
// value at all, a one-item list reads as its item, numbers and flags as text.
bool same_value(const QVariant &held, const QVariant &read)
{
    const bool heldNothing = !held.isValid() || (is_list(held) && held.toStringList().isEmpty());
    const bool readNothing = !read.isValid() || (is_list(read) && read.toStringList().isEmpty());
    if (heldNothing || readNothing)
        return heldNothing == readNothing;
    if (is_list(held))
        return read.toStringList() == held.toStringList();
    return read == held || read.toString() == held.toString();
}


qint64 now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void leave_groups(QSettings &handle)
{
    for (int depth = 0; depth < 64 && !handle.group().isEmpty(); ++depth)
        handle.endGroup();
}

enum class Written { Whole, Short, Unknown };

Written compare(const QSettings &handle, const QString &path)
{
    const StoreOnDisk reading(path);
    if (reading.state() == StoreOnDisk::State::Unreadable)
        return Written::Unknown;
    const QHash<QString, QVariant> &disk = reading.values();
    const QStringList keys = handle.allKeys();
    if (disk.size() != keys.size())
        return Written::Short;
    for (const QString &key : keys) {
        const auto found = disk.constFind(key);
        if (found == disk.constEnd() || !same_value(handle.value(key), found.value()))
            return Written::Short;
    }
    return Written::Whole;
}

bool process_gone(qint64 pid)
{
    return pid > 0 && pid != QCoreApplication::applicationPid() && ::kill(static_cast<pid_t>(pid), 0) != 0
           && errno == ESRCH;
}

} // namespace

StoreWriteFailure *StoreWriteFailure::instance()
{
    // Never destroyed: a handle released late in the process's end may
    // still report.
    static StoreWriteFailure *notice = new StoreWriteFailure;
    return notice;
}

bool StoreWriteFailure::check(const QSettings &handle, const char *where)
{
    if (handle.status() == QSettings::NoError)
        return false;
    instance()->keep_pending(handle);
    instance()->report(handle.fileName(), where);
    return true;
}

bool StoreWriteFailure::sync(QSettings &handle, const char *where)
{
    // The read-back and the kept changes name keys from the store's root.
    leave_groups(handle);
    const QString path = handle.fileName();
    const QByteArray native = QFile::encodeName(path);
    struct stat before = {};
    const bool existed = ::stat(native.constData(), &before) == 0;
    // The store as it was, under a second name: costs no room on a full disk.
    const QString kept = working_name(path, "kept");
    const bool keeping = existed && ::link(native.constData(), QFile::encodeName(kept).constData()) == 0;

    handle.sync();
    bool failed = handle.status() != QSettings::NoError;
    struct stat after = {};
    const bool written = ::stat(native.constData(), &after) == 0 && (!existed || !same_file(before, after));
    // Kept changes may have gone to disk through a write Qt made on its own
    // (a handle's end): seen whole, they are let go.
    Written outcome = !failed && (written || instance()->has_pending(path)) ? compare(handle, path) : Written::Unknown;
    // Another handle of this process may have set a key since the write
    // (they share one cache): that key goes with one more write; a file cut
    // short stays short, nothing being left to write.
    if (outcome == Written::Short) {
        handle.sync();
        outcome = handle.status() != QSettings::NoError ? Written::Short : compare(handle, path);
    }
    if (outcome == Written::Short) {
        failed = true;
        log(QStringLiteral("[ERROR] Settings :: ") + QString::fromLatin1(where)
            + QStringLiteral(" :: store written short :: ") + path);
        if (keeping && ::rename(QFile::encodeName(kept).constData(), native.constData()) == 0)
            log(QStringLiteral("[WARN] Settings :: ") + QString::fromLatin1(where)
                + QStringLiteral(" :: store put back as it was :: ") + path);
        else if (!existed)
            QFile::remove(path);
    }
    if (keeping)
        QFile::remove(kept);
    if (failed) {
        {
            std::lock_guard<std::mutex> guard(instance()->m_lock);
            instance()->m_lastTry.insert(path, now_ms());
        }
        instance()->keep_pending(handle);
        instance()->report(path, where);
    } else if (outcome == Written::Whole) {
        instance()->forget_pending(path);
    } else if (written) {
        // Kept changes stay kept until a write is seen whole.
        log(QStringLiteral("[WARN] Settings :: ") + QString::fromLatin1(where)
            + QStringLiteral(" :: store written, could not be read back :: ") + path);
    }
    return failed;
}

bool StoreWriteFailure::write_apart(const QString &path, const QHash<QString, QVariant> &changes,
                                     const QSet<QString> &removed, const char *where)
{
    sweep_leftovers(path);
    // Qt's own lock of the store, the one its handles' writes take. Its
    // making costs a sync of its own: it is taken while the working file is
    // written (two more), so a write on a disk of 0.7 s syncs still fits the
    // quit's share for the disk as a handle's write did.
    QLockFile lock(path + QStringLiteral(".lock"));
    bool locked = false;
    std::thread locker([&lock, &locked] { locked = lock.lock(); });

    std::unique_ptr<QSettings> handle;
    QString working;
    QByteArray readAt;
    // The store as it is on disk, the kept changes and `changes`, written
    // in a working file of its own and read back; false when not whole.
    const auto write_working = [&] {
        handle.reset();
        if (!working.isEmpty())
            QFile::remove(working);
        working = working_name(path, "held");
        readAt = file_stamp(path);
        const StoreOnDisk disk(path);
        // Owner-only before anything is written in it: the store holds the
        // favourites' enciphered passwords, and the rename keeps its mode.
        const bool ready = disk.state() != StoreOnDisk::State::Unreadable && OwnerOnlyFile::make_private(working) == 0;
        handle = std::make_unique<QSettings>(working, QSettings::IniFormat);
        for (auto it = disk.values().cbegin(); it != disk.values().cend(); ++it)
            handle->setValue(it.key(), it.value());
        restore_pending(*handle, path);
        for (const QString &key : removed)
            handle->remove(key);
        for (auto it = changes.cbegin(); it != changes.cend(); ++it)
            handle->setValue(it.key(), it.value());
        if (!ready)
            return false;
        handle->sync();
        // Read back: a nearly full disk may take part of a file with no error said.
        return handle->status() == QSettings::NoError && compare(*handle, working) == Written::Whole;
    };
    bool whole = write_working();
    locker.join();
    // A handle's write came between the reading and the lock: read again
    // under the lock, so that write is not lost.
    if (whole && locked && file_stamp(path) != readAt)
        whole = write_working();
    const bool failed = !whole || !locked
                        || ::rename(QFile::encodeName(working).constData(), QFile::encodeName(path).constData()) != 0;
    if (failed) {
        {
            std::lock_guard<std::mutex> guard(instance()->m_lock);
            instance()->m_lastTry.insert(path, now_ms());
        }
        instance()->keep_pending(*handle, path, false);
    }
    // The store is as it was; what the working file took (or its handle's
    // end wrote) goes.
    handle.reset();
    if (failed)
        QFile::remove(working);
    if (locked)
        lock.unlock();
    if (failed)
        instance()->report(path, where);
    else
        instance()->forget_pending(path);
    return failed;
}

bool StoreWriteFailure::file_holds_all(const QSettings &handle)
{
    return compare(handle, handle.fileName()) != Written::Short;
}

bool StoreWriteFailure::handle_opened(const QString &path)
{
    StoreWriteFailure *self = instance();
    std::lock_guard<std::mutex> guard(self->m_lock);
    return ++self->m_open[path] == 1;
}

void StoreWriteFailure::handle_closing(QSettings &handle, const char *where)
{
    StoreWriteFailure *self = instance();
    const QString path = handle.fileName();
    bool others = false;
    bool failing = false;
    bool paced = false;
    {
        std::lock_guard<std::mutex> guard(self->m_lock);
        const auto open = self->m_open.find(path);
        if (open != self->m_open.end() && --open.value() > 0)
            others = true;
        else if (open != self->m_open.end())
            self->m_open.erase(open);
        failing = self->m_pending.contains(path);
        const auto last = self->m_lastTry.constFind(path);
        paced = failing && last != self->m_lastTry.constEnd() && now_ms() - last.value() < kRetryPaceMs;
    }
    // Qt's cache of the file, shared with the handles still open, holds
    // what this one set: the last of them writes it all.
    if (failing && others)
        return;
    // Between two tries, only a handle that changed something writes.
    if (paced) {
        leave_groups(handle);
        if (!self->keep_pending(handle, true))
            return;
    }
    sync(handle, where);
}

void StoreWriteFailure::write_at_end(QSettings &handle)
{
    const QString path = handle.fileName();
    if (!instance()->has_pending(path))
        return;
    sync(handle, "write_at_end");
    int lost = 0;
    {
        std::lock_guard<std::mutex> guard(instance()->m_lock);
        const auto found = instance()->m_pending.constFind(path);
        lost = found == instance()->m_pending.constEnd() ? 0 : int(found.value().size());
    }
    if (lost > 0)
        log(QStringLiteral("[ERROR] Settings :: write_at_end :: %1 changed keys never written, lost at the end :: ")
                .arg(lost)
            + path);
}

bool StoreWriteFailure::read_disk(const QString &path, QHash<QString, QVariant> &content, bool may_reuse)
{
    const QByteArray stamp = file_stamp(path);
    if (may_reuse && !stamp.isEmpty()) {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto found = m_snapshot.constFind(path);
        if (found != m_snapshot.constEnd() && found.value().stamp == stamp) {
            content = found.value().content;
            return true;
        }
    }
    const StoreOnDisk reading(path);
    if (reading.state() == StoreOnDisk::State::Unreadable)
        return false;
    content = reading.values();
    std::lock_guard<std::mutex> guard(m_lock);
    if (stamp.isEmpty() || reading.state() == StoreOnDisk::State::Absent)
        m_snapshot.remove(path);
    else
        m_snapshot.insert(path, Snapshot{stamp, content});
    return true;
}

bool StoreWriteFailure::keep_pending(const QSettings &handle, bool may_reuse)
{
    return keep_pending(handle, handle.fileName(), may_reuse);
}

bool StoreWriteFailure::keep_pending(const QSettings &handle, const QString &path, bool may_reuse)
{
    QHash<QString, QVariant> disk;
    const bool read = read_disk(path, disk, may_reuse);
    QHash<QString, Change> changes;
    const QStringList keys = handle.allKeys();
    for (const QString &key : keys) {
        const QVariant wanted = handle.value(key);
        const auto found = disk.constFind(key);
        const QVariant on_disk = found == disk.constEnd() ? QVariant() : found.value();
        if (!read || found == disk.constEnd() || !same_value(wanted, on_disk))
            changes.insert(key, Change{on_disk, found != disk.constEnd(), wanted, false});
    }
    const QSet<QString> held(keys.cbegin(), keys.cend());
    for (auto it = disk.cbegin(); it != disk.cend(); ++it)
        if (!held.contains(it.key()))
            changes.insert(it.key(), Change{it.value(), true, QVariant(), true});

    std::lock_guard<std::mutex> guard(m_lock);
    const auto before = m_pending.constFind(path);
    const bool changed = before == m_pending.constEnd() ? !changes.isEmpty() : before.value() != changes;
    // The handle holds what was kept before (given back at its opening) and
    // what changed since: the new set replaces the old.
    if (changes.isEmpty()) {
        m_pending.remove(path);
        m_snapshot.remove(path);
    } else
        m_pending.insert(path, changes);
    return changed;
}

void StoreWriteFailure::forget_pending(const QString &path)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_lastTry.remove(path);
    m_snapshot.remove(path);
    if (m_pending.remove(path) > 0)
        log(QStringLiteral("[INFO] Settings :: write :: kept changes written :: ") + path);
}

bool StoreWriteFailure::has_pending(const QString &path) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_pending.contains(path);
}

bool StoreWriteFailure::has_any_pending() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return !m_pending.isEmpty();
}

void StoreWriteFailure::restore_pending(QSettings &handle)
{
    restore_pending(handle, handle.fileName());
}

void StoreWriteFailure::restore_pending(QSettings &handle, const QString &path)
{
    if (!handle.group().isEmpty()) {
        log("[ERROR] Settings :: restore_pending :: handle inside a group, kept changes not given back");
        return;
    }
    give_back(
        path, [&handle](const QString &key) { return handle.contains(key); },
        [&handle](const QString &key) { return handle.value(key); },
        [&handle](const QString &key, const QVariant &value) {
            if (value.isValid())
                handle.setValue(key, value);
            else
                handle.remove(key);
        });
}

void StoreWriteFailure::restore_pending(QMap<QString, QVariant> &values, const QString &path)
{
    give_back(
        path, [&values](const QString &key) { return values.contains(key); },
        [&values](const QString &key) { return values.value(key); },
        [&values](const QString &key, const QVariant &value) {
            if (value.isValid())
                values.insert(key, value);
            else
                values.remove(key);
        });
}

void StoreWriteFailure::give_back(const QString &path, const std::function<bool(const QString &)> &present_at,
                                  const std::function<QVariant(const QString &)> &read,
                                  const std::function<void(const QString &, const QVariant &)> &apply)
{
    QHash<QString, Change> changes;
    {
        StoreWriteFailure *self = instance();
        std::lock_guard<std::mutex> guard(self->m_lock);
        const auto found = self->m_pending.constFind(path);
        if (found == self->m_pending.constEnd())
            return;
        changes = found.value();
    }
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        const Change &change = it.value();
        const bool present = present_at(it.key());
        const QVariant now = present ? read(it.key()) : QVariant();
        // Already as the session wants it (Qt's cache of the file kept it).
        if (change.removed ? !present : (present && same_value(change.wanted, now)))
            continue;
        // Changed since by another write: that one is the newer.
        if (present != change.was_on_disk || (present && !same_value(change.on_disk, now)))
            continue;
        apply(it.key(), change.removed ? QVariant() : change.wanted);
    }
}

void StoreWriteFailure::sweep_leftovers(const QString &path)
{
    {
        StoreWriteFailure *self = instance();
        std::lock_guard<std::mutex> guard(self->m_lock);
        if (self->m_swept.contains(path))
            return;
        self->m_swept.insert(path);
    }
    // A process killed during a checked write leaves its second names of the
    // store (`<store>.kept.<pid>.<n>`, `<store>.check.<pid>.<n>`, the store
    // writer's `<store>.held.<pid>.<n>`), on the very
    // disk that may be full. Those of a running process are its own.
    const QFileInfo store(path);
    QDir folder = store.absoluteDir();
    const QString base = store.fileName() + QLatin1Char('.');
    const QStringList names = folder.entryList({base + QStringLiteral("kept.*"), base + QStringLiteral("check.*"),
                                                base + QStringLiteral("held.*")},
                                               QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        const QStringList parts = name.mid(base.size()).split(QLatin1Char('.'));
        bool ok = false;
        // A working file of the store's writer may have Qt's own names of
        // its write beside it (`.lock`, a temporary's suffix).
        const bool named = parts.size() == 3 || (parts.size() > 3 && parts.at(0) == QLatin1String("held"));
        const qint64 pid = named ? parts.at(1).toLongLong(&ok) : 0;
        if (!ok || !process_gone(pid))
            continue;
        if (folder.remove(name))
            log(QStringLiteral("[INFO] Settings :: sweep :: working name of an ended write removed :: ") + name);
        else
            log(QStringLiteral("[WARN] Settings :: sweep :: cannot remove ") + name);
    }
}

void StoreWriteFailure::report(const QString &path, const char *where)
{
    log(QStringLiteral("[ERROR] Settings :: ") + QString::fromLatin1(where) + QStringLiteral(" :: store not written :: ")
        + path);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_reported.contains(path))
            return;
        m_reported.insert(path);
        if (!m_failed.load())
            m_path = path;
        m_failed.store(true);
    }
    emit store_not_written(path);
}

QString StoreWriteFailure::failed_path() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_path;
}
