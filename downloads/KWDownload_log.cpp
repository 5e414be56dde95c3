#include "downloads/KWDownload_log.h"

#include "app/Http_singleton.h"
#include "app/Log.h"
#include "app/DiskWriter.h"
#include "app/FileStamp.h"
#include "app/OwnerOnlyFile.h"
#include "app/ThreadRelease.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>
#include <QUuid>
#include <QWaitCondition>
#include <QThread>
#include <QCoreApplication>


#include <cmath>
#include <utility>

namespace {

QMutex &journal_lock()
{
    // Never destroyed: callers may run while the process ends.
    static QMutex *lock = new QMutex;
    return *lock;
}


// The journal as this process holds it, under journal_lock(). Its changes
// are made here and handed to the one writer; the file is read again only
// when nothing of this process waits to be written and it changed on disk
// since (another hand wrote it, or another home is in use).
struct Held
{
    bool loaded = false;
    QString path;
    QByteArray stamp; // the file's as last read or written
    QJsonObject journal;
    quint64 changed = 0; // the changes made
    quint64 written = 0; // those a write ended for (on disk, or given up)
};

Held &held()
{
    static Held *state = new Held;
    return *state;
}

QWaitCondition &written_condition()
{
    static QWaitCondition *condition = new QWaitCondition;
    return *condition;
}

DiskWriter &writer()
{
    // Never destroyed: a change may be made while the process ends.
    static DiskWriter *one = new DiskWriter(QStringLiteral("downloads journal writer"));
    return *one;
}

// A thread other than the GUI's goes on once its change is on disk (an
// export's record must be there before its work, for the next start to tell
// a cut one), waiting this long at most on a slow disk.
constexpr int kWrittenWaitMs = 10000;

bool write_file(const QString &path, const QJsonObject &journal)
{
    QDir().mkpath(QFileInfo(path).path());
    // Replaced whole through a temporary file: a failed write leaves the
    // previous journal as it was. The journal names the user's files and
    // servers: readable by its owner only.
    QSaveFile file(path);
    // Unbuffered: a write cut short (a full disk) shows in write()'s count
    // and the cut file is never committed over the journal.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        log("KWDownload_log:: Couldn't open file for write: " + path);
        return false;
    }
    OwnerOnlyFile::make_open_file_private(file.handle());
    const QByteArray content = QJsonDocument(journal).toJson(QJsonDocument::Compact);
    if (file.write(content) != content.size()) {
        log("KWDownload_log:: Failed to write save file: " + path + " : " + file.errorString());
        return false;
    }
    if (!file.commit()) {
        log("KWDownload_log:: Failed to commit save file: " + path);
        return false;
    }
    return true;
}

// The writer's one job: the journal as it is now, once for every change
// made since the last write.
void write_held()
{
    QJsonObject journal;
    QString path;
    quint64 generation = 0;
    {
        QMutexLocker locker(&journal_lock());
        Held &h = held();
        if (h.written >= h.changed)
            return;
        journal = h.journal;
        path = h.path;
        generation = h.changed;
    }
    write_file(path, journal);
    QMutexLocker locker(&journal_lock());
    Held &h = held();
    h.written = qMax(h.written, generation);
    // Failed, what this process holds stays the journal it goes by, and
    // the next change writes it again.
    if (h.path == path)
        h.stamp = file_stamp(path);
    written_condition().wakeAll();
}

bool on_gui_thread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

} // namespace

QString KWDownload_log::folder_path()
{
    return QDir::homePath() + "/." + Http_singleton::instance()->get_data_dir_name() + "/KWDOWNLOAD";
}

QString KWDownload_log::file_path()
{
    return folder_path() + "/.download_log.json";
}

// Under journal_lock().
QJsonObject KWDownload_log::read()
{
    Held &h = held();
    const QString path = file_path();
    if (h.loaded && h.path == path && (h.written < h.changed || file_stamp(path) == h.stamp))
        return h.journal;
    // Another home (a test's), or a journal written by other hands: a
    // change of the previous home still waiting is not written here.
    h.loaded = true;
    h.path = path;
    h.written = h.changed;
    h.stamp = file_stamp(path);
    h.journal = QJsonObject();
    QFile file(path);
    if (!file.exists())
        return h.journal;
    if (!file.open(QIODevice::ReadOnly)) {
        log("KWDownload_log:: Couldn't open file for read: " + path);
        return h.journal;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error == QJsonParseError::NoError && document.isObject())
        h.journal = document.object();
    else
        log("KWDownload_log:: JSON parse error: " + error.errorString() + " @offset " + QString::number(error.offset));
    return h.journal;
}

// Under journal_lock(), held by the caller's locker: the change is the
// journal's at once, and on disk once the writer wrote it; the GUI thread
// never waits for that.
void KWDownload_log::write(const QJsonObject &journal)
{
    Held &h = held();
    h.journal = journal;
    const quint64 mine = ++h.changed;
    writer().post(QStringLiteral("journal"), write_held);
    if (on_gui_thread())
        return;
    // Woken as the quit starts (a wait begun just before it, on a disk that
    // does not answer, would outlast the quit's share for the disk).
    static bool woken_at_quit = false;
    if (!std::exchange(woken_at_quit, true))
        ReleasedThreads::on_quit_start([] {
            QMutexLocker waking(&journal_lock());
            written_condition().wakeAll();
        });
    const QDeadlineTimer bound(kWrittenWaitMs);
    while (h.written < mine) {
        // Once the quit runs, the writer's last write is waited for in the
        // quit's one share for the disk: the worker, which the quit waits
        // for in the same share, goes on at once.
        if (!ReleasedThreads::quit_deadline().isForever()) {
            log("[INFO] KWDownload_log :: write :: the quit runs, the record left to the journal's writer: " + h.path);
            return;
        }
        if (!written_condition().wait(&journal_lock(), bound)) {
            log("[WARN] KWDownload_log :: write :: not on disk yet after a while (a slow disk): " + h.path);
            return;
        }
    }
}

bool KWDownload_log::wait_written(QDeadlineTimer deadline)
{
    return writer().wait_idle(deadline);
}

bool KWDownload_log::is_true(const QJsonValue &value)
{
    if (value.isBool())
        return value.toBool();
    if (value.isDouble()) {
        const double number = value.toDouble();
        return std::isnan(number) || number != 0.0;
    }
    if (value.isString()) {
        const QString text = value.toString();
        return text == QLatin1String("1") || text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    }
    return false;
}

void KWDownload_log::add(const QString &file_name, const QString &file_size, const QString &file_url,
                         const QString &key)
{
    QMutexLocker locker(&journal_lock());
    QJsonObject journal = read();
    DownloadFileEntry entry;
    entry.set_file_name(file_name);
    entry.set_file_size(file_size);
    entry.set_file_url(file_url);
    journal.insert(key, record_of(entry));
    write(journal);
}

QJsonObject KWDownload_log::record_of(const DownloadFileEntry &entry)
{
    QJsonObject record;
    const auto put = [&record](const char *key, const QString &value) {
        if (!value.isEmpty())
            record.insert(QLatin1String(key), value);
    };
    put("file_name", entry.file_name());
    put("file_size", entry.file_size());
    put("file_url", entry.file_url());
    put("archive_path", entry.archive_path());
    // What a resumed file needs to be checked and recorded like the first time.
    put("sha256", entry.sha256());
    put("date", entry.date());
    put("time", entry.time());
    record.insert(QStringLiteral("is_downloading"), true);
    return record;
}

void KWDownload_log::register_files(const QList<DownloadFileEntry> &files)
{
    log("[INFO] KWDownload_log:: file list count " + QString::number(files.size()));
    QMutexLocker locker(&journal_lock());
    QJsonObject journal = read();
    for (const DownloadFileEntry &entry : files) {
        if (entry.absolute_path().isEmpty()) {
            log("[WARN] KWDownload_log:: empty register_path, skipping");
            continue;
        }
        journal.insert(entry.absolute_path(), record_of(entry));
    }
    write(journal);
}

void KWDownload_log::remove_files(const QList<DownloadFileEntry> &files)
{
    if (files.isEmpty())
        return;
    QMutexLocker locker(&journal_lock());
    QJsonObject journal = read();
    int removed = 0;
    for (const DownloadFileEntry &entry : files) {
        const QString key = entry.absolute_path();
        if (key.isEmpty()) {
            log("[WARN] KWDownload_log:: empty register_path, skipping");
            continue;
        }
        if (journal.contains(key)) {
            journal.remove(key);
            ++removed;
        } else {
            log("[INFO] KWDownload_log:: key not found, nothing to delete: " + key);
        }
    }
    log(QStringLiteral("[INFO] KWDownload_log:: deleted %1/%2 entries").arg(removed).arg(files.size()));
    write(journal);
}

void KWDownload_log::set_downloading(const QString &key, bool downloading)
{
    log("[INFO] KWDownload_log :: set video downloading " + key + " // " + (downloading ? "1" : "0"));
    QMutexLocker locker(&journal_lock());
    QJsonObject journal = read();
    if (!journal.contains(key))
        return;
    QJsonObject record = journal.value(key).toObject();
    record.insert(QStringLiteral("is_downloading"), downloading);
    journal.insert(key, record);
    write(journal);
}

void KWDownload_log::set_downloading(const QStringList &keys, bool downloading)
{
    if (keys.isEmpty())
        return;
    log(QStringLiteral("[INFO] KWDownload_log :: set video downloading %1 file(s) // %2")
            .arg(keys.size())
            .arg(downloading ? "1" : "0"));
    QMutexLocker locker(&journal_lock());
    QJsonObject journal = read();
    bool changed = false;
    for (const QString &key : keys) {
        if (!journal.contains(key))
            continue;
        QJsonObject record = journal.value(key).toObject();
        record.insert(QStringLiteral("is_downloading"), downloading);
        journal.insert(key, record);
        changed = true;
    }
    if (changed)
        write(journal);
}

QList<DownloadFileEntry> KWDownload_log::pending_files()
{
    QMutexLocker locker(&journal_lock());
    const QJsonObject journal = read();
    QList<DownloadFileEntry> entries;
    for (auto it = journal.begin(); it != journal.end(); ++it) {
        const QJsonObject record = it.value().toObject();
        if (!is_true(record.value(QLatin1String("is_downloading"))) || is_work(record))
            continue;
        log("KWDownload_log::jsonObject :: key  " + it.key());
        DownloadFileEntry entry;
        entry.set_absolute_path(it.key());
        entry.set_file_name(record.value(QLatin1String("file_name")).toString());
        entry.set_file_size(record.value(QLatin1String("file_size")).toString());
        entry.set_file_url(record.value(QLatin1String("file_url")).toString());
        entry.set_archive_path(record.value(QLatin1String("archive_path")).toString());
        entry.set_sha256(record.value(QLatin1String("sha256")).toString());
        entry.set_date(record.value(QLatin1String("date")).toString());
        entry.set_time(record.value(QLatin1String("time")).toString());
        entries.append(entry);
    }
    return entries;
}

void KWDownload_log::clear()
{
    log("[INFO] KWDownload_log :: clear download log ");
    QMutexLocker locker(&journal_lock());
    // The exports' records are their own to end: one still running (a
    // player window's) is told at the next start if a quit cuts it, and a
    // told one stays until its folder was swept.
    QJsonObject journal = read();
    for (auto it = journal.begin(); it != journal.end();)
        it = is_work(it.value()) ? std::next(it) : journal.erase(it);
    write(journal);
}

QStringList KWDownload_log::keys_with_state(const QJsonObject &journal, bool downloading)
{
    QStringList keys;
    for (auto it = journal.begin(); it != journal.end(); ++it) {
        if (!is_work(it.value())
            && is_true(it.value().toObject().value(QLatin1String("is_downloading"))) == downloading)
            keys.append(it.key());
    }
    return keys;
}

bool KWDownload_log::is_work(const QJsonValue &record)
{
    return record.toObject().contains(QLatin1String("kind"));
}

QString KWDownload_log::new_work_key(const QString &path)
{
    return path + QStringLiteral(" #") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

void KWDownload_log::register_work(const QString &key, const QString &kind, QJsonObject record)
{
    if (key.isEmpty() || kind.isEmpty())
        return;
    log("[INFO] KWDownload_log :: work under way :: " + kind + " :: " + key);
    record.insert(QStringLiteral("kind"), kind);
    QMutexLocker locker(&journal_lock());
    QJsonObject journal = read();
    journal.insert(key, record);
    write(journal);
}

void KWDownload_log::remove_work(const QString &key)
{
    QMutexLocker locker(&journal_lock());
    QJsonObject journal = read();
    if (!is_work(journal.value(key)))
        return;
    log("[INFO] KWDownload_log :: work ended :: " + key);
    journal.remove(key);
    write(journal);
}

QList<QJsonObject> KWDownload_log::take_work(const QString &kind)
{
    QMutexLocker locker(&journal_lock());
    QJsonObject journal = read();
    QList<QJsonObject> taken;
    for (auto it = journal.begin(); it != journal.end();) {
        QJsonObject record = it.value().toObject();
        if (record.value(QLatin1String("kind")).toString() != kind) {
            ++it;
            continue;
        }
        record.insert(QStringLiteral("key"), it.key());
        taken.append(record);
        it = journal.erase(it);
    }
    if (!taken.isEmpty())
        write(journal);
    return taken;
}

QList<QJsonObject> KWDownload_log::peek_work(const QString &kind)
{
    QMutexLocker locker(&journal_lock());
    const QJsonObject journal = read();
    QList<QJsonObject> found;
    for (auto it = journal.begin(); it != journal.end(); ++it) {
        QJsonObject record = it.value().toObject();
        if (record.value(QLatin1String("kind")).toString() != kind)
            continue;
        record.insert(QStringLiteral("key"), it.key());
        found.append(record);
    }
    return found;
}

void KWDownload_log::forget_work(const QStringList &keys)
{
    if (keys.isEmpty())
        return;
    QMutexLocker locker(&journal_lock());
    QJsonObject journal = read();
    int removed = 0;
    for (const QString &key : keys) {
        if (is_work(journal.value(key))) {
            journal.remove(key);
            ++removed;
        }
    }
    if (removed > 0)
        write(journal);
}

QStringList KWDownload_log::downloading_keys()
{
    QMutexLocker locker(&journal_lock());
    return keys_with_state(read(), true);
}

QStringList KWDownload_log::finished_keys()
{
    QMutexLocker locker(&journal_lock());
    return keys_with_state(read(), false);
}

void KWDownload_log::clear_finished()
{
    QMutexLocker locker(&journal_lock());
    QJsonObject journal = read();
    const QStringList finished = keys_with_state(journal, false);
    for (const QString &key : finished)
        journal.remove(key);
    const int removed = int(finished.size());
    log(QStringLiteral("[INFO] KWDownload_log :: clear finished :: removed %1 entries, kept %2")
            .arg(removed)
            .arg(journal.size()));
    // Written only for what went: a window's close (a quit) with nothing
    // finished builds no journal, spends no synced write, and leaves one
    // that reads as broken as it is rather than emptied.
    if (removed > 0)
        write(journal);
}
