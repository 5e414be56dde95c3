/*
 * Checks the shared test certificates twice: by reading their fields, and by serving them over
 * HTTPS on the loopback address to real clients. Certificates come from one TestCertificates
 * instance, whose file paths feed both TestHttpServer and curl's --cacert option. The good server
 * certificate must satisfy curl and QNetworkAccessManager once they are given the test CA. The
 * faulty ones must be refused by a verifying curl before any request is counted, yet work when
 * curl skips verification.
 */
#include "support/TestCertificates.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslKey>
#include <QtTest>

#include <memory>

using namespace ostrel::test;

namespace {

// The curl command line, as a separate process would reach the server.
int curlCli(const QStringList &args, QByteArray *out = nullptr)
{
    QProcess p;
    // -sS hides the progress meter but keeps error messages, which go to stderr, so the captured
    // stdout holds just the reply body. curl's own 10 s limit runs out before the 15 s wait below,
    // so a stalled transfer normally ends with curl's exit code, not with -1.
    p.start(QStringLiteral("curl"), QStringList{"-sS", "--max-time", "10"} + args);
    if (!p.waitForFinished(15000)) {
        p.kill();
        // Reaps the killed process, so that QProcess is not destroyed while it still runs.
        p.waitForFinished(1000);
        return -1;
    }
    if (out)
        *out = p.readAllStandardOutput();
    return p.exitCode();
}

} // namespace

class TestCertificatesHarness : public QObject
{
    Q_OBJECT
private slots:
    void usual_set_has_the_promised_names_and_dates()
    {
        auto &certs = TestCertificates::instance();
        const TestCert &ca = certs.ca();
        const TestCert &server = certs.server();
        QVERIFY(!ca.isNull());
        QVERIFY(!server.isNull());
        QCOMPARE(server.certificate.issuerInfo(QSslCertificate::CommonName), ca.certificate.subjectInfo(QSslCertificate::CommonName));
        QCOMPARE(server.sha256.size(), 64);
        // A SHA-256 digest has 32 bytes: 64 hex digits, and with 31 colons between the pairs 95
        // characters.
        QCOMPARE(server.sha256WithColons().size(), 95);
        const auto sans = server.certificate.subjectAlternativeNames();
        QVERIFY(sans.values(QSsl::IpAddressEntry).contains("127.0.0.1"));
        QVERIFY(sans.values(QSsl::DnsEntry).contains("localhost"));

        const QDateTime now = QDateTime::currentDateTimeUtc();
        QVERIFY(certs.expired().certificate.expiryDate() < now);
        QVERIFY(certs.notYetValid().certificate.effectiveDate() > now);
        QVERIFY(certs.selfSigned().certificate.isSelfSigned());
        QVERIFY(certs.wrongHost().certificate.subjectAlternativeNames().values(QSsl::IpAddressEntry).contains("127.0.0.2"));
        // A different issuer name means the test CA cannot vouch for this certificate, which the
        // refusal test below relies on.
        QVERIFY(certs.rotated().certificate.issuerInfo(QSslCertificate::CommonName)
                != server.certificate.issuerInfo(QSslCertificate::CommonName));
        // Cached: the same object comes back.
        QCOMPARE(&certs.server(), &server);
    }

    void custom_issuer_and_markers()
    {
        auto &certs = TestCertificates::instance();
        const TestCert &maker = certs.makeCa("maker", "PELBRIN Root CA", "PELBRIN SAS");
        QVERIFY(!maker.isNull());
        CertRecipe recipe;
        // Refers to the name passed to makeCa above, not to the CA's common name, so that CA is
        // made first.
        recipe.issuer = "maker";
        recipe.commonName = "cam-17";
        recipe.dnsSans = {"cam17.marker.example"};
        const TestCert &cam = certs.make("maker-cam", recipe);
        QVERIFY(!cam.isNull());
        QCOMPARE(cam.certificate.issuerInfo(QSslCertificate::CommonName), QStringList{"PELBRIN Root CA"});
        QCOMPARE(cam.certificate.issuerInfo(QSslCertificate::Organization), QStringList{"PELBRIN SAS"});
        QVERIFY(cam.certificate.subjectAlternativeNames().values(QSsl::DnsEntry).contains("cam17.marker.example"));

        CertRecipe rsa;
        rsa.rsa = true;
        const TestCert &rsaCert = certs.make("rsa", rsa);
        QCOMPARE(rsaCert.certificate.publicKey().algorithm(), QSsl::Rsa);
        QCOMPARE(certs.server().certificate.publicKey().algorithm(), QSsl::Ec);
    }

    void https_server_is_trusted_through_the_test_ca()
    {
        auto &certs = TestCertificates::instance();
        TestHttpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, certs.server().chainPath, certs.server().keyPath));
        QVERIFY(server.url("/").toString().startsWith("https://127.0.0.1:"));
        server.on("GET", "/s", HttpReply::ok("secure"));

        QByteArray body;
        // curlCli blocks this thread without running its event loop, so the server has to answer
        // from outside that loop.
        QCOMPARE(curlCli({"--cacert", certs.ca().certPath, server.urlString("/s")}, &body), 0);
        QCOMPARE(body, QByteArray("secure"));
        // Not trusted without the CA.
        QVERIFY(curlCli({server.urlString("/s")}) != 0);

        QNetworkAccessManager nam;
        QNetworkRequest request(server.url("/s"));
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        // Replaces the CA list for this request, so the system's root certificates play no part in
        // the result.
        conf.setCaCertificates({certs.ca().certificate});
        request.setSslConfiguration(conf);
        // Declared after the manager and so destroyed before it; the manager, as the reply's
        // parent, would otherwise delete it first.
        std::unique_ptr<QNetworkReply> reply(nam.get(request));
        QVERIFY(waitUntil([&] { return reply->isFinished(); }, 10000));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->readAll(), QByteArray("secure"));
        QVERIFY(server.lastRequest().secure);
    }

    // Qt Test calls this _data function first, then runs the test of the same name once per row.
    void bad_certificates_are_refused_by_a_strict_client_data()
    {
        QTest::addColumn<QString>("which");
        QTest::newRow("expired") << "expired";
        QTest::newRow("not yet valid") << "not-yet-valid";
        QTest::newRow("self-signed") << "self-signed";
        QTest::newRow("wrong host") << "wrong-host";
        QTest::newRow("rotated") << "rotated";
    }
    void bad_certificates_are_refused_by_a_strict_client()
    {
        QFETCH(QString, which);
        auto &certs = TestCertificates::instance();
        // A row name not matched here falls through to the rotated certificate, so a new row needs
        // its own branch.
        const TestCert &cert = which == "expired"         ? certs.expired()
                               : which == "not-yet-valid" ? certs.notYetValid()
                               : which == "self-signed"   ? certs.selfSigned()
                               : which == "wrong-host"    ? certs.wrongHost()
                                                          : certs.rotated();
        QVERIFY(!cert.isNull());
        TestHttpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, cert.chainPath, cert.keyPath));
        server.on("GET", "/s", HttpReply::ok("secure"));
        QVERIFY(curlCli({"--cacert", certs.ca().certPath, server.urlString("/s")}) != 0);
        // curl checks the host name after the handshake, so only the other refusals abort it.
        if (which != "wrong-host")
            QVERIFY(waitUntil([&] { return server.tlsHandshakeFailures() > 0; }, 5000));
        // Must come before the -k call, whose request does reach the server.
        QCOMPARE(server.requestCount(), 0);
        // A client that accepts anything still gets through.
        QByteArray body;
        // -k turns verification off; success here shows that the server was up and that the
        // certificate caused the refusal above.
        QCOMPARE(curlCli({"-k", server.urlString("/s")}, &body), 0);
        QCOMPARE(body, QByteArray("secure"));
    }
};

OSTREL_TEST(TestCertificatesHarness)
#include "tst_certificates.moc"
