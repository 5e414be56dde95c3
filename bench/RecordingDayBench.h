#pragma once

// What the recording-day benchmarks share: an off-screen application by
// default, and opening a date in the player controller as the QML player does.

#include "qmlplayer/KWPlayerInferfaceController.h"
#include "support/RecordingDay.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTime>
#include <QTimer>

#include <cstdio>

namespace ostrel::bench {

// Off-screen unless the caller chose a platform; call before the application.
inline void offscreenByDefault()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// Builds the day of the plan, or says why not under the benchmark's name.
inline bool buildDay(ostrel::test::RecordingDay &day, const ostrel::test::RecordingDaySpec &plan, const char *bench)
{
    if (day.build(plan))
        return true;
    std::fprintf(stderr, "%s: %s\n", bench, qPrintable(day.error()));
    return false;
}

// A whole day of four cameras, one file a minute (1 picture a second), the
// cameras' files in the day folder: the day an operator opens most.
inline ostrel::test::RecordingDaySpec fullDayOfFourCameras()
{
    ostrel::test::RecordingDaySpec plan;
    plan.video.fps = 1;
    plan.video.gop = 10;
    plan.video.minutes = 1;
    QList<QTime> minutes;
    for (int m = 0; m < 1440; ++m)
        minutes.append(QTime(m / 60, m % 60));
    for (int cam = 1; cam <= 4; ++cam)
        plan.cameras.append({cam, QStringLiteral("Caméra %1").arg(cam), minutes});
    plan.cameraFiles = ostrel::test::RecordingDaySpec::InDayFolder;
    return plan;
}

// The longest the GUI thread went without running its event loop while the
// probe ran: a 1 ms timer notes every gap between two of its turns.
class GuiHoldProbe
{
public:
    GuiHoldProbe()
    {
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { note(); });
        m_tick.start();
        m_timer.start();
    }
    // The longest hold so far, the last gap included.
    double stop()
    {
        m_timer.stop();
        note();
        return m_hold;
    }

private:
    void note()
    {
        m_hold = qMax(m_hold, m_tick.nsecsElapsed() / 1e6);
        m_tick.restart();
    }
    QTimer m_timer;
    QElapsedTimer m_tick;
    double m_hold = 0;
};

// Asks for the date's cameras and waits for them: the milliseconds it took,
// or -1 when they did not come within timeoutMs.
inline double openDate(KWPlayerInferfaceController &controller, const QString &date, int timeoutMs)
{
    QSignalSpy ready(&controller, &KWPlayerInferfaceController::camerasForDateReady);
    QElapsedTimer t;
    t.start();
    controller.get_cameras_for_date_async(date);
    while (ready.isEmpty() && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    return ready.isEmpty() ? -1 : t.nsecsElapsed() / 1e6;
}

} // namespace ostrel::bench
