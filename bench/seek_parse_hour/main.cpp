// Parses a one-hour seek file (25 fps, 90,000 lines) with the playback
// engine's loader, against awk summing the size field of the same file.
#include "recordings/KWStreamReadAndControl.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Writes a synthetic seek file, then times the engine's parser and an awk process on it five
// times, keeping the lowest time of each. The awk figure includes starting the process. Splitting
// on colons makes the size field 6, after time, stream, type, dimensions and key flag.
double awk_ms(const QString &file)
{
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.start("awk", {"-F:", "{s+=$6} END{print s}", file});
    p.waitForFinished(60000);
    return t.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    const QString seek = tmp.path() + "/1_20240501_120000.kwseek";
    {
        QFile f(seek);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        QByteArray text;
        const QDateTime start(QDate(2024, 5, 1), QTime(12, 0));
        for (int i = 0; i < 90000; ++i)
            text += start.addMSecs(qint64(i) * 40).toString("yyyyMMddHHmmsszzz").toLatin1() + ":video1:frame/h264:1920x1080:"
                    + (i % 50 == 0 ? "1" : "0") + ":" + QByteArray::number(8000 + (i * 7919) % 40000) + "\n";
        // The file object leaves scope right after this, which flushes and closes it before the
        // engine and awk read it.
        f.write(text);
    }

    KWStreamReadAndControl engine;
    double ours = 1e18, baseline = 1e18;
    qsizetype count = 0;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer t;
        t.start();
        QString fallback;
        count = engine.parse_seek_file(QFileInfo(seek), "1", fallback).size();
        ours = qMin(ours, t.nsecsElapsed() / 1e6);
        baseline = qMin(baseline, awk_ms(seek));
    }
    if (count != 90000) {
        std::fprintf(stderr, "seek_parse_hour: parsed %lld lines\n", static_cast<long long>(count));
        return 1;
    }
    std::printf("BENCH seek_parse_hour %.2f %.2f %.3f\n", ours, baseline, ours / baseline);
    return 0;
}
