// player_export_hour: an hour of one camera's recordings (160x120 H.264,
// 10 pictures a second, a key picture a second: 36,000 pictures in 60
// minute files) exported by the player's exporter (read by offset from the
// minute files, decoded, encoded by KWStreamEncoder: libx264, CRF 10, a key
// picture a second) against
//   ffmpeg -f h264 -r 10 -i camera.h264 -c:v libx264 -crf 10 -g 10 out.mp4
// on the same stream. Both decode every picture and encode it; ours also
// reads the minutes' indexes and puts the file on disk (fsync) before it
// takes its name. The export's pace is the encoder's when the reader and
// the exporter hand pictures over without waiting on a clock.
// OSTREL_BENCH_MINUTES sets the length (default 60), OSTREL_BENCH_RUNS the runs.
#include "../export_engines/ExportBench.h"
#include "export/ff_export.h"
#include "support/MediaFixtures.h"
#include "support/RecordingFixture.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

extern "C" {
#include <libavutil/log.h>
}

int main(int argc, char **argv)
{
    QTemporaryDir tmp;
    // The exporter keeps its journal under the home folder.
    qputenv("HOME", QFile::encodeName(tmp.path()));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const char *name = "player_export_hour";
    const int minutes = export_bench::env_int("OSTREL_BENCH_MINUTES", 60);
    ostrel::test::RecordingFixture fx(tmp.path());
    ostrel::test::RecordingRecipe recipe;
    recipe.fps = 10;
    recipe.gop = 10;
    recipe.minutes = minutes;
    if (!fx.build(recipe)) {
        std::fprintf(stderr, "%s: recording not made: %s\n", name, qPrintable(fx.error()));
        return 1;
    }
    QFileInfoList files;
    for (const QString &video : fx.videoFiles())
        files << QFileInfo(video);
    const QString end = recipe.start.addSecs(60 * minutes).toString(QStringLiteral("HHmmss"));
    const int pictures = minutes * 60 * recipe.fps;
    const QString ours = tmp.filePath("ours.mp4");
    const QString base = tmp.filePath("base.mp4");
    av_log_set_level(AV_LOG_ERROR);
    int side = 0;
    const int result = export_bench::compare(
        name, [&] { QFile::remove(side++ % 2 == 0 ? ours : base); return true; },
        [&] {
            ff_export exporter;
            exporter.set_files(files);
            exporter.set_start_time(recipe.start.toString(QStringLiteral("HHmmss")));
            exporter.set_end_time(end);
            exporter.set_stream_id(QStringLiteral("1"));
            exporter.set_encode_parameters(ours, QStringLiteral("libx264"), 2048, -1, -1, false,
                                           QStringLiteral("normal"));
            exporter.start();
            exporter.wait();
            return exporter.outcome() == ff_export::Outcome::Whole && QFile::exists(ours);
        },
        [&] {
            return export_bench::run("ffmpeg", {"-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f", "h264",
                                                "-r", "10", "-i", fx.elementary(), "-c:v", "libx264", "-crf", "10",
                                                "-g", "10", base});
        });
    if (result != 0)
        return result;
    // Both sides wrote every picture.
    const int ours_frames = ostrel::test::MediaFixtures::probe(ours, true).frames;
    const int base_frames = ostrel::test::MediaFixtures::probe(base, true).frames;
    if (ours_frames != pictures || base_frames != pictures) {
        std::fprintf(stderr, "%s: %d pictures exported, %d by ffmpeg, %d expected\n", name, ours_frames, base_frames,
                     pictures);
        return 1;
    }
    return 0;
}
