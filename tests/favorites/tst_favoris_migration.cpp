#include "FavoritesFixture.h"

#include "settings/FavorisInfo.h"
#include "settings/Settings.h"
#include "support/TestRegistry.h"

#include <QtTest>

using favtest::ini_quoted;
using favtest::StoreDir;

namespace {
// Lines of one favourite under `key`, from "name=value" pairs; values are
// written quoted as the settings file writes them.
QByteArray lines(const QString &key, const QList<QPair<QString, QString>> &values)
{
    QByteArray text;
    for (const auto &pair : values)
        text += key.toUtf8() + '\\' + pair.first.toUtf8() + '=' + ini_quoted(pair.second) + '\n';
    return text;
}

QByteArray plain_favourite(const QString &port, const QString &https)
{
    QList<QPair<QString, QString>> values{
        {"serv_ip", "127.0.0.20"},
        {"serv_login", "ops"},
        {"serv_hostname", "Entrepôt"},
        {"serv_urlcnx", "https://127.0.0.20/index.php?key=abc"},
        {"serv_passwd", "jJWY"},
        {"serv_port", port},
        {"serv_group", "Clients"},
        {"serv_auto_connect", "true"},
    };
    if (!https.isNull())
        values.append({"serv_ishttps", https});
    return lines("127.0.0.20-ops", values);
}

QByteArray current_favourite(const QString &key, int id, const QString &ip, const QString &extra = QString())
{
    QList<QPair<QString, QString>> values{
        {"0", QString::number(id)},
        {"1", favtest::encipher("ops")},
        {"2", favtest::encipher("Caméras " + ip)},
        {"3", favtest::encipher(ip)},
        {"4", favtest::encipher("https://" + ip + "/index.php?key=u1")},
        {"serv_group", "Clients"},
    };
    for (const QString &pair : extra.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        values.append({pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1)});
    return lines(key, values);
}
} // namespace

class TestFavorisMigration : public QObject
{
    Q_OBJECT
private slots:
    void plain_favourite_is_migrated_data()
    {
        QTest::addColumn<QByteArray>("others");
        QTest::addColumn<QByteArray>("plain");
        QTest::addColumn<QString>("id");

        QTest::newRow("alone") << QByteArray() << plain_favourite("443", "true") << "0";
        QTest::newRow("after other favourites")
            << (current_favourite("4-127.0.0.3-ops", 4, "127.0.0.3") + current_favourite("1-127.0.0.2-ops", 1, "127.0.0.2"))
            << plain_favourite("443", "true") << "5";
        // A plain favourite on 443 without the https flag has no address in
        // the enciphered values, so it is migrated as it stands.
        QTest::newRow("plain on 443 without https flag") << QByteArray() << plain_favourite("443", QString()) << "0";
    }

    void plain_favourite_is_migrated()
    {
        QFETCH(QByteArray, others);
        QFETCH(QByteArray, plain);
        StoreDir dir;
        dir.write("[favoris]\n" + others + plain);
        Settings store;
        const QStringList values = store.set_patch_favoris_encrypt_url("127.0.0.20-ops");
        QCOMPARE(values, QStringList({"ops", "", "127.0.0.20", "", "Entrepôt", "",
                                      "https://127.0.0.20/index.php?key=abc", "-1"}));

        const favtest::IniText ini = dir.read();
        QCOMPARE(ini.names_under("favoris", "127.0.0.20-ops"), QStringList({"0", "1", "2", "3", "4", "serv_group"}));
        QTEST(ini.value("favoris", "127.0.0.20-ops/0"), "id");
        QCOMPARE(ini.value("favoris", "127.0.0.20-ops/serv_group"), QStringLiteral("Clients"));
        QCOMPARE(favtest::decipher(ini.value("favoris", "127.0.0.20-ops/4")),
                 QStringLiteral("https://127.0.0.20/index.php?key=abc"));
        QVERIFY(!dir.bytes().contains("key=abc"));

        // Read again: already current, returned unchanged and nothing written.
        const QByteArray before = dir.bytes();
        QCOMPARE(store.set_patch_favoris_encrypt_url("127.0.0.20-ops"), values);
        QCOMPARE(dir.bytes(), before);
    }

    void https_repair_on_443_data()
    {
        QTest::addColumn<QString>("extra");
        QTest::addColumn<bool>("repaired");

        QTest::newRow("port 443, no https flag") << "serv_port=443" << true;
        QTest::newRow("port 8443 counts too") << "serv_port=8443" << true;
        QTest::newRow("https flag false is left") << "serv_port=443;serv_ishttps=false" << false;
        QTest::newRow("other port") << "serv_port=80" << false;
    }

    void https_repair_on_443()
    {
        QFETCH(QString, extra);
        QFETCH(bool, repaired);
        StoreDir dir;
        dir.write("[favoris]\n" + current_favourite("3-127.0.0.21-ops", 3, "127.0.0.21", extra)
                  + current_favourite("7-127.0.0.22-ops", 7, "127.0.0.22"));
        Settings store;
        const QStringList values = store.set_patch_favoris_encrypt_url("3-127.0.0.21-ops");
        const QStringList keys = store.get_favoris_keys();
        if (!repaired) {
            QCOMPARE(keys, QStringList({"3-127.0.0.21-ops", "7-127.0.0.22-ops"}));
            QCOMPARE(values.at(4), QStringLiteral("Caméras 127.0.0.21"));
            QCOMPARE(values.at(6), QStringLiteral("https://127.0.0.21/index.php?key=u1"));
            return;
        }
        // Rewritten plain under address "-" login with https, then migrated
        // again: no URL, no group, a new id.
        QCOMPARE(keys, QStringList({"127.0.0.21-ops", "7-127.0.0.22-ops"}));
        QCOMPARE(values, QStringList({"ops", "", "127.0.0.21", "", "Caméras 127.0.0.21", "", "", "-1"}));
        const FavorisInfo info = store.get_favoris("127.0.0.21-ops");
        QCOMPARE(info.id, 8);
        QVERIFY(info.url.isEmpty());
        QCOMPARE(store.get_serv_group("127.0.0.21-ops"), QString());
    }

    void old_password_is_read_never_written()
    {
        StoreDir dir;
        dir.write("[favoris]\n" + current_favourite("2-127.0.0.23-ops", 2, "127.0.0.23", "serv_passwd=jJWY"));
        Settings store;
        QCOMPARE(store.set_patch_favoris_encrypt_url("2-127.0.0.23-ops").at(1), QStringLiteral("abc"));

        store.set_favoris_plain("Nom", "127.0.0.24", "443", "ops", true, "https://127.0.0.24/");
        const QStringList values{"ops", "secret-pw", "127.0.0.25", "443", "Nom", "true", "", "-1"};
        store.replace_favoris_plain("2-127.0.0.23-ops", values, "https://127.0.0.25/");
        store.set_patch_favoris_encrypt_url("127.0.0.24-ops");
        store.set_patch_favoris_encrypt_url("127.0.0.25-ops");
        const QByteArray bytes = dir.bytes();
        QVERIFY(!bytes.contains("serv_passwd"));
        QVERIFY(!bytes.contains("secret-pw"));
    }

    void replace_favoris_plain_data()
    {
        QTest::addColumn<QString>("httpsText");
        QTest::addColumn<QString>("stored");
        QTest::newRow("true") << "true" << "true";
        QTest::newRow("capital T is not true") << "True" << "false";
        QTest::newRow("empty") << "" << "false";
    }

    void replace_favoris_plain()
    {
        QFETCH(QString, httpsText);
        StoreDir dir;
        dir.write("[favoris]\n" + current_favourite("5-127.0.0.26-ops", 5, "127.0.0.26", "serv_qualite=HD"));
        Settings store;
        QStringList values = store.set_patch_favoris_encrypt_url("5-127.0.0.26-ops");
        values[3] = QStringLiteral("443");
        values[5] = httpsText;
        QCOMPARE(store.replace_favoris_plain("5-127.0.0.26-ops", values, "https://127.0.0.26/index.php?key=new"),
                 QStringLiteral("127.0.0.26-ops"));

        const favtest::IniText ini = dir.read();
        QCOMPARE(ini.subgroups("favoris"), QStringList{"127.0.0.26-ops"});
        QCOMPARE(ini.names_under("favoris", "127.0.0.26-ops"),
                 QStringList({"serv_hostname", "serv_ip", "serv_ishttps", "serv_login", "serv_port", "serv_urlcnx"}));
        QCOMPARE(ini.value("favoris", "127.0.0.26-ops/serv_ip"), QStringLiteral("127.0.0.26"));
        QCOMPARE(ini.value("favoris", "127.0.0.26-ops/serv_login"), QStringLiteral("ops"));
        QCOMPARE(ini.value("favoris", "127.0.0.26-ops/serv_port"), QStringLiteral("443"));
        QCOMPARE(ini.value("favoris", "127.0.0.26-ops/serv_hostname"), QStringLiteral("Caméras 127.0.0.26"));
        QTEST(ini.value("favoris", "127.0.0.26-ops/serv_ishttps"), "stored");
        // The URL carries the user's key: not in clear in the file.
        QVERIFY(!dir.bytes().contains("key=new"));

        // The next read migrates it with the URL intact.
        QCOMPARE(store.set_patch_favoris_encrypt_url("127.0.0.26-ops").at(6),
                 QStringLiteral("https://127.0.0.26/index.php?key=new"));
    }

    void replace_favoris_plain_needs_six_values()
    {
        StoreDir dir;
        dir.write("[favoris]\n" + current_favourite("5-127.0.0.26-ops", 5, "127.0.0.26"));
        Settings store;
        QCOMPARE(store.replace_favoris_plain("5-127.0.0.26-ops", {"ops", "", "127.0.0.26"}, "u"), QString());
        QCOMPARE(store.get_favoris_keys(), QStringList{"5-127.0.0.26-ops"});
    }

    void set_favoris_plain_keeps_other_values()
    {
        StoreDir dir;
        dir.write("[favoris]\n" + lines("127.0.0.27-ops", {{"serv_qualite", "HD"}, {"serv_port", "80"}}));
        Settings store;
        store.set_favoris_plain("Nom", "127.0.0.27", "443", "ops", false, QString());
        const favtest::IniText ini = dir.read();
        QCOMPARE(ini.value("favoris", "127.0.0.27-ops/serv_qualite"), QStringLiteral("HD"));
        QCOMPARE(ini.value("favoris", "127.0.0.27-ops/serv_port"), QStringLiteral("443"));
        QCOMPARE(ini.value("favoris", "127.0.0.27-ops/serv_ishttps"), QStringLiteral("false"));
        QCOMPARE(ini.value("favoris", "127.0.0.27-ops/serv_urlcnx"), QString());
    }

    void empty_entry_migrates_once()
    {
        // An entry with nothing but an id and a group stays "plain" after
        // its migration; reading it must still end.
        StoreDir dir;
        dir.write("[favoris]\n" + lines("4-127.0.0.28-ops", {{"0", "4"}, {"serv_group", "G"}})
                  + lines("127.0.0.29-x", {{"serv_group", "H"}}));
        Settings store;
        for (const QString &key : {QStringLiteral("4-127.0.0.28-ops"), QStringLiteral("127.0.0.29-x")}) {
            const QStringList values = store.set_patch_favoris_encrypt_url(key);
            QCOMPARE(values.size(), 8);
            QVERIFY(store.get_favoris_keys().contains(key));
        }
        QCOMPARE(store.get_serv_group("127.0.0.29-x"), QStringLiteral("H"));
    }

    void set_favoris_with_group_only_without_id()
    {
        StoreDir dir;
        dir.write("[favoris]\n" + current_favourite("2-127.0.0.30-ops", 2, "127.0.0.30"));
        Settings store;
        store.set_favoris_with_group("2-127.0.0.30-ops", "Autre", "127.0.0.31", "x", "u", "G", "pw");
        QCOMPARE(store.get_favoris("2-127.0.0.30-ops").hostname, QStringLiteral("Caméras 127.0.0.30"));

        store.set_favoris_with_group("127.0.0.31-x", "Autre", "127.0.0.31", "x", "u", "G", "pw");
        const FavorisInfo info = store.get_favoris("127.0.0.31-x");
        QCOMPARE(info.id, 3);
        QCOMPARE(info.password, QStringLiteral("pw"));
        QCOMPARE(store.get_serv_group("127.0.0.31-x"), QStringLiteral("G"));
        QVERIFY(!dir.read().has("favoris", "127.0.0.31-x/serv_group_position"));
    }

    void malformed_keys_change_nothing_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("no dash") << "nodash";
        QTest::newRow("one character") << "-";
        QTest::newRow("empty") << "";
        QTest::newRow("path") << "127.0.0.20-ops/../x-y";
    }

    void malformed_keys_change_nothing()
    {
        QFETCH(QString, key);
        StoreDir dir;
        dir.write("[favoris]\n" + plain_favourite("443", "true"));
        const QByteArray before = dir.bytes();
        Settings store;
        QVERIFY(store.set_patch_favoris_encrypt_url(key).isEmpty());
        QCOMPARE(dir.bytes(), before);
    }
};

OSTREL_TEST(TestFavorisMigration)
#include "tst_favoris_migration.moc"
