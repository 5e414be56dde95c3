// A site's day in the QML player's controller: 32 cameras × 1,440 minute
// files (46,080 recordings). Reported: how long the GUI thread is held by
// the day's opening (from the request to camerasForDateReady), a camera
// change at a time being played, a seek and a play, each against the 50 ms
// a window may be held and still feel live (8 live tiles share that thread).
// Medians of 7 runs of each action; the minutes played have their pictures,
// the others are stubs (the actions read only their names and indexes).
#include "bench/RecordingDayBench.h"
#include "qmlplayer/KWPlayerInferfaceController.h"
#include "recordings/KWStreamReadAndControl.h"
#include "support/RecordingDay.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

constexpr double kBoundMs = 50.0;

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v.at(v.size() / 2);
}

// The GUI thread's longest hold while `action` runs from the event loop,
// and what it posts after it settles.
double hold_of(const std::function<void()> &action)
{
    ostrel::bench::GuiHoldProbe probe;
    QTimer::singleShot(0, action);
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 150)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return probe.stop();
}

void print(const char *name, double ms)
{
    std::printf("BENCH %s %.2f %.2f %.3f\n", name, ms, kBoundMs, ms / kBoundMs);
}

} // namespace

int main(int argc, char **argv)
{
    ostrel::bench::asTheProgramStarts();
    QApplication app(argc, argv);
    QTemporaryDir tmp;
    ostrel::test::RecordingDay day(tmp.path());
    const QList<QTime> played{QTime(12, 0), QTime(12, 1)};
    ostrel::test::RecordingDaySpec plan = ostrel::test::RecordingDaySpec::siteDay(32, {1, 17}, played);
    plan.indexTimeoutMs = 600000;
    QElapsedTimer built;
    built.start();
    if (!ostrel::bench::buildDay(day, plan, "day_seek_32cam"))
        return 1;
    std::fprintf(stderr, "day_seek_32cam: day built in %.1f s\n", built.elapsed() / 1000.0);

    KWPlayerInferfaceController controller;
    controller.get_available_days(day.root());
    const QString date = plan.day.toString("yyyy-MM-dd");
    controller.set_selected_date(date);
    QList<double> open, change, seek, play;
    for (int run = 0; run < 7; ++run) {
        ostrel::bench::GuiHoldProbe probe;
        if (ostrel::bench::openDate(controller, date, 120000) < 0) {
            std::fprintf(stderr, "day_seek_32cam: the day did not open\n");
            return 1;
        }
        open.append(probe.stop());
        if (controller.day_video_list().size() != 32 * 1440) {
            std::fprintf(stderr, "day_seek_32cam: %d recordings listed, 46080 expected\n",
                         int(controller.day_video_list().size()));
            return 1;
        }
        const QString first = run % 2 ? "Caméra 17" : "Caméra 1";
        const QString other = run % 2 ? "Caméra 1" : "Caméra 17";
        controller.set_selected_camera(first);
        seek.append(hold_of([&] { controller.set_kwstream_reader_read_timestamp("20240501120030"); }));
        change.append(hold_of([&] { controller.set_selected_camera(other); }));
        if (!controller.is_playing()) {
            std::fprintf(stderr, "day_seek_32cam: %s does not play at 12:00:30\n", qPrintable(other));
            return 1;
        }
        // A play from a stopped engine starts again where it stood.
        controller.get_kwstream_reader()->stop();
        controller.set_play_state(0);
        play.append(hold_of([&] { controller.start_button(); }));
        if (!controller.is_playing()) {
            std::fprintf(stderr, "day_seek_32cam: play did not start %s again\n", qPrintable(other));
            return 1;
        }
        controller.get_kwstream_reader()->stop();
        std::fprintf(stderr, "day_seek_32cam: run %d: open %.1f, seek %.1f, camera change %.1f, play %.1f ms held\n", run,
                     open.last(), seek.last(), change.last(), play.last());
    }
    print("day_seek_32cam_open_gui_hold", median(open));
    print("day_seek_32cam_camera_change_gui_hold", median(change));
    print("day_seek_32cam_seek_gui_hold", median(seek));
    print("day_seek_32cam_play_gui_hold", median(play));
    std::fflush(stdout);
    return 0;
}
