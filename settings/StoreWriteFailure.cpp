#include "settings/StoreWriteFailure.h"

#include "app/Log.h"
#include "settings/StoreOnDisk.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <atomic>
#include <cerrno>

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

enum class Disk { Read, Absent, Unreadable };

void read_all(const QSettings &disk, QHash<QString, QVariant> &content)
{
    const QStringList keys = disk.allKeys();
    for (const QString &key : keys)
        content.insert(key, disk.value(key));
}

// The store as it is on disk, read by a handle of its own: every handle of
// this process on the store's name shares one cache, which echoes what was
// just set. A second name of the same file costs no room on a full disk;
// where the file system has no hard links (FAT, exFAT, many shares) the file
// is copied into a private folder of the temporary folder instead.
Disk read_apart(const QString &path, QHash<QString, QVariant> &content)
{
    content.clear();
    const QByteArray native = QFile::encodeName(path);
    struct stat st = {};
    if (::stat(native.constData(), &st) != 0)
        return errno == ENOENT ? Disk::Absent : Disk::Unreadable;
    const QString second = working_name(path, "check");
    if (::link(native.constData(), QFile::encodeName(second).constData()) == 0) {
        Disk outcome = Disk::Unreadable;
        {
            const QSettings disk(second, QSettings::IniFormat);
            if (disk.status() == QSettings::NoError) {
                read_all(disk, content);
                outcome = Disk::Read;
            }
        }
        QFile::remove(second);
        return outcome;
    }
    const StoreOnDisk copy(path);
    if (!copy.is_readable())
        return Disk::Unreadable;
    for (const QString &key : copy.keys())
        content.insert(key, copy.value(key));
    return Disk::Read;
}

enum class Written { Whole, Short, Unknown };

Written compare(const QSettings &handle, const QString &path)
{
    QHash<QString, QVariant> disk;
    const Disk read = read_apart(path, disk);
    if (read == Disk::Unreadable)
        return Written::Unknown;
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
    for (int depth = 0; depth < 64 && !handle.group().isEmpty(); ++depth)
        handle.endGroup();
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
    Written outcome = written && !failed ? compare(handle, path) : Written::Unknown;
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

bool StoreWriteFailure::file_holds_all(const QSettings &handle)
{
    return compare(handle, handle.fileName()) != Written::Short;
}

void StoreWriteFailure::keep_pending(const QSettings &handle)
{
    const QString path = handle.fileName();
    QHash<QString, QVariant> disk;
    const Disk read = read_apart(path, disk);
    QHash<QString, Change> changes;
    const QStringList keys = handle.allKeys();
    for (const QString &key : keys) {
        const QVariant wanted = handle.value(key);
        const auto found = disk.constFind(key);
        const QVariant on_disk = found == disk.constEnd() ? QVariant() : found.value();
        if (read == Disk::Unreadable || found == disk.constEnd() || !same_value(wanted, on_disk))
            changes.insert(key, Change{on_disk, found != disk.constEnd(), wanted, false});
    }
    const QSet<QString> held(keys.cbegin(), keys.cend());
    for (auto it = disk.cbegin(); it != disk.cend(); ++it)
        if (!held.contains(it.key()))
            changes.insert(it.key(), Change{it.value(), true, QVariant(), true});

    std::lock_guard<std::mutex> guard(m_lock);
    // The handle holds what was kept before (given back at its opening) and
    // what changed since: the new set replaces the old.
    if (changes.isEmpty())
        m_pending.remove(path);
    else
        m_pending.insert(path, changes);
}

void StoreWriteFailure::forget_pending(const QString &path)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_pending.remove(path) > 0)
        log(QStringLiteral("[INFO] Settings :: write :: kept changes written :: ") + path);
}

bool StoreWriteFailure::has_pending(const QString &path) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_pending.contains(path);
}

void StoreWriteFailure::restore_pending(QSettings &handle)
{
    QHash<QString, Change> changes;
    {
        StoreWriteFailure *self = instance();
        std::lock_guard<std::mutex> guard(self->m_lock);
        const auto found = self->m_pending.constFind(handle.fileName());
        if (found == self->m_pending.constEnd())
            return;
        changes = found.value();
    }
    if (!handle.group().isEmpty()) {
        log("[ERROR] Settings :: restore_pending :: handle inside a group, kept changes not given back");
        return;
    }
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        const Change &change = it.value();
        const bool present = handle.contains(it.key());
        const QVariant now = present ? handle.value(it.key()) : QVariant();
        // Already as the session wants it (Qt's cache of the file kept it).
        if (change.removed ? !present : (present && same_value(change.wanted, now)))
            continue;
        // Changed since by another write: that one is the newer.
        if (present != change.was_on_disk || (present && !same_value(change.on_disk, now)))
            continue;
        if (change.removed)
            handle.remove(it.key());
        else
            handle.setValue(it.key(), change.wanted);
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
    // store (`<store>.kept.<pid>.<n>`, `<store>.check.<pid>.<n>`), on the very
    // disk that may be full. Those of a running process are its own.
    const QFileInfo store(path);
    QDir folder = store.absoluteDir();
    const QString base = store.fileName() + QLatin1Char('.');
    const QStringList names = folder.entryList({base + QStringLiteral("kept.*"), base + QStringLiteral("check.*")},
                                               QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        const QStringList parts = name.mid(base.size()).split(QLatin1Char('.'));
        bool ok = false;
        const qint64 pid = parts.size() == 3 ? parts.at(1).toLongLong(&ok) : 0;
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
