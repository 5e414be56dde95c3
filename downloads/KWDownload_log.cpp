#include "downloads/KWDownload_log.h"

#include "app/Encrypt.h"
#include "app/Http_singleton.h"
#include "app/Log.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>

#include <cmath>

namespace {

QMutex &journal_lock()
{
    // Never destroyed: callers may run while the process ends.
    static QMutex *lock = new QMutex;
    return *lock;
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

QJsonObject KWDownload_log::read()
{
    QDir().mkpath(folder_path());
    const QString path = file_path();
    QFile file(path);
    if (!file.exists())
        return QJsonObject();
    if (!file.open(QIODevice::ReadOnly)) {
        log("KWDownload_log:: Couldn't open file for read: " + path);
        return QJsonObject();
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error == QJsonParseError::NoError && document.isObject())
        return document.object();
    log("KWDownload_log:: JSON parse error: " + error.errorString() + " @offset " + QString::number(error.offset));
    return QJsonObject();
}

void KWDownload_log::write(const QJsonObject &journal)
{
    QDir().mkpath(folder_path());
    const QString path = file_path();
    const QByteArray data = QJsonDocument(journal).toJson(QJsonDocument::Compact);
    // Temporary file of the same folder renamed over the journal: a failed
    // write leaves the previous journal whole.
    if (Encrypt().write_to_file(QFile::encodeName(path).constData(),
                                reinterpret_cast<const unsigned char *>(data.constData()), int(data.size())) != 1)
        log("KWDownload_log:: Failed to commit save file: " + path);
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
    QJsonObject record;
    if (!file_name.isEmpty())
        record.insert(QStringLiteral("file_name"), file_name);
    if (!file_size.isEmpty())
        record.insert(QStringLiteral("file_size"), file_size);
    if (!file_url.isEmpty())
        record.insert(QStringLiteral("file_url"), file_url);
    record.insert(QStringLiteral("is_downloading"), true);
    journal.insert(key, record);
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

QList<DownloadFileEntry> KWDownload_log::pending_files()
{
    QMutexLocker locker(&journal_lock());
    const QJsonObject journal = read();
    QList<DownloadFileEntry> entries;
    for (auto it = journal.begin(); it != journal.end(); ++it) {
        const QJsonObject record = it.value().toObject();
        if (!is_true(record.value(QLatin1String("is_downloading"))))
            continue;
        log("KWDownload_log::jsonObject :: key  " + it.key());
        DownloadFileEntry entry;
        entry.set_absolute_path(it.key());
        entry.set_file_name(record.value(QLatin1String("file_name")).toString());
        entry.set_file_size(record.value(QLatin1String("file_size")).toString());
        entry.set_file_url(record.value(QLatin1String("file_url")).toString());
        entry.set_archive_path(record.value(QLatin1String("archive_path")).toString());
        entries.append(entry);
    }
    return entries;
}

void KWDownload_log::clear()
{
    log("[INFO] KWDownload_log :: clear download log ");
    QMutexLocker locker(&journal_lock());
    write(QJsonObject());
}

void KWDownload_log::clear_finished()
{
    QMutexLocker locker(&journal_lock());
    QJsonObject journal = read();
    int removed = 0;
    for (auto it = journal.begin(); it != journal.end();) {
        if (is_true(it.value().toObject().value(QLatin1String("is_downloading")))) {
            ++it;
        } else {
            it = journal.erase(it);
            ++removed;
        }
    }
    log(QStringLiteral("[INFO] KWDownload_log :: clear finished :: removed %1 entries, kept %2")
            .arg(removed)
            .arg(journal.size()));
    write(journal);
}
