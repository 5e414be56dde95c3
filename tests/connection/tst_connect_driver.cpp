#include "connection/Connect.h"
#include "connection/ConnectionTest.h"
#include "support/HandshakeRefusingPeer.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"

#include <QSignalSpy>
#include <QtTest>

using namespace ostrel::test;

namespace {
const QString kCheck = QStringLiteral("/bin/kwservercheck.php");
const QString kFallback = QStringLiteral("/cgi-bin/kwapictrl");

// A driver and what it says: the address it opens, or an error. In what is
// typed, as in the port field, "%1" is the test server's port.
struct Driven
{
    Connect driver;
    QSignalSpy three{&driver, qOverload<QString, QString, bool>(&Connect::server_connection)};
    QSignalSpy errors{&driver, &Connect::error};

    // True once the driver said one or the other.
    bool connectTo(const QString &typed, const QString &portField, const QString &port, bool https, int timeoutMs)
    {
        driver.goConnect(QString(typed).replace(QLatin1String("%1"), port),
                         QString(portField).replace(QLatin1String("%1"), port), QString(), QString(), https);
        return waitUntil([&] { return three.count() + errors.count() > 0; }, timeoutMs);
    }
};
}

class TestConnectDriver : public QObject
{
    Q_OBJECT
private slots:
    void first_path_answers_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("five_values");
        QTest::newRow("plain") << QByteArray(R"({"state":"ready"})") << false;
        QTest::newRow("connection type only") << QByteArray(R"({"connection_type":"x"})") << false;
        QTest::newRow("vpn domain") << QByteArray(R"({"vpn_domain":"v.example","kwappprotection":"1"})") << true;
    }

    void first_path_answers()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, five_values);
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("POST", kCheck, HttpReply::json(reply));
        Connect driver;
        QSignalSpy three(&driver, qOverload<QString, QString, bool>(&Connect::server_connection));
        QSignalSpy five(&driver, qOverload<QString, QString, bool, QString, bool>(&Connect::server_connection));
        QSignalSpy errors(&driver, &Connect::error);
        driver.goConnect("127.0.0.1", QString::number(server.port()), "user", "pw", false);
        QVERIFY(waitUntil([&] { return three.count() + five.count() > 0; }, 5000));
        const QString address = "http://127.0.0.1:" + QString::number(server.port());
        QSignalSpy &spy = five_values ? five : three;
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.first().at(0).toString(), address);
        QCOMPARE(spy.first().at(1).toString(), address);
        QCOMPARE(errors.count(), 0);
        QCOMPARE(server.requestCount(kFallback), 0);
        QVERIFY(!server.lastRequest().body.contains("pw"));
    }

    // A pasted address: its scheme and port are taken, not tested as a host
    // named "https"; a path after the host is where the session opens.
    void typed_schemes_are_read_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("portField");
        QTest::addColumn<bool>("httpsAsked");
        QTest::addColumn<QString>("opened");
        QTest::newRow("scheme and port") << "http://127.0.0.1:%1" << "443" << true << "http://127.0.0.1:%1";
        QTest::newRow("capital scheme, port field") << "HTTP://127.0.0.1" << "%1" << true << "http://127.0.0.1:%1";
        QTest::newRow("trailing slash") << "http://127.0.0.1:%1/" << "" << true << "http://127.0.0.1:%1";
        QTest::newRow("a path") << "http://127.0.0.1:%1/site/index.php" << "443" << true
                                << "http://127.0.0.1:%1/site/index.php";
        QTest::newRow("host and path, no scheme") << "127.0.0.1/site/" << "%1" << false << "http://127.0.0.1:%1/site";
        QTest::newRow("blanks around") << "  http://127.0.0.1:%1  " << "" << true << "http://127.0.0.1:%1";
        QTest::newRow("capital scheme and a path") << "HTTP://127.0.0.1:%1/x" << "443" << true << "http://127.0.0.1:%1/x";
        QTest::newRow("a login before the host") << "op:pw5ecret@127.0.0.1" << "%1" << false << "http://127.0.0.1:%1";
        QTest::newRow("a login in a pasted address") << "http://op:pw5ecret@127.0.0.1:%1/" << "" << true
                                                     << "http://127.0.0.1:%1";
    }
    void typed_schemes_are_read()
    {
        QFETCH(QString, typed);
        QFETCH(QString, portField);
        QFETCH(bool, httpsAsked);
        QFETCH(QString, opened);
        ostrel::test::LogCapture logged;
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("POST", kCheck, HttpReply::json(R"({"state":"ready"})"));
        const QString port = QString::number(server.port());
        Driven d;
        QVERIFY(d.connectTo(typed, portField, port, httpsAsked, 5000));
        QCOMPARE(d.errors.count(), 0);
        QCOMPARE(server.requestCount(kCheck), 1);
        QCOMPARE(d.three.first().at(0).toString(), opened.arg(port));
        QVERIFY(!logged.lines().join(QLatin1Char('\n')).contains(QLatin1String("pw5ecret")));
    }

    // A port typed after the host without a scheme is the port asked for,
    // over the port field, for an IPv4 address as for a bracketed IPv6 one.
    void host_and_port_without_scheme_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("opened");
        QTest::newRow("IPv4") << "127.0.0.1" << "127.0.0.1:%1" << "http://127.0.0.1:%1";
        QTest::newRow("IPv4, blanks around") << "127.0.0.1" << " 127.0.0.1:%1 " << "http://127.0.0.1:%1";
        QTest::newRow("IPv6") << "::1" << "[::1]:%1" << "http://[::1]:%1";
    }
    void host_and_port_without_scheme()
    {
        QFETCH(QString, address);
        QFETCH(QString, typed);
        QFETCH(QString, opened);
        TestHttpServer server;
        if (!server.listen(QHostAddress(address), 0))
            QSKIP("no loopback address of this family here");
        server.on("POST", kCheck, HttpReply::json(R"({"state":"ready"})"));
        const QString port = QString::number(server.port());
        Driven d;
        QVERIFY(d.connectTo(typed, QStringLiteral("80"), port, false, 5000));
        QCOMPARE(d.errors.count(), 0);
        QCOMPARE(server.requestCount(kCheck), 1);
        QCOMPARE(d.three.first().at(0).toString(), opened.arg(port));
        QCOMPARE(d.driver.getPort(), port);
    }

    // An address that reads as no host and port is refused and said: no
    // empty address checked and logged, nothing contacted, one error.
    void odd_host_and_port_are_refused_data()
    {
        QTest::addColumn<QString>("typed");
        for (const char *typed : {"127.0.0.1:", ":8443", "127.0.0.1:99999", "127.0.0.1:65536", "127.0.0.1:0",
                                  "127.0.0.1:abc", "[::1", "[::1]:", "[::1]:99999", "[::1]x:%1", "127.0.0.1:%1:%1",
                                  "1.2.3.4:-1", "http://127.0.0.1:99999/"})
            QTest::newRow(typed) << QString::fromUtf8(typed);
    }
    void odd_host_and_port_are_refused()
    {
        QFETCH(QString, typed);
        ostrel::test::LogCapture logged;
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("POST", kCheck, HttpReply::json(R"({"state":"ready"})"));
        const QString port = QString::number(server.port());
        Driven d;
        QVERIFY(d.connectTo(typed, port, port, false, 10000));
        QCOMPARE(d.three.count(), 0);
        QCOMPARE(d.errors.count(), 1);
        QCOMPARE(server.requestCount(kCheck) + server.requestCount(kFallback), 0);
        QVERIFY(logged.contains("address or port not read as a host and port"));
        for (const QString &line : logged.lines())
            QVERIFY2(!line.endsWith(QLatin1String("Check Connect ")) && !line.endsWith(QLatin1String(":: url :: ")),
                     qPrintable(line));
    }

    // Typed forms that do name a host and port: read, the typed port first.
    void host_forms_that_read_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("opened");
        QTest::newRow("a login before host:port") << "user@127.0.0.1:%1" << "http://127.0.0.1:%1";
        QTest::newRow("a name and port") << "localhost:%1" << "http://localhost:%1";
        QTest::newRow("leading zeros in the port") << "127.0.0.1:00%1" << "http://127.0.0.1:%1";
        QTest::newRow("a bare IPv6 address") << "::1" << "http://[::1]:%1";
    }
    void host_forms_that_read()
    {
        QFETCH(QString, typed);
        QFETCH(QString, opened);
        TestHttpServer server;
        QVERIFY(server.listen(QHostAddress(opened.contains("[::1]") ? QStringLiteral("::1") : QStringLiteral("127.0.0.1")), 0));
        server.on("POST", kCheck, HttpReply::json(R"({"state":"ready"})"));
        const QString port = QString::number(server.port());
        Driven d;
        QVERIFY(d.connectTo(typed, port, port, false, 10000));
        QCOMPARE(d.errors.count(), 0);
        QCOMPARE(d.three.first().at(0).toString(), opened.arg(port));
    }

    // Another scheme is no server: said at once, nothing looked up under
    // the scheme's name.
    void other_schemes_are_refused()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("POST", kCheck, HttpReply::json(R"({"state":"ready"})"));
        Connect driver;
        QSignalSpy errors(&driver, &Connect::error);
        QSignalSpy three(&driver, qOverload<QString, QString, bool>(&Connect::server_connection));
        driver.goConnect(QStringLiteral("ftp://127.0.0.1:%1").arg(server.port()), QString::number(server.port()),
                         QString(), QString(), false);
        // Told before any look-up starts, and only once.
        QCOMPARE(errors.count(), 1);
        QTest::qWait(200);
        QCOMPARE(errors.count(), 1);
        QCOMPARE(three.count(), 0);
        QCOMPARE(server.requestCount(kCheck), 0);
    }

    void a_failing_first_path_falls_back_once()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("POST", kCheck, HttpReply::notFound());
        server.on("POST", kFallback, HttpReply::notFound());
        Connect driver;
        QSignalSpy errors(&driver, &Connect::error);
        driver.goConnect("127.0.0.1", QString::number(server.port()), QString(), QString(), false);
        QVERIFY(waitUntil([&] { return errors.count() > 0; }, 5000));
        QVERIFY(waitUntil([&] { return !driver.connection_test()->is_running(); }, 5000));
        QCOMPARE(errors.count(), 1);
        QCOMPARE(driver.getErrorMessage(), QStringLiteral("Serveur injoignable, connexion impossible."));
        QCOMPARE(server.requestCount(kCheck), 1);
        QCOMPARE(server.requestCount(kFallback), 1);
        QVERIFY(QRegularExpression("^key=[0-9a-f]{32}&kwctrl=apicheck$").match(QString::fromUtf8(server.requests(kFallback).first().body)).hasMatch());
    }

    // An https address whose port answers plain HTTP (a web server on port
    // 80): both paths fail as unreachable, one error is said and the check
    // ends; it does not start again for ever.
    void https_to_a_plain_http_port_ends_in_one_error()
    {
        HandshakeRefusingPeer server(HandshakeRefusingPeer::Mode::PlainHttp);
        QVERIFY(server.listen());
        Connect driver;
        QSignalSpy errors(&driver, &Connect::error);
        QSignalSpy three(&driver, qOverload<QString, QString, bool>(&Connect::server_connection));
        driver.goConnect("127.0.0.1", QString::number(server.port()), QString(), QString(), true);
        QVERIFY(waitUntil([&] { return errors.count() > 0; }, 30000));
        QVERIFY(waitUntil([&] { return !driver.connection_test()->is_running(); }, 5000));
        QCOMPARE(errors.count(), 1);
        QCOMPARE(three.count(), 0);
        QCOMPARE(driver.getErrorMessage(), QStringLiteral("Serveur injoignable, connexion impossible."));
        QVERIFY2(server.connectionCount() <= 2, QByteArray::number(server.connectionCount()).constData());
    }

    void an_empty_first_reply_shows_no_error_while_the_fallback_answers()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("POST", kCheck, HttpReply::ok());
        server.on("POST", kFallback, HttpReply::json(R"({"state":"ready"})"));
        Connect driver;
        QSignalSpy three(&driver, qOverload<QString, QString, bool>(&Connect::server_connection));
        QSignalSpy errors(&driver, &Connect::error);
        driver.goConnect("127.0.0.1", QString::number(server.port()), QString(), QString(), false);
        QVERIFY(waitUntil([&] { return three.count() > 0; }, 5000));
        QVERIFY(waitUntil([&] { return !driver.connection_test()->is_running(); }, 5000));
        QCOMPARE(errors.count(), 0);
        QVERIFY(driver.getErrorMessage().isEmpty());
    }

    void connecting_twice_wires_each_outcome_once()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("POST", kCheck, HttpReply::json(R"({"state":"ready"})"));
        Connect driver;
        QSignalSpy three(&driver, qOverload<QString, QString, bool>(&Connect::server_connection));
        driver.goConnect("127.0.0.1", QString::number(server.port()), QString(), QString(), false);
        QVERIFY(waitUntil([&] { return three.count() == 1; }, 5000));
        driver.goConnect("127.0.0.1", QString::number(server.port()), QString(), QString(), false);
        QVERIFY(waitUntil([&] { return three.count() >= 2; }, 5000));
        QVERIFY(waitUntil([&] { return !driver.connection_test()->is_running(); }, 5000));
        QCOMPARE(three.count(), 2);
    }

    void the_scheme_follows_the_https_choice_not_the_port()
    {
        Connect driver;
        TestHttpServer server;
        QVERIFY(server.listen());
        driver.goConnect("127.0.0.1", QString::number(server.port()), QString(), QString(), false);
        QCOMPARE(driver.getServeur(), QStringLiteral("127.0.0.1"));
        QVERIFY(server.waitForRequests(kCheck, 1, 5000));
        QVERIFY(!server.requests(kCheck).first().secure);
    }
};

OSTREL_TEST(TestConnectDriver)
#include "tst_connect_driver.moc"
