/*
 * Plays one recorded video stream: a seek file yields the frame list, each frame's bytes are read
 * from the data file at the listed offset, decoded, copied to BGRA and announced by the download
 * signal. init_displayer comes first, as it fills the list, creates the decoder and checks that a
 * picture can be decoded. A timer started by go_forward, go_backward or setrate then runs one
 * display step per tick, moving the shared m_index. Public methods call one another while holding
 * state_lock, so it has to be recursive; picture_lock guards just the shown picture and is taken
 * after it.
 */
#include "player/Ff_init.h"

#include "app/Log.h"
#include "audio/ff_audio_decoder_sdl_player.h"
#include "live/VideoDecoder.h"
#include "recordings/KWAudioVideoFileReader.h"
#include "recordings/KWFile.h"
#include "recordings/KWSeekFile.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

namespace {

// Known by name from the start: the older display is built by name, and
// the decoder's pictures cross threads in queued signals.
const int ff_init_type = qRegisterMetaType<Ff_init *>("Ff_init*");
const int avframe_type = qRegisterMetaType<AVFrame *>("AVFrame*");

// A play-timer divisor beyond this would give a period of 0 ms: a busy loop.
constexpr int kMaxDivisor = 1000;

// Deleter for the unique_ptr and shared_ptr that own frames. av_frame_free wants the address of a
// pointer and nulls it; here that is the by-value parameter, so the smart pointer's own copy is
// untouched.
struct FrameFree
{
    void operator()(AVFrame *f) const { av_frame_free(&f); }
};

// "yyyyMMddHHmmss" of a frame time "yyyyMMddHHmmsszzz" (or of a text that
// already is one); empty for anything else. Read without the local time
// zone: a recorded second inside a clock change is still that second.
QString second_of(const QString &time)
{
    // Both "20240305093000123" and "20240305093000" give "20240305093000".
    if (time.size() != 17 && time.size() != 14)
        return QString();
    const QDate d = QDate::fromString(time.left(8), QStringLiteral("yyyyMMdd"));
    const QTime t = QTime::fromString(time.mid(8, 6), QStringLiteral("HHmmss"));
    // The digits must also form a real date and time: a text starting "20240230" is refused, as
    // there is no 30 February.
    return d.isValid() && t.isValid() ? time.left(14) : QString();
}

} // namespace

Ff_init::Ff_init(QObject *parent) : QObject(parent)
{
    Q_UNUSED(ff_init_type);
    Q_UNUSED(avframe_type);
}

// Works whether or not closeAll ran before: closeAll leaves null pointers behind, and the FFmpeg
// free functions used here accept null.
Ff_init::~Ff_init()
{
    QMutexLocker lock(&state_lock);
    {
        QMutexLocker picture(&picture_lock);
        shown.reset();
    }
    av_frame_free(&rgb_picture);
    av_freep(&rgb_buffer);
    sws_freeContext(sws_context);
    sws_freeContext(copy_context);
    // Pictures still held elsewhere stay valid: FFmpeg frees a pool for good once the last of its
    // buffers has come back.
    av_buffer_pool_uninit(&picture_pool);
    if (audio) {
        audio->stop_stream();
        // A QObject may be deleted directly only in the thread it lives in; from another thread
        // the deletion is posted to that thread's event loop.
        if (audio->thread() == QThread::currentThread())
            delete audio;
        else
            audio->deleteLater();
        audio = nullptr;
    }
}

// ---------------------------------------------------------------- set-up

void Ff_init::set_filename(const QString &path)
{
    QMutexLocker lock(&state_lock);
    file_name = path;
}

void Ff_init::load_camera_names(const QString &root)
{
    // The list is read before the lock is taken, so a slow drive does not hold up a display step.
    // The names reach a reader at the next readSeek.
    const QHash<int, QString> names = KWFile::hash_cameras_list(root);
    QMutexLocker lock(&state_lock);
    camera_names = names;
}

// Maps a recording's path to its index: "a.kwvideo" gives "a.kwseek" and "a.kwaudio" gives
// "a.kwaudioseek". Other names give an empty QFileInfo, which readSeek turns into a failure.
QFileInfo Ff_init::seek_file_for(const QString &name)
{
    QString path = name;
    if (path.contains(QLatin1String(".kwvideo")))
        return QFileInfo(path.replace(QLatin1String(".kwvideo"), QLatin1String(".kwseek")));
    // A seek file given as such is its own index.
    if (path.contains(QLatin1String(".kwseek")) || path.contains(QLatin1String(".kwaudioseek")))
        return QFileInfo(path);
    // Has to come after the ".kwaudioseek" test: that suffix contains ".kwaudio" too, and
    // "a.kwaudioseek" would become "a.kwaudioseekseek".
    if (path.contains(QLatin1String(".kwaudio")))
        return QFileInfo(path.replace(QLatin1String(".kwaudio"), QLatin1String(".kwaudioseek")));
    return QFileInfo();
}

// Prepares playback in a fixed order: the frame list, then the decoder, which takes codec and
// resolution from that list, then a trial decode, which needs both. A failing step ends the
// sequence and returns false.
bool Ff_init::init_displayer(const QString &stream_id)
{
    QMutexLocker lock(&state_lock);
    m_video_stream_id = stream_id;
    log(QStringLiteral("[INFO] KWPlayer Video Decoder :: init displayer :: idstream ") + stream_id);
    log(QStringLiteral("[INFO] KWPlayer Video Decoder :: init displayer :: filename ") + file_name);
    if (!readSeek(seek_file_for(file_name), m_video_stream_id))
        return false;
    log(QStringLiteral("[INFO] KWPlayer Video Decoder :: init displayer :: Frame List size :: ")
        + QString::number(frames.size()));
    // The member is passed rather than the parameter, because readSeek may have replaced the id
    // with the one the reader adopted.
    if (!init_decoder(m_video_stream_id))
        return false;
    first_picture = 0;
    if (!read_video_file(file_name, true, m_video_stream_id))
        return false;
    // The trial decode may have gone past several frames to find a picture; playing still begins
    // at the first one.
    m_index = 0;
    return true;
}

// Replaces the frame list with that of another seek file and works out its frame rate. It leaves
// the decoder and m_index alone, so the callers, init_displayer and continue_display, set the
// index themselves after success.
bool Ff_init::readSeek(const QFileInfo &seek_file, const QString &stream_id)
{
    log(QStringLiteral("[INFO] KWPlayer Video Decoder :: readSeek ") + seek_file.filePath());
    log("[INFO] KWPlayer Canvas :: check for audio");
    check_audio(seek_file);
    if (seek_file.filePath().isEmpty())
        return false;

    const QFileInfoList list{seek_file};
    // A reader of its own per file: a reader lists each file once, and the
    // display comes back to earlier minutes.
    reader = std::make_unique<KWAudioVideoFileReader>(list, stream_id);
    reader->set_camera_names(camera_names);
    log(QStringLiteral("[INFO] KWPlayer Video Decoder :: read seek :: init frame list with ") + seek_file.filePath());
    QString wanted = stream_id;
    frames = reader->read_seek_file(list, wanted, QString(), QString(), false);

    QString adopted = reader->stream_id();
    if (adopted.isEmpty() && !frames.isEmpty()) {
        // No id asked: the first stream of the file, never a mix of streams.
        adopted = frames.first().stream_id();
        frames = KWSeekFile::of_stream(frames, adopted);
    }
    // Listeners are told when the stream in use is not the one asked for, so that later calls can
    // name the right id; continue_display refuses an id other than m_video_stream_id.
    if (adopted != stream_id) {
        m_video_stream_id = adopted;
        emit set_id_stream(adopted);
    }
    if (frames.isEmpty())
        return false;

    // A negative rate from the reader leads to a count over the list. A rate of 0 goes on to
    // set_fps, which puts the fallback in its place.
    double fps = reader->fps();
    if (fps < 0)
        fps = get_fps();
    set_fps(fps);
    // Forgetting the last second makes read_frame measure the rate afresh on the first frame of
    // the new list, even if it falls in the same second.
    last_second.clear();
    // What goes out as the duration is the last frame's time of day: a list ending at 09:30:00
    // sends 09:30:00, not the length of the list.
    last_frame_time = timestamp_to_time(frames.last().timestamp());
    emit setDuration(last_frame_time);
    // The upper end is one past the last frame, the same end position setindex accepts.
    emit rangevalue(0, int(frames.size()));
    return true;
}

// Divides the number of frames by the number of times the second changes from one frame to
// another. With 1500 frames spread over 60 seconds there are 59 changes, which gives 25.42.
double Ff_init::get_fps() const
{
    log(QStringLiteral("[INFO] KWPlayer Video Decoder :: Get FPS - list size ") + QString::number(frames.size()));
    QString old_sec, new_sec;
    int changes = 0;
    for (const KWFrame &f : frames) {
        const QString &t = f.timestamp_ref();
        // Cuts the three millisecond digits. The lower bound matters for short texts, as
        // QString::left returns the whole text for a negative length.
        const QString sec = t.left(qMax(0, int(t.size()) - 3));
        if (old_sec.isEmpty()) {
            old_sec = sec;
            log(QStringLiteral("[INFO] KWPlayer Video Decoder :: Get FPS - old_sec = ") + old_sec);
        }
        if (new_sec.isEmpty()) {
            new_sec = sec;
            log(QStringLiteral("[INFO] KWPlayer Video Decoder :: Get FPS - new_sec = ") + new_sec);
        }
        if (old_sec != new_sec) {
            ++changes;
            old_sec = new_sec;
        }
        // Set after the comparison, so new_sec holds the previous frame's second while old_sec is
        // compared with it. A change is therefore counted one frame late, and one that happens at
        // the very last frame is not counted.
        new_sec = sec;
    }
    // A list inside one second counts no change: the frames per distinct
    // second then, never an infinite rate.
    const double fps = changes > 0 ? double(frames.size()) / changes : KWSeekFile::estimate_fps(frames);
    log(QStringLiteral("[INFO] KWPlayer Video Decoder :: Get FPS - retour = ") + QString::number(fps, 'f', 2));
    return fps;
}

void Ff_init::set_fps(double fps)
{
    // Written as a negated comparison so that NaN is caught too: NaN > 0 is false. Zero, negative
    // and infinite rates also end up as the fallback, which keeps later divisions by the rate
    // finite.
    if (!(fps > 0) || !std::isfinite(fps))
        fps = KWSeekFile::kFallbackFps;
    log(QStringLiteral("[INFO] KWPlayer Video Decoder :: set fps :: ") + QString::number(fps, 'g', 6));
    m_frame_rate = fps;
    // At rate 4 and 25 frames a second this gives 100. A running timer keeps its period until it
    // is restarted or read_frame sets a new interval.
    m_effective_rate = m_rate * fps;
}

// Takes codec and resolution from the list's video frames of the given stream and opens a new
// decoder. Needs the list readSeek has filled.
bool Ff_init::init_decoder(const QString &stream_id)
{
    log("[INFO] KWPlayer Video Decoder :: init decoder");
    log(QStringLiteral("[INFO] KWPlayer Video Decoder :: init decoder :: frame list size :: ")
        + QString::number(frames.size()));
    // A list with a single frame is refused just like an empty one.
    if (frames.size() < 2) {
        log("[ERROR] KWPlayer Video Decoder :: init decoder :: frame list empty");
        return false;
    }
    QString resolution;
    for (const KWFrame &f : std::as_const(frames)) {
        log(QStringLiteral("[INFO] KWPlayer Video Decoder :: init decoder :: frame type :: ") + f.media_kind());
        if (f.media_kind() != QLatin1String("video") || !KWSeekFile::stream_matches(f.stream_id(), stream_id))
            continue;
        // Recorders write "frame/mpeg4" as well as "MPEG4": case is ignored.
        m_codec_name = KWSeekFile::normalise_codec(f.codec());
        // The search ends at the first frame that states a resolution, so the codec name is that
        // of the last frame looked at. Frames without a resolution are passed over.
        if (!f.resolution().isEmpty()) {
            resolution = f.resolution();
            break;
        }
    }
    // "1920x1080" splits into two parts; an empty text or one without "x" gives a single part and
    // is refused.
    if (resolution.split(QLatin1Char('x')).size() < 2) {
        log("[ERROR] KWPlayer Video Decoder :: init decoder :: could not allocate codec size");
        return false;
    }
    decoder = std::make_unique<VideoDecoder>();
    if (!m_codec_name.isEmpty())
        decoder->open(m_codec_name.toStdString());
    // These methods set stopped but do not clear it, so a decoder stopped once cannot be prepared
    // for playing again.
    if (stopped) {
        log("[INFO] KWPlayer Video Decoder :: Could not alloc frames");
        return false;
    }
    return true;
}

// Keeps the data file open between frames and reopens it only for another path. The count in opens
// goes up with each attempt, including one that fails.
bool Ff_init::open_data_file(const QString &data_path)
{
    if (data_file && data_file->isOpen() && data_file->fileName() == data_path)
        return true;
    data_file = std::make_unique<QFile>(data_path);
    ++opens;
    if (data_file->open(QIODevice::ReadOnly))
        return true;
    // A file that failed to open is dropped, so that the next call tries it again.
    data_file.reset();
    return false;
}

// Loads one frame's bytes into the shared payload buffer, followed by zeroed padding. The bytes
// stay there until the next call overwrites them; on failure *got is 0 and false is returned.
bool Ff_init::read_payload(const QString &data_path, const KWFrame &f, int i, int *got)
{
    *got = 0;
    if (!open_data_file(data_path))
        return false;
    // Index lines come from removable drives and other machines: only what
    // lies inside the data file is read.
    const qint64 file_size = data_file->size();
    const qint64 offset = f.offset();
    const qint64 size = f.size();
    // Subtracting on the right avoids the sum offset + size, which could overflow with a huge
    // offset. In a file of 1000 bytes a frame of 200 may start at 800 but not at 801; a frame
    // larger than the file makes the right side negative and is refused at any offset.
    if (offset < 0 || size <= 0 || size > KWSeekFile::kMaxPayloadBytes || offset > file_size - size) {
        log(QStringLiteral("[ERROR] KWPlayer Video Decoder :: read frame :: frame %1 outside the data file: %2 + %3 / %4")
                .arg(i).arg(offset).arg(size).arg(file_size));
        return false;
    }
    const qsizetype needed = qsizetype(size) + AV_INPUT_BUFFER_PADDING_SIZE;
    // The buffer grows but does not shrink, so frames of similar size cause no new allocation.
    if (payload.size() < needed)
        payload.resize(needed);
    if (!data_file->seek(offset) || data_file->read(payload.data(), size) != size) {
        log(QStringLiteral("[ERROR] KWPlayer Video Decoder :: read frame :: cannot read frame %1 of ").arg(i) + data_path);
        return false;
    }
    // FFmpeg's bitstream readers may read past the end of the data, so the padding has to be there
    // and be zero. It is cleared each time because the reused buffer may hold bytes of an earlier,
    // longer frame.
    std::memset(payload.data() + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    *got = int(size);
    return true;
}

// Trial decode: goes through the list until one frame of the stream gives a picture, and keeps
// that picture's size. Nothing is shown or sent. A ".kwseek" path is first turned into its
// ".kwvideo" file.
bool Ff_init::read_video_file(const QString &path_in, bool probe, const QString &stream_id)
{
    QString path = path_in;
    log(QStringLiteral("[INFO] KWPlayer Video Decoder :: Read Video file :: ") + path);
    if (path.contains(QLatin1String(".kwseek"))) {
        path.replace(QLatin1String(".kwseek"), QLatin1String(".kwvideo"));
        log(QStringLiteral("[INFO] KWPlayer Video Decoder :: Read Video file :: ") + path);
    }
    if (!path.contains(QLatin1String(".kwvideo"))) {
        log(QStringLiteral("[ERROR] KWPlayer Video Decoder :: Read Video file :: can't read file :: ") + path);
        return false;
    }
    if (!open_data_file(path)) {
        log(QStringLiteral("[ERROR] KWPlayer Video Decoder :: Read Video file :: Error Opening Video File ") + path);
        return false;
    }
    // When paused, the first frame is still tried, but no further one.
    for (int i = 0; i < frames.size() && !stopped && (i == 0 || !paused); ++i) {
        const KWFrame f = frames[i];
        if (f.media_kind() != QLatin1String("video") || !KWSeekFile::stream_matches(f.stream_id(), stream_id))
            continue;
        int got = 0;
        // A frame that cannot be read does not end the search; the next one may still give a
        // picture.
        if (!read_payload(path, f, i, &got) || !decoder)
            continue;
        AVFrame *pic = decoder->decode(reinterpret_cast<const uint8_t *>(payload.constData()), got, true);
        if (!pic) {
            log("[WARN] KWPlayer Video Decoder :: read Video :: frame is null");
            continue;
        }
        log(QStringLiteral("[INFO] KWPlayer Video Decoder :: Video - Frame Finished : ") + f.resolution());
        first_picture = 1;
        m_width = pic->width;
        m_height = pic->height;
        Q_UNUSED(probe);
        return true;
    }
    log("KW_Transcode:: ERROR DECODING First FRAME");
    return false;
}

// Finds the sound that goes with a seek file and points the audio player at it: "a.kwseek" and
// "a.kwaudioseek" both lead to "a.kwaudio". True means the path was a seek file, not that sound
// exists.
bool Ff_init::check_audio(const QFileInfo &seek_file)
{
    QMutexLocker lock(&state_lock);
    m_audio_stream_id = QStringLiteral("1");
    const QString path = seek_file.filePath();
    if (!path.contains(QLatin1String(".kwseek")) && !path.contains(QLatin1String(".kwaudioseek")))
        return false;
    QString audio_path = path;
    if (audio_path.contains(QLatin1String(".kwseek")))
        audio_path.replace(QLatin1String(".kwseek"), QLatin1String(".kwaudio"));
    else
        audio_path.replace(QLatin1String(".kwaudioseek"), QLatin1String(".kwaudio"));

    if (QFileInfo(audio_path).isFile()) {
        if (audio) {
            log(QStringLiteral("[INFO] KWPlayer Canvas :: set new audio file :: ") + audio_path);
            // An existing player is kept and given the new file, so its signal connections are
            // made only once. AutoConnection runs the slot at once in the player's own thread and
            // queues it from another.
            QMetaObject::invokeMethod(audio, "change_kwaudio_file", Qt::AutoConnection, Q_ARG(QString, audio_path));
        } else {
            // Created without a parent, so closeAll or the destructor has to delete it.
            audio = new ff_audio_decoder_sdl_player(audio_path);
            connect(this, &Ff_init::send_frame_timestamp, audio, &ff_audio_decoder_sdl_player::get_video_frame_timestamp);
            connect(audio, &ff_audio_decoder_sdl_player::send_slidervalue, this, &Ff_init::slidervalue);
            connect(audio, &ff_audio_decoder_sdl_player::send_settime, this, &Ff_init::setTime);
            connect(audio, &ff_audio_decoder_sdl_player::send_parsing_finished, this, &Ff_init::parsing_finished);
            connect(this, &Ff_init::send_start_framereader, audio,
                    &ff_audio_decoder_sdl_player::set_start_framereader_timer);
            connect(this, &Ff_init::send_stop_framereader, audio, &ff_audio_decoder_sdl_player::set_stop_framereader_timer);
            audio->start(QThread::InheritPriority);
        }
    } else if (audio) {
        // This file has no sound: the player is halted but kept, ready for a later file that has
        // some.
        log("[INFO] KWPlayer audio Decoder :: Stop");
        audio_call("set_stop_framereader_timer");
    }
    return true;
}

// Moves on to another file of the same stream, after set_filename has named it. The decoder made
// by init_displayer goes on being used. The pause is lifted even if the stream id does not match
// and false is returned.
bool Ff_init::continue_display(const QString &stream_id, bool flag, const QString &direction)
{
    Q_UNUSED(flag);
    QMutexLocker lock(&state_lock);
    paused = false;
    if (stream_id != m_video_stream_id)
        return false;
    log(QStringLiteral("[INFO] KWPlayer Video Decoder :: continue display :: filename ") + file_name);
    const bool ok = readSeek(seek_file_for(file_name), stream_id);
    if (ok) {
        log(QStringLiteral("[INFO] KWPlayer Video Decoder ::Frame List size :: %1 / ").arg(frames.size()) + direction);
        // Going on to the next file starts at its first frame; any other direction starts at the
        // last, index 1499 in a list of 1500, so that backward steps carry on from the end.
        m_index = direction.contains(QLatin1String("next")) ? 0 : int(frames.size()) - 1;
    }
    return ok;
}

// ---------------------------------------------------------------- pictures

AVFrame *Ff_init::copy_picture(const AVFrame *src)
{
    // The frame returned belongs to the caller. A null or empty source, or a failed allocation,
    // gives null.
    if (!src || src->width <= 0 || src->height <= 0)
        return nullptr;
    std::unique_ptr<AVFrame, FrameFree> dst(av_frame_alloc());
    if (!dst)
        return nullptr;
    dst->format = AV_PIX_FMT_BGRA;
    dst->width = src->width;
    dst->height = src->height;
    // Rows are aligned to 32 bytes: a width of 1918 needs 7672 bytes a row and takes 7680. The
    // alignment has to match the one given to av_image_fill_arrays below, or the rows would not
    // fit the buffer.
    const int size = av_image_get_buffer_size(AV_PIX_FMT_BGRA, src->width, src->height, 32);
    if (size <= 0)
        return nullptr;
    // Pictures of one size come and go at the frame rate: their buffers
    // are reused, not mapped and unmapped each time.
    if (!picture_pool || pool_size != size) {
        // A new size needs a new pool. Older pictures may still be on display; their buffers
        // outlive this call and are freed when released.
        av_buffer_pool_uninit(&picture_pool);
        picture_pool = av_buffer_pool_init(size_t(size), nullptr);
        pool_size = size;
    }
    // Storing the buffer in buf[0] ties it to the frame: freeing the frame hands the buffer back
    // to the pool.
    dst->buf[0] = picture_pool ? av_buffer_pool_get(picture_pool) : nullptr;
    if (!dst->buf[0])
        return nullptr;
    av_image_fill_arrays(dst->data, dst->linesize, dst->buf[0]->data, AV_PIX_FMT_BGRA, src->width, src->height, 32);
    if (src->format == AV_PIX_FMT_BGRA) {
        av_image_copy(dst->data, dst->linesize, const_cast<const uint8_t **>(src->data), src->linesize,
                      AV_PIX_FMT_BGRA, src->width, src->height);
    } else {
        // The picture's own format, as decoded: converted once, straight
        // into the copy.
        copy_context = sws_getCachedContext(copy_context, src->width, src->height, AVPixelFormat(src->format),
                                            src->width, src->height, AV_PIX_FMT_BGRA, scale_flags, nullptr, nullptr,
                                            nullptr);
        // sws_getCachedContext frees the old context when the parameters change, so its result has
        // to be stored even when it is null; the old pointer would no longer be valid.
        if (!copy_context)
            return nullptr;
        sws_scale(copy_context, src->data, src->linesize, 0, src->height, dst->data, dst->linesize);
    }
    return dst.release();
}

// Gives the caller a shared hold on the shown picture, so it survives being replaced. With
// `expected` set, null comes back once another picture has taken its place; a receiver of download
// can pass the pointer it was sent.
std::shared_ptr<const AVFrame> Ff_init::shown_picture(const AVFrame *expected) const
{
    QMutexLocker lock(&picture_lock);
    if (expected && shown.get() != expected)
        return nullptr;
    return shown;
}

// Converts the shown picture to rgb_format. The result stays owned by this object and is valid
// until the next call, closeAll or destruction, so it must not be freed by the caller.
AVFrame *Ff_init::get_rgb_frame()
{
    QMutexLocker lock(&state_lock);
    // The shared hold keeps the source alive through the conversion.
    const std::shared_ptr<const AVFrame> src = shown_picture();
    if (!src) {
        log("[WARN] KWPlayer Video Decoder :: get rgb frame :: no picture shown yet");
        return nullptr;
    }
    const int w = src->width, h = src->height;
    // The picture's own format: the decoder hands out converted pictures,
    // not the codec's format.
    source_format = src->format;
    const int size = av_image_get_buffer_size(AVPixelFormat(rgb_format), w, h, 1);
    if (size <= 0)
        return nullptr;
    // The frame only points into rgb_buffer and holds no reference to it, so the two are freed and
    // allocated separately.
    av_freep(&rgb_buffer);
    rgb_buffer = static_cast<uint8_t *>(av_malloc(size_t(size)));
    av_frame_free(&rgb_picture);
    rgb_picture = av_frame_alloc();
    if (!rgb_buffer || !rgb_picture)
        return nullptr;
    av_image_fill_arrays(rgb_picture->data, rgb_picture->linesize, rgb_buffer, AVPixelFormat(rgb_format), w, h, 1);
    rgb_picture->width = w;
    rgb_picture->height = h;
    rgb_picture->format = rgb_format;
    sws_context = sws_getCachedContext(sws_context, w, h, AVPixelFormat(source_format), w, h,
                                       AVPixelFormat(rgb_format), scale_flags, nullptr, nullptr, nullptr);
    if (!sws_context)
        return nullptr;
    sws_scale(sws_context, src->data, src->linesize, 0, h, rgb_picture->data, rgb_picture->linesize);
    return rgb_picture;
}

QImage Ff_init::rgb_image()
{
    // Held across the whole copy: another call to get_rgb_frame would free the picture being read.
    QMutexLocker lock(&state_lock);
    const AVFrame *rgb = get_rgb_frame();
    if (!rgb)
        return QImage();
    QImage image(rgb->width, rgb->height, QImage::Format_RGB32);
    for (int y = 0; y < rgb->height; ++y) {
        // Rows are found through linesize rather than width * 3, and the product is computed in
        // the wider type so that it does not overflow an int.
        const uint8_t *in = rgb->data[0] + qsizetype(y) * rgb->linesize[0];
        auto *out = reinterpret_cast<QRgb *>(image.scanLine(y));
        // Three bytes make one opaque pixel: 10, 20, 30 become 0xFF0A141E.
        for (int x = 0; x < rgb->width; ++x, in += 3)
            out[x] = 0xFF000000u | uint(in[0]) << 16 | uint(in[1]) << 8 | uint(in[2]);
    }
    return image;
}

// Decodes frame i and, unless probing, shows it. False means the file, the index or the payload
// was unusable; true also covers a frame of another stream, a stop and a frame that gave no
// picture. Callers hold state_lock, as this method does not take it.
bool Ff_init::read_frame(bool probe, int i, const QString &stream_id)
{
    QString path = file_name;
    if (path.contains(QLatin1String(".kwseek")))
        path.replace(QLatin1String(".kwseek"), QLatin1String(".kwvideo"));
    if (!path.contains(QLatin1String(".kwvideo"))) {
        log(QStringLiteral("[ERROR] KWPlayer Video Decoder :: Read frame :: can't read file :: ") + path);
        return false;
    }
    if (!open_data_file(path)) {
        if (!path.isEmpty())
            log(QStringLiteral("[INFO] KWPlayer Video Decoder :: Read frame :: Error Opening Video File ") + path);
        return false;
    }
    if (i < 0 || i >= frames.size()) {
        log(QStringLiteral("[INFO] KWPlayer Video Decoder :: Read frame :: Error reading frame %1 / %2")
                .arg(i).arg(frames.size()));
        return false;
    }
    const KWFrame f = frames[i];
    // Frames of other streams must not reach the decoder, whose state belongs to one stream.
    if (!KWSeekFile::stream_matches(f.stream_id(), stream_id))
        return true;
    int got = 0;
    if (!read_payload(path, f, i, &got))
        return false;
    if (stopped)
        return true;
    // The picture as decoded: the copy for the display converts it.
    AVFrame *pic = decoder ? decoder->decode(reinterpret_cast<const uint8_t *>(payload.constData()), got, false)
                           : nullptr;
    if (!pic || stopped) {
        log(QStringLiteral("[INFO] KWPlayer Video Decoder :: read frame :: Frame NOT Finished + ") + f.timestamp());
        return true;
    }
    first_picture = 1;
    // A probe feeds the decoder without showing anything. displayPreviousFrame uses it to decode
    // the frames that a later picture builds on.
    if (probe) {
        m_width = decoder->width();
        m_height = decoder->height();
        return true;
    }
    source_format = pic->format;
    m_width = pic->width;
    m_height = pic->height;
    // The display keeps the picture while this decoder goes on: it gets a
    // copy of its own, never the decoder's buffer.
    AVFrame *copy = copy_picture(pic);
    if (!copy) {
        log(QStringLiteral("[ERROR] KWPlayer Video Decoder :: read frame :: cannot copy picture ") + f.timestamp());
        return true;
    }
    {
        QMutexLocker lock(&picture_lock);
        // The earlier picture is freed here unless someone still holds it through shown_picture.
        shown = std::shared_ptr<AVFrame>(copy, FrameFree());
    }
    // The signal carries a bare pointer, which stays valid only while `shown` or another holder
    // keeps the picture. A receiver in another thread has to call shown_picture with it before
    // use.
    if (!stopped)
        emit download(copy, f.timestamp(), f.camera_name());

    // At normal speed the pace follows the recording: on each new second the frames in that second
    // are counted and the timer is adjusted. Other rates skip this and send no timestamp to the
    // audio player.
    if (play_timer && play_timer->isActive() && m_rate == 1.0) {
        const QString second = second_of(f.timestamp());
        if (!second.isEmpty() && second != last_second) {
            last_second = second;
            const double count = reader ? reader->frames_in_second(second, i) : -1;
            if (count > 0 && count != m_frame_rate) {
                set_fps(count);
                // 25 frames a second give 40 ms and 30 give 33 ms. The lower bound keeps very high
                // rates from making the interval 0.
                play_timer->setInterval(qMax(1, int(1000.0 / m_effective_rate)));
            }
        }
        emit send_frame_timestamp(f.timestamp());
    }
    return true;
}

// ---------------------------------------------------------------- pacing

void Ff_init::audio_call(const char *slot)
{
    // The slot is called by name, so it must be invokable and take no arguments. Without a player
    // the call does nothing.
    if (audio)
        QMetaObject::invokeMethod(audio, slot, Qt::AutoConnection);
}

void Ff_init::stop_play_timer()
{
    if (!play_timer)
        return;
    // A QTimer may be stopped only in its own thread. From another thread the stop is queued, so a
    // tick may still arrive before it takes effect.
    if (play_timer->thread() == QThread::currentThread())
        play_timer->stop();
    else
        QMetaObject::invokeMethod(play_timer, "stop", Qt::QueuedConnection);
}

void Ff_init::drop_play_timer()
{
    if (!play_timer)
        return;
    stop_play_timer();
    // It may be the timer whose tick runs now.
    play_timer->deleteLater();
    play_timer = nullptr;
}

void Ff_init::start_play_timer(bool forward_direction)
{
    // The timer it replaces must not go on stepping beside it.
    drop_play_timer();
    // The divisor is the effective rate less one: 25 gives 24 and a period of 41 ms. Zero and
    // negative rates end at 1, which is one step a second. The inner bound keeps the value within
    // what an int can hold before it is converted.
    const int divisor = qBound(1, int(qBound(-1e6, m_effective_rate - 1, 1e6)), kMaxDivisor);
    log(QLatin1String(forward_direction ? "[INFO] KWPlayer Video Decoder :: go_forward :: "
                                        : "[INFO] KWPlayer Video Decoder :: go_backward :: ")
        + QString::number(divisor));
    // The timer is a child of this object and so has to be created in the thread this object lives
    // in.
    auto *timer = new QTimer(this);
    timer->setTimerType(Qt::PreciseTimer);
    if (forward_direction)
        connect(timer, &QTimer::timeout, this, &Ff_init::displayNextFrame);
    else
        connect(timer, &QTimer::timeout, this, &Ff_init::displayPreviousFrame);
    play_timer = timer;
    timer->start(1000 / divisor);
}

void Ff_init::go_forward()
{
    QMutexLocker lock(&state_lock);
    start_play_timer(true);
}

void Ff_init::go_backward()
{
    QMutexLocker lock(&state_lock);
    start_play_timer(false);
}

// Sets speed and direction and starts playing at once. Rate 1 shows the frames one by one with
// sound; other rates show key frames only and halt the audio player.
void Ff_init::setrate(double r)
{
    QMutexLocker lock(&state_lock);
    log(QStringLiteral("[INFO] KWPlayer Video Decoder :: set rate :: ") + QString::number(r));
    if (r != 1.0) {
        keyframe_mode = true;
        audio_call("set_stop_framereader_timer");
    } else {
        keyframe_mode = false;
        audio_call("set_start_framereader_timer");
    }
    m_effective_rate = r * m_frame_rate;
    stop_play_timer();
    if (m_effective_rate > 0) {
        start_play_timer(true);
    } else {
        // Negative rates run backward on a positive pace: -2 at 25 frames a second gives 50, hence
        // a divisor of 49 and 20 ms. Rate -1 is the exception: -5 ends at divisor 1, a step each
        // second.
        m_effective_rate = r == -1.0 ? -5.0 : std::abs(r) * m_frame_rate;
        start_play_timer(false);
    }
    // Keeps the sign that m_effective_rate may have lost. displayPreviousFrame compares it with 1
    // to choose between single frames and key frames.
    m_rate = r;
}

void Ff_init::service_resize_request()
{
    // Pictures handed out are copies of their own: nothing to renew, the
    // handshake only ends.
    if (resize_requested) {
        // Both flags are cleared together, at the end of a display step. A hold without a resize
        // request stays in force.
        resize_requested = 0;
        hold_requested = 0;
    }
}

// One forward step, run by the play timer: shows the frame at m_index, reports its position and
// moves on by one.
void Ff_init::displayNextFrame()
{
    QMutexLocker lock(&state_lock);
    // A stop requested while the timer runs is carried out here, by the next tick.
    if (stopped) {
        stop_play_timer();
        closeAll();
        return;
    }
    // During a hold the step announces the current size instead of showing a picture. m_index
    // stays put, so no frame is lost.
    if (hold_requested) {
        emit isResizing(m_width, m_height);
    } else if (m_index < frames.size()) {
        const int i = qMax(0, m_index);
        const QString time = frames[i].timestamp();
        if (keyframe_mode) {
            // After a jump, decoding can begin properly only at a key frame, so the frames before
            // it are passed over. At rate 1 the first key frame ends this mode; at other rates it
            // stays on and only key frames are shown.
            if (is_key(i)) {
                read_frame(false, i, m_video_stream_id);
                keyframe_mode = m_rate != 1.0;
            }
        } else {
            read_frame(false, i, m_video_stream_id);
        }
        if (!stopped) {
            // Sent for passed-over frames as well, so the slider keeps moving between key frames.
            emit slidervalue(i, time);
            emit setTime(timestamp_to_time(time));
        }
        m_index = i + 1;
    } else {
        // m_index stays one past the last frame, from where a backward step can start.
        log("[INFO] KWPlayer Video Decoder :: displayNextFrame, no more frame");
        stop_play_timer();
        emit parsing_finished();
    }
    service_resize_request();
}

// One backward step. Video frames build on earlier ones, so it looks back for a key frame and
// decodes forward from there. With key frames at 0 and 8 and the index at 10, rate 1 decodes 8
// silently and shows 9; other rates show 8 directly.
void Ff_init::displayPreviousFrame()
{
    QMutexLocker lock(&state_lock);
    if (stopped) {
        stop_play_timer();
        closeAll();
        return;
    }
    if (hold_requested) {
        emit isResizing(m_width, m_height);
        service_resize_request();
        return;
    }
    keyframe_mode = true;
    const int n = int(frames.size());
    // A jump may have left the index past the end: step from the end.
    const int i = qMin(m_index, n);
    const bool every_frame = m_rate == 1.0;
    // At rate 1 the target is the frame before the index (the index itself
    // at 0). The key frame is looked for from the target: looked for from
    // the index, a key frame there made the step show nothing and skip the
    // frame before it.
    int target = every_frame ? qMax(0, i - 1) : i - 1;
    // Stays -1 when no key frame lies at or before the target. At rates other than 1 this is also
    // how index 0 ends: the target is -1 and the loop does not run.
    int key = -1;
    for (int k = qMin(target, n - 1); i >= 0 && k >= 0; --k) {
        if (is_key(k)) {
            if (i < n)
                read_frame(true, i, m_video_stream_id);
            keyframe_mode = false;
            key = k;
            break;
        }
    }
    if (key < 0) {
        log("[INFO] KWPlayer Video Decoder :: backward parsing finished");
        stop_play_timer();
        emit backward_parsing_finished();
        service_resize_request();
        return;
    }
    if (every_frame) {
        // Decodes from the key frame up to the one before the target without showing them. When
        // the target is the key frame itself, the loop does nothing.
        for (int j = key; j < target; ++j)
            read_frame(true, j, m_video_stream_id);
        read_frame(false, target, m_video_stream_id);
    } else {
        target = key;
        read_frame(false, target, m_video_stream_id);
    }
    if (!stopped && target < n) {
        const QString time = frames[target].timestamp();
        emit slidervalue(target, time);
        emit setTime(timestamp_to_time(time));
    }
    // The index now names the frame just shown, while after a forward step it names the one that
    // follows.
    m_index = target;
    service_resize_request();
}

void Ff_init::displayPreviousKeyFrame()
{
    QMutexLocker lock(&state_lock);
    if (stopped) {
        stop_play_timer();
        closeAll();
        return;
    }
    service_resize_request();
}

void Ff_init::setindex(int i)
{
    QMutexLocker lock(&state_lock);
    const int n = int(frames.size());
    // Positions come from outside sliders: kept inside the list (its end
    // included).
    m_index = qBound(0, i, n);
    // The new position may lie between key frames, so forward playing waits for the next one.
    keyframe_mode = true;
    if (m_index < n) {
        // A key frame can be decoded by itself and is shown right away. For any other frame the
        // picture stays as it is and only the time is sent.
        if (is_key(m_index))
            read_frame(false, m_index, m_video_stream_id);
        emit setTime(timestamp_to_time(frames[m_index].timestamp()));
    }
}

// Jumps to the first frame of the second t, given as 14 digits. If no frame falls in that second
// the index does not move, and the audio player gets an empty second argument.
void Ff_init::settimestamp(QString t)
{
    QMutexLocker lock(&state_lock);
    log(QStringLiteral("[INFO] KWPlayer Video Decoder :: set timestamp :: time    :: ") + t);
    keyframe_mode = true;
    QString matched;
    for (int j = 0; j < frames.size(); ++j) {
        const QString second = second_of(frames[j].timestamp_ref());
        if (!second.isEmpty() && second == t) {
            matched = second;
            setindex(j);
            break;
        }
    }
    if (audio)
        QMetaObject::invokeMethod(audio, "set_new_timestamp", Qt::AutoConnection, Q_ARG(QString, t),
                                  Q_ARG(QString, matched));
}

void Ff_init::forward()
{
    QMutexLocker lock(&state_lock);
    const int n = int(frames.size());
    // Jumps ahead by a twentieth of the list: from 100 to 175 with 1500 frames. From 1480 the sum
    // 1555 is past the end and becomes 1499.
    int i = int(m_index + n * 0.05);
    if (i > n)
        i = n - 1;
    m_index = qMax(0, i);
    keyframe_mode = true;
}

void Ff_init::backward()
{
    QMutexLocker lock(&state_lock);
    // With 1500 frames, index 100 goes to 25; index 50 would give -25 and is held at 0.
    m_index = qMax(0, int(m_index - frames.size() * 0.05));
    keyframe_mode = true;
}

void Ff_init::resizeDisplay(int, int)
{
    QMutexLocker lock(&state_lock);
    // The requested size is not used. The flag makes the next display step end the hold begun by
    // set_pause.
    resize_requested = 1;
}

void Ff_init::set_pause()
{
    QMutexLocker lock(&state_lock);
    // Holds the pictures while the timer keeps ticking, unlike threadPause, which stops the timer.
    hold_requested = 1;
}

void Ff_init::threadPause()
{
    QMutexLocker lock(&state_lock);
    log("[INFO] KWPlayer Video Decoder :: Pause");
    paused = true;
    // The timer is stopped but kept, so threadStart can resume with the same direction and
    // interval.
    stop_play_timer();
    audio_call("set_stop_framereader_timer");
}

void Ff_init::threadStart()
{
    QMutexLocker lock(&state_lock);
    log("[INFO] KWPlayer Video Decoder :: thread start");
    paused = false;
    // QTimer::start without an argument reuses the last interval. If no timer was made before,
    // only the pause flag and the audio change.
    if (play_timer) {
        if (play_timer->thread() == QThread::currentThread())
            play_timer->start();
        else
            QMetaObject::invokeMethod(play_timer, "start", Qt::QueuedConnection);
    }
    audio_call("set_start_framereader_timer");
}

void Ff_init::threadStop()
{
    QMutexLocker lock(&state_lock);
    log("[INFO] KWPlayer Video Decoder :: Stop");
    // With a running timer the resources are left in place here, and the next tick sees the flag
    // and closes them.
    stopped = true;
    if (audio) {
        log("[INFO] KWPlayer audio Decoder :: Stop");
        audio_call("stop_stream");
    }
    // Without a running play timer no step would come to close it.
    if (paused || !play_timer || !play_timer->isActive())
        closeAll();
}

// Releases timer, pictures, audio player, reader, decoder and file, and ends the object's own
// thread. It can be called repeatedly: a later call just asks that thread to quit again. The frame
// list is kept, so frame_count still answers afterwards.
void Ff_init::closeAll()
{
    QMutexLocker lock(&state_lock);
    // A closed decoder shows nothing more, whoever closed it.
    stopped = true;
    QThread *own = thread();
    // True only when this object was moved to a thread other than the application's main one.
    const bool own_thread = own && QCoreApplication::instance() && own != QCoreApplication::instance()->thread();
    if (closed) {
        if (own_thread)
            own->quit();
        return;
    }
    log("[INFO] KWPlayer Video Decoder :: Close");
    // The timer goes first, so that no further step is started on released resources.
    drop_play_timer();
    {
        QMutexLocker picture(&picture_lock);
        shown.reset();
    }
    av_frame_free(&rgb_picture);
    sws_freeContext(sws_context);
    sws_context = nullptr;
    sws_freeContext(copy_context);
    copy_context = nullptr;
    av_buffer_pool_uninit(&picture_pool);
    av_freep(&rgb_buffer);
    if (audio) {
        // Cut in both directions before stopping, so that signals the player emits while it shuts
        // down no longer reach this object.
        disconnect(audio, nullptr, this, nullptr);
        disconnect(this, nullptr, audio, nullptr);
        QMetaObject::invokeMethod(audio, "stop_stream", Qt::AutoConnection);
        // The player lives in the thread that made it; it goes there.
        if (audio->thread() == QThread::currentThread())
            delete audio;
        else
            audio->deleteLater();
        audio = nullptr;
    }
    reader.reset();
    decoder.reset();
    data_file.reset();
    closed = true;
    // The decoder's own thread ends; never the application's.
    if (own_thread)
        own->quit();
    log("[INFO] KWPlayer Video Decoder :: closed");
}

// ---------------------------------------------------------------- getters

int Ff_init::width() const
{
    // The getters share state_lock with the display steps, so the values are those between two
    // steps; a call may wait until a frame has been decoded.
    QMutexLocker lock(&state_lock);
    return m_width;
}

int Ff_init::height() const
{
    QMutexLocker lock(&state_lock);
    return m_height;
}

QString Ff_init::video_stream_id() const
{
    QMutexLocker lock(&state_lock);
    return m_video_stream_id;
}

QString Ff_init::audio_stream_id() const
{
    QMutexLocker lock(&state_lock);
    return m_audio_stream_id;
}

int Ff_init::index() const
{
    QMutexLocker lock(&state_lock);
    // Equals frame_count once the end of the list has been reached.
    return m_index;
}

int Ff_init::frame_count() const
{
    QMutexLocker lock(&state_lock);
    return int(frames.size());
}

bool Ff_init::key_frame_mode() const
{
    QMutexLocker lock(&state_lock);
    return keyframe_mode;
}

double Ff_init::rate() const
{
    QMutexLocker lock(&state_lock);
    return m_rate;
}

double Ff_init::frame_rate() const
{
    QMutexLocker lock(&state_lock);
    return m_frame_rate;
}

double Ff_init::effective_rate() const
{
    QMutexLocker lock(&state_lock);
    return m_effective_rate;
}

QString Ff_init::codec_name() const
{
    QMutexLocker lock(&state_lock);
    return m_codec_name;
}

int Ff_init::play_interval() const
{
    QMutexLocker lock(&state_lock);
    // In milliseconds, or -1 when there is no timer or it is not running.
    return play_timer && play_timer->isActive() ? play_timer->interval() : -1;
}

bool Ff_init::is_closed() const
{
    QMutexLocker lock(&state_lock);
    return closed;
}

ff_audio_decoder_sdl_player *Ff_init::audio_player() const
{
    QMutexLocker lock(&state_lock);
    // The player still belongs to this object; the pointer must not be deleted or kept beyond
    // closeAll.
    return audio;
}

int Ff_init::data_file_opens() const
{
    QMutexLocker lock(&state_lock);
    // Reading many frames from one file counts once, as the file stays open.
    return opens;
}

// ---------------------------------------------------------------- times

QDateTime Ff_init::frame_time(const QString &text)
{
    // Stricter than second_of: a text of 14 digits, without milliseconds, gives an invalid time
    // here.
    if (text.size() != 17)
        return QDateTime();
    const QDate d = QDate::fromString(text.left(8), QStringLiteral("yyyyMMdd"));
    const QTime t = QTime::fromString(text.mid(8), QStringLiteral("HHmmsszzz"));
    // Built as UTC so that a time skipped by a clock change stays valid and differences are not
    // shifted by an hour.
    return d.isValid() && t.isValid() ? QDateTime(d, t, Qt::UTC) : QDateTime();
}

QTime Ff_init::timestamp_to_time(const QString &text)
{
    const QDateTime t = frame_time(text);
    return t.isValid() ? t.time() : QTime();
}

QTime Ff_init::duration_between(const QString &a, const QString &b)
{
    const QDateTime from = frame_time(a), to = frame_time(b);
    log(QStringLiteral("[INFO] KWPlayer Video Decoder :: TIME ") + from.time().toString(QStringLiteral("HH:mm:ss:zzz")));
    if (!from.isValid() || !to.isValid())
        return QTime();
    const qint64 span = from.msecsTo(to);
    // A QTime covers less than one day, so a negative span or one of 24 hours and more gives a
    // null time. From 23:59:59.500 to 00:00:01.000 on the next day is 1500 ms, returned as
    // 00:00:01.500.
    if (span < 0 || span >= 24ll * 3600 * 1000)
        return QTime();
    return QTime::fromMSecsSinceStartOfDay(int(span));
}
