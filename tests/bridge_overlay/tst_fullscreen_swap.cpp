/*
 * Drives a video window into full screen and out again against a local server with two live MJPEG
 * cameras, 320x180 at /light and 640x360 at /best. Each test has make_sd put video 7 in a registry
 * of its own, waits for its first picture, then double-clicks its canvas. The registry must then
 * hold a shadow for that id, which either takes over the screen or is dropped when its time runs
 * out.
 */
#include "bridge/PluginController.h"
#include "bridge/VideoPlugin.h"
#include "canvas/Canvas.h"
#include "support/LiveCameraStream.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QtTest>

using namespace ostrel::test;

namespace {

// sendEvent delivers before it returns, so callers can check the window's new state on the next
// line. It does not take the event over, which is why the event can live on the stack.
void double_click(QWidget *w)
{
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    QMouseEvent e(QEvent::MouseButtonDblClick, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                  Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

} // namespace

// Full screen on a window with a better stream: the shadow on that stream
// takes over once it shows a picture, and leaving full screen brings the
// light window back.
class TestBestStreamSwap : public QObject
{
    Q_OBJECT
private:
    TestHttpServer m_server;
    LiveCameraStream m_light;
    LiveCameraStream m_best;

    // The server's port is read here, so the server must already be listening. The better stream's
    // address and codec are set before the display is made and started.
    VideoPlugin *make_sd(PluginController &registry, const QString &best)
    {
        auto *sd = new VideoPlugin(QStringLiteral("mjpeg"), QStringLiteral("127.0.0.1"), QStringLiteral("http"),
                                   QStringLiteral("/light?id=7"), 7, 180, 320, 10, 10, int(m_server.port()));
        sd->set_best_stream_url(best);
        sd->set_best_stream_codec(QStringLiteral("mjpeg"));
        sd->set_videobuffer(0);
        registry.add_plugin(7, sd);
        sd->create_display(nullptr, QRect(0, 0, 800, 600), true);
        sd->set_stream_start(true);
        return sd;
    }

private slots:
    // A failed check here makes Qt Test skip the tests, which could not show a picture without
    // both cameras.
    void initTestCase()
    {
        QVERIFY(m_server.listen());
        QVERIFY(m_light.prepare(VideoCodec::Mjpeg, 320, 180));
        QVERIFY(m_best.prepare(VideoCodec::Mjpeg, 640, 360));
        m_light.serve(m_server, QStringLiteral("/light"));
        m_best.serve(m_server, QStringLiteral("/best"));
        m_light.start(25);
        m_best.start(25);
    }
    void cleanupTestCase()
    {
        m_light.stop();
        m_best.stop();
    }

    void swapsToTheBetterStreamAndBack()
    {
        PluginController registry;
        VideoPlugin *sd = make_sd(registry, QStringLiteral("/best?id=7"));
        Canvas *light = sd->canvas();
        QVERIFY(waitUntil([&] { return light->is_first_frame_shown(); }, 15000));
        // Taken before the double click, to check later that the light window got its old place
        // back.
        const QRect normal = light->geometry();
        double_click(light);
        QVERIFY(light->is_fullscreen());
        QVERIFY(registry.hd_shadow(7));
        QVERIFY(registry.has_shadow_timer(7));
        // The shadow shows its first picture, then stands in front.
        QVERIFY(waitUntil([&] { return !light->isVisible(); }, 10000));
        VideoPlugin *hd = registry.hd_shadow(7);
        QVERIFY(hd && hd->canvas());
        QVERIFY(!registry.has_shadow_timer(7));
        QVERIFY(hd->canvas()->is_fullscreen());
        QVERIFY(hd->canvas()->is_hd_shadow());
        // 640 is the width of the /best camera, the light one being 320 wide: the picture in front
        // does come from the better stream.
        QCOMPARE(hd->canvas()->get_codec_width(), 640);
        QVERIFY(!light->is_fullscreen());
        QCOMPARE(light->geometry(), normal);
        // Leaving full screen on the shadow: the light window returns.
        double_click(hd->canvas());
        // The shadow's removal is waited for, as it need not be over when the double click
        // returns.
        QVERIFY(waitUntil([&] { return registry.hd_shadow(7) == nullptr; }, 5000));
        QVERIFY(light->isVisible());
        QVERIFY(!light->is_fullscreen());
    }

    void aSilentBetterStreamIsDroppedAfterItsTime()
    {
        LogCapture logs;
        m_server.on("GET", "/silent", HttpReply::stalled());
        PluginController registry;
        VideoPlugin *sd = make_sd(registry, QStringLiteral("/silent?id=7"));
        Canvas *light = sd->canvas();
        QVERIFY(waitUntil([&] { return light->is_first_frame_shown(); }, 15000));
        double_click(light);
        QVERIFY(registry.hd_shadow(7));
        // The wait of 8000 ms leaves room beyond the 3000 ms after which the shadow is given up.
        QVERIFY(logs.waitFor(QStringLiteral("best stream timeout :: HD shadow did not emit stream_ready within 3000 ms"),
                             8000));
        QVERIFY(registry.hd_shadow(7) == nullptr);
        QVERIFY(light->isVisible());
        // Unlike after a swap, the light window is still the one in full screen, so the next
        // double click goes to it.
        QVERIFY(light->is_fullscreen());
        // Leaving full screen afterwards finds no shadow to throw away.
        double_click(light);
        QVERIFY(!light->is_fullscreen());
        QVERIFY(registry.hd_shadow(7) == nullptr);
    }
};
OSTREL_TEST(TestBestStreamSwap)

#include "tst_fullscreen_swap.moc"
