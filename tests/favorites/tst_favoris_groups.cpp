/*
 * Checks how favourites are grouped, numbered, moved, repaired and removed, by comparing what
 * Settings answers with what its store file holds. Most tests write a small INI file first, then
 * open a Settings on it, call the operation and compare keys, ids, groups and positions. Files
 * with favourites come mainly from one helper, which turns short text rows into entries. Where the
 * stored form matters, the file is read again by a separate parser, so a wrong answer from
 * Settings cannot hide a wrong file. The temporary store has to exist, with its content, before
 * the Settings that reads it.
 */
#include "FavoritesFixture.h"

#include "settings/FavorisInfo.h"
#include "app/DiskWriter.h"
#include "settings/Settings.h"
#include "settings/StoreWriteFailure.h"
#include "support/LogCapture.h"
#include "support/TestRegistry.h"

#include <QtTest>

using favtest::ini_quoted;
using favtest::StoreDir;

namespace {
// A favourite line set: "key|id|group|position" with "-" for an absent value.
QByteArray entries(const QStringList &rows)
{
    QByteArray text = "[favoris]\n";
    for (const QString &row : rows) {
        // All four fields are read without a length check, so a row needs its three bars even when
        // values are absent, and a group name in a row cannot contain a bar.
        const QStringList f = row.split(QLatin1Char('|'));
        // The backslash is the INI spelling of a level in the key; the parser and the tests name
        // the same entry with a slash, as in "key/0".
        const QByteArray k = f.at(0).toUtf8() + '\\';
        if (f.at(1) != QLatin1String("-"))
            text += k + "0=" + f.at(1).toUtf8() + '\n';
        // Login and name are built from the key the row was written with. After a favourite gets a
        // new key, these texts still tell which entry its data came from.
        text += k + "1=" + ini_quoted(favtest::encipher(QStringLiteral("login-") + f.at(0))) + '\n';
        text += k + "2=" + ini_quoted(favtest::encipher(QStringLiteral("Nom ") + f.at(0))) + '\n';
        if (f.at(2) != QLatin1String("-"))
            text += k + "serv_group=" + ini_quoted(f.at(2)) + '\n';
        if (f.at(3) != QLatin1String("-"))
            text += k + "serv_group_position=" + f.at(3).toUtf8() + '\n';
    }
    return text;
}

// Ids are asked of Settings, not of the file, so an entry without a stored id shows up as "-1".
QStringList ids_of(Settings &store, const QStringList &keys)
{
    QStringList values;
    for (const QString &key : keys)
        values << QString::number(store.get_favoris_id(key));
    return values;
}

// Positions as the file holds them, for keys of either form.
QStringList positions_of(const StoreDir &dir, const QStringList &keys)
{
    // The file is read once, before the loop, so the positions all belong to the same state of the
    // store.
    const favtest::IniText ini = dir.read();
    QStringList values;
    for (const QString &key : keys)
        values << ini.value("favoris", key + "/serv_group_position");
    return values;
}
} // namespace

// Qt Test calls each private slot, and runs a test once per row of the slot with the same name and
// the ending _data. Each test makes its own store, so none relies on what another left behind.
class TestFavorisGroups : public QObject
{
    Q_OBJECT
private slots:
    void group_entries()
    {
        StoreDir dir;
        Settings store;
        // With no group stored the last key is -1, so that adding one to it makes the first group
        // 0.
        QCOMPARE(store.get_last_favoris_group(), -1);
        QCOMPARE(store.add_favoris_group("Clients"), 0);
        QCOMPARE(store.add_favoris_group("Sites"), 1);
        store.set_group_color("1", "#a0b0c0");
        // A colour for a group that does not exist must not create it. Otherwise key 7 would count
        // as the highest, and the next group would become 8.
        store.set_group_color("7", "#000000");
        QCOMPARE(store.get_group_color("1"), QStringLiteral("#a0b0c0"));
        QCOMPARE(store.get_group_color("7"), QString());
        QCOMPARE(store.get_group_name("0"), QStringLiteral("Clients"));
        QCOMPARE(store.get_group_name("7"), QString());
        QCOMPARE(store.get_favoris_group_key("Sites"), QStringLiteral("1"));
        QCOMPARE(store.get_favoris_group_key("Absent"), QString());

        const favtest::IniText ini = dir.read();
        QCOMPARE(ini.value("favoris_group", "0/group_name"), QStringLiteral("Clients"));
        QCOMPARE(ini.value("favoris_group", "1/group_color"), QStringLiteral("#a0b0c0"));
        QVERIFY(!ini.has("favoris_group", "7/group_color"));
    }

    void group_keys_follow_the_highest()
    {
        StoreDir dir;
        // The highest numeric key counts even if its entry has only a colour: 5 is the last, so
        // the next group is 6. The gaps at 1, 2 and 4 are not filled, and "x" takes no part in the
        // numbering.
        dir.write("[favoris_group]\n0\\group_name=A\n3\\group_name=B\n5\\group_color=#ffffff\nx\\group_name=C\n"
                  "[favoris]\n1-127.0.0.1-a\\serv_group=B\n");
        Settings store;
        QCOMPARE(store.get_last_favoris_group(), 5);
        QCOMPARE(store.add_favoris_group("D"), 6);
        // An entry without a name is listed and found under its own key.
        QCOMPARE(store.get_group_name("5"), QStringLiteral("5"));
        // Numeric keys come first in ascending order (0, 3, 5, 6), and the key "x" comes last,
        // which puts C behind D.
        QCOMPARE(store.get_favoris_group_names(), QStringList({"A", "B", "5", "D", "C"}));

        // A repeated name is accepted and gets key 7, and the lookup then answers with 7, not 3.
        // Removing by name leaves no entry called B under either key.
        store.add_favoris_group("B");
        QCOMPARE(store.get_favoris_group_key("B"), QStringLiteral("7"));
        store.remove_favoris_group("B");
        QCOMPARE(store.get_favoris_group_names(), QStringList({"A", "5", "D", "C"}));
        // Removing a group does not touch its members: the favourite still names B. Only the
        // clearing below empties the group of the favourites too.
        QCOMPARE(store.get_serv_group("1-127.0.0.1-a"), QStringLiteral("B"));

        store.clear_favoris_groups();
        QCOMPARE(store.get_last_favoris_group(), -1);
        QCOMPARE(store.get_serv_group("1-127.0.0.1-a"), QString());
        // Clearing leaves the serv_group entry in the file; it is the group read from it that is
        // now empty.
        QVERIFY(dir.read().has("favoris", "1-127.0.0.1-a/serv_group"));
    }

    void refused_group_names_data()
    {
        // The two expected results differ only for names with a separator. A favourite group is
        // stored as a value, where a slash does no harm, while a global group name becomes part of
        // a section name.
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("favourite");
        QTest::addColumn<bool>("global");

        // Reserved names are compared after trimming but with exact case and as a whole: " Défaut
        // " is refused, "défaut" and "Défaut (3)" are accepted.
        QTest::newRow("empty") << "" << false << false;
        QTest::newRow("blank") << " \t " << false << false;
        QTest::newRow("Défaut") << "Défaut" << false << false;
        QTest::newRow("Défaut padded") << " Défaut " << false << false;
        QTest::newRow("Default") << "Default" << false << false;
        QTest::newRow("all") << "all" << false << false;
        QTest::newRow("Tous les groupes") << "Tous les groupes" << false << false;
        QTest::newRow("ordinary") << "Site Nord" << true << true;
        QTest::newRow("lower-case défaut") << "défaut" << true << true;
        QTest::newRow("containing Défaut") << "Défaut (3)" << true << true;
        QTest::newRow("slash") << "Nord/Sud" << true << false;
        QTest::newRow("backslash") << "Nord\\Sud" << true << false;
    }

    void refused_group_names()
    {
        QFETCH(QString, name);
        QFETCH(bool, favourite);
        QTEST(Settings::is_valid_favoris_group_name(name), "favourite");
        QTEST(Settings::is_valid_global_group_name(name), "global");

        StoreDir dir;
        dir.write(entries({"0-127.0.0.1-a|0|-|0"}));
        Settings store;
        // A refused name gives a negative key and must leave no group entry behind, which the size
        // on the next line checks.
        QCOMPARE(store.add_favoris_group(name) >= 0, favourite);
        QCOMPARE(store.get_favoris_group_names().size(), favourite ? 1 : 0);
        // The empty name is left out here because it is valid for a move: it takes a favourite out
        // of its group and returns 0, although no group can be created with it.
        if (!name.isEmpty()) {
            QCOMPARE(store.add_favoris_to_group("0-127.0.0.1-a", name, 0) == 0, favourite);
            QCOMPARE(store.get_favoris_keys().size(), 1);
            QCOMPARE(store.get_serv_group(store.get_favoris_keys().at(0)), favourite ? name : QString());
        }
    }

    void global_group_names_used_as_paths()
    {
        StoreDir dir;
        {
            Settings store;
            // Three of these nine names survive. "Défaut" stays in the list although it is refused
            // as the name of a new group, and "Défaut Nord" only begins like it.
            store.set_global_favorites_groupnames({"Défaut", "Clients", "Nord/Sud", "a\\b", "", "  ", "all",
                                                   "Tous les groupes", "Défaut Nord"});
            QCOMPARE(store.get_global_favorites_groupnames(), QStringList({"Défaut", "Clients", "Défaut Nord"}));
            store.set_global_favorites_current_groupname("Clients");
            // A refused name does not clear the choice made before it; "Clients" stays current.
            store.set_global_favorites_current_groupname("../Clients");
            QCOMPARE(store.get_global_favorites_current_groupname(), QStringLiteral("Clients"));
        }
        // Shown names map to suffixes by the exact name only.
        QCOMPARE(favoris_group_suffix("Défaut"), QString());
        // A comparison by prefix would send this group to the default sections and mix its
        // favourites with those of "Défaut".
        QCOMPARE(favoris_group_suffix("Défaut Nord"), QStringLiteral("Défaut Nord"));
        QCOMPARE(favoris_group_suffix("Tous les groupes"), QStringLiteral("all"));
        QCOMPARE(favoris_group_suffix("Tous les groupes du site"), QStringLiteral("Tous les groupes du site"));

        // A file from elsewhere naming a group with a separator: its
        // favourites stay in the default sections instead of another path.
        StoreDir other;
        // The bad name stands in both places a handle can take its group from: the list, for a
        // group given to the constructor, and the current group, for a handle made without one.
        other.write("[global_favorites]\nglobal_favorites_groupnames=Nord/Sud\n"
                    "global_favorites_current_groupname=Nord/Sud\n");
        Settings fromList(QStringLiteral("Nord/Sud"));
        QCOMPARE(fromList.group_suffix(), QString());
        Settings current;
        QCOMPARE(current.group_suffix(), QString());
        // An empty suffix means the plain "favoris" section, and the first id in an empty store is
        // 0, hence the key expected below.
        current.insert_favoris("Cam", "127.0.0.1", "ops", "u", "");
        QCOMPARE(other.read().subgroups("favoris"), QStringList{"0-127.0.0.1-ops"});
    }

    // Files of earlier versions list groups this one refuses; rewriting the
    // list must not leave their favourites where nothing shows them.
    void dropped_group_favourites_join_the_default_group()
    {
        StoreDir dir;
        // The default group already uses ids 3 and 4, so a favourite joining it can get 5 at the
        // earliest.
        QByteArray file = entries({"3-127.0.0.1-a|3|-|0", "4-127.0.0.2-b|4|Nord|1"});
        file += "[favoris_group]\n0\\group_name=Nord\n";
        file += "[global_favorites]\nglobal_favorites_groupnames=Défaut, Default, Clients, Clients/x\n"
                "global_favorites_current_groupname=Default\n";
        // Three cases of a joining favourite: an id already taken and a group that exists, a group
        // that does not exist, and an old-form key with neither id nor group.
        QByteArray legacy = entries({"3-127.0.0.1-old|3|Nord|0", "8-127.0.0.9-c|8|Sud|2", "127.0.0.5-plain|-|-|-"});
        // The row helper writes the default section's header, so it is replaced to place these
        // entries in the section of the group "Default".
        legacy.replace("[favoris]", "[favorisDefault]");
        // A group called "Clients/x" would have its favourites at this path, which is also inside
        // the section of the valid group "Clients".
        const QByteArray nested = "[favorisClients]\nx\\1-127.0.0.6-n\\0=1\n";
        dir.write(file + legacy + nested);

        {
            Settings store;
            ostrel::test::LogCapture logged;
            // The list is handed back just as it was read. That is enough to drop the refused
            // names and to move the favourites of "Default".
            store.set_global_favorites_groupnames(store.get_global_favorites_groupnames());
            QCOMPARE(store.get_global_favorites_groupnames(), QStringList({"Défaut", "Clients"}));
            QVERIFY(logged.contains("[INFO] Settings :: set_global_favorites_groupnames :: 3 favourites of group Default moved to Défaut"));
            // The current group was "Default". Once dropped it must not stay selected, or new
            // favourites would go to a section no list leads to.
            QCOMPARE(store.get_global_favorites_current_groupname(), QString());
        }

        // Read from the file by a reader of its own.
        const favtest::IniText ini = dir.read();
        QVERIFY(ini.subgroups("favorisDefault").isEmpty());
        QCOMPARE(ini.subgroups("favoris"),
                 QStringList({"127.0.0.5-plain", "3-127.0.0.1-a", "4-127.0.0.2-b", "5-127.0.0.1-old", "6-127.0.0.9-c"}));
        // The login still carries the old key, which shows that the data was moved and not made
        // anew, and the stored id on the next line agrees with the new key.
        QCOMPARE(favtest::decipher(ini.value("favoris", "5-127.0.0.1-old/1")), QStringLiteral("login-3-127.0.0.1-old"));
        QCOMPARE(ini.value("favoris", "5-127.0.0.1-old/0"), QStringLiteral("5"));
        // A favourite group of that name exists in the default group; "Sud" does not.
        QCOMPARE(ini.value("favoris", "5-127.0.0.1-old/serv_group"), QStringLiteral("Nord"));
        // "Sud" has no entry among the favourite groups, so keeping it would put the favourite in
        // a group that cannot be found by name.
        QCOMPARE(ini.value("favoris", "6-127.0.0.9-c/serv_group"), QString());
        // "Clients/x" would address the kept group "Clients": left alone.
        QCOMPARE(ini.subgroups("favorisClients"), QStringList{"x"});

        Settings shown;
        QCOMPARE(shown.get_favoris("6-127.0.0.9-c").hostname, QStringLiteral("Nom 8-127.0.0.9-c"));
    }

    void move_rekeys_the_favourite_data()
    {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("movedKey");
        QTest::addColumn<int>("movedId");

        // A move gives the favourite a new id, one above the highest stored: ids 5 and 9 give 10,
        // and the key's first part changes with it.
        QTest::newRow("current form")
            << QStringList{"5-127.0.0.1-ops|5|-|0", "9-127.0.0.2-x|9|-|1"} << "5-127.0.0.1-ops"
            << "10-127.0.0.1-ops" << 10;
        // The new key is the new id followed by the second and third parts of the old key, split
        // at dashes. "5-cam-nord-ops" has four parts, so "ops" is lost from the key, while the
        // login is kept in the data.
        QTest::newRow("dash in address keeps second and third parts")
            << QStringList{"5-cam-nord-ops|5|-|0", "9-127.0.0.2-x|9|-|1"} << "5-cam-nord-ops" << "10-cam-nord" << 10;
        // Ids renumbered under key heads: the next id gives back the same key.
        QTest::newRow("new key would be the old key")
            << QStringList{"10-127.0.0.4-ops|3|-|0", "9-127.0.0.2-x|9|-|1"} << "10-127.0.0.4-ops"
            << "11-127.0.0.4-ops" << 11;
        QTest::newRow("new key held by another favourite")
            << QStringList{"10-127.0.0.4-ops|0|-|0", "1-127.0.0.4-ops|9|-|1"} << "1-127.0.0.4-ops"
            << "11-127.0.0.4-ops" << 11;
    }

    void move_rekeys_the_favourite()
    {
        QFETCH(QStringList, rows);
        QFETCH(QString, key);
        QFETCH(QString, movedKey);
        StoreDir dir;
        // The rows end inside the favourites section, so the two appended lines still belong to
        // it. They add a password and an auto-connect value, which the row format cannot express.
        dir.write(entries(rows) + key.toUtf8() + "\\5=" + ini_quoted(favtest::encipher("pw")) + '\n'
                  + key.toUtf8() + "\\serv_auto_connect=true\n");
        Settings store;
        const QStringList before = store.get_favoris_keys();
        // The other favourites are copied before the move, so that damage to a neighbour is
        // noticed afterwards.
        QList<FavorisInfo> others;
        for (const QString &each : before) {
            if (each != key)
                others << store.get_favoris(each);
        }
        const FavorisInfo original = store.get_favoris(key);

        // The id passed is 0 though the stored ones are 5, 3 and 9: the favourite is found by its
        // key.
        QCOMPARE(store.add_favoris_to_group(key, "Clients", 0), 0);
        const QStringList after = store.get_favoris_keys();
        QCOMPARE(after.size(), before.size());
        QVERIFY(!after.contains(key));
        QVERIFY(after.contains(movedKey));

        const FavorisInfo moved = store.get_favoris(movedKey);
        QTEST(moved.id, "movedId");
        QCOMPARE(store.get_serv_group(movedKey), QStringLiteral("Clients"));
        QCOMPARE(moved.login, original.login);
        QCOMPARE(moved.hostname, original.hostname);
        QCOMPARE(moved.password, QStringLiteral("pw"));
        QCOMPARE(moved.auto_connect, QStringLiteral("true"));
        // The position is carried over unchanged; this kind of move does not place the favourite
        // at the end of its new group.
        QCOMPARE(moved.group_position, original.group_position);
        for (const FavorisInfo &other : others)
            QCOMPARE(store.get_favoris(other.key).hostname, other.hostname);

        const favtest::IniText ini = dir.read();
        QCOMPARE(ini.value("favoris", movedKey + "/serv_group"), QStringLiteral("Clients"));
        QCOMPARE(ini.value("favoris", movedKey + "/0"), QString::number(moved.id));
        // One field left under the old key would be enough to list the favourite a second time, so
        // no name at all may remain there.
        QVERIFY(ini.names_under("favoris", key).isEmpty());
    }

    void move_edge_cases()
    {
        StoreDir dir;
        // The highest id is 4, so the moves below count on from there.
        dir.write(entries({"127.0.0.1-old|3|-|0", "4-127.0.0.2-b|4|Clients|0"}));
        Settings store;
        // An old-form key is not moved.
        QCOMPARE(store.add_favoris_to_group("127.0.0.1-old", "Clients", 3), -1);
        QCOMPARE(store.get_serv_group("127.0.0.1-old"), QString());
        // Back to no group: the empty name is the way out of a group.
        QCOMPARE(store.add_favoris_to_group("4-127.0.0.2-b", "", 4), 0);
        // Leaving a group is a move like the others and changes the key: id 4 becomes 5.
        QCOMPARE(store.get_serv_group("5-127.0.0.2-b"), QString());
        // A key that is not stored gets an entry with the id and the group.
        QCOMPARE(store.add_favoris_to_group("7-127.0.0.3-c", "Clients", -1), 0);
        // The id is 5 + 1 = 6 while the key keeps its 7. The number in a key and the stored id can
        // therefore differ, and code must not read one for the other.
        QCOMPARE(store.get_favoris_id("7-127.0.0.3-c"), 6);
        QCOMPARE(store.get_serv_group("7-127.0.0.3-c"), QStringLiteral("Clients"));
        // An empty key is refused and adds nothing, as the complete list on the next line
        // confirms.
        QCOMPARE(store.add_favoris_to_group("", "Clients", 1), -1);
        QCOMPARE(store.get_favoris_keys(), QStringList({"127.0.0.1-old", "5-127.0.0.2-b", "7-127.0.0.3-c"}));
    }

    void failed_move_keeps_the_favourite()
    {
        // A base folder nobody can create: nothing reaches the disk. The
        // move is made in the store the program holds, the copy and the
        // original's removal in one write, which is refused and kept: the
        // favourite is shown once, in its new group, with its password.
        StoreDir dir(QStringLiteral("/proc/ostrel-favorites-unwritable/"));
        Settings store;
        // The favourite is created and moved before the event loop runs, so both changes are still
        // unwritten when the store is handed over. Id 2 is the highest, which makes the moved key
        // start with 3.
        store.set_favoris(2, "2-127.0.0.1-ops", "Nom", "127.0.0.1", "ops", "https://127.0.0.1/", 0, "pw");
        QCOMPARE(store.add_favoris_to_group("2-127.0.0.1-ops", "Clients", 2), 0);
        // The posted call hands the changes to the writer, and the wait lets its attempt end.
        // Without both steps the pending check could run before any write had been tried.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        QVERIFY(Settings::store_writer().wait_idle(QDeadlineTimer(30000)));
        QVERIFY(StoreWriteFailure::instance()->has_pending(dir.file()));
        Settings again;
        QCOMPARE(again.get_favoris_keys(), QStringList{"3-127.0.0.1-ops"});
        QCOMPARE(again.get_favoris("3-127.0.0.1-ops").password, QStringLiteral("pw"));
        QCOMPARE(again.get_serv_group("3-127.0.0.1-ops"), QStringLiteral("Clients"));
    }

    void insert_favoris_id_sets_group_and_last_position()
    {
        StoreDir dir;
        // The last position in G is 6, so the newcomer gets 7: one above the highest, not the
        // number of members, which is 2. Its former position 4 is dropped.
        dir.write(entries({"0-127.0.0.1-a|0|-|4", "1-127.0.0.2-b|1|G|0", "2-127.0.0.3-c|2|G|6"}));
        Settings store;
        ostrel::test::LogCapture logged;
        QCOMPARE(store.insert_favoris_id("0-127.0.0.1-a", "G", 0), 0);
        // Unlike add_favoris_to_group, this call keeps the key, so the favourite is still found
        // under 0.
        QCOMPARE(store.get_serv_group("0-127.0.0.1-a"), QStringLiteral("G"));
        QCOMPARE(store.get_favoris("0-127.0.0.1-a").group_position, 7);
        QVERIFY(logged.contains("[INFO] Settings :: insert_favoris_id :: modify group  to G"));

        // A favourite already in the group is refused, and its position stays 0 instead of moving
        // to the end.
        QCOMPARE(store.insert_favoris_id("1-127.0.0.2-b", "G", 1), -1);
        QVERIFY(logged.contains("[ERROR] Settings :: insert_favoris_id :: modify group failed"));
        QCOMPARE(store.get_favoris("1-127.0.0.2-b").group_position, 0);
        QCOMPARE(store.count_favoris_in_group("G"), 3);
        QCOMPARE(store.count_favoris_in_group(""), 0);
    }

    void list_for_group_repairs_data()
    {
        // The members cover the group asked for, while ids and positions cover the whole store in
        // key order, so that changes to other groups show as well.
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QStringList>("members");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QStringList>("positions");

        // Gaps and a different order are no fault: positions 2 and 0 stay. Members come in key
        // order, not by position.
        QTest::newRow("sound store is left alone")
            << QStringList{"0-a-x|4|G|2", "1-b-x|7|G|0", "2-c-x|9|H|0"} << QStringList{"0-a-x", "1-b-x"}
            << QStringList{"4", "7", "9"} << QStringList{"2", "0", "0"};
        QTest::newRow("no positions in the group")
            << QStringList{"0-a-x|0|G|-", "1-b-x|1|H|5", "2-c-x|2|G|-"} << QStringList{"0-a-x", "2-c-x"}
            << QStringList{"0", "1", "2"} << QStringList{"0", "5", "1"};
        // One shared position renumbers the whole group in key order: 3, 3, 8 becomes 0, 1, 2,
        // including the 8 that nobody shared.
        QTest::newRow("shared position")
            << QStringList{"0-a-x|0|G|3", "1-b-x|1|G|3", "2-c-x|2|G|8"} << QStringList{"0-a-x", "1-b-x", "2-c-x"}
            << QStringList{"0", "1", "2"} << QStringList{"0", "1", "2"};
        QTest::newRow("two members without position count as shared")
            << QStringList{"0-a-x|0|G|5", "1-b-x|1|G|-", "2-c-x|2|G|-"} << QStringList{"0-a-x", "1-b-x", "2-c-x"}
            << QStringList{"0", "1", "2"} << QStringList{"0", "1", "2"};
        // Ids are unique across the store, not per group, so the repair also changes the favourite
        // of group H from 8 to 2. Positions are left as they were.
        QTest::newRow("shared id")
            << QStringList{"0-a-x|3|G|0", "1-b-x|3|G|1", "2-c-x|8|H|0"} << QStringList{"0-a-x", "1-b-x"}
            << QStringList{"0", "1", "2"} << QStringList{"0", "1", "0"};
        // A missing id reads as -1, so two of them count as the same id twice and the whole store
        // is numbered again.
        QTest::newRow("two ids missing")
            << QStringList{"0-a-x|-|G|0", "1-b-x|-|G|1", "2-c-x|8|G|2"} << QStringList{"0-a-x", "1-b-x", "2-c-x"}
            << QStringList{"0", "1", "2"} << QStringList{"0", "1", "2"};
        // A single -1 is no duplicate, so nothing is renumbered and the id stays missing.
        QTest::newRow("one id missing is kept")
            << QStringList{"0-a-x|-|G|0", "1-b-x|5|G|1", "2-c-x|8|G|2"} << QStringList{"0-a-x", "1-b-x", "2-c-x"}
            << QStringList{"-1", "5", "8"} << QStringList{"0", "1", "2"};
        // Old-form keys "a" and "b" share id 3 and position 0, yet nothing is repaired. They are
        // still listed as members.
        QTest::newRow("keys without dash take no part in duplicates")
            << QStringList{"a|3|G|0", "b|3|G|0", "1-b-x|5|G|1"} << QStringList{"1-b-x", "a", "b"}
            << QStringList{"5", "3", "3"} << QStringList{"1", "0", "0"};
        QTest::newRow("group name matched exactly")
            << QStringList{"0-a-x|0|Site|0", "1-b-x|1|Site A|0", "2-c-x|2|site|0"} << QStringList{"0-a-x"}
            << QStringList{"0", "1", "2"} << QStringList{"0", "0", "0"};
    }

    void list_for_group_repairs()
    {
        QFETCH(QStringList, rows);
        StoreDir dir;
        dir.write(entries(rows));
        Settings store;
        // The group under test is that of the first row, so a new case has to start with one of
        // its members.
        const QString group = rows.at(0).section(QLatin1Char('|'), 2, 2);
        // Asking for the list is what triggers the repair; it has to come before the ids and
        // positions are read.
        QTEST(store.get_favoris_list_for_group(group), "members");
        const QStringList keys = store.get_favoris_keys();
        QTEST(ids_of(store, keys), "ids");
        QTEST(positions_of(dir, keys), "positions");
        QVERIFY(!store.has_duplicate_group_positions(group));
    }

    void duplicate_checks_data()
    {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("idText");
        QTest::addColumn<bool>("duplicate");

        // An empty text asks whether any id occurs twice. A number asks about that id alone, so
        // "5" gives false here although 2 is shared.
        const QStringList shared{"0-a-x|2|G|0", "1-b-x|5|G|1", "2-c-x|2|G|2"};
        QTest::newRow("any id twice") << shared << "" << true;
        QTest::newRow("that id twice") << shared << "2" << true;
        QTest::newRow("that id once") << shared << "5" << false;
        QTest::newRow("unique ids") << QStringList{"0-a-x|0|G|0", "1-b-x|1|G|1"} << "" << false;
        QTest::newRow("two without id share -1") << QStringList{"0-a-x|-|G|0", "1-b-x|-|G|1"} << "" << true;
    }

    void duplicate_checks()
    {
        QFETCH(QStringList, rows);
        QFETCH(QString, idText);
        StoreDir dir;
        dir.write(entries(rows));
        Settings store;
        QTEST(store.check_favoris_id_duplicates(idText), "duplicate");
    }

    void removals_data()
    {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("idText");
        QTest::addColumn<bool>("removed");
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<QStringList>("ids");

        // Both holders of id 4 go, and the remaining favourite is renumbered from 9 to 0.
        QTest::newRow("id held by two")
            << QStringList{"0-a-x|4|G|0", "1-b-x|4|G|1", "2-c-x|9|G|2"} << "4" << true << QStringList{"2-c-x"}
            << QStringList{"0"};
        // After a single removal with all ids present, the gap is left: 4 and 9 stay.
        QTest::newRow("one removed, no renumbering")
            << QStringList{"0-a-x|4|G|0", "1-b-x|5|G|1", "2-c-x|9|G|2"} << "5" << true
            << QStringList{"0-a-x", "2-c-x"} << QStringList{"4", "9"};
        // The favourite without an id makes the difference here: the two that remain are numbered
        // 0 and 1.
        QTest::newRow("one removed while another lacks an id")
            << QStringList{"0-a-x|-|G|0", "1-b-x|5|G|1", "2-c-x|9|G|2"} << "5" << true
            << QStringList{"0-a-x", "2-c-x"} << QStringList{"0", "1"};
        QTest::newRow("absent id") << QStringList{"0-a-x|4|G|0"} << "7" << false << QStringList{"0-a-x"}
                                   << QStringList{"4"};
        // Text that is no number must not be taken for id 0.
        QTest::newRow("not a number") << QStringList{"0-a-x|0|G|0", "1-b-x|1|G|1"} << "abc" << false
                                      << QStringList{"0-a-x", "1-b-x"} << QStringList{"0", "1"};
        // A failed conversion to a number gives 0 in Qt, which would delete the favourite with id
        // 0 in this row.
        QTest::newRow("empty text") << QStringList{"0-a-x|0|G|0"} << "" << false << QStringList{"0-a-x"}
                                    << QStringList{"0"};
    }

    void removals()
    {
        QFETCH(QStringList, rows);
        QFETCH(QString, idText);
        StoreDir dir;
        dir.write(entries(rows));
        Settings store;
        // The removal runs before the keys are read, as it may renumber the ids of those left.
        QTEST(store.remove_favoris_with_id(idText), "removed");
        const QStringList keys = store.get_favoris_keys();
        QTEST(keys, "left");
        QTEST(ids_of(store, keys), "ids");
    }

    void remove_by_key()
    {
        StoreDir dir;
        dir.write(entries({"0-a-x|-|G|0", "1-b-x|5|G|1", "2-c-x|9|G|2"}));
        Settings store;
        // An empty key has to be refused before any removal: QSettings takes an empty name in
        // remove() as the whole current group.
        QVERIFY(!store.remove_favoris_key(""));
        QVERIFY(!store.remove_favoris_key("9-z-z"));
        QCOMPARE(store.get_favoris_keys().size(), 3);
        QVERIFY(store.remove_favoris_key("1-b-x"));
        QCOMPARE(store.get_favoris_keys(), QStringList({"0-a-x", "2-c-x"}));
        // The first favourite had no id, so this removal renumbers the rest, as removal by id
        // does.
        QCOMPARE(ids_of(store, store.get_favoris_keys()), QStringList({"0", "1"}));
    }
};

// The class is declared in a source file, so the moc output included below has to come after its
// definition.
OSTREL_TEST(TestFavorisGroups)
#include "tst_favoris_groups.moc"
