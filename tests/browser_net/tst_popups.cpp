/*
 * Drives real windows and local servers to check where a page's links and window.open calls end
 * up: in a pop-up, in a tab with the same profile, or in a background tab that hands the session
 * over. Tests that need a page call open_opener first, which fills the shared window and opener
 * pointers and empties the request logs. They then act through page scripts, mouse events or
 * direct calls, and judge the result by tab counts and by the requests each server received.
 * cleanup destroys the windows after each run, so the pointers are valid only within one test.
 */
#include "PhpQuery.h"

#include "app/BrowserApplication.h"
#include "browser/MainWindow.h"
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

// Builds a separate list, so a caller can delete the pop-ups while walking it without disturbing
// the application's own list of windows.
QList<WebPopupWindow *> popups()
{
    QList<WebPopupWindow *> found;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *p = qobject_cast<WebPopupWindow *>(w))
            found << p;
    return found;
}

// Middle click on an element of the page, as a user opens a link in a background tab.
bool middle_click(WebView *view, const QString &selector)
{
    // Takes the centre of the element in viewport pixels, which match widget pixels as long as the
    // page is not zoomed. A selector that finds nothing makes the script throw, no pair of numbers
    // comes back, and the function returns false.
    const QVariant rect = WebPageTester::runJs(view->page(),
        QStringLiteral("(function(){var r=document.querySelector('%1').getBoundingClientRect();"
                       "return [r.left + r.width/2, r.top + r.height/2];})()").arg(selector));
    const QVariantList xy = rect.toList();
    if (xy.size() != 2)
        return false;
    // The engine's own widget takes the mouse; on a loaded machine it can
    // come after the page has loaded, and a click on the view itself is lost.
    if (!ostrel::test::waitUntil([&] { return view->focusProxy() != nullptr; }, 10000))
        return false;
    QWidget *target = view->focusProxy();
    const QPoint at(int(xy[0].toDouble()), int(xy[1].toDouble()));
    // The page takes input only once it is drawn, and a click sent before is
    // lost without a word: harmless moves until one reaches the page, then
    // the one click.
    WebPageTester::runJs(view->page(), QStringLiteral("window.ostrelMoves = 0; addEventListener('mousemove',"
                                                      " function () { window.ostrelMoves++; }); 1"));
    int step = 0;
    const bool takes_input = ostrel::test::waitUntil([&] {
        // The target alternates between the point and one pixel below it, since repeating the same
        // position might not count as a move. The links are 40 pixels high with their centre at
        // 20, so both positions stay on the link.
        QTest::mouseMove(target, at + QPoint(0, (step++ % 2) ? 1 : 0));
        return WebPageTester::runJs(view->page(), QStringLiteral("window.ostrelMoves > 0")).toBool();
    }, 15000);
    if (!takes_input)
        return false;
    // The click is sent once and never repeated: a second one would open another tab and upset the
    // callers' counts.
    QTest::mouseClick(target, Qt::MiddleButton, {}, at);
    return true;
}

} // namespace

// What a page opens: pop-up windows, tabs sharing its profile, background
// tabs that take the session over, direct tabs after a server check.
class TestPopupsAndLinks : public QObject
{
    Q_OBJECT

    TestHttpServer site;
    TestHttpServer other;
    MainWindow *window = nullptr;
    WebView *opener = nullptr;

    // Needs open_opener to have run, because window is null before it and after cleanup.
    TabWidget *tabs() const { return window->tab_widget(); }

    // Gives each test the same start: a plain widget at tab 0, the web view after it, and the
    // page's session id already read. The request logs are cleared last, so the counts in a test
    // do not include the opener's own load.
    void open_opener()
    {
        window = BrowserApplication::instance()->newMainWindow(false);
        window->resize(1000, 800);
        tabs()->addTab(new QWidget, QString());
        window->show();
        opener = tabs()->createTab(false, QString(), false);
        opener->load(site.url("/main.php"));
        // Waiting for the session id, and not merely for the load, matters because a link followed
        // too early would find no session to hand over.
        QVERIFY(waitUntil([&] { return opener->get_session_id() == QString("sess-7"); }, 30000));
        site.clearRequests();
        other.clearRequests();
    }

private slots:
    void initTestCase()
    {
        // Both servers must listen before the page is built, as their port numbers are written
        // into its script and its external link.
        QVERIFY(site.listen());
        QVERIFY(other.listen(QHostAddress("127.0.0.2")));
        const QByteArray json = "{\"sessionid\":\"sess-7\",\"server_address\":\"127.0.0.1\",\"server_port\":\""
                                + QByteArray::number(site.port()) + "\"}";
        const QByteArray page = "<html><head><title>main</title><script>var kwusersession = '" + json
                                + "';</script></head><body style='margin:0'>"
                                  "<a id=own href='/camera.php?id=7' style='display:block;height:40px'>own</a>"
                                  "<a id=ext href='" + other.urlString("/ext.html").toUtf8()
                                + "' style='display:block;height:40px'>ext</a></body></html>";
        // The latest matching route wins: the catch-all first.
        site.onPrefix("GET", "/", HttpReply::html("<title>site</title>"));
        site.on("GET", "/main.php", HttpReply::html(page));
        other.onPrefix("GET", "/", HttpReply::html("<title>other</title>"));
    }
    // Runs after every test function and every data row, also after a failed one. Pop-ups go first
    // because they use the profile of the window that opened them; the pointers are then cleared
    // so that nothing keeps the address of a deleted window.
    void cleanup()
    {
        for (WebPopupWindow *p : popups())
            delete p;
        for (MainWindow *w : BrowserApplication::instance()->mainWindows())
            delete w;
        BrowserApplication::instance()->prune_windows();
        window = nullptr;
        opener = nullptr;
    }

    void background_tab_takes_the_session_over_on_its_own_server()
    {
        open_opener();
        // A new tab is appended, so the old count is also the index at which the new tab is found
        // later.
        const int before = tabs()->count();
        QVERIFY(middle_click(opener, "#own"));
        QVERIFY(waitUntil([&] { return tabs()->count() == before + 1; }, 20000));
        QVERIFY(site.waitForRequests(kHandover, 1, 30000));
        // The hand-over request carries two values: the session id as it is, and the target
        // reduced to path and query, here "/camera.php?id=7", without scheme, host or port.
        const HttpRequest r = site.requests(kHandover).first();
        QCOMPARE(php_value(r, "PHPSESSID"), QString("sess-7"));
        QCOMPARE(redirection_target(r), QString("/camera.php?id=7"));
        // One hand-over per view: its later loads go as they are.
        WebView *tab = tabs()->web_view_at(before);
        QVERIFY(tab);
        // The first load has to finish before the next one starts, or the second would interrupt
        // it and the hand-over count would prove nothing.
        QVERIFY(waitUntil([&] { return tab->title() == QString("site"); }, 20000));
        tab->load(site.url("/camera.php?id=8"));
        QVERIFY(site.waitForRequests("/camera.php", 2, 20000));
        QCOMPARE(site.requestCount(kHandover), 1);
    }

    void background_tab_to_another_server_gets_no_session()
    {
        open_opener();
        LogCapture logs;
        const int before = tabs()->count();
        QVERIFY(middle_click(opener, "#ext"));
        QVERIFY(waitUntil([&] { return tabs()->count() == before + 1; }, 20000));
        QVERIFY(other.waitForRequests("/ext.html", 1, 30000));
        QCOMPARE(other.requestCount(kHandover), 0);
        QCOMPARE(site.requestCount(kHandover), 0);
        // The raw head holds the request line and the headers, so this finds the id in the
        // address, in a cookie or in a referrer alike.
        for (const HttpRequest &r : other.requests())
            QVERIFY(!r.rawHead.contains("sess-7"));
        QVERIFY(logs.waitFor("[INFO] Web View :: do_redirect :: loaded without hand-over :: another server", 20000));
    }

    void page_windows_open_in_a_popup_that_opens_nothing_more()
    {
        open_opener();
        const int before = tabs()->count();
        // The size in the third argument is what makes this a pop-up; the same call without it
        // opens a tab. The final 1 makes the script return a plain number instead of the window
        // object.
        WebPageTester::runJs(opener->page(), "window.open('/popup.html', 'p', 'width=320,height=240'); 1");
        QVERIFY(waitUntil([&] { return !popups().isEmpty(); }, 20000));
        WebPopupWindow *popup = popups().first();
        QVERIFY(waitUntil([&] { return popup->view()->title() == QString("site"); }, 20000));
        // The pointers are compared: it has to be the same profile object, so that the pop-up uses
        // the same cookies as its opener.
        QCOMPARE(popup->view()->page()->profile(), opener->page()->profile());
        QVERIFY(popup->url_line()->isReadOnly());
        QCOMPARE(popup->url_line()->text(), site.url("/popup.html").toDisplayString());
        QCOMPARE(tabs()->count(), before);
        // The pop-up's own page cannot open windows or tabs.
        LogCapture logs;
        WebPageTester::runJs(popup->view()->page(), "window.open('/again.html', 'q', 'width=100,height=100'); 1");
        WebPageTester::runJs(popup->view()->page(), "window.open('/again2.html'); 1");
        // Both calls, with and without a size, must have reached createWindow before the counts
        // below mean anything. Otherwise zero requests could just mean that the engine had not
        // handled them yet.
        QVERIFY(waitUntil([&] { return logs.count("createWindow") >= 2; }, 10000));
        QCOMPARE(popups().size(), 1);
        QCOMPARE(site.requestCount("/again.html") + site.requestCount("/again2.html"), 0);
    }

    // A pop-up asked with a size opens at that size, not as a strip holding
    // only its address line; a page asking for more than the screen gets
    // no more than the screen.
    void a_sized_popup_opens_at_its_asked_size_data()
    {
        QTest::addColumn<QString>("features");
        QTest::addColumn<QSize>("asked");
        QTest::newRow("700x450") << "width=700,height=450" << QSize(700, 450);
        // Both the size and the position are far out of range, so this row checks the limit on the
        // size and the move back onto the screen together.
        QTest::newRow("huge") << "width=100000,height=90000,left=-50000,top=-50000" << QSize(100000, 90000);
    }
    void a_sized_popup_opens_at_its_asked_size()
    {
        QFETCH(QString, features);
        QFETCH(QSize, asked);
        open_opener();
        WebPageTester::runJs(opener->page(), "window.open('/sized.html', 's', '" + features + "'); 1");
        QVERIFY(waitUntil([&] { return !popups().isEmpty(); }, 20000));
        WebPopupWindow *popup = popups().first();
        QVERIFY(waitUntil([&] { return popup->isVisible(); }, 20000));
        QVERIFY(waitUntil([&] { return popup->view()->title() == QString("site"); }, 20000));
        const QRect screen = popup->screen()->availableGeometry();
        // boundedTo takes the smaller value for width and height separately. On a 1920x1080 work
        // area, 700x450 stays as asked and 100000x90000 becomes 1920x1080.
        QCOMPARE(popup->size(), asked.boundedTo(screen.size()));
        // Where the page asked to put it off the screen, it is on it
        // (but for the window frame's few pixels).
        QVERIFY(screen.adjusted(-8, -8, 8, 8).contains(popup->geometry()));
    }

    // A web page must not outlive its profile, so deleting the window has to take the pop-up with
    // it. The QPointer turns null when the pop-up is destroyed, which lets the test check this
    // without touching freed memory.
    void a_popup_closes_with_the_window_whose_profile_it_shares()
    {
        open_opener();
        WebPageTester::runJs(opener->page(), "window.open('/popup.html', 'p', 'width=320,height=240'); 1");
        QVERIFY(waitUntil([&] { return !popups().isEmpty(); }, 20000));
        QPointer<WebPopupWindow> popup = popups().first();
        QVERIFY(waitUntil([&] { return popup->view()->title() == QString("site"); }, 20000));
        delete window;
        BrowserApplication::instance()->prune_windows();
        // Cleared at once because delete has left both pointers dangling, and open_opener sets
        // them again below.
        window = nullptr;
        opener = nullptr;
        QVERIFY(popup.isNull());
        // The engine is still sound: a new window loads a page.
        open_opener();
    }

    void page_tab_shares_the_profile()
    {
        open_opener();
        const int before = tabs()->count();
        WebPageTester::runJs(opener->page(), "window.open('/tab.html'); 1");
        QVERIFY(waitUntil([&] { return tabs()->count() == before + 1; }, 20000));
        WebView *tab = tabs()->web_view_at(before);
        QVERIFY(tab);
        QCOMPARE(tab->page()->profile(), opener->page()->profile());
        QVERIFY(site.waitForRequests("/tab.html", 1, 20000));
        // The tab already shares the opener's profile and thus its cookies, so it loads its
        // address directly without a hand-over.
        QCOMPARE(site.requestCount(kHandover), 0);
    }

    void direct_tab_after_a_server_check_data()
    {
        QTest::addColumn<bool>("server_up");
        QTest::newRow("check passes") << true;
        QTest::newRow("check fails") << false;
    }
    void direct_tab_after_a_server_check()
    {
        QFETCH(bool, server_up);
        open_opener();
        TestHttpServer checked;
        QVERIFY(checked.listen(QHostAddress("127.0.0.3")));
        checked.on("POST", "/bin/kwservercheck.php", HttpReply::json(R"({"state":"ready"})"));
        checked.onPrefix("GET", "/", HttpReply::html("<title>direct</title>"));
        // The port is read before the server may be closed, since the failing row still needs it
        // to build the address and the expected error text.
        const quint16 port = checked.port();
        if (!server_up)
            checked.close();
        DialogAnswerer answerer(20000);
        answerer.accept();
        const int before = tabs()->count();
        // arg replaces only the lowest place marker, so "%1" becomes the port and the "%2" inside
        // "%2B" is left alone. A second arg call here would damage the query.
        const QUrl target(QStringLiteral("http://127.0.0.3:%1/live.php?cam=1&k=%2B").arg(port));
        opener->open_direct_url_in_new_tab(target, true);
        if (server_up) {
            QVERIFY(checked.waitForRequests("/live.php", 1, 30000));
            // The query has to arrive still encoded: a decoded "%2B" would be a plus sign, which
            // many servers read as a space.
            QCOMPARE(checked.requests("/live.php").first().query, QString("cam=1&k=%2B"));
            QCOMPARE(tabs()->count(), before + 1);
            // Unlike a background tab, this one becomes the current tab, at the index equal to the
            // old count.
            QCOMPARE(tabs()->currentIndex(), before);
            QCOMPARE(answerer.count(), 0);
        } else {
            QVERIFY(answerer.waitForDialogs(1, 30000));
            QCOMPARE(answerer.last().text, QString("Erreur"));
            QCOMPARE(answerer.last().informativeText, QStringLiteral("Echec de connexion http://127.0.0.3:%1").arg(port));
            // A failed check leaves no empty tab behind; the error box is the only result.
            QCOMPARE(tabs()->count(), before);
        }
    }

    void direct_tab_without_check_needs_a_current_web_tab()
    {
        open_opener();
        const int before = tabs()->count();
        // Tab 0 is the plain widget, not a web view, so the call has no view to work from and
        // opens nothing. With tab 1 current, the same call adds a tab.
        tabs()->setCurrentIndex(0);
        tabs()->openDirectUrlInNewTab(site.url("/d1.html"), false);
        QCOMPARE(tabs()->count(), before);
        tabs()->setCurrentIndex(1);
        tabs()->openDirectUrlInNewTab(site.url("/d2.html"), false);
        QCOMPARE(tabs()->count(), before + 1);
        QVERIFY(site.waitForRequests("/d2.html", 1, 20000));
        // Checked after the second page has arrived, which gives a late request for the first one
        // time to show up.
        QCOMPARE(site.requestCount("/d1.html"), 0);
    }

    void false_view_leaves_at_the_next_turn()
    {
        TabWidget tabs;
        tabs.addTab(new QWidget, QString());
        tabs.createFalseView(false, QString(), false);
        // The view is there right after the call and goes away only when the event loop runs
        // again, which waitUntil lets happen. Code that counts tabs straight after creating it
        // still sees 2.
        QCOMPARE(tabs.count(), 2);
        QCOMPARE(tabs.tabText(1), QString("(Untitled)"));
        QVERIFY(waitUntil([&] { return tabs.count() == 1; }, 5000));
    }

    void busy_icon_of_the_main_view()
    {
        TabWidget tabs;
        tabs.addTab(new QWidget, QString());
        // QIcon has no comparison of its own, so the icons are drawn at 16x16 and compared pixel
        // by pixel.
        auto image_of = [](const QIcon &icon) { return icon.pixmap(16, 16).toImage(); };
        const QImage main_view = image_of(QIcon(":/imgs/mainview.svg"));
        QVERIFY(QMetaObject::invokeMethod(&tabs, "loginLoadStarted"));
        QCOMPARE(image_of(tabs.tabIcon(0)), image_of(QIcon(":/imgs/SVG/loading.svg")));
        tabs.loginLoadFinished();
        QCOMPARE(image_of(tabs.tabIcon(0)), main_view);
        // A second finish with no start in between must change nothing, so the end of a load may
        // be reported twice.
        tabs.loginLoadFinished();
        QCOMPARE(image_of(tabs.tabIcon(0)), main_view);
    }
};

OSTREL_TEST(TestPopupsAndLinks)
#include "tst_popups.moc"
