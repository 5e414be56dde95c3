// playback_export_1080p: a 60 s 1080p25 H.264 kwdata stream served on
// loopback, exported to MP4 by the download-and-encode worker (decode, then
// KWStreamEncoder: CRF 10, a key picture a second) against
//   ffmpeg -f h264 -r 25 -i packets.h264 -frames:v 1501 -c:v libx264 -preset medium -crf 10 -g 25 out.mp4
// on the same packets.
// playback_remux: the same stream exported as H264RAW (written as it comes,
// then rewrapped into MP4) against
//   ffmpeg -f h264 -r 25 -i packets.h264 -frames:v 1501 -c copy out.mp4
// The stream runs a second past the stretch, as the server sends it up to the
// request's end time; both sides take the stretch's 1501 pictures.
// Ours puts the export on disk (fsync of the file and its folder) before it
// takes its name; ffmpeg does not. playback_remux also prints the figure
// against the baseline followed by the same syncs (playback_remux_synced):
// what the remux itself costs beside what making the file whole costs.
// OSTREL_BENCH_FRAMES sets the stretch in pictures (default 1500), OSTREL_BENCH_RUNS the runs.
#include "../export_engines/ExportBench.h"
#include "app/Http_singleton.h"
#include "downloads/KWDownload_encode_data.h"
#include "support/MediaFixtures.h"
#include "support/MultipartStreamBuilder.h"
#include "support/TestHttpServer.h"

#include <QGuiApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <vector>

#include <fcntl.h>
#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

namespace {

// The sync ours makes before a file takes its name (data, then folder).
bool sync_path(const QString &path, bool folder)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

} // namespace

#ifndef PLAYBACK_BENCH_REMUX
#define PLAYBACK_BENCH_REMUX 0
#endif

int main(int argc, char **argv)
{
    QTemporaryDir tmp;
    // The worker keeps its work files under the home folder.
    qputenv("HOME", QFile::encodeName(tmp.path()));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const bool remux = PLAYBACK_BENCH_REMUX != 0;
    if (qEnvironmentVariableIsSet("OSTREL_BENCH_LOG"))
        Http_singleton::instance()->set_debug_level(1);
    const char *name = remux ? "playback_remux" : "playback_export_1080p";
    const int frames = export_bench::env_int("OSTREL_BENCH_FRAMES", 1500);
    const int seconds = frames / 25;
    // The server streams up to the request's end time, a second past the
    // stretch: the frame after the stretch is what ends the export. Both
    // sides then take the stretch's pictures, its end included.
    const int served = frames + 25;
    const int kept = seconds * 25 + 1;

    // An elementary stream: the packets a camera sends, parameter sets in band.
    const QString packets_file = tmp.filePath("packets.h264");
    QByteArray err;
    if (!export_bench::make_1080p_clip(packets_file, served, {"-f", "h264"}, &err)) {
        std::fprintf(stderr, "%s: input not made: %s\n", name, err.constData());
        return 1;
    }
    QString demux_error;
    const auto packets = MultipartStreamBuilder::packets_from_file(packets_file, &demux_error);
    if (packets.size() < served) {
        std::fprintf(stderr, "%s: %d packets demuxed of %d: %s\n", name, int(packets.size()), served,
                     qPrintable(demux_error));
        return 1;
    }
    MultipartStreamBuilder builder;
    builder.add_packets("h264", packets, 1767225600000, 25); // 2026-01-01 00:00:00 UTC
    ostrel::test::TestHttpServer server;
    if (!server.listen()) {
        std::fprintf(stderr, "%s: no loopback server\n", name);
        return 1;
    }
    server.onPrefix("GET", "/cgi-bin/playback",
                    ostrel::test::HttpReply::ok(builder.data(), "multipart/x-mixed-replace; boundary=myboundary"));
    const auto baseline_args = [&](const QString &out) {
        QStringList args{"-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f", "h264", "-r", "25",
                         "-i", packets_file, "-frames:v", QString::number(kept)};
        if (remux)
            args << "-c" << "copy";
        else
            args << "-c:v" << "libx264" << "-preset" << "medium" << "-crf" << "10" << "-g" << "25";
        return args << out;
    };
    const QString ours = tmp.filePath("ours.mp4");
    const QString base = tmp.filePath("base.mp4");
    av_log_set_level(AV_LOG_ERROR);
    int side = 0;
    std::vector<double> ours_ms;
    const int result = export_bench::compare(
        // Before each side, its own output goes; the other's is kept for the check.
        name, [&] { QFile::remove(side++ % 2 == 0 ? ours : base); return true; },
        [&] {
            QElapsedTimer timed;
            timed.start();
            const auto timed_end = qScopeGuard([&] { ours_ms.push_back(timed.nsecsElapsed() / 1e6); });
            KWDownload_encode_data worker(QStringLiteral("http"), QStringLiteral("127.0.0.1"),
                                          QString::number(server.port()), QStringLiteral("bench"),
                                          QStringLiteral("20260101000000"), ours,
                                          remux ? QStringLiteral("H264RAW") : QStringLiteral("h264"),
                                          QStringLiteral("1"), QStringLiteral("Entrée"), 1, 0, 0, seconds);
            bool done = false;
            QObject::connect(&worker, &KWDownload_encode_data::export_finished, &worker, [&] { done = true; },
                             Qt::DirectConnection);
            QObject::connect(&worker, &KWDownload_encode_data::error, &worker,
                             [&](int code) { std::fprintf(stderr, "%s: export error %d\n", name, code); },
                             Qt::DirectConnection);
            // The loopback server answers on this thread: wait in an event loop, never block it.
            QEventLoop loop;
            QObject::connect(&worker, &QThread::finished, &loop, &QEventLoop::quit);
            worker.start();
            loop.exec();
            worker.wait();
            return done && QFile::exists(ours);
        },
        [&] { return export_bench::run("ffmpeg", baseline_args(base)); });
    if (result != 0)
        return result;
    if (remux) {
        // The baseline again, each run followed by the syncs ours makes.
        std::vector<double> synced_ms, ratios;
        for (size_t i = 0; i < ours_ms.size(); ++i) {
            QFile::remove(base);
            QElapsedTimer t;
            t.start();
            if (!export_bench::run("ffmpeg", baseline_args(base)) || !sync_path(base, false)
                || !sync_path(tmp.path(), true)) {
                std::fprintf(stderr, "%s: synced baseline failed\n", name);
                return 1;
            }
            synced_ms.push_back(t.nsecsElapsed() / 1e6);
            ratios.push_back(ours_ms[i] / synced_ms.back());
        }
        std::printf("BENCH playback_remux_synced %.1f %.1f %.3f\n", export_bench::median(ours_ms),
                    export_bench::median(synced_ms), export_bench::median(ratios));
        std::fflush(stdout);
    }
    // Both sides wrote the same pictures.
    const int ours_frames = ostrel::test::MediaFixtures::probe(ours, true).frames;
    const int base_frames = ostrel::test::MediaFixtures::probe(base, true).frames;
    if (ours_frames != kept || base_frames != kept) {
        std::fprintf(stderr, "%s: %d pictures exported, %d by ffmpeg, %d expected\n", name, ours_frames, base_frames,
                     kept);
        return 1;
    }
    return 0;
}
