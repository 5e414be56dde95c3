/*
 * Checks how Settings keeps single favourites: the layout it writes, what it reads from whole or
 * damaged entries, how ids and keys are chosen, and what happens to marks, certificates and
 * passwords. Tests either let the store write its own entries or start from text built by
 * current_entry(), then compare what Settings returns with what the file holds. Most keys have the
 * form id-address-login, while entries written plain have no id in front. The id in a key and the
 * stored id can drift apart, and several tests depend on that.
 */
#include "FavoritesFixture.h"

#include "app/Http_singleton.h"
#include "settings/FavorisInfo.h"
#include "settings/Settings.h"
#include "support/LogCapture.h"
#include "support/TestRegistry.h"

#include <QtTest>

using favtest::ini_quoted;
using favtest::StoreDir;

namespace {
// One favourite in the current form, as an older build wrote it.
// `extra` holds further "name=value" lines separated by ";"; a "1=" among
// them replaces the enciphered login.
QByteArray current_entry(const QString &key, int id, const QString &login, const QString &ip,
                         const QString &extra = QString())
{
    // Returns bare lines without a section header, so entries can be joined under one "[favoris]".
    QByteArray text;
    const QByteArray k = key.toUtf8() + '\\';
    // A negative id leaves value "0" out, which is how the tests make a favourite without an id.
    // It also lets `extra` bring a "0=" line of its own.
    if (id >= 0)
        text += k + "0=" + QByteArray::number(id) + '\n';
    // The search covers the whole of `extra`, so a "1=" at the end of a longer name would leave
    // the login out too.
    if (!extra.contains(QLatin1String("1=")))
        text += k + "1=" + ini_quoted(favtest::encipher(login)) + '\n';
    text += k + "2=" + ini_quoted(favtest::encipher(QStringLiteral("Site ") + ip)) + '\n';
    text += k + "3=" + ini_quoted(favtest::encipher(ip)) + '\n';
    text += k + "4=" + ini_quoted(favtest::encipher(QStringLiteral("https://") + ip + "/index.php")) + '\n';
    // Unlike the values above, these lines are written as they stand, neither quoted nor
    // enciphered, so a test can put in damaged text.
    for (const QString &line : extra.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        text += k + line.toUtf8() + '\n';
    return text;
}
} // namespace

class TestFavorisRecords : public QObject
{
    Q_OBJECT
private slots:
    void insert_writes_the_enciphered_layout()
    {
        StoreDir dir;
        {
            // The inner block ends the store's life before the file is read, so the checks see
            // what it leaves on disk.
            Settings store;
            store.insert_favoris(QStringLiteral("Entrepôt"), QStringLiteral("127.0.0.2"),
                                 QStringLiteral("admin"), QStringLiteral("https://127.0.0.2/index.php?key=k1"),
                                 QStringLiteral("S3cret!pw"));
            // Login and password are both empty here, and the two are stored differently, as the
            // checks on the second entry show.
            store.insert_favoris(QStringLiteral("Quai"), QStringLiteral("127.0.0.3"), QString(),
                                 QStringLiteral("https://127.0.0.3/"), QString());
        }
        const favtest::IniText ini = dir.read();
        // Keys are id, address and login joined by dashes. With an empty login the last dash
        // stays, so the key keeps its form.
        QCOMPARE(ini.subgroups("favoris"), QStringList({"0-127.0.0.2-admin", "1-127.0.0.3-"}));

        const QString first = QStringLiteral("0-127.0.0.2-admin/");
        // Value "0" is the id in clear. "1" to "5" are login, name, address, URL and password,
        // each enciphered by itself.
        QCOMPARE(ini.value("favoris", first + "0"), QStringLiteral("0"));
        QCOMPARE(favtest::decipher(ini.value("favoris", first + "1")), QStringLiteral("admin"));
        QCOMPARE(favtest::decipher(ini.value("favoris", first + "2")), QStringLiteral("Entrepôt"));
        QCOMPARE(favtest::decipher(ini.value("favoris", first + "3")), QStringLiteral("127.0.0.2"));
        QCOMPARE(favtest::decipher(ini.value("favoris", first + "4")),
                 QStringLiteral("https://127.0.0.2/index.php?key=k1"));
        QCOMPARE(favtest::decipher(ini.value("favoris", first + "5")), QStringLiteral("S3cret!pw"));
        QVERIFY(!ini.has("favoris", first + "serv_group"));
        // The first favourite of an empty store: renumbered to 0, then set one above.
        QCOMPARE(ini.value("favoris", first + "serv_group_position"), QStringLiteral("1"));

        const QString second = QStringLiteral("1-127.0.0.3-/");
        QCOMPARE(ini.value("favoris", second + "0"), QStringLiteral("1"));
        QVERIFY(ini.has("favoris", second + "1")); // the empty login, enciphered
        QCOMPARE(favtest::decipher(ini.value("favoris", second + "1")), QString());
        // An empty password writes no value at all, whereas the empty login above is written
        // enciphered.
        QVERIFY(!ini.has("favoris", second + "5"));
        // One above the highest position so far: 1 + 1 = 2.
        QCOMPARE(ini.value("favoris", second + "serv_group_position"), QStringLiteral("2"));

        const QByteArray bytes = dir.bytes();
        // The file must not show the password or the URL's key in clear anywhere, whatever name
        // they might be stored under.
        QVERIFY(!bytes.contains("S3cret"));
        QVERIFY(!bytes.contains("key=k1"));
    }

    void written_file_reads_back_identically()
    {
        StoreDir dir;
        QStringList keys;
        QList<FavorisInfo> written;
        {
            Settings store;
            store.insert_favoris("Nord", "127.0.0.4", "ops", "https://127.0.0.4/index.php", "pw1");
            // The logins and passwords here hold characters with a meaning in the settings file:
            // backslash, "=", ";", comma and quotes.
            store.insert_favoris("Sud", "127.0.0.5", "CORP\\jdupont", "https://127.0.0.5/", "");
            store.insert_favoris("Est", "127.0.0.6", "a=b; c,d \"q\"", "https://127.0.0.6/?a=1&b=2", "p;w,=");
            keys = store.get_favoris_keys();
            // Mark, certificate and group go to three different favourites, so a value read back
            // under the wrong key would show.
            store.set_favoris_auto_connect(keys.at(1));
            store.set_serv_ssl_certificate(keys.at(2), "20301231235959", QString(64, QLatin1Char('a')));
            QCOMPARE(store.add_favoris_group("Clients"), 0);
            store.set_group_color("0", "#12ab34");
            store.insert_favoris_id(keys.at(0), "Clients", 0);
            // The snapshot is taken last, after all the changes. Taken earlier, it would lack the
            // mark, the certificate and the group.
            for (const QString &key : store.get_favoris_keys())
                written << store.get_favoris(key);
        }
        QCOMPARE(written.size(), 3);

        // A second folder with a copy of the bytes: parsed afresh from disk.
        StoreDir copy;
        copy.write(dir.bytes());
        Settings reread;
        const QStringList rereadKeys = reread.get_favoris_keys();
        QCOMPARE(rereadKeys.size(), written.size());
        // Entries are compared by position, so both stores must list them in the same order;
        // comparing the keys first shows at once if they do not.
        for (int i = 0; i < written.size(); ++i) {
            const FavorisInfo a = written.at(i);
            const FavorisInfo b = reread.get_favoris(rereadKeys.at(i));
            QCOMPARE(b.key, a.key);
            QCOMPARE(b.id, a.id);
            QCOMPARE(b.login, a.login);
            QCOMPARE(b.password, a.password);
            QCOMPARE(b.hostname, a.hostname);
            QCOMPARE(b.ip, a.ip);
            QCOMPARE(b.url, a.url);
            QCOMPARE(b.auto_connect, a.auto_connect);
            QCOMPARE(b.group_position, a.group_position);
            QCOMPARE(b.ssl_expiration_date, a.ssl_expiration_date);
            QCOMPARE(b.ssl_fingerprint, a.ssl_fingerprint);
        }
        // The loop proves only that both stores agree. These comparisons with the original text
        // catch a value spoilt in the same way on both sides.
        QCOMPARE(written.at(1).login, QStringLiteral("CORP\\jdupont"));
        QCOMPARE(written.at(2).login, QStringLiteral("a=b; c,d \"q\""));
        QCOMPARE(written.at(2).password, QStringLiteral("p;w,="));
        QCOMPARE(reread.get_favoris_group_names(), QStringList{"Clients"});
        QCOMPARE(reread.get_group_color("0"), QStringLiteral("#12ab34"));
        // Shows that the group's member list came back from the file, and not just the group's
        // name.
        QCOMPARE(reread.get_favoris_list_for_group("Clients"), QStringList{rereadKeys.at(0)});
    }

    void get_favoris_reads_stored_values_data()
    {
        QTest::addColumn<QByteArray>("entries");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("login");
        QTest::addColumn<bool>("https");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("autoConnect");

        const QString k = QStringLiteral("3-127.0.0.7-ops");
        // Absent values read as -1 for numbers and as empty text for auto_connect; the rows below
        // differ from this one in the values they leave out or damage.
        QTest::newRow("current form") << current_entry(k, 3, "ops", "127.0.0.7",
                                                       "serv_group_position=4;serv_auto_connect=true")
                                      << k << 3 << "ops" << false << 4 << "true";
        QTest::newRow("https text contains true") << current_entry(k, 3, "ops", "127.0.0.7", "serv_ishttps=true")
                                                  << k << 3 << "ops" << true << -1 << "";
        // Text that is no number reads 0, not the -1 of an absent value. The id argument is -1 so
        // that "0=x" is the entry's only id line.
        QTest::newRow("id and position not numbers read 0")
            << current_entry(k, -1, "ops", "127.0.0.7", "0=x;serv_group_position=abc") << k << 0 << "ops"
            << false << 0 << "";
        // A login that cannot be deciphered reads empty, and the id beside it is still returned.
        QTest::newRow("damaged login reads empty")
            << current_entry(k, 3, "ops", "127.0.0.7", "1=AwKZZZZZ") << k << 3 << ""
            << false << -1 << "";
        QTest::newRow("absent but well-formed key") << QByteArray() << k << -1 << "" << false << -1 << "";
        // The entry does exist in the file, so it is the form of the key that makes the read come
        // back empty.
        QTest::newRow("key without dash reads nothing") << current_entry("nodash", 3, "ops", "127.0.0.7")
                                                        << "nodash" << -1 << "" << false << -1 << "";
        QTest::newRow("one-character key") << QByteArray() << "-" << -1 << "" << false << -1 << "";
        // Taken as a path, this key would lead back to the stored entry. It must read as nothing
        // instead.
        QTest::newRow("key naming a path reads nothing")
            << current_entry(k, 3, "ops", "127.0.0.7") << "x/../" + k << -1 << "" << false << -1 << "";
    }

    void get_favoris_reads_stored_values()
    {
        QFETCH(QByteArray, entries);
        QFETCH(QString, key);
        StoreDir dir;
        dir.write("[favoris]\n" + entries);
        Settings store;
        const FavorisInfo info = store.get_favoris(key);
        QTEST(info.id, "id");
        QTEST(info.login, "login");
        QTEST(info.https, "https");
        QTEST(info.group_position, "position");
        QTEST(info.auto_connect, "autoConnect");
        // The rule for a usable key: two characters or more, a dash, and no slash. A usable key is
        // returned in the record even when nothing is stored under it; any other leaves the field
        // empty.
        const bool readable = key.size() >= 2 && key.contains('-') && !key.contains('/');
        QCOMPARE(info.key, readable ? key : QString());
    }

    void next_id_data()
    {
        QTest::addColumn<QByteArray>("entries");
        QTest::addColumn<int>("maxId");
        QTest::addColumn<QString>("newKey");

        // With no favourite the highest id is -1, so the first one gets -1 + 1 = 0.
        QTest::newRow("empty store") << QByteArray() << -1 << "0-127.0.0.9-bob";
        // Entries without an id count as 0 here and not as -1, so the next id is 1.
        QTest::newRow("all ids missing") << (current_entry("a-b", -1, "b", "127.0.0.1")
                                             + current_entry("c-d", -1, "d", "127.0.0.1"))
                                         << 0 << "1-127.0.0.9-bob";
        // The highest id is 7, so the new one is 8. The free numbers 4 to 6 are not filled.
        QTest::newRow("gaps") << (current_entry("3-127.0.0.1-x", 3, "x", "127.0.0.1")
                                  + current_entry("7-127.0.0.1-y", 7, "y", "127.0.0.1"))
                              << 7 << "8-127.0.0.9-bob";
        // Renumbered ids lag behind key heads: the next id would reuse a key.
        QTest::newRow("next id already heads a key")
            << (current_entry("5-127.0.0.9-bob", 4, "bob", "127.0.0.9")) << 4 << "6-127.0.0.9-bob";
    }

    void next_id()
    {
        QFETCH(QByteArray, entries);
        QFETCH(QString, newKey);
        StoreDir dir;
        dir.write("[favoris]\n" + entries);
        Settings store;
        // Asked before the insertion, which would raise the highest id.
        QTEST(store.get_max_favoris_id(), "maxId");
        // Keys straight from the file: listing through the store would
        // renumber missing ids first.
        const QStringList before = dir.read().subgroups("favoris");
        QList<FavorisInfo> kept;
        for (const QString &key : before)
            kept << store.get_favoris(key);

        store.insert_favoris("Nouveau", "127.0.0.9", "bob", "https://127.0.0.9/", "");
        const QStringList after = dir.read().subgroups("favoris");
        // A new favourite written over an old one would leave the number of keys unchanged.
        QCOMPARE(after.size(), before.size() + 1);
        QVERIFY(after.contains(newKey));
        QCOMPARE(store.get_favoris(newKey).hostname, QStringLiteral("Nouveau"));
        // The names are compared too, because an overwritten favourite would keep its key and lose
        // its content.
        for (const FavorisInfo &old : kept)
            QCOMPARE(store.get_favoris(old.key).hostname, old.hostname);
    }

    void set_favoris_rewrites_in_place()
    {
        StoreDir dir;
        Settings store;
        store.insert_favoris("Ancien", "127.0.0.10", "ops", "https://127.0.0.10/", "pw");
        const FavorisInfo info = store.get_favoris("0-127.0.0.10-ops");
        // Set so the test can see that a rename leaves alone the values set_favoris() is not
        // given.
        store.set_serv_ssl_expiration_date(info.key, "20300101000000");
        // The page renames with the record's own values and an empty password.
        store.set_favoris(info.id, info.key, "Renommé", info.ip, info.login, info.url, info.group_position, QString());
        const FavorisInfo renamed = store.get_favoris(info.key);
        QCOMPARE(renamed.hostname, QStringLiteral("Renommé"));
        // An empty password means "leave it as it is", not "remove it".
        QCOMPARE(renamed.password, QStringLiteral("pw"));
        QCOMPARE(renamed.ssl_expiration_date, QStringLiteral("20300101000000"));
        QCOMPARE(store.get_favoris_keys(), QStringList{info.key});

        // The key is empty, so there is no favourite to write to and the call must do nothing.
        store.set_favoris(7, "", "x", "x", "x", "x", 0, "x");
        QCOMPARE(store.get_favoris_keys(), QStringList{info.key});
        // With an empty key the id would have landed straight under the section, as a value named
        // "0".
        QVERIFY(!dir.read().has("favoris", "0"));
    }

    void auto_connect_mark_data()
    {
        QTest::addColumn<QStringList>("toggles");
        QTest::addColumn<QString>("marked");

        QTest::newRow("none") << QStringList() << "";
        QTest::newRow("one") << QStringList{"1-127.0.0.2-b"} << "1-127.0.0.2-b";
        // The call is a toggle: a second one on the marked favourite takes the mark away.
        QTest::newRow("same twice clears") << QStringList{"1-127.0.0.2-b", "1-127.0.0.2-b"} << "";
        QTest::newRow("moves to another") << QStringList{"0-127.0.0.1-a", "2-127.0.0.3-c"} << "2-127.0.0.3-c";
        // The earlier mark goes although the new key matches nothing, so no favourite is marked
        // afterwards.
        QTest::newRow("unknown key clears") << QStringList{"0-127.0.0.1-a", "9-x-y"} << "";
    }

    void auto_connect_mark()
    {
        QFETCH(QStringList, toggles);
        StoreDir dir;
        dir.write("[favoris]\n" + current_entry("0-127.0.0.1-a", 0, "a", "127.0.0.1")
                  + current_entry("1-127.0.0.2-b", 1, "b", "127.0.0.2")
                  + current_entry("2-127.0.0.3-c", 2, "c", "127.0.0.3"));
        Settings store;
        for (const QString &key : toggles)
            store.set_favoris_auto_connect(key);
        QTEST(store.get_favoris_auto_connect(), "marked");
        // get_favoris_auto_connect() returns a single key and would hide a second mark, so the
        // marks are counted one by one. Each comparison adds 0 or 1.
        int marks = 0;
        for (const QString &key : store.get_favoris_keys())
            marks += store.get_serv_auto_connect(key) == QLatin1String("true");
        QVERIFY(marks <= 1);
        // Marking an unknown key must not create an entry that holds nothing but the mark.
        QVERIFY(!store.get_favoris_keys().contains("9-x-y"));
    }

    void remove_favoris_renumbers_when_ids_missing_data()
    {
        QTest::addColumn<int>("withoutId");
        QTest::addColumn<QStringList>("ids");

        // Two entries without an id make the store number all of them afresh, so even b-2 loses
        // its 7.
        QTest::newRow("two without id") << 2 << QStringList{"0", "1", "2"};
        // A single entry without an id is left at -1, and the others keep 5 and 7.
        QTest::newRow("one without id") << 1 << QStringList{"-1", "5", "7"};
    }

    void remove_favoris_renumbers_when_ids_missing()
    {
        QFETCH(int, withoutId);
        QByteArray entries = current_entry("127.0.0.1-gone", 9, "gone", "127.0.0.1");
        // a-0 below never has an id; a-1 is the second one without, in the first row only.
        entries += current_entry("a-1", withoutId == 2 ? -1 : 5, "a", "127.0.0.2");
        entries += current_entry("a-0", -1, "x", "127.0.0.3");
        entries += current_entry("b-2", 7, "b", "127.0.0.4");
        StoreDir dir;
        dir.write("[favoris]\n" + entries);
        Settings store;
        store.remove_favoris("127.0.0.1", "gone");
        const QStringList keys = store.get_favoris_keys();
        // The order is that of the key text: a-1 comes before a-0 in the file but after it here.
        // The ids below are gathered in this same order.
        QCOMPARE(keys, QStringList({"a-0", "a-1", "b-2"}));
        QStringList ids;
        for (const QString &key : keys)
            ids << QString::number(store.get_favoris_id(key));
        QTEST(ids, "ids");
    }

    void renumbering_follows_key_text_order()
    {
        StoreDir dir;
        dir.write("[favoris]\n" + current_entry("2-127.0.0.1-a", -1, "a", "127.0.0.1")
                  + current_entry("10-127.0.0.1-b", -1, "b", "127.0.0.1"));
        Settings store;
        // Keys compare as text, so "10-" comes before "2-" because "1" sorts before "2".
        QCOMPARE(store.get_favoris_keys(), QStringList({"10-127.0.0.1-b", "2-127.0.0.1-a"}));
        // Numbering gives 0 and 1 in that order and leaves the keys as they are. From then on the
        // number heading a key and the stored id differ, the situation next_id() tries in its last
        // row.
        QCOMPARE(store.get_favoris_id("10-127.0.0.1-b"), 0);
        QCOMPARE(store.get_favoris_id("2-127.0.0.1-a"), 1);
    }

    void certificate_acceptance_data()
    {
        QTest::addColumn<QString>("expiry");
        QTest::addColumn<QString>("fingerprint");
        QTest::addColumn<bool>("accepted");

        const QString fp = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
        QTest::newRow("same certificate") << "20301231235959" << fp << true;
        // The group of eight pairs repeated four times is 96 characters; cutting the last colon
        // leaves 95. Without colons and in lower case these are the 64 digits of `fp`.
        QTest::newRow("colon-separated upper-case fingerprint")
            << "20301231235959" << QString("01:23:45:67:89:AB:CD:EF:").repeated(4).chopped(1) << true;
        // A matching date is not enough: another certificate may well expire at the same moment.
        QTest::newRow("same expiry, other certificate") << "20301231235959" << QString(64, QLatin1Char('b')) << false;
        QTest::newRow("other expiry") << "20311231235959" << fp << false;
        QTest::newRow("no fingerprint offered") << "20301231235959" << "" << false;
    }

    void certificate_acceptance()
    {
        QFETCH(QString, expiry);
        QFETCH(QString, fingerprint);
        StoreDir dir;
        Settings store;
        store.insert_favoris("Cam", "127.0.0.11", "ops", "https://127.0.0.11/", "");
        const QString key = QStringLiteral("0-127.0.0.11-ops");
        // Registered in upper case, while the rows offer lower case or colons, so the comparison
        // has to ignore how the digits are written.
        QCOMPARE(store.set_serv_ssl_certificate(
                     key, "20301231235959", "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF"),
                 0);
        QTEST(store.get_favoris(key).accepts_certificate(expiry, fingerprint), "accepted");

        const favtest::IniText ini = dir.read();
        QCOMPARE(ini.value("favoris", key + "/serv_ssl_expiration_date"), QStringLiteral("20301231235959"));
        // The file holds the fingerprint in lower case, whatever case it was registered in.
        QCOMPARE(ini.value("favoris", key + "/serv_ssl_fingerprint"),
                 QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
    }

    void certificate_registration_edges()
    {
        StoreDir dir;
        Settings store;
        store.insert_favoris("Cam", "127.0.0.11", "ops", "https://127.0.0.11/", "");
        const QString key = QStringLiteral("0-127.0.0.11-ops");
        // A fingerprint that is not hexadecimal is refused with -1, before anything valid has been
        // registered for this favourite.
        QCOMPARE(store.set_serv_ssl_certificate(key, "20301231235959", "not hex"), -1);
        QCOMPARE(store.set_serv_ssl_certificate("9-x-y", "20301231235959", QString(64, 'a')), -1);
        // A refused registration must not leave behind an entry made of certificate values alone.
        QVERIFY(!store.get_favoris_keys().contains("9-x-y"));

        QCOMPARE(store.set_serv_ssl_certificate(key, "20301231235959", QString(64, 'a')), 0);
        // A date registered alone (an older caller) drops the earlier
        // fingerprint: it belonged to another certificate.
        store.set_serv_ssl_expiration_date(key, "20320101000000");
        const FavorisInfo info = store.get_favoris(key);
        QCOMPARE(info.ssl_expiration_date, QStringLiteral("20320101000000"));
        QVERIFY(info.ssl_fingerprint.isEmpty());
        // Even the fingerprint registered a moment ago is refused now, since the record no longer
        // holds one to compare with.
        QVERIFY(!info.accepts_certificate("20320101000000", QString(64, 'a')));

        // A date alone for an unknown key must not create a favourite either.
        store.set_serv_ssl_expiration_date("9-x-y", "20320101000000");
        QVERIFY(!store.get_favoris_keys().contains("9-x-y"));
    }

    void quality_of_current_server()
    {
        StoreDir dir;
        Http_singleton::instance()->set_server("127.0.0.12");
        Http_singleton::instance()->set_login("ops");
        Settings store;
        // No such favourite exists yet, so the value is dropped and no entry is created for it.
        store.set_serv_qualite("HD");
        QVERIFY(store.get_serv_qualite().isNull());
        QVERIFY(store.get_favoris_keys().isEmpty());

        store.set_favoris_plain("Cam", "127.0.0.12", "443", "ops", true, "https://127.0.0.12/");
        // Null and empty mean different things: null says there is no favourite for the server,
        // empty says there is one without a quality.
        QVERIFY(!store.get_serv_qualite().isNull());
        QVERIFY(store.get_serv_qualite().isEmpty());
        store.set_serv_qualite("HD");
        QCOMPARE(store.get_serv_qualite(), QStringLiteral("HD"));
        QCOMPARE(dir.read().value("favoris", "127.0.0.12-ops/serv_qualite"), QStringLiteral("HD"));
        // The singleton outlives this test, so server and login are cleared for whatever runs
        // next.
        Http_singleton::instance()->set_server(QString());
        Http_singleton::instance()->set_login(QString());
    }

    void separators_in_address_or_login_stay_in_one_favourite_data()
    {
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("keyLogin");
        // The backslash separates key and name in the file. It becomes "_" in the key, while the
        // login itself is stored unchanged.
        QTest::newRow("domain login") << "CORP\\jdupont" << "CORP_jdupont";
        QTest::newRow("slash") << "a/b" << "a_b";
    }

    void separators_in_address_or_login_stay_in_one_favourite()
    {
        QFETCH(QString, login);
        QFETCH(QString, keyLogin);
        StoreDir dir;
        Settings store;
        store.insert_favoris("Cam", "127.0.0.13", login, "https://127.0.0.13/", "pw");
        const QString key = QStringLiteral("0-127.0.0.13-") + keyLogin;
        QCOMPARE(store.get_favoris_keys(), QStringList{key});
        QCOMPARE(store.get_favoris(key).login, login);
        // An unreplaced separator would end the key early and put the rest one level deeper, so
        // the file would show a shorter key.
        QCOMPARE(dir.read().subgroups("favoris"), QStringList{key});

        // Adds a second, plain entry for the same address and login, so two keys differ only by
        // the id in front.
        store.set_favoris_plain("Cam", "127.0.0.13", "80", login, false, QString());
        QVERIFY(store.get_favoris_keys().contains(QStringLiteral("127.0.0.13-") + keyLogin));
        // The caller passes the real login, so the same replacement has to be made here for the
        // plain key to be found. The entry with the id in front must stay.
        store.remove_favoris("127.0.0.13", login);
        QCOMPARE(store.get_favoris_keys(), QStringList{key});
    }

    void passwords_never_reach_the_log()
    {
        StoreDir dir;
        // Made before the store, so lines logged while Settings is being built are caught too.
        ostrel::test::LogCapture logged;
        Settings store;
        // From here the password goes through insertion, reading, a move into a group and the
        // migration check, the paths on which it might be logged.
        store.insert_favoris("Cam", "127.0.0.14", "ops", "https://127.0.0.14/", "Zq9-secret");
        const QStringList keys = store.get_favoris_keys();
        store.get_favoris(keys.at(0));
        store.add_favoris_group("G");
        store.add_favoris_to_group(keys.at(0), "G", 0);
        for (const QString &key : store.get_favoris_list_for_group("G"))
            store.set_patch_favoris_encrypt_url(key);
        store.get_favoris_auto_connect();
        // Without at least one captured line, the check below would pass even if nothing had been
        // listened to.
        QVERIFY(!logged.lines().isEmpty());
        QVERIFY(!logged.contains("Zq9-secret"));
    }
};

OSTREL_TEST(TestFavorisRecords)
#include "tst_favoris_records.moc"
