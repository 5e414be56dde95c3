/*
 * Runs DownloadBinary::startDownload against a loopback store and checks which signals come out,
 * what lands in the download folder and which addresses are opened. The table-driven test picks a
 * scenario by name, alters the digest, the address or the store's reply to suit it, and hands the
 * download to follow(), which records signals until the download ends. The two other tests go
 * through the save dialog, so their answers are queued in a DialogAnswerer before the download
 * starts. Routes, OpenedUrls and answers must be in place before follow() is called, because the
 * whole download runs inside it.
 */
#include "tests/update/LoopbackStore.h"

#include "app/Digest.h"
#include "support/DialogAnswerer.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"
#include "update/DownloadBinary.h"

#include <QProgressDialog>
#include <QSignalSpy>
#include <QtTest>

using namespace ostrel::test;

namespace {
// Everything in the download folder, temporary files included.
QStringList folderContent(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Both lists grow together, one entry per signal in order of arrival, so texts.last() belongs to
// the last signal name.
struct Outcome
{
    QStringList signalNames;
    QStringList texts;
};

// Connects before calling start, so a refusal emitted from inside startDownload is recorded too.
// The connections hang on the local context object and end with it, which keeps the lambdas from
// touching the locals they capture by reference after the return. If no ending signal comes, the
// outcome is returned as it stands and the caller's comparison of names fails.
Outcome follow(DownloadBinary &client, const std::function<void()> &start)
{
    Outcome outcome;
    bool done = false;
    QObject context;
    QObject::connect(&client, &DownloadBinary::downloadFinished, &context, [&](const QString &path) {
        outcome.signalNames << "finished";
        outcome.texts << path;
        done = true;
    });
    QObject::connect(&client, &DownloadBinary::downloadFailed, &context, [&](const QString &text) {
        outcome.signalNames << "failed";
        outcome.texts << text;
        done = true;
    });
    QObject::connect(&client, &DownloadBinary::verificationFailed, &context, [&](const QString &e, const QString &c) {
        outcome.signalNames << "verification";
        outcome.texts << e + "/" + c;
        done = true;
    });
    // The two launch signals do not set done: they come after "finished", which has already ended
    // the wait.
    QObject::connect(&client, &DownloadBinary::installerLaunched, &context, [&](const QString &path) {
        outcome.signalNames << "launched";
        outcome.texts << path;
    });
    QObject::connect(&client, &DownloadBinary::installerLaunchFailed, &context, [&](const QString &text) {
        outcome.signalNames << "launch failed";
        outcome.texts << text;
    });
    start();
    waitUntil([&] { return done; }, 20000);
    // Leaves the event loop time to deliver a launch signal that follows "finished"; without it
    // the lists could miss their second entry.
    spin(50);
    return outcome;
}
} // namespace

// The package is hashed while written, verified, committed under its final
// name and opened; every refusal leaves nothing under that name.
class TestPackageDownload : public QObject
{
    Q_OBJECT
private slots:
    void packages_are_verified_before_they_are_kept_data()
    {
        // An empty text means the message is not compared. The requests column counts what reaches
        // the https store alone, so the redirect row expects 1 there.
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QStringList>("signalNames");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<int>("requests");
        QTest::newRow("matching digest") << "good" << QStringList{"finished", "launched"} << "" << true << 1;
        QTest::newRow("digest in capitals with colons") << "colons" << QStringList{"finished", "launched"} << "" << true << 1;
        QTest::newRow("digest mismatch") << "mismatch" << QStringList{"verification"} << "" << false << 1;
        QTest::newRow("empty digest") << "empty" << QStringList{"failed"}
                                      << "Téléchargement refusé : empreinte SHA-256 du paquet absente." << false << 0;
        QTest::newRow("http package address") << "http" << QStringList{"failed"}
                                              << "Téléchargement refusé : le paquet doit venir d’une adresse https." << false
                                              << 0;
        QTest::newRow("https to http redirect") << "downgrade" << QStringList{"failed"} << "" << false << 1;
        QTest::newRow("cut transfer") << "cut" << QStringList{"failed"} << "" << false << 1;
        // The package passed its verification, so it stays in the folder even though opening it
        // failed.
        QTest::newRow("package that cannot be opened") << "unopenable" << QStringList{"finished", "launch failed"}
                                                       << "Impossible d’ouvrir le fichier téléchargé." << true << 1;
    }
    void packages_are_verified_before_they_are_kept()
    {
        QFETCH(QString, scenario);
        QFETCH(QStringList, signalNames);
        QFETCH(QString, text);
        QFETCH(bool, kept);
        QFETCH(int, requests);
        LoopbackStore store;
        QVERIFY(store.isValid());
        // The package is 1 MiB, or 256 blocks of 4096 bytes, and each block starts with its own
        // value from 0 to 255. A block lost or written in the wrong place therefore changes the
        // digest, which a uniform filling would not show for swapped blocks.
        QByteArray package(1 << 20, 'x');
        for (int i = 0; i < package.size(); i += 4096)
            package[i] = char(i / 4096);
        QString sha = LoopbackStore::toolHex("sha256sum", package);
        // The pieces are 300000, 300000 and 448576 bytes, so the digest has to be built up over
        // several arrivals.
        store.server.on("GET", "/pkg/client.deb",
                        HttpReply::slow({package.left(300000), package.mid(300000, 300000), package.mid(600000)}, 20));
        QUrl url = store.server.url("/pkg/client.deb");
        // A digest starting "ab12" becomes " AB:12" and so on, with a space at both ends: 32 pairs
        // joined by 31 colons.
        if (scenario == "colons") {
            QString withColons;
            for (int i = 0; i < sha.size(); i += 2)
                withColons += (i ? ":" : "") + sha.mid(i, 2).toUpper();
            sha = " " + withColons + " ";
        }
        // Changing one digit, 0 to 1 or anything else to 0, always gives a different digest that
        // is still 64 hex digits long, so it is refused for its value and not for its form.
        if (scenario == "mismatch")
            sha[0] = sha[0] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
        if (scenario == "empty")
            sha = "   ";
        if (scenario == "http")
            url.setScheme("http");
        // The plain server offers the right package, so the refusal can only come from the step
        // from https to http. Its request count must stay at 0.
        if (scenario == "downgrade") {
            m_plain = std::make_unique<TestHttpServer>();
            QVERIFY(m_plain->listen());
            m_plain->on("GET", "/pkg/client.deb", HttpReply::ok(package));
            store.server.on("GET", "/pkg/client.deb", HttpReply::redirect(m_plain->urlString("/pkg/client.deb").toUtf8()));
        }
        if (scenario == "cut") {
            HttpReply cut = HttpReply::ok(package);
            cut.closeAfterBytes = 200000;
            store.server.on("GET", "/pkg/client.deb", cut);
        }
        OpenedUrls opened(scenario != "unopenable");
        LogCapture logs;
        DownloadBinary client(QStringLiteral("3.4.6_22DID"), nullptr);
        const QString folder = store.downloads();
        // With both flags false no save dialog is answered here: the file goes straight to the
        // download folder under the last part of the address, client.deb.
        const Outcome outcome = follow(client, [&] { client.startDownload(url, QString(), sha, false, false); });
        QCOMPARE(outcome.signalNames, signalNames);
        if (!text.isEmpty())
            QCOMPARE(outcome.texts.last(), text);
        const QString finalPath = folder + "/client.deb";
        QCOMPARE(QFile::exists(finalPath), kept);
        QCOMPARE(folderContent(folder), kept ? QStringList{"client.deb"} : QStringList{});
        if (kept)
            QCOMPARE(Digest::hexFile(finalPath), LoopbackStore::toolHex("sha256sum", package));
        QCOMPARE(store.server.requestCount("/pkg/client.deb"), requests);
        if (signalNames.contains("launched"))
            QCOMPARE(opened.urls, QList<QUrl>({QUrl::fromLocalFile(finalPath)}));
        else
            QVERIFY(opened.urls.isEmpty());
        if (m_plain)
            QCOMPARE(m_plain->requestCount(), 0);
        // Drops the plain server so that the next row, which uses the same test object, does not
        // check it again.
        m_plain.reset();
    }

    void interactive_download_shows_progress_and_a_message_when_the_package_cannot_open()
    {
        LoopbackStore store;
        QVERIFY(store.isValid());
        const QByteArray package(2 << 20, 'p');
        const QString sha = LoopbackStore::toolHex("sha256sum", package);
        QList<QByteArray> pieces;
        for (int i = 0; i < 8; ++i)
            pieces << package.mid(i * (package.size() / 8), package.size() / 8);
        // The address ends in a slash and so carries no file name, which is why the save dialog
        // filters on *.bin and the progress label says "(inconnu)". Eight pieces of 262144 bytes
        // with pauses between them give the label several refreshes to record.
        store.server.on("GET", "/pkg/", HttpReply::slow(pieces, 100));
        OpenedUrls opened(false);
        DialogAnswerer answerer(30000);
        const QString target = store.downloads() + "/update.bin";
        answerer.chooseFile(target);
        // The answer is matched on the box's text, since its title is only "Erreur".
        answerer.accept(QStringLiteral("Impossible d’ouvrir"));
        DownloadBinary client(QStringLiteral("3.4.6_22DID"), nullptr);
        QStringList labels;
        // The label has to be read while the transfer runs: the progress dialog is gone once the
        // download is over, as the last check of this test requires.
        connect(&client, &DownloadBinary::downloadProgress, this, [&] {
            if (QProgressDialog *dialog = client.progressDialogValue())
                labels << dialog->labelText();
        });
        const Outcome outcome = follow(client, [&] {
            client.startDownload(store.server.url("/pkg/"), QString(), sha, true, true);
        });
        QCOMPARE(outcome.signalNames, QStringList({"finished", "launch failed"}));
        QVERIFY(answerer.waitForDialogs(2, 5000));
        QCOMPARE(answerer.seen().at(0).title, QStringLiteral("Enregistrer la mise à jour"));
        QCOMPARE(answerer.seen().at(0).nameFilters, QStringList({"Fichier (*.bin)"}));
        QVERIFY(answerer.seen().at(0).directory.endsWith("/Downloads"));
        const DialogAnswerer::Seen warning = answerer.seen().last();
        QCOMPARE(warning.title, QStringLiteral("Erreur"));
        QVERIFY(warning.text.startsWith(QStringLiteral("Impossible d’ouvrir le fichier téléchargé.")));
        QVERIFY(QFile::exists(target));
        QVERIFY(!labels.isEmpty());
        // The file line stays above the statistics at every refresh.
        for (const QString &label : std::as_const(labels))
            QVERIFY2(label.startsWith(QStringLiteral("Téléchargement du paquet\nFichier : (inconnu)")), qPrintable(label));
        QVERIFY2(labels.last().contains(QStringLiteral("Reçu : ")), qPrintable(labels.join('|')));
        QVERIFY(client.progressDialogValue() == nullptr);
    }

    void cancelled_save_dialog_asks_nothing_of_the_store()
    {
        LoopbackStore store;
        QVERIFY(store.isValid());
        DialogAnswerer answerer(30000);
        answerer.reject(QStringLiteral("Enregistrer"));
        DownloadBinary client(QStringLiteral("3.4.6_22DID"), nullptr);
        const Outcome outcome = follow(client, [&] {
            // The digest "ab" and the unregistered path never come into play, because the refusal
            // of the save dialog ends the download before a request is made.
            client.startDownload(store.server.url("/pkg/a.zip"), QString(), "ab", true, true);
        });
        QCOMPARE(outcome.texts, QStringList({"Opération annulée par l’utilisateur."}));
        QCOMPARE(store.server.requestCount(), 0);
    }

private:
    std::unique_ptr<TestHttpServer> m_plain;
};

OSTREL_TEST(TestPackageDownload)
#include "tst_package_download.moc"
