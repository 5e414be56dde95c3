/*
 * Checks how a favourite typed in by hand is turned into a stored URL, and where the account
 * inside that URL may show up. The first test takes apart the path that FavorisPopup builds, and
 * the later ones store favourites and read them back through Settings. StoreDir comes first in
 * each storing test, before anything touches the store. The base64 tool of the system does the
 * decoding, so an encoding error in the product cannot cancel itself out.
 */
#include "FavoritesFixture.h"

#include "connection/FavorisModel.h"
#include "connection/FavorisPopup.h"
#include "settings/Settings.h"
#include "support/LogCapture.h"
#include "support/TestRegistry.h"

#include <QMimeData>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

using favtest::StoreDir;

namespace {
// Decoded by the system tool, not by the code under test.
QByteArray base64_decode(const QByteArray &text)
{
    // A tool that does not start yields an empty array, which fails the caller's comparison
    // instead of stopping the run.
    QProcess tool;
    tool.start(QStringLiteral("base64"), {QStringLiteral("-d")});
    if (!tool.waitForStarted(5000))
        return {};
    tool.write(text);
    // Closing the channel gives the tool its end of input; with it open, base64 would go on
    // waiting and the wait below would last its full 5 seconds.
    tool.closeWriteChannel();
    tool.waitForFinished(5000);
    return tool.readAllStandardOutput();
}

// Stands in for the window that shows favourites: its slot counts how often a store asks for a
// reload, 1 after a success and 0 after a refusal.
class Receiver : public QObject
{
    Q_OBJECT
public:
    int reloads = 0;
public slots:
    void reloadFavoris() { ++reloads; }
};
} // namespace

class TestManualFavorite : public QObject
{
    Q_OBJECT
private slots:
    void account_text_decodes_with_the_system_tool()
    {
        const QString nonce = FavorisPopup::make_nonce();
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(nonce).hasMatch());
        QVERIFY(FavorisPopup::make_nonce() != nonce);

        // The login contains the field separator and both values hold non-ASCII letters, so the
        // test shows that the login goes in as plain UTF-8, with its "|" untouched.
        const QString path = FavorisPopup::account_path(nonce, QStringLiteral("op|éra"), QStringLiteral("pàss wörd"));
        QVERIFY(path.startsWith(QLatin1String("/index.php?kwaccount64=")));
        const QByteArray encoded = path.mid(QStringLiteral("/index.php?kwaccount64=").size()).toLatin1();
        const QByteArray account = base64_decode(encoded);
        const QByteArray expectedStart = "nonce=" + nonce.toLatin1() + "|user_login=" + QStringLiteral("op|éra").toUtf8()
            + "|user_password=";
        QVERIFY2(account.startsWith(expectedStart), account.constData());
        // The password is encoded twice: once by itself, then again with the whole account. Its
        // inner base64 has no "|" and ends the account, so the rest after the known start is the
        // password alone.
        QCOMPARE(base64_decode(account.mid(expectedStart.size())), QStringLiteral("pàss wörd").toUtf8());
    }

    void stored_url_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("urlStart");
        QTest::newRow("no scheme") << "127.0.0.2:8443" << "https://127.0.0.2:8443/index.php?kwaccount64=";
        QTest::newRow("capital scheme") << "HTTP://127.0.0.2" << "https://HTTP://127.0.0.2/index.php?kwaccount64=";
        QTest::newRow("http kept") << "http://127.0.0.2" << "http://127.0.0.2/index.php?kwaccount64=";
        QTest::newRow("trailing slash") << "127.0.0.2/" << "https://127.0.0.2//index.php?kwaccount64=";
    }

    void stored_url()
    {
        QFETCH(QString, address);
        QFETCH(QString, urlStart);
        StoreDir dir;
        ostrel::test::LogCapture logs;
        Receiver receiver;
        QCOMPARE(FavorisPopup::store_manual_favoris(&receiver, "Quai", address, "admin", "S3cretPw"), 1);
        QCOMPARE(receiver.reloads, 1);
        Settings store;
        const QStringList keys = store.get_favoris_keys();
        QCOMPARE(keys.size(), 1);
        const FavorisInfo info = store.get_favoris(keys.first());
        QCOMPARE(info.hostname, QStringLiteral("Quai"));
        QCOMPARE(info.login, QStringLiteral("admin"));
        QCOMPARE(info.ip, address);
        QVERIFY2(info.url.startsWith(urlStart), qPrintable(info.url));
        QVERIFY(info.password.isEmpty());
        // The account (and so the password) is in the URL, enciphered on disk,
        // never in the log.
        dir.flush();
        // Taking everything after the first "=" keeps base64 padding: "kwaccount64=YWI=" gives
        // "YWI=", not "YWI".
        const QByteArray account = base64_decode(info.url.section(QLatin1Char('='), 1).toLatin1());
        QVERIFY(account.endsWith("|user_password=" + QByteArray("S3cretPw").toBase64()));
        const QByteArray encodedTail = info.url.section(QLatin1Char('='), 1).toLatin1();
        QVERIFY(!dir.bytes().contains(encodedTail));
        QVERIFY(!logs.contains(QString::fromLatin1(encodedTail)));
        QVERIFY(!logs.contains(QStringLiteral("S3cretPw")));

        // Nor does it reach the favourites grid's tips or drag payload.
        FavorisModel model;
        model.set_grid_size(1, 1);
        model.load_group(QString());
        const QModelIndex cell = model.index(0, 0);
        QVERIFY(!model.data(cell, Qt::StatusTipRole).toString().contains(QString::fromLatin1(encodedTail)));
        QVERIFY(!model.data(cell, Qt::ToolTipRole).toString().contains(QLatin1String("kwaccount64")));
        std::unique_ptr<QMimeData> drag(model.mimeData({cell}));
        for (const QString &format : drag->formats()) {
            const QByteArray payload = drag->data(format);
            QVERIFY(!payload.contains(encodedTail));
            // In 16-bit text a zero byte sits beside every Latin-1 character, so the byte search
            // above cannot match it; the payload is therefore also read as char16_t units, two
            // bytes each.
            QVERIFY(!QString::fromUtf16(reinterpret_cast<const char16_t *>(payload.constData()), payload.size() / 2)
                         .contains(QString::fromLatin1(encodedTail)));
        }
    }

    void incomplete_input_stores_nothing_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("password");
        // Each row empties exactly one field, so a refusal can be put down to that field.
        QTest::newRow("no name") << "" << "127.0.0.2" << "admin" << "pw";
        QTest::newRow("no address") << "Quai" << "" << "admin" << "pw";
        QTest::newRow("no login") << "Quai" << "127.0.0.2" << "" << "pw";
        QTest::newRow("no password") << "Quai" << "127.0.0.2" << "admin" << "";
    }

    void incomplete_input_stores_nothing()
    {
        QFETCH(QString, name);
        QFETCH(QString, address);
        QFETCH(QString, login);
        QFETCH(QString, password);
        StoreDir dir;
        Receiver receiver;
        QCOMPARE(FavorisPopup::store_manual_favoris(&receiver, name, address, login, password), 0);
        QCOMPARE(receiver.reloads, 0);
        QVERIFY(Settings().get_favoris_keys().isEmpty());
    }

    void same_server_twice_gets_a_new_key_and_nonce()
    {
        StoreDir dir;
        // A null receiver is accepted: the favourite is stored and there is nobody to notify.
        QCOMPARE(FavorisPopup::store_manual_favoris(nullptr, "A", "127.0.0.2", "admin", "pw"), 1);
        QCOMPARE(FavorisPopup::store_manual_favoris(nullptr, "B", "127.0.0.2", "admin", "pw"), 1);
        Settings store;
        const QStringList keys = store.get_favoris_keys();
        QCOMPARE(keys.size(), 2);
        // Address, login and password are equal and account_path takes no name, so the nonce is
        // what makes the two URLs differ.
        QVERIFY(store.get_favoris(keys.at(0)).url != store.get_favoris(keys.at(1)).url);
    }
};

OSTREL_TEST(TestManualFavorite)
#include "tst_manual_favorite.moc"
