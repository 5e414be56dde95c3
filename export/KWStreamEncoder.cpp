/*
 * Encodes pictures with FFmpeg and writes them either into a container or, when the caller passes
 * a data file, an index file and a frame time, as raw payloads with one index line each.
 * init_encoder() opens everything once; encode_frame() then runs prepare_picture(), burn_in() and
 * receive_packets() for each picture, and end_encoding() flushes the codec and closes the output.
 * A container file is written under a working name and gets its real one from commit_as(), which
 * needs an end_encoding() that succeeded. A write failure is final: write_error makes
 * encode_frame() refuse further pictures and end_encoding() return false.
 */
#include "export/KWStreamEncoder.h"

#include "app/Log.h"
#include "export/FfmpegInput.h"
#include "export/WorkingFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

namespace {

struct CodecRow
{
    const char *name;
    AVCodecID id;
    const char *fallback_muxer; // used when the output path names no container
    AVPixelFormat pixel_format;
    const char *index_text;     // codec field of the index lines
};

const CodecRow kCodecs[] = {
    {"mjpeg", AV_CODEC_ID_MJPEG, "mjpeg", AV_PIX_FMT_YUVJ420P, "frame/jpeg"},
    {"libx264", AV_CODEC_ID_H264, "h264", AV_PIX_FMT_YUV420P, "frame/h264"},
    {"mpeg4", AV_CODEC_ID_MPEG4, "m4v", AV_PIX_FMT_YUV420P, "frame/mpeg4"},
    {"hevc", AV_CODEC_ID_HEVC, "hevc", AV_PIX_FMT_YUV420P, "frame/h265"},
    {"av1", AV_CODEC_ID_AV1, "av1", AV_PIX_FMT_YUV420P, "frame/av1"},
    {"vp9", AV_CODEC_ID_VP9, "vp9", AV_PIX_FMT_YUV420P, "frame/vp9"},
    {"raw", AV_CODEC_ID_RAWVIDEO, nullptr, AV_PIX_FMT_YUV420P, ""},
};

const CodecRow *codec_row(const QString &name)
{
    for (const CodecRow &row : kCodecs)
        if (name == QLatin1String(row.name))
            return &row;
    return nullptr;
}

QString av_error(int code)
{
    char buffer[AV_ERROR_MAX_STRING_SIZE];
    return QString::fromUtf8(ffmpeg_handles::error_text(code, buffer));
}

QString size_text(int w, int h)
{
    return QString::number(w) + QLatin1Char('x') + QString::number(h);
}

} // namespace

KWStreamEncoder::KWStreamEncoder() : QObject(nullptr) {}

// Removes the working file unless commit_as() or keep_unnamed() has marked it as taken.
KWStreamEncoder::~KWStreamEncoder()
{
    // A failed or unfinished output is closed without its trailer; the
    // handles themselves are released by their owners.
    format_context.reset();
    codec_context.reset();
    if (!committed)
        discard();
    log("[INFO] KWStream Encoder :: destruct");
}

bool KWStreamEncoder::commit()
{
    return commit_as(final_path);
}

// Gives the finished file its name, once: a later call returns true without renaming, even for
// another path. A failed rename leaves committed false, so the caller may try another path or call
// keep_unnamed(); otherwise the destructor removes the file. committed_path holds the name really
// given.
bool KWStreamEncoder::commit_as(const QString &path)
{
    if (committed)
        return true;
    if (!ended_whole) {
        log(QStringLiteral("[ERROR] KWStream Encoder :: commit :: output not ended whole, not named ") + path);
        return false;
    }
    if (working_path.isEmpty()) {
        committed = true; // a container with no file of its own
        return true;
    }
    // Replaced in one step where the user chose to (never a moment with
    // neither, never a half-written one under its name); else a file there
    // stays, and the output takes a free name beside it.
    QString named;
    if (!WorkingFile::publish(working_path, path, existing, &named)) {
        log(QStringLiteral("[ERROR] KWStream Encoder :: commit :: could not rename ") + working_path
            + QStringLiteral(" to ") + path);
        return false;
    }
    committed = true;
    committed_path = named;
    return true;
}

// Hands the finished working file to the caller under its hidden name, for instance after a rename
// failed. Setting committed keeps discard() and the destructor from removing it. The result is
// empty when the output is not whole, is already taken or has no file of its own.
QString KWStreamEncoder::keep_unnamed()
{
    if (committed || !ended_whole || working_path.isEmpty())
        return QString();
    committed = true;
    return working_path;
}

// Drops an output that has not been taken. The format context is gone afterwards, so
// end_encoding() and write_packet() return false from then on.
void KWStreamEncoder::discard()
{
    if (committed || working_path.isEmpty())
        return;
    // Closed first: a stopped output still open is flushed no further.
    format_context.reset();
    if (QFile::exists(working_path) && !QFile::remove(working_path))
        log(QStringLiteral("[WARN] KWStream Encoder :: could not remove the unfinished output ") + working_path);
}

// Has to come before the first index packet: advance_clock() takes the clock as its origin there
// and later computes times from that origin, not from this value.
void KWStreamEncoder::set_start_datetime(const QDateTime &start)
{
    clock = start;
}

// Prepares container, codec, file and header in that order, and returns false at the first
// failure. error() carries -8 when the container cannot be used, -6 when the encoder is missing or
// does not open, and -9 when the file or its header cannot be written; other failures are only
// logged. Once a codec context exists, a further call is refused, even if this one failed later
// on.
bool KWStreamEncoder::init_encoder(const QString &path, const QString &name, int rate, int frames_per_second,
                                   int w, int h, bool burn, const QString &burn_in_size, int source_format)
{
    log(QStringLiteral("[INFO] KWStream Encoder :: init encoder :: video codec ") + name);
    if (codec_context) {
        log("[ERROR] KWStream Encoder :: init encoder :: already initialised");
        return false;
    }
    output_path = path.toLocal8Bit();
    final_path = path;
    codec_name = name;
    burn_in_enabled = burn;

    const CodecRow *row = codec_row(name);
    if (!row) {
        log(QStringLiteral("[ERROR] KWStream Encoder :: init encoder :: Failed to set video codec ") + name);
        return false;
    }
    index_codec_text = QString::fromLatin1(row->index_text);

    // Another word leaves the point size as it was; burn_in() sets a size only when it is above 0.
    if (burn_in_size == QLatin1String("small"))
        burn_in_point_size = 12;
    else if (burn_in_size == QLatin1String("normal"))
        burn_in_point_size = 16;
    else if (burn_in_size == QLatin1String("large"))
        burn_in_point_size = 20;
    else if (burn_in_size == QLatin1String("extralarge"))
        burn_in_point_size = 26;
    bit_rate = rate;
    width = w;
    height = h;
    fps = frames_per_second;
    source_pixel_format = source_format;
    log(QStringLiteral("[INFO] KWStream Encoder :: init encoder :: fps ") + QString::number(fps));
    log(QStringLiteral("[INFO] KWStream Encoder :: init encoder :: codec size ") + size_text(width, height));
    // A time base of 1/0 or a negative size would reach the codec and muxer
    // as divisions by zero.
    if (fps <= 0) {
        log(QStringLiteral("[ERROR] KWStream Encoder :: init encoder :: invalid frame rate ") + QString::number(fps));
        return false;
    }
    if (width <= 0 || height <= 0) {
        log(QStringLiteral("[ERROR] KWStream Encoder :: init encoder :: invalid size ") + size_text(width, height));
        return false;
    }

    AVFormatContext *out = nullptr;
    // The container is guessed from the file name first: out.mp4 gives MP4. A name that tells
    // nothing falls back on the codec's own muxer, such as a bare H.264 stream for libx264.
    avformat_alloc_output_context2(&out, nullptr, nullptr, output_path.constData());
    if (!out && row->fallback_muxer)
        avformat_alloc_output_context2(&out, nullptr, row->fallback_muxer, output_path.constData());
    format_context.reset(out);
    if (!format_context) {
        log("[ERROR] KWStream Encoder :: init encoder :: Output format allocation error");
        emit error(-8);
        return false;
    }
    // An audio-only or picture-less container cannot take the stream.
    if (format_context->oformat->video_codec == AV_CODEC_ID_NONE
        || avformat_query_codec(format_context->oformat, row->id, FF_COMPLIANCE_NORMAL) == 0) {
        log(QStringLiteral("[ERROR] KWStream Encoder :: init encoder :: Output format allocation error :: container ")
            + QString::fromUtf8(format_context->oformat->name) + QStringLiteral(" cannot hold ") + name);
        format_context.reset();
        emit error(-8);
        return false;
    }

    log("[INFO] KWStream Encoder :: init encoder :: Add video stream");
    codec = avcodec_find_encoder(row->id);
    if (!codec) {
        log("[ERROR] KWStream Encoder :: init encoder :: Could not find encoder");
        emit error(-6);
        return false;
    }
    stream = avformat_new_stream(format_context.get(), nullptr);
    if (!stream) {
        log("[ERROR] KWStream Encoder :: add video stream :: Could not allocate stream");
        return false;
    }
    stream->id = int(format_context->nb_streams) - 1;
    codec_context.reset(avcodec_alloc_context3(codec));
    if (!codec_context) {
        log("[ERROR] KWStream Encoder :: add video stream :: Could not alloc an encoding context");
        return false;
    }

    AVCodecContext *c = codec_context.get();
    // One tick per frame.
    const AVRational frame_rate = exact_rate.num > 0 && exact_rate.den > 0 ? exact_rate : AVRational{fps, 1};
    // The inverse of the rate: 25 pictures a second give 1/25, an exact rate of 30000/1001 gives
    // 1001/30000, which the whole number fps could not express.
    c->time_base = av_inv_q(frame_rate);
    c->framerate = frame_rate;
    c->codec_type = AVMEDIA_TYPE_VIDEO;
    c->gop_size = fps; // one key picture per second
    c->width = width;
    c->height = height;
    c->codec_id = row->id;
    c->thread_count = 0; // as many as the codec finds useful
    c->pix_fmt = row->pixel_format;
    if (row->id == AV_CODEC_ID_H264 || row->id == AV_CODEC_ID_HEVC || row->id == AV_CODEC_ID_AV1) {
        log(QStringLiteral("[INFO] KWStream Encoder :: init encoder :: init codec context for ") + name);
    } else {
        c->qmin = 2;
        c->qmax = 31;
        c->max_qdiff = 1;
        c->rc_max_rate = 0;
        c->rc_min_rate = 0;
    }
    if (row->id == AV_CODEC_ID_H264 || row->id == AV_CODEC_ID_HEVC || row->id == AV_CODEC_ID_VP9)
        av_opt_set(c->priv_data, "crf", "10", 0);
    // libvpx reads a CRF with a bit-rate target as a cap ("constrained
    // quality"); bit rate 0 makes it constant quality like the others.
    if (row->id == AV_CODEC_ID_VP9)
        c->bit_rate = 0;
    // MP4, WebM, Matroska and AVI keep the parameter sets in the stream
    // header; without the flag players cannot decode the first pictures.
    if (format_context->oformat->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    log(QStringLiteral("[INFO] KWStream Encoder :: init encoder :: Find for encoder ") + name);
    int ret = avcodec_open2(c, codec, nullptr);
    if (ret < 0) {
        log(QStringLiteral("[ERROR] KWStream Encoder :: init encoder :: Could not open encoder ") + av_error(ret));
        emit error(-6);
        return false;
    }
    // Copied only after opening, because a global header is produced by avcodec_open2() and the
    // muxer takes it from these parameters.
    if (avcodec_parameters_from_context(stream->codecpar, c) < 0) {
        log("[ERROR] KWStream Encoder :: init encoder :: fail to copy parameters ");
        return false;
    }
    // Only a wish: avformat_write_header() may choose another time base, which is why
    // receive_packets() rescales its packets.
    stream->time_base = c->time_base;
    stream->avg_frame_rate = c->framerate;

    av_dump_format(format_context.get(), 0, output_path.constData(), 1);
    log("[INFO] KWStream Encoder :: init encoder :: IO Open");
    if (!(format_context->oformat->flags & AVFMT_NOFILE)) {
        // A device or a pipe is written as it is: it has no name to take.
        const QFileInfo chosen(path);
        // Something that exists but is no regular file, such as a named pipe, is opened directly.
        // working_path stays empty, so discard() cannot remove it.
        const bool named_as_is = chosen.exists() && !chosen.isFile();
        if (!named_as_is) {
            // Its own hidden name: the same export asked twice to one name
            // never writes into, nor removes, the other's.
            working_path = WorkingFile::create_beside(path);
            if (working_path.isEmpty()) {
                log(QStringLiteral("[ERROR] KWStream Encoder :: Could not open ") + path);
                emit error(-9);
                return false;
            }
        }
        ret = FfmpegInput::open_output_file(format_context.get(), named_as_is ? path : working_path);
        if (ret < 0) {
            log(QStringLiteral("[ERROR] KWStream Encoder :: Could not open ") + path);
            emit error(-9);
            return false;
        }
    }
    ret = avformat_write_header(format_context.get(), nullptr);
    if (ret < 0) {
        log(QStringLiteral("[ERROR] KWStream Encoder :: init encoder :: header not written :: ") + av_error(ret));
        emit error(-9);
        return false;
    }
    header_written = true;
    log("[INFO] KWStream Encoder :: init encoder :: Initialisation DONE");

    encoder_picture.reset(av_frame_alloc());
    passed_picture.reset(av_frame_alloc());
    if (!encoder_picture || !passed_picture) {
        log("[ERROR] KWStream Encoder :: init encoder :: picture not allocated");
        return false;
    }
    encoder_picture->format = c->pix_fmt;
    encoder_picture->width = c->width;
    encoder_picture->height = c->height;
    if (av_frame_get_buffer(encoder_picture.get(), 0) < 0) {
        log("[ERROR] KWStream Encoder :: init encoder :: picture not allocated");
        return false;
    }
    return true;
}

// Leaves in passed_picture a reference to what the codec will get: the source's own buffers when
// nothing has to change, otherwise encoder_picture after conversion. The target size and format
// are those of the codec context and stay fixed for the whole output.
bool KWStreamEncoder::prepare_picture(const AVFrame *picture, int w, int h)
{
    AVCodecContext *c = codec_context.get();
    const int format = picture->format >= 0 ? picture->format : source_pixel_format;
    if (w <= 0 || h <= 0 || format < 0 || !picture->data[0]) {
        log(QStringLiteral("[ERROR] KWStream Encoder :: encode frame :: unusable picture ") + size_text(w, h));
        return false;
    }
    // The picture goes to the codec as it is when nothing is to change:
    // a reference, no copy.
    if (!burn_in_enabled && w == c->width && h == c->height && format == c->pix_fmt && picture->buf[0]) {
        av_frame_unref(passed_picture.get());
        if (av_frame_ref(passed_picture.get(), picture) < 0)
            return false;
        return true;
    }
    if (w != width || h != height || format != source_pixel_format) {
        // A camera may change its size or pixel format mid-export: such
        // pictures are converted to the encoder's, never handed over raw.
        log(QStringLiteral("[INFO] KWStream Encoder :: encode frame :: source picture now %1 format %2")
                .arg(size_text(w, h))
                .arg(format));
        // From now on these members describe the source; the encoder's size is read from the codec
        // context.
        width = w;
        height = h;
        source_pixel_format = format;
    }
    // sws_getCachedContext() returns the same scaler while the parameters are unchanged and frees
    // it otherwise, so the owner must let go of it first or it would be freed twice.
    to_encoder_scaler.reset(sws_getCachedContext(to_encoder_scaler.release(), w, h, AVPixelFormat(format), c->width,
                                                 c->height, c->pix_fmt, SWS_SPLINE, nullptr, nullptr, nullptr));
    if (!to_encoder_scaler) {
        log("[ERROR] KWStream Encoder :: encode frame :: no scaler for the picture");
        return false;
    }
    // The codec may still hold the previous picture (look-ahead).
    if (av_frame_make_writable(encoder_picture.get()) < 0)
        return false;
    sws_scale(to_encoder_scaler.get(), picture->data, picture->linesize, 0, h, encoder_picture->data,
              encoder_picture->linesize);
    // The reference shares memory with encoder_picture, so what burn_in() paints there afterwards
    // is also in the picture sent.
    av_frame_unref(passed_picture.get());
    return av_frame_ref(passed_picture.get(), encoder_picture.get()) >= 0;
}

// Paints label and time on a black band at the top of encoder_picture, which prepare_picture() has
// filled because burn-in rules out the direct path. band_rows is negative until the first picture,
// 0 when no band can be drawn, else the band's height. The method returns true in each case, so a
// missing band does not stop the export.
bool KWStreamEncoder::burn_in(const QString &burn_in_time, const QString &burn_in_label)
{
    // Fonts exist only with a GUI application; headless tools export
    // without the band rather than abort.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        if (band_rows < 0)
            log("[WARN] KWStream Encoder :: encode frame :: no GUI application, pictures exported without burn-in");
        band_rows = 0;
        return true;
    }
    AVCodecContext *c = codec_context.get();
    QFont font;
    if (burn_in_point_size > 0)
        font.setPointSize(burn_in_point_size);
    if (band_rows < 0) {
        // The band is black from top to 1.5 line heights whatever lies
        // beneath, so only its rows are converted, painted and put back.
        const QImage probe(1, 1, QImage::Format_RGB32);
        const int line = QFontMetrics(font, &probe).height();
        // Rounded up to an even number, as 4:2:0 pictures share one chroma row between two rows: a
        // line height of 19 gives 28, 21 gives 31 and then 32. A very low picture limits the band
        // to its own height.
        band_rows = qMin(c->height, (int(1.5 * line) + 1) & ~1);
        burn_in_picture.resize(qsizetype(4) * c->width * band_rows);
        to_bgra_scaler.reset(sws_getContext(c->width, band_rows, c->pix_fmt, c->width, band_rows, AV_PIX_FMT_BGRA,
                                            SWS_SPLINE, nullptr, nullptr, nullptr));
        from_bgra_scaler.reset(sws_getContext(c->width, band_rows, AV_PIX_FMT_BGRA, c->width, band_rows, c->pix_fmt,
                                              SWS_SPLINE, nullptr, nullptr, nullptr));
        if (!to_bgra_scaler || !from_bgra_scaler) {
            log("[ERROR] KWStream Encoder :: encode frame :: no burn-in scaler");
            band_rows = 0;
        }
    }
    if (band_rows <= 0)
        return true;

    uint8_t *bgra[4] = {reinterpret_cast<uint8_t *>(burn_in_picture.data()), nullptr, nullptr, nullptr};
    int bgra_stride[4] = {4 * c->width, 0, 0, 0};
    sws_scale(to_bgra_scaler.get(), encoder_picture->data, encoder_picture->linesize, 0, band_rows, bgra,
              bgra_stride);
    // Wraps the buffer without copying, so the painter draws straight into burn_in_picture; the
    // RGB32 layout matches BGRA bytes on little-endian machines.
    QImage image(bgra[0], c->width, band_rows, bgra_stride[0], QImage::Format_RGB32);
    if (image.isNull())
        return true;
    {
        // Lives in its own block so that painting has ended before the rows are converted back.
        QPainter painter(&image);
        painter.setFont(font);
        const int line = painter.fontMetrics().height();
        painter.fillRect(QRect(0, 0, c->width, int(1.5 * line)), Qt::black);
        painter.setPen(Qt::white);
        // A time ending in 235959123 is shown as 23:59:59:123; a text that does not parse is shown
        // as it came.
        QString text = QDateTime::fromString(burn_in_time, QStringLiteral("yyyyMMddHHmmsszzz"))
                           .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss:zzz"));
        if (text.isEmpty())
            text = burn_in_time;
        if (!burn_in_label.isEmpty())
            text = burn_in_label + QStringLiteral(" | ") + text;
        painter.drawText(QRect(2, line / 4, c->width, line), 0, text);
    }
    sws_scale(from_bgra_scaler.get(), bgra, bgra_stride, 0, band_rows, encoder_picture->data,
              encoder_picture->linesize);
    return true;
}

// Sends one picture to the codec and writes whatever packets come out. True does not mean that
// this picture is written: the codec may hold it until later pictures or end_encoding(). pts
// counts picture intervals in the codec's time base.
bool KWStreamEncoder::encode_frame(const AVFrame *picture, int w, int h, const QString &burn_in_time,
                                   const QString &burn_in_label, int pts, FILE *data_file, FILE *index_file,
                                   QDateTime *frame_time)
{
    if (!codec_context || !header_written || ended || !picture) {
        log("[ERROR] KWStream Encoder :: Error sending a frame for encoding :: encoder not ready");
        return false;
    }
    if (write_error)
        return false;
    if (!prepare_picture(picture, w, h))
        return false;
    if (burn_in_enabled && !burn_in(burn_in_time, burn_in_label))
        return false;

    // The codec and the muxers need strictly growing times.
    int64_t next = pts;
    // After 7, a pts of 5 is sent as 8 and one of 8 as 9, while a jump to 12 stays 12. INT64_MIN
    // means that no picture has been sent.
    if (last_pts != INT64_MIN && next <= last_pts)
        next = last_pts + 1;
    last_pts = next;
    AVFrame *sent = passed_picture.get();
    sent->pts = next;
    // A decoder's picture type would force key pictures where the source had them.
    sent->pict_type = AV_PICTURE_TYPE_NONE;
    const int ret = avcodec_send_frame(codec_context.get(), sent);
    // The codec has its own reference by now; keeping this one would make encoder_picture look
    // shared and force a new buffer for the next picture.
    av_frame_unref(sent);
    if (ret == AVERROR_EOF) {
        log("[INFO] KWStream Encoder :: send frame EOF.");
        return true;
    }
    if (ret < 0) {
        log("[ERROR] KWStream Encoder :: Error sending a frame for encoding");
        return false;
    }
    return receive_packets(data_file, index_file, frame_time);
}

// Takes packets until the codec has no more to give. With all three index arguments they go to
// write_index_packet(), with one missing to the container.
bool KWStreamEncoder::receive_packets(FILE *data_file, FILE *index_file, QDateTime *frame_time)
{
    const bool to_index = data_file && index_file && frame_time;
    // end_encoding() flushes into the same files, so these pointers must stay valid until it has
    // returned.
    if (to_index) {
        index_mode = true;
        last_data_file = data_file;
        last_index_file = index_file;
        last_frame_time = frame_time;
    }
    ffmpeg_handles::PacketPtr packet(av_packet_alloc());
    if (!packet) {
        log("[ERROR] KWStream Encoder :: Error on packet alloc");
        return false;
    }
    for (;;) {
        const int ret = avcodec_receive_packet(codec_context.get(), packet.get());
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return true;
        if (ret < 0) {
            log(QStringLiteral("[ERROR] KWStream Encoder :: receive packet :: ") + av_error(ret));
            return false;
        }
        if (to_index) {
            if (!write_index_packet(packet.get(), data_file, index_file, frame_time))
                return false;
        } else {
            // From one tick per picture to the muxer's ticks: with 1/25 and a stream at 1/12800,
            // time 3 becomes 3 * 12800 / 25 = 1536.
            av_packet_rescale_ts(packet.get(), codec_context->time_base, stream->time_base);
            packet->stream_index = stream->index;
            const int written = av_write_frame(format_context.get(), packet.get());
            if (written < 0) {
                av_packet_unref(packet.get());
                fail_write(QStringLiteral("write frame"), written);
                return false;
            }
        }
        av_packet_unref(packet.get());
    }
}

// Sets clock to the time of this packet, counted from the first one, which takes the start time
// itself and leaves frame_time unchanged. Packets arrive in decoding order, so the decoding time
// is used: with B-pictures the display time jumps back and forth.
void KWStreamEncoder::advance_clock(const AVPacket *packet, QDateTime *frame_time)
{
    if (!clock.isValid()) {
        log("[WARN] KWStream Encoder :: index clock without start date-time, using the current time");
        clock = QDateTime::currentDateTime();
    }
    const int64_t dts = packet->dts != AV_NOPTS_VALUE ? packet->dts : (packet->pts != AV_NOPTS_VALUE ? packet->pts : 0);
    if (!have_first_dts) {
        have_first_dts = true;
        first_dts = dts;
        previous_ms = 0;
        clock_origin = clock;
        return;
    }
    // Milliseconds from the first packet, exact in the codec's integer time
    // base: no drift over long videos, no loss when times grow large.
    const int64_t ms = av_rescale_q(dts - first_dts, codec_context->time_base, AVRational{1, 1000});
    // At 30000/1001 pictures a second the first steps are 33, 34 and 33 ms (totals 33, 67, 100):
    // rounding applies to the total and does not add up.
    const int64_t step = ms - previous_ms;
    if (step == 0)
        return;
    previous_ms = ms;
    clock = clock_origin.addMSecs(ms);
    // The caller's frame time runs one picture interval ahead of the last
    // line: it decides when the next minute's files begin.
    *frame_time = clock.addMSecs(step);
}

// Writes the payload to the data file, then its line to the index: time, video1, codec text, size,
// key flag and byte count, parted by colons. The payload goes first so that a failed write leaves
// no line for it. The clock is advanced before both, as the line carries this packet's own time.
bool KWStreamEncoder::write_index_packet(AVPacket *packet, FILE *data_file, FILE *index_file, QDateTime *frame_time)
{
    advance_clock(packet, frame_time);
    // Each payload of a recording must decode on its own from a key
    // picture: when the parameter sets went into a global header, they are
    // put back in front of key pictures.
    const bool key = packet->flags & AV_PKT_FLAG_KEY;
    const bool prefix = key && (codec_context->flags & AV_CODEC_FLAG_GLOBAL_HEADER) && codec_context->extradata_size > 0
        && (codec_context->codec_id == AV_CODEC_ID_H264 || codec_context->codec_id == AV_CODEC_ID_HEVC);
    // The line counts what is really written: a 5000 byte key picture with 40 bytes of parameter
    // sets is entered as 5040.
    const int size = packet->size + (prefix ? codec_context->extradata_size : 0);
    if (prefix
        && std::fwrite(codec_context->extradata, 1, size_t(codec_context->extradata_size), data_file)
            != size_t(codec_context->extradata_size)) {
        fail_write(QStringLiteral("write data file"), AVERROR(EIO));
        return false;
    }
    if (packet->size > 0 && std::fwrite(packet->data, 1, size_t(packet->size), data_file) != size_t(packet->size)) {
        fail_write(QStringLiteral("write data file"), AVERROR(EIO));
        return false;
    }
    const QByteArray line = (clock.toString(QStringLiteral("yyyyMMddHHmmsszzz")) + QStringLiteral(":video1:")
                             + index_codec_text + QLatin1Char(':') + size_text(codec_context->width, codec_context->height)
                             + QLatin1Char(':') + (key ? QLatin1Char('1') : QLatin1Char('0')) + QLatin1Char(':')
                             + QString::number(size) + QLatin1Char('\n'))
                                .toUtf8();
    if (std::fwrite(line.constData(), 1, size_t(line.size()), index_file) != size_t(line.size())) {
        fail_write(QStringLiteral("write index file"), AVERROR(EIO));
        return false;
    }
    return true;
}

// Each failure is logged, but only the first sets the flags and emits error(), so the receiver
// hears of it once.
void KWStreamEncoder::fail_write(const QString &what, int code)
{
    log(QStringLiteral("[ERROR] KWStream Encoder :: ") + what + QStringLiteral(" failed :: ") + av_error(code));
    if (!write_error) {
        write_error = true;
        // AVUNERROR() turns FFmpeg's negative code back into the system's errno value before the
        // test for a full disk.
        no_room = code < 0 && WorkingFile::is_out_of_space(AVUNERROR(code));
        emit error(-9);
    }
}

// Ends the output in a fixed order: flush the codec, write the trailer, close the file. It works
// once; a second call returns false whatever the first returned. The result is kept in
// ended_whole, without which commit_as() and keep_unnamed() refuse the file.
bool KWStreamEncoder::end_encoding()
{
    log("[INFO] KWStream Encoder :: end_encoding");
    if (ended || !format_context || !header_written)
        return false;
    ended = true;
    bool ok = !write_error;
    if (codec_context && header_written && !write_error) {
        // Pictures the codec still holds (look-ahead, B-pictures) belong to
        // the output: flush them before the trailer.
        if (avcodec_send_frame(codec_context.get(), nullptr) >= 0) {
            if (index_mode)
                ok = receive_packets(last_data_file, last_index_file, last_frame_time) && ok;
            else
                ok = receive_packets(nullptr, nullptr, nullptr) && ok;
        }
    }
    if (header_written) {
        // Called after a write error too, because it also frees what the muxer allocated when the
        // header was written.
        const int ret = av_write_trailer(format_context.get());
        if (ret < 0) {
            fail_write(QStringLiteral("write trailer"), ret);
            ok = false;
        }
    }
    if (format_context->pb && !(format_context->oformat->flags & AVFMT_NOFILE)) {
        // Read before avio_closep(), which frees the context. The error stays recorded there, so a
        // write that failed earlier without being reported still counts here.
        const int io_error = format_context->pb->error;
        const int ret = avio_closep(&format_context->pb);
        if (ret < 0 || io_error < 0) {
            fail_write(QStringLiteral("close output"), ret < 0 ? ret : io_error);
            ok = false;
        }
    }
    ended_whole = ok && !write_error;
    return ended_whole;
}

// Adds bytes that are already encoded to the container, without passing through the codec. The
// data is copied, so the caller keeps its buffer. Nothing is accepted before the header or after
// end_encoding().
bool KWStreamEncoder::write_packet(const uint8_t *data, int size)
{
    if (!format_context || !stream || !header_written || ended || !data || size <= 0)
        return false;
    ffmpeg_handles::PacketPtr packet(av_packet_alloc());
    if (!packet)
        return false;
    if (av_new_packet(packet.get(), size) < 0)
        return false;
    std::memcpy(packet->data, data, size_t(size));
    const AVRational tb = codec_context ? codec_context->time_base : AVRational{1, qMax(1, fps)};
    packet->pts = packet->dts = av_rescale_q(1, tb, stream->time_base);
    packet->stream_index = stream->index;
    log("[INFO] KWStream Encoder :: write frame");
    const int ret = av_write_frame(format_context.get(), packet.get());
    log("[INFO] KWStream Encoder :: packet unref");
    if (ret < 0) {
        fail_write(QStringLiteral("write frame"), ret);
        return false;
    }
    return true;
}
