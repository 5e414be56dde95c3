// One worker left running as its window leaves it, then the program's own
// quit: `quit_worker_helper index|cameras <day> <ms>` quits <ms> after the
// worker started (-1: once its work is done); `quit_worker_helper bandwidth
// <url> <ms>` measures a server's bandwidth, its owner still there at the
// quit. Then it prints the worker threads still alive when `main` returns.
#include "app/Main.h"
#include "app/TestBandwidth.h"
#include "app/ThreadRelease.h"
#include "player/KWTimelinethread.h"
#include "player/KW_Player_presentation.h"
#include "recordings/KWIndexController.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <cstdio>

#include <openssl/crypto.h>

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
        if (name.startsWith(QLatin1String("KWIndexWorker")) || name.startsWith(QLatin1String("KWTimelinethrea"))
            || name == QLatin1String("TestBandwidth"))
            names.append(name);
    }
    return names;
}

} // namespace

int main(int argc, char **argv)
{
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    QApplication app(argc, argv);
    if (argc < 4)
        return 2;
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QString day = QString::fromLocal8Bit(argv[2]);
    const int delay = QString::fromLocal8Bit(argv[3]).toInt();

    std::function<void()> leave; // what the closing window does
    if (mode == QLatin1String("index")) {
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
        // As the window's cancel of its fill.
        leave = [fill] {
            fill->disconnect();
            fill->cancel();
            release_thread(fill, [fill] { fill->cancel(); });
        };
    }
    if (delay >= 0)
        QTimer::singleShot(delay, &app, [] { Startup::ask_quit(); });
    QApplication::exec();
    leave();
    Startup::stop_workers();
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
