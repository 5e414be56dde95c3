/*
 * Exercises the tab widget that holds the browser's views: creating, labelling, choosing and
 * closing tabs, releasing views and profiles, checking direct links and passing on window events.
 * Index 0 is the main view and gets special treatment, so many tests fill it with a plain widget
 * and work from index 1. A local server started once for the suite provides two titled pages,
 * while the direct link tests run servers of their own. Loading and deletion finish later in the
 * event loop, so results are polled for, and several checks read captured log lines, which ties
 * the tests to the exact log texts.
 */
#include "BrowserKit.h"

#include "app/Http_singleton.h"
#include "bridge/PluginController.h"
#include "browser/MainWindow.h"
#include "browser/TabBar.h"
#include "browser/TabWidget.h"
#include "connection/ConnectionTest.h"
#include "browser/WebView.h"
#include "downloads/Centralwidget_kwdownload.h"
#include "downloads/Download_presentation.h"
#include "downloads/KWDownload_log.h"
#include "downloads/DownloadEncodeItem_Presentation.h"
#include "downloads/DownloadItem_Presentation.h"
#include "support/DialogAnswerer.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"
#include "support/TestCertificates.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTimer>
#include <QWebEngineProfile>
#include <QtTest>

#include <memory>

using namespace ostrel::test;

namespace {

// The user agent the profile should carry: rebuilt for the time it names.
QString expected_user_agent(const QString &actual, const QString &value, bool with_value)
{
    // The profile's build time is not known here, so its fourteen digits are copied from the
    // actual text and the remainder is rebuilt. Comparing the two then tests everything but the
    // time. Without a match, the captured time is an empty string.
    const QRegularExpressionMatch time = QRegularExpression("ravevu_time (\\d{14})").match(actual);
    return Http_singleton::instance()->build_user_agent(time.captured(1), value, with_value);
}

// Indexes in the order "close tab :: N" lines were logged.
QList<int> closed_indexes(const LogCapture &logs)
{
    QList<int> indexes;
    // Digits right up to the end of the line keep out the other lines closeTab logs, such as
    // "close tab :: index -1" and "close tab :: count 2". The start is not anchored, so text
    // before the level is accepted.
    static const QRegularExpression line("\\[INFO\\] Tab view :: close tab :: (\\d+)$");
    for (const QString &text : logs.lines()) {
        const QRegularExpressionMatch m = line.match(text);
        if (m.hasMatch())
            indexes << m.captured(1).toInt();
    }
    return indexes;
}

QStringList labels(const TabWidget &tabs)
{
    QStringList out;
    for (int i = 0; i < tabs.count(); ++i)
        out << tabs.tabText(i);
    return out;
}

// Sets kiosk mode for one scope. The setting sits in a singleton shared by the whole process, and
// a failed check returns early from a test, so the destructor puts the old value back.
struct KioskMode
{
    // The old value is read in the initializer list, before the body overwrites it.
    explicit KioskMode(bool on) : previous(Http_singleton::instance()->get_kiosk())
    {
        Http_singleton::instance()->set_kiosk(on);
    }
    ~KioskMode() { Http_singleton::instance()->set_kiosk(previous); }
    bool previous;
};

} // namespace

class TestTabWidget : public QObject
{
    Q_OBJECT
    std::unique_ptr<ShellFolder> m_folder;
    std::unique_ptr<TestHttpServer> m_server;

private slots:
    void initTestCase()
    {
        // A failure here makes Qt Test skip the tests of this class, so they can use the server
        // and folder without checking them.
        QVERIFY(startSuite(m_folder, m_server));
        // The page titles matter: tests wait for "Accueil" to turn up as a tab label.
        m_server->on("GET", "/accueil.php", HttpReply::html(titledPage("Accueil")));
        m_server->on("GET", "/ferme.php", HttpReply::html(titledPage("Ferme")));
    }
    void cleanupTestCase()
    {
        // The server goes before the folder, the same order in which the members would be
        // destroyed.
        m_server.reset();
        m_folder.reset();
    }

    void the_first_tab_is_the_main_view()
    {
        TabWidget tabs;
        // An empty title stays empty at index 0. The same call gives "Loading... (0%)" at index 1,
        // and a title that is given is kept as it is.
        QCOMPARE(tabs.addTab(new QWidget, QString()), 0);
        QCOMPARE(tabs.tabText(0), QString());
        QVERIFY(!tabs.tabIcon(0).isNull());
        QWidget *close = tabs.tab_bar()->tabButton(0, QTabBar::RightSide);
        // The main view must offer no way to close it: either there is no close button, or it is
        // hidden and shrunk to nothing so that it takes no room in the tab.
        QVERIFY(!close || (close->isHidden() && close->size() == QSize(0, 0)));

        QCOMPARE(tabs.addTab(new QWidget, QString()), 1);
        QCOMPARE(tabs.tabText(1), QString("Loading... (0%)"));
        QCOMPARE(tabs.addTab(new QWidget, QString("TELECHARGEMENTS")), 2);
        QCOMPARE(tabs.tabText(2), QString("TELECHARGEMENTS"));
        QVERIFY(tabs.tab_bar()->tabButton(1, QTabBar::RightSide));
    }

    void web_tabs_by_creator_data()
    {
        QTest::addColumn<QString>("creator");
        QTest::addColumn<bool>("current");
        QTest::addColumn<bool>("channel");
        // True for the two webCreateTab rows, the calls that are handed the opener's profile.
        QTest::addColumn<bool>("shares_profile");
        // What the user agent should carry, kept apart from what the view remembers in vpn_kept:
        // the two differ when protection is off.
        QTest::addColumn<QString>("ua_value");
        QTest::addColumn<bool>("ua_with_key");
        QTest::addColumn<QString>("vpn_kept");
        QTest::addColumn<bool>("protection_kept");
        QTest::newRow("createTab") << "createTab" << true << true << false << "vpn.example" << true << "vpn.example" << true;
        QTest::newRow("createBackgroundTab")
            << "createBackgroundTab" << false << false << false << "vpn.example" << true << "vpn.example" << true;
        // Without protection the view still remembers the domain, but its user agent is built with
        // neither the value nor the key.
        QTest::newRow("webCreateTab without protection")
            << "webCreateTab" << true << true << true << "" << false << "vpn.example" << false;
        QTest::newRow("webCreateTab with protection")
            << "webCreateTab protected" << true << true << true << "vpn.example" << true << "vpn.example" << true;
        // This creator takes no domain. Its user agent is built with the key and an empty value,
        // which is not the same as leaving the key out.
        QTest::newRow("webCreateDirectTab") << "webCreateDirectTab" << true << true << false << "" << true << "" << false;
    }

    void web_tabs_by_creator()
    {
        QFETCH(QString, creator);
        QFETCH(bool, current);
        QFETCH(bool, channel);
        QFETCH(bool, shares_profile);
        QFETCH(QString, ua_value);
        QFETCH(bool, ua_with_key);
        QFETCH(QString, vpn_kept);
        QFETCH(bool, protection_kept);

        TabWidget tabs;
        // Takes the place of the main view, so the created view lands at index 1.
        tabs.addTab(new QWidget, QString());
        // Handed to the webCreateTab calls alone; the other creators must come up with a different
        // profile. As a child of the widget it is deleted along with it.
        auto *opener_profile = new QWebEngineProfile(&tabs);
        WebView *view = nullptr;
        if (creator == "createTab")
            view = tabs.createTab(false, "sess-secret", false, true, "vpn.example", true);
        else if (creator == "createBackgroundTab")
            view = tabs.createBackgroundTab(false, "sess-secret", false, true, "vpn.example", true);
        else if (creator == "webCreateTab")
            view = tabs.webCreateTab(true, "sess-secret", opener_profile, "vpn.example", false);
        else if (creator == "webCreateTab protected")
            view = tabs.webCreateTab(true, "sess-secret", opener_profile, "vpn.example", true);
        else
            view = tabs.webCreateDirectTab(false, "sess-secret", true);
        QVERIFY(view);

        const int index = tabs.indexOf(view);
        QCOMPARE(index, 1);
        // Web tabs start as "(Untitled)", unlike the "Loading... (0%)" that addTab gives an empty
        // title.
        QCOMPARE(tabs.tabText(index), QString("(Untitled)"));
        QVERIFY(tabs.tabIcon(index).isNull());
        // Compares two booleans, so the background row also proves that its tab did not take the
        // focus.
        QCOMPARE(tabs.currentIndex() == index, current);
        QCOMPARE(view->js_interface_object() != nullptr, channel);
        // The view knows its session id; the profile checks below make sure that it goes no
        // further.
        QCOMPARE(view->get_session_id(), QString("sess-secret"));
        QCOMPARE(view->get_vpn_domain(), vpn_kept);
        QCOMPARE(view->get_app_protection(), protection_kept);
        QCOMPARE(view->tab_widget(), static_cast<QWidget *>(&tabs));

        QWebEngineProfile *profile = view->get_profile();
        QVERIFY(profile);
        QCOMPARE(view->page()->profile(), profile);
        QCOMPARE(profile == opener_profile, shares_profile);
        // No session id ever names a profile folder on disk.
        QVERIFY(profile->isOffTheRecord());
        QVERIFY(!profile->storageName().contains("sess-secret"));
        QVERIFY(!profile->persistentStoragePath().contains("sess-secret"));
        // The actual text is passed in as well, because the expected one borrows its time.
        const QString ua = profile->httpUserAgent();
        QCOMPARE(ua, expected_user_agent(ua, ua_value, ua_with_key));
    }

    // A tab's profile goes with its last page, not with the window: a strip
    // opens a tab per camera all day. A tab its page opened shares the
    // profile and keeps it while it stays; the profile goes after the page.
    void a_tab_profile_goes_with_its_last_page()
    {
        TabWidget tabs;
        tabs.addTab(new QWidget, QString());
        WebView *view = tabs.createTab(false, QString(), false);
        // Both pages are loaded first, so two live pages really use the profile when the first tab
        // closes.
        QVERIFY(loadAndWait(view, m_server->url("/accueil.php")));
        QPointer<QWebEngineProfile> profile(view->get_profile());
        // Opens the second tab on the first one's profile, as when a page opens a tab.
        WebView *opened = tabs.webCreateTab(true, QString(), profile, QString(), false);
        QVERIFY(loadAndWait(opened, m_server->url("/ferme.php")));
        QCOMPARE(opened->page()->profile(), profile.data());
        QPointer<WebView> first(view);
        QPointer<WebView> second(opened);

        tabs.closeTab(tabs.indexOf(view));
        // closeTab does not delete the view on the spot, so its end is waited for.
        QVERIFY(waitUntil([&] { return first.isNull(); }, 5000));
        // Runs the deletions still queued. A profile wrongly scheduled to go with the first view
        // would be gone before the next check.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!profile.isNull());

        LogCapture logs;
        tabs.closeTab(tabs.indexOf(opened));
        // Closing the second tab removes the last page on the profile, so now both must go.
        QVERIFY(waitUntil([&] { return second.isNull() && profile.isNull(); }, 5000));
        QCOMPARE(tabs.count(), 1);
        // Qt WebEngine prints this warning when a profile is deleted ahead of a page that uses it,
        // so its absence confirms the order: page first, then profile.
        QVERIFY(!logs.contains("Release of profile requested but WebEnginePage still not deleted"));
    }

    void a_tab_closed_as_its_page_loads_reads_nothing_more_data()
    {
        QTest::addColumn<int>("attempt");
        // The outcome hangs on timing, so the same scenario runs three times. The number only
        // names the row; the test does not read it.
        for (int i = 0; i < 3; ++i)
            QTest::newRow(qPrintable(QStringLiteral("attempt %1").arg(i))) << i;
    }

    void a_tab_closed_as_its_page_loads_reads_nothing_more()
    {
        // The page answers its pending scripts while it is deleted with the
        // view: the readers must not run on the view that is going.
        TabWidget tabs;
        tabs.addTab(new QWidget, QString());
        WebView *view = tabs.createTab(false, QString(), false);
        QPointer<WebView> guard(view);
        // The close waits one turn of the event loop, so it does not delete the view inside its
        // own signal, and other loadFinished handlers can start their scripts first. Those pending
        // scripts are what the test is about.
        connect(view, &QWebEngineView::loadFinished, &tabs, [&tabs, view] {
            QTimer::singleShot(0, &tabs, [&tabs, view] { tabs.closeTab(tabs.indexOf(view)); });
        });
        LogCapture logs;
        view->load(m_server->url("/accueil.php"));
        // The page answers its pending scripts as it is deleted: once the view is
        // gone, any reader that ran has logged.
        QVERIFY(waitUntil([&] { return guard.isNull(); }, 30000));
        const QStringList lines = logs.lines();
        // A search by pattern in a string list must match the whole entry, hence the leading ".*"
        // for whatever stands before the level.
        const int destroyed = lines.indexOf(QRegularExpression(".*\\[INFO\\] Web View :: destroy$"));
        QVERIFY(destroyed >= 0);
        // Reader lines before the destroy line are fine, since the view still existed then. From
        // that line on, none may appear.
        for (const QString &line : lines.mid(destroyed))
            QVERIFY2(!line.contains("loadFinished :: kwusersession") && !line.contains("loadFinished :: get server")
                         && !line.contains("loadFinished :: workspace"),
                     qPrintable(line));
    }

    void newTab_makes_a_placeholder_first_then_plain_views()
    {
        TabWidget tabs;
        QSignalSpy changed(&tabs, &TabWidget::tabsChanged);
        // On an empty widget newTab adds a tab without a web view and returns null, and
        // tabsChanged stays silent. Callers must allow for the null.
        QCOMPARE(tabs.newTab(), static_cast<WebView *>(nullptr));
        QCOMPARE(tabs.count(), 1);
        QCOMPARE(tabs.tabText(0), QString("(Untitled)"));
        QCOMPARE(changed.count(), 0);

        // From the second call on, a real view comes back, the signal fires once and the new tab
        // becomes current.
        WebView *view = tabs.newTab(true);
        QVERIFY(view);
        QCOMPARE(tabs.tabText(1), QString("Loading... (0%)"));
        QCOMPARE(tabs.currentIndex(), 1);
        QCOMPARE(changed.count(), 1);
        // One entry per tab, the placeholder included, so the stack stays level with the tab
        // indexes.
        QCOMPARE(tabs.lineEditStack()->count(), 2);
        // newTab sets up no script interface, whereas createTab does.
        QVERIFY(!view->js_interface_object());

        WebView *background = tabs.newTab(false);
        QVERIFY(background);
        QCOMPARE(tabs.currentIndex(), 1);
    }

    void the_main_view_is_no_current_web_view_outside_kiosk_mode()
    {
        {
            KioskMode kiosk(false);
            TabWidget tabs;
            WebView *first = tabs.createTab(false, QString(), false);
            // The view at index 0 can be fetched by its index, yet it does not count as the
            // current web view unless kiosk mode is on.
            QCOMPARE(tabs.indexOf(first), 0);
            QCOMPARE(tabs.web_view_at(0), first);
            QCOMPARE(tabs.currentWebView(), static_cast<WebView *>(nullptr));
            WebView *second = tabs.createTab(false, QString(), false);
            QCOMPARE(tabs.currentWebView(), second);
            // With tabs 0 and 1, index 2 is just past the end. Both sides of the range give null.
            QCOMPARE(tabs.web_view_at(2), static_cast<WebView *>(nullptr));
            QCOMPARE(tabs.web_view_at(-1), static_cast<WebView *>(nullptr));
        }
        {
            // Declared before the widget, so the widget is destroyed while kiosk mode is still
            // set.
            KioskMode kiosk(true);
            TabWidget tabs;
            WebView *first = tabs.createTab(false, QString(), false);
            QCOMPARE(tabs.currentWebView(), first);
        }
    }

    void next_and_previous_wrap_around()
    {
        TabWidget tabs;
        for (int i = 0; i < 3; ++i)
            tabs.addTab(new QWidget, QString::number(i));
        // Starts on the last of three tabs: next wraps to 0, previous wraps back to 2, and one
        // more previous is a plain step to 1.
        tabs.setCurrentIndex(2);
        tabs.nextTab();
        QCOMPARE(tabs.currentIndex(), 0);
        tabs.previousTab();
        QCOMPARE(tabs.currentIndex(), 2);
        tabs.previousTab();
        QCOMPARE(tabs.currentIndex(), 1);
    }

    void closing_never_takes_the_main_view()
    {
        TabWidget tabs;
        tabs.addTab(new QWidget, QString());
        tabs.createTab(false, QString(), false);
        tabs.setCurrentIndex(0);

        LogCapture logs;
        // Without an argument the index is -1, meaning the current tab. That is the main view
        // here, so the call is logged but closes nothing.
        tabs.closeTab();
        QCOMPARE(tabs.count(), 2);
        QVERIFY(logs.contains("[INFO] Tab view :: close tab :: index -1"));
        QVERIFY(logs.contains("[INFO] Tab view :: close tab :: count 2"));
        QCOMPARE(closed_indexes(logs), QList<int>{});
        // Index 0 is the main view, 2 is just past the last tab and -5 lies below the range; the
        // three calls leave both tabs in place.
        tabs.closeTab(0);
        tabs.closeTab(2);
        tabs.closeTab(-5);
        QCOMPARE(tabs.count(), 2);

        // -1 is the current tab once it is not the main view.
        tabs.setCurrentIndex(1);
        tabs.closeTab(-1);
        QCOMPARE(tabs.count(), 1);
        // The log names the resolved index 1, not the -1 that was passed. The capture covers the
        // whole test, so this also shows that the earlier calls closed nothing.
        QCOMPARE(closed_indexes(logs), QList<int>{1});
        QVERIFY(logs.contains("[INFO] Tab view 1:: close tab :: unload all plugins"));
    }

    void close_others_and_close_all_keep_the_main_view()
    {
        TabWidget tabs;
        tabs.addTab(new QWidget, QString("main"));
        for (const char *name : {"a", "b", "c", "d"})
            tabs.addTab(new QWidget, QString::fromLatin1(name));
        {
            LogCapture logs;
            tabs.closeOtherTabs(2);
            // Tabs go from the end down, so a removal does not shift the indexes still to come: d
            // at 4, c at 3, then a at 1, leaving b.
            QCOMPARE(closed_indexes(logs), (QList<int>{4, 3, 1}));
            QCOMPARE(labels(tabs), (QStringList{"main", "b"}));
        }
        {
            LogCapture logs;
            // There is no tab -1 to keep, and the call closes nothing rather than everything.
            tabs.closeOtherTabs(-1);
            QCOMPARE(tabs.count(), 2);
        }
        QList<QPointer<WebView>> views;
        for (int i = 0; i < 3; ++i)
            views << tabs.createBackgroundTab(false, QString(), false);
        // Also closes the plain tab b that was left over, not just the three web views.
        tabs.closeAllTabs();
        QCOMPARE(labels(tabs), QStringList{"main"});
        // The views are deleted after their tabs have gone, so the guards are polled until they
        // are null.
        QVERIFY(waitUntil([&] { return std::all_of(views.begin(), views.end(), [](auto &v) { return v.isNull(); }); }, 5000));
    }

    void closing_the_downloads_tab_asks_while_downloads_run()
    {
        TempHome home;
        TabWidget tabs;
        tabs.addTab(new QWidget, QString());
        // Builds a downloads tab with one row and returns its host widget and tab index. The kind
        // of row decides whether closing the tab asks first.
        const auto downloads_tab = [&tabs](bool running) {
            auto *host = new Centralwidget_kwdownload;
            auto *panel = new Download_presentation(host);
            host->set_panel(panel);
            // A started job can be cancelled; an ended file cannot.
            Presentation_Interface *row = nullptr;
            if (running) {
                row = new DownloadEncodeItem_Presentation(nullptr, "camera1.mp4");
                row->setType("encode");
            } else {
                row = new DownloadItem_Presentation(nullptr, "camera1.mp4");
            }
            panel->add_item(row);
            return std::make_pair(host, tabs.addTab(host, "TELECHARGEMENTS"));
        };
        KWDownload_log::add("camera1.mp4", "1000", "http://127.0.0.1/dl/camera1.mp4", "k1");
        // Marks the entry as downloading, so pending_files() counts it until it is cancelled.
        KWDownload_log::set_downloading("k1", true);

        auto [host, index] = downloads_tab(true);
        QVERIFY(tabs.has_download_tab());
        QPointer<QWidget> guard(host);
        DialogAnswerer answerer(20000);
        // The answer is lined up before closeTab, because the question appears as a result of that
        // call.
        answerer.pressButton("Non");
        LogCapture logs;
        tabs.closeTab(index);
        QVERIFY(answerer.waitForDialogs(1, 10000));
        QCOMPARE(answerer.seen().first().text, QString::fromUtf8("Téléchargements actifs"));
        QVERIFY(logs.waitFor("[INFO] Tab view :: close tab :: NO to CANCEL DOWNLOAD", 5000));
        // Runs queued deletions, so a tab wrongly scheduled to go despite "Non" would be found
        // missing by the next check.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!guard.isNull());
        QCOMPARE(tabs.count(), 2);
        // "Non" keeps the download as well as the tab.
        QCOMPARE(KWDownload_log::pending_files().size(), 1);

        answerer.pressButton("Oui");
        // Closing all tabs has to ask the same question. The answerer counts dialogs from its
        // creation, so the second one makes 2.
        tabs.closeAllTabs();
        QVERIFY(answerer.waitForDialogs(2, 10000));
        QVERIFY(waitUntil([&] { return guard.isNull(); }, 5000));
        QCOMPARE(tabs.count(), 1);
        // "Oui" cancels the running download, which empties the pending list.
        QCOMPARE(KWDownload_log::pending_files().size(), 0);

        // Nothing running: no question.
        auto [idle, idle_index] = downloads_tab(false);
        QPointer<QWidget> idle_guard(idle);
        tabs.closeTab(idle_index);
        QVERIFY(waitUntil([&] { return idle_guard.isNull(); }, 5000));
        QCOMPARE(tabs.count(), 1);
        // Still 2: closing a tab whose row cannot be cancelled raised no further dialog.
        QCOMPARE(answerer.count(), 2);
    }

    // "Oui" to the downloads question closes the downloads tab wherever it
    // went while the question waited: moved first in the bar, it went on
    // showing the cancelled rows.
    void oui_closes_the_downloads_tab_wherever_it_is_now()
    {
        TempHome home;
        TabWidget tabs;
        tabs.addTab(new QWidget, QString());
        tabs.addTab(new QWidget, QStringLiteral("autre"));
        auto *host = new Centralwidget_kwdownload;
        auto *panel = new Download_presentation(host);
        host->set_panel(panel);
        auto *row = new DownloadEncodeItem_Presentation(nullptr, "camera1.mp4");
        row->setType("encode");
        panel->add_item(row);
        // The tab lands at index 2, behind the main view and "autre".
        const int index = tabs.addTab(host, "TELECHARGEMENTS");
        const QPointer<QWidget> guard(host);
        DialogAnswerer answerer(20000);
        answerer.custom([&](QWidget *dialog) {
            // Runs while the question is open. After the move, the old index 2 belongs to "autre",
            // so closing by the remembered index would take the wrong tab.
            tabs.tabBar()->moveTab(tabs.indexOf(host), 0);
            for (QAbstractButton *button : static_cast<QMessageBox *>(dialog)->buttons())
                if (button->text() == QStringLiteral("Oui"))
                    button->click();
        }, QStringLiteral("Téléchargements actifs"));
        tabs.closeTab(index);
        QVERIFY(answerer.waitForDialogs(1, 10000));
        QVERIFY(waitUntil([&] { return guard.isNull(); }, 5000));
        // Together with the null guard, two remaining tabs show that the downloads tab went and
        // the others stayed.
        QCOMPARE(tabs.count(), 2);
    }

    void a_page_closing_its_window_closes_its_tab_but_not_the_main_view()
    {
        KioskMode kiosk(true);
        TabWidget tabs;
        WebView *main_view = tabs.createTab(false, QString(), false);
        WebView *other = tabs.createTab(false, QString(), false);
        // Both pages are loaded first, so the scripts below run in a real document.
        QVERIFY(loadAndWait(main_view, m_server->url("/ferme.php")));
        QVERIFY(loadAndWait(other, m_server->url("/ferme.php")));
        QPointer<WebView> guard(other);
        runJs(other, "window.close()");
        QVERIFY(waitUntil([&] { return tabs.count() == 1; }, 10000));
        QVERIFY(waitUntil([&] { return guard.isNull(); }, 5000));

        LogCapture logs;
        runJs(main_view, "window.close()");
        // The log line proves that the request reached closeTab. Without waiting for it, the count
        // could be right merely because nothing had happened yet.
        QVERIFY(logs.waitFor("[INFO] Tab view :: close tab :: index 0", 10000));
        QCOMPARE(tabs.count(), 1);
    }

    void a_connected_tab_follows_its_page_in_its_label()
    {
        MainWindow window;
        window.setConnection(false);
        LogCapture logs;
        // A connection that reports application protection still opens the tab without it.
        window.connection(m_server->urlString(), m_server->urlString("/accueil.php?key=user-key-secret"), false,
                          QString(), true);
        QVERIFY(logs.contains("[INFO] Main Window :: connection :: app protection  1"));
        // The two log lines show the change on the way: protection comes in as 1 and reaches the
        // tab as 0.
        QVERIFY(logs.contains("[INFO] Main Window :: setBrowser :: app protection      0"));
        TabWidget *tabs = window.tab_widget();
        WebView *view = tabs->currentWebView();
        QVERIFY(view);
        QVERIFY(!view->get_app_protection());
        QVERIFY(waitForLoad(view));
        // The loaded title is the base label for the steps below, which emit the view's signals by
        // hand to control the progress exactly.
        QVERIFY(waitUntil([&] { return tabs->tabText(tabs->indexOf(view)) == "Accueil"; }, 10000));
        const int index = tabs->indexOf(view);

        emit view->loadProgress(42);
        QCOMPARE(tabs->tabText(index), QString("Accueil (42%)"));
        // Zero drops the percentage instead of showing "(0%)".
        emit view->loadProgress(0);
        QCOMPARE(tabs->tabText(index), QString("Accueil"));
        emit view->loadProgress(99);
        QCOMPARE(tabs->tabText(index), QString("Accueil (99%)"));
        // The last reported progress was 99. The end of the load removes the suffix and sets the
        // stored progress to 100 by itself.
        emit view->loadFinished(true);
        QCOMPARE(tabs->tabText(index), QString("Accueil"));
        QCOMPARE(tabs->get_last_progress(), 100);
        // An empty title must not wipe the label of a page that already has one.
        emit view->titleChanged(QString());
        QCOMPARE(tabs->tabText(index), QString("Accueil"));
        // The address holds a user key in its query, so this guards against logging the address
        // whole.
        QVERIFY(!logs.contains("user-key-secret"));
    }

    void other_web_tabs_show_the_title_as_label_and_tip()
    {
        TabWidget tabs;
        tabs.addTab(new QWidget, QString());
        WebView *view = tabs.createTab(false, QString(), false);
        // Attached before the load, because the title signal may fire more than once on the way.
        // Only the last value is compared.
        QSignalSpy titles(&tabs, &TabWidget::titleChanged);
        QVERIFY(loadAndWait(view, m_server->url("/accueil.php")));
        QVERIFY(waitUntil([&] { return tabs.tabText(1) == "Accueil"; }, 10000));
        QCOMPARE(tabs.tabToolTip(1), QString("Accueil"));
        QVERIFY(tabs.tabIcon(1).isNull());
        QVERIFY(titles.count() >= 1);
        QCOMPARE(titles.last().first().toString(), QString("Accueil"));
        // The bar keeps the page address as tab data, which is where a dragged tab gets its URL.
        QCOMPARE(tabs.tab_bar()->tabData(1).toUrl(), m_server->url("/accueil.php"));
    }

    void a_direct_link_to_a_checked_server_opens_a_tab()
    {
        TestHttpServer server;
        // A loopback address of its own, so the link leads to a different host from the suite's
        // server.
        QVERIFY(server.listen(QHostAddress("127.0.0.3")));
        // The link's server is asked for its state by this POST; the reply "ready" lets the tab
        // open.
        server.on("POST", "/bin/kwservercheck.php", HttpReply::json(R"({"state":"ready"})"));
        server.on("GET", "/index.php", HttpReply::html(titledPage("Direct")));
        TabWidget tabs;
        tabs.addTab(new QWidget, QString());
        tabs.createTab(false, QString(), false);
        tabs.openDirectUrlInNewTab(server.url("/index.php?camera=2"), true);
        // Two tabs exist already, so the link's tab is the third, at index 2. It appears after the
        // server check, not when the call returns.
        QVERIFY(waitUntil([&] { return tabs.count() == 3; }, 20000));
        WebView *view = tabs.web_view_at(2);
        QVERIFY(view);
        QCOMPARE(tabs.currentIndex(), 2);
        QVERIFY(view->js_interface_object());
        QVERIFY(server.waitForRequests("/index.php", 1, 20000));
        // The query part of the link must survive the check and reach the page request.
        QCOMPARE(server.requests("/index.php").first().queryValue("camera"), QString("2"));
    }

    // A page that opens two direct links at once: the second is checked
    // after the first, and both open.
    void two_direct_links_at_once_both_open()
    {
        TestHttpServer first;
        TestHttpServer second;
        // Two addresses make two separate servers, so the checks and page requests of the links
        // can be counted apart.
        QVERIFY(first.listen(QHostAddress("127.0.0.3")));
        QVERIFY(second.listen(QHostAddress("127.0.0.5")));
        for (TestHttpServer *server : {&first, &second}) {
            server->on("POST", "/bin/kwservercheck.php", HttpReply::json(R"({"state":"ready"})"));
            server->on("GET", "/index.php", HttpReply::html(titledPage("Direct")));
        }
        TabWidget tabs;
        tabs.addTab(new QWidget, QString());
        tabs.createTab(false, QString(), false);
        tabs.openDirectUrlInNewTab(first.url("/index.php?camera=2"), true);
        // Called without waiting, while the first link has yet to finish.
        tabs.openDirectUrlInNewTab(second.url("/index.php?camera=5"), true);
        QVERIFY(first.waitForRequests("/index.php", 1, 20000));
        QVERIFY(second.waitForRequests("/index.php", 1, 20000));
        // Counted once the checker is idle, so a repeated check would show up in the numbers. Four
        // tabs are the two from the start and one per link.
        QVERIFY(waitUntil([&] { return !tabs.connection_test_object()->is_running(); }, 20000));
        QCOMPARE(tabs.count(), 4);
        QCOMPARE(first.requestCount("/bin/kwservercheck.php"), 1);
        QCOMPARE(second.requestCount("/bin/kwservercheck.php"), 1);
    }

    void a_direct_link_to_a_failing_server_tells_the_user_once_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QString>("userInfo");
        // Here "refused" means a server that answers the check with "not found", not a closed
        // port.
        QTest::newRow("refused") << "refused" << QString();
        QTest::newRow("silent, after the 15 s bound") << "silent" << QString();
        QTest::newRow("certificate refused by the user") << "certificate" << QString();
        // A page's link may carry credentials: the box names the server only.
        QTest::newRow("refused, credentials in the link") << "refused" << QStringLiteral("op:s3cret@");
    }

    void a_direct_link_to_a_failing_server_tells_the_user_once()
    {
        QFETCH(QString, peer);
        QFETCH(QString, userInfo);
        const bool silent = peer == "silent";
        const bool certificate = peer == "certificate";
        TestHttpServer server;
        const TestCert &cert = TestCertificates::instance().selfSigned();
        // The certificate row serves with a self-signed certificate, which raises a question
        // first; the other rows listen without one on their own address.
        QVERIFY(certificate ? server.listen(QHostAddress::LocalHost, cert.certPath, cert.keyPath)
                            : server.listen(QHostAddress("127.0.0.4")));
        server.on("POST", "/bin/kwservercheck.php", silent ? HttpReply::stalled() : HttpReply::notFound());
        TabWidget tabs;
        tabs.addTab(new QWidget, QString());
        tabs.createTab(false, QString(), false);
        DialogAnswerer answerer(60000);
        // The certificate row meets two dialogs: "Non" answers the certificate question, and the
        // error box after it is accepted. The other rows meet the error box alone, so the order of
        // these calls matters.
        if (certificate)
            answerer.pressButton("Non");
        answerer.accept();
        QElapsedTimer clock;
        clock.start();
        QUrl link = certificate ? QUrl(server.baseUrl().toString() + "/index.php?camera=2")
                                : server.url("/index.php?camera=2");
        if (!userInfo.isEmpty())
            link.setUserInfo(userInfo.chopped(1));
        tabs.openDirectUrlInNewTab(link, true);
        // With the certificate refused, no request gets through to the server, so there would be
        // nothing to wait for.
        if (!certificate)
            QVERIFY(server.waitForRequests("/bin/kwservercheck.php", 1, 10000));
        QVERIFY(answerer.waitForDialogs(certificate ? 2 : 1, 40000));
        // The bound is 15 seconds; one second of slack absorbs coarse timers. An earlier box would
        // mean that the check gave up for another reason.
        if (silent)
            QVERIFY2(clock.elapsed() >= 14000, qPrintable(QString::number(clock.elapsed())));
        // The last dialog is the error box in all rows, with or without a certificate question
        // before it.
        const DialogAnswerer::Seen told = answerer.seen().last();
        QCOMPARE(told.text, QString("Erreur"));
        // Rebuilt from scheme, host and port, so an error text that also held the credentials,
        // path or query would not match.
        const QString origin = link.scheme() + "://" + link.host() + ":" + QString::number(link.port());
        QCOMPARE(told.informativeText,
                 (certificate ? QString::fromUtf8("Echec de connexion sécurisée ") : QString("Echec de connexion "))
                     + origin);
        // Waits for the checker to finish, so that a second error box or a repeated request would
        // be counted below.
        QVERIFY(waitUntil([&] { return !tabs.connection_test_object()->is_running(); }, 20000));
        QCOMPARE(answerer.count(), certificate ? 2 : 1);
        QCOMPARE(tabs.count(), 2);
        QCOMPARE(server.requestCount("/bin/kwservercheck.php"), certificate ? 0 : 1);
        // A failed check must not go on to this other address on the server.
        QCOMPARE(server.requestCount("/cgi-bin/kwapictrl"), 0);
    }

    void window_events_reach_every_view_or_the_current_one()
    {
        TabWidget tabs;
        tabs.addTab(new QWidget, QString());
        WebView *first = tabs.createTab(false, QString(), false);
        tabs.createTab(false, QString(), false);
        tabs.addTab(new QWidget, QString("TELECHARGEMENTS"));
        // Four tabs: the main view at 0, web views at 1 and 2, and the downloads tab at 3. The
        // first web view is made current for the events that go to one view.
        tabs.setCurrentWidget(first);

        LogCapture logs;
        tabs.event_window_move_finished();
        tabs.event_window_resize_finished();
        tabs.event_window_move(QPoint(0, 0), QPoint(5, 5));
        tabs.event_show_url(true, 31);
        // Two lines, one per web view: the end of a move or resize is passed on to background tabs
        // as well.
        QCOMPARE(logs.count("[INFO] WebView :: event_window_move_finished :: plugin count 0"), 2);
        QCOMPARE(logs.count("[INFO] WebView :: event_window_resize_finished :: plugin count 0"), 2);
        QVERIFY(logs.contains("[INFO] Tab view :: event_show_url 1 - 31"));

        // Shown and hidden as its window is: the view follows it.
        tabs.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tabs));
        tabs.event_window_activate();
        tabs.event_window_deactivate();
        tabs.hide();
        // One line although there are two web views: activation, deactivation and hiding concern
        // the current one.
        QCOMPARE(logs.count("[INFO] WebView :: event window activate :: need reload :: 0"), 1);
        QCOMPARE(logs.count("[INFO] WebView :: event window deactivate"), 1);
        QCOMPARE(logs.count("[INFO] WebView :: event window hide :: need reload :: 0"), 1);
        QVERIFY(first->is_hidden());
        tabs.show();
        QVERIFY(!first->is_hidden());
        tabs.hide();

        // The main view and special tabs hold no current web view.
        logs.clear();
        // Index 0 is the main view and 3 the downloads tab. The events must find no web view
        // there, and must not fall back to another tab's view.
        for (int index : {0, 3}) {
            tabs.setCurrentIndex(index);
            tabs.event_window_activate();
            tabs.event_window_unload_video_plugins();
        }
        QVERIFY(!logs.contains("[INFO] WebView :: event window activate"));
        QVERIFY(!logs.contains("[INFO] WebView :: event window hide"));

        // Without video plugins there is nothing to unload, and no reload is due.
        tabs.setCurrentWidget(first);
        tabs.event_window_unload_video_plugins();
        QVERIFY(!first->get_need_reload());
    }
};

OSTREL_TEST(TestTabWidget)
#include "tst_tabs.moc"
