/*
 * Drives archive and single-file downloads through the application's shared download manager with
 * two browser windows open, and checks which window ends up showing each job. A local HTTP server
 * plays the remote side, and a page widget placed in a window's tabs tells the manager where the
 * request came from. The first test holds the archive listing back, closes the page or its window,
 * then lets the reply go and looks for the job's row or for the refusal in the log. The second
 * asks for one file from each window and compares the rows of both panels. Both end by closing
 * their windows and waiting until these are destroyed, because the application object and its
 * manager are shared between tests.
 */
#include "DownloadTestFiles.h"
#include "app/BrowserApplication.h"
#include "browser/MainWindow.h"
#include "browser/TabWidget.h"
#include "downloads/Centralwidget_kwdownload.h"
#include "downloads/Download_presentation.h"
#include "downloads/DownloadManager.h"
#include "downloads/DownloadMultiItems_Presentation.h"
#include "downloads/Presentation_Interface.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSemaphore>
#include <QScopeGuard>
#include <QtTest>

#include <memory>

using namespace ostrel::test;
using namespace ostrel::test::downloads;

namespace {

// Finds the panel by walking the window's tabs and returning that of the first downloads tab. Null
// means either no window or no such tab, so the tests also use it to prove that a window shows no
// downloads.
Download_presentation *downloads_panel_of(MainWindow *window)
{
    TabWidget *tabs = window ? window->tab_widget() : nullptr;
    // A null window leaves tabs null, which ends the loop before its first pass; a QPointer whose
    // window has gone can therefore be passed in.
    for (int i = 0; tabs && i < tabs->count(); ++i)
        if (auto *host = qobject_cast<Centralwidget_kwdownload *>(tabs->widget(i)))
            return host->panel();
    return nullptr;
}

} // namespace

// An archive job is asked from a page, and its listing takes a while: the
// user goes on meanwhile. The job's row belongs to the window the page was
// in, whatever else closed or became active before the listing came.
class TestJobWindow : public QObject
{
    Q_OBJECT
private slots:
    void the_listing_comes_after_its_page_or_window_closed_data()
    {
        QTest::addColumn<bool>("close_window");
        // The page's tab closed: the window it was in still shows the job.
        QTest::newRow("its page closed") << false;
        // The window closed: its downloads would have been stopped with it,
        // and no other window takes the job.
        QTest::newRow("its window closed") << true;
    }
    void the_listing_comes_after_its_page_or_window_closed()
    {
        QFETCH(bool, close_window);
        TempHome home;
        TestHttpServer server;
        QVERIFY(server.listen());
        // Two files: a job's own row (one file is a plain download row).
        const QByteArray body = content("ab", 3000);
        const QList<ServedFile> files{{"1_cam_20240105_143215.kwvideo", body, {}, {}},
                                      {"1_cam_20240105_143315.kwvideo", body, {}, {}}};
        QJsonArray list;
        // The index in each link keeps the two entries apart (file=0 and file=1), though the
        // server answers both with the same body.
        for (int i = 0; i < files.size(); ++i)
            list.append(listing_entry(files.at(i), QStringLiteral("/cgi-bin/kwdownload?file=%1").arg(i)));
        const QByteArray listing =
            QJsonDocument(QJsonObject{{"kwdownload_nbfiles", "2"}, {"kwdownload_files", list}}).toJson();
        // The listing leaves once the test has closed the page or window.
        auto release = std::make_shared<QSemaphore>();
        // The semaphore is shared and captured by value, so the handler can still use it if a
        // failed check makes the test return early.
        server.onHandler("GET", "/cgi-bin/kwapictrl", [release, listing](const HttpRequest &) {
            // The wait is bounded: without a release, the reply still leaves after 30 seconds
            // instead of blocking for good.
            release->tryAcquire(1, 30000);
            return HttpReply::json(listing);
        });
        server.on("GET", "/cgi-bin/kwdownload", HttpReply::ok(body, "application/force-download"));

        BrowserApplication *app = BrowserApplication::instance();
        // QPointers turn null when the windows are destroyed, which is how the test learns that a
        // close has completed.
        QPointer<MainWindow> first = app->newMainWindow(true);
        QPointer<MainWindow> second = app->newMainWindow(true);
        QVERIFY(first && second && first != second);
        auto *page = new QWidget;
        first->tab_widget()->addTab(page, QStringLiteral("page"));
        const int second_tab = second->tab_widget()->currentIndex();

        const QString job = home.root() + "/job";
        QVERIFY(QDir().mkpath(job));
        QList<QPointer<DownloadMultiItems_Presentation>> made;
        const QMetaObject::Connection seen = connect(BrowserApplication::downloadManager(), &DownloadManager::job_created,
                                                     this, [&made](DownloadMultiItems_Presentation *row) { made << row; });
        // The manager outlives this function while the slot writes to a local list. Every failed
        // QVERIFY returns at once, so the guard disconnects on each way out, and being declared
        // after the list it runs before the list is destroyed.
        const auto forget = qScopeGuard([seen] { disconnect(seen); });
        LogCapture logs;
        const QString base = server.baseUrl().toString();
        BrowserApplication::downloadManager()->download_archive(
            base, base + "/cgi-bin/kwapictrl?key=S&kwctrl=kwdownload&data_type=kwarchive", job, false, QString(),
            false, page);
        // Closing anything before the request has reached the server would test a different case:
        // the job must already be waiting for its listing.
        QVERIFY(waitUntil([&] { return !server.requests("/cgi-bin/kwapictrl").isEmpty(); }, scaled(10000)));
        if (close_window) {
            first->close();
            // close() may destroy the window only later, from the event loop, so the listing stays
            // held until the pointer is null.
            QVERIFY(waitUntil([&] { return first.isNull(); }, scaled(10000)));
        } else {
            delete page; // as the tab's close button does
        }
        release->release();

        if (close_window) {
            QVERIFY(logs.waitFor("[WARN] DownloadManager :: archive reply :: the page or window the job was asked from has "
                                 "closed :: not started",
                                 scaled(20000)));
            // Checked after the warning has appeared, since an empty list before that could just
            // mean the reply had not been handled yet.
            QVERIFY(made.isEmpty());
        } else {
            QVERIFY2(waitUntil([&] { return made.size() == 1; }, scaled(20000)),
                     qPrintable(logs.matching("DownloadManager :: archive reply").join('\n')));
            QPointer<DownloadMultiItems_Presentation> row = made.first();
            Download_presentation *panel = downloads_panel_of(first);
            QVERIFY2(panel, downloads_panel_of(second) ? "the job went to the other window" : "no job anywhere");
            QVERIFY(panel->rows().contains(row.data()));
            // A row that has been destroyed counts as ended too, so the pointer is tested before
            // it is used.
            QVERIFY(waitUntil([&] { return !row || row->isFinished(); }, scaled(30000)));
        }
        // The other window's view stays as it was.
        QVERIFY(!downloads_panel_of(second));
        QCOMPARE(second->tab_widget()->currentIndex(), second_tab);

        // Already null when this run closed the window above.
        if (first)
            first->close();
        second->close();
        QTRY_VERIFY_WITH_TIMEOUT(!first && !second, scaled(10000));
    }

    // Two windows, each asking a server file in the same turn of the loop
    // (neither active): each window's panel holds its own row, and only it.
    void two_windows_each_download_at_once()
    {
        TempHome home;
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("GET", "/kwdata/a.kwvideo", HttpReply::ok(content("a", 4000), "application/octet-stream"));
        server.on("GET", "/kwdata/b.kwvideo", HttpReply::ok(content("b", 4000), "application/octet-stream"));
        BrowserApplication *app = BrowserApplication::instance();
        QPointer<MainWindow> first = app->newMainWindow(true);
        QPointer<MainWindow> second = app->newMainWindow(true);
        QVERIFY(first && second && first != second);
        QWidget *pages[2] = {new QWidget, new QWidget};
        first->tab_widget()->addTab(pages[0], QStringLiteral("page"));
        second->tab_widget()->addTab(pages[1], QStringLiteral("page"));
        const QString base = server.baseUrl().toString();
        const QString targets[2] = {home.root() + "/a.kwvideo", home.root() + "/b.kwvideo"};
        DownloadManager *manager = BrowserApplication::downloadManager();
        manager->download_kwdata(base, "/kwdata/a.kwvideo", targets[0], "a.kwvideo", pages[0]);
        manager->download_kwdata(base, "/kwdata/b.kwvideo", targets[1], "b.kwvideo", pages[1]);

        const QPointer<MainWindow> windows[2] = {first, second};
        for (int i = 0; i < 2; ++i) {
            // Looked up without waiting after the two calls, so the manager must have created the
            // panel and its row before returning.
            Download_presentation *panel = downloads_panel_of(windows[i]);
            QVERIFY2(panel, qPrintable(QStringLiteral("window %1 shows no downloads").arg(i + 1)));
            QStringList names;
            for (Presentation_Interface *row : panel->rows())
                names << row->fileName();
            // Comparing the whole list catches a missing row, a doubled one and one belonging to
            // the other window.
            QCOMPARE(names, QStringList{targets[i]});
            QVERIFY(waitUntil([&] { return panel->active_rows().isEmpty(); }, scaled(20000)));
            // An empty active list only says that the job ended; this tells success from failure.
            QCOMPARE(panel->successful_rows().size(), 1);
        }
        first->close();
        second->close();
        QTRY_VERIFY_WITH_TIMEOUT(!first && !second, scaled(10000));
    }
};

OSTREL_TEST(TestJobWindow)
#include "tst_job_window.moc"
