#include "app/Main.h"

#include "app/BrowserApplication.h"
#include "app/Log.h"
#include "app/SignalQuit.h"
#include "browser/MainWindow.h"
#include "downloads/Centralwidget_kwdownload.h"

#include <QPointer>
#include <QTimer>

#include <memory>

namespace Startup {

namespace {

// A user's quit waits for the downloads question's answer, which comes from
// the loop: a second Escape meanwhile (two presses handled in one turn, a
// held key) is the same quit, not another one.
bool g_user_quit_running = false;

QList<QPointer<MainWindow>> main_windows()
{
    QList<QPointer<MainWindow>> windows;
    if (BrowserApplication *app = BrowserApplication::instance())
        for (MainWindow *window : app->mainWindows())
            windows.append(window);
    return windows;
}

// Closed already (its own close, an earlier call): its tabs went with its
// close, and nothing of it is saved again. A window only hidden is not.
bool closed(const QPointer<MainWindow> &window)
{
    return !window || !window->tab_widget();
}

// One answer for the whole quit; the first of the host's answer and its
// going ends the wait.
struct Waiting
{
    QMetaObject::Connection answered;
    QMetaObject::Connection gone;
    void drop()
    {
        QObject::disconnect(answered);
        QObject::disconnect(gone);
    }
};

void ask_then_close();

void user_quit_kept()
{
    g_user_quit_running = false;
    log("[INFO] MAIN :: quit :: a window stayed open");
}

void downloads_answered(const QList<QPointer<Centralwidget_kwdownload>> &hosts, bool cancel)
{
    // A quit by signal came under the question: the teardown closes.
    if (SignalQuit::requested()) {
        g_user_quit_running = false;
        return;
    }
    if (!cancel) {
        user_quit_kept();
        return;
    }
    // "Oui" was said for the quit: every window's running downloads.
    for (const QPointer<Centralwidget_kwdownload> &host : hosts)
        if (host)
            host->cancel_downloads();
    ask_then_close();
}

// Every shown window's running downloads are asked about with one question
// (no loop nested under it); "Non" keeps every window, "Oui" closes them all.
void ask_then_close()
{
    QList<QPointer<Centralwidget_kwdownload>> asking;
    MainWindow *over = nullptr;
    for (const QPointer<MainWindow> &window : main_windows()) {
        if (closed(window))
            continue;
        for (Centralwidget_kwdownload *host : window->findChildren<Centralwidget_kwdownload *>()) {
            if (!host->needs_answer())
                continue;
            asking.append(host);
            if (!over)
                over = window;
        }
    }
    if (asking.isEmpty()) {
        g_user_quit_running = false;
        close_main_windows();
        // Other windows (the downloads list, a pop-up) would keep the loop.
        ask_quit();
        return;
    }
    Centralwidget_kwdownload *first = asking.first();
    auto waiting = std::make_shared<Waiting>();
    QObject *context = QCoreApplication::instance();
    waiting->answered =
        QObject::connect(first, &Centralwidget_kwdownload::answered, context, [waiting, asking](bool cancel) {
            waiting->drop();
            downloads_answered(asking, cancel);
        });
    waiting->gone = QObject::connect(first, &QObject::destroyed, context, [waiting] {
        waiting->drop();
        if (SignalQuit::requested())
            g_user_quit_running = false;
        else
            user_quit_kept();
    });
    first->ask(over);
}

} // namespace

bool any_main_window_shown()
{
    for (const QPointer<MainWindow> &window : main_windows())
        if (window && window->isVisible())
            return true;
    return false;
}

void close_main_windows()
{
    // Every window's cameras stopped before any window closes: each close
    // then writes to the disk (its place, the downloads journal), which
    // must not spend the stops' short deadline of the windows after it.
    const QList<QPointer<MainWindow>> windows = main_windows();
    for (const QPointer<MainWindow> &window : windows)
        if (!closed(window))
            window->stop_cameras();
    // Each as a user's close: its place saved, its cameras stopped. Once:
    // a window already closed is not closed again.
    for (const QPointer<MainWindow> &window : windows) {
        if (closed(window))
            continue;
        if (!window->close())
            log("[WARN] MAIN :: quit :: a main window asks before it closes");
    }
}

void quit_as_last_window_closes()
{
    if (g_user_quit_running) {
        log("[INFO] MAIN :: quit :: already asked, its answer awaited");
        return;
    }
    g_user_quit_running = true;
    // Later, from the loop: the key's page lives in a window that goes.
    QTimer::singleShot(0, QCoreApplication::instance(), [] { ask_then_close(); });
}

} // namespace Startup
