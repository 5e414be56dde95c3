// Opening a whole day of 4 cameras (24 h of one-minute files: 5,760
// recordings) in the player controller, from the request to
// camerasForDateReady: warm (the folder's fingerprint cache is there)
// against `find <day> -type f | wc -l`, and cold (no cache) against
// `find -printf ... | sha256sum` over the same day. Runs are interleaved;
// the figures are medians.
#include "bench/RecordingDayBench.h"
#include "qmlplayer/KWPlayerInferfaceController.h"
#include "support/RecordingDay.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v.at(v.size() / 2);
}

double shell_ms(const QString &script, const QString &day)
{
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.start("sh", {"-c", script, day});
    p.waitForFinished(120000);
    return t.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    ostrel::bench::asTheProgramStarts();
    QApplication app(argc, argv);
    QTemporaryDir tmp;
    // The second run, as an ordinary user, opens the day the first built.
    const QString base = ostrel::bench::ordinaryUserRun() ? ostrel::bench::sharedDayBase() : tmp.path();
    ostrel::test::RecordingDay day(base);
    ostrel::test::RecordingDaySpec plan = ostrel::bench::fullDayOfFourCameras();
    plan.indexTimeoutMs = 600000;
    if (!ostrel::bench::ordinaryUserRun() && !ostrel::bench::buildDay(day, plan, "day_open_24h_4cam"))
        return 1;
    const QString dayFolder = day.dayFolder(plan.day);

    KWPlayerInferfaceController controller;
    controller.get_available_days(day.root());
    const QString date = plan.day.toString("yyyy-MM-dd");
    auto open_ms = [&](int *videos) {
        const double ms = ostrel::bench::openDate(controller, date, 120000);
        *videos = ms < 0 ? 0 : int(controller.day_video_list().size());
        return ms;
    };

    const QString cache = dayFolder + "/.kwindex/kwindex_cache.v1.bin";
    QList<double> warm, cold, warmBase, coldBase;
    int videos = 0;
    for (int run = 0; run < 5; ++run) {
        warmBase.append(shell_ms("find \"$0\" -type f | wc -l", dayFolder));
        warm.append(open_ms(&videos));
        if (videos != 5760) {
            std::fprintf(stderr, "day_open_24h_4cam: %d recordings listed, 5760 expected\n", videos);
            return 1;
        }
        QFile::remove(cache);
        coldBase.append(shell_ms("find \"$0\" -printf '%P %T@ %s\\n' | sha256sum", dayFolder));
        cold.append(open_ms(&videos));
        if (videos != 5760) {
            std::fprintf(stderr, "day_open_24h_4cam: %d recordings listed cold, 5760 expected\n", videos);
            return 1;
        }
    }
    const double w = median(warm), wb = median(warmBase), c = median(cold), cb = median(coldBase);
    std::printf("BENCH %s %.2f %.2f %.3f\n", ostrel::bench::benchName("day_open_24h_4cam_warm").constData(), w, wb, w / wb);
    std::printf("BENCH %s %.2f %.2f %.3f\n", ostrel::bench::benchName("day_open_24h_4cam_cold").constData(), c, cb, c / cb);
    std::fflush(stdout);
    return ostrel::bench::rerunAsOrdinaryUser(QCoreApplication::applicationFilePath(), tmp.path(), "day_open_24h_4cam");
}
