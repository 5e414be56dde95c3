#pragma once

// What the recording-day benchmarks share: an off-screen application by
// default, and opening a date in the player controller as the QML player does.

#include "app/SystemZone.h"
#include "qmlplayer/KWPlayerInferfaceController.h"
#include "support/GuiHoldProbe.h"
#include "support/RecordingDay.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTime>
#include <QTimer>

#include <QProcess>
#include <QProcessEnvironment>

#include <cstdio>

#include <pwd.h>
#include <unistd.h>

namespace ostrel::bench {

// Off-screen unless the caller chose a platform; call before the application.
inline void offscreenByDefault()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// The process set up as the program sets itself up before its windows (its
// time zone named once), then offscreen unless told otherwise.
inline void asTheProgramStarts()
{
    pin_system_zone();
    offscreenByDefault();
}

// The day benchmarks run twice when started as root: as root, then again as
// an ordinary user over the same day, since a user's folder reads differ
// (what may be read is asked of the system). The second run is this
// program again, told so by its environment; its figures carry "_user".
inline bool ordinaryUserRun()
{
    return !qEnvironmentVariableIsEmpty("OSTREL_BENCH_USER_RUN");
}

// The figure's name as this run prints it.
inline QByteArray benchName(const char *name)
{
    return QByteArray(name) + (ordinaryUserRun() ? "_user" : "");
}

// The folder the first run built its day in, for the second run to reuse.
inline QString sharedDayBase()
{
    return qEnvironmentVariable("OSTREL_BENCH_DAY_BASE");
}

// As root: runs `program` again as the user "nobody" over the day built
// under `base` (handed to that user for the run and back after), passing
// its lines on. Nothing happens for an ordinary user or without "nobody".
inline int rerunAsOrdinaryUser(const QString &program, const QString &base, const char *bench)
{
    if (::geteuid() != 0 || ordinaryUserRun())
        return 0;
    const struct passwd *pw = ::getpwnam("nobody");
    if (!pw) {
        std::fprintf(stderr, "%s: no user \"nobody\": no run as an ordinary user\n", bench);
        return 0;
    }
    const QString uid = QString::number(pw->pw_uid), gid = QString::number(pw->pw_gid);
    auto chown_all = [&](const QString &owner) {
        QProcess c;
        c.start(QStringLiteral("chown"), {QStringLiteral("-R"), owner, base});
        c.waitForFinished(120000);
    };
    chown_all(uid + QLatin1Char(':') + gid);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("OSTREL_BENCH_USER_RUN"), QStringLiteral("1"));
    env.insert(QStringLiteral("OSTREL_BENCH_DAY_BASE"), base);
    env.insert(QStringLiteral("HOME"), base);
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=") + uid, QStringLiteral("--regid=") + gid,
                                         QStringLiteral("--clear-groups"), program});
    const bool done = p.waitForFinished(30 * 60 * 1000);
    std::fputs(p.readAllStandardOutput().constData(), stdout);
    std::fflush(stdout);
    chown_all(QStringLiteral("0:0"));
    if (!done || p.exitStatus() != QProcess::NormalExit) {
        std::fprintf(stderr, "%s: the run as an ordinary user did not end\n", bench);
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished(5000);
        }
        return 1;
    }
    return p.exitCode();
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

// The GUI-thread hold the tests bound, measured the same way here.
using ostrel::test::GuiHoldProbe;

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
