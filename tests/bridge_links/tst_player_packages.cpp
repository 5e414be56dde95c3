/*
 * Checks which player packages are taken from a store's reply and which are refused. Local test
 * servers answer POST /cgi-bin/diviv with JSON holding packages under numbered keys; the loader
 * turns it into the list the export dialog shows, and the dialog turns the ticked boxes into
 * downloads with an address and a digest. The refusal of plain http is checked for DownloadBinary
 * as well, and the digest request on strings alone. Functions ending in _data fill the rows that
 * Qt Test feeds to the function of the same name.
 */
#include "tests/update/LoopbackStore.h"

#include "bridge/PlayerPackageLoader.h"
#include "downloads/DownloadMultiItems_Presentation.h"
#include "export/ExportWithOptionsDialog.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"
#include "update/DownloadBinary.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

using namespace ostrel::test;

namespace {

// Sixty-four hex digits, the length of a SHA-256, sixteen of them in upper case: the digest read
// back from the dialog must have kept its case.
const QString kSha = QStringLiteral("0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef");

// One package of the store's reply. The link comes before the url in the parameters, unlike in the
// JSON. The values go in through a single arg() call, which fills all places in one pass, so a %1
// inside a value is left alone. Nothing is escaped: a value must hold no quote or backslash.
QString entry(const QString &name, const QString &arch, const QString &link, const QString &url = QString(),
              const QString &sha = kSha)
{
    return QStringLiteral("{\"name\":\"%1\",\"url\":\"%2\",\"arch\":\"%3\",\"sha256\":\"%4\",\"size\":\"2048\","
                          "\"download_link\":\"%5\"}")
        .arg(name, url, arch, sha, link);
}

} // namespace

// The player builds offered with a raw download: looked up in the connected
// server's store, offered only from that server and with a digest to check.
class TestPlayerPackages : public QObject
{
    Q_OBJECT
private slots:
    void store_packages_offered_with_their_digest()
    {
        LoopbackStore store;
        QVERIFY(store.isValid());
        // The store's own port on another host, so it is the host that sets this package apart.
        const QString other = QStringLiteral("https://127.0.0.2:%1/dl/other.zip").arg(store.server.port());
        // Three of the six are expected in the dialog: 3 is the Windows setup, 4 lies on another
        // host and 5 has a digest of two characters.
        store.server.on("POST", "/cgi-bin/diviv",
                        HttpReply::json(QStringLiteral("{\"kwreturncode\":0,\"1\":%1,\"2\":%2,\"3\":%3,\"4\":%4,\"5\":%5,"
                                                       "\"6\":%6}")
                                            .arg(entry("player_3.4.6_22DID.dmg", "Macos/64", "/dl/mac.dmg"),
                                                 entry("player_3.4.6_22DID_linux.zip", "linux/64", "/dl/linux.zip"),
                                                 entry("player_3.4.6_setup.exe", "Windows/64", "/dl/setup.exe"),
                                                 entry("player_3.4.6_elsewhere.zip", "linux/64", "", other),
                                                 entry("player_3.4.6_nodigest.zip", "linux/64", "/dl/nd.zip", "",
                                                       "ab"),
                                                 entry("player_3.4.6_20LTS_linux.zip", "linux/64", "/dl/l20.zip"))
                                            .toUtf8()));
        // Capturing starts before the loader runs, so that the refusals it logs are caught.
        LogCapture logs;
        const PlayerPackageLoader loader(store.server.baseUrl().toString());

        // Through the export options dialog, the way the page bridge runs it.
        QTemporaryDir target;
        ExportWithOptionsDialog dialog(nullptr);
        dialog.setOptionsLoader(loader);
        dialog.show();
        QVERIFY(waitUntil([&] { return dialog.isLoaded(); }, 20000));
        QStringList offered;
        for (QCheckBox *box : dialog.listedBoxes())
            offered << box->property("name").toString();
        // The order counts too, and it is not the reply's: package 6 comes before package 2.
        QCOMPARE(offered, QStringList({"player_3.4.6_22DID.dmg", "player_3.4.6_20LTS_linux.zip",
                                       "player_3.4.6_22DID_linux.zip"}));
        auto *picker = dialog.findChild<QFileDialog *>();
        picker->setDirectory(target.path());
        // QFileDialog makes accept() protected, so it is reached through QDialog, where it is
        // public; the call is virtual and still runs the file dialog's own version.
        static_cast<QDialog *>(picker)->accept();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));

        const QList<ExportWithOptionsDialog::SelectedDownload> chosen = dialog.selectedDownloads();
        // No box was touched, so this is the dialog's own choice: one of the three offered.
        QCOMPARE(chosen.size(), 1);
        QCOMPARE(chosen.first().name, QStringLiteral("player_3.4.6_22DID_linux.zip"));
        QCOMPARE(chosen.first().sha256, kSha);
        const QUrl url = chosen.first().url;
        // The reply gave only a path, so this also checks that it was resolved against the store.
        // The query is taken off first because it holds the token, whose length is checked apart.
        QCOMPARE(url.adjusted(QUrl::RemoveQuery), store.server.url("/dl/linux.zip"));
        const QString token = QUrlQuery(url).queryItemValue("token");
        QCOMPARE(token.size(), 64);
        QCOMPARE(dialog.selection().packageUrls().value(chosen.first().name), url.toString(QUrl::FullyEncoded));

        QVERIFY(logs.contains("[WARN] JSInterface :: player packages :: not on the connected server, not offered :: "
                              "https://127.0.0.2"));
        QVERIFY(logs.contains("[WARN] JSInterface :: player packages :: no SHA-256 to check it against, not offered :: "
                              "player_3.4.6_nodigest.zip"));
        QVERIFY(!logs.contains(token));
    }

    // The form carries the store token and the reply the digests: a store
    // reached over plain http is not asked at all.
    void a_store_over_plain_http_is_not_asked_data()
    {
        QTest::addColumn<QString>("scheme");
        // Picks who asks the store: DownloadBinary when true, PlayerPackageLoader when false.
        QTest::addColumn<bool>("resolve");
        QTest::newRow("player packages of an http page") << "http" << false;
        QTest::newRow("upper-case scheme") << "HTTP" << false;
        QTest::newRow("archive's player package") << "http" << true;
    }
    void a_store_over_plain_http_is_not_asked()
    {
        QFETCH(QString, scheme);
        QFETCH(bool, resolve);
        TestHttpServer plain;
        QVERIFY(plain.listen());
        // A package that would be offered over https is ready here, so an empty result comes from
        // the refusal and not from a server with nothing to give.
        plain.on("POST", "/cgi-bin/diviv",
                 HttpReply::json(QStringLiteral("{\"kwreturncode\":0,\"1\":%1}")
                                     .arg(entry("player_3.4.6_22DID_linux.zip", "linux/64", "/dl/linux.zip"))
                                     .toUtf8()));
        const QString base = scheme + QStringLiteral("://127.0.0.1:%1").arg(plain.port());
        LogCapture logs;
        if (resolve) {
            DownloadBinary client(QStringLiteral("3.4.6_22DID"), QStringLiteral("KWPLAYER"), nullptr);
            UpdateAsset asset;
            QVERIFY(!client.resolveStoreDownloadUrl(base + "/cgi-bin/diviv", &asset));
        } else {
            QVERIFY(PlayerPackageLoader(base)().isEmpty());
        }
        QCOMPARE(plain.requestCount("/cgi-bin/diviv"), 0);
        QCOMPARE(logs.lines().filter("refused, the store is asked over https only").size(), 1);
    }

    // The digest is asked with a query item of its own, whether or not the
    // address already has a query.
    void the_digest_request_is_a_query_item_data()
    {
        // The item is joined with "?" when there is no query and with "&" when there is one. A
        // bare "?" gets no "&" after it, a fragment stays last, and an address that already asks
        // comes back unchanged, so asking twice adds nothing.
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("asked");
        QTest::newRow("no query") << "https://127.0.0.1/p/player.AppImage"
                                  << "https://127.0.0.1/p/player.AppImage?file_hash=1";
        QTest::newRow("a query") << "https://127.0.0.1/dl?f=1&token=ab" << "https://127.0.0.1/dl?f=1&token=ab&file_hash=1";
        QTest::newRow("empty query") << "https://127.0.0.1/dl?" << "https://127.0.0.1/dl?file_hash=1";
        QTest::newRow("a fragment") << "https://127.0.0.1/dl?f=1#part" << "https://127.0.0.1/dl?f=1&file_hash=1#part";
        QTest::newRow("already asked") << "https://127.0.0.1/dl?file_hash=1" << "https://127.0.0.1/dl?file_hash=1";
    }
    void the_digest_request_is_a_query_item()
    {
        QFETCH(QString, url);
        QFETCH(QString, asked);
        QCOMPARE(DownloadMultiItems_Presentation::with_hash_request(url), asked);
    }

    void silent_store_offers_nothing_data()
    {
        // Three ways of having no package: an HTTP error whose body is not JSON, a success with a
        // kwreturncode other than 0, and a code of 0 with no numbered package.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("error page") << 500 << QByteArray("<html>panne</html>");
        QTest::newRow("refusal") << 200 << QByteArray("{\"kwreturncode\":3}");
        QTest::newRow("no package") << 200 << QByteArray("{\"kwreturncode\":0}");
    }
    void silent_store_offers_nothing()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        LoopbackStore store;
        QVERIFY(store.isValid());
        store.server.on("POST", "/cgi-bin/diviv", HttpReply::withStatus(status, body, "application/json"));
        const PlayerPackageLoader loader(store.server.baseUrl().toString());
        QVERIFY(loader().isEmpty());
        QVERIFY(PlayerPackageLoader(QString())().isEmpty());
    }
};

OSTREL_TEST(TestPlayerPackages)
#include "tst_player_packages.moc"
