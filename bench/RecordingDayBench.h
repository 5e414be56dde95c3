#pragma once

// What the recording-day benchmarks share: an off-screen application by
// default, and opening a date in the player controller as the QML player does.

#include "qmlplayer/KWPlayerInferfaceController.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>

namespace ostrel::bench {

// Off-screen unless the caller chose a platform; call before the application.
inline void offscreenByDefault()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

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
