// The widget player's fill of one camera's day: 1,440 minute files per
// camera (four cameras in the list) with their seek indexes, 24 hour rows
// and the day slider. The fill runs off the GUI thread; the GUI thread only
// applies the result. Reported: the fill from start to applied result
// against the 100 ms budget, and the longest stall of the GUI thread's event
// loop during the fill against one frame (16.7 ms).
#include "player/KWSlidertimeline.h"
#include "player/KWTimeline.h"
#include "player/KWTimelinethread.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir tmp;
    const QString day = tmp.path() + "/2024-05-01";
    QFileInfoList files;
    for (int m = 0; m < 1440; ++m) {
        const QTime start(m / 60, m % 60);
        const QString folder = day + "/" + QTime(m / 60, 0).toString("HHmmss");
        QDir().mkpath(folder);
        for (int cam = 1; cam <= 4; ++cam) {
            const QString base = QStringLiteral("%1/%2_20240501_%3").arg(folder).arg(cam).arg(start.toString("HHmmss"));
            QFile video(base + ".kwvideo");
            if (video.open(QIODevice::WriteOnly))
                video.write("x");
            QFile seek(base + ".kwseek");
            if (seek.open(QIODevice::WriteOnly)) {
                const QDateTime t0(QDate(2024, 5, 1), start);
                for (int s = 0; s < 60; ++s)
                    seek.write((t0.addSecs(s).toString("yyyyMMddHHmmsszzz") + ":video1:h264:1920x1080:" + (s % 2 ? "0" : "1")
                                + ":4096\n").toUtf8());
            }
            files.append(QFileInfo(base + ".kwvideo"));
        }
    }

    QStringList ranges;
    for (int h = 0; h < 24; ++h)
        ranges << QTime(h, 0).toString("HH:mm:ss") + " - " + QTime((h + 1) % 24, 0).toString("HH:mm:ss");
    QHash<QString, KWTimeline *> rows;
    QList<KWTimeline *> owned;
    for (const QString &r : ranges) {
        owned << new KWTimeline(r);
        rows.insert(r, owned.last());
    }
    KWSlidertimeline slider;

    double best = 1e18, worst_stall = 0;
    int marked = 0;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer total;
        QElapsedTimer tick;
        double stall = 0;
        QTimer probe;
        probe.setInterval(1);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            stall = qMax(stall, tick.nsecsElapsed() / 1e6);
            tick.restart();
        });
        KWTimelinethread fill(&rows, ranges, &slider, 1, files, {}, {});
        bool done = false;
        QObject::connect(&fill, &KWTimelinethread::finished, &app, [&] {
            fill.wait();
            QElapsedTimer apply;
            apply.start();
            fill.apply();
            stall = qMax(stall, apply.nsecsElapsed() / 1e6);
            done = true;
        }, Qt::QueuedConnection);
        total.start();
        tick.start();
        probe.start();
        fill.start();
        while (!done && total.elapsed() < 60000)
            app.processEvents(QEventLoop::WaitForMoreEvents, 5);
        probe.stop();
        if (!done) {
            std::fprintf(stderr, "timeline_fill_day: the fill did not end\n");
            return 1;
        }
        best = qMin(best, total.nsecsElapsed() / 1e6);
        worst_stall = qMax(worst_stall, stall);
        marked = 0;
        for (bool c : slider.cells())
            marked += c;
    }
    if (marked != 1440) {
        std::fprintf(stderr, "timeline_fill_day: %d minutes marked, 1440 expected\n", marked);
        return 1;
    }
    qDeleteAll(owned);
    std::printf("BENCH timeline_fill_day %.2f %.2f %.3f\n", best, 100.0, best / 100.0);
    std::printf("BENCH timeline_fill_day_gui_stall %.2f %.2f %.3f\n", worst_stall, 16.67, worst_stall / 16.67);
    return 0;
}
