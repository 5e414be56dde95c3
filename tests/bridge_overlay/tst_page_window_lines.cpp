#include "app/BrowserApplication.h"
#include "bridge/PageMessageLog.h"
#include "bridge/PluginController.h"
#include "bridge/VideoPlugin.h"
#include "browser/MainWindow.h"
#include "browser/WebView.h"
#include "canvas/Canvas.h"
#include "support/BridgePage.h"
#include "support/CheckedServer.h"
#include "support/LiveCameraStream.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"

#include "LiveTiles.h"
#include "PlacementRecorder.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>
#include <QtTest>

#include <memory>
#include <vector>

using namespace ostrel::test;

namespace {

const QByteArray kPage = bridgePage("Vidéo", "S355-LINES", "vidéo", "margin:0");

// A window's lines on being hidden and shown: its canvas's and its display
// thread's.
const QRegularExpression kWindowLine(
    QStringLiteral("\\] (Plugin \\[\\d+\\] :: (showEvent|hide event)|Display \\[[^\\]]*\\] :: Display is)"));

} // namespace

// What a page's video windows say of being hidden and shown, under the
// page's log budget however fast the page toggles them.
class TestPageWindowLines : public QObject
{
    Q_OBJECT
    TestHttpServer m_server;
    LiveCameraStream m_mjpeg;
    QPointer<MainWindow> m_window;
    QPointer<WebView> m_view;

    QVariant js(const QString &script) { return pageJs(m_view, script); }
    void send(const QJsonObject &message)
    {
        QVERIFY2(sendToClient(m_view, message), QJsonDocument(message).toJson(QJsonDocument::Compact).constData());
    }
    Canvas *canvas_of(int id)
    {
        VideoPlugin *p = m_view->get_plugin_controller()->find_plugin(id);
        return p ? p->canvas() : nullptr;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_server.listen());
        QVERIFY(passConnectionCheck(m_server));
        QVERIFY(m_mjpeg.prepare(VideoCodec::Mjpeg, 320, 180));
        m_mjpeg.serve(m_server, QStringLiteral("/mjpeg"));
        m_mjpeg.start(25);
        m_server.on("GET", "/page", HttpReply::html(kPage));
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
        m_mjpeg.stop();
    }

    // Sixteen windows hidden and shown by their page a hundred times a
    // second for five seconds: their lines take no more than the page's
    // budget lets through in that time, and, the budget back, the next hide
    // of one window is said whole, its canvas's line and its thread's.
    void aPageTogglingItsWindowsKeepsTheirLinesWithinItsBudget()
    {
        std::vector<std::unique_ptr<PlacementRecorder>> recorders;
        QList<QPointer<Canvas>> canvases;
        const auto taken_down = qScopeGuard([&] {
            if (m_view)
                pageJs(m_view, "clearInterval(window.toggler); true");
            for (int w = 0; w < canvases.size(); ++w)
                if (canvases[w])
                    canvases[w]->removeEventFilter(recorders[w].get());
            if (m_view) {
                sendToClient(m_view, QJsonObject{{"mesg_type", "video_overlay_unload"}, {"video_id", -1}});
                waitUntil([&] { return !m_view || m_view->get_plugin_controller()->is_empty(); }, 20000);
            }
        });
        for (int id = 1; id <= 16; ++id)
            send(LiveTiles::load(m_server.port(), id, QRect(10 + 110 * ((id - 1) % 4), 20 + 60 * ((id - 1) / 4), 100, 50)));
        QVERIFY(waitUntil([&] {
            for (int id = 1; id <= 16; ++id)
                if (!canvas_of(id) || !canvas_of(id)->isVisible() || canvas_of(id)->front_picture().isNull())
                    return false;
            return true;
        }, 30000));
        for (int id = 1; id <= 16; ++id) {
            canvases << canvas_of(id);
            recorders.push_back(std::make_unique<PlacementRecorder>(0));
            canvases.last()->installEventFilter(recorders.back().get());
        }
        // The loads' own lines have had their turn: the budget is whole.
        QTest::qWait(int(1000 * PageMessageLog::kBudgetBurstBytes / PageMessageLog::kBudgetBytesPerSecond) + 500);

        LogCapture logs(true, false);
        QElapsedTimer flood;
        flood.start();
        QVERIFY(js(R"(
            window.toggles = 0;
            window.toggler = setInterval(function () {
                var type = window.toggles++ % 2 ? 'video_overlay_show' : 'video_overlay_hide';
                for (var w = 1; w <= 16; ++w)
                    send({mesg_type: type, video_id: w});
            }, 10);
            true)").toBool());
        QTest::qWait(5000);
        QVERIFY(js("clearInterval(window.toggler); true").toBool());
        const qint64 flood_ms = flood.elapsed();
        // The page's lines while it toggled: its messages, their handlers'
        // lines, its windows'; each costs its text and its overhead.
        const QStringList during = logs.lines();
        qint64 page_bytes = 0;
        qint64 window_bytes = 0;
        int window_lines = 0;
        for (const QString &line : during) {
            const bool window = kWindowLine.match(line).hasMatch();
            if (window || line.contains(QLatin1String("] JSInterface :: ")))
                page_bytes += line.toUtf8().size() + PageMessageLog::kLineOverheadBytes;
            if (window) {
                window_bytes += line.toUtf8().size() + PageMessageLog::kLineOverheadBytes;
                ++window_lines;
            }
        }
        // What the budget kept out is said once it is whole again.
        QVERIFY(logs.waitFor(QStringLiteral("page log budget :: "), scaled(20000)));
        int hides = 0;
        for (const auto &recorder : recorders)
            hides += int(recorder->hidden.size());
        const QStringList said = logs.matching(QStringLiteral("page log budget :: "));
        const QString figures = QStringLiteral("%1 hides in %2 ms; page lines %3 bytes, %4 window lines, %5 bytes; said: %6")
                                    .arg(hides)
                                    .arg(flood_ms)
                                    .arg(page_bytes)
                                    .arg(window_lines)
                                    .arg(window_bytes)
                                    .arg(said.join('\n'));
        // A flood it was: every window went and came back again and again,
        // and the budget kept their lines out too.
        QVERIFY2(hides >= 16 * 4, qPrintable(figures));
        QVERIFY2(!said.filter(QStringLiteral("video window : ")).isEmpty(), qPrintable(figures));
        // A line is never written half: the one that took the budget below
        // nothing is the most it is over.
        QVERIFY2(page_bytes <= PageMessageLog::kBudgetBurstBytes + PageMessageLog::kReservedBytes
                                   + PageMessageLog::kBudgetBytesPerSecond * flood_ms / 1000,
                 qPrintable(figures));

        // The budget whole again, one window hidden once is said whole.
        send(QJsonObject{{"mesg_type", "video_overlay_show"}, {"video_id", -1}});
        QVERIFY(waitUntil([&] {
            for (int id = 1; id <= 16; ++id)
                if (!canvas_of(id)->isVisible())
                    return false;
            return true;
        }, 10000));
        QTest::qWait(int(1000 * PageMessageLog::kBudgetBurstBytes / PageMessageLog::kBudgetBytesPerSecond) + 500);
        logs.clear();
        send(QJsonObject{{"mesg_type", "video_overlay_hide"}, {"video_id", 5}});
        QVERIFY(waitUntil([&] { return !canvas_of(5)->isVisible(); }, 10000));
        QVERIFY2(logs.waitFor(QStringLiteral("Display is hidden"), 5000), qPrintable(logs.lines().join('\n')));
        QVERIFY(logs.contains(QStringLiteral("] Plugin [5] :: hide event")));
        QVERIFY(!logs.contains(QStringLiteral("page log budget :: ")));
    }
};

OSTREL_TEST(TestPageWindowLines)
#include "tst_page_window_lines.moc"
