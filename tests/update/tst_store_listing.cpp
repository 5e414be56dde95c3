/*
 * Drives DownloadBinary's update check from end to end: the store's track listing, the STABLE or
 * TESTING index, the question to the user, the package and its opening. Each test registers its
 * routes on a LoopbackStore and queues its dialog answers first, because checkForUpdate returns
 * only when the dialogs and the download are over. It returns false when the package was opened
 * and true when the program should go on with its present version. Http_singleton's update-checked
 * flag and the versions already offered outlive a single client, so some tests set or clear them
 * between checks.
 */
#include "tests/update/LoopbackStore.h"

#include "tests/downloads/FileSizeLimit.h"

#include "support/DialogAnswerer.h"
#include "support/LogCapture.h"
#include "support/SmallDisk.h"
#include "support/TestRegistry.h"
#include "update/DownloadBinary.h"

#include <QProgressDialog>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QtTest>

using namespace ostrel::test;

namespace {
// The array can start uninitialised because the loop sets each byte, to a value from 0 to 255. The
// content differs at each run, so tests compute the digest from the bytes they got.
QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

// Builds an index of two entries, the release's metadata and one package whose address is /pkg/
// plus its name. QString::arg fills the lowest numbered places left, so the order of the calls
// matters: the four strings take %1 to %4, the size takes %5, then arch and digest take %6 and %7.
// Putting the size later would write it into the arch field.
QByteArray indexJson(const LoopbackStore &store, const QString &version, const QString &name, qint64 size,
                     const QString &sha256, const QString &arch = QStringLiteral("linux/64"))
{
    return QStringLiteral("[{\"type\":\"metadata\",\"version\":\"%1\",\"released_at\":\"2026-12-01T10:00:00Z\",\"changelog_url\":\"%2\"},"
        "{\"name\":\"%3\",\"url\":\"%4\",\"size\":%5,\"arch\":\"%6\",\"sha256\":\"%7\"}]")
        .arg(version, store.server.urlString("/changes.md"), name, store.server.urlString("/pkg/" + name))
        .arg(size)
        .arg(arch, sha256)
        .toUtf8();
}
} // namespace

// The start-up check against the maker's store: track listing, release
// index per stage, the update dialog, the verified download and the installer.
class TestStoreListing : public QObject
{
    Q_OBJECT
private slots:
    void start_up_check_offers_downloads_verifies_and_opens_the_package()
    {
        LoopbackStore store;
        QVERIFY(store.isValid());
        const QByteArray package = randomBytes(300000);
        const QString sha = LoopbackStore::toolHex("sha256sum", package);
        const QString name = QStringLiteral("ostrel-3.5.0-22DID.zip");
        // Two tracks are listed, but only the index of 3.4, the track of the running 3.4.6, is
        // registered.
        store.server.on("GET", store.listingPath(),
                        HttpReply::html("<table><tr><td><a href=\"3.3/\">3.3/</a></td></tr>"
                                           "<tr><td><a href=\"3.4/\">3.4/</a></td></tr></table>"));
        // The index gives the digest in capitals: the package must still be accepted, and the
        // dialog's details show the digest as the index wrote it.
        store.server.on("GET", store.listingPath() + "3.4/STABLE/index.json",
                        HttpReply::json(indexJson(store, "3.5.0", name, package.size(), sha.toUpper())));
        store.server.on("GET", "/changes.md", HttpReply::ok("## 3.5.0\n- lecture plus rapide"));
        store.server.on("GET", "/pkg/" + name, HttpReply::slow({package.left(100000), package.mid(100000)}, 50));

        OpenedUrls opened;
        LogCapture logs;
        DialogAnswerer answerer(30000);
        answerer.accept(QStringLiteral("Version disponible"));
        const QString target = store.downloads() + QStringLiteral("/choisi.zip");
        answerer.chooseFile(target);

        DownloadBinary client(QStringLiteral("3.4.6_22DID"), nullptr);
        // The test has to outlive the opening of the package to look at the results.
        client.setQuitAfterLaunch(false);
        // False tells the caller that the update took over; the failing and refused cases below
        // all expect true.
        QVERIFY(!client.checkForUpdate(true));

        // The question and the save dialog are read by position below, so both must have been
        // seen.
        QVERIFY(answerer.count() >= 2);
        const DialogAnswerer::Seen question = answerer.seen().at(0);
        QCOMPARE(question.title, QStringLiteral("Mise à jour disponible"));
        // 300000 bytes divided by 1024 is 292.97, shown as 293 Ko.
        QCOMPARE(question.text, QStringLiteral("Version actuelle : 3.4.6\nVersion disponible : 3.5.0 (STABLE)\n"
                                               "Fichier : ostrel-3.5.0-22DID.zip\nTaille : 293 Ko\nPlateforme : linux/64"));
        QCOMPARE(question.informativeText, QStringLiteral("Télécharger et installer maintenant ?"));
        QCOMPARE(question.detailedText, QStringLiteral("## 3.5.0\n- lecture plus rapide\nSHA-256 : ") + sha.toUpper());
        QCOMPARE(answerer.seen().at(1).nameFilters, QStringList({"Fichier (*.zip)"}));

        // A file that cannot be opened counts as empty bytes, whose digest differs from the
        // package's, so the comparison fails instead of the read.
        QCOMPARE(LoopbackStore::toolHex("sha256sum", [&] {
                     QFile f(target);
                     return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
                 }()),
                 sha);
        QCOMPARE(opened.urls, QList<QUrl>({QUrl::fromLocalFile(target)}));
        QVERIFY(Http_singleton::instance()->get_update_checked());
        // value(0) gives a default request when none was made, so a missing request shows up as a
        // wrong header below and not as an access out of range.
        const HttpRequest listing = store.server.requests(store.listingPath()).value(0);
        QCOMPARE(listing.header("user-agent"), QByteArray("AutoUpdate/3.4.6_22DID"));
        // Every request of the check says which version asks.
        for (const QString &path : {store.listingPath() + "3.4/STABLE/index.json", QStringLiteral("/changes.md")}) {
            const QList<HttpRequest> asked = store.server.requests(path);
            // first() must not be called on an empty list, hence this check ahead of it.
            QVERIFY2(!asked.isEmpty(), qPrintable(path));
            QCOMPARE(asked.first().header("user-agent"), QByteArray("AutoUpdate/3.4.6_22DID"));
        }
        QVERIFY(listing.secure);
        // A newer STABLE release was found, and a release build does not go on to the TESTING
        // index.
        QCOMPARE(store.server.requestCount(store.listingPath() + "3.4/TESTING/index.json"), 0);
    }

    // Once the user accepted the update and chose where to save it, a
    // download that fails says why; the one the user cancelled says nothing.
    void an_accepted_download_that_fails_is_told_data()
    {
        // An empty "told" means no box at all may appear; any other value is a part of the text of
        // the single box expected.
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("told");
        QTest::newRow("digest mismatch") << "mismatch" << "ne correspond pas à son empreinte SHA-256";
        // The text stops before the port, which is left out of the comparison.
        QTest::newRow("transfer cut halfway") << "cut" << "Échec du téléchargement : connexion coupée par 127.0.0.1:";
        // A file that cannot grow past a limit (EFBIG) is told as what it is;
        // a full disk has a row of its own on a real full file system.
        QTest::newRow("file size limit reached") << "full"
                                                 << "Échec de l’enregistrement du fichier : fichier trop grand pour ce disque";
        // Qt ends a silent transfer as cancelled; the user did not cancel it.
        QTest::newRow("store silent past the time-out") << "silent" << "le serveur n’a plus rien envoyé pendant 1 s";
        // The two silent rows differ in their requests: refusing the save dialog leaves the
        // package unasked, while cancelling the transfer comes after one request.
        QTest::newRow("save dialog cancelled") << "cancelled" << "";
        QTest::newRow("cancelled during the transfer") << "stopped" << "";
    }
    void an_accepted_download_that_fails_is_told()
    {
        QFETCH(QString, scenario);
        QFETCH(QString, told);
        LoopbackStore store;
        QVERIFY(store.isValid());
        const QByteArray package = randomBytes(1 << 20);
        QString sha = LoopbackStore::toolHex("sha256sum", package);
        if (scenario == "mismatch")
            sha[0] = sha[0] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
        const QString name = QStringLiteral("ostrel-3.5.0-22DID.zip");
        store.server.on("GET", store.listingPath(), HttpReply::html("<a href=\"3.4/\">3.4/</a>"));
        store.server.on("GET", store.listingPath() + "3.4/STABLE/index.json",
                        HttpReply::json(indexJson(store, "3.5.0", name, package.size(), sha)));
        HttpReply served = HttpReply::slow({package.left(300000), package.mid(300000, 300000), package.mid(600000)}, 20);
        if (scenario == "cut") {
            // The connection closes after 524288 of the 1048576 bytes.
            served = HttpReply::ok(package, "application/octet-stream");
            served.closeAfterBytes = package.size() / 2;
        }
        // The rest comes long after the first part, which the user cancels.
        if (scenario == "stopped")
            served = HttpReply::slow({package.left(100000), package.mid(100000)}, 8000);
        // The first part comes, then nothing for far longer than the time-out.
        if (scenario == "silent")
            served = HttpReply::slow({package.left(100000), package.mid(100000)}, 60000);
        store.server.on("GET", "/pkg/" + name, served);

        OpenedUrls opened;
        LogCapture logs;
        DialogAnswerer answerer(30000);
        answerer.accept(QStringLiteral("Version disponible"));
        const QString target = store.downloads() + QStringLiteral("/choisi.zip");
        if (scenario == "cancelled")
            answerer.reject(QStringLiteral("Enregistrer"));
        else
            answerer.chooseFile(target);
        // Queued for each row, even those that expect no box: one that appears by mistake is then
        // answered and found by the count below.
        answerer.accept(QStringLiteral("Mise à jour non installée"));

        DownloadBinary client(QStringLiteral("3.4.6_22DID"), nullptr);
        client.setQuitAfterLaunch(false);
        // The message's "1 s" comes from this value. The 60000 pause of the "silent" reply is far
        // above it, so the time-out ends the transfer first.
        if (scenario == "silent")
            client.setPackageTimeoutMs(1000);
        if (scenario == "stopped") {
            // The user presses the progress dialog's "Annuler" once bytes arrive.
            connect(&client, &DownloadBinary::downloadProgress, this, [&client] {
                if (QProgressDialog *dialog = client.progressDialogValue())
                    for (QPushButton *button : dialog->findChildren<QPushButton *>())
                        if (button->text() == QStringLiteral("Annuler") && button->isVisible())
                            button->click();
            });
        }
        // The package's file cannot grow past 200 kB.
        std::unique_ptr<FileSizeLimit> fullDisk;
        // The first piece alone is 300000 bytes, so the limit of 200000 is hit before the package
        // is complete. The limit starts just before the check to leave the test's own preparations
        // out of it.
        if (scenario == "full") {
            fullDisk = std::make_unique<FileSizeLimit>(200000);
            QVERIFY(fullDisk->isSet());
        }
        // The program goes on with its version, whatever failed.
        QVERIFY(client.checkForUpdate(true));
        // Lifts the limit as soon as the check returns, so the rest of the test runs without it.
        fullDisk.reset();

        // The answerer has also seen the question and the save dialog, so boxes are picked by
        // title before they are counted.
        QList<DialogAnswerer::Seen> boxes;
        for (const DialogAnswerer::Seen &seen : answerer.seen())
            if (seen.title == QStringLiteral("Mise à jour non installée"))
                boxes << seen;
        if (told.isEmpty()) {
            QVERIFY(boxes.isEmpty());
            QCOMPARE(store.server.requestCount("/pkg/" + name), scenario == "stopped" ? 1 : 0);
        } else {
            QCOMPARE(boxes.size(), 1);
            QVERIFY2(boxes.first().text.contains(told), qPrintable(boxes.first().text));
            QVERIFY(boxes.first().text.endsWith(
                QStringLiteral("La version actuelle reste en service. La mise à jour vous sera proposée à nouveau au "
                               "prochain démarrage.")));
            QCOMPARE(store.server.requestCount("/pkg/" + name), 1);
        }
        // Nothing is left under the chosen name nor beside it, and nothing was opened.
        QCOMPARE(QDir(store.downloads()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        QVERIFY(opened.urls.isEmpty());
    }

    // A page loads while the start-up check waits for a slow listing: the
    // store check it runs asks nothing, and the user is offered one version,
    // once. A later check of the same run never offers an older one.
    void one_update_check_at_a_time_and_no_older_offer()
    {
        LoopbackStore store;
        QVERIFY(store.isValid());
        HttpReply listing = HttpReply::html("<a href=\"3.4/\">3.4/</a>");
        // The listing takes 1500 while the page's check starts at 100, so the second check falls
        // well within the first one's wait.
        listing.delayMs = 1500;
        store.server.on("GET", store.listingPath(), listing);
        // Size 10 and digest "ab" are enough here: the offer is refused, so the package is never
        // fetched.
        store.server.on("GET", store.listingPath() + "3.4/STABLE/index.json",
                        HttpReply::json(indexJson(store, "3.6.0", "c-3.6.0-22DID.zip", 10, "ab")));
        store.server.on("POST", "/cgi-bin/diviv",
                        HttpReply::json(QStringLiteral("{\"1\":{\"name\":\"c-3.5.0-22DID.zip\",\"url\":\"%1\","
                                                       "\"arch\":\"linux/64\",\"sha256\":\"cd\"}}")
                                            .arg(store.server.urlString("/pkg/c-3.5.0-22DID.zip"))
                                            .toUtf8()));
        DialogAnswerer answerer(30000);
        // Only one offer is expected. The second answer is there so that an unwanted offer is
        // closed and counted as a failure instead of holding up the test.
        answerer.reject(QStringLiteral("Version disponible"));
        answerer.reject(QStringLiteral("Version disponible"));
        LogCapture logs;
        DownloadBinary startUp(QStringLiteral("3.4.6_22DID"), nullptr);
        DownloadBinary page(QStringLiteral("3.4.6_22DID"), nullptr);
        bool pageChecked = false;
        // The page's load comes while the listing is on its way.
        QTimer::singleShot(100, &page, [&] {
            QVERIFY(page.checkForUpdateFromStore(store.server.url("/cgi-bin/diviv"), true, true, true, true));
            pageChecked = true;
        });
        QVERIFY(startUp.checkForUpdate(true));
        QVERIFY(pageChecked);
        // The page's check returned true, as for "go on", without sending its POST.
        QCOMPARE(store.server.requestCount("/cgi-bin/diviv"), 0);
        QVERIFY(logs.contains("[INFO] Auto Update :: kwapps :: another update check is running, nothing asked"));
        QStringList offers = boxTexts(answerer, QStringLiteral("Mise à jour disponible"));
        QCOMPARE(offers.size(), 1);
        QVERIFY2(offers.first().contains(QStringLiteral("Version disponible : 3.6.0")), qPrintable(offers.first()));
        QVERIFY(Http_singleton::instance()->get_update_checked());

        // Once the start-up check is over, a store check of the same run
        // that finds an older version asks nothing either.
        Http_singleton::instance()->set_update_checked(false);
        // With the flag cleared and no other check running, the store is asked this time. 3.5.0 is
        // newer than the running 3.4.6, so what holds it back is the 3.6.0 offered earlier, even
        // though that offer was refused.
        QVERIFY(page.checkForUpdateFromStore(store.server.url("/cgi-bin/diviv"), true, true, true, true));
        QCOMPARE(store.server.requestCount("/cgi-bin/diviv"), 1);
        QVERIFY(logs.contains("[INFO] Auto Update :: 3.6.0 was offered in this run already, 3.5.0 is not offered"));
        offers = boxTexts(answerer, QStringLiteral("Mise à jour disponible"));
        QCOMPARE(offers.size(), 1);
        QCOMPARE(store.server.requestCount("/pkg/c-3.5.0-22DID.zip"), 0);
    }

    // A package saved onto a Downloads partition too small for it: a real
    // full file system (a 300 KiB tmpfs). The box says the disk is full,
    // whether the store announced the size or not.
    void a_package_saved_onto_a_full_disk_says_the_disk_is_full_data()
    {
        // The flag concerns the package's reply only; the index gives the size in both rows.
        QTest::addColumn<bool>("sizeAnnounced");
        QTest::newRow("size announced") << true;
        QTest::newRow("size not announced") << false;
    }
    void a_package_saved_onto_a_full_disk_says_the_disk_is_full()
    {
        QFETCH(bool, sizeAnnounced);
        // Declared outside the inner block so that the folder outlives the disk mounted on it and
        // can be examined once the disk is gone.
        QTemporaryDir mountPoint;
        QVERIFY(mountPoint.isValid());
        {
            SmallDisk disk(300 * 1024, mountPoint.path());
            // A machine where the small file system cannot be mounted skips the row with the
            // reason, since nothing else here would fill a disk for real.
            if (!disk.mounted())
                QSKIP(qPrintable(disk.why()));
            LoopbackStore store;
            QVERIFY(store.isValid());
            const QByteArray package = randomBytes(1 << 20);
            const QString sha = LoopbackStore::toolHex("sha256sum", package);
            const QString name = QStringLiteral("ostrel-3.5.0-22DID.zip");
            store.server.on("GET", store.listingPath(), HttpReply::html("<a href=\"3.4/\">3.4/</a>"));
            store.server.on("GET", store.listingPath() + "3.4/STABLE/index.json",
                            HttpReply::json(indexJson(store, "3.5.0", name, package.size(), sha)));
            // The disk holds 307200 bytes. The first piece of 200000 fits, and the second would
            // bring the file to 400000, so the disk fills in the middle of the transfer and not at
            // its first write.
            store.server.on("GET", "/pkg/" + name,
                            HttpReply::slow({package.left(200000), package.mid(200000, 200000), package.mid(400000)}, 20,
                                            !sizeAnnounced));
            OpenedUrls opened;
            DialogAnswerer answerer(30000);
            answerer.accept(QStringLiteral("Version disponible"));
            // The chosen name is on the small disk, not in the store's download folder.
            answerer.chooseFile(disk.file_path(QStringLiteral("choisi.zip")));
            answerer.accept(QStringLiteral("Mise à jour non installée"));
            DownloadBinary client(QStringLiteral("3.4.6_22DID"), nullptr);
            client.setQuitAfterLaunch(false);
            QVERIFY(client.checkForUpdate(true));

            const QStringList told = boxTexts(answerer, QStringLiteral("Mise à jour non installée"));
            QCOMPARE(told.size(), 1);
            QVERIFY2(told.first().startsWith(QStringLiteral("Échec de l’enregistrement du fichier : disque plein (")),
                     qPrintable(told.first()));
            // The package's 1048576 bytes are written as 1.00 Mo. When the reply does not announce
            // a size, the box gives the free space alone.
            QVERIFY2(told.first().contains(sizeAnnounced ? QStringLiteral("libres, le paquet fait 1.00 Mo)")
                                                         : QStringLiteral(" libres)")),
                     qPrintable(told.first()));
            QVERIFY2(told.first().contains(QStringLiteral("Libérez de la place")), qPrintable(told.first()));
            QVERIFY2(told.first().contains(QStringLiteral("La mise à jour vous sera proposée à nouveau au prochain "
                                                          "démarrage.")),
                     qPrintable(told.first()));
            // Nothing is left on the full disk, and nothing was opened.
            QCOMPARE(disk.names(), QStringList());
            QVERIFY(opened.urls.isEmpty());
            // As the box says: no check of this run offers it (the start-up
            // check runs once, and a page load's asks nothing after it)...
            QVERIFY(!DownloadBinary::pageLoadCheckDue());
            // ...the next start's does.
            DownloadBinary::forgetOffers();
            // The offers are kept for the whole run and not in one client, so a new DownloadBinary
            // would not be enough to act as a new start: they had to be forgotten first.
            answerer.reject(QStringLiteral("Version disponible"));
            DownloadBinary nextStart(QStringLiteral("3.4.6_22DID"), nullptr);
            QVERIFY(nextStart.checkForUpdate(true));
            const QStringList offers = boxTexts(answerer, QStringLiteral("Mise à jour disponible"));
            // The answerer still holds the first offer, so the second start brings the count to 2
            // and last() is the new one.
            QCOMPARE(offers.size(), 2);
            QVERIFY2(offers.last().contains(QStringLiteral("Version disponible : 3.5.0")), qPrintable(offers.last()));
        }
        // The disk went with the row: no mount is left at its folder, nor
        // anything in it.
        QVERIFY(QStorageInfo(mountPoint.path()).rootPath() != QDir(mountPoint.path()).absolutePath());
        QCOMPARE(QDir(mountPoint.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
    }

    void release_build_without_newer_package_goes_on()
    {
        LoopbackStore store;
        QVERIFY(store.isValid());
        // An XML key listing, and a store base whose path lacks its last slash.
        store.setAppsUrl(store.server.urlString("/kwapps"));
        // The listing also names 3.6, but the client stays on the track of its own version, as
        // trackValue shows at the end.
        store.server.on("GET", store.listingPath(),
                        HttpReply::xml("<ListBucketResult><Contents><Key>3.4/</Key></Contents>"
                                       "<Contents><Key>3.6/</Key></Contents></ListBucketResult>"));
        // The index holds the very version that is running: an equal version does not count as
        // newer for a release build.
        store.server.on("GET", store.listingPath() + "3.4/STABLE/index.json",
                        HttpReply::json(indexJson(store, "3.4.6", "c-3.4.6-22DID.zip", 10, "ab")));
        LogCapture logs;
        DownloadBinary client(QStringLiteral("3.4.6_22DID"), nullptr);
        QVERIFY(client.checkForUpdate(true));
        QCOMPARE(logs.count("[INFO] Auto Update :: no update available"), 2);
        // A check that ends without an update still counts as done, unlike a failed one, which
        // leaves the flag false.
        QVERIFY(Http_singleton::instance()->get_update_checked());
        QCOMPARE(store.server.requestCount(store.listingPath() + "3.4/TESTING/index.json"), 0);
        QCOMPARE(client.trackValue(), QStringLiteral("3.4"));
    }

    void testing_build_reads_the_testing_index_once()
    {
        LoopbackStore store;
        QVERIFY(store.isValid());
        store.server.on("GET", store.listingPath(), HttpReply::html("<a href=\"3.4/\">3.4/</a>"));
        // Both indexes hold 3.4.5, older than the running 3.4.6, so the check finds nothing in
        // STABLE and has to go on to TESTING before it can give up.
        store.server.on("GET", store.listingPath() + "3.4/STABLE/index.json",
                        HttpReply::json(indexJson(store, "3.4.5", "c-22DID.zip", 10, "ab")));
        store.server.on("GET", store.listingPath() + "3.4/TESTING/index.json",
                        HttpReply::json(indexJson(store, "3.4.5", "c-22DID.zip", 10, "ab")));
        DownloadBinary client(QStringLiteral("3.4.6.DEV202612011230"), nullptr);
        // requestTrackList answers through signals, so the spies are set up before it is called
        // and none can be missed.
        QSignalSpy none(&client, &DownloadBinary::noUpdateAvailable);
        QSignalSpy started(&client, &DownloadBinary::updateCheckStarted);
        client.requestTrackList();
        QVERIFY(none.wait(10000));
        // Three starts match the three addresses registered: the listing, the STABLE index and the
        // TESTING index.
        QCOMPARE(started.count(), 3);
        QCOMPARE(store.server.requestCount(store.listingPath() + "3.4/STABLE/index.json"), 1);
        QCOMPARE(store.server.requestCount(store.listingPath() + "3.4/TESTING/index.json"), 1);
        QCOMPARE(client.stageValue(), QStringLiteral("TESTING"));
    }

    void testing_build_is_offered_the_stable_release_of_its_version()
    {
        LoopbackStore store;
        QVERIFY(store.isValid());
        // The listing names no track, yet the index of 3.4 is still read, the track of the running
        // version.
        store.server.on("GET", store.listingPath(), HttpReply::html(""));
        store.server.on("GET", store.listingPath() + "3.4/STABLE/index.json",
                        HttpReply::json(indexJson(store, "3.4.6", "c-22DID.zip", 10, "ab")));
        DownloadBinary client(QStringLiteral("3.4.6.DEV202612011230"), nullptr);
        QSignalSpy available(&client, &DownloadBinary::updateAvailable);
        client.requestTrackList();
        QVERIFY(available.wait(10000));
        // The version number equals that of the running DEV build, and the offer is made all the
        // same: the stable release counts as newer than a testing build of its number. In the
        // signal, argument 1 is the version, 3 the package's address and 4 its digest.
        QCOMPARE(available.first().at(1).value<QVersionNumber>(), QVersionNumber(3, 4, 6));
        QCOMPARE(available.first().at(3).toUrl(), store.server.url("/pkg/c-22DID.zip"));
        QCOMPARE(available.first().at(4).toString(), QStringLiteral("ab"));
        // The STABLE index already gave an offer, so the TESTING one is not read.
        QCOMPARE(store.server.requestCount(store.listingPath() + "3.4/TESTING/index.json"), 0);
    }

    void failed_checks_end_with_the_reason_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("reason");
        // The reasons are compared as the start of a log line, so a row may stop where the wording
        // depends on the case.
        QTest::newRow("listing missing") << "404" << "check failed :: ";
        QTest::newRow("index without package") << "empty" << "check failed :: JSON vide ou invalide (aucun asset).";
        QTest::newRow("no package for this platform") << "windows"
                                                      << "check failed :: Aucun binaire compatible pour cette plateforme.";
        QTest::newRow("store address over http refused") << "http" << "check failed :: Adresse du magasin";
        QTest::newRow("store not trusted") << "untrusted" << "check failed :: Erreur SSL: ";
    }
    void failed_checks_end_with_the_reason()
    {
        QFETCH(QString, scenario);
        QFETCH(QString, reason);
        LoopbackStore store;
        QVERIFY(store.isValid());
        // The "404" row registers no listing at all, so the check fails at its first request.
        if (scenario != "404")
            store.server.on("GET", store.listingPath(), HttpReply::html("<a href=\"3.4/\">3.4/</a>"));
        // Neither entry makes a package: one is a changelog, the other has a name but no address.
        if (scenario == "empty")
            store.server.on("GET", store.listingPath() + "3.4/STABLE/index.json",
                            HttpReply::json("[{\"type\":\"changelog\",\"url\":\"https://127.0.0.1/c.md\"},{\"name\":\"c-3.5.0.zip\"}]"));
        if (scenario == "windows")
            store.server.on("GET", store.listingPath() + "3.4/STABLE/index.json",
                            HttpReply::json(indexJson(store, "3.5.0", "c.exe", 10, "ab", "windows/64")));
        // Host and port are the store's own, so the scheme is the only reason to refuse.
        if (scenario == "http")
            store.setAppsUrl(QStringLiteral("http://") + store.server.hostPort() + QStringLiteral("/kwapps/"));
        // Leaves the second test authority as the only one accepted, so the store's certificate no
        // longer verifies and the check stops at the TLS handshake.
        if (scenario == "untrusted")
            BuiltinCertificateAuthority::replace({TestCertificates::instance().secondCa().certificate});
        LogCapture logs;
        // Set to true beforehand so that the false expected at the end shows that the failed check
        // itself cleared the flag.
        Http_singleton::instance()->set_update_checked(true);
        DownloadBinary client(QStringLiteral("3.4.6_22DID"), nullptr);
        QVERIFY(client.checkForUpdate(true));
        QVERIFY2(logs.contains(QStringLiteral("[WARN] Auto Update :: ") + reason), qPrintable(logs.lines().join('\n')));
        QVERIFY(logs.contains("[WARN] Auto Update :: failed to get update"));
        QVERIFY(!Http_singleton::instance()->get_update_checked());
        if (scenario == "http") {
            QVERIFY(logs.contains("[ERROR] Http_singleton :: update/apps_url :: refused, an https address is required"));
            // The address is refused before anything is sent, so the store sees no request at all.
            QCOMPARE(store.server.requestCount(), 0);
        }
    }
};

OSTREL_TEST(TestStoreListing)
#include "tst_store_listing.moc"
