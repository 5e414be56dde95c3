/*
 * Reads the turn a stream's display matrix asks for and rewrites decoded frames with their samples
 * moved to match. quarter_turns() reduces the matrix to the clockwise count the constructor takes;
 * turn() brings a frame to planar 4:2:0 when needed, then passes its three planes through
 * turn_plane(). The scaler and the converted frame are kept from call to call, so one object must
 * not be used by two threads at once.
 */
#include "transmission/PictureTurn.h"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
}

#include <cmath>
#include <cstdint>

int PictureTurn::quarter_turns(const AVStream *stream)
{
    if (!stream)
        return 0;
    size_t size = 0;
    const uint8_t *matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!matrix || size < 9 * sizeof(int32_t))
        return 0;
    // The matrix's angle is counter-clockwise; players turn the picture the
    // other way round to show it.
    const double angle = -av_display_rotation_get(reinterpret_cast<const int32_t *>(matrix));
    // A matrix without a usable rotation gives NaN, which must be caught before lround().
    if (std::isnan(angle))
        return 0;
    const long quarters = std::lround(angle / 90.0);
    // One degree of tolerance: 89.6 rounds to one quarter and passes, 45 also rounds to one but is
    // 45 degrees off and counts as no turn.
    if (std::fabs(angle - 90.0 * double(quarters)) > 1.0)
        return 0;
    // C++ keeps the sign in a remainder, so -1 becomes 3 here.
    return int(((quarters % 4) + 4) % 4);
}

PictureTurn::PictureTurn(int quarter_turns)
    : m_turns(((quarter_turns % 4) + 4) % 4)
{
}

namespace {

// One plane of `w` x `h` samples turned clockwise by `turns` quarters.
void turn_plane(const uint8_t *src, int src_stride, int w, int h, uint8_t *dst, int dst_stride, int turns)
{
    for (int y = 0; y < h; ++y) {
        const uint8_t *row = src + std::ptrdiff_t(y) * src_stride;
        for (int x = 0; x < w; ++x) {
            int ox = x;
            int oy = y;
            switch (turns) {
            case 1: // the left column becomes the top row
                // With w = 4 and h = 2, the bottom-left sample (0, 1) lands at (0, 0), the new
                // top-left corner.
                ox = h - 1 - y;
                oy = x;
                break;
            case 2:
                ox = w - 1 - x;
                oy = h - 1 - y;
                break;
            case 3: // the right column becomes the top row
                ox = y;
                oy = w - 1 - x;
                break;
            default:
                break;
            }
            dst[std::ptrdiff_t(oy) * dst_stride + ox] = row[x];
        }
    }
}

} // namespace

bool PictureTurn::turn(const AVFrame *in, AVFrame *out)
{
    if (!in || !out || in->width <= 0 || in->height <= 0)
        return false;
    const AVFrame *planar = in;
    const auto format = AVPixelFormat(in->format);
    if (format != AV_PIX_FMT_YUV420P && format != AV_PIX_FMT_YUVJ420P) {
        // The call reuses the old context or frees it, so ownership is given up first and the
        // result taken back.
        m_scaler.reset(sws_getCachedContext(m_scaler.release(), in->width, in->height, format, in->width, in->height,
                                            AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr));
        if (!m_scaler)
            return false;
        if (!m_planar || m_planar->width != in->width || m_planar->height != in->height) {
            m_planar.reset(av_frame_alloc());
            if (!m_planar)
                return false;
            m_planar->format = AV_PIX_FMT_YUV420P;
            m_planar->width = in->width;
            m_planar->height = in->height;
            if (av_frame_get_buffer(m_planar.get(), 0) < 0) {
                m_planar.reset();
                return false;
            }
        }
        if (av_frame_make_writable(m_planar.get()) < 0
            || sws_scale(m_scaler.get(), in->data, in->linesize, 0, in->height, m_planar->data, m_planar->linesize) <= 0)
            return false;
        planar = m_planar.get();
    }
    // Even sides, as 4:2:0 needs: an odd source loses its last row or column.
    const int w = planar->width & ~1;
    const int h = planar->height & ~1;
    if (w <= 0 || h <= 0)
        return false;
    // Drops whatever `out` held; format and sides must be set before its buffer is allocated.
    av_frame_unref(out);
    out->format = planar->format;
    out->width = swaps_sides() ? h : w;
    out->height = swaps_sides() ? w : h;
    if (av_frame_get_buffer(out, 0) < 0)
        return false;
    // Properties such as timestamps come from `in`, as the converted frame carries none of them.
    av_frame_copy_props(out, in);
    turn_plane(planar->data[0], planar->linesize[0], w, h, out->data[0], out->linesize[0], m_turns);
    // Chroma planes have half the luma's width and height, exact because w and h are even.
    for (int plane = 1; plane < 3; ++plane)
        turn_plane(planar->data[plane], planar->linesize[plane], w / 2, h / 2, out->data[plane], out->linesize[plane],
                   m_turns);
    return true;
}
