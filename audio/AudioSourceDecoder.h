#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

struct AVChannelLayout;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
struct SwrContext;

// Bytes for a custom FFmpeg input (a recorded payload, bytes in memory).
class AudioByteSource
{
public:
    virtual ~AudioByteSource() = default;
    // Up to `size` bytes into `buffer`; 0 at the current end.
    virtual int read(uint8_t *buffer, int size) = 0;
    virtual qint64 size() = 0;
    // Absolute position; false when refused.
    virtual bool seek(qint64 offset) = 0;
};

// The decoding core behind every audio player: opens one source with
// FFmpeg, decodes its first audio stream and converts each frame to
// interleaved signed 16-bit stereo. It has no thread and no output of its
// own, so players, tests and benchmarks drive it the same way.
class AudioSourceDecoder
{
public:
    enum class Failure {
        None,
        InputContext,
        OpenInput,
        StreamInfo,
        NoAudioStream,
        NoDecoder,
        ContextAlloc,
        Parameters,
        OpenCodec,
        FrameAlloc,
        ConvertFrameAlloc,
        Resampler,
    };

    struct Options
    {
        bool clip = false;            // a whole clip: played at its own rate
        bool low_latency = true;      // live input: no input buffering
        int out_rate = 48000;         // used when not a clip
        int forced_rate = 0;          // >0: output at this rate whatever the source
        QString log_component = QStringLiteral("Audio Streamdecoder");
        // A demuxer to use instead of probing ("aac" for ADTS); empty: probed.
        QString input_format;
        // What FFmpeg may open for a named input: the web protocols.
        QString protocols = QStringLiteral("http,https,tls,tcp");
    };

    AudioSourceDecoder();
    ~AudioSourceDecoder();
    AudioSourceDecoder(const AudioSourceDecoder &) = delete;
    AudioSourceDecoder &operator=(const AudioSourceDecoder &) = delete;

    // interrupt: called while FFmpeg blocks on input; true aborts the read.
    // source: custom input instead of a URL (input name is then a label).
    Failure open(const QString &input_name, const Options &options, std::function<bool()> interrupt,
                 AudioByteSource *source = nullptr);
    void close();

    // The status text a failure shows ("Audio stream error : ...").
    static QString failure_text(Failure failure);

    int out_rate() const { return m_out_rate; }
    int stream_index() const { return m_stream; }
    int source_rate() const;
    int source_channels() const;
    bool is_open() const { return m_codec != nullptr; }

    // 0: a packet; AVERROR_EOF or another negative code: nothing more now.
    // `packet_size` gets the packet's size.
    int read_packet(int *packet_size);
    // Packets after the input ended: the input may grow again (recorded mode).
    void clear_end_of_input();
    // Sends the packet read last; negative on refusal.
    int send_packet();
    // 0: a frame is ready; AVERROR(EAGAIN): more input; other negatives: error.
    int receive_frame();
    // The frame received last, converted: interleaved s16 stereo bytes.
    // Empty on a conversion failure.
    QByteArray convert_frame();

private:
    struct FormatCloser { void operator()(AVFormatContext *c) const; };
    struct CodecCloser { void operator()(AVCodecContext *c) const; };
    struct FrameFree { void operator()(AVFrame *f) const; };
    struct SwrFree { void operator()(SwrContext *s) const; };
    struct IoFree { void operator()(AVIOContext *io) const; };
    struct PacketFree { void operator()(AVPacket *p) const; };
    struct NetIoClose { void operator()(AVIOContext *io) const; };

    static int read_callback(void *opaque, uint8_t *buffer, int size);
    static int64_t seek_callback(void *opaque, int64_t offset, int whence);
    static int interrupt_callback(void *opaque);

    void fail_log(const QString &text) const;
    bool configure_resampler(const AVChannelLayout &layout, int format, int rate);

    std::unique_ptr<AVFormatContext, FormatCloser> m_format;
    std::unique_ptr<AVIOContext, IoFree> m_io;
    std::unique_ptr<AVIOContext, NetIoClose> m_net_io;
    std::unique_ptr<AVCodecContext, CodecCloser> m_codec;
    std::unique_ptr<AVFrame, FrameFree> m_frame;
    std::unique_ptr<AVFrame, FrameFree> m_converted;
    std::unique_ptr<SwrContext, SwrFree> m_swr;
    std::unique_ptr<AVPacket, PacketFree> m_packet;
    std::function<bool()> m_interrupt;
    AudioByteSource *m_source = nullptr;
    QString m_component;
    int m_stream = -1;
    int m_out_rate = 48000;
    int m_in_channels = 0;
    int m_in_format = -1;
    int m_in_rate = 0;
};
