#pragma once

// Shared by the export benchmarks: runs our side and the command-line
// baseline alternately (so a load change hits both), several times, and
// prints the median of the per-run ratios. Sizes come from the environment
// so a quick run is possible:
//   OSTREL_BENCH_RUNS (default 3), OSTREL_BENCH_FRAMES, OSTREL_BENCH_MB, ...

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace export_bench {

inline int env_int(const char *name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok && v > 0 ? v : fallback;
}

// Runs a command line to its end; false on failure or after 30 minutes.
inline bool run(const QString &program, const QStringList &args, QByteArray *err = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(program, args);
    if (!p.waitForStarted(30000) || !p.waitForFinished(30 * 60 * 1000)) {
        p.kill();
        p.waitForFinished(5000);
        return false;
    }
    p.readAllStandardOutput();
    if (err)
        *err = p.readAllStandardError();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A 1080p25 H.264 test pattern made by ffmpeg (container from the name).
inline bool make_1080p_clip(const QString &path, int frames, const QStringList &extra, QByteArray *err)
{
    return run("ffmpeg", QStringList{"-hide_banner", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                     "testsrc2=size=1920x1080:rate=25", "-frames:v", QString::number(frames), "-c:v",
                                     "libx264", "-preset", "ultrafast", "-g", "25", "-pix_fmt", "yuv420p"}
                   + extra + QStringList{path},
               err);
}

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

// prepare() runs untimed before each side; ours() and baseline() are timed.
// Prints the BENCH line (times in ms) and returns the process exit code.
inline int compare(const char *name, const std::function<bool()> &prepare, const std::function<bool()> &ours,
                   const std::function<bool()> &baseline)
{
    const int runs = env_int("OSTREL_BENCH_RUNS", 3);
    std::vector<double> a, b, ratios;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        if (!prepare()) {
            std::fprintf(stderr, "%s: preparation failed\n", name);
            return 1;
        }
        t.start();
        if (!ours()) {
            std::fprintf(stderr, "%s: our side failed\n", name);
            return 1;
        }
        const double ms_ours = t.nsecsElapsed() / 1e6;
        if (!prepare()) {
            std::fprintf(stderr, "%s: preparation failed\n", name);
            return 1;
        }
        t.restart();
        if (!baseline()) {
            std::fprintf(stderr, "%s: baseline failed\n", name);
            return 1;
        }
        const double ms_base = t.nsecsElapsed() / 1e6;
        a.push_back(ms_ours);
        b.push_back(ms_base);
        ratios.push_back(ms_ours / ms_base);
        std::fprintf(stderr, "%s: run %d ours %.1f ms baseline %.1f ms\n", name, i + 1, ms_ours, ms_base);
    }
    std::printf("BENCH %s %.1f %.1f %.3f\n", name, median(a), median(b), median(ratios));
    std::fflush(stdout);
    return 0;
}

} // namespace export_bench
