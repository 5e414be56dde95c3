// transmission_send: a Send of OSTREL_BENCH_FILES small pictures (1000 by
// default) on the transmission page, from the press of its button to the
// last one answered "OK" by a loopback HTTPS record import, each with its
// pre-flight, as the user sends a card's photos. Two figures, median of
// OSTREL_BENCH_RUNS (3):
//   OSTREL_BENCH_RUNS=3 taskset -c 0,1 build/bin/bench_transmission_send
// - "BENCH transmission_send_gui_hold <ms> 50 <ratio>": the longest the GUI
//   thread was held at a time over the whole Send (the largest gap of a 5 ms
//   heartbeat), against the 50 ms a user notices as a stutter;
// - "BENCH transmission_send_day_gui_hold <ms> 50 <ratio>": the same for a
//   Send of a camera's day folder of as many own recordings;
// - "BENCH transmission_send_wall <ms> <curl ms> <ratio>": the Send's wall
//   time against the curl command line uploading the same files to the same
//   server one after another, one process and connection per file, with the
//   fields ours sends (their digest worked out untimed):
//     curl -F kwframe=@IMG_0001.jpg;type=image/jpeg -F key=... -F datetime=...
//          -F buffertime=... -F buffersize=... -F sha=... -F format=JPEG
//          https://127.0.0.1:PORT/cgi-bin/kwrecimport
//   Ours and curl run in turn, so a change of load hits both.
#include "../export_engines/ExportBench.h"
#include "../../tests/transmission/RecordImportServer.h"
#include "app/Digest.h"
#include "transmission/KW_Transcode_log.h"
#include "../../tests/transmission/WholeDays.h"
#include "tests/support/DialogAnswerer.h"
#include "transmission_pages/KW_Transcode_presentation.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <vector>

using namespace ostrel::test;

namespace {

constexpr double kHoldBoundMs = 50;
// A whole Send at most, ours or curl's: one that runs longer has hung, and
// is no figure.
constexpr int kRunBoundMs = 600000;

void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Measured
{
    bool ok = false;
    double wall_ms = 0;
    double hold_ms = 0;
};

// The page's Send of what `fill` lists, `files` uploads, to the last one
// answered.
Measured send_on_page(RecordImportServer &server, int files, const std::function<void(KW_Transcode_presentation &)> &fill)
{
    Measured m;
    const int before = server.upload_count();
    KW_Transcode_presentation page;
    page.show();
    fill(page);
    page.form().ui_comboBox_serveurs->setCurrentText(QStringLiteral("127.0.0.1:") + server.port());
    page.form().txt_transmit_code->setText(QStringLiteral("K3Y_29"));
    // The list laid out once its rows are in: the drop's cost, not the Send's.
    settle(200);

    QElapsedTimer beat;
    qint64 longest = 0;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] { longest = qMax(longest, beat.restart()); });
    QTimer poll;
    QElapsedTimer wall;
    QEventLoop loop;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (page.get_send_widgets().isEmpty() && page.transmit_queue().isEmpty() && !page.resuming()
            && page.rows_not_reached() == 0 && server.upload_count() - before >= files)
            loop.quit();
        else if (!page.transmit_failed_now().isEmpty() || wall.elapsed() > kRunBoundMs)
            loop.exit(1);
    });
    beat.start();
    heartbeat.start(5);
    poll.start(1);
    wall.start();
    page.form().pushButton_videoTranscode->click();
    const int outcome = loop.exec();
    m.wall_ms = wall.nsecsElapsed() / 1e6;
    longest = qMax(longest, beat.elapsed());
    heartbeat.stop();
    m.hold_ms = double(longest);
    m.ok = outcome == 0 && server.upload_count() - before == files;
    if (!m.ok)
        std::fprintf(stderr, "transmission_send: our Send did not end (%d of %d uploaded, %lld failed)\n",
                     server.upload_count() - before, files, qint64(page.transmit_failed_now().size()));
    page.close();
    KW_Transcode_log::flush(10000);
    return m;
}

// A camera's day of `count` own recordings (one a minute from 00:00, a
// small pair each) below `root`, as the recorder lays them out; false when
// they could not be written.
bool write_day(const QString &root, int count)
{
    const QString day = root + QStringLiteral("/2024-03-15");
    for (int i = 0; i < count; ++i) {
        const QTime at = QTime(0, 0).addSecs(60 * (i % 1440));
        const QString hour = day + QStringLiteral("/") + at.toString(QStringLiteral("HH")) + QStringLiteral("0000");
        const QString base = hour + QStringLiteral("/1_20240315_") + at.toString(QStringLiteral("HHmmss"))
            + (i >= 1440 ? QStringLiteral("_%1").arg(i / 1440) : QString());
        if (!QDir().mkpath(hour))
            return false;
        QFile video(base + QStringLiteral(".kwvideo"));
        QFile seek(base + QStringLiteral(".kwseek"));
        if (!video.open(QIODevice::WriteOnly) || !seek.open(QIODevice::WriteOnly))
            return false;
        video.write(QByteArray(300, 'v'));
        seek.write("20240315" + at.toString(QStringLiteral("HHmmss")).toLatin1() + "500:video1:frame/h264:96x64:1:300\n");
    }
    return true;
}

// The same files through curl, one process after another.
bool send_with_curl(RecordImportServer &server, const QStringList &pictures, const QString &sha, qint64 size)
{
    const QString ca = TestCertificates::instance().ca().certPath;
    const QString url = QStringLiteral("https://127.0.0.1:") + server.port() + QStringLiteral("/cgi-bin/kwrecimport");
    const int before = server.upload_count();
    for (const QString &path : pictures) {
        const QString time = QStringLiteral("20240315100000000");
        QByteArray err;
        if (!export_bench::run("curl", {"-s", "-f", "-o", "/dev/null", "--max-time", QString::number(kRunBoundMs / 1000),
                                        "--cacert", ca, "-H", "Expect:", "-F",
                                        "kwframe=@" + path + ";filename=" + QFileInfo(path).fileName() + ";type=image/jpeg",
                                        "-F", "key=K3Y_29", "-F", "datetime=" + time, "-F", "buffertime=" + time, "-F",
                                        "buffersize=" + QString::number(size), "-F", "sha=" + sha, "-F", "format=JPEG",
                                        url},
                               &err)) {
            std::fprintf(stderr, "transmission_send: curl failed on %s: %s\n", qPrintable(path), err.constData());
            return false;
        }
    }
    return server.upload_count() - before == int(pictures.size());
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Answers the pre-flight, the key check and every upload "OK".
    RecordImportServer server;
    if (!server.start())
        return 1;

    const int files = export_bench::env_int("OSTREL_BENCH_FILES", 1000);
    std::vector<double> walls, curls, ratios, holds;
    for (int run = 0; run < export_bench::env_int("OSTREL_BENCH_RUNS", 3); ++run) {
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
        // Every copy is the same picture: one digest serves curl's fields.
        qint64 size = 0;
        const QString sha = Digest::hexFile(first, Digest::Sha256, &size);

        const Measured ours = send_on_page(server, files, [&](KW_Transcode_presentation &page) {
            for (const QString &path : pictures)
                page.insert_into_transmit_list(path);
        });
        // The page's uploaders end and let go of the journal's lock before
        // their folder goes.
        settle(300);
        if (!ours.ok)
            return 1;
        QElapsedTimer timer;
        timer.start();
        if (!send_with_curl(server, pictures, sha, size))
            return 1;
        const double curl_ms = timer.nsecsElapsed() / 1e6;
        walls.push_back(ours.wall_ms);
        curls.push_back(curl_ms);
        ratios.push_back(ours.wall_ms / curl_ms);
        holds.push_back(ours.hold_ms);
        std::fprintf(stderr,
                     "transmission_send: run %d, %d files: ours %.1f ms (longest GUI-thread hold %.0f ms), curl %.1f ms\n",
                     run + 1, files, ours.wall_ms, ours.hold_ms, curl_ms);
    }
    // A day folder of as many own recordings, its row ticked whole: listed
    // at its turn, each a job of its own.
    std::vector<double> day_holds;
    for (int run = 0; run < export_bench::env_int("OSTREL_BENCH_RUNS", 3); ++run) {
        QTemporaryDir dir;
        qputenv("HOME", dir.filePath("home").toUtf8());
        if (!write_day(dir.filePath("home/rec"), files))
            return 1;
        ostrel::test::DialogAnswerer answerer;
        answerer.custom(accept_whole_days);
        const Measured day = send_on_page(server, files, [&](KW_Transcode_presentation &page) {
            page.insert_into_transmit_list(dir.filePath("home/rec"));
        });
        settle(300);
        if (!day.ok)
            return 1;
        day_holds.push_back(day.hold_ms);
        std::fprintf(stderr, "transmission_send: run %d, a day of %d recordings: %.1f ms (longest GUI-thread hold %.0f ms)\n",
                     run + 1, files, day.wall_ms, day.hold_ms);
    }
    const double day_hold = export_bench::median(day_holds);
    std::printf("BENCH transmission_send_day_gui_hold %.1f %.1f %.3f\n", day_hold, kHoldBoundMs, day_hold / kHoldBoundMs);
    const double hold = export_bench::median(holds);
    std::printf("BENCH transmission_send_gui_hold %.1f %.1f %.3f\n", hold, kHoldBoundMs, hold / kHoldBoundMs);
    std::printf("BENCH transmission_send_wall %.1f %.1f %.3f\n", export_bench::median(walls),
                export_bench::median(curls), export_bench::median(ratios));
    std::fflush(stdout);
    return 0;
}
