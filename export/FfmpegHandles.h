#pragma once

// Owners of the FFmpeg handles the export engines hold, so every error path
// releases what it made.

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace ffmpeg_handles {

struct CodecContextDeleter
{
    void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};
struct FrameDeleter
{
    void operator()(AVFrame *f) const { av_frame_free(&f); }
};
struct PacketDeleter
{
    void operator()(AVPacket *p) const { av_packet_free(&p); }
};
struct ScalerDeleter
{
    void operator()(SwsContext *s) const { sws_freeContext(s); }
};
struct InputDeleter
{
    void operator()(AVFormatContext *c) const { avformat_close_input(&c); }
};
// An output context: closes its file when one was opened, then frees it.
struct OutputDeleter
{
    void operator()(AVFormatContext *c) const
    {
        if (c && c->oformat && !(c->oformat->flags & AVFMT_NOFILE) && c->pb)
            avio_closep(&c->pb);
        avformat_free_context(c);
    }
};
struct DictionaryDeleter
{
    void operator()(AVDictionary *d) const { av_dict_free(&d); }
};

using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using ScalerPtr = std::unique_ptr<SwsContext, ScalerDeleter>;
using InputPtr = std::unique_ptr<AVFormatContext, InputDeleter>;
using OutputPtr = std::unique_ptr<AVFormatContext, OutputDeleter>;

// FFmpeg's text for an error number.
inline const char *error_text(int code, char (&buffer)[AV_ERROR_MAX_STRING_SIZE])
{
    av_strerror(code, buffer, sizeof(buffer));
    return buffer;
}

} // namespace ffmpeg_handles
