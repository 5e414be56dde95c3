/*
 * Checks that an empty reply makes the application log in again. Building a JSONparser on an empty
 * text is the trigger: it starts a re-login from the server, port and login kept in
 * Http_singleton, which a local test server sees as a POST to the check path. The kept session
 * must therefore be set before a parser is built. Session, certificate authority and re-login
 * state are shared by the whole process, so cleanup resets them between tests.
 */
#include "app/BrowserApplication.h"
#include "app/BuiltinCertificateAuthority.h"
#include "app/Http_singleton.h"
#include "app/JSONparser.h"
#include "connection/ConnectionTest.h"
#include "support/LogCapture.h"
#include "support/TestCertificates.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QtTest>

#include <atomic>
#include <memory>

using namespace ostrel::test;

namespace {
const QString kCheck = QStringLiteral("/bin/kwservercheck.php");
const QString kFiles = QStringLiteral("/cgi-bin/kwdownload");

// What a reply reader gets: the body of one request, read to the end.
QString fetch(const QUrl &url)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    // The test server's certificate is signed by the test authority, which the system does not
    // know; without this line the https row would fail in the handshake. For http the setting has
    // no effect.
    conf.setCaCertificates({TestCertificates::instance().ca().certificate});
    request.setSslConfiguration(conf);
    // Declared after the manager, so the reply is destroyed first. The manager is its QObject
    // parent and would otherwise delete it a second time.
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    waitUntil([&] { return reply->isFinished(); }, 10000);
    return QString::fromUtf8(reply->readAll());
}

void keep_session(const QString &server, const QString &port, bool https)
{
    Http_singleton *state = Http_singleton::instance();
    state->set_server(server);
    state->set_port(port);
    // An empty server also clears the login, so one call with empty strings leaves no session that
    // a re-login could use.
    state->set_login(server.isEmpty() ? QString() : QStringLiteral("admin"));
    state->set_https(https);
}

// A server whose reply list answers empty once, then for real.
void serve_empty_once(TestHttpServer &server, const std::shared_ptr<std::atomic<int>> &asked)
{
    // The handler outlives this function, so it holds the counter by shared_ptr copy; a reference
    // to the local argument would dangle. Pre-increment yields 1 for the first request, which gets
    // the empty body, and 2 for the next, which gets the real list.
    server.onHandler("GET", kFiles, [asked](const HttpRequest &) {
        return ++*asked == 1 ? HttpReply::ok() : HttpReply::json(R"({"kwdownload_nbfiles":"2"})");
    });
}
} // namespace

class TestRelogin : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this after each test and each data row, also after a failed one. The session is
    // cleared first so that a late empty reply cannot start a new login, then a running one is
    // awaited so that it does not reach into the next test.
    void cleanup()
    {
        keep_session(QString(), QString(), false);
        BuiltinCertificateAuthority::restore();
        QVERIFY(waitUntil([] { return !BrowserApplication::instance()->relogin_running(); }, 20000));
    }

    // The empty reply logs in again with the kept session: the server sees
    // the check between the empty reply and the real one.
    void empty_reply_logs_in_again_data()
    {
        QTest::addColumn<bool>("https");
        QTest::newRow("http") << false;
        QTest::newRow("https") << true;
    }
    void empty_reply_logs_in_again()
    {
        QFETCH(bool, https);
        ConnectionTest::forget_tested_servers();
        LogCapture logs;
        TestHttpServer server;
        if (https) {
            TestCertificates &certs = TestCertificates::instance();
            BuiltinCertificateAuthority::replace({certs.ca().certificate});
            QVERIFY(server.listen(QHostAddress::LocalHost, certs.server().chainPath, certs.server().keyPath));
        } else {
            QVERIFY(server.listen());
        }
        auto asked = std::make_shared<std::atomic<int>>(0);
        serve_empty_once(server, asked);
        server.on("POST", kCheck, HttpReply::json(R"({"state":"ready"})"));
        // Must precede the first parser, because the re-login reads the session when the empty
        // reply is seen.
        keep_session("127.0.0.1", QString::number(server.port()), https);

        JSONparser empty(fetch(server.url(kFiles)));
        QVERIFY(empty.get_object().isEmpty());
        QVERIFY(!empty.has_error());
        QVERIFY(server.waitForRequests(kCheck, 1, 15000));
        // The check has reached the server, but its answer is still to be handled. Waiting for the
        // end keeps the second fetch from overtaking the re-login.
        QVERIFY(waitUntil([] { return !BrowserApplication::instance()->relogin_running(); }, 15000));

        JSONparser real(fetch(server.url(kFiles)));
        QCOMPARE(real.get_value("kwdownload_nbfiles"), QStringLiteral("2"));

        QStringList order;
        for (const HttpRequest &r : server.requests())
            order << QString::fromLatin1(r.method) + " " + r.path;
        order.removeAll("POST " + kCheck); // a certificate retry may add a second check
        QCOMPARE(order, QStringList({"GET " + kFiles, "GET " + kFiles}));
        // Index 0 is the fetch that came back empty, so index 1 proves the check came directly
        // after it and before the second fetch.
        QCOMPARE(server.requests().at(1).path, kCheck);
        const HttpRequest check = server.requests(kCheck).last();
        // The check has to use the kept scheme: over plain http in the https row, the session
        // would leave the encrypted connection.
        QCOMPARE(check.secure, https);
        QVERIFY(!check.body.contains("Pw-9931"));
        QVERIFY(!logs.contains("Pw-9931"));
    }

    void no_kept_session_logs_nothing_in()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("POST", kCheck, HttpReply::json(R"({"state":"ready"})"));
        // The port is real and the check would be answered, so it is the missing server name and
        // login that stop the re-login, not an unreachable server.
        keep_session(QString(), QString::number(server.port()), false);
        LogCapture logs;
        JSONparser empty(QStringLiteral("{}"));
        QVERIFY(logs.contains("[WARN] Application :: relogin :: no session kept, nothing to log in again"));
        // A request sent by mistake would need the event loop to go out. Without this pause the
        // count of 0 would be true too early and prove nothing.
        spin(300);
        QCOMPARE(server.requestCount(), 0);
        QVERIFY(!BrowserApplication::instance()->relogin_running());
    }

    // Empty replies that arrive while a re-login runs start no other one.
    void one_relogin_at_a_time()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        HttpReply slow = HttpReply::json(R"({"state":"ready"})");
        // The delay keeps the first re-login open while the loop below builds its parsers; with an
        // instant answer, later ones could start their own and the count would depend on timing.
        slow.delayMs = 800;
        server.on("POST", kCheck, slow);
        keep_session("127.0.0.1", QString::number(server.port()), false);
        // The braces in QString{} matter: with round brackets the line would declare a function
        // and build no parser at all.
        for (int i = 0; i < 5; ++i)
            JSONparser empty(QString{});
        // No event loop has run since the loop, so the running state must be set within the
        // constructor call. Set later, it would let each of the five parsers start a login.
        QVERIFY(BrowserApplication::instance()->relogin_running());
        QVERIFY(waitUntil([] { return !BrowserApplication::instance()->relogin_running(); }, 15000));
        QCOMPARE(server.requestCount(kCheck), 1);
        // Once it has ended, the next empty reply logs in again.
        JSONparser again(QStringLiteral("[]"));
        // The count of 2 includes the check from the first part. An array, like an empty text,
        // holds no object and so triggers the login too.
        QVERIFY(server.waitForRequests(kCheck, 2, 15000));
    }
};

OSTREL_TEST(TestRelogin)
#include "tst_relogin.moc"
