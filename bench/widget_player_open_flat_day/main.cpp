// The widget player's recordings tree over a day folder that holds its 5,760
// recordings (four cameras, 24 h of one-minute files) directly, without hour
// folders: the whole road the user takes, from the day folder's expansion in
// the tree until every recording is listed under it and the day the
// expansion opens is read and drawn. Reported: the median of 5 runs (a new
// window each) against 500 ms, and the longest the GUI thread was held in
// any run against 100 ms. Run again as an ordinary user when started as root.
#include "bench/RecordingDayBench.h"
#include "player/KWVideoFileSystemModel.h"
#include "player/KW_Player_presentation.h"
#include "player/TreeProxyModel.h"
#include "player/Ui_KW_Player_presentation.h"
#include "support/RecordingDay.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <cstdio>

namespace {

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v.at(v.size() / 2);
}

int recordings_under(const TreeProxyModel *proxy, const QModelIndex &folder)
{
    int n = 0;
    for (int r = 0; r < proxy->rowCount(folder); ++r)
        n += proxy->index(r, 0, folder).data(Qt::DisplayRole).toString().count(QLatin1Char(':')) == 2;
    return n;
}

} // namespace

int main(int argc, char **argv)
{
    ostrel::bench::asTheProgramStarts();
    QApplication app(argc, argv);
    QTemporaryDir tmp;
    const QString base = ostrel::bench::ordinaryUserRun() ? ostrel::bench::sharedDayBase() : tmp.path();
    ostrel::test::RecordingDay day(base);
    ostrel::test::RecordingDaySpec plan = ostrel::bench::fullDayOfFourCameras();
    plan.flat = true;
    plan.buildIndex = false;
    if (!ostrel::bench::ordinaryUserRun() && !ostrel::bench::buildDay(day, plan, "widget_player_open_flat_day"))
        return 1;
    const QString folder = day.dayFolder(plan.day);

    QList<double> runs;
    double worst_hold = 0;
    for (int run = 0; run < 5; ++run) {
        KW_Player_presentation w;
        w.resize(1258, 675);
        w.show();
        KWVideoFileSystemModel *model = w.get_file_system_model();
        TreeProxyModel *proxy = w.get_tree_proxy_model();
        // The tree as the user reaches the day: its parent folder listed.
        model->index(folder);
        model->fetchMore(model->index(QFileInfo(folder).path()));
        QElapsedTimer settle;
        settle.start();
        while (!proxy->mapFromSource(model->index(folder)).isValid() && settle.elapsed() < 30000)
            app.processEvents(QEventLoop::WaitForMoreEvents, 5);
        while (settle.elapsed() < 300)
            app.processEvents(QEventLoop::AllEvents, 5);

        QElapsedTimer total;
        total.start();
        ostrel::bench::GuiHoldProbe probe;
        const QModelIndex shown = proxy->mapFromSource(model->index(folder));
        w.form()->tree->expand(shown);
        int listed = 0;
        if (proxy->canFetchMore(shown))
            proxy->fetchMore(shown);
        while (total.elapsed() < 120000) {
            app.processEvents(QEventLoop::WaitForMoreEvents, 5);
            const QModelIndex under = proxy->mapFromSource(model->index(folder));
            if (proxy->rowCount(under) < 5760)
                continue;
            if (listed != 5760)
                listed = recordings_under(proxy, under);
            // Listed, and the day the expansion opened read and drawn.
            if (listed == 5760 && QDir::cleanPath(w.get_day_directory()) == QDir::cleanPath(folder) && !w.is_filling())
                break;
        }
        if (listed != 5760) {
            std::fprintf(stderr, "widget_player_open_flat_day: %d recordings listed, 5760 expected\n", listed);
            return 1;
        }
        const double hold = probe.stop();
        const double ms = total.nsecsElapsed() / 1e6;
        std::fprintf(stderr, "widget_player_open_flat_day: run %d: %.1f ms, GUI held %.1f ms\n", run, ms, hold);
        runs.append(ms);
        worst_hold = qMax(worst_hold, hold);
    }
    const double ms = median(runs);
    std::printf("BENCH %s %.2f %.2f %.3f\n", ostrel::bench::benchName("widget_player_open_flat_day").constData(), ms,
                500.0, ms / 500.0);
    std::printf("BENCH %s %.2f %.2f %.3f\n", ostrel::bench::benchName("widget_player_open_flat_day_gui_hold").constData(),
                worst_hold, 100.0, worst_hold / 100.0);
    std::fflush(stdout);
    return ostrel::bench::rerunAsOrdinaryUser(QCoreApplication::applicationFilePath(), tmp.path(),
                                              "widget_player_open_flat_day");
}
