/*
 * Holds either a counted reference to a decoded picture or a private copy of compressed bytes,
 * with the sizes and budget charge that go with it. Setting a picture or bytes first drops what
 * was held. The budget charge is returned before the picture's reference goes, so it never
 * outlasts the picture. A failed allocation leaves the frame without that content and reports
 * nothing.
 */
#include "live/Frame.h"

#include "live/PictureBudget.h"

#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

Frame::~Frame()
{
    leave_budget();
    free_raw();
    std::free(m_timestamp);
    av_frame_free(&m_picture);
}

void Frame::free_raw()
{
    std::free(m_rawData);
    m_rawData = nullptr;
    m_rawSize = 0;
}

void Frame::hold_in_budget()
{
    // A picture is charged once: a second call finds the amount set. Keeping that amount makes the
    // later release match the charge exactly.
    if (m_budgetBytes || !avframe())
        return;
    m_budgetBytes = m_allocBytes;
    PictureBudget::charge(m_budgetBytes);
}

void Frame::leave_budget()
{
    if (!m_budgetBytes)
        return;
    PictureBudget::release(m_budgetBytes);
    m_budgetBytes = 0;
}

void Frame::reset_picture()
{
    leave_budget();
    // The AVFrame itself stays allocated for the next picture; only its buffers are let go.
    if (m_picture)
        av_frame_unref(m_picture);
    m_pixFmt = -1;
    m_width = -1;
    m_height = -1;
    m_linesize[0] = m_linesize[1] = m_linesize[2] = 0;
    m_pixelBytes = m_realBytes = m_allocBytes = 0;
}

static int64_t real_bytes_of(const AVFrame *picture)
{
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(AVPixelFormat(picture->format));
    if (!desc || picture->width <= 0 || picture->height <= 0)
        return 0;
    int64_t total = 0;
    for (int plane = 0; plane < AV_NUM_DATA_POINTERS && picture->data[plane]; ++plane) {
        int64_t rows = picture->height;
        if (plane > 0) {
            const int shift = desc->log2_chroma_h;
            // Subsampled rows round up: with a shift of 1, 1081 luma rows give (1081 + 1) >> 1 =
            // 541 chroma rows.
            rows = (picture->height + (1 << shift) - 1) >> shift;
        }
        total += int64_t(std::abs(picture->linesize[plane])) * rows;
    }
    return total;
}

void Frame::set_avframe(AVFrame *picture)
{
    if (!picture)
        return;
    free_raw();
    leave_budget();
    if (!m_picture) {
        m_picture = av_frame_alloc();
        if (!m_picture)
            return;
    }
    // av_frame_ref() needs an empty destination, or the buffers it held would leak.
    av_frame_unref(m_picture);
    if (av_frame_ref(m_picture, picture) < 0) {
        reset_picture();
        return;
    }
    m_pixFmt = m_picture->format;
    m_width = m_picture->width;
    m_height = m_picture->height;
    for (int i = 0; i < 3; ++i)
        m_linesize[i] = m_picture->linesize[i];
    // Alignment 1 means no line padding: 1920x1080 in yuv420p gives 1920 * 1080 * 3 / 2 = 3110400
    // bytes.
    const int size = av_image_get_buffer_size(AVPixelFormat(m_pixFmt), m_width, m_height, 1);
    m_pixelBytes = size < 0 ? 0 : size;
    m_realBytes = real_bytes_of(m_picture);
    // Whole buffers count here, padding included; hold_in_budget() charges this sum.
    int64_t alloc = 0;
    for (AVBufferRef *buf : m_picture->buf)
        if (buf)
            alloc += int64_t(buf->size);
    for (int i = 0; i < m_picture->nb_extended_buf; ++i)
        alloc += int64_t(m_picture->extended_buf[i]->size);
    m_allocBytes = alloc;
}

void Frame::set_raw_data(const uint8_t *data, int size)
{
    // This also puts width, height and format back to -1, so set those after the bytes.
    reset_picture();
    free_raw();
    if (!data || size <= 0)
        return;
    m_rawData = static_cast<uint8_t *>(std::malloc(size_t(size)));
    if (!m_rawData)
        return;
    std::memcpy(m_rawData, data, size_t(size));
    m_rawSize = size;
}

void Frame::set_timestamp(const char *text)
{
    std::free(m_timestamp);
    m_timestamp = nullptr;
    if (!text)
        return;
    // Reads at most kTimestampMax characters: longer text is cut, and needs no terminator within
    // that range.
    const size_t length = strnlen(text, kTimestampMax);
    m_timestamp = static_cast<char *>(std::malloc(length + 1));
    if (!m_timestamp)
        return;
    std::memcpy(m_timestamp, text, length);
    m_timestamp[length] = '\0';
}

QString Frame::describe() const
{
    const AVFrame *picture = avframe();
    if (!picture)
        return QStringLiteral("[Frame] <null avframe>");
    const char *name = av_get_pix_fmt_name(AVPixelFormat(picture->format));
    return QStringLiteral("[Frame] %1x%2 fmt=%3 | ls[Y:%4 U:%5 V:%6] | bytes[pixel=%7 real=%8 alloc=%9]")
        .arg(picture->width)
        .arg(picture->height)
        .arg(name ? QString::fromLatin1(name) : QStringLiteral("unknown"))
        .arg(m_linesize[0])
        .arg(m_linesize[1])
        .arg(m_linesize[2])
        .arg(m_pixelBytes)
        .arg(m_realBytes)
        .arg(m_allocBytes);
}
