// One worker left running as its window leaves it, then the program's own
// quit: `quit_worker_helper index|cameras <day> <ms>` quits <ms> after the
// worker started (-1: once its work is done); `quit_worker_helper bandwidth
// <url> <ms>` measures a server's bandwidth, its owner still there at the
// quit. Exports wait for the program's own quit signal (SIGTERM), after
// "STARTED": `server_export <port> <folder> <format>` (30 s of camera
// "Portail" with its descriptor and archive, through its downloads row),
// `raw_export <day> <folder> -` (the player's export dialog, raw format) and
// `player_export <day> <folder> -` (the dialog's re-encoding export, through
// its downloads row). `journal_worker - <ms>`: as its window leaves, a
// worker (waited for within the quit's share for the disk, as an export's
// is) writes its record in the downloads journal, then the quit; "STOPPED
// <ms>" says how long the quit's stop took. Then it prints the worker threads still running right
// after the quit's stop (UNFINISHED) and those alive when `main` returns.
#include "app/Main.h"
#include "app/SignalQuit.h"
#include "app/TestBandwidth.h"
#include "app/ThreadRelease.h"
#include "downloads/DownloadEncodeItem_Presentation.h"
#include "downloads/KWDownload_encode_data.h"
#include "downloads/KWDownload_log.h"
#include "export/EncodeItem_Presentation.h"
#include "export/PopupExport.h"
#include "export/RawExport.h"
#include "export/ff_export.h"
#include "player/KWTimelinethread.h"
#include "player/KW_Player_presentation.h"
#include "recordings/KWIndexController.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QThread>
#include <QTimeEdit>
#include <QTimer>

#include <cstdio>
#include <utility>

namespace {

// The threads of this process, by the name the system keeps for each.
QStringList worker_threads_alive()
{
    QStringList names;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task) + QStringLiteral("/comm"));
        if (!comm.open(QIODevice::ReadOnly))
            continue;
        const QString name = QString::fromUtf8(comm.readAll()).trimmed();
        static const char *const kWorkers[] = {"KWIndexWorker", "KWTimelinethrea", "TestBandwidth", "KWDownload_enco",
                                               "KWStreamParser", "RawExport", "ff_export", "KWAudioVideoFil"};
        for (const char *worker : kWorkers) {
            if (name.startsWith(QLatin1String(worker))) {
                names.append(name);
                break;
            }
        }
    }
    return names;
}

// The recordings of a day folder, in time order.
QList<QFileInfo> recordings_of(const QString &day)
{
    QStringList paths;
    QDirIterator it(day, {QStringLiteral("*.kwvideo")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        paths.append(it.next());
    paths.sort();
    QList<QFileInfo> files;
    for (const QString &path : std::as_const(paths))
        files.append(QFileInfo(path));
    return files;
}

void say(const char *text)
{
    std::printf("%s\n", text);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    Startup::start_openssl_without_exit_handlers();
    QApplication app(argc, argv);
    if (argc < 4)
        return 2;
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QString day = QString::fromLocal8Bit(argv[2]);
    const int delay = QString::fromLocal8Bit(argv[3]).toInt();

    // The program's own road from a quit signal.
    auto *signals_in = new SignalQuit(&app);
    QObject::connect(signals_in, &SignalQuit::quit_requested, &app, &Startup::quit_on_signal);

    std::function<void()> leave; // what the closing window does
    QList<QPointer<QThread>> watched; // must have ended once the quit stopped the workers
    const QString folder = argc > 4 ? QString::fromLocal8Bit(argv[4]) : QString();
    if (mode == QLatin1String("server_export")) {
        const QString format = argc > 5 ? QString::fromLocal8Bit(argv[5]) : QStringLiteral("h264");
        auto *worker = new KWDownload_encode_data(QStringLiteral("http"), QStringLiteral("127.0.0.1"), day,
                                                  QStringLiteral("s3ss"), QStringLiteral("20260101000000"),
                                                  folder + QStringLiteral("/Portail.mp4"), format, QStringLiteral("1"),
                                                  QStringLiteral("Portail"), 3, 0, 0, 30);
        worker->set_descriptor(QString::fromLatin1(QByteArray("Export Portail 14:30:00 - 14:30:30 (30 s)").toBase64()),
                               folder + QStringLiteral("/Portail_descriptor.txt"));
        worker->set_archive_file_name(folder + QStringLiteral("/Portail_archive.zip"));
        auto *row = new DownloadEncodeItem_Presentation(nullptr, folder + QStringLiteral("/Portail.mp4"));
        row->setType(QStringLiteral("encode"));
        row->set_worker(worker);
        QObject::connect(worker, &KWDownload_encode_data::frame_downloaded_encoded, &app, [] {
            static bool said = false;
            if (!std::exchange(said, true))
                say("STARTED");
        });
        row->start_downloading_item();
        watched.append(worker);
        // The downloads page goes with its window.
        leave = [row] { delete row; };
    } else if (mode == QLatin1String("raw_export") || mode == QLatin1String("player_export")) {
        const QList<QFileInfo> files = recordings_of(day);
        auto *dialog = new PopupExport(files, 1, QStringLiteral("1"), QString(), day,
                                       QStringLiteral("2024-05-01 09:00:00.000"));
        const bool raw = mode == QLatin1String("raw_export");
        dialog->format_box()->setCurrentIndex(raw ? 4 : 0);
        dialog->file_box()->setText(folder + (raw ? QStringLiteral("/copy") : QStringLiteral("/export.mp4")));
        dialog->start_box()->setTime(QTime(9, 0, 0));
        dialog->end_box()->setTime(QTime(9, 0, 0).addSecs(60 * int(files.size()) - 1));
        QObject::connect(dialog, &PopupExport::valueChanged, &app, [] {
            static bool said = false;
            if (!std::exchange(said, true))
                say("STARTED");
        });
        // The re-encoding export goes to the downloads panel: here, its row.
        EncodeItem_Presentation *row = nullptr;
        if (!raw) {
            auto *exporter = new ff_export;
            exporter->set_files(files);
            exporter->set_start_time(QStringLiteral("090000"));
            exporter->set_end_time(QTime(9, 0, 0).addSecs(60 * int(files.size()) - 1).toString(QStringLiteral("HHmmss")));
            exporter->set_stream_id(QStringLiteral("1"));
            exporter->set_encode_parameters(folder + QStringLiteral("/export.mp4"), QStringLiteral("h264"), 2048, -1,
                                            -1, true, QStringLiteral("large"));
            row = new EncodeItem_Presentation(nullptr, folder + QStringLiteral("/export.mp4"));
            row->setType(QStringLiteral("kwplayer"));
            row->set_exporter(exporter);
            QObject::connect(exporter, &ff_export::frame_downloaded_encoded, &app, [] {
                static bool said = false;
                if (!std::exchange(said, true))
                    say("STARTED");
            });
            row->start_downloading_item();
            watched.append(exporter);
        } else {
            QObject::connect(dialog, &PopupExport::endingsignal, &app, [] { say("ENDED"); });
            dialog->doExport();
            if (QThread *copy = dialog->raw_copy())
                watched.append(copy);
        }
        leave = [dialog, row] {
            delete row;
            delete dialog;
        };
    } else if (mode == QLatin1String("journal_worker")) {
        // A record of the work it leaves, written from its own thread as the
        // window goes: the write waits for the journal's disk.
        leave = [] {
            QThread *worker = QThread::create([] {
                KWDownload_log::register_work(QStringLiteral("journal-worker"), QStringLiteral("raw_export"),
                                              QJsonObject{{QStringLiteral("folder"), QStringLiteral("/tmp")}});
            });
            worker->setObjectName(QStringLiteral("JournalWorker"));
            QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
            ReleasedThreads::add(worker, ReleasedThreads::NoStop::RunsToItsEnd, ReleasedThreads::AtQuit::WithinBound);
            worker->start();
            // Its write handed before the quit starts.
            QThread::msleep(200);
        };
        say("STARTED");
    } else if (mode == QLatin1String("index")) {
        auto *controller = new KWIndexController;
        QObject::connect(controller, &KWIndexController::allFinished, &app, [&] {
            std::printf("DONE\n");
            if (delay < 0)
                Startup::ask_quit();
        });
        controller->regenerate(day);
        leave = [controller] { delete controller; };
    } else if (mode == QLatin1String("bandwidth")) {
        // Goes only with the process's last objects, after the quit.
        auto *test = new TestBandwidth(nullptr);
        test->set_url(day);
        test->run_test();
        leave = [] {};
    } else {
        auto load = std::make_shared<KWDayLoad>();
        load->folder = day;
        load->read_cameras = true;
        load->read_tags = true;
        load->owner_thread = app.thread();
        QStringList hours;
        for (int h = 0; h < 24; ++h)
            hours.append(QStringLiteral("%1:00 - %2:00").arg(h, 2, 10, QLatin1Char('0')).arg(h + 1, 2, 10, QLatin1Char('0')));
        auto *fill = new KWTimelinethread(nullptr, hours, nullptr, -1, load, &KW_Player_presentation::read_day_for_fill, {});
        QObject::connect(fill, &KWTimelinethread::finished, &app, [&, load] {
            std::printf("DONE %lld\n", static_cast<long long>(load->camera_names.size()));
            if (delay < 0)
                Startup::ask_quit();
        }, Qt::QueuedConnection);
        fill->start();
        watched.append(fill);
        // As the window's cancel of its fill.
        leave = [fill] {
            fill->disconnect();
            fill->cancel();
            release_thread(fill, [fill] { fill->cancel(); });
        };
    }
    if (delay >= 0)
        QTimer::singleShot(delay, &app, [] { Startup::ask_quit(); });
    if (!Startup::quit_asked())
        QApplication::exec();
    leave();
    QElapsedTimer stopping;
    stopping.start();
    Startup::stop_workers();
    std::printf("STOPPED %lld\n", static_cast<long long>(stopping.elapsed()));
    // Right after the quit's stop: a registry that only asked, without
    // waiting, leaves its workers still running here.
    QStringList unfinished = ReleasedThreads::running();
    for (const QPointer<QThread> &thread : std::as_const(watched)) {
        if (thread && thread->isRunning())
            unfinished.append(thread->metaObject()->className());
    }
    std::printf("UNFINISHED:%s\n", qPrintable(unfinished.join(QLatin1Char(','))));
    // A thread waited for may still be leaving the system's list a moment:
    // what counts is one still there well after.
    QStringList alive = worker_threads_alive();
    for (int i = 0; i < 5 && !alive.isEmpty(); ++i) {
        QThread::msleep(10);
        alive = worker_threads_alive();
    }
    std::printf("ALIVE:%s\n", qPrintable(alive.join(QLatin1Char(','))));
    std::fflush(stdout);
    return 0;
}
