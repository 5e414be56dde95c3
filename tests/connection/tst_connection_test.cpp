/*
 * Runs ConnectionTest against servers the test itself opens on loopback and judges it by two
 * records: the requests that reached the server and the outcomes its checked signal carried. The
 * usual course is to register a reply for the check path, build the Outcomes recorder, call
 * set_urls and urlExists, wait for an outcome and then for is_running() to turn false. The
 * recorder has to exist before urlExists, since it sees only signals sent after it was built.
 * Totals are compared after the check has ended, often after a short extra spin, so that a second
 * outcome would be noticed. The list of tested servers is static and outlives each test.
 */
#include "app/BuiltinCertificateAuthority.h"
#include "app/Http_singleton.h"
#include "connection/ConnectionTest.h"
#include "BuildSecrets.h"
#include "support/LogCapture.h"
#include "support/LogDecoding.h"
#include "support/DialogAnswerer.h"
#include "support/HandshakeRefusingPeer.h"
#include "support/TestCertificates.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"

#include <QAbstractButton>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace ostrel::test;

namespace {
// One constant serves urlExists, the server's registration and the request counts, so the client
// and the server under test cannot drift apart in the path they name.
const QString kCheck = QStringLiteral("/bin/kwservercheck.php");

// A "ready" answer the server gives only once the test releases it (or
// after 20 s): the test, not the machine's speed, decides that it comes late.
struct HeldAnswer
{
    // The semaphore starts at 0, so the handler blocks until release() adds one. It is shared
    // because the handler keeps its own copy of the pointer and may still be waiting when this
    // struct is gone.
    std::shared_ptr<QSemaphore> gate = std::make_shared<QSemaphore>(0);
    HttpHandler handler;
    void release() const { gate->release(); }
};
HeldAnswer held_answer()
{
    HeldAnswer held;
    // The gate is captured by value, not through held: held is a local that is returned, and a
    // reference to it would dangle once the server calls the handler.
    held.handler = [gate = held.gate](const HttpRequest &) {
        // The result is ignored on purpose of the bound: after 20 s the reply goes out even
        // without release(), so a test that failed before releasing does not leave the handler
        // waiting for ever.
        gate->tryAcquire(1, 20000);
        return HttpReply::json(R"({"state":"ready"})");
    };
    return held;
}

// Every outcome the check reported, in the order they came.
struct Outcomes
{
    // QSignalSpy starts recording when it is built, so this object belongs before the urlExists
    // call whose outcomes it is to hold.
    explicit Outcomes(ConnectionTest &t)
        : spy(&t, &ConnectionTest::checked)
    {
    }
    int total() const { return spy.count(); }
    // The spy keeps one argument list for each signal: the first index picks the emission, the
    // second, 0, its argument, which is unpacked from a QVariant.
    ConnectionTest::Outcome at(int i) const { return spy.at(i).at(0).value<ConnectionTest::Outcome>(); }
    // Counts one kind of result only. A test that wants exactly one outcome compares total() as
    // well, since count(TimedOut) == 1 would also hold with a Connected beside it.
    int count(ConnectionTest::Result result) const
    {
        int n = 0;
        for (int i = 0; i < spy.count(); ++i)
            n += at(i).result == result ? 1 : 0;
        return n;
    }
    QSignalSpy spy;
};
using Result = ConnectionTest::Result;
} // namespace

// Qt Test runs each private slot as a test and calls the slot of the same name ending in _data
// first to fill its table. QFETCH finds a column by name and type, so both must agree with
// addColumn.
class TestConnectionTest : public QObject
{
    Q_OBJECT
private slots:
    void posts_the_check_form_to_the_server_root()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("POST", kCheck, HttpReply::json(R"({"state":"ready"})"));
        ConnectionTest test;
        test.set_urls(server.urlString(), server.urlString("/index.php?key=abc"));
        // The page's path, query and fragment must all fall away: the request is awaited on the
        // check path and must arrive with an empty query, so user_key does not travel.
        test.urlExists(server.urlString("/some/page.php?user_key=secret#frag"), kCheck, 5000, false);
        QVERIFY(server.waitForRequests(kCheck, 1, 5000));
        const HttpRequest request = server.requests(kCheck).first();
        QCOMPARE(request.method, QByteArray("POST"));
        QVERIFY(request.query.isEmpty());
        // The anchors leave room for these two fields and nothing else. The key=abc of the start
        // address cannot pass for the first one, as it has 3 hexadecimal digits where 32 are
        // required.
        QVERIFY2(QRegularExpression("^key=[0-9a-f]{32}&kwctrl=apicheck$").match(QString::fromUtf8(request.body)).hasMatch(),
                 request.body.constData());
        QCOMPARE(request.header("content-type"), QByteArray("application/x-www-form-urlencoded"));
        // Only the fixed beginning and the presence of the ravevu_key field are held here; what
        // stands between them is left free.
        QVERIFY(request.header("user-agent").startsWith("OSTREL-DEDIZA-3.4.6_22DID ("));
        QVERIFY(request.header("user-agent").contains("ravevu_key "));
    }

    // A secret in the addresses given or in the server's reply reaches the
    // log in no form: neither plain nor once its Base64 and percent-encoded
    // values are decoded. The application key the form carries neither.
    void no_secret_reaches_the_log_data()
    {
        QTest::addColumn<QString>("pagePath");
        QTest::addColumn<QString>("autoPath");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("secret");
        // The password is Base64 inside a text that the first two rows encode again as a whole, so
        // it shows only after two decodings. The second row lays percent-encoding over that, which
        // makes three.
        const QByteArray account = "nonce=n-81|user_login=op|user_password=" + QByteArray("Pw-s3cr3t!").toBase64();
        // The URL alphabet of Base64 writes - and _ for + and /, so this row can stand in a query
        // without percent-encoding; the next row uses the ordinary alphabet and needs it.
        QTest::newRow("kwaccount64 in the page address")
            << "/index.php?kwaccount64=" + QString::fromLatin1(account.toBase64(QByteArray::Base64UrlEncoding))
            << "/index.php" << QByteArray(R"({"state":"ready"})") << "Pw-s3cr3t!";
        QTest::newRow("kwaccount64 percent-encoded in the start address")
            << "/index.php" << "/index.php?kwaccount64=" + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(account.toBase64())))
            << QByteArray(R"({"state":"ready"})") << "Pw-s3cr3t!";
        QTest::newRow("user key in the start address")
            << "/index.php" << "/index.php?key=UK-5f2e9a" << QByteArray(R"({"state":"ready"})") << "UK-5f2e9a";
        QTest::newRow("session in the page address")
            << "/page.php?a=1&PHPSESSID=ps-77q1x" << "/index.php" << QByteArray(R"({"state":"ready"})") << "ps-77q1x";
        // A fragment is not part of an HTTP request, so it can come into the log only from the
        // address as the caller gave it.
        QTest::newRow("token in a fragment")
            << "/page.php#token=tk-0c4d" << "/index.php#token=tk-0c4d" << QByteArray(R"({"state":"ready"})") << "tk-0c4d";
        QTest::newRow("token in the reply")
            << "/index.php" << "/index.php" << QByteArray(R"({"state":"ready","token":"tk-reply-91"})") << "tk-reply-91";
        // The secret sits in the middle of a free text under the key note, so hiding values by the
        // name of their JSON key would not catch it.
        QTest::newRow("session cookie in a reply's text")
            << "/index.php" << "/index.php" << QByteArray(R"({"state":"ready","note":"Cookie: PHPSESSID=ps-cookie-3"})")
            << "ps-cookie-3";
        // Neither the key data nor the encoded value looks like a secret; the user key appears
        // only once the value is decoded to key=...&x=1.
        QTest::newRow("key in a Base64 reply value")
            << "/index.php" << "/index.php"
            << QByteArray(R"({"state":"ready","data":")") + QByteArray("key=UK-b64-4471&x=1").toBase64() + "\"}"
            << "UK-b64-4471";
    }

    void no_secret_reaches_the_log()
    {
        QFETCH(QString, pagePath);
        QFETCH(QString, autoPath);
        QFETCH(QByteArray, reply);
        QFETCH(QString, secret);
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("POST", kCheck, HttpReply::json(reply));
        // Capturing starts before the ConnectionTest is built, so lines written while it is set up
        // or started are searched too.
        LogCapture logs;
        ConnectionTest test;
        Outcomes outcomes(test);
        // Cuts the closing slash of the server's address, because the paths in the table bring
        // their own leading one; otherwise the joined address would hold two.
        const QString base = server.urlString().chopped(1);
        // The start address goes in through set_urls and the page address through urlExists, so a
        // row can place its secret in one of the two ways in.
        test.set_urls(base + autoPath, base + autoPath);
        test.urlExists(base + pagePath, kCheck, 5000, false);
        QVERIFY(waitUntil([&] { return outcomes.total() > 0; }, 5000));
        QVERIFY(waitUntil([&] { return !test.is_running(); }, 5000));
        // The reply must have been logged at all. Without this line an empty log would pass the
        // search below and prove nothing.
        QVERIFY(logs.contains("Test connection :: get response :: JSON FULL"));
        const QStringList found =
            secretsInLog(logs.lines(), {secret, QString::fromLatin1(BuildSecrets::applicationKey)});
        QVERIFY2(found.isEmpty(), qPrintable(found.join('\n')));
    }

    void reply_decides_the_outcome_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected"); // c3:<vpn> | c5:<domain>:<protection> | e3 (failed)
        QTest::newRow("plain server") << 200 << QByteArray(R"({"state":"ready"})") << "c3:0";
        // connection_type holds text, so is_vpn is true. There is no vpn_domain, hence the short
        // form c3, in which the protection value is not compared although the body carries one.
        QTest::newRow("connection type means vpn") << 200 << QByteArray(R"({"connection_type":"x","kwappprotection":"1"})") << "c3:1";
        QTest::newRow("vpn domain with protection") << 200 << QByteArray(R"({"vpn_domain":"d.example","kwappprotection":"1"})") << "c5:d.example:1";
        // Only the text "1" switches protection on: "true" leaves it off, which c5:d:0 expects.
        QTest::newRow("protection only when exactly 1") << 200 << QByteArray(R"({"vpn_domain":"d","kwappprotection":"true"})") << "c5:d:0";
        QTest::newRow("installation state by containment") << 200 << QByteArray(R"({"state":"pre-installation-2"})") << "c3:1";
        // A JSON number is treated as if the key were absent: connection_type 5 leaves is_vpn
        // false, where the text "x" in the second row made it true.
        QTest::newRow("number is not text") << 200 << QByteArray(R"({"connection_type":5,"state":"ok"})") << "c3:0";
        // The wording of ostrel_err decides, not its presence: "check failure" and "it failed"
        // connect, "access denied" and "Failure" end as an error. The status 500 does not stop the
        // first of them.
        QTest::newRow("reported failure still connects") << 500 << QByteArray(R"({"ostrel_err":"check failure"})") << "c3:0";
        QTest::newRow("failed also connects") << 200 << QByteArray(R"({"ostrel_err":"it failed"})") << "c3:0";
        QTest::newRow("denied refuses") << 200 << QByteArray(R"({"ostrel_err":"access denied"})") << "e3";
        QTest::newRow("other server error ends as error") << 200 << QByteArray(R"({"ostrel_err":"Failure"})") << "e3";
        QTest::newRow("empty body") << 200 << QByteArray() << "e3";
        QTest::newRow("not an object") << 200 << QByteArray("[1,2]") << "e3";
        QTest::newRow("not found") << 404 << QByteArray() << "e3";
        // A ready state is not enough under status 500, though "check failure" connects under the
        // same status. Status and body are therefore weighed together, and changing one test alone
        // would break one of these two rows.
        QTest::newRow("object with http error") << 500 << QByteArray(R"({"state":"ready"})") << "e3";
    }

    void reply_decides_the_outcome()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("POST", kCheck, HttpReply::withStatus(status, body, "application/json"));
        ConnectionTest test;
        Outcomes outcomes(test);
        const QString base = server.urlString().chopped(1);
        test.set_urls(base, base + "/index.php");
        test.urlExists(base, kCheck, 5000, false);
        QVERIFY(waitUntil([&] { return outcomes.total() > 0; }, 5000));
        QVERIFY(waitUntil([&] { return !test.is_running(); }, 5000));
        QCOMPARE(outcomes.total(), 1);
        const ConnectionTest::Outcome outcome = outcomes.at(0);
        // The outcome gives back the addresses exactly as set_urls received them; base has no
        // closing slash, and none may be added.
        QCOMPARE(outcome.url_server, base);
        QCOMPARE(outcome.url_auto_connect, base + "/index.php");
        if (expected.startsWith("c3:")) {
            QCOMPARE(outcome.result, Result::Connected);
            // "c3:1" ends in 1 and asks for is_vpn true, "c3:0" for false.
            QCOMPARE(outcome.is_vpn, expected.endsWith("1"));
            QCOMPARE(outcome.vpn_domain, QString());
        } else if (expected.startsWith("c5:")) {
            // "c5:d.example:1" splits into c5, d.example and 1: the domain is part 1 and the
            // protection part 2. A domain holding a colon would not fit this notation.
            const QStringList parts = expected.split(':');
            QCOMPARE(outcome.result, Result::Connected);
            QCOMPARE(outcome.is_vpn, true);
            QCOMPARE(outcome.vpn_domain, parts.at(1));
            QCOMPARE(outcome.app_protection, parts.at(2) == "1");
        } else {
            QCOMPARE(outcome.result, Result::Failed);
            // All failing rows share this one message, whether the server denied, sent no object
            // or knew no such path.
            QCOMPARE(outcome.message, QStringLiteral("Connexion impossible"));
        }
        // No fallback path was given to urlExists, so even the 404 row ends after a single
        // request.
        QCOMPARE(test.attempts(), 1);
    }

    // A first path that answers as no server of the system: the check asks
    // the fallback path of the same server, once, and tells one outcome.
    void the_fallback_path_is_asked_once_data()
    {
        QTest::addColumn<QString>("first"); // "ready", "missing", "silent"
        QTest::addColumn<QString>("second"); // "ready", "missing"
        QTest::addColumn<int>("attempts");
        QTest::addColumn<int>("result");
        QTest::newRow("first path missing, fallback answers") << "missing" << "ready" << 2 << int(Result::Connected);
        QTest::newRow("both paths missing") << "missing" << "missing" << 2 << int(Result::Failed);
        QTest::newRow("first path answers") << "ready" << "ready" << 1 << int(Result::Connected);
        // The fallback would answer "ready" here, yet it must not be asked: a time-out ends the
        // check, and only a path that answered as missing leads on to the second.
        QTest::newRow("first path silent: the time-out ends it") << "silent" << "ready" << 1 << int(Result::TimedOut);
    }

    void the_fallback_path_is_asked_once()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(int, attempts);
        QFETCH(int, result);
        const QString fallback = QStringLiteral("/cgi-bin/kwapictrl");
        // Turns a word of the table into a reply; a word other than "ready" and "silent" yields
        // the 404 answer.
        const auto reply = [](const QString &how) {
            return how == "ready" ? HttpReply::json(R"({"state":"ready"})")
                : how == "silent" ? HttpReply::stalled()
                                  : HttpReply::notFound();
        };
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("POST", kCheck, reply(first));
        server.on("POST", fallback, reply(second));
        ConnectionTest test;
        Outcomes outcomes(test);
        const QString base = server.urlString().chopped(1);
        test.set_urls(base, base + "/index.php");
        // Only the silent row has to wait its time-out out, so it gets 300 ms. The others get 5000
        // ms, so that a slow machine does not turn their answer into a time-out.
        test.urlExists(base + "/index.php", kCheck, first == "silent" ? 300 : 5000, false, fallback);
        QVERIFY(waitUntil([&] { return outcomes.total() > 0; }, 10000));
        QVERIFY(waitUntil([&] { return !test.is_running(); }, 5000));
        // Leaves time for a second outcome to arrive; compared at once, the total could be 1 just
        // because the duplicate was still on its way.
        spin(200);
        QCOMPARE(outcomes.total(), 1);
        QCOMPARE(int(outcomes.at(0).result), result);
        QCOMPARE(outcomes.at(0).url_auto_connect, base + "/index.php");
        QCOMPARE(test.attempts(), attempts);
        QCOMPARE(server.requestCount(kCheck), 1);
        // attempts() counts both paths, and the first was asked once, so the rest went to the
        // fallback: 2 - 1 = 1 for a missing first path, 1 - 1 = 0 for one that answers or stays
        // silent.
        QCOMPARE(server.requestCount(fallback), attempts - 1);
    }

    void silence_ends_in_the_time_out_only()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("POST", kCheck, HttpReply::stalled());
        ConnectionTest test;
        Outcomes outcomes(test);
        test.set_urls(server.urlString(), server.urlString());
        // The last argument says https although the server listens without a certificate: it is a
        // flag handed through to is_https of the outcome, which is read below even for a time-out.
        test.urlExists(server.urlString(), kCheck, 300, true);
        QVERIFY(waitUntil([&] { return outcomes.count(Result::TimedOut) == 1; }, 5000));
        QCOMPARE(outcomes.at(0).is_https, true);
        QVERIFY(waitUntil([&] { return !test.is_running(); }, 5000));
        QCOMPARE(outcomes.total(), 1);
    }

    void reply_after_the_time_out_is_not_read()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        // The answer is held until the time-out was told, however slow the
        // machine: it always comes after it.
        const auto answer = held_answer();
        server.onHandler("POST", kCheck, answer.handler);
        ConnectionTest test;
        Outcomes outcomes(test);
        test.urlExists(server.urlString(), kCheck, 200, false);
        QVERIFY(waitUntil([&] { return outcomes.count(Result::TimedOut) == 1; }, 5000));
        // Released only after the time-out was recorded. The spin that follows lets the late
        // "ready" come in, and the total must still be 1.
        answer.release();
        QVERIFY(waitUntil([&] { return !test.is_running(); }, 5000));
        spin(300);
        QCOMPARE(outcomes.total(), 1);
    }

    void a_new_request_replaces_the_running_one()
    {
        TestHttpServer slow;
        QVERIFY(slow.listen());
        // Its answer is held until the second request's outcome was told.
        const auto answer = held_answer();
        slow.onHandler("POST", kCheck, answer.handler);
        TestHttpServer refusing;
        QVERIFY(refusing.listen());
        // The two servers give opposite results: the held one would report Connected, this one
        // Failed. The result therefore tells which check spoke.
        refusing.on("POST", kCheck, HttpReply::json(R"({"ostrel_err":"denied"})"));
        ConnectionTest test;
        Outcomes outcomes(test);
        test.urlExists(slow.urlString(), kCheck, 5000, false);
        // The first request must have reached its server before the second call; otherwise the
        // test could replace a check that had sent nothing yet.
        QVERIFY(slow.waitForRequests(1, 5000));
        test.urlExists(refusing.urlString(), kCheck, 5000, false);
        QVERIFY(waitUntil([&] { return outcomes.total() > 0; }, 5000));
        // Lets the replaced check's answer go out after the new outcome was told, so a leftover
        // reply handler would show up as a second outcome.
        answer.release();
        QVERIFY(waitUntil([&] { return !test.is_running(); }, 5000));
        spin(300);
        QCOMPARE(outcomes.total(), 1);
        QCOMPARE(outcomes.count(Result::Failed), 1);
    }

    // An https check against a port that answers no certificate question
    // (plain HTTP, a reset in the handshake) is an unreachable server: one
    // error, no question and no check started again, well before the time-out.
    void failed_handshake_without_a_certificate_is_an_error_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::newRow("plain HTTP answers the TLS hello") << "plain";
        QTest::newRow("reset in the handshake") << "reset";
    }

    void failed_handshake_without_a_certificate_is_an_error()
    {
        QFETCH(QString, peer);
        HandshakeRefusingPeer refusing(peer == "plain" ? HandshakeRefusingPeer::Mode::PlainHttp
                                                       : HandshakeRefusingPeer::Mode::Reset);
        QVERIFY(refusing.listen());
        const quint16 port = refusing.port();
        const auto connections = [&] { return refusing.connectionCount(); };
        // Nothing is prepared for it to press: it is here so that count() can show that no
        // question was raised.
        DialogAnswerer answerer(500);
        ConnectionTest test;
        Outcomes outcomes(test);
        const QString base = "https://127.0.0.1:" + QString::number(port);
        test.set_urls(base, base + "/index.php");
        // The time-out is 60 s while the wait below gives up after 30 s, so an outcome seen there
        // cannot be the time-out's.
        test.urlExists(base, kCheck, 60000, true);
        QVERIFY(waitUntil([&] { return outcomes.total() > 0; }, 30000));
        QVERIFY(waitUntil([&] { return !test.is_running(); }, 5000));
        QCOMPARE(outcomes.count(Result::Failed), 1);
        QCOMPARE(outcomes.total(), 1);
        QCOMPARE(outcomes.at(0).is_https, true);
        QCOMPARE(answerer.count(), 0);
        // One request, not sent again; Qt itself may open a second
        // connection for a request the peer dropped.
        QCOMPARE(test.attempts(), 1);
        QVERIFY2(connections() >= 1 && connections() <= 2, QByteArray::number(connections()).constData());
    }

    // A certificate the platform refuses: the check itself asks, once, and
    // the answer decides; nothing of the caller is needed to go on.
    void a_refused_certificate_is_asked_about_once_data()
    {
        // The answer is the label of the button to press. The expected column is either the mark
        // "connected" or the very message the refusal must carry.
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("expected");
        QTest::newRow("accepted") << "Oui" << "connected";
        QTest::newRow("refused") << "Non" << QString::fromUtf8("Echec de connexion sécurisée");
    }

    void a_refused_certificate_is_asked_about_once()
    {
        QFETCH(QString, answer);
        QFETCH(QString, expected);
        const TestCert &cert = TestCertificates::instance().selfSigned();
        TestHttpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, cert.certPath, cert.keyPath));
        server.on("POST", kCheck, HttpReply::json(R"({"state":"ready"})"));
        DialogAnswerer answerer(500);
        // Set before the check starts, because the question comes up while waitUntil runs the
        // event loop and the test function itself cannot press anything then.
        answerer.pressButton(answer);
        ConnectionTest test;
        Outcomes outcomes(test);
        // Set once for both checks of this test. The second urlExists runs without setting it
        // again, which shows that the first one did not change it for good.
        test.set_ssl_check(false);
        const QString base = server.baseUrl().toString();
        test.set_urls(base, base);
        test.urlExists(base, kCheck, 60000, true);
        QVERIFY(waitUntil([&] { return outcomes.total() > 0; }, 30000));
        QVERIFY(waitUntil([&] { return !test.is_running(); }, 5000));
        QCOMPARE(outcomes.total(), 1);
        if (expected == "connected") {
            QCOMPARE(outcomes.at(0).result, Result::Connected);
        } else {
            QCOMPARE(outcomes.at(0).result, Result::CertificateRefused);
            QCOMPARE(outcomes.at(0).message, expected);
        }
        // The refused first request and the one sent with the question.
        QCOMPARE(test.attempts(), 2);
        QCOMPARE(answerer.count(), 1);
        QCOMPARE(answerer.last().answer, answer);

        // The question was that check's own: the next one starts as it was
        // set, the platform's refusal first. An accepted certificate stays
        // accepted and passes at once; a refused one is asked about again.
        answerer.pressButton(answer);
        test.urlExists(base, kCheck, 60000, true);
        QVERIFY(waitUntil([&] { return outcomes.total() > 1; }, 30000));
        QVERIFY(waitUntil([&] { return !test.is_running(); }, 5000));
        QCOMPARE(outcomes.total(), 2);
        QCOMPARE(outcomes.at(1).result, outcomes.at(0).result);
        // attempts() starts anew with each urlExists: after an acceptance it falls from 2 to 1,
        // and after a refusal it is 2 again, not 4. The answerer's count runs on across both
        // checks.
        QCOMPARE(test.attempts(), expected == "connected" ? 1 : 2);
        QCOMPARE(answerer.count(), expected == "connected" ? 1 : 2);
    }

    // One deadline covers the check and its re-test with the question, and
    // the time the user takes to answer is not counted in it.
    void the_deadline_waits_for_the_answer_not_for_the_server_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<int>("result");
        QTest::newRow("answered after the deadline would have passed") << "answers" << int(Result::Connected);
        QTest::newRow("silent after the answer") << "silent" << int(Result::TimedOut);
    }

    void the_deadline_waits_for_the_answer_not_for_the_server()
    {
        QFETCH(QString, server);
        QFETCH(int, result);
        // Scaled for slow machines together with the reading time, which is derived from it, so
        // the ratio of the two stays 2 to 1.
        const int deadline = scaled(1500);
        const TestCert &cert = TestCertificates::instance().selfSigned();
        TestHttpServer peer;
        QVERIFY(peer.listen(QHostAddress::LocalHost, cert.certPath, cert.keyPath));
        peer.on("POST", kCheck, server == "answers" ? HttpReply::json(R"({"state":"ready"})") : HttpReply::stalled());
        DialogAnswerer answerer(500);
        // The user reads the question for twice the deadline, then accepts.
        answerer.custom([deadline](QWidget *dialog) {
            // With a factor of 1 this is 3000 ms against a deadline of 1500 ms. If reading time
            // were counted, the "answers" row would end as TimedOut instead of Connected.
            spin(deadline * 2);
            for (QAbstractButton *button : dialog->findChildren<QAbstractButton *>())
                if (DialogAnswerer::withoutMnemonic(button->text()) == QLatin1String("Oui")) {
                    button->click();
                    // Stops at the first match: the click may close the dialog, and its other
                    // buttons must not be touched after that.
                    return;
                }
        });
        ConnectionTest test;
        Outcomes outcomes(test);
        test.set_ssl_check(false);
        const QString base = peer.baseUrl().toString();
        test.set_urls(base, base);
        test.urlExists(base, kCheck, deadline, true);
        QVERIFY(waitUntil([&] { return outcomes.total() > 0; }, scaled(30000)));
        QVERIFY(waitUntil([&] { return !test.is_running(); }, 5000));
        spin(200);
        QCOMPARE(outcomes.total(), 1);
        QCOMPARE(int(outcomes.at(0).result), result);
        // Two requests in both rows, the refused one and the one sent with the question. The
        // silent row therefore times out in the second, after the user accepted.
        QCOMPARE(test.attempts(), 2);
        QCOMPARE(answerer.count(), 1);
    }

    void only_answering_servers_count_as_checked()
    {
        TestHttpServer server;
        // A loopback address of its own: the list of tested servers is static, so a port used by
        // an earlier test on the usual address could make the first is_tested_server call true.
        QVERIFY(server.listen(QHostAddress(QStringLiteral("127.0.0.7"))));
        server.on("POST", kCheck, HttpReply::json(R"({"state":"ready"})"));
        ConnectionTest test;
        Outcomes outcomes(test);
        const QUrl base = server.baseUrl();
        QVERIFY(!ConnectionTest::is_tested_server(base));
        test.urlExists(base.toString(), kCheck, 5000, false);
        QVERIFY(waitUntil([&] { return outcomes.count(Result::Connected) == 1; }, 5000));
        // Path and query play no part in the comparison, while the next two addresses show that
        // another port or another scheme makes it another server.
        QVERIFY(ConnectionTest::is_tested_server(QUrl(base.toString() + "/index.php?x=1")));
        QUrl other = base;
        other.setPort(base.port() + 1);
        QVERIFY(!ConnectionTest::is_tested_server(other));
        QUrl secure = base;
        secure.setScheme("https");
        QVERIFY(!ConnectionTest::is_tested_server(secure));
    }

    void a_client_certificate_request_from_a_checked_server_is_recognised()
    {
        // The engine names the peer asking for a client certificate by host
        // and port only, without a scheme.
        TestCertificates &certs = TestCertificates::instance();
        BuiltinCertificateAuthority::replace({certs.ca().certificate});
        TestHttpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, certs.server().chainPath, certs.server().keyPath));
        server.on("POST", kCheck, HttpReply::json(R"({"state":"ready"})"));
        // Clears what earlier tests recorded, so the match on host and port further down can come
        // only from this check.
        ConnectionTest::forget_tested_servers();
        ConnectionTest test;
        Outcomes outcomes(test);
        test.set_ssl_check(true);
        test.urlExists(server.baseUrl().toString(), kCheck, 5000, true);
        // The result is kept in a variable so that restore() runs first: a failing QVERIFY returns
        // from the function, and the replaced authority would stay in force for the tests after
        // it.
        const bool answered = waitUntil([&] { return outcomes.total() > 0; }, 10000);
        BuiltinCertificateAuthority::restore();
        QVERIFY(answered);
        QCOMPARE(outcomes.count(Result::Connected), 1);

        // With no scheme given, host and port alone decide, and the https server just checked is
        // found. A scheme that is given and differs does count, as the test before this one shows.
        QUrl peer;
        peer.setHost(QStringLiteral("127.0.0.1"));
        peer.setPort(server.baseUrl().port());
        QVERIFY(peer.scheme().isEmpty());
        QVERIFY(ConnectionTest::is_tested_server(peer));
        peer.setPort(server.baseUrl().port() + 1);
        QVERIFY(!ConnectionTest::is_tested_server(peer));
    }
};

OSTREL_TEST(TestConnectionTest)
#include "tst_connection_test.moc"
