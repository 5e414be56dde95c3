/*
 * Drives a real page in a real client window and checks what the client does with the link and
 * window messages the page sends. Most checks send JSON from m_sender with sendToClient(), then
 * wait for an answer in the page, a log line, a URL in m_catcher or a changed tab. Where nothing
 * should happen, a second message with a visible effect follows, so its effect shows the first was
 * handled. The two windows, the sender tab and the catcher are shared by the whole class. Qt Test
 * runs the slots in declaration order, and the last two tests need the tabs that
 * the_windows_of_the_session_are_listed() leaves open in the second window.
 */
#include "app/BrowserApplication.h"
#include "app/Http_singleton.h"
#include "browser/MainWindow.h"
#include "browser/TabWidget.h"
#include "browser/WebView.h"
#include "support/BridgePage.h"
#include "support/CheckedServer.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"

#include <QDesktopServices>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QtTest>

using namespace ostrel::test;

namespace {

// Stands in for the desktop's browser: keeps what it is asked to open.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // Kept in the order of the calls, so first() is the link under test and last() the marker sent
    // after it. init() does not empty it; a test that counts entries clears it itself.
    QList<QUrl> opened;
public slots:
    // Has to stay a slot with this name and a QUrl argument, because QDesktopServices finds it by
    // the string "open".
    void open(const QUrl &url) { opened << url; }
};

// What a refused set_url_to_window message logs before its reason. The data rows hold just the
// reason, so "webview is null" is looked for as this prefix followed by those words.
const QString kWarnPrefix = QStringLiteral("[WARN] JSInterface :: MESG value (jsonobject) :: set_url_to_window :: ");

} // namespace

// A page asks which browsers it may send a link to, sends links out, and
// addresses the other windows of its session.
class TestPageLinks : public QObject
{
    Q_OBJECT
    TestHttpServer m_server;
    // QPointer turns null when the window is destroyed, which is why cleanupTestCase() can test it
    // before closing.
    QPointer<MainWindow> m_first;
    QPointer<MainWindow> m_second;
    // The tab of session SESS-A in the first window from which nearly all messages are sent.
    QPointer<WebView> m_sender;
    UrlCatcher m_catcher;

    // The position in the application's window list is what messages carry as window_id. It is
    // looked up at each use rather than stored, and is -1 for a window not in the list.
    int window_index(MainWindow *window) { return BrowserApplication::instance()->mainWindows().indexOf(window); }
    // Which window is active decides is_controller in the session list, so a test must know the
    // activation took place. Gives false if it has not within 5 seconds.
    bool activate(QWidget *window)
    {
        window->show();
        window->activateWindow();
        return QTest::qWaitForWindowActive(window, 5000);
    }

private slots:
    // The server has to listen before its addresses can be used, and the pages must be registered
    // before openSessionTab() loads one. A failed check here makes Qt Test skip the tests of the
    // class.
    void initTestCase()
    {
        QVERIFY(m_server.listen());
        QVERIFY(passConnectionCheck(m_server));
        m_server.onHandler("GET", "/page/SESS-A", [](const HttpRequest &) { return HttpReply::html(bridgePage("page", "SESS-A", "page")); });
        m_server.onHandler("GET", "/page/SESS-B", [](const HttpRequest &) { return HttpReply::html(bridgePage("page", "SESS-B", "page")); });
        // A fixed page with no session of its own, enough for tests that look at the address a tab
        // ends on.
        m_server.on("GET", "/moved", HttpReply::html("<html><body>moved</body></html>"));
        m_first = BrowserApplication::instance()->newMainWindow(true);
        m_second = BrowserApplication::instance()->newMainWindow(true);
        QVERIFY(m_first && m_second);
        m_sender = openSessionTab(m_first, m_server.url("/page/SESS-A"), "SESS-A");
        QVERIFY(m_sender);
        QDesktopServices::setUrlHandler("http", &m_catcher, "open");
        QDesktopServices::setUrlHandler("https", &m_catcher, "open");
        // File links are caught too: one let through by mistake would show up as an extra entry in
        // m_catcher instead of reaching the desktop.
        QDesktopServices::setUrlHandler("file", &m_catcher, "open");
    }

    // URL handlers belong to the process, not to this object, so they are taken back explicitly.
    void cleanupTestCase()
    {
        QDesktopServices::unsetUrlHandler("http");
        QDesktopServices::unsetUrlHandler("https");
        QDesktopServices::unsetUrlHandler("file");
        if (m_second)
            m_second->close();
        if (m_first)
            m_first->close();
    }

    // Runs before each test and each data row, so an answer found in the sender belongs to the
    // current row. Other views are not covered and are cleared where they are used.
    void init() { clearReceived(m_sender); }

    void the_page_learns_the_browsers_it_may_use()
    {
        QVERIFY(sendToClient(m_sender, {{"mesg_type", "get_browsers_list"}, {"http_uri", "https://127.0.0.1/doc"}}));
        QVERIFY(waitUntil([&] { return !receivedOfType(m_sender, "available_browsers").isEmpty(); }, 10000));
        // The whole object is compared, so an additional field or a second browser fails as well
        // as a wrong value. The http_uri of the request comes back unchanged.
        QCOMPARE(receivedOfType(m_sender, "available_browsers").first(),
                 QJsonObject({{"mesg_type", "available_browsers"}, {"http_uri", "https://127.0.0.1/doc"},
                              {"browsers", QJsonArray{"default"}}}));

        // In kiosk mode there is no answer; the next one (kiosk off) is the only one.
        clearReceived(m_sender);
        Http_singleton::instance()->set_kiosk(true);
        QVERIFY(sendToClient(m_sender, {{"mesg_type", "get_browsers_list"}, {"http_uri", "kiosk"}}));
        // A round trip through the page followed by 50 ms of event loop gives the request time to
        // be handled while kiosk mode is still on. Switching it off straight away could let the
        // request be answered.
        QVERIFY(waitUntil([&] { return pageJs(m_sender, "1").toInt() == 1; }, 5000));
        spin(50);
        Http_singleton::instance()->set_kiosk(false);
        QVERIFY(sendToClient(m_sender, {{"mesg_type", "get_browsers_list"}, {"device_type", "tablette"}}));
        QVERIFY(waitUntil([&] { return !receivedOfType(m_sender, "available_browsers").isEmpty(); }, 10000));
        const QList<QJsonObject> replies = receivedOfType(m_sender, "available_browsers");
        // A late answer to the kiosk request would make this 2. The device_type below tells that
        // the one answer is for the second request.
        QCOMPARE(replies.size(), 1);
        QCOMPARE(replies.first().value("device_type").toString(), QString("tablette"));
        // This request had no http_uri, and a missing field reads as an empty string; "kiosk" here
        // would mean the wrong request was answered.
        QCOMPARE(replies.first().value("http_uri").toString(), QString());
    }

    void a_link_goes_to_the_desktop_browser_only_when_it_is_a_web_address_data()
    {
        // The rows show how the browser name is matched: "default" anywhere in the text counts, so
        // "mydefault" opens the link, but case matters, so "Default" does not. The last two rows
        // name a valid browser and are refused for their scheme.
        QTest::addColumn<QString>("browser");
        QTest::addColumn<QString>("uri");
        QTest::addColumn<bool>("opened");
        QTest::newRow("default") << "default" << "http://127.0.0.1:9/aide" << true;
        QTest::newRow("both named, default first") << "default;iexplorer" << "https://127.0.0.1/x" << true;
        QTest::newRow("inside another word") << "mydefault" << "https://127.0.0.1/y" << true;
        QTest::newRow("case matters") << "Default" << "https://127.0.0.1/z" << false;
        QTest::newRow("no such browser here") << "iexplorer" << "https://127.0.0.1/w" << false;
        QTest::newRow("local file refused") << "default" << "file:///etc/passwd" << false;
        QTest::newRow("other scheme refused") << "default" << "smb://127.0.0.1/share" << false;
    }
    void a_link_goes_to_the_desktop_browser_only_when_it_is_a_web_address()
    {
        QFETCH(QString, browser);
        QFETCH(QString, uri);
        QFETCH(bool, opened);
        m_catcher.opened.clear();
        waitForPageLogTurn();
        // Capturing starts before the message is sent, so its lines cannot be missed.
        LogCapture logs;
        QVERIFY(sendToClient(m_sender, {{"mesg_type", "http_redirection"}, {"browser", browser}, {"http_uri", uri}}));
        // A marker link after it: once the marker is there, the first was handled.
        QVERIFY(sendToClient(m_sender, {{"mesg_type", "http_redirection"}, {"browser", "default"},
                                        {"http_uri", "https://127.0.0.1/marker"}}));
        QVERIFY(waitUntil([&] { return !m_catcher.opened.isEmpty() && m_catcher.opened.last().path() == "/marker"; }, 10000));
        // The marker accounts for one entry. An accepted link comes before it, making 2; a refused
        // one leaves 1, as for "iexplorer".
        QCOMPARE(m_catcher.opened.size(), opened ? 2 : 1);
        if (opened)
            QCOMPARE(m_catcher.opened.first(), QUrl(uri));
        // The error line is expected just for a refused scheme. Rows refused for the browser name,
        // such as "Default", are not checked for one.
        if (uri.startsWith("file") || uri.startsWith("smb"))
            QVERIFY(logs.contains("[ERROR] JSInterface :: redirection HTTP :: not a web address"));
    }

    // Without a browser named the link opens in a tab of the client: web
    // addresses only, as the desktop's browser gets.
    void a_link_without_browser_opens_only_web_addresses_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::newRow("local file") << "file:///etc/hostname";
        QTest::newRow("local file, upper case") << "FILE:///etc/hostname";
        QTest::newRow("script") << "javascript:alert(1)";
        QTest::newRow("inline data") << "data:text/html,<b>x</b>";
        QTest::newRow("other scheme") << "ftp://127.0.0.1/x";
        QTest::newRow("web scheme without host") << "http:///etc/hostname";
        QTest::newRow("relative") << "/moved";
    }
    void a_link_without_browser_opens_only_web_addresses()
    {
        QFETCH(QString, uri);
        waitForPageLogTurn();
        LogCapture logs;
        TabWidget *tabs = m_first->tab_widget();
        tabs->setCurrentWidget(m_sender);
        const int before = tabs->count();
        QVERIFY(sendToClient(m_sender, {{"mesg_type", "http_redirection"}, {"browser", ""}, {"http_uri", uri}}));
        // Messages are handled in order: once the next one is answered, the link was.
        QVERIFY(sendToClient(m_sender, {{"mesg_type", "get_browsers_list"}, {"http_uri", "marker"}}));
        // init() emptied the received messages, so whatever is here answers the marker request
        // above.
        QVERIFY(waitUntil([&] { return !receivedOfType(m_sender, "available_browsers").isEmpty(); }, 10000));
        // An unchanged count alone could hide a tab opened and closed again, so the log must also
        // have one refusal and no line about a new tab.
        QCOMPARE(tabs->count(), before);
        QCOMPARE(logs.lines().filter("redirection HTTP :: not a web address, no tab opened").size(), 1);
        QVERIFY(!logs.contains("redirection HTTP :: new tab"));
        QVERIFY(!logs.contains("open direct Url In New Tab"));
    }

    void a_link_without_browser_opens_a_tab_of_the_client()
    {
        waitForPageLogTurn();
        LogCapture logs;
        TabWidget *tabs = m_first->tab_widget();
        const int before = tabs->count();
        m_first->tab_widget()->setCurrentWidget(m_sender);
        QVERIFY(sendToClient(m_sender, {{"mesg_type", "http_redirection"}, {"browser", ""},
                                        {"http_uri", m_server.urlString("/moved")}, {"type", "autre"}}));
        QVERIFY(waitUntil([&] { return tabs->count() == before + 1; }, 10000));
        QVERIFY(logs.contains("[INFO] JSInterface :: redirection HTTP :: new tab :: autre"));
        // The new tab is taken to be the last one. Closing may finish later, hence the wait for
        // the count to return to its former value before the next link is sent.
        tabs->closeTab(tabs->count() - 1);
        QVERIFY(waitUntil([&] { return tabs->count() == before; }, 10000));

        // A link to a server of the system is checked as such first.
        QVERIFY(sendToClient(m_sender, {{"mesg_type", "http_redirection"}, {"http_uri", m_server.urlString("/moved")},
                                        {"type", "OSTREL"}}));
        // This message leaves out the browser field where the one above sent it empty. Just the
        // start of the check is waited for, not a loaded tab.
        QVERIFY(waitUntil([&] { return logs.contains("[INFO] Tab view :: checkConnect url ::"); }, 10000));
        // Opening a link may change the current tab, so the sender is put back in front for the
        // tests that follow.
        tabs->setCurrentWidget(m_sender);
    }

    void the_windows_of_the_session_are_listed()
    {
        // Opened in the order A, B, A, so the first and last tabs of SESS-A have different indexes
        // and the answer shows which was picked. They are left open for the tests below.
        WebView *other_a0 = openSessionTab(m_second, m_server.url("/page/SESS-A"), "SESS-A");
        WebView *other_b = openSessionTab(m_second, m_server.url("/page/SESS-B"), "SESS-B");
        WebView *other_a1 = openSessionTab(m_second, m_server.url("/page/SESS-A"), "SESS-A");
        QVERIFY(other_a0 && other_b && other_a1);
        TabWidget *second_tabs = m_second->tab_widget();
        const int last_a = second_tabs->indexOf(other_a1);

        // The sender's window must be the active one to be reported as the controller.
        QVERIFY(activate(m_first));
        m_first->tab_widget()->setCurrentWidget(m_sender);
        QVERIFY(sendToClient(m_sender, {{"mesg_type", "active_session_windows"}}));
        QVERIFY(waitUntil([&] { return !receivedOfType(m_sender, "active_session_windows").isEmpty(); }, 10000));
        QJsonArray windows = receivedOfType(m_sender, "active_session_windows").first().value("windows").toArray();
        QCOMPARE(windows.size(), 2);
        QJsonObject controller, linked;
        // The entries may come in either order, so they are sorted by their flag. If both had the
        // same flag, one object would stay empty and its comparison below would fail.
        for (const QJsonValue &v : windows)
            (v.toObject().value("is_controller").toBool() ? controller : linked) = v.toObject();
        QCOMPARE(controller, QJsonObject({{"is_controller", true}, {"window_id", window_index(m_first)},
                                          {"tab_id", m_first->tab_widget()->indexOf(m_sender)},
                                          {"session_id", "SESS-A"}}));
        // The last tab of that session in the other window.
        QCOMPARE(linked, QJsonObject({{"is_controller", false}, {"window_id", window_index(m_second)},
                                      {"tab_id", last_a}, {"session_id", "SESS-A"}}));

        // No main window active: the sender's own window is only a linked one.
        QWidget elsewhere;
        // A plain widget takes the activation without being a main window. It stays alive to the
        // end of the function, so the SESS-B request below is also sent with no main window
        // active.
        QVERIFY(activate(&elsewhere));
        // first() would otherwise return the answer to the earlier request.
        clearReceived(m_sender);
        QVERIFY(sendToClient(m_sender, {{"mesg_type", "active_session_windows"}}));
        QVERIFY(waitUntil([&] { return !receivedOfType(m_sender, "active_session_windows").isEmpty(); }, 10000));
        windows = receivedOfType(m_sender, "active_session_windows").first().value("windows").toArray();
        QCOMPARE(windows.size(), 2);
        for (const QJsonValue &v : windows)
            QCOMPARE(v.toObject().value("is_controller").toBool(), false);

        // No window active and no other tab of the session: the sender's own
        // tab is the one that shows it, listed alone.
        clearReceived(other_b);
        QVERIFY(sendToClient(other_b, {{"mesg_type", "active_session_windows"}}));
        QVERIFY(waitUntil([&] { return !receivedOfType(other_b, "active_session_windows").isEmpty(); }, 10000));
        const QList<QJsonObject> replies = receivedOfType(other_b, "active_session_windows");
        QCOMPARE(replies.size(), 1);
        // The first window has no SESS-B tab and so has no entry.
        QCOMPARE(replies.first().value("windows").toArray(),
                 QJsonArray({QJsonObject({{"is_controller", false}, {"window_id", window_index(m_second)},
                                          {"tab_id", second_tabs->indexOf(other_b)}, {"session_id", "SESS-B"}})}));
    }

    void a_page_loads_another_tab_of_its_session_only_data()
    {
        // The rows follow the order of the checks: ids, window, tab, session, then url. The url
        // "x" is no web address either, yet those rows expect an earlier reason, so moving the
        // address check forward would fail them.
        QTest::addColumn<QJsonObject>("message");
        QTest::addColumn<QString>("warning");
        QTest::newRow("no tab") << QJsonObject{{"url", "x"}, {"session_id", "SESS-A"}, {"window_id", 0}}
                                << "wrong id parameters ";
        // -7 rather than -2, which the test replaces with a real window index.
        QTest::newRow("below -1") << QJsonObject{{"url", "x"}, {"session_id", "SESS-A"}, {"window_id", -7}, {"tab_id", 0}}
                                  << "wrong id parameters ";
        // Cut to a whole number, 0.5 would name window 0, which exists; it has to be refused
        // instead.
        QTest::newRow("fractional id") << QJsonObject{{"url", "x"}, {"session_id", "SESS-A"}, {"window_id", 0.5}, {"tab_id", 0}}
                                       << "wrong id parameters ";
        QTest::newRow("past the list") << QJsonObject{{"url", "x"}, {"session_id", "SESS-A"}, {"window_id", 5}, {"tab_id", 0}}
                                       << "window id > to list size";
        QTest::newRow("no such tab") << QJsonObject{{"url", "x"}, {"session_id", "SESS-A"}, {"window_id", -2}, {"tab_id", 40}}
                                     << "webview is null";
        QTest::newRow("empty session") << QJsonObject{{"url", "x"}, {"window_id", -2}, {"tab_id", -3}}
                                       << "session is not the same";
        // The target tab exists but shows SESS-A: knowing its ids is not enough to load it.
        QTest::newRow("other session") << QJsonObject{{"url", "x"}, {"session_id", "SESS-B"}, {"window_id", -2}, {"tab_id", -3}}
                                       << "session is not the same";
        QTest::newRow("no url") << QJsonObject{{"session_id", "SESS-A"}, {"window_id", -2}, {"tab_id", -3}}
                                << "url parameters is null";
        QTest::newRow("not a web address") << QJsonObject{{"url", "file:///etc/passwd"}, {"session_id", "SESS-A"}, {"window_id", -2}, {"tab_id", -3}}
                                           << "not a web address, not loaded";
    }
    void a_page_loads_another_tab_of_its_session_only()
    {
        QFETCH(QJsonObject, message);
        QFETCH(QString, warning);
        TabWidget *tabs = m_second->tab_widget();
        // -2 names the second window, -3 its first tab of session A.
        int target_tab = -1;
        // The target_tab < 0 condition keeps the first match although the loop runs on.
        // web_view_at() is tested for null before its session is read.
        for (int t = 0; t < tabs->count(); ++t)
            if (tabs->web_view_at(t) && tabs->web_view_at(t)->get_session_id() == "SESS-A" && target_tab < 0)
                target_tab = t;
        // Fails if no SESS-A tab was opened in the second window beforehand, as when this test is
        // run by itself.
        QVERIFY(target_tab >= 0);
        // toInt() gives 0 for a missing or fractional id, so those rows keep their faulty value as
        // written.
        if (message.value("window_id").toInt() == -2)
            message["window_id"] = window_index(m_second);
        if (message.value("tab_id").toInt() == -3)
            message["tab_id"] = target_tab;
        message["mesg_type"] = "set_url_to_window";
        const QUrl before = tabs->web_view_at(target_tab)->url();
        waitForPageLogTurn();
        LogCapture logs;
        QVERIFY(sendToClient(m_sender, message));
        QVERIFY(waitUntil([&] { return logs.contains(kWarnPrefix + warning); }, 10000));
        // One line in all: the first check that fails ends the handling, with no second reason and
        // no success line.
        QCOMPARE(logs.lines().filter("set_url_to_window ::").size(), 1);
        QCOMPARE(tabs->web_view_at(target_tab)->url(), before);
    }

    void a_valid_request_loads_the_tab_and_brings_it_forward()
    {
        TabWidget *tabs = m_second->tab_widget();
        int target_tab = -1;
        for (int t = 0; t < tabs->count(); ++t)
            if (tabs->web_view_at(t) && tabs->web_view_at(t)->get_session_id() == "SESS-A" && target_tab < 0)
                target_tab = t;
        // Another tab is put in front first; if the target were already current, the last check
        // would pass without the client doing anything.
        tabs->setCurrentIndex(tabs->count() - 1);
        QVERIFY(tabs->currentIndex() != target_tab);
        QVERIFY(sendToClient(m_sender, {{"mesg_type", "set_url_to_window"}, {"url", m_server.urlString("/moved")},
                                        {"session_id", "SESS-A"}, {"window_id", window_index(m_second)},
                                        {"tab_id", target_tab}}));
        // The address changes once the load has got under way, so it is waited for. The current
        // tab is compared right after, without a wait of its own, so it must have been switched by
        // then.
        QVERIFY(waitUntil([&] { return tabs->web_view_at(target_tab)->url().path() == "/moved"; }, 10000));
        QCOMPARE(tabs->currentIndex(), target_tab);
    }
};

OSTREL_TEST(TestPageLinks)
#include "tst_page_links.moc"
