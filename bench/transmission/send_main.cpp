// transmission_send: a Send of OSTREL_BENCH_FILES small pictures (1000 by
// default) on the transmission page, from the press of its button to every
// file's upload job queued with its row and journal record, against a
// loopback HTTPS record import that holds the first upload (the Send alone
// is measured; the uploads run beside it as they do for the user). Reports
// the wall time and the longest the GUI thread was held at a time (the
// largest gap of a 5 ms heartbeat), median of OSTREL_BENCH_RUNS (3):
//   OSTREL_BENCH_RUNS=3 taskset -c 0,1 build/bin/bench_transmission_send
// Printed as "BENCH transmission_send_hold <longest hold ms> 50 <ratio>": the
// hold against the 50 ms a user notices as a stutter (the wall time and the
// file count go to stderr).
#include "../export_engines/ExportBench.h"
#include "../../tests/transmission/RecordImportServer.h"
#include "transmission/KW_Transcode_log.h"
#include "transmission_pages/KW_Transcode_presentation.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTimer>

#include <vector>

using namespace ostrel::test;

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Answers the pre-flight and the key check; the first upload is held.
    RecordImportServer server;
    if (!server.start())
        return 1;

    const int files = export_bench::env_int("OSTREL_BENCH_FILES", 1000);
    std::vector<double> walls, holds;
    for (int run = 0; run < export_bench::env_int("OSTREL_BENCH_RUNS", 3); ++run) {
        server.script_uploads({HttpReply::stalled()});
        QTemporaryDir dir;
        qputenv("HOME", dir.filePath("home").toUtf8());
        QDir().mkpath(dir.filePath("home/pictures"));
        QImage picture(16, 12, QImage::Format_RGB32);
        picture.fill(QColor(40, 120, 200));
        const QString first = dir.filePath("home/pictures/IMG_0000.jpg");
        if (!picture.save(first, "JPEG"))
            return 1;
        QStringList pictures{first};
        for (int i = 1; i < files; ++i) {
            pictures << dir.filePath(QStringLiteral("home/pictures/IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
            QFile::copy(first, pictures.last());
        }
        int outcome = 0;
        {
            KW_Transcode_presentation page;
            page.set_transmit_watchdog(600000, 0);
            page.show();
            for (const QString &path : std::as_const(pictures))
                page.insert_into_transmit_list(path);
            page.form().ui_comboBox_serveurs->setCurrentText(QStringLiteral("127.0.0.1:") + server.port());
            page.form().txt_transmit_code->setText(QStringLiteral("K3Y_29"));
            // The list laid out once its rows are in: the drop's cost, not the Send's.
            {
                QEventLoop settle;
                QTimer::singleShot(200, &settle, &QEventLoop::quit);
                settle.exec();
            }

            QElapsedTimer beat;
            qint64 longest = 0;
            QTimer heartbeat;
            heartbeat.setTimerType(Qt::PreciseTimer);
            QObject::connect(&heartbeat, &QTimer::timeout, [&] { longest = qMax(longest, beat.restart()); });
            QTimer poll;
            QElapsedTimer wall;
            QEventLoop loop;
            QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
                if (page.get_send_widgets().isEmpty() && page.transmit_queue().size() == files)
                    loop.quit();
                else if (wall.elapsed() > 300000)
                    loop.exit(1);
            });
            beat.start();
            heartbeat.start(5);
            poll.start(1);
            wall.start();
            page.form().pushButton_videoTranscode->click();
            outcome = loop.exec();
            const double ms = wall.nsecsElapsed() / 1e6;
            longest = qMax(longest, beat.elapsed());
            heartbeat.stop();
            if (outcome != 0) {
                std::fprintf(stderr, "transmission_send: run %d did not end (%lld of %d queued)\n", run + 1,
                             qint64(page.transmit_queue().size()), files);
                return 1;
            }
            walls.push_back(ms);
            holds.push_back(double(longest));
            std::fprintf(stderr, "transmission_send: run %d wall %.1f ms, longest GUI-thread hold %lld ms\n", run + 1, ms,
                         longest);
            page.close();
            KW_Transcode_log::flush(10000);
        }
        // The page's uploaders end and let go of the journal's lock before
        // their folder goes.
        QEventLoop settle;
        QTimer::singleShot(300, &settle, &QEventLoop::quit);
        settle.exec();
    }
    constexpr double kHoldBoundMs = 50;
    const double hold = export_bench::median(holds);
    std::fprintf(stderr, "transmission_send: median wall %.1f ms for %d files\n", export_bench::median(walls), files);
    std::printf("BENCH transmission_send_hold %.1f %.1f %.3f\n", hold, kHoldBoundMs, hold / kHoldBoundMs);
    std::fflush(stdout);
    return 0;
}
