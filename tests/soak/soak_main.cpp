// The soak run (`make soak HOURS=1`): the real program, offscreen, against the
// loopback stand-in server whose page loads and unloads 16 live H.264 videos
// every few seconds, with live audio, a sound clip and PTZ moves. Once a
// minute the page is asked to unload everything, and when the program is at
// rest its resident memory, threads and open descriptors are sampled: the
// same state every time, so the figures compare. A program that dies is
// counted and started again. The last line:
//
//   SOAK <rss_growth_pct> <threads_end> <fds_end> <crashes>
//
// rss_growth_pct is measured between two windows of samples, each as long as
// the warm-up (10 minutes, a sixth of the run when it is shorter): the one
// that starts at the end of the warm-up and the last one of the run. Each
// window gives its median: one sample alone moves by a few per cent from
// minute to minute, more than the growth looked for. Threads and
// descriptors at the end are to be compared with the SOAK-START line.
#include "bridge/HeapRelease.h"
#include "support/StandInServer.h"
#include "support/TestEnv.h"
#include "support/RunningProgram.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>

using namespace ostrel::test;

namespace {

// A soak stopped by SIGTERM or SIGINT ends its program with it and gives no
// figure: a run cut short measures nothing of the hour it was asked for.
volatile std::sig_atomic_t g_stopped = 0;

void on_stop_signal(int)
{
    g_stopped = 1;
}

struct Sample
{
    qint64 rssKb = -1;
    int threads = -1;
    int fds = -1;
};

Sample sample_of(qint64 pid)
{
    Sample s;
    const QString proc = QStringLiteral("/proc/%1").arg(pid);
    QFile status(proc + QStringLiteral("/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                s.rssKb = line.mid(6).trimmed().split(' ').first().toLongLong();
            else if (line.startsWith("Threads:"))
                s.threads = line.mid(8).trimmed().toInt();
        }
    }
    s.fds = int(QDir(proc + QStringLiteral("/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size());
    return s;
}

// The median resident memory of samples; -1 without any.
qint64 median_rss(QList<qint64> values)
{
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
}

double argument(const QStringList &args, const QString &name, double fallback)
{
    for (const QString &a : args)
        if (a.startsWith(name + QLatin1Char('=')))
            return a.mid(name.size() + 1).toDouble();
    return fallback;
}

void say(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

const QList<QPair<QString, QString>> kEnvironment = {
    {QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1")},
    {QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software")},
    {QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("dummy")},
    {QStringLiteral("SDL_VIDEODRIVER"), QStringLiteral("dummy")},
};

class Soak
{
public:
    Soak(double minutes, int intervalS, int plugins, int cycleMs)
        : m_minutes(minutes), m_intervalS(intervalS), m_plugins(plugins), m_cycleMs(cycleMs)
    {
    }

    int run()
    {
        if (!m_server.start(m_plugins, m_cycleMs, true) || !m_home.isValid()) {
            say(QStringLiteral("SOAK-ERROR the stand-in server could not start (ffmpeg?)"));
            return 2;
        }
        m_server.setMode(QStringLiteral("idle"));
        if (!start_program())
            return 2;
        const Sample first = rest_sample();
        say(QStringLiteral("SOAK-START rss_kb=%1 threads=%2 fds=%3").arg(first.rssKb).arg(first.threads).arg(first.fds));

        const double window = qMin(10.0, m_minutes / 6.0);
        // (minute, resident memory) of every sample after the warm-up.
        QList<QPair<double, qint64>> samples;
        Sample last = first;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < qint64(m_minutes * 60000) && !g_stopped) {
            m_server.setMode(QStringLiteral("cycle"));
            const qint64 until = qMin(clock.elapsed() + qint64(m_intervalS) * 1000, qint64(m_minutes * 60000));
            bool died = false;
            while (clock.elapsed() < until && !died && !g_stopped) {
                spin(500);
                died = !alive();
                keep_error_tail();
            }
            if (died || g_stopped)
                continue;
            last = rest_sample();
            const double minute = clock.elapsed() / 60000.0;
            const StandInServer::PageReport r = m_server.report();
            say(QStringLiteral("SOAK-SAMPLE minute=%1 rss_kb=%2 threads=%3 fds=%4 loads=%5 unloads=%6 connected=%7 "
                               "timestamps=%8 audio=%9 ptz=%10 crashes=%11")
                    .arg(minute, 0, 'f', 1).arg(last.rssKb).arg(last.threads).arg(last.fds).arg(r.loads)
                    .arg(r.unloads).arg(r.connected.size()).arg(total(r.timestamps)).arg(r.audioStates)
                    .arg(m_server.ptzCommands()).arg(m_crashes));
            if (minute >= window && last.rssKb > 0)
                samples.append({minute, last.rssKb});
        }

        const bool quitClean = quit();
        if (g_stopped) {
            say(QStringLiteral("SOAK-CUT at minute %1 (signal), program quit %2: no figure")
                    .arg(clock.elapsed() / 60000.0, 0, 'f', 1).arg(quitClean ? "clean" : "not clean"));
            return 3;
        }
        // The two windows; a run too short for both to hold a sample falls
        // back on the first and the last sample.
        const double end = clock.elapsed() / 60000.0;
        QList<qint64> early, late;
        for (const auto &sample : std::as_const(samples)) {
            if (sample.first < 2 * window)
                early.append(sample.second);
            if (sample.first >= end - window)
                late.append(sample.second);
        }
        if (early.isEmpty())
            early.append(first.rssKb);
        if (late.isEmpty())
            late.append(last.rssKb);
        const qint64 from = median_rss(early);
        const qint64 to = median_rss(late);
        const double growth = from > 0 && to > 0 ? 100.0 * double(to - from) / double(from) : -1;
        say(QStringLiteral("SOAK-BASELINE rss_kb=%1 (median of %2 samples from minute %3) end rss_kb=%4 (median of %5 "
                           "samples from minute %6)")
                .arg(from).arg(early.size()).arg(window, 0, 'f', 1).arg(to).arg(late.size())
                .arg(qMax(0.0, end - window), 0, 'f', 1));
        say(QStringLiteral("SOAK-QUIT %1").arg(quitClean ? "clean" : "not clean"));
        say(QStringLiteral("SOAK %1 %2 %3 %4").arg(growth, 0, 'f', 2).arg(last.threads).arg(last.fds).arg(m_crashes));
        return 0;
    }

private:
    static qint64 total(const QHash<int, int> &counts)
    {
        qint64 sum = 0;
        for (int n : counts)
            sum += n;
        return sum;
    }

    bool start_program()
    {
        QDir().mkpath(m_home.path() + QStringLiteral("/external"));
        m_program = std::make_unique<RunningProgram>(
            m_home.path(),
            QStringList{QStringLiteral("--url=") + m_server.pageUrl().toString(), QStringLiteral("--disable_autoupdate")},
            kEnvironment);
        const int reports = m_server.report().reports;
        if (!waitUntil([&] { return m_server.report().reports > reports || !alive(); }, 120000) || !alive()) {
            say(QStringLiteral("SOAK-ERROR the program did not show the page: ")
                + QString::fromUtf8(m_program->process().readAllStandardError().right(2000)));
            return false;
        }
        return true;
    }

    // The program's error output is read as it comes, keeping its end only.
    void keep_error_tail()
    {
        m_errors += m_program->process().readAllStandardError();
        if (m_errors.size() > 4096)
            m_errors = m_errors.right(4096);
    }

    bool alive()
    {
        if (m_program && m_program->process().state() != QProcess::NotRunning)
            return true;
        ++m_crashes;
        say(QStringLiteral("SOAK-CRASH exit=%1 status=%2 :: %3")
                .arg(m_program->process().exitCode())
                .arg(m_program->process().exitStatus() == QProcess::CrashExit ? "crash" : "normal")
                .arg(QString::fromUtf8((m_errors + m_program->process().readAllStandardError()).right(1500))));
        m_errors.clear();
        m_server.setMode(QStringLiteral("idle"));
        start_program();
        return false;
    }

    // The page unloads everything; the sample is taken once the program has
    // handed its free memory back (it does so a set time after the last video
    // window went) and its threads and descriptors stopped falling (bounded).
    // Sampled before that release, the resident size is one of two levels
    // some 30 MB apart, by the luck of the moment, and the medians compare
    // nothing.
    Sample rest_sample()
    {
        m_server.setMode(QStringLiteral("idle"));
        const int reports = m_server.report().reports;
        waitUntil([&] { return m_server.report().reports >= reports + 2; }, 15000);
        spin(HeapRelease::kAfterMs + 1000);
        Sample s = sample_of(m_program->process().processId());
        for (int i = 0; i < 20; ++i) {
            spin(500);
            const Sample next = sample_of(m_program->process().processId());
            const bool settled = next.threads >= s.threads && next.fds >= s.fds;
            s = next;
            if (settled && i >= 3)
                break;
        }
        return s;
    }

    bool quit()
    {
        if (!m_program || m_program->process().state() == QProcess::NotRunning)
            return false;
        ::kill(pid_t(m_program->process().processId()), SIGTERM);
        const bool ended = m_program->process().waitForFinished(10000);
        return ended && m_program->process().exitStatus() == QProcess::NormalExit
               && m_program->process().exitCode() == 0
               && m_program->logText().trimmed().endsWith(QStringLiteral("[INFO] MAIN :: Quit\""));
    }

    double m_minutes;
    int m_intervalS;
    int m_plugins;
    int m_cycleMs;
    StandInServer m_server;
    QTemporaryDir m_home;
    std::unique_ptr<RunningProgram> m_program;
    QByteArray m_errors;
    int m_crashes = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    std::signal(SIGTERM, on_stop_signal);
    std::signal(SIGINT, on_stop_signal);
    const QStringList args = app.arguments();
    double minutes = argument(args, QStringLiteral("--hours"), 1.0) * 60.0;
    minutes = argument(args, QStringLiteral("--minutes"), minutes);
    const int interval = int(argument(args, QStringLiteral("--interval"), 60));
    const int plugins = int(argument(args, QStringLiteral("--plugins"), 16));
    const int cycle = int(argument(args, QStringLiteral("--cycle"), 4000));
    say(QStringLiteral("SOAK-RUN minutes=%1 interval_s=%2 plugins=%3 cycle_ms=%4").arg(minutes).arg(interval).arg(plugins).arg(cycle));
    Soak soak(minutes, interval, plugins, cycle);
    return soak.run();
}
