// Plays one minute of 1080p25 H.264 through the playback engine as fast as
// it goes (every frame decoded and converted to BGRA), against ffmpeg
// decoding the same payloads single-threaded to BGRA.
#include "recordings/KWStreamReadAndControl.h"
#include "support/RecordingFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

// Builds a recording fixture, then times the engine and an ffmpeg process in turn, three times
// over, and prints the lowest time of each in milliseconds with their ratio; below 1 the engine
// was faster. A fixture that cannot be built, a stream that does not open or a wrong picture count
// returns 1 before the BENCH line is printed.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    ostrel::test::RecordingFixture fx(tmp.path());
    ostrel::test::RecordingRecipe recipe;
    recipe.width = 1920;
    recipe.height = 1080;
    recipe.fps = 25;
    recipe.gop = 50;
    recipe.minutes = 1;
    if (!fx.build(recipe)) {
        std::fprintf(stderr, "playback_decode_1080p: %s\n", qPrintable(fx.error()));
        return 1;
    }

    double ours = 1e18, baseline = 1e18;
    int shown = 0;
    for (int run = 0; run < 3; ++run) {
        KWStreamReadAndControl engine;
        shown = 0;
        // Connected before the stream is opened, so a picture emitted during opening counts too.
        // The direct connection runs the lambda inside the emit, so counting needs no event loop.
        QObject::connect(&engine, &KWStreamReadAndControl::set_display_frame, &engine,
                         [&shown](uint8_t *, int, int, int, QString, QString, bool, int, double, bool) { ++shown; },
                         Qt::DirectConnection);
        QElapsedTimer t;
        t.start();
        if (!engine.init_displayer_for_stream(QFileInfo(fx.seekFiles().first()), "1", {QFileInfo(fx.videoFiles().first())}))
            return 1;
        while (!engine.at_end())
            engine.read_and_display_next_frame(false);
        ours = qMin(ours, t.nsecsElapsed() / 1e6);

        QElapsedTimer b;
        b.start();
        QProcess p;
        p.start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-threads", "1", "-f", "h264", "-i",
                           fx.elementary(), "-pix_fmt", "bgra", "-f", "null", "-"});
        p.waitForFinished(300000);
        baseline = qMin(baseline, b.nsecsElapsed() / 1e6);
    }
    // One minute at 25 pictures a second is 60 x 25 = 1500. The count restarts with each run, so
    // this checks the last one.
    if (shown != 1500) {
        std::fprintf(stderr, "playback_decode_1080p: %d frames shown\n", shown);
        return 1;
    }
    std::printf("BENCH playback_decode_1080p %.1f %.1f %.3f\n", ours, baseline, ours / baseline);
    return 0;
}
