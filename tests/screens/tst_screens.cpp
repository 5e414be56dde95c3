#include "app/BrowserApplication.h"
#include "browser/MainToolbar.h"
#include "browser/MainWindow.h"
#include "browser/TabBar.h"
#include "browser/TabWidget.h"
#include "support/MediaFixtures.h"
#include "support/QuickItems.h"
#include "support/RunningProgram.h"
#include "support/TempHome.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"
#include "support/WindowManager.h"

#include <QAction>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QQuickItem>
#include <QQuickWidget>
#include <QScopeGuard>
#include <QScreen>
#include <QToolButton>
#include <QtTest>

using namespace ostrel::test;

namespace {

QString text_of(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

QRect global_rect(const QWidget *widget)
{
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

QRect global_rect(const QQuickItem *item, const QQuickWidget *view)
{
    const QRectF scene = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    return QRect(view->mapToGlobal(scene.topLeft().toPoint()), scene.size().toSize());
}

// The window the program opens at its start, as it opens it: no saved
// place (maximised) or the place saved on a larger desk.
MainWindow *open_window(const QRect &saved)
{
    BrowserApplication *app = BrowserApplication::instance();
    MainWindow *window = saved.isValid()
        ? app->newMainWindow(true, false, saved.x(), saved.y(), saved.width(), saved.height(), 0)
        : app->newMainWindow(true);
    return window;
}

// Waits for the window manager to have framed and settled the window: its
// frame known and the same over a few event-loop turns.
bool settled(MainWindow *window)
{
    if (!QTest::qWaitForWindowExposed(window, scaled(10000)))
        return false;
    QRect last;
    int same = 0;
    return waitUntil([&] {
        const QRect now = window->frameGeometry();
        same = now == last && now != window->geometry() ? same + 1 : 0;
        last = now;
        return same >= 5;
    }, scaled(10000));
}

// The site's shortcuts file, as deployed beside the program: `count`
// buttons of the icon bar, each with its own icon.
bool write_shortcuts(const TempHome &home, int count)
{
    QImage icon(24, 24, QImage::Format_ARGB32);
    icon.fill(Qt::darkCyan);
    if (!icon.save(home.external(QStringLiteral("raccourci.png"))))
        return false;
    QJsonArray list;
    for (int i = 0; i < count; ++i)
        list.append(QJsonObject{{"name", QStringLiteral("Raccourci %1").arg(i)},
                                {"icon", "raccourci.png"},
                                {"url", QStringLiteral("https://127.0.0.2/%1").arg(i)},
                                {"type", "navigateur"}});
    QFile file(home.external(QStringLiteral("shortcuts.conf")));
    return file.open(QIODevice::WriteOnly)
        && file.write(QJsonDocument(QJsonObject{{"shortcuts_list", list}}).toJson()) > 0;
}

} // namespace

// The main window and the pages a laptop user opens, on the screens laptops
// have: 1366×768, and 1920×1080 at 125 % (run again by ctest under
// QT_FONT_DPI=120, which makes Qt lay windows out at 1536×864). Each must
// show whole inside the area the desktop leaves, title bar and icon bar
// with it: a 1600×900 minimum put the player's buttons, the transmission
// button and seven icons out of reach.
class TestScreenFit : public QObject
{
    Q_OBJECT
private:
    static bool xprop(const QStringList &arguments, QByteArray *out = nullptr)
    {
        return ostrel::test::MediaFixtures::run(QStringLiteral("xprop"), arguments, out, nullptr, 10000);
    }

    QRect available() const { return QGuiApplication::primaryScreen()->availableGeometry(); }

    void check_inside(const QRect &rect, const MainWindow *window, const QString &what)
    {
        const QRect area = available();
        QVERIFY2(!rect.isEmpty(), qPrintable(what + " has no size"));
        QVERIFY2(window->geometry().contains(rect),
                 qPrintable(what + " at " + text_of(rect) + " is not inside its window " + text_of(window->geometry())));
        QVERIFY2(area.contains(rect),
                 qPrintable(what + " at " + text_of(rect) + " is not inside the screen's area " + text_of(area)));
    }

private slots:
    void initTestCase()
    {
        if (!underWindowManager())
            QSKIP("the window manager's frame and the screen's size are asked of a private X server under openbox");
        const QScreen *screen = QGuiApplication::primaryScreen();
        qInfo("screen %s (%s logical), ratio %.2f", qPrintable(text_of(screen->geometry())),
              qPrintable(text_of(screen->availableGeometry())), screen->devicePixelRatio());
    }

    void the_window_and_its_pages_fit_the_screen_data()
    {
        QTest::addColumn<QRect>("saved");
        QTest::newRow("first start (maximised)") << QRect();
        QTest::newRow("saved at 1600x900 on a larger screen") << QRect(0, 0, 1600, 900);
        QTest::newRow("saved small, raised to its minimum") << QRect(40, 40, 800, 600);
        // A monitor since unplugged: the place lies on no screen at all.
        QTest::newRow("saved off every screen") << QRect(4000, 2600, 1600, 900);
        QTest::newRow("saved left of and above every screen") << QRect(-2500, -1400, 1000, 700);
    }
    void the_window_and_its_pages_fit_the_screen()
    {
        QFETCH(QRect, saved);
        TempHome home;
        QVERIFY(write_shortcuts(home, 40));
        QPointer<MainWindow> window = open_window(saved);
        QVERIFY(settled(window));
        const QRect area = available();
        QVERIFY2(area.contains(window->frameGeometry()),
                 qPrintable("window with its frame at " + text_of(window->frameGeometry())
                            + " is not inside the screen's area " + text_of(area)));
        if (area.width() >= 1600 + 40 && area.height() >= 900 + 60)
            QCOMPARE(window->minimumSize(), QSize(1600, 900));

        // The player: its ruler and every button of its bar, none over the read time.
        window->display_kwplayer_new_version();
        QQuickItem *timeline = nullptr;
        QQuickWidget *timeline_view = nullptr;
        QVERIFY(waitUntil([&] {
            for (QQuickWidget *view : window->findChildren<QQuickWidget *>()) {
                if (QQuickItem *root = view->rootObject(); root && root->objectName() == "timelineView") {
                    timeline_view = view;
                    timeline = root;
                }
            }
            return timeline && timeline_view->isVisible() && timeline->width() > 0;
        }, scaled(10000)));
        spin(200);
        QVERIFY(settled(window));
        QQuickItem *ruler = findQuickItem(timeline, "timelineLoader");
        QVERIFY(ruler);
        check_inside(global_rect(ruler, timeline_view), window, "the player's ruler");
        QQuickItem *time_code = findQuickItem(timeline, "timeCodeText");
        QVERIFY(time_code);
        const QRect time_rect = global_rect(time_code, timeline_view);
        check_inside(time_rect, window, "the read time");
        QStringList buttons{"playPause", "stepBackward", "stepForward", "minus30", "more30", "settings",
                            "snapshot",  "checkIntegrity", "export"};
        for (int speed : {-8, -4, -2, -1, 1, 2, 4, 8})
            buttons << QStringLiteral("speed%1").arg(speed);
        for (const QString &name : buttons) {
            QQuickItem *button = findQuickItem(timeline, name);
            QVERIFY2(button, qPrintable(name));
            const QRect rect = global_rect(button, timeline_view);
            check_inside(rect, window, "the player's " + name + " button");
            QVERIFY2(!rect.intersects(time_rect), qPrintable("the player's " + name + " button at " + text_of(rect)
                                                             + " lies over the read time " + text_of(time_rect)));
        }

        // The transmission page's button.
        window->display_kw_transcode();
        QPushButton *send = nullptr;
        QVERIFY(waitUntil([&] {
            for (QPushButton *button : window->findChildren<QPushButton *>())
                if (button->text() == QStringLiteral("Transmission des données") && button->isVisible())
                    send = button;
            return send != nullptr;
        }, scaled(10000)));
        spin(200);
        check_inside(global_rect(send), window, "the transmission button");

        // The icon bar of a web tab, its longest, with the site's shortcuts
        // (forty of them: more than the bar has room for): each action on
        // the bar inside the window, or in the bar's overflow menu.
        window->on_menuAlt_triggered();
        spin(200);
        MainToolbar *bar = window->icon_bar();
        QToolButton *overflow = bar->findChild<QToolButton *>("qt_toolbar_ext_button");
        QList<QAction *> hidden;
        int shown = 0;
        for (QAction *action : bar->actions()) {
            if (action->isSeparator())
                continue;
            QWidget *button = bar->widgetForAction(action);
            if (button && button->isVisible()) {
                check_inside(global_rect(button), window, "the icon " + action->text());
                ++shown;
            } else {
                hidden << action;
            }
        }
        qInfo("icon bar: %d icons shown, %d in its overflow menu", shown, int(hidden.size()));
        QVERIFY(shown > 0);
        if (!hidden.isEmpty()) {
            QVERIFY2(overflow && overflow->isVisible(),
                     qPrintable(QStringLiteral("%1 icons off the bar and no overflow button").arg(hidden.size())));
            check_inside(global_rect(overflow), window, "the icon bar's overflow button");
            // Off the bar, each is in the button's menu: still one click away.
            const QList<QAction *> menu = overflow->menu() ? overflow->menu()->actions() : QList<QAction *>();
            for (QAction *action : hidden)
                QVERIFY2(menu.contains(action), qPrintable("the icon " + action->text() + " is on no bar and in no menu"));
        }

        window->close();
        QTRY_VERIFY_WITH_TIMEOUT(!window, scaled(10000));
    }

    // A panel shown or hidden (or a resolution changed) changes the area
    // the desktop leaves: the minimum follows it at once, and a window that
    // no longer fits is brought inside; when the room comes back, so does
    // the size the pages are laid out for, as far as the screen holds it.
    void the_minimum_follows_the_screen_area()
    {
        TempHome home;
        QPointer<MainWindow> window = open_window(QRect(0, 0, 1600, 900));
        QVERIFY(settled(window));
        QScreen *screen = window->screen();
        const QRect before = screen->availableGeometry();
        const QSize frame = window->frameGeometry().size() - window->size();
        const QSize first_minimum = window->minimumSize();
        QByteArray saved_area;
        QVERIFY(xprop({"-root", "-notype", "_NET_WORKAREA"}, &saved_area));
        // The work area in device pixels, as the window manager writes it:
        // 250 logical pixels less at the bottom, as a tall panel takes.
        const qreal ratio = screen->devicePixelRatio();
        const QRect smaller(before.topLeft(), QSize(before.width(), before.height() - 250));
        const QRect device(QPoint(qRound(smaller.x() * ratio), qRound(smaller.y() * ratio)),
                           QSize(qRound(smaller.width() * ratio), qRound(smaller.height() * ratio)));
        QVERIFY(xprop({"-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA",
                       QStringLiteral("%1, %2, %3, %4").arg(device.x()).arg(device.y()).arg(device.width())
                           .arg(device.height())}));
        auto put_back = qScopeGuard([&] {
            const QByteArray values = saved_area.mid(saved_area.indexOf('=') + 1).trimmed();
            xprop({"-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA", QString::fromLatin1(values)});
        });
        QVERIFY2(waitUntil([&] { return screen->availableGeometry().height() < before.height(); }, scaled(5000)),
                 qPrintable("the screen's area stayed " + text_of(screen->availableGeometry())));
        const QRect area = screen->availableGeometry();
        QVERIFY2(window->minimumHeight() + frame.height() <= area.height(),
                 qPrintable(QStringLiteral("minimum %1x%2 with its frame is taller than the area %3")
                                .arg(window->minimumWidth()).arg(window->minimumHeight()).arg(text_of(area))));
        QVERIFY2(waitUntil([&] { return area.contains(window->frameGeometry()); }, scaled(5000)),
                 qPrintable("window with its frame at " + text_of(window->frameGeometry())
                            + " is not inside the screen's area " + text_of(area)));

        put_back.dismiss();
        const QByteArray values = saved_area.mid(saved_area.indexOf('=') + 1).trimmed();
        QVERIFY(xprop({"-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA", QString::fromLatin1(values)}));
        QVERIFY(waitUntil([&] { return screen->availableGeometry() == before; }, scaled(5000)));
        QTRY_COMPARE_WITH_TIMEOUT(window->minimumSize(), first_minimum, scaled(5000));
        window->close();
        QTRY_VERIFY_WITH_TIMEOUT(!window, scaled(10000));
    }

    // Leaving full screen gives the window back the state it had: a
    // maximised window stayed at its normal size.
    void full_screen_off_returns_to_maximised_data()
    {
        QTest::addColumn<bool>("opened_maximised");
        QTest::addColumn<bool>("maximised");
        QTest::newRow("maximised by the user") << false << true;
        QTest::newRow("opened maximised") << true << true;
        QTest::newRow("normal") << false << false;
    }
    void full_screen_off_returns_to_maximised()
    {
        QFETCH(bool, opened_maximised);
        QFETCH(bool, maximised);
        TempHome home;
        QPointer<MainWindow> window = open_window(opened_maximised ? QRect() : QRect(20, 20, 1000, 600));
        QVERIFY(settled(window));
        if (maximised && !opened_maximised) {
            window->showMaximized();
            QVERIFY(waitUntil([&] { return window->isMaximized(); }, scaled(5000)));
            QVERIFY(settled(window));
        }
        QCOMPARE(window->isMaximized(), maximised);
        const QRect before = window->geometry();
        TabBar *bar = window->tab_widget()->tab_bar();
        bar->showfullscreen();
        QVERIFY(waitUntil([&] { return window->isFullScreen(); }, scaled(5000)));
        QTRY_COMPARE_WITH_TIMEOUT(window->geometry(), QGuiApplication::primaryScreen()->geometry(), scaled(5000));
        bar->showfullscreen();
        QVERIFY(waitUntil([&] { return !window->isFullScreen(); }, scaled(5000)));
        // The window manager's word, as it comes.
        QTRY_COMPARE_WITH_TIMEOUT(window->isMaximized(), maximised, scaled(5000));
        // Its size, not its place: Qt keeps a maximised window's frame
        // border a while after the window manager dropped it.
        QTRY_COMPARE_WITH_TIMEOUT(window->size(), before.size(), scaled(5000));
        window->close();
        QTRY_VERIFY_WITH_TIMEOUT(!window, scaled(10000));
    }
};

// Some remote desktops and virtual machines have no GLX: Qt then makes no
// OpenGL context, and the player's Qt Quick widget crashed the program.
class TestWithoutOpenGL : public QObject
{
    Q_OBJECT
private:
    static bool xdotool(const QStringList &arguments, QByteArray *out = nullptr)
    {
        return ostrel::test::MediaFixtures::run(QStringLiteral("xdotool"), arguments, out, nullptr, 10000);
    }

private slots:
    void the_program_lives_and_renders_in_software()
    {
        if (!underWindowManager())
            QSKIP("needs a private X server (run_on_private_display.sh)");
        TempHome home;
        // The user's environment: no Qt Quick back end asked (the suite's
        // own asks for software, which would hide the fault).
        RunningProgram program(home.home(), {QStringLiteral("--disable_autoupdate")},
                               {{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")},
                                {QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none")},
                                {QStringLiteral("QT_QUICK_BACKEND"), QString()},
                                {QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QString()}});
        QVERIFY2(program.waitForLog(QStringLiteral("[INFO] MAIN :: renderer ::")),
                 qPrintable(QString::fromLocal8Bit(program.process().readAll().right(3000))));
        QByteArray found;
        QVERIFY(waitUntil([&] {
            return xdotool({"search", "--onlyvisible", "--name", "OSTREL DEDIZA"}, &found) && !found.trimmed().isEmpty();
        }, scaled(20000)));
        const QString window = QString::fromLatin1(found.trimmed().split('\n').last());
        // The player, the program's first Qt Quick widget.
        QVERIFY(xdotool({"windowactivate", "--sync", window}));
        QVERIFY(xdotool({"key", "--window", window, "ctrl+shift+v"}));
        QVERIFY2(program.waitForLog(QStringLiteral("[TimelineView] Initialisation")),
                 qPrintable(program.logText().right(2000)));
        spin(scaled(2000));
        QVERIFY2(program.process().state() == QProcess::Running,
                 qPrintable(QStringLiteral("ended with status %1 (%2)")
                                .arg(program.process().exitCode())
                                .arg(program.process().exitStatus() == QProcess::CrashExit ? "crash" : "exit")));
        const QString text = program.logText();
        QCOMPARE(text.count(QStringLiteral("[WARN] MAIN :: renderer :: no OpenGL context on this display :: software "
                                           "rendering")),
                 1);
        QVERIFY(text.contains(QStringLiteral("[INFO] MAIN :: renderer :: Software")));
    }
};

OSTREL_TEST(TestScreenFit)
OSTREL_TEST(TestWithoutOpenGL)
#include "tst_screens.moc"
