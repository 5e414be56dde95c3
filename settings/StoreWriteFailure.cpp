#include "settings/StoreWriteFailure.h"

#include "app/Log.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>

#include <atomic>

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

// The file as written, read by a handle of its own (a second name of the
// same file, so nothing is copied on a full disk and this process's cache of
// the store is not what is read): every key the handle holds, with its value.
bool holds_all(const QSettings &handle, const QString &path)
{
    const QString second = working_name(path, "check");
    if (::link(QFile::encodeName(path).constData(), QFile::encodeName(second).constData()) != 0)
        return true; // Cannot be read apart: nothing to say against the write.
    bool whole = true;
    {
        QSettings disk(second, QSettings::IniFormat);
        const QStringList keys = handle.allKeys();
        whole = disk.status() == QSettings::NoError && disk.allKeys().size() == keys.size();
        for (int i = 0; whole && i < keys.size(); ++i) {
            const QVariant held = handle.value(keys.at(i));
            const QVariant read = disk.value(keys.at(i));
            whole = read.isValid() && (read == held || read.toString() == held.toString());
        }
    }
    QFile::remove(second);
    return whole;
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
    instance()->report(handle.fileName(), where);
    return true;
}

bool StoreWriteFailure::sync(QSettings &handle, const char *where)
{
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
    // Another handle of this process may have set a key since the write
    // (they share one cache): that key goes with one more write; a file cut
    // short stays short, nothing being left to write.
    bool short_write = !failed && written && !holds_all(handle, path);
    if (short_write) {
        handle.sync();
        short_write = handle.status() != QSettings::NoError || !holds_all(handle, path);
    }
    if (short_write) {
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
    if (failed)
        instance()->report(path, where);
    return failed;
}

bool StoreWriteFailure::file_holds_all(const QSettings &handle)
{
    return holds_all(handle, handle.fileName());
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
