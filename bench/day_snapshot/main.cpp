// Fingerprint of a day of 1,440 minute folders with 4 cameras each: cold
// (no cache file) and warm (cache file of the previous run), against
// find -printf piped into sha256sum over the same tree. Runs are
// interleaved; the figures are medians.
#include "recordings/KWDirectorySnapshot.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

// Builds the day tree once in a temporary folder, then runs seven rounds of three timings on it: a
// snapshot without the cache file, a second one from a fresh object right after it, and the shell
// pipeline. The order matters, since the second snapshot is the warm one only because the first
// has just run. Each printed line holds our median in milliseconds, the baseline median and their
// quotient.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    const QString day = tmp.path() + "/2024-05-01";
    for (int m = 0; m < 1440; ++m) {
        // Minute 75 gives 75 / 60 = 1 and 75 % 60 = 15, both padded to two digits, so the folder
        // is 011500.
        const QString folder = QStringLiteral("%1/%2%3").arg(day).arg(m / 60, 2, 10, QChar('0')).arg(m % 60, 2, 10, QChar('0')) + "00";
        QDir().mkpath(folder);
        for (int cam = 1; cam <= 4; ++cam) {
            const QString base = QStringLiteral("%1/%2_20240501_%3").arg(folder).arg(cam).arg(QFileInfo(folder).fileName());
            for (const char *ext : {".kwvideo", ".kwseek"}) {
                QFile f(base + ext);
                if (f.open(QIODevice::WriteOnly))
                    f.write(QByteArray(16 + cam, 'x'));
            }
        }
    }

    auto baseline = [&] {
        QElapsedTimer t;
        t.start();
        QProcess p;
        // With sh -c, the first argument after the script becomes $0, so the path reaches find
        // without being pasted into the script text.
        p.start("sh", {"-c", "find \"$0\" -printf '%P %T@ %s\\n' | sha256sum", day});
        p.waitForFinished(120000);
        return t.nsecsElapsed() / 1e6;
    };

    auto median = [](QList<double> v) {
        std::sort(v.begin(), v.end());
        return v.at(v.size() / 2);
    };
    QList<double> colds, warms, bases;
    QString a, b;
    for (int run = 0; run < 7; ++run) {
        // From the second round on, the previous warm run has been here, so without this removal
        // the cold figure would be measured with a cache file present.
        QFile::remove(day + "/.kwindex/kwindex_cache.v1.bin");
        QElapsedTimer t;
        t.start();
        a = KWDirectorySnapshot().twoPhase(day, nullptr, true);
        colds.append(t.nsecsElapsed() / 1e6);
        t.restart();
        b = KWDirectorySnapshot().twoPhase(day, nullptr, true);
        warms.append(t.nsecsElapsed() / 1e6);
        bases.append(baseline());
    }
    const double cold = median(colds), warm = median(warms), base = median(bases);
    // Two empty digests would compare equal, so emptiness is tested on its own.
    if (a.isEmpty() || a != b) {
        std::fprintf(stderr, "day_snapshot: digests differ\n");
        return 1;
    }
    std::printf("BENCH day_snapshot_cold %.2f %.2f %.3f\n", cold, base, cold / base);
    std::printf("BENCH day_snapshot_warm %.2f %.2f %.3f\n", warm, base, warm / base);
    return 0;
}
