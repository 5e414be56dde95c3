#pragma once

#include <cstdint>
#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
}

class KWScaler;
class RepeatedWarning;

// One FFmpeg video decoder with its BGRA converter: one compressed packet in,
// at most one picture out, in the decoder's own format or as BGRA.
class VideoDecoder
{
public:
    VideoDecoder();
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder &) = delete;
    VideoDecoder &operator=(const VideoDecoder &) = delete;

    void set_id(const std::string &id) { m_id = id; }
    const std::string &id() const { return m_id; }
    void set_video_quality(int flags);
    int video_quality() const { return m_videoQuality; }

    bool open(const std::string &codec);
    // The picture stays valid until the next decode (or scale_last_picture).
    AVFrame *decode(const uint8_t *data, int size, bool scale);
    // BGRA copy of the last decoded picture at its own size, without
    // decoding again; owned by the decoder's scaler.
    AVFrame *scale_last_picture();

    int width() const { return m_width; }
    int height() const { return m_height; }
    bool is_keyframe() const { return m_isKeyframe; }
    int pix_fmt() const;
    std::string codec_name() const { return m_codecName; }
    AVFrame *last_picture() const { return m_picture; }
    bool is_open() const { return m_context != nullptr; }
    // Pictures still inside the decoder, drained at destruction.
    int drained_count() const { return m_drained; }

    // Sends end-of-stream and returns how many pictures the decoder still held.
    int drain();
    // The corrupt-picture warning: said once, then counted per period.
    RepeatedWarning &corrupt_warning() { return *m_corrupt; }

private:
    void free_codec();
    void setup_scaler(int w, int h, int src_fmt);
    int receive_picture();

    std::string m_id;
    bool m_closing = false;
    bool m_isKeyframe = false;
    int m_firstPictureDone = 0;
    int m_width = -1;
    int m_height = -1;
    AVCodecContext *m_context = nullptr;
    AVFrame *m_picture = nullptr;
    std::unique_ptr<KWScaler> m_scaler;
    std::string m_codecName;
    int m_videoQuality = 1024;
    int m_drained = 0;
    std::unique_ptr<RepeatedWarning> m_corrupt;
};
