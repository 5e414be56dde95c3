#include "qmlplayer/KWPlayerInferfaceController.h"
#include "recordings/KWStreamReadAndControl.h"
#include "support/GuiHoldProbe.h"
#include "support/SiteDay.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

using ostrel::test::GuiHoldProbe;
using ostrel::test::scaled;
using ostrel::test::waitUntil;

// A site's day in the QML player: 32 cameras recording every minute
// (46,080 recordings). What the user does with it — another camera at the
// time shown, a seek, a play — holds the window no longer than a few frames
// of the live tiles that share its thread, however large the day.
class TestPlayerSiteDay : public QObject
{
    Q_OBJECT
    ostrel::test::SiteDay m_site;
    std::unique_ptr<KWPlayerInferfaceController> m_controller;

private slots:
    void initTestCase()
    {
        QVERIFY2(m_site.build(scaled(300000)), qPrintable(m_site.error()));
        m_controller = std::make_unique<KWPlayerInferfaceController>();
        QVERIFY(!m_controller->get_available_days(m_site.day().root()).isEmpty());
        m_controller->set_selected_date(m_site.date());
        QSignalSpy ready(m_controller.get(), &KWPlayerInferfaceController::camerasForDateReady);
        m_controller->get_cameras_for_date_async(m_site.date());
        QVERIFY(waitUntil([&] { return ready.count() > 0; }, scaled(60000)));
        QCOMPARE(ready.first().first().toStringList().size(), m_site.kCameras);
        QCOMPARE(m_controller->day_video_list().size(), m_site.kCameras * 1440);
    }

    void cleanupTestCase()
    {
        m_controller.reset();
    }

    void actions_on_a_site_day_hold_the_window_briefly_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("seek") << "seek";
        QTest::newRow("camera change at the time shown") << "camera";
        QTest::newRow("play from a stopped engine") << "play";
    }

    void actions_on_a_site_day_hold_the_window_briefly()
    {
        QFETCH(QString, action);
        KWPlayerInferfaceController &c = *m_controller;
        // Camera 1 plays 12:00:30, where every action starts from.
        c.set_selected_camera(QStringLiteral("Caméra 1"));
        c.set_kwstream_reader_read_timestamp(QStringLiteral("20240501120030"));
        QVERIFY(c.is_playing());
        QCOMPARE(c.get_current_file(), m_site.day().videoFile(1, QTime(12, 0)));
        QVERIFY(waitUntil([&] { return c.get_read_time() == QStringLiteral("120030"); }, scaled(5000)));

        std::function<void()> act;
        int camera = 1;
        QTime minute(12, 0);
        if (action == "seek") {
            act = [&] { c.set_kwstream_reader_read_timestamp(QStringLiteral("20240501120115")); };
            minute = QTime(12, 1);
        } else if (action == "camera") {
            // As the side panel does it: the camera, then its lists.
            act = [&] { ostrel::test::chooseCameraAsThePanelsDo(c, QStringLiteral("Caméra 17")); };
            camera = 17;
        } else {
            c.get_kwstream_reader()->stop();
            c.set_play_state(0);
            act = [&] { c.start_button(); };
        }
        const double held = GuiHoldProbe::during(act);
        QVERIFY(c.is_playing());
        QCOMPARE(c.get_selected_camera_id(), camera);
        QCOMPARE(c.get_current_file(), m_site.day().videoFile(camera, minute));
        // What the panels show is the camera's own day.
        QCOMPARE(c.day_timestamp_list().size(), 1440);
        QCOMPARE(c.day_alarm_list_string().size(), 48);
        QCOMPARE(c.day_tags_list_string().size(), 12);
        QVERIFY2(held < scaled(50), qPrintable(QStringLiteral("the window was held %1 ms").arg(held)));
        c.get_kwstream_reader()->stop();
    }
};

OSTREL_TEST(TestPlayerSiteDay)
#include "tst_siteday.moc"
