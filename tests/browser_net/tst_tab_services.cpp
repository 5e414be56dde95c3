/*
 * Checks what the tab widget does around a page: saving and restoring tab state, downloads,
 * reload, back, search and printing. open_tab builds a fresh widget with a plain tab at index 0
 * and a web page at index 1, then clears the servers' records so that later counts belong to the
 * test. Download tests prepare a DialogAnswerer before they start the download, because the save
 * question is answered while the program waits in it, and then follow signals, logs and the files
 * written. The random payload and the temporary folder are shared by the whole class, so tests
 * write under different file names.
 */
#include "app/BrowserApplication.h"
#include "app/Http_singleton.h"
#include "browser/TabWidget.h"
#include "downloads/DownloadManager.h"
#include "browser/WebView.h"
#include "support/DialogAnswerer.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"
#include "support/WebPageTester.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>
#include <QFileDialog>
#include <QtTest>
#include <QWebEngineProfile>

using namespace ostrel::test;

namespace {

QByteArray be32(quint32 value)
{
    // Written byte by byte in big-endian order whatever the host uses: 170 becomes 00 00 00 aa.
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

// A string as the block carries it, written out by hand: byte length, then UTF-16 big-endian.
QByteArray be_string(const QString &text)
{
    // The length counts bytes, not characters: "x" becomes 00 00 00 02 00 78. A character outside
    // the basic plane is two UTF-16 units and so adds four bytes.
    QByteArray units;
    for (QChar c : text) {
        units.append(char(c.unicode() >> 8));
        units.append(char(c.unicode() & 0xff));
    }
    return be32(quint32(units.size())) + units;
}

QByteArray random_bytes(int size)
{
    QByteArray bytes(size, '\0');
    // The bound is exclusive, so values run from 0 to 255 and may include zeros and line ends,
    // which a text conversion on the way would damage.
    for (int i = 0; i < size; ++i)
        bytes[i] = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

HttpReply attachment(const QByteArray &body, const QByteArray &name)
{
    HttpReply reply = HttpReply::ok(body, "application/octet-stream");
    // This header makes the engine treat the reply as a download. The name goes between the quotes
    // unescaped, so it must not contain one.
    reply.setHeader("Content-Disposition", "attachment; filename=\"" + name + "\"");
    return reply;
}

QByteArray file_bytes(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened gives the same empty array as an empty file; comparing with the
    // non-empty payload fails for both.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The page count of a whole, readable PDF (poppler's pdfinfo); -1 when it cannot be read.
int pdf_pages(const QString &path)
{
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {path});
    // A pdfinfo that is not installed also ends here, since waitForFinished fails for a process
    // that did not start.
    if (!info.waitForFinished(30000) || info.exitStatus() != QProcess::NormalExit || info.exitCode() != 0)
        return -1;
    // Multiline mode lets the anchors match one line of the output, so "Pages:   3" yields 3 while
    // "Page size:" is passed over.
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^Pages:\\s+(\\d+)$"), QRegularExpression::MultilineOption)
            .match(QString::fromLatin1(info.readAllStandardOutput()));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// Three printed pages, one per section.
const QByteArray kPrintedPage =
    "<title>impression</title><style>section{page-break-after:always}</style>"
    "<section>Page un</section><section>Page deux</section><p>Page trois</p>";

} // namespace

// The tab widget's page services: the saved tab state block, page downloads
// and printing.
class TestTabServices : public QObject
{
    Q_OBJECT

    TestHttpServer site;
    TestHttpServer other;
    // Body of the attachments, made once in initTestCase; a finished download must match it byte
    // for byte.
    QByteArray payload;
    std::unique_ptr<TabWidget> tabs;
    WebView *view = nullptr;
    // Lives as long as the test object and is not emptied between tests.
    QTemporaryDir folder;

    void open_tab()
    {
        tabs = std::make_unique<TabWidget>();
        tabs->resize(900, 700);
        tabs->addTab(new QWidget, QString());
        view = tabs->createTab(false, QString(), false);
        tabs->show();
        // Attached before load(), so that the signal cannot be missed.
        QSignalSpy loaded(view, &QWebEngineView::loadFinished);
        view->load(site.url("/page.html"));
        QVERIFY(waitUntil([&] { return loaded.count() > 0; }, 30000));
        // A separate wait, because loadFinished does not promise that the view already knows its
        // server's port.
        QVERIFY(waitUntil([&] { return view->get_server_port() == QString::number(site.port()); }, 20000));
        site.clearRequests();
        other.clearRequests();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(folder.isValid());
        payload = random_bytes(200 * 1024);
        QVERIFY(site.listen());
        QVERIFY(other.listen(QHostAddress("127.0.0.2")));
        // Answers the paths without a reply of their own, /page.html among them. The accented word
        // stands in it once, which the search test relies on.
        site.onPrefix("GET", "/", HttpReply::html("<title>page</title><p>Bonjour caméras</p>"));
        site.on("GET", "/printed.html", HttpReply::html(kPrintedPage));
        site.on("GET", "/bin/kwdownload.php", attachment(payload, "rec.mkv"));
        site.on("GET", "/files/report.bin", attachment(payload, "report.bin"));
        // Same path as on the first server, so that the host is what tells the two downloads
        // apart.
        other.on("GET", "/bin/kwdownload.php", attachment(payload, "foreign.mkv"));
    }
    void cleanup()
    {
        view = nullptr;
        tabs.reset();
        // Kiosk mode is a program-wide setting. Resetting it here also covers a test that returned
        // early on a failed check.
        Http_singleton::instance()->set_kiosk(false);
    }

    void saved_state_has_the_documented_bytes()
    {
        open_tab();
        tabs->addTab(new QWidget, QStringLiteral("TELECHARGEMENTS"));
        tabs->setCurrentIndex(1);
        const QString address = view->url().toString();
        // Marker 170, version 1, three tabs, one string for each, then the current index 1. The
        // tabs without a page are stored as 0xFFFFFFFF, the length QDataStream writes for a null
        // string, which differs from the 0 of an empty one.
        const QByteArray expected = be32(170) + be32(1) + be32(3) + be32(0xFFFFFFFFu) + be_string(address)
                                    + be32(0xFFFFFFFFu) + be32(1);
        // Compared as hex so that a mismatch is printed in readable form.
        QCOMPARE(tabs->save_tab_state().toHex(), expected.toHex());
    }

    void restore_refuses_foreign_blocks_data()
    {
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<int>("tabs_added");
        QTest::newRow("empty") << QByteArray() << false << 0;
        // A wrong version or marker refuses the block as a whole: false is returned and the widget
        // keeps its single tab.
        QTest::newRow("version 2") << QByteArray(be32(170) + be32(2) + be32(0) + be32(0)) << false << 0;
        QTest::newRow("other marker") << QByteArray(be32(171) + be32(1) + be32(0) + be32(0)) << false << 0;
        QTest::newRow("two addresses") << QByteArray(be32(170) + be32(1) + be32(2) + be_string("http://127.0.0.1/a")
                                                     + be_string("http://127.0.0.1/b") + be32(1))
                                       << true << 1;
        // The return value reports the header, not the entries: with marker and version right, the
        // block counts as taken although no tab can be made from it.
        QTest::newRow("corrupt count") << QByteArray(be32(170) + be32(1) + be32(0xFFFFFFFFu) + be32(0)) << true << 0;
        // A count far beyond the data must not be believed (nor reserved).
        QTest::newRow("huge count") << QByteArray(be32(170) + be32(1) + be32(0x7FFFFFFFu) + be_string("x")) << true << 0;
    }
    void restore_refuses_foreign_blocks()
    {
        QFETCH(QByteArray, block);
        QFETCH(bool, taken);
        QFETCH(int, tabs_added);
        TabWidget widget;
        widget.addTab(new QWidget, QString());
        // Must be attached before the restore, since the signals are counted right after the call.
        QSignalSpy pages(&widget, &TabWidget::loadPage);
        QCOMPARE(widget.restore_tab_state(block), taken);
        QCOMPARE(widget.count(), 1 + tabs_added);
        if (tabs_added == 1) {
            // Two addresses add one tab but emit loadPage twice: the count goes from 1 to 2, the
            // second signal carries the second address, and the stored index 1 becomes current.
            QCOMPARE(pages.count(), 2);
            QCOMPARE(pages.at(1).at(0).toString(), QString("http://127.0.0.1/b"));
            QCOMPARE(widget.currentIndex(), 1);
        }
    }

    void server_download_page_goes_through_the_download_manager()
    {
        open_tab();
        const QString target = folder.filePath("chosen-rec.mkv");
        DialogAnswerer answerer(20000);
        answerer.chooseFile(target);
        QSignalSpy finished(BrowserApplication::downloadManager(), &DownloadManager::download_finished);
        view->page()->download(site.url("/bin/kwdownload.php?file=rec.mkv"));
        QVERIFY(waitUntil([&] { return finished.count() > 0; }, 30000));
        // The signal carries the path of the file first and whether the download succeeded second.
        QCOMPARE(finished.first().at(0).toString(), target);
        QVERIFY(finished.first().at(1).toBool());
        // Two requests reach the server for this one download, yet the user is asked once.
        QCOMPARE(answerer.count(), 1);
        QCOMPARE(answerer.last().title, QString("Sauvegarder le fichier"));
        QCOMPARE(file_bytes(target), payload);
        // The engine's request that started it, then the manager's own one
        // (no browser fetch metadata), with the program's User-Agent.
        const QList<HttpRequest> requests = site.requests("/bin/kwdownload.php");
        QCOMPARE(requests.size(), 2);
        QVERIFY(requests.first().hasHeader("sec-fetch-mode"));
        QVERIFY(!requests.last().hasHeader("sec-fetch-mode"));
        QVERIFY(requests.last().header("user-agent").startsWith("OSTREL-DEDIZA-"));
        // The temporary name must be gone once the download is reported as finished.
        QVERIFY(!QFile::exists(target + ".part"));
        QVERIFY(BrowserApplication::downloadManager()->isVisible());
    }

    void other_downloads_stay_with_the_engine_data()
    {
        QTest::addColumn<QString>("where"); // "site" or "other"
        QTest::addColumn<QString>("path");
        QTest::newRow("plain file") << "site" << "/files/report.bin";
        QTest::newRow("download page of another server") << "other" << "/bin/kwdownload.php?file=x";
    }
    void other_downloads_stay_with_the_engine()
    {
        QFETCH(QString, where);
        QFETCH(QString, path);
        open_tab();
        TestHttpServer &server = where == "site" ? site : other;
        // The row's server becomes part of the name, engine-site.bin or engine-other.bin, so one
        // row cannot pass on the file left by the other.
        const QString target = folder.filePath(QStringLiteral("engine-%1.bin").arg(where));
        DialogAnswerer answerer(20000);
        answerer.chooseFile(target);
        QSignalSpy finished(BrowserApplication::downloadManager(), &DownloadManager::download_finished);
        view->page()->download(server.url(path));
        QVERIFY(waitUntil([&] { return finished.count() > 0; }, 30000));
        QVERIFY(finished.first().at(1).toBool());
        QCOMPARE(file_bytes(target), payload);
        // Only the engine asked: once.
        QCOMPARE(server.requestCount(QUrl(server.url(path)).path()), 1);
    }

    // A page's own download goes on after its tab closed: the tab's profile,
    // which the engine ends its downloads with, stays until the download has
    // ended. Closed under the save question, the request's page is gone
    // (and its pointer to it left dangling): the answer is taken without it.
    void an_engine_download_outlives_its_closed_tab_data()
    {
        QTest::addColumn<bool>("under_question");
        QTest::newRow("closed while it runs") << false;
        QTest::newRow("closed under the save question") << true;
    }
    void an_engine_download_outlives_its_closed_tab()
    {
        QFETCH(bool, under_question);
        // The body is sent piece by piece under the test's control, which keeps the download
        // running for as long as the test needs.
        auto stream = std::make_shared<TestHttpStream>();
        HttpReply reply = HttpReply::streamed(stream, "application/octet-stream", true);
        reply.setHeader("Content-Disposition", "attachment; filename=\"long.bin\"");
        site.on("GET", "/files/long.bin", reply);
        open_tab();
        // Both guarded pointers turn null when their object is destroyed; that is how the test
        // sees which of the two goes first.
        QPointer<QWebEngineProfile> profile(view->get_profile());
        QPointer<WebView> closed(view);
        const QString target = folder.filePath(under_question ? QStringLiteral("asked.bin") : QStringLiteral("long.bin"));
        // view is cleared along with the tab because the object it names is about to be deleted.
        const auto close_tab = [&] {
            tabs->closeTab(tabs->indexOf(view));
            view = nullptr;
        };
        DialogAnswerer answerer(20000);
        if (under_question) {
            answerer.custom([&](QWidget *dialog) {
                close_tab();
                // Waits inside the dialog's callback, so the view is really destroyed while the
                // save question is still open.
                QVERIFY(waitUntil([&] { return closed.isNull(); }, 10000));
                // As the answerer fills a save dialog: the name field itself.
                auto *files = qobject_cast<QFileDialog *>(dialog);
                // The directory is set first, and the name field then gets the bare file name.
                files->setDirectory(QFileInfo(target).absolutePath());
                if (auto *name = files->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                    name->setText(QFileInfo(target).fileName());
                // accept() is protected in QFileDialog but public in QDialog; the virtual call
                // through the base still runs the file dialog's version.
                static_cast<QDialog *>(files)->accept();
            });
        } else {
            answerer.chooseFile(target);
        }
        QSignalSpy finished(BrowserApplication::downloadManager(), &DownloadManager::download_finished);
        LogCapture logs;
        view->page()->download(site.url("/files/long.bin"));
        QVERIFY(stream->waitForClient(30000));
        // 1000 of the 204800 bytes: enough to get the download going, while the other 203800 are
        // held back until the tab is closed.
        stream->push(payload.left(1000));
        if (under_question) {
            // The engine keeps a request whose page went, or drops it, as it
            // goes: dropped, nothing is written and the profile goes.
            QVERIFY(answerer.waitForDialogs(1, 30000));
            QVERIFY(waitUntil([&] {
                return logs.contains("[INFO] TabWidget :: download Requested :: selected") || profile.isNull();
            }, 30000));
            // The engine dropped the request, so there is no transfer left to follow and the test
            // ends with the file absent.
            if (profile.isNull()) {
                QVERIFY(!QFile::exists(target));
                return;
            }
        } else {
            // The tab may close only after the choice was taken, otherwise this row would turn
            // into the other one.
            QVERIFY(logs.waitFor("[INFO] TabWidget :: download Requested :: selected", 30000));
            close_tab();
        }
        QVERIFY(waitUntil([&] { return closed.isNull(); }, 10000));
        // Carries out deletions that are already queued. Without it a profile wrongly scheduled
        // for deletion could still look alive in the next check.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!profile.isNull());

        stream->push(payload.mid(1000));
        stream->close();
        QVERIFY(waitUntil([&] { return finished.count() > 0; }, 30000));
        QVERIFY(finished.first().at(1).toBool());
        QCOMPARE(file_bytes(target), payload);
        // Once the download is over the profile must go too, or each closed tab would leave one
        // behind.
        QVERIFY(waitUntil([&] { return profile.isNull(); }, 10000));
    }

    void cancelled_save_cancels_the_download()
    {
        open_tab();
        DialogAnswerer answerer(20000);
        answerer.reject();
        LogCapture logs;
        // The full listing is compared afterwards, so a leftover under any name, a partial file
        // included, is noticed.
        const QStringList before = QDir(folder.path()).entryList(QDir::Files);
        view->page()->download(site.url("/files/report.bin"));
        QVERIFY(logs.waitFor("[INFO] TabWidget :: download Requested :: cancel", 30000));
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files), before);
    }

    void kiosk_shows_no_save_dialog()
    {
        open_tab();
        // Switched on after open_tab, so the page itself is loaded in normal mode.
        Http_singleton::instance()->set_kiosk(true);
        DialogAnswerer answerer(500);
        LogCapture logs;
        // Connected after the tab widget's handler: once it fires, that handler has run
        // (and any save box it would open has been answered).
        QSignalSpy requested(view->page()->profile(), &QWebEngineProfile::downloadRequested);
        view->page()->download(site.url("/files/report.bin"));
        QVERIFY(requested.wait(30000));
        QCOMPARE(answerer.count(), 0);
        // This text is part of both the "selected" and the "cancel" message, so its absence rules
        // out either outcome.
        QVERIFY(!logs.contains("download Requested"));
    }

    void reload_back_and_search_act_on_web_tabs_only()
    {
        open_tab();
        LogCapture logs;
        tabs->setCurrentIndex(0);
        tabs->reloadTab();
        QVERIFY(logs.contains("[INFO] Tab view :: reloadTab + -1"));
        // The same capture serves both halves: the message must be missing here for its later
        // presence to prove that the second reload wrote it.
        QVERIFY(!logs.contains("[INFO] Tab view :: set_force_refresh"));
        QCOMPARE(site.requestCount("/page.html"), 0);

        tabs->setCurrentIndex(1);
        tabs->reloadTab();
        QVERIFY(logs.contains("[INFO] Tab view :: set_force_refresh"));
        QVERIFY(site.waitForRequests("/page.html", 1, 20000));
        // The reload has to be over before the loadStarted spy is attached, or its own start could
        // be counted as a step back.
        QVERIFY(waitUntil([&] { return view->get_load_progress() == 100; }, 20000));

        // No history behind the first page: going back leaves it. A navigation
        // back would start at once; a script round trip lets any of it through.
        QSignalSpy started(view, &QWebEngineView::loadStarted);
        tabs->previous_page(-1);
        QCOMPARE(WebPageTester::runJs(view->page(), "location.pathname").toString(), QString("/page.html"));
        QCOMPARE(started.count(), 0);
        QCOMPARE(view->url(), site.url("/page.html"));

        QSignalSpy found(tabs.get(), &TabWidget::findTextFinished);
        tabs->search_text(QString::fromUtf8("caméras"));
        QVERIFY(waitUntil([&] { return found.count() > 0; }, 20000));
        // The last signal is read, as a search may report more than once.
        QCOMPARE(found.last().at(0).value<QWebEngineFindTextResult>().numberOfMatches(), 1);
    }

    // Ctrl+P on a tab without a page (the connection tab, the downloads
    // tab) offers no print dialog that would write nothing and say nothing.
    void printing_is_offered_only_where_there_is_a_page()
    {
        open_tab();
        DialogAnswerer answerer(2000);
        tabs->setCurrentIndex(0);
        tabs->print_current_page();
        // Can be checked without a wait: a print dialog is opened and answered inside
        // print_current_page, as the PDF test shows.
        QCOMPARE(answerer.count(), 0);
    }

    void printing_writes_a_pdf_data()
    {
        QTest::addColumn<bool>("close_at_once");
        QTest::newRow("print to its end") << false;
        QTest::newRow("window closed while printing") << true;
    }

    void printing_writes_a_pdf()
    {
        QFETCH(bool, close_at_once);
        open_tab();
        view->load(site.url("/printed.html"));
        // The title tells the new page from the one open_tab loaded, whose title is "page".
        QVERIFY(waitUntil([&] { return view->title() == QString("impression"); }, 30000));
        const QString pdf = folder.filePath(close_at_once ? "closed.pdf" : "page.pdf");
        DialogAnswerer answerer(20000);
        // The path is captured by value. accept is invoked by name because the callback receives a
        // plain QWidget.
        answerer.custom([pdf](QWidget *dialog) {
            if (auto *name = dialog->findChild<QLineEdit *>("filename"))
                name->setText(pdf);
            QMetaObject::invokeMethod(dialog, "accept");
        });
        LogCapture logs;
        QSignalSpy finished(view, &QWebEngineView::printFinished);
        tabs->setCurrentIndex(1);
        tabs->print_current_page();
        QCOMPARE(answerer.count(), 1);
        QCOMPARE(answerer.last().title, QString("Print Document"));
        if (close_at_once) {
            // The engine paints on a thread of its own: the printer must outlive it.
            QVERIFY(waitUntil([&] { return QFile::exists(pdf) || finished.count() > 0; }, 60000));
            view = nullptr;
            tabs.reset();
            // Read with no wait after the reset, so destroying the widget must itself last until
            // the print has ended.
            QVERIFY(logs.contains("[INFO] Tab view :: print finished :: success 1"));
        } else {
            QVERIFY(waitUntil([&] { return finished.count() > 0; }, 60000));
            QCOMPARE(finished.first().first().toBool(), true);
        }
        QVERIFY(!logs.contains("Cannot destroy paint device that is being painted"));
        // The signature alone would also pass for a file cut short, hence the page count after it.
        QVERIFY(file_bytes(pdf).startsWith("%PDF"));
        // Two sections that each force a page break, plus the paragraph after them, make three
        // pages.
        QCOMPARE(pdf_pages(pdf), 3);
    }
};

OSTREL_TEST(TestTabServices)
#include "tst_tab_services.moc"
