#include "transmission/KW_Transcode_log.h"

#include "app/Digest.h"
#include "app/Http_singleton.h"
#include "app/Log.h"
#include "app/LogRedaction.h"
#include "app/OwnerOnlyFile.h"
#include "transmission/SourceNames.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonParseError>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Each operation reads and rewrites the whole journal: one at a time, from
// whichever thread. Never destroyed: a thread may still be writing when the
// process ends.
QMutex &journal_lock()
{
    static QMutex *const lock = new QMutex;
    return *lock;
}

const char *const open_failed = "[INFO] RODavidadiz Log ::jsonObject :: Couldn't open save file. ";

// Under the journal's lock.
QString set_aside_journal()
{
    const QString path = KW_Transcode_log::journal_path();
    QFile file(path);
    // One that is there but cannot be read (its rights changed, a folder in
    // its place) would be taken for an empty journal and replaced unseen.
    const bool unreadable = !file.open(QIODevice::ReadOnly);
    if (unreadable) {
        if (!QFileInfo::exists(path))
            return QString();
    } else {
        const QByteArray content = file.readAll();
        file.close();
        if (content.trimmed().isEmpty())
            return QString();
        QJsonParseError error{};
        if (QJsonDocument::fromJson(content, &error).isObject() && error.error == QJsonParseError::NoError)
            return QString();
    }
    const QString what = unreadable ? QStringLiteral("unreadable journal") : QStringLiteral("damaged journal");
    // Dated to the second, numbered past a name already taken: an older
    // damaged journal set aside is never overwritten.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = path + QStringLiteral(".damaged-") + stamp;
    for (int n = 2; QFileInfo::exists(aside) && n < 100; ++n)
        aside = path + QStringLiteral(".damaged-") + stamp + QLatin1Char('-') + QString::number(n);
    if (std::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) != 0) {
        log(QStringLiteral("[ERROR] RODavidadiz Log :: ") + what + QStringLiteral(" :: cannot set aside ") + path);
        return QString();
    }
    log(QStringLiteral("[ERROR] RODavidadiz Log :: ") + what + QStringLiteral(" :: set aside as ") + aside
        + QStringLiteral(", a new journal is started"));
    emit KW_Transcode_log::notifier()->journal_set_aside(aside);
    return aside;
}

// Reads the journal. One that cannot be parsed (cut by a full disk or a
// copy, edited by hand) is empty to a reader; a writer about to replace it
// (`set_aside_damaged`) keeps it aside first under a dated name, so that
// nothing it still held is lost unseen, and starts anew.
QJsonDocument read_journal(bool set_aside_damaged = true)
{
    const QString path = KW_Transcode_log::journal_path();
    QFile file(path);
    QByteArray content;
    if (!file.open(QIODevice::ReadOnly))
        log(open_failed);
    else
        content = file.readAll();
    if (content.trimmed().isEmpty())
        return QJsonDocument();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(content, &error);
    if (error.error == QJsonParseError::NoError && doc.isObject())
        return doc;
    log(QStringLiteral("[ERROR] RODavidadiz Log :: read journal :: damaged journal (%1 at %2) ")
            .arg(error.errorString())
            .arg(error.offset)
        + path);
    if (set_aside_damaged)
        set_aside_journal();
    return QJsonDocument();
}

bool save_journal(const QJsonDocument &doc)
{
    // The journal may be the first thing the transmission side writes (an
    // own recording or a picture sent from a new profile): it makes its
    // folder.
    if (!KW_Transcode_log::make_transmission_folder()) {
        log(QStringLiteral("[ERROR] RODavidadiz Log :: save journal :: no folder ")
            + KW_Transcode_log::transmission_folder());
        return false;
    }
    // Written beside and renamed over the old file: a crash mid-write leaves
    // the previous journal, never a cut one. The transmission keys it holds
    // are for its owner only.
    QSaveFile file(KW_Transcode_log::journal_path());
    // Unbuffered: a write cut short (a full disk) shows in write()'s count.
    // Through the buffer the short flush went unseen and the commit put a
    // cut journal in place of the whole one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        log(QStringLiteral("[ERROR] RODavidadiz Log :: save journal :: ") + file.errorString());
        return false;
    }
    OwnerOnlyFile::make_open_file_private(file.handle());
    const QByteArray content = doc.toJson(QJsonDocument::Indented);
    if (file.write(content) != content.size() || !file.commit()) {
        log(QStringLiteral("[ERROR] RODavidadiz Log :: save journal :: ") + file.errorString());
        return false;
    }
    return true;
}

} // namespace

void KW_Transcode_log::write_log(const QString &folder, const QString &message)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("dd/MM/yyyy hh:mm:ss"));
    // The text log beside the files is a log like the program's: a server's
    // answer copied into it is masked the same way.
    const QByteArray line = (QStringLiteral("[") + stamp + QStringLiteral("] ") + LogRedaction::redact_log_line(message)
                             + QStringLiteral(" \r\n\n"))
                                .toUtf8();
    // Owner-only like the program's log, and never written through a link.
    const int fd = OwnerOnlyFile::open_private(folder + QLatin1Char('/') + Http_singleton::instance()->get_log_file_name(),
                                               O_WRONLY | O_APPEND | O_CREAT);
    if (fd < 0)
        return;
    QFile file;
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return;
    }
    file.write(line);
    file.close();
}

QString KW_Transcode_log::journal_path()
{
    return QDir::homePath() + QStringLiteral("/.") + Http_singleton::instance()->get_data_dir_name()
        + QStringLiteral("/KWTRANSMISSION_FILES/.transmission_log.json");
}

QString KW_Transcode_log::lock_path()
{
    return journal_path() + QStringLiteral(".lock");
}

QJsonDocument KW_Transcode_log::jsonObject()
{
    QMutexLocker locker(&journal_lock());
    return read_journal(false);
}

KW_Transcode_log *KW_Transcode_log::notifier()
{
    // Never destroyed: a worker thread may still write as the process ends.
    static KW_Transcode_log *const instance = new KW_Transcode_log;
    return instance;
}

QString KW_Transcode_log::set_aside_damaged_journal()
{
    QMutexLocker locker(&journal_lock());
    return set_aside_journal();
}

bool KW_Transcode_log::json_save(const QJsonDocument &doc)
{
    QMutexLocker locker(&journal_lock());
    return save_journal(doc);
}

bool KW_Transcode_log::make_transmission_folder()
{
    const QString folder = transmission_folder();
    if (QFileInfo(folder).isDir())
        return true;
    // Its minutes, pictures and journal (with the transmission keys) are
    // its owner's only.
    return OwnerOnlyFile::make_private_folder(folder) == 0;
}

QStringList KW_Transcode_log::json_keys()
{
    return jsonObject().object().keys();
}

bool KW_Transcode_log::json_is_transcoding(const QString &source)
{
    const QJsonObject root = jsonObject().object();
    if (!root.contains(source))
        return false;
    const QJsonObject entry = root.value(source).toObject();
    return entry.contains(QLatin1String("is_transcoding")) && entry.value(QLatin1String("is_transcoding")).toInt(0) == 1;
}

QStringList KW_Transcode_log::json_waiting_list(const QString &source)
{
    QStringList files;
    const QJsonObject entry = jsonObject().object().value(source).toObject();
    for (const QJsonValue &value : entry.value(QLatin1String("transmission_waiting_list")).toArray())
        files << value.toString();
    return files;
}

QHash<QString, QString> KW_Transcode_log::json_transmission_params(const QString &source)
{
    QHash<QString, QString> params;
    const QJsonObject root = jsonObject().object();
    if (!root.contains(source))
        return params;
    const QJsonObject entry = root.value(source).toObject();
    for (const char *key : {"server", "port", "transmission_key", "datetime"})
        params.insert(QLatin1String(key), entry.value(QLatin1String(key)).toString());
    return params;
}

bool KW_Transcode_log::json_add_video_file(const QString &source, const QString &file, const QString &server,
                                           const QString &port, const QString &transmission_key,
                                           const QString &datetime)
{
    log(QStringLiteral("[INFO] RODavidadiz Log ::json_add_video_file ") + source + QStringLiteral(" // ") + file);
    QMutexLocker locker(&journal_lock());
    QJsonObject root = read_journal().object();
    QJsonObject entry;
    if (root.contains(source))
        entry = root.value(source).toObject();
    else
        entry.insert(QLatin1String("is_transcoding"), 1);
    // The minutes accepted under the older record belong to the destination
    // the entry named until now: kept under that destination when another
    // one takes its place.
    const QString previous = KW_Transcode_log::work_folder_name(entry.value(QLatin1String("server")).toString(),
                                                                entry.value(QLatin1String("port")).toString(),
                                                                entry.value(QLatin1String("transmission_key")).toString(),
                                                                source);
    const QString next = KW_Transcode_log::work_folder_name(server.isEmpty() ? entry.value(QLatin1String("server")).toString() : server,
                                                            port.isEmpty() ? entry.value(QLatin1String("port")).toString() : port,
                                                            transmission_key.isEmpty()
                                                                ? entry.value(QLatin1String("transmission_key")).toString()
                                                                : transmission_key,
                                                            source);
    if (previous != next && entry.contains(QLatin1String("accepted_minutes"))) {
        QJsonObject by_destination = entry.value(QLatin1String("accepted_by_destination")).toObject();
        QJsonArray kept = by_destination.value(previous).toArray();
        for (const QJsonValue &minute : entry.value(QLatin1String("accepted_minutes")).toArray())
            if (!kept.contains(minute))
                kept.append(minute);
        by_destination.insert(previous, kept);
        entry.insert(QLatin1String("accepted_by_destination"), by_destination);
        entry.remove(QLatin1String("accepted_minutes"));
    }
    // Each destination the source was given, by its work folder's name:
    // a file waiting in an earlier destination's folder still goes there.
    if (!server.isEmpty() && !port.isEmpty() && !transmission_key.isEmpty()) {
        QJsonObject destinations = entry.value(QLatin1String("destinations")).toObject();
        destinations.insert(KW_Transcode_log::work_folder_name(server, port, transmission_key, source),
                            QJsonObject{{QLatin1String("server"), server},
                                        {QLatin1String("port"), port},
                                        {QLatin1String("transmission_key"), transmission_key}});
        entry.insert(QLatin1String("destinations"), destinations);
    }
    const QPair<const char *, QString> members[] = {
        {"server", server}, {"port", port}, {"transmission_key", transmission_key}, {"datetime", datetime}};
    for (const auto &member : members)
        if (!member.second.isEmpty())
            entry.insert(QLatin1String(member.first), member.second);
    QJsonArray waiting = entry.value(QLatin1String("transmission_waiting_list")).toArray();
    if (!file.isEmpty() && !waiting.contains(QJsonValue(file)))
        waiting.append(file);
    entry.insert(QLatin1String("transmission_waiting_list"), waiting);
    root.insert(source, entry);
    return save_journal(QJsonDocument(root));
}

bool KW_Transcode_log::is_picture_source(const QString &source)
{
    // The source's own extension: a video in a folder named "x.jpg" keeps
    // its entry until its last minute is sent.
    return SourceNames::is_picture(source);
}

void KW_Transcode_log::json_remove_video_file(const QString &source, const QString &file)
{
    log(QStringLiteral("[INFO] RODavidadiz Log ::json_remove_video_file ") + source + QStringLiteral(" // ") + file);
    QMutexLocker locker(&journal_lock());
    QJsonObject root = read_journal().object();
    if (!root.contains(source))
        return;
    if (is_picture_source(source)) {
        root.remove(source);
        save_journal(QJsonDocument(root));
        return;
    }
    QJsonObject entry = root.value(source).toObject();
    if (!entry.contains(QLatin1String("is_transcoding")))
        return;
    const int transcoding = entry.value(QLatin1String("is_transcoding")).toInt(0);
    bool empty = true;
    if (entry.contains(QLatin1String("transmission_waiting_list"))) {
        QJsonArray waiting = entry.value(QLatin1String("transmission_waiting_list")).toArray();
        for (int i = waiting.size() - 1; i >= 0; --i)
            if (waiting.at(i).toString() == file)
                waiting.removeAt(i);
        empty = waiting.isEmpty();
        entry.insert(QLatin1String("transmission_waiting_list"), waiting);
    }
    if (empty && transcoding == 0)
        root.remove(source);
    else
        root.insert(source, entry);
    save_journal(QJsonDocument(root));
}

void KW_Transcode_log::json_remove_video_file_from_all(const QString &file)
{
    for (const QString &source : json_keys())
        json_remove_video_file(source, file);
}

bool KW_Transcode_log::json_set_video_transcoding(const QString &source, int value)
{
    log(QStringLiteral("[INFO] RODavidadiz Log ::json_set_video_transcoding ") + source + QStringLiteral(" // ")
        + QString::number(value));
    QMutexLocker locker(&journal_lock());
    QJsonObject root = read_journal().object();
    if (!root.contains(source))
        return value == 0; // nothing on record: nothing to resume either way
    QJsonObject entry = root.value(source).toObject();
    entry.insert(QLatin1String("is_transcoding"), value);
    root.insert(source, entry);
    return save_journal(QJsonDocument(root));
}

bool KW_Transcode_log::json_set_transcode_failure(const QString &source, const QString &reason)
{
    log(QStringLiteral("[INFO] RODavidadiz Log ::json_set_transcode_failure ") + source + QStringLiteral(" // ")
        + reason);
    QMutexLocker locker(&journal_lock());
    QJsonObject root = read_journal().object();
    if (!root.contains(source))
        return reason.isEmpty();
    QJsonObject entry = root.value(source).toObject();
    if (entry.value(QLatin1String("transcode_failure")).toString() == reason)
        return true;
    if (reason.isEmpty())
        entry.remove(QLatin1String("transcode_failure"));
    else
        entry.insert(QLatin1String("transcode_failure"), reason);
    root.insert(source, entry);
    return save_journal(QJsonDocument(root));
}

QString KW_Transcode_log::json_transcode_failure(const QString &source)
{
    QMutexLocker locker(&journal_lock());
    const QJsonValue reason =
        read_journal().object().value(source).toObject().value(QLatin1String("transcode_failure"));
    return reason.isString() ? reason.toString() : QString();
}

bool KW_Transcode_log::json_add_accepted_minute(const QString &source, const QString &destination,
                                                const QString &minute)
{
    log(QStringLiteral("[INFO] RODavidadiz Log ::json_add_accepted_minute ") + source + QStringLiteral(" // ") + minute);
    QMutexLocker locker(&journal_lock());
    QJsonObject root = read_journal().object();
    if (!root.contains(source) || minute.isEmpty() || destination.isEmpty())
        return true; // nothing to resume: nothing to record
    QJsonObject entry = root.value(source).toObject();
    QJsonObject by_destination = entry.value(QLatin1String("accepted_by_destination")).toObject();
    QJsonArray accepted = by_destination.value(destination).toArray();
    if (accepted.contains(QJsonValue(minute)))
        return true;
    accepted.append(minute);
    by_destination.insert(destination, accepted);
    entry.insert(QLatin1String("accepted_by_destination"), by_destination);
    root.insert(source, entry);
    return save_journal(QJsonDocument(root));
}

bool KW_Transcode_log::json_is_minute_accepted(const QString &source, const QString &destination,
                                               const QString &minute)
{
    const QJsonObject entry = jsonObject().object().value(source).toObject();
    QJsonArray accepted = entry.value(QLatin1String("accepted_by_destination")).toObject().value(destination).toArray();
    // The older record: minutes accepted by the destination the entry names.
    const QString named = work_folder_name(entry.value(QLatin1String("server")).toString(),
                                           entry.value(QLatin1String("port")).toString(),
                                           entry.value(QLatin1String("transmission_key")).toString(), source);
    if (named == destination)
        for (const QJsonValue &value : entry.value(QLatin1String("accepted_minutes")).toArray())
            accepted.append(value);
    // A bare "yyyyMMddHHmm" (the record of earlier versions, or a question
    // about the minute whatever its offset) matches every pass of it.
    for (const QJsonValue &value : std::as_const(accepted)) {
        const QString done = value.toString();
        if (done == minute)
            return true;
        if ((done.size() == 12 || minute.size() == 12) && !done.isEmpty() && done.left(12) == minute.left(12))
            return true;
    }
    return false;
}

QString KW_Transcode_log::start_text(const QDateTime &start)
{
    if (!start.isValid())
        return QString();
    return start.toOffsetFromUtc(start.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

QDateTime KW_Transcode_log::read_start(const QString &text)
{
    if (text.isEmpty())
        return QDateTime();
    const QDateTime instant = QDateTime::fromString(text, Qt::ISODateWithMs);
    // Only a text with its offset is an instant: ISO without one would be
    // local time again.
    if (instant.isValid() && (text.endsWith(QLatin1Char('Z')) || text.contains(QLatin1Char('+'))
                              || text.lastIndexOf(QLatin1Char('-')) > 10))
        return instant;
    return QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString KW_Transcode_log::transmission_folder()
{
    return QDir::homePath() + QStringLiteral("/.") + Http_singleton::instance()->get_data_dir_name()
        + QStringLiteral("/KWTRANSMISSION_FILES/");
}

bool KW_Transcode_log::is_work_file(const QString &path)
{
    const QString root = QDir(transmission_folder()).canonicalPath();
    const QString file = QFileInfo(path).canonicalFilePath();
    return !root.isEmpty() && !file.isEmpty() && file.startsWith(root + QLatin1Char('/'));
}

QString KW_Transcode_log::work_folder_name(const QString &server, const QString &port,
                                           const QString &transmission_key, const QString &source)
{
    // Each part is length-prefixed: no two destinations share a name.
    QByteArray material;
    for (const QString &part : {server, port, transmission_key, source}) {
        const QByteArray bytes = part.toUtf8();
        material += QByteArray::number(bytes.size()) + ':' + bytes;
    }
    return Digest::hexHash(material).left(32);
}

QHash<QString, QString> KW_Transcode_log::json_destination(const QString &source, const QString &file)
{
    QHash<QString, QString> destination;
    const QJsonObject entry = jsonObject().object().value(source).toObject();
    // The journal is the only record of where a file goes: the name of the
    // work folder it waits in picks the destination it was made for; a file
    // elsewhere (the user's own) goes where the entry says.
    const QString folder = QFileInfo(QFileInfo(file).absolutePath()).fileName();
    const QJsonObject made_for = entry.value(QLatin1String("destinations")).toObject().value(folder).toObject();
    const QJsonObject &from = made_for.isEmpty() ? entry : made_for;
    for (const char *key : {"server", "port", "transmission_key"})
        destination.insert(QLatin1String(key), from.value(QLatin1String(key)).toString());
    return destination;
}

QMap<QString, QHash<QString, QString>> KW_Transcode_log::json_destinations(const QString &source)
{
    QMap<QString, QHash<QString, QString>> found;
    const QJsonObject entry = jsonObject().object().value(source).toObject();
    const QJsonObject listed = entry.value(QLatin1String("destinations")).toObject();
    const auto params_of = [](const QJsonObject &from) {
        QHash<QString, QString> params;
        for (const char *key : {"server", "port", "transmission_key"})
            params.insert(QLatin1String(key), from.value(QLatin1String(key)).toString());
        return params;
    };
    for (auto it = listed.begin(); it != listed.end(); ++it) {
        const QHash<QString, QString> params = params_of(it.value().toObject());
        // Only a destination whose name is its own: one written by hand
        // under another name is not trusted.
        if (work_folder_name(params.value(QStringLiteral("server")), params.value(QStringLiteral("port")),
                             params.value(QStringLiteral("transmission_key")), source)
            == it.key())
            found.insert(it.key(), params);
    }
    if (found.isEmpty() && !entry.isEmpty()) {
        const QHash<QString, QString> latest = params_of(entry);
        found.insert(work_folder_name(latest.value(QStringLiteral("server")), latest.value(QStringLiteral("port")),
                                      latest.value(QStringLiteral("transmission_key")), source),
                     latest);
    }
    return found;
}

void KW_Transcode_log::json_forget_destination(const QString &source, const QString &folder)
{
    QMutexLocker locker(&journal_lock());
    QJsonObject root = read_journal().object();
    QJsonObject entry = root.value(source).toObject();
    QJsonObject listed = entry.value(QLatin1String("destinations")).toObject();
    if (!listed.contains(folder))
        return;
    for (const QJsonValue &file : entry.value(QLatin1String("transmission_waiting_list")).toArray())
        if (QFileInfo(QFileInfo(file.toString()).absolutePath()).fileName() == folder)
            return;
    log(QStringLiteral("[INFO] RODavidadiz Log ::json_forget_destination ") + source + QStringLiteral(" // ") + folder);
    listed.remove(folder);
    entry.insert(QLatin1String("destinations"), listed);
    root.insert(source, entry);
    save_journal(QJsonDocument(root));
}
