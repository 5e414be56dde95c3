// export_encode_1080p[_burnin]: 250 pictures of 1080p25 decoded and
// re-encoded to H.264 in MP4 by KWStreamEncoder (CRF 10, a key picture a
// second, codec threads and preset at their defaults) against
//   ffmpeg -i in.mp4 -c:v libx264 -crf 10 -g 25 out.mp4
// on the same input (same default threads and preset). The burn-in variant
// paints the camera name and time into every picture; the baseline stays
// the same. OSTREL_BENCH_FRAMES sets the picture count.
#include "ExportBench.h"
#include "export/FfmpegHandles.h"
#include "export/KWStreamEncoder.h"

#include <QGuiApplication>
#include <QTemporaryDir>

#ifndef EXPORT_BENCH_BURN_IN
#define EXPORT_BENCH_BURN_IN 0
#endif

namespace {

// Decodes the input and encodes each picture as the exporter does.
bool encode_ours(const QString &input, const QString &output, bool burn_in)
{
    using namespace ffmpeg_handles;
    AVFormatContext *raw = nullptr;
    if (avformat_open_input(&raw, input.toLocal8Bit().constData(), nullptr, nullptr) < 0)
        return false;
    InputPtr in(raw);
    if (avformat_find_stream_info(raw, nullptr) < 0)
        return false;
    const int index = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0)
        return false;
    const AVCodec *codec = avcodec_find_decoder(raw->streams[index]->codecpar->codec_id);
    CodecContextPtr decoder(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(decoder.get(), raw->streams[index]->codecpar);
    decoder->thread_count = 0;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return false;

    KWStreamEncoder encoder;
    bool opened = false;
    bool ok = true;
    int n = 0;
    PacketPtr packet(av_packet_alloc());
    FramePtr picture(av_frame_alloc());
    auto drain = [&] {
        while (ok && avcodec_receive_frame(decoder.get(), picture.get()) >= 0) {
            if (!opened) {
                opened = encoder.init_encoder(output, "libx264", 2048, 25, picture->width, picture->height, burn_in,
                                              "large", picture->format);
                ok = opened;
            }
            const QString time = QStringLiteral("20240501120000%1").arg((n % 25) * 40, 3, 10, QLatin1Char('0'));
            ok = ok && encoder.encode_frame(picture.get(), picture->width, picture->height, time,
                                            QStringLiteral("Entrée principale"), n, nullptr, nullptr, nullptr);
            ++n;
            av_frame_unref(picture.get());
        }
    };
    while (ok && av_read_frame(raw, packet.get()) >= 0) {
        if (packet->stream_index == index)
            avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
        drain();
    }
    avcodec_send_packet(decoder.get(), nullptr);
    drain();
    return ok && opened && encoder.end_encoding() && encoder.commit();
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const bool burn_in = EXPORT_BENCH_BURN_IN != 0;
    const char *name = burn_in ? "export_encode_1080p_burnin" : "export_encode_1080p";
    const int frames = export_bench::env_int("OSTREL_BENCH_FRAMES", 250);

    QTemporaryDir tmp;
    const QString input = tmp.filePath("in.mp4");
    QByteArray err;
    if (!export_bench::make_1080p_clip(input, frames, {"-crf", "18"}, &err)) {
        std::fprintf(stderr, "%s: input not made: %s\n", name, err.constData());
        return 1;
    }
    const QString ours = tmp.filePath("ours.mp4");
    const QString base = tmp.filePath("base.mp4");
    av_log_set_level(AV_LOG_ERROR);
    return export_bench::compare(
        name, [&] { QFile::remove(ours); QFile::remove(base); return true; },
        [&] { return encode_ours(input, ours, burn_in); },
        [&] {
            return export_bench::run("ffmpeg", {"-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-i", input,
                                                "-c:v", "libx264", "-preset", "medium", "-crf", "10", "-g", "25",
                                                base});
        });
}
