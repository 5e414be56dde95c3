/*
 * Checks the rules that decide how a certificate error is judged, and the French texts shown for
 * it, without loading a page. Chains come from TestCertificates and are reduced to a fingerprint,
 * stored under a host and port key, then passed back to assess with a new error. The accepted
 * fingerprints live in a QHash that the test owns and hands to each call, so no state passes from
 * one row to the next. The remaining tests pin the wording and layout of the reason, detail and
 * refusal page texts, where a changed character fails the comparison.
 */
#include "browser/CertificateErrorPolicy.h"
#include "support/TestCertificates.h"
#include "support/TestRegistry.h"

#include <QtTest>

using namespace ostrel::test;

namespace {
// Reads the PEM file in file order, so the server certificate comes first and its issuer, if
// present, follows. The fingerprint and the details text both depend on that order. A file that
// cannot be read gives an empty list, which the policy would treat as an empty chain.
QList<QSslCertificate> chain_of(const TestCert &cert)
{
    return QSslCertificate::fromPath(cert.chainPath);
}
} // namespace

// The decision rules with certificates made by openssl: the same bytes the
// engine hands over in a certificate error's chain.
class TestCertificatePolicy : public QObject
{
    Q_OBJECT
private slots:
    void key_names_host_and_port_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("key");
        QTest::newRow("no port means 443") << "https://127.0.0.1/main.php" << "127.0.0.1:443";
        QTest::newRow("explicit 443") << "https://127.0.0.1:443/img.png" << "127.0.0.1:443";
        QTest::newRow("other port") << "https://127.0.0.1:8443/x" << "127.0.0.1:8443";
        QTest::newRow("host case") << "https://LocalHost/x" << "localhost:443";
        QTest::newRow("secure socket") << "wss://127.0.0.1/x" << "127.0.0.1:443";
    }
    void key_names_host_and_port()
    {
        QFETCH(QString, url);
        QFETCH(QString, key);
        QCOMPARE(CertificateErrorPolicy::key_of(QUrl(url)), key);
    }

    void fingerprint_is_the_server_certificate_digest()
    {
        auto &certs = TestCertificates::instance();
        const QList<QSslCertificate> chain = chain_of(certs.server());
        QCOMPARE(chain.size(), 2); // server, then its issuer
        const QByteArray fingerprint = CertificateErrorPolicy::fingerprint_of(chain);
        // The fingerprint is the raw 32-byte SHA-256 digest, not its text. Its hex form is
        // therefore 64 lower-case digits, which is what the next comparison expects.
        QCOMPARE(fingerprint.size(), 32);
        QCOMPARE(fingerprint.toHex(), certs.server().sha256);
        // An empty chain gives an empty fingerprint instead of the digest of nothing, so that
        // callers can tell that there is no certificate to remember.
        QVERIFY(CertificateErrorPolicy::fingerprint_of({}).isEmpty());
    }

    void decision_follows_the_remembered_fingerprint_data()
    {
        QTest::addColumn<QString>("remembered"); // certificate accepted before for 127.0.0.1:443, or none
        QTest::addColumn<QString>("presented");  // certificate of the new error, "" for an empty chain
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("known");
        QTest::addColumn<bool>("rotated");
        QTest::addColumn<QString>("mode");
        // With nothing remembered, the code alone sets the mode: -201, -208, -211 and -218 give a
        // warning, while -200, -202 and a code outside the list such as -299 give danger. An
        // unlisted code thus falls on the strict side.
        QTest::newRow("first expired: warning") << "" << "expired" << "https://127.0.0.1/" << -201 << false << false << "warning";
        QTest::newRow("first unknown authority: danger") << "" << "selfSigned" << "https://127.0.0.1/" << -202 << false << false << "danger";
        QTest::newRow("first wrong name: danger") << "" << "wrongHost" << "https://127.0.0.1/" << -200 << false << false << "danger";
        QTest::newRow("weak key: warning") << "" << "server" << "https://127.0.0.1/" << -211 << false << false << "warning";
        QTest::newRow("weak signature: warning") << "" << "server" << "https://127.0.0.1/" << -208 << false << false << "warning";
        QTest::newRow("obsolete TLS: warning") << "" << "server" << "https://127.0.0.1/" << -218 << false << false << "warning";
        QTest::newRow("unlisted code: danger") << "" << "server" << "https://127.0.0.1/" << -299 << false << false << "danger";
        QTest::newRow("same certificate, port implied") << "server" << "server" << "https://127.0.0.1/a" << -202 << true << false << "danger";
        QTest::newRow("same certificate, other port asks again") << "server" << "server" << "https://127.0.0.1:8443/" << -202 << false << false << "danger";
        // Code -201 alone is a warning, as in the first row. Here an entry exists for the key and
        // its fingerprint differs, so the error counts as rotated and the mode is raised to
        // danger.
        QTest::newRow("rotated mild code is danger") << "server" << "rotated" << "https://127.0.0.1/" << -201 << false << true << "danger";
        // An entry exists, but an empty chain has no fingerprint to compare with it. It must count
        // neither as a match nor as a change, so the mode stays the one that -201 gives by itself.
        QTest::newRow("empty chain never known") << "server" << "" << "https://127.0.0.1/" << -201 << false << false << "warning";
    }
    void decision_follows_the_remembered_fingerprint()
    {
        QFETCH(QString, remembered);
        QFETCH(QString, presented);
        QFETCH(QString, url);
        QFETCH(int, code);
        auto &certs = TestCertificates::instance();
        // Turns the names used in the rows into chains. The empty name, like a misspelt one, falls
        // through to an empty chain, so a typing mistake in a row would silently test the empty
        // chain case.
        auto pick = [&certs](const QString &name) -> QList<QSslCertificate> {
            if (name == "server") return chain_of(certs.server());
            if (name == "rotated") return chain_of(certs.rotated());
            if (name == "expired") return chain_of(certs.expired());
            if (name == "selfSigned") return chain_of(certs.selfSigned());
            if (name == "wrongHost") return chain_of(certs.wrongHost());
            return {};
        };
        // The store starts empty for each row. It gets one entry, under the default https port,
        // just when the row names a remembered certificate.
        QHash<QString, QByteArray> accepted;
        if (!remembered.isEmpty())
            CertificateErrorPolicy::remember_acceptance(accepted, "127.0.0.1:443",
                                                        CertificateErrorPolicy::fingerprint_of(pick(remembered)));
        const auto a = CertificateErrorPolicy::assess(accepted, QUrl(url), code, pick(presented));
        QTEST(a.known, "known");
        QTEST(a.rotated, "rotated");
        QTEST(CertificateErrorPolicy::mode_text(a.mode), "mode");
    }

    // One key holds one fingerprint: accepting b after a leaves b alone. The rotated certificate
    // is then known, and going back to the first one counts as a rotation although it was accepted
    // earlier.
    void acceptance_replaces_and_empty_fingerprint_stores_nothing()
    {
        auto &certs = TestCertificates::instance();
        QHash<QString, QByteArray> accepted;
        // Storing an empty fingerprint would leave an entry that stands for no certificate, so the
        // call must leave the map untouched.
        CertificateErrorPolicy::remember_acceptance(accepted, "h:443", QByteArray());
        QVERIFY(accepted.isEmpty());
        const QByteArray a = CertificateErrorPolicy::fingerprint_of(chain_of(certs.server()));
        const QByteArray b = CertificateErrorPolicy::fingerprint_of(chain_of(certs.rotated()));
        CertificateErrorPolicy::remember_acceptance(accepted, "h:443", a);
        CertificateErrorPolicy::remember_acceptance(accepted, "h:443", b);
        QCOMPARE(accepted.value("h:443"), b);
        QVERIFY(CertificateErrorPolicy::assess(accepted, QUrl("https://h/"), -202, chain_of(certs.rotated())).known);
        QVERIFY(CertificateErrorPolicy::assess(accepted, QUrl("https://h/"), -202, chain_of(certs.server())).rotated);
    }

    void reasons_in_french_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("-200") << -200 << "Le nom du certificat ne correspond pas au site.";
        QTest::newRow("-201") << -201 << "Le certificat est expiré ou pas encore valide.";
        QTest::newRow("-202") << -202 << "L'autorité de certification n'est pas reconnue.";
        QTest::newRow("-203") << -203 << "Le certificat contient des erreurs.";
        QTest::newRow("-206") << -206 << "Le certificat a été révoqué.";
        QTest::newRow("-207") << -207 << "Le certificat est invalide.";
        QTest::newRow("-208") << -208 << "Algorithme de signature trop faible.";
        QTest::newRow("-211") << -211 << "Clé de chiffrement trop faible.";
        QTest::newRow("-218") << -218 << "Version SSL/TLS obsolète.";
        // Code -204 has no sentence of its own and must get the general one, never an empty text.
        QTest::newRow("unlisted") << -204 << "Le certificat de sécurité n'a pas pu être validé.";
    }
    void reasons_in_french()
    {
        QFETCH(int, code);
        QTEST(certificate_error_text(code), "text");
    }

    void details_name_the_server_certificate()
    {
        auto &certs = TestCertificates::instance();
        const TestCert &server = certs.server();
        const QString text = certificate_details_text(QStringLiteral("ERR_CERT_AUTHORITY_INVALID"), chain_of(server));
        const QStringList lines = text.split('\n');
        QCOMPARE(lines.at(0), QString("Détail technique : ERR_CERT_AUTHORITY_INVALID"));
        QCOMPARE(lines.at(1), QString());
        QCOMPARE(lines.at(2), QString("--- Certificat ---"));
        QCOMPARE(lines.at(3), QString("Émis pour : 127.0.0.1 (Ostrel Test)"));
        // Just the start of the line is compared, since the issuer's organisation in the brackets
        // is not fixed by this test.
        QVERIFY2(lines.at(4).startsWith("Émis par : Ostrel Test Root CA ("), qPrintable(lines.at(4)));
        QCOMPARE(lines.at(5), "Valide du : " + server.certificate.effectiveDate().toString(Qt::ISODate));
        QCOMPARE(lines.at(6), "Valide jusqu'au : " + server.certificate.expiryDate().toString(Qt::ISODate));
        QCOMPARE(lines.at(7), "N° de série : " + QString::fromLatin1(server.certificate.serialNumber()));
        QCOMPARE(lines.at(8), QString("Empreinte SHA-256 :"));
        QCOMPARE(lines.at(9).toLatin1(), server.sha256WithColons().toUpper());
        // Ten lines also means no trailing line break, because one would add an empty eleventh
        // part.
        QCOMPARE(lines.size(), 10);
    }

    void details_without_certificate_and_unnamed_fields()
    {
        QCOMPARE(certificate_details_text("desc", {}),
                 QString("Détail technique : desc\n\nInformations du certificat indisponibles."));
        // With the organisation cleared, both names lack that field. The placeholder brings its
        // own brackets and is put inside those of the line, hence the doubled ones in the expected
        // text.
        CertRecipe recipe;
        recipe.organization.clear();
        recipe.issuer.clear(); // self-signed, no organisation anywhere
        const TestCert &bare = TestCertificates::instance().make("bare-no-org", recipe);
        const QString text = certificate_details_text("d", chain_of(bare));
        QVERIFY2(text.contains("Émis pour : 127.0.0.1 ((non renseigné))"), qPrintable(text));
        QVERIFY2(text.contains("Émis par : 127.0.0.1 ((non renseigné))"), qPrintable(text));
    }

    void refusal_page_escapes_and_counts()
    {
        QCOMPARE(CertificateErrorPolicy::blocked_detail(1), QString("La connexion à cette ressource a été bloquée."));
        QCOMPARE(CertificateErrorPolicy::blocked_detail(4), QString("4 ressources ont été bloquées sur cette page."));
        // The inputs hold "%2" and "%3" on purpose. If the page were filled by chained arg calls,
        // a "%2" inside an inserted value would be taken for the next place marker; here both must
        // come out as typed. The markup and quotes check the HTML escaping in the same pass.
        const QString html = CertificateErrorPolicy::blocked_page_html("<img src=x onerror=alert(1)>", "a & b %2", "%3 \"q\"");
        QVERIFY(html.startsWith("<!DOCTYPE html><html lang=\"fr\"><head><meta charset=\"utf-8\"><title>Connexion bloquée</title>"));
        QVERIFY(html.contains("<code>&lt;img src=x onerror=alert(1)&gt;</code>"));
        QVERIFY(html.contains("<strong>Raison :</strong> a &amp; b %2<br><strong>Détail :</strong> %3 &quot;q&quot;</div>"));
        QVERIFY(!html.contains("<img"));
    }
};

OSTREL_TEST(TestCertificatePolicy)
#include "tst_certificate_policy.moc"
