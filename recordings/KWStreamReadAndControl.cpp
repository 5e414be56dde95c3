#include "recordings/KWStreamReadAndControl.h"

#include "app/Log.h"
#include "audio/ff_audio_decoder_sdl_player.h"
#include "live/VideoDecoder.h"
#include "recordings/KWSeekFile.h"
#include "recordings/RecordingName.h"

#include <QDir>
#include <QFutureWatcher>
#include <QTimer>
#include <QtConcurrent>

#include <chrono>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

// "yyyyMMddHHmmsszzz" as milliseconds on one running count (the days of
// the calendar), cheap enough for every tick; -1 when it is not such a text.
qint64 stamp_ms(const QString &t)
{
    if (t.size() < 14)
        return -1;
    const auto num = [&t](int at, int len) { return QStringView(t).mid(at, len).toInt(); };
    const QDate day(num(0, 4), num(4, 2), num(6, 2));
    if (!day.isValid())
        return -1;
    return day.toJulianDay() * 86400000LL + num(8, 2) * 3600000LL + num(10, 2) * 60000LL + num(12, 2) * 1000LL
        + (t.size() >= 17 ? num(14, 3) : 0);
}

qint64 now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// "yyyyMMddHHmmsszzz" -> "yyyy-MM-dd HH:mm:ss.zzz" without a date parse per frame.
QString display_time(const QString &t)
{
    if (!KWSeekFile::is_valid_time(t.toLatin1()))
        return QString();
    QString s;
    s.reserve(23);
    s += QStringView(t).mid(0, 4);
    s += QLatin1Char('-');
    s += QStringView(t).mid(4, 2);
    s += QLatin1Char('-');
    s += QStringView(t).mid(6, 2);
    s += QLatin1Char(' ');
    s += QStringView(t).mid(8, 2);
    s += QLatin1Char(':');
    s += QStringView(t).mid(10, 2);
    s += QLatin1Char(':');
    s += QStringView(t).mid(12, 2);
    s += QLatin1Char('.');
    s += QStringView(t).mid(14, 3);
    return s;
}

QString camera_name_for(const QString &index_path, const QHash<int, QString> &names)
{
    const QString id = KWSeekFile::camera_id_text(index_path);
    if (id.isEmpty())
        return QString();
    bool ok = false;
    const int key = id.toInt(&ok);
    if (ok && names.contains(key))
        return names.value(key);
    return QStringLiteral("CAMERA ") + id;
}

QString canonical(const QFileInfo &fi)
{
    return fi.canonicalFilePath();
}

// A recorder appends to the minute it writes several times a second: a
// file touched this recently is still being written. Either way, so that a
// share whose clock runs ahead does not hold a minute open for ever.
constexpr qint64 kStillWrittenMs = 10000;
// How far the recorder's clock may stand from ours when a minute is told
// to be the one it writes now.
constexpr qint64 kRecorderClockMs = 30000;

bool touched_lately(const QString &path)
{
    const QFileInfo fi(path);
    if (!fi.exists())
        return false;
    const qint64 age = fi.lastModified().msecsTo(QDateTime::currentDateTime());
    return qAbs(age) < kStillWrittenMs;
}

} // namespace

KWStreamReadAndControl::KWStreamReadAndControl() : QThread(nullptr) {}

KWStreamReadAndControl::~KWStreamReadAndControl()
{
    log("[INFO] KWStream read & control :: destruct");
    if (read_timer) {
        read_timer->stop();
        delete read_timer;
        read_timer = nullptr;
    }
    release_decoder();
    if (audio_player) {
        log("[INFO] KWStream read & control :: destruct ;; stop audio stream");
        audio_player->stop_stream();
        audio_player->deleteLater();
        audio_player = nullptr;
    }
    // A prefetch task reads its own copies only, but it emits through this
    // object: every one of them ends before the members go.
    for (QFuture<PrefetchResult> &f : prefetch_tasks)
        f.waitForFinished();
}

void KWStreamReadAndControl::release_decoder()
{
    decoder.reset();
}

// ---------------------------------------------------------------- parsing

QList<KWFrame> KWStreamReadAndControl::parse_all(const QFileInfo &file, const QHash<int, QString> &names,
                                                 QStringList *streams, bool *opened)
{
    const KWSeekFile::Paths paths = KWSeekFile::classify(file.filePath());
    *opened = false;
    if (!paths.matched)
        return {};
    KWSeekFile::Parsed parsed = KWSeekFile::parse(paths, paths.payload_path,
                                                  camera_name_for(paths.index_path, names), true);
    *opened = parsed.opened;
    *streams = parsed.streams;
    // A line the recorder has not finished writing (or never finished) is
    // no frame: its size may be cut short, or missing and read as none. A
    // minute still written gets it whole on its next read.
    if (parsed.last_line_cut && !parsed.frames.isEmpty()) {
        log(QStringLiteral("[INFO] KWStream read & control :: index line not ended, not read yet :: ") + paths.index_path);
        parsed.frames.removeLast();
    }
    return parsed.frames;
}

QList<KWFrame> KWStreamReadAndControl::parse_seek_file(const QFileInfo &file, const QString &wanted, QString &fallback)
{
    QStringList streams;
    bool opened = false;
    const QList<KWFrame> all = parse_all(file, camera_names, &streams, &opened);
    if (!opened)
        return {};
    const QList<KWFrame> kept = KWSeekFile::of_stream(all, wanted);
    if (!wanted.isEmpty() && !streams.contains(wanted) && !streams.isEmpty())
        fallback = streams.first();
    emit send_available_videostream(streams);
    return kept;
}

KWFrame KWStreamReadAndControl::seek_reader_first_frame(const QString &path, const QString &wanted)
{
    KWSeekFile::Paths paths = KWSeekFile::classify(path);
    if (!paths.matched)
        paths = {true, QStringLiteral("video"), path, path};
    KWFrame record;
    record.set_size(-1);
    record.set_offset(-1);
    record.set_media_kind(paths.media_kind);
    if (!QFileInfo(paths.index_path).isFile()) {
        log(QStringLiteral("[ERROR] KWStream read & control ::  seek reader first frame :: Error Opening Seek File ")
            + paths.index_path);
        return record;
    }
    const KWSeekFile::Parsed parsed = KWSeekFile::parse(paths, path, camera_name_for(paths.index_path, camera_names), false);
    if (!parsed.opened) {
        log(QStringLiteral("[ERROR] KWStream read & control ::  seek reader first frame :: Error Opening Seek File ")
            + paths.index_path);
        return record;
    }
    for (const KWFrame &f : parsed.frames) {
        record = f;
        record.set_offset(-1);
        if (KWSeekFile::stream_matches(f.stream_id(), wanted))
            return record;
    }
    return record;
}

// ---------------------------------------------------------------- rate, timer

void KWStreamReadAndControl::change_rate(double r)
{
    log(QStringLiteral("[INFO] KWStream read & control ::  change rate :: ") + QString::number(r, 'g', 6));
    if ((rate > 0 && r < 0) || (rate < 0 && r > 0)) {
        reset_forward_prefetch();
        reset_backward_prefetch();
    }
    wait_key_frame = true;
    rate = int(r);
    // Audio plays only at rate 1.
    if (audio_player) {
        if (r == 1.0)
            audio_player->set_start_framereader_timer();
        else
            audio_player->set_stop_framereader_timer();
    }
    display_fps = r * fps;
    if (read_timer)
        read_timer->stop();
    if (frame_list.isEmpty()) {
        log("[INFO] KWStream read & control ::  change rate  :: no frame");
        return;
    }
    if (display_fps > 0) {
        read_forward();
        return;
    }
    display_fps = r == -1.0 ? -5.0 : r * fps;
    read_backward();
}

void KWStreamReadAndControl::replace_timer(const char *slot)
{
    if (read_timer) {
        read_timer->stop();
        read_timer->deleteLater();
        read_timer = nullptr;
    }
    read_timer = new QTimer(this);
    // A coarse timer may fire 5 % early or late: the pace is kept by the
    // ticks' own clock, but their spacing is what the eye sees.
    read_timer->setTimerType(Qt::PreciseTimer);
    if (qstrcmp(slot, "next") == 0)
        connect(read_timer, &QTimer::timeout, this, [this] { read_and_display_next_frame(false); });
    else
        connect(read_timer, &QTimer::timeout, this, [this] { read_and_display_previous_frame(false); });
}

void KWStreamReadAndControl::end_timer()
{
    if (!read_timer)
        return;
    read_timer->stop();
    read_timer->deleteLater();
    read_timer = nullptr;
}

void KWStreamReadAndControl::read_forward()
{
    paused = false;
    ended = false;
    replace_timer("next");
    int interval = 1;
    if (rate == -1 || rate == 0 || rate == 1) {
        int c = int(fps - 1.0);
        if (c < 1)
            c = 1;
        interval = qMax(1, 1000 / c);
        log(QStringLiteral("[INFO] KWStream read & control :: read forward (all frames) :: %1 fps").arg(c));
    } else {
        const int k = 2 * qAbs(rate);
        interval = qMax(1, 1000 / k);
        forward_anchored = false;
        log(QStringLiteral("[INFO] KWStream read & control :: read forward (keyframes) :: %1 fps").arg(k));
    }
    read_timer->start(interval);
}

void KWStreamReadAndControl::read_backward()
{
    // Backward from the day's end plays again: the controller must not
    // still take it for ended.
    paused = false;
    ended = false;
    replace_timer("prev");
    int b;
    if (rate < -1 || rate > 1) {
        b = 2 * qAbs(rate);
    } else {
        b = int(fps - 1.0);
        if (b <= 0)
            b = 1;
    }
    const int interval = qMax(1, 1000 / b);
    backward_interval = interval;
    backward_anchored = false;
    forward_anchored = false;
    log(QStringLiteral("[INFO] KWStream read & control :: read backward :: interval %1 ms").arg(interval));
    read_timer->start(interval);
    reset_backward_prefetch();
    triggerPrefetchPrev(current_stream);
}

void KWStreamReadAndControl::setup_fps(double f)
{
    fps = f;
    display_fps = rate * f;
}

double KWStreamReadAndControl::get_fps()
{
    const double result = KWSeekFile::estimate_fps(frame_list);
    log(QStringLiteral("[INFO] KWStream read & control ::  get FPS :: ") + QString::number(result, 'f', 2));
    return result;
}

void KWStreamReadAndControl::toggle_pause()
{
    if (!read_timer)
        return;
    if (read_timer->isActive()) {
        log("[INFO] KWStream read & control :: set pause");
        paused = true;
        read_timer->stop();
    } else {
        log("[INFO] KWStream read & control :: unset pause");
        paused = false;
        // The pause is no time played.
        last_backward_tick = now_ns();
        last_forward_tick = last_backward_tick;
        read_timer->start();
    }
}

void KWStreamReadAndControl::slider_pressed()
{
    log("[INFO] KWStream read & control :: slider pressed");
    toggle_pause();
}

void KWStreamReadAndControl::stop()
{
    log("[INFO] KWStream read & control :: stop");
    end_timer();
    if (audio_player) {
        log("[INFO] KWStream read & control :: stop : stop audio stream");
        audio_player->stop_stream();
        delete audio_player;
        audio_player = nullptr;
    }
    // A stopped engine holds nothing of what it played: a rate or a step
    // that comes after it must find no frame, not replay the old minute.
    file_list.clear();
    frame_list.clear();
    current_file = QFileInfo();
    current_stream = QString();
    reset_forward_prefetch();
    reset_backward_prefetch();
    data_file.close();
    data_path.clear();
    read_position = 0;
    last_read_index = 0;
    decode_misses = 0;
    wait_key_frame = true;
    ended = false;
    paused = false;
}

void KWStreamReadAndControl::end_playback(const char *why)
{
    log(QStringLiteral("[INFO] KWStream read & control :: playback ended (%1)").arg(QLatin1String(why)));
    end_timer();
    if (ended)
        return;
    ended = true;
    emit playback_ended();
}

// ---------------------------------------------------------------- opening

bool KWStreamReadAndControl::init_displayer_for_stream(const QFileInfo &seek_file, const QString &stream,
                                                       const QList<QFileInfo> &data_files)
{
    log(QStringLiteral("[INFO] KWStream read & control ::  init displayer for stream ") + stream + " with "
        + seek_file.fileName());
    // The files given are the list to play from now on, never added to the
    // list of an earlier start.
    file_list.clear();
    for (const QFileInfo &fi : data_files)
        if (fi.fileName().contains(QLatin1String(".kwvideo")))
            file_list.append(QFileInfo(fi.absoluteFilePath().replace(QLatin1String(".kwvideo"), QLatin1String(".kwseek"))));
    current_file = QFileInfo(seek_file.filePath());
    data_file.close();
    data_path.clear();
    if (!seek_file.fileName().contains(QLatin1String(".kwaudio"))) {
        init_audio_and_start(seek_file);
        return init_displayer(stream);
    }
    QString audio = seek_file.filePath();
    if (!audio.contains(QLatin1String(".kwaudioseek")))
        audio.replace(QLatin1String(".kwaudio"), QLatin1String(".kwaudioseek"));
    init_audio_and_start(QFileInfo(audio));
    return true;
}

bool KWStreamReadAndControl::init_displayer(const QString &stream)
{
    log(QStringLiteral("[INFO] KWStream read & control ::  init displayer for stream ") + stream);
    current_stream = stream;
    read_position = 0;
    QString s = current_stream;
    if (load_stream_frames(file_list, s).isEmpty()) {
        log("[ERROR] KWStream read & control ::  init displayer for stream :: failed to read SEEK file");
        return false;
    }
    decoder_open = init_decoder(frame_list.first().codec());
    if (!decoder_open) {
        log("[ERROR] KWStream read & control ::  init displayer for stream :: failed to init decoder");
        return false;
    }
    for (read_position = 0; read_position < frame_list.size(); ++read_position) {
        if (frame_list[read_position].is_key_loose() && read_frame(true, read_position, current_stream)) {
            read_position = 0;
            return true;
        }
    }
    log("[ERROR] KWStream read & control ::  init displayer for stream :: failed to read first frame");
    return false;
}

QList<KWFrame> KWStreamReadAndControl::load_stream_frames(const QList<QFileInfo> &files, QString &stream)
{
    ended = false;
    decode_misses = 0;
    frame_list.clear();
    file_list = files;

    if (next_prefetch.valid && !next_prefetch.future.isFinished() && next_prefetch.target == current_file
        && next_prefetch.stream == stream) {
        frame_list = KWSeekFile::of_stream(next_prefetch.frames(), stream, true);
        if (!frame_list.isEmpty()) {
            loaded_index_size = -1;
            setup_fps(get_fps());
            return frame_list;
        }
    }

    // The data file may stay open across a reload of the same minute: what
    // is on disk now bounds its frames, not what was there when it opened.
    if (data_file.isOpen())
        data_size = data_file.size();
    loaded_index_size = QFileInfo(current_file.filePath()).size();
    QStringList streams;
    bool opened = false;
    const QList<KWFrame> all = parse_all(current_file, camera_names, &streams, &opened);
    if (opened)
        emit send_available_videostream(streams);
    if (!stream.isEmpty() && !streams.contains(stream) && !streams.isEmpty()) {
        // The stream asked for is not in this file: play the first one it
        // has, and return its frames now rather than an empty list.
        stream = streams.first();
        current_stream = stream;
        log(QStringLiteral("[INFO] KWStream read & control :: ID STREAM NOT FOUND, set to ") + stream);
    }
    frame_list = KWSeekFile::of_stream(all, stream, true);
    emit send_available_videostream(QStringList{stream});
    reset_forward_prefetch();
    triggerPrefetch(stream);
    if (!frame_list.isEmpty()) {
        setup_fps(get_fps());
    } else {
        log("[ERROR] KWStream read & control :: Read Seek File :: no frame found");
        emit error(-10);
    }
    return frame_list;
}

bool KWStreamReadAndControl::continue_read(const QString &file_name, const QString &stream, bool start,
                                           const QString &direction)
{
    log(QStringLiteral("[INFO] KWStream read & control :: continue read :: filename ") + file_name);
    paused = false;
    if (file_name.contains(QLatin1String(".kwaudio"))) {
        log("[INFO] Kwplayer Canvas :: continue decoding :: audio only");
        QString seek = file_name;
        if (seek.contains(QLatin1String(".kwvideo")))
            seek.replace(QLatin1String(".kwvideo"), QLatin1String(".kwseek"));
        else
            seek.replace(QLatin1String(".kwaudio"), QLatin1String(".kwaudioseek"));
        init_audio_and_start(QFileInfo(seek));
        return true;
    }
    if (current_stream != stream) {
        log("[ERROR] KWStream read & control :: continue read :: idstream not match");
        return false;
    }
    QFileInfo seek;
    if (file_name.contains(QLatin1String(".kwvideo")))
        seek = QFileInfo(QString(file_name).replace(QLatin1String(".kwvideo"), QLatin1String(".kwseek")));
    init_audio_and_start(seek);
    QString s = current_stream;
    const bool listed = file_list.contains(seek);
    log(QStringLiteral("[INFO] KWStream read & control :: continue read :: seek %1 :: ")
            .arg(listed ? QStringLiteral("ready") : QStringLiteral("not ready"))
        + seek.filePath());
    // What plays now stays if the new minute cannot be played.
    const QFileInfo kept_file = current_file;
    const QList<QFileInfo> kept_list = file_list;
    const QList<KWFrame> kept_frames = frame_list;
    const bool kept_ended = ended;
    current_file = seek;
    // A listed minute whose index has gone since is no more playable than an
    // unlisted one: no frames is a failure, never an empty success.
    if (load_stream_frames(listed ? file_list : QList<QFileInfo>{seek}, s).isEmpty()) {
        log("[ERROR] KWStream read & control :: continue read :: frame list is empty");
        current_file = kept_file;
        file_list = kept_list;
        frame_list = kept_frames;
        ended = kept_ended;
        data_file.close();
        data_path.clear();
        return false;
    }
    log(QStringLiteral("[INFO] KWStream read & control :: continue read :: frame List size :: %1 / ").arg(frame_list.size())
        + direction);
    if (direction.contains(QLatin1String("next"))) {
        read_position = 0;
        if (start)
            read_forward();
    } else {
        read_position = int(frame_list.size()) - 1;
        if (start)
            read_backward();
    }
    return true;
}

void KWStreamReadAndControl::set_read_timestamp(QString time)
{
    log(QStringLiteral("[INFO] KWStream read & control :: set read timestamp :: timestamp ") + time);
    wait_key_frame = true;
    const QDateTime target = QDateTime::fromString(time, QStringLiteral("yyyyMMddHHmmss"));
    // Same local-time text on both sides: comparing the digits is comparing
    // the times. A target that does not parse takes the first key frame.
    const QString key = target.isValid() ? target.toString(QStringLiteral("yyyyMMddHHmmss")) + QStringLiteral("000")
                                         : QString();
    for (int i = 0; i < frame_list.size(); ++i) {
        const KWFrame &f = frame_list[i];
        if (f.timestamp_ref() >= key && f.is_key_loose()) {
            set_index(i);
            if (audio_player)
                audio_player->set_new_timestamp(time, f.timestamp_ref().left(14));
            return;
        }
    }
}

void KWStreamReadAndControl::set_index(int index)
{
    ended = false;
    read_position = index;
    wait_key_frame = true;
    log(QStringLiteral("[INFO] KWStream read & control :: set index :: %1").arg(index));
    if (index < 0 || index >= frame_list.size())
        return;
    if (frame_list[index].is_key_loose())
        read_frame(false, index, current_stream);
    emit setTime(time_of(frame_list[index].timestamp()));
}

bool KWStreamReadAndControl::open_data_file(const QString &path)
{
    if (path == data_path && data_file.isOpen())
        return true;
    data_file.close();
    data_file.setFileName(path);
    if (!data_file.open(QIODevice::ReadOnly)) {
        log(QStringLiteral("[WARN] read frame :: cannot open data file ") + path);
        data_path.clear();
        return false;
    }
    data_path = path;
    data_size = data_file.size();
    return true;
}

bool KWStreamReadAndControl::init_decoder(const QString &codec)
{
    log(QStringLiteral("[INFO] KWStream read & control :: init decoder for codec ") + codec);
    decoder = std::make_unique<VideoDecoder>();
    if (stop_requested || codec.isEmpty())
        return false;
    if (decoder->open(codec.toStdString()))
        return true;
    return decoder->open(codec.toStdString());
}

bool KWStreamReadAndControl::init_audio_and_start(const QFileInfo &seek)
{
    log(QStringLiteral("[INFO] KWStream read & control :: init audio & start :: ") + seek.fileName());
    QString path = seek.filePath();
    if (path.contains(QLatin1String(".kwseek")))
        path.replace(QLatin1String(".kwseek"), QLatin1String(".kwaudio"));
    else if (path.contains(QLatin1String(".kwaudioseek")))
        path.replace(QLatin1String(".kwaudioseek"), QLatin1String(".kwaudio"));
    else
        return false;
    const bool exists = QFileInfo::exists(path);
    if (exists && audio_player) {
        log(QStringLiteral("[INFO] KWStream read & control :: init audio & start :: set new audio file :: ") + path);
        audio_player->change_kwaudio_file(path);
    } else if (exists) {
        // The recording's own audio track, started with its first file.
        log(QStringLiteral("[INFO] KWStream read & control :: init audio & start :: new audio player :: ") + path);
        attach_audio_player(new ff_audio_decoder_sdl_player(path));
        audio_player->begin_stream();
    } else if (audio_player) {
        log("[INFO] KWStream read & control :: init audio & start :: stop");
        audio_player->set_stop_framereader_timer();
    }
    return exists;
}

void KWStreamReadAndControl::attach_audio_player(ff_audio_decoder_sdl_player *player)
{
    if (audio_player == player)
        return;
    if (audio_player) {
        audio_player->stop_stream();
        audio_player->deleteLater();
    }
    audio_player = player;
    if (!audio_player)
        return;
    if (rate != 1)
        audio_player->set_stop_framereader_timer();
}

bool KWStreamReadAndControl::read_frame(bool probe, int index, const QString &stream)
{
    payload_unreadable = false;
    payload_pending = false;
    picture_missing = false;
    if (index < 0) {
        log("[WARN] read frame :: invalid index");
        return false;
    }
    if (frame_list.isEmpty()) {
        log("[WARN] read frame :: framelist empty");
        return false;
    }
    if (index >= frame_list.size()) {
        log("[WARN] read frame :: index out of bounds");
        return false;
    }
    const KWFrame &f = frame_list[index];
    if (f.stream_id() != stream) {
        log(QStringLiteral("[WARN] read frame :: frame stream mismatch. want=") + stream + " got=" + f.stream_id());
        return false;
    }
    if (!open_data_file(f.file_path())) {
        payload_unreadable = true;
        return false;
    }
    last_read_index = index;

    // The index line is outside input: its payload must lie inside the file
    // and stay within a sane size before anything is allocated or read.
    const qint64 offset = f.offset();
    const qint64 size = f.size();
    if (offset >= 0 && size > 0 && size <= KWSeekFile::kMaxPayloadBytes && offset > data_size - size) {
        // The size was read when the file opened: the minute the recorder
        // still writes has grown since.
        data_size = data_file.size();
        if (offset > data_size - size && minute_still_written()) {
            // Listed but not on disk yet in the minute being written: it
            // waits for it, and ends the minute once it is no longer
            // written; never damaged.
            payload_pending = true;
            return false;
        }
    }
    if (offset < 0 || size <= 0 || size > KWSeekFile::kMaxPayloadBytes || offset > data_size - size) {
        const qint64 available = offset < 0 || offset > data_size ? 0 : qMin(size, data_size - offset);
        log(QStringLiteral("[WARN] read frame :: short read %1 / %2").arg(qMax<qint64>(0, available)).arg(size));
        payload_unreadable = true;
        return false;
    }
    if (!data_file.seek(offset)) {
        log("[WARN] read frame :: seek failed");
        payload_unreadable = true;
        return false;
    }
    const qsizetype needed = qsizetype(size) + AV_INPUT_BUFFER_PADDING_SIZE;
    if (read_buffer.size() < needed)
        read_buffer.resize(needed);
    const qint64 got = data_file.read(read_buffer.data(), size);
    if (got != size) {
        log(QStringLiteral("[WARN] read frame :: short read %1 / %2").arg(qMax<qint64>(0, got)).arg(size));
        payload_unreadable = true;
        return false;
    }
    std::memset(read_buffer.data() + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);

    if (raw_mode) {
        raw_payload = QByteArray(read_buffer.constData(), size);
        return true;
    }
    if (!decoder || QString::fromStdString(decoder->codec_name()) != f.codec()) {
        log(QStringLiteral("[INFO] read frame :: decoder change/open to ") + f.codec());
        decoder.reset();
        decoder_open = init_decoder(f.codec());
    }
    if (!decoder_open) {
        log("[WARN] read frame :: decoder not open");
        return false;
    }
    AVFrame *pic = decoder->decode(reinterpret_cast<const uint8_t *>(read_buffer.constData()), int(size), true);
    if (!pic) {
        picture_missing = true;
        // A decoder may hold a picture or two back, never a run of them: a
        // file whose payloads are there but decode to nothing (overwritten
        // with noise or zeros) is as unreadable as a cut one.
        if (++decode_misses >= kMaxDecodeMisses) {
            log(QStringLiteral("[WARN] read frame :: %1 payloads in a row decode to no picture :: ").arg(decode_misses)
                + f.file_path());
            decode_misses = 0;
            payload_unreadable = true;
            return false;
        }
        return !probe;
    }
    decode_misses = 0;
    if (probe)
        return true;
    emit set_display_frame(pic->data[0], pic->linesize[0], decoder->width(), decoder->height(),
                           display_time(f.timestamp_ref()), QString(), false, index, display_fps,
                           decoder->is_keyframe());
    return true;
}

// ---------------------------------------------------------------- stepping

QTime KWStreamReadAndControl::time_of(const QString &t)
{
    if (!KWSeekFile::is_valid_time(t.toLatin1()))
        return QTime();
    return QTime(t.mid(8, 2).toInt(), t.mid(10, 2).toInt(), t.mid(12, 2).toInt(), t.mid(14, 3).toInt());
}

void KWStreamReadAndControl::show_frame(int i)
{
    if (stop_requested)
        return;
    emit slidervalue(i, frame_list[i].timestamp());
    emit setTime(time_of(frame_list[i].timestamp()));
    if (audio_player)
        audio_player->get_video_frame_timestamp(frame_list[i].timestamp());
}

void KWStreamReadAndControl::switch_to(const QFileInfo &file, const QList<KWFrame> &frames)
{
    ended = false;
    waiting_for_minute = false;
    current_file = file;
    frame_list = frames;
    data_file.close();
    data_path.clear();
    decode_misses = 0;
    loaded_index_size = -1;
}

// False when a payload of the run cannot be read: the run stops there, the
// rest of the file being as unreadable, and nothing is shown.
bool KWStreamReadAndControl::decode_run(int from, int target)
{
    read_frame(true, from, current_stream);
    if (payload_unreadable || payload_pending)
        return false;
    for (int k = from; k <= target; ++k) {
        read_frame(k != target, k, current_stream);
        if (payload_unreadable || payload_pending)
            return false;
        if (k == target)
            show_frame(target);
    }
    return true;
}

// The minute the recorder may still append to: no later minute recorded.
bool KWStreamReadAndControl::is_latest_minute() const
{
    const int i = index_of_current(true);
    return i < 0 || i + 1 >= file_list.size();
}

bool KWStreamReadAndControl::minute_still_written() const
{
    if (!is_latest_minute())
        return false;
    // Only the minute of the recorder's clock now is written to: one long
    // over is whole (or cut), whatever the times of its files say.
    const RecordingName name = RecordingName::parse(current_file.fileName());
    const QDateTime start = name.valid ? name.start() : QDateTime();
    if (!start.isValid())
        return false;
    const qint64 since = start.msecsTo(QDateTime::currentDateTime());
    if (since < -kRecorderClockMs || since > 60000 + kRecorderClockMs)
        return false;
    const QString payload = frame_list.isEmpty() ? QString() : frame_list.last().file_path();
    return touched_lately(current_file.filePath()) || (!payload.isEmpty() && touched_lately(payload));
}

// Frames added to the playing minute since its index was read: they are
// taken, the ones already held kept as they are.
bool KWStreamReadAndControl::reload_growing_minute()
{
    if (!is_latest_minute() || frame_list.isEmpty())
        return false;
    const qint64 index_size = QFileInfo(current_file.filePath()).size();
    if (index_size <= 0 || index_size == loaded_index_size)
        return false;
    loaded_index_size = index_size;
    // Read without announcing its streams again: the minute grows several
    // times a second, and each announcement resets the stream choice.
    QStringList streams;
    bool opened = false;
    const QList<KWFrame> all = parse_all(current_file, camera_names, &streams, &opened);
    if (!opened)
        return false;
    const QList<KWFrame> now = KWSeekFile::of_stream(all, current_stream);
    const int n = int(frame_list.size());
    if (now.size() <= n || now[n - 1].timestamp_ref() != frame_list[n - 1].timestamp_ref())
        return false;
    log(QStringLiteral("[INFO] KWStream read & control :: minute still written :: %1 frames more :: ").arg(now.size() - n)
        + current_file.fileName());
    frame_list = now;
    if (data_file.isOpen())
        data_size = data_file.size();
    return true;
}

// At the end of the frames held (or at one not on disk yet) of a minute
// the recorder still writes: true while play waits for more of it.
bool KWStreamReadAndControl::wait_for_growing_minute()
{
    if (reload_growing_minute())
        return true;
    if (!minute_still_written())
        return false;
    if (!waiting_for_minute) {
        log(QStringLiteral("[INFO] KWStream read & control :: waiting for the minute being written :: ")
            + current_file.fileName());
        waiting_for_minute = true;
    }
    return true;
}

// A payload that cannot be read makes the rest of its file as unreadable:
// rather than hold the last picture while the clock runs through the
// minute, say so and go on with the neighbouring file in the direction of
// play now. Every direction does the same; a single step only tells.
// Recordings gone from the disk (a day deleted, a mount lost) stop play.
bool KWStreamReadAndControl::skip_unreadable_file(Direction direction, bool step)
{
    if (!payload_unreadable)
        return false;
    payload_unreadable = false;
    const QString damaged = current_file.filePath();
    const QString payload = last_read_index >= 0 && last_read_index < frame_list.size()
                                ? frame_list[last_read_index].file_path()
                                : QString();
    if (!QFileInfo::exists(damaged) || (!payload.isEmpty() && !QFileInfo::exists(payload))) {
        stop_for_gone(damaged, "recording gone from the disk");
        return true;
    }
    log(QStringLiteral("[WARN] KWStream read & control :: %1 :: damaged recording, skipped to the %2 file :: ")
            .arg(direction == Direction::Forward ? QStringLiteral("next") : QStringLiteral("prev"),
                 direction == Direction::Forward ? QStringLiteral("next") : QStringLiteral("previous"))
        + damaged);
    emit damaged_file_skipped(damaged);
    if (step)
        return true;
    // The decoder starts over at the neighbouring file's key frame.
    wait_key_frame = true;
    if (direction == Direction::Forward) {
        read_position = int(frame_list.size());
        switch_to_next_file();
    } else {
        read_position = 0;
        switch_to_previous_file();
    }
    return true;
}

void KWStreamReadAndControl::stop_for_gone(const QString &file, const char *why)
{
    log(QStringLiteral("[WARN] KWStream read & control :: recordings gone from the disk :: ") + file);
    emit recordings_gone(file);
    end_playback(why);
}

// The first of file_list[from..to] (either order) no longer on disk, the
// playing minute first; empty when all are there.
QString KWStreamReadAndControl::first_gone(int from, int to) const
{
    if (!QFileInfo::exists(current_file.filePath()))
        return current_file.filePath();
    const int step = from <= to ? 1 : -1;
    for (int j = from; j >= 0 && j < file_list.size(); j += step) {
        if (!QFileInfo::exists(file_list[j].filePath()))
            return file_list[j].filePath();
        if (j == to)
            break;
    }
    return QString();
}

void KWStreamReadAndControl::invoke_step(const char *slot, bool step)
{
    QMetaObject::invokeMethod(this, slot, Qt::QueuedConnection, Q_ARG(bool, step));
}

namespace {

// One step at a time: a step that arrives while another runs (a queued step
// behind a direct call) is dropped, and the flag clears on every return path.
class StepGuard
{
public:
    explicit StepGuard(bool &flag) : busy(flag), owner(!flag) { busy = true; }
    ~StepGuard()
    {
        if (owner)
            busy = false;
    }
    bool entered() const { return owner; }

private:
    bool &busy;
    const bool owner;
};

} // namespace

void KWStreamReadAndControl::read_and_display_next_frame(bool step)
{
    const StepGuard guard(busy);
    if (!guard.entered())
        return;

    if (stop_requested) {
        log("[INFO] KWStream read & control :: next :: stop thread detected");
        end_timer();
        return;
    }
    if (frame_list.isEmpty()) {
        log("[INFO] KWStream read & control :: next :: no frame");
        return;
    }
    const int n = int(frame_list.size());

    if (!step) {
        const int p = read_position;
        if (p >= n) {
            // The end of what was read of a minute still being written:
            // play waits for the rest rather than end there.
            if (!wait_for_growing_minute())
                switch_to_next_file();
            return;
        }
        // A frame listed but not on disk yet waits for it, or ends the
        // minute once it is no longer written. The wait is told once, and
        // over only once a frame came.
        const auto pending = [this, n] {
            if (!payload_pending)
                return false;
            if (!wait_for_growing_minute()) {
                read_position = n;
                switch_to_next_file();
            }
            return true;
        };
        if (qAbs(rate) > 1) {
            // Key pictures only, at the speed's pace: the time to show goes
            // on by the elapsed wall time times the speed, carried from tick
            // to tick (and from one minute to the next); the picture shown
            // is the latest key picture that time has reached.
            const qint64 now = now_ns();
            if (!forward_anchored || forward_anchor_position != p || !(forward_anchor_file == current_file)) {
                const bool next_minute = forward_anchored && forward_anchor_position == -1 && p == 0;
                if (!next_minute)
                    forward_target_ms = double(stamp_ms(frame_list[qBound(0, p - 1, n - 1)].timestamp_ref()));
                forward_anchored = true;
            } else {
                forward_target_ms += double(now - last_forward_tick) / 1000000.0 * qAbs(rate);
            }
            last_forward_tick = now;
            forward_anchor_file = current_file;
            forward_anchor_position = p;
            int i = -1;
            int first_key = -1;
            for (int k = p; k < n; ++k) {
                if (!frame_list[k].is_key_strict())
                    continue;
                if (first_key < 0)
                    first_key = k;
                if (double(stamp_ms(frame_list[k].timestamp_ref())) > forward_target_ms)
                    break;
                i = k;
            }
            if (first_key < 0) {
                read_position = n;
                // Into the next minute with the time where it is.
                forward_anchor_position = -1;
                if (!wait_for_growing_minute())
                    switch_to_next_file();
                return;
            }
            if (i < 0) {
                // The time has not reached the next key picture yet; a gap
                // in the recording before a minute's first one is not
                // waited out.
                if (p > 0)
                    return;
                i = first_key;
                forward_target_ms = double(stamp_ms(frame_list[i].timestamp_ref()));
            }
            if (!read_frame(false, i, current_stream) && (skip_unreadable_file(Direction::Forward) || pending()))
                return;
            // No picture came out: the clock does not move on over the old one.
            if (!picture_missing)
                show_frame(i);
            read_position = i + 1;
            forward_anchor_position = read_position;
            waiting_for_minute = false;
            return;
        }
        picture_missing = false;
        if (wait_key_frame) {
            if (frame_list[p].is_key_loose()) {
                if (!read_frame(false, p, current_stream) && (skip_unreadable_file(Direction::Forward) || pending()))
                    return;
                wait_key_frame = rate != 1 && rate != 2;
            }
        } else if (!read_frame(false, p, current_stream)
                   && (skip_unreadable_file(Direction::Forward) || pending())) {
            return;
        }
        if (!stop_requested) {
            if (!picture_missing)
                show_frame(p);
            read_position = p + 1;
            waiting_for_minute = false;
        }
        return;
    }

    const int c = last_read_index;
    if (c + 1 < n) {
        int first = 0;
        while (first < n && !frame_list[first].is_key_strict())
            ++first;
        if (first < n) {
            const int target = qMax(c + 1, first);
            int j = target;
            while (j > 0 && !frame_list[j].is_key_strict())
                --j;
            if (!decode_run(j, target)) {
                skip_unreadable_file(Direction::Forward, true);
                return;
            }
            read_position = target + 1;
            return;
        }
        const QFileInfo f = next_file();
        if (!f.exists() || check_next_prefetch(f)) {
            switch_to_next_file();
        } else {
            reset_forward_prefetch();
            start_prefetch(next_prefetch, f, current_stream);
        }
        return;
    }

    const QFileInfo f = next_file();
    if (!f.exists()) {
        // The minute still being written may hold more frames by now.
        if (reload_growing_minute()) {
            invoke_step("read_and_display_next_frame", true);
            return;
        }
        log("[INFO] next step :: end of list reached");
        return;
    }
    if (!check_next_prefetch(f)) {
        reset_forward_prefetch();
        start_prefetch(next_prefetch, f, current_stream);
        log(QStringLiteral("[INFO] next step :: prefetch restarted for expected next: ") + f.fileName());
        return;
    }
    if (next_prefetch.finished() && !next_prefetch.frames().isEmpty()) {
        const QFileInfo target = next_prefetch.target;
        switch_to(target, next_prefetch.frames());
        wait_key_frame = false;
        read_position = 0;
        last_read_index = -1;
        log(QStringLiteral("[INFO] next step :: switched to next (prefetched): ") + target.fileName());
        reset_forward_prefetch();
        triggerPrefetch(current_stream);
        invoke_step("read_and_display_next_frame", true);
        return;
    }
    log("[DBG] next step :: prefetch consistent but not finished yet");
}

void KWStreamReadAndControl::read_and_display_previous_frame(bool step)
{
    const StepGuard guard(busy);
    if (!guard.entered())
        return;

    if (frame_list.isEmpty()) {
        log("[INFO] KWStream read & control :: prev :: no frame");
        return;
    }
    if (stop_requested) {
        log("[INFO] KWStream read & control :: prev :: stop thread detected");
        end_timer();
        return;
    }
    const int n = int(frame_list.size());

    if (!step) {
        backward_tick(n);
        return;
    }

    const int m = qMin(last_read_index, n - 1);
    const int pos = m < 0 ? 0 : m;
    read_position = pos;
    bool noKeyFrame = false;
    if (m > 0) {
        const int target = pos - 1;
        int j = target;
        while (j >= 0 && !frame_list[j].is_key_strict())
            --j;
        if (j >= 0) {
            if (!decode_run(j, target))
                skip_unreadable_file(Direction::Backward, true);
            read_position = target;
            return;
        }
        noKeyFrame = true;
    }

    const QFileInfo f = previous_file();
    if (!f.exists()) {
        log(noKeyFrame ? "[INFO] prev step :: no previous file (no KF before target)"
                       : "[INFO] prev step :: start of list reached");
        return;
    }
    if (!check_prev_prefetch(f)) {
        reset_backward_prefetch();
        start_prefetch(prev_prefetch, f, current_stream);
        if (!noKeyFrame)
            log(QStringLiteral("[INFO] prev step :: prefetch restarted for expected prev: ") + f.fileName());
        return;
    }
    if (prev_prefetch.finished() && !prev_prefetch.frames().isEmpty()) {
        const QFileInfo target = prev_prefetch.target;
        switch_to(target, prev_prefetch.frames());
        log(noKeyFrame ? QStringLiteral("[INFO] prev step :: switched to previous (prefetched, no KF before target)")
                       : QStringLiteral("[INFO] prev step :: switched to previous (prefetched): ") + target.fileName());
        wait_key_frame = false;
        reset_backward_prefetch();
        triggerPrefetchPrev(current_stream);
        // This step shows the previous minute's last frame itself: one
        // step, one frame, none shown twice or passed over.
        const int last = int(frame_list.size()) - 1;
        int j = last;
        while (j > 0 && !frame_list[j].is_key_strict())
            --j;
        if (!decode_run(j, last))
            skip_unreadable_file(Direction::Backward, true);
        read_position = last;
        return;
    }
    log(noKeyFrame ? "[DBG] prev step :: prefetch consistent but not finished (no KF before target)"
                   : "[DBG] prev step :: prefetch consistent but not finished yet");
}

// Backward play at its pace: the time to show goes back by the elapsed
// wall time times the speed, carried from tick to tick with its fraction,
// so neither a timer that fires early or late nor a slow decode changes the
// pace; the picture shown is the latest one that time has passed.
void KWStreamReadAndControl::backward_tick(int n)
{
    const qint64 now = now_ns();
    const int speed = qMax(1, qAbs(rate));
    if (!backward_anchored || backward_anchor_position != read_position || !(backward_anchor_file == current_file)) {
        // Started, or moved by something else (a seek, a step): the time
        // starts again from the picture on screen. Forward play leaves its
        // position one past it (or past the end).
        int shown = qBound(0, read_position, n - 1);
        if (last_read_index >= 0 && last_read_index < n
            && (read_position >= n || read_position == last_read_index + 1))
            shown = last_read_index;
        read_position = shown;
        backward_target_ms = double(stamp_ms(frame_list[shown].timestamp_ref()));
        backward_anchored = true;
        backward_fresh = false;
        backward_anchor_file = current_file;
        backward_anchor_position = read_position;
    } else {
        backward_target_ms -= double(now - last_backward_tick) / 1000000.0 * speed;
    }
    last_backward_tick = now;
    const bool key_frames_only = qAbs(rate) > 1;
    const auto candidate = [&](int i) {
        return key_frames_only ? frame_list[i].is_key_strict() : true;
    };
    // Pictures not shown yet: below the position, or at it too right after
    // a switch to an earlier minute (its last picture not shown).
    const int upper = backward_fresh ? qMin(read_position, n - 1) : qMin(read_position, n) - 1;
    int p = -1;
    int below = -1; // the latest candidate the time has not reached yet
    for (int i = upper; i >= 0; --i) {
        if (!candidate(i))
            continue;
        if (double(stamp_ms(frame_list[i].timestamp_ref())) >= backward_target_ms) {
            p = i;
            continue;
        }
        below = i;
        break;
    }
    if (p < 0 && below < 0) {
        // Nothing left before the position in this minute: the minute before.
        if (key_frames_only || backward_target_ms < double(stamp_ms(frame_list.first().timestamp_ref()))
            || upper < 0) {
            switch_to_previous_file();
            remember_backward_position();
        }
        return;
    }
    if (p < 0) {
        if (!backward_fresh)
            return; // the time has not reached the next picture back yet
        // A gap in the recording between two minutes is not waited out.
        p = below;
        backward_target_ms = double(stamp_ms(frame_list[p].timestamp_ref()));
    }
    if (key_frames_only) {
        if (read_frame(false, p, current_stream)) {
            if (!stop_requested) {
                show_frame(p);
                read_position = p;
            }
        } else if (!skip_unreadable_file(Direction::Backward)) {
            // Not shown (not on disk yet, no picture): the key frames
            // before it still are.
            read_position = p;
        }
        backward_fresh = false;
        remember_backward_position();
        return;
    }
    int j = p;
    while (j >= 0 && !frame_list[j].is_key_loose())
        --j;
    if (j < 0) {
        switch_to_previous_file();
        remember_backward_position();
        return;
    }
    if (!decode_run(j, p) && skip_unreadable_file(Direction::Backward))
        return;
    read_position = p;
    backward_fresh = false;
    remember_backward_position();
}

void KWStreamReadAndControl::remember_backward_position()
{
    // A switch to an earlier minute goes on with the time where it was.
    if (!(backward_anchor_file == current_file) || backward_anchor_position != read_position)
        backward_fresh = !(backward_anchor_file == current_file);
    backward_anchor_file = current_file;
    backward_anchor_position = read_position;
}

// ---------------------------------------------------------------- chaining

int KWStreamReadAndControl::index_of_current(bool byCanonical) const
{
    // The file as listed first: resolving each of a day's paths on disk
    // held a seek or a camera change some ten milliseconds.
    const QString path = current_file.filePath();
    for (int i = 0; i < file_list.size(); ++i)
        if (file_list[i].filePath() == path)
            return i;
    if (!byCanonical)
        return -1;
    // A file that is not there has no resolved path, and is no other one.
    const QString wanted = canonical(current_file);
    if (wanted.isEmpty())
        return -1;
    for (int i = 0; i < file_list.size(); ++i)
        if (canonical(file_list[i]) == wanted)
            return i;
    return -1;
}

QFileInfo KWStreamReadAndControl::next_file() const
{
    const int i = index_of_current(true);
    return i >= 0 && i + 1 < file_list.size() ? file_list[i + 1] : QFileInfo();
}

QFileInfo KWStreamReadAndControl::previous_file() const
{
    const int i = index_of_current(true);
    return i > 0 ? file_list[i - 1] : QFileInfo();
}

void KWStreamReadAndControl::switch_to_next_file()
{
    log("[INFO] KWStream read & control :: next :: end reached, checking next prefetch...");
    if (next_prefetch.finished() && !(next_prefetch.target == current_file) && !next_prefetch.frames().isEmpty()) {
        const QFileInfo target = next_prefetch.target;
        switch_to(target, next_prefetch.frames());
        read_position = 0;
        log(QStringLiteral("[INFO] KWStream read & control :: next :: switching to next file (prefetched): ")
            + target.fileName());
        reset_forward_prefetch();
        triggerPrefetch(current_stream);
        invoke_step("read_and_display_next_frame", false);
        return;
    }
    const int i = index_of_current(true);
    if (i < 0) {
        log("[WARN] KWStream read & control :: next :: current file not found in list");
        end_playback("current file not in the list");
        return;
    }
    if (i + 1 >= file_list.size()) {
        log("[INFO] KWStream read & control :: next :: end of list reached");
        end_playback("end of list");
        return;
    }
    for (int j = i + 1; j < file_list.size(); ++j) {
        const QFileInfo f = file_list[j];
        // The minute played and this one both gone: the day is, and the
        // rest of the list is not tried file by file.
        if (!QFileInfo::exists(f.filePath()) && !QFileInfo::exists(current_file.filePath())) {
            stop_for_gone(current_file.filePath(), "recordings gone from the disk");
            return;
        }
        log(QStringLiteral("[INFO] KWStream read & control :: next :: synchronously loading: ") + f.fileName());
        QString detected;
        QList<KWFrame> l = parse_seek_file(f, current_stream, detected);
        if (l.isEmpty() && !detected.isEmpty() && detected != current_stream) {
            log(QStringLiteral("[INFO] KWStream read & control :: next :: requested stream '") + current_stream
                + "' not found, retry with detected '" + detected + "'");
            QString unused;
            l = parse_seek_file(f, detected, unused);
            if (!l.isEmpty())
                current_stream = detected;
        }
        if (l.isEmpty())
            continue;
        switch_to(f, l);
        read_position = 0;
        log(QStringLiteral("[INFO] KWStream read & control :: next :: switched to next file (sync): ") + f.fileName()
            + " (stream=" + current_stream + ")");
        reset_forward_prefetch();
        triggerPrefetch(current_stream);
        invoke_step("read_and_display_next_frame", false);
        return;
    }
    log("[WARN] KWStream read & control :: next :: no usable next file found (sync fallback failed)");
    // Files deleted while they played end the play too, and the user is
    // told, as for a damaged minute.
    const QString gone = first_gone(i + 1, int(file_list.size()) - 1);
    if (!gone.isEmpty()) {
        stop_for_gone(gone, "recordings gone from the disk");
        return;
    }
    end_playback("no later file holds a frame");
}

void KWStreamReadAndControl::switch_to_previous_file()
{
    log("[INFO] KWStream read & control :: prev :: begin reached, checking prev prefetch...");
    if (prev_prefetch.finished() && !(prev_prefetch.target == current_file) && !prev_prefetch.frames().isEmpty()) {
        const QFileInfo target = prev_prefetch.target;
        switch_to(target, prev_prefetch.frames());
        read_position = int(frame_list.size()) - 1;
        log(QStringLiteral("[INFO] KWStream read & control :: prev :: switching to previous file (prefetched): ")
            + target.fileName());
        reset_backward_prefetch();
        triggerPrefetchPrev(current_stream);
        invoke_step("read_and_display_previous_frame", false);
        return;
    }
    const int i = index_of_current(true);
    if (i <= 0) {
        log("[INFO] KWStream read & control :: prev :: no previous file available (start of list reached)");
        if (!QFileInfo::exists(current_file.filePath()))
            stop_for_gone(current_file.filePath(), "recording gone from the disk");
        else
            end_playback("start of list reached");
        return;
    }
    for (int j = i - 1; j >= 0; --j) {
        const QFileInfo f = file_list[j];
        // The minute played and this one both gone: the day is, and the
        // rest of the list is not tried file by file.
        if (!QFileInfo::exists(f.filePath()) && !QFileInfo::exists(current_file.filePath())) {
            stop_for_gone(current_file.filePath(), "recordings gone from the disk");
            return;
        }
        log(QStringLiteral("[INFO] KWStream read & control :: prev :: synchronously loading: ") + f.fileName());
        QString detected;
        QList<KWFrame> l = parse_seek_file(f, current_stream, detected);
        if (l.isEmpty() && !detected.isEmpty() && detected != current_stream) {
            log(QStringLiteral("[INFO] KWStream read & control :: prev :: requested stream '") + current_stream
                + "' not found, retry with detected '" + detected + "'");
            QString unused;
            l = parse_seek_file(f, detected, unused);
            if (!l.isEmpty()) {
                current_stream = detected;
                next_prefetch.target = QFileInfo();
            }
        }
        if (l.isEmpty())
            continue;
        switch_to(f, l);
        read_position = int(frame_list.size()) - 1;
        log(QStringLiteral("[INFO] KWStream read & control :: prev :: switched to previous file (sync): ") + f.fileName()
            + " (stream=" + current_stream + ")");
        reset_backward_prefetch();
        triggerPrefetchPrev(current_stream);
        invoke_step("read_and_display_previous_frame", false);
        return;
    }
    log("[WARN] KWStream read & control :: prev :: no usable previous file found (sync fallback failed)");
    // As forward: files deleted while they played end the play, and say so.
    const QString gone = first_gone(i - 1, 0);
    if (!gone.isEmpty()) {
        stop_for_gone(gone, "recordings gone from the disk");
        return;
    }
    end_playback("no earlier file holds a frame");
}

bool KWStreamReadAndControl::prefetch_matches(const Prefetch &p, const QFileInfo &expected, const char *step)
{
    if (!p.valid) {
        log(QStringLiteral("[DBG] %1 step :: prefetch invalid").arg(QLatin1String(step)));
        return false;
    }
    const QString a = canonical(expected), b = canonical(p.target);
    if (!a.isEmpty() && !b.isEmpty() && a == b)
        return true;
    log(QStringLiteral("[WARN] %1 step :: prefetch target mismatch: expected=").arg(QLatin1String(step))
        + expected.fileName() + " got=" + p.target.fileName());
    return false;
}

bool KWStreamReadAndControl::check_next_prefetch(const QFileInfo &expected)
{
    return prefetch_matches(next_prefetch, expected, "next");
}

bool KWStreamReadAndControl::check_prev_prefetch(const QFileInfo &expected)
{
    return prefetch_matches(prev_prefetch, expected, "prev");
}
