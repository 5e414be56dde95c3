// Mean time of 100 random seeks in a one-hour recording (60 minute files,
// 25 fps, a key frame every 2 s). A seek opens the minute file that holds
// the moment, lands on its key frame, then steps back one frame, which
// decodes the whole previous group of pictures. Baseline: the 100 ms a
// seek may take at most.
#include "recordings/KWStreamReadAndControl.h"
#include "support/RecordingFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    ostrel::test::RecordingFixture fx(tmp.path());
    ostrel::test::RecordingRecipe recipe;
    recipe.width = 320;
    recipe.height = 180;
    recipe.fps = 25;
    recipe.gop = 50;
    recipe.minutes = 60;
    if (!fx.build(recipe)) {
        std::fprintf(stderr, "seek_random: %s\n", qPrintable(fx.error()));
        return 1;
    }
    QList<QFileInfo> videos;
    for (const QString &v : fx.videoFiles())
        videos << QFileInfo(v);

    KWStreamReadAndControl engine;
    int shown = 0;
    QObject::connect(&engine, &KWStreamReadAndControl::set_display_frame, &engine,
                     [&shown](uint8_t *, int, int, int, QString, QString, bool, int, double, bool) { ++shown; },
                     Qt::DirectConnection);
    if (!engine.init_displayer_for_stream(QFileInfo(fx.seekFiles().first()), "1", videos))
        return 1;

    QRandomGenerator rng(20240501);
    double total = 0;
    const int seeks = 100;
    for (int i = 0; i < seeks; ++i) {
        const int minute = rng.bounded(60);
        const int second = rng.bounded(58) + 1;
        const QString file = fx.videoFiles().at(minute);
        const QString target = recipe.start.addSecs(minute * 60 + second).toString("yyyyMMddHHmmss");
        QElapsedTimer t;
        t.start();
        engine.continue_read(file, "1", false, "next");
        engine.set_read_timestamp(target);
        engine.read_and_display_previous_frame(true);
        total += t.nsecsElapsed() / 1e6;
        QCoreApplication::processEvents();
    }
    if (shown < seeks * 2) {
        std::fprintf(stderr, "seek_random: only %d pictures shown\n", shown);
        return 1;
    }
    const double mean = total / seeks;
    std::printf("BENCH seek_random %.2f %.2f %.3f\n", mean, 100.0, mean / 100.0);
    return 0;
}
