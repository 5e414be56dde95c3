#include "app/Main.h"

#include "app/BrowserApplication.h"
#include "app/Log.h"
#include "app/SignalQuit.h"
#include "browser/MainWindow.h"
#include "browser/WindowPlaceWrite.h"
#include "downloads/Centralwidget_kwdownload.h"

#include <QPointer>
#include <QTimer>

#include <memory>

namespace Startup {

namespace {

// "A user's quit is running", from its Escape to the downloads question's
// answer, which comes from the loop: a second Escape meanwhile (two presses
// handled in one turn) is the same quit, not another one. It runs while one
// of these lives, and that one is held by what the quit waits for: the
// loop's next turn, then the question. The question's one answer lets it go
// or hands it on.
class UserQuit
{
public:
    UserQuit() = default;
    UserQuit(const UserQuit &) = delete;
    UserQuit &operator=(const UserQuit &) = delete;
    // A new quit, or none when one is running.
    static std::shared_ptr<UserQuit> begin()
    {
        if (!current().expired())
            return nullptr;
        auto quit = std::make_shared<UserQuit>();
        current() = quit;
        return quit;
    }

private:
    static std::weak_ptr<UserQuit> &current()
    {
        static std::weak_ptr<UserQuit> running;
        return running;
    }
};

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

void ask_then_close(std::shared_ptr<UserQuit> quit, const QPointer<QWidget> &pressed);

// The downloads question of a quit: its answer, or its going unanswered,
// is told once.
struct Question
{
    std::shared_ptr<UserQuit> quit;
    QList<QPointer<Centralwidget_kwdownload>> hosts;
    QPointer<QWidget> pressed;
    QMetaObject::Connection answered;
    QMetaObject::Connection gone;

    void settle(bool cancel)
    {
        QObject::disconnect(answered);
        QObject::disconnect(gone);
        // Ends with this answer unless "Oui" hands it on.
        std::shared_ptr<UserQuit> running = std::move(quit);
        // A quit by signal came under the question: the teardown closes.
        if (SignalQuit::requested())
            return;
        if (!cancel) {
            log("[INFO] MAIN :: quit :: a window stayed open");
            return;
        }
        // "Oui" was said for the quit: every window's running downloads.
        for (const QPointer<Centralwidget_kwdownload> &host : hosts)
            if (host)
                host->cancel_downloads();
        ask_then_close(std::move(running), pressed);
    }
};

// Every shown window's running downloads are asked about with one question
// (no loop nested under it), over the window where the quit was asked when
// it is still there; "Non" keeps every window, "Oui" closes them all.
void ask_then_close(std::shared_ptr<UserQuit> quit, const QPointer<QWidget> &pressed)
{
    QList<QPointer<Centralwidget_kwdownload>> asking;
    QWidget *over = nullptr;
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
        if (pressed && window == pressed)
            over = window;
    }
    if (asking.isEmpty()) {
        quit.reset();
        close_main_windows();
        // Other windows (the downloads list, a pop-up) would keep the loop.
        ask_quit();
        return;
    }
    Centralwidget_kwdownload *first = asking.first();
    auto question = std::make_shared<Question>();
    question->quit = std::move(quit);
    question->hosts = asking;
    question->pressed = pressed;
    QObject *context = QCoreApplication::instance();
    question->answered = QObject::connect(first, &Centralwidget_kwdownload::answered, context,
                                          [question](bool cancel) { question->settle(cancel); });
    // Gone with its window before an answer: the downloads untouched.
    question->gone =
        QObject::connect(first, &QObject::destroyed, context, [question] { question->settle(false); });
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
    // a window already closed is not closed again. The store holds one
    // place: the last window's is written, once.
    const WindowPlaceWrite::Together one_place;
    for (const QPointer<MainWindow> &window : windows) {
        if (closed(window))
            continue;
        if (!window->close())
            log("[WARN] MAIN :: quit :: a main window asks before it closes");
    }
}

void quit_as_last_window_closes(QWidget *pressed_in)
{
    std::shared_ptr<UserQuit> quit = UserQuit::begin();
    if (!quit) {
        log("[INFO] MAIN :: quit :: already asked, its answer awaited");
        return;
    }
    const QPointer<QWidget> pressed(pressed_in ? pressed_in->window() : nullptr);
    // Later, from the loop: the key's page lives in a window that goes.
    QTimer::singleShot(0, QCoreApplication::instance(),
                       [quit = std::move(quit), pressed]() mutable { ask_then_close(std::move(quit), pressed); });
}

} // namespace Startup
