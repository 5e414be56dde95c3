// export_remux: a raw H.264 stream (1080p25, OSTREL_BENCH_FRAMES pictures,
// default 1500) rewrapped into MP4 by KWStreamRemux against
//   ffmpeg -i tmp.raw -c copy out.mp4
// The input is copied back before each side (the remuxer removes it).
#include "ExportBench.h"
#include "export/KWStreamRemux.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

extern "C" {
#include <libavutil/log.h>
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const char *name = "export_remux";
    const int frames = export_bench::env_int("OSTREL_BENCH_FRAMES", 1500);
    QTemporaryDir tmp;
    const QString source = tmp.filePath("source.h264");
    QByteArray err;
    if (!export_bench::make_1080p_clip(source, frames, {"-f", "h264"}, &err)) {
        std::fprintf(stderr, "%s: input not made: %s\n", name, err.constData());
        return 1;
    }
    const QString raw = tmp.filePath("tmp.raw");
    const QString temp = tmp.filePath("tmp.mp4");
    const QString ours = tmp.filePath("ours.mp4");
    const QString base = tmp.filePath("base.mp4");
    av_log_set_level(AV_LOG_ERROR);
    return export_bench::compare(
        name,
        [&] {
            for (const QString &f : {raw, temp, ours, base})
                QFile::remove(f);
            return QFile::copy(source, raw);
        },
        [&] {
            QString in = raw, t = temp, out = ours;
            return KWStreamRemux().remux(in, t, out, 25.0, QStringLiteral("h264")) == 0;
        },
        [&] {
            return export_bench::run("ffmpeg", {"-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f", "h264", "-i", raw, "-c",
                                                "copy", base});
        });
}
