/*
 * Fetches a page over HTTPS from a loopback server to pin down which certificates
 * NetworkRavevuManager lets through when no user is asked, and checks the static helpers that turn
 * certificates into text and bytes. Each network test prepares a certificate, sets up a manager
 * and hands both to fetch(), which does one GET and returns the result together with the signals
 * seen on the way. The list of built-in authorities is static state shared by the tests: it has to
 * be replaced before the fetch, and cleanup() puts it back.
 */
#include "BuildSecrets.h"
#include "app/BuiltinCertificateAuthority.h"
#include "settings/NetworkRavevuManager.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"
#include "support/TestCertificates.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"
#include "tests/settings/NetworkTestKit.h"

#include <QProcess>
#include <QSslCertificateExtension>
#include <QtTest>

#include <memory>

using namespace ostrel::test;

namespace {

// Appends the marker as the end of the DNS name: "cam-1" becomes "cam-1." followed by the marker.
// The value is read from BuildSecrets, so the test certificates follow the build.
QString appliance_name(const QString &host)
{
    return host + QLatin1Char('.') + QString::fromLatin1(BuildSecrets::applianceDnsMarker);
}

// The first argument is the name by which a CertRecipe picks its issuer, so this has to run before
// a recipe with issuer "maker" is made into a certificate.
const TestCert &maker_ca()
{
    return TestCertificates::instance().makeCa(QStringLiteral("maker"), QStringLiteral("PELBRIN Root CA"),
                                               QStringLiteral("PELBRIN"));
}

QByteArray subject_key_id(const QSslCertificate &ca)
{
    for (const QSslCertificateExtension &ext : ca.extensions()) {
        if (ext.oid() == QLatin1String("2.5.29.14"))
            return NetworkRavevuManager::extension_value_to_bytes(ext.value());
    }
    return {};
}

// An authority that claims the maker's key identifier but holds another key:
// a certificate it signs names the maker's CA yet cannot verify against it.
QSslCertificate lookalike_of(const QSslCertificate &real, const QString &dir)
{
    // openssl takes an explicit identifier as hex pairs with colons: the bytes 0a 1b become
    // "0a:1b".
    const QString hex = QString::fromLatin1(subject_key_id(real).toHex(':'));
    QProcess p;
    p.setWorkingDirectory(dir);
    // openssl writes its complaints to standard error; merged, they reach the readAll() of the
    // warning below.
    p.setProcessChannelMode(QProcess::MergedChannels);
    // Makes a self-signed CA with a fresh P-256 key. The subject repeats the names given in
    // maker_ca(), so name and key identifier both agree with the real authority and the key alone
    // differs. Without -nodes openssl would ask for a pass phrase and hang until the time limit.
    p.start(QStringLiteral("openssl"),
            {"req", "-x509", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", "lookalike.key", "-out", "lookalike.pem", "-days", "30", "-subj",
             "/CN=PELBRIN Root CA/O=PELBRIN", "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "subjectKeyIdentifier=" + hex});
    // A missing openssl also ends here, since waitForFinished() returns false for a process that
    // never started. The caller gets a null certificate and has to check for it.
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        qWarning("lookalike CA: %s", p.readAll().constData());
        return {};
    }
    return QSslCertificate::fromPath(dir + QStringLiteral("/lookalike.pem")).value(0);
}

} // namespace

class TestTlsPolicy : public QObject
{
    Q_OBJECT
    std::unique_ptr<TempHome> m_home;

    struct Outcome
    {
        // The defaults are also what fetch() returns when the server cannot listen. Tests that
        // expect a refusal want exactly one ssl_error, so a server that failed to start is not
        // mistaken for a refused certificate.
        bool ok = false;
        int sslErrorSignals = 0;
        int stopTimerSignals = 0;
    };

    Outcome fetch(const TestCert &cert, NetworkRavevuManager &manager)
    {
        TestHttpServer server;
        if (!server.listen(QHostAddress::LocalHost, cert.chainPath, cert.keyPath))
            return {};
        server.on("GET", "/", HttpReply::ok("in"));
        // The spies must exist before the request: the signals are emitted while get_and_wait()
        // runs, and a spy made later would count 0.
        QSignalSpy sslError(&manager, &NetworkRavevuManager::ssl_error);
        QSignalSpy stopTimer(&manager, &NetworkRavevuManager::stop_timer);
        std::unique_ptr<QNetworkReply> reply(get_and_wait(manager, server.url("/")));
        Outcome o;
        // The body has to equal the one registered for "/" above, so a reply that ends without
        // error but with other content does not count as success.
        o.ok = reply->isFinished() && reply->error() == QNetworkReply::NoError && reply->readAll() == "in";
        o.sslErrorSignals = int(sslError.count());
        o.stopTimerSignals = int(stopTimer.count());
        return o;
    }

private slots:
    // Qt Test calls init() and cleanup() around every data row, not just every test function, so
    // each row starts with a new home.
    void init() { m_home = std::make_unique<TempHome>(); }
    void cleanup()
    {
        // Runs after failed rows too, so an authority list put in by one row cannot decide the
        // outcome of the next.
        BuiltinCertificateAuthority::restore();
        m_home.reset();
    }

    void key_identifier_forms_give_the_same_bytes_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray three("\x0a\x1b\x2c", 3);
        QTest::newRow("colon text") << QVariant(QStringLiteral("0A:1B:2C")) << three;
        QTest::newRow("plain hex") << QVariant(QStringLiteral("0a1b2c")) << three;
        QTest::newRow("hex bytes with blanks") << QVariant(QByteArray(" 0a:1b:2c \n")) << three;
        // Three hex digits do not pair up into bytes, so the text itself is expected back.
        QTest::newRow("odd length kept") << QVariant(QStringLiteral("0a1")) << QByteArray("0a1");
        // Text that is not hex still loses its colons: "zz:yy" gives the four characters "zzyy".
        QTest::newRow("not hex kept") << QVariant(QStringLiteral("zz:yy")) << QByteArray("zzyy");
        QTest::newRow("empty") << QVariant(QString()) << QByteArray();
    }

    void key_identifier_forms_give_the_same_bytes()
    {
        QFETCH(QVariant, value);
        QFETCH(QByteArray, bytes);
        QCOMPARE(NetworkRavevuManager::extension_value_to_bytes(value), bytes);
    }

    void authority_key_identifier_matches_its_issuer_only()
    {
        TestCertificates &certs = TestCertificates::instance();
        QVERIFY(NetworkRavevuManager::check_aki_ski_match(certs.server().certificate, {certs.ca().certificate}));
        // The issuer may stand anywhere in the list: here it comes second, after an authority that
        // does not match. An empty list matches nothing. Only identifiers are compared, not
        // signatures, as the "forged" variant further down shows.
        QVERIFY(NetworkRavevuManager::check_aki_ski_match(certs.server().certificate,
                                                          {certs.secondCa().certificate, certs.ca().certificate}));
        QVERIFY(!NetworkRavevuManager::check_aki_ski_match(certs.server().certificate, {certs.secondCa().certificate}));
        QVERIFY(!NetworkRavevuManager::check_aki_ski_match(certs.server().certificate, {}));
    }

    void expiry_text_and_fingerprint()
    {
        const TestCert &server = TestCertificates::instance().server();
        // The text is in UTC with a 24-hour clock, so it does not shift with the machine's time
        // zone: 2 January 2030, 03:04:05 UTC reads "20300102030405".
        QCOMPARE(NetworkRavevuManager::expiry_text(server.certificate),
                 server.certificate.expiryDate().toUTC().toString(QStringLiteral("yyyyMMddhhmmss")));
        QCOMPARE(NetworkRavevuManager::fingerprint(server.certificate).toLatin1(), server.sha256);
        // A null certificate gives an empty text, the value for which ssl_dialog_text() drops its
        // fingerprint paragraph.
        QVERIFY(NetworkRavevuManager::fingerprint(QSslCertificate()).isEmpty());
    }

    void dialog_text_and_host_line()
    {
        QCOMPARE(NetworkRavevuManager::ssl_dialog_text(QStringLiteral("e1\ne2"), QStringLiteral("ab12")),
                 QStringLiteral("Erreurs SSL :\n\ne1\ne2\n\nSHA256 fingerprint: ab12\n\n"
                                "Voulez vous tout de même vous connecter ?"));
        // Without a peer certificate the fingerprint paragraph is left out.
        QCOMPARE(NetworkRavevuManager::ssl_dialog_text(QStringLiteral("e1"), QString()),
                 QStringLiteral("Erreurs SSL :\n\ne1\n\nVoulez vous tout de même vous connecter ?"));
        QCOMPARE(NetworkRavevuManager::ssl_host_text(QUrl(QStringLiteral("https://127.0.0.5:8443/x"))),
                 QStringLiteral("127.0.0.5:8443"));
        // A URL without a port keeps the -1 that QUrl::port() returns; the https default 443 is
        // not filled in.
        QCOMPARE(NetworkRavevuManager::ssl_host_text(QUrl(QStringLiteral("https://127.0.0.5/x"))),
                 QStringLiteral("127.0.0.5:-1"));
    }

    void without_checking_errors_are_reported_not_asked_data()
    {
        QTest::addColumn<QString>("which");
        QTest::newRow("self-signed") << "selfSigned";
        QTest::newRow("expired") << "expired";
        QTest::newRow("wrong host") << "wrongHost";
        QTest::newRow("not yet valid") << "notYetValid";
    }

    void without_checking_errors_are_reported_not_asked()
    {
        QFETCH(QString, which);
        TestCertificates &certs = TestCertificates::instance();
        // A name that matches none of the comparisons falls through to notYetValid(), so a new
        // data row needs its own branch here.
        const TestCert &cert = which == "selfSigned" ? certs.selfSigned()
            : which == "expired"                      ? certs.expired()
            : which == "wrongHost"                    ? certs.wrongHost()
                                                      : certs.notYetValid();
        BuiltinCertificateAuthority::replace({certs.ca().certificate});
        NetworkRavevuManager manager;
        const Outcome o = fetch(cert, manager);
        QVERIFY(!o.ok);
        // Without checking, a refusal shows as one ssl_error and no stop_timer. With checking on,
        // tst_tls_dialog.cpp expects the reverse, because a question is put to the user.
        QCOMPARE(o.sslErrorSignals, 1);
        QCOMPARE(o.stopTimerSignals, 0);
        QVERIFY(!manager.get_ssl_accepted());
    }

    void registered_expiry_accepts_that_certificate_data()
    {
        QTest::addColumn<bool>("registerIt");
        QTest::addColumn<QString>("fingerprint");
        QTest::addColumn<bool>("accepted");
        const QString own = QString::fromLatin1(TestCertificates::instance().selfSigned().sha256);
        // Acceptance needs both values to fit: the expiry text and the fingerprint of the
        // certificate the server shows. The rows below each leave out or change at least one of
        // them.
        QTest::newRow("registered") << true << own << true;
        // The expiry text alone is shared by every certificate renewed that
        // day: without the saved fingerprint it accepts nothing.
        QTest::newRow("expiry without fingerprint") << true << QString() << false;
        QTest::newRow("fingerprint of another certificate")
            << true << QString::fromLatin1(TestCertificates::instance().server().sha256) << false;
        QTest::newRow("nothing registered") << false << QString() << false;
    }

    void registered_expiry_accepts_that_certificate()
    {
        QFETCH(bool, registerIt);
        QFETCH(QString, fingerprint);
        QFETCH(bool, accepted);
        const TestCert &cert = TestCertificates::instance().selfSigned();
        const QString expiry = NetworkRavevuManager::expiry_text(cert.certificate);
        LogCapture logs;
        NetworkRavevuManager manager;
        if (registerIt)
            manager.set_ssl_expiration_date(expiry);
        // Called in every row, with a null string where no fingerprint was saved, so the expiry
        // setter is the only call that registerIt switches.
        manager.set_ssl_fingerprint(fingerprint);
        const Outcome o = fetch(cert, manager);
        QCOMPARE(o.ok, accepted);
        QCOMPARE(o.sslErrorSignals, accepted ? 0 : 1);
        // Both dates are logged whether or not the certificate is accepted. The two spaces after
        // "registered" belong to the expected text.
        QVERIFY(logs.contains(QStringLiteral("[INFO] Network controller :: ssl errors :: certificate expiration date :: ")
                              + expiry));
        QVERIFY(logs.contains(QStringLiteral("[INFO] Network controller :: ssl errors :: registered  expiration date :: ")
                              + (registerIt ? expiry : QString())));
    }

    void maker_appliances_are_accepted_only_when_genuine_data()
    {
        QTest::addColumn<QString>("variant");
        QTest::addColumn<bool>("accepted");
        // The first row is the model; each later one departs from it in a single respect, so a
        // refusal can be traced to that one condition.
        QTest::newRow("genuine") << "genuine" << true;
        QTest::newRow("also an IP name") << "ip" << false;
        QTest::newRow("issuer spelt Pelbrin") << "pelbrin" << false;
        QTest::newRow("no marker in its names") << "nomarker" << false;
        QTest::newRow("expired") << "expired" << false;
        QTest::newRow("not yet valid") << "future" << false;
        QTest::newRow("signed by a lookalike key") << "forged" << false;
        QTest::newRow("no built-in authority") << "noca" << false;
    }

    void maker_appliances_are_accepted_only_when_genuine()
    {
        QFETCH(QString, variant);
        QFETCH(bool, accepted);
        TestCertificates &certs = TestCertificates::instance();
        const TestCert &maker = maker_ca();
        // The issuer has to exist before a recipe names it. Its names differ from the maker's in
        // upper and lower case only.
        certs.makeCa(QStringLiteral("pelbrin-lower"), QStringLiteral("Pelbrin Root CA"), QStringLiteral("Pelbrin"));

        CertRecipe recipe;
        recipe.issuer = QStringLiteral("maker");
        recipe.commonName = QStringLiteral("cam-1");
        recipe.ipSans = {};
        // Neither name is the loopback address that fetch() listens on, so the genuine certificate
        // has to pass in spite of a host name mismatch.
        recipe.dnsSans = {QStringLiteral("cam-1.local"), appliance_name(QStringLiteral("cam-1"))};
        QList<QSslCertificate> builtin{maker.certificate};
        if (variant == "ip")
            recipe.ipSans = {QStringLiteral("127.0.0.1")};
        else if (variant == "pelbrin")
            recipe.issuer = QStringLiteral("pelbrin-lower");
        else if (variant == "nomarker")
            recipe.dnsSans = {QStringLiteral("cam-1.local")};
        else if (variant == "expired")
            recipe.notBeforeDays = -30, recipe.notAfterDays = -1;
        else if (variant == "future")
            recipe.notBeforeDays = 5, recipe.notAfterDays = 30;
        else if (variant == "noca")
            builtin.clear();
        const TestCert &cert = certs.make(QStringLiteral("appliance-") + variant, recipe);
        QVERIFY(!cert.isNull());
        // The list now holds the authority the recipe names as issuer, so an unknown issuer is not
        // what gets this certificate refused.
        if (variant == "pelbrin")
            builtin = {certs.makeCa(QStringLiteral("pelbrin-lower"), {}, {}).certificate};
        if (variant == "forged") {
            const QSslCertificate lookalike = lookalike_of(maker.certificate, m_home->root());
            QVERIFY(!lookalike.isNull());
            // Makes sure the row tests what it claims: the identifiers agree, so the refusal has
            // to come from the signature.
            QVERIFY(NetworkRavevuManager::check_aki_ski_match(cert.certificate, {lookalike}));
            builtin = {lookalike};
        }
        BuiltinCertificateAuthority::replace(builtin);

        LogCapture logs;
        NetworkRavevuManager manager;
        const Outcome o = fetch(cert, manager);
        QCOMPARE(o.ok, accepted);
        QCOMPARE(o.sslErrorSignals, accepted ? 0 : 1);
        QCOMPARE(o.stopTimerSignals, 0);
        // "reply Host" is logged when the user is asked, as tst_tls_dialog.cpp checks. Its absence
        // shows that the decision was made without a dialog.
        QVERIFY(!logs.contains(QStringLiteral("reply Host")));
        // The static check, given the same list, must agree with what happened on the wire.
        QCOMPARE(NetworkRavevuManager::is_maker_appliance(cert.certificate, builtin), accepted);
    }
};

OSTREL_TEST(TestTlsPolicy)
#include "tst_tls.moc"
