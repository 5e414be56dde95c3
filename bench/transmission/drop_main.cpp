// transmission_drop: a drop of OSTREL_BENCH_FILES small pictures (1000 by
// default) on the transmission page's send list, as a file manager gives it,
// from the drop to the last row listed and laid out: the folder holding
// them (its dialog answered "Valider" at once, its pictures ticked), and the
// same files dropped one URL a line. One figure each, the median of
// OSTREL_BENCH_RUNS (3):
//   OSTREL_BENCH_RUNS=3 taskset -c 0,1 build/bin/bench_transmission_drop
// - "BENCH transmission_drop_folder_gui_hold <ms> 50 <ratio>" and
// - "BENCH transmission_drop_files_gui_hold <ms> 50 <ratio>": the longest the
//   GUI thread was held at a time (the largest gap of a 5 ms heartbeat),
//   against the 50 ms a user notices as a stutter.
#include "../export_engines/ExportBench.h"
#include "../../tests/transmission/DropFiles.h"
#include "tests/support/DialogAnswerer.h"
#include "transmission_pages/KWFile_dialog.h"
#include "transmission_pages/KW_Transcode_presentation.h"
#include "transmission_pages/KW_drop_enable.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>

#include <vector>

namespace {

constexpr double kHoldBoundMs = 50;
// A drop listed in no more than this has not hung.
constexpr int kRunBoundMs = 120000;

void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The longest hold of the GUI thread from the drop of `paths` to its
// `rows` rows listed and laid out; negative when they were not.
double drop_hold(const QStringList &paths, int rows)
{
    KW_Transcode_presentation page;
    page.show();
    ostrel::test::DialogAnswerer answerer;
    answerer.custom([](QWidget *widget) {
        if (auto *dialog = qobject_cast<KWFile_dialog *>(widget))
            dialog->accept();
    });
    settle(100);
    QElapsedTimer beat;
    qint64 longest = 0;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] { longest = qMax(longest, beat.restart()); });
    beat.start();
    heartbeat.start(5);
    drop_files(page.get_drop_zone(), paths);
    QElapsedTimer wall;
    wall.start();
    while (page.get_send_widgets().size() < rows && wall.elapsed() < kRunBoundMs)
        settle(5);
    // The list laid out after its last slice.
    settle(200);
    longest = qMax(longest, beat.elapsed());
    heartbeat.stop();
    const bool listed = page.get_send_widgets().size() == rows;
    page.close();
    return listed ? double(longest) : -1;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int files = export_bench::env_int("OSTREL_BENCH_FILES", 1000);
    std::vector<double> folder_holds, file_holds;
    for (int run = 0; run < export_bench::env_int("OSTREL_BENCH_RUNS", 3); ++run) {
        QTemporaryDir dir;
        qputenv("HOME", dir.filePath("home").toUtf8());
        const QString folder = dir.filePath("home/DCIM");
        QDir().mkpath(folder);
        QImage picture(16, 12, QImage::Format_RGB32);
        picture.fill(QColor(40, 120, 200));
        QStringList pictures{folder + QStringLiteral("/IMG_0000.jpg")};
        if (!picture.save(pictures.first(), "JPEG"))
            return 1;
        for (int i = 1; i < files; ++i) {
            pictures << folder + QStringLiteral("/IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
            if (!QFile::copy(pictures.first(), pictures.last()))
                return 1;
        }
        const double folder_hold = drop_hold({folder}, files);
        const double file_hold = drop_hold(pictures, files);
        if (folder_hold < 0 || file_hold < 0) {
            std::fprintf(stderr, "transmission_drop: a drop was not listed whole\n");
            return 1;
        }
        folder_holds.push_back(folder_hold);
        file_holds.push_back(file_hold);
        std::fprintf(stderr, "transmission_drop: run %d, %d files: longest GUI-thread hold %.0f ms (folder), %.0f ms (files)\n",
                     run + 1, files, folder_hold, file_hold);
    }
    const double folder = export_bench::median(folder_holds);
    const double file = export_bench::median(file_holds);
    std::printf("BENCH transmission_drop_folder_gui_hold %.1f %.1f %.3f\n", folder, kHoldBoundMs, folder / kHoldBoundMs);
    std::printf("BENCH transmission_drop_files_gui_hold %.1f %.1f %.3f\n", file, kHoldBoundMs, file / kHoldBoundMs);
    std::fflush(stdout);
    return 0;
}
