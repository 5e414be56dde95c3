// The program's start and quit around one download of the downloads panel:
// `quit_download_helper signal|escape|close <server> <path> <file>` opens a
// main window as the program does, asks the file `<path>` of `<server>`
// into `<file>` through the download manager (a row of the window's
// downloads panel), says "STARTED" once the row has written into its
// working file, then quits: by the program's own quit signal (SIGTERM, sent
// by the test), by Escape on the address page, or by closing the last
// window; both of the latter answer "Oui" to the running downloads'
// question. The end is the program's own (end_after_loop).
#include "app/BrowserApplication.h"
#include "app/Main.h"
#include "app/SignalQuit.h"
#include "browser/MainWindow.h"
#include "downloads/DownloadManager.h"
#include "support/DialogAnswerer.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>

namespace {

void say(const char *text)
{
    std::printf("%s\n", text);
    std::fflush(stdout);
}

// Bytes written beside `target` under a working name.
qint64 written_beside(const QString &target)
{
    const QFileInfo info(target);
    const QDir folder(info.absolutePath());
    qint64 bytes = 0;
    for (const QFileInfo &file : folder.entryInfoList({QLatin1Char('.') + info.fileName() + QStringLiteral(".*.part")},
                                                      QDir::Files | QDir::Hidden))
        bytes += file.size();
    return bytes;
}

} // namespace

int main(int argc, char **argv)
{
    Startup::start_openssl_without_exit_handlers();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    auto *app = new BrowserApplication(argc, argv);
    if (argc < 5)
        return 2;
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QString server = QString::fromLocal8Bit(argv[2]);
    const QString path = QString::fromLocal8Bit(argv[3]);
    const QString target = QString::fromLocal8Bit(argv[4]);

    auto *quit_signals = new SignalQuit(app);
    QObject::connect(quit_signals, &SignalQuit::quit_requested, app, &Startup::quit_on_signal);

    // The journal's downloads of an earlier run are not this helper's.
    app->downloads_resumed = true;
    MainWindow *window = app->newMainWindow(true, false, 0, 0, 1200, 800, 0);
    BrowserApplication::downloadManager()->download_kwdata(server, path, target, QFileInfo(target).fileName());

    ostrel::test::DialogAnswerer answerer(20000);
    answerer.pressButton(QStringLiteral("Oui"), QStringLiteral("Téléchargements actifs"));
    auto *watch = new QTimer(app);
    QObject::connect(watch, &QTimer::timeout, app, [=] {
        if (written_beside(target) <= 0)
            return;
        watch->stop();
        say("STARTED");
        if (mode == QLatin1String("escape"))
            Startup::quit_as_last_window_closes();
        else if (mode == QLatin1String("close"))
            window->close();
    });
    watch->start(20);
    if (!Startup::quit_asked())
        QApplication::exec();
    return Startup::end_after_loop(app);
}
