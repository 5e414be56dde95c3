/*
 * Opens tabs and windows from a page that carries a session and judges the result by the requests
 * reaching two loopback HTTP servers. open_source loads such a page, waits until the view has read
 * the session and port from it, then clears the recorded requests, so what a test counts
 * afterwards comes from its own action. A target on the session's server is expected to arrive
 * through the hand-over script, with the session id and the target inside the request; a target
 * elsewhere, or a page without a session, is expected to be requested directly. The servers last
 * for the whole class, while widgets and windows are destroyed after each test.
 */
#include "PhpQuery.h"

#include "app/BrowserApplication.h"
#include "browser/MainWindow.h"
#include "browser/SessionHandover.h"
#include "browser/TabWidget.h"
#include "browser/WebPopupWindow.h"
#include "browser/WebView.h"
#include "support/DialogAnswerer.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"
#include "support/WebPageTester.h"

#include <QApplication>
#include <QLineEdit>
#include <QWebEngineProfile>
#include <QtTest>

using namespace ostrel::test;
using browsernet::php_value;
using browsernet::redirection_target;

namespace {

const QString kHandover = QStringLiteral("/bin/kwredirect.php");

// A server page that publishes its session the way the server's pages do.
QByteArray session_page(const TestHttpServer &server, const QByteArray &session, const QByteArray &body = {})
{
    // The JSON sits inside a single-quoted script string, so a session holding a quote or a
    // backslash would break it. The port is the listening one, which is why a server must listen
    // before this is built.
    const QByteArray json = "{\"sessionid\":\"" + session + "\",\"server_address\":\"127.0.0.1\",\"server_port\":\""
                            + QByteArray::number(server.port()) + "\"}";
    return "<html><head><title>srv</title><script>var kwusersession = '" + json + "';</script></head><body>" + body
           + "</body></html>";
}

void serve_site(TestHttpServer &server, const QByteArray &session, const QByteArray &body = {})
{
    // The hand-over path also falls under both prefixes. Of the three replies, the "/" page is the
    // one that publishes a session.
    server.onPrefix("GET", "/", HttpReply::html(session_page(server, session, body)));
    server.on("GET", kHandover, HttpReply::html("<title>handed over</title>"));
    server.onPrefix("GET", "/bin/", HttpReply::html("<title>bin</title>"));
}

void close_windows()
{
    // Deleted at once, not with deleteLater, so that no window of one test is still alive when
    // another counts mainWindows().
    for (MainWindow *w : BrowserApplication::instance()->mainWindows())
        delete w;
    BrowserApplication::instance()->prune_windows();
}

} // namespace

// New tabs and windows that carry a logged-in session, checked on the
// server's side of the loopback connection.
class TestTabHandover : public QObject
{
    Q_OBJECT

    TestHttpServer site;   // the session's server
    TestHttpServer other;  // another server on 127.0.0.2
    std::unique_ptr<TabWidget> tabs;
    WebView *source = nullptr;

    // A tab widget with its main view and one web tab on `site`, session published.
    void open_source(const QByteArray &session)
    {
        tabs = std::make_unique<TabWidget>();
        tabs->resize(900, 700);
        // A plain widget takes index 0, which leaves the web tab at index 1, the index the clone
        // tests pass.
        tabs->addTab(new QWidget, QString());
        source = tabs->createTab(false, QString(), false);
        tabs->show();
        // The literal plus must come back unchanged in the redirection target: decoded to a space
        // or turned into %2B, it would fail the comparisons below.
        source->load(site.url("/main.php?section=live&n=a+b"));
        // Both values are awaited because they come from the loaded page and are not there when
        // load() returns.
        QVERIFY(waitUntil([&] { return source->get_server_port() == QString::number(site.port())
                                       && source->get_session_id() == QString::fromLatin1(session); }, 30000));
        site.clearRequests();
        other.clearRequests();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(site.listen());
        serve_site(site, "sess-1");
        QVERIFY(other.listen(QHostAddress("127.0.0.2")));
        other.onPrefix("GET", "/", HttpReply::html("<title>other</title>"));
    }
    void cleanup()
    {
        // The raw pointer is cleared first, since the view it names goes with the tab widget.
        source = nullptr;
        tabs.reset();
        close_windows();
    }

    void clone_in_tab_hands_the_session_over()
    {
        open_source("sess-1");
        const int before = tabs->count();
        tabs->cloneTabinTab(1);
        // With the main view and one web tab, before is 2: the clone must make it 3 and be current
        // at index 2, the end of the bar.
        QCOMPARE(tabs->count(), before + 1);
        QCOMPARE(tabs->currentIndex(), before);
        QVERIFY(site.waitForRequests(kHandover, 1, 30000));
        const HttpRequest r = site.requests(kHandover).first();
        QCOMPARE(php_value(r, "PHPSESSID"), QString("sess-1"));
        QCOMPARE(redirection_target(r), QString("/main.php?section=live&n=a+b"));
    }

    void link_in_new_tab_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("handover");
        QTest::newRow("own server") << "site:/live.php?cam=3" << true;
        QTest::newRow("another host loads unchanged") << "other:/ext.html?x=1" << false;
    }
    void link_in_new_tab()
    {
        QFETCH(QString, link);
        QFETCH(bool, handover);
        open_source("sess-1");
        TestHttpServer &target_server = link.startsWith("site:") ? site : other;
        // Everything after the first colon is the path, so "other:/ext.html?x=1" gives
        // "/ext.html?x=1" on the server that the prefix chose.
        const QUrl url = target_server.url(link.section(':', 1));
        tabs->openUrlInNewTab(url);
        if (handover) {
            QVERIFY(site.waitForRequests(kHandover, 1, 30000));
            QCOMPARE(redirection_target(site.requests(kHandover).first()), QString("/live.php?cam=3"));
        } else {
            QVERIFY(other.waitForRequests("/ext.html", 1, 30000));
            QCOMPARE(other.requests("/ext.html").first().query, QString("x=1"));
            QVERIFY(!other.requests("/ext.html").first().rawTarget.contains("sess-1"));
            // Read after the direct request has arrived, so the zero is not just a navigation that
            // had yet to start.
            QCOMPARE(site.requestCount(kHandover), 0);
        }
    }

    void empty_session_loads_the_target_directly()
    {
        TestHttpServer bare;
        QVERIFY(bare.listen());
        bare.onPrefix("GET", "/", HttpReply::html("<title>no session</title>"));
        tabs = std::make_unique<TabWidget>();
        tabs->addTab(new QWidget, QString());
        WebView *view = tabs->createTab(false, QString(), false);
        QSignalSpy loaded(view, &QWebEngineView::loadFinished);
        view->load(bare.url("/a.php"));
        // There is no session to wait for here, so the end of the load is the signal that the page
        // is in place.
        QVERIFY(waitUntil([&] { return loaded.count() > 0; }, 30000));
        LogCapture logs;
        // Forgets the first load of /a.php; the request awaited below can then come from the clone
        // alone.
        bare.clearRequests();
        tabs->cloneTabinTab(1);
        QVERIFY(bare.waitForRequests("/a.php", 1, 30000));
        QCOMPARE(bare.requestCount(kHandover), 0);
        QVERIFY(logs.contains("[WARN] Tab view :: cloneTabinTab :: target loaded without hand-over :: no session values"));
    }

    void camera_strip_key_goes_only_to_its_server()
    {
        open_source("sess-1");
        tabs->setCurrentIndex(0); // works from the connection page too
        tabs->openCameraFromBandeau(site.url("/camera.php?id=2"), "sess-1");
        QVERIFY(site.waitForRequests(kHandover, 1, 30000));
        const HttpRequest r = site.requests(kHandover).first();
        QCOMPARE(php_value(r, "PHPSESSID"), QString("sess-1"));
        QCOMPARE(redirection_target(r), QString("/camera.php?id=2"));
        // The same key for a camera page of another server is not sent there.
        tabs->openCameraFromBandeau(other.url("/camera.php?id=2"), "sess-1");
        // The page still opens, by its plain address. Waiting for that request first gives the
        // zero count below its meaning.
        QVERIFY(other.waitForRequests("/camera.php", 1, 30000));
        QCOMPARE(other.requestCount(kHandover), 0);
    }

    void new_tab_from_the_main_view_opens_nothing()
    {
        open_source("sess-1");
        tabs->setCurrentIndex(0);
        LogCapture logs;
        const int before = tabs->count();
        tabs->openUrlInNewTab(site.url("/x"));
        QCOMPARE(tabs->count(), before);
        QVERIFY(logs.contains("[WARN] Tab view :: open Url In New Tab :: current view is not a webview"));
    }

    void clone_geometry_data()
    {
        QTest::addColumn<QRect>("source");
        QTest::addColumn<bool>("maximized");
        QTest::addColumn<QRect>("expected");
        // A maximised source keeps its position and gets nine tenths of its size: 1920 x 1080
        // becomes 1728 x 972. In the next row 1001 gives 900.9, which must be cut to 900.
        QTest::newRow("maximised full hd") << QRect(0, 0, 1920, 1080) << true << QRect(0, 0, 1728, 972);
        QTest::newRow("truncated, not rounded") << QRect(10, 20, 1001, 1001) << true << QRect(10, 20, 900, 900);
        QTest::newRow("normal window kept") << QRect(33, 44, 1001, 777) << false << QRect(33, 44, 1001, 777);
    }
    void clone_geometry()
    {
        QFETCH(QRect, source);
        QFETCH(bool, maximized);
        QTEST(TabWidget::clone_geometry(source, maximized), "expected");
    }

    void clone_in_new_window_hands_over_in_that_window()
    {
        open_source("sess-1");
        const int windows = BrowserApplication::instance()->mainWindows().size();
        tabs->cloneTabinNewWindow(1);
        // Growth is what counts, not exactly one window more. cleanup deletes the new window
        // through close_windows.
        QVERIFY(BrowserApplication::instance()->mainWindows().size() > windows);
        QVERIFY(site.waitForRequests(kHandover, 1, 30000));
        const HttpRequest r = site.requests(kHandover).first();
        QCOMPARE(php_value(r, "PHPSESSID"), QString("sess-1"));
        QCOMPARE(redirection_target(r), QString("/main.php?section=live&n=a+b"));
    }
};

OSTREL_TEST(TestTabHandover)
#include "tst_tab_handover.moc"
