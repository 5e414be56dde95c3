#pragma once

// The longest the calling (GUI) thread went without running its event loop
// while the probe ran: a 1 ms timer notes every gap between two of its turns.
//
//   ostrel::test::GuiHoldProbe probe;
//   controller.set_selected_camera("Caméra 17");
//   QVERIFY(probe.stop() < ostrel::test::scaled(50));
//
// A gap is the thread's own work, a wait (a lock, a disk), or the thread not
// being run at all on a loaded machine. `longest_busy()` gives the most the
// thread itself ran within one gap: what the window's own work costs, apart
// from what the other programs of a loaded machine take from it. A row about
// waits bounds the gap; a row about work the GUI thread does may bound both.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

#include <time.h>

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
    static double during(const std::function<void()> &action, int settleMs = 150, double *busy = nullptr)
    {
        GuiHoldProbe probe;
        QTimer::singleShot(0, action);
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < settleMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double hold = probe.stop();
        if (busy)
            *busy = probe.longest_busy();
        return hold;
    }

    // The longest hold so far in milliseconds, the last gap included.
    double stop()
    {
        m_timer.stop();
        note();
        return m_hold;
    }
    // The most the thread ran within one gap, in milliseconds (after stop()).
    double longest_busy() const { return m_busy; }

private:
    static double thread_cpu_ms()
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
    }
    void note()
    {
        const double cpu = thread_cpu_ms();
        m_hold = qMax(m_hold, m_tick.nsecsElapsed() / 1e6);
        m_busy = qMax(m_busy, cpu - m_cpu);
        m_tick.restart();
        m_cpu = cpu;
    }
    QTimer m_timer;
    QElapsedTimer m_tick;
    double m_cpu = thread_cpu_ms();
    double m_hold = 0;
    double m_busy = 0;
};

} // namespace ostrel::test
