// A site's day in the QML player's controller: 32 cameras × 1,440 minute
// files (46,080 recordings). Reported: how long the GUI thread is held by
// the day's opening (from the request to camerasForDateReady), a camera
// change at a time being played, a seek and a play, each against the 50 ms
// a window may be held and still feel live (8 live tiles share that thread).
// Medians of 7 runs of each action; the minutes played have their pictures,
// the others are stubs (the actions read only their names and indexes).
// Then the same actions in the real QML player, its side panel and timeline
// redrawing in a shown window, and its close (against 100 ms): the
// "_qml_" figures, beside the controller's. OSTREL_BENCH_RUNS sets the runs.
#include "QmlPlayerRuns.h"
#include "app/Main.h"
#include "bench/RecordingDayBench.h"
#include "qmlplayer/KWPlayerInferfaceController.h"
#include "recordings/KWStreamReadAndControl.h"
#include "support/SiteDay.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>

namespace {

constexpr double kBoundMs = 50.0;
// A window closing may take a little longer than an action, not more.
constexpr double kCloseBoundMs = 100.0;

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v.at(v.size() / 2);
}

void print(const char *name, double ms, double bound = kBoundMs)
{
    std::printf("BENCH %s %.2f %.2f %.3f\n", name, ms, bound, ms / bound);
}

} // namespace

int main(int argc, char **argv)
{
    ostrel::bench::asTheProgramStarts();
    // The QML views draw as the program draws them.
    Startup::apply_renderer(Startup::Renderer::Default);
    QApplication app(argc, argv);
    Startup::settle_renderer(Startup::Renderer::Default);
    ostrel::test::SiteDay site;
    QElapsedTimer built;
    built.start();
    if (!site.build(600000)) {
        std::fprintf(stderr, "day_seek_32cam: %s\n", qPrintable(site.error()));
        return 1;
    }
    std::fprintf(stderr, "day_seek_32cam: day built in %.1f s\n", built.elapsed() / 1000.0);

    KWPlayerInferfaceController controller;
    controller.get_available_days(site.day().root());
    const QString date = site.date();
    controller.set_selected_date(date);
    QList<double> open, change, seek, play;
    const int runs = qMax(1, qEnvironmentVariableIntValue("OSTREL_BENCH_RUNS") > 0
                                 ? qEnvironmentVariableIntValue("OSTREL_BENCH_RUNS") : 7);
    for (int run = 0; run < runs; ++run) {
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
        seek.append(ostrel::bench::GuiHoldProbe::during([&] { controller.set_kwstream_reader_read_timestamp("20240501120030"); }));
        // As the panels do it: the camera, then its lists.
        change.append(ostrel::bench::GuiHoldProbe::during(
            [&] { ostrel::test::chooseCameraAsThePanelsDo(controller, other); }));
        if (!controller.is_playing()) {
            std::fprintf(stderr, "day_seek_32cam: %s does not play at 12:00:30\n", qPrintable(other));
            return 1;
        }
        // A play from a stopped engine starts again where it stood.
        controller.get_kwstream_reader()->stop();
        controller.set_play_state(0);
        play.append(ostrel::bench::GuiHoldProbe::during([&] { controller.start_button(); }));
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

    const ostrel::bench::QmlPlayerFigures qml = ostrel::bench::runQmlPlayer(site.day().root(), date, runs);
    if (!qml.error.isEmpty()) {
        std::fprintf(stderr, "day_seek_32cam: QML player: %s\n", qPrintable(qml.error));
        return 1;
    }
    print("day_seek_32cam_qml_first_open_gui_hold", median(qml.first_open));
    print("day_seek_32cam_qml_open_again_gui_hold", median(qml.open_again));
    print("day_seek_32cam_qml_camera_change_gui_hold", median(qml.camera_change));
    print("day_seek_32cam_qml_seek_gui_hold", median(qml.seek));
    print("day_seek_32cam_qml_play_gui_hold", median(qml.play));
    print("day_seek_32cam_qml_close_gui_hold", median(qml.close), kCloseBoundMs);
    std::fflush(stdout);
    return 0;
}
