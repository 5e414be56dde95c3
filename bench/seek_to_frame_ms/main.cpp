// Time from a timeline seek in the player controller to the first picture
// at 1080p: the controller finds the minute file, the engine takes it and
// decodes the key frame at the moment. Seeks alternate between minutes, so
// each one moves into another file. Median of 40 seeks against the 150 ms
// the operator may wait.
#include "bench/RecordingDayBench.h"
#include "qmlplayer/KWPlayerInferfaceController.h"
#include "recordings/KWStreamReadAndControl.h"
#include "support/RecordingDay.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

int main(int argc, char **argv)
{
    ostrel::bench::asTheProgramStarts();
    QApplication app(argc, argv);
    QTemporaryDir tmp;
    ostrel::test::RecordingDay day(tmp.path());
    ostrel::test::RecordingDaySpec plan;
    plan.video.width = 1920;
    plan.video.height = 1080;
    plan.video.fps = 25;
    plan.video.gop = 50;
    plan.video.minutes = 2;
    plan.cameras = {{1, QStringLiteral("Hall"), {QTime(10, 0), QTime(10, 1), QTime(10, 2), QTime(10, 3)}}};
    if (!day.build(plan)) {
        std::fprintf(stderr, "seek_to_frame_ms: %s\n", qPrintable(day.error()));
        return 1;
    }

    KWPlayerInferfaceController controller;
    controller.get_available_days(day.root());
    if (ostrel::bench::openDate(controller, plan.day.toString("yyyy-MM-dd"), 60000) < 0) {
        std::fprintf(stderr, "seek_to_frame_ms: the day's cameras never came\n");
        return 1;
    }
    controller.set_selected_camera(QStringLiteral("Hall"));

    int pictures = 0;
    QObject::connect(controller.get_kwstream_reader(), &KWStreamReadAndControl::set_display_frame, &controller,
                     [&pictures](uint8_t *, int, int w, int, QString, QString, bool, int, double, bool) {
                         if (w == 1920)
                             ++pictures;
                     },
                     Qt::DirectConnection);

    QRandomGenerator rng(20241216);
    QList<double> times;
    for (int i = 0; i < 40; ++i) {
        const int minute = i % 4;
        const QTime at(10, minute, int(rng.bounded(58)));
        const int before = pictures;
        QElapsedTimer t;
        t.start();
        controller.set_kwstream_reader_read_timestamp(at.toString("HHmmss"));
        const double ms = t.nsecsElapsed() / 1e6;
        controller.pause_button();
        if (pictures == before) {
            std::fprintf(stderr, "seek_to_frame_ms: no picture for %s\n", qPrintable(at.toString()));
            return 1;
        }
        if (i > 0) // the first seek opens the decoder
            times.append(ms);
        QCoreApplication::processEvents();
    }
    std::sort(times.begin(), times.end());
    const double median = times.at(times.size() / 2);
    std::printf("BENCH seek_to_frame_ms %.2f 150.00 %.3f\n", median, median / 150.0);
    return 0;
}
