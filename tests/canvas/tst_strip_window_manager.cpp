#include "app/BuiltinCertificateAuthority.h"
#include "canvas/BandeauConfig.h"
#include "canvas/Bandeau_display.h"
#include "canvas/Canvas.h"
#include "settings/Settings.h"
#include "support/LiveCameraStream.h"
#include "support/TempHome.h"
#include "support/TestCertificates.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"
#include "support/WindowManager.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMainWindow>
#include <QtTest>

using namespace ostrel::test;

// The camera strip under a real window manager (openbox on a private X
// server), plain and kept on top: minimised while its tiles stream and
// brought back from the taskbar, it comes back as it was with its videos.
class TestStripUnderWindowManager : public QObject
{
    Q_OBJECT
    TestHttpServer m_server;
    LiveCameraStream m_h264;
    QString m_base;

private slots:
    void initTestCase()
    {
        if (!underWindowManager())
            QSKIP("needs an X server under a window manager (run_on_private_display.sh --window-manager)");
        const TestCert &cert = TestCertificates::instance().server();
        QVERIFY(!cert.isNull());
        BuiltinCertificateAuthority::replace({TestCertificates::instance().ca().certificate});
        QVERIFY(m_server.listenTls(cert.chainPath, cert.keyPath));
        m_base = "https://127.0.0.1:" + QString::number(m_server.port());
        QVERIFY(m_h264.prepare(VideoCodec::H264, 320, 180));
        m_h264.serve(m_server, "/cgi-bin/camera");
        m_h264.start(25);
        m_server.on("GET", "/ctrl/auth/usersession", HttpReply::json("{\"ok\":true}"));
        QJsonArray cameras;
        for (int id = 1; id <= 2; ++id)
            cameras.append(QJsonObject{{"camera_id", id},
                                       {"camera_name", QStringLiteral("Caméra %1").arg(id)},
                                       {"camera_isconnected", 1},
                                       {"camera_videostreams",
                                        QJsonArray{QJsonObject{{"video_stream_id", "video1"},
                                                               {"video_stream_codec", "H.264"},
                                                               {"video_stream_codec_size", "320x180"}}}}});
        m_server.on("GET", "/ctrl/cameras",
                    HttpReply::json(QJsonDocument(QJsonObject{{"cameras", cameras}}).toJson(QJsonDocument::Compact)));
    }
    void cleanupTestCase()
    {
        if (!underWindowManager())
            return;
        m_h264.stop();
        BuiltinCertificateAuthority::restore();
    }

    void aMinimisedStripComesBackWithItsVideos_data()
    {
        QTest::addColumn<int>("on_top");
        QTest::newRow("plain") << 0;
        QTest::newRow("kept on top") << 1;
    }
    void aMinimisedStripComesBackWithItsVideos()
    {
        QFETCH(int, on_top);
        TempHome home;
        const QString key = m_base + "-operateur";
        {
            Settings settings(QString{});
            settings.set_bandeau_config(key, 2, 0, 1, on_top, 0, 0);
            for (int i = 0; i < 2; ++i)
                settings.set_bandeau_camera(key, i, "cam", QString::number(i + 1), i);
            settings.set_bandeau_geometry(key, -1, -1, -1, -1);
        }
        Bandeau_display strip(QStringLiteral("SESS-STRIP-WM"), "operateur", m_base, nullptr);
        QVERIFY(waitUntil([&] { return strip.is_open(); }, 15000));
        QMainWindow *window = strip.strip_window();
        QCOMPARE(bool(window->windowFlags() & Qt::WindowStaysOnTopHint), on_top == 1);
        const auto videos_shown = [&] {
            const QList<Canvas *> tiles = strip.tiles();
            return tiles.size() == 2 && std::all_of(tiles.begin(), tiles.end(), [](Canvas *tile) {
                       return tile && onScreen(tile) && tile->is_first_frame_shown();
                   });
        };
        QVERIFY(waitUntil([&] { return onScreen(window) && videos_shown(); }, 20000));
        const Qt::WindowStates left = window->windowState();
        for (int round = 1; round <= 2; ++round) {
            QVERIFY(minimiseFromDesktop(window));
            QVERIFY2(waitUntil([&] { return window->isMinimized(); }, 10000), "never minimised");
            QTest::qWait(300);
            QVERIFY(restoreFromTaskbar(window));
            QVERIFY2(waitUntil([&] { return onScreen(window) && videos_shown(); }, 10000),
                     qPrintable(QStringLiteral("round %1: %2").arg(round).arg(window->isMinimized() ? "minimised" : "videos not shown")));
            QTest::qWait(1000);
            QVERIFY2(onScreen(window) && window->windowState() == left && videos_shown(),
                     qPrintable(QStringLiteral("round %1: taken down again").arg(round)));
        }
        window->close();
    }
};

OSTREL_TEST(TestStripUnderWindowManager)
#include "tst_strip_window_manager.moc"
