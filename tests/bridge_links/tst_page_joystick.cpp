/*
 * Lets a real page send joystick and keypad messages over the web channel and checks both the
 * answers it receives and the JoystickPlugin behind it. Messages are handled asynchronously, so
 * each test sends, then waits for a state, a log line or a server request before looking at the
 * link. The window, page and server are shared, while init() empties the page's list of answers
 * and destroys the link, so that a test starts with neither. A virtual joystick takes the place of
 * the hardware.
 */
#include "app/BrowserApplication.h"
#include "bridge/PluginController.h"
#include "browser/MainWindow.h"
#include "browser/WebView.h"
#include "ptz/JoystickPlugin.h"
#include "ptz/KWJoystick.h"
#include "support/BridgePage.h"
#include "support/CheckedServer.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"
#include "support/VirtualJoystick.h"

#include <QJsonObject>
#include <QPointer>
#include <QtTest>

using namespace ostrel::test;

// A real page loads, checks, reconfigures and unloads its joystick link and
// lists the keypads, over the web channel.
class TestPageJoystick : public QObject
{
    Q_OBJECT
    TestHttpServer m_server;
    QPointer<MainWindow> m_window;
    QPointer<WebView> m_view;

    // Goes through m_view unchecked, so it may be called once initTestCase() has opened the tab.
    PluginController *registry() { return m_view->get_plugin_controller(); }
    // Asked again on each use and not kept, since a load replaces the object and an unload leaves
    // null.
    JoystickPlugin *link() { return registry()->joystick_plugin(); }
    // The joystick_control states the page got, in order.
    QStringList states()
    {
        QStringList out;
        for (const QJsonObject &m : receivedOfType(m_view, "joystick_control"))
            out << m.value("state").toString();
        return out;
    }
    bool send(const QJsonObject &message) { return sendToClient(m_view, message); }
    // Sends, then waits for a marker state, so that the message was handled.
    bool sendAndSettle(QJsonObject message)
    {
        // Some actions, such as "update", give no answer to wait for. The unknown action "marker"
        // sent behind them does get one, and as messages are handled in order, its error means the
        // first was handled too. The count is needed because an earlier marker's error may still
        // be the last state: with one already there, the wait would end before anything was
        // handled.
        const int before = states().size();
        return send(message) && send({{"mesg_type", "joystick_control"}, {"action", "marker"}})
               && waitUntil([&] { return states().size() > before && states().last() == "error : unknown action"; },
                            10000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(VirtualJoystick::initSdl());
        QVERIFY(m_server.listen());
        QVERIFY(passConnectionCheck(m_server));
        m_server.onHandler("GET", "/page/SESS-J", [](const HttpRequest &) { return HttpReply::html(bridgePage("page", "SESS-J", "page")); });
        // A prefix is registered so that "/bin/joystick.php" is answered as well.
        m_server.onPrefix("GET", "/bin/joystick", HttpReply::ok("ok"));
        m_window = BrowserApplication::instance()->newMainWindow(true);
        QVERIFY(m_window);
        m_view = openSessionTab(m_window, m_server.url("/page/SESS-J"), "SESS-J");
        QVERIFY(m_view);
    }
    void cleanupTestCase()
    {
        // The pointer is null if the set-up failed before the window was made.
        if (m_window)
            m_window->close();
    }
    void init()
    {
        clearReceived(m_view);
        // The rows that need no link, and the test of the empty keypad list, depend on this.
        registry()->destroy_joystick_plugin();
    }

    // The rows leave out mesg_type, which the test adds. An action that is not text counts as
    // empty, and unloading when there is no link is answered like a normal unload.
    void bad_requests_are_answered_with_a_state_data()
    {
        QTest::addColumn<QJsonObject>("message");
        QTest::addColumn<QString>("state");
        QTest::newRow("no action") << QJsonObject{} << "error : empty action";
        QTest::newRow("action not text") << QJsonObject{{"action", 3}} << "error : empty action";
        QTest::newRow("case matters") << QJsonObject{{"action", "Load"}} << "error : unknown action";
        QTest::newRow("no event url") << QJsonObject{{"action", "load"}, {"onvif_ip", "127.0.0.1"}} << "error : no event url";
        QTest::newRow("unload without link") << QJsonObject{{"action", "unload"}} << "joystick unload";
    }
    void bad_requests_are_answered_with_a_state()
    {
        QFETCH(QJsonObject, message);
        QFETCH(QString, state);
        message["mesg_type"] = "joystick_control";
        LogCapture logs;
        QVERIFY(send(message));
        QVERIFY(waitUntil([&] { return !states().isEmpty(); }, 10000));
        // The whole list is compared, so a second answer to the same message would fail too.
        QCOMPARE(states(), QStringList{state});
        if (state == "error : empty action")
            QVERIFY(logs.lines().contains("[INFO] JSInterface :: joystick_control")
                    && logs.contains("[ERROR] JSInterface :: Unknown action "));
        if (state == "error : no event url") {
            // The fresh link stays, unconfigured and idle.
            QVERIFY(link());
            QVERIFY(!link()->joystick()->is_running());
        }
    }

    void a_load_configures_the_link_from_the_page_keys()
    {
        waitForPageLogTurn();
        LogCapture logs;
        // Both forms of the password are sent with different values, to see which one is used: the
        // Base64 one, "codé", wins over "clair". Its accented letter also checks that the decoded
        // bytes are read as the right characters.
        QVERIFY(sendAndSettle({{"mesg_type", "joystick_control"}, {"action", "load"},
                               {"joystick_uri", m_server.urlString("/bin/joystick.php?cam=2")},
                               {"onvif_ip", "127.0.0.3"}, {"onvif_password", "clair"},
                               {"onvif_password64", QString::fromLatin1(QByteArray("codé").toBase64())},
                               {"joystick_deadzone", 0.25}, {"joystick_sensibility", 2}}));
        QVERIFY(link());
        QCOMPARE(link()->get_driver_name(), QString("onvif"));
        QCOMPARE(link()->get_protocol(), QString("http"));
        // The port and the channel were not sent, and they read back as the text "-1".
        QCOMPARE(link()->get_port(), QString("-1"));
        QCOMPARE(link()->get_channel(), QString("-1"));
        QVERIFY(link()->has_password("codé"));
        QCOMPARE(link()->get_event_url(), m_server.urlString("/bin/joystick.php?cam=2"));
        QCOMPARE(link()->get_sensibility(), 2.0);
        QVERIFY(logs.contains("[INFO] JSInterface :: joystick_control :: set deadzone 0.25"));
        // Neither password may reach the log, the unused one included.
        QVERIFY(!logs.contains("clair") && !logs.contains("codé"));

        // Both targets: the direct one wins, its driver lower-cased; a load
        // always starts from a fresh link.
        QPointer<JoystickPlugin> first = link();
        // Here the Base64 password is empty, so the plain "pw" is used. The port and channel are
        // sent as numbers and read back as the texts "8081" and "2".
        QVERIFY(sendAndSettle({{"mesg_type", "joystick_control"}, {"action", "load"},
                               {"onvif_ip", "127.0.0.3"}, {"direct_ptz_ip", "127.0.0.4"}, {"direct_ptz_port", 8081},
                               {"direct_ptz_driver", "AXIS"}, {"direct_ptz_password", "pw"},
                               {"direct_ptz_password64", ""}, {"direct_ptz_channel", 2}}));
        QVERIFY(link() && link() != first.data());
        // The replaced link may be deleted a little later than the new one appears, hence the
        // wait.
        QVERIFY(waitUntil([&] { return first.isNull(); }, 5000));
        QCOMPARE(link()->get_driver_name(), QString("axis"));
        QCOMPARE(link()->get_host(), QString("127.0.0.4"));
        QCOMPARE(link()->get_port(), QString("8081"));
        QCOMPARE(link()->get_channel(), QString("2"));
        QVERIFY(link()->has_password("pw"));

        // "update" reaches the existing link; nothing is answered.
        waitForPageLogTurn();
        logs.clear();
        QVERIFY(sendAndSettle({{"mesg_type", "joystick_control"}, {"action", "update"}, {"joystick_deadzone", 0.5}}));
        QVERIFY(logs.contains("[INFO] JSInterface :: joystick_control :: set deadzone 0.5"));
        QCOMPARE(link()->get_deadzone(), 0.5);

        // An unload has its own answer, so no marker is needed.
        QVERIFY(send({{"mesg_type", "joystick_control"}, {"action", "unload"}}));
        QVERIFY(waitUntil([&] { return states().contains("joystick unload"); }, 10000));
        QVERIFY(!link());
    }

    // The steps build on one another: the check creates the link, the keypad messages reuse it,
    // the load replaces it with one that has an event address, and unloading the page's plugins
    // ends it. The virtual stick lives until the end of the test, so it stays plugged in
    // throughout.
    void a_plugged_joystick_is_checked_listed_and_drives_through_the_server()
    {
        VirtualJoystick stick;
        QVERIFY(stick.isAttached());
        QVERIFY(send({{"mesg_type", "joystick_control"}, {"action", "check"}}));
        QVERIFY(waitUntil([&] { return states().contains("check"); }, 10000));
        QCOMPARE(receivedOfType(m_view, "joystick_control").first(),
                 QJsonObject({{"mesg_type", "joystick_control"}, {"name", stick.name()}, {"device_uuid", stick.guid()},
                              {"state", "check"}, {"is_joystick_loaded", true}}));

        // The keypad: loaded twice it is the same link; listed with its GUID.
        QPointer<JoystickPlugin> checked = link();
        QVERIFY(send({{"mesg_type", "external_keypad"}, {"action", "load"}}));
        QVERIFY(send({{"mesg_type", "external_keypad"}, {"action", "load"}}));
        QVERIFY(send({{"mesg_type", "external_keypad"}, {"action", "list"}}));
        // Waiting for the list answer is enough, as both loads were sent before it and are handled
        // first.
        QVERIFY(waitUntil([&] { return !receivedOfType(m_view, "external_keypad").isEmpty(); }, 10000));
        // The keypad shares the joystick's link, so loading it, even twice, must not replace the
        // one the check made.
        QCOMPARE(link(), checked.data());
        QVERIFY(link()->joystick()->is_running());
        QCOMPARE(receivedOfType(m_view, "external_keypad").first(),
                 QJsonObject({{"mesg_type", "external_keypad"}, {"action", "list"},
                              {"external_keypad_list", QJsonArray{QJsonObject{
                                   {"name", stick.name()}, {"device_uuid", stick.guid()}, {"state", "loaded"}}}}}));

        // A load with the server's event URL: the page hears "loaded", then the
        // values of a move that reached the server, while the window is active.
        m_window->show();
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window, 5000));
        // Old states are dropped so that the "loaded" found next belongs to this load.
        clearReceived(m_view);
        QVERIFY(send({{"mesg_type", "joystick_control"}, {"action", "load"},
                      {"joystick_uri", m_server.urlString("/bin/joystick.php?cam=2")}}));
        QVERIFY(waitUntil([&] { return states().contains("loaded"); }, 10000));
        // The lowest value of a 16-bit axis is full deflection: -32768 on axis 2 becomes Z: -100,
        // while pan and tilt stay at 0.
        stick.setAxis(2, -32768);
        QVERIFY(waitUntil([&] { return states().contains("P: 0 T: 0 Z: -100"); }, 10000));
        QVERIFY(m_server.waitForRequests("/bin/joystick.php", 1, 10000));

        // A button is a keypad event for the page.
        stick.press(1);
        // Other keypad events may arrive around the press, so the whole list is searched and not
        // just its last entry.
        QVERIFY(waitUntil([&] {
            for (const QJsonObject &m : receivedOfType(m_view, "external_keypad"))
                if (m.value("button_id").toInt() == 1 && m.value("action") == "PRESSED")
                    return true;
            return false;
        }, 10000));

        // The page leaves: its joystick link goes with it.
        QPointer<KWJoystick> joystick = link()->joystick();
        m_view->unload_all_plugins();
        QVERIFY(!link());
        // The link is gone at once, but its KWJoystick may be destroyed later, so its end is
        // waited for.
        QVERIFY(waitUntil([&] { return joystick.isNull(); }, 10000));
    }

    // Asking for the list is still answered, with an empty array, and must not create a link as
    // "check" does.
    void the_keypad_list_is_empty_without_a_link()
    {
        QVERIFY(send({{"mesg_type", "external_keypad"}, {"action", "list"}}));
        QVERIFY(waitUntil([&] { return !receivedOfType(m_view, "external_keypad").isEmpty(); }, 10000));
        QCOMPARE(receivedOfType(m_view, "external_keypad").first(),
                 QJsonObject({{"mesg_type", "external_keypad"}, {"action", "list"}, {"external_keypad_list", QJsonArray{}}}));
        QVERIFY(!link());
    }
};

OSTREL_TEST(TestPageJoystick)
#include "tst_page_joystick.moc"
