/*
 * Runs DownloadManager directly, without a browser, against a local server and checks what is left
 * on disk when download_finished arrives. One test lets the server send all or part of a file; the
 * other uses a real fetch to show that an empty address started nothing.
 */
#include "downloads/DownloadManager.h"
#include "support/TempHome.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"

#include <QFile>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QtTest>

using namespace ostrel::test;

// The download manager fetching a server download script into the file the
// user chose: the whole content or nothing under that name.
class TestDownloadManagerFetch : public QObject
{
    Q_OBJECT

private slots:
    void a_fetched_file_is_whole_or_absent_data()
    {
        QTest::addColumn<bool>("cut");
        QTest::newRow("whole") << false;
        QTest::newRow("cut off") << true;
    }

    void a_fetched_file_is_whole_or_absent()
    {
        QFETCH(bool, cut);
        TempHome home;
        TestHttpServer server;
        QVERIFY(server.listen());
        QByteArray content(256 * 1024, '\0');
        // Keeps the low byte of i * 7, so i = 37 gives 259 and is stored as 3. As 7 is odd, all
        // 256 values occur before the pattern repeats, and a lost or shifted piece shows.
        for (int i = 0; i < content.size(); ++i)
            content[i] = char(i * 7);
        HttpReply reply = HttpReply::ok(content, "application/octet-stream");
        // The connection closes after 100 of the 256 KiB, so the transfer begins normally and
        // fails midway.
        if (cut)
            reply.closeAfterBytes = 100 * 1024;
        server.on("GET", "/bin/kwdownload.php", reply);

        DownloadManager manager;
        QSignalSpy finished(&manager, &DownloadManager::download_finished);
        const QString target = home.root() + "/saved/day.kwvideo";
        manager.download(QNetworkRequest(server.url("/bin/kwdownload.php?file=1")), target, true);
        QVERIFY(waitUntil([&] { return finished.count() == 1; }, 30000));
        QCOMPARE(finished.first().at(1).toBool(), !cut);
        // Holds for both rows: the temporary file is gone after a failure as well as after a
        // success.
        QVERIFY(!QFile::exists(target + ".part"));
        if (cut) {
            QVERIFY(!QFile::exists(target));
            return;
        }
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), content);
    }

    void an_empty_address_fetches_nothing()
    {
        TempHome home;
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("GET", "/bin/kwdownload.php", HttpReply::ok("x", "application/octet-stream"));
        DownloadManager manager;
        QSignalSpy finished(&manager, &DownloadManager::download_finished);
        const QString never = home.root() + "/never-written";
        manager.download(QNetworkRequest(QUrl()), never, true);
        // A real fetch after it: its end comes after anything the empty one started.
        const QString fetched = home.root() + "/fetched";
        manager.download(QNetworkRequest(server.url("/bin/kwdownload.php")), fetched, true);
        QVERIFY(waitUntil([&] { return finished.count() >= 1; }, 30000));
        // One signal in total, and its path is that of the real fetch: the empty address reports
        // no end, not even a failed one.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().at(0).toString(), fetched);
        QVERIFY(!QFile::exists(never));
    }
};

OSTREL_TEST(TestDownloadManagerFetch)
#include "tst_download_manager.moc"
