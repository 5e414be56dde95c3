/*
 * Checks how a page's native video windows behave: a VideoPlugin turns page settings into a Canvas
 * and canvas signals into JSON messages, and a PluginController looks plugins up by id. Settings
 * given before create_display() are kept in the plugin and reach the canvas when it is made, while
 * later ones go straight to the existing canvas. The registry tests cover lookup, replacement and
 * teardown, where the order of messages and deletions matters. Canvas signals are emitted by hand,
 * so message checks do not wait for a stream.
 */
#include "bridge/PluginController.h"
#include "bridge/VideoPlugin.h"
#include "canvas/Canvas.h"
#include "support/LogCapture.h"
#include "support/TestRegistry.h"

#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>
#include <QWidget>
#include <QtTest>

namespace {

// The constructor takes height before width, and both before left and top, so the arguments are
// reordered here. The result is a raw pointer that the caller must delete or hand to a controller.
VideoPlugin *make_plugin(int id, double left = 0, double top = 0, double width = 320,
                         double height = 240)
{
    return new VideoPlugin(QStringLiteral("h264"), QStringLiteral("127.0.0.1"),
                           QStringLiteral("http"), QStringLiteral("/live?id=%1").arg(id), id,
                           height, width, left, top, 0);
}

// create_display() has to come first because canvas() and display() have nothing to work on before
// it. Tests that depend on visibility still call show_display() themselves.
VideoPlugin *make_shown_plugin(int id)
{
    VideoPlugin *p = make_plugin(id);
    p->create_display(nullptr, QRect(0, 0, 800, 600));
    return p;
}

// Joins type and text as "plugin_message:disconnecting". A key missing from the message yields an
// empty part, not an error.
QStringList message_texts(const QSignalSpy &spy)
{
    QStringList out;
    for (const QList<QVariant> &args : spy) {
        const QJsonObject m = args.at(0).value<QJsonObject>();
        out << m.value("mesg_type").toString() + QLatin1Char(':') + m.value("message").toString();
    }
    return out;
}

} // namespace

class TestPluginWindow : public QObject
{
    Q_OBJECT
private slots:
    void canvasIsPlacedInTheTabArea()
    {
        // Height 240.5, width 320.9, left 10.7 and top 20.2 are fractional on purpose, to show
        // below how they become whole pixels.
        VideoPlugin p(QStringLiteral("h264"), QStringLiteral("127.0.0.1"), QStringLiteral("http"),
                      QStringLiteral("/live"), 3, 240.5, 320.9, 10.7, 20.2, 0);
        QCOMPARE(p.video_port(), 80);
        // Without a canvas, showing and moving report false instead of failing.
        QVERIFY(!p.show_display());
        QVERIFY(!p.move_to(1, 1));
        p.create_display(nullptr, QRect(0, 80, 1024, 700));
        QVERIFY(p.canvas());
        // Fractions are cut, not rounded: 320.9 gives 320. The tab area's origin is added, so top
        // is 80 + 20 = 100.
        QCOMPARE(p.canvas()->geometry(), QRect(10, 100, 320, 240));
        // move_to() takes final canvas coordinates: the tab area's top of 80 is not added again,
        // and the size stays.
        QVERIFY(p.move_to(50, 60));
        QCOMPARE(p.canvas()->geometry(), QRect(50, 60, 320, 240));
        QCOMPARE(p.display()->get_video_id(), 3);
        QCOMPARE(p.display()->get_port(), QStringLiteral("80"));
    }

    void parametersReachTheCanvas()
    {
        // A failing QVERIFY or QCOMPARE returns from the slot at once, so the unique_ptr is what
        // frees the plugin on that path.
        std::unique_ptr<VideoPlugin> p(make_plugin(1));
        p->set_eventtype(QStringLiteral("click,,move"));
        p->set_videobuffer(5000);
        p->set_kwtextoverlay(QStringLiteral("small"));
        p->create_display(nullptr, QRect());
        // The empty item between the two commas is kept, so the positions in the list match those
        // in the text.
        QCOMPARE(p->display()->get_eventtypes(), QStringList({"click", "", "move"}));
        QVERIFY(p->display()->get_eventtype_enabled());
        // The plugin reports the 5000 it was given, while the canvas holds 3000. Below, -1 reaches
        // the canvas as 0.
        QCOMPARE(p->videobuffer(), 5000);
        QCOMPARE(p->display()->get_videobuffer(), 3000);
        QCOMPARE(p->display()->get_text_overlay_size(), 12);
        p->set_videobuffer(-1);
        QCOMPARE(p->display()->get_videobuffer(), 0);
        p->set_aspect_ratio(true);
        QVERIFY(p->display()->get_aspect_ratio());
    }

    void ptzCredentialsGoToTheCanvasOnlyAndNeverToTheLog_data()
    {
        QTest::addColumn<QString>("shapes");
        QTest::addColumn<bool>("driver");
        QTest::newRow("plain window") << QString() << true;
        QTest::newRow("window with zones") << QStringLiteral("e30=") << false;
    }
    void ptzCredentialsGoToTheCanvasOnlyAndNeverToTheLog()
    {
        QFETCH(QString, shapes);
        QFETCH(bool, driver);
        // Started before the plugin exists, so that lines logged by its construction and setters
        // are captured too.
        ostrel::test::LogCapture logs;
        std::unique_ptr<VideoPlugin> p(make_plugin(2));
        p->set_kwshapes(shapes);
        p->set_onvif_params("http", "127.0.0.5", "8080", "operator", "s3cr3t-pw", 1.0, 1.0, "0");
        p->set_direct_ptz_params("axis", "http", "127.0.0.6", "80", "admin", 1.0, 1.0,
                                 "d1rect-pw", "1");
        p->create_display(nullptr, QRect());
        QCOMPARE(p->display()->is_native_ptz_enabled(), driver);
        // Both ONVIF and direct parameters were set; ONVIF is the driver expected to win.
        if (driver)
            QCOMPARE(p->display()->get_native_ptz_driver(), QStringLiteral("onvif"));
        // Read after create_display(): by then the plugin must have dropped its own copies.
        QVERIFY(p->onvif_password().isEmpty());
        QVERIFY(p->direct_ptz_password().isEmpty());
        QVERIFY(p->onvif_user().isEmpty());
        QVERIFY(!logs.contains("s3cr3t-pw"));
        QVERIFY(!logs.contains("d1rect-pw"));
    }

    void setUrlPassesTheRequestAndTheId_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("id");
        QTest::newRow("id item") << "/live?key=a&id=12&res=2" << "12";
        // "sessionid=" also ends in "id=", so a plain text search could return s3ss instead of 4.
        QTest::newRow("id opens the query") << "/live?id=4&sessionid=s3ss" << "4";
        // Only the item named "id": the session must never become the log prefix.
        QTest::newRow("camid and sessionid are other items") << "/stream?camid=5&sessionid=s3ss&x=1" << "";
    }
    void setUrlPassesTheRequestAndTheId()
    {
        QFETCH(QString, url);
        QFETCH(QString, id);
        // The plugin starts with "/live?id=1", so a leftover 1 would fail every row, including the
        // one that expects no id.
        std::unique_ptr<VideoPlugin> p(make_shown_plugin(1));
        p->set_url(url);
        QCOMPARE(p->display()->get_request(), url);
        QCOMPARE(p->display()->get_plugin_id(), id);
    }

    void canvasEventsBecomePageMessages()
    {
        std::unique_ptr<VideoPlugin> p(make_shown_plugin(7));
        // Attached after the display is created, so the count of 3 covers just the signals
        // triggered below. They are checked without running the event loop, so delivery has to be
        // direct.
        QSignalSpy spy(p.get(), &VideoPlugin::send_mesg);
        emit p->canvas()->send_status_message(QStringLiteral("connected"));
        emit p->canvas()->onchange_timestamp("20260101100000100", "25", "800");
        p->kwsendmove_javascript(QStringLiteral("resize"));
        QCOMPARE(spy.count(), 3);
        const QJsonObject status = spy.at(0).at(0).value<QJsonObject>();
        QCOMPARE(status.value("mesg_type").toString(), QStringLiteral("plugin_message"));
        QCOMPARE(status.value("message").toString(), QStringLiteral("connected"));
        QCOMPARE(status.value("video_id").toInt(), 7);
        const QJsonObject time = spy.at(1).at(0).value<QJsonObject>();
        QCOMPARE(time.value("video_id").toInt(), 7);
        // QJsonValue reports numbers as double, so this tells the number 7 from the string "7".
        // The time fields below are strings.
        QVERIFY(time.value("video_id").isDouble());
        QCOMPARE(time.value("timestamp").toString(), QStringLiteral("20260101100000100"));
        QCOMPARE(time.value("fps").toString(), QStringLiteral("25"));
        // The key must be spelled as the message has it; any other spelling would read back as an
        // empty string.
        QCOMPARE(time.value("bandwith").toString(), QStringLiteral("800"));
        const QJsonObject move = spy.at(2).at(0).value<QJsonObject>();
        QCOMPARE(move.value("event_type").toString(), QStringLiteral("resize"));
        QVERIFY(!move.contains("video_id"));
    }
};
OSTREL_TEST(TestPluginWindow)

class TestPluginRegistry : public QObject
{
    Q_OBJECT
private slots:
    void emptyRegistryAnswersEmpty()
    {
        PluginController c;
        QCOMPARE(c.plugin_count(), 0);
        QVERIFY(c.is_empty());
        QVERIFY(c.plugin_ids().isEmpty());
        QVERIFY(!c.first_plugin());
        QVERIFY(!c.find_plugin(1));
        // Clearing an empty registry and unloading an unknown id must both do nothing.
        c.destroy_all_video_plugins();
        c.destroy_video_plugin(4);
        QVERIFY(!c.is_any_plugin_fullscreen());
        QVERIFY(!c.has_active_plugin_window());
    }

    void pluginsAreKeptInIdOrder()
    {
        PluginController c;
        // Added as 7 then 3 but expected as 3, 7: the order follows the id, not the time of
        // adding.
        c.add_plugin(7, make_shown_plugin(7));
        c.add_plugin(3, make_shown_plugin(3));
        QCOMPARE(c.first_plugin()->video_id(), 3);
        QCOMPARE(c.plugin_ids(), QList<int>({3, 7}));
        VideoPlugin *replacement = make_shown_plugin(7);
        // Fetched before the replacement, since afterwards id 7 leads to the new plugin.
        // add_plugin() drops the old pointer without deleting it.
        VideoPlugin *old = c.find_plugin(7);
        c.add_plugin(7, replacement);
        QCOMPARE(c.find_plugin(7), replacement);
        delete old; // the page bridge unloads the old one itself
    }

    void unloadingOnePluginSaysDisconnectingTwice()
    {
        ostrel::test::LogCapture logs;
        PluginController c;
        VideoPlugin *p = make_shown_plugin(5);
        // A QPointer turns null when its object is destroyed, so the check after the unload shows
        // the canvas is gone without a turn of the event loop.
        QPointer<Canvas> canvas = p->canvas();
        QSignalSpy spy(p, &VideoPlugin::send_mesg);
        c.add_plugin(5, p);
        c.destroy_video_plugin(5);
        QVERIFY(!c.contains(5));
        QVERIFY(canvas.isNull());
        // The page has always received this message twice: once from the
        // registry's stop and once from the plugin's own teardown.
        QCOMPARE(message_texts(spy),
                 QStringList({"plugin_message:disconnecting", "plugin_message:disconnecting"}));
        QVERIFY(logs.contains("[INFO] Plugin Controller :: destroy video plugin :: delete plugin 5"));
    }

    void unloadingAllStopsEveryPluginBeforeDeletingAny()
    {
        ostrel::test::LogCapture logs;
        PluginController c;
        QStringList order;
        for (int id : {9, 2}) {
            VideoPlugin *p = make_shown_plugin(id);
            connect(p, &VideoPlugin::send_mesg, &c, [&order, id](const QJsonObject &) {
                order << QStringLiteral("stop %1").arg(id);
            });
            // destroyed is emitted from the QObject destructor, after VideoPlugin's own destructor
            // has run, so the teardown's "stop" comes before "gone".
            connect(p, &QObject::destroyed, &c, [&order, id] {
                order << QStringLiteral("gone %1").arg(id);
            });
            c.add_plugin(id, p);
        }
        // Plugins were added as 9, 2 but are handled as 2, 9: first a pass that signals the stops,
        // then one that deletes.
        c.destroy_all_video_plugins();
        QVERIFY(c.is_empty());
        // Each plugin reports its stop once more from its own teardown.
        QCOMPARE(order, QStringList({"stop 2", "stop 9", "stop 2", "gone 2", "stop 9", "gone 9"}));
        QVERIFY(logs.contains("destroy all video plugins :: signal stop :: id 2"));
    }

    void hideAndShowActOnTheCanvases()
    {
        PluginController c;
        c.add_plugin(1, make_shown_plugin(1));
        // Shown first, so that the hidden state checked next is the work of hide_all_plugins() and
        // not the starting state.
        c.find_plugin(1)->show_display();
        c.hide_all_plugins();
        QVERIFY(!c.find_plugin(1)->canvas()->isVisible());
        c.show_all_plugins();
        QVERIFY(c.find_plugin(1)->canvas()->isVisible());
        c.find_plugin(1)->canvas()->set_fullscreen(true);
        QVERIFY(c.is_any_plugin_fullscreen());
    }

    void manyLoadsAndUnloadsLeaveNoWindowBehind()
    {
        PluginController c;
        // Compared as a difference, because other top-level widgets may already exist in the test
        // process.
        const int before = QApplication::topLevelWidgets().size();
        for (int round = 0; round < 100; ++round) {
            c.add_plugin(round % 3, make_shown_plugin(round % 3));
            c.find_plugin(round % 3)->show_display();
            // Ids run 0, 1, 2 and are then cleared, so no id is added while still taken. Round 99
            // adds id 0 again, which the call after the loop removes.
            if (round % 3 == 2)
                c.destroy_all_video_plugins();
        }
        c.destroy_all_video_plugins();
        QCOMPARE(QApplication::topLevelWidgets().size(), before);
    }
};
OSTREL_TEST(TestPluginRegistry)

#include "tst_plugins.moc"
