#include "transmission/KW_Transcode.h"

#include "app/Log.h"
#include "export/FfmpegInput.h"
#include "export/KWStreamEncoder.h"
#include "transmission/KW_Transcode_log.h"
#include "transmission/PictureTurn.h"
#include "transmission/KW_Transmitter.h"
#include "transmission/LocalMinute.h"
#include "transmission/MinuteDigest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProgressBar>
#include <QTime>

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/log.h>
}

namespace {

QString ffmpeg_text(int code)
{
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    return QString::fromUtf8(ffmpeg_handles::error_text(code, buffer));
}

// Minutes are told apart by the whole "yyyyMMddHHmm" and the UTC offset: the
// same minute field an hour later, or the same minute shown again after the
// clock went back, is still a new minute.
QString minute_key(const QDateTime &time)
{
    return LocalMinute::identity(time);
}

} // namespace

KW_Transcode::KW_Transcode()
    : QThread(nullptr)
{
    av_log_set_level(AV_LOG_ERROR);
    // The work folder, its owner's only, as the journal makes it.
    KW_Transcode_log::make_transmission_folder();
    output_folder = KW_Transcode_log::transmission_folder();
    quality = QStringLiteral("ORIGINAL");
}

KW_Transcode::~KW_Transcode()
{
    log("[INFO] RODavidadiz :: destruct");
}

void KW_Transcode::set_input_file(const QString &path)
{
    input_path = path;
}

void KW_Transcode::append_output_folder(const QString &text)
{
    output_folder += text;
}

// The instant is held in local time: the index lines read the local clock,
// which an instant read with a fixed offset would not follow across a
// clock change.
void KW_Transcode::set_start_datetime(const QDateTime &start)
{
    start_given = start.isValid() ? start.toLocalTime() : start;
    start_text = KW_Transcode_log::start_text(start);
}

void KW_Transcode::set_start_datetime(const QString &text)
{
    start_text = text;
    const QDateTime start = KW_Transcode_log::read_start(text);
    start_given = start.isValid() ? start.toLocalTime() : start;
}

void KW_Transcode::set_quality(const QString &text)
{
    quality = text;
}

void KW_Transcode::set_progress_widgets(QProgressBar *bar, QWidget *row)
{
    row_progress_bar = bar;
    row_widget = row;
}

void KW_Transcode::stop()
{
    running.store(false);
}

void KW_Transcode::run()
{
    elapsed.start();
    // A run tried again says its own reason, not the last run's.
    error_text.clear();
    if (!transcode()) {
        log("[ERROR] RODavidadiz :: Error during transcoding");
        error_exit();
        return; // a failed job ends its thread
    }
    exec();
}

QString KW_Transcode::minute_base_name(const QDateTime &time) const
{
    // The hour the clock shows twice: its second pass gets names of its own,
    // so no pair ever takes the place of the first pass's.
    return QStringLiteral("1_") + time.toLocalTime().toString(QStringLiteral("yyyyMMdd_HHmm")) + QStringLiteral("00")
        + (LocalMinute::is_second_pass(time) ? LocalMinute::second_pass_mark() : QString());
}

// The widgets belong to the GUI thread: the worker only queues changes to
// them, on this object, which lives there; they apply in the order issued.
void KW_Transcode::show_text(const QString &text)
{
    QMetaObject::invokeMethod(
        this,
        [this, text]() {
            if (row_progress_bar)
                row_progress_bar->setFormat(text);
        },
        Qt::QueuedConnection);
}

void KW_Transcode::show_maximum(int maximum)
{
    QMetaObject::invokeMethod(
        this,
        [this, maximum]() {
            if (row_progress_bar)
                row_progress_bar->setMaximum(maximum);
        },
        Qt::QueuedConnection);
}

void KW_Transcode::fail(const QString &log_line, const QString &text)
{
    log(log_line);
    if (!text.isNull())
        error_text = text;
}

void KW_Transcode::error_exit()
{
    if (error_text.isEmpty())
        show_text(QStringLiteral("[") + input_path + QStringLiteral("] Erreur - Echec de transcodage"));
    else
        show_text(QStringLiteral("[") + input_path + QStringLiteral("] Erreur - ") + error_text);
    emit error(input_path, row_widget);
}

void KW_Transcode::release_input()
{
    decoder_context.reset();
    format_context.reset();
    decoder = nullptr;
}

bool KW_Transcode::transcode()
{
    const bool ok = set_up() && end_of_input();
    if (!ok) {
        // A failed run leaves the finished pairs and the current one as far
        // as it was written; the encoder's own output is only a side file.
        encoder.reset();
        close_pair(false);
        if (!scratch_output.isEmpty())
            QFile::remove(scratch_output);
    }
    release_input();
    decoded_picture.reset();
    encoder_picture.reset();
    return ok;
}

bool KW_Transcode::set_up()
{
    // A retry starts afresh.
    encoder.reset();
    release_input();
    video_file.reset();
    seek_file.reset();
    video_stream_index = -1;
    decoded_picture.reset(av_frame_alloc());
    encoder_picture.reset(av_frame_alloc());
    if (!decoded_picture || !encoder_picture) {
        fail(QStringLiteral("[ERROR] RODavidadiz :: run :: Could not allocate frame"), QString());
        return false;
    }
    pictures_decoded = 0;
    ended_early.store(false);
    codec_id = AV_CODEC_ID_H264;

    if (!start_text.isEmpty()) {
        start_time = start_given;
        if (!start_time.isValid()) {
            fail(QStringLiteral("[ERROR] RODavidadiz :: run :: invalid start date ") + start_text,
                 QStringLiteral("Date de debut invalide."));
            return false;
        }
    } else {
        start_time = QFileInfo(input_path).lastModified();
    }

    log(QStringLiteral("[INFO] RODavidadiz :: run :: open input file ") + input_path);
    KW_Transcode_log::write_log(output_folder, QStringLiteral("Open input file      ::") + input_path);

    // A foreign file is read from the disk only: no URL, no "concat:" or
    // other protocol can come in through its name.
    AVFormatContext *input = nullptr;
    int ret = FfmpegInput::open_input(&input, input_path, ServerOrigin());
    if (ret < 0) {
        const QString text = ffmpeg_text(ret);
        fail(QStringLiteral("[ERROR] RODavidadiz ::Could not open input file ") + input_path + QStringLiteral(" : error ")
                 + text,
             text);
        return false;
    }
    format_context.reset(input);

    ret = avformat_find_stream_info(format_context.get(), nullptr);
    if (ret < 0) {
        const QString text = ffmpeg_text(ret);
        format_context.reset();
        fail(QStringLiteral("[ERROR] RODavidadiz :: run :: Could not open find stream info : error ") + text, text);
        return false;
    }

    // The last video stream wins; a cover picture is not a video to convert.
    for (unsigned int i = 0; i < format_context->nb_streams; ++i) {
        const AVStream *s = format_context->streams[i];
        if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC))
            video_stream_index = int(i);
    }
    log(QStringLiteral("[INFO] RODavidadiz :: run :: select stream ") + QString::number(video_stream_index));
    if (video_stream_index < 0) {
        fail(QStringLiteral("[ERROR] RODavidadiz :: run :: Could not find stream "),
             QStringLiteral("Flux video introuvable."));
        return false;
    }
    AVStream *stream = format_context->streams[video_stream_index];
    picture_turn = std::make_unique<PictureTurn>(PictureTurn::quarter_turns(stream));
    if (picture_turn->turns() != 0)
        log(QStringLiteral("[INFO] RODavidadiz :: run :: pictures turned clockwise by ")
            + QString::number(picture_turn->turns() * 90) + QStringLiteral(" degrees"));

    decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!decoder) {
        fail(QStringLiteral("[ERROR] RODavidadiz :: run :: Could not find input codec "),
             QStringLiteral("Codec d'entre introuvable."));
        return false;
    }
    log(QStringLiteral("[INFO] RODavidadiz :: run :: Alloc context for codec ") + QString::fromUtf8(decoder->name));
    decoder_context.reset(avcodec_alloc_context3(decoder));
    if (!decoder_context) {
        fail(QStringLiteral("[ERROR] RODavidadiz :: run :: Could not allocate a decoding context"),
             QStringLiteral("Context de decodage introuvable."));
        return false;
    }
    ret = avcodec_parameters_to_context(decoder_context.get(), stream->codecpar);
    if (ret < 0) {
        fail(QStringLiteral("[ERROR] RODavidadiz :: Could not set codec parameters to context : error ")
                 + ffmpeg_text(ret),
             QStringLiteral("Echec de conversion de parametres."));
        return false;
    }

    // Matroska states the time its timestamps end at, not how long it lasts:
    // a file whose first picture is at 10 s lasts its stated duration less
    // those 10 s. Other containers state a length that starts at their start.
    const int64_t container_start =
        format_context->start_time != AV_NOPTS_VALUE && format_context->start_time > 0 ? format_context->start_time : 0;
    const bool states_end = format_context->iformat && format_context->iformat->name
        && std::strstr(format_context->iformat->name, "matroska") != nullptr;
    int64_t container_length = format_context->duration;
    if (container_length != AV_NOPTS_VALUE && states_end && container_length > container_start)
        container_length -= container_start;

    // Whole seconds, truncated.
    int64_t duration = -1;
    if (stream->duration != AV_NOPTS_VALUE && stream->duration >= 1 && stream->time_base.den > 0)
        duration = int64_t(stream->time_base.num) * stream->duration / stream->time_base.den;
    else if (container_length != AV_NOPTS_VALUE && container_length > 0)
        duration = container_length / AV_TIME_BASE;
    if (duration <= 0) {
        // A clip that lasts under a second (or states no length) is counted
        // in whole seconds as nothing: the operator is told why.
        const bool short_clip = (stream->duration != AV_NOPTS_VALUE && stream->duration >= 1)
            || (container_length != AV_NOPTS_VALUE && container_length > 0);
        fail(QStringLiteral("[ERROR] RODavidadiz :: run :: failed to get duration : ") + QString::number(duration),
             short_clip ? QStringLiteral("Vidéo trop courte (moins d'une seconde).")
                        : QStringLiteral("Durée de la vidéo introuvable."));
        return false;
    }
    log(QStringLiteral("[INFO] RODavidadiz :: run :: duration :: ") + QString::number(double(duration), 'g', 6));

    // The rate stays a fraction (30000/1001 ...): a whole rate would date a
    // long video seconds away from its real length.
    const int32_t frames = int32_t(stream->nb_frames);
    stated_frames = frames;
    AVRational rate = stream->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0)
        rate = stream->r_frame_rate;
    if ((rate.num <= 0 || rate.den <= 0) && frames >= 1)
        rate = av_d2q(double(frames) / double(duration), 1 << 20);
    const bool usable = rate.num > 0 && rate.den > 0;
    if (frames < 1) {
        frame_count = usable ? av_rescale(duration, rate.num, rate.den) : 0;
        log(QStringLiteral("[INFO] RODavidadiz :: run :: frame count :: ") + QString::number(frame_count));
    } else {
        frame_count = frames;
    }
    // A container without a count of its own is held to what its duration
    // and average rate promise; a duration guessed from the bit rate, or a
    // rate that is only the stream's base, promises nothing.
    promised_frames = 0;
    promised_end = 0;
    reached_end = AV_NOPTS_VALUE;
    if (frames < 1 && format_context->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
        if (stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0)
            promised_frames = av_rescale(duration, stream->avg_frame_rate.num, stream->avg_frame_rate.den);
        if (container_length != AV_NOPTS_VALUE && container_length > 0)
            promised_end = container_start + container_length;
    }
    output_rate = usable ? rate : AVRational{0, 1};
    output_fps = usable ? int(std::lround(av_q2d(rate))) : 0;
    log(QStringLiteral("[INFO] RODavidadiz :: run :: output fps :: ") + QString::number(output_fps));
    if (output_fps <= 0) {
        // No usable rate: the recorded times could not be worked out.
        fail(QStringLiteral("[ERROR] RODavidadiz :: run :: no frame rate"), QStringLiteral("Cadence video introuvable."));
        return false;
    }

    if (quality.contains(QLatin1String("MEDIUM"))) {
        width = 1280;
        height = 960;
        bit_rate = 1048576;
    } else if (quality.contains(QLatin1String("HIGH"))) {
        width = 1920;
        height = 1080;
        bit_rate = 2097152;
    } else if (quality.contains(QLatin1String("LOW"))) {
        width = 640;
        height = 480;
        bit_rate = 524288;
    } else {
        // 4:2:0 pictures need even sizes: an odd source loses its last row
        // or column rather than the whole conversion.
        width = decoder_context->width & ~1;
        height = decoder_context->height & ~1;
        bit_rate = int(format_context->bit_rate);
    }
    // A turned picture is sent as it is shown: a portrait stays portrait.
    if (picture_turn->swaps_sides())
        std::swap(width, height);
    log(QStringLiteral("[INFO] RODavidadiz :: run :: selected bitrate :: ") + QString::number(bit_rate));
    log(QStringLiteral("[INFO] RODavidadiz :: run :: selected size :: ") + QString::number(width) + QLatin1Char('x')
        + QString::number(height));
    show_maximum(int(std::clamp<int64_t>(frame_count, 0, INT32_MAX)));

    // As many decoding threads as the machine has: the decoder would
    // otherwise hold back the encoder on large pictures.
    decoder_context->thread_count = 0;
    ret = avcodec_open2(decoder_context.get(), decoder, nullptr);
    if (ret < 0) {
        fail(QStringLiteral("[ERROR] RODavidadiz :: run :: Could not open input codec : error ") + ffmpeg_text(ret),
             QStringLiteral("Echec d'ouverture du codec d'entre."));
        return false;
    }

    if (!QDir(output_folder).exists())
        QDir().mkdir(output_folder);
    minute_base_path = output_folder + minute_base_name(start_time);

    encoder = std::make_unique<KWStreamEncoder>();
    encoder->set_start_datetime(start_time);
    encoder->set_frame_rate(output_rate);
    // The encoder's own container only gets a header and a trailer (every
    // packet goes to the minute files): a side file of the work folder, so
    // no user file is ever overwritten.
    scratch_output = output_folder + QStringLiteral(".transcode_encoder.h264");
    if (!encoder->init_encoder(scratch_output, QStringLiteral("libx264"), bit_rate, output_fps, width, height, false,
                               QStringLiteral("large"), decoder_context->pix_fmt)) {
        fail(QStringLiteral("[ERROR] RODavidadiz :: run :: Could not initialise the encoder"),
             QStringLiteral("Echec d'initialisation de l'encodeur."));
        return false;
    }

    if (!open_pair())
        return false;
    wall_start = QDateTime::currentDateTime();
    frame_time = start_time;
    minute_marker = start_time;
    pair_moment = start_time;
    return true;
}

bool KW_Transcode::open_pair()
{
    const QString video_path = minute_base_path + QStringLiteral(".kwvideo");
    const QString seek_path = minute_base_path + QStringLiteral(".kwseek");
    seek_file.reset(std::fopen(QFile::encodeName(working_path(minute_base_path, ".kwseek")).constData(), "wb+"));
    if (!seek_file) {
        fail(QStringLiteral("[ERROR] RODavidadiz :: run :: failed to open seek file"),
             QStringLiteral("Echec d'ouverture du fichier seek."));
        return false;
    }
    video_file.reset(std::fopen(QFile::encodeName(working_path(minute_base_path, ".kwvideo")).constData(), "wb+"));
    if (!video_file) {
        fail(QStringLiteral("[ERROR] RODavidadiz :: run :: failed to open video file"),
             QStringLiteral("Echec d'ouverture du fichier video."));
        return false;
    }
    KW_Transcode_log::write_log(output_folder, QStringLiteral("Open output video file       :: ") + video_path);
    KW_Transcode_log::write_log(output_folder, QStringLiteral("Open output seek file        :: ") + seek_path);
    KW_Transcode_log::write_log(output_folder, QStringLiteral("Begin write video file       :: ") + video_path);
    KW_Transcode_log::write_log(output_folder, QStringLiteral("Begin write seek file        :: ") + seek_path);
    return true;
}

// Closes the current pair; false when its last bytes could not be written,
// so a cut-short pair is never announced as a finished minute.
bool KW_Transcode::close_pair(bool log_lines)
{
    const QString video_path = minute_base_path + QStringLiteral(".kwvideo");
    const QString seek_path = minute_base_path + QStringLiteral(".kwseek");
    bool ok = true;
    if (video_file) {
        if (log_lines) {
            log(QStringLiteral("[INFO] RODavidadiz :: run :: Close output video file       :: ") + video_path);
            KW_Transcode_log::write_log(output_folder, QStringLiteral("Close output video file       :: ") + video_path);
        }
        ok = std::fclose(video_file.release()) == 0 && ok;
    }
    if (seek_file) {
        if (log_lines) {
            log(QStringLiteral("[INFO] RODavidadiz :: run :: Close output seek file       :: ") + seek_path);
            KW_Transcode_log::write_log(output_folder, QStringLiteral("Close output seek file        :: ") + seek_path);
        }
        ok = std::fclose(seek_file.release()) == 0 && ok;
    }
    if (!ok)
        fail(QStringLiteral("[ERROR] RODavidadiz :: run :: failed to write ") + minute_base_path,
             QStringLiteral("Echec d'ecriture du fichier video."));
    return ok;
}

// A pair is written under a hidden working name and takes its own name
// only once complete: an announced pair is never a half-written one.
QString KW_Transcode::working_path(const QString &base, const char *extension)
{
    const int slash = base.lastIndexOf(QLatin1Char('/'));
    return base.left(slash + 1) + QLatin1Char('.') + base.mid(slash + 1) + QLatin1String(extension)
        + QStringLiteral(".part");
}

bool KW_Transcode::publish_pair(const QString &base)
{
    const QString video = base + QStringLiteral(".kwvideo");
    const QString seek = base + QStringLiteral(".kwseek");
    const QString working_video = working_path(base, ".kwvideo");
    const QString working_seek = working_path(base, ".kwseek");
    if (QFile::exists(video) && QFile::exists(seek)) {
        // The same minute of this source, announced by an earlier run: it
        // may be queued or being sent, so it is never truncated or replaced.
        log(QStringLiteral("[INFO] RODavidadiz :: run :: keep queued pair ") + base);
        QFile::remove(working_video);
        QFile::remove(working_seek);
        return true;
    }
    // A partner left alone is no pair: the new one takes its place.
    QFile::remove(video);
    QFile::remove(seek);
    QFile::remove(MinuteDigest::note_path(video));
    if (!QFile::rename(working_video, video) || !QFile::rename(working_seek, seek)) {
        fail(QStringLiteral("[ERROR] RODavidadiz :: run :: failed to write ") + base,
             QStringLiteral("Echec d'ecriture du fichier video."));
        return false;
    }
    // Hashed here, once, while the pair is still in the page cache: its
    // upload then sends the digest without reading the minute twice. After
    // the renames, which change the files' change time the note holds; the
    // minute is announced only afterwards.
    if (!MinuteDigest::write(video, seek, MinuteDigest::note_path(video)))
        log(QStringLiteral("[INFO] RODavidadiz :: run :: no digest kept for ") + base);
    return true;
}

bool KW_Transcode::change_minute()
{
    minute_marker = frame_time;
    pair_moment = frame_time;
    const QString video_path = minute_base_path + QStringLiteral(".kwvideo");
    const QString seek_path = minute_base_path + QStringLiteral(".kwseek");
    // A pair whose last bytes could not be written is not a finished minute.
    if (std::fflush(video_file.get()) != 0 || std::fflush(seek_file.get()) != 0) {
        close_pair(false);
        fail(QStringLiteral("[ERROR] RODavidadiz :: run :: failed to write ") + minute_base_path,
             QStringLiteral("Echec d'ecriture du fichier video."));
        return false;
    }
    log(QStringLiteral("[INFO] RODavidadiz :: run :: Close output video file       :: ") + video_path);
    KW_Transcode_log::write_log(output_folder, QStringLiteral("Close output video file       :: ") + video_path);
    log(QStringLiteral("[INFO] RODavidadiz :: run :: Close output seek file       :: ") + seek_path);
    KW_Transcode_log::write_log(output_folder, QStringLiteral("Close output seek file        :: ") + seek_path);
    const QString finished_base = minute_base_path;
    minute_base_path = output_folder + minute_base_name(frame_time);
    const QString next_video = minute_base_path + QStringLiteral(".kwvideo");
    const QString next_seek = minute_base_path + QStringLiteral(".kwseek");
    // The encoder keeps the file handles of its last call to write the
    // pictures it still holds at the end: the next pair reuses the same
    // handles, so those never point at a closed file.
    if (!std::freopen(QFile::encodeName(working_path(minute_base_path, ".kwvideo")).constData(), "wb+",
                      video_file.get())) {
        video_file.release(); // closed by freopen
        close_pair(false);
        fail(QStringLiteral("[ERROR] RODavidadiz :: run :: failed to open video file"),
             QStringLiteral("Echec d'ouverture du fichier video."));
        return false;
    }
    if (!std::freopen(QFile::encodeName(working_path(minute_base_path, ".kwseek")).constData(), "wb+",
                      seek_file.get())) {
        seek_file.release();
        close_pair(false);
        fail(QStringLiteral("[ERROR] RODavidadiz :: run :: failed to open seek file"),
             QStringLiteral("Echec d'ouverture du fichier seek."));
        return false;
    }
    if (!publish_pair(finished_base))
        return false;
    emit minute_finished(input_path, finished_base, row_widget);
    KW_Transcode_log::write_log(output_folder, QStringLiteral("Open output video file       :: ") + next_video);
    KW_Transcode_log::write_log(output_folder, QStringLiteral("Open output seek file        :: ") + next_seek);
    KW_Transcode_log::write_log(output_folder, QStringLiteral("Begin write video file       :: ") + next_video);
    KW_Transcode_log::write_log(output_folder, QStringLiteral("Begin write seek file        :: ") + next_seek);
    return true;
}

// Every picture the packet yields, up to the decoder's EAGAIN; a null
// packet drains the decoder at the end of the input.
bool KW_Transcode::decode_packet(const AVPacket *packet)
{
    int ret = avcodec_send_packet(decoder_context.get(), packet);
    if (ret < 0 && ret != AVERROR_EOF) {
        // A damaged packet costs its pictures, not the conversion.
        log(QStringLiteral("[WARN] RODavidadiz :: run :: packet not decoded : ") + ffmpeg_text(ret));
        return true;
    }
    while (running.load()) {
        ret = avcodec_receive_frame(decoder_context.get(), decoded_picture.get());
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return true;
        if (ret < 0) {
            log(QStringLiteral("[WARN] RODavidadiz :: run :: picture not decoded : ") + ffmpeg_text(ret));
            return true;
        }
        const bool ok = encode_picture();
        av_frame_unref(decoded_picture.get());
        if (!ok)
            return false;
    }
    return true;
}

bool KW_Transcode::encode_picture()
{
    ++pictures_decoded;
    if (frame_count > 0) {
        const int64_t percent = int64_t(pictures_decoded) * 100 / frame_count;
        show_text(QString::number(percent) + QStringLiteral(" %  Encodage en cours  [") + input_path
                  + QStringLiteral("]"));
    }
    emit set_progress(pictures_decoded);
    // A reference, not a copy of the record: each owns its buffer references.
    av_frame_unref(encoder_picture.get());
    if (picture_turn && picture_turn->turns() != 0) {
        if (!picture_turn->turn(decoded_picture.get(), encoder_picture.get())) {
            log(QStringLiteral("[ERROR] RODavidadiz :: run :: picture could not be turned"));
            error_text = QStringLiteral("Echec d'encodage de la frame");
            return false;
        }
    } else if (av_frame_ref(encoder_picture.get(), decoded_picture.get()) < 0) {
        error_text = QStringLiteral("Echec d'encodage de la frame");
        return false;
    }
    if (running.load() && encoder) {
        const bool ok = encoder->encode_frame(encoder_picture.get(), encoder_picture->width, encoder_picture->height,
                                              QString(), QString(), pictures_decoded, video_file.get(),
                                              seek_file.get(), &frame_time);
        av_frame_unref(encoder_picture.get());
        if (!ok) {
            error_text = QStringLiteral("Echec d'encodage de la frame");
            return false;
        }
    }
    // The packet that moved the frame time into a new minute is already the
    // last line of the old pair.
    if (minute_key(minute_marker) != minute_key(frame_time))
        return change_minute();
    return true;
}

// Splits the closed current pair where its lines cross into a later minute
// (the encoder's final flush writes every picture it still held into it).
// Returns the working bases in order, the current pair first; empty on a
// write failure.
QStringList KW_Transcode::split_flushed_minutes()
{
    QStringList bases{minute_base_path};
    QFile seek(working_path(minute_base_path, ".kwseek"));
    QFile video(working_path(minute_base_path, ".kwvideo"));
    if (!seek.open(QIODevice::ReadOnly) || !video.open(QIODevice::ReadOnly))
        return bases; // nothing to split; the publication reports a missing pair
    struct Piece
    {
        QDateTime moment;
        QByteArray lines;
        qint64 bytes = 0;
    };
    QList<Piece> pieces;
    QDateTime previous = pair_moment.addSecs(-60);
    QString identity;
    while (!seek.atEnd()) {
        const QByteArray line = seek.readLine();
        // Read as every index reader reads it: a line that makes no frame
        // stays with its piece and counts no bytes.
        KWFrame frame;
        const bool parsed = KW_Transmitter::parse_seek_line(line, frame);
        const QDateTime moment =
            parsed ? LocalMinute::moment_of(frame.timestamp(), previous, false) : QDateTime();
        const QString key = moment.isValid() ? minute_key(moment) : identity;
        if (pieces.isEmpty() || (key != identity && !key.isEmpty())) {
            pieces.append(Piece{moment.isValid() ? moment : pair_moment, {}, 0});
            identity = key;
        }
        if (moment.isValid())
            previous = moment;
        pieces.last().lines += line;
        pieces.last().bytes += parsed ? qMax<qint64>(0, frame.size()) : 0;
    }
    seek.close();
    if (pieces.size() < 2)
        return bases;
    log(QStringLiteral("[INFO] RODavidadiz :: run :: last pictures cross into ") + QString::number(pieces.size() - 1)
        + QStringLiteral(" more minute(s)"));
    // The later pieces first, read from the data file at their offsets; the
    // current pair is then cut to its own minute.
    qint64 offset = pieces.first().bytes;
    bool ok = true;
    for (qsizetype i = 1; i < pieces.size() && ok; ++i) {
        const QString base = output_folder + minute_base_name(pieces.at(i).moment);
        if (!video.seek(offset)) {
            ok = false;
            break;
        }
        const QByteArray data = video.read(pieces.at(i).bytes);
        offset += pieces.at(i).bytes;
        QFile piece_video(working_path(base, ".kwvideo"));
        QFile piece_seek(working_path(base, ".kwseek"));
        ok = data.size() == pieces.at(i).bytes && piece_video.open(QIODevice::WriteOnly | QIODevice::Truncate)
            && piece_seek.open(QIODevice::WriteOnly | QIODevice::Truncate)
            && piece_video.write(data) == data.size()
            && piece_seek.write(pieces.at(i).lines) == pieces.at(i).lines.size();
        piece_video.close();
        piece_seek.close();
        ok = ok && piece_video.error() == QFileDevice::NoError && piece_seek.error() == QFileDevice::NoError;
        bases << base;
        KW_Transcode_log::write_log(output_folder, QStringLiteral("Open output video file       :: ") + base
                                        + QStringLiteral(".kwvideo"));
    }
    video.close();
    QFile first_seek(working_path(minute_base_path, ".kwseek"));
    ok = ok && QFile::resize(working_path(minute_base_path, ".kwvideo"), pieces.first().bytes)
        && first_seek.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && first_seek.write(pieces.first().lines) == pieces.first().lines.size();
    first_seek.close();
    if (!ok || first_seek.error() != QFileDevice::NoError) {
        fail(QStringLiteral("[ERROR] RODavidadiz :: run :: failed to write ") + minute_base_path,
             QStringLiteral("Echec d'ecriture du fichier video."));
        return QStringList();
    }
    return bases;
}

void KW_Transcode::note_reached(const AVPacket *packet)
{
    if (packet->stream_index < 0 || unsigned(packet->stream_index) >= format_context->nb_streams)
        return;
    const int64_t at = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (at == AV_NOPTS_VALUE)
        return;
    const AVRational base = format_context->streams[packet->stream_index]->time_base;
    const int64_t end = av_rescale_q(at + std::max<int64_t>(0, packet->duration), base, AV_TIME_BASE_Q);
    if (reached_end == AV_NOPTS_VALUE || end > reached_end)
        reached_end = end;
}

bool KW_Transcode::end_of_input()
{
    ffmpeg_handles::PacketPtr packet(av_packet_alloc());
    if (!packet) {
        fail(QStringLiteral("[ERROR] RODavidadiz :: run :: Could not allocate packet"), QString());
        return false;
    }
    bool read_failed = false;
    while (running.load()) {
        const int ret = av_read_frame(format_context.get(), packet.get());
        if (ret < 0) {
            if (ret != AVERROR_EOF) {
                read_failed = true;
                log(QStringLiteral("[WARN] RODavidadiz :: run :: input read ended : ") + ffmpeg_text(ret));
            }
            break;
        }
        note_reached(packet.get());
        const bool ok = packet->stream_index != video_stream_index || decode_packet(packet.get());
        av_packet_unref(packet.get());
        if (!ok)
            return false;
    }
    // The pictures the decoder still holds belong to the last minutes.
    if (running.load() && !decode_packet(nullptr))
        return false;

    const bool stopped = !running.load();
    if (encoder) {
        log("[INFO] RODavidadiz :: run :: end encoder");
        // A stop aborts at once: what the encoder still holds is dropped
        // rather than waited for.
        const bool drained = stopped || encoder->end_encoding();
        encoder.reset();
        QFile::remove(scratch_output);
        if (!drained) {
            close_pair(true);
            error_text = QStringLiteral("Echec d'encodage de la frame");
            return false;
        }
    }
    if (!close_pair(true))
        return false;

    if (!stopped) {
        // The encoder's last pictures all went into the current pair: those
        // of later minutes get pairs of their own, like any other cut.
        const QStringList bases = split_flushed_minutes();
        if (bases.isEmpty())
            return false;
        for (const QString &base : bases) {
            if (!publish_pair(base))
                return false;
            emit minute_finished(input_path, base, row_widget);
        }
        // A file cut short (a copy stopped midway, a damaged end) decodes
        // up to where it stops: what was there is sent, and the row says
        // the rest was missing.
        // A count the container states is held to; without one, the time
        // its packets reached against the duration it states: a variable
        // rate or a sound that outlasts the picture is no missing part.
        const int64_t slack = std::max<int64_t>(2, output_fps);
        const int64_t expected = stated_frames > 0 ? int64_t(stated_frames) : promised_frames;
        const bool short_count = stated_frames > 0 && int64_t(pictures_decoded) + slack < expected;
        const bool short_time = stated_frames <= 0 && promised_end > 0
            && (reached_end == AV_NOPTS_VALUE || reached_end + AV_TIME_BASE < promised_end);
        if (read_failed || short_count || short_time) {
            ended_early.store(true);
            log(QStringLiteral("[WARN] RODavidadiz :: run :: source ended early :: ") + QString::number(pictures_decoded)
                + QStringLiteral(" / ") + QString::number(expected) + QStringLiteral(" :: ") + input_path);
            show_text(QStringLiteral("Encodage termine - fichier source incomplet (") + QString::number(pictures_decoded)
                      + QStringLiteral(" images sur ")
                      + QString::number(expected > 0 ? expected : frame_count)
                      + QStringLiteral(")  [") + input_path + QStringLiteral("]"));
        } else {
            show_text(QStringLiteral("Encodage termine  [") + input_path + QStringLiteral("]"));
        }
        emit finished(input_path, row_widget);
        const QString took = QTime(0, 0).addMSecs(elapsed.elapsed()).toString(QStringLiteral("hh:mm:ss"));
        KW_Transcode_log::write_log(output_folder,
                                    QStringLiteral("End of file reached :: ") + input_path + QStringLiteral(" in ") + took);
        log(QStringLiteral("[INFO] RODavidadiz :: run :: end of file reached ") + input_path);
        log(QStringLiteral("[INFO] RODavidadiz :: run :: stop time :: ")
            + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmsszzz")));
        log(QStringLiteral("[INFO] RODavidadiz :: run :: diff time ::  ")
            + QString::number(wall_start.secsTo(QDateTime::currentDateTime())));
    }
    return true;
}
