#include "app/BuiltinCertificateAuthority.h"
#include "app/Digest.h"
#include "downloads/KWDownload_thread.h"
#include "support/TempHome.h"
#include "support/TestCertificates.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

using namespace ostrel::test;

namespace {

QByteArray payload(int size)
{
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i)
        data[i] = char((i * 31 + i / 7) & 0xff);
    return data;
}

struct Outcome
{
    QStringList errors;
    QStringList finished;
    QStringList statuses;
};

// Runs one transfer to its end; the signals as they came.
Outcome fetch(KWDownload_thread &thread)
{
    Outcome outcome;
    QObject::connect(&thread, &KWDownload_thread::download_error, &thread,
                     [&](const QString &, const QString &message) { outcome.errors.append(message); });
    QObject::connect(&thread, &KWDownload_thread::download_finished, &thread,
                     [&](const QString &sha) { outcome.finished.append(sha); });
    QObject::connect(&thread, &KWDownload_thread::show_status, &thread,
                     [&](const QString &text) { outcome.statuses.append(text); });
    QSignalSpy done(&thread, &QThread::finished);
    thread.start();
    waitUntil([&] { return done.count() > 0; }, 60000);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    return outcome;
}

// The side file name a new transfer to `target` gets.
QString first_partial(const QString &target)
{
    KWDownload_thread probe(target, QStringLiteral("http://127.0.0.1:1/"));
    return probe.partial_path();
}

// Every hidden side file beside a target.
QStringList side_files(const QString &target)
{
    const QFileInfo info(target);
    QStringList found;
    for (const QString &name : QDir(info.path()).entryList({"." + info.fileName() + "*.part"},
                                                         QDir::Files | QDir::Hidden | QDir::System))
        found.append(info.path() + "/" + name);
    return found;
}

} // namespace

// One server file fetched with libcurl: written and hashed in one pass,
// named only when whole, and every reply that is not the file refused once.
class TestTransferThread : public QObject
{
    Q_OBJECT

private slots:
    void a_file_comes_whole_with_its_digest_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QString>("digest_form"); // "hex", "base64", "none"
        QTest::newRow("http, hex digest") << false << "hex";
        QTest::newRow("https, base64 digest") << true << "base64";
        QTest::newRow("http, no digest") << false << "none";
    }
    void a_file_comes_whole_with_its_digest()
    {
        QFETCH(bool, tls);
        QFETCH(QString, digest_form);
        TempHome home;
        auto &certs = TestCertificates::instance();
        TestHttpServer server;
        if (tls) {
            BuiltinCertificateAuthority::replace({certs.ca().certificate});
            QVERIFY(server.listen(QHostAddress::LocalHost, certs.server().chainPath, certs.server().keyPath));
        } else {
            QVERIFY(server.listen());
        }
        const QByteArray body = payload(3 * 1024 * 1024 + 17);
        const QString hex = Digest::hexHash(body);
        HttpReply reply = HttpReply::ok(body, "application/force-download");
        if (digest_form == "hex")
            reply.setHeader("Content-Digest", "sha-256=" + hex.toUpper().toLatin1());
        else if (digest_form == "base64")
            reply.setHeader("Content-Digest", "sha-256=:" + Digest::hash(body).toBase64() + ":");
        server.on("GET", "/dl/a.kwvideo", reply);

        const QString target = home.root() + "/job/2024-01-05/a.kwvideo";
        QDir().mkpath(home.root() + "/job/2024-01-05");
        KWDownload_thread thread(target, server.urlString("/dl/a.kwvideo?file_hash=1"));
        const Outcome outcome = fetch(thread);
        BuiltinCertificateAuthority::restore();
        QCOMPARE(outcome.errors, QStringList());
        QCOMPARE(outcome.finished.size(), 1);
        // The announced digest without its line end; the written one computed while writing.
        QCOMPARE(outcome.finished.first().toLower(), digest_form == "none" ? QString() : hex);
        QCOMPARE(thread.written_sha256(), hex);
        QCOMPARE(thread.bytes_written(), qint64(body.size()));
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), body);
        QCOMPARE(side_files(target), QStringList());
    }

    // Bytes that are not what the server or the listing says never take the
    // name: a good copy already there stays, and no side file is left.
    void a_wrong_transfer_never_replaces_the_copy_already_there_data()
    {
        QTest::addColumn<bool>("header_wrong");
        QTest::addColumn<bool>("listing_wrong");
        QTest::addColumn<bool>("kept_before"); // a good copy is already under the name
        QTest::newRow("server's digest differs") << true << false << true;
        QTest::newRow("listing's digest differs") << false << true << true;
        QTest::newRow("both differ, nothing there before") << true << true << false;
    }
    void a_wrong_transfer_never_replaces_the_copy_already_there()
    {
        QFETCH(bool, header_wrong);
        QFETCH(bool, listing_wrong);
        QFETCH(bool, kept_before);
        TempHome home;
        TestHttpServer server;
        QVERIFY(server.listen());
        const QByteArray good = payload(300000);
        const QByteArray served = payload(300001).right(300000);
        HttpReply reply = HttpReply::ok(served, "application/force-download");
        reply.setHeader("Content-Digest",
                        "sha-256=" + Digest::hexHash(header_wrong ? good : served).toLatin1());
        server.on("GET", "/dl/a.kwvideo", reply);
        const QString target = home.root() + "/a.kwvideo";
        if (kept_before) {
            QFile before(target);
            QVERIFY(before.open(QIODevice::WriteOnly));
            before.write(good);
        }
        KWDownload_thread thread(target, server.urlString("/dl/a.kwvideo"));
        thread.set_expected_sha256(Digest::hexHash(listing_wrong ? good : served));
        const Outcome outcome = fetch(thread);
        // The row hears of it and counts the file as failed.
        QCOMPARE(outcome.errors, QStringList());
        QCOMPARE(outcome.finished.size(), 1);
        QVERIFY(thread.digest_mismatch());
        QCOMPARE(thread.written_sha256(), Digest::hexHash(served));
        QCOMPARE(QFile::exists(target), kept_before);
        if (kept_before) {
            QFile after(target);
            QVERIFY(after.open(QIODevice::ReadOnly));
            QCOMPARE(after.readAll(), good);
        }
        QCOMPARE(side_files(target), QStringList());
    }

    // Two jobs over the same path, each with its own side file; side files
    // of a process that is gone are cleared, those of a live one kept.
    void transfers_to_one_path_never_share_a_side_file()
    {
        TempHome home;
        TestHttpServer server;
        QVERIFY(server.listen());
        auto first_stream = std::make_shared<TestHttpStream>();
        auto second_stream = std::make_shared<TestHttpStream>();
        server.on("GET", "/dl/1", HttpReply::streamed(first_stream, "application/force-download"));
        server.on("GET", "/dl/2", HttpReply::streamed(second_stream, "application/force-download"));
        const QString target = home.root() + "/a.kwvideo";
        const QString prefix = QFileInfo(first_partial(home.root() + "/a.kwvideo")).fileName().section('-', 0, -3);
        QVERIFY(!prefix.isEmpty());
        const QString dead = home.root() + "/" + prefix + "-2147483646-1.part";
        const QString live = home.root() + "/" + prefix + QStringLiteral("-%1-999999.part").arg(QCoreApplication::applicationPid());
        // Another machine's, in a folder shared over the network: its process is not ours to judge.
        const QString other = home.root() + "/.a.kwvideo.elsewhere-2147483646-1.part";
        for (const QString &path : {dead, live, other}) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("left");
        }
        KWDownload_thread first(target, server.urlString("/dl/1"));
        KWDownload_thread second(target, server.urlString("/dl/2"));
        QVERIFY(first.partial_path() != second.partial_path());
        QSignalSpy first_done(&first, &QThread::finished);
        QSignalSpy second_done(&second, &QThread::finished);
        first.start();
        second.start();
        QVERIFY(first_stream->waitForClient(10000));
        QVERIFY(second_stream->waitForClient(10000));
        first_stream->push(payload(100000));
        second_stream->push(payload(200000).right(100000));
        QVERIFY(waitUntil([&] { return QFileInfo(first.partial_path()).size() == 100000
                                    && QFileInfo(second.partial_path()).size() == 100000; }, 10000));
        QVERIFY(!QFile::exists(dead));
        QVERIFY(QFile::exists(live));
        QVERIFY(QFile::exists(other));
        first_stream->close();
        QVERIFY(waitUntil([&] { return first_done.count() > 0; }, 20000));
        QCOMPARE(QFileInfo(target).size(), 100000);
        // The second goes on in its own file, untouched by the first's end.
        second_stream->push(payload(200000).right(100000));
        second_stream->close();
        QVERIFY(waitUntil([&] { return second_done.count() > 0; }, 20000));
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), payload(200000).right(100000).repeated(2));
        QStringList left = side_files(target);
        left.sort();
        QStringList kept{live, other};
        kept.sort();
        QCOMPARE(left, kept);
    }

    void a_reply_that_is_not_the_file_is_refused_once_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("shown");
        QTest::newRow("html page") << 200 << QByteArray("text/html") << QByteArray("<html>login</html>")
                                   << "IO FAILED" << "";
        QTest::newRow("html 500") << 500 << QByteArray("text/html")
                                  << QByteArray("<h1>500 Internal Server Error</h1>\n<p>x</p>") << "HTTP 500"
                                  << "Erreur de téléchargement - HTTP 500";
        QTest::newRow("not found, binary type") << 404 << QByteArray("application/octet-stream") << QByteArray("nope")
                                                << "HTTP 404" << "Erreur de téléchargement - HTTP 404";
        QTest::newRow("json return code") << 200 << QByteArray("text/json")
                                          << QByteArray("{\"KWRETURN_CODE\":\"KW_ERR_FILE\"}") << "KW_ERR_FILE"
                                          << "Erreur de téléchargement - KW_ERR_FILE";
        QTest::newRow("application/json") << 200 << QByteArray("application/json")
                                           << QByteArray("{\"KWRETURN_CODE\":\"KW_NO_RIGHT\"}") << "KW_NO_RIGHT"
                                           << "Erreur de téléchargement - KW_NO_RIGHT";
        QTest::newRow("plain text") << 200 << QByteArray("text/plain") << QByteArray("hello")
                                    << "Erreur de téléchargement" << "Erreur de téléchargement";
        QTest::newRow("first line reports an error") << 200 << QByteArray("") << QByteArray("Error: no file\nmore")
                                                     << "Fichier vide" << "Erreur de téléchargement - Fichier vide";
        QTest::newRow("empty body") << 200 << QByteArray("application/force-download") << QByteArray()
                                    << "Fichier non lisible" << "Erreur de téléchargement - Fichier non lisible";
    }
    void a_reply_that_is_not_the_file_is_refused_once()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        QFETCH(QString, shown);
        TempHome home;
        TestHttpServer server;
        QVERIFY(server.listen());
        HttpReply reply = HttpReply::withStatus(status, body, type);
        if (type.isEmpty())
            reply.headers.clear();
        server.on("GET", "/dl/a.kwvideo", reply);
        const QString target = home.root() + "/a.kwvideo";
        KWDownload_thread thread(target, server.urlString("/dl/a.kwvideo"));
        const Outcome outcome = fetch(thread);
        QCOMPARE(outcome.errors, QStringList{error});
        QVERIFY(outcome.finished.isEmpty());
        if (!shown.isEmpty())
            QVERIFY2(outcome.statuses.contains(shown), qPrintable(outcome.statuses.join('|')));
        QVERIFY(thread.failed());
        QVERIFY(!QFile::exists(target));
        QCOMPARE(side_files(target), QStringList());
    }

    void an_untrusted_server_is_refused()
    {
        TempHome home;
        auto &certs = TestCertificates::instance();
        TestHttpServer server;
        // The built-in authority is not the one that signed the server.
        QVERIFY(server.listen(QHostAddress::LocalHost, certs.server().chainPath, certs.server().keyPath));
        server.on("GET", "/dl/a", HttpReply::ok("x", "application/force-download"));
        const QString target = home.root() + "/a";
        KWDownload_thread thread(target, server.urlString("/dl/a"));
        const Outcome outcome = fetch(thread);
        QCOMPARE(outcome.errors.size(), 1);
        QVERIFY(outcome.finished.isEmpty());
        QVERIFY(!QFile::exists(target));
        QCOMPARE(server.requestCount(), 0);
    }

    void a_stop_ends_the_transfer_and_leaves_no_file()
    {
        TempHome home;
        TestHttpServer server;
        QVERIFY(server.listen());
        auto stream = std::make_shared<TestHttpStream>();
        server.on("GET", "/dl/big", HttpReply::streamed(stream, "application/force-download"));
        const QString target = home.root() + "/big";
        KWDownload_thread thread(target, server.urlString("/dl/big"));
        Outcome outcome;
        connect(&thread, &KWDownload_thread::download_error, this,
                [&](const QString &, const QString &message) { outcome.errors.append(message); });
        connect(&thread, &KWDownload_thread::download_finished, this,
                [&](const QString &sha) { outcome.finished.append(sha); });
        QSignalSpy progress(&thread, &KWDownload_thread::downloadProgress);
        thread.start();
        QVERIFY(stream->waitForClient(10000));
        stream->push(payload(200000));
        QVERIFY(waitUntil([&] { return QFile::exists(thread.partial_path()); }, 10000));
        thread.set_stop();
        stream->push(payload(1000));
        QVERIFY(thread.wait(10000));
        QCoreApplication::processEvents();
        QCOMPARE(outcome.errors.size(), 1);
        QVERIFY(outcome.finished.isEmpty());
        QVERIFY(!QFile::exists(target));
        QCOMPARE(side_files(target), QStringList());
        stream->close();
    }

    void digest_headers_read_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("digest");
        const QString hex = Digest::hexHash("abc");
        QTest::newRow("hex with line end") << QByteArray("Content-Digest: sha-256=" + hex.toLatin1() + "\r\n") << hex;
        QTest::newRow("upper-case hex") << QByteArray("content-digest: sha-256=" + hex.toUpper().toLatin1()) << hex;
        QTest::newRow("base64") << QByteArray("Content-Digest: sha-256=:" + Digest::hash("abc").toBase64() + ":\r\n")
                                << hex;
        QTest::newRow("several algorithms") << QByteArray("Content-Digest: sha-512=:AAAA:, sha-256=" + hex.toLatin1())
                                            << hex;
        QTest::newRow("other algorithm only") << QByteArray("Content-Digest: sha-512=:AAAA:\r\n") << QString();
    }
    void digest_headers_read()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, digest);
        QCOMPARE(KWDownload_thread::digest_from_header(line), digest);
    }
};

OSTREL_TEST(TestTransferThread)
#include "tst_transfer_thread.moc"
