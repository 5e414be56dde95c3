// Joystick polling at rest: what a started joystick (SDL's virtual one) that
// nobody touches adds to the process's CPU, as a percentage of one core:
// the same event loop is measured without it first. Target: under 1 %.
//
//   BENCH joystick_idle_cpu_percent <added> 1.0 <added/1.0>
//
// BENCH_JOYSTICK_SECONDS sets the measured time (20).
#include "ptz/KWJoystick.h"
#include "support/VirtualJoystick.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

namespace {

double self_cpu()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6 + double(usage.ru_stime.tv_sec)
           + double(usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of this process over `ms` of running its event loop.
double idle_cpu(int ms)
{
    const double before = self_cpu();
    QTimer::singleShot(ms, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    return self_cpu() - before;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("SDL_VIDEODRIVER"))
        qputenv("SDL_VIDEODRIVER", "dummy");
    QApplication app(argc, argv);
    bool ok = false;
    int seconds = qEnvironmentVariableIntValue("BENCH_JOYSTICK_SECONDS", &ok);
    if (!ok || seconds <= 0)
        seconds = 20;
    ostrel::test::VirtualJoystick stick;
    if (!stick.isAttached()) {
        std::fprintf(stderr, "bench_joystick: no virtual joystick\n");
        return 0;
    }
    idle_cpu(1000); // settle
    const double without = 100.0 * idle_cpu(seconds * 1000) / seconds;
    double bare = 0;
    {
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [] {});
        tick.start(50);
        bare = 100.0 * idle_cpu(seconds * 1000) / seconds;
    }
    std::fprintf(stderr, "bench_joystick: a bare 50 ms timer: %.3f %%\n", bare);
    QWidget owner;
    KWJoystick joystick(&owner);
    joystick.start();
    if (!joystick.is_running()) {
        std::fprintf(stderr, "bench_joystick: the joystick did not start\n");
        return 0;
    }
    idle_cpu(1000); // settle
    const double spent = idle_cpu(seconds * 1000);
    const double with = 100.0 * spent / seconds;
    const double percent = std::max(0.0, with - without);
    std::fprintf(stderr, "bench_joystick: %.3f %% of a core with the joystick, %.3f %% without\n", with, without);
    std::printf("BENCH joystick_idle_cpu_percent %.3f 1.0 %.3f\n", percent, percent / 1.0);
    std::fflush(stdout);
    return 0;
}
