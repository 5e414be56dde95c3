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
// OSTREL_BENCH_EXPORT_BESIDE=1 adds, after those, six seeks and camera
// changes in the QML player while the player's exporter encodes an hour of
// one camera (OSTREL_BENCH_EXPORT_SIZE, default 640x480, 10 pictures a
// second) beside it: each gap and the GUI thread's own run within it.
#include "LiveWall.h"
#include "QmlPlayerRuns.h"
#include "app/Main.h"
#include "bench/RecordingDayBench.h"
#include "qmlplayer/KWPlayerInferfaceController.h"
#include "recordings/KWStreamReadAndControl.h"
#include "export/ff_export.h"
#include "support/RecordingFixture.h"
#include "support/SiteDay.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

constexpr double kBoundMs = 50.0;
// A window closing may take a little longer than an action, not more.
constexpr double kCloseBoundMs = 100.0;
// An action's hold with live tiles sharing the thread.
constexpr double kLiveBoundMs = 100.0;

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v.at(v.size() / 2);
}

void print(const char *name, double ms, double bound = kBoundMs)
{
    std::printf("BENCH %s %.2f %.2f %.3f\n", name, ms, bound, ms / bound);
}

double longest(const QList<double> &v)
{
    return v.isEmpty() ? 0 : *std::max_element(v.begin(), v.end());
}

// The QML player's seeks and camera changes while an export encodes beside it.
int besideAnExport(const QString &root, const QString &date)
{
    QTemporaryDir tmp;
    ostrel::test::RecordingFixture fx(tmp.path());
    ostrel::test::RecordingRecipe recipe;
    const QStringList size = qEnvironmentVariable("OSTREL_BENCH_EXPORT_SIZE", QStringLiteral("640x480")).split('x');
    recipe.width = size.value(0).toInt() > 0 ? size.value(0).toInt() : 640;
    recipe.height = size.value(1).toInt() > 0 ? size.value(1).toInt() : 480;
    recipe.fps = 10;
    recipe.gop = 10;
    recipe.minutes = 60;
    QElapsedTimer built;
    built.start();
    if (!fx.build(recipe)) {
        std::fprintf(stderr, "day_seek_32cam: the hour to export was not made: %s\n", qPrintable(fx.error()));
        return 1;
    }
    std::fprintf(stderr, "day_seek_32cam: hour to export (%dx%d) built in %.1f s\n", recipe.width, recipe.height,
                 built.elapsed() / 1000.0);
    QFileInfoList files;
    for (const QString &video : fx.videoFiles())
        files << QFileInfo(video);
    ff_export exporter;
    exporter.set_files(files);
    exporter.set_start_time(recipe.start.toString(QStringLiteral("HHmmss")));
    exporter.set_end_time(recipe.start.addSecs(3600).toString(QStringLiteral("HHmmss")));
    exporter.set_stream_id(QStringLiteral("1"));
    exporter.set_encode_parameters(tmp.filePath(QStringLiteral("export.mp4")), QStringLiteral("libx264"), 2048, -1, -1,
                                   false, QStringLiteral("normal"));
    ostrel::bench::WorkBeside beside;
    beside.start = [&] {
        exporter.start();
        return exporter.isRunning();
    };
    beside.running = [&] { return exporter.isRunning(); };
    const ostrel::bench::QmlPlayerFigures qml = ostrel::bench::runQmlPlayerBeside(root, date, 6, beside);
    exporter.set_stop();
    exporter.wait();
    if (!qml.error.isEmpty()) {
        std::fprintf(stderr, "day_seek_32cam: QML player beside an export: %s\n", qPrintable(qml.error));
        return 1;
    }
    print("day_seek_32cam_qml_beside_export_camera_change_gap", longest(qml.camera_change));
    print("day_seek_32cam_qml_beside_export_camera_change_gui_run", longest(qml.change_busy));
    print("day_seek_32cam_qml_beside_export_seek_gap", longest(qml.seek));
    print("day_seek_32cam_qml_beside_export_seek_gui_run", longest(qml.seek_busy));
    std::fflush(stdout);
    return 0;
}

// The QML player's seeks and camera changes with `tiles` live tiles beside it.
int besideLiveTiles(const QString &root, const QString &date, int tiles)
{
    const QStringList size = qEnvironmentVariable("OSTREL_BENCH_LIVE_SIZE", QStringLiteral("640x360")).split('x');
    const int width = size.value(0).toInt() > 0 ? size.value(0).toInt() : 640;
    const int height = size.value(1).toInt() > 0 ? size.value(1).toInt() : 360;
    ostrel::bench::LiveWall wall;
    qint64 shownAtStart = 0;
    QElapsedTimer clock;
    ostrel::bench::WorkBeside beside;
    beside.start = [&] {
        if (!wall.start(tiles, width, height, 60000)) {
            std::fprintf(stderr, "day_seek_32cam: %s\n", qPrintable(wall.error()));
            return false;
        }
        shownAtStart = wall.shown();
        clock.start();
        return true;
    };
    // Still live: the tiles showed pictures all along (at least half their pace).
    beside.running = [&] {
        const qint64 shown = wall.shown() - shownAtStart;
        std::fprintf(stderr, "day_seek_32cam: %d live tiles (%dx%d) showed %lld pictures in %.1f s, %lld at full pace\n",
                     tiles, width, height, shown, clock.elapsed() / 1000.0, tiles * 25 * clock.elapsed() / 1000);
        return shown >= tiles * 25 * clock.elapsed() / 2000;
    };
    const ostrel::bench::QmlPlayerFigures qml = ostrel::bench::runQmlPlayerBeside(root, date, 6, beside);
    if (!qml.error.isEmpty()) {
        std::fprintf(stderr, "day_seek_32cam: QML player beside %d live tiles: %s\n", tiles, qPrintable(qml.error));
        return 1;
    }
    const QByteArray name = "day_seek_32cam_qml_beside_" + QByteArray::number(tiles) + "_live_tiles_";
    print((name + "camera_change_gap").constData(), longest(qml.camera_change), kLiveBoundMs);
    print((name + "camera_change_gui_run").constData(), longest(qml.change_busy), kLiveBoundMs);
    print((name + "seek_gap").constData(), longest(qml.seek), kLiveBoundMs);
    print((name + "seek_gui_run").constData(), longest(qml.seek_busy), kLiveBoundMs);
    std::fflush(stdout);
    return 0;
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
    if (qEnvironmentVariableIntValue("OSTREL_BENCH_EXPORT_BESIDE") == 1 && besideAnExport(site.day().root(), date) != 0)
        return 1;
    if (qEnvironmentVariableIntValue("OSTREL_BENCH_LIVE_BESIDE") > 0)
        return besideLiveTiles(site.day().root(), date, qEnvironmentVariableIntValue("OSTREL_BENCH_LIVE_BESIDE"));
    return 0;
}
