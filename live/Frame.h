#pragma once

#include <QString>

#include <cstdint>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/version.h>
}

// FFmpeg 6.1 moved the key flag into AVFrame::flags; 5.1 only has key_frame.
inline bool frame_is_key(const AVFrame *frame)
{
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(58, 29, 100)
    return frame && (frame->flags & AV_FRAME_FLAG_KEY);
#else
    return frame && frame->key_frame;
#endif
}

// One picture carried between threads as a Frame*: a reference to a decoded
// picture, or a copy of a part's compressed bytes, never both. Whoever holds
// the pointer owns the Frame.
class Frame
{
public:
    static constexpr int kTimestampMax = 128;

    Frame() = default;
    ~Frame();
    Frame(const Frame &) = delete;
    Frame &operator=(const Frame &) = delete;

    // Takes a new reference; the caller may reuse its own AVFrame at once.
    void set_avframe(AVFrame *picture);
    void reset_picture();
    void set_raw_data(const uint8_t *data, int size);
    void set_timestamp(const char *text);

    // Null until a picture is set, and again once its reference is dropped.
    AVFrame *avframe() const { return m_picture && m_picture->data[0] ? m_picture : nullptr; }
    const uint8_t *raw_data() const { return m_rawData; }
    int raw_size() const { return m_rawSize; }
    const char *timestamp() const { return m_timestamp; }

    int64_t pts() const { return m_pts; }
    void set_pts(int64_t pts) { m_pts = pts; }
    QString drawoverlay() const { return m_drawoverlay; }
    void set_drawoverlay(const QString &text) { m_drawoverlay = text; }
    QString frametag() const { return m_frametag; }
    void set_frametag(const QString &text) { m_frametag = text; }
    int width() const { return m_width; }
    void set_width(int w) { m_width = w; }
    int height() const { return m_height; }
    void set_height(int h) { m_height = h; }
    int pix_fmt() const { return m_pixFmt; }
    void set_pix_fmt(int fmt) { m_pixFmt = fmt; }
    int frame_id() const { return m_frameId; }
    void set_frame_id(int id) { m_frameId = id; }
    double fps() const { return m_fps; }
    void set_fps(double fps) { m_fps = fps; }
    bool is_keyframe() const { return m_isKeyframe; }
    void set_keyframe(bool key) { m_isKeyframe = key; }
    int codec_width() const { return m_codecWidth; }
    void set_codec_width(int w) { m_codecWidth = w; }
    int codec_height() const { return m_codecHeight; }
    void set_codec_height(int h) { m_codecHeight = h; }
    bool is_unwrapped() const { return m_unwrapped; }
    void set_unwrapped(bool unwrapped) { m_unwrapped = unwrapped; }

    // Counts its picture in the process's picture budget until the picture
    // goes (with the Frame, or replaced): for pictures a buffered stream keeps.
    void hold_in_budget();
    int64_t budget_bytes() const { return m_budgetBytes; }

    int64_t pixel_bytes() const { return m_pixelBytes; }
    int64_t real_bytes() const { return m_realBytes; }
    int64_t alloc_bytes() const { return m_allocBytes; }
    int linesize_y() const { return m_linesize[0]; }
    int linesize_u() const { return m_linesize[1]; }
    int linesize_v() const { return m_linesize[2]; }

    QString describe() const;

private:
    void free_raw();
    void leave_budget();

    AVFrame *m_picture = nullptr;
    int m_pixFmt = -1;
    QString m_drawoverlay;
    QString m_frametag;
    char *m_timestamp = nullptr;
    int m_rawSize = 0;
    int m_frameId = -1;
    int m_width = -1;
    int m_height = -1;
    int m_codecWidth = -1;
    int m_codecHeight = -1;
    int64_t m_pixelBytes = 0;
    int64_t m_realBytes = 0;
    int64_t m_allocBytes = 0;
    int64_t m_budgetBytes = 0;
    int m_linesize[3] = {0, 0, 0};
    double m_fps = -1.0;
    int64_t m_pts = -1;
    bool m_isKeyframe = false;
    uint8_t *m_rawData = nullptr;
    bool m_unwrapped = false;
};
