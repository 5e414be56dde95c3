/*
 * Drives the download manager and its rows against a local HTTP server, from the start of a
 * transfer to the state its row ends in. The tests hold replies open or end them badly, wait for
 * download_finished, then read the rows, the running count and the files left on disk. That signal
 * carries the target path first and a success flag second, so the spy is attached before a
 * download starts. A TempHome is built before the objects that write under it, so it is destroyed
 * after them.
 */
#include "FileSizeLimit.h"
#include "app/DiskWriter.h"
#include "downloads/DownloadItem.h"
#include "downloads/DownloadManager.h"
#include "downloads/SqueezeLabel.h"
#include "settings/NetworkRavevuManager.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"
#include "support/WebPageTester.h"

#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <memory>

using namespace ostrel::test;

// The download dialog of the browser's downloads: two run at a time, every
// ending (success, failure, refusal) ends its row, and ended rows go away.
class TestDownloadDialog : public QObject
{
    Q_OBJECT

private slots:
    // The replies are streams that end only when the test closes them, so a started download keeps
    // its place for as long as the checks need. That makes "two running, one waiting" a steady
    // state rather than a moment to catch.
    void two_downloads_run_at_a_time()
    {
        TempHome home;
        TestHttpServer server;
        QVERIFY(server.listen());
        QList<std::shared_ptr<TestHttpStream>> streams;
        for (int i = 0; i < 3; ++i) {
            streams.append(std::make_shared<TestHttpStream>());
            server.on("GET", QStringLiteral("/f%1").arg(i),
                      HttpReply::streamed(streams.last(), "application/octet-stream"));
        }
        DownloadManager manager;
        NetworkRavevuManager network;
        QSignalSpy finished(&manager, &DownloadManager::download_finished);
        for (int i = 0; i < 3; ++i)
            manager.insert_download_to_waiting_list(&network, server.urlString(QStringLiteral("/f%1").arg(i)),
                                                    home.root() + QStringLiteral("/f%1").arg(i));
        // Inserting downloads is enough to bring the window up; the test never calls show().
        QVERIFY(manager.isVisible());
        QCOMPARE(manager.findChild<QLabel *>("itemCount")->text(), QString("3 Downloads"));
        QVERIFY(streams.at(0)->waitForClient(10000));
        QVERIFY(streams.at(1)->waitForClient(10000));
        QCOMPARE(manager.running_download_count(), 2);
        // The third download has its row and is in the count of 3, yet has sent no request:
        // waiting here means the server has not been asked at all.
        QCOMPARE(server.requestCount("/f2"), 0);
        // One ends: the waiting one takes its place.
        streams.at(0)->push("first");
        streams.at(0)->close();
        QVERIFY(streams.at(2)->waitForClient(10000));
        // The end of a transfer arrives through the event loop, so the signal is waited for; the
        // third client can connect before or after the test sees it.
        QVERIFY(waitUntil([&] { return finished.count() == 1; }, 10000));
        QCOMPARE(finished.first().at(1).toBool(), true);
        QVERIFY(manager.items().at(0)->downloadedSuccessfully());
        // These two end without a byte pushed. Only their ending is checked, by the count reaching
        // 3, not whether an empty body is a success.
        streams.at(1)->close();
        streams.at(2)->close();
        QVERIFY(waitUntil([&] { return finished.count() == 3; }, 10000));
        // Ended rows go; the count follows.
        manager.cleanup();
        // cleanup() is called only after the third signal, since a row still running would make
        // this count differ from 0.
        QCOMPARE(manager.items().size(), 0);
        QCOMPARE(manager.findChild<QLabel *>("itemCount")->text(), QString("0 Downloads"));
    }

    // Downloads the web engine performs: the third waits (held by the
    // engine, not dropped) until one of the first two ends, and a download
    // cut by the server ends its row in error, giving its place to the next.
    void engine_downloads_wait_their_turn_and_every_ending_ends_the_row()
    {
        // Pushed ahead of the requests, these 2048 bytes are part of the body, so they must be
        // found again at the start of the saved files.
        const QByteArray kHead(2048, 'h');
        TempHome home;
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("GET", "/", HttpReply::html("<title>page</title>"));
        QList<std::shared_ptr<TestHttpStream>> streams;
        for (int i = 0; i < 3; ++i) {
            streams.append(std::make_shared<TestHttpStream>());
            HttpReply reply = HttpReply::streamed(streams.last(), "application/octet-stream", true);
            reply.setHeader("Content-Disposition", "attachment");
            // Served once: a retry of the engine's own finds nothing there.
            server.on("GET", QStringLiteral("/e%1").arg(i), reply, 1);
            // The engine looks at the first bytes before it hands a download over.
            streams.last()->push(kHead);
        }
        DownloadManager manager;
        // Declared after the manager, so the web page is destroyed first and no request can reach
        // a manager that is gone.
        WebPageTester web;
        QVERIFY(web.load(server.url("/")));
        // The manager is the context object of the connection: the lambda, which holds references
        // to locals, is disconnected when the manager goes.
        connect(web.page()->profile(), &QWebEngineProfile::downloadRequested, &manager,
                [&](QWebEngineDownloadRequest *request) {
                    // The file name is the URL path without its leading slash: "/e0" gives "e0"
                    // under the home folder, the path expected in the signal below.
                    manager.download(request, home.root() + "/" + request->url().path().mid(1), false);
                });
        QSignalSpy finished(&manager, &DownloadManager::download_finished);
        for (int i = 0; i < 3; ++i) {
            web.page()->download(server.url(QStringLiteral("/e%1").arg(i)));
            // Waiting for the row before asking for the next download keeps row i tied to stream
            // i; the checks by index below depend on that order.
            QVERIFY(waitUntil([&] { return manager.items().size() == i + 1; }, 20000));
        }
        QCOMPARE(manager.running_download_count(), 2);
        QVERIFY(!manager.items().at(2)->isStarted());
        // All three streams have a client, the waiting one too: the engine connects before it
        // hands the download over. A waiting row therefore says nothing about the connection,
        // unlike in the test above, where the third request is not sent.
        for (const auto &stream : streams)
            QVERIFY(stream->waitForClient(20000));
        streams.at(0)->push("first");
        streams.at(0)->close();
        QVERIFY(waitUntil([&] { return finished.count() == 1; }, 20000));
        QCOMPARE(finished.first().at(0).toString(), home.root() + "/e0");
        QVERIFY(finished.first().at(1).toBool());
        QVERIFY(manager.items().at(0)->downloadedSuccessfully());
        // The start of the waiting row is waited for on its own, as the signal for the first
        // ending does not prove that the next has already begun.
        QVERIFY(waitUntil([&] { return manager.items().at(2)->isStarted(); }, 20000));
        // Cut by the server: the row ends, in error, and frees its place.
        streams.at(1)->push("half");
        streams.at(1)->abort();
        QVERIFY(waitUntil([&] { return finished.count() == 2; }, 20000));
        // The first index picks the second emission, the other its success flag.
        QVERIFY(!finished.at(1).at(1).toBool());
        DownloadItem *cut = manager.items().at(1);
        // Finished means ended, not succeeded: a cut row is finished and can still be tried again.
        QVERIFY(cut->isFinished());
        QVERIFY(cut->tryAgainButton->isEnabled());
        // Only the third is left running, so the failed row has given its place back just as a
        // successful one does.
        QCOMPARE(manager.running_download_count(), 1);
        streams.at(2)->push("third");
        streams.at(2)->close();
        QVERIFY(waitUntil([&] { return finished.count() == 3; }, 20000));
        QVERIFY(finished.at(2).at(1).toBool());
        QFile first(home.root() + "/e0");
        QVERIFY(first.open(QIODevice::ReadOnly));
        // The bytes sent before the hand-over and those sent after it must both be there, in
        // order: 2048 + 5 = 2053 bytes for this file.
        QCOMPARE(first.readAll(), kHead + "first");
        QFile third(home.root() + "/e2");
        QVERIFY(third.open(QIODevice::ReadOnly));
        QCOMPARE(third.readAll(), kHead + "third");
    }

    // Each row leaves one sign of trouble. The login page has a good status, so only its type
    // gives it away; the 404 has a plausible type, so only its status does.
    void a_reply_that_is_not_the_file_ends_its_row_in_error_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("type");
        QTest::newRow("login page") << 200 << QByteArray("text/html");
        QTest::newRow("not found") << 404 << QByteArray("application/octet-stream");
    }
    void a_reply_that_is_not_the_file_ends_its_row_in_error()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, type);
        TempHome home;
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("GET", "/f", HttpReply::withStatus(status, "<html>not the file</html>", type));
        DownloadManager manager;
        QSignalSpy finished(&manager, &DownloadManager::download_finished);
        const QString target = home.root() + "/f.bin";
        // In place before download() is called, so that the line with the address is captured.
        LogCapture logs;
        manager.download(QNetworkRequest(server.url("/f?id=7")), target, true);
        QVERIFY(waitUntil([&] { return finished.count() == 1; }, 10000));
        QCOMPARE(finished.first().at(1).toBool(), false);
        DownloadItem *item = manager.items().first();
        QVERIFY(item->isFinished());
        QVERIFY(!item->downloadedSuccessfully());
        QVERIFY(item->tryAgainButton->isEnabled());
        // This prefix marks a bad reply; a refusal by the disk has another one, checked in the
        // next test.
        QVERIFY(item->downloadInfoLabel->text().startsWith("Network Error: "));
        QVERIFY(!QFile::exists(target));
        // The name with ".part" added is where unfinished data would sit; a failed download may
        // leave neither file.
        QVERIFY(!QFile::exists(target + ".part"));
        QCOMPARE(manager.running_download_count(), 0);
        // The address is logged without its query.
        QVERIFY(logs.contains("[INFO] DownloadManager :: download :: " + server.urlString("/f") + "?<query>"));
        QVERIFY(!logs.contains("DownloadManager :: download :: " + server.urlString("/f?id=7")));
        // A row that may be tried again is cleared like a finished one.
        manager.cleanup();
        QVERIFY(manager.items().isEmpty());
    }

    // A disk that refuses the file, at a chunk or at the last bytes QFile
    // kept in its buffer: the row says why, never as a network error, and
    // leaves nothing under the name nor beside it.
    void a_file_the_disk_refuses_ends_its_row_with_the_reason_data()
    {
        QTest::addColumn<bool>("atTheEnd");
        QTest::newRow("refused while written") << false;
        QTest::newRow("refused at the last bytes") << true;
    }
    void a_file_the_disk_refuses_ends_its_row_with_the_reason()
    {
        QFETCH(bool, atTheEnd);
        TempHome home;
        TestHttpServer server;
        QVERIFY(server.listen());
        const QByteArray body(300000, 'k');
        // For the late refusal the body comes in two pieces, 299900 bytes then 100, so that the
        // limit can fall inside the last one. For the early refusal it is sent as one plain reply
        // of 300000 bytes.
        server.on("GET", "/f", atTheEnd ? HttpReply::slow({body.left(body.size() - 100), body.right(100)}, 200)
                                        : HttpReply::ok(body, "application/octet-stream"));
        DownloadManager manager;
        QSignalSpy finished(&manager, &DownloadManager::download_finished);
        const QString target = home.root() + "/f.bin";
        {
            // With atTheEnd the limit is 300000 - 50 = 299950: the first 299900 bytes fit and the
            // last 100 go over by 50. Otherwise 100000 is passed a third of the way through. The
            // block destroys the limit once the download has ended, before the results are read.
            FileSizeLimit limit(atTheEnd ? body.size() - 50 : 100000);
            QVERIFY(limit.isSet());
            manager.download(QNetworkRequest(server.url("/f")), target, true);
            QVERIFY(waitUntil([&] { return finished.count() == 1; }, 10000));
        }
        QCOMPARE(finished.first().at(1).toBool(), false);
        DownloadItem *item = manager.items().first();
        QVERIFY(!item->downloadedSuccessfully());
        QCOMPARE(item->downloadInfoLabel->text(), QStringLiteral("Error saving: fichier trop grand pour ce disque"));
        QVERIFY(item->tryAgainButton->isEnabled());
        QVERIFY(!QFile::exists(target));
        QVERIFY(!QFile::exists(target + ".part"));
    }

    // The values sit on both sides of each change of unit. Division drops the remainder: 1048575 /
    // 1024 is just under 1024 and reads "1023 kB". MB is the largest unit expected, so 5 GiB reads
    // 5368709120 / 1048576 = 5120 MB.
    void sizes_read_in_their_units_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("1023") << qint64(1023) << "1023 bytes";
        QTest::newRow("1024") << qint64(1024) << "1 kB";
        QTest::newRow("1048575") << qint64(1048575) << "1023 kB";
        QTest::newRow("1048576") << qint64(1048576) << "1 MB";
        // A day's archive passes 2 GiB: never a negative size.
        QTest::newRow("5 GiB") << (qint64(5) << 30) << "5120 MB";
    }
    void sizes_read_in_their_units()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        // Formatting needs no transfer, so the item is built on a null reply; the cast says which
        // pointer type the null stands for.
        DownloadItem item(static_cast<QNetworkReply *>(nullptr), false, nullptr, QString());
        QCOMPARE(item.sizeString(bytes), text);
        // 1536 / 1024 = 1.5, shown with two decimals. The number is formatted by the default
        // locale, so the expected text is built the same way instead of fixing a decimal sign.
        QCOMPARE(item.unit_size_string(1536.0), QLocale().toString(1.5, 'f', 2) + " KiB");
    }

    void the_saved_list_is_its_own_store_and_is_cleared()
    {
        TempHome home;
        {
            // The block ends the QSettings object before the manager loads, and its destructor
            // writes out pending changes. Organization, scope and group must match what load()
            // reads.
            QSettings store(QSettings::NativeFormat, QSettings::UserScope, "downloadmanager", QString());
            store.beginGroup("downloadmanager");
            store.setValue("download_0_url", QUrl("http://127.0.0.1/a"));
            store.setValue("download_0_location", home.root() + "/a.bin");
            store.setValue("download_0_done", false);
        }
        DownloadManager manager;
        manager.load();
        QCOMPARE(manager.items().size(), 1);
        // An entry saved as not done comes back as a row that offers another try.
        QVERIFY(manager.items().first()->tryAgainButton->isEnabled());
        DownloadManager::clear_saved_downloads();
        // The removal goes through the disk writer, so the store is read only once the writer is
        // idle.
        QVERIFY(DiskWriter::wait_all_idle(QDeadlineTimer(scaled(10000))));
        QSettings store(QSettings::NativeFormat, QSettings::UserScope, "downloadmanager", QString());
        // allKeys() also covers keys inside groups, so nothing may remain under the group written
        // above.
        QVERIFY(store.allKeys().isEmpty());
    }
};

// The Q_OBJECT class lives in a .cpp file, so the generated .moc has to be included after the
// class is defined.
OSTREL_TEST(TestDownloadDialog)
#include "tst_download_dialog.moc"
