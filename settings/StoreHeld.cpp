#include "settings/StoreHeld.h"

#include "app/DiskWriter.h"
#include "app/FileStamp.h"
#include "app/Http_singleton.h"
#include "settings/Settings.h"
#include "settings/StoreOnDisk.h"
#include "settings/StoreWriteFailure.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSettings>
#include <QStandardPaths>

#include <memory>
#include <mutex>


namespace StoreHeld {

namespace {

// The file a handle of Settings opens (open_handle), named without opening
// one: an opening reads through Qt's cache, which a write holds locked.
QString store_path()
{
    Http_singleton *hs = Http_singleton::instance();
    if (hs->is_standalone())
        return QFileInfo(hs->get_config_file_path()).absoluteFilePath();
    const QString application = hs->get_application_name();
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/')
           + hs->get_organization_name() + QLatin1Char('/')
           + (application.isEmpty() ? hs->get_organization_name() : application) + QStringLiteral(".conf");
}

struct Held
{
    std::mutex lock;
    bool loaded = false;
    QString path;
    QByteArray stamp; // the file's as last read or written here
    QHash<QString, QVariant> values;
    QHash<QString, QVariant> unwritten; // held, not handed to a handle yet
    int writing = 0;                    // writes of held values running
};

Held &held()
{
    // Never destroyed: a write may end while the process ends.
    static Held *one = new Held;
    return *one;
}

// Under the lock.
void make_current(Held &h)
{
    const QString path = store_path();
    if (h.loaded && h.path == path && (!h.unwritten.isEmpty() || h.writing > 0 || file_stamp(path) == h.stamp))
        return;
    // Another home (a test's) or a file written by other means: what this
    // process holds unwritten for another file is not this one's.
    h.loaded = true;
    h.path = path;
    h.unwritten.clear();
    h.stamp = file_stamp(path);
    const StoreOnDisk reading(path);
    h.values = reading.values();
}

bool same_text(const QVariant &a, const QVariant &b)
{
    return a.isValid() && b.isValid() && a.toString() == b.toString();
}

} // namespace

QVariant value(const QString &key, const QVariant &fallback)
{
    Held &h = held();
    const std::lock_guard<std::mutex> guard(h.lock);
    make_current(h);
    return h.values.value(key, fallback);
}

bool hold(const QString &key, const QVariant &value)
{
    Held &h = held();
    const std::lock_guard<std::mutex> guard(h.lock);
    make_current(h);
    if (same_text(h.values.value(key), value) && !h.unwritten.contains(key))
        return false;
    h.values.insert(key, value);
    h.unwritten.insert(key, value);
    return true;
}

void write_later()
{
    Settings::store_writer().post(QStringLiteral("held settings"), [] { write_held(); });
}

Written write_held()
{
    Held &h = held();
    QHash<QString, QVariant> changes;
    QString path;
    {
        const std::lock_guard<std::mutex> guard(h.lock);
        if (h.unwritten.isEmpty())
            return Written::Nothing;
        changes.swap(h.unwritten);
        path = h.path;
        ++h.writing;
    }
    // Apart from Qt's cache of the store, which a write through it keeps
    // locked through its syncs while the GUI thread's handles (the address
    // page's favourites) open on it; synced and read back, a failed write
    // kept by the program and tried again.
    Settings::make_store_private(path);
    StoreWriteFailure::write_apart(path, changes, "write");
    // Kept by the program: this write was refused, or an earlier one still waits.
    const bool kept = StoreWriteFailure::instance()->has_pending(path);
    const std::lock_guard<std::mutex> guard(h.lock);
    --h.writing;
    // This process's own write: not a reason to read the file again.
    if (h.path == path)
        h.stamp = file_stamp(path);
    return kept ? Written::Kept : Written::Whole;
}

} // namespace StoreHeld
