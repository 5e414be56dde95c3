/*
 * Exercises the web channel between a loaded page and the client in both directions. One view,
 * loaded once in initTestCase(), serves most tests, so they share its page state, above all
 * window.received and the view's plugins-position flag. Tests that send page messages call
 * settle() before looking at logs or flags, because a channel call is handled some time after the
 * script that made it returns. The background tab test builds its own tabs, but loads the same
 * page from the shared server.
 */
#include "BrowserKit.h"

#include "bridge/JsInterface.h"
#include "browser/TabWidget.h"
#include "browser/WebView.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <memory>

using namespace ostrel::test;

// The web channel object as the server's page meets it: a real page loaded
// from a loopback server opens qwebchannel.js, finds "JsInterface", sends it
// page messages and hears the client's messages through signalmesg.
class TestJsChannel : public QObject
{
    Q_OBJECT
    std::unique_ptr<ShellFolder> m_folder;
    std::unique_ptr<TestHttpServer> m_server;
    // Declared after the server and the folder, so that default destruction also takes the tabs
    // first, in the order cleanupTestCase() uses.
    std::unique_ptr<TabWidget> m_tabs;
    // Borrowed from m_tabs, which created it; not to be used once m_tabs is reset.
    WebView *m_view = nullptr;
    // Raised before each use and never reset: the first call of settle() sends settle-1 with
    // video_id 100001, the second settle-2 with 100002.
    int m_marker = 0;

    // Channel calls are delivered in order: once a later call has been
    // answered, every call made before it has been handled. The page's log()
    // lines are rationed in a flood, its answers never are; the marker names
    // a window of its own, so it is never counted with the row's message.
    bool settle()
    {
        const QString marker = QStringLiteral("settle-%1").arg(++m_marker);
        runJs(m_view, QStringLiteral("window.js.mesg({mesg_type: 'get_browsers_list', http_uri: '%1', video_id: %2})")
                          .arg(marker)
                          .arg(100000 + m_marker));
        // The answer is recognised by the http_uri it carries back. Answers to earlier markers may
        // still lie in window.received, so a repeated marker would match an old one and end the
        // wait too soon.
        return waitForJs(m_view, QStringLiteral("window.received.some(function (m) { return m.http_uri === '%1'; })")
                                     .arg(marker),
                         10000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(startSuite(m_folder, m_server));
        m_server->on("GET", "/canal.php", HttpReply::html(channelPage()));
        m_tabs = std::make_unique<TabWidget>();
        m_view = m_tabs->createTab(false, QString(), false);
        QVERIFY(m_view->js_interface_object());
        QVERIFY(loadAndWait(m_view, m_server->url("/canal.php")));
        // A finished load does not mean an open channel: QWebChannel calls back later, and
        // window.js is undefined until then.
        QVERIFY(waitForJs(m_view, "window.channelReady === true", 20000));
    }

    void cleanupTestCase()
    {
        // The view goes while its server and settings folder still exist; the folder goes last,
        // since its destructor waits for the window place writes.
        m_tabs.reset();
        m_server.reset();
        m_folder.reset();
    }

    void the_page_finds_one_object_named_JsInterface()
    {
        // The page took this list from channel.objects as the channel opened. Comparing the whole
        // list also fails if a second object is ever published.
        QCOMPARE(runJs(m_view, "window.channelObjects").toStringList(), QStringList{"JsInterface"});
        QCOMPARE(runJs(m_view, "typeof window.js.mesg").toString(), QString("function"));
        QCOMPARE(runJs(m_view, "typeof window.js.log").toString(), QString("function"));
        QCOMPARE(runJs(m_view, "typeof window.js.signalmesg.connect").toString(), QString("function"));
    }

    void page_messages_data()
    {
        // Each row gives a script call and three outcomes: whether the view's plugins-position
        // flag gets set, a text the log must contain, and whether an "Unknown type" line appears.
        // The last two rows of a kind can have both flags false, meaning the message was logged
        // and had no further effect seen here.
        QTest::addColumn<QString>("call");
        QTest::addColumn<bool>("dispatched");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<bool>("unknown");

        QTest::newRow("object of a known type is dispatched")
            << "window.js.mesg({mesg_type: 'video_plugins_position', plugins: [], user_password: 'pw-secret'})" << true
            << "[INFO] JSInterface :: MESG value (jsonobject) {" << false;
        // Type names are matched with regard to letter case: this differs from the row above only
        // in its capitals, yet ends as unknown.
        QTest::newRow("a type in other letter case is unknown")
            << "window.js.mesg({mesg_type: 'Video_Plugins_Position'})" << false
            << "[ERROR] JSInterface :: Unknown type Video_Plugins_Position" << true;
        QTest::newRow("an unheard-of type is unknown")
            << "window.js.mesg({mesg_type: 'no_such_type', password: 'pw-secret'})" << false
            << "[ERROR] JSInterface :: Unknown type no_such_type" << true;
        QTest::newRow("a numeric type is dropped without the unknown line")
            << "window.js.mesg({mesg_type: 21})" << false << "[INFO] JSInterface :: MESG value (jsonobject) {\"mesg_type\":21}"
            << false;
        QTest::newRow("a message without type is dropped")
            << "window.js.mesg({video_id: 3})" << false << "[INFO] JSInterface :: MESG value (jsonobject) {\"video_id\":3}"
            << false;
        // The expected text holds the whole object, both braces included. The message settle()
        // sends has the same type but also http_uri and video_id, so its log line does not match
        // this one.
        QTest::newRow("a known type served by a later subsystem is not unknown")
            << "window.js.mesg({mesg_type: 'get_browsers_list'})" << false
            << "[INFO] JSInterface :: MESG value (jsonobject) {\"mesg_type\":\"get_browsers_list\"}" << false;
        // The argument is a JavaScript string that happens to hold JSON. It must not be parsed
        // into a message, even though its type is one that would be dispatched as an object.
        QTest::newRow("a text is only logged")
            << "window.js.mesg('{\"mesg_type\":\"video_plugins_position\"}')" << false
            << "[INFO] JSInterface :: MESG value (string) {\"mesg_type\":\"video_plugins_position\"}" << false;
        QTest::newRow("log never dispatches")
            << "window.js.log('{\"mesg_type\":\"video_plugins_position\"}')" << false
            << "[INFO] JSInterface :: LOG value (string) {\"mesg_type\":\"video_plugins_position\"}" << false;
    }

    void page_messages()
    {
        QFETCH(QString, call);
        QFETCH(bool, dispatched);
        QFETCH(QString, logged);
        QFETCH(bool, unknown);

        // All rows use the same view, so the flag left by an earlier row has to be cleared before
        // the call.
        m_view->set_plugins_position_received(false);
        LogCapture logs;
        runJs(m_view, call);
        // runJs() returns once the script has run, which can be before the client has handled the
        // channel call. Without this wait the checks below, above all the negative ones, could
        // pass too early.
        QVERIFY(settle());
        QVERIFY2(logs.contains(logged), qPrintable(logs.lines().join('\n')));
        QCOMPARE(m_view->get_plugins_position_received(), dispatched);
        QCOMPARE(logs.contains("Unknown type"), unknown);
        // Bites in the two rows that carry pw-secret, once under user_password and once under
        // password: the value must stay out of the log for a known and an unknown type alike.
        QVERIFY(!logs.contains("pw-secret"));
    }

    void the_client_reaches_the_page_through_signalmesg()
    {
        JsInterface *js = m_view->js_interface_object();
        // Answers to settle() from earlier rows pile up in this array; emptying it makes the count
        // of 2 and the indexes 0 and 1 below exact.
        runJs(m_view, "window.received = []");

        // The values cover the kinds JSON can carry over the channel: non-ASCII text, a whole
        // number, a fraction, a boolean, and an array mixing an object with a string.
        QJsonObject message;
        message.insert("mesg_type", "plugin_message");
        message.insert("state", QString::fromUtf8("connecté"));
        message.insert("video_id", 12);
        message.insert("ratio", 1.5);
        message.insert("active", true);
        message.insert("zones", QJsonArray{QJsonObject{{"x", 1}, {"y", 2}}, "texte"});
        js->recv_mesg_from_cpp(message);
        js->send_state("joystick_control", "loaded");

        QVERIFY(waitForJs(m_view, "window.received.length === 2"));
        // The message is turned to text in the page and parsed again here, so the comparison is
        // between two QJsonObjects and the order of keys does not matter.
        const auto received = [&](int i) {
            const QString text = runJs(m_view, QStringLiteral("JSON.stringify(window.received[%1])").arg(i)).toString();
            return QJsonDocument::fromJson(text.toUtf8()).object();
        };
        QCOMPARE(received(0), message);
        QCOMPARE(received(1), (QJsonObject{{"mesg_type", "joystick_control"}, {"state", "loaded"}}));
    }

    void a_background_tab_offers_no_channel()
    {
        TabWidget tabs;
        WebView *view = tabs.createBackgroundTab(false, QString(), false);
        QVERIFY(!view->js_interface_object());
        QVERIFY(loadAndWait(view, m_server->url("/canal.php")));
        // Either form counts as no channel: no qt object at all, or one without a transport. The
        // page's script tests the same two things, so it leaves channelReady at the false it set
        // first.
        QCOMPARE(runJs(view, "typeof qt === 'undefined' || !qt.webChannelTransport").toBool(), true);
        QCOMPARE(runJs(view, "window.channelReady").toBool(), false);
    }
};

OSTREL_TEST(TestJsChannel)
#include "tst_channel.moc"
