#include "app/BrowserApplication.h"
#include "bridge/PluginController.h"
#include "bridge/VideoPlugin.h"
#include "browser/MainWindow.h"
#include "browser/TabWidget.h"
#include "browser/WebView.h"
#include "canvas/Canvas.h"
#include "support/BridgePage.h"
#include "support/CheckedServer.h"
#include "support/LiveCameraStream.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"
#include "support/WindowManager.h"

#include "LiveTiles.h"

#include <QApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QMessageBox>
#include <QTabBar>
#include <QToolBar>
#include <QWebEnginePage>
#include <QtTest>

#include <csignal>

using namespace ostrel::test;

namespace {

const QByteArray kPage = bridgePage("Vidéo", "S355-WM", "vidéo", "margin:0");

// A main window with two live videos, as the rows that minimise it open
// it; closed on the way out, whatever the row's outcome.
struct TwoLiveVideos
{
    QPointer<MainWindow> window;
    QPointer<WebView> view;
    QList<QPointer<Canvas>> videos;
    ~TwoLiveVideos()
    {
        if (window)
            window->close();
    }
    bool none_shown() const
    {
        return std::none_of(videos.begin(), videos.end(), [](const QPointer<Canvas> &c) { return c && c->isVisible(); });
    }
};

} // namespace

// The client under a real window manager (openbox on a private X server),
// as an operator's desktop runs it: a main window showing live video is
// minimised and brought back from the taskbar, and comes back with its
// videos on their tiles, as often as the user does it.
class TestWindowManager : public QObject
{
    Q_OBJECT
    TestHttpServer m_server;
    LiveCameraStream m_mjpeg;

    static QJsonObject load_message(quint16 port, int id, int videos)
    {
        // Two side by side, or sixteen on a wall of four by four.
        const int width = videos > 2 ? 160 : 320, height = videos > 2 ? 90 : 180;
        const int column = videos > 2 ? (id - 1) % 4 : id - 1, row = videos > 2 ? (id - 1) / 4 : 0;
        return LiveTiles::load(port, id, QRect(10 + column * (width + 10), 20 + row * (height + 10), width, height));
    }

    // A new main window showing the page with `count` live videos on their
    // tiles (two unless told), minimised from the desktop unless told not
    // to; the test failed when it is not.
    void minimise_with_two_live_videos(TwoLiveVideos *opened, int count = 2, bool minimise = true)
    {
        opened->window = BrowserApplication::instance()->newMainWindow(true);
        QVERIFY(opened->window);
        QVERIFY(QTest::qWaitForWindowExposed(opened->window, 10000));
        opened->view = openBridgeTab(opened->window, m_server.url("/page"));
        QVERIFY(opened->view);
        for (int id = 1; id <= count; ++id)
            QVERIFY(sendToClient(opened->view, load_message(m_server.port(), id, count)));
        PluginController *plugins = opened->view->get_plugin_controller();
        QVERIFY(waitUntil([&] { return plugins->plugin_count() == count; }, 20000));
        for (int id = 1; id <= count; ++id)
            opened->videos << plugins->find_plugin(id)->canvas();
        QVERIFY(waitUntil([&] {
            return std::all_of(opened->videos.begin(), opened->videos.end(),
                               [](const QPointer<Canvas> &c) { return onScreen(c); });
        }, 20000));
        if (!minimise)
            return;
        QVERIFY(minimiseFromDesktop(opened->window));
        QVERIFY2(waitUntil([&] { return opened->window->isMinimized(); }, 10000), "never minimised");
    }

private slots:
    void initTestCase()
    {
        if (!underWindowManager())
            QSKIP("needs an X server under a window manager (run_on_private_display.sh --window-manager)");
        QVERIFY(LiveTiles::start(m_server, m_mjpeg));
        m_server.on("GET", "/page", HttpReply::html(kPage));
    }

    void cleanupTestCase() { m_mjpeg.stop(); }

    void aMinimisedWindowWithLiveVideoComesBackWithItsVideos_data()
    {
        QTest::addColumn<int>("windows"); // main windows open, the last one minimised
        QTest::addColumn<int>("videos");
        QTest::addColumn<int>("times");   // minimised and restored in a row
        QTest::addColumn<int>("pause_ms"); // minimised that long before the restore
        QTest::addColumn<bool>("page");   // the page hides and shows a video meanwhile
        QTest::newRow("one window") << 1 << 2 << 1 << 300 << false;
        QTest::newRow("one window, twice in a row") << 1 << 2 << 2 << 300 << false;
        QTest::newRow("twice, restored at once") << 1 << 2 << 2 << 0 << false;
        QTest::newRow("sixteen videos") << 1 << 16 << 2 << 300 << false;
        QTest::newRow("a video hidden and shown by the page meanwhile") << 1 << 2 << 2 << 300 << true;
        QTest::newRow("second main window") << 2 << 2 << 1 << 300 << false;
    }
    void aMinimisedWindowWithLiveVideoComesBackWithItsVideos()
    {
        QFETCH(int, windows);
        QFETCH(int, videos);
        QFETCH(int, times);
        QFETCH(int, pause_ms);
        QFETCH(bool, page);
        QList<QPointer<MainWindow>> opened;
        QList<QPointer<WebView>> views;
        const auto closed = qScopeGuard([&] {
            for (int i = 0; i < opened.size(); ++i) {
                if (opened[i] && views[i])
                    closeBridgeTab(opened[i], views[i]);
                if (opened[i])
                    opened[i]->close();
            }
        });
        for (int w = 0; w < windows; ++w) {
            opened << BrowserApplication::instance()->newMainWindow(true);
            QVERIFY(opened.last());
            QVERIFY(QTest::qWaitForWindowExposed(opened.last(), 10000));
            views << openBridgeTab(opened.last(), m_server.url("/page"));
            QVERIFY(views.last());
            for (int id = 1; id <= videos; ++id)
                QVERIFY(sendToClient(views.last(), load_message(m_server.port(), id, videos)));
        }
        MainWindow *window = opened.last();
        WebView *view = views.last();
        const auto canvas = [&](WebView *in, int id) {
            VideoPlugin *plugin = in->get_plugin_controller()->find_plugin(id);
            return plugin ? plugin->canvas() : nullptr;
        };
        const auto videos_shown = [&](WebView *in, QString *why) {
            why->clear();
            for (int id = 1; id <= videos; ++id) {
                Canvas *c = canvas(in, id);
                if (!onScreen(c))
                    *why += QStringLiteral("video %1 %2; ").arg(id).arg(!c ? "missing" : c->isVisible() ? "not exposed" : "hidden");
                else if (!c->is_first_frame_shown())
                    *why += QStringLiteral("video %1 without a picture; ").arg(id);
            }
            return why->isEmpty();
        };
        QString why;
        for (WebView *each : std::as_const(views))
            QVERIFY2(waitUntil([&] { return videos_shown(each, &why); }, 20000), qPrintable(why));
        QList<QRect> tiles;
        for (int id = 1; id <= videos; ++id)
            tiles << canvas(view, id)->geometry();

        // Normal or maximised, as the user left it.
        const Qt::WindowStates left = window->windowState();
        for (int round = 0; round < times; ++round) {
            QVERIFY(minimiseFromDesktop(window));
            QVERIFY2(waitUntil([&] { return window->isMinimized(); }, 10000), "never minimised");
            if (page) {
                for (const char *type : {"video_overlay_hide", "video_overlay_show"}) {
                    QVERIFY(sendToClient(view, QJsonObject{{"mesg_type", type}, {"video_id", 2}}));
                    QTest::qWait(100);
                }
            }
            // Restored from the taskbar once the desktop has taken it down,
            // or as soon as the user can click.
            QTest::qWait(pause_ms);
            QVERIFY(restoreFromTaskbar(window));
            QVERIFY2(waitUntil([&] { return onScreen(window) && videos_shown(view, &why); }, 10000),
                     qPrintable(QStringLiteral("round %1: window %2, %3")
                                    .arg(round + 1)
                                    .arg(window->isMinimized() ? "minimised" : onScreen(window) ? "shown" : "not exposed")
                                    .arg(why)));
            // And it stays so: the window manager does not take it down again.
            QTest::qWait(1000);
            QVERIFY2(onScreen(window) && window->windowState() == left,
                     qPrintable(QStringLiteral("round %1: taken down again (state %2, %3)")
                                    .arg(round + 1)
                                    .arg(int(window->windowState()))
                                    .arg(onScreen(window) ? "on screen" : "not on screen")));
            QVERIFY2(videos_shown(view, &why), qPrintable(why));
            for (int id = 1; id <= videos; ++id)
                QCOMPARE(canvas(view, id)->geometry(), tiles[id - 1]);
        }
        // The other main window was left as it was.
        for (int w = 0; w + 1 < windows; ++w) {
            QVERIFY(onScreen(opened[w]));
            QVERIFY2(videos_shown(views[w], &why), qPrintable(why));
        }
    }

    // While the main window is minimised the page goes on: an animation
    // moves its tiles, a wall touring its layouts goes from 16 tiles to 4
    // or 1 (hides, shows and places, each its own message, each handled in
    // a loop turn of its own). The window stays down (a moved transient
    // made openbox bring the whole group back within milliseconds), and at
    // the restore only the page's current tiles show, where the page last
    // put them, not the sixteen old ones over the new.
    void aPageChangingItsTilesWhileMinimisedLeavesTheWindowDown_data()
    {
        QTest::addColumn<int>("tiles"); // after the change; 16: the same tiles moved
        QTest::addColumn<bool>("mid_pass"); // the change begun before the minimise, its pass under way
        QTest::newRow("positions") << 16 << false;
        QTest::newRow("layout 16 to 4") << 4 << false;
        QTest::newRow("layout 16 to 1") << 1 << false;
        QTest::newRow("layout 16 to 4, minimised mid-pass") << 4 << true;
    }
    void aPageChangingItsTilesWhileMinimisedLeavesTheWindowDown()
    {
        QFETCH(int, tiles);
        QFETCH(bool, mid_pass);
        const QPointer<MainWindow> window = BrowserApplication::instance()->newMainWindow(true);
        QPointer<WebView> view;
        const auto closed = qScopeGuard([&] {
            if (window && view)
                closeBridgeTab(window, view);
            if (window)
                window->close();
        });
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window, 10000));
        view = openBridgeTab(window, m_server.url("/page"));
        QVERIFY(view);
        for (int id = 1; id <= 16; ++id)
            QVERIFY(sendToClient(view, load_message(m_server.port(), id, 16)));
        const auto canvas = [&](int id) -> Canvas * {
            VideoPlugin *plugin = view ? view->get_plugin_controller()->find_plugin(id) : nullptr;
            return plugin ? plugin->canvas() : nullptr;
        };
        QVERIFY(waitUntil([&] {
            for (int id = 1; id <= 16; ++id)
                if (!onScreen(canvas(id)))
                    return false;
            return true;
        }, 30000));
        const auto minimised = [&] {
            QVERIFY(minimiseFromDesktop(window));
            QVERIFY2(waitUntil([&] { return window->isMinimized() && windowManagerState(window) == "Iconic"; }, 10000),
                     "never minimised");
        };
        if (!mid_pass)
            minimised();
        if (QTest::currentTestFailed())
            return;

        // The page's places: a tile grid of `tiles` in 640x360, or the
        // sixteen moved 40 right and 30 down.
        QList<QRect> wanted;
        for (int w = 0; w < tiles; ++w) {
            if (tiles == 16) {
                wanted << QRect(50 + (w % 4) * 170, 50 + (w / 4) * 100, 160, 90);
            } else {
                const int side = tiles == 4 ? 2 : 1, width = 640 / side, height = 360 / side;
                wanted << QRect(10 + (w % side) * width, 10 + (w / side) * height, width - 4, height - 4);
            }
        }
        // Each message on its own, the loop going round between them.
        for (int id = 1; id <= 16 && tiles < 16; ++id) {
            QVERIFY(sendToClient(view, QJsonObject{{"mesg_type", id <= tiles ? "video_overlay_show" : "video_overlay_hide"},
                                                   {"video_id", id}}));
            QTest::qWait(20);
        }
        for (int step = 0; step < 3; ++step) {
            QJsonArray places;
            for (int w = 0; w < tiles; ++w) {
                const QRect r = wanted[w].translated(10 * (step - 2), 0);
                places.append(QJsonObject{{"id", w + 1}, {"left", r.left()}, {"top", r.top()},
                                          {"width", r.width()}, {"height", r.height()}});
            }
            QVERIFY(sendToClient(view, QJsonObject{{"mesg_type", "video_plugins_position"}, {"video_plugins", places}}));
            // Mid-pass: the layout's hides and shows and a first place
            // under way, the window taken down as the pass goes on.
            if (mid_pass && step == 0) {
                minimised();
                if (QTest::currentTestFailed())
                    return;
            }
            QTest::qWait(100);
        }
        // Long enough for passes to have run and the window manager to answer.
        QTest::qWait(1000);
        QCOMPARE(windowManagerState(window), QStringLiteral("Iconic"));
        QVERIFY(window->isMinimized());

        QVERIFY(restoreFromTaskbar(window));
        MainWindow *current = nullptr;
        const auto origin = [&] {
            current = BrowserApplication::instance()->mainWindow();
            int top = window->geometry().top() + current->tab_widget()->tabBar()->height();
            if (current->navigation_toolbar() && current->navigation_toolbar()->isVisible())
                top += current->navigation_toolbar()->height();
            return QPoint(window->geometry().left(), top);
        };
        QString why;
        const auto only_current_tiles = [&] {
            why.clear();
            for (int id = 1; id <= 16; ++id) {
                Canvas *c = canvas(id);
                const bool shown = c && c->isVisible();
                if (id <= tiles && (!onScreen(c) || c->geometry() != wanted[id - 1].translated(origin())))
                    why += QStringLiteral("%1 %2 at %3,%4 %5x%6; ")
                               .arg(id)
                               .arg(shown ? "shown" : "hidden")
                               .arg(c ? c->x() : -1)
                               .arg(c ? c->y() : -1)
                               .arg(c ? c->width() : -1)
                               .arg(c ? c->height() : -1);
                else if (id > tiles && shown)
                    why += QStringLiteral("%1 left out by the page, shown at %2,%3; ").arg(id).arg(c->x()).arg(c->y());
            }
            return why.isEmpty();
        };
        QVERIFY2(waitUntil([&] { return onScreen(window) && only_current_tiles(); }, 10000), qPrintable(why));
        // And it stays so: nothing left over comes back after.
        QTest::qWait(1000);
        QVERIFY2(onScreen(window) && only_current_tiles(), qPrintable(why));
    }

    // The user double-clicks a live video (the mouse through the X server,
    // as a desktop delivers it) and presses Escape as soon as it is full
    // screen: it leaves full screen, also when a window on the camera's
    // better stream took over (a window the click never reached). Raised
    // but not made active, that window left the keys with one hidden behind
    // it until the user clicked it.
    void escapeRightAfterEnteringFullScreenLeavesIt_data()
    {
        QTest::addColumn<bool>("better"); // the camera has a better stream
        QTest::newRow("one stream") << false;
        QTest::newRow("a better stream taking over") << true;
    }
    void escapeRightAfterEnteringFullScreenLeavesIt()
    {
        QFETCH(bool, better);
        TwoLiveVideos opened;
        opened.window = BrowserApplication::instance()->newMainWindow(true);
        QVERIFY(opened.window);
        QVERIFY(QTest::qWaitForWindowExposed(opened.window, 10000));
        opened.view = openBridgeTab(opened.window, m_server.url("/page"));
        QVERIFY(opened.view);
        QJsonObject load = load_message(m_server.port(), 1, 2);
        if (better) {
            load.insert("best_videostream_url", "/mjpeg?cam=1&id=best");
            load.insert("best_stream_codec", "mjpeg");
        }
        QVERIFY(sendToClient(opened.view, load));
        PluginController *plugins = opened.view->get_plugin_controller();
        QVERIFY(waitUntil([&] { return plugins->find_plugin(1) && onScreen(plugins->find_plugin(1)->canvas()); }, 20000));
        const QPointer<Canvas> video = plugins->find_plugin(1)->canvas();
        QVERIFY(waitUntil([&] { return video->is_first_frame_shown(); }, 20000));
        const auto full_screen = [&] {
            VideoPlugin *shadow = plugins->hd_shadow(1);
            if (better)
                return shadow && shadow->canvas() && shadow->canvas()->is_fullscreen() && onScreen(shadow->canvas())
                    && !video->isVisible();
            return video && video->is_fullscreen();
        };
        // The main window is the one the user works in, as after any click on the page.
        QVERIFY(restoreFromTaskbar(opened.window));
        QVERIFY(waitUntil([&] { return QApplication::activeWindow() == opened.window; }, 10000));
        const QPoint middle = video->geometry().center();
        QProcess clicks;
        clicks.start(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(middle.x()),
                                                 QString::number(middle.y()), QStringLiteral("click"),
                                                 QStringLiteral("--repeat"), QStringLiteral("2"),
                                                 QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")});
        QVERIFY(clicks.waitForStarted(5000));
        QVERIFY(waitUntil([&] { return clicks.state() == QProcess::NotRunning; }, 10000));
        QVERIFY2(waitUntil(full_screen, 15000), "the double click did not bring the video full screen");
        QProcess escape;
        escape.start(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")});
        QVERIFY(escape.waitForStarted(5000));
        QVERIFY(waitUntil([&] { return escape.state() == QProcess::NotRunning; }, 10000));
        QVERIFY2(waitUntil([&] { return video && !video->is_fullscreen() && !plugins->hd_shadow(1) && video->isVisible(); }, 5000),
                 qPrintable(QStringLiteral("still full screen; the keys go to %1")
                                .arg(QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                                                 : "no window")));
        if (opened.view)
            closeBridgeTab(opened.window, opened.view);
    }

    // The desktop's own full screen (its key or menu: _NET_WM_STATE, as
    // wmctrl asks it) left with F11 gives back the state the window had
    // before it, maximised or not, also after an F11 of earlier that the
    // desktop ended: F11 gave back only what it had seen at its own start.
    void F11AfterTheDesktopsFullScreenGivesBackTheStateBefore_data()
    {
        QTest::addColumn<bool>("maximised");  // before the full screen
        QTest::addColumn<bool>("earlier_f11"); // an F11 from maximised first, ended by the desktop
        QTest::addColumn<bool>("by_f11");      // the full screen F11's own, not the desktop's
        QTest::newRow("maximised") << true << false << false;
        QTest::newRow("normal") << false << false << false;
        QTest::newRow("normal, after an F11 from maximised") << false << true << false;
        QTest::newRow("maximised, F11's own full screen") << true << false << true;
    }
    void F11AfterTheDesktopsFullScreenGivesBackTheStateBefore()
    {
        QFETCH(bool, maximised);
        QFETCH(bool, earlier_f11);
        QFETCH(bool, by_f11);
        QPointer<MainWindow> window = BrowserApplication::instance()->newMainWindow(false);
        QVERIFY(window);
        const auto closed = qScopeGuard([&] {
            if (window)
                window->close();
        });
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window, 10000));
        QVERIFY(restoreFromTaskbar(window));
        QVERIFY(waitUntil([&] { return QApplication::activeWindow() == window; }, 10000));
        const auto desktop = [&](const QString &change) {
            return QProcess::execute(QStringLiteral("wmctrl"), {QStringLiteral("-i"), QStringLiteral("-r"),
                                                                QString::number(window->winId()), QStringLiteral("-b"),
                                                                change}) == 0;
        };
        const auto key = [](const QString &name) {
            return QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), name}) == 0;
        };
        const auto settled = [&](bool full, bool max) {
            return waitUntil([&] { return window && window->isFullScreen() == full && window->isMaximized() == max; },
                             10000);
        };
        if (earlier_f11) {
            window->showMaximized();
            QVERIFY(settled(false, true));
            QVERIFY(key(QStringLiteral("F11")));
            QVERIFY(waitUntil([&] { return window && window->isFullScreen(); }, 10000));
            QVERIFY(desktop(QStringLiteral("remove,fullscreen")));
            QVERIFY(desktop(QStringLiteral("remove,maximized_vert,maximized_horz")));
            QVERIFY(settled(false, false));
        } else if (maximised) {
            window->showMaximized();
            QVERIFY(settled(false, true));
        } else {
            window->showNormal();
            QVERIFY(settled(false, false));
        }
        // Past the window manager's steps of that change.
        spin(scaled(300));
        QVERIFY(by_f11 ? key(QStringLiteral("F11")) : desktop(QStringLiteral("add,fullscreen")));
        QVERIFY(waitUntil([&] { return window && window->isFullScreen(); }, 10000));
        spin(scaled(300));
        QVERIFY(key(QStringLiteral("F11")));
        QVERIFY2(settled(false, maximised),
                 qPrintable(QStringLiteral("full screen %1, maximised %2")
                                .arg(window && window->isFullScreen())
                                .arg(window && window->isMaximized())));
    }

    // The page's renderer dies while the window is minimised (killed, out of
    // memory): its videos go, and the question whether to load the page
    // again waits for the restore, which brings the window back with it.
    void aRendererDyingWhileMinimisedLetsTheWindowComeBack()
    {
        TwoLiveVideos opened;
        minimise_with_two_live_videos(&opened);
        if (QTest::currentTestFailed())
            return;
        const QPointer<MainWindow> &window = opened.window;
        QPointer<WebView> &view = opened.view;
        const qint64 renderer = view->page()->renderProcessPid();
        QVERIFY(renderer > 0);
        QCOMPARE(::kill(pid_t(renderer), SIGKILL), 0);
        QVERIFY(waitUntil([&] { return view->get_plugin_controller()->plugin_count() == 0; }, 10000));
        const auto question = [&]() -> QMessageBox * {
            for (QMessageBox *box : window->findChildren<QMessageBox *>())
                if (box->windowTitle() == QLatin1String("Render process killed"))
                    return box;
            return nullptr;
        };
        QVERIFY(question());
        QTest::qWait(300);
        QVERIFY(restoreFromTaskbar(window));
        QVERIFY2(waitUntil([&] { return onScreen(window); }, 10000), "never restored");
        QVERIFY(waitUntil([&] { return onScreen(question()); }, 10000));
        QTest::qWait(1000);
        QVERIFY2(onScreen(window), "taken down again");
        QVERIFY(opened.none_shown());
        question()->reject();
        if (view)
            closeBridgeTab(window, view);
    }

    // The page hides every video at once (its "hide all"), before the user
    // minimises the window or while it is down: the restore from the
    // taskbar, then a click that makes the window active again, bring none
    // of them back (all four came back); the page's own "show all" does.
    void aPageHidingAllItsVideosKeepsThemHiddenOverARestoreAndAClick_data()
    {
        QTest::addColumn<bool>("while_minimised");
        QTest::addColumn<bool>("placed_first"); // new places waiting for the restore when all are hidden
        QTest::newRow("hidden while minimised") << true << false;
        QTest::newRow("placed, then hidden while minimised") << true << true;
        QTest::newRow("hidden, then minimised") << false << false;
    }
    void aPageHidingAllItsVideosKeepsThemHiddenOverARestoreAndAClick()
    {
        QFETCH(bool, while_minimised);
        QFETCH(bool, placed_first);
        TwoLiveVideos opened;
        minimise_with_two_live_videos(&opened, 4, false);
        if (QTest::currentTestFailed())
            return;
        const QPointer<MainWindow> &window = opened.window;
        const auto hide_all = [&] {
            QVERIFY(pageJs(opened.view, QStringLiteral("bridge.hide_all_plugins(); true")).toBool());
            QVERIFY2(waitUntil([&] { return opened.none_shown(); }, 5000), "the page's hide left a video shown");
        };
        if (!while_minimised)
            hide_all();
        QVERIFY(minimiseFromDesktop(window));
        QVERIFY2(waitUntil([&] { return window->isMinimized() && windowManagerState(window) == "Iconic"; }, 10000),
                 "never minimised");
        if (placed_first) {
            QJsonArray places;
            for (int id = 1; id <= 4; ++id)
                places.append(QJsonObject{{"id", id}, {"left", 20 + 200 * (id - 1)}, {"top", 40}, {"width", 190}, {"height", 110}});
            QVERIFY(sendToClient(opened.view, QJsonObject{{"mesg_type", "video_plugins_position"}, {"video_plugins", places}}));
            QTest::qWait(300);
        }
        if (while_minimised) {
            hide_all();
            // And the window stays down meanwhile.
            QTest::qWait(500);
            QCOMPARE(windowManagerState(window), QStringLiteral("Iconic"));
        }
        if (QTest::currentTestFailed())
            return;

        QVERIFY(restoreFromTaskbar(window));
        QVERIFY(waitUntil([&] { return onScreen(window); }, 10000));
        QTest::qWait(1000);
        const auto shown = [&] {
            return int(std::count_if(opened.videos.begin(), opened.videos.end(),
                                     [](const QPointer<Canvas> &c) { return c && c->isVisible(); }));
        };
        QVERIFY2(opened.none_shown(), qPrintable(QStringLiteral("%1 of 4 shown again by the restore").arg(shown())));

        // Another window made active, then a click on the main window's page
        // makes it active again.
        QWidget other;
        other.setWindowTitle(QStringLiteral("autre"));
        other.setGeometry(window->geometry().right() - 300, window->geometry().top() + 100, 200, 100);
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other, 10000));
        QVERIFY(restoreFromTaskbar(&other));
        QVERIFY(waitUntil([&] { return QApplication::activeWindow() == &other; }, 10000));
        const QPoint middle = window->geometry().center();
        QProcess click;
        click.start(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(middle.x()),
                                                QString::number(middle.y()), QStringLiteral("click"), QStringLiteral("1")});
        QVERIFY(click.waitForStarted(5000));
        QVERIFY(waitUntil([&] { return click.state() == QProcess::NotRunning; }, 10000));
        QVERIFY2(waitUntil([&] { return QApplication::activeWindow() == window; }, 10000), "the click left the window inactive");
        QTest::qWait(500);
        QVERIFY2(opened.none_shown(), qPrintable(QStringLiteral("%1 of 4 shown again by the click").arg(shown())));

        QVERIFY(pageJs(opened.view, QStringLiteral("bridge.show_all_plugins(); true")).toBool());
        QVERIFY2(waitUntil([&] { return shown() == 4; }, 5000),
                 qPrintable(QStringLiteral("%1 of 4 shown by the page's show").arg(shown())));
        if (opened.view)
            closeBridgeTab(opened.window, opened.view);
    }

    // Closed while minimised (the program quitting, or the user from the
    // taskbar): the window goes with its videos, none left on the desktop,
    // also with the page's places and hides still waiting for the restore:
    // none of them lands, and no video window is shown on the way out.
    void aWindowClosedWhileMinimisedTakesItsVideosAlong_data()
    {
        QTest::addColumn<bool>("waiting"); // the page moved and hid tiles meanwhile
        QTest::newRow("nothing waiting") << false;
        QTest::newRow("places and a hide waiting") << true;
    }
    void aWindowClosedWhileMinimisedTakesItsVideosAlong()
    {
        QFETCH(bool, waiting);
        TwoLiveVideos opened;
        minimise_with_two_live_videos(&opened);
        if (QTest::currentTestFailed())
            return;
        const QPointer<MainWindow> &window = opened.window;
        if (waiting) {
            QVERIFY(sendToClient(opened.view, QJsonObject{{"mesg_type", "video_overlay_hide"}, {"video_id", 2}}));
            QJsonArray places;
            for (int id = 1; id <= 2; ++id)
                places.append(QJsonObject{{"id", id}, {"left", 40 + 300 * (id - 1)}, {"top", 60}, {"width", 280}, {"height", 150}});
            QVERIFY(sendToClient(opened.view, QJsonObject{{"mesg_type", "video_plugins_position"}, {"video_plugins", places}}));
            QTest::qWait(300);
            QCOMPARE(windowManagerState(window), QStringLiteral("Iconic"));
        }
        struct ShowCounter : QObject
        {
            bool eventFilter(QObject *, QEvent *event) override
            {
                shows += event->type() == QEvent::Show;
                return false;
            }
            int shows = 0;
        } counter;
        for (const QPointer<Canvas> &video : std::as_const(opened.videos))
            if (video)
                video->installEventFilter(&counter);
        const auto uncounted = qScopeGuard([&] {
            for (const QPointer<Canvas> &video : std::as_const(opened.videos))
                if (video)
                    video->removeEventFilter(&counter);
        });
        window->close();
        QVERIFY(waitUntil([&] {
            return (!window || !window->isVisible()) && opened.none_shown();
        }, 10000));
        QTest::qWait(300);
        QVERIFY(opened.none_shown());
        QCOMPARE(counter.shows, 0);
        if (window)
            delete window.data();
    }

};

OSTREL_TEST(TestWindowManager)
#include "tst_window_manager.moc"
