/*
 * Checks when a certificate saved with a favourite lets a connection through without asking. Each
 * row stores a favourite, saves a different part of the certificate's identity with it, reads the
 * favourite back and hands its expiry and fingerprint to a NetworkRavevuManager. A request to a
 * local TLS server then either brings the page or is refused, which shows that both values must
 * match.
 */
#include "FavoritesFixture.h"

#include "settings/FavorisInfo.h"
#include "settings/NetworkRavevuManager.h"
#include "settings/Settings.h"
#include "support/TestCertificates.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"

#include <QNetworkReply>
#include <QSignalSpy>
#include <QtTest>

using ostrel::test::TestCertificates;
using ostrel::test::TestHttpServer;

// A certificate the user accepted and saved for a favourite, carried from
// the store to a network manager as the connection page does, against a
// real TLS server on loopback.
class TestFavorisCertificate : public QObject
{
    Q_OBJECT
private slots:
    void saved_certificate_passes_silently_data()
    {
        QTest::addColumn<QString>("saved");
        QTest::addColumn<bool>("passes");
        QTest::newRow("expiry and fingerprint of this certificate") << "both" << true;
        QTest::newRow("expiry only, as older files hold it") << "expiry" << false;
        QTest::newRow("same expiry, another certificate") << "other" << false;
        QTest::newRow("nothing saved") << "none" << false;
    }

    void saved_certificate_passes_silently()
    {
        QFETCH(QString, saved);
        TestCertificates &certs = TestCertificates::instance();
        // Self-signed, so ordinary verification cannot accept it: a request that passes does so
        // because of the saved values.
        const ostrel::test::TestCert &cert = certs.selfSigned();
        QVERIFY(!cert.isNull());
        TestHttpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, cert.chainPath, cert.keyPath));
        server.on("GET", "/index.php", ostrel::test::HttpReply::ok("page"));

        favtest::StoreDir dir;
        const QString key = QStringLiteral("0-127.0.0.1-ops");
        {
            // The block ends this Settings object before the favourite is read, so the values come
            // back through a new one.
            Settings store;
            store.insert_favoris("Cam", "127.0.0.1", "ops", server.urlString("/index.php"), "");
            const QString expiry = NetworkRavevuManager::expiry_text(cert.certificate);
            // "other" saves the right expiry with the fingerprint of a different certificate, so
            // only the fingerprint can cause its refusal. "none" matches no branch and leaves both
            // values unset.
            if (saved == QLatin1String("both"))
                QCOMPARE(store.set_serv_ssl_certificate(key, expiry, QString::fromLatin1(cert.sha256)), 0);
            else if (saved == QLatin1String("other"))
                QCOMPARE(store.set_serv_ssl_certificate(key, expiry, QString::fromLatin1(certs.server().sha256)), 0);
            else if (saved == QLatin1String("expiry"))
                store.set_serv_ssl_expiration_date(key, expiry);
        }

        const FavorisInfo favourite = Settings().get_favoris(key);
        NetworkRavevuManager manager;
        manager.set_ssl_check(false); // no dialog: a refusal shows as ssl_error
        manager.set_ssl_expiration_date(favourite.ssl_expiration_date);
        manager.set_ssl_fingerprint(favourite.ssl_fingerprint);
        // Connected before the request starts, so that no refusal is missed.
        QSignalSpy refused(&manager, &NetworkRavevuManager::ssl_error);
        QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(favourite.url)));
        QVERIFY(ostrel::test::waitUntil([reply] { return reply->isFinished(); }, 10000));
        QFETCH(bool, passes);
        QCOMPARE(reply->error() == QNetworkReply::NoError, passes);
        // A refusal must be reported exactly once, and an accepted certificate must not be
        // reported at all.
        QCOMPARE(refused.count(), passes ? 0 : 1);
        if (passes)
            QCOMPARE(reply->readAll(), QByteArray("page"));
        reply->deleteLater();
    }
};

OSTREL_TEST(TestFavorisCertificate)
#include "tst_favoris_certificate.moc"
