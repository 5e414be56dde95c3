#pragma once

#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

struct AVBufferPool;
struct SwsContext;

// libswscale colour-space constant for an FFmpeg AVColorSpace value.
int sws_colorspace_from_av(int av_colorspace);

// True for the YUVJ formats, which carry full-range samples by definition.
bool is_full_range_format(int pix_fmt);

// Converts decoded pictures to the size and pixel format a display paints.
// One libswscale context and one output frame behind a mutex: a display
// thread converts in its own thread while the GUI thread reads the sizes.
class KWScaler : public QObject
{
    Q_OBJECT
public:
    explicit KWScaler(QObject *parent = nullptr);
    ~KWScaler() override;

    void set_name(const QString &name);
    void set_video_quality(int flags);

    void setup_scaler(int src_w, int src_h, int dst_w, int dst_h, bool keep_aspect,
                      int src_fmt, int dst_fmt = AV_PIX_FMT_BGRA);
    // The size setup_scaler converts a src_w x src_h picture to for that
    // target (a kept shape is never enlarged); false for an invalid source.
    static bool output_size(int src_w, int src_h, int dst_w, int dst_h, bool keep_aspect, int *out_w, int *out_h);
    // The returned frame belongs to the scaler and is overwritten by the next
    // call; keep a buffer reference to hold a picture longer.
    AVFrame *scale_frame(const AVFrame *src);
    // Same conversion from raw planes; src_fmt -1 uses the recorded format.
    AVFrame *scale_planes(const uint8_t *const planes[], const int linesizes[], int width,
                          int height, int src_fmt = -1);

    bool is_ready() const { return m_ready.load(); }
    int src_width() const;
    int src_height() const;
    int dst_width() const;
    int dst_height() const;
    int src_format() const;
    int dst_format() const;
    int video_quality() const;
    AVFrame *output_frame() const;

    void reset();

private:
    void free_locked();
    void apply_colour_details_locked(int src_range, int dst_range, int colorspace);
    AVFrame *convert_locked(const uint8_t *const planes[], const int linesizes[], int height);
    bool renew_output_locked();

    mutable QMutex m_mutex;
    SwsContext *m_context = nullptr;
    AVFrame *m_output = nullptr;
    // Output buffers for when the caller still holds the previous picture:
    // the output's single buffer and where each plane starts in it.
    AVBufferPool *m_pool = nullptr;
    size_t m_poolBufferSize = 0;
    ptrdiff_t m_planeOffsets[AV_NUM_DATA_POINTERS] = {};
    QString m_name;
    int m_flags = 1024;
    int m_srcFormat = 0;
    int m_dstFormat = AV_PIX_FMT_BGRA;
    int m_srcWidth = 0;
    int m_srcHeight = 0;
    int m_dstWidth = 0;
    int m_dstHeight = 0;
    int m_lastSrcRange = -1;
    int m_lastDstRange = -1;
    int m_lastColorspace = -1;
    // What the setup and colour lines last said: a display scaler follows
    // its window's size, set up again at every step of a page animating its
    // tiles, and says so only when the source or the colours change.
    quint64 m_saidSource = 0;
    int m_saidColours = -1;
    int m_requestedWidth = 0;
    int m_requestedHeight = 0;
    bool m_keepAspect = true;
    std::atomic<bool> m_alive{true};
    std::atomic<bool> m_ready{false};
};
