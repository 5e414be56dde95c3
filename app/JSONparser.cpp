/*
 * Translates between JSON and the program's objects: page messages become video windows, server
 * replies become camera and download lists, and shape texts become drawable shapes. The small read
 * helpers carry this work, giving a fallback where a field is absent or has the wrong type. The
 * file also keeps an encrypted hash journal per archive day, a JSON array whose records are
 * matched by absolute path. Recording and forgetting hashes both go through rewrite_journal, which
 * locks, reads, lets a callback change the records, and writes them back.
 */
#include "app/JSONparser.h"

#include "app/BrowserApplication.h"
#include "app/Encrypt.h"
#include "app/HashJournalLock.h"
#include "app/Log.h"
#include "app/LogRedaction.h"
#include "bridge/VideoPlugin.h"
#include "canvas/KWEllipse.h"
#include "canvas/KWPolygon.h"
#include "canvas/KWRect.h"
#include "downloads/Raw_video_files.h"

#include <algorithm>

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QUrl>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// An absent key or a value that is not an array gives an empty array, so loops over the result
// simply do not run.
QJsonArray read_array(const QJsonObject &object, const QString &key)
{
    return object.value(key).toArray();
}

// day/a.mp4 gives a.mp4. Without a slash lastIndexOf gives -1, so mid(0) keeps the whole text; a
// text ending in a slash gives an empty name.
QString last_path_component(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// The ratios accept a number, or a decimal number written as a string.
double read_ratio(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (value.isDouble()) {
        const double d = value.toDouble();
        return std::isfinite(d) ? d : 1.0;
    }
    if (value.isString()) {
        bool ok = false;
        const double d = value.toString().toDouble(&ok);
        return ok && std::isfinite(d) ? d : 1.0;
    }
    // An absent field, or one of another type, counts as a ratio of 1.0 rather than 0. Zero and
    // negative ratios that were really sent pass through unchanged.
    return 1.0;
}

// "video_id" comes as a number or as a decimal string.
int read_video_id(const QJsonObject &object)
{
    const QJsonValue value = object.value(QStringLiteral("video_id"));
    if (value.isDouble()) {
        // Fractions are cut toward zero, so 12.9 gives 12. The range is tested before the cast
        // because converting an out-of-range double to int is undefined in C++.
        const double d = std::trunc(value.toDouble());
        if (!std::isfinite(d) || d < INT_MIN || d > INT_MAX)
            return -1;
        return static_cast<int>(d);
    }
    if (value.isString()) {
        bool ok = false;
        const int id = value.toString().toInt(&ok, 10);
        return ok ? id : -1;
    }
    return -1;
}

int video_quality_flags(const QString &quality)
{
    // FFmpeg swscale flags: spline, bicubic, fast bilinear.
    if (quality == QLatin1String("medium"))
        return 4;
    if (quality == QLatin1String("low"))
        return 1;
    // Any other text ends here, "high" and an empty one included.
    return 1024;
}

// Thousandths of the picture onto the drawn rectangle, in 64 bits so that
// large coordinates from a page cannot overflow.
qint64 scaled(qint64 coordinate, qint64 dimension)
{
    // Multiplying before dividing keeps the precision: 250 on a dimension of 1920 gives 480,
    // whereas 250 / 1000 first would give 0.
    return coordinate * dimension / 1000;
}

// Narrows by saturating: a value beyond the int range becomes INT_MIN or INT_MAX instead of
// wrapping to an unrelated position.
int clamp_to_int(qint64 value)
{
    return static_cast<int>(qBound(qint64(INT_MIN), value, qint64(INT_MAX)));
}

// Two failures are kept apart: -1 when there is no id text, which includes an id sent as a JSON
// number, and 0 when the text is not a decimal int.
int shape_id(const QJsonObject &shape)
{
    const QString text = JSONparser::read_text(shape, QStringLiteral("id"));
    if (text.isEmpty())
        return -1;
    bool ok = false;
    const int id = text.toInt(&ok, 10);
    return ok ? id : 0;
}

CameraDescription new_camera()
{
    return CameraDescription{};
}

// An empty command list leaves the camera as it was, has_ptz included. Otherwise the capabilities
// are reset first, so ptz_web_commands starts from default values.
void read_ptz_capabilities(CameraDescription &camera, const QJsonArray &commands)
{
    if (commands.isEmpty())
        return;
    camera.ptz_capabilities = PtzCapabilities{};
    ptz_web_commands(camera.ptz_capabilities, commands);
    camera.has_ptz = true;
}

// Absent and Unreadable both come with no records, yet they must be told apart: an absent journal
// is simply started, while an unreadable one has to be moved away before anything is written at
// its path.
enum class JournalState { Absent, Readable, Unreadable };

// Clears the records first, so the caller holds a valid array whichever state is returned.
JournalState read_journal(const QString &path, QJsonArray *records)
{
    *records = QJsonArray();
    if (!QFileInfo::exists(path))
        return JournalState::Absent;
    const QByteArray plain = Encrypt().decrypt_file(QFile::encodeName(path).constData());
    // Empty plaintext can stand for failure because a journal without records still holds the two
    // characters [] once decrypted.
    if (plain.isEmpty()) {
        log(QStringLiteral("[ERROR] JSONparser :: get json array :: faild to openfile READ :: ") + path);
        return JournalState::Unreadable;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(plain, &error);
    // Text that decrypts but is not a JSON array counts as unreadable too, so that its file is
    // kept instead of being overwritten.
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return JournalState::Unreadable;
    *records = doc.array();
    return JournalState::Readable;
}

// An unreadable journal still holds the records of earlier downloads, maybe
// under a key this build lacks: keep it rather than write over it, in a
// hidden folder of the day so the day's listing never shows it.
bool set_journal_aside(const QString &path)
{
    const QFileInfo journal(path);
    const QString folder = journal.path() + QStringLiteral("/.hash_journal_aside");
    if (!QDir().mkpath(folder)) {
        log(QStringLiteral("[ERROR] JSONparser :: log file hash :: cannot set unreadable journal aside: ") + path);
        return false;
    }
    // The time down to the millisecond keeps apart several journals set aside for the same day.
    // QFile::rename does not overwrite an existing file, so on a name clash it fails and the
    // earlier copy stays.
    const QString aside = folder + QLatin1Char('/') + journal.fileName() + QStringLiteral(".unreadable-")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmsszzz"));
    if (!QFile::rename(path, aside)) {
        log(QStringLiteral("[ERROR] JSONparser :: log file hash :: cannot set unreadable journal aside: ") + path);
        return false;
    }
    log(QStringLiteral("[WARN] JSONparser :: log file hash :: unreadable journal moved to ") + aside
        + QStringLiteral(", starting a new one"));
    return true;
}

} // namespace

JSONparser::JSONparser(QObject *parent)
    : QObject(parent)
{
}

// The unnamed bool serves only to select this overload: the text is parsed without the re-login
// and server-error handling that the reply constructor adds.
JSONparser::JSONparser(const QString &text, bool)
    : QObject(nullptr)
{
    m_object = parse(text);
}

// Parses a server reply and sorts it into three cases: an empty object asks for a new login, a
// non-empty ostrel_err text is kept as the server's error, and anything else is a normal reply.
JSONparser::JSONparser(const QString &reply)
    : QObject(nullptr)
{
    m_object = parse(reply);
    m_error = false;
    // parse also gives an empty object for malformed text and for a top-level array, so these
    // start a re-login as well, with m_error left false. The auto connection calls relogin_session
    // directly on the application object's own thread and queues it from another one.
    if (m_object.isEmpty()) {
        // An empty reply means the server dropped the session: the
        // application logs in again with the session it keeps.
        if (BrowserApplication *app = BrowserApplication::instance())
            QMetaObject::invokeMethod(app, &BrowserApplication::relogin_session, Qt::AutoConnection);
        return;
    }
    const QString error = read_text(m_object, QStringLiteral("ostrel_err"));
    if (!error.isEmpty()) {
        m_serverError = error;
        m_error = true;
    }
}

// The returned object alone cannot tell bad text from an empty object; pass error for that. Even
// then, a valid top-level array reports no error and still gives an empty object.
QJsonObject JSONparser::parse(const QString &text, QJsonParseError *error) const
{
    QJsonParseError local{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &local);
    if (error)
        *error = local;
    return doc.isObject() ? doc.object() : QJsonObject();
}

QString JSONparser::get_value(const QString &key) const
{
    return read_text(m_object, key);
}

QString JSONparser::get_value_string(const QJsonObject &object, const QString &key) const
{
    return read_text(object, key);
}

// Takes JSON strings only: the number 5 gives the fallback, not "5". A string that is present but
// empty is returned as it is, without the fallback.
QString JSONparser::read_text(const QJsonObject &object, const QString &key, const QString &fallback)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : fallback;
}

// Takes whole numbers within the int range. 5.0 gives 5, while 5.5 and 3000000000 give the
// fallback instead of being rounded or wrapped.
int JSONparser::read_int(const QJsonObject &object, const QString &key, int fallback)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return fallback;
    const double d = value.toDouble();
    if (!std::isfinite(d) || d != std::trunc(d) || d < INT_MIN || d > INT_MAX)
        return fallback;
    return static_cast<int>(d);
}

// Sets no limit on the size of the number; read_page_number adds one for positions and sizes.
double JSONparser::read_number(const QJsonObject &object, const QString &key, double fallback)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return fallback;
    const double d = value.toDouble();
    return std::isfinite(d) ? d : fallback;
}

// A number beyond the limit is pulled to kMaxPagePixels with its sign kept, not replaced by the
// fallback. The fallback goes through the same clamp.
double JSONparser::read_page_number(const QJsonObject &object, const QString &key, double fallback)
{
    return std::clamp(read_number(object, key, fallback), -kMaxPagePixels, kMaxPagePixels);
}

// The text "true" and the number 1 are not JSON booleans and give the fallback.
bool JSONparser::read_bool(const QJsonObject &object, const QString &key, bool fallback)
{
    const QJsonValue value = object.value(key);
    return value.isBool() ? value.toBool() : fallback;
}

QString JSONparser::get_mesg_type(const QJsonObject &message) const
{
    // Messages can carry camera passwords, such as onvif_password, so the log gets the redacted
    // form.
    log(QStringLiteral("[INFO] JSONparser :: mesg type data ") + LogRedaction::redact_json_text(message));
    return read_text(message, QStringLiteral("mesg_type"));
}

// Builds a video window from a video_overlay_load message. An empty type and any other type give
// null, so callers must test the result. All fields are read into locals before the object is
// made, which leaves nothing to free on the early returns. The new object is not kept here: the
// caller receives the pointer.
VideoPlugin *JSONparser::create_video_plugin(const QJsonObject &m, const QString &session_id) const
{
    const QString type = read_text(m, QStringLiteral("mesg_type"));
    if (type.isEmpty()) {
        log("[ERROR] JSONparser :: mesg_type :: data is empty");
        return nullptr;
    }
    if (type != QLatin1String("video_overlay_load"))
        return nullptr;

    const QString codec = read_text(m, QStringLiteral("codec"));
    const QString ip = read_text(m, QStringLiteral("ip"));
    const QString proto = read_text(m, QStringLiteral("proto"));
    const QString url = read_text(m, QStringLiteral("url"));
    const QString eventSnapshotUrl = read_text(m, QStringLiteral("eventsnapshoturl"));
    const QString overlayText = read_text(m, QStringLiteral("overlaytext"));
    const QString kwTextOverlay = read_text(m, QStringLiteral("kwtextoverlay"));
    const QString kwShapes = read_text(m, QStringLiteral("kwshapes"));
    const int quality = video_quality_flags(read_text(m, QStringLiteral("videoquality"), QStringLiteral("high")));

    // videoinfos is accepted as a boolean or as text. The text must be exactly "true"; "True" or
    // "1" means false.
    const QJsonValue infosValue = m.value(QStringLiteral("videoinfos"));
    bool videoInfos = false;
    if (infosValue.isString())
        videoInfos = infosValue.toString() == QLatin1String("true");
    else if (infosValue.isBool())
        videoInfos = infosValue.toBool();

    const QString bestUrl = read_text(m, QStringLiteral("best_videostream_url"));
    const QString bestCodec = read_text(m, QStringLiteral("best_stream_codec"));
    const QString bestResolution = read_text(m, QStringLiteral("best_stream_resolution"));
    // Here and for the port and the buffer below, -1 marks a value the page did not give as a
    // whole number. read_video_id uses the same mark.
    const int bestId = read_int(m, QStringLiteral("best_stream_id"), -1);
    const int videoId = read_video_id(m);
    const int videoPort = read_int(m, QStringLiteral("videoport"), -1);
    const int videoBuffer = read_int(m, QStringLiteral("videobuffer"), -1);
    const bool videoLoop = read_bool(m, QStringLiteral("videoloop"), false);
    const bool zoom = read_bool(m, QStringLiteral("zoom"), false);
    const bool sendTimestamp = read_bool(m, QStringLiteral("send_timestamp"), false);
    // Unlike the flags around it, this one is on unless the page turns it off with a JSON false.
    const bool fullscreenEnable = read_bool(m, QStringLiteral("fullscreen_enable"), true);
    // The presence of dewarp360_enable decides, not its value: if both keys are sent, the second
    // is not looked at, even when the first is no boolean and reads as false.
    bool dewarp = false;
    if (m.contains(QStringLiteral("dewarp360_enable")))
        dewarp = read_bool(m, QStringLiteral("dewarp360_enable"), false);
    else if (m.contains(QStringLiteral("360dewarp_enable")))
        dewarp = read_bool(m, QStringLiteral("360dewarp_enable"), false);
    const bool aspectRatio = read_bool(m, QStringLiteral("aspect_ratio"), false);
    // Positions and sizes go through the clamping reader, since they come from the page; -1 marks
    // one that was not given.
    const double height = read_page_number(m, QStringLiteral("height"), -1.0);
    const double width = read_page_number(m, QStringLiteral("width"), -1.0);
    const double left = read_page_number(m, QStringLiteral("left"), -1.0);
    const double top = read_page_number(m, QStringLiteral("top"), -1.0);
    const QString eventType = read_text(m, QStringLiteral("eventtype"));
    const QString eventUrl = read_text(m, QStringLiteral("eventurl"));
    const bool adaptativeVector = read_bool(m, QStringLiteral("ptz_adaptative_vector"), false);
    // These two speeds must be JSON numbers: a number written as text gives the default. The
    // ratios below are read with read_ratio, which takes both forms.
    const double panTiltSpeed = read_number(m, QStringLiteral("ptz_pantilt_speed"), 1.0);
    const double zoomSpeed = read_number(m, QStringLiteral("ptz_zoom_speed"), 0.5);

    const QString onvifProto = read_text(m, QStringLiteral("onvif_proto"), QStringLiteral("http"));
    const QString onvifIp = read_text(m, QStringLiteral("onvif_ip"));
    // Ports and the channel are handed on as text, so one that was not given becomes "-1" and not
    // an empty text.
    const QString onvifPort = QString::number(read_int(m, QStringLiteral("onvif_port"), -1));
    const QString onvifUser = read_text(m, QStringLiteral("onvif_user"));
    const QString onvifPassword = read_text(m, QStringLiteral("onvif_password"));
    const double onvifSpeedRatio = read_ratio(m, QStringLiteral("onvif_ptz_speed_ratio"));
    const double onvifZoomRatio = read_ratio(m, QStringLiteral("onvif_ptz_zoomspeed_ratio"));

    const QString directProto = read_text(m, QStringLiteral("direct_ptz_proto"), QStringLiteral("http"));
    const QString directIp = read_text(m, QStringLiteral("direct_ptz_ip"));
    const QString directPort = QString::number(read_int(m, QStringLiteral("direct_ptz_port"), -1));
    const QString directUser = read_text(m, QStringLiteral("direct_ptz_user"));
    const QString directPassword = read_text(m, QStringLiteral("direct_ptz_password"));
    // Lower-cased here, so the plugin receives one spelling of the driver whatever letter case the
    // page used.
    const QString directDriver = read_text(m, QStringLiteral("direct_ptz_driver")).toLower();
    const double directSpeedRatio = read_ratio(m, QStringLiteral("direct_ptz_speed_ratio"));
    const double directZoomRatio = read_ratio(m, QStringLiteral("direct_ptz_zoomspeed_ratio"));
    const QString channel = QString::number(read_int(m, QStringLiteral("direct_ptz_channel"), -1));

    // Height comes before width, and left before top. All four are doubles, so a swapped pair
    // would still compile.
    auto *plugin = new VideoPlugin(codec, ip, proto, url, videoId, height, width, left, top, videoPort);
    plugin->set_eventsnapshoturl(eventSnapshotUrl);
    plugin->set_overlaytext(overlayText);
    plugin->set_kwtextoverlay(kwTextOverlay);
    plugin->set_kwshapes(kwShapes);
    plugin->set_videoinfos(videoInfos);
    plugin->set_videobuffer(videoBuffer);
    plugin->set_videoloop(videoLoop);
    plugin->set_fullscreen_enable(fullscreenEnable);
    plugin->set_dewarp360_enable(dewarp);
    plugin->set_zoom(zoom);
    plugin->set_send_timestamp(sendTimestamp);
    plugin->set_eventtype(eventType);
    plugin->set_eventurl(eventUrl);
    plugin->set_ptz_adaptative_vector(adaptativeVector);
    plugin->set_ptz_speeds(panTiltSpeed, zoomSpeed);
    // The channel read from direct_ptz_channel goes to both the ONVIF and the direct settings.
    plugin->set_onvif_params(onvifProto, onvifIp, onvifPort, onvifUser, onvifPassword,
                             onvifSpeedRatio, onvifZoomRatio, channel);
    // The order differs from the ONVIF call: the driver leads and the password follows the two
    // ratios. Most arguments are texts, so the compiler would not notice a mix-up.
    plugin->set_direct_ptz_params(directDriver, directProto, directIp, directPort, directUser,
                                  directSpeedRatio, directZoomRatio, directPassword, channel);
    plugin->set_session_id(session_id);
    plugin->set_video_quality(quality);
    plugin->set_aspect_ratio(aspectRatio);

    // The address decides whether there is a best stream: without it, a codec, resolution or id
    // sent by the page is dropped.
    if (!bestUrl.isEmpty()) {
        plugin->set_best_stream_url(bestUrl);
        plugin->set_best_stream_codec(bestCodec);
        plugin->set_best_stream_resolution(bestResolution);
        plugin->set_best_stream_id(bestId);
        // The page's own words, said for each window it loads: a codec and
        // a resolution are a few characters, an address a few hundred.
        log(QStringLiteral("[INFO] JSONparser :: create_video_plugin :: best stream detected :: id=")
            + QString::number(bestId) + QStringLiteral(" codec=") + log_bounded(bestCodec, 32)
            + QStringLiteral(" res=") + log_bounded(bestResolution, 32) + QStringLiteral(" url=")
            + log_bounded(LogRedaction::redact_url(bestUrl), 2048));
    }
    return plugin;
}

// Gives the window id of an unload, hide or show message. -99 means another message type or no
// whole-number id; it differs from -1, which read_video_id gives for an unusable id.
int JSONparser::get_overlay_video_id(const QJsonObject &message) const
{
    const QString type = read_text(message, QStringLiteral("mesg_type"));
    if (type == QLatin1String("video_overlay_unload") || type == QLatin1String("video_overlay_hide")
        || type == QLatin1String("video_overlay_show"))
        return read_int(message, QStringLiteral("video_id"), -99);
    return -99;
}

// An empty text can mean another message type or a snapshot message without this field.
QString JSONparser::get_snapshot_type(const QJsonObject &message) const
{
    if (read_text(message, QStringLiteral("mesg_type")) != QLatin1String("video_overlay_snapshot"))
        return QString();
    return read_text(message, QStringLiteral("snapshot_type"));
}

QString JSONparser::get_snapshot_upload_uri(const QJsonObject &message) const
{
    if (read_text(message, QStringLiteral("mesg_type")) != QLatin1String("video_overlay_snapshot"))
        return QString();
    return read_text(message, QStringLiteral("snapshot_upload_uri"));
}

// Here -1 covers both another message type and an id that is not a whole number.
int JSONparser::get_snapshot_video_id(const QJsonObject &message) const
{
    if (read_text(message, QStringLiteral("mesg_type")) != QLatin1String("video_overlay_snapshot"))
        return -1;
    return read_int(message, QStringLiteral("video_id"), -1);
}

// The two failures look different to the caller: a null image gives an empty JSON object, while a
// failed JPEG conversion gives an empty text.
QString JSONparser::create_json_snapshot(const QImage &image) const
{
    log("JSONparser :: create_json_snapshot");
    if (image.isNull())
        return QStringLiteral("{}");
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    // Quality -1 asks Qt for its default JPEG compression.
    if (!image.save(&buffer, "JPG", -1)) {
        log("[ERROR] Plugin :: Failed to convert to JPEG");
        return QString();
    }
    QJsonObject object;
    // JSON strings cannot hold raw JPEG bytes, hence Base64. Its output is plain ASCII, so the
    // Latin-1 conversion loses nothing.
    object.insert(QStringLiteral("image_64"), QString::fromLatin1(jpeg.toBase64()));
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Fills the caller's object and returns the same pointer, so no ownership changes hands. With a
// null pointer the status and the system id are still logged, and null comes back.
Raw_video_files *JSONparser::parse_raw_download_response(const QJsonObject &reply, Raw_video_files *files) const
{
    const QString status = read_text(reply, QStringLiteral("status"));
    const QString systemId = read_text(reply, QStringLiteral("system_id"));
    log(QStringLiteral("JSONparser :: status + ") + status);
    log(QStringLiteral("JSONparser :: system_id + ") + systemId);
    if (!files)
        return files;
    files->set_system_id(systemId);
    files->set_status(status);
    for (const QJsonValue &value : read_array(reply, QStringLiteral("video_data"))) {
        // An entry that is not an object reads as an empty one, so it still adds a day, with two
        // empty texts.
        const QJsonObject day = value.toObject();
        files->add_day(read_text(day, QStringLiteral("day")), read_text(day, QStringLiteral("size")));
    }
    return files;
}

Raw_video_files *JSONparser::get_files(const QJsonObject &reply, Raw_video_files *files) const
{
    if (!files)
        return files;
    // An entry that is not text is added as an empty name rather than skipped, so there is one
    // add_file call for each entry of the reply.
    for (const QJsonValue &value : read_array(reply, QStringLiteral("files")))
        files->add_file(value.isString() ? value.toString() : QString());
    return files;
}

// Expects the count as text; one sent as a JSON number gives an empty text.
QString JSONparser::get_kwdownload_nbfiles(const QJsonObject &reply) const
{
    return read_text(reply, QStringLiteral("kwdownload_nbfiles"));
}

QString JSONparser::get_kwdownload_datasize(const QJsonObject &reply) const
{
    return read_text(reply, QStringLiteral("kwdownload_datasize"));
}

namespace {

// The name is passed in rather than read from the reply, because the tar listing may have renamed
// the entry. Size, address and hash are the reply's own either way.
DownloadFileEntry download_entry(const QJsonObject &file, const QString &name)
{
    DownloadFileEntry entry;
    entry.set_file_name(name);
    entry.set_file_size(JSONparser::read_text(file, QStringLiteral("file_size")));
    entry.set_file_url(JSONparser::read_text(file, QStringLiteral("download_uri")));
    entry.set_sha256(JSONparser::read_text(file, QStringLiteral("sha256")));
    return entry;
}

} // namespace

QList<DownloadFileEntry> JSONparser::parse_kwdownload_files(const QJsonObject &reply) const
{
    QList<DownloadFileEntry> entries;
    for (const QJsonValue &value : read_array(reply, QStringLiteral("kwdownload_files"))) {
        const QJsonObject file = value.toObject();
        // file_id may be a path, of which the last part is kept: cam1/a.mp4 becomes a.mp4. Entries
        // that end up with the same name are not renamed here, unlike in the tar listing.
        entries.append(download_entry(file, last_path_component(read_text(file, QStringLiteral("file_id")))));
    }
    return entries;
}

// Gives each entry a name that is unique within the reply, in the reply's order. For a.tar, a.tar,
// a_1.tar the first keeps its name; the second finds a_1.tar reserved by the third and becomes
// a_2.tar; the third keeps a_1.tar.
QList<DownloadFileEntry> JSONparser::parse_kwdownload_tar_files(const QJsonObject &reply) const
{
    const QJsonArray files = read_array(reply, QStringLiteral("kwdownload_tar_files"));
    // Every name of the reply, so that a renamed entry never takes the name
    // of another entry, whether that one comes earlier or later.
    QSet<QString> reserved;
    for (const QJsonValue &value : files)
        reserved.insert(last_path_component(read_text(value.toObject(), QStringLiteral("file_id"))));

    // Next number to try for each base name. The key leaves out the extension, so a.zip after
    // a.tar is renamed a_1.zip although the full names differ.
    QHash<QString, int> counters;
    QSet<QString> given;
    QList<DownloadFileEntry> entries;
    for (const QJsonValue &value : files) {
        const QJsonObject file = value.toObject();
        QString name = last_path_component(read_text(file, QStringLiteral("file_id")));
        // Splits at the last dot, so a second a.tar.gz has the base a.tar and becomes a.tar_1.gz.
        // Without a dot the number goes at the end.
        const int dot = name.lastIndexOf(QLatin1Char('.'));
        const QString base = dot < 0 ? name : name.left(dot);
        const QString extension = dot < 0 ? QString() : name.mid(dot);
        auto counter = counters.find(base);
        if (counter != counters.end()) {
            // The number goes up on every try and the taken names are finite, so the loop ends. A
            // later duplicate goes on from the number reached here.
            QString renamed;
            do {
                renamed = QStringLiteral("%1_%2%3").arg(base).arg(counter.value()).arg(extension);
                ++counter.value();
            } while (reserved.contains(renamed) || given.contains(renamed));
            name = renamed;
            log(QStringLiteral("[INFO ]JSONparser :: kwdownload file parse :: doublon détecté, renommage en :: ") + name);
        } else {
            counters.insert(base, 1);
        }
        given.insert(name);
        entries.append(download_entry(file, name));
    }
    return entries;
}

// Reads the long form of the camera list, where ids, connection state and frame rates are JSON
// numbers. They are turned into the same CameraDescription fields that parse_cameras_short fills
// from texts.
QList<CameraDescription> JSONparser::parse_cameras(const QJsonObject &reply) const
{
    QList<CameraDescription> cameras;
    for (const QJsonValue &value : read_array(reply, QStringLiteral("cameras"))) {
        const QJsonObject object = value.toObject();
        CameraDescription camera = new_camera();
        // An absent id, or one that is not a whole number, becomes the text "0"; the camera is
        // still listed.
        camera.id = QString::number(read_int(object, QStringLiteral("camera_id"), 0));
        camera.connected = read_int(object, QStringLiteral("camera_isconnected"), 0);
        camera.name = read_text(object, QStringLiteral("camera_name"));
        for (const QJsonValue &s : read_array(object, QStringLiteral("camera_videostreams"))) {
            const QJsonObject stream = s.toObject();
            // The braces fill the stream's fields by position, so their order must follow the
            // type's own. The fourth field is not read from the reply and is left empty.
            camera.video_streams.append({read_text(stream, QStringLiteral("video_stream_id")),
                                         read_text(stream, QStringLiteral("video_stream_codec")),
                                         read_text(stream, QStringLiteral("video_stream_codec_size")),
                                         QString()});
        }
        for (const QJsonValue &p : read_array(object, QStringLiteral("camera_videoprofiles"))) {
            const QJsonObject profile = p.toObject();
            camera.video_profiles.append({read_text(profile, QStringLiteral("video_profile_id")),
                                          read_text(profile, QStringLiteral("video_stream_id")),
                                          QString::number(read_int(profile, QStringLiteral("video_stream_fps"), 0))});
        }
        read_ptz_capabilities(camera, read_array(object, QStringLiteral("ptzcapability")));
        cameras.append(camera);
    }
    return cameras;
}

// Reads the short form of the camera list, with shorter key names and with ids, connection state
// and frame rates written as texts.
QList<CameraDescription> JSONparser::parse_cameras_short(const QJsonObject &reply) const
{
    QList<CameraDescription> cameras;
    for (const QJsonValue &value : read_array(reply, QStringLiteral("cameras"))) {
        const QJsonObject object = value.toObject();
        CameraDescription camera = new_camera();
        camera.id = read_text(object, QStringLiteral("id"));
        bool ok = false;
        // A text that is not a decimal number, or an absent one, counts as 0.
        const int connected = read_text(object, QStringLiteral("connected")).toInt(&ok, 10);
        camera.connected = ok ? connected : 0;
        camera.name = read_text(object, QStringLiteral("name"));
        for (const QJsonValue &s : read_array(object, QStringLiteral("videostreams"))) {
            const QJsonObject stream = s.toObject();
            const QString id = read_text(stream, QStringLiteral("id"));
            log(QStringLiteral("JSONparser :: camera stream :: id + ") + id);
            camera.video_streams.append({id, read_text(stream, QStringLiteral("codec")),
                                         read_text(stream, QStringLiteral("codecsize")), QString()});
        }
        for (const QJsonValue &p : read_array(object, QStringLiteral("videoprofiles"))) {
            const QJsonObject profile = p.toObject();
            camera.video_profiles.append({read_text(profile, QStringLiteral("id")),
                                          read_text(profile, QStringLiteral("profile")),
                                          read_text(profile, QStringLiteral("fps"))});
        }
        read_ptz_capabilities(camera, read_array(object, QStringLiteral("ptzcapability")));
        cameras.append(camera);
    }
    return cameras;
}

// Places shapes given in thousandths of the picture onto the rectangle from left and top with the
// given size. With left 100 and width 640, an x of 500 gives 100 + 320 = 420. Shapes of an unknown
// type are skipped. The shapes are made with new and go to the caller in the list.
QList<Shape *> JSONparser::parse_kwshapes(const QString &shapes, int left, int top, int width, int height) const
{
    QList<Shape *> result;
    if (shapes.isEmpty())
        return result;
    // Widened before any arithmetic, so that adding the offset to a scaled coordinate is also done
    // in 64 bits.
    const qint64 L = left, T = top, W = width, H = height;
    for (const QJsonValue &value : read_array(parse(shapes), QStringLiteral("kwshapes"))) {
        const QJsonObject shape = value.toObject();
        const int id = shape_id(shape);
        const QString type = read_text(shape, QStringLiteral("type"));
        const int camId = read_int(shape, QStringLiteral("camId"), -1);
        const QJsonObject coord = shape.value(QStringLiteral("coord")).toObject();

        if (type == QLatin1String("polygon")) {
            // A polygon without a points text is left out, whereas a rect or an ellipse without
            // coordinates is still made, with zeros.
            const QString text = read_text(coord, QStringLiteral("points"));
            if (text.isEmpty())
                continue;
            QList<QPointF> points;
            for (const QString &part : text.split(QLatin1Char(' '))) {
                const QStringList xy = part.split(QLatin1Char(','));
                // A point needs its two values; a stray blank or a point
                // written without comma carries none.
                if (xy.size() < 2)
                    continue;
                // A value that is not a number counts as 0. With left and top 0 and a size of 640
                // by 480, the text "0,0 1000,500" gives the points (0, 0) and (640, 240).
                const qint64 x = xy.at(0).toInt(nullptr, 10);
                const qint64 y = xy.at(1).toInt(nullptr, 10);
                points.append(QPointF(static_cast<double>(L + scaled(x, W)), static_cast<double>(T + scaled(y, H))));
            }
            result.append(new KWPolygon(id, points, camId));
        } else if (type == QLatin1String("rect")) {
            const qint64 x = read_int(coord, QStringLiteral("x"), 0);
            const qint64 y = read_int(coord, QStringLiteral("y"), 0);
            const qint64 w = read_int(coord, QStringLiteral("width"), 0);
            const qint64 h = read_int(coord, QStringLiteral("height"), 0);
            // The corner is scaled and then moved by the offset; width and height are lengths, so
            // they are scaled only.
            const QRectF rect(static_cast<double>(L + scaled(x, W)), static_cast<double>(T + scaled(y, H)),
                              static_cast<double>(scaled(w, W)), static_cast<double>(scaled(h, H)));
            result.append(new KWRect(id, camId, rect));
        } else if (type == QLatin1String("ellipse")) {
            const qint64 cy = read_int(coord, QStringLiteral("cy"), 0);
            const qint64 cx = read_int(coord, QStringLiteral("cx"), 0);
            const qint64 ry = read_int(coord, QStringLiteral("ry"), 0);
            const qint64 rx = read_int(coord, QStringLiteral("rx"), 0);
            // The centre is scaled and moved, the radii are scaled only. rx follows the width and
            // ry the height, so equal radii give a circle only on a square rectangle. QPoint holds
            // ints, hence the clamping.
            const QPoint center(clamp_to_int(L + scaled(cx, W)), clamp_to_int(T + scaled(cy, H)));
            result.append(new KWEllipse(id, center, clamp_to_int(scaled(rx, W)), clamp_to_int(scaled(ry, H)), camId));
        }
    }
    return result;
}

// There is one journal per archive folder and date. Recording and forgetting both take the path
// from here, so they agree on which journal holds a file.
QString JSONparser::hash_journal_path(const DownloadFileEntry &entry)
{
    return entry.archive_path() + QLatin1Char('/') + entry.date() + QStringLiteral("/hash.json");
}

QString JSONparser::hash_lock_file_path(const QString &journal_path)
{
    return HashJournalLock::lock_file_path(journal_path);
}

// Absent and unreadable journals both give an empty array. Nothing is moved aside on this
// read-only path.
QJsonArray JSONparser::get_json_array(const QString &path) const
{
    QJsonArray records;
    read_journal(path, &records);
    return records;
}

// Without an identity the record is made with no check that the path still holds the file that was
// written.
bool JSONparser::log_file_hash(const DownloadFileEntry &entry) const
{
    return log_file_hash(entry, nullptr);
}

// Device and inode name the very file that was written, which lets write_journal notice another
// file that has since taken its path.
bool JSONparser::log_file_hash(const DownloadFileEntry &entry, quint64 device, quint64 inode) const
{
    const FileIdentity written{device, inode};
    return log_file_hash(entry, &written);
}

// Both pointers refer to the caller's objects; write_journal uses them only during the call, so
// nothing is copied.
bool JSONparser::log_file_hash(const DownloadFileEntry &entry, const FileIdentity *written) const
{
    return write_journal(hash_journal_path(entry), {{&entry, written}}, false);
}

// Groups the files by journal, so each journal is decrypted and written once instead of once per
// file. The result is true only if every journal succeeded; the paths of the others are appended
// to unwritten when that list is given.
bool JSONparser::log_file_hashes(const QList<WrittenFile> &files, QStringList *unwritten) const
{
    // The files of each journal, in the order given.
    QList<FileIdentity> identities;
    // The groups below keep pointers into this list, so it is filled completely first: a later
    // append could move its elements.
    identities.reserve(files.size());
    for (const WrittenFile &file : files)
        identities.append({file.device, file.inode});
    QStringList journals;
    QHash<QString, QList<QPair<const DownloadFileEntry *, const FileIdentity *>>> by_journal;
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QString journal = hash_journal_path(files.at(i).entry);
        auto &list = by_journal[journal];
        // A list is empty only at the journal's first file. Noting the path then gives a fixed
        // order of writing, which the hash by itself does not have.
        if (list.isEmpty())
            journals.append(journal);
        list.append({&files.at(i).entry, &identities.at(i)});
    }
    bool all = true;
    for (const QString &journal : std::as_const(journals)) {
        // A failed journal does not stop the loop; the remaining ones are still written.
        if (!write_journal(journal, by_journal.value(journal), true)) {
            all = false;
            if (unwritten)
                unwritten->append(journal);
        }
    }
    return all;
}

// Prepares one record per file, then replaces older records of the same absolute paths inside a
// single rewrite. True does not mean that each file was recorded: files replaced since they were
// written are left out, and a call that leaves out all of them still succeeds.
bool JSONparser::write_journal(const QString &journal,
                               const QList<QPair<const DownloadFileEntry *, const FileIdentity *>> &files,
                               bool tell_count) const
{
    QList<QJsonObject> added;
    added.reserve(files.size());
    for (const auto &file : files) {
        const DownloadFileEntry &entry = *file.first;
        const QString dayPrefix = entry.archive_path() + QLatin1Char('/') + entry.date() + QLatin1Char('/');
        QString relative = entry.absolute_path();
        // With archive /v and date 20170207, /v/20170207/cam1/a.mp4 becomes cam1/a.mp4. A path
        // without that day folder in it stays whole.
        if (!dayPrefix.isEmpty() && relative.contains(dayPrefix))
            relative.remove(dayPrefix);

        QJsonObject record;
        record.insert(QStringLiteral("file"), entry.file_name());
        record.insert(QStringLiteral("date"), entry.date());
        record.insert(QStringLiteral("time"), entry.time());
        record.insert(QStringLiteral("absolutepath"), entry.absolute_path());
        record.insert(QStringLiteral("path"), relative);
        record.insert(QStringLiteral("sha256"), entry.sha256());
        // One record per file in the same order, so added.at(i) belongs to files.at(i). The
        // indexes stored in kept rely on this.
        added.append(record);
    }

    // Checked under the lock: a writer that renames its own file over the
    // name after this check writes its record after this one. A name given
    // twice keeps its last record.
    QHash<QString, qsizetype> kept; // absolute path -> index in `added`
    // The disk the files were written to: a day folder missing there is
    // made only on that disk.
    const FileIdentity *on_disk = nullptr;
    bool unchecked = false;
    for (const auto &file : files) {
        if (!file.second)
            unchecked = true;
        else if (!on_disk)
            on_disk = file.second;
    }
    // A single file without an identity is enough to allow the folder to be made anywhere. If all
    // files have one, the device of the first decides the disk; an empty list also falls under
    // MadeAsNeeded.
    const JournalFolder rule = unchecked || !on_disk ? JournalFolder::MadeAsNeeded : JournalFolder::MadeOnDisk;
    const quint64 device = on_disk ? on_disk->device : 0;
    const bool rewritten = rewrite_journal(journal, rule, device, [&](QJsonArray *records) {
        for (qsizetype i = 0; i < files.size(); ++i) {
            const QString absolute = files.at(i).first->absolute_path();
            const FileIdentity *written = files.at(i).second;
            if (written) {
                struct stat st = {};
                // The path must still be a regular file with the recorded device and inode. Not
                // following links makes a symbolic link put in its place count as a replacement.
                // Otherwise the journal would pair this hash with content it was not computed
                // from.
                if (::fstatat(AT_FDCWD, QFile::encodeName(absolute).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0
                    || !S_ISREG(st.st_mode) || quint64(st.st_dev) != written->device
                    || quint64(st.st_ino) != written->inode) {
                    log(QStringLiteral("[INFO] JSONparser :: log file hash :: file replaced since written, not recorded: ")
                        + absolute);
                    continue;
                }
            }
            kept.insert(absolute, i);
        }
        // No file passed the check, so the journal is left as it is.
        if (kept.isEmpty())
            return false;
        // The index moves on only when nothing was removed, because removeAt shifts the next
        // record into the current place.
        for (qsizetype i = 0; i < records->size();) {
            const QString absolute = read_text(records->at(i).toObject(), QStringLiteral("absolutepath"));
            if (kept.contains(absolute)) {
                log(QStringLiteral("[INFO] JSONparser :: log file hash :: already contain file ") + absolute
                    + QStringLiteral(" — remove it"));
                records->removeAt(i);
            } else {
                ++i;
            }
        }
        // In the order the files were given.
        for (qsizetype i = 0; i < files.size(); ++i)
            if (kept.value(files.at(i).first->absolute_path(), -1) == i)
                records->append(added.at(i));
        return true;
    });
    if (!rewritten)
        return false;
    // rewrite_journal also reports success when the callback declined to change anything; nothing
    // was recorded then, so no count is logged.
    if (kept.isEmpty())
        return true;
    if (tell_count)
        log(QStringLiteral("[INFO] JSONparser :: log file hashes :: %1 file(s) recorded in one write of %2")
                .arg(kept.size())
                .arg(journal));
    return true;
}

// The one read, change and write cycle for a journal. The lock has to be taken before the read:
// otherwise two writers could start from the same records and the later write would drop the
// earlier one's additions. The rule says what to do if the day folder is not there, and device
// matters only for MadeOnDisk. The callback returns false when there is nothing to write.
bool JSONparser::rewrite_journal(const QString &journal, JournalFolder rule, quint64 device,
                                 const std::function<bool(QJsonArray *)> &change) const
{
    const QString folder = QFileInfo(journal).absolutePath();
    if (rule != JournalFolder::MadeAsNeeded && !QDir(folder).exists()) {
        // Files written on a disk are recorded on that disk or not at all.
        // The day folder is made there when only it is missing (a job split
        // into parts keeps its files below its part folders); but a stick
        // pulled, or a share dropped, leaves its mount point, an empty folder
        // of the system disk, where a journal made again would describe
        // nothing and hide from the user that the day was not recorded.
        struct stat parent = {};
        // The day folder does not exist, so its parent is examined: the parent's device tells on
        // which disk a new folder would land.
        const QByteArray above = QFile::encodeName(QFileInfo(folder).absolutePath());
        if (rule == JournalFolder::Existing || ::stat(above.constData(), &parent) != 0 || !S_ISDIR(parent.st_mode)
            || quint64(parent.st_dev) != device) {
            log(QStringLiteral("[ERROR] JSONparser :: log file hash :: day folder gone with its disk, journal not written: ")
                + folder);
            return false;
        }
        // mkdir makes this one level only, where mkpath would also rebuild the parents of a lost
        // mount. EEXIST is accepted, as another process may have made the folder since the test
        // above.
        if (::mkdir(QFile::encodeName(folder).constData(), 0777) != 0 && errno != EEXIST) {
            log(QStringLiteral("[ERROR] JSONparser :: log file hash :: cannot create directory: ") + folder
                + QStringLiteral(" : ") + QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
    } else if (rule == JournalFolder::MadeAsNeeded && !QDir(folder).exists() && !QDir().mkpath(folder)) {
        log(QStringLiteral("[ERROR] JSONparser :: log file hash :: cannot create directory: ") + folder);
        return false;
    }

    // Taken after the folder is settled, because the lock file lies in that folder. The wait is in
    // milliseconds, so after 10 seconds the call gives up with the journal untouched.
    HashJournalLock lock(journal);
    if (!lock.acquire(10000)) {
        log(QStringLiteral("[ERROR] JSONparser :: log file hash :: Timeout (%1 ms) waiting for lock on: %2")
                .arg(lock.waited_ms())
                .arg(journal));
        return false;
    }

    QJsonArray records;
    // Only an unreadable journal is moved away, and that must succeed first: going on would
    // overwrite its old records. An absent one passes straight through with an empty array.
    if (read_journal(journal, &records) == JournalState::Unreadable) {
        if (!set_journal_aside(journal))
            return false;
        records = QJsonArray();
    }
    // Declining counts as success, since nothing needed writing. After an unreadable journal was
    // set aside, no new one is made in this case.
    if (!change(&records))
        return true;

    // When the last record was dropped this writes [], which read_journal can tell from a failed
    // decryption.
    const QByteArray plain = QJsonDocument(records).toJson(QJsonDocument::Compact);
    // The folder is there (the lock is in it): gone now, its disk went
    // during the write, and the journal is not made again elsewhere.
    if (Encrypt().encrypt_to_file(plain, QFile::encodeName(journal).constData(), false) < 0) {
        log(QStringLiteral("[ERROR] JSONparser :: log file hash :: encrypt/write failed for: ") + journal);
        return false;
    }
    return true;
}

// Drops the records of the given files by absolute path, whatever hash they hold. Files are
// grouped as in log_file_hashes, so each journal is rewritten at most once. A path without a
// record is no error, and the journals that could not be rewritten are appended to unwritten when
// that list is given.
bool JSONparser::forget_file_hashes(const QList<DownloadFileEntry> &files, QStringList *unwritten) const
{
    QStringList journals;
    QHash<QString, QSet<QString>> by_journal; // journal -> absolute paths
    for (const DownloadFileEntry &file : files) {
        const QString journal = hash_journal_path(file);
        auto &paths = by_journal[journal];
        // Empty only at the journal's first file, so each journal is listed once.
        if (paths.isEmpty())
            journals.append(journal);
        paths.insert(file.absolute_path());
    }
    bool all = true;
    for (const QString &journal : std::as_const(journals)) {
        // A journal not there yet has nothing to forget: none is made.
        if (!QFileInfo::exists(journal))
            continue;
        // Each journal in the list came from this hash, so the lookup finds an existing entry, and
        // the callback can use the set by reference.
        const QSet<QString> &paths = by_journal[journal];
        // Counted inside the callback. rewrite_journal returns true both after a write and when no
        // record matched, and this count tells the two apart for the log.
        qsizetype dropped = 0;
        // A journal that is there is only rewritten, never made again.
        const bool written = rewrite_journal(journal, JournalFolder::Existing, 0, [&](QJsonArray *records) {
            for (qsizetype i = 0; i < records->size();) {
                if (paths.contains(read_text(records->at(i).toObject(), QStringLiteral("absolutepath")))) {
                    records->removeAt(i);
                    ++dropped;
                } else {
                    ++i;
                }
            }
            // Without a match the journal is not encrypted and written again.
            return dropped > 0;
        });
        // The failure is noted and the loop goes on, so one journal that cannot be rewritten does
        // not keep the others from dropping their records.
        if (!written) {
            all = false;
            if (unwritten)
                unwritten->append(journal);
        } else if (dropped > 0) {
            log(QStringLiteral("[INFO] JSONparser :: forget file hashes :: %1 record(s) dropped before their files are replaced, in one write of %2")
                    .arg(dropped)
                    .arg(journal));
        }
    }
    return all;
}
