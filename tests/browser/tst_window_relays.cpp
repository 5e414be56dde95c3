/*
 * Runs one web view inside a real main window and checks how its overlay video windows react when
 * the window moves, resizes, hides or shows its address bar. open() makes a tab, loads a page from
 * the local server and has the page's script channel request the videos. A test then calls the
 * view's relay methods or emits the window's signal, and reads back the canvases and the requests
 * the page gathered in window.received. The server and the main window are shared by the whole
 * suite; the view lasts for one test. open() has to come before the other helpers, which go
 * through m_view.
 */
#include "BrowserKit.h"

#include "bridge/PluginController.h"
#include "bridge/VideoPlugin.h"
#include "browser/MainWindow.h"
#include "browser/TabWidget.h"
#include "browser/WebView.h"
#include "canvas/Canvas.h"
#include "support/LiveCameraStream.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace ostrel::test;

// What one web view does with the window's events when the page has laid
// video windows over itself.
class TestWindowRelays : public QObject
{
    Q_OBJECT
    std::unique_ptr<ShellFolder> m_folder;
    std::unique_ptr<TestHttpServer> m_server;
    std::unique_ptr<MainWindow> m_window;
    // Not owned here: the tab holds the view, and it is deleted some time after closeTab(). Null
    // tells cleanup() that no tab is open.
    WebView *m_view = nullptr;

    void send(const QJsonObject &message)
    {
        // Compact JSON is also a valid JavaScript object literal, so it goes into the call as it
        // is, without quoting or JSON.parse.
        runJs(m_view, "window.js.mesg(" + QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)) + ")");
    }
    void load_video(int id, int left, const QString &path = QStringLiteral("/nothing"))
    {
        // The id goes into the query as well as into video_id, so two videos never share an
        // address: id 2 on the default path asks for /nothing?id=2. The port is the test server's
        // own, so a test that needs pictures passes a path it serves there.
        send(QJsonObject{{"mesg_type", "video_overlay_load"}, {"codec", "h264"}, {"ip", "127.0.0.1"},
                         {"proto", "http"}, {"url", QStringLiteral("%1?id=%2").arg(path).arg(id)}, {"video_id", id},
                         {"videoport", int(m_server->port())}, {"videobuffer", 0}, {"left", left}, {"top", 20},
                         {"width", 200}, {"height", 120}});
    }
    Canvas *canvas(int id)
    {
        // Null covers two states, no plugin with this id and a plugin whose canvas is not made
        // yet. open() waits both out, which is why the tests use the result unchecked.
        VideoPlugin *plugin = m_view->get_plugin_controller()->find_plugin(id);
        return plugin ? plugin->canvas() : nullptr;
    }
    // The "video_plugins_position" requests the page got, by event type.
    QStringList position_requests()
    {
        // Arrival order and duplicates are kept, so count("move") is the number of requests sent
        // and not just whether there was one.
        QStringList out;
        for (const QVariant &v : runJs(m_view, "window.received").toList()) {
            const QVariantMap m = v.toMap();
            if (m.value("mesg_type").toString() == "video_plugins_position")
                out << m.value("event_type").toString();
        }
        return out;
    }
    // Sends a marker request through plugin 1 and waits until the page has it:
    // every request sent before it has then reached the page.
    void settle()
    {
        VideoPlugin *plugin = m_view->get_plugin_controller()->find_plugin(1);
        QVERIFY(plugin);
        // The marker stays in window.received. A second settle() in the same test therefore needs
        // the list emptied in between, or it would find the old marker and return at once.
        plugin->kwsendmove_javascript(QStringLiteral("marker"));
        QVERIFY(waitUntil([&] { return position_requests().contains("marker"); }, 5000));
    }
    void open(const QString &path, int plugins, const QString &video = QStringLiteral("/nothing"))
    {
        m_view = m_window->tab_widget()->createTab(false, QString(), false);
        QVERIFY(loadAndWait(m_view, m_server->url(path)));
        // The end of the load does not mean the script channel is up, and the messages below go
        // through it.
        QVERIFY(waitForJs(m_view, "window.channelReady === true", 20000));
        // Lefts of 10 and 260 with a width of 200 keep two windows side by side without overlap.
        for (int i = 1; i <= plugins; ++i)
            load_video(i, 10 + 250 * (i - 1), video);
        // The plugins are counted first, then each canvas is awaited, because a plugin can exist
        // before its canvas does.
        QVERIFY(waitUntil([&] { return m_view->get_plugin_controller()->plugin_count() == plugins; }, 10000));
        for (int i = 1; i <= plugins; ++i)
            QVERIFY(waitUntil([&] { return canvas(i) != nullptr; }, 10000));
        // Requests received while the videos were loading are dropped, so a test counts only what
        // follows its own events.
        runJs(m_view, "window.received = []");
    }

private slots:
    void initTestCase()
    {
        QVERIFY(startSuite(m_folder, m_server));
        m_server->on("GET", "/page.php", HttpReply::html(channelPage("Vidéo")));
        // This page switches its auto reload off through kwappcontrol. The view learns of it some
        // time after the load, so the tests using it wait for get_page_auto_reload() to turn false
        // before they resize.
        m_server->on("GET", "/fixed.php",
                     HttpReply::html(channelPage("Vidéo", "<script>var kwappcontrol = JSON.stringify({kwpageautoreload: false});</script>")));
        m_window = std::make_unique<MainWindow>();
        m_window->setConnection(false);
        // Connected before show(), as the resize may finish while the window is still being
        // exposed. The count is looked at before wait(), which only notices signals that come
        // after it is called.
        QSignalSpy first_resize_end(m_window.get(), &MainWindow::event_window_resize_finished);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        // The window's own first resize settles before the tests relay anything.
        QVERIFY(first_resize_end.count() > 0 || first_resize_end.wait(5000));
    }
    void cleanup()
    {
        if (m_view) {
            // QPointer turns null when the view is deleted. Waiting for that lets a deferred
            // deletion run and keeps the old view from overlapping the next test.
            QPointer<WebView> guard(m_view);
            m_window->tab_widget()->closeTab(m_window->tab_widget()->indexOf(m_view));
            QVERIFY(waitUntil([&] { return guard.isNull(); }, 10000));
            m_view = nullptr;
        }
    }
    void cleanupTestCase()
    {
        // The window goes first, while the server and the folder its views may still use exist.
        m_window.reset();
        m_server.reset();
        m_folder.reset();
    }

    void moves_shift_the_windows_until_the_page_places_them()
    {
        open("/page.php", 2);
        const QPoint first = canvas(1)->pos();
        const QPoint second = canvas(2)->pos();
        // The relay takes the old position, then the new one: (100, 100) to (130, 115) shifts each
        // canvas by (30, 15). The shift and the hiding happen within the call, so they are checked
        // without waiting.
        m_view->event_window_move(QPoint(100, 100), QPoint(130, 115));
        QCOMPARE(canvas(1)->pos(), first + QPoint(30, 15));
        QCOMPARE(canvas(2)->pos(), second + QPoint(30, 15));
        QVERIFY(!canvas(1)->isVisible());
        QVERIFY(!canvas(2)->isVisible());
        m_view->event_window_move_finished();
        QVERIFY(waitUntil([&] { return position_requests().count("move") == 2; }, 5000));
        // Two requests are due, one per window. Settling before the second count gives a surplus
        // third one time to show up.
        settle();
        QCOMPARE(position_requests().count("move"), 2);

        // Once the page has placed the windows, moves only hide them.
        send(QJsonObject{{"mesg_type", "video_plugins_position"}, {"plugins", QJsonArray()}});
        QVERIFY(waitUntil([&] { return m_view->get_plugins_position_received(); }, 5000));
        // Also removes the marker of the settle() above, so that the one below really waits.
        runJs(m_view, "window.received = []");
        // Read after the page's message was handled, so the comparison covers the move alone.
        const QPoint placed = canvas(1)->pos();
        m_view->event_window_move(QPoint(130, 115), QPoint(160, 130));
        QCOMPARE(canvas(1)->pos(), placed);
        QVERIFY(!canvas(1)->isVisible());
        settle();
        QVERIFY(!position_requests().contains("move"));
    }

    void hiding_the_window_pauses_live_video_and_moving_it_does_not()
    {
        open("/page.php", 1);
        QVERIFY(waitUntil([&] { return canvas(1)->isVisible(); }, 5000));
        // The signal's argument tells the two kinds of hiding apart: false when a move hides the
        // canvas, true when the window itself is hidden. The spy keeps adding up, so the second
        // case is entry 1.
        QSignalSpy hidden(canvas(1), &Canvas::display_hidden);
        m_view->event_window_move(QPoint(0, 0), QPoint(5, 5));
        QCOMPARE(hidden.count(), 1);
        QCOMPARE(hidden.at(0).at(0).toBool(), false);

        // The move over, the activation after it shows them again.
        emit m_window->event_window_activate();
        QVERIFY(canvas(1)->isVisible());
        m_window->hide();
        QCOMPARE(hidden.count(), 2);
        QCOMPARE(hidden.at(1).at(0).toBool(), true);
        m_window->show();
        QVERIFY(canvas(1)->isVisible());
    }

    void a_resize_reloads_from_the_time_the_canvas_shows()
    {
        LiveCameraStream camera;
        QVERIFY(camera.prepare(VideoCodec::H264, 320, 180));
        camera.serve(*m_server, QStringLiteral("/live"));
        camera.start(25);
        open("/page.php", 1, QStringLiteral("/live"));
        QVERIFY(waitUntil([&] { return !canvas(1)->get_timestamp().isEmpty(); }, 15000));
        // Stopped before the timestamp is read: a further picture would change the canvas's time,
        // and the resize would pick up another value than the one compared.
        camera.stop();
        const QString shown = canvas(1)->get_timestamp();
        LogCapture logs;
        m_view->event_window_resize(nullptr);
        QVERIFY(logs.contains("[INFO] Web View :: event window resize :: set force reload & timestamp " + shown));
        QCOMPARE(m_view->get_plugin_controller()->reload_timestamp(), shown);
    }

    void a_resize_with_page_auto_reload_unloads_and_reloads_at_activation()
    {
        open("/page.php", 2);
        LogCapture logs;
        // The videos are unloaded within the call, while the reload itself is only noted and waits
        // for the activation.
        m_view->event_window_resize(nullptr);
        QVERIFY(m_view->get_need_reload());
        QCOMPARE(m_view->get_plugin_controller()->plugin_count(), 0);
        QVERIFY(waitUntil([&] { return position_requests().contains("resize"); }, 5000));
        m_view->event_window_resize(nullptr);
        // The text is matched without its timestamp, so a second resize would be counted whatever
        // time it logged. One line means that a resize during a pending reload does not set it
        // again.
        QCOMPARE(logs.count("[INFO] Web View :: event window resize :: set force reload & timestamp"), 1);

        QSignalSpy starts(m_view, &QWebEngineView::loadStarted);
        emit m_window->event_window_activate();
        QVERIFY(waitUntil([&] { return starts.count() == 1; }, 10000));
        QVERIFY(logs.waitFor("[INFO] Web View :: load started :: from force reload", 5000));
        QVERIFY(!m_view->get_need_reload());
        // Lets the reload end before cleanup() closes the tab.
        QVERIFY(waitForLoad(m_view));
    }

    void a_resize_without_page_auto_reload_only_hides_the_windows()
    {
        open("/fixed.php", 1);
        QVERIFY(waitUntil([&] { return !m_view->get_page_auto_reload(); }, 5000));
        m_view->event_window_resize(nullptr);
        QVERIFY(!m_view->get_need_reload());
        QCOMPARE(m_view->get_plugin_controller()->plugin_count(), 1);
        QVERIFY(!canvas(1)->isVisible());
        m_view->event_window_resize_finished();
        // With one window loaded, two or more requests mean that the page is asked again in the
        // course of the resize and its end, not just once.
        QVERIFY(waitUntil([&] { return position_requests().count("resize") >= 2; }, 5000));
        QSignalSpy starts(m_view, &QWebEngineView::loadStarted);
        // A reload would throw away the page's globals, so finding the flag after the activation
        // proves it is still the same document. The round trip also gives a loadStarted signal
        // time to arrive before it is counted.
        runJs(m_view, "window.kept = true");
        emit m_window->event_window_activate();
        QVERIFY(waitForJs(m_view, "window.kept === true", 5000));
        QCOMPARE(starts.count(), 0);
    }

    // A page that placed its windows once and never answers the resize's
    // request (its script stuck, or one that lays its tiles out only at
    // load): the windows wait a while for their new places, then come back
    // at their last ones, not never.
    void a_resize_the_page_leaves_unanswered_shows_the_windows_again()
    {
        open("/fixed.php", 2);
        QVERIFY(waitUntil([&] { return !m_view->get_page_auto_reload(); }, 5000));
        QJsonArray places;
        for (int id = 1; id <= 2; ++id)
            places.append(QJsonObject{{"id", id}, {"left", 10 + 230 * (id - 1)}, {"top", 30}, {"width", 210}, {"height", 110}});
        send(QJsonObject{{"mesg_type", "video_plugins_position"}, {"video_plugins", places}});
        QVERIFY(waitUntil([&] {
            return canvas(1)->isVisible() && canvas(2)->isVisible() && canvas(2)->size() == QSize(210, 110);
        }, 5000));
        const QRect first = canvas(1)->geometry(), second = canvas(2)->geometry();
        m_view->event_window_resize(nullptr);
        m_view->event_window_resize_finished();
        QVERIFY(waitUntil([&] { return position_requests().contains("resize"); }, 5000));
        // The activation at the resize's end leaves them to the page.
        emit m_window->event_window_activate();
        QVERIFY(!canvas(1)->isVisible() && !canvas(2)->isVisible());
        // No answer is ever sent here, so the windows can only return through the view's own time
        // limit, which this wait has to outlast.
        QVERIFY(waitUntil([&] { return canvas(1)->isVisible() && canvas(2)->isVisible(); }, scaled(10000)));
        QCOMPARE(canvas(1)->geometry(), first);
        QCOMPARE(canvas(2)->geometry(), second);
    }

    void the_address_bar_relay_leaves_a_hidden_view_alone()
    {
        open("/page.php", 1);
        m_view->event_window_url_show(true, 30);
        QVERIFY(!canvas(1)->isVisible());
        // The request comes after a delay, hence the wait, though the canvas is hidden at once.
        QVERIFY(waitUntil([&] { return position_requests().count("move") == 1; }, 5000));

        m_window->hide();
        QVERIFY(m_view->is_hidden());
        runJs(m_view, "window.received = []");
        m_view->event_window_url_show(false, 30);
        // Any 250 ms re-placing timer started above fires before this later one.
        bool passed = false;
        QTimer::singleShot(300, Qt::PreciseTimer, this, [&] { passed = true; });
        QVERIFY(waitUntil([&] { return passed; }, 5000));
        // Comes after the timer has passed: a request sent by the re-placing timer would reach the
        // page ahead of the marker and be seen below.
        settle();
        QVERIFY(!position_requests().contains("move"));
        m_window->show();
        QVERIFY(!m_view->is_hidden());
        // The list was emptied while the window was hidden, so this single request comes from
        // showing it again.
        QVERIFY(waitUntil([&] { return position_requests().count("move") == 1; }, 5000));
    }
};

OSTREL_TEST(TestWindowRelays)
#include "tst_window_relays.moc"
