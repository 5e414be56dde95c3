/*
 * Decodes compressed packets with FFmpeg, one packet in and at most one picture out, and can
 * convert the picture to BGRA at its own size. A successful open has to come before decode, and
 * opening again first frees the codec in use. The decoded picture stays in m_picture, which the
 * next receive overwrites, so a caller given that frame unscaled must be done with it by the next
 * decode. Destruction marks the decoder as closing, drains what the codec still holds, then frees
 * it.
 */
#include "live/VideoDecoder.h"

#include "app/Log.h"
#include "live/DecoderPicturePool.h"
#include "live/Frame.h"
#include "live/KWScaler.h"
#include "live/RepeatedWarning.h"

#include <QString>

extern "C" {
#include <libavutil/opt.h>
}

namespace {

struct PacketDeleter
{
    // av_packet_free nulls the pointer it is given, here the by-value parameter, so the
    // unique_ptr's own copy is not touched.
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

struct DictionaryDeleter
{
    void operator()(AVDictionary *dict) const { av_dict_free(&dict); }
};

// Names are matched exactly, case included: "h264" is found, "H264" gives AV_CODEC_ID_NONE, which
// makes open fail.
AVCodecID codec_id_for(const std::string &name)
{
    if (name == "libx264" || name == "h264" || name == "h.264")
        return AV_CODEC_ID_H264;
    if (name == "hevc" || name == "h265" || name == "h.265")
        return AV_CODEC_ID_HEVC;
    if (name == "mpeg4")
        return AV_CODEC_ID_MPEG4;
    if (name == "jpeg" || name == "mjpeg")
        return AV_CODEC_ID_MJPEG;
    // The export writer records these too.
    if (name == "av1")
        return AV_CODEC_ID_AV1;
    if (name == "vp9")
        return AV_CODEC_ID_VP9;
    return AV_CODEC_ID_NONE;
}

// FFmpeg's own AV1 decoder needs a hardware back end; the software ones
// come first.
const AVCodec *find_decoder(AVCodecID id)
{
    if (id == AV_CODEC_ID_AV1) {
        for (const char *name : {"libdav1d", "libaom-av1"})
            if (const AVCodec *c = avcodec_find_decoder_by_name(name))
                return c;
    }
    // Also reached for AV1 when the FFmpeg build has neither library, as the lookup by name then
    // gives null.
    return avcodec_find_decoder(id);
}

} // namespace

VideoDecoder::VideoDecoder()
    : m_scaler(std::make_unique<KWScaler>())
    , m_corrupt(std::make_unique<RepeatedWarning>(QStringLiteral("[WARN] Video Decoder :: decode frame :: FRAME IS CORRUPTED"),
                                                  [](const QString &line) { log(line); }))
{
}

VideoDecoder::~VideoDecoder()
{
    // From here open and decode return early; drain does not look at the flag and still runs.
    m_closing = true;
    const int count = drain();
    if (count > 0)
        log(QStringLiteral("[INFO] Video Decoder [%1] :: destruction :: drained %2 pending frames before free_context")
                .arg(QString::fromStdString(m_id))
                .arg(count));
    free_codec();
    m_scaler.reset();
}

// Throws away the pictures the codec still holds and returns how many there were. The null packet
// tells the codec that the stream has ended, so it gives up the pictures it kept back for
// reordering. The flush afterwards is needed because an ended codec takes no more packets until it
// is reset.
int VideoDecoder::drain()
{
    if (!m_context)
        return 0;
    int count = 0;
    if (avcodec_send_packet(m_context, nullptr) < 0) {
        avcodec_flush_buffers(m_context);
    } else {
        AVFrame *scratch = av_frame_alloc();
        while (scratch && avcodec_receive_frame(m_context, scratch) >= 0) {
            ++count;
            av_frame_unref(scratch);
        }
        av_frame_free(&scratch);
        avcodec_flush_buffers(m_context);
    }
    m_drained += count;
    return count;
}

void VideoDecoder::set_video_quality(int flags)
{
    // -1 keeps the present flags. New ones reach the scaler only at its next setup_scaler, not
    // with the next picture.
    if (flags != -1)
        m_videoQuality = flags;
}

int VideoDecoder::pix_fmt() const
{
    return m_context ? int(m_context->pix_fmt) : -1;
}

// Both FFmpeg free calls null the member they are given, so the null checks in drain and decode
// hold afterwards. The pool is detached while the context still exists.
void VideoDecoder::free_codec()
{
    av_frame_free(&m_picture);
    DecoderPicturePool::detach(m_context);
    avcodec_free_context(&m_context);
}

// A failure after free_codec leaves no context, so decode then returns null until an open
// succeeds; the codec used before is already gone, even when the new name is unknown.
bool VideoDecoder::open(const std::string &codec)
{
    m_codecName = codec;
    AVDictionary *raw_options = nullptr;
    av_dict_set(&raw_options, "discardcorrupt", "1", 0);
    std::unique_ptr<AVDictionary, DictionaryDeleter> options_guard(raw_options);
    if (m_closing)
        return false;
    free_codec();

    const AVCodecID id = codec_id_for(codec);
    const AVCodec *decoder = id == AV_CODEC_ID_NONE ? nullptr : find_decoder(id);
    if (!decoder) {
        log("[ERROR] Video Decoder :: Codec decode NULL");
        return false;
    }
    m_context = avcodec_alloc_context3(decoder);
    if (!m_context) {
        log("[ERROR] Video Decoder :: avcodec_alloc_context3 failed");
        return false;
    }
    m_context->codec_type = AVMEDIA_TYPE_VIDEO;
    m_context->time_base = AVRational{1, 25};
    m_context->thread_count = 1;
    m_context->thread_type = FF_THREAD_FRAME;
    DecoderPicturePool::attach(m_context, m_id);

    // avcodec_open2 replaces the dictionary with one of the options it did not use, so the guard
    // lets go of it and the result is freed by hand.
    AVDictionary *options = options_guard.release();
    const int ret = avcodec_open2(m_context, decoder, &options);
    av_dict_free(&options);
    if (ret < 0) {
        log(QStringLiteral("[ERROR] Video Decoder :: Could not open %1").arg(int(decoder->id)));
        free_codec();
        return false;
    }
    m_picture = av_frame_alloc();
    if (!m_picture) {
        log("[ERROR] Video Decoder :: av_frame_alloc failed");
        free_codec();
        return false;
    }
    // While this is 0, scale_last_picture sets the scaler up even at an unchanged size, and the
    // first picture handed out is logged.
    m_firstPictureDone = 0;
    return true;
}

// The unref drops the previous picture even when the codec has no new one; m_picture is then empty
// and the result negative.
int VideoDecoder::receive_picture()
{
    av_frame_unref(m_picture);
    return avcodec_receive_frame(m_context, m_picture);
}

AVFrame *VideoDecoder::decode(const uint8_t *data, int size, bool scale)
{
    if (!m_context) {
        log("[ERROR] Video Decoder :: decode frame :: codec context is NULL");
        return nullptr;
    }
    PacketPtr packet(av_packet_alloc());
    if (!packet) {
        log("[ERROR] Video Decoder :: decode frame :: av_packet_alloc failed");
        return nullptr;
    }
    if (!data) {
        log("[ERROR] Video Decoder :: decode frame :: buffer image is NULL");
        return nullptr;
    }
    // The packet only borrows the caller's bytes: without a buffer reference, av_packet_free
    // leaves them alone.
    packet->data = const_cast<uint8_t *>(data);
    packet->size = size;
    if (m_closing)
        return nullptr;

    bool got = false;
    int ret = avcodec_send_packet(m_context, packet.get());
    if (ret == AVERROR(EAGAIN)) {
        // The decoder's output is full: take a picture out so the packet is
        // not lost, then hand the packet in again.
        got = receive_picture() >= 0;
        ret = avcodec_send_packet(m_context, packet.get());
        // If the second try fails as well, a picture taken out in between is still returned.
        if (ret < 0 && !got)
            return nullptr;
    } else if (ret < 0) {
        return nullptr;
    }
    // Receiving again after the full-output case would overwrite the picture just taken; the one
    // from this packet comes out in a later call.
    if (!got)
        got = receive_picture() >= 0;
    if (m_closing || !got)
        return nullptr;
    // The sizes used from here on are the context's, so a 1280x720 picture under a context already
    // at 1920x1080 is dropped, before it is counted as corrupt or whole.
    if (m_picture->width != m_context->width || m_picture->height != m_context->height)
        return nullptr;
    // A corrupt picture is still returned; it is only counted for the log.
    if (m_picture->flags & AV_FRAME_FLAG_CORRUPT)
        m_corrupt->seen();
    else
        m_corrupt->passed();

    m_isKeyframe = frame_is_key(m_picture);
    if (!scale) {
        m_width = m_context->width;
        m_height = m_context->height;
        if (!m_firstPictureDone)
            log("[INFO] Video Decoder :: decode frame :: decode success :: return first frame");
        m_firstPictureDone = 1;
        return m_picture;
    }
    return scale_last_picture();
}

AVFrame *VideoDecoder::scale_last_picture()
{
    if (!m_scaler) {
        log("[WARN] Video Decoder :: decode frame :: scaler is NULL");
        return nullptr;
    }
    // data[0] is null when the last receive gave nothing, so an old picture is not converted
    // twice.
    if (!m_context || !m_picture || !m_picture->data[0])
        return nullptr;
    // The scaler's own setup is what is compared: a picture decoded without
    // conversion takes the new size into m_width and m_height first, and a
    // scaler left at the old size stretched a camera's new size to its old.
    if (!m_scaler->is_ready() || !m_firstPictureDone || m_scaler->src_width() != m_context->width
        || m_scaler->src_height() != m_context->height || m_scaler->dst_width() != m_context->width
        || m_scaler->dst_height() != m_context->height) {
        setup_scaler(m_context->width, m_context->height, m_picture->format);
        m_width = m_context->width;
        m_height = m_context->height;
    }
    AVFrame *out = m_scaler->scale_frame(m_picture);
    if (!out) {
        log("[WARN] Video Decoder :: decode frame :: failed to scale frame");
        return nullptr;
    }
    if (!m_firstPictureDone)
        log("[INFO] Video Decoder :: decode frame :: decode success :: return first frame after scale");
    m_firstPictureDone = 1;
    return out;
}

void VideoDecoder::setup_scaler(int w, int h, int src_fmt)
{
    if (w <= 0 || h <= 0)
        return;
    log(QStringLiteral("[INFO]  Video Decoder :: setup_scaler :: %1x%2").arg(w).arg(h));
    m_scaler->set_name(QString::fromStdString(m_id));
    m_scaler->set_video_quality(m_videoQuality);
    // Source and target sizes are equal, so only the pixel format changes. Name and quality are
    // set first, for this setup to use.
    m_scaler->setup_scaler(w, h, w, h, false, src_fmt, AV_PIX_FMT_BGRA);
}
