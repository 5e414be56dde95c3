/*
 * Converts pictures to a wanted size and pixel format through one cached libswscale context, and
 * returns the single output frame that holds the result. setup_scaler builds the context, the
 * output frame and a buffer pool for one geometry; scale_frame and scale_planes call it again when
 * the incoming picture differs, then set the colour details and finish in convert_locked. One
 * non-recursive mutex guards this state, so a function ending in _locked expects the caller to
 * hold it and must not call a method that takes it. Until a setup has succeeded, both conversions
 * return null.
 */
#include "live/KWScaler.h"

#include "app/Log.h"

#include <QMutexLocker>

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

// libswscale has one matrix for both BT.2020 variants, so they share a result. An unspecified or
// unlisted value falls back to the library's default matrix.
int sws_colorspace_from_av(int av_colorspace)
{
    switch (av_colorspace) {
    case AVCOL_SPC_BT709:
        return SWS_CS_ITU709;
    case AVCOL_SPC_FCC:
        return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M:
        return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
        return SWS_CS_BT2020;
    default:
        return SWS_CS_DEFAULT;
    }
}

bool is_full_range_format(int pix_fmt)
{
    return pix_fmt == AV_PIX_FMT_YUVJ420P || pix_fmt == AV_PIX_FMT_YUVJ422P
        || pix_fmt == AV_PIX_FMT_YUVJ444P || pix_fmt == AV_PIX_FMT_YUVJ440P || pix_fmt == AV_PIX_FMT_YUVJ411P;
}

namespace {

// The full-range formats' planes as libswscale wants them named: it warns
// on stderr at every context made for a deprecated "J" format, and the
// range is set apart anyway (apply_colour_details_locked).
AVPixelFormat planes_format(int pix_fmt)
{
    // Only the name changes: plane layout and subsampling are the same, so YUVJ420P data can be
    // read as YUV420P. Other formats, BGRA among them, pass through untouched.
    switch (pix_fmt) {
    case AV_PIX_FMT_YUVJ420P:
        return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
        return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
        return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P:
        return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P:
        return AV_PIX_FMT_YUV411P;
    default:
        return AVPixelFormat(pix_fmt);
    }
}

} // namespace

KWScaler::KWScaler(QObject *parent)
    : QObject(parent)
{
}

KWScaler::~KWScaler()
{
    // Cleared before reset() waits for the mutex, so a conversion that gets the mutex after this
    // point returns null at its own check.
    m_alive = false;
    reset();
}

void KWScaler::set_name(const QString &name)
{
    QMutexLocker locker(&m_mutex);
    m_name = name;
}

void KWScaler::set_video_quality(int flags)
{
    if (!m_alive) {
        log("[WARN] KWScaler :: set video quality called after destructor!");
        return;
    }
    QMutexLocker locker(&m_mutex);
    // The flags are read only when a context is created. With an unchanged geometry setup_scaler
    // keeps its context, so a new quality waits for the next rebuild.
    m_flags = flags;
}

int KWScaler::src_width() const { QMutexLocker l(&m_mutex); return m_srcWidth; }
int KWScaler::src_height() const { QMutexLocker l(&m_mutex); return m_srcHeight; }
int KWScaler::dst_width() const { QMutexLocker l(&m_mutex); return m_dstWidth; }
int KWScaler::dst_height() const { QMutexLocker l(&m_mutex); return m_dstHeight; }
int KWScaler::src_format() const { QMutexLocker l(&m_mutex); return m_srcFormat; }
int KWScaler::dst_format() const { QMutexLocker l(&m_mutex); return m_dstFormat; }
int KWScaler::video_quality() const { QMutexLocker l(&m_mutex); return m_flags; }
AVFrame *KWScaler::output_frame() const { QMutexLocker l(&m_mutex); return m_output; }

void KWScaler::reset()
{
    QMutexLocker locker(&m_mutex);
    free_locked();
}

// Caller holds m_mutex. The formats and the requested target are kept, while the zeroed sizes keep
// a later setup_scaler from taking its "nothing changed" exit.
void KWScaler::free_locked()
{
    if (m_context) {
        sws_freeContext(m_context);
        m_context = nullptr;
    }
    av_frame_free(&m_output);
    // Buffers still held by callers keep the pool alive until they are freed.
    av_buffer_pool_uninit(&m_pool);
    m_poolBufferSize = 0;
    m_srcWidth = m_srcHeight = m_dstWidth = m_dstHeight = 0;
    // Ranges of -1 match no real range, so the next apply_colour_details_locked sets up the new
    // context even if the colorspace is the same as before.
    m_lastSrcRange = m_lastDstRange = -1;
    m_ready = false;
}

// A target side below 1 takes the source's side. With keep_aspect the tighter side decides the
// scale: 1920x1080 into 960x960 compares 1.78 with 1.0, scales by 960/1920 = 0.5 and gives
// 960x540. 320x240 into 640x480 would scale by 2, so it stays 320x240. Without keep_aspect the
// picture is stretched to the target and may grow.
bool KWScaler::output_size(int src_w, int src_h, int dst_w, int dst_h, bool keep_aspect, int *out_w, int *out_h)
{
    if (src_w < 1 || src_h < 1)
        return false;
    int w = dst_w < 1 ? src_w : dst_w;
    int h = dst_h < 1 ? src_h : dst_h;
    if (keep_aspect) {
        const double src_ratio = double(src_w) / double(src_h);
        const double dst_ratio = double(w) / double(h);
        const double scale = src_ratio > dst_ratio ? double(w) / src_w : double(h) / src_h;
        if (scale > 1.0) {
            w = src_w;
            h = src_h;
        } else {
            w = int(src_w * scale);
            h = int(src_h * scale);
        }
        // Truncation can reach zero for extreme shapes: 4000x2 into 100x100 scales by 0.025, and
        // the height of 0.05 becomes 0, then 1 here.
        w = std::max(w, 1);
        h = std::max(h, 1);
    }
    *out_w = w;
    *out_h = h;
    return true;
}

void KWScaler::setup_scaler(int src_w, int src_h, int dst_w, int dst_h, bool keep_aspect,
                            int src_fmt, int dst_fmt)
{
    QMutexLocker locker(&m_mutex);
    // The request is stored apart from the resulting size, because scale_frame and scale_planes
    // must fit a new source shape into the original box, not into the already reduced output.
    m_keepAspect = keep_aspect;
    m_requestedWidth = dst_w;
    m_requestedHeight = dst_h;
    int w = 0;
    int h = 0;
    if (!output_size(src_w, src_h, dst_w, dst_h, keep_aspect, &w, &h)) {
        log(QStringLiteral("[WARN] KWScaler [%1] :: setup_scaler invalid src size").arg(m_name));
        m_ready = false;
        return;
    }
    // Compares the resulting size, not the requested one: 1920x1080 fitted into 960x960 or into
    // 960x800 gives 960x540 both times, so the context is kept.
    if (m_context && m_output && src_w == m_srcWidth && src_h == m_srcHeight && w == m_dstWidth
        && h == m_dstHeight && src_fmt == m_srcFormat && dst_fmt == m_dstFormat)
        return;

    // Must come before the assignments below, since it zeroes the sizes.
    free_locked();
    m_dstWidth = w;
    m_dstHeight = h;
    m_srcFormat = src_fmt;
    m_dstFormat = dst_fmt;
    m_srcWidth = src_w;
    m_srcHeight = src_h;
    // libswscale aborts the process on a format it does not know.
    const bool supported = src_fmt >= 0 && dst_fmt >= 0 && sws_isSupportedInput(AVPixelFormat(src_fmt)) > 0
        && sws_isSupportedOutput(AVPixelFormat(dst_fmt)) > 0;
    m_context = !supported ? nullptr
                           : sws_getContext(src_w, src_h, planes_format(src_fmt), w, h, planes_format(dst_fmt),
                                            m_flags, nullptr, nullptr, nullptr);
    if (!m_context) {
        log(QStringLiteral("[ERROR] KWScaler [%1] :: sws_getContext failed").arg(m_name));
        free_locked();
        return;
    }
    // A starting guess from the formats alone; each conversion call sets the details again for its
    // own picture.
    apply_colour_details_locked(is_full_range_format(src_fmt) ? 1 : 0,
                                is_full_range_format(dst_fmt) ? 1 : 0, SWS_CS_DEFAULT);
    m_output = av_frame_alloc();
    if (!m_output) {
        log(QStringLiteral("[ERROR] KWScaler [%1] :: av_frame_alloc failed").arg(m_name));
        free_locked();
        return;
    }
    m_output->format = dst_fmt;
    m_output->width = w;
    m_output->height = h;
    const int ret = av_frame_get_buffer(m_output, 32);
    if (ret < 0) {
        log(QStringLiteral("[ERROR] KWScaler [%1] :: av_frame_get_buffer failed: %2").arg(m_name).arg(ret));
        free_locked();
        return;
    }
    // The pool can stand in only when one buffer holds all planes, because renew_output_locked
    // swaps a single buffer and rebuilds the plane pointers from these offsets. Otherwise m_pool
    // stays null and av_frame_make_writable is used.
    if (m_output->buf[0] && !m_output->buf[1] && m_output->nb_extended_buf == 0) {
        m_poolBufferSize = m_output->buf[0]->size;
        // An offset of -1 marks an unused plane, as 0 is a valid start.
        for (int plane = 0; plane < AV_NUM_DATA_POINTERS; ++plane)
            m_planeOffsets[plane] = m_output->data[plane] ? m_output->data[plane] - m_output->buf[0]->data : -1;
        m_pool = av_buffer_pool_init(m_poolBufferSize, av_buffer_alloc);
    }
    // Packs source width, height and both formats into 16 bits each. The output size is left out
    // on purpose of the comparison, so resizing the target alone logs nothing new.
    const quint64 source = quint64(quint16(src_w)) | quint64(quint16(src_h)) << 16 | quint64(quint16(src_fmt)) << 32
        | quint64(quint16(dst_fmt)) << 48;
    if (source != m_saidSource) {
        m_saidSource = source;
        log(QStringLiteral("[DEBUG] KWScaler [%1] :: setup OK: %2x%3 -> dst=%4x%5 ls0=%6")
                .arg(m_name)
                .arg(src_w)
                .arg(src_h)
                .arg(m_output->width)
                .arg(m_output->height)
                .arg(m_output->linesize[0]));
    }
    m_ready = true;
}

// Caller holds m_mutex. The same matrix serves both sides; 0 and 1 << 16 are neutral brightness,
// contrast and saturation in 16.16 fixed point. The values are remembered only after success, so a
// failed call is tried again with the next picture.
void KWScaler::apply_colour_details_locked(int src_range, int dst_range, int colorspace)
{
    if (!m_context)
        return;
    if (src_range == m_lastSrcRange && dst_range == m_lastDstRange && colorspace == m_lastColorspace)
        return;
    const int *coefficients = sws_getCoefficients(colorspace);
    const int ret = sws_setColorspaceDetails(m_context, coefficients, src_range, coefficients,
                                             dst_range, 0, 1 << 16, 1 << 16);
    if (ret < 0) {
        log(QStringLiteral("[WARN] KWScaler [%1] :: sws_setColorspaceDetails failed: %2").arg(m_name).arg(ret));
        return;
    }
    m_lastSrcRange = src_range;
    m_lastDstRange = dst_range;
    m_lastColorspace = colorspace;
    // One number for the log check: source range 1, destination range 0 and colorspace 1 give 1 |
    // 0 | 4 = 5.
    const int colours = src_range | dst_range << 1 | colorspace << 2;
    if (colours == m_saidColours)
        return;
    m_saidColours = colours;
    log(QStringLiteral("[DEBUG] KWScaler [%1] :: colorspace set: src=%2 dst=%3 cs=%4")
            .arg(m_name, src_range ? QStringLiteral("full") : QStringLiteral("limited"),
                 dst_range ? QStringLiteral("full") : QStringLiteral("limited"))
            .arg(colorspace));
}

// While a caller still references the previous picture's buffer the output
// moves to another buffer, so a held picture is never overwritten. The whole
// picture is converted again, so the old content is not copied across (as
// av_frame_make_writable would), and buffers come back through the pool
// instead of a fresh allocation for every picture.
bool KWScaler::renew_output_locked()
{
    if (av_frame_is_writable(m_output))
        return true;
    int ret = 0;
    if (m_pool) {
        AVBufferRef *buffer = av_buffer_pool_get(m_pool);
        if (buffer) {
            // Drops only the scaler's own reference; the holder's reference keeps the old picture
            // alive. Line sizes stay valid because pool buffers have the same size and layout. If
            // the pool gives nothing, the output is left as it was.
            av_buffer_unref(&m_output->buf[0]);
            m_output->buf[0] = buffer;
            for (int plane = 0; plane < AV_NUM_DATA_POINTERS; ++plane)
                m_output->data[plane] = m_planeOffsets[plane] < 0 ? nullptr : buffer->data + m_planeOffsets[plane];
            return true;
        }
        ret = AVERROR(ENOMEM);
    } else {
        ret = av_frame_make_writable(m_output);
        if (ret >= 0)
            return true;
    }
    log(QStringLiteral("[WARN] KWScaler [%1] :: av_frame_make_writable failed: %2").arg(m_name).arg(ret));
    return false;
}

AVFrame *KWScaler::convert_locked(const uint8_t *const planes[], const int linesizes[], int height)
{
    if (!renew_output_locked())
        return nullptr;
    // The whole picture goes in as one slice starting at row 0; fewer than one row written counts
    // as failure.
    const int rows = sws_scale(m_context, planes, linesizes, 0, height, m_output->data, m_output->linesize);
    return rows < 1 ? nullptr : m_output;
}

AVFrame *KWScaler::scale_frame(const AVFrame *src)
{
    QMutexLocker locker(&m_mutex);
    if (!src || !src->data[0] || !m_alive || !m_context || !m_output)
        return nullptr;
    if (src->width != m_srcWidth || src->height != m_srcHeight || src->format != m_srcFormat) {
        // Copied while the mutex is held, because it has to be released for setup_scaler, which
        // locks it itself. In that gap another thread may reset the scaler, hence the second check
        // after relocking.
        const int rw = m_requestedWidth, rh = m_requestedHeight, out = m_dstFormat;
        const bool keep = m_keepAspect;
        locker.unlock();
        setup_scaler(src->width, src->height, rw, rh, keep, src->format, out);
        locker.relock();
        if (!m_context || !m_output)
            return nullptr;
    }
    // The frame's own range tag wins; only an untagged frame is judged by its pixel format.
    int src_range;
    if (src->color_range == AVCOL_RANGE_JPEG)
        src_range = 1;
    else if (src->color_range == AVCOL_RANGE_MPEG)
        src_range = 0;
    else
        src_range = is_full_range_format(src->format) ? 1 : 0;
    apply_colour_details_locked(src_range, is_full_range_format(m_dstFormat) ? 1 : 0,
                                sws_colorspace_from_av(src->colorspace));
    return convert_locked(src->data, src->linesize, src->height);
}

AVFrame *KWScaler::scale_planes(const uint8_t *const planes[], const int linesizes[], int width,
                                int height, int src_fmt)
{
    QMutexLocker locker(&m_mutex);
    if (!planes || !planes[0] || !m_alive || !m_context || !m_output)
        return nullptr;
    const int fmt = src_fmt < 0 ? m_srcFormat : src_fmt;
    if (width != m_srcWidth || height != m_srcHeight || fmt != m_srcFormat) {
        const int rw = m_requestedWidth, rh = m_requestedHeight, out = m_dstFormat;
        const bool keep = m_keepAspect;
        locker.unlock();
        setup_scaler(width, height, rw, rh, keep, fmt, out);
        locker.relock();
        if (!m_context || !m_output)
            return nullptr;
    }
    // Raw planes carry no colour tags, so the range comes from the format and the matrix is the
    // default one.
    apply_colour_details_locked(is_full_range_format(fmt) ? 1 : 0,
                                is_full_range_format(m_dstFormat) ? 1 : 0, SWS_CS_DEFAULT);
    return convert_locked(planes, linesizes, height);
}
