#include "app/BrowserApplication.h"
#include "bridge/JsInterface.h"
#include "bridge/PluginController.h"
#include "bridge/VideoPlugin.h"
#include "browser/MainWindow.h"
#include "browser/TabWidget.h"
#include "browser/WebView.h"
#include "canvas/Canvas.h"
#include "ptz/NativePTZInterface.h"
#include "support/BridgePage.h"
#include "support/CheckedServer.h"
#include "support/FakePtzCamera.h"
#include "support/LiveCameraStream.h"
#include "support/LogCapture.h"
#include "support/MediaFixtures.h"
#include "support/MultipartStreamBuilder.h"
#include "support/PixelBytes.h"
#include "support/ProcessUsage.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"
#include "support/WebPageTester.h"

#include "OnFirstMove.h"
#include "PagePings.h"
#include "PlacementRecorder.h"

#include <QDialog>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QScreen>
#include <QTabBar>
#include <QSignalSpy>
#include <QToolBar>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <limits>

using namespace ostrel::test;

namespace {

// The server's page: it opens the web channel, keeps every message the client
// sends back, and sends what the test asks.
const QByteArray kPage = bridgePage("Vidéo", "S355-PAGE", "vidéo", "margin:0");

} // namespace

// A real page in the web engine asks for live video over itself, places,
// pauses, steers and removes it, and hears its states and times.
class TestPageOverlay : public QObject
{
    Q_OBJECT
    TestHttpServer m_server;
    LiveCameraStream m_h264;
    LiveCameraStream m_mjpeg;
    QPointer<MainWindow> m_window;
    QPointer<WebView> m_view;

    QVariant js(const QString &script) { return pageJs(m_view, script); }
    void send(const QJsonObject &message)
    {
        QVERIFY2(sendToClient(m_view, message), QJsonDocument(message).toJson(QJsonDocument::Compact).constData());
    }
    QJsonArray received() { return receivedFromClient(m_view); }
    // The plugin_message texts the page got for one video, in order.
    QStringList states(int id)
    {
        QStringList out;
        for (const QJsonValue &v : received()) {
            const QJsonObject m = v.toObject();
            if (m.value("mesg_type").toString() == "plugin_message" && m.value("video_id").toInt() == id)
                out << m.value("message").toString();
        }
        return out;
    }
    QJsonObject load_message(int id, const QString &kind, int buffer)
    {
        return QJsonObject{{"mesg_type", "video_overlay_load"},
                           {"codec", kind},
                           {"ip", "127.0.0.1"},
                           {"proto", "http"},
                           {"url", QStringLiteral("/%1?cam=1&id=%2").arg(kind).arg(id)},
                           {"video_id", id},
                           {"videoport", int(m_server.port())},
                           {"videobuffer", buffer},
                           {"send_timestamp", true},
                           {"kwtextoverlay", "normal"},
                           {"aspect_ratio", true},
                           {"onvif_password", "never-logged-pw"},
                           {"left", 10},
                           {"top", 20},
                           {"width", 400},
                           {"height", 150}};
    }
    PluginController *registry() { return m_view->get_plugin_controller(); }
    JsInterface *bridge_of_view() { return m_view->js_interface_object(); }
    Canvas *canvas_of(int id)
    {
        VideoPlugin *p = registry()->find_plugin(id);
        return p ? p->canvas() : nullptr;
    }
    // Where the page's (0, 0) lies on the screen.
    QPoint page_origin()
    {
        MainWindow *current = BrowserApplication::instance()->mainWindow();
        int top = m_window->geometry().top() + current->tab_widget()->tabBar()->height();
        if (current->navigation_toolbar() && current->navigation_toolbar()->isVisible())
            top += current->navigation_toolbar()->height();
        return QPoint(m_window->geometry().left(), top);
    }
    void clear_page() { js("window.received = []; true"); }

    // Sixteen video windows loaded and shown, one recorder on each; the
    // guard takes them all down again, whatever the row's outcome, so a
    // failing row leaves nothing behind for the next one.
    void load_sixteen(QList<QPointer<Canvas>> *canvases, std::vector<std::unique_ptr<PlacementRecorder>> *recorders,
                      int cost_ms)
    {
        for (int id = 1; id <= 16; ++id)
            send(load_message(id, "mjpeg", 0));
        QVERIFY(waitUntil([&] {
            for (int id = 1; id <= 16; ++id)
                if (!canvas_of(id) || !canvas_of(id)->isVisible())
                    return false;
            return true;
        }, 30000));
        for (int id = 1; id <= 16; ++id) {
            *canvases << canvas_of(id);
            recorders->push_back(std::make_unique<PlacementRecorder>(cost_ms));
            canvases->last()->installEventFilter(recorders->back().get());
        }
    }
    void unload_sixteen(QList<QPointer<Canvas>> &canvases, std::vector<std::unique_ptr<PlacementRecorder>> &recorders)
    {
        if (m_view)
            pageJs(m_view, "clearInterval(window.mover); clearInterval(window.pinger); "
                           "clearInterval(window.restPinger); true");
        for (int w = 0; w < canvases.size(); ++w)
            if (canvases[w])
                canvases[w]->removeEventFilter(recorders[w].get());
        if (m_view) {
            sendToClient(m_view, QJsonObject{{"mesg_type", "video_overlay_unload"}, {"video_id", -1}});
            waitUntil([&] { return !m_view || registry()->is_empty(); }, 20000);
        }
    }

    void ping_every(int every_ms) { QVERIFY(PagePings::start(m_view, every_ms)); }
    // Every ping back, or the row fails: one left unanswered is the longest wait of all.
    QList<double> answered()
    {
        QList<double> out;
        if (!PagePings::answered(m_view, &out))
            QTest::qFail(qPrintable(QStringLiteral("pings unanswered; %1").arg(PagePings::figures(out))), __FILE__,
                         __LINE__);
        return out;
    }

    // aPageMovingSixteenWindowsQuicklyIsStillAnsweredAtOnce; how far behind the page the windows are is
    // bounded in the plain build only.
    void sixteen_windows_moved(int cost_ms, bool sizes, int behind_ms, double per_second)
    {
        const int windows = 16;
        const int messages = 2000 / ostrel::test::kSlowdown;
        QList<QPointer<Canvas>> canvases;
        std::vector<std::unique_ptr<PlacementRecorder>> recorders;
        const auto taken_down = qScopeGuard([&] { unload_sixteen(canvases, recorders); });
        load_sixteen(&canvases, &recorders, cost_ms);
        if (QTest::currentTestFailed())
            return;
        // The machine's own pace first, for the record: the same pings while
        // the windows play and nothing moves.
        ping_every(250);
        QVERIFY(waitUntil([&] { return js("window.pingsSent >= 8").toBool(); }, 30000));
        const double slowest_at_rest = PagePings::slowest_and_p95(answered()).first;
        QVERIFY(js("window.moves = 0; window.movesDone = false; window.sentAt = []; true").toBool());
        const auto place_of = [&](int w, int i) {
            return QRect(QPoint(10 + (w % 4) * 180 + i % 37, 20 + (w / 4) * 100 + i % 23),
                         sizes ? QSize(100 + i % 60, 60 + i % 40) : QSize(130, 80));
        };
        // The program's log written as the user's is while the windows move,
        // kept here rather than passed on to the test's output (in the plain
        // build: a sanitizer's pace is its own, and so is its log's cost).
        std::unique_ptr<LogCapture> moving_logs;
        if (ostrel::test::kSlowdown == 1)
            moving_logs = std::make_unique<LogCapture>(true, false);
        QElapsedTimer moving;
        moving.start();
        const qint64 cpu_before = cpu_ms();
        ping_every(250);
        QVERIFY(js(QStringLiteral(R"(
            window.mover = setInterval(function () {
                var i = window.moves++;
                var tiles = [];
                for (var w = 0; w < %1; ++w)
                    tiles.push({id: w + 1, left: 10 + (w % 4) * 180 + i % 37, top: 20 + Math.floor(w / 4) * 100 + i % 23,
                                width: %4 ? 100 + i % 60 : 130, height: %4 ? 60 + i % 40 : 80});
                window.sentAt.push(Date.now());
                send({mesg_type: 'video_plugins_position', video_plugins: tiles});
                if (window.moves === %2) {
                    clearInterval(window.mover);
                    clearInterval(window.pinger);
                    window.ping();
                    window.movesDone = true;
                }
            }, %3);
            true)").arg(windows).arg(messages).arg(ostrel::test::scaled(10)).arg(sizes ? "true" : "false")).toBool());
        QVERIFY(waitUntil([&] { return js("window.movesDone && window.pings.length === window.pingsSent").toBool(); },
                          ostrel::test::scaled(120000)));
        const double moving_cpu = double(cpu_ms() - cpu_before) / qMax<qint64>(moving.elapsed(), 1);
        // As the log file holds them: a time, a level and the text.
        qint64 log_bytes = 0;
        for (const QString &line : moving_logs ? moving_logs->lines() : QStringList())
            log_bytes += line.toUtf8().size() + 40;
        const double log_per_second = log_bytes / qMax(moving.elapsed() / 1000.0, 0.001);
        moving_logs.reset();
        const QList<double> pings = answered();
        const auto [slowest, p95] = PagePings::slowest_and_p95(pings);
        QStringList each;
        for (double ping : pings)
            each << QString::number(ping, 'f', 0);
        // Every window where the page last put it (the layout fits the
        // smallest screen the tests run on).
        const QPoint origin = page_origin();
        QString misplaced;
        const bool all_placed = waitUntil([&] {
            misplaced.clear();
            for (int w = 0; w < windows; ++w)
                if (!canvases[w] || canvases[w]->geometry() != place_of(w, messages - 1).translated(origin))
                    misplaced += QStringLiteral("%1 at %2,%3 %4x%5; ")
                                     .arg(w + 1)
                                     .arg(canvases[w] ? canvases[w]->x() : -1)
                                     .arg(canvases[w] ? canvases[w]->y() : -1)
                                     .arg(canvases[w] ? canvases[w]->width() : -1)
                                     .arg(canvases[w] ? canvases[w]->height() : -1);
            return misplaced.isEmpty();
        }, ostrel::test::scaled(30000));
        QVERIFY2(all_placed, qPrintable(misplaced));

        // How closely each window followed: at each placement, how long the
        // place it showed until then had been replaced by the page, and how
        // often it was placed while the page sent.
        QList<qint64> sent_at;
        for (const QVariant &t : js("window.sentAt").toList())
            sent_at << qint64(t.toDouble());
        QCOMPARE(sent_at.size(), messages);
        const double sending_s = qMax<qint64>(sent_at.last() - sent_at.first(), 1) / 1000.0;
        qint64 most_behind = 0;
        int most_behind_window = 0;
        double fewest = 1e9;
        double fastest = 0;
        int placements = 0;
        for (int w = 0; w < windows; ++w) {
            int showing = -1; // the place it was loaded at
            int latest_sent = -1;
            int during = 0;
            qint64 first_at = 0, last_at = 0;
            for (const auto &[at, rect] : std::as_const(recorders[w]->placed)) {
                while (latest_sent + 1 < messages && sent_at[latest_sent + 1] <= at)
                    ++latest_sent;
                if (showing + 1 < messages && sent_at[showing + 1] < at && at - sent_at[showing + 1] > most_behind) {
                    most_behind = at - sent_at[showing + 1];
                    most_behind_window = w + 1;
                }
                for (int i = latest_sent; i > showing && i >= 0; --i) {
                    if (place_of(w, i).translated(origin) == rect) {
                        showing = i;
                        break;
                    }
                }
                if (at >= sent_at.first() && at <= sent_at.last()) {
                    ++during;
                    first_at = first_at ? first_at : at;
                    last_at = at;
                }
            }
            placements += int(recorders[w]->placed.size());
            fewest = qMin(fewest, during / sending_s);
            if (during > 1)
                fastest = qMax(fastest, (during - 1) / (qMax<qint64>(last_at - first_at, 1) / 1000.0));
        }
        // The bridge at rest once the windows are placed: nothing left
        // running on its own (a figure, not a bound: others share the machine).
        QElapsedTimer resting;
        resting.start();
        const qint64 cpu_resting = cpu_ms();
        QTest::qWait(1000);
        const double resting_cpu = double(cpu_ms() - cpu_resting) / qMax<qint64>(resting.elapsed(), 1);
        const QString seen = QStringLiteral("%1 placements of %2 windows for %3 positions in %4 s, %5 to %6 a second "
                                            "for one window; at most %7 ms behind the page (window %8); process CPU "
                                            "%9 % moving, %10 % at rest; %11 pings, slowest answered in %12 ms, "
                                            "95 % in %16 ms (%13); at rest %14 ms; %15 bytes of log a second")
                                 .arg(placements)
                                 .arg(windows)
                                 .arg(messages)
                                 .arg(sending_s, 0, 'f', 1)
                                 .arg(fewest, 0, 'f', 1)
                                 .arg(fastest, 0, 'f', 1)
                                 .arg(most_behind)
                                 .arg(most_behind_window)
                                 .arg(moving_cpu * 100, 0, 'f', 0)
                                 .arg(resting_cpu * 100, 0, 'f', 0)
                                 .arg(pings.size())
                                 .arg(slowest, 0, 'f', 0)
                                 .arg(each.join(' '))
                                 .arg(slowest_at_rest, 0, 'f', 0)
                                 .arg(log_per_second, 0, 'f', 0)
                                 .arg(p95, 0, 'f', 0);
        qInfo().noquote() << seen;
        // Served by the latest positions, not one move per position.
        QVERIFY2(fastest <= 26, qPrintable(seen));
        // The pace is the plain build's: under the sanitizers the sixteen
        // streams alone keep 1.4 cores busy at rest (0.16 in the plain
        // build), and what is left sets the pace; there each window must
        // still follow the page, once in five seconds at least.
        QVERIFY2(fewest >= (ostrel::test::kSlowdown == 1 ? per_second : 0.2), qPrintable(seen));
        // A wall animating its layout all day does not empty the log: its
        // windows' lines are said by change, not at each placement (well
        // under a megabyte a minute).
        QVERIFY2(log_per_second < 1000.0 * 1000.0 / 60.0, qPrintable(seen));
        QVERIFY2(pings.size() >= 40 / ostrel::test::kSlowdown, qPrintable(seen));
        QVERIFY2(PagePings::in_time(pings), qPrintable(seen));
        QVERIFY2(ostrel::test::kSlowdown != 1 || most_behind <= behind_ms, qPrintable(seen));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_server.listen());
        QVERIFY(passConnectionCheck(m_server));
        QVERIFY(m_h264.prepare(VideoCodec::H264, 320, 180));
        QVERIFY(m_mjpeg.prepare(VideoCodec::Mjpeg, 320, 180));
        m_h264.serve(m_server, QStringLiteral("/h264"));
        m_mjpeg.serve(m_server, QStringLiteral("/mjpeg"));
        m_h264.start(25);
        m_mjpeg.start(25);
        m_server.on("GET", "/page", HttpReply::html(kPage));
        m_server.on("GET", "/other", HttpReply::html("<html><body>autre</body></html>"));
        // The same page, laying its tiles out again itself when the window's
        // size changes, rather than being reloaded.
        m_server.on("GET", "/fixed",
                    HttpReply::html(QByteArray(kPage).replace(
                        "var kwusersession", "var kwappcontrol = JSON.stringify({kwpageautoreload: false});\nvar kwusersession")));
        m_window = BrowserApplication::instance()->newMainWindow(true);
        QVERIFY(m_window);
    }

    void init()
    {
        m_view = openBridgeTab(m_window, m_server.url("/page"));
        QVERIFY(m_view);
    }

    void cleanup() { QVERIFY(closeBridgeTab(m_window, m_view)); }

    void cleanupTestCase()
    {
        if (m_window)
            m_window->close();
        m_h264.stop();
        m_mjpeg.stop();
    }

    void liveVideoIsLaidOverThePageAndReportsBack_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("buffer");
        QTest::newRow("h264 paced") << "h264" << 300;
        QTest::newRow("mjpeg") << "mjpeg" << 300;
    }
    void liveVideoIsLaidOverThePageAndReportsBack()
    {
        QFETCH(QString, kind);
        QFETCH(int, buffer);
        LiveCameraStream &camera = kind == "h264" ? m_h264 : m_mjpeg;
        LogCapture logs;
        send(load_message(3, kind, buffer));
        QVERIFY(waitUntil([&] { return states(3).contains("connected"); }, 30000));
        QVERIFY(waitUntil([&] {
            for (const QJsonValue &v : received())
                if (v.toObject().value("mesg_type") == "video_timestamp")
                    return true;
            return false;
        }, 20000));
        QCOMPARE(states(3).mid(0, 2), QStringList({"connecting", "connected"}));
        QVERIFY(!logs.contains("never-logged-pw"));

        // Every reported time is one of the stream's own picture times.
        int reports = 0;
        for (const QJsonValue &v : received()) {
            const QJsonObject m = v.toObject();
            if (m.value("mesg_type") != "video_timestamp")
                continue;
            ++reports;
            QCOMPARE(m.value("video_id").toInt(), 3);
            QVERIFY(m.contains("fps"));
            QVERIFY(m.contains("bandwith"));
            QDateTime t = QDateTime::fromString(m.value("timestamp").toString(), "yyyyMMddHHmmsszzz");
            t.setTimeSpec(Qt::UTC);
            const qint64 offset = t.toMSecsSinceEpoch() - camera.first_timestamp_ms();
            QVERIFY2(t.isValid() && offset >= 0 && offset % 40 == 0, qPrintable(m.value("timestamp").toString()));
        }
        QVERIFY(reports >= 1);

        // Placed in the page's frame, showing the decoded picture letterboxed.
        Canvas *c = canvas_of(3);
        QVERIFY(c);
        QVERIFY(c->isVisible());
        QCOMPARE(c->geometry(), QRect(page_origin() + QPoint(10, 20), QSize(400, 150)));
        QImage shot;
        QRect target;
        QVERIFY(waitUntil([&] {
            shot = c->grab().toImage();
            target = c->last_picture_rect();
            return target.width() > 200 && target.height() == 150;
        }, 10000));
        QCOMPARE(shot.pixelColor(5, 75), QColor(Qt::black));
        QCOMPARE(shot.pixelColor(394, 75), QColor(Qt::black));
        const QImage reference =
            QImage(reinterpret_cast<const uchar *>(camera.reference().constData()), camera.width(), camera.height(),
                   camera.width() * 4, QImage::Format_RGB32)
                .scaled(target.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const BgraComparison same = MediaFixtures::compareBgra(bgra_of(shot.copy(target)), bgra_of(reference), 48, 0.08);
        QVERIFY2(same.matches, qPrintable(same.why));

        // Unloading: "disconnecting" from the registry and again from the
        // plugin's own teardown, then the stream's end.
        clear_page();
        send(QJsonObject{{"mesg_type", "video_overlay_unload"}, {"video_id", 3}});
        QVERIFY(waitUntil([&] { return states(3).contains("disconnected"); }, 20000));
        QCOMPARE(states(3).count("disconnecting"), 2);
        QVERIFY(states(3).indexOf("disconnecting") < states(3).lastIndexOf("disconnected"));
        QVERIFY(registry()->is_empty());
    }

    void pagePlacesPausesAndSteersItsWindows()
    {
        LogCapture logs;
        send(load_message(1, "mjpeg", 0));
        send(load_message(3, "h264", 0));
        QVERIFY(waitUntil([&] { return canvas_of(1) && canvas_of(3) && canvas_of(3)->is_first_frame_shown(); }, 30000));
        QVERIFY(!m_view->get_plugins_position_received());

        // Placement: page pixels from the tab area, truncated; unknown ids skipped.
        QJsonArray entries{QJsonObject{{"id", 3}, {"left", 30.7}, {"top", 40.2}, {"width", 320.9}, {"height", 240.5}},
                           QJsonObject{{"id", 42}, {"left", 1}, {"top", 1}, {"width", 10}, {"height", 10}},
                           QJsonObject{{"id", 3.5}, {"left", 1}, {"top", 1}, {"width", 10}, {"height", 10}}};
        canvas_of(3)->hide();
        send(QJsonObject{{"mesg_type", "video_plugins_position"}, {"video_plugins", entries}});
        QVERIFY(waitUntil([&] { return canvas_of(3)->geometry().size() == QSize(320, 240); }, 5000));
        QCOMPARE(canvas_of(3)->geometry().topLeft(), page_origin() + QPoint(30, 40));
        QVERIFY(canvas_of(3)->isVisible()); // a hidden window is shown once placed
        QVERIFY(m_view->get_plugins_position_received());
        QVERIFY(logs.contains("video_plugins_position :: 3 : 40.2x30.7 - 320.9x240.5"));
        QVERIFY(logs.contains("video_plugins_position :: -1 : 1x1 - 10x10"));
        send(QJsonObject{{"mesg_type", "video_plugins_position"}, {"video_plugins", QJsonArray()}});

        // "play" pauses and "pause" resumes, as the page has always sent them.
        send(QJsonObject{{"mesg_type", "video_control"}, {"control", "play"}, {"video_id", 3}});
        QVERIFY(waitUntil([&] { return canvas_of(3)->is_paused(); }, 5000));
        send(QJsonObject{{"mesg_type", "video_control"}, {"control", "Play"}, {"video_id", 3}});
        send(QJsonObject{{"mesg_type", "video_control"}, {"control", "stop"}, {"video_id", 3}});
        send(QJsonObject{{"mesg_type", "video_control"}, {"control", "pause"}, {"video_id", 7}});
        QVERIFY(waitUntil([&] { return logs.contains("[WARN] JSInterface :: video control :: id not found :: 7"); }, 5000));
        QVERIFY(canvas_of(3)->is_paused());
        const int frozen = canvas_of(3)->get_last_frame_id();
        send(QJsonObject{{"mesg_type", "video_control"}, {"control", "pause"}, {"video_id", 3}});
        QVERIFY(waitUntil([&] { return !canvas_of(3)->is_paused(); }, 5000));
        QVERIFY(waitUntil([&] { return canvas_of(3)->get_last_frame_id() > frozen; }, 20000));

        // PTZ: without plugin_id the lowest id; speeds by "update" with defaults.
        send(QJsonObject{{"mesg_type", "ptz_control"}, {"action", "update"}, {"ptz_pantilt_speed", 0.25},
                         {"ptz_zoom_speed", 0.75}});
        QVERIFY(waitUntil([&] { return canvas_of(1)->get_ptz_pantilt_speed() == 0.25; }, 5000));
        QCOMPARE(canvas_of(1)->get_ptz_zoom_speed(), 0.75);
        QCOMPARE(canvas_of(3)->get_ptz_pantilt_speed(), 1.0);
        send(QJsonObject{{"mesg_type", "ptz_control"}, {"action", "update"}, {"plugin_id", 3}, {"type", ""},
                         {"ptz", "1,0,0"}, {"ptz_pantilt_speed", 0.5}});
        QVERIFY(waitUntil([&] { return canvas_of(3)->get_ptz_pantilt_speed() == 0.5; }, 5000));
        QCOMPARE(canvas_of(3)->get_ptz_zoom_speed(), 0.5);
        send(QJsonObject{{"mesg_type", "ptz_control"}, {"action", "update"}, {"plugin_id", 5}, {"ptz_pantilt_speed", 0.1}});
        send(QJsonObject{{"mesg_type", "ptz_control"}, {"action", "update"}});
        QVERIFY(waitUntil([&] { return canvas_of(1)->get_ptz_pantilt_speed() == 1.0; }, 5000));
        QCOMPARE(canvas_of(3)->get_ptz_pantilt_speed(), 0.5);

        // Hide and show: one id, every window (-1), nothing (-2, missing id).
        send(QJsonObject{{"mesg_type", "video_overlay_hide"}, {"video_id", 3}});
        QVERIFY(waitUntil([&] { return !canvas_of(3)->isVisible(); }, 5000));
        QVERIFY(canvas_of(1)->isVisible());
        send(QJsonObject{{"mesg_type", "video_overlay_show"}, {"video_id", 3}});
        QVERIFY(waitUntil([&] { return canvas_of(3)->isVisible(); }, 5000));
        send(QJsonObject{{"mesg_type", "video_overlay_hide"}, {"video_id", -2}});
        send(QJsonObject{{"mesg_type", "video_overlay_hide"}});
        send(QJsonObject{{"mesg_type", "video_overlay_hide"}, {"video_id", -1}});
        QVERIFY(waitUntil([&] { return !canvas_of(1)->isVisible() && !canvas_of(3)->isVisible(); }, 5000));
        send(QJsonObject{{"mesg_type", "video_overlay_show"}, {"video_id", -1}});
        QVERIFY(waitUntil([&] { return canvas_of(1)->isVisible() && canvas_of(3)->isVisible(); }, 5000));

        // Unload: -99 and a missing id do nothing, one id, then every window.
        send(QJsonObject{{"mesg_type", "video_overlay_unload"}, {"video_id", -99}});
        send(QJsonObject{{"mesg_type", "video_overlay_unload"}, {"video_id", "1"}});
        send(QJsonObject{{"mesg_type", "video_overlay_unload"}, {"video_id", 1}});
        QVERIFY(waitUntil([&] { return registry()->plugin_ids() == QList<int>({3}); }, 10000));
        send(QJsonObject{{"mesg_type", "video_overlay_unload"}, {"video_id", -1}});
        QVERIFY(waitUntil([&] { return registry()->is_empty(); }, 10000));
    }

    // A sixteen-tile page animating its layout (a wall going from 4x4 to one
    // large tile and small ones) sends a hundred positions a second for 20 s
    // (a third of that in a sanitized build, which runs the bridge that much
    // slower), each with other places, and in most rows other sizes, for
    // every window; on the window system as it is and on one where moving a
    // window costs more (an X server that repaints and answers slowly: 25 ms
    // a window more, a cost that comes in the event loop after setGeometry
    // has returned). The page's other messages (a PTZ stop, a pause, a
    // snapshot) are answered within 250 ms throughout; every window follows:
    // placed several times a second, never showing a place the page replaced
    // long ago, and ends where the page last put it.
    void aPageMovingSixteenWindowsQuicklyIsStillAnsweredAtOnce_data()
    {
        QTest::addColumn<int>("cost_ms");
        QTest::addColumn<bool>("sizes");
        QTest::addColumn<int>("behind_ms");  // the most a window's place lags the page's
        QTest::addColumn<double>("per_second"); // the fewest placements of one window
        QTest::newRow("moves") << 0 << false << 600 << 4.0;
        QTest::newRow("moves and sizes") << 0 << true << 600 << 4.0;
        QTest::newRow("moves and sizes, 25 ms more for each") << 25 << true << 2000 << 0.6;
    }
    // One try: a bridge that misses its pace half the time fails.
    void aPageMovingSixteenWindowsQuicklyIsStillAnsweredAtOnce()
    {
        QFETCH(int, cost_ms);
        QFETCH(bool, sizes);
        QFETCH(int, behind_ms);
        QFETCH(double, per_second);
        sixteen_windows_moved(cost_ms, sizes, behind_ms, per_second);
    }

    // A page that lays its sixteen tiles out by its width (a page that does
    // not reload on a resize): the user resizes the main window, the videos
    // leave the screen while it changes, and all sixteen come back together
    // where the page puts them for the new width, in one placement pass, not
    // one at a time over seconds; also while other work keeps the loop busy
    // half the time (pictures painted, the web engine), which does not say
    // what placing a window costs; and when the resize comes while a pass
    // still places what the page asked for the old size (none of those
    // windows shown there first).
    void aMainWindowResizeShowsEverySixteenVideosAgainAtOnce_data()
    {
        QTest::addColumn<int>("busy_ms"); // of every 20 ms
        QTest::addColumn<bool>("mid_pass");
        QTest::newRow("loop otherwise idle") << 0 << false;
        QTest::newRow("loop half busy") << 10 << false;
        QTest::newRow("resized while a pass places them") << 0 << true;
    }
    void aMainWindowResizeShowsEverySixteenVideosAgainAtOnce()
    {
        QFETCH(int, busy_ms);
        QFETCH(bool, mid_pass);
        QTimer busy;
        busy.setTimerType(Qt::PreciseTimer);
        connect(&busy, &QTimer::timeout, this, [busy_ms] { QThread::msleep(busy_ms); });
        m_view->load(m_server.url("/fixed"));
        QVERIFY(waitUntil([&] { return js("window.ready === true && location.pathname === '/fixed'").toBool(); },
                          30000));
        QVERIFY(waitUntil([&] { return !m_view->get_page_auto_reload(); }, 10000));
        QVERIFY(js(QStringLiteral(R"(
            window.layouts = 0;
            window.layout = function (shift) {
                // Small enough for the smallest test screen beside a wide window.
                var width = Math.floor(window.innerWidth / 16);
                var height = Math.floor(width / 2);
                var tiles = [];
                for (var w = 0; w < 16; ++w)
                    tiles.push({id: w + 1, left: 10 + (shift || 0) + (w % 4) * (width + 10),
                                top: 10 + Math.floor(w / 4) * (height + 10), width: width, height: height});
                window.lastTiles = tiles;
                window.layoutAt = Date.now();
                (window.layoutTimes = window.layoutTimes || []).push(window.layoutAt);
                window.layouts++;
                send({mesg_type: 'video_plugins_position', video_plugins: tiles});
            };
            window.bridge.signalmesg.connect(function (m) {
                if (m.mesg_type === 'video_plugins_position')
                    window.layout();
            });
            true)")).toBool());
        QList<QPointer<Canvas>> canvases;
        std::vector<std::unique_ptr<PlacementRecorder>> recorders;
        const QRect geometry_before = m_window->geometry();
        const auto taken_down = qScopeGuard([&] {
            unload_sixteen(canvases, recorders);
            if (m_window)
                m_window->setGeometry(geometry_before);
        });
        load_sixteen(&canvases, &recorders, 0);
        if (QTest::currentTestFailed())
            return;
        const auto at_the_page_layout = [&](QString *why) {
            const QJsonArray tiles = QJsonDocument::fromJson(js("JSON.stringify(window.lastTiles)").toString().toUtf8())
                                         .array();
            why->clear();
            if (tiles.size() != 16)
                *why = QStringLiteral("no layout");
            for (const QJsonValue &value : tiles) {
                const QJsonObject tile = value.toObject();
                const int id = tile.value("id").toInt();
                const QRect wanted(page_origin() + QPoint(tile.value("left").toInt(), tile.value("top").toInt()),
                                   QSize(tile.value("width").toInt(), tile.value("height").toInt()));
                Canvas *canvas = canvases.value(id - 1);
                if (!canvas || !canvas->isVisible() || canvas->geometry() != wanted)
                    *why += QStringLiteral("%1 %2 at %3,%4 %5x%6; ")
                                .arg(id)
                                .arg(canvas && canvas->isVisible() ? "shown" : "hidden")
                                .arg(canvas ? canvas->x() : -1)
                                .arg(canvas ? canvas->y() : -1)
                                .arg(canvas ? canvas->width() : -1)
                                .arg(canvas ? canvas->height() : -1);
            }
            return why->isEmpty();
        };
        QString why;
        QVERIFY(js("window.layout(); true").toBool());
        QVERIFY2(waitUntil([&] { return at_the_page_layout(&why); }, 10000), qPrintable(why));
        // The window answers the end of a resize half a second after it (its
        // first show, the previous row's size put back) and the page lays out
        // again then: an answer still to come at this row's resize would be
        // counted as the answer to it, and the show timed from it. The row
        // starts once the page has been still for longer than that.
        {
            int seen = js("window.layouts").toInt();
            QElapsedTimer still;
            still.start();
            QVERIFY(waitUntil([&] {
                const int now = js("window.layouts").toInt();
                if (now != seen) {
                    seen = now;
                    still.restart();
                }
                return still.elapsed() > 800;
            }, 20000));
        }
        QVERIFY2(at_the_page_layout(&why), qPrintable(why));
        for (auto &recorder : recorders) {
            recorder->shown.clear();
            recorder->painted.clear();
        }
        int layouts = js("window.layouts").toInt();

        if (busy_ms > 0)
            busy.start(20);
        // With the resize: what the costly moves before it hold is not the
        // answer's.
        if (!mid_pass)
            ping_every(20);
        const QSize resized = m_window->size() + QSize(120, 0);
        qint64 resized_at = 0;
        if (mid_pass) {
            // The page places them a pixel aside, again, each move costing
            // 50 ms more (a slow X server) so that its passes go in smaller
            // steps; the resize comes at the loop's turn after a window of a
            // pass has moved while others of that pass still wait.
            for (auto &recorder : recorders)
                recorder->cost_ms = 50;
            OnFirstMove first_moved;
            int shift = 1;
            std::function<void()> next = [&] {
                bool waiting = false;
                for (const QPointer<Canvas> &canvas : std::as_const(canvases))
                    waiting = waiting || (canvas && bridge_of_view()->placement_waiting(canvas));
                if (!waiting) {
                    first_moved.then = next;
                    m_view->page()->runJavaScript(QStringLiteral("window.layout(%1)").arg(++shift));
                    return;
                }
                for (auto &recorder : recorders)
                    recorder->cost_ms = 0;
                resized_at = QDateTime::currentMSecsSinceEpoch();
                m_window->resize(resized);
            };
            first_moved.then = next;
            for (const QPointer<Canvas> &canvas : std::as_const(canvases))
                canvas->installEventFilter(&first_moved);
            m_view->page()->runJavaScript(QStringLiteral("window.layout(%1)").arg(shift));
            QVERIFY(waitUntil([&] { return resized_at > 0 || shift > 8; }, 20000));
            for (const QPointer<Canvas> &canvas : std::as_const(canvases))
                if (canvas)
                    canvas->removeEventFilter(&first_moved);
            QVERIFY2(resized_at > 0, "no pass of the page's went in more than one step");
            ping_every(20);
        } else {
            m_window->resize(resized);
        }
        if (mid_pass) {
            // The page's first answer from the resize on.
            QVERIFY(waitUntil([&] { return qint64(js("window.layoutAt").toDouble()) >= resized_at; }, 20000));
            layouts = js(QStringLiteral("window.layoutTimes.findIndex(function (t) { return t >= %1; })")
                             .arg(resized_at)).toInt();
        } else {
            QVERIFY(waitUntil([&] { return js("window.layouts").toInt() > layouts; }, 20000));
        }
        QVERIFY2(waitUntil([&] { return at_the_page_layout(&why); }, 20000), qPrintable(why));
        // Shown again from the page's answer on: all sixteen, together. The
        // first answer after the resize: a loaded loop may ask twice (the
        // resize, then its end), the second answer placing them where the
        // first already did.
        const qint64 answered = qint64(js(QStringLiteral("window.layoutTimes[%1]").arg(layouts)).toDouble());
        qint64 last_shown = 0, first_shown = std::numeric_limits<qint64>::max();
        QStringList shown;
        for (int w = 0; w < 16; ++w) {
            QVERIFY2(!recorders[w]->shown.isEmpty(), qPrintable(QString::number(w + 1)));
            last_shown = qMax(last_shown, recorders[w]->shown.last());
            first_shown = qMin(first_shown, recorders[w]->shown.last());
            shown << QString::number(recorders[w]->shown.last() - answered);
        }
        QTest::qWait(200);
        const QList<double> pings = this->answered();
        busy.stop();
        const auto [slowest, p95] = PagePings::slowest_and_p95(pings);
        const QString seen = QStringLiteral("shown %1 ms after the page's answer; %2 pings, slowest answered in "
                                            "%3 ms, 95 % in %4 ms")
                                 .arg(shown.join(' '))
                                 .arg(pings.size())
                                 .arg(slowest, 0, 'f', 0)
                                 .arg(p95, 0, 'f', 0);
        qInfo().noquote() << seen;
        // Every one shown after the page's answer, not before it at a stale
        // place: a window shown early makes its difference negative.
        QVERIFY2(first_shown - answered >= 0, qPrintable(seen));
        // How soon the last is is the plain build's to bound, as how soon the
        // page is answered is (PagePings::in_time): under a window manager
        // the sanitized suite keeps a full stack of every allocation, the GUI
        // thread spends two thirds of its time in that unwinder, the page's
        // round trip takes up to a second and the pass, paced to it, places
        // a window a step (up to 1,776 ms; 2 to 20 ms with the sanitizer's
        // fast stacks, as in the plain build).
        QVERIFY2(ostrel::test::kSlowdown != 1 || last_shown - answered < 500, qPrintable(seen));
        QVERIFY2(PagePings::in_time(pings), qPrintable(seen));
        // The pictures take the new size as the windows do, not once each
        // window has kept it for a while: stretched meanwhile, or small in a
        // large window.
        QVERIFY2(pictures_at_window_sizes(recorders, &why), qPrintable(why));
    }

    // A wall touring its layouts (16, 4, 16, 1 tiles): the page hides the
    // tiles it leaves out, shows the others and places them. Each change
    // lands in one pass, every window where the page put it soon after its
    // messages, not one window a loop turn with the others sized after; the
    // page's other messages are answered in time throughout. What the
    // windows say of their sizes, shows and hides is a line or two each, under
    // the page's log budget (13 KB a change was seen: a page touring its
    // layouts every 10 s pushed the start-up lines out of the log in hours).
    void aLayoutChangeLandsInOnePassAndThePageIsStillAnswered()
    {
        QList<QPointer<Canvas>> canvases;
        std::vector<std::unique_ptr<PlacementRecorder>> recorders;
        const auto taken_down = qScopeGuard([&] { unload_sixteen(canvases, recorders); });
        load_sixteen(&canvases, &recorders, 0);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(js(QStringLiteral(R"(
            window.layout = function (n) {
                var side = Math.round(Math.sqrt(n)), width = Math.floor(640 / side), height = Math.floor(360 / side);
                var tiles = [];
                window.layoutAt = Date.now();
                for (var w = 0; w < 16; ++w) {
                    if (w < n)
                        tiles.push({id: w + 1, left: 10 + (w % side) * width, top: 10 + Math.floor(w / side) * height,
                                    width: width - 4, height: height - 4});
                    send({mesg_type: w < n ? 'video_overlay_show' : 'video_overlay_hide', video_id: w + 1});
                }
                send({mesg_type: 'video_plugins_position', video_plugins: tiles});
                window.lastTiles = tiles;
            };
            true)")).toBool());
        ping_every(20);
        QString why;
        const auto lands = [&](int tiles) {
            return waitUntil([&] {
                const QJsonArray wanted =
                    QJsonDocument::fromJson(js("JSON.stringify(window.lastTiles)").toString().toUtf8()).array();
                why.clear();
                for (int w = 0; w < 16; ++w) {
                    const QJsonObject tile = wanted.at(w).toObject();
                    const QRect place(page_origin() + QPoint(tile["left"].toInt(), tile["top"].toInt()),
                                      QSize(tile["width"].toInt(), tile["height"].toInt()));
                    if (!canvases[w] || canvases[w]->isVisible() != (w < tiles)
                        || (w < tiles && canvases[w]->geometry() != place))
                        why += QString::number(w + 1) + " ";
                }
                return why.isEmpty();
            }, 10000);
        };
        // Kept here rather than passed on to the test's output.
        auto logs = std::make_unique<LogCapture>(true, false);
        QStringList seen;
        bool landed_together = true;
        for (int tiles : {16, 4, 16, 1}) {
            QVERIFY(js(QStringLiteral("window.layout(%1); true").arg(tiles)).toBool());
            const qint64 sent = qint64(js("window.layoutAt").toDouble());
            QVERIFY2(lands(tiles), qPrintable(QStringLiteral("%1 tiles: %2 not where the page put them").arg(tiles).arg(why)));
            // Let what the change costs come in before the next, and each
            // window say its next size again (a tour waits far longer).
            QTest::qWait(1100);
            qint64 last = 0;
            for (const auto &recorder : recorders)
                last = qMax(last, recorder->last_change());
            seen << QStringLiteral("%1 tiles in %2 ms").arg(tiles).arg(last - sent);
            landed_together = landed_together && last - sent < 200;
        }
        const QList<double> pings = answered();
        const auto [slowest, p95] = PagePings::slowest_and_p95(pings);
        qint64 window_bytes = 0;
        static const QRegularExpression window_line(
            QStringLiteral("\\] Plugin \\[\\d+\\] :: (resizeEvent|Resize Done|setup_codecSize|showEvent|hide event)"));
        static const QRegularExpression display_line(QStringLiteral("\\] Display \\[[^\\]]*\\] :: Display is"));
        for (const QString &line : logs->lines())
            if (window_line.match(line).hasMatch())
                window_bytes += line.toUtf8().size() + 40;
        logs.reset();
        const QString figures = QStringLiteral("%1; %2 pings, slowest answered in %3 ms, 95 % in %4 ms; %5 bytes "
                                               "of window lines a change")
                                    .arg(seen.join(", "))
                                    .arg(pings.size())
                                    .arg(slowest, 0, 'f', 0)
                                    .arg(p95, 0, 'f', 0)
                                    .arg(window_bytes / 4);
        qInfo().noquote() << figures;
        // A line for each window's change (its size, its show or hide), not
        // four for a resize (1198 bytes a change seen, 2320 with four).
        QVERIFY2(window_bytes / 4 < 1600, qPrintable(figures));
        QVERIFY2(ostrel::test::kSlowdown != 1 || landed_together, qPrintable(figures));
        QVERIFY2(PagePings::in_time(pings), qPrintable(figures));
        QVERIFY2(pictures_at_window_sizes(recorders, &why), qPrintable(why));

        // The page spends its budget on its own log (each line of a kind
        // new, a letter apart, so each may take it below nothing) and goes
        // to 4 tiles: the windows' lines, their display threads' on being
        // shown too, are left out with the page's and counted as such.
        LogCapture spent(true, false);
        QVERIFY(js(R"(
            window.spends = 0; window.spend = function () {
                window.bridge.log('spent' + 'abcdefghijklmnop'[window.spends++ % 16] + ' ' + 'x'.repeat(8000)); };
            for (var k = 0; k < 8; ++k) window.spend();
            window.spender = setInterval(window.spend, 250);
            window.layout(4);
            true)").toBool());
        const bool landed = lands(4);
        const QStringList during = spent.lines();
        js("clearInterval(window.spender); true");
        QVERIFY2(landed, qPrintable(QStringLiteral("4 tiles: %1 not where the page put them").arg(why)));
        const int first_spent = spent.line_of(QStringLiteral(" spenta "));
        QVERIFY(first_spent >= 0);
        for (int i = first_spent; i < during.size(); ++i)
            QVERIFY2(!window_line.match(during.at(i)).hasMatch() && !display_line.match(during.at(i)).hasMatch(),
                     qPrintable(during.at(i)));
        QVERIFY(spent.waitFor(QStringLiteral("page log budget :: "), ostrel::test::scaled(15000)));
        const QStringList said = spent.matching(QStringLiteral("page log budget :: "));
        QVERIFY2(!said.filter(QStringLiteral("video window : ")).isEmpty(), qPrintable(said.join('\n')));
    }

    // A page animating sixteen tiles for a minute (six thousand messages),
    // or sending other messages as often: the log grows by well under a
    // megabyte, far from the size at which it is emptied and its start-up
    // lines lost. Positions are said by change: where each window came to
    // rest once the flood is over.
    void aFloodOfPageMessagesKeepsTheLogSmall_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("make");
        QTest::addColumn<int>("pace_ms"); // between two messages; 0: as fast as the page can
        QTest::newRow("positions of sixteen windows")
            << "video_plugins_position"
            << "var tiles = []; for (var w = 0; w < 16; ++w) tiles.push({id: w + 1, left: 10 + w * 20 + i % 37, "
               "top: 20 + i % 23, width: 200 + i % 100, height: 100 + i % 40}); "
               "return {mesg_type: 'video_plugins_position', video_plugins: tiles};"
            << 0;
        QTest::newRow("PTZ moves")
            << "ptz_control"
            << "return {mesg_type: 'ptz_control', plugin_id: 1, type: 'continuous', ptz: (i % 9) + ',0,0', "
               "sensibility: '5', action: 'move'};"
            << 0;
        QTest::newRow("texts")
            << "MESG value (string)"
            << "return 'tile ' + i + ' moved to its place in the layout of the page, with the other fifteen tiles "
               "of the wall of cameras, as the animation of the page goes on';"
            << 0;
        // A page that logs a kilobyte at each step of its animation, a
        // hundred times a second for a minute.
        QTest::newRow("1 KB lines through log()")
            << "LOG value (string)" << "return {log: 'step ' + i + ' ' + 'x'.repeat(1000)};" << 10;
        // Each answered, and its handler's lines rationed with it.
        QTest::newRow("browser lists")
            << "get_browsers_list"
            << "return {mesg_type: 'get_browsers_list', http_uri: 'https://127.0.0.1/vue?id=' + i};" << 0;
        // A hostile page: a type of its own for each message, each new.
        QTest::newRow("a new unknown type each time")
            << "unknown mesg_type"
            << "return {mesg_type: 'made_up_' + i, padding: 'x'.repeat(300)};" << 0;
    }
    void aFloodOfPageMessagesKeepsTheLogSmall()
    {
        QFETCH(QString, type);
        QFETCH(QString, make);
        QFETCH(int, pace_ms);
        const int messages = 6000;
        LogCapture logs;
        QVERIFY(js(QStringLiteral(R"(
            window.sent = 0; window.floodDone = false; window.flushed = false;
            window.bridge.signalmesg.connect(function (m) {
                if (m.mesg_type === 'available_browsers' && m.http_uri === 'flood-end')
                    window.flushed = true;
            });
            var make = function (i) { %1 };
            var burst = function () {
                for (var k = 0; k < (%3 ? 1 : 60) && window.sent < %2; ++k) {
                    var m = make(window.sent++);
                    if (typeof m === 'string') window.bridge.mesg(m);
                    else if (m.log !== undefined) window.bridge.log(m.log);
                    else send(m);
                }
                if (window.sent < %2) { setTimeout(burst, %3); return; }
                send({mesg_type: 'get_browsers_list', http_uri: 'flood-end'});
                window.floodDone = true;
            };
            burst();
            true)").arg(make).arg(messages).arg(pace_ms)).toBool());
        QVERIFY(waitUntil([&] { return js("window.flushed === true").toBool(); }, 120000 + messages * pace_ms));
        // The flood is over once the type has been quiet for a moment.
        const bool counted_said = logs.waitFor(QStringLiteral(" the flood is over"), 10000);
        // As the log file holds them: a time, a level and the quoted text.
        qint64 bytes = 0;
        for (const QString &line : logs.lines())
            bytes += line.toUtf8().size() + 40;
        qInfo("%d %s messages: %lld bytes of log", messages, qPrintable(type), bytes);
        QVERIFY2(bytes < 1000 * 1000, qPrintable(QString::number(bytes)));
        const QStringList counted = logs.matching(type + " :: ");
        QVERIFY2(counted_said && !counted.filter(QStringLiteral(" the flood is over")).isEmpty(),
                 qPrintable(counted.join('\n')));
        if (type == QLatin1String("video_plugins_position")) {
            const int i = messages - 1;
            for (int w = 0; w < 16; ++w)
                QVERIFY2(logs.contains(QStringLiteral("video_plugins_position :: %1 : %2x%3 - %4x%5")
                                           .arg(w + 1)
                                           .arg(20 + i % 23)
                                           .arg(10 + w * 20 + i % 37)
                                           .arg(200 + i % 100)
                                           .arg(100 + i % 40)),
                         qPrintable(QString::number(w + 1)));
        }
    }

    // A page opening a wall of sixteen cameras loads them all at once: the
    // load of each one is in the log, as support needs it, and so is the
    // first message of a type the bridge does not know.
    void aPageLoadingSixteenCamerasAtOnceHasEachLoadLogged()
    {
        LogCapture logs;
        const QByteArray base = QJsonDocument(load_message(0, "mjpeg", 0)).toJson(QJsonDocument::Compact);
        QVERIFY(js(QStringLiteral(R"(
            var base = %1;
            for (var id = 1; id <= 16; ++id) {
                var m = Object.assign({}, base, {video_id: id, url: '/mjpeg?cam=1&id=' + id});
                send(m);
                send({mesg_type: 'video_overlay_show', video_id: id});
            }
            send({mesg_type: 'never_heard_of', video_id: 3});
            true)").arg(QString::fromUtf8(base))).toBool());
        QVERIFY(logs.waitFor(QStringLiteral("Unknown type never_heard_of"), 20000));
        for (int id = 1; id <= 16; ++id) {
            const QString load = QStringLiteral("\"mesg_type\":\"video_overlay_load\"");
            const QString of = QStringLiteral("\"video_id\":%1,").arg(id);
            bool found = false;
            for (const QString &line : logs.matching(QStringLiteral("MESG value (jsonobject)")))
                found = found || (line.contains(load) && line.contains(of));
            QVERIFY2(found, qPrintable(QString::number(id)));
        }
        send(QJsonObject{{"mesg_type", "video_overlay_unload"}, {"video_id", -1}});
        QVERIFY(waitUntil([&] { return registry()->is_empty(); }, 20000));
    }

    // A program window open over the page (the strip settings, a message
    // box, the crash report that stays on top, the player the user works
    // in) stays above a video window the page loads or shows after it, or
    // that the main window's activation shows again: clicks meant for it
    // must not land on the video.
    void aDialogStaysAboveTheVideoWindowsShownAfterIt_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("window");
        QTest::newRow("loaded") << "load" << "dialog";
        QTest::newRow("shown again") << "show" << "dialog";
        QTest::newRow("shown by its placement") << "place" << "dialog";
        QTest::newRow("every window shown") << "show all" << "dialog";
        QTest::newRow("shown at the window's activation") << "activate" << "dialog";
        QTest::newRow("crash report, shown again") << "show" << "stays on top";
        QTest::newRow("crash report, shown by its placement") << "place" << "stays on top";
        QTest::newRow("player in use, every window shown") << "show all" << "in use";
    }
    void aDialogStaysAboveTheVideoWindowsShownAfterIt()
    {
        QFETCH(QString, how);
        QFETCH(QString, window);
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("stacking is decided by an X server: run on a private display");
        if (how != QLatin1String("load")) {
            send(load_message(7, "mjpeg", 0));
            QVERIFY(waitUntil([&] { return canvas_of(7) && canvas_of(7)->isVisible(); }, 10000));
            // Hidden by the page, or, before an activation, by a move of
            // the main window (the page's hide holds until its show).
            if (how == QLatin1String("activate"))
                m_view->event_window_move(m_window->pos(), m_window->pos());
            else
                send(QJsonObject{{"mesg_type", "video_overlay_hide"}, {"video_id", 7}});
            QVERIFY(waitUntil([&] { return !canvas_of(7)->isVisible(); }, 10000));
        }
        std::unique_ptr<QWidget> over;
        if (window == QLatin1String("dialog")) {
            over = std::make_unique<QDialog>();
            over->setWindowTitle(QStringLiteral("Configuration du bandeau"));
        } else {
            over = std::make_unique<QWidget>();
            over->setWindowTitle(QStringLiteral("Lecteur"));
            if (window == QLatin1String("stays on top"))
                over->setWindowFlag(Qt::WindowStaysOnTopHint);
        }
        over->setGeometry(QRect(page_origin() + QPoint(60, 50), QSize(200, 80)));
        over->show();
        QVERIFY(QTest::qWaitForWindowExposed(over.get(), 10000));
        if (window == QLatin1String("in use")) {
            over->activateWindow();
            QVERIFY(waitUntil([&] { return QApplication::activeWindow() == over.get(); }, 10000));
        }
        const QPoint middle = over->geometry().center();
        QVERIFY(waitUntil([&] { return QApplication::topLevelAt(middle) == over.get(); }, 10000));
        if (how == QLatin1String("load"))
            send(load_message(7, "mjpeg", 0));
        else if (how == QLatin1String("show"))
            send(QJsonObject{{"mesg_type", "video_overlay_show"}, {"video_id", 7}});
        else if (how == QLatin1String("show all"))
            send(QJsonObject{{"mesg_type", "video_overlay_show"}, {"video_id", -1}});
        else if (how == QLatin1String("activate"))
            emit m_window->event_window_activate();
        else
            send(QJsonObject{{"mesg_type", "video_plugins_position"},
                             {"video_plugins", QJsonArray{QJsonObject{
                                                   {"id", 7}, {"left", 10}, {"top", 20}, {"width", 400}, {"height", 150}}}}});
        QVERIFY(waitUntil([&] { return canvas_of(7) && canvas_of(7)->isVisible(); }, 10000));
        QVERIFY(QTest::qWaitForWindowExposed(canvas_of(7), 10000));
        QVERIFY(canvas_of(7)->geometry().contains(middle));
        // The window system has the video mapped over that point: asked
        // after a round trip, the window over the page is still what a
        // click there meets.
        QVERIFY(waitUntil([&] { return QApplication::topLevelAt(canvas_of(7)->geometry().topLeft() + QPoint(5, 5))
                                       == canvas_of(7); }, 10000));
        QCOMPARE(QApplication::topLevelAt(middle), over.get());
        send(QJsonObject{{"mesg_type", "video_overlay_unload"}, {"video_id", 7}});
        QVERIFY(waitUntil([&] { return registry()->is_empty(); }, 10000));
    }

    // A window the page hid (its tile under a menu of the page) stays hidden
    // when the main window is activated or shown again: only the page
    // brings it back (its show, or a placement of it).
    void aWindowThePageHidStaysHiddenUntilThePageShowsIt_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("main window activated") << "activate";
        QTest::newRow("main window shown again") << "show";
        QTest::newRow("placed by the page") << "place";
        QTest::newRow("all hidden, then activated") << "activate all";
    }
    void aWindowThePageHidStaysHiddenUntilThePageShowsIt()
    {
        QFETCH(QString, how);
        const auto taken_down = qScopeGuard([&] {
            if (m_view) {
                sendToClient(m_view, QJsonObject{{"mesg_type", "video_overlay_unload"}, {"video_id", -1}});
                waitUntil([&] { return !m_view || registry()->is_empty(); }, 10000);
            }
        });
        send(load_message(7, "mjpeg", 0));
        send(load_message(8, "mjpeg", 0));
        QVERIFY(waitUntil([&] {
            return canvas_of(7) && canvas_of(7)->isVisible() && canvas_of(8) && canvas_of(8)->isVisible();
        }, 10000));
        const bool all = how == QLatin1String("activate all");
        send(QJsonObject{{"mesg_type", "video_overlay_hide"}, {"video_id", all ? -1 : 7}});
        QVERIFY(waitUntil([&] { return !canvas_of(7)->isVisible(); }, 10000));
        if (how == QLatin1String("show")) {
            m_window->hide();
            QVERIFY(!canvas_of(8)->isVisible());
            m_window->show();
        } else if (how == QLatin1String("place")) {
            send(QJsonObject{{"mesg_type", "video_plugins_position"},
                             {"video_plugins", QJsonArray{QJsonObject{{"id", 7}, {"left", 30}, {"top", 40},
                                                                      {"width", 220}, {"height", 110}},
                                                          QJsonObject{{"id", 8}, {"left", 300}, {"top", 40},
                                                                      {"width", 220}, {"height", 110}}}}});
            QVERIFY(waitUntil([&] { return canvas_of(7)->size() == QSize(220, 110)
                                           && canvas_of(8)->size() == QSize(220, 110); }, 10000));
            // Placed, it is the page's again: a move of the main window
            // hides it, the activation after it brings it back.
            QVERIFY(canvas_of(7)->isVisible());
            m_view->event_window_move(m_window->pos(), m_window->pos());
            QVERIFY(!canvas_of(7)->isVisible());
            emit m_window->event_window_activate();
            QVERIFY(canvas_of(7)->isVisible() && canvas_of(8)->isVisible());
            return;
        } else {
            emit m_window->event_window_activate();
        }
        QCOMPARE(canvas_of(8)->isVisible(), !all);
        QVERIFY(!canvas_of(7)->isVisible());
        // Shown by the page, it comes back with the main window again.
        send(QJsonObject{{"mesg_type", "video_overlay_show"}, {"video_id", all ? -1 : 7}});
        QVERIFY(waitUntil([&] { return canvas_of(7)->isVisible() && canvas_of(8)->isVisible(); }, 10000));
        m_window->hide();
        m_window->show();
        QVERIFY(canvas_of(7)->isVisible());
    }

    void reloadingAnIdReplacesItsWindow()
    {
        send(load_message(4, "mjpeg", 0));
        QVERIFY(waitUntil([&] { return states(4).contains("connected"); }, 30000));
        QPointer<Canvas> first = canvas_of(4);
        clear_page();
        send(load_message(4, "h264", 300));
        QVERIFY(waitUntil([&] { return states(4).contains("connected"); }, 30000));
        QVERIFY(first.isNull());
        QCOMPARE(registry()->plugin_ids(), QList<int>({4}));
        QCOMPARE(canvas_of(4)->get_codec(), QStringLiteral("h264"));
        const QStringList seen = states(4);
        // The old window says goodbye before the new one connects.
        QVERIFY2(seen.indexOf("disconnecting") < seen.indexOf("connecting"), qPrintable(seen.join(',')));
    }

    void aPlaybackResumesAtTheReloadTime()
    {
        registry()->set_reload_timestamp(QStringLiteral("2026-03-02 08:30:00.000"));
        QJsonObject m = load_message(5, "h264", 0);
        m["url"] = "/h264?x=1&starttime=20260301120000&speed=1&playback=1&id=5";
        send(m);
        QVERIFY(waitUntil([&] { return canvas_of(5) != nullptr; }, 10000));
        QCOMPARE(registry()->find_plugin(5)->url(),
                 QStringLiteral("/h264?x=1&starttime=20260302083000&speed=1&playback=1&id=5"));
        // The page's playback video (id 666) forgets the time for what follows.
        m = load_message(666, "h264", 0);
        m["url"] = "/h264?x=1&starttime=20260301120000&playback=1&id=666";
        send(m);
        QVERIFY(waitUntil([&] { return canvas_of(666) != nullptr; }, 10000));
        QVERIFY(registry()->reload_timestamp().isEmpty());
        QCOMPARE(registry()->find_plugin(666)->url(), m["url"].toString());
    }

    void playbackTimeRewrite_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("stamp");
        QTest::addColumn<QString>("expected");
        QTest::newRow("only the item's value changes")
            << "/playback?x=1&starttime=20260301120000&speed=1" << "2026-03-02 08:30:00.000"
            << "/playback?x=1&starttime=20260302083000&speed=1";
        QTest::newRow("an item that opens the query keeps the path")
            << "/playback?starttime=20260301120000&speed=1" << "2026-03-02 08:30:00.000"
            << "/playback?starttime=20260302083000&speed=1";
        QTest::newRow("the same text elsewhere stays")
            << "/playback?note=starttime=20260301120000&x=1&starttime=20260301120000" << "2026-03-02 08:30:00.000"
            << "/playback?note=starttime=20260301120000&x=1&starttime=20260302083000";
        QTest::newRow("a local clock change does not void the time")
            << "/playbacksync?a=1&starttime=1" << "2026-03-29 02:30:00.000"
            << "/playbacksync?a=1&starttime=20260329023000";
        QTest::newRow("no starttime item") << "/playback?x=1" << "2026-03-02 08:30:00.000" << QString();
        QTest::newRow("a time that does not parse") << "/playback?x=1&starttime=1" << "hier" << QString();
        QTest::newRow("not a playback") << "/live?starttime=1" << "2026-03-02 08:30:00.000" << QString();
    }
    void playbackTimeRewrite()
    {
        QFETCH(QString, url);
        QFETCH(QString, stamp);
        QFETCH(QString, expected);
        QCOMPARE(JsInterface::playback_url_at(url, stamp), expected);
    }

    void aLoadWhileTheWindowIsHiddenRegistersWithoutShowing()
    {
        m_window->hide();
        send(load_message(6, "mjpeg", 0));
        QVERIFY(waitUntil([&] { return canvas_of(6) != nullptr; }, 10000));
        QVERIFY(!canvas_of(6)->isVisible());
        m_window->show();
    }

    void leavingThePageOrClosingTheTabTearsEverythingDown()
    {
        LogCapture logs;
        send(load_message(1, "mjpeg", 0));
        send(load_message(2, "h264", 300));
        QVERIFY(waitUntil([&] { return canvas_of(1) && canvas_of(2) && canvas_of(2)->get_display_thread(); }, 20000));
        QPointer<Canvas> one = canvas_of(1);
        QPointer<Canvas> two = canvas_of(2);
        m_view->load(m_server.url("/other"));
        QVERIFY(waitUntil([&] { return one.isNull() && two.isNull(); }, 20000));
        // The windows go when the address changes; the other page is let
        // finish before the next load, so that load is not the one cut short.
        QVERIFY(waitUntil([&] { return js("document.body !== null && document.body.textContent === 'autre'").toBool(); },
                          30000));
        QVERIFY(registry()->is_empty());
        const int unload = logs.line_of("[INFO] Web View :: unload all plugins");
        QVERIFY(unload >= 0);
        QVERIFY(unload < logs.line_of("destroy all video plugins :: signal stop :: id 1"));
        QVERIFY(logs.line_of("signal stop :: id 2") < logs.line_of("[INFO] VideoPlugin :: destroy 1"));

        // Back on the page, a tab that closes takes its windows with it.
        m_view->load(m_server.url("/page"));
        QVERIFY(waitUntil([&] { return js("window.ready === true").toBool(); }, 30000));
        send(load_message(3, "h264", 300));
        QVERIFY(waitUntil([&] { return canvas_of(3) && canvas_of(3)->is_first_frame_shown(); }, 30000));
        QPointer<Canvas> three = canvas_of(3);
        QPointer<new_display_thread> thread = three->get_display_thread();
        logs.clear();
        m_window->tab_widget()->closeTab(m_window->tab_widget()->indexOf(m_view));
        QVERIFY(three.isNull());
        QVERIFY(thread.isNull());
        QVERIFY(waitUntil([&] { return m_view.isNull(); }, 10000));
        QVERIFY(logs.line_of("close tab :: unload all plugins") < logs.line_of("[INFO] VideoPlugin :: destroy 3"));
    }

    void aPageOfAnotherSiteCannotUseTheSession()
    {
        TestHttpServer foreign;
        QVERIFY(foreign.listen(QHostAddress(QStringLiteral("127.0.0.2"))));
        QByteArray foreign_page = kPage;
        foreign_page.replace("var kwusersession", "var othersession");
        foreign.on("GET", "/page", HttpReply::html(foreign_page));
        foreign.on("GET", "/event", HttpReply::ok("ok"));
        QVERIFY(waitUntil([&] { return !m_view->get_session_id().isEmpty(); }, 10000));
        m_view->load(foreign.url("/page"));
        QVERIFY(waitUntil([&] { return js("window.ready === true && location.hostname === '127.0.0.2'").toBool(); },
                          30000));
        LogCapture logs;
        QJsonObject load = load_message(4, "h264", 0);
        load.insert("eventurl", foreign.url("/event").toString());
        send(load);
        QVERIFY(logs.waitFor("[WARN] JSInterface :: video_overlay_load :: sent by http://127.0.0.2:"));
        send(QJsonObject{{"mesg_type", "video_overlay_snapshot"}, {"snapshot_type", "full"}, {"video_id", 4},
                         {"snapshot_upload_uri", "/bin/upload.php"}});
        QVERIFY(logs.waitFor("[WARN] JSInterface :: video_overlay_snapshot :: sent by http://127.0.0.2:"));
        QVERIFY(!registry()->contains(4));
        QVERIFY(!logs.contains("plugin not found"));
        QVERIFY(foreign.requests("/event").isEmpty());

        // Back on the server's page the same message is served.
        m_view->load(m_server.url("/page"));
        QVERIFY(waitUntil([&] { return js("window.ready === true && location.hostname === '127.0.0.1'").toBool(); },
                          30000));
        QVERIFY(waitUntil([&] { return !m_view->get_session_id().isEmpty(); }, 20000));
        send(load_message(4, "h264", 0));
        QVERIFY(waitUntil([&] { return registry()->contains(4); }, 10000));
    }

    void snapshotsGoToTheirPluginWithTheUploadAddress()
    {
        LogCapture logs;
        send(load_message(2, "mjpeg", 0));
        QVERIFY(waitUntil([&] { return canvas_of(2) != nullptr; }, 10000));
        VideoPlugin *plugin = registry()->find_plugin(2);
        QSignalSpy full(plugin, &VideoPlugin::snapshot_full);
        QSignalSpy shown(plugin, &VideoPlugin::snapshot);
        send(QJsonObject{{"mesg_type", "video_overlay_snapshot"}, {"snapshot_type", "full"}, {"video_id", 2},
                         {"snapshot_upload_uri", "/bin/upload.php"}});
        QVERIFY(waitUntil([&] { return full.count() == 1; }, 5000));
        QCOMPARE(full.at(0).at(1).toString(), m_server.urlString("/bin/upload.php"));
        send(QJsonObject{{"mesg_type", "video_overlay_snapshot"}, {"snapshot_type", "Full"}, {"video_id", 2}});
        QVERIFY(waitUntil([&] { return shown.count() == 1; }, 5000));
        send(QJsonObject{{"mesg_type", "video_overlay_snapshot"}, {"video_id", 99}});
        QVERIFY(logs.waitFor("[ERROR] JSInterface :: snapshot :: plugin not found"));
        // A path naming another host is refused before the canvas sees it.
        send(QJsonObject{{"mesg_type", "video_overlay_snapshot"}, {"snapshot_type", "full"}, {"video_id", 2},
                         {"snapshot_upload_uri", "//127.0.0.2/bin/upload.php"}});
        QVERIFY(logs.waitFor("[ERROR] JSInterface :: snapshot :: upload path refused"));
        QCOMPARE(full.count(), 1);
    }

    void aPageSnapshotIsUploadedByTheCanvas()
    {
        m_server.on("POST", "/bin/upload.php", HttpReply::ok("ok"));
        send(load_message(3, "mjpeg", 0));
        QVERIFY(waitUntil([&] { return canvas_of(3) && canvas_of(3)->is_first_frame_shown(); }, 15000));
        const int before = m_server.requestCount(QStringLiteral("/bin/upload.php"));
        send(QJsonObject{{"mesg_type", "video_overlay_snapshot"}, {"snapshot_type", "full"}, {"video_id", 3},
                         {"snapshot_upload_uri", "/bin/upload.php?kind=full"}});
        QVERIFY(waitUntil([&] { return m_server.requestCount(QStringLiteral("/bin/upload.php")) > before; }, 10000));
        const HttpRequest r = m_server.requests(QStringLiteral("/bin/upload.php")).last();
        QCOMPARE(r.method, QByteArray("POST"));
        QVERIFY(r.header("cookie").startsWith("PHPSESSID="));
        QVERIFY(r.header("content-type").startsWith("multipart/form-data"));
        QVERIFY(r.body.contains("name=\"kind\""));
        QVERIFY(r.body.contains("filename=\"test.jpg\""));
    }

    void pageTextReachesTheLogWithoutSecrets()
    {
        LogCapture logs;
        QVERIFY(js("window.bridge.log('ouvert https://127.0.0.1/x?PHPSESSID=s3ss-log&a=1'); "
                   "window.bridge.mesg('https://127.0.0.1/y?key=k3y-log'); "
                   "send({mesg_type: 'nothing_known', password: 'pw-log', sessionid: 's3ss-json'})").toBool());
        QVERIFY(logs.waitFor("[ERROR] JSInterface :: Unknown type nothing_known"));
        QVERIFY(logs.contains("LOG value (string) ouvert https://127.0.0.1/x?"));
        for (const char *secret : {"s3ss-log", "k3y-log", "pw-log", "s3ss-json"})
            QVERIFY2(!logs.contains(secret), secret);
    }

    // A page that names a vendor camera's own interface gets that driver,
    // and its joystick moves reach the camera.
    void directPtzKeysBuildTheVendorDriver_data()
    {
        QTest::addColumn<FakePtzCamera::Vendor>("vendor");
        QTest::addColumn<QString>("driver");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("stopLine");
        QTest::addColumn<QByteArray>("stopBody");
        QTest::newRow("axis") << FakePtzCamera::Vendor::Axis << "Axis" << "AxisPtz"
            << "GET /axis-cgi/com/ptz.cgi?continuouspantiltmove=20,-10&continuouszoommove=0&camera=2" << QByteArray()
            << "GET /axis-cgi/com/ptz.cgi?continuouspantiltmove=0,0&continuouszoommove=0&camera=2" << QByteArray();
        QTest::newRow("hanwha") << FakePtzCamera::Vendor::Hanwha << "hanwha" << "Hanwhaptz"
            << "GET /stw-cgi/ptzcontrol.cgi?msubmenu=continuous&action=control&Pan=20&Tilt=-10&NormalizedSpeed=True&Channel=2"
            << QByteArray() << "GET /stw-cgi/ptzcontrol.cgi?msubmenu=stop&action=control&OperationType=All&Channel=2"
            << QByteArray();
        QTest::newRow("hik") << FakePtzCamera::Vendor::Hik << "HIK" << "HikPtz" << "PUT /ISAPI/PTZCtrl/channels/2/continuous"
            << QByteArray("<PTZData><pan>20</pan><tilt>-10</tilt><zoom>0</zoom></PTZData>")
            << "PUT /ISAPI/PTZCtrl/channels/2/continuous"
            << QByteArray("<PTZData><pan>0</pan><tilt>0</tilt><zoom>0</zoom></PTZData>");
    }
    void directPtzKeysBuildTheVendorDriver()
    {
        QFETCH(FakePtzCamera::Vendor, vendor);
        QFETCH(QString, driver);
        QFETCH(QString, className);
        QFETCH(QString, line);
        QFETCH(QByteArray, body);
        QFETCH(QString, stopLine);
        QFETCH(QByteArray, stopBody);
        LogCapture logs;
        FakePtzCamera cam(vendor);
        QVERIFY(cam.start());
        QJsonObject load = load_message(6, "mjpeg", 0);
        load.remove("onvif_password");
        load.insert("direct_ptz_driver", driver);
        load.insert("direct_ptz_ip", cam.host());
        load.insert("direct_ptz_port", cam.port().toInt());
        load.insert("direct_ptz_user", "admin");
        load.insert("direct_ptz_password", "s3cret");
        load.insert("direct_ptz_speed_ratio", 1);
        load.insert("direct_ptz_channel", 2);
        send(load);
        QVERIFY(waitUntil([&] { return canvas_of(6) && canvas_of(6)->get_native_ptz(); }, 10000));
        QCOMPARE(QString(canvas_of(6)->get_native_ptz()->metaObject()->className()), className);
        QVERIFY(canvas_of(6)->is_direct_ptz_usable());
        send(QJsonObject{{"mesg_type", "ptz_control"}, {"plugin_id", 6}, {"type", "continuous"}, {"ptz", "20,-10,0"}});
        QVERIFY(waitUntil([&] { return cam.requestLines().contains(line); }, 10000));
        for (const HttpRequest &r : cam.commands())
            if (FakePtzCamera::requestLine(r) == line)
                QCOMPARE(r.body, body);
        QVERIFY(!logs.contains("s3cret"));
        // The page goes without a stop: the camera still gets one, and it is
        // the last thing it hears.
        QVERIFY(waitUntil([&] { return canvas_of(6)->get_native_ptz()->is_request_finished(); }, 10000));
        const int before = int(cam.commands().size());
        send(QJsonObject{{"mesg_type", "video_overlay_unload"}, {"video_id", 6}});
        QVERIFY(waitUntil([&] { return !canvas_of(6); }, 10000));
        QVERIFY(waitUntil([&] { return cam.commands().size() > before; }, 5000));
        QCOMPARE(FakePtzCamera::requestLine(cam.commands().last()), stopLine);
        QCOMPARE(cam.commands().last().body, stopBody);
    }

    // Whatever sizes the page sends, the windows it gets fit the screens: a
    // window the size the page asks would take gigabytes of memory.
    void hugeSizesFromThePageGiveWindowsTheScreensHold_data()
    {
        QTest::addColumn<double>("size");
        QTest::newRow("40000") << 40000.0;
        QTest::newRow("1e308") << 1e308;
        QTest::newRow("-1e308") << -1e308;
    }
    void hugeSizesFromThePageGiveWindowsTheScreensHold()
    {
        QFETCH(double, size);
        QRect area;
        for (QScreen *screen : QGuiApplication::screens())
            area |= screen->availableGeometry();
        QVERIFY(!area.isEmpty());
        const auto fits = [&](const QRect &window) {
            return window.width() <= area.width() && window.height() <= area.height()
                   && window.left() >= area.left() - window.width() && window.left() <= area.right() + 1
                   && window.top() >= area.top() - window.height() && window.top() <= area.bottom() + 1;
        };
        QJsonObject load = load_message(4, "mjpeg", 0);
        load["width"] = size;
        load["height"] = size;
        load["left"] = size;
        send(load);
        QVERIFY(waitUntil([&] { return canvas_of(4) != nullptr; }, 10000));
        QVERIFY2(fits(canvas_of(4)->geometry()), qPrintable(QStringLiteral("%1x%2").arg(canvas_of(4)->width())
                                                                 .arg(canvas_of(4)->height())));
        if (size > 0)
            QCOMPARE(canvas_of(4)->size(), area.size());

        // Placed back at an ordinary size, then again past every screen.
        send(QJsonObject{{"mesg_type", "video_plugins_position"},
                         {"video_plugins", QJsonArray{QJsonObject{
                                               {"id", 4}, {"left", 5}, {"top", 6}, {"width", 200}, {"height", 100}}}}});
        QVERIFY(waitUntil([&] { return canvas_of(4)->size() == QSize(200, 100); }, 5000));
        send(QJsonObject{{"mesg_type", "video_plugins_position"},
                         {"video_plugins", QJsonArray{QJsonObject{
                                               {"id", 4}, {"left", size}, {"top", size}, {"width", size},
                                               {"height", size}}}}});
        QVERIFY(waitUntil([&] { return canvas_of(4)->size() != QSize(200, 100); }, 5000) || size < 0);
        QVERIFY2(fits(canvas_of(4)->geometry()), qPrintable(QStringLiteral("%1x%2").arg(canvas_of(4)->width())
                                                                 .arg(canvas_of(4)->height())));
        send(QJsonObject{{"mesg_type", "video_overlay_unload"}, {"video_id", 4}});
        QVERIFY(waitUntil([&] { return registry()->is_empty(); }, 10000));
    }

    void aWindowThatCannotBePlacedIsDropped()
    {
        // A view outside any tab widget: nothing could own or remove the window.
        LogCapture logs;
        WebView lone(false, QString(), nullptr, false);
        lone.init_web_channel();
        QSignalSpy loaded(&lone, &QWebEngineView::loadFinished);
        lone.load(m_server.url("/page"));
        QVERIFY(waitUntil([&] { return loaded.count() > 0; }, 30000));
        lone.js_interface_object()->mesg(load_message(3, "mjpeg", 0));
        QVERIFY(lone.get_plugin_controller()->is_empty());
        QVERIFY(logs.contains("plugin dropped"));
        QVERIFY(logs.contains("[INFO] VideoPlugin :: destroy 3"));
        // Ids the page cannot mean give the default.
        QJsonObject huge = load_message(5, "mjpeg", 0);
        huge["video_id"] = 3e10;
        bridge_of_view()->mesg(huge);
        QVERIFY(registry()->contains(-1));
        bridge_of_view()->mesg(QJsonObject{{"mesg_type", "video_overlay_unload"}, {"video_id", 3e10}});
        QVERIFY(registry()->contains(-1));
        bridge_of_view()->mesg(QJsonObject{{"mesg_type", "video_overlay_unload"}, {"video_id", -1}});
        QVERIFY(registry()->is_empty());
    }

    void hundredLoadsAndUnloadsLeaveNoThreadBehind()
    {
        JsInterface *bridge = m_view->js_interface_object();
        QVERIFY(bridge);
        // One warm-up cycle: the decoders and the network layer keep their
        // own pools, made once per process.
        bridge->mesg(load_message(8, "h264", 0));
        QVERIFY(waitUntil([&] { return canvas_of(8) && canvas_of(8)->is_first_frame_shown(); }, 30000));
        bridge->mesg(QJsonObject{{"mesg_type", "video_overlay_unload"}, {"video_id", 8}});
        spin(500);
        const int before = thread_count();
        const double memory_before = resident_mib();
        for (int round = 0; round < 100; ++round) {
            const int buffer = round % 2 ? 300 : 0;
            bridge->mesg(load_message(8, round % 3 ? "h264" : "mjpeg", buffer));
            QVERIFY(canvas_of(8));
            // Some cycles end while connecting, some while playing.
            if (round % 10 == 0)
                QVERIFY2(waitUntil([&] { return canvas_of(8)->is_first_frame_shown(); }, 30000),
                         qPrintable(QString("round %1").arg(round)));
            else
                spin(round % 4 * 10);
            bridge->mesg(QJsonObject{{"mesg_type", "video_overlay_unload"}, {"video_id", 8}});
            QVERIFY(registry()->is_empty());
        }
        // Threads the parsers leave to finish on their own go soon after.
        QVERIFY2(waitUntil([&] { return thread_count() <= before; }, 20000),
                 qPrintable(QString("%1 threads before, %2 after").arg(before).arg(thread_count())));
        // Pictures, decoders and buffers go with each window: a hundred
        // cycles leave the process about the size it was (allocator slack only).
        const double grown = resident_mib() - memory_before;
        qInfo("resident memory: %.1f MiB before, %+.1f MiB after 100 cycles", memory_before, grown);
        QVERIFY2(grown < 64.0, qPrintable(QString::number(grown)));
    }
};
OSTREL_TEST(TestPageOverlay)

#include "tst_page_overlay.moc"
