#include "settings/StoreHeld.h"

#include "app/DiskWriter.h"
#include "app/FileStamp.h"
#include "app/Http_singleton.h"
#include "settings/Settings.h"
#include "settings/StoreOnDisk.h"
#include "settings/StoreWriteFailure.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>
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
    // Ordered as Qt orders a store's keys: a group's keys lie together.
    QMap<QString, QVariant> values;
    QHash<QString, QVariant> unwritten; // held, not handed to the writer yet
    QSet<QString> removed;              // removed, not handed to the writer yet
    int writing = 0;                    // writes of held values running
    QHash<QString, QVariant> flight;    // what the running write writes
    QSet<QString> flightRemoved;
    QString flightPath;
    bool soon = false;                  // a hand-over waits for the GUI thread's turn to end
};

Held &held()
{
    // Never destroyed: a write may end while the process ends.
    static Held *one = new Held;
    return *one;
}

// `key` and every key under it: a removal is of a group as a whole, what
// another process wrote under it since included.
void remove_under(QMap<QString, QVariant> &values, const QString &key)
{
    values.remove(key);
    const QString prefix = key + QLatin1Char('/');
    for (auto it = values.lowerBound(prefix); it != values.end() && it.key().startsWith(prefix);)
        it = values.erase(it);
}

// What the disk holds, with what a refused write left kept by the program
// and what this process changed since and has not handed over.
void take_reading(Held &h, const QHash<QString, QVariant> &disk)
{
    h.values.clear();
    for (auto it = disk.cbegin(); it != disk.cend(); ++it)
        h.values.insert(it.key(), it.value());
    StoreWriteFailure::restore_pending(h.values, h.path);
    if (h.flightPath == h.path) {
        for (const QString &key : std::as_const(h.flightRemoved))
            remove_under(h.values, key);
        for (auto it = h.flight.cbegin(); it != h.flight.cend(); ++it)
            h.values.insert(it.key(), it.value());
    }
    for (const QString &key : std::as_const(h.removed))
        remove_under(h.values, key);
    for (auto it = h.unwritten.cbegin(); it != h.unwritten.cend(); ++it)
        h.values.insert(it.key(), it.value());
}

// Under the lock.
void make_current(Held &h)
{
    const QString path = store_path();
    if (h.loaded && h.path == path
        && (!h.unwritten.isEmpty() || !h.removed.isEmpty() || h.writing > 0 || file_stamp(path) == h.stamp))
        return;
    // Another home (a test's) or a file written by other means: what this
    // process holds unwritten for another file is not this one's.
    if (h.path != path) {
        h.unwritten.clear();
        h.removed.clear();
        // What a write killed midway left beside the store, once per path.
        StoreWriteFailure::sweep_leftovers(path);
    }
    h.loaded = true;
    h.path = path;
    h.stamp = file_stamp(path);
    const StoreOnDisk reading(path);
    take_reading(h, reading.values());
}

// As the INI file holds them: text, a list read back as its items (a
// one-item list as its item); a list is never taken for the same text.
bool same_text(const QVariant &a, const QVariant &b)
{
    if (!a.isValid() || !b.isValid())
        return false;
    const bool lists = a.metaType().id() == QMetaType::QStringList || b.metaType().id() == QMetaType::QStringList;
    if (lists)
        return a.toStringList() == b.toStringList() && !a.toStringList().isEmpty();
    return a.toString() == b.toString();
}

} // namespace

QVariant value(const QString &key, const QVariant &fallback)
{
    Held &h = held();
    const std::lock_guard<std::mutex> guard(h.lock);
    make_current(h);
    return h.values.value(key, fallback);
}

void refresh()
{
    Held &h = held();
    const std::lock_guard<std::mutex> guard(h.lock);
    make_current(h);
}

QVariant held_value(const QString &key, const QVariant &fallback)
{
    Held &h = held();
    const std::lock_guard<std::mutex> guard(h.lock);
    if (!h.loaded)
        make_current(h);
    return h.values.value(key, fallback);
}

bool contains(const QString &key)
{
    Held &h = held();
    const std::lock_guard<std::mutex> guard(h.lock);
    if (!h.loaded)
        make_current(h);
    return h.values.contains(key);
}

void forget()
{
    Held &h = held();
    const std::lock_guard<std::mutex> guard(h.lock);
    if (!h.loaded || h.path != store_path()) {
        h.loaded = false;
        return;
    }
    // Read now, what waits to be written or is being written shown over it.
    h.stamp = file_stamp(h.path);
    const StoreOnDisk reading(h.path);
    take_reading(h, reading.values());
}

QStringList children(const QString &group, Children which)
{
    Held &h = held();
    const std::lock_guard<std::mutex> guard(h.lock);
    if (!h.loaded)
        make_current(h);
    const QString prefix = group.isEmpty() ? QString() : group + QLatin1Char('/');
    QStringList names;
    for (auto it = h.values.lowerBound(prefix); it != h.values.cend() && it.key().startsWith(prefix); ++it) {
        const QString rest = it.key().mid(prefix.size());
        const qsizetype slash = rest.indexOf(QLatin1Char('/'));
        if (which == Children::All)
            names.append(rest);
        else if (which == Children::Keys && slash < 0)
            names.append(rest);
        else if (which == Children::Groups && slash >= 0 && (names.isEmpty() || names.last() != rest.left(slash)))
            names.append(rest.left(slash));
    }
    // "a-b/…" sorts before "a/…": groups are listed as names, sorted as Qt
    // lists them.
    if (which == Children::Groups) {
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
    }
    return names;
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
    h.removed.remove(key);
    return true;
}

bool drop(const QString &key)
{
    Held &h = held();
    const std::lock_guard<std::mutex> guard(h.lock);
    if (!h.loaded)
        make_current(h);
    const QString prefix = key.isEmpty() ? QString() : key + QLatin1Char('/');
    QStringList gone;
    if (!key.isEmpty() && h.values.contains(key))
        gone.append(key);
    for (auto it = h.values.lowerBound(prefix); it != h.values.cend() && it.key().startsWith(prefix); ++it)
        gone.append(it.key());
    for (const QString &each : std::as_const(gone)) {
        h.values.remove(each);
        h.unwritten.remove(each);
        h.removed.insert(each);
    }
    // The group itself too, so the write removes it whole (a handle's
    // remove of a group takes every key under it, as the file holds it).
    if (!gone.isEmpty() && !key.isEmpty())
        h.removed.insert(key);
    return !gone.isEmpty();
}

void write_soon()
{
    // On the GUI thread, once its turn ends: the changes of one operation
    // (a favourite copied to its group, then removed from its place) go to
    // the writer together, never half of them.
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) {
        write_later();
        return;
    }
    {
        Held &h = held();
        const std::lock_guard<std::mutex> guard(h.lock);
        if (h.soon)
            return;
        h.soon = true;
    }
    QMetaObject::invokeMethod(
        app,
        [] {
            {
                Held &h = held();
                const std::lock_guard<std::mutex> guard(h.lock);
                h.soon = false;
            }
            write_later();
        },
        Qt::QueuedConnection);
}

void write_later()
{
    Settings::store_writer().post(QStringLiteral("held settings"), [] { write_held(); });
}

Written write_held()
{
    Held &h = held();
    QHash<QString, QVariant> changes;
    QSet<QString> removals;
    QString path;
    {
        const std::lock_guard<std::mutex> guard(h.lock);
        if (h.unwritten.isEmpty() && h.removed.isEmpty())
            return Written::Nothing;
        changes.swap(h.unwritten);
        removals.swap(h.removed);
        h.flight = changes;
        h.flightRemoved = removals;
        h.flightPath = h.path;
        path = h.path;
        ++h.writing;
    }
    // Apart from Qt's cache of the store, which a write through it keeps
    // locked through its syncs while the GUI thread's handles (the address
    // page's favourites) open on it; synced and read back, a failed write
    // kept by the program and tried again.
    Settings::make_store_private(path);
    StoreWriteFailure::write_apart(path, changes, removals, "write");
    // Kept by the program: this write was refused, or an earlier one still waits.
    const bool kept = StoreWriteFailure::instance()->has_pending(path);
    // The file now, read here rather than on the GUI thread: it holds what
    // another hand wrote before this write (an import's favourites), which
    // the write kept.
    std::unique_ptr<StoreOnDisk> reading;
    QByteArray readAt;
    if (!kept) {
        readAt = file_stamp(path);
        reading = std::make_unique<StoreOnDisk>(path);
    }
    const std::lock_guard<std::mutex> guard(h.lock);
    --h.writing;
    // Written, or kept by StoreWriteFailure, which a reading shows.
    h.flight.clear();
    h.flightRemoved.clear();
    h.flightPath.clear();
    // This process's own write: not a reason to read the file again.
    if (h.path == path) {
        if (reading && reading->is_readable()) {
            take_reading(h, reading->values());
            h.stamp = readAt;
        } else {
            h.stamp = file_stamp(path);
        }
    }
    return kept ? Written::Kept : Written::Whole;
}

} // namespace StoreHeld
