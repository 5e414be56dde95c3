/*
 * Runs the row of a multi-file download job against a local HTTP server and checks its retries,
 * pause, stop, results on disk and displayed texts. A transfer test registers replies on the
 * server, builds entries with file(), hands them with a folder to the row, starts it and polls
 * until the row reaches the expected state. Results are then read from the row's lists and labels,
 * from the KWDownload_log journal and from the job's folder. The retry delay is a static hook, not
 * a property of one row, so it has to be set before the start and cleared after the test.
 */
#include "app/Digest.h"
#include "downloads/DownloadMultiItems_Presentation.h"
#include "downloads/KWDownload_log.h"
#include "downloads/SqueezeLabel.h"
#include "support/DialogAnswerer.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>

using namespace ostrel::test;

namespace {

// The absolute path is the folder, a slash and the name, so a test finds the result on disk by
// joining the same parts. The size is a fixed text and does not match the served bodies: the first
// transfer test expects "9 o" for its nine-byte reply, so the total shown cannot come from this
// field.
DownloadFileEntry file(const QString &folder, const QString &name, const QString &url)
{
    DownloadFileEntry e;
    e.set_file_name(name);
    e.set_file_size(QStringLiteral("1"));
    e.set_file_url(url);
    e.set_absolute_path(folder + QLatin1Char('/') + name);
    e.set_archive_path(folder);
    e.set_date(QStringLiteral("2024-01-05"));
    return e;
}

// Returns the bare names of partial files in the folder. The hidden and system flags matter
// because entryList() leaves such files out otherwise, and a check for "no partial file left"
// would then pass while one is still there.
QStringList side_files(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden | QDir::System);
}

// A file that can't be opened gives the same empty result as an empty file. The callers compare
// with non-empty content, so a missing file still fails the test.
QByteArray read_all(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// The row of a multi-file job: its retries, pause and stop, and what it shows.
class TestMultiRow : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this after each test function and each data row, also after a failed one. It
    // matters for more than speed: one hook holds a reference to a list local to its test, and
    // that list is gone once the test returns.
    void cleanup() { DownloadMultiItems_Presentation::set_retry_delay({}); }

    void the_wait_before_each_retry_doubles()
    {
        // Retries count from 0 and the wait is 1000 ms times 2 to that power: 1000 * 1 for the
        // first, 1000 * 16 for the fifth. The five waits add up to 31 seconds, which is why the
        // transfer tests put in their own delay.
        QCOMPARE(DownloadMultiItems_Presentation::retry_delay(0), 1000);
        QCOMPARE(DownloadMultiItems_Presentation::retry_delay(4), 16000);
    }

    void failures_are_retried_five_times_then_the_job_goes_on()
    {
        TempHome home;
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("GET", "/dl/broken", HttpReply::withStatus(503, "busy", "text/html"));
        server.on("GET", "/dl/good", HttpReply::ok("good data", "application/force-download"));
        const QString folder = home.root() + "/job";
        QVERIFY(QDir().mkpath(folder));
        QList<int> asked;
        // Replaces the real waits with 10 ms and records the number passed for each one. The list
        // lives outside the lambda so that it can be compared once the job is over.
        DownloadMultiItems_Presentation::set_retry_delay([&asked](int retry) {
            asked.append(retry);
            return 10;
        });
        LogCapture logs;
        DownloadMultiItems_Presentation row({file(folder, "a_20240105.kwvideo", server.urlString("/dl/broken?f=a")),
                                             file(folder, "b_20240105.kwvideo", server.urlString("/dl/good?f=b"))},
                                            folder);
        row.setType("multi");
        QCOMPARE(row.fileName(), QString("2 fichiers"));
        // Building the row is enough to enter both files in the journal; the download has not been
        // started yet.
        QCOMPARE(KWDownload_log::pending_files().size(), 2);
        row.start_downloading_item();
        QVERIFY(waitUntil([&] { return row.isFinished(); }, 60000));
        // Six tries of the broken file, waits of 2^n units between them.
        QCOMPARE(server.requestCount("/dl/broken"), 6);
        QCOMPARE(asked, QList<int>({0, 1, 2, 3, 4}));
        // The log counts retries from 1 while the hook counts from 0, so "retry 1" is the wait
        // asked for with 0 and "retry 5" the one asked for with 4.
        for (int n = 1; n <= 5; ++n)
            QVERIFY(logs.contains(QStringLiteral("error :: retry %1 in 10 ms :: ").arg(n)));
        QVERIFY(logs.contains("[ERROR] Download Multi Items Presentation :: error :: item failed :: "));
        QCOMPARE(row.failed_files().size(), 1);
        QCOMPARE(row.downloaded_files().size(), 1);
        // The counter is back at zero at the end, so the five retries spent on the first file are
        // not charged to the file after it.
        QCOMPARE(row.retries(), 0);
        // The first number counts successes, not files tried, and the size covers received data
        // only: "good data" is 9 bytes and the refused file adds nothing.
        QCOMPARE(row.info_label()->text(), QString("1 / 2 fichier(s) - 9 o"));
        QVERIFY(!QFile::exists(folder + "/a_20240105.kwvideo"));
        // Every failure ended its transfer once: the retry counter counted each.
        QVERIFY(!logs.contains("sha mismatch"));
        // A finished job leaves the journal even though one of its files failed, so it will not
        // come back as pending.
        QVERIFY(KWDownload_log::pending_files().isEmpty());
    }

    // One stream that stays open serves both tries, so the pause and the stop each hit a transfer
    // that is under way and cannot finish by itself.
    void a_pause_keeps_the_job_for_the_next_start_and_a_stop_forgets_it()
    {
        TempHome home;
        TestHttpServer server;
        QVERIFY(server.listen());
        auto stream = std::make_shared<TestHttpStream>();
        server.on("GET", "/dl/slow", HttpReply::streamed(stream, "application/force-download"));
        const QString folder = home.root() + "/job";
        QVERIFY(QDir().mkpath(folder));
        DownloadMultiItems_Presentation row({file(folder, "a_20240105.kwvideo", server.urlString("/dl/slow?f=a")),
                                             file(folder, "b_20240105.kwvideo", server.urlString("/dl/slow?f=b"))},
                                            folder);
        // The row has to be on screen for the isVisible() check at the end: a child of a window
        // that is not shown is never visible, whatever its own state.
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        row.start_downloading_item();
        QVERIFY(stream->waitForClient(10000));
        stream->push(QByteArray(50000, 'x'));

        // The answer is queued before the click because click() runs the connected slots at once,
        // and a modal question opened there would hold the test until someone answers it.
        DialogAnswerer answerer(20000);
        answerer.pressButton("Oui");
        row.pauseButton->click();
        QVERIFY(answerer.waitForDialogs(1, 10000));
        QCOMPARE(answerer.seen().first().title, QString("Confirmation"));
        QCOMPARE(answerer.seen().first().text, QString("Mettre en pause le téléchargement ?\n"
                                                        "La reprise sera proposée au prochain démarrage de l'application."));
        // The order of dialog buttons depends on the platform's style, so the labels are sorted
        // before they are compared.
        QStringList buttons = answerer.seen().first().buttons;
        buttons.sort();
        QCOMPARE(buttons, QStringList({"Non", "Oui"}));
        QVERIFY(row.isPaused());
        QCOMPARE(row.tryAgainButton->text(), QString("Reprendre"));
        QCOMPARE(row.info_label()->text(), QString("En pause - reprise au prochain démarrage"));
        // The transfer ends; the job stays in the journal, its partial file goes.
        QVERIFY(waitUntil([&] { return side_files(folder).isEmpty(); }, 10000));
        // Both files are still pending: the one that was interrupted and the one whose turn had
        // not come.
        QCOMPARE(KWDownload_log::pending_files().size(), 2);
        QVERIFY(!row.isFinished());

        // "Reprendre" starts again from the current file.
        row.tryAgainButton->click();
        // Waits for a second client in total. The connection from before the pause already counts
        // as one, so asking for a single client would succeed without any new request.
        QVERIFY(stream->waitForClient(10000, 2));
        QVERIFY(!row.isPaused());
        stream->push(QByteArray(1000, 'y'));
        answerer.pressButton("Oui");
        row.stopButton->click();
        QVERIFY(answerer.waitForDialogs(2, 10000));
        QCOMPARE(answerer.seen().at(1).text, QString("Confirmer l'arrêt du téléchargement ?"));
        // The text is polled, since it may only appear once the interrupted transfer has wound up.
        QVERIFY(waitUntil([&] { return row.info_label()->text() == QString("Arrêt Utilisateur"); }, 10000));
        // This is the difference from a pause: a stop takes both entries out of the journal, so
        // nothing is offered at the next start.
        QVERIFY(KWDownload_log::pending_files().isEmpty());
        QCOMPARE(row.tryAgainButton->text(), QString("Relancer"));
        QVERIFY(row.tryAgainButton->isVisible());
        stream->close();
    }

    // A file already on disk under the name (an earlier download of it)
    // stays whole when the new transfer of it fails, whatever the failure;
    // the job counts the file as failed and goes on.
    void a_failed_file_leaves_the_copy_already_there_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::newRow("server's digest differs") << "header";
        QTest::newRow("listing's digest differs") << "listing";
        QTest::newRow("server refuses") << "status";
    }
    void a_failed_file_leaves_the_copy_already_there()
    {
        QFETCH(QString, failure);
        TempHome home;
        TestHttpServer server;
        QVERIFY(server.listen());
        const QByteArray good("the recording as it was fetched yesterday");
        const QByteArray wrong("the same name, other bytes");
        HttpReply reply = failure == "status" ? HttpReply::withStatus(503, "busy", "text/html")
                                              : HttpReply::ok(wrong, "application/force-download");
        // The two digest cases isolate one check each. For "header" the server announces the
        // digest of the old content while it sends the new one. For "listing" the header matches
        // the body, so only the digest carried by the entry can reject it.
        if (failure != "status")
            reply.setHeader("Content-Digest",
                            "sha-256=" + Digest::hexHash(failure == "header" ? good : wrong).toLatin1());
        server.on("GET", "/dl/a", reply);
        server.on("GET", "/dl/b", HttpReply::ok("next", "application/force-download"));
        const QString folder = home.root() + "/job";
        QVERIFY(QDir().mkpath(folder));
        QFile before(folder + "/a_20240105.kwvideo");
        QVERIFY(before.open(QIODevice::WriteOnly));
        before.write(good);
        // Closing writes the buffered bytes out, so the old copy is complete on disk before the
        // row starts.
        before.close();
        DownloadMultiItems_Presentation::set_retry_delay([](int) { return 10; });
        DownloadFileEntry a = file(folder, "a_20240105.kwvideo", server.urlString("/dl/a?f=a"));
        // The digest must be set before the row is built, because the braces below copy the entry
        // into the list.
        if (failure == "listing")
            a.set_sha256(Digest::hexHash(good));
        LogCapture logs;
        DownloadMultiItems_Presentation row({a, file(folder, "b_20240105.kwvideo", server.urlString("/dl/b?f=b"))},
                                            folder);
        row.start_downloading_item();
        QVERIFY(waitUntil([&] { return row.isFinished(); }, 60000));
        QCOMPARE(row.failed_files().size(), 1);
        QCOMPARE(row.failed_files().first().file_name(), QString("a_20240105.kwvideo"));
        QCOMPARE(row.downloaded_files().size(), 1);
        // The content is compared, not just the file's presence, since a wrongly accepted download
        // would leave a file under the same name.
        QCOMPARE(read_all(folder + "/a_20240105.kwvideo"), good);
        QCOMPARE(read_all(folder + "/b_20240105.kwvideo"), QByteArray("next"));
        QCOMPARE(side_files(folder), QStringList());
        if (failure != "status")
            QVERIFY(logs.contains("sha mismatch :: " + folder + "/a_20240105.kwvideo :: the copy already there is kept"));
    }

    void a_pause_during_a_wait_cancels_the_retry()
    {
        TempHome home;
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("GET", "/dl/broken", HttpReply::withStatus(500, "x", "text/html"));
        const QString folder = home.root() + "/job";
        QVERIFY(QDir().mkpath(folder));
        DownloadMultiItems_Presentation::set_retry_delay([](int) { return 300; });
        LogCapture logs;
        DownloadMultiItems_Presentation row({file(folder, "a_1.kwvideo", server.urlString("/dl/broken?f=a"))}, folder);
        row.start_downloading_item();
        QVERIFY(logs.waitFor("error :: retry 1 in 300 ms", 10000));
        // Calls the method directly instead of clicking the button, so that no confirmation has to
        // be answered within the 300 ms wait.
        row.pause();
        QVERIFY(logs.waitFor("[INFO] Download Multi Items Presentation :: retry cancelled (stopped during backoff)", 5000));
        // Still one request after the cancellation was logged: the announced retry did not reach
        // the server.
        QCOMPARE(server.requestCount("/dl/broken"), 1);
    }

    void rebuilt_rows_tell_what_they_hold_data()
    {
        QTest::addColumn<int>("remaining");
        QTest::addColumn<int>("downloaded");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("retry");
        // With both kinds present the name shows downloaded files over the total, here 3 over 2 +
        // 3. With one kind the total is left out. The retry button depends only on whether files
        // remain.
        QTest::newRow("both") << 2 << 3 << "3 / 5 fichiers téléchargés" << true;
        QTest::newRow("failures only") << 2 << 0 << "2 fichiers en erreurs" << true;
        QTest::newRow("all downloaded") << 0 << 3 << "3 fichiers téléchargés" << false;
    }
    void rebuilt_rows_tell_what_they_hold()
    {
        QFETCH(int, remaining);
        QFETCH(int, downloaded);
        QFETCH(QString, name);
        QFETCH(bool, retry);
        TempHome home;
        QList<DownloadFileEntry> r, d;
        for (int i = 0; i < remaining; ++i)
            r.append(file(home.root(), QStringLiteral("r%1_x").arg(i), "http://127.0.0.1:1/r"));
        for (int i = 0; i < downloaded; ++i)
            d.append(file(home.root(), QStringLiteral("d%1_x").arg(i), "http://127.0.0.1:1/d"));
        // Remaining files come first and downloaded ones second; swapping the two lists would
        // still compile. A row built this way counts as finished without being started.
        DownloadMultiItems_Presentation row(r, d, home.root());
        QCOMPARE(row.fileName(), name);
        QCOMPARE(row.fileNameLabel->text(), name);
        // The row is never shown here, so isVisible() would be false for every button. isHidden()
        // tells whether the button itself was hidden.
        QCOMPARE(!row.tryAgainButton->isHidden(), retry);
        QCOMPARE(!row.openRepButton->isHidden(), downloaded > 0);
        QVERIFY(row.isFinished());
        // Nothing of a rebuilt row goes to the journal.
        QVERIFY(KWDownload_log::pending_files().isEmpty());
        if (remaining > 0) {
            // With the error flag set, tryAgain() hands the job over through the signal, with the
            // row's type as its first argument.
            row.set_error_flag(true);
            QSignalSpy again(&row, &DownloadMultiItems_Presentation::tryAgainFromError);
            row.setType("multi");
            row.tryAgain();
            QCOMPARE(again.count(), 1);
            QCOMPARE(again.first().first().toString(), QString("multi"));
        }
    }

    void sizes_in_french_units_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("1023") << qint64(1023) << "1023 o";
        QTest::newRow("1024") << qint64(1024) << "1 ko";
        // Units step at 1024 and the value is cut, not rounded: 1048575 / 1024 is 1023.999, shown
        // as 1023.
        QTest::newRow("1048575") << qint64(1048575) << "1023 ko";
        QTest::newRow("1048576") << qint64(1048576) << "1 Mo";
        QTest::newRow("1 Gio") << qint64(1073741824) << "1 Go";
        // The cast makes the product 64 bits wide; 5 * 1073741824 is 5368709120, too large for a
        // 32-bit int.
        QTest::newRow("5 Gio") << qint64(5) * 1073741824 << "5 Go";
    }
    void sizes_in_french_units()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        DownloadMultiItems_Presentation row({}, {}, QString());
        QCOMPARE(row.sizeString(bytes), text);
    }

    void an_empty_job_ends_at_its_start()
    {
        TempHome home;
        DownloadMultiItems_Presentation row({}, home.root());
        QSignalSpy status(&row, &Presentation_Interface::statusChanged);
        row.start_downloading_item();
        // Checked right after the call with no waiting, so an empty job must finish inside
        // start_downloading_item() itself.
        QVERIFY(row.isFinished());
        QCOMPARE(row.info_label()->text(), QString("0 / 0 fichier(s) - 0 o"));
        QVERIFY(status.count() >= 1);
    }

    void the_digest_is_asked_for_unless_a_package_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("added");
        QTest::newRow("recording") << "https://127.0.0.1/dl?f=1" << true;
        QTest::newRow("zip") << "https://127.0.0.1/p/player.zip" << false;
        QTest::newRow("exe") << "https://127.0.0.1/p/setup.exe?x" << false;
        QTest::newRow("dmg") << "https://127.0.0.1/p/player.dmg" << false;
        QTest::newRow("already asked") << "https://127.0.0.1/dl?f=1&file_hash=1" << false;
        // The extension is matched with its case, so this address is treated like a recording and
        // gets the parameter.
        QTest::newRow("upper case zip") << "https://127.0.0.1/p/PLAYER.ZIP" << true;
    }
    void the_digest_is_asked_for_unless_a_package()
    {
        QFETCH(QString, url);
        QFETCH(bool, added);
        // The separator depends on whether a query is present: "dl?f=1" gets "&file_hash=1", while
        // "PLAYER.ZIP" gets "?file_hash=1".
        QCOMPARE(DownloadMultiItems_Presentation::with_hash_request(url),
                 added ? url + (url.contains('?') ? "&" : "?") + "file_hash=1" : url);
    }
};

OSTREL_TEST(TestMultiRow)
#include "tst_multi_row.moc"
