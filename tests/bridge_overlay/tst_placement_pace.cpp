#include "app/BrowserApplication.h"
#include "bridge/PluginController.h"
#include "bridge/VideoPlugin.h"
#include "browser/MainWindow.h"
#include "browser/WebView.h"
#include "canvas/Canvas.h"
#include "support/BridgePage.h"
#include "support/CheckedServer.h"
#include "support/FakePtzCamera.h"
#include "support/LiveCameraStream.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"
#include "support/WindowManager.h"

#include "LiveTiles.h"
#include "PagePings.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QtTest>

using namespace ostrel::test;

namespace {

// The page lays its tiles out itself (no reload at a resize), as a wall does.
QByteArray fixed_page()
{
    return bridgePage("Vidéo", "S355-PACE", "vidéo", "margin:0")
        .replace("var kwusersession", "var kwappcontrol = JSON.stringify({kwpageautoreload: false});\nvar kwusersession");
}

// Counts the sizes a window takes.
struct SizeCounter : QObject
{
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Resize)
            ++sizes;
        return false;
    }
    int sizes = 0;
};

} // namespace

// The page's answers and a camera's stop keep their pace (250 ms) through
// what a desktop does to the main windows, under a real window manager
// (openbox on a private X server): the user dragging the window's corner
// for seconds, two main windows whose pages both animate their tiles.
class TestPlacementPace : public QObject
{
    Q_OBJECT
    TestHttpServer m_server;
    LiveCameraStream m_mjpeg;

    QJsonObject load_message(int id, int videos) const
    {
        const int side = videos > 4 ? 4 : videos > 1 ? 2 : 1;
        const int width = 640 / side, height = 360 / side;
        return LiveTiles::load(m_server.port(), id,
                               QRect(10 + ((id - 1) % side) * width, 10 + ((id - 1) / side) * height, width - 4, height - 4));
    }

    // A main window of its least size, showing the page with its videos.
    void open_window(QPointer<MainWindow> *window, QPointer<WebView> *view, int videos, FakePtzCamera *camera)
    {
        *window = BrowserApplication::instance()->newMainWindow(true);
        QVERIFY(*window);
        QVERIFY(QTest::qWaitForWindowExposed(*window, 10000));
        (*window)->showNormal();
        *view = openBridgeTab(*window, m_server.url("/fixed"));
        QVERIFY(*view);
        for (int id = 1; id <= videos; ++id) {
            QJsonObject load = load_message(id, videos);
            if (id == 1 && camera) {
                load.insert("direct_ptz_driver", "HIK");
                load.insert("direct_ptz_ip", camera->host());
                load.insert("direct_ptz_port", camera->port().toInt());
                load.insert("direct_ptz_user", "admin");
                load.insert("direct_ptz_password", "s3cret");
                load.insert("direct_ptz_speed_ratio", 1);
                load.insert("direct_ptz_channel", 2);
            }
            QVERIFY(sendToClient(*view, load));
        }
        PluginController *plugins = (*view)->get_plugin_controller();
        QVERIFY(waitUntil([&] {
            if (plugins->plugin_count() != videos)
                return false;
            for (int id = 1; id <= videos; ++id)
                if (!plugins->find_plugin(id)->canvas() || !onScreen(plugins->find_plugin(id)->canvas()))
                    return false;
            return true;
        }, 30000));
        // The page lays its tiles out again when asked (after a resize).
        QVERIFY(pageJs(*view, QStringLiteral(R"(
            window.layout = function () {
                var n = %1, side = n > 4 ? 4 : n > 1 ? 2 : 1;
                var width = Math.floor(Math.min(window.innerWidth - 20, 1280) / side);
                var height = Math.floor(width * 9 / 16), tiles = [];
                for (var w = 0; w < n; ++w)
                    tiles.push({id: w + 1, left: 10 + (w % side) * width, top: 10 + Math.floor(w / side) * height,
                                width: width - 4, height: height - 4});
                send({mesg_type: 'video_plugins_position', video_plugins: tiles});
            };
            window.bridge.signalmesg.connect(function (m) {
                if (m.mesg_type === 'video_plugins_position')
                    window.layout();
            });
            true)").arg(videos)).toBool());
    }

    static void close_window(QPointer<MainWindow> &window, QPointer<WebView> &view)
    {
        if (window && view)
            closeBridgeTab(window, view);
        if (window)
            window->close();
    }

private slots:
    void initTestCase()
    {
        if (!underWindowManager())
            QSKIP("needs an X server under a window manager (run_on_private_display.sh --window-manager)");
        QVERIFY(LiveTiles::start(m_server, m_mjpeg));
        m_server.on("GET", "/fixed", HttpReply::html(fixed_page()));
    }

    void cleanupTestCase() { m_mjpeg.stop(); }

    // The user drags the main window's corner for 5 s (the button held on
    // the window manager's frame, the mouse going out and back): the page
    // pinging every 50 ms is answered within 250 ms throughout, and a PTZ
    // stop it sends meanwhile reaches the camera within 250 ms, with many
    // videos, one or none (the cost seen was there with none at all).
    void aDraggedResizeLeavesThePageAnswered_data()
    {
        QTest::addColumn<int>("videos");
        QTest::newRow("sixteen videos") << 16;
        QTest::newRow("one video") << 1;
        QTest::newRow("no video") << 0;
    }
    void aDraggedResizeLeavesThePageAnswered()
    {
        QFETCH(int, videos);
        FakePtzCamera camera(FakePtzCamera::Vendor::Hik);
        QVERIFY(camera.start());
        QPointer<MainWindow> window;
        QPointer<WebView> view;
        const auto closed = qScopeGuard([&] { close_window(window, view); });
        open_window(&window, &view, videos, videos > 0 ? &camera : nullptr);
        if (QTest::currentTestFailed())
            return;
        if (videos > 0)
            QVERIFY(waitUntil([&] {
                Canvas *first = view->get_plugin_controller()->find_plugin(1)->canvas();
                return first && first->is_direct_ptz_usable();
            }, 10000));
        SizeCounter counter;
        window->installEventFilter(&counter);
        const auto uncounted = qScopeGuard([&] {
            if (window)
                window->removeEventFilter(&counter);
        });

        // The frame's lower right corner, held and dragged out 240 px and
        // back twice over 5 s, 50 ms a step.
        const QRect frame = window->frameGeometry();
        const QPoint corner = frame.bottomRight() - QPoint(2, 2);
        QStringList drag{QStringLiteral("mousemove"), QString::number(corner.x()), QString::number(corner.y()),
                         QStringLiteral("sleep"), QStringLiteral("0.2"), QStringLiteral("mousedown"), QStringLiteral("1")};
        for (int step = 1; step <= 100; ++step) {
            const int phase = step % 50, out = phase <= 25 ? phase : 50 - phase;
            drag << QStringLiteral("sleep") << QStringLiteral("0.05") << QStringLiteral("mousemove")
                 << QString::number(corner.x() + 8 * out) << QString::number(corner.y() + 5 * out);
        }
        drag << QStringLiteral("sleep") << QStringLiteral("0.1") << QStringLiteral("mouseup") << QStringLiteral("1");

        QVERIFY(PagePings::start(view, 50));
        // A move 2 s into the drag, its stop half a second later.
        if (videos > 0)
            QVERIFY(pageJs(view, QStringLiteral(R"(
                setTimeout(function () {
                    send({mesg_type: 'ptz_control', plugin_id: 1, type: 'continuous', ptz: '20,-10,0'});
                }, 2000);
                setTimeout(function () {
                    window.stopAt = Date.now();
                    send({mesg_type: 'ptz_control', plugin_id: 1, type: 'continuous', ptz: '0,0,0'});
                }, 2500);
                true)")).toBool());
        QProcess dragging;
        dragging.start(QStringLiteral("xdotool"), drag);
        QVERIFY(dragging.waitForStarted(5000));
        QVERIFY(waitUntil([&] { return dragging.state() == QProcess::NotRunning; }, 30000));
        QCOMPARE(dragging.exitCode(), 0);
        const int sizes = counter.sizes;
        QTest::qWait(500);
        QList<double> pings;
        const bool all = PagePings::answered(view, &pings);
        QString seen = QStringLiteral("%1 sizes taken; %2").arg(sizes).arg(PagePings::figures(pings));
        qint64 stop_late = -1;
        if (videos > 0) {
            // The camera's clock, steady, against the page's, the epoch's.
            const qint64 epoch_of_steady = QDateTime::currentMSecsSinceEpoch() - FakePtzCamera::nowNs() / 1000000;
            const qint64 stop_at = qint64(pageJs(view, QStringLiteral("window.stopAt")).toDouble());
            const QList<HttpRequest> commands = camera.commands();
            const QList<qint64> arrivals = camera.arrivalsNs();
            for (int i = 0; i < commands.size() && i < arrivals.size() && stop_late < 0; ++i)
                if (commands[i].body.contains("<pan>0</pan><tilt>0</tilt>")
                    && arrivals[i] / 1000000 + epoch_of_steady >= stop_at)
                    stop_late = arrivals[i] / 1000000 + epoch_of_steady - stop_at;
            seen += QStringLiteral("; the stop reached the camera %1 ms after it was sent").arg(stop_late);
        }
        qInfo().noquote() << seen;
        // The drag resized the window all along, or the row proves nothing.
        QVERIFY2(sizes >= 20, qPrintable(seen));
        QVERIFY2(all, qPrintable(seen));
        QVERIFY2(PagePings::in_time(pings), qPrintable(seen));
        if (videos > 0) {
            QVERIFY2(stop_late >= 0, qPrintable(seen));
            QVERIFY2(kSlowdown != 1 || stop_late < scaled(250), qPrintable(seen));
        }
    }

    // Two main windows side by side, eight videos each, both pages
    // animating their tiles (a hundred positions a second, places and
    // sizes, for 5 s) and pinging every 50 ms: each page is answered within
    // 250 ms, not each window pacing itself while the other's steps make
    // its messages wait.
    void twoAnimatedWindowsAreBothAnswered()
    {
        QPointer<MainWindow> windows[2];
        QPointer<WebView> views[2];
        const auto closed = qScopeGuard([&] {
            for (int w = 0; w < 2; ++w)
                close_window(windows[w], views[w]);
        });
        for (int w = 0; w < 2; ++w) {
            open_window(&windows[w], &views[w], 8, nullptr);
            if (QTest::currentTestFailed())
                return;
        }
        for (WebView *view : views)
            QVERIFY(PagePings::start(view, 50));
        for (WebView *view : views)
            QVERIFY(pageJs(view, QStringLiteral(R"(
                window.moves = 0; window.movesDone = false;
                window.mover = setInterval(function () {
                    var k = window.moves++, tiles = [];
                    for (var w = 0; w < 8; ++w) {
                        var grow = (k + 7 * w) % 40;
                        tiles.push({id: w + 1, left: 10 + (w % 4) * 200 + grow, top: 10 + Math.floor(w / 4) * 130,
                                    width: 150 + grow, height: 84 + grow / 2});
                    }
                    send({mesg_type: 'video_plugins_position', video_plugins: tiles});
                    if (window.moves >= %1) {
                        clearInterval(window.mover);
                        window.movesDone = true;
                    }
                }, 10);
                true)").arg(500 / kSlowdown)).toBool());
        QVERIFY(waitUntil([&] {
            return pageJs(views[0], "window.movesDone").toBool() && pageJs(views[1], "window.movesDone").toBool();
        }, scaled(60000)));
        QStringList seen;
        bool all = true, in_time = true;
        for (WebView *view : views) {
            QList<double> pings;
            all = PagePings::answered(view, &pings) && all;
            in_time = PagePings::in_time(pings) && in_time;
            seen << PagePings::figures(pings);
        }
        qInfo().noquote() << seen.join("; ");
        QVERIFY2(all, qPrintable(seen.join("; ")));
        QVERIFY2(in_time, qPrintable(seen.join("; ")));
    }
};

OSTREL_TEST(TestPlacementPace)
#include "tst_placement_pace.moc"
