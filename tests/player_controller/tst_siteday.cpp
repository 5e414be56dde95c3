#include "qmlplayer/KWPlayerInferfaceController.h"
#include "recordings/KWStreamReadAndControl.h"
#include "support/GuiHoldProbe.h"
#include "support/LogCapture.h"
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
        QCOMPARE(ready.first().first().toStringList().size(), m_site.kCameras + 1);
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
        QCOMPARE(c.day_preview_list_string().size(), 1440);
        // The 50 ms a user feels is the day benchmark's figure (a camera
        // change measures 25-40 ms there); here, on a machine loaded by the
        // other suites, twice that still tells a day walked whole at each
        // action (hundreds of milliseconds) from one grouped by camera.
        QVERIFY2(held < scaled(100), qPrintable(QStringLiteral("the window was held %1 ms").arg(held)));
        c.get_kwstream_reader()->stop();
    }

    // The day read again (chosen again in the calendar, or after its index
    // was rebuilt): the lists it replaces, with their grouping and the
    // previews' maps, go without holding the window.
    void the_day_opened_again_holds_the_window_briefly()
    {
        KWPlayerInferfaceController &c = *m_controller;
        c.set_selected_camera(QStringLiteral("Caméra 1"));
        QCOMPARE(c.day_preview_list_string().size(), 1440);
        QSignalSpy ready(&c, &KWPlayerInferfaceController::camerasForDateReady);
        GuiHoldProbe probe;
        c.get_cameras_for_date_async(m_site.date());
        QVERIFY(waitUntil([&] { return ready.count() > 0; }, scaled(60000)));
        const double held = probe.stop();
        QCOMPARE(c.day_video_list().size(), m_site.kCameras * 1440);
        QCOMPARE(c.day_preview_list_string().size(), 1440);
        // The lists let go on this thread cost it 50-60 ms of its own work;
        // on a machine loaded by the other suites the gap alone also counts
        // the time the thread was not run.
        QVERIFY2(probe.longest_busy() < scaled(25) && held < scaled(100),
                 qPrintable(QStringLiteral("the window was held %1 ms, %2 ms of it its own work")
                                .arg(held)
                                .arg(probe.longest_busy())));
    }

    void a_play_on_a_camera_offline_all_day_holds_the_window_briefly()
    {
        // The day just opened, nothing played yet: a play starts at the
        // camera's first minute, and the camera has none.
        KWPlayerInferfaceController c;
        QVERIFY(!c.get_available_days(m_site.day().root()).isEmpty());
        c.set_selected_date(m_site.date());
        QSignalSpy ready(&c, &KWPlayerInferfaceController::camerasForDateReady);
        c.get_cameras_for_date_async(m_site.date());
        QVERIFY(waitUntil([&] { return ready.count() > 0; }, scaled(60000)));
        const QString idle = QStringLiteral("Caméra %1").arg(m_site.kIdleCamera);
        QVERIFY(ready.first().first().toStringList().contains(idle));
        c.set_selected_camera(idle);
        ostrel::test::LogCapture logs;
        double busy = 0;
        const double held = GuiHoldProbe::during([&] { c.start_button(); }, 150, &busy);
        QVERIFY(!c.is_playing());
        QVERIFY(c.get_current_file().isEmpty());
        // The other cameras' seeks afterwards are as brief.
        ostrel::test::chooseCameraAsThePanelsDo(c, QStringLiteral("Caméra 1"));
        const double next = GuiHoldProbe::during([&] { c.set_kwstream_reader_read_timestamp(QStringLiteral("20240501120030")); });
        QVERIFY(c.is_playing());
        QCOMPARE(c.get_current_file(), m_site.day().videoFile(1, QTime(12, 0)));
        c.get_kwstream_reader()->stop();
        // The names grouped off the GUI thread serve to the end: never
        // read again here for lists that did not change.
        QVERIFY2(!logs.contains(QStringLiteral("names of day :: read here")),
                 qPrintable(logs.matching(QStringLiteral("names of day")).join(QLatin1Char('\n'))));
        QVERIFY2(busy < scaled(25) && held < scaled(100),
                 qPrintable(QStringLiteral("the play held the window %1 ms, %2 ms of it its own work").arg(held).arg(busy)));
        // A seek does the work of the actions' row: its bound.
        QVERIFY2(next < scaled(100), qPrintable(QStringLiteral("the seek after it held the window %1 ms").arg(next)));
    }
};

OSTREL_TEST(TestPlayerSiteDay)
#include "tst_siteday.moc"
