#pragma once

// The longest the calling (GUI) thread went without running its event loop
// while the probe ran: a 1 ms timer notes every gap between two of its turns.
//
//   ostrel::test::GuiHoldProbe probe;
//   controller.set_selected_camera("Caméra 17");
//   QVERIFY(probe.stop() < ostrel::test::scaled(50));

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

namespace ostrel::test {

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
    // The longest hold while `action` runs from the event loop and what it
    // posted settles for `settleMs`.
    static double during(const std::function<void()> &action, int settleMs = 150)
    {
        GuiHoldProbe probe;
        QTimer::singleShot(0, action);
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < settleMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return probe.stop();
    }

    // The longest hold so far in milliseconds, the last gap included.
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

} // namespace ostrel::test
