/*
 * Writes a synthetic day of recordings to disk: each camera with playable minutes is encoded once
 * in a scratch folder, and the minutes of that short encoding are copied under the times the spec
 * asks for. Camera files, pictures and tags are written next, and the day index is made last, from
 * the finished folder. build() drives these steps and keeps the spec, from which the path methods
 * derive day and folder layout, so ask for paths after build(). The encodings, held by camera id,
 * also serve reference(), while lines() answers from the list filled during copying.
 */
#include "support/RecordingDay.h"

#include "app/Encrypt.h"
#include "recordings/KWFile.h"
#include "recordings/KWIndexController.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <algorithm>

namespace ostrel::test {

namespace {

// The 17-digit time that opens an index line, down to the millisecond: 20240501093000000 is 1 May
// 2024, 09:30. RecordingFixture writes the same layout, so the two must change together or the
// shift below can no longer parse its lines.
const char *const kTimeFormat = "yyyyMMddHHmmsszzz";

// Day and time as the file names carry them: 1 May 2024 at 09:30 gives 20240501_093000.
QString stamp(const QDate &day, const QTime &t, const char *timeFormat = "HHmmss")
{
    return day.toString(QStringLiteral("yyyyMMdd")) + QLatin1Char('_') + t.toString(QLatin1String(timeFormat));
}

// Moves the time field (the first) of every line of an index file.
QByteArray shifted_index(const QByteArray &text, qint64 shiftMs, QStringList *times)
{
    QByteArray out;
    for (const QByteArray &line : text.split('\n')) {
        // split() yields an empty last piece after the closing newline. Keeping it would add a
        // false line and put `times` out of step with the frame list in writeMinute().
        if (line.isEmpty())
            continue;
        const int colon = line.indexOf(':');
        const QDateTime t = QDateTime::fromString(QString::fromLatin1(line.left(colon)), QLatin1String(kTimeFormat));
        // Moving 2000-01-01 00:00 to 2024-05-01 09:30 turns 20000101000001000 into
        // 20240501093001000: the offset within the minute is kept.
        const QString moved = t.addMSecs(shiftMs).toString(QLatin1String(kTimeFormat));
        if (times)
            times->append(moved);
        // mid(colon) starts at the colon itself, so the remaining fields, payload size included,
        // pass through unchanged and still fit the copied payload file.
        out += moved.toLatin1() + line.mid(colon) + '\n';
    }
    return out;
}

QByteArray read_all(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Makes missing parent folders first and replaces earlier content. A short write counts as
// failure.
bool write_all(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

RecordingDaySpec RecordingDaySpec::siteDay(int cameras, const QList<int> &shown, const QList<QTime> &playable)
{
    RecordingDaySpec plan;
    plan.video.fps = 1;
    plan.video.gop = 10;
    // One encoded minute for each playable one, so that neighbouring playable minutes show
    // different pictures; at least one, for a call with an empty list.
    plan.video.minutes = qMax(1, int(playable.size()));
    plan.stubs = true;
    plan.cameraFiles = InDayFolder;
    QList<QTime> minutes;
    // Every minute of the day in order: m = 570 gives 09:30.
    for (int m = 0; m < 1440; ++m)
        minutes.append(QTime(m / 60, m % 60));
    // Alarms are numbered from 1 within a camera: half 3 is alarm 4 at 01:30:12. Tag ids start at
    // a hundred times the camera number, so twelve tags never run into the next camera's: tag 5 of
    // camera 3 is id 305, at 10:15:40, in the array form.
    for (int cam = 1; cam <= cameras; ++cam) {
        plan.cameras.append({cam, QStringLiteral("Caméra %1").arg(cam), minutes,
                             shown.contains(cam) ? playable : QList<QTime>()});
        // An alarm every half hour, with its picture and vignette.
        for (int half = 0; half < 48; ++half)
            plan.alarms.append({cam, half + 1, QTime(half / 2, (half % 2) * 30, 12), true, true});
        // A tag every two hours, flat or in a "tags" array by turns.
        for (int tag = 0; tag < 12; ++tag)
            plan.tags.append({cam, cam * 100 + tag, QTime(tag * 2, 15, 40), QStringLiteral("Ronde %1").arg(tag + 1),
                              QString(), tag % 2 ? DayTag::Array : DayTag::Flat});
    }
    return plan;
}

// The scratch folder lies beside the recording tree, not in it, so the encodings and source
// pictures never show up among the day's own files.
RecordingDay::RecordingDay(const QString &base)
    : RecordingFixture(base), m_scratch(QDir(base).filePath(QStringLiteral(".recording-day-work")))
{
}

RecordingDay::~RecordingDay() = default;

QString RecordingDay::dayFolder() const
{
    return RecordingFixture::dayFolder(m_spec.day);
}

// With the default spec 09:30 falls in "090000"; with `minuteFolders` it gets its own "093000".
// Every path method goes through here, so `flat` moves all of those files to the day folder at
// once.
QString RecordingDay::hourFolder(const QTime &t) const
{
    if (m_spec.flat)
        return dayFolder();
    const QString name = m_spec.minuteFolders ? t.toString(QStringLiteral("HHmm")) + QStringLiteral("00")
                                              : t.toString(QStringLiteral("HH")) + QStringLiteral("0000");
    return dayFolder() + QLatin1Char('/') + name;
}

QString RecordingDay::videoFile(int camera, const QTime &minute) const
{
    return hourFolder(minute) + QStringLiteral("/%1_").arg(camera) + stamp(m_spec.day, minute) + QStringLiteral(".kwvideo");
}

// Derived from the spec rather than the disk, so stubs are listed as well. The spec may give
// minutes in any order, hence the sort on a copy.
QStringList RecordingDay::videoFiles(int camera) const
{
    QStringList out;
    for (const DayCamera &c : m_spec.cameras) {
        if (c.id != camera)
            continue;
        QList<QTime> minutes = c.minutes;
        std::sort(minutes.begin(), minutes.end());
        for (const QTime &m : minutes)
            out.append(videoFile(camera, m));
    }
    return out;
}

// Alarm 10 of camera 3 at 09:30:12 gives 3_10_20240501_093012.jpg, and the same stem with "-thumb"
// for the vignette. The folder follows the alarm's own time, even if the camera has no video then.
QString RecordingDay::alarmPicture(const DayAlarm &a, bool thumbnail) const
{
    return hourFolder(a.time) + QStringLiteral("/%1_%2_").arg(a.camera).arg(a.alarm) + stamp(m_spec.day, a.time)
        + (thumbnail ? QStringLiteral("-thumb.jpg") : QStringLiteral(".jpg"));
}

QString RecordingDay::previewPicture(const DayPreview &p) const
{
    return hourFolder(p.time) + QStringLiteral("/%1_").arg(p.camera) + stamp(m_spec.day, p.time)
        + (p.video ? QStringLiteral("_videopreview.jpg") : QStringLiteral("_preview.jpg"));
}

QString RecordingDay::tagFile(const DayTag &t) const
{
    return hourFolder(t.time) + QStringLiteral("/%1_%2_").arg(t.camera).arg(t.id) + stamp(m_spec.day, t.time)
        + QStringLiteral(".kwtag");
}

// An empty `stream` selects all streams. Only copied minutes are here: writeStub() adds nothing to
// the list, so stubs have no lines.
QList<RecordedLine> RecordingDay::lines(int camera, const QString &stream) const
{
    QList<RecordedLine> out;
    for (const RecordedLine &l : m_written.value(camera))
        if (stream.isEmpty() || l.stream == stream)
            out.append(l);
    return out;
}

// `sourceIndex` counts frames in the camera's encoding, not in the day, so minutes copied from the
// same source minute share their references. A camera that was never encoded, such as one made of
// stubs, gives an empty array.
QByteArray RecordingDay::reference(int camera, int sourceIndex, const QString &stream)
{
    const std::shared_ptr<RecordingFixture> fx = m_encoded.value(camera);
    return fx ? fx->reference(sourceIndex, stream) : QByteArray();
}

bool RecordingDay::writeCameraFile(const QString &path, int id, const QString &name, bool oldFormat)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The older form is a text such as "id=3|name=Quai", encoded by KWFile and set between a fixed
    // prefix and suffix on one line. The current form below is enciphered JSON instead.
    if (oldFormat)
        return write_all(path, "a_" + KWFile::encode_old_format_payload(QStringLiteral("id=%1|name=%2").arg(id).arg(name)).toUtf8()
                                   + "_x\n");
    const QJsonObject o{{QStringLiteral("cam_id"), id}, {QStringLiteral("cam_name"), name}};
    // encrypt_to_file() reports with a number; only 1 is taken as success, here and in the other
    // enciphered writers.
    return Encrypt().encrypt_to_file(QJsonDocument(o).toJson(QJsonDocument::Compact), path) == 1;
}

bool RecordingDay::writeCameraIndex(const QString &path, const QHash<int, QString> &names)
{
    QJsonArray cameras;
    // QHash has no fixed order, so the cameras may be listed in any order from one run to the
    // next.
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        cameras.append(QJsonObject{{QStringLiteral("cam_id"), it.key()}, {QStringLiteral("cam_name"), it.value()}});
    QDir().mkpath(QFileInfo(path).absolutePath());
    return Encrypt().encrypt_to_file(QJsonDocument(QJsonObject{{QStringLiteral("cameras"), cameras}}).toJson(QJsonDocument::Compact),
                                     path) == 1;
}

QByteArray RecordingDay::tagJson(const DayTag &t, const QDate &day)
{
    // The tag id is written as a string but the camera id as a number; a reader has to accept both
    // kinds.
    const QJsonObject tag{{QStringLiteral("tag_id"), QString::number(t.id)},
                          {QStringLiteral("tag_datetime"), QDateTime(day, t.time).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))},
                          {QStringLiteral("tag_user_id"), QStringLiteral("1")},
                          {QStringLiteral("tag_name"), t.name},
                          {QStringLiteral("tag_created_at"), QDateTime(day, t.time).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))},
                          {QStringLiteral("tag_description"), t.description},
                          {QStringLiteral("file_encoded_at"), day.toString(QStringLiteral("yyyy-MM-dd"))},
                          {QStringLiteral("tag_cam_id"), t.camera}};
    // Both forms hold the same tag object; Array only wraps it in a one-element "tags" list.
    const QJsonObject doc = t.form == DayTag::Array ? QJsonObject{{QStringLiteral("tags"), QJsonArray{tag}}} : tag;
    return QJsonDocument(doc).toJson(QJsonDocument::Compact);
}

bool RecordingDay::writeTag(const QString &path, const DayTag &tag, const QDate &day)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    return Encrypt().encrypt_to_file(tagJson(tag, day), path) == 1;
}

// Takes a single frame of ffmpeg's test pattern and tints its top left quarter, so the colour
// tells pictures apart. A failure leaves its message in the base class, where error() finds it
// when no day error is set.
bool RecordingDay::makeJpeg(const QString &path, const QString &colour, int width, int height)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    return ffmpeg({"-f", "lavfi", "-i", QStringLiteral("testsrc2=size=%1x%2:rate=1,drawbox=c=%3@0.6:t=fill:w=iw/2:h=ih/2")
                                            .arg(width).arg(height).arg(colour),
                   "-frames:v", "1", "-q:v", "4", path});
}

// Each camera gets a fixture of its own, in its own folder, so that file lists and references of
// different cameras never mix.
bool RecordingDay::encodeCamera(const DayCamera &camera)
{
    auto fx = std::make_shared<RecordingFixture>(m_scratch + QStringLiteral("/cam%1").arg(camera.id));
    QDir().mkpath(m_scratch + QStringLiteral("/cam%1").arg(camera.id));
    RecordingRecipe recipe = m_spec.video;
    recipe.camera = camera.id;
    recipe.minutes = qMax(1, recipe.minutes);
    // A fixed midnight start puts the encoding on whole minutes, so seek file n covers exactly
    // minute n. writeMinute() computes its shift from this same date; change both or neither.
    recipe.start = QDateTime(QDate(2000, 1, 1), QTime(0, 0));
    if (!fx->build(recipe)) {
        // The fixture is dropped on failure, so its message has to be copied now.
        m_dayError = fx->error();
        return false;
    }
    m_encoded.insert(camera.id, fx);
    return true;
}

// Copies one encoded minute to another time: payload bytes unchanged, index times shifted. Needs
// encodeCamera() to have succeeded for this camera, and `sourceMinute` to be below its number of
// seek files.
bool RecordingDay::writeMinute(const DayCamera &camera, const QTime &minute, int sourceMinute)
{
    const std::shared_ptr<RecordingFixture> fx = m_encoded.value(camera.id);
    const QString sourceSeek = fx->seekFiles().value(sourceMinute);
    const QDateTime sourceStart = QDateTime(QDate(2000, 1, 1), QTime(0, 0)).addSecs(60 * sourceMinute);
    // Source minute 1 starts at 00:01 on 1 January 2000; the shift takes that instant to the start
    // of the target minute, and every line moves by the same amount.
    const qint64 shift = sourceStart.msecsTo(QDateTime(m_spec.day, minute));
    const QString target = videoFile(camera.id, minute);
    QString targetSeek = target;
    targetSeek.replace(QLatin1String(".kwvideo"), QLatin1String(".kwseek"));

    QStringList times;
    if (!write_all(target, read_all(QString(sourceSeek).replace(QLatin1String(".kwseek"), QLatin1String(".kwvideo"))))
        || !write_all(targetSeek, shifted_index(read_all(sourceSeek), shift, &times))) {
        m_dayError = QStringLiteral("cannot write ") + target;
        return false;
    }
    QList<RecordedLine> source;
    for (const RecordedLine &l : fx->lines())
        if (l.file == sourceSeek)
            source.append(l);
    // The fixture recorded one entry per index line in the order written, so entry i belongs to
    // shifted time i. Only file and time change: the offset holds because the payload is a plain
    // copy, and the source index must stay for reference().
    for (int i = 0; i < source.size() && i < times.size(); ++i) {
        RecordedLine l = source.at(i);
        l.file = targetSeek;
        l.time = times.at(i);
        m_written[camera.id].append(l);
    }

    const QString sourceAudio = QString(sourceSeek).replace(QLatin1String(".kwseek"), QLatin1String(".kwaudioseek"));
    // Sound is optional in the recipe, so a missing audio index is no error. When present, it
    // takes the same shift as the video and stays in step with it.
    if (QFileInfo::exists(sourceAudio)) {
        QString audio = target;
        audio.replace(QLatin1String(".kwvideo"), QLatin1String(".kwaudio"));
        if (!write_all(audio, read_all(QString(sourceAudio).replace(QLatin1String(".kwaudioseek"), QLatin1String(".kwaudio"))))
            || !write_all(audio + QStringLiteral("seek"), shifted_index(read_all(sourceAudio), shift, nullptr))) {
            m_dayError = QStringLiteral("cannot write ") + audio;
            return false;
        }
    }
    return true;
}

// Builds a single index line with key flag 1 and payload size 1, which must match the one byte
// written below.
bool RecordingDay::writeStub(const DayCamera &camera, const QTime &minute)
{
    const QString target = videoFile(camera.id, minute);
    QString targetSeek = target;
    targetSeek.replace(QLatin1String(".kwvideo"), QLatin1String(".kwseek"));
    const QString stream = QStringLiteral("%1x%2").arg(m_spec.video.width).arg(m_spec.video.height);
    const QString line = QDateTime(m_spec.day, minute).toString(QLatin1String(kTimeFormat)) + QStringLiteral(":video1:frame/")
        + m_spec.video.codec + QLatin1Char(':') + stream + QStringLiteral(":1:1\n");
    // One byte: the indexer lists no recording with an empty payload.
    if (!write_all(target, QByteArray(1, '\0')) || !write_all(targetSeek, line.toLatin1())) {
        m_dayError = QStringLiteral("cannot write ") + target;
        return false;
    }
    return true;
}

bool RecordingDay::build(const RecordingDaySpec &plan)
{
    m_spec = plan;
    m_dayError.clear();
    m_written.clear();
    QDir().mkpath(dayFolder());

    QHash<int, QString> names;
    for (const DayCamera &camera : plan.cameras) {
        const bool pictures = !plan.stubs || !camera.playable.isEmpty();
        // Encodings outlive a build: a later build() on this object reuses the one already held
        // for a camera id. Cameras without playable minutes under `stubs` skip this costly step.
        if (pictures && !m_encoded.contains(camera.id) && !encodeCamera(camera))
            return false;
        const int encoded = pictures ? int(m_encoded.value(camera.id)->seekFiles().size()) : 0;
        QList<QTime> minutes = camera.minutes;
        // Sorted so that lines() comes out in time order, and so that consecutive minutes take
        // consecutive source minutes.
        std::sort(minutes.begin(), minutes.end());
        for (int i = 0; i < minutes.size(); ++i) {
            const bool stub = plan.stubs && !camera.playable.contains(minutes.at(i));
            // With two encoded minutes, positions 0, 1, 2, 3 take sources 0, 1, 0, 1. The position
            // counts stubs too: in a full day 09:30 is 570, hence source 0, and 09:31 source 1.
            // qMax keeps the modulo from dividing by zero.
            if (stub ? !writeStub(camera, minutes.at(i)) : !writeMinute(camera, minutes.at(i), i % qMax(1, encoded)))
                return false;
        }
        if (camera.name.isEmpty())
            continue;
        names.insert(camera.id, camera.name);
        if (plan.cameraFiles == RecordingDaySpec::InDayFolder) {
            writeCameraFile(dayFolder() + QStringLiteral("/%1_camera.kwnfo").arg(camera.id), camera.id, camera.name,
                            plan.oldFormatCameraFiles);
        } else if (plan.cameraFiles == RecordingDaySpec::InHourFolders) {
            // Minutes that share a folder write the same file again, with the same id and name.
            for (const QTime &m : std::as_const(minutes))
                writeCameraFile(hourFolder(m) + QStringLiteral("/%1_camera.kwnfo").arg(camera.id), camera.id, camera.name,
                                plan.oldFormatCameraFiles);
        }
    }
    if (plan.cameraIndex && !names.isEmpty() && !writeCameraIndex(cameraIndexFile(), names)) {
        m_dayError = QStringLiteral("cannot write the camera index");
        return false;
    }

    // One picture of each size per camera colour, copied under every name:
    // a site's 32 cameras cost 12 pictures, not 64.
    const QStringList colours{"red", "blue", "green", "yellow", "cyan", "magenta"};
    QHash<QString, QByteArray> pictures;
    auto picture = [&](int camera, bool thumb) -> QByteArray {
        // Camera 7 takes colour 1, blue, like camera 1. qAbs keeps a negative id from giving a
        // negative list position.
        const QString &colour = colours.at(qAbs(camera) % colours.size());
        const QString key = colour + QStringLiteral("-%1").arg(thumb);
        if (!pictures.contains(key)) {
            const QString path = m_scratch + QStringLiteral("/picture-") + key + QStringLiteral(".jpg");
            if (!makeJpeg(path, colour, thumb ? 80 : 320, thumb ? 60 : 240))
                return {};
            pictures.insert(key, read_all(path));
        }
        return pictures.value(key);
    };
    for (const DayAlarm &a : plan.alarms) {
        if ((a.picture && !write_all(alarmPicture(a, false), picture(a.camera, false)))
            || (a.thumbnail && !write_all(alarmPicture(a, true), picture(a.camera, true)))) {
            m_dayError = QStringLiteral("cannot write the alarm pictures of camera %1").arg(a.camera);
            return false;
        }
    }
    for (const DayPreview &p : plan.previews) {
        if (!write_all(previewPicture(p), picture(p.camera, true))) {
            m_dayError = QStringLiteral("cannot write a preview of camera %1").arg(p.camera);
            return false;
        }
    }
    for (const DayTag &t : plan.tags) {
        if (!writeTag(tagFile(t), t, plan.day)) {
            m_dayError = QStringLiteral("cannot write tag %1").arg(t.id);
            return false;
        }
    }
    // Has to come last: the controller works on the folder as it stands, so files written later
    // would call for another regenerateIndex().
    return !plan.buildIndex || regenerateIndex(plan.indexTimeoutMs);
}

bool RecordingDay::regenerateIndex(int timeoutMs)
{
    KWIndexController controller;
    // The spies are connected before the start, so that a signal emitted during regenerate()
    // itself is counted too.
    QSignalSpy done(&controller, &KWIndexController::allFinished);
    QSignalSpy failed(&controller, &KWIndexController::errorOccurred);
    controller.regenerate(dayFolder());
    if (!waitUntil([&] { return done.count() > 0; }, timeoutMs)) {
        m_dayError = QStringLiteral("the day index was not built in time");
        return false;
    }
    // Errors are looked at only after allFinished; an error without that signal ends in the
    // timeout above. The text reported is the first argument of the first error.
    if (failed.count() > 0) {
        m_dayError = QStringLiteral("the day index failed: ") + failed.first().first().toString();
        return false;
    }
    return true;
}

} // namespace ostrel::test
