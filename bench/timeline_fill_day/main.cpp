// The widget player's timelines of one camera over a whole day of 4 cameras
// (24 h of one-minute files: 5,760 recordings in hour folders), as the user
// waits for them: from the request until the 24 hour rows and the day slider
// are filled and painted, the day's lists read (fingerprint and day index)
// included. Two requests, interleaved: the day opened from the tree, and a
// switch to another camera. Reported: the median of 5 runs of each against
// 100 ms, and the longest the GUI thread's event loop was held in any run
// against one frame (16.7 ms).
#include "bench/RecordingDayBench.h"
#include "player/KWPlayer_TabWidget.h"
#include "player/KWSlidertimeline.h"
#include "player/KWTimeline.h"
#include "player/KWVideoFileSystemModel.h"
#include "player/KW_Player_presentation.h"
#include "player/TreeProxyModel.h"
#include "player/Ui_KW_Player_presentation.h"
#include "support/RecordingDay.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v.at(v.size() / 2);
}

} // namespace

int main(int argc, char **argv)
{
    ostrel::bench::asTheProgramStarts();
    QApplication app(argc, argv);
    QTemporaryDir tmp;
    // The second run, as an ordinary user, opens the day the first built.
    const QString base = ostrel::bench::ordinaryUserRun() ? ostrel::bench::sharedDayBase() : tmp.path();
    ostrel::test::RecordingDay day(base);
    ostrel::test::RecordingDaySpec plan = ostrel::bench::fullDayOfFourCameras();
    plan.indexTimeoutMs = 600000;
    if (!ostrel::bench::ordinaryUserRun() && !ostrel::bench::buildDay(day, plan, "timeline_fill_day"))
        return 1;

    KW_Player_presentation w;
    w.resize(1258, 675);
    w.show();
    // The window is on screen and painted before the first request, as it is
    // for a user: its first paint is the window's opening, not the day's.
    QElapsedTimer shown;
    shown.start();
    while (!(w.windowHandle() && w.windowHandle()->isExposed()) && shown.elapsed() < 5000)
        app.processEvents(QEventLoop::WaitForMoreEvents, 5);
    app.processEvents();
    KWVideoFileSystemModel *model = w.get_file_system_model();
    const QString folder = day.dayFolder(plan.day);
    model->index(folder);
    model->fetchMore(model->index(QFileInfo(folder).path()));
    QElapsedTimer settle;
    settle.start();
    auto day_index = [&] { return w.get_tree_proxy_model()->mapFromSource(model->index(folder)); };
    while (!day_index().isValid() && settle.elapsed() < 30000)
        app.processEvents(QEventLoop::WaitForMoreEvents, 5);
    if (!day_index().isValid()) {
        std::fprintf(stderr, "timeline_fill_day: the day folder is not in the tree\n");
        return 1;
    }

    double worst_hold = 0;
    bool complete = true;
    // One request: its time until the rows are filled and painted.
    auto measure = [&](const std::function<void()> &request, int camera) {
        QElapsedTimer total;
        total.start();
        ostrel::bench::GuiHoldProbe probe;
        request();
        while (w.is_filling() && total.elapsed() < 60000)
            app.processEvents(QEventLoop::WaitForMoreEvents, 5);
        // What the fill's last step asked for (the rows' and the slider's
        // repaints, the engine's first picture) is the request's too: it
        // runs here, inside the probe and the time, not after them.
        app.processEvents();
        KWTimeline *row = w.get_timelines().value("23:00:00 - 00:00:00");
        if (row)
            row->repaint();
        w.form()->slider->repaint();
        const double hold = probe.stop();
        const double ms = total.nsecsElapsed() / 1e6;
        int marked = 0;
        for (bool c : w.form()->slider->cells())
            marked += c;
        if (w.is_filling() || !row || (camera >= 0 && row->camera_id() != camera) || marked != 1440) {
            std::fprintf(stderr, "timeline_fill_day: camera %d not drawn (%d minutes marked)\n", camera, marked);
            complete = false;
        }
        worst_hold = qMax(worst_hold, hold);
        return ms;
    };

    QList<double> opens, switches;
    for (int run = 0; run < 5 && complete; ++run) {
        w.form()->tabWidget->setCurrentIndex(0);
        opens.append(measure([&] { w.tree_entered(day_index()); }, -1));
        switches.append(measure([&] { w.change_timelines_from_cameraid(2 + run % 3); }, 2 + run % 3));
    }
    if (!complete)
        return 1;
    const double open = median(opens), change = median(switches);
    using ostrel::bench::benchName;
    std::printf("BENCH %s %.2f %.2f %.3f\n", benchName("timeline_fill_day").constData(), open, 100.0, open / 100.0);
    std::printf("BENCH %s %.2f %.2f %.3f\n", benchName("timeline_fill_day_camera_switch").constData(), change, 100.0,
                change / 100.0);
    std::printf("BENCH %s %.2f %.2f %.3f\n", benchName("timeline_fill_day_gui_stall").constData(), worst_hold, 16.67,
                worst_hold / 16.67);
    std::fflush(stdout);
    return ostrel::bench::rerunAsOrdinaryUser(QCoreApplication::applicationFilePath(), tmp.path(), "timeline_fill_day");
}
