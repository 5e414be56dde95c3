/*
 * Checks what a web view reads from a page after loading it (session, page settings, workspaces)
 * and how it handles the wheel with Control held. The reading tests serve a page whose script sets
 * the variables, load it in a new tab, wait for a log line or a getter to show that the reading is
 * done, then compare values and logs. That wait matters because a finished load does not yet mean
 * the values were read. Where a test proves that something was not logged, it first makes a script
 * round trip or waits for a later message.
 */
#include "BrowserKit.h"

#include "browser/TabWidget.h"
#include "browser/UserWorkspace.h"
#include "browser/UserWorkspace_utility.h"
#include "browser/WebView.h"
#include "support/DialogAnswerer.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"

#include <QApplication>
#include <QKeyEvent>
#include <QScopeGuard>
#include <QWheelEvent>
#include <QtTest>

#include <memory>

using namespace ostrel::test;

namespace {

// Sends a wheel event straight to the widget, so neither the real pointer nor the real keyboard
// matters: the modifiers are just those given here.
void wheel(QWidget *target, Qt::KeyboardModifiers modifiers)
{
    const QPointF position(200, 200);
    // The pixel delta is left empty, so the angle counts: -360 is in eighths of a degree, 45
    // degrees downwards, or three notches of a usual 15-degree wheel.
    QWheelEvent event(position, target->mapToGlobal(position), QPoint(), QPoint(0, -360), Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
}

// The script sits in the head, so its variables exist before the load finishes. It is inserted as
// is and must not contain a closing script tag; an empty one gives a page that defines no
// variables.
QByteArray page_with(const QByteArray &script)
{
    return "<html><head><title>Page</title><script>" + script + "</script></head><body>x</body></html>";
}

} // namespace

// What a web view keeps of its page after each load, and how it treats the
// wheel over it.
class TestWebViewPage : public QObject
{
    Q_OBJECT
    std::unique_ptr<ShellFolder> m_folder;
    std::unique_ptr<TestHttpServer> m_server;

private slots:
    void initTestCase()
    {
        QVERIFY(startSuite(m_folder, m_server));
        // The page notes each wheel event it receives and whether Control was
        // held (a blocking listener: the engine hands it every wheel event).
        m_server->on("GET", "/long.php",
                     HttpReply::html(channelPage("Longue", "<script>window.wheels = [];"
                                                           " addEventListener('wheel', function (e) {"
                                                           " window.wheels.push(e.ctrlKey); }, {passive: false});"
                                                           "</script>")));
    }
    void cleanupTestCase()
    {
        m_server.reset();
        m_folder.reset();
    }

    void control_and_the_wheel_never_zoom_and_never_stick()
    {
        TabWidget tabs;
        tabs.resize(900, 700);
        WebView *view = tabs.createTab(false, QString(), false);
        tabs.show();
        // The page is drawn only in an exposed window, and the wheel test needs a drawn page to
        // take input.
        QVERIFY(QTest::qWaitForWindowExposed(&tabs));
        QVERIFY(loadAndWait(view, m_server->url("/long.php")));
        // Web engine input goes to the view's focus proxy, not to the view itself, so the events
        // must be sent there.
        QWidget *target = view->focusProxy();
        QVERIFY(target);
        QCOMPARE(target->parentWidget(), static_cast<QWidget *>(view));

        // The page takes input once it is drawn: a plain wheel a second until one arrives.
        QVERIFY(waitUntil([&] {
            // Sent again on each try, since a wheel that comes before the page is ready may be
            // lost.
            wheel(target, Qt::NoModifier);
            return waitForJs(view, "window.wheels.length > 0", 1000);
        }, 15000));
        // Shows that the page is long enough to scroll, which the later comparison of scroll
        // positions relies on.
        QVERIFY(waitForJs(view, "window.scrollY > 0"));

        // The engine takes input in order: once the plain wheel after it has
        // reached the page, a Control wheel would have reached it too.
        const auto control_wheel_reaches_the_page = [&] {
            // Only entries added from here on count. With seen at 3 and the Control wheel held
            // back, the plain one makes the length 4 and slice(3) is [false], so the result is
            // false; had Control come through, the slice would contain true.
            const int seen = runJs(view, "window.wheels.length").toInt();
            wheel(target, Qt::ControlModifier);
            wheel(target, Qt::NoModifier);
            if (!waitForJs(view, QStringLiteral("window.wheels.length > %1").arg(seen)))
                return true; // not even the plain one: counted as a failure below
            return runJs(view, QStringLiteral("window.wheels.slice(%1).indexOf(true) >= 0").arg(seen)).toBool();
        };
        QVERIFY(!control_wheel_reaches_the_page());
        QCOMPARE(view->zoomFactor(), 1.0);

        // A Control press whose release went elsewhere must not block the wheel:
        // the wheel event's own modifiers decide.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
        // No release follows, so a view that tracked the key by its press and release would still
        // think Control is held.
        QApplication::sendEvent(target, &press);
        // Read before the wheel is sent, so that any growth afterwards comes after this point.
        const int scrolled = runJs(view, "window.scrollY").toInt();
        wheel(target, Qt::NoModifier);
        QVERIFY(waitForJs(view, QStringLiteral("window.scrollY > %1").arg(scrolled)));

        // The Control wheel after it is still kept from the page.
        QVERIFY(!control_wheel_reaches_the_page());
        QCOMPARE(view->zoomFactor(), 1.0);
    }

    void session_values_are_read_after_each_load_data()
    {
        // PORT stands for the test server's port, known only at run time; the test replaces it in
        // both the script and the expected port.
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("session_id");
        QTest::addColumn<QString>("user_login");
        QTest::addColumn<QString>("hostname");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("port");

        QTest::newRow("a full session")
            << QByteArray("var kwusersession = JSON.stringify({sessionid: 's-secret', session_auto_key: 'k-secret',"
                          " server_hostname: 'nvr-1', user_login: 'operateur', server_address: '127.0.0.1',"
                          " server_proto: 'http', server_port: 'PORT'});")
            << "s-secret" << "operateur" << "nvr-1" << "127.0.0.1" << "PORT";
        QTest::newRow("another address is not taken")
            << QByteArray("var kwusersession = JSON.stringify({server_address: '127.0.0.99'});") << "" << "" << ""
            << "127.0.0.1" << "PORT";
        // A well-formed port is taken from the page even though the server listens on another one.
        QTest::newRow("a port the page gives")
            << QByteArray("var kwusersession = JSON.stringify({server_port: '8080'});") << "" << "" << "" << "127.0.0.1"
            << "8080";
        // Neither value is taken: the protocol stays http, as the test checks for each row, and
        // the port stays the server's own.
        QTest::newRow("https's port on an http page")
            << QByteArray("var kwusersession = JSON.stringify({server_proto: 'https', server_port: '443'});") << ""
            << "" << "" << "127.0.0.1" << "PORT";
        // The port must be a JSON string; the number 8080 is ignored although the string '8080' is
        // accepted.
        QTest::newRow("a number counts as missing")
            << QByteArray("var kwusersession = JSON.stringify({server_port: 8080});") << "" << "" << "" << "127.0.0.1"
            << "PORT";
        QTest::newRow("a port out of range is not taken")
            << QByteArray("var kwusersession = JSON.stringify({server_port: '99999'});") << "" << "" << ""
            << "127.0.0.1" << "PORT";
        // Reading just the leading digits would give 80, so this row requires the whole value to
        // be a number.
        QTest::newRow("a port with more than digits is not taken")
            << QByteArray("var kwusersession = JSON.stringify({server_port: '80/../evil?x='});") << "" << "" << ""
            << "127.0.0.1" << "PORT";
        // The variable must hold JSON text; an object with the right fields leaves the session
        // empty.
        QTest::newRow("a script object is no session")
            << QByteArray("var kwusersession = {sessionid: 's-secret', user_login: 'operateur'};") << "" << "" << ""
            << "127.0.0.1" << "PORT";
        QTest::newRow("no session at all") << QByteArray() << "" << "" << "" << "127.0.0.1" << "PORT";
    }

    void session_values_are_read_after_each_load()
    {
        QFETCH(QByteArray, script);
        QFETCH(QString, session_id);
        QFETCH(QString, user_login);
        QFETCH(QString, hostname);
        QFETCH(QString, address);
        QFETCH(QString, port);
        const QString own_port = QString::number(m_server->port());
        script.replace("PORT", own_port.toLatin1());
        port.replace("PORT", own_port);
        // Each row serves its own page under the same path, so the latest registration has to
        // replace the one before.
        m_server->on("GET", "/index.php", HttpReply::html(page_with(script)));

        TabWidget tabs;
        WebView *view = tabs.createTab(false, QString(), false);
        // In place before the load, because the values are read and logged as the load finishes.
        LogCapture logs;
        QVERIFY(loadAndWait(view, m_server->url("/index.php?key=user-key")));
        // Taken as the sign that the session has been read; the getters below are compared without
        // waiting.
        QVERIFY(logs.waitFor("[INFO] Web View :: loadFinished :: get server_port ", 10000));
        QCOMPARE(view->get_session_id(), session_id);
        QCOMPARE(view->get_user_login(), user_login);
        QCOMPARE(view->get_server_hostname(), hostname);
        QCOMPARE(view->get_server_address(), address);
        QCOMPARE(view->get_server_proto(), QString("http"));
        QCOMPARE(view->get_server_port(), port);
        // Only the full session row has a session id, and that row also carries the key, so the
        // one tells whether to expect the other.
        QCOMPARE(view->get_session_auto_key(), session_id.isEmpty() ? QString() : QString("k-secret"));
        QVERIFY(logs.contains("[INFO] Web View :: loadFinished :: get server_port " + port));
        if (!user_login.isEmpty())
            QVERIFY(logs.contains("[INFO] Web View :: loadFinished :: get user login " + user_login));
        // The session id, the automatic key and the key in the address must stay out of the log,
        // whereas the user login is expected there.
        QVERIFY(!logs.contains("s-secret"));
        QVERIFY(!logs.contains("k-secret"));
        QVERIFY(!logs.contains("user-key"));
        // A page without the session's variables is asked without an error in its console.
        QVERIFY(!logs.contains("ReferenceError"));
        // The store is asked only about the checked server over https.
        QCOMPARE(view->store_check_url(), QString());
        QCOMPARE(m_server->requestCount("/cgi-bin/diviv"), 0);
    }

    void a_new_load_replaces_the_session()
    {
        m_server->on("GET", "/a.php", HttpReply::html(page_with("var kwusersession = JSON.stringify({sessionid: 's1', user_login: 'u1'});")));
        m_server->on("GET", "/b.php", HttpReply::html(page_with("")));
        TabWidget tabs;
        WebView *view = tabs.createTab(false, QString(), false);
        LogCapture logs;
        QVERIFY(loadAndWait(view, m_server->url("/a.php")));
        // Polled because the session is read by script after the load is reported.
        QVERIFY(waitUntil([&] { return view->get_session_id() == "s1"; }, 10000));
        QVERIFY(loadAndWait(view, m_server->url("/b.php")));
        // The old id may still be there just after the load; a page without a session has to clear
        // it rather than leave it.
        QVERIFY(waitUntil([&] { return view->get_session_id().isEmpty(); }, 10000));
        QCOMPARE(view->get_user_login(), QString());
        QCOMPARE(view->get_loaded_url(), m_server->url("/b.php"));
        // A complete load ends at 100; a failed one is expected to leave -1.
        QCOMPARE(view->get_load_progress(), 100);
    }

    void page_settings_follow_kwappcontrol()
    {
        // Three cases for one setting: a real false turns reloading off, a page without
        // kwappcontrol changes nothing, and the text 'no' is not a boolean and gives true again.
        m_server->on("GET", "/off.php", HttpReply::html(page_with("var kwappcontrol = JSON.stringify({kwpageautoreload: false});")));
        m_server->on("GET", "/none.php", HttpReply::html(page_with("")));
        m_server->on("GET", "/odd.php", HttpReply::html(page_with("var kwappcontrol = JSON.stringify({kwpageautoreload: 'no'});")));
        TabWidget tabs;
        WebView *view = tabs.createTab(false, QString(), false);
        // Reloading is on before any page has been loaded.
        QVERIFY(view->get_page_auto_reload());
        LogCapture logs;
        QVERIFY(loadAndWait(view, m_server->url("/off.php")));
        QVERIFY(logs.waitFor("[INFO] Web View :: loadFinished :: kwappcontrol :: page auto reload 0", 10000));
        QVERIFY(!view->get_page_auto_reload());
        // Without this, the server_port line of the first load would satisfy the next wait at
        // once.
        logs.clear();
        QVERIFY(loadAndWait(view, m_server->url("/none.php")));
        QVERIFY(logs.waitFor("[INFO] Web View :: loadFinished :: get server_port", 10000));
        runJs(view, "1"); // script answers in order: the page settings were read by now
        // Still off from /off.php, since this page says nothing about it.
        QVERIFY(!view->get_page_auto_reload());
        QVERIFY(loadAndWait(view, m_server->url("/odd.php")));
        QVERIFY(logs.waitFor("[INFO] Web View :: loadFinished :: kwappcontrol :: page auto reload 1", 10000));
        QVERIFY(view->get_page_auto_reload());
    }

    void the_workspace_is_asked_only_on_root_pages_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("asked");
        QTest::newRow("root") << "/" << true;
        // The slash inside the query does not count as a path segment, so the page is still at the
        // root.
        QTest::newRow("a page at the root, whatever its query") << "/index.php?x=a/b" << true;
        QTest::newRow("two segments") << "/config/index.php" << false;
        // A slash in the fragment does count against the page, unlike one in the query.
        QTest::newRow("a fragment with a slash") << "/index.php#/vue" << false;
    }

    void the_workspace_is_asked_only_on_root_pages()
    {
        QFETCH(QString, path);
        QFETCH(bool, asked);
        // The prefix answers all the paths in the table, and each page defines kwworkspaces, so
        // the address alone decides whether it is read.
        m_server->onPrefix("GET", "/", HttpReply::html(page_with("var kwworkspaces = '';")));
        TabWidget tabs;
        WebView *view = tabs.createTab(false, QString(), false);
        LogCapture logs;
        QVERIFY(loadAndWait(view, m_server->url(path)));
        QVERIFY(logs.waitFor("[INFO] Web View :: loadFinished :: get server_port", 10000));
        if (asked)
            QVERIFY(logs.waitFor("[INFO] Web View :: loadFinished :: workspace :: no workspace to load", 10000));
        // The page answers script in order: once this returns, a workspace read would have been logged.
        QVERIFY(runJs(view, "true").toBool());
        // Works both ways: the message must be there for a root page and absent for the others.
        QCOMPARE(logs.contains("[INFO] Web View :: loadFinished :: workspace :: "), asked);
    }

    // A server that publishes its workspaces on every page (the restored
    // ones included) is asked about once per start, whatever the answer.
    void a_server_offering_its_workspaces_on_every_page_asks_once()
    {
        // The record of the offer outlives a single view, so it is cleared first; the guard clears
        // it again even when a failed check returns early, so other tests start fresh.
        UserWorkspace_utility::forget_workspace_offer();
        const auto forget = qScopeGuard([] { UserWorkspace_utility::forget_workspace_offer(); });
        // The entry carries this computer's own identifier, so the workspace is one meant for this
        // machine. The JSON uses only double quotes of its own, which lets it sit inside the
        // single-quoted script string below.
        const QByteArray document = "{\"workspaces\":[{\"app_uuid\":\"" + UserWorkspace::computer_app_uuid().toUtf8()
                                    + "\",\"app_position\":{\"user_name\":\"op\",\"windows\":[{\"window_id\":0,"
                                      "\"maximized\":0,\"position\":[0,0,1600,900]}]}}]}";
        m_server->on("GET", "/accueil.php", HttpReply::html(page_with("var kwworkspaces = '" + document + "';")));
        // A question nobody scripted is recorded and turned down after 2 s.
        DialogAnswerer answerer(2000);
        answerer.pressButton("Non");
        TabWidget tabs;
        WebView *view = tabs.createTab(false, QString(), false);
        LogCapture logs;
        for (int load = 1; load <= 3; ++load) {
            QVERIFY(loadAndWait(view, m_server->url("/accueil.php?n=" + QString::number(load))));
            // Each load must add exactly one parsing message, and the dialog must be gone before
            // the next load starts.
            QVERIFY(waitUntil([&] {
                return logs.count("[INFO] UserWorkspace_utility :: workspace parsing DONE") == load
                       && !QApplication::activeModalWidget();
            }, 15000));
        }
        // Of three loads, the first asks and is turned down; the other two find the offer already
        // made, which gives the two messages counted below.
        QCOMPARE(answerer.count(), 1);
        QCOMPARE(answerer.seen().first().text, QStringLiteral("Espace de travail utilisateur"));
        QCOMPARE(logs.count("workspace already offered in this run"), 2);
    }

    void a_site_the_user_did_not_connect_to_never_offers_workspaces()
    {
        // Declared before the tabs, so it is destroyed after the view that loads from it.
        TestHttpServer foreign;
        QVERIFY(foreign.listen(QHostAddress(QStringLiteral("127.0.0.2"))));
        foreign.onPrefix("GET", "/", HttpReply::html(page_with("var kwworkspaces = '';")));
        TabWidget tabs;
        WebView *view = tabs.createTab(false, QString(), false);
        LogCapture logs;
        QVERIFY(loadAndWait(view, foreign.url("/")));
        QVERIFY(logs.waitFor("kwworkspaces not read from a server the user did not connect to", 10000));
        // The round trip gives a wrongly started workspace read time to be logged before the check
        // for its absence.
        QVERIFY(runJs(view, "true").toBool());
        QVERIFY(!logs.contains("[INFO] Web View :: loadFinished :: workspace :: "));
    }

    void a_failed_load_reads_the_session_but_never_the_workspace()
    {
        TabWidget tabs;
        WebView *view = tabs.createTab(false, QString(), false);
        LogCapture logs;
        // Nothing listens on this port: the load fails.
        QVERIFY(!loadAndWait(view, QUrl("https://127.0.0.1:9/index.php")));
        // With no session from the server, the port comes from the requested address, as do the
        // protocol and host checked below.
        QVERIFY(logs.waitFor("[INFO] Web View :: loadFinished :: get server_port 9", 10000));
        QCOMPARE(view->get_load_progress(), -1);
        QCOMPARE(view->get_server_proto(), QString("https"));
        QCOMPARE(view->get_server_address(), QString("127.0.0.1"));
        runJs(view, "1"); // script answers in order: a workspace read would be logged by now
        // Matches any workspace message, the one about an empty workspace included, so even an
        // attempt to read it fails the test.
        QVERIFY(!logs.contains("loadFinished :: workspace"));
        // An https server that never passed the connection test is not asked for updates.
        QCOMPARE(view->store_check_url(), QString());
    }
};

OSTREL_TEST(TestWebViewPage)
#include "tst_web_view.moc"
