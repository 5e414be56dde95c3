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
        QVERIFY(!QFile::exists(KWDownload_thread::partial_path(target)));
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
        QVERIFY(!QFile::exists(KWDownload_thread::partial_path(target)));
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
        QVERIFY(waitUntil([&] { return QFile::exists(KWDownload_thread::partial_path(target)); }, 10000));
        thread.set_stop();
        stream->push(payload(1000));
        QVERIFY(thread.wait(10000));
        QCoreApplication::processEvents();
        QCOMPARE(outcome.errors.size(), 1);
        QVERIFY(outcome.finished.isEmpty());
        QVERIFY(!QFile::exists(target));
        QVERIFY(!QFile::exists(KWDownload_thread::partial_path(target)));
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
