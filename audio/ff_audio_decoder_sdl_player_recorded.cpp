// The recorded mode of the audio decoder: the frame timer pulls one audio
// frame per tick and plays, skips, waits or jumps by the video's time.
#include "audio/ff_audio_decoder_sdl_player.h"

#include "app/Log.h"
#include "audio/RecordedPayload.h"
#include "recordings/KWAudioVideoFileReader.h"

#include <QDateTime>
#include <QFileInfo>
#include <QMutexLocker>
#include <QTimer>

namespace {

// A tick handles at most one frame, so this period also sets how quickly the waiting state passes
// over frames.
constexpr int kFrameTimerMs = 900;
const QString kPattern = QStringLiteral("yyyyMMddHHmmsszzz");

// Takes 17 digits with milliseconds or 14 without, so 20240501090000 reads as 09:00:00.000. Text
// in neither form gives an invalid QDateTime, whose toString is empty.
QDateTime at(const QString &text)
{
    const QDateTime t = QDateTime::fromString(text, kPattern);
    // A seek hands the found time to the second.
    return t.isValid() ? t : QDateTime::fromString(text, QStringLiteral("yyyyMMddHHmmss"));
}

} // namespace

// Returns -1 without a reader, which keeps that case apart from a reader with 0 frames.
int ff_audio_decoder_sdl_player::recorded_frame_count() const
{
    QMutexLocker locker(&payload_lock);
    return reader ? int(reader->frame_count()) : -1;
}

// Copies frame i into the shared payload; callers pass the result to set_data_ready. On failure
// the previous payload stays as it was. It takes payload_lock itself, so callers end their own
// locked block first.
bool ff_audio_decoder_sdl_player::load_payload(int i)
{
    QMutexLocker locker(&payload_lock);
    if (!reader || !payload)
        return false;
    if (!reader->read_frame(true, i, QStringLiteral("1")))
        return false;
    // The next read starts at the new frame's first byte.
    payload->replace(reader->raw_payload);
    return true;
}

// Follows the video clock. While index is -1 a call also finds the first audio frame and starts
// the timer; later calls only renew video_time, which read_next_audio_frame compares with the
// audio on its next tick.
void ff_audio_decoder_sdl_player::get_video_frame_timestamp(QString time)
{
    {
        QMutexLocker locker(&payload_lock);
        if (framereader_stopped || !reader)
            return;
    }
    // A time without milliseconds gains 000 here, so the comparison with video_time below is
    // between texts of one form.
    const QString normalised = at(time).toString(kPattern);
    if (index == -1) {
        video_time = normalised;
        log(QStringLiteral("[INFO] Audio Streamdecoder :: read audio at timestamp ") + video_time);
        {
            QMutexLocker locker(&payload_lock);
            index = reader->get_frame_index_for_timestamp(video_time);
        }
        set_data_ready(load_payload(index));
        if (!audio_framerate) {
            audio_framerate = new QTimer;
            connect(audio_framerate, &QTimer::timeout, this, &ff_audio_decoder_sdl_player::read_next_audio_frame);
        }
        if (!framereader_stopped) {
            log("[INFO] Audio Streamdecoder :: get_video_frame_timestamp :: audio_framerate->start @ 981");
            audio_framerate->start(kFrameTimerMs);
        }
    }
    if (video_time != normalised)
        video_time = normalised;
}

// One timer tick. The tests run in a fixed order: reader ready, index in range, timestamp present,
// hole in the audio, waiting, too far ahead, too far behind. A frame that passes them all is
// played.
void ff_audio_decoder_sdl_player::read_next_audio_frame()
{
    if (!index_ready) {
        log("[WARN] Audio Streamdecoder :: read next audio frame :: kwseek is changing.");
        return;
    }
    KWFrame frame;
    // Stays -1 without a reader, so an index of -1 or more then takes the finished branch below.
    qint64 count = -1;
    {
        QMutexLocker locker(&payload_lock);
        if (reader) {
            count = reader->frame_count();
            frame = reader->frame_at(index);
        }
    }
    if (index >= count) {
        emit send_parsing_finished();
        log("[WARN] Audio Streamdecoder :: read next audio frame :: index out of bounds");
        return;
    }
    const QString frame_time = frame.timestamp_ref();
    if (frame_time.isEmpty()) {
        log(QStringLiteral("[WARN] Audio Streamdecoder :: read next audio frame :: timestamp at index [")
            + QString::number(index) + QStringLiteral("] is null."));
        if (index < 0) {
            log("[INFO] Audio Streamdecoder :: read next audio frame :: index is negative, try to re-init");
            // Looks up the last requested audio time again. It locks payload_lock itself, so it
            // has to stay outside the locked block above.
            set_new_timestamp(requested_audio_time, video_time);
        }
        return;
    }
    const QDateTime last = at(last_played_time);
    const QDateTime audio = at(frame_time);
    const QDateTime video = at(video_time);
    // Whole seconds between the last played frame and this one; 0 when either time is unreadable,
    // which turns the hole test off.
    const qint64 gap = last.isValid() && audio.isValid() ? last.secsTo(audio) : 0;
    // Video time minus audio time in milliseconds: positive when the audio is behind. With the
    // last frame at 10:00:00, this one at 10:00:05 and the video at 10:00:02, gap is 5 and lag
    // -3000, so the tick holds the index. Once the video reaches 10:00:04, lag is -1000 and the
    // frame plays.
    const qint64 lag = audio.isValid() && video.isValid() ? audio.msecsTo(video) : 0;

    // Audio resumes after a hole the video has not reached yet.
    if (gap > 1 && lag < -1000)
        return;
    // A waiting tick moves the index but loads nothing. The lag belongs to the frame just passed,
    // so the tick that ends the wait is silent too and the next one goes on from the following
    // frame.
    if (waiting) {
        ++index;
        if (lag >= -499 && lag <= 499)
            waiting = false;
        return;
    }
    if (lag < -3000) {
        waiting = true;
        return;
    }
    // Audio at 10:00:00.000 against video at 10:00:03.500 gives 3500 and jumps to the video's
    // time; exactly 3000 still plays normally.
    if (lag > 3000) {
        log("[INFO] Audio Streamdecoder :: read next audio frame :: too much variation");
        log(QStringLiteral("[INFO] Audio Streamdecoder :: read next audio frame :: audio frame at current index       ")
            + frame_time);
        log(QStringLiteral("[INFO] Audio Streamdecoder :: read next audio frame :: current video frame timestamp      ")
            + video_time);
        KWFrame jumped;
        {
            QMutexLocker locker(&payload_lock);
            index = reader->get_frame_index_for_timestamp(video_time);
        }
        set_data_ready(load_payload(index));
        {
            QMutexLocker locker(&payload_lock);
            jumped = reader->frame_at(index);
        }
        // The next gap is measured from the frame jumped to; otherwise the jump itself would count
        // as a hole in the audio.
        last_played_time = jumped.timestamp_ref();
        ++index;
        return;
    }
    set_data_ready(load_payload(index));
    last_played_time = frame_time;
    // Sent before the index moves on, so the slider gets the index of the frame just loaded.
    emit send_slidervalue(index, last_played_time);
    emit send_settime(at(last_played_time).time());
    ++index;
}

// Seeks to audio_time and takes new_video_time as the clock to compare with. The timer is stopped
// first and starts again only after the new frame is loaded; without a reader it stays stopped.
void ff_audio_decoder_sdl_player::set_new_timestamp(QString audio_time, QString new_video_time)
{
    if (audio_framerate && audio_framerate->isActive())
        audio_framerate->stop();
    log(QStringLiteral("[INFO] Audio Streamdecoder :: set audio timestamp :: ") + audio_time
        + QStringLiteral(" :: video timestamp :: ") + new_video_time);
    {
        QMutexLocker locker(&payload_lock);
        if (!reader) {
            log("[WARN] Audio Streamdecoder :: set new timestamp :: file reader not init");
            return;
        }
    }
    video_time = new_video_time;
    // Kept for read_next_audio_frame, which repeats this seek when the index is negative.
    requested_audio_time = audio_time;
    {
        QMutexLocker locker(&payload_lock);
        index = reader->get_frame_index_for_timestamp(audio_time);
    }
    set_data_ready(load_payload(index));
    if (!audio_framerate) {
        audio_framerate = new QTimer;
        connect(audio_framerate, &QTimer::timeout, this, &ff_audio_decoder_sdl_player::read_next_audio_frame);
    }
    if (!framereader_stopped) {
        log("[INFO] Audio Streamdecoder :: set_new_timestamp :: audio_framerate->start @ 1019");
        audio_framerate->start(kFrameTimerMs);
    }
}

// Replaces an existing reader with one for new_path. The lock is held to the end, so load_payload
// cannot read from a half-built reader.
void ff_audio_decoder_sdl_player::change_kwaudio_file(QString new_path)
{
    log(QStringLiteral("[INFO] Audio Streamdecoder :: change kwaudio file :: ") + new_path);
    framereader_stopped = false;
    // Ticks return early while this is false, leaving the index alone until the new file has been
    // read.
    index_ready = false;
    QMutexLocker locker(&payload_lock);
    file_path = new_path;
    if (!reader)
        return;
    // A reader of its own for the new file: the old one skips files it has
    // listed once, and the player may come back to an earlier minute.
    const QFileInfoList files{QFileInfo(new_path)};
    reader = std::make_unique<KWAudioVideoFileReader>(files, QStringLiteral("1"));
    reader->set_raw_mode(true);
    QString stream = QStringLiteral("1");
    reader->read_seek_file(files, stream, QString(), QString(), false);
    index_ready = true;
    // Starts at the new file's first frame. As this is not -1, the next video time does not
    // trigger another first lookup.
    index = 0;
}

void ff_audio_decoder_sdl_player::set_stop_framereader_timer()
{
    log("[INFO] Audio Streamdecoder :: stop frame reader");
    // With this set, get_video_frame_timestamp ignores new times and set_new_timestamp does not
    // start the timer; change_kwaudio_file clears it.
    framereader_stopped = true;
}

void ff_audio_decoder_sdl_player::set_start_framereader_timer()
{
    // A running timer is left alone because start would begin its interval afresh. Before the
    // first lookup or seek there is no timer and nothing happens.
    if (audio_framerate && !audio_framerate->isActive()) {
        log("[INFO] Audio Streamdecoder :: set_start_framereader_timer :: audio_framerate->start @ 1036");
        audio_framerate->start(kFrameTimerMs);
    }
}
