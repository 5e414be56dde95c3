/*
 * Opens one input through FFmpeg, picks an audio stream and turns its frames into stereo PCM.
 * After a successful open(), the caller loops: read_packet(), send_packet(), then receive_frame()
 * until it returns non-zero, with convert_frame() after each frame. The steps share one packet and
 * one frame held as members, so a result must be used before the next call overwrites it. FFmpeg
 * calls back into this object for bytes, seeks and interruption, using the pointer given to it in
 * open().
 */
#include "audio/AudioSourceDecoder.h"

#include "app/CurlTrust.h"
#include "app/Log.h"
#include "app/LogRedaction.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace {

// Custom input buffer, as the recorded payloads are read.
constexpr int kIoBufferSize = 32768;

// av_dict_free wants the address of a pointer; the deleter gives it its own copy, and the
// unique_ptr forgets the original.
struct DictFree
{
    void operator()(AVDictionary *d) const { av_dict_free(&d); }
};

} // namespace

void AudioSourceDecoder::FormatCloser::operator()(AVFormatContext *c) const { avformat_close_input(&c); }
void AudioSourceDecoder::CodecCloser::operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
void AudioSourceDecoder::FrameFree::operator()(AVFrame *f) const { av_frame_free(&f); }
void AudioSourceDecoder::SwrFree::operator()(SwrContext *s) const { swr_free(&s); }
void AudioSourceDecoder::PacketFree::operator()(AVPacket *p) const { av_packet_free(&p); }
// For an input opened with avio_open2: this also closes the connection, which IoFree has no need
// to do.
void AudioSourceDecoder::NetIoClose::operator()(AVIOContext *io) const { avio_closep(&io); }
// avio_context_free leaves the buffer alone, so it is freed first. It is taken from io->buffer and
// not from the pointer allocated in open(), because FFmpeg may have replaced the buffer since.
void AudioSourceDecoder::IoFree::operator()(AVIOContext *io) const
{
    if (!io)
        return;
    av_freep(&io->buffer);
    avio_context_free(&io);
}

AudioSourceDecoder::AudioSourceDecoder() = default;

AudioSourceDecoder::~AudioSourceDecoder()
{
    close();
}

void AudioSourceDecoder::close()
{
    // The format context uses the custom input: it goes first.
    m_format.reset();
    // With AVFMT_FLAG_CUSTOM_IO set, closing the format leaves its pb open, so both kinds of input
    // are released here.
    m_io.reset();
    m_net_io.reset();
    m_converted.reset();
    m_frame.reset();
    m_swr.reset();
    m_codec.reset();
    m_packet.reset();
    m_stream = -1;
}

QString AudioSourceDecoder::failure_text(Failure failure)
{
    switch (failure) {
    // These two give no status text; a caller that shows the result has to expect an empty string.
    case Failure::None:
    case Failure::InputContext:
        return QString();
    case Failure::OpenInput: return QStringLiteral("Audio stream error : Could not open stream.");
    case Failure::StreamInfo: return QStringLiteral("Audio stream error : Could not retrieve stream info.");
    case Failure::NoAudioStream: return QStringLiteral("Audio stream error : Could not retrieve audio stream.");
    case Failure::NoDecoder: return QStringLiteral("Audio stream error : Failed to open codec.");
    case Failure::ContextAlloc: return QStringLiteral("Audio stream error : Failed to allocate context.");
    case Failure::Parameters: return QStringLiteral("Audio stream error : Failed to to set parameters.");
    case Failure::OpenCodec: return QStringLiteral("Audio stream error : Failed to open decoder for stream.");
    case Failure::FrameAlloc: return QStringLiteral("Audio stream error :  Error allocating the decode frame.");
    case Failure::ConvertFrameAlloc: return QStringLiteral("Audio stream error :  Error allocating the transcode frame.");
    case Failure::Resampler: return QStringLiteral("Audio stream error :  Error open resampler.");
    }
    return QString();
}

void AudioSourceDecoder::fail_log(const QString &text) const
{
    log(QStringLiteral("[ERROR] ") + m_component + QStringLiteral(" :: ") + text);
}

// FFmpeg wants AVERROR_EOF at the end, not 0, so a source that returns 0 or a negative number is
// reported as ended. The context then remembers the end until clear_end_of_input().
int AudioSourceDecoder::read_callback(void *opaque, uint8_t *buffer, int size)
{
    auto *self = static_cast<AudioSourceDecoder *>(opaque);
    const int n = self->m_source ? self->m_source->read(buffer, size) : 0;
    return n > 0 ? n : AVERROR_EOF;
}

int64_t AudioSourceDecoder::seek_callback(void *opaque, int64_t offset, int whence)
{
    auto *self = static_cast<AudioSourceDecoder *>(opaque);
    if (!self->m_source)
        return -1;
    // A size query: the read position must not move.
    if (whence & AVSEEK_SIZE) {
        const qint64 size = self->m_source->size();
        log(QStringLiteral("[INFO] ") + self->m_component + QStringLiteral(" :: SeekFunc :: SIZE ") + QString::number(size));
        return size;
    }
    // FFmpeg may add AVSEEK_FORCE to the mode, so that bit is masked out before comparing.
    if ((whence & ~AVSEEK_FORCE) == SEEK_SET) {
        const bool ok = self->m_source->seek(offset);
        log(QStringLiteral("[INFO] ") + self->m_component + QStringLiteral(" :: SeekFunc :: SET ") + QString::number(ok ? 1 : 0));
        return ok ? offset : -1;
    }
    return 0;
}

// A non-zero return makes FFmpeg give up a blocking network operation. Without an interrupt
// function nothing is ever aborted.
int AudioSourceDecoder::interrupt_callback(void *opaque)
{
    auto *self = static_cast<AudioSourceDecoder *>(opaque);
    return self->m_interrupt && self->m_interrupt() ? 1 : 0;
}

// The source is borrowed, not owned: it must live until close() or the next open(). On every
// failure m_codec is null, so is_open() is false, though the format and its input may stay
// allocated until the next close().
AudioSourceDecoder::Failure AudioSourceDecoder::open(const QString &input_name, const Options &options,
                                                     std::function<bool()> interrupt, AudioByteSource *source)
{
    // The old input is torn down before the new source and interrupt function replace the ones it
    // was using.
    close();
    m_component = options.log_component;
    m_interrupt = std::move(interrupt);
    m_source = source;
    const QString shown = LogRedaction::redact_url(input_name);

    AVDictionary *raw = nullptr;
    // Unbuffered reading throws away what the stream-info step read: a
    // clip or a recording would lose its first seconds. Live input only.
    if (options.low_latency && !options.clip)
        av_dict_set(&raw, "fflags", "nobuffer", 0);
    // This is a codec option. One dictionary serves all the opening steps: each takes the entries
    // it knows, and what avformat_open_input leaves over goes to avcodec_open2.
    av_dict_set(&raw, "flags", "low_delay", 0);
    av_dict_set(&raw, "analyzeduration", "0", 0);
    av_dict_set(&raw, "flush_packets", "1", 0);
    av_dict_set(&raw, "probesize", "10000", 0);
    if (options.clip)
        av_dict_set(&raw, "reset_timestamps", "1", 0);
    else if (options.low_latency && source)
        av_dict_set(&raw, "avioflags", "direct", 0);
    // A network input keeps its read buffer: unbuffered, the ADTS reader's
    // resync step back became a second request to the camera.
    if (!source) {
        // A page names only a path on its server, but the URL still reaches
        // FFmpeg: it may speak the web protocols and nothing else, and https
        // checks the server against the program's trust.
        av_dict_set(&raw, "protocol_whitelist", options.protocols.toLatin1().constData(), 0);
        // URL schemes ignore case, so "HTTPS:" has to get the same checks.
        if (input_name.startsWith(QLatin1String("https:"), Qt::CaseInsensitive)) {
            av_dict_set(&raw, "tls_verify", "1", 0);
            // With no bundle path, ca_file is left out but tls_verify stays on.
            const QString bundle = CurlTrust::bundle_path();
            if (!bundle.isEmpty())
                av_dict_set(&raw, "ca_file", bundle.toLocal8Bit().constData(), 0);
        }
    }
    // From here every early return frees the dictionary. FFmpeg calls that rewrite the pointer
    // need release() before and reset() after, or the old pointer would be freed a second time.
    std::unique_ptr<AVDictionary, DictFree> dict(raw);

    // Allocated by hand because the interrupt callback and any custom input must be in place
    // before avformat_open_input, which can already block.
    AVFormatContext *format = avformat_alloc_context();
    if (!format)
        return Failure::InputContext;
    format->interrupt_callback.callback = &AudioSourceDecoder::interrupt_callback;
    format->interrupt_callback.opaque = this;

    if (source) {
        // The buffer must come from av_malloc, as FFmpeg may free or reallocate it.
        auto *buffer = static_cast<uint8_t *>(av_malloc(kIoBufferSize + AV_INPUT_BUFFER_PADDING_SIZE));
        AVIOContext *io = buffer ? avio_alloc_context(buffer, kIoBufferSize, 0, this, &AudioSourceDecoder::read_callback,
                                                      nullptr, &AudioSourceDecoder::seek_callback)
                                 : nullptr;
        // Covers both failed allocations: av_free accepts a null buffer. Nothing is open yet, so
        // the format context is freed, not closed.
        if (!io) {
            log(QStringLiteral("[INFO] ") + m_component + QStringLiteral(" :: avio_alloc_context() failed."));
            av_free(buffer);
            avformat_free_context(format);
            return Failure::InputContext;
        }
        io->write_flag = 0;
        // Lets a demuxer jump, for example to an index at the end of a file, through
        // seek_callback.
        io->seekable = AVIO_SEEKABLE_NORMAL;
        // m_io is the owner; the flag below keeps the format context from closing it too.
        m_io.reset(io);
        format->pb = io;
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
    }

    log(QStringLiteral("[INFO] ") + m_component + QStringLiteral(" :: open input ") + shown);
    const QByteArray name = input_name.toUtf8();
    int ret = 0;
    // An unknown demuxer name gives null, which means probing, the same as an empty one.
    const AVInputFormat *forced =
        options.input_format.isEmpty() ? nullptr : av_find_input_format(options.input_format.toLatin1().constData());
    if (!source && options.low_latency && !options.clip) {
        // Live input is opened here first so that its announced type can
        // be read: an ADTS stream then starts at its first frame instead
        // of after the 2 kB format probing waits for, and it describes
        // itself in every frame header.
        AVIOInterruptCB callback{&AudioSourceDecoder::interrupt_callback, this};
        // avio_open2 removes the entries it uses, so it works on a copy and avformat_open_input
        // still gets the full set.
        AVDictionary *io_dict = nullptr;
        av_dict_copy(&io_dict, dict.get(), 0);
        AVIOContext *net = nullptr;
        ret = avio_open2(&net, name.constData(), AVIO_FLAG_READ, &callback, &io_dict);
        av_dict_free(&io_dict);
        if (ret < 0) {
            avformat_free_context(format);
            fail_log(QStringLiteral("Could not open ") + shown + QStringLiteral(" // error ") + QString::number(ret));
            return Failure::OpenInput;
        }
        m_net_io.reset(net);
        uint8_t *mime = nullptr;
        // The type belongs to the protocol's own context under the AVIOContext, hence the search
        // in children. A protocol without this option just leaves the demuxer choice as it was.
        // The returned string is a fresh allocation and must be freed.
        if (av_opt_get(net, "mime_type", AV_OPT_SEARCH_CHILDREN, &mime) >= 0 && mime) {
            // The comparison is exact after trimming and lowering: " Audio/AAC" matches, but
            // "audio/aac; x=1" does not and keeps the earlier choice. A match overrides
            // options.input_format.
            const QString type = QString::fromLatin1(reinterpret_cast<const char *>(mime)).trimmed().toLower();
            av_free(mime);
            if (type == QLatin1String("audio/aac") || type == QLatin1String("audio/aacp")
                || type == QLatin1String("audio/x-aac"))
                forced = av_find_input_format("aac");
        }
        format->pb = net;
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    // avformat_open_input swaps the dictionary for one holding the unused entries, so ownership is
    // given up for the call and taken back after it.
    AVDictionary *open_dict = dict.release();
    ret = avformat_open_input(&format, name.constData(), forced, &open_dict);
    dict.reset(open_dict);
    if (ret < 0) {
        // avformat_open_input frees the context on failure.
        fail_log(QStringLiteral("Could not open ") + shown + QStringLiteral(" // error ") + QString::number(ret));
        // The custom or network input is still held by m_io or m_net_io; the next close() releases
        // it.
        return Failure::OpenInput;
    }
    m_format.reset(format);

    // The step is skipped for any forced demuxer, whether named in the options or chosen from the
    // announced type. Rate and channel count may then still be unknown, which the defaults further
    // down cover.
    log(QStringLiteral("[INFO] ") + m_component + QStringLiteral(" :: find stream info"));
    // Reading ahead for an ADTS stream's parameters would only wait for
    // bytes a camera sends in real time.
    if (!forced && avformat_find_stream_info(format, nullptr) < 0) {
        fail_log(QStringLiteral("Could not retrieve stream info from ") + shown);
        return Failure::StreamInfo;
    }
    av_dump_format(format, 0, name.constData(), 0);
    log(QStringLiteral("[INFO] ") + m_component + QStringLiteral(" :: streams ") + QString::number(format->nb_streams));

    m_stream = -1;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            m_stream = int(i);
            break;
        }
    }
    log(QStringLiteral("[INFO] ") + m_component + QStringLiteral(" :: stream index ") + QString::number(m_stream));
    if (m_stream < 0) {
        fail_log(QStringLiteral("Could not retrieve audio stream from ") + shown);
        return Failure::NoAudioStream;
    }

    const AVCodecParameters *par = format->streams[m_stream]->codecpar;
    const AVCodec *codec = avcodec_find_decoder(par->codec_id);
    if (!codec) {
        fail_log(QStringLiteral("Failed to open codec id ") + QString::number(par->codec_id) + QStringLiteral(" in ") + shown);
        return Failure::NoDecoder;
    }
    m_codec.reset(avcodec_alloc_context3(codec));
    if (!m_codec) {
        fail_log(QStringLiteral("Failed to allocate context in ") + shown);
        return Failure::ContextAlloc;
    }
    if (avcodec_parameters_to_context(m_codec.get(), par) < 0) {
        fail_log(QStringLiteral("Failed to set parameters in ") + shown);
        // m_codec also serves as the mark of an open decoder, so each failure from here on clears
        // it.
        m_codec.reset();
        return Failure::Parameters;
    }
    AVDictionary *codec_dict = dict.release();
    ret = avcodec_open2(m_codec.get(), codec, &codec_dict);
    dict.reset(codec_dict);
    if (ret < 0) {
        fail_log(QStringLiteral("Failed to open decoder for stream ") + QString::number(m_stream) + QStringLiteral(" in ") + shown);
        m_codec.reset();
        return Failure::OpenCodec;
    }

    m_frame.reset(av_frame_alloc());
    if (!m_frame) {
        fail_log(QStringLiteral("Error allocating the decode frame"));
        m_codec.reset();
        return Failure::FrameAlloc;
    }
    m_converted.reset(av_frame_alloc());
    m_packet.reset(av_packet_alloc());
    if (!m_converted || !m_packet) {
        fail_log(QStringLiteral("Error allocating the transcode frame"));
        m_codec.reset();
        return Failure::ConvertFrameAlloc;
    }

    AVCodecContext *ctx = m_codec.get();
    // A decoder opened without probed parameters can have neither rate nor channels, and the
    // resampler needs both. 8000 Hz mono is only a starting point: convert_frame() reconfigures
    // once a frame says otherwise.
    if (ctx->sample_rate == 0)
        ctx->sample_rate = 8000;
    if (ctx->ch_layout.nb_channels == 0) {
        // The old layout may own memory, so it is released before being overwritten.
        av_channel_layout_uninit(&ctx->ch_layout);
        av_channel_layout_default(&ctx->ch_layout, 1);
    }
    // Later rules win: forced_rate, then a clip's own rate, then out_rate. A 44100 Hz clip gives
    // 44100, or 48000 with forced_rate 48000; a 44100 Hz live input with default options gives
    // 48000. The clip rule must follow the sample rate default above, or it could yield 0.
    m_out_rate = options.out_rate;
    if (options.clip) {
        log(QStringLiteral("[INFO] ") + m_component + QStringLiteral(" :: Define specific out formats for MPEG"));
        m_out_rate = ctx->sample_rate;
    }
    if (options.forced_rate > 0)
        m_out_rate = options.forced_rate;

    AVChannelLayout in_layout{};
    // Built from the channel count alone, as convert_frame() does, so a layout without named
    // speakers becomes one the resampler can mix.
    av_channel_layout_default(&in_layout, ctx->ch_layout.nb_channels);
    log(QStringLiteral("[INFO] ") + m_component + QStringLiteral(" :: in_channel_layout ")
        + QString::number(qulonglong(in_layout.order == AV_CHANNEL_ORDER_NATIVE ? in_layout.u.mask : 0)));
    log(QStringLiteral("[INFO] ") + m_component + QStringLiteral(" :: in sample rate ") + QString::number(ctx->sample_rate));
    log(QStringLiteral("[INFO] ") + m_component + QStringLiteral(" :: in_channels ") + QString::number(ctx->ch_layout.nb_channels));

    const bool resampler = configure_resampler(in_layout, ctx->sample_fmt, ctx->sample_rate);
    // The resampler keeps its own copy of the layout, so this one is released whether or not the
    // setup worked.
    av_channel_layout_uninit(&in_layout);
    if (!resampler) {
        fail_log(QStringLiteral("ERROR OPEN RESAMPLE"));
        m_codec.reset();
        return Failure::Resampler;
    }
    return Failure::None;
}

// 0 when not open. It can also be the 8000 default set by open() and not a rate the source
// announced.
int AudioSourceDecoder::source_rate() const
{
    return m_codec ? m_codec->sample_rate : 0;
}

int AudioSourceDecoder::source_channels() const
{
    return m_codec ? m_codec->ch_layout.nb_channels : 0;
}

int AudioSourceDecoder::read_packet(int *packet_size)
{
    if (!m_format || !m_packet)
        return AVERROR(EINVAL);
    for (;;) {
        // av_read_frame overwrites the packet without freeing it. Releasing at the top of the loop
        // also covers skipped packets of other streams, and keeps a returned packet valid until
        // the next call.
        av_packet_unref(m_packet.get());
        const int ret = av_read_frame(m_format.get(), m_packet.get());
        if (ret < 0)
            return ret;
        if (m_packet->stream_index != m_stream)
            continue;
        if (packet_size)
            *packet_size = m_packet->size;
        return 0;
    }
}

// Once the end or an error is noted in the input context, FFmpeg stops asking read_callback for
// bytes. Clearing both lets reading resume where it stopped.
void AudioSourceDecoder::clear_end_of_input()
{
    if (m_format && m_format->pb) {
        m_format->pb->eof_reached = 0;
        m_format->pb->error = 0;
    }
}

// AVERROR(EAGAIN) means frames must be received before the decoder takes more. After a failed read
// the packet is blank, and FFmpeg takes a blank packet as the request to drain the decoder.
int AudioSourceDecoder::send_packet()
{
    if (!m_codec)
        return AVERROR(EINVAL);
    return avcodec_send_packet(m_codec.get(), m_packet.get());
}

// One packet may yield no frame or several, so this is called until it returns non-zero. Each call
// drops the previous frame.
int AudioSourceDecoder::receive_frame()
{
    if (!m_codec)
        return AVERROR(EINVAL);
    return avcodec_receive_frame(m_codec.get(), m_frame.get());
}

// Sets up conversion to stereo s16 at m_out_rate. The m_in_ fields change only on success and
// describe what m_swr was built for; on failure m_swr is null, so the next convert_frame() tries
// again.
bool AudioSourceDecoder::configure_resampler(const AVChannelLayout &layout, int format, int rate)
{
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    SwrContext *swr = nullptr;
    if (swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_S16, m_out_rate, const_cast<AVChannelLayout *>(&layout),
                            AVSampleFormat(format), rate, 0,
                            nullptr) < 0) {
        swr_free(&swr);
        m_swr.reset();
        return false;
    }
    if (layout.nb_channels == 1) {
        // Mono is heard at its own level on both sides, not 3 dB down.
        const double both[2] = {1.0, 1.0};
        // Must come before swr_init, which otherwise computes its own mix. There is one row per
        // output and one column per input, so a mono sample of 1000 becomes 1000 left and 1000
        // right.
        swr_set_matrix(swr, both, 1);
    }
    if (swr_init(swr) < 0) {
        swr_free(&swr);
        m_swr.reset();
        return false;
    }
    m_swr.reset(swr);
    m_in_channels = layout.nb_channels;
    m_in_format = format;
    m_in_rate = rate;
    return true;
}

QByteArray AudioSourceDecoder::convert_frame()
{
    AVFrame *in = m_frame.get();
    if (!in || !m_codec)
        return QByteArray();
    // A frame that leaves its rate or channel count unset is taken to match the current setup.
    const int in_rate = in->sample_rate > 0 ? in->sample_rate : m_in_rate;
    const int channels = in->ch_layout.nb_channels > 0 ? in->ch_layout.nb_channels : m_in_channels;
    // A source whose frames differ from what its header announced (or that
    // changes mid-stream) is followed, never read with the wrong layout.
    if (!m_swr || channels != m_in_channels || in->format != m_in_format || in_rate != m_in_rate) {
        // Replacing the resampler also drops the few samples the old one still held.
        AVChannelLayout layout{};
        av_channel_layout_default(&layout, channels);
        const bool ok = configure_resampler(layout, in->format, in_rate);
        av_channel_layout_uninit(&layout);
        if (!ok)
            return QByteArray();
    }
    // Samples kept back from earlier frames, counted at the input rate; they can come out in this
    // call as well.
    const int64_t delay = swr_get_delay(m_swr.get(), in_rate);
    // Room per channel, rounded up with a margin. With 16 samples held and 1024 new ones from
    // 44100 to 48000 Hz: 1040 * 48000 / 44100 rounds up to 1132, plus 16 is 1148, so 4592 bytes.
    const int capacity = int(av_rescale_rnd(delay + in->nb_samples, m_out_rate, in_rate, AV_ROUND_UP)) + 16;
    // Four bytes per sample pair: two channels of two bytes. The contents may start undefined
    // because the unused tail is cut off below.
    QByteArray out(capacity * 4, Qt::Uninitialized);
    auto *dst = reinterpret_cast<uint8_t *>(out.data());
    // extended_data also reaches the planes beyond the eighth in planar audio, which data cannot
    // hold. The result counts samples per channel, not bytes.
    const int n = swr_convert(m_swr.get(), &dst, capacity, const_cast<const uint8_t **>(in->extended_data), in->nb_samples);
    if (n < 0)
        return QByteArray();
    // n can be 0 while the resampler is still filling, so an empty result is not always a failure.
    out.truncate(n * 4);
    return out;
}
