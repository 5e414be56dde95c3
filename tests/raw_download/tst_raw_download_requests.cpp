/*
 * Runs the day list request and the single-file download against a loopback server, checking what
 * is sent, what is kept and how failures are reported. A case prepares the server's replies, then
 * constructs the requester or the item, which starts its transfer without a further call, and
 * attaches a signal spy before the event loop gets to run. Waiting for download_finished lets the
 * network proceed; only then are the error, the record or the file on disk read. Where the end
 * must be announced once, the loop runs a little longer and the signal count must still be one.
 */
#include "RawServer.h"
#include "downloads/Raw_download.h"
#include "downloads/Raw_download_item.h"
#include "downloads/Raw_download_request.h"
#include "downloads/Raw_video_files.h"
#include "settings/NetworkRavevuManager.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

using namespace ostrel::test;

namespace {

// A file that cannot be opened gives the marker text instead of an empty array, so a comparison
// with an empty QByteArray fails when the file does not exist.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// WriteOnly truncates what was there. The result is true only if the whole array was accepted, and
// the data is flushed when the QFile closes on return.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

} // namespace

// The day list: where it is asked for, what the record keeps, how a reply
// that cannot be used ends.
class TestRawDayList : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls the function with the _data suffix first, then runs the test of the same name
    // once per row. The columns must match the QFETCH names and types.
    void the_request_goes_to_the_server_with_every_value_encoded_data()
    {
        QTest::addColumn<bool>("vpn");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("serverSuffix");
        QTest::addColumn<QByteArray>("target");
        QTest::newRow("plain") << false << "abc" << ""
                               << QByteArray("/cgi-bin/kwapictrl?key=abc&kwctrl=kwdownload&datatype=evideorec");
        // VPN mode puts an empty kwvpndomain parameter ahead of the key; the rest of the target is
        // the same as in the plain row.
        QTest::newRow("vpn") << true << "abc" << ""
                             << QByteArray("/cgi-bin/kwapictrl?kwvpndomain=&key=abc&kwctrl=kwdownload&datatype=evideorec");
        QTest::newRow("empty key") << false << "" << ""
                                   << QByteArray("/cgi-bin/kwapictrl?key=&kwctrl=kwdownload&datatype=evideorec");
        // A key cannot add or replace parameters, and a trailing slash adds none to the path.
        QTest::newRow("key with separators") << false << "a&datatype=x#+ %" << "/"
                                             << QByteArray("/cgi-bin/kwapictrl?key=a%26datatype%3Dx%23%2B%20%25"
                                                           "&kwctrl=kwdownload&datatype=evideorec");
    }
    // Compares the target twice: raw, to pin the order and the percent-encoding, and decoded, to
    // show that the server gets the key back unchanged.
    void the_request_goes_to_the_server_with_every_value_encoded()
    {
        QFETCH(bool, vpn);
        QFETCH(QString, key);
        QFETCH(QString, serverSuffix);
        QFETCH(QByteArray, target);
        TempHome home;
        RawServer site;
        QVERIFY(site.start());
        NetworkRavevuManager manager;
        manager.vpn_mode = vpn;
        Raw_download requester(&manager, key, site.server() + serverSuffix);
        // The spy is attached after the constructor has started the request. This works because
        // the signal comes from the event loop inside wait(); a signal emitted during construction
        // would be missed and the wait would time out.
        QSignalSpy finished(&requester, &Raw_download::download_finished);
        QVERIFY(finished.wait(10000));
        QCOMPARE(site.http.requests().size(), 1);
        const HttpRequest request = site.http.requests().first();
        QCOMPARE(request.rawTarget, target);
        // In the separators row, a%26datatype%3Dx%23%2B%20%25 must decode to a&datatype=x#+ % as
        // one value, so the & inside the key has not split the query.
        QCOMPARE(request.queryValue("key"), key);
        QCOMPARE(request.header("content-type"), QByteArray("application/x-www-form-urlencoded"));
        QVERIFY(request.secure);
    }

    void the_record_holds_the_reply_and_the_key_stays_out_of_the_log()
    {
        TempHome home;
        LogCapture logs;
        RawServer site;
        site.addDay("2026-12-16", "2048", {});
        site.addDay("2026-12-14", "700", {});
        QVERIFY(site.start());
        NetworkRavevuManager manager;
        Raw_download requester(&manager, RawServer::kKey, site.server());
        // The server address is readable before any reply has arrived, unlike the status,
        // identifier and days, which are read after the wait.
        QCOMPARE(requester.get_video_files()->get_server(), site.server());
        QSignalSpy finished(&requester, &Raw_download::download_finished);
        QVERIFY(finished.wait(10000));
        const Raw_video_files *record = requester.get_video_files();
        QCOMPARE(record->get_status(), QString("deviceok"));
        QCOMPARE(record->get_system_id(), QString("SYS-42"));
        // QHash equality ignores order, so this checks the pairs and says nothing about sorting.
        QCOMPARE(record->get_days(), (QHash<QString, QString>{{"2026-12-16", "2048"}, {"2026-12-14", "700"}}));
        QCOMPARE(requester.get_error(), QString());
        QVERIFY(logs.contains("JSONparser :: system_id + SYS-42"));
        // The path must be in the log, otherwise the absence of the key below would also hold for
        // a log that recorded nothing about the request.
        QVERIFY(logs.contains("/cgi-bin/kwapictrl"));
        QVERIFY(!logs.contains("K3y"));
        // Gives a late second emission the time to arrive; it would raise the count to 2.
        spin(50);
        QCOMPARE(finished.size(), 1);
    }

    void a_reply_that_cannot_be_used_ends_with_its_message_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("unreachable") << "unreachable" << "Serveur injoignable.";
        QTest::newRow("html page") << "html" << "Le serveur a répondu par une page HTML.";
        QTest::newRow("http error") << "500" << "Erreur du serveur (HTTP 500).";
        QTest::newRow("not json") << "text" << "Réponse du serveur illisible.";
        QTest::newRow("untrusted certificate") << "selfsigned" << "Certificat du serveur refusé.";
    }
    // Each kind of failure must end in the same state: its own message, an empty record, one error
    // line in the log and a single finished signal.
    void a_reply_that_cannot_be_used_ends_with_its_message()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        TempHome home;
        LogCapture logs;
        RawServer site;
        // The server does have a day to offer, so an empty day list further down comes from the
        // failed reply and not from an empty server.
        site.addDay("2026-12-16", "2048", {});
        QString server;
        if (kind == "unreachable") {
            server = RawServer::unreachable();
        } else {
            if (kind == "html")
                site.site->htmlLists = true;
            // Only the selfsigned kind passes a certificate of its own; the other kinds start the
            // server with a null pointer.
            QVERIFY(site.start(kind == "selfsigned" ? &TestCertificates::instance().selfSigned() : nullptr));
            // The body is valid JSON with a ready status, so the row passes only if the HTTP
            // status 500 is looked at before the body is used.
            if (kind == "500")
                site.http.on("GET", "/cgi-bin/kwapictrl", HttpReply::withStatus(500, "{\"status\":\"deviceok\"}"));
            if (kind == "text")
                site.http.on("GET", "/cgi-bin/kwapictrl", HttpReply::ok("status=deviceok"));
            server = site.server();
        }
        NetworkRavevuManager manager;
        Raw_download requester(&manager, RawServer::kKey, server);
        QSignalSpy finished(&requester, &Raw_download::download_finished);
        QVERIFY(finished.wait(15000));
        QCOMPARE(requester.get_error(), message);
        // Nothing from the refused reply may reach the record. In the 500 row a status of deviceok
        // here would mean that the body had been read.
        QCOMPARE(requester.get_video_files()->get_status(), QString());
        QVERIFY(requester.get_video_files()->get_days().isEmpty());
        QVERIFY(logs.contains("[ERROR] Raw download :: get_response :: "));
        QVERIFY(!logs.contains("K3y"));
        spin(50);
        QCOMPARE(finished.size(), 1);
    }

    // Both requests are in flight together on a shared manager. A requester that took the other's
    // reply would show the wrong days or finish twice.
    void two_requesters_on_one_manager_each_read_their_own_reply()
    {
        TempHome home;
        RawServer first;
        first.addDay("2026-12-01", "1", {});
        QVERIFY(first.start());
        RawServer second;
        second.site->systemId = "OTHER";
        second.addDay("2026-12-02", "2", {});
        second.addDay("2026-12-03", "3", {});
        QVERIFY(second.start());
        NetworkRavevuManager manager;
        Raw_download a(&manager, "k", first.server());
        Raw_download b(&manager, "k", second.server());
        QSignalSpy aDone(&a, &Raw_download::download_finished);
        QSignalSpy bDone(&b, &Raw_download::download_finished);
        // Both counts are polled in one wait. Two wait() calls in a row could hang on the second
        // one if its signal had already come during the first.
        QVERIFY(waitUntil([&] { return aDone.size() == 1 && bDone.size() == 1; }, 10000));
        QCOMPARE(a.get_video_files()->get_days().keys(), QStringList{"2026-12-01"});
        QCOMPARE(b.get_video_files()->get_system_id(), QString("OTHER"));
        QCOMPARE(b.get_video_files()->get_days().size(), 2);
        spin(50);
        QCOMPARE(aDone.size(), 1);
        QCOMPARE(bDone.size(), 1);
    }
};

// One file into one local file: the served bytes, or nothing that looks like them.
class TestRawFileTransfer : public QObject
{
    Q_OBJECT
private slots:
    void a_file_arrives_byte_for_byte_and_replaces_an_older_copy()
    {
        TempHome home;
        RawServer site;
        // 3 * 1024 * 1024 + 17 is 3145745 bytes: large enough to arrive in several pieces, and not
        // a multiple of 1024, so the last piece is an odd-sized one.
        const QByteArray content = RawServer::randomBytes(3 * 1024 * 1024 + 17);
        site.site->files.insert("cam1/a.kwvideo", content);
        site.site->files.insert("cam1/empty.kwvideo", QByteArray());
        QVERIFY(site.start());
        QTemporaryDir out;
        const QString path = out.filePath("a.kwvideo");
        QVERIFY(writeFile(path, "an older and longer copy of the same file, to be replaced entirely"));

        // The address is built from server, path, key and parameters, and the item receives it
        // complete; the item itself is not given the key separately.
        const QUrl url = Raw_download_request::address(site.server(), "/cgi-bin/kwdownload", "k",
                                                       Raw_download_request::file_params("cam1/a.kwvideo"), false);
        Raw_download_item item(url, true, nullptr, path);
        QSignalSpy done(&item, &Raw_download_item::download_finished);
        QSignalSpy speed(&item, &Raw_download_item::update_status);
        QVERIFY(done.wait(20000));
        QVERIFY2(item.succeeded(), qPrintable(item.get_error()));
        QCOMPARE(readAll(path), content);
        // Data is collected under partial_path() while the transfer runs. After a success only the
        // final name may remain.
        QVERIFY(!QFile::exists(item.partial_path()));
        QVERIFY(!speed.isEmpty());
        QVERIFY(speed.last().first().toLongLong() > 0);
        QCOMPARE(item.get_bytes_received(), qint64(content.size()));
        // file_params() puts evideorec/ before the name, so cam1/a.kwvideo is requested as
        // evideorec/cam1/a.kwvideo. This must be read before the next transfer replaces the last
        // request.
        QCOMPARE(site.http.lastRequest().queryValue("idfile"), QString("evideorec/cam1/a.kwvideo"));

        // An empty body is an empty file, and the transfer still ends.
        const QString empty = out.filePath("empty.kwvideo");
        Raw_download_item nothing(Raw_download_request::address(site.server(), "/cgi-bin/kwdownload", "k",
                                                                Raw_download_request::file_params("cam1/empty.kwvideo"),
                                                                false),
                                  true, nullptr, empty);
        QSignalSpy emptyDone(&nothing, &Raw_download_item::download_finished);
        QVERIFY(emptyDone.wait(10000));
        QVERIFY(nothing.succeeded());
        // The marker returned by readAll() for an absent file makes this check that the empty file
        // was really created.
        QCOMPARE(readAll(empty), QByteArray());
    }

    // The last row holds only the beginning of its message, which is why the test compares with
    // startsWith().
    void a_failed_transfer_is_never_a_finished_file_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("html page") << "html" << "Le serveur a répondu par une page HTML.";
        QTest::newRow("not found with a body") << "404" << "Erreur du serveur (HTTP 404).";
        QTest::newRow("connection cut") << "cut" << "Transfert interrompu.";
        QTest::newRow("unreachable") << "unreachable" << "Serveur injoignable.";
        QTest::newRow("folder missing") << "nofolder" << "Impossible d'écrire le fichier";
    }
    // Whatever the failure, the copy already in place must survive unchanged and the working file
    // must be gone.
    void a_failed_transfer_is_never_a_finished_file()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        TempHome home;
        RawServer site;
        const QByteArray content = RawServer::randomBytes(512 * 1024);
        site.site->files.insert("f", content);
        if (kind == "html")
            site.site->fileReplies.insert("f", HttpReply::html("<html><body>Erreur</body></html>"));
        if (kind == "404")
            site.site->fileReplies.insert("f", HttpReply::withStatus(404, "no such recording"));
        if (kind == "cut") {
            HttpReply cut = HttpReply::ok(content, "application/octet-stream");
            // The connection closes after 102400 bytes while the content has 524288, so the client
            // has received real data when the transfer breaks.
            cut.closeAfterBytes = 100 * 1024;
            site.site->fileReplies.insert("f", cut);
        }
        QVERIFY(site.start());
        QTemporaryDir out;
        // The parent folder missing does not exist in the fresh temporary directory, so the local
        // file cannot be opened. No older copy can be placed there either.
        const QString path = kind == "nofolder" ? out.filePath("missing/f") : out.filePath("f");
        const QByteArray older("the copy fetched yesterday");
        if (kind != "nofolder")
            QVERIFY(writeFile(path, older));
        const QString server = kind == "unreachable" ? RawServer::unreachable() : site.server();
        Raw_download_item item(Raw_download_request::address(server, "/cgi-bin/kwdownload", "k",
                                                             Raw_download_request::file_params("f"), false),
                               true, nullptr, path);
        QSignalSpy done(&item, &Raw_download_item::download_finished);
        QVERIFY(done.wait(15000));
        QVERIFY(!item.succeeded());
        QVERIFY2(item.get_error().startsWith(message), qPrintable(item.get_error()));
        QVERIFY(!QFile::exists(item.partial_path()));
        if (kind == "nofolder")
            QVERIFY(!QFile::exists(path));
        else
            QCOMPARE(readAll(path), older);
        spin(50);
        QCOMPARE(done.size(), 1);
    }

    void stop_removes_the_partial_data_and_ends_the_transfer_once()
    {
        TempHome home;
        LogCapture logs;
        RawServer site;
        // The test keeps a handle on the reply body, so it decides when bytes are sent and can
        // hold the transfer open until stop() is called.
        auto stream = std::make_shared<TestHttpStream>();
        site.site->fileReplies.insert("f", HttpReply::streamed(stream, "application/octet-stream"));
        QVERIFY(site.start());
        QTemporaryDir out;
        const QString path = out.filePath("f");
        Raw_download_item item(Raw_download_request::address(site.server(), "/cgi-bin/kwdownload", "k",
                                                             Raw_download_request::file_params("f"), false),
                               true, nullptr, path);
        QSignalSpy done(&item, &Raw_download_item::download_finished);
        QVERIFY(stream->waitForClient(10000));
        const QByteArray first = RawServer::randomBytes(64 * 1024);
        stream->push(first);
        // Waits until all 65536 bytes are visible on disk under the working name; stopping earlier
        // could pass without there being a file to remove.
        QVERIFY(waitUntil([&] { return QFileInfo(item.partial_path()).size() == first.size(); }, 10000));
        item.stop();
        // The signal may come during stop() or later from the event loop. The count is tested
        // first because wait() does not see an emission that has already happened.
        QVERIFY(done.size() == 1 || done.wait(5000));
        QVERIFY(logs.contains("Download ITEM :: Stop"));
        QVERIFY(!item.succeeded());
        QCOMPARE(item.get_error(), QString("Arrêt de l'utilisateur."));
        // Neither the recording's name nor the working file is left.
        QVERIFY(!QFile::exists(item.partial_path()));
        QVERIFY(!QFile::exists(path));
        // Hidden entries are included so that a leftover whose name starts with a dot would be
        // found too.
        QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        // A stop reaching an ended transfer changes nothing.
        item.stop();
        spin(50);
        QCOMPARE(done.size(), 1);
        stream->close();
    }
};

// Both classes use Q_OBJECT inside a .cpp file, so the moc output has to be included at the end,
// after their definitions.
OSTREL_TEST(TestRawDayList)
OSTREL_TEST(TestRawFileTransfer)

#include "tst_raw_download_requests.moc"
