/*
 * Drives the real QML player through a user's actions and records how long each one holds the GUI
 * thread. Both entry points go through `onePlayer`, which opens a window, chooses the folder,
 * chooses the day again and selects a camera. From there it either measures a seek, a camera
 * change, a play and the close, or, with work beside it, repeats seeks and camera changes only.
 * `spin` and `spinUntil` keep the event loop turning between steps, and `GuiHoldProbe` does the
 * timing. Each figure is appended as its step succeeds, and the first failing step ends the player
 * with a reason.
 */
#include "QmlPlayerRuns.h"

#include "qmlplayer/KWPlayerInferfaceController.h"
#include "qmlplayer/KW_Player_qmlpresentation.h"
#include "recordings/KWStreamReadAndControl.h"
#include "support/GuiHoldProbe.h"
#include "support/QuickItems.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QQuickItem>
#include <QQuickWidget>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace ostrel::bench {
namespace {

using ostrel::test::GuiHoldProbe;

// What a redraw the action caused may still do after it returns.
constexpr int kSettleMs = 150;

// With OSTREL_BENCH_PERF_CTL naming `perf record --control`'s fifo, the
// profile is taken only while an action of the named kind runs
// (OSTREL_BENCH_PERF_ACTION: "open", "open_again", "change", "seek", "play",
// "close"; all
// of them when unset), not while the loop waits between them.
class ProfiledAction
{
public:
    // Leaves `m_fifo` closed when profiling is off or another kind is wanted, which is how the
    // destructor knows to write nothing.
    explicit ProfiledAction(const char *kind)
    {
        const QByteArray wanted = qgetenv("OSTREL_BENCH_PERF_ACTION");
        if (qEnvironmentVariableIsEmpty("OSTREL_BENCH_PERF_CTL") || (!wanted.isEmpty() && wanted != kind))
            return;
        m_fifo.setFileName(qEnvironmentVariable("OSTREL_BENCH_PERF_CTL"));
        // Unbuffered, so the command goes out at the write and not when the file is closed.
        if (m_fifo.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            m_fifo.write("enable\n");
    }
    ~ProfiledAction()
    {
        if (m_fifo.isOpen())
            m_fifo.write("disable\n");
    }

private:
    QFile m_fifo;
};

using ostrel::test::findQuickItem;

void spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Returns a fresh answer from `done` rather than whether time ran out, so a condition met in the
// last pass counts as met.
bool spinUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

// The hold from `action`, posted to the event loop, until `done` and the
// redraws after it settled; -1 when `done` did not come.
double holdUntil(const char *kind, const std::function<void()> &action, const std::function<bool()> &done,
                 int timeoutMs)
{
    // The whole of it: what the answer sets off is the most of an open.
    ProfiledAction profiled(kind);
    // Started before the action is posted, so the probe covers the action itself. `profiled` is
    // declared earlier and therefore destroyed after `probe.stop()` has given its figure, which
    // keeps both fifo writes outside the measured time.
    GuiHoldProbe probe;
    QTimer::singleShot(0, action);
    if (!spinUntil(done, timeoutMs))
        return -1;
    spin(kSettleMs);
    return probe.stop();
}

// Finds the row by asking the combo for each row's text; -1 when no row matches exactly.
int rowOf(QQuickItem *combo, const QString &camera)
{
    const int count = combo->property("count").toInt();
    for (int i = 0; i < count; ++i) {
        QString text;
        QMetaObject::invokeMethod(combo, "textAt", Q_RETURN_ARG(QString, text), Q_ARG(int, i));
        if (text == camera)
            return i;
    }
    return -1;
}

// One player, opened, used and closed; false with `why` on the first step
// that did not happen.
bool onePlayer(const QString &root, const QString &date, int run, QmlPlayerFigures &out, QString *why,
               const WorkBeside *beside = nullptr, int changes = 0)
{
    auto *host = new KW_Player_qmlpresentation;
    host->resize(1600, 900);
    host->show();
    if (!QTest::qWaitForWindowExposed(host, 10000)) {
        *why = QStringLiteral("the player was not shown");
        delete host;
        return false;
    }
    // Lets the window's first redraws pass, so they don't count in the first open.
    spin(300);
    KWPlayerInferfaceController *controller = host->get_controller();
    QQuickItem *panel = host->get_side_panel_view()->rootObject();
    QQuickItem *home = findQuickItem(panel, QStringLiteral("homePanel"));
    QQuickItem *calendar = findQuickItem(panel, QStringLiteral("calendar"));
    QQuickItem *combo = findQuickItem(panel, QStringLiteral("cameraCombo"));
    QQuickItem *timeline = findQuickItem(host->get_timeline_view()->rootObject(), QStringLiteral("timeline"));
    QQuickItem *play = findQuickItem(host->get_timeline_view()->rootObject(), QStringLiteral("playPause"));
    auto fail = [&](const QString &text) {
        *why = text;
        // Every item pointer and the controller go with the host, so a caller must return at once
        // with this result. Work started beside the player is not stopped here; that stays with
        // whoever supplied it.
        delete host;
        return false;
    };
    if (!home || !calendar || !combo || !timeline || !play)
        return fail(QStringLiteral("the player's items are not all there"));

    // Connected before the folder is chosen, so the first answer can't be missed.
    QSignalSpy ready(controller, &KWPlayerInferfaceController::camerasForDateReady);
    // The folder chosen: the latest day comes up with its first camera.
    const double first = holdUntil(
        "open", [&] { QMetaObject::invokeMethod(home, "selectFolder", Q_ARG(QVariant, root)); },
        [&] { return !ready.isEmpty() && !controller->selected_camera().isEmpty(); }, 120000);
    // A negative hold means the answer never came; a different date means the folder's latest day
    // is not the one asked for.
    if (first < 0 || controller->selected_date() != date)
        return fail(QStringLiteral("the folder did not open on ") + date);
    out.first_open.append(first);

    // The same day chosen again in the calendar.
    ready.clear();
    const QDateTime day(QDate::fromString(date, QStringLiteral("yyyy-MM-dd")), QTime(0, 0));
    // `ready` was emptied just above; with the first open's signal still in it, this wait would
    // end at once.
    const double again = holdUntil(
        "open_again", [&] { QMetaObject::invokeMethod(calendar, "chooseDay", Q_ARG(QVariant, QVariant::fromValue(day))); },
        [&] { return !ready.isEmpty(); }, 120000);
    if (again < 0)
        return fail(QStringLiteral("the day chosen again did not open"));
    out.open_again.append(again);

    // Run 0 goes from Caméra 1 to Caméra 17, run 1 from 17 to 1, and so on alternately.
    const QString firstCamera = run % 2 ? QStringLiteral("Caméra 17") : QStringLiteral("Caméra 1");
    const QString otherCamera = run % 2 ? QStringLiteral("Caméra 1") : QStringLiteral("Caméra 17");
    const int firstRow = rowOf(combo, firstCamera);
    const int otherRow = rowOf(combo, otherCamera);
    if (firstRow < 0 || otherRow < 0)
        return fail(QStringLiteral("the selector does not list cameras 1 and 17"));
    combo->setProperty("currentIndex", firstRow);
    spin(kSettleMs);
    // The row is set on the combo but the camera is read from the controller, so this also proves
    // the selection travelled from the panel.
    if (controller->selected_camera() != firstCamera)
        return fail(QStringLiteral("the selector did not choose ") + firstCamera);

    if (beside) {
        if (!beside->start())
            return fail(QStringLiteral("the work beside did not start"));
        // The work beside on its way before the first action.
        spin(500);
        // The other camera comes first because `firstCamera` is already selected: passes 0, 2, 4
        // pick the other, passes 1, 3, 5 return, and no pass chooses the camera already shown.
        int row[2] = {otherRow, firstRow};
        QString name[2] = {otherCamera, firstCamera};
        for (int i = 0; i < changes; ++i) {
            double busy = 0;
            // Positions are milliseconds into the day: 43230000 is 12:00:30, and each pass goes
            // one minute further, so i = 5 seeks to 43530000, 12:05:30.
            const double seek = GuiHoldProbe::during(
                [&] { QMetaObject::invokeMethod(timeline, "seek", Q_ARG(QVariant, QVariant(43230000.0 + 60000.0 * i))); },
                kSettleMs, &busy);
            out.seek.append(seek);
            // Stored now, since the camera change below writes its own value into `busy`.
            out.seek_busy.append(busy);
            const double change = GuiHoldProbe::during([&] { combo->setProperty("currentIndex", row[i % 2]); },
                                                       kSettleMs, &busy);
            if (controller->selected_camera() != name[i % 2])
                return fail(name[i % 2] + QStringLiteral(" was not chosen"));
            out.camera_change.append(change);
            out.change_busy.append(busy);
            std::fprintf(stderr,
                         "day_seek_32cam: beside, change %d: seek %.1f (GUI thread ran %.1f), camera "
                         "change %.1f (ran %.1f) ms\n",
                         i, seek, out.seek_busy.last(), change, busy);
        }
        // Asked after the last change: figures taken partly without the work beside would not be
        // comparable, so the whole player counts as failed.
        if (!beside->running())
            return fail(QStringLiteral("the work beside ended before the last change: not measured beside it"));
        controller->get_kwstream_reader()->stop();
        delete host;
        return true;
    }

    // A click on the bar at 12:00:30, as its timer hands it over.
    const double seek = GuiHoldProbe::during(
        [&] {
            ProfiledAction profiled("seek");
            QMetaObject::invokeMethod(timeline, "seek", Q_ARG(QVariant, QVariant(43230000.0)));
        },
        kSettleMs);
    // Checked after the hold is taken, so a quick seek that plays nothing is not recorded as a
    // good figure.
    if (!controller->is_playing())
        return fail(firstCamera + QStringLiteral(" does not play at 12:00:30"));
    out.seek.append(seek);

    // Another camera at the time shown.
    const double change = GuiHoldProbe::during(
        [&] {
            ProfiledAction profiled("change");
            combo->setProperty("currentIndex", otherRow);
        },
        kSettleMs);
    // The seek left the player playing, so the new camera must be playing too, not merely
    // selected.
    if (controller->selected_camera() != otherCamera || !controller->is_playing())
        return fail(otherCamera + QStringLiteral(" does not play at the time shown"));
    out.camera_change.append(change);

    // The play button after a pause, both clicked as a user clicks them.
    const QPoint button = play->mapToScene(QPointF(play->width() / 2, play->height() / 2)).toPoint();
    QQuickWidget *timelineView = host->get_timeline_view();
    QTest::mouseClick(timelineView, Qt::LeftButton, {}, button);
    // The icon names what the next click would do: "play" means paused, "pause" means playing.
    if (!spinUntil([&] { return play->property("iconSource").toString() == QLatin1String("play"); }, 5000))
        return fail(QStringLiteral("the pause button did not pause ") + otherCamera);
    // Keeps the pause's own redraws out of the play figure.
    spin(kSettleMs);
    const double started = GuiHoldProbe::during(
        [&] {
            ProfiledAction profiled("play");
            QTest::mouseClick(timelineView, Qt::LeftButton, {}, button);
        },
        kSettleMs);
    if (!controller->is_playing() || play->property("iconSource").toString() != QLatin1String("pause"))
        return fail(QStringLiteral("the play button did not start ") + otherCamera + QStringLiteral(" again"));
    out.play.append(started);
    // Stopped ahead of the close, so its cost is not part of the close figure.
    controller->get_kwstream_reader()->stop();

    // The player closed, as its tab closes it.
    out.close.append(GuiHoldProbe::during(
        [&] {
            ProfiledAction profiled("close");
            // The controller and all the items found above are gone after this; only `out` may
            // still be touched.
            delete host;
        },
        kSettleMs));
    return true;
}

} // namespace

// Makes a new player for each run and stops at the first failure. The lists then still hold the
// earlier runs' figures, and perhaps part of the failed one, so check `error` before using them.
QmlPlayerFigures runQmlPlayer(const QString &root, const QString &date, int runs)
{
    QmlPlayerFigures out;
    for (int run = 0; run < runs; ++run) {
        QString why;
        if (!onePlayer(root, date, run, out, &why)) {
            out.error = why;
            return out;
        }
        // `last()` is valid here because a successful run has added one figure to each of these
        // six lists.
        std::fprintf(stderr,
                     "day_seek_32cam: QML run %d: first open %.1f, open again %.1f, seek %.1f, camera change %.1f, "
                     "play %.1f, close %.1f ms held\n",
                     run, out.first_open.last(), out.open_again.last(), out.seek.last(), out.camera_change.last(),
                     out.play.last(), out.close.last());
    }
    return out;
}

// Passes run 0, so it starts on Caméra 1. On success `seek`, `camera_change` and the two busy
// lists hold `changes` figures each, the two opens one each, while `play` and `close` stay empty.
QmlPlayerFigures runQmlPlayerBeside(const QString &root, const QString &date, int changes,
                                          const WorkBeside &beside)
{
    QmlPlayerFigures out;
    QString why;
    if (!onePlayer(root, date, 0, out, &why, &beside, changes))
        out.error = why;
    return out;
}

} // namespace ostrel::bench
