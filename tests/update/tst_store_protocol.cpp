/*
 * Drives DownloadBinary against a LoopbackStore that each test creates for itself, with replies
 * scripted per route, and checks what comes out of it: the request sent, the address or list
 * returned, the boxes shown, the file saved and the log lines. A test sets up the replies and the
 * dialog answers before it calls the client, because the client works through both during the
 * call. Expected tokens are recomputed here from the build secret, then used twice: to check the
 * requests and addresses, and to check that the log does not contain them. Qt Test runs a slot
 * ending in _data first and calls the slot of the same name once per row.
 */
#include "tests/update/LoopbackStore.h"

#include "BuildSecrets.h"
#include "support/DialogAnswerer.h"
#include "support/LogCapture.h"
#include "support/LogDecoding.h"
#include "support/SmallDisk.h"
#include "support/TestRegistry.h"
#include "update/DownloadBinary.h"

#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

using namespace ostrel::test;

namespace {
// The signature expected from the client: SHA-256 over secret, application folder, track and
// stage, joined in that order with no separator. The first argument is the folder given by
// LoopbackStore::folderOf, not the store name, so passing "KWPLAYER" itself would give another
// token.
QString token(const QString &appId, const QString &track, const QString &stage)
{
    return LoopbackStore::toolHex(QStringLiteral("sha256sum"),
                                  (QString::fromLatin1(BuildSecrets::storeSecret) + appId + track + stage).toUtf8());
}

// One package entry of a store reply. The default digest "ab" is enough where nothing is
// downloaded; a test that lets the client save the file has to pass the real SHA-256.
QString entry(const QString &name, const QString &url, const QString &arch, const QString &link = {},
              const QString &sha = QStringLiteral("ab"))
{
    // The link fills %5 although it comes before the digest in the parameter list. A single arg()
    // call with several strings replaces the markers in one pass, so a percent sign inside a value
    // is not expanded again. The size is a quoted string, not a JSON number.
    return QStringLiteral("{\"name\":\"%1\",\"url\":\"%2\",\"arch\":\"%3\",\"sha256\":\"%4\",\"size\":\"2048\",\"download_link\":\"%5\"}")
        .arg(name, url, arch, sha, link);
}
} // namespace

// A server's store endpoint: the signed form, the reply's packages, and the
// look-ups the downloads and the page bridge make through it.
class TestStoreProtocol : public QObject
{
    Q_OBJECT
private slots:
    // The track is the first two numbers of the version, so 3.4.6_22DID gives 3.4, and a DEV stamp
    // moves the stage from STABLE to TESTING. An empty application name stands for the client
    // itself, which the store knows as OSTRELDEDIZA.
    void store_form_names_the_application_and_signs_it_data()
    {
        QTest::addColumn<QString>("appName");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("storeName");
        QTest::addColumn<QString>("track");
        QTest::addColumn<QString>("stage");
        QTest::newRow("the client") << "" << "3.4.6_22DID" << "OSTRELDEDIZA" << "3.4" << "STABLE";
        QTest::newRow("the player, blanks removed") << "KW PLAYER" << "3.4.6_22DID" << "KWPLAYER" << "3.4" << "STABLE";
        QTest::newRow("a stamped build asks for testing") << "" << "3.5.0.DEV202612011230" << "OSTRELDEDIZA" << "3.5"
                                                          << "TESTING";
    }
    // The scripted reply reports success but holds no entry, so the listing comes back empty and
    // the test is about the request alone.
    void store_form_names_the_application_and_signs_it()
    {
        QFETCH(QString, appName);
        QFETCH(QString, version);
        QFETCH(QString, storeName);
        QFETCH(QString, track);
        QFETCH(QString, stage);
        LoopbackStore store;
        QVERIFY(store.isValid());
        store.server.on("POST", "/cgi-bin/diviv", HttpReply::json("{\"kwreturncode\":0}"));
        LogCapture logs;
        DownloadBinary client(version, appName, nullptr);
        // The last argument switches off the fallback to STABLE, so the TESTING row is judged on
        // its own stage. The %20 in the address is there to show that the query is passed on still
        // encoded.
        QVERIFY(!client.listStoreAssets(store.server.urlString("/cgi-bin/diviv?lang=fr%20FR"), nullptr, false, true, false));

        const QString appId = LoopbackStore::folderOf(storeName);
        QCOMPARE(client.appFolderName(), appId);
        const QString expectedToken = token(appId, track, stage);
        QCOMPARE(expectedToken.size(), 64);
        // value(0) gives a default request if none arrived, so a client that sent nothing fails
        // the checks below instead of reading past the end of the list.
        const HttpRequest request = store.server.requests("/cgi-bin/diviv").value(0);
        QVERIFY(request.secure);
        // The store address's own query comes first and unchanged, then the four signed fields in
        // a fixed order. The same string is expected both as the body and as the query of the
        // POST, so a change to one has to be made to the other.
        const QByteArray form = "lang=fr%20FR&app_id=" + appId.toUtf8() + "&app_version=" + track.toUtf8()
                                + "&app_stage=" + stage.toUtf8() + "&token=" + expectedToken.toUtf8();
        QCOMPARE(request.body, form);
        QCOMPARE(request.query.toUtf8(), form);
        QCOMPARE(request.header("content-type"), QByteArray("application/x-www-form-urlencoded"));
        QCOMPARE(request.header("user-agent"), "AutoUpdate/" + version.toUtf8());
        // The stage is logged in clear, while neither the token nor the secret it is made from may
        // appear.
        QVERIFY(logs.contains("[INFO] Download Binary :: kwapps list :: send POST " + stage));
        QVERIFY(!logs.contains(expectedToken));
        QVERIFY(!logs.contains(QString::fromLatin1(BuildSecrets::storeSecret)));
    }

    // Each row gives a reply body, the address expected from it, a log line and the name of the
    // chosen package. An address ending in "token=" is completed with the store's token by the
    // test, and an empty address means that no value is returned.
    void resolve_gives_one_package_address_with_its_token_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("address"); // %1: the store's origin; empty: no value
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("assetName");
        const QString stable = "https://127.0.0.1/dl/";
        // Keys "2" and "10" both hold 3.4.8, and the tie goes to the first key in text order: "0",
        // "10", "2". So 8a under "10" wins, and its download_link /dl/a.zip is used in place of
        // its url. The "info" object has a name but is not taken for a package.
        QTest::newRow("keys 0, 10, 2: the first of the newest, link on the store's origin")
            << QStringLiteral("{\"kwreturncode\":0,\"0\":%1,\"2\":%2,\"10\":%3,\"info\":{\"name\":\"x\"}}")
                   .arg(entry("c-3.4.7-22DID.zip", stable + "7.zip", "linux/64"),
                        entry("c-3.4.8-22DID.zip", stable + "8b.zip", "linux/64", "/other/b.zip"),
                        entry("c-3.4.8-22DID.zip", stable + "8a.zip", "linux/64", "/dl/a.zip"))
                   .toUtf8()
            << "%1/dl/a.zip?token=" << "[INFO] Download Binary :: kwapps POST :: return final :: %1/dl/a.zip"
            << "c-3.4.8-22DID.zip";
        // A missing kwreturncode counts as success. The address already has a token, so the
        // store's is not added, and the log line shows the address without its query.
        QTest::newRow("no return code, direct address keeps its own token")
            << QStringLiteral("{\"5\":%1}").arg(entry("c-3.4.8.zip", stable + "8.zip?token=own", "linux/64")).toUtf8()
            << "https://127.0.0.1/dl/8.zip?token=own"
            << "[INFO] Download Binary :: kwapps POST :: return direct :: https://127.0.0.1/dl/8.zip" << "c-3.4.8.zip";
        // The relative address is resolved from the root of the store's origin, giving /rel/8.zip
        // and not /cgi-bin/rel/8.zip.
        QTest::newRow("direct address relative to the store")
            << QStringLiteral("{\"5\":%1}").arg(entry("c-3.4.8.zip", "rel/8.zip", "linux/64")).toUtf8()
            << "%1/rel/8.zip?token=" << "[INFO] Download Binary :: kwapps POST :: return direct :: %1/rel/8.zip"
            << "c-3.4.8.zip";
        // A reply that is no JSON but a plain address is accepted once the blanks and line end
        // around it are trimmed. There is no entry to describe it, so the asset name stays empty.
        QTest::newRow("bare address") << QByteArray("  https://127.0.0.1/dl/pkg.zip\n")
                                      << "https://127.0.0.1/dl/pkg.zip?token=" << "" << "";
        // Unlike a relative url inside an entry, a bare name without a scheme is not resolved
        // against the store; it counts as no address.
        QTest::newRow("bare file name") << QByteArray("pkg.zip") << ""
                                        << "[WARN] Download Binary :: kwapps POST :: pas d'URL dans la réponse" << "";
        QTest::newRow("return code") << QByteArray("{\"kwreturncode\":3}") << ""
                                     << "[WARN] Download Binary :: kwapps POST :: kwreturncode=3" << "";
        // The code is far above the 64-bit integer limit of about 9.2e18, so it has to be logged
        // as a floating-point number rather than squeezed into an integer.
        QTest::newRow("return code past 64 bits") << QByteArray("{\"kwreturncode\":1.6666666666666666e35}") << ""
                                                  << "[WARN] Download Binary :: kwapps POST :: kwreturncode=1.6666666666666666e+35" << "";
        // An array member is not a package entry, so a reply holding just "list" is reported as
        // having no asset.
        QTest::newRow("no entry") << QByteArray("{\"kwreturncode\":0,\"list\":[]}") << ""
                                  << "[WARN] Download Binary :: kwapps POST :: aucun asset dans la réponse JSON" << "";
        QTest::newRow("empty body") << QByteArray() << ""
                                    << "[WARN] Download Binary :: kwapps POST :: pas d'URL dans la réponse" << "";
        // Entries exist but none is for linux/64, which gives a different warning from a reply
        // with no entry at all.
        QTest::newRow("nothing for this platform")
            << QStringLiteral("{\"1\":%1,\"2\":%2}")
                   .arg(entry("c-3.4.8.exe", stable + "a.exe", "Windows/64"), entry("c-3.4.8.dmg", stable + "a.dmg", "Macos/64"))
                   .toUtf8()
            << "" << "[WARN] Download Binary :: kwapps POST :: aucun binaire compatible" << "";
    }
    void resolve_gives_one_package_address_with_its_token()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, address);
        QFETCH(QString, line);
        QFETCH(QString, assetName);
        LoopbackStore store;
        QVERIFY(store.isValid());
        store.server.on("POST", "/cgi-bin/diviv", HttpReply::ok(body, "application/json"));
        // The origin is known once the store is running, which is why the rows hold %1 in its
        // place.
        const QString origin = store.server.baseUrl().toString();
        const QString storeToken = token(LoopbackStore::folderOf("OSTRELDEDIZA"), "3.4", "STABLE");
        LogCapture logs;
        DownloadBinary client(QStringLiteral("3.4.6_22DID"), nullptr);
        UpdateAsset chosen;
        const std::optional<QUrl> url = client.resolveStoreDownloadUrl(store.server.urlString("/cgi-bin/diviv?x=1"), &chosen);
        if (address.isEmpty()) {
            QVERIFY(!url);
        } else {
            QVERIFY(url);
            QString expected = address.contains("%1") ? address.arg(origin) : address;
            // Rows whose package address brings its own token end in "token=own" and are compared
            // as they stand.
            if (expected.endsWith("token="))
                expected += storeToken;
            QCOMPARE(url->toString(), expected);
        }
        if (!line.isEmpty())
            QVERIFY2(logs.contains(line.contains("%1") ? line.arg(origin) : line), qPrintable(logs.lines().join('\n')));
        // On the failing rows this also checks that the caller's asset is left without a name.
        QCOMPARE(chosen.name, assetName);
        QVERIFY(!logs.contains(storeToken));
    }

    // The form's signature, a secret in the store's address and one in its
    // answer reach the log in no form, also once its Base64 and
    // percent-encoded values are decoded, for a listing and a look-up alike.
    void no_secret_of_the_store_form_reaches_the_log_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("secret");
        // The password is Base64 inside a text that the first row encodes a second time, so
        // finding it in a log line takes two rounds of decoding.
        const QByteArray account = "nonce=n-9|user_login=op|user_password=" + QByteArray("St-Pw-17").toBase64();
        const QString ok = "{\"kwreturncode\":0,\"5\":"
                           + entry("c-3.4.8.zip", "https://127.0.0.1/dl/8.zip", "linux/64") + "}";
        QTest::newRow("kwaccount64 in the store address")
            << "kwaccount64=" + QString::fromLatin1(account.toBase64(QByteArray::Base64UrlEncoding)) << ok.toUtf8()
            << "St-Pw-17";
        // This row looks for the key; the session beside it has a row of its own below.
        QTest::newRow("key and session in the store address")
            << "lang=fr&key=UK-st-41&PHPSESSID=ps-st-2" << ok.toUtf8() << "UK-st-41";
        QTest::newRow("session in the store address") << "PHPSESSID=ps-st-2" << ok.toUtf8() << "ps-st-2";
        QTest::newRow("package address with its own key")
            << "x=1"
            << ("{\"5\":" + entry("c-3.4.8.zip", "https://127.0.0.1/dl/8.zip?key=UK-pkg-63", "linux/64") + "}").toUtf8()
            << "UK-pkg-63";
        // A return code other than 0 makes the client report the reply as failed, and that path
        // must mask the reply's token as well.
        QTest::newRow("token member of the answer")
            << "x=1" << QByteArray(R"({"kwreturncode":3,"token":"tk-st-85"})") << "tk-st-85";
        // The session hides in a member with a harmless name, so masking by member name alone
        // would let it through.
        QTest::newRow("Base64 session in the answer")
            << "x=1" << "{\"kwreturncode\":3,\"info\":\"" + QByteArray("PHPSESSID=ps-st-b64").toBase64() + "\"}"
            << "ps-st-b64";
    }
    // The results of both calls are ignored because some rows hold replies that are refused. What
    // counts is the log that the two calls leave behind.
    void no_secret_of_the_store_form_reaches_the_log()
    {
        QFETCH(QString, query);
        QFETCH(QByteArray, reply);
        QFETCH(QString, secret);
        LoopbackStore store;
        QVERIFY(store.isValid());
        store.server.on("POST", "/cgi-bin/diviv", HttpReply::ok(reply, "application/json"));
        LogCapture logs;
        DownloadBinary client(QStringLiteral("3.4.6_22DID"), nullptr);
        UpdateAsset chosen;
        client.resolveStoreDownloadUrl(store.server.urlString("/cgi-bin/diviv?" + query), &chosen);
        client.listStoreAssets(store.server.urlString("/cgi-bin/diviv?" + query), nullptr, false, true, false);
        // Both calls must have reached the store and been logged; otherwise an empty log would
        // pass the search for secrets.
        QVERIFY(store.server.requests("/cgi-bin/diviv").size() >= 2);
        QVERIFY(logs.contains("[INFO] Download Binary :: kwapps list :: send POST STABLE"));
        // Three values are searched for on each row: the row's own secret, the token computed for
        // STABLE on track 3.4, and the build secret.
        const QStringList found = secretsInLog(
            logs.lines(), {secret, token(LoopbackStore::folderOf("OSTRELDEDIZA"), "3.4", "STABLE"),
                           QString::fromLatin1(BuildSecrets::storeSecret)});
        QVERIFY2(found.isEmpty(), qPrintable(found.join('\n')));
    }

    // The client is a stamped build, so it asks for TESTING first. That reply is empty, and the
    // packages come from the second request, for STABLE.
    void list_filters_deduplicates_and_falls_back_to_stable()
    {
        LoopbackStore store;
        QVERIFY(store.isValid());
        const QString base = "https://127.0.0.1/dl/";
        // Entry 1 matches the platform whatever the letter case. Entry 2 repeats its url and is
        // dropped, so the first name is kept. Entry 3 writes linux-64 with a hyphen, which the
        // filter refuses. Entry 4 is listed by its link instead of its url. Two of the four
        // remain.
        const QByteArray stableBody = QStringLiteral("{\"kwreturncode\":0,\"1\":%1,\"2\":%2,\"3\":%3,\"4\":%4}")
                                          .arg(entry("a-3.5.0.zip", base + "a.zip", "LINUX/64"),
                                               entry("a-copy-3.5.0.zip", base + "a.zip", "linux/64"),
                                               entry("b-3.5.0.zip", base + "b.zip", "linux-64"),
                                               entry("c-3.5.0.zip", base + "c.zip", "linux/64", "/link/c.zip"))
                                          .toUtf8();
        store.server.onHandler("POST", "/cgi-bin/diviv", [stableBody](const HttpRequest &r) {
            return r.body.contains("app_stage=TESTING") ? HttpReply::json("{}") : HttpReply::json(stableBody);
        });
        LogCapture logs;
        DownloadBinary client(QStringLiteral("3.5.0.DEV202612011230"), nullptr);
        QList<UpdateAsset> assets;
        const auto urls = client.listStoreAssets(store.server.url("/cgi-bin/diviv"), &assets, true, true, true);
        QVERIFY(urls);
        // The token added to the addresses is signed for STABLE, the stage that supplied the
        // packages, not for the TESTING stage the build asked for first.
        const QString stableToken = token(LoopbackStore::folderOf("OSTRELDEDIZA"), "3.5", "STABLE");
        QCOMPARE(*urls, QList<QUrl>({QUrl(base + "a.zip?token=" + stableToken),
                                     QUrl(store.server.urlString("/link/c.zip?token=") + stableToken)}));
        QCOMPARE(assets.size(), 2);
        QCOMPARE(assets.at(0).name, QStringLiteral("a-3.5.0.zip"));
        QCOMPARE(assets.at(1).name, QStringLiteral("c-3.5.0.zip"));
        // One request for TESTING and one for STABLE.
        QCOMPARE(store.server.requestCount("/cgi-bin/diviv"), 2);
        QVERIFY(logs.contains("[INFO] Download Binary :: kwapps list :: POST TESTING :: body {}"));
        QVERIFY(!logs.contains(stableToken));

        // Without the platform filter the hyphenated platform stays; without the fallback nothing is kept.
        const auto all = client.listStoreAssets(store.server.url("/cgi-bin/diviv"), nullptr, false, false, true);
        QVERIFY(all);
        // Four entries less the repeated a.zip, so duplicates are dropped here too.
        QCOMPARE(all->size(), 3);
        QVERIFY(!client.listStoreAssets(store.server.url("/cgi-bin/diviv"), nullptr, false, false, false));
    }

    void store_check_after_a_page_load_offers_a_newer_package()
    {
        LoopbackStore store;
        QVERIFY(store.isValid());
        const QByteArray package("installer bytes");
        const QString sha = LoopbackStore::toolHex("sha256sum", package);
        // Three candidates: one with the client's own version, a newer one for Windows, and a
        // newer one for linux/64. The last is the one to be offered, so it alone has the real
        // digest.
        store.server.on("POST", "/cgi-bin/diviv",
                        HttpReply::json(QStringLiteral("{\"1\":%1,\"2\":%2,\"3\":%3}")
                                            .arg(entry("c-3.4.6-22DID.zip", store.server.urlString("/p/old.zip"), "linux/64"),
                                                 entry("c-3.4.9-22DID.exe", store.server.urlString("/p/new.exe"), "Windows/64"),
                                                 entry("c-3.4.9-22DID.zip", store.server.urlString("/p/new.zip"), "linux/64",
                                                       QString(), sha))
                                            .toUtf8()));
        store.server.on("GET", "/p/new.zip", HttpReply::ok(package, "application/zip"));
        OpenedUrls opened;
        DialogAnswerer answerer(30000);
        // The boxes open while the check is running, so the answers are set up before it, in the
        // order the boxes come: the offer, then the choice of file.
        answerer.accept(QStringLiteral("Version disponible"));
        const QString target = store.downloads() + QStringLiteral("/new.zip");
        answerer.chooseFile(target);
        LogCapture logs;
        DownloadBinary client(QStringLiteral("3.4.6_22DID"), nullptr);
        // The checks below need the test process to go on once the package has been opened.
        client.setQuitAfterLaunch(false);
        // False means that the package was saved, checked and opened, so the caller has nothing
        // more to do; true means that nothing was installed.
        QVERIFY(!client.checkForUpdateFromStore(store.server.url("/cgi-bin/diviv"), true, true, true, true));
        QVERIFY(Http_singleton::instance()->get_update_checked());
        // The versions are shown without their 22DID suffix. The size is the one the entry
        // announces, 2048 bytes or 2.00 Ko, not the 15 bytes actually served.
        QCOMPARE(answerer.seen().at(0).text, QStringLiteral("Version actuelle : 3.4.6\nVersion disponible : 3.4.9\n"
                                                            "Fichier : c-3.4.9-22DID.zip\nTaille : 2.00 Ko\nPlateforme : linux/64"));
        QCOMPARE(answerer.seen().at(0).detailedText, QStringLiteral("SHA-256 : ") + sha);
        const HttpRequest download = store.server.requests("/p/new.zip").value(0);
        // The package request carries the same token as the form that listed it.
        QCOMPARE(download.queryValue("token"), token(LoopbackStore::folderOf("OSTRELDEDIZA"), "3.4", "STABLE"));
        QCOMPARE(opened.urls, QList<QUrl>({QUrl::fromLocalFile(target)}));
        QVERIFY(!logs.contains(download.queryValue("token")));
    }

    // A package link the store still lists but that fails: the box names the
    // host and the reason in French, never the link with the store token
    // (the same for every client of the track) nor Qt's English text, which
    // stays in the log, masked.
    void a_failed_package_link_is_told_without_its_token_data()
    {
        // The reason is the French text expected in the box, the last column the English text
        // expected in the log. Where the reason names the host it stops after the colon, because
        // the port changes from run to run.
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("logged");
        QTest::newRow("package removed") << "404" << "a répondu HTTP 404 (introuvable)" << "server replied: Not Found";
        QTest::newRow("store error") << "500" << "a répondu HTTP 500 (erreur interne du serveur)"
                                     << "server replied: Internal Server Error";
        QTest::newRow("transfer cut halfway") << "cut" << "connexion coupée par 127.0.0.1:" << "closed";
        QTest::newRow("nobody listening") << "refused" << "connexion refusée par 127.0.0.1:" << "refused";
    }
    void a_failed_package_link_is_told_without_its_token()
    {
        QFETCH(QString, scenario);
        QFETCH(QString, reason);
        QFETCH(QString, logged);
        LoopbackStore store;
        QVERIFY(store.isValid());
        const QByteArray package(200000, 'p');
        const QString sha = LoopbackStore::toolHex("sha256sum", package);
        QString link = store.server.urlString(QStringLiteral("/p/c-3.6.0-22DID.zip"));
        // The system picks a free port for the server, which is closed when the block ends, so a
        // connection to that port is refused.
        if (scenario == "refused") {
            // A port nobody listens on any more.
            QTcpServer gone;
            QVERIFY(gone.listen(QHostAddress::LocalHost));
            link = QStringLiteral("https://127.0.0.1:%1/p/c-3.6.0-22DID.zip").arg(gone.serverPort());
        }
        // The url is left empty, so the address can come from the download_link alone.
        store.server.on("POST", "/cgi-bin/diviv",
                        HttpReply::json(QStringLiteral("{\"1\":%1}")
                                            .arg(entry("c-3.6.0-22DID.zip", QString(), "linux/64", link, sha))
                                            .toUtf8()));
        // A 404 is the default. The refused row also keeps it, but its link leads to another port,
        // so this route is not asked.
        HttpReply served = HttpReply::notFound();
        if (scenario == "500")
            served = HttpReply::withStatus(500);
        if (scenario == "cut") {
            served = HttpReply::ok(package, "application/zip");
            // The connection closes after 100000 of the 200000 bytes, in the middle of the
            // transfer.
            served.closeAfterBytes = package.size() / 2;
        }
        store.server.on("GET", "/p/c-3.6.0-22DID.zip", served);
        OpenedUrls opened;
        DialogAnswerer answerer(30000);
        // Three answers for three boxes: accept the offer, choose the file, then close the failure
        // message.
        answerer.accept(QStringLiteral("Version disponible"));
        answerer.chooseFile(store.downloads() + QStringLiteral("/c.zip"));
        answerer.accept(QStringLiteral("Mise à jour non installée"));
        LogCapture logs;
        DownloadBinary client(QStringLiteral("3.4.6_22DID"), nullptr);
        client.setQuitAfterLaunch(false);
        // True, since nothing was installed.
        QVERIFY(client.checkForUpdateFromStore(store.server.url("/cgi-bin/diviv"), true, true, true, true));

        const QString stableToken = token(LoopbackStore::folderOf("OSTRELDEDIZA"), "3.4", "STABLE");
        // The refused link does not lead to the store, so there is no request whose token could be
        // checked.
        if (scenario != "refused")
            QCOMPARE(store.server.requests("/p/c-3.6.0-22DID.zip").value(0).queryValue("token"), stableToken);
        const QStringList told = boxTexts(answerer, QStringLiteral("Mise à jour non installée"));
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.first().startsWith(QStringLiteral("Échec du téléchargement : ")) && told.first().contains(reason),
                 qPrintable(told.first()));
        // The rule holds for each box seen, the offer included: no token, no "://" and so no full
        // address, and none of Qt's "Error" texts.
        for (const DialogAnswerer::Seen &seen : answerer.seen()) {
            const QString all = seen.title + seen.text + seen.informativeText + seen.detailedText + seen.label;
            QVERIFY2(!all.contains(stableToken) && !all.contains(QStringLiteral("token"))
                         && !all.contains(QStringLiteral("://")) && !all.contains(QStringLiteral("Error")),
                     qPrintable(all));
        }
        QVERIFY2(logs.lines().join('\n').contains(logged, Qt::CaseInsensitive), qPrintable(logs.lines().join('\n')));
        QVERIFY(!logs.contains(stableToken));
        QVERIFY(opened.urls.isEmpty());
        // Hidden files are listed too, so a partial download left under a dotted name would also
        // fail the test.
        QCOMPARE(QDir(store.downloads()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    // A package saved onto a full disk (a real tmpfs with 200 KiB left) from
    // a page load's check: the box says the next page load offers it again,
    // and once room is made the next page load's own check does, and the
    // package is saved and opened. The load after that asks nothing.
    void a_page_load_offers_again_what_a_full_disk_cut()
    {
        // Declared before the disk so that it outlives it: locals are destroyed in reverse order,
        // and the directory must still exist while the disk uses it.
        QTemporaryDir mountPoint;
        QVERIFY(mountPoint.isValid());
        SmallDisk disk(4 << 20, mountPoint.path());
        // Where the disk cannot be mounted the test is skipped with the reason, not failed.
        if (!disk.mounted())
            QSKIP(qPrintable(disk.why()));
        QVERIFY(disk.fill(200 * 1024));
        LoopbackStore store;
        QVERIFY(store.isValid());
        // At 1 MiB the package is larger than the 200 KiB left but fits the 4 MiB disk once room
        // is made.
        const QByteArray package(1 << 20, 'p');
        const QString sha = LoopbackStore::toolHex("sha256sum", package);
        store.server.on("POST", "/cgi-bin/diviv",
                        HttpReply::json(QStringLiteral("{\"1\":%1}")
                                            .arg(entry("c-3.6.0-22DID.zip", QString(), "linux/64",
                                                       store.server.urlString(QStringLiteral("/p/c-3.6.0-22DID.zip")), sha))
                                            .toUtf8()));
        // The first part, 300000 bytes, already exceeds the 204800 bytes free, so the disk fills
        // up before the package is complete.
        store.server.on("GET", "/p/c-3.6.0-22DID.zip",
                        HttpReply::slow({package.left(300000), package.mid(300000)}, 20));
        OpenedUrls opened;
        DialogAnswerer answerer(30000);
        const QString target = disk.file_path(QStringLiteral("c.zip"));
        answerer.accept(QStringLiteral("Version disponible"));
        answerer.chooseFile(target);
        answerer.accept(QStringLiteral("Mise à jour non installée"));
        // What a page load asks, as the page does: false once a package was
        // saved, checked and opened.
        const auto page_load = [&] {
            DownloadBinary page(QStringLiteral("3.4.6_22DID"), nullptr);
            page.setQuitAfterLaunch(false);
            return page.checkAtPageLoad(store.server.url("/cgi-bin/diviv"));
        };
        QVERIFY(page_load());
        const QStringList told = boxTexts(answerer, QStringLiteral("Mise à jour non installée"));
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.first().contains(QStringLiteral("disque plein")), qPrintable(told.first()));
        QVERIFY2(told.first().endsWith(QStringLiteral("La mise à jour vous sera proposée à nouveau au prochain "
                                                      "chargement de la page.")),
                 qPrintable(told.first()));
        QVERIFY(opened.urls.isEmpty());
        // The filler is the one file left, so the partial download was removed from the full disk.
        QCOMPARE(disk.names(), QStringList{SmallDisk::filler_name()});

        // Room made; the next page load.
        disk.release();
        // The answers to the first load are used up, so the second offer needs its own. The same
        // target is chosen again, which the failed attempt must have left free.
        answerer.accept(QStringLiteral("Version disponible"));
        answerer.chooseFile(target);
        QVERIFY(!page_load());
        const QStringList offers = boxTexts(answerer, QStringLiteral("Mise à jour disponible"));
        // The answerer keeps the boxes of both loads: one offer each.
        QCOMPARE(offers.size(), 2);
        QVERIFY2(offers.last().contains(QStringLiteral("Version disponible : 3.6.0")), qPrintable(offers.last()));
        QCOMPARE(opened.urls, QList<QUrl>({QUrl::fromLocalFile(target)}));
        QFile saved(target);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), package);

        // Offered and taken: the loads after it ask nothing.
        QVERIFY(page_load());
        // Three loads but two requests, since the last one did not contact the store.
        QCOMPARE(store.server.requestCount("/cgi-bin/diviv"), 2);
        QCOMPARE(boxTexts(answerer, QStringLiteral("Mise à jour disponible")).size(), 2);
    }

    // The version is written 3.4.6_22DID by the client and 3.4.6-22DID in the package name; the
    // two must compare as equal, or the client would be offered what it already has.
    void store_check_skips_what_is_not_newer()
    {
        LoopbackStore store;
        QVERIFY(store.isValid());
        store.server.on("POST", "/cgi-bin/diviv",
                        HttpReply::json(QStringLiteral("{\"1\":%1}")
                                            .arg(entry("c-3.4.6-22DID.zip", store.server.urlString("/p/same.zip"), "linux/64"))
                                            .toUtf8()));
        LogCapture logs;
        DownloadBinary client(QStringLiteral("3.4.6_22DID"), nullptr);
        QVERIFY(client.checkForUpdateFromStore(store.server.url("/cgi-bin/diviv"), true, true, true, true));
        QVERIFY(logs.contains("[INFO] Auto Update :: kwapps :: remote <= current → skip"));
        // The check counts as done even though nothing was offered.
        QVERIFY(Http_singleton::instance()->get_update_checked());

        // The route now answers with an error, which ends like an empty listing: no update, and
        // true for the caller.
        store.server.on("POST", "/cgi-bin/diviv", HttpReply::withStatus(500));
        QVERIFY(client.checkForUpdateFromStore(store.server.url("/cgi-bin/diviv"), true, true, true, true));
        QVERIFY(logs.contains("[INFO] Auto Update :: no update available (kwapps)"));
    }

    // This look-up reads the store's directory listing and index.json files with GET requests, not
    // the signed form. It stays on the client's own track, 3.4, although the listing also has 3.2.
    void latest_download_url_reads_the_clients_track()
    {
        LoopbackStore store;
        QVERIFY(store.isValid());
        const QString listing = store.listingPath("KWPLAYER");
        store.server.on("GET", listing, HttpReply::html("<a href=\"3.4/\">3.4/</a><a href=\"3.2/\">3.2/</a>"));
        // There is no reply set up for STABLE, so TESTING supplies the result. Its metadata item
        // and its Windows package must both be passed over.
        store.server.on("GET", listing + "3.4/TESTING/index.json",
                        HttpReply::json(QStringLiteral("[{\"type\":\"metadata\",\"version\":\"3.4.8\"},"
                            "{\"name\":\"p-22DID.exe\",\"url\":\"https://127.0.0.1/p.exe\",\"arch\":\"Windows/64\",\"sha256\":\"11\"},"
                            "{\"name\":\"p-22DID.zip\",\"url\":\"https://127.0.0.1/p.zip\",\"arch\":\"linux/64\",\"sha256\":\"22\"}]")
                                            .toUtf8()));
        DownloadBinary client(QStringLiteral("3.4.6_22DID"), QStringLiteral("KWPLAYER"), nullptr);
        QString sha;
        QString channel;
        UpdateAsset asset;
        const auto url = client.latestDownloadUrl(&sha, &channel, &asset);
        QVERIFY(url);
        QCOMPARE(*url, QUrl("https://127.0.0.1/p.zip"));
        QCOMPARE(sha, QStringLiteral("22"));
        QCOMPARE(channel, QStringLiteral("TESTING"));
        QCOMPARE(asset.name, QStringLiteral("p-22DID.zip"));
        // STABLE was asked once before the result came from TESTING.
        QCOMPARE(store.server.requestCount(listing + "3.4/STABLE/index.json"), 1);

        LogCapture logs;
        // The listing is reachable but names no track, and the look-up still tries the client's
        // own 3.4. With no index left it gives up and names that track in the warning.
        store.server.on("GET", listing, HttpReply::html("<p>rien</p>"));
        store.server.on("GET", listing + "3.4/TESTING/index.json", HttpReply::notFound());
        // The three output pointers are optional.
        QVERIFY(!client.latestDownloadUrl(nullptr, nullptr, nullptr));
        QVERIFY(logs.contains("[WARN] latestDownloadUrl: pas d'assets STABLE/TESTING pour track 3.4"));
        // A listing that cannot be read is reported with a warning of its own, apart from that for
        // a track without packages.
        store.server.on("GET", listing, HttpReply::notFound());
        QVERIFY(!client.latestDownloadUrl(nullptr, nullptr, nullptr));
        QVERIFY(logs.contains("[WARN] latestDownloadUrl: listing vide: "));
    }
};

// The moc file is included below because the class uses Q_OBJECT inside a .cpp file; without it
// the class's meta-object code would be missing at link time.
OSTREL_TEST(TestStoreProtocol)
#include "tst_store_protocol.moc"
