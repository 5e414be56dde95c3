// The program's start and quit around one download of the downloads panel:
// `quit_download_helper signal|escape|close <server> <path> <file>` opens a
// main window as the program does, asks the file `<path>` of `<server>`
// into `<file>` through the download manager (a row of the window's
// downloads panel), says "STARTED" once the row has written into its
// working file, then quits: by the program's own quit signal (SIGTERM, sent
// by the test), by Escape on the address page, or by closing the last
// window; both of the latter answer "Oui" to the running downloads'
// question. `escape_twice`: three Escape presses reach the address page in
// one turn of the loop; the question is answered "Non" and, once the window
// and its download are seen kept ("KEPT"), two more Escapes are answered
// "Oui" (the window's place is then saved as it closes). `escape_signal`:
// Escape, and "STARTED" once the downloads question is on screen, left
// unanswered for the test's quit signal. `escape_held`: Escape pressed and
// held 2 s on the address page, its repeats going where the keyboard's focus
// is, as a window system sends them; then "HELD asked=<questions opened>
// open=<questions on screen> over=<1 when over the window of the key>" and
// the question answered "Oui". `escape_held_no`: the same, its question
// answered "Non" half-way through the hold; once the key is let go, a new
// press, answered "Oui". `two_windows`: no download; a second main
// window elsewhere, then "LAST <x> <y> <width> <height>" (the place of the
// window the quit closes last), "STARTED" and the program's own quit
// signal, sent to itself in the same turn (before a place settles).
// `escape_x`: once the row writes, "STARTED <window id>" with the address
// field focused, for a test that holds Escape on the window system itself
// (xdotool, under a private X server); on the line "report" on its input,
// "HELD asked=... open=... over=..." as for `escape_held`, and the question
// answered "Oui". `drag_window`: no download; the window dragged (twenty small moves), and
// 1.3 s after the drag, while its place is being written (it settles a
// second after), a second main window opened (without the address page) and
// the first one's render
// mode chosen in its menu (`drag_window_address`: the second window opens
// on the address page, as Ctrl+N opens one); then "HOLD <longest GUI gap, ms> WRITING <1 when
// the place write was running>" and the program's own quit signal.
// `drag_window_favourite`: as `drag_window`, with no second window: 100 ms
// after that moment a favourite added and read back as the address page
// does ("FAVOURITE <key> <1 when read back whole>"); after "HOLD", the store's writer given up to
// 12 s to end ("WRITTEN <1 when it did>") before the quit signal. The end
// is the program's own (end_after_loop).
#include "app/BrowserApplication.h"
#include "app/Http_singleton.h"
#include "app/Main.h"
#include "app/SignalQuit.h"
#include "browser/MainWindow.h"
#include "connection/ServeurConnectionWidget.h"
#include "downloads/KWDownload_log.h"
#include "downloads/DownloadManager.h"
#include "settings/Settings.h"
#include "app/DiskWriter.h"
#include "support/DialogAnswerer.h"
#include "support/GuiHoldProbe.h"

#include <QAbstractButton>
#include <QAction>
#include <QMenu>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <unistd.h>
#include <cstdio>
#include <functional>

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

// Escape presses, all queued before the loop handles the first.
void escapes(MainWindow *window, int count)
{
    auto *page = window->findChild<ServeurConnectionWidget *>();
    QWidget *field = page ? page->findChild<QLineEdit *>(QStringLiteral("inServeur")) : nullptr;
    if (!field) {
        say("NO ADDRESS PAGE");
        return;
    }
    for (int i = 0; i < count; ++i)
        QCoreApplication::postEvent(field, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
}

// Counts the downloads questions shown.
class QuestionCount : public QObject
{
public:
    int shown = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *box = qobject_cast<QMessageBox *>(watched);
        if (event->type() == QEvent::Show && box && box->text() == QStringLiteral("Téléchargements actifs"))
            ++shown;
        return QObject::eventFilter(watched, event);
    }
};

QMessageBox *question_on_screen(int *count = nullptr)
{
    QMessageBox *found = nullptr;
    int n = 0;
    for (QWidget *top : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(top);
        if (box && box->isVisible() && box->text() == QStringLiteral("Téléchargements actifs")) {
            found = box;
            ++n;
        }
    }
    if (count)
        *count = n;
    return found;
}

// Escape held on the address page for `ms`: the press, then a repeat every
// 33 ms (a release and a press, both told as repeats) wherever the focus is;
// `midway` (when given) half-way through.
void hold_escape(MainWindow *window, int ms, std::function<void()> midway, std::function<void()> then)
{
    auto *page = window->findChild<ServeurConnectionWidget *>();
    QWidget *field = page ? page->findChild<QLineEdit *>(QStringLiteral("inServeur")) : nullptr;
    if (!field) {
        say("NO ADDRESS PAGE");
        return;
    }
    QCoreApplication::postEvent(field, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    auto *repeat = new QTimer(QCoreApplication::instance());
    const QPointer<QWidget> pressed(field);
    QObject::connect(repeat, &QTimer::timeout, repeat, [=, left = ms / 33]() mutable {
        if (left == ms / 66 && midway)
            midway();
        QWidget *focus = QApplication::focusWidget();
        QWidget *target = focus ? focus : pressed.data();
        if (--left < 0 || !target) {
            repeat->deleteLater();
            then();
            return;
        }
        QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier,
                                                          QString(), true));
        QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier,
                                                          QString(QChar(0x1b)), true));
    });
    repeat->start(33);
}

// "HELD asked=<questions opened> open=<on screen> over=<1 when over
// `window`>", then the question answered "Oui"; false when none is open.
bool report_held_and_answer(MainWindow *window, const QuestionCount *questions)
{
    int open = 0;
    QMessageBox *box = question_on_screen(&open);
    const bool over = box && box->parentWidget() && box->parentWidget()->window() == window;
    std::printf("HELD asked=%d open=%d over=%d\n", questions->shown, open, int(over));
    std::fflush(stdout);
    if (!box)
        return false;
    for (QAbstractButton *button : box->buttons())
        if (button->text() == QStringLiteral("Oui"))
            button->click();
    return true;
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
    if (mode == QLatin1String("two_windows")) {
        Http_singleton::instance()->set_debug_level(1);
        app->newMainWindow(true, false, 90, 70, 900, 600, 0);
        const QRect last = app->mainWindows().last()->geometry();
        std::printf("LAST %d %d %d %d\n", last.x(), last.y(), last.width(), last.height());
        say("STARTED");
        ::raise(SIGTERM);
        QApplication::exec();
        return Startup::end_after_loop(app);
    }
    if (mode == QLatin1String("drag_window") || mode == QLatin1String("drag_window_address")
        || mode == QLatin1String("drag_window_favourite")) {
        const bool favourite = mode == QLatin1String("drag_window_favourite");
        const bool address = mode == QLatin1String("drag_window_address");
        Http_singleton::instance()->set_debug_level(1);
        auto *drag = new QTimer(app);
        QObject::connect(drag, &QTimer::timeout, app, [=, step = 0]() mutable {
            window->move(window->x() + 7, window->y() + 5);
            if (++step < 20)
                return;
            drag->stop();
            QTimer::singleShot(1300, app, [=] {
                auto probe = std::make_shared<ostrel::test::GuiHoldProbe>();
                const bool writing = !Settings::store_writer().idle();
                QTimer::singleShot(0, app, [=] {
                    // The favourite's scene is the place write alone: a
                    // second window's opening (a web engine's page) is
                    // measured by the modes above.
                    if (favourite)
                        return;
                    // A window that opens on its page (a wall's, a page's
                    // own), without the address page: that page's favourites
                    // are still read through the store's handles.
                    app->newMainWindow(address, false, 90, 70, 900, 600, 0);
                    for (QAction *action : window->findChildren<QAction *>())
                        if (action->text() == QStringLiteral("Moteur de rendu web") && action->menu())
                            for (QAction *entry : action->menu()->actions())
                                if (entry->text() == QStringLiteral("OpenGL"))
                                    entry->trigger();
                });
                QTimer::singleShot(100, app, [=] {
                    if (!favourite)
                        return;
                    // As the address page's "add" does, then its list.
                    Settings(QString()).insert_favoris(QStringLiteral("Quai nord"), QStringLiteral("127.0.0.41"),
                                                       QStringLiteral("ops"), QStringLiteral("https://127.0.0.41/"),
                                                       QStringLiteral("mdp"));
                    Settings reading{QString()};
                    QString key;
                    for (const QString &each : reading.get_favoris_keys())
                        if (each.endsWith(QStringLiteral("-127.0.0.41-ops")))
                            key = each;
                    const FavorisInfo info = reading.get_favoris(key);
                    const bool whole = info.url == QStringLiteral("https://127.0.0.41/")
                                       && info.password == QStringLiteral("mdp")
                                       && info.hostname == QStringLiteral("Quai nord");
                    std::printf("FAVOURITE %s %d\n", qPrintable(key), int(whole));
                    std::fflush(stdout);
                });
                QTimer::singleShot(600, app, [=] {
                    std::printf("HOLD %.1f WRITING %d\n", probe->stop(), int(writing));
                    if (!favourite) {
                        say("STARTED");
                        ::raise(SIGTERM);
                        return;
                    }
                    // The writer's end, waited for by a timer: the GUI
                    // thread goes on meanwhile.
                    auto *written = new QTimer(app);
                    auto *since = new QElapsedTimer;
                    since->start();
                    QObject::connect(written, &QTimer::timeout, app, [=] {
                        const bool idle = Settings::store_writer().idle();
                        if (!idle && since->elapsed() < 12000)
                            return;
                        written->stop();
                        delete since;
                        std::printf("WRITTEN %d\n", int(idle));
                        std::fflush(stdout);
                        say("STARTED");
                        ::raise(SIGTERM);
                    });
                    written->start(50);
                });
            });
        });
        drag->start(16);
        QApplication::exec();
        return Startup::end_after_loop(app);
    }
    BrowserApplication::downloadManager()->download_kwdata(server, path, target, QFileInfo(target).fileName());

    ostrel::test::DialogAnswerer answerer(20000);
    const bool twice = mode == QLatin1String("escape_twice");
    const bool asked_then_signal = mode == QLatin1String("escape_signal");
    const bool held_no = mode == QLatin1String("escape_held_no");
    const bool held = mode == QLatin1String("escape_held") || held_no;
    const bool on_x = mode == QLatin1String("escape_x");
    // Owned by the application: it goes with it at the program's end.
    auto *questions = new QuestionCount;
    questions->setParent(app);
    app->installEventFilter(questions);
    // What the program did is read from its log when the row fails.
    if (twice || asked_then_signal || held || on_x)
        Http_singleton::instance()->set_debug_level(1);
    if (!asked_then_signal && !held && !on_x)
        answerer.pressButton(twice ? QStringLiteral("Non") : QStringLiteral("Oui"),
                             QStringLiteral("Téléchargements actifs"));
    ostrel::test::DialogAnswerer *answering = &answerer;
    auto *watch = new QTimer(app);
    QObject::connect(watch, &QTimer::timeout, app, [=] {
        if (written_beside(target) <= 0)
            return;
        watch->stop();
        if (asked_then_signal) {
            Startup::quit_as_last_window_closes();
            return;
        }
        if (on_x) {
            auto *page = window->findChild<ServeurConnectionWidget *>();
            QWidget *field = page ? page->findChild<QLineEdit *>(QStringLiteral("inServeur")) : nullptr;
            window->raise();
            window->activateWindow();
            if (field)
                field->setFocus();
            std::printf("STARTED %llu\n", static_cast<unsigned long long>(window->winId()));
            std::fflush(stdout);
            // Once the window system gave the window the keyboard (the
            // test's xdotool), and the field has it within the window.
            auto *focused = new QTimer(app);
            QObject::connect(focused, &QTimer::timeout, app, [=] {
                if (!window->isActiveWindow() || !field)
                    return;
                if (!field->hasFocus()) {
                    field->setFocus();
                    return;
                }
                focused->stop();
                say("FOCUSED");
            });
            focused->start(20);
            return;
        }
        say("STARTED");
        if (mode == QLatin1String("escape"))
            Startup::quit_as_last_window_closes();
        else if (mode == QLatin1String("close"))
            window->close();
        else if (twice)
            escapes(window, 3);
        else if (held)
            hold_escape(
                window, 2000,
                // The user clicks "Non" with the key still held: its repeats
                // then reach the page again.
                held_no ? std::function<void()>([] {
                    if (QMessageBox *box = question_on_screen())
                        for (QAbstractButton *button : box->buttons())
                            if (button->text() == QStringLiteral("Non"))
                                button->click();
                })
                        : std::function<void()>(),
                [=] {
                    if (report_held_and_answer(window, questions))
                        return;
                    // The key let go: a new press quits, answered "Oui".
                    answering->pressButton(QStringLiteral("Oui"), QStringLiteral("Téléchargements actifs"));
                    escapes(window, 1);
                });
    });
    watch->start(20);
    // After "Non": the window, its row and the row's journal entry stay,
    // and the row goes on writing.
    const QPointer<MainWindow> kept(window);
    auto *after_no = new QTimer(app);
    QObject::connect(after_no, &QTimer::timeout, app, [=, &answerer, written = qint64(-1)]() mutable {
        if (answerer.count() < 1 || answerer.pendingAnswers() > 0)
            return;
        if (written < 0) {
            written = written_beside(target);
            return;
        }
        after_no->stop();
        const bool shown = kept && kept->isVisible();
        const bool growing = written_beside(target) > written;
        const int journal = int(KWDownload_log::pending_files().size());
        const QRect place = kept ? kept->geometry() : QRect();
        std::printf("KEPT shown=%d growing=%d journal=%d quit=%d\nPLACE %d %d %d %d\n", int(shown), int(growing),
                    journal, int(Startup::quit_asked()), place.x(), place.y(), place.width(), place.height());
        std::fflush(stdout);
        if (!kept)
            return;
        answerer.pressButton(QStringLiteral("Oui"), QStringLiteral("Téléchargements actifs"));
        escapes(kept, 2);
    });
    if (twice)
        after_no->start(300);
    if (on_x) {
        auto *input = new QSocketNotifier(0, QSocketNotifier::Read, app);
        QObject::connect(input, &QSocketNotifier::activated, app, [=] {
            char line[64] = {};
            if (::read(0, line, sizeof line - 1) <= 0 || !QByteArray(line).startsWith("report")) {
                input->setEnabled(false);
                return;
            }
            input->setEnabled(false);
            if (!report_held_and_answer(window, questions))
                ::raise(SIGTERM);
        });
    }
    auto *asking = new QTimer(app);
    QObject::connect(asking, &QTimer::timeout, app, [=] {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(top);
            if (box && box->isVisible() && box->text() == QStringLiteral("Téléchargements actifs")) {
                asking->stop();
                say("STARTED");
                return;
            }
        }
    });
    if (asked_then_signal)
        asking->start(20);
    if (!Startup::quit_asked())
        QApplication::exec();
    std::printf("ASKED %d\n", answerer.count());
    std::fflush(stdout);
    return Startup::end_after_loop(app);
}
