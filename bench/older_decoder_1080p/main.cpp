// Steps the older player's decoder through one minute of 1080p25 H.264 as
// fast as it goes (every frame read from the open data file, decoded,
// converted and copied for the display), against ffmpeg decoding the same
// payloads single-threaded to RGB24.
#include "player/Ff_init.h"
#include "support/RecordingFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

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
        std::fprintf(stderr, "older_decoder_1080p: %s\n", qPrintable(fx.error()));
        return 1;
    }

    double ours = 1e18, baseline = 1e18;
    int shown = 0, opens = 0;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer t;
        t.start();
        Ff_init decoder;
        shown = 0;
        bool ended = false;
        QObject::connect(&decoder, &Ff_init::download, &decoder, [&shown](AVFrame *, QString, QString) { ++shown; },
                         Qt::DirectConnection);
        QObject::connect(&decoder, &Ff_init::parsing_finished, &decoder, [&ended] { ended = true; },
                         Qt::DirectConnection);
        decoder.set_filename(fx.videoFiles().first());
        if (!decoder.init_displayer(QStringLiteral("1"))) {
            std::fprintf(stderr, "older_decoder_1080p: cannot open the minute\n");
            return 1;
        }
        while (!ended)
            decoder.displayNextFrame();
        ours = qMin(ours, t.nsecsElapsed() / 1e6);
        opens = decoder.data_file_opens();

        QElapsedTimer b;
        b.start();
        QProcess p;
        p.start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-threads", "1", "-f", "h264", "-i",
                           fx.elementary(), "-pix_fmt", "rgb24", "-f", "null", "-"});
        p.waitForFinished(300000);
        baseline = qMin(baseline, b.nsecsElapsed() / 1e6);
    }
    if (shown != 1500 || opens != 1) {
        std::fprintf(stderr, "older_decoder_1080p: %d frames shown, data file opened %d times\n", shown, opens);
        return 1;
    }
    std::printf("BENCH older_decoder_1080p %.1f %.1f %.3f\n", ours, baseline, ours / baseline);
    return 0;
}
