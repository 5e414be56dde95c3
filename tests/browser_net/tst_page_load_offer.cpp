/*
 * Plays the whole update offer against a local HTTPS server: a page load triggers the store
 * request, the offered package is downloaded onto a nearly full disk, and later loads show whether
 * the offer returns. The order matters, because the three loads share the flags kept by
 * Http_singleton and DownloadBinary as well as the cumulative counts of dialogs, requests and log
 * lines. Dialogs are answered by rules set before the load that raises them. Progress is read from
 * those counts, so each step waits for a total and not for a single event.
 */
#include "ViewFixture.h"
#include "app/BuiltinCertificateAuthority.h"
#include "app/Http_singleton.h"
#include "support/CheckedServer.h"
#include "support/DialogAnswerer.h"
#include "support/LogCapture.h"
#include "support/SmallDisk.h"
#include "support/TestCertificates.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"
#include "update/DownloadBinary.h"

#include <QCryptographicHash>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

using namespace ostrel::test;

namespace {

const QString kDangerAccept = QString::fromUtf8("J'accepte le risque (déconseillé)");

// Keeps the texts of the boxes with exactly this title, in the order they were seen. Earlier boxes
// stay in the list, so its size is a running total over the whole test.
QStringList boxTexts(const DialogAnswerer &answerer, const QString &title)
{
    QStringList texts;
    for (const DialogAnswerer::Seen &seen : answerer.seen())
        if (seen.title == title)
            texts << seen.text;
    return texts;
}

} // namespace

// The update offer a user meets: a server page loaded in a view, the view
// asking the checked server's store on its own.
class TestPageLoadOffer : public QObject
{
    Q_OBJECT
private slots:
    // A package saved onto a full disk (a real tmpfs with 200 KiB left) at a
    // server page's load: the box says the next page load offers it again,
    // and the view's next load does; once shown, the loads after it ask
    // nothing.
    void a_page_load_offers_again_what_a_full_disk_cut()
    {
        QTemporaryDir mountPoint;
        QVERIFY(mountPoint.isValid());
        // The disk has 4 MiB (4 << 20 bytes) in all. Where it cannot be mounted the test is
        // skipped instead of failed.
        SmallDisk disk(4 << 20, mountPoint.path());
        if (!disk.mounted())
            QSKIP(qPrintable(disk.why()));
        QVERIFY(disk.fill(200 * 1024));
        auto &certs = TestCertificates::instance();
        BuiltinCertificateAuthority::replace({certs.ca().certificate});
        // The checked flag and the list of offers outlive a test in the same process. Left over
        // from another test, they could stop the first load from asking the store.
        Http_singleton::instance()->set_update_checked(false);
        DownloadBinary::forgetOffers();
        // A failing QVERIFY returns from the function at once, so the clean-up sits in a scope
        // guard that runs on that path too. Without it, the test authority and the flags would
        // leak into later tests.
        const auto restore = qScopeGuard([] {
            Http_singleton::instance()->set_update_checked(false);
            DownloadBinary::forgetOffers();
            BuiltinCertificateAuthority::restore();
        });
        TestHttpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, certs.server().chainPath, certs.server().keyPath));
        const QByteArray port = QByteArray::number(server.port());
        // The session values are written into the page's script, and the port can be spliced in
        // only because the server is already listening by now.
        server.on("GET", "/index.php",
                  HttpReply::html("<html><head><title>Serveur</title><script>var kwusersession = JSON.stringify("
                                  "{sessionid: 's-1', user_login: 'operateur', server_address: '127.0.0.1',"
                                  " server_proto: 'https', server_port: '"
                                  + port + "'});</script></head><body>x</body></html>"));
        const QByteArray package(1 << 20, 'p');
        // The announced digest is that of the complete package, so a cut file could not pass for a
        // good one.
        const QString sha = QString::fromLatin1(QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex());
        server.on("POST", "/cgi-bin/diviv",
                  HttpReply::json(QStringLiteral("{\"1\":{\"name\":\"c-3.6.0-22DID.zip\",\"url\":\"\","
                                                 "\"arch\":\"linux/64\",\"sha256\":\"%1\",\"size\":\"2048\","
                                                 "\"download_link\":\"%2\"}}")
                                      .arg(sha, server.urlString(QStringLiteral("/p/c-3.6.0-22DID.zip")))
                                      .toUtf8()));
        // The package is 1048576 bytes, sent as 300000 and then 748576. The first part alone is
        // larger than the 204800 bytes left free, so the disk fills before the download ends.
        server.on("GET", "/p/c-3.6.0-22DID.zip", HttpReply::slow({package.left(300000), package.mid(300000)}, 20));
        QVERIFY(passConnectionCheck(server, 15000));

        DialogAnswerer answerer(30000);
        // The boxes appear while the test is waiting inside the load or waitUntil, where it cannot
        // answer them itself, so the answers are set up beforehand.
        answerer.pressButton(kDangerAccept, QStringLiteral("ALERTE"));
        answerer.accept(QStringLiteral("Version disponible"));
        answerer.chooseFile(disk.file_path(QStringLiteral("c.zip")));
        answerer.accept(QStringLiteral("Mise à jour non installée"));
        browsernet::ViewFixture f;
        LogCapture logs;

        // The view's own check: offered, saved onto the full disk, cut.
        QVERIFY(f.load(server.url("/index.php")));
        // The failure box is the last step of the chain. Once it is there, the offer, the request
        // and the state of the disk can be checked without further waiting.
        QVERIFY(waitUntil([&] { return boxTexts(answerer, QStringLiteral("Mise à jour non installée")).size() == 1; },
                          30000));
        QVERIFY(logs.contains("[INFO] Web View :: loadFinished :: check for update on :: "
                              + server.urlString(QStringLiteral("/cgi-bin/diviv"))));
        const QString told = boxTexts(answerer, QStringLiteral("Mise à jour non installée")).first();
        QVERIFY2(told.contains(QStringLiteral("disque plein")), qPrintable(told));
        QVERIFY2(told.endsWith(QStringLiteral("La mise à jour vous sera proposée à nouveau au prochain "
                                              "chargement de la page.")),
                 qPrintable(told));
        QCOMPARE(boxTexts(answerer, QStringLiteral("Mise à jour disponible")).size(), 1);
        // Only the filler may be left: a partial package would keep the disk full and make the
        // next attempt fail as well.
        QCOMPARE(disk.names(), QStringList{SmallDisk::filler_name()});

        // The next page load offers it again, as the box said.
        answerer.reject(QStringLiteral("Version disponible"));
        QVERIFY(f.load(server.url("/index.php")));
        // The total is 2 because the offer from the first load is still counted.
        QVERIFY(waitUntil([&] { return boxTexts(answerer, QStringLiteral("Mise à jour disponible")).size() == 2; },
                          20000));
        const QString offer = boxTexts(answerer, QStringLiteral("Mise à jour disponible")).last();
        QVERIFY2(offer.contains(QStringLiteral("Version disponible : 3.6.0")), qPrintable(offer));
        QCOMPARE(server.requestCount("/cgi-bin/diviv"), 2);

        // Shown and declined: the load after it asks nothing.
        QVERIFY(f.load(server.url("/index.php")));
        const QString read = "[INFO] Web View :: loadFinished :: get server_port " + QString::fromLatin1(port);
        // This line is logged once per load, so a count of 3 shows that the third load has read
        // the page's session values and reached the point where a check could start.
        QVERIFY(waitUntil([&] { return logs.count(read) == 3; }, 15000));
        // A request that must not happen cannot be waited for. The short pause gives an unwanted
        // one time to arrive before the counts are compared with the earlier 2.
        QTest::qWait(scaled(300));
        QCOMPARE(server.requestCount("/cgi-bin/diviv"), 2);
        QCOMPARE(boxTexts(answerer, QStringLiteral("Mise à jour disponible")).size(), 2);
        QCOMPARE(disk.names(), QStringList{SmallDisk::filler_name()});
    }
};

OSTREL_TEST(TestPageLoadOffer)
#include "tst_page_load_offer.moc"
