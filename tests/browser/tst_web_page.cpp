/*
 * Runs real web views in a TabWidget against a local HTTP server and checks the questions the page
 * raises, what each answer leads to, and which address changes unload the video windows. The tests
 * that involve a dialog set up the DialogAnswerer before the action that opens it, then look for
 * the outcome in page script, signals or log lines. The folder and the server are shared by the
 * whole class, set up before the first test and dropped after the last.
 */
#include "BrowserKit.h"

#include "bridge/PluginController.h"
#include "browser/TabWidget.h"
#include "browser/WebPage.h"
#include "browser/WebView.h"
#include "support/DialogAnswerer.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace ostrel::test;


// The page's questions (upload filter, permissions, an ended render process)
// and which address changes keep the page's video windows.
class TestWebPageRequests : public QObject
{
    Q_OBJECT
    std::unique_ptr<ShellFolder> m_folder;
    // Declared after the folder, so if cleanup never runs the server is still destroyed first, the
    // same order cleanupTestCase uses.
    std::unique_ptr<TestHttpServer> m_server;

private slots:
    void initTestCase()
    {
        // startSuite has to fill m_server, which the next line dereferences; a failure here makes
        // Qt Test skip the test functions.
        QVERIFY(startSuite(m_folder, m_server));
        m_server->onPrefix("GET", "/", HttpReply::html(titledPage("T")));
    }
    void cleanupTestCase()
    {
        m_server.reset();
        m_folder.reset();
    }

    void the_upload_filter_follows_the_accepted_types_data()
    {
        QTest::addColumn<QStringList>("accepted");
        QTest::addColumn<QString>("filter");
        // The unknown video/mp4 drops out while .csv becomes *.csv, and the patterns keep the
        // order of the accepted list.
        QTest::newRow("known, unknown and an extension")
            << QStringList{"image/png", "video/mp4", ".csv"} << QString::fromUtf8("Fichiers acceptés (*.png *.csv)");
        QTest::newRow("jpeg gives two patterns")
            << QStringList{"image/jpeg", "application/pdf"} << QString::fromUtf8("Fichiers acceptés (*.jpg *.jpeg *.pdf)");
        // With no match left the filter falls back to all files, just as it does for an empty
        // list.
        QTest::newRow("types compare case-sensitively") << QStringList{"IMAGE/PNG"} << "Tous les fichiers (*)";
        QTest::newRow("only unknown types") << QStringList{"video/mp4"} << "Tous les fichiers (*)";
        QTest::newRow("nothing accepted") << QStringList{} << "Tous les fichiers (*)";
        QTest::newRow("gif and bmp") << QStringList{"image/gif", "image/bmp"} << QString::fromUtf8("Fichiers acceptés (*.gif *.bmp)");
    }

    void the_upload_filter_follows_the_accepted_types()
    {
        QFETCH(QStringList, accepted);
        QFETCH(QString, filter);
        QCOMPARE(WebPage::name_filter_for(accepted), filter);
    }

    void permission_questions_decide_the_page_request_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("result");
        QTest::newRow("yes grants") << "Yes" << "granted";
        QTest::newRow("no denies") << "No" << "denied";
    }

    void permission_questions_decide_the_page_request()
    {
        QFETCH(QString, answer);
        QFETCH(QString, result);
        TabWidget tabs;
        WebView *view = tabs.createTab(false, QString(), false);
        QVERIFY(loadAndWait(view, m_server->url("/index.php")));
        DialogAnswerer answerer(20000);
        answerer.pressButton(answer);
        // The promise settles only after the question is answered, so its result is kept in
        // window.permission for the final wait to find.
        runJs(view, "Notification.requestPermission().then(function (p) { window.permission = p; })");
        QVERIFY(answerer.waitForDialogs(1, 15000));
        QCOMPARE(answerer.seen().first().title, QString("Permission Request"));
        QCOMPARE(answerer.seen().first().text, QString("Allow 127.0.0.1 to show notification on your desktop?"));
        QVERIFY(waitForJs(view, QStringLiteral("window.permission === '%1'").arg(result), 10000));
    }

    void an_ended_render_process_asks_before_reloading()
    {
        TabWidget tabs;
        WebView *view = tabs.createTab(false, QString(), false);
        QVERIFY(loadAndWait(view, m_server->url("/index.php")));
        DialogAnswerer answerer(20000);
        answerer.pressButton("Yes");
        // Attached before the kill, so that the signal cannot be missed.
        QSignalSpy ended(view, &QWebEngineView::renderProcessTerminated);
        QSignalSpy starts(view, &QWebEngineView::loadStarted);
        // Chromium's debug address that ends the render process on purpose.
        view->load(QUrl("chrome://kill"));
        QVERIFY(answerer.waitForDialogs(1, 20000));
        // Also guards the at(1) below, the signal's exit code, which the dialog text must repeat.
        QCOMPARE(ended.count(), 1);
        QCOMPARE(answerer.seen().first().title, QString("Render process killed"));
        QCOMPARE(answerer.seen().first().text,
                 QStringLiteral("Render process exited with code: %1\nDo you want to reload the page ?")
                     .arg(ended.first().at(1).toInt()));
        // Yes reloads at the next turn of the event loop.
        QVERIFY(waitUntil([&] { return starts.count() >= 1; }, 20000));
    }

    void address_changes_that_keep_the_video_windows_data()
    {
        // Holds a script expression evaluated in the page, which is why literal addresses carry
        // their own inner quotes.
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a lone #") << "location.href + '#'" << true << "JS event, no need to reload plugin";
        QTest::newRow("a named fragment") << "location.href + '#vue'" << false << "";
        // Only msync=1 separates this row from the next: with it the videos stay, without it they
        // are unloaded.
        QTest::newRow("playback in sync") << "'/main.php?section=playback&msync=1'" << true
                                          << "contain /main.php?section=playback, , no need to reload plugin";
        QTest::newRow("playback alone") << "'/main.php?section=playback'" << false << "";
    }

    void address_changes_that_keep_the_video_windows()
    {
        QFETCH(QString, change);
        QFETCH(bool, kept);
        QFETCH(QString, reason);
        TabWidget tabs;
        WebView *view = tabs.createTab(false, QString(), false);
        QVERIFY(loadAndWait(view, m_server->url("/index.php")));
        // The readers the load started answer before this round trip does.
        runJs(view, "1");
        // Created after the load, so that messages logged by the load itself cannot satisfy the
        // checks below.
        LogCapture logs;
        // pushState changes the address without loading anything, so the outcome depends on the
        // address alone.
        runJs(view, QStringLiteral("history.pushState(null, '', %1)").arg(change));
        QVERIFY(logs.waitFor("[INFO] Web View :: urlChanged :: new url", 10000));
        // Checked without a further wait, so an unload must be logged no later than the new url
        // line.
        QCOMPARE(logs.contains("[INFO] Web View :: unload all plugins"), !kept);
        // The playback message is logged with one more space after the prefix than the fragment
        // message, hence the added blank.
        if (kept)
            QVERIFY(logs.contains("[INFO] Web View :: " + QString(reason.startsWith("contain") ? " " : "") + reason));
    }

    void only_the_playback_video_takes_the_reload_time_with_it()
    {
        TabWidget tabs;
        WebView *view = tabs.createTab(false, QString(), false);
        PluginController *plugins = view->get_plugin_controller();
        plugins->set_reload_timestamp("20261216101500000");
        // Unloading 665 must leave the timestamp alone; only the 666 below clears it. No page
        // needs to be loaded for this.
        view->unload_video_plugin(665);
        QCOMPARE(plugins->reload_timestamp(), QString("20261216101500000"));
        view->unload_video_plugin(666);
        QCOMPARE(plugins->reload_timestamp(), QString());
    }
};

OSTREL_TEST(TestWebPageRequests)
#include "tst_web_page.moc"
