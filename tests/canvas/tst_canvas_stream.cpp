#include "app/Http_singleton.h"
#include "canvas/Canvas.h"
#include "live/Frame.h"
#include "live/FrameQueue.h"
#include "live/PictureBudget.h"
#include "onvif/Onvif.h"
#include "ptz/PtzCtrlWeb.h"
#include "support/PixelBytes.h"
#include "support/FakeOnvifCamera.h"
#include "support/LiveCameraStream.h"
#include "support/LogCapture.h"
#include "support/MediaFixtures.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"

#include <QNetworkProxy>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

extern "C" {
#include <libavutil/frame.h>
}

using namespace ostrel::test;

namespace {

QStringList texts(const QSignalSpy &spy)
{
    QStringList out;
    for (const QList<QVariant> &args : spy)
        out << args.at(0).toString();
    return out;
}

void aim_at(Canvas &c, const TestHttpServer &server, const QString &request, const QByteArray &codec,
            int buffer)
{
    c.setup_parameters(QStringLiteral("http"), QStringLiteral("127.0.0.1"), QString::number(server.port()),
                       QStringLiteral("-1"), request);
    c.set_codec(QString::fromLatin1(codec));
    c.set_videobuffer(buffer);
}

QImage image_of(const QByteArray &bgra, int w, int h)
{
    return QImage(reinterpret_cast<const uchar *>(bgra.constData()), w, h, w * 4, QImage::Format_RGB32).copy();
}

} // namespace

// A canvas against a real multipart stream: start at the first paint, the
// states the owner sees, the picture itself, restarts and the stop.
class TestCanvasStream : public QObject
{
    Q_OBJECT
    TestHttpServer m_server;
    LiveCameraStream m_h264;
    LiveCameraStream m_mjpeg;

private slots:
    void initTestCase()
    {
        QVERIFY(m_server.listen());
        QVERIFY(m_h264.prepare(VideoCodec::H264, 320, 180));
        QVERIFY(m_mjpeg.prepare(VideoCodec::Mjpeg, 320, 180));
        m_h264.serve(m_server, QStringLiteral("/h264"));
        m_mjpeg.serve(m_server, QStringLiteral("/mjpeg"));
        m_h264.start(25);
        m_mjpeg.start(25);
    }

    void streamIsShownLetterboxedAndEndsInOrder_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("buffer");
        QTest::addColumn<int>("bufferAfterStart");
        QTest::newRow("h264 paced") << "h264" << 300 << 300;
        QTest::newRow("h264 direct") << "h264" << 0 << 0;
        QTest::newRow("mjpeg is never paced") << "mjpeg" << 300 << 0;
    }
    void streamIsShownLetterboxedAndEndsInOrder()
    {
        QFETCH(QString, kind);
        QFETCH(int, buffer);
        QFETCH(int, bufferAfterStart);
        LiveCameraStream &camera = kind == "h264" ? m_h264 : m_mjpeg;
        auto c = std::make_unique<Canvas>();
        c->resize(400, 150);
        c->set_aspect_ratio(true);
        aim_at(*c, m_server, "/" + kind + "?cam=1&id=5", camera.codec_name(), buffer);
        QSignalSpy status(c.get(), &Canvas::send_status_message);
        QSignalSpy ready(c.get(), &Canvas::stream_ready);
        c->show();
        QVERIFY(waitUntil([&] { return c->is_first_frame_shown(); }, 20000));
        QCOMPARE(c->get_videobuffer(), bufferAfterStart);
        QCOMPARE(c->get_plugin_id(), QStringLiteral("5"));
        QVERIFY(waitUntil([&] { return c->get_last_frame_id() > 3; }, 10000));
        QCOMPARE(ready.count(), 1);

        // The display thread scales to the widget keeping the ratio; the
        // canvas centres the picture and leaves black bars at the sides.
        QImage shot;
        QRect target;
        QVERIFY(waitUntil([&] {
            shot = c->grab().toImage();
            target = c->last_picture_rect();
            return target.width() > 200 && target.height() == 150;
        }, 10000));
        QVERIFY2(qAbs(target.width() - 267) <= 2, qPrintable(QString::number(target.width())));
        QVERIFY(qAbs(target.center().x() - 200) <= 2);
        for (QPoint p : {QPoint(10, 75), QPoint(389, 20), QPoint(target.left() - 5, 140)})
            QCOMPARE(shot.pixelColor(p), QColor(Qt::black));
        const QImage shown = shot.copy(target);
        const QImage expected = image_of(camera.reference(), camera.width(), camera.height())
                                    .scaled(target.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const BgraComparison same = MediaFixtures::compareBgra(bgra_of(shown), bgra_of(expected), 48, 0.08);
        QVERIFY2(same.matches, qPrintable(same.why));

        QPointer<new_display_thread> thread = c->get_display_thread();
        c->set_disconnecting(true);
        QVERIFY(waitUntil([&] { return texts(status).contains("disconnected"); }, 20000));
        QVERIFY(thread.isNull());
        const QStringList seen = texts(status);
        QCOMPARE(seen.first(), QStringLiteral("connecting"));
        QVERIFY2(seen.indexOf("connected") > 0, qPrintable(seen.join(',')));
        QVERIFY(seen.indexOf("connected") < seen.indexOf("disconnecting"));
        QVERIFY(seen.indexOf("disconnecting") < seen.lastIndexOf("disconnected"));
    }

    // A canvas that fills its widget is handed pictures of the widget's
    // size, never larger than decoded each way, by its display thread or, for
    // a strip tile, at decoding; drawn, they show the whole camera picture
    // stretched to the widget.
    void aFillingCanvasShowsTheWholePictureAtTheWidgetsShape_data()
    {
        QTest::addColumn<QSize>("widget");
        QTest::addColumn<bool>("strip");
        QTest::addColumn<QSize>("handed");
        QTest::newRow("wider and lower than the picture") << QSize(480, 120) << false << QSize(320, 120);
        QTest::newRow("strip tile, wider and lower") << QSize(480, 120) << true << QSize(320, 120);
        QTest::newRow("strip tile, one pixel high") << QSize(200, 1) << true << QSize(200, 1);
    }
    void aFillingCanvasShowsTheWholePictureAtTheWidgetsShape()
    {
        QFETCH(QSize, widget);
        QFETCH(bool, strip);
        QFETCH(QSize, handed);
        auto c = std::make_unique<Canvas>();
        c->resize(widget);
        if (strip)
            c->set_strip_tile(true, QStringLiteral("Quai"));
        aim_at(*c, m_server, "/h264?cam=1&id=14", m_h264.codec_name(), 300);
        c->show();
        QVERIFY(waitUntil([&] { return c->front_picture().size() == handed; }, scaled(20000)));
        const QImage shot = c->grab().toImage();
        QCOMPARE(c->last_picture_rect(), QRect(QPoint(0, 0), widget));
        const QImage expected = image_of(m_h264.reference(), m_h264.width(), m_h264.height())
                                    .scaled(widget, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const BgraComparison same = MediaFixtures::compareBgra(bgra_of(shot), bgra_of(expected), 48, 0.08);
        QVERIFY2(same.matches, qPrintable(same.why));
        // A resize of a pixel or two: the next pictures are of the new size,
        // not stretched on every paint from the old one.
        c->resize(widget + QSize(0, 2));
        const QSize wanted = handed + QSize(0, 2);
        QVERIFY2(waitUntil([&] { return c->front_picture().size() == wanted; }, scaled(20000)),
                 qPrintable(QStringLiteral("%1x%2").arg(c->front_picture().width()).arg(c->front_picture().height())));
    }

    void unchangedSourceKeepsItsThreadAndANewOneRestarts()
    {
        LogCapture logs;
        auto c = std::make_unique<Canvas>();
        c->resize(320, 180);
        aim_at(*c, m_server, "/h264?cam=1&id=7", "H264", 300);
        QSignalSpy status(c.get(), &Canvas::send_status_message);
        c->show();
        QVERIFY(waitUntil([&] { return c->is_first_frame_shown(); }, 20000));
        QPointer<new_display_thread> first = c->get_display_thread();

        c->setStream_start(true);
        QVERIFY(waitUntil([&] { return c->get_recreates_skipped() == 1; }, 5000));
        QVERIFY(logs.contains("recreate SKIPPED (source unchanged)"));
        QCOMPARE(c->get_display_thread(), first.data());
        QCOMPARE(c->get_streams_created(), 1);

        status.clear();
        c->set_request(QStringLiteral("/h264?cam=1&id=8"));
        c->setStream_start(true);
        QVERIFY(waitUntil([&] { return c->is_first_frame_shown(); }, 20000));
        QVERIFY(first.isNull());
        QCOMPARE(c->get_streams_created(), 2);
        QCOMPARE(c->get_plugin_id(), QStringLiteral("8"));
        const QStringList seen = texts(status);
        QVERIFY2(seen.indexOf("disconnected") >= 0 && seen.indexOf("disconnected") < seen.lastIndexOf("connecting"),
                 qPrintable(seen.join(',')));
    }

    void theProxyKeepsItsTypeAndOnlyTheIdItemNamesTheStream_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("scheme");
        QTest::newRow("socks5") << int(QNetworkProxy::Socks5Proxy) << "socks5h://";
        QTest::newRow("http") << int(QNetworkProxy::HttpProxy) << "http://";
    }
    void theProxyKeepsItsTypeAndOnlyTheIdItemNamesTheStream()
    {
        QFETCH(int, type);
        QFETCH(QString, scheme);
        LogCapture logs;
        auto c = std::make_unique<Canvas>();
        c->resize(320, 180);
        // The session item comes first and also ends in "id=": it must never
        // name the stream in the log.
        aim_at(*c, m_server, "/h264?sessionid=s3ss10nv4lue&id=6", "h264", 0);
        c->set_proxy(QStringLiteral("127.0.0.1"), QStringLiteral("9"), true, QNetworkProxy::ProxyType(type));
        c->show();
        QVERIFY(logs.waitFor("create proxy url :: " + scheme + "127.0.0.1:9", 20000));
        QCOMPARE(c->get_plugin_id(), QStringLiteral("6"));
        QVERIFY(logs.contains("Stream parser [6]"));
        QVERIFY(!logs.contains("s3ss10nv4lue"));
        QPointer<new_display_thread> thread = c->get_display_thread();
        c->set_disconnecting(true);
        QVERIFY(waitUntil([&] { return thread.isNull(); }, 20000));
    }

    void aThreadToldToStopIsNeverReused()
    {
        auto c = std::make_unique<Canvas>();
        c->resize(320, 180);
        aim_at(*c, m_server, "/h264?id=9", "h264", 300);
        c->show();
        QVERIFY(waitUntil([&] { return c->is_first_frame_shown(); }, 20000));
        QPointer<new_display_thread> stopped = c->get_display_thread();
        c->set_ending(); // same source, but this thread is on its way out
        c->setStream_start(true);
        QVERIFY(waitUntil([&] { return c->is_first_frame_shown(); }, 20000));
        QCOMPARE(c->get_recreates_skipped(), 0);
        QCOMPARE(c->get_streams_created(), 2);
        QVERIFY(waitUntil([&] { return stopped.isNull(); }, 10000));
        QVERIFY(c->get_display_thread());
    }

    // A stream giving pictures up to the picture budget (a burst past its
    // own buffer while the process is over the budget) keeps the buffering
    // text on its tile while it goes on showing pictures, until it is within
    // the budget again; every picture shown cleared it, and it was never
    // seen. The pictures are queued by hand, a burst of 6 s at once.
    void aStreamGivingPicturesUpKeepsItsBufferingText()
    {
        auto c = std::make_unique<Canvas>();
        c->resize(320, 180);
        aim_at(*c, m_server, "/nothing-here", "h264", 3000);
        c->show();
        QVERIFY(waitUntil([&] { return c->get_display_thread() && c->get_display_thread()->isRunning(); },
                          scaled(10000)));
        QPointer<new_display_thread> thread = c->get_display_thread();
        const PictureBudget::Scope budget(1);
        constexpr int kBurst = 150;
        for (int i = 1; i <= kBurst; ++i) {
            auto *f = new Frame;
            AVFrame *p = av_frame_alloc();
            p->width = 32;
            p->height = 16;
            p->format = AV_PIX_FMT_YUV420P;
            QCOMPARE(av_frame_get_buffer(p, 32), 0);
            f->set_avframe(p);
            av_frame_free(&p);
            f->set_codec_width(32);
            f->set_codec_height(16);
            f->set_frame_id(i);
            f->set_fps(25);
            f->set_pts(1000 + 40 * i);
            f->set_timestamp(QByteArray::number(1000 + 40 * i).constData());
            f->hold_in_budget();
            thread->frame_queue().push(f);
        }
        QVERIFY(waitUntil([&] { return thread && thread->budget_drops() > 0 && c->get_last_frame_id() == kBurst; },
                          scaled(10000)));
        QVERIFY(thread->is_over_budget());
        QVERIFY(c->is_first_frame_shown());
        QVERIFY(c->is_buffering_shown());
        QVERIFY(waitUntil([&] { return thread && !thread->is_over_budget(); }, scaled(10000)));
        QVERIFY(waitUntil([&] { return !c->is_buffering_shown(); }, scaled(5000)));
    }

    // A wall's tiles open and close all day: a buffered canvas closed at
    // any point of its stream, or moved to another source first, gives back
    // every byte its pictures held in the process's picture budget (pictures
    // queued, in flight to the canvas, in calls queued to it). A picture
    // leaked or left charged would squeeze every later stream for good.
    void aClosedCanvasGivesItsPicturesBudgetBack_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("while connecting") << "connecting";
        QTest::newRow("at its first picture") << "first";
        QTest::newRow("while playing") << "playing";
        QTest::newRow("after a move to another source") << "moved";
    }
    void aClosedCanvasGivesItsPicturesBudgetBack()
    {
        QFETCH(QString, when);
        const int64_t before = PictureBudget::held();
        for (int round = 0; round < 3; ++round) {
            auto c = std::make_unique<Canvas>();
            c->resize(320, 180);
            aim_at(*c, m_server, "/h264?cam=1&id=11", "h264", 300);
            c->show();
            if (when != "connecting")
                QVERIFY(waitUntil([&] { return c->is_first_frame_shown(); }, scaled(20000)));
            if (when == "playing" || when == "moved")
                QVERIFY(waitUntil([&] { return c->get_last_frame_id() > 15; }, scaled(20000)));
            if (when == "moved") {
                c->set_request(QStringLiteral("/h264?cam=1&id=12"));
                c->setStream_start(true);
                QVERIFY(waitUntil([&] { return c->get_streams_created() == 2 && c->is_first_frame_shown(); },
                                  scaled(20000)));
                QVERIFY(waitUntil([&] { return c->get_last_frame_id() > 10; }, scaled(20000)));
            }
            // The queue may be empty at one instant on a loaded machine (every
            // picture handed over as it came): it holds some while it plays.
            if (when != "connecting")
                QVERIFY(waitUntil([&] { return PictureBudget::held() > before; }, scaled(5000)));
            QPointer<new_display_thread> thread = c->get_display_thread();
            c.reset();
            QVERIFY(waitUntil([&] { return thread.isNull() && PictureBudget::held() == before; }, scaled(10000)));
        }
        spin(200);
        QCOMPARE(PictureBudget::held(), before);
    }

    void pauseAndResumeReachTheStream_data()
    {
        QTest::addColumn<int>("buffer");
        QTest::newRow("paced") << 300;
        QTest::newRow("direct") << 0;
    }
    void pauseAndResumeReachTheStream()
    {
        QFETCH(int, buffer);
        auto c = std::make_unique<Canvas>();
        c->resize(320, 180);
        aim_at(*c, m_server, "/h264?id=10", "h264", buffer);
        c->show();
        QVERIFY(waitUntil([&] { return c->get_last_frame_id() > 2; }, 20000));
        c->setPause();
        QVERIFY(c->is_paused());
        spin(300);
        const int frozen = c->get_last_frame_id();
        spin(500);
        QCOMPARE(c->get_last_frame_id(), frozen);
        c->setStart();
        QVERIFY(waitUntil([&] { return c->get_last_frame_id() > frozen; }, 20000));

        // Hidden and shown again, the window goes on with the stream.
        c->hide();
        spin(300);
        const int before = c->get_last_frame_id();
        c->show();
        QVERIFY(waitUntil([&] { return c->get_last_frame_id() > before + 2; }, 20000));
    }

    // A tile's pictures are made at its size; paused, none comes to take a
    // zoom or a larger size, and the one held is made again from the
    // camera's picture, sharp, instead of enlarged from the tile's: at the
    // camera's size for a zoom, at the new size for a larger tile. A tile
    // made smaller needs no sharper picture: the one held is kept (a wall of
    // paused tiles moved by its page took each the camera's full-size
    // picture, made on the GUI thread).
    void aPausedTileShowsThePictureItNeeds_data()
    {
        QTest::addColumn<int>("buffer");
        QTest::addColumn<QSize>("resized"); // invalid: zoomed twice instead
        QTest::addColumn<QSize>("shown");   // invalid: the camera's size
        QTest::newRow("paced, zoomed") << 300 << QSize() << QSize();
        QTest::newRow("direct, zoomed") << 0 << QSize() << QSize();
        QTest::newRow("direct, smaller") << 0 << QSize(120, 68) << QSize(160, 90);
        QTest::newRow("direct, narrower") << 0 << QSize(100, 90) << QSize(160, 90);
        QTest::newRow("paced, smaller") << 300 << QSize(120, 68) << QSize(160, 90);
        QTest::newRow("direct, larger") << 0 << QSize(240, 135) << QSize(240, 135);
    }
    void aPausedTileShowsThePictureItNeeds()
    {
        QFETCH(int, buffer);
        QFETCH(QSize, resized);
        QFETCH(QSize, shown);
        auto c = std::make_unique<Canvas>();
        c->resize(160, 90);
        aim_at(*c, m_server, "/h264?id=15", "h264", buffer);
        c->show();
        QVERIFY(waitUntil([&] { return c->front_picture().size() == QSize(160, 90); }, scaled(20000)));
        c->setPause();
        spin(300);
        QCOMPARE(c->front_picture().size(), QSize(160, 90));
        if (resized.isValid()) {
            c->resize(resized);
            c->apply_size();
        } else {
            c->set_digital_zoom(2, 80, 45);
        }
        QCOMPARE(c->front_picture().size(), shown.isValid() ? shown : QSize(m_h264.width(), m_h264.height()));
        c->setStart();
    }

    void aCanvasWaitsForItsStartAndCanBeStartedWithoutPaint()
    {
        LogCapture logs;
        auto c = std::make_unique<Canvas>();
        c->resize(320, 180);
        aim_at(*c, m_server, "/mjpeg?cam=1&id=12", "mjpeg", 0);
        c->setStream_start(false);
        c->show();
        QVERIFY(logs.waitFor("] :: paint event :: start stream not set"));
        QVERIFY(!c->get_display_thread());
        QVERIFY(c->is_initial_paint());
        c->force_start_stream();
        QVERIFY(logs.contains("[WARN] Plugin [] :: force_start_stream :: stream_start not set"));
        QVERIFY(!c->get_display_thread());

        c->hide(); // no paint from here on: the start below is the forced one
        c->setStream_start(true);
        c->force_start_stream();
        QVERIFY(c->get_display_thread());
        QVERIFY(!c->is_initial_paint());
        QCOMPARE(c->get_streams_created(), 1);
        c->force_start_stream();
        QVERIFY(logs.contains("force_start_stream :: already initialized, skipping"));
        QCOMPARE(c->get_streams_created(), 1);
    }

    void hidingReachesTheStreamOnlyForAnOrdinaryWindow()
    {
        Canvas c;
        c.resize(64, 36);
        c.setStream_start(false);
        QSignalSpy hidden(&c, &Canvas::display_hidden);
        c.show();
        c.hide();
        QCOMPARE(hidden.count(), 1);
        c.set_fullscreen(true);
        c.show();
        c.hide();
        QCOMPARE(hidden.count(), 1);
        c.set_fullscreen(false);
        c.set_strip_tile(true, QStringLiteral("Entrée"));
        c.show();
        c.hide();
        QCOMPARE(hidden.count(), 1);
    }

    void aFullScreenCanvasSaysSoBeforeItsStreamGoes()
    {
        auto *c = new Canvas;
        c->resize(320, 180);
        aim_at(*c, m_server, "/h264?cam=1&id=13", "h264", 300);
        c->show();
        QVERIFY(waitUntil([&] { return c->is_first_frame_shown(); }, 20000));
        QStringList order;
        connect(c, &Canvas::ending_done, c, [&] { order << "ending_done"; });
        connect(c, &Canvas::send_status_message, c, [&](const QString &s) { order << s; });
        c->set_fullscreen(true);
        delete c;
        QCOMPARE(order.value(0), QStringLiteral("disconnecting"));
        QVERIFY2(order.indexOf("ending_done") >= 0 && order.indexOf("ending_done") < order.indexOf("disconnected"),
                 qPrintable(order.join(',')));
    }

    void instanceCountGoesDownOncePerCanvas()
    {
        Http_singleton *s = Http_singleton::instance();
        const int base = s->get_instance_count();
        {
            Canvas c;
            QCOMPARE(s->get_instance_count(), base + 1);
            c.set_disconnecting(true);
            QCOMPARE(s->get_instance_count(), base);
            c.set_disconnecting(true);
            c.set_ending();
            QCOMPARE(s->get_instance_count(), base);
            c.setStream_start(true); // counted in again
            QCOMPARE(s->get_instance_count(), base + 1);
        }
        QCOMPARE(s->get_instance_count(), base);
    }

    void kioskLimitHoldsBackTheVideoOverTheLimit()
    {
        Http_singleton *s = Http_singleton::instance();
        const bool kiosk = s->get_kiosk();
        const int limit = s->get_cameras_limit();
        const int base = s->get_instance_count();
        s->set_kiosk(true);
        s->set_cameras_limit(base + 1);
        LogCapture logs;
        {
            Canvas running; // never shown: counted, but it streams nothing here
            auto held = std::make_unique<Canvas>();
            held->resize(320, 180);
            aim_at(*held, m_server, "/h264?id=11", "h264", 0);
            QCOMPARE(s->get_instance_count(), base + 2);
            held->show();
            // Four retries a second apart, each a real repaint, then the limit.
            QVERIFY(waitUntil([&] { return held->is_message_shown(); }, 15000));
            QCOMPARE(held->get_message_text(), QStringLiteral("VIDEO DISPLAY LIMITED"));
            QCOMPARE(held->get_limit_retries(), 4);
            QVERIFY(!held->get_display_thread());
            QVERIFY(!held->is_initial_paint());
            QCOMPARE(s->get_instance_count(), base + 1);
            QVERIFY(logs.count("Go instance") >= 1 && logs.count("Go instance") <= 4);
            const QImage shot = held->grab().toImage();
            QCOMPARE(shot.pixelColor(5, 5), QColor(Qt::black));
            held.reset(); // already counted out: the count stays
            QCOMPARE(s->get_instance_count(), base + 1);
        }
        QCOMPARE(s->get_instance_count(), base);
        s->set_kiosk(kiosk);
        s->set_cameras_limit(limit);
    }
};
OSTREL_TEST(TestCanvasStream)

// The stop that ends a held camera move, through the server when no direct
// driver can take it.
class TestCanvasPtzStop : public QObject
{
    Q_OBJECT
private slots:
    void releaseSendsAStopAndTenRetriesThroughOneRequester()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("GET", "/ptz", HttpReply::ok("ok"));
        // The session goes only to the server the user connected to: this one.
        Http_singleton *state = Http_singleton::instance();
        const QString server_before = state->get_server(), port_before = state->get_port();
        const bool https_before = state->get_https();
        state->set_server(server.address().toString());
        state->set_port(QString::number(server.port()));
        state->set_https(false);
        const auto restore = qScopeGuard([&] {
            state->set_server(server_before);
            state->set_port(port_before);
            state->set_https(https_before);
        });
        Canvas c;
        c.set_eventurl(server.urlString("/ptz?cam=3"));
        c.set_session_id(QStringLiteral("S355ION"));
        c.setup_codecSize(1920, 1080);
        c.send_stop_burst(QStringLiteral("mouseRelease"));
        PtzCtrlWeb *requester = c.get_web_ptz();
        QVERIFY(requester);
        QCOMPARE(c.get_pending_vector(), QPoint(-9999, -9999));
        QVERIFY(waitUntil([&] { return c.get_stop_retries() == 10; }, 5000));
        spin(800); // the eleventh and later retries end at once
        QCOMPARE(c.get_stop_retries(), 10);
        QCOMPARE(c.get_web_ptz(), requester);
        QVERIFY(server.requestCount("/ptz") >= 2);
        for (const HttpRequest &r : server.requests("/ptz")) {
            QCOMPARE(r.queryValue("releaseclic"), QStringLiteral("0,0"));
            QVERIFY(r.query.contains("S355ION"));
        }
        // A new release starts a fresh burst.
        c.send_stop_burst(QStringLiteral("mouseRelease"));
        QCOMPARE(c.get_stop_retries(), 0);
    }

    void theServerRequesterAsksForTheStopAgain()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("GET", "/ptz", HttpReply::ok("ok"));
        Canvas c;
        c.set_eventurl(server.urlString("/ptz?cam=3"));
        c.kwptz_request_security_stop();
        QVERIFY(c.get_web_ptz());
        QCOMPARE(c.get_pending_vector(), QPoint(0, 0));
        QVERIFY(server.waitForRequests("/ptz", 1, 5000));
        // Its own retry signal reaches the same slot.
        QVERIFY(waitUntil([&] { return c.get_web_ptz()->is_can_send(); }, 5000));
        emit c.get_web_ptz()->security_stop();
        QVERIFY(server.waitForRequests("/ptz", 2, 5000));
    }

    void aUsableDirectDriverTakesTheStopsInsteadOfTheServer()
    {
        FakeOnvifCamera cam;
        QVERIFY(cam.start());
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("GET", "/ptz", HttpReply::ok("ok"));
        LogCapture logs;
        Canvas c;
        c.set_eventurl(server.urlString("/ptz?cam=3"));
        c.set_native_ptz("ONVIF", "http", cam.host(), cam.port(), "admin", "s3cret", 1, 1, "1");
        auto *driver = qobject_cast<Onvif *>(c.get_native_ptz());
        QVERIFY(driver);
        QVERIFY(waitUntil([&] { return driver->is_ready(); }, 15000));
        QVERIFY(c.is_direct_ptz_usable());
        QVERIFY(!logs.contains("s3cret"));

        cam.clearCalls();
        c.onvif_request_security_stop();
        QVERIFY(cam.waitForOperation("Stop"));
        QVERIFY(logs.contains("] :: send security stop"));
        QVERIFY(!c.is_native_request_ready());

        cam.clearCalls();
        c.send_stop_burst(QStringLiteral("mouseRelease"));
        QVERIFY(waitUntil([&] { return c.get_stop_retries() == 10; }, 5000));
        QVERIFY(!cam.operations().isEmpty());
        QVERIFY(!c.get_web_ptz());
        QCOMPARE(server.requestCount("/ptz"), 0);

        // The page's relative move is stopped shortly after, by the canvas itself.
        cam.clearCalls();
        c.pluginptz(QStringLiteral("40,0,0"), QStringLiteral("relative"), QString());
        QVERIFY(cam.waitForOperation("ContinuousMove"));
        QVERIFY(cam.waitForOperation("Stop", 1, 5000));

        // A camera that cannot be reached turns direct control off for this video.
        c.get_direct_ptz_message(-99, QStringLiteral("Init"), QStringLiteral("unreachable"), QStringLiteral("ONVIF"));
        QVERIFY(!c.is_direct_ptz_usable());
        c.onvif_request_security_stop();
        c.send_stop_burst(QStringLiteral("mouseRelease"));
        QVERIFY(c.get_web_ptz());
    }

    void directDriverStopsWaitWhileTheUserStillMoves()
    {
        Canvas c;
        c.get_hold_timer()->start(60000);
        c.onvif_request_finished(2);
        QVERIFY(c.is_native_request_ready());
        QCOMPARE(c.get_native_busy_ticks(), 0);
        c.onvif_request_security_stop(); // no driver and the hold runs: nothing at all
        QVERIFY(!c.get_web_ptz());
        c.get_hold_timer()->stop();
    }
};
OSTREL_TEST(TestCanvasPtzStop)

#include "tst_canvas_stream.moc"
