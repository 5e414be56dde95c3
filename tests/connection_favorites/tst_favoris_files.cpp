/*
 * Tests how favourites are exported to a file and imported from one. A test fills a store folder
 * through StoreDir, calls export_settings_to, and reads the file as plain INI text; an import then
 * goes into a fresh store, which is read through Settings or by raw key. The exporting store is
 * closed in an inner scope before the fresh one is opened, so nothing can be found there that did
 * not pass through the file. The two functions return 0 when done, and a refused import returns
 * -1. Later tests go through the dialogs instead, with the answers prepared beforehand.
 */
#include "app/DiskWriter.h"
#include "FavoritesFixture.h"

#include "connection/SettingsImportExport.h"
#include "downloads/SideFileMark.h"
#include "settings/Settings.h"
#include "settings/StoreWriteFailure.h"
#include "support/DialogAnswerer.h"
#include "support/SmallDisk.h"
#include "support/TempHome.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include "tests/downloads/FileSizeLimit.h"

#include <sys/stat.h>

using favtest::ini_quoted;
using favtest::IniText;
using favtest::StoreDir;

namespace {
QByteArray favourite(const QString &section, const QString &key, int id, const QString &ip, const QString &list,
                     int position)
{
    const QByteArray k = key.toUtf8() + '\\';
    QByteArray text = "[" + section.toUtf8() + "]\n";
    text += k + "0=" + QByteArray::number(id) + '\n';
    text += k + "1=" + ini_quoted(favtest::encipher(QStringLiteral("admin"))) + '\n';
    text += k + "2=" + ini_quoted(favtest::encipher(QStringLiteral("Site ") + ip)) + '\n';
    text += k + "3=" + ini_quoted(favtest::encipher(ip)) + '\n';
    text += k + "4=" + ini_quoted(favtest::encipher(QStringLiteral("https://") + ip + "/?key=K" + ip)) + '\n';
    text += k + "5=" + ini_quoted(favtest::encipher(QStringLiteral("pw") + ip)) + '\n';
    text += k + "serv_group=" + ini_quoted(list) + '\n';
    text += k + "serv_group_position=" + QByteArray::number(position) + '\n';
    return text;
}

// A store with the default group and "Site A", lists in both, and settings
// that are not favourites.
QByteArray sample_store()
{
    QByteArray text;
    text += favourite("favoris", "0-127.0.0.2-admin", 0, "127.0.0.2", "Quai", 1);
    // One list name begins with the other, so a comparison by prefix would take this favourite
    // along when "Quai" is asked for.
    text += favourite("favoris", "1-127.0.0.3-admin", 1, "127.0.0.3", "Quai Nord", 1);
    text += favourite("favoris", "2-127.0.0.4-admin", 2, "127.0.0.4", "", 1);
    text += "[favoris_group]\n0\\group_name=Quai\n0\\group_color=#112233\n"
            "1\\group_name=Quai Nord\n1\\group_color=#445566\n";
    // The numbering starts again at 0 as in the default group, but with other addresses, so
    // favourites that slip from one group into the other can be told apart.
    text += favourite("favorisSite A", "0-127.0.0.5-admin", 0, "127.0.0.5", "Quai", 1);
    text += favourite("favorisSite A", "1-127.0.0.6-admin", 1, "127.0.0.6", "Quai Nord", 1);
    // The lists stand in the opposite order to the default group: "Quai" is entry 1 here and entry
    // 0 there, which shows whose lists an export took.
    text += "[favoris_groupSite A]\n0\\group_name=Quai Nord\n0\\group_color=#aa0000\n"
            "1\\group_name=Quai\n1\\group_color=Quai\n";
    text += "[global_favorites]\nglobal_favorites_groupnames=Défaut, Site A\n"
            "global_favorites_current_groupname=Site A\n";
    // No favourite: an export must leave this section behind.
    text += "[serv_params]\nproxy=keep\n";
    return text;
}

// A file that cannot be opened gives the same empty bytes as an empty one, so tests that care for
// the difference ask QFile::exists as well.
QByteArray read_bytes(const QString &path)
{
    QFile in(path);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

// Opens a handle of its own for each question and reads by the full key, independent of the
// current group. A missing key comes back as an empty string.
QString store_value(const QString &key)
{
    std::unique_ptr<QSettings> store(Settings::open_handle());
    return store->value(key).toString();
}
} // namespace

class TestFavorisFiles : public QObject
{
    Q_OBJECT
private slots:
    // The export holds the enciphered passwords: owner-only, whether new or
    // replacing a file others could read, and never written through a link.
    void export_file_is_owner_only_data()
    {
        QTest::addColumn<QString>("before"); // "", "0644 file", "link"
        QTest::newRow("new file") << "";
        QTest::newRow("replaces a 0644 file") << "0644 file";
        QTest::newRow("replaces a link") << "link";
    }
    void export_file_is_owner_only()
    {
        QFETCH(QString, before);
        QTemporaryDir out;
        const QString path = out.filePath("defaut.kwfav");
        const QString other = out.filePath("other.txt");
        if (!before.isEmpty()) {
            // In the link case the old text goes into other.txt and the chosen path becomes a link
            // to it; otherwise it goes into the chosen path itself.
            QFile file(before == "link" ? other : path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("old\n");
            file.close();
            // Owner may read and write, group and others may read: 0644.
            QVERIFY(QFile::setPermissions(file.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                               | QFileDevice::ReadGroup | QFileDevice::ReadOther));
            if (before == "link")
                QVERIFY(QFile::link(other, path));
        }
        StoreDir dir;
        dir.write(sample_store());
        // The second argument picks the group: empty for the default one, a name, or "all". The
        // fourth limits the export to one list and is empty for all of them.
        QCOMPARE(export_settings_to(path, QString(), "favoris", QString()), 0);
        struct stat st {};
        // lstat looks at the name itself. stat would follow a link that was left in place and
        // report other.txt, which is a regular file too.
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
        QVERIFY(S_ISREG(st.st_mode));
        // The mask 0777 drops the file type from st_mode and leaves the permission bits to
        // compare.
        QCOMPARE(int(st.st_mode & 0777), 0600);
        QVERIFY(read_bytes(path).contains("0-127.0.0.2-admin"));
        if (before == "link")
            QCOMPARE(read_bytes(other), QByteArray("old\n"));
    }

    // What stands beside or under the chosen name: a file far larger than
    // any favourites file (a video picked by mistake) is replaced as a file
    // holding no settings, not read whole into memory to be merged; the
    // working name of an export killed midway goes at the next export, that
    // of a running one stays.
    void an_export_over_what_it_finds_there()
    {
        // 48 MiB of comment lines: a file that still reads as settings.
        const auto pad = [](QFile &file) {
            // Each line is 1 + 1023 + 1 = 1025 bytes, and 48 * 1024 of them make 50,380,800 bytes,
            // slightly above 48 MiB.
            const QByteArray comment = ';' + QByteArray(1023, 'x') + '\n';
            for (int i = 0; i < 48 * 1024; ++i)
                if (file.write(comment) != comment.size())
                    return false;
            return true;
        };
        QTemporaryDir out;
        const QString path = out.filePath("defaut.kwfav");
        {
            QFile huge(path);
            QVERIFY(huge.open(QIODevice::WriteOnly));
            QByteArray lines;
            // Keys before the first section belong to the General group. Had the old file been
            // merged, k1 would be found there after the export.
            for (int i = 0; i < 4096; ++i)
                lines += "k" + QByteArray::number(i) + "=v\n";
            QVERIFY(huge.write(lines) == lines.size());
            QVERIFY(pad(huge));
        }
        const qint64 pid = favtest::ended_pid();
        QVERIFY(pid > 0);
        // The two names differ in their mark: this one bears the host and the number of a process
        // that has ended, the other the mark of the running test process. Only the first may be
        // cleared away.
        const QString killed = out.filePath(".defaut.kwfav." + SideFileMark::host() + "-" + QString::number(pid)
                                            + "-3f2a.part");
        const QString running = out.filePath(".defaut.kwfav." + SideFileMark::own() + "77.part");
        for (const QString &name : {killed, running}) {
            QFile f(name);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("[favoris]\n") > 0);
        }
        StoreDir dir;
        dir.write(sample_store());
        QCOMPARE(export_settings_to(path, QString(), "favoris", QString()), 0);
        // Three favourites take far less than 64 KiB, so the padding cannot have been carried
        // over.
        QVERIFY2(QFileInfo(path).size() < 64 * 1024, qPrintable(QString::number(QFileInfo(path).size())));
        const IniText file = IniText::parse(read_bytes(path));
        QVERIFY(!file.has("General", "k1"));
        QCOMPARE(file.subgroups("favoris"), QStringList({"0-127.0.0.2-admin", "1-127.0.0.3-admin", "2-127.0.0.4-admin"}));
        QVERIFY(!QFile::exists(killed));
        QVERIFY(QFile::exists(running));

        // Nor is such a file imported: the store stays as it was.
        const QByteArray stored = dir.bytes();
        // The file is now a valid export. Padding is appended and then one more favourite, so it
        // still reads as settings with favourites in them, and its size is what the import has to
        // refuse.
        QFile huge(path);
        QVERIFY(huge.open(QIODevice::Append));
        QVERIFY(pad(huge));
        QVERIFY(huge.write("[favoris]\n9-127.0.0.9-admin\\0=9\n") > 0);
        // Closing writes out what is still buffered; the import opens the file by its path and
        // would otherwise see a shorter one.
        huge.close();
        QCOMPARE(import_settings_from(path), -1);
        QCOMPARE(dir.bytes(), stored);
    }

    void default_group_round_trip()
    {
        QTemporaryDir out;
        const QString path = out.filePath("defaut.kwfav");
        {
            StoreDir dir;
            dir.write(sample_store());
            QCOMPARE(export_settings_to(path, QString(), "favoris", QString()), 0);
        }
        const IniText file = IniText::parse(read_bytes(path));
        QCOMPARE(file.sections(), QStringList({"favoris", "favoris_group", "global_favorites"}));
        QVERIFY(file.has("global_favorites", "global_favorites_groupname"));
        // The empty name stands for the default group, which is why has() is asked first: the key
        // must be present even though its value is empty.
        QCOMPARE(file.value("global_favorites", "global_favorites_groupname"), QString());
        QCOMPARE(file.subgroups("favoris"), QStringList({"0-127.0.0.2-admin", "1-127.0.0.3-admin", "2-127.0.0.4-admin"}));
        // Values travel as stored: the password stays enciphered.
        QCOMPARE(favtest::decipher(file.value("favoris", "0-127.0.0.2-admin/5")), QStringLiteral("pw127.0.0.2"));
        // Looks at the raw bytes as well, since a second copy in clear would not show in the value
        // read above.
        QVERIFY(!read_bytes(path).contains("pw127"));
        QCOMPARE(file.value("favoris_group", "1/group_color"), QStringLiteral("#445566"));

        StoreDir fresh;
        const QByteArray before = read_bytes(path);
        QCOMPARE(import_settings_from(path), 0);
        // Imported twice: the second run meets its own favourites in the store and must succeed
        // without doubling a group or a list, and the file must stay byte for byte the same.
        QCOMPARE(import_settings_from(path), 0);
        QCOMPARE(read_bytes(path), before);
        // The file's note of the group it came from is no key of the store.
        fresh.flush();
        // The equals sign belongs to the search: without it the store's own key
        // global_favorites_groupnames would match too.
        QVERIFY2(!fresh.bytes().contains("global_favorites_groupname="), fresh.bytes().constData());
        Settings store;
        QCOMPARE(store.get_global_favorites_groupnames(), QStringList({"Défaut"}));
        const FavorisInfo info = store.get_favoris("0-127.0.0.2-admin");
        QCOMPARE(info.password, QStringLiteral("pw127.0.0.2"));
        QCOMPARE(info.url, QStringLiteral("https://127.0.0.2/?key=K127.0.0.2"));
        QCOMPARE(store.get_favoris_group_names(), QStringList({"Quai", "Quai Nord"}));
    }

    void named_group_is_registered_once()
    {
        QTemporaryDir out;
        const QString path = out.filePath("site.kwfav");
        {
            StoreDir dir;
            dir.write(sample_store());
            QCOMPARE(export_settings_to(path, "Site A", "favoris", QString()), 0);
        }
        const IniText file = IniText::parse(read_bytes(path));
        QCOMPARE(file.value("global_favorites", "global_favorites_groupname"), QStringLiteral("Site A"));
        // The group's name is joined straight to the section names, so "Site A" gives favorisSite
        // A and favoris_groupSite A, and no section of the default group comes along.
        QCOMPARE(file.sections(), QStringList({"favorisSite A", "favoris_groupSite A", "global_favorites"}));

        StoreDir fresh;
        // The store already knows another group and has it as the current one, so the import must
        // add its name at the end and then switch to it.
        fresh.write("[global_favorites]\nglobal_favorites_groupnames=Défaut, Autre\n"
                    "global_favorites_current_groupname=Autre\n");
        QCOMPARE(import_settings_from(path), 0);
        {
            Settings store;
            QCOMPARE(store.get_global_favorites_groupnames(), QStringList({"Défaut", "Autre", "Site A"}));
            QCOMPARE(store.get_global_favorites_current_groupname(), QStringLiteral("Site A"));
            QCOMPARE(store.get_favoris("1-127.0.0.6-admin").ip, QStringLiteral("127.0.0.6"));
            // Set back on purpose: with "Site A" still current, a second import that switched
            // groups again would go unnoticed.
            store.set_global_favorites_current_groupname("Autre");
        }
        // Known now: neither the names nor the current group change.
        QCOMPARE(import_settings_from(path), 0);
        Settings store;
        QCOMPARE(store.get_global_favorites_groupnames(), QStringList({"Défaut", "Autre", "Site A"}));
        QCOMPARE(store.get_global_favorites_current_groupname(), QStringLiteral("Autre"));
    }

    void all_groups_restore_names_and_current()
    {
        QTemporaryDir out;
        const QString path = out.filePath("tous.kwfav");
        {
            StoreDir dir;
            dir.write(sample_store());
            QCOMPARE(export_settings_to(path, "all", "favoris", QString()), 0);
        }
        const IniText file = IniText::parse(read_bytes(path));
        QCOMPARE(file.sections(), QStringList({"favoris", "favorisSite A", "favoris_group", "favoris_groupSite A",
                                               "global_favorites"}));
        // A file of all groups names no single one. It carries the list of names and the current
        // group instead, and the import below restores both.
        QVERIFY(!file.has("global_favorites", "global_favorites_groupname"));
        QVERIFY(!read_bytes(path).contains("proxy"));

        StoreDir fresh;
        QCOMPARE(import_settings_from(path), 0);
        Settings store;
        QCOMPARE(store.get_global_favorites_groupnames(), QStringList({"Défaut", "Site A"}));
        QCOMPARE(store.get_global_favorites_current_groupname(), QStringLiteral("Site A"));
        // Read by section name, because "Site A" is current now while the values to compare lie in
        // both groups.
        QCOMPARE(store_value("favorisSite A/0-127.0.0.5-admin/0"), QStringLiteral("0"));
        QCOMPARE(store_value("favoris_group/0/group_color"), QStringLiteral("#112233"));
    }

    void list_export_matches_the_exact_name()
    {
        QTemporaryDir out;
        const QString path = out.filePath("quai.kwfav");
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        // An earlier favourite and a foreign section; both must be found after the export.
        old.write("[favoris]\nzz-old\\0=7\n[serv_params]\nproxy=old\n");
        old.close();
        {
            StoreDir dir;
            dir.write(sample_store());
            QCOMPARE(export_settings_to(path, "Site A", "favoris", "Quai"), 0);
        }
        // The export is merged into the file it was given: what it held stays.
        const IniText file = IniText::parse(read_bytes(path));
        // Taken from "Site A", yet the section is plain favoris and no group is noted: a single
        // list travels without its group, and the fresh store below receives it under the default
        // one.
        QCOMPARE(file.sections(), QStringList({"favoris", "favoris_group", "serv_params"}));
        QCOMPARE(file.subgroups("favoris"), QStringList({"0-127.0.0.5-admin", "zz-old"}));
        QCOMPARE(file.value("serv_params", "proxy"), QStringLiteral("old"));
        // The list keeps the number it had in the store, 1, and is not counted anew from 0.
        QCOMPARE(file.subgroups("favoris_group"), QStringList({"1"}));
        QCOMPARE(file.value("favoris_group", "1/group_name"), QStringLiteral("Quai"));

        StoreDir fresh;
        QCOMPARE(import_settings_from(path), 0);
        Settings store;
        QCOMPARE(store.get_global_favorites_groupnames(), QStringList({"Défaut"}));
        QCOMPARE(store.get_favoris("0-127.0.0.5-admin").ip, QStringLiteral("127.0.0.5"));
        QCOMPARE(store.get_favoris_list_for_group("Quai"), QStringList({"0-127.0.0.5-admin"}));
    }

    // A file of the older plain form whose favourites the store has already
    // (rewritten at an earlier start, under the same keys): nothing of its
    // clear texts stays beside the enciphered ones.
    void an_older_import_over_known_favourites_leaves_nothing_in_clear()
    {
        QTemporaryDir out;
        const QString path = out.filePath("ancien.kwfav");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QByteArray older = "[favoris]\n";
        // The first favourite is in the store already under the same key, the second is new, so
        // one file covers both ways through the import.
        for (const char *ip : {"127.0.0.2", "127.0.0.8"}) {
            const QByteArray key = QByteArray(ip) + "-admin\\";
            older += key + "serv_ip=" + ip + "\n" + key + "serv_login=admin\n" + key + "serv_hostname=Quai " + ip
                     + "\n" + key + "serv_urlcnx=https://" + ip + "/?key=Kclair\n" + key + "serv_passwd=jJWY\n";
        }
        file.write(older);
        file.close();
        StoreDir dir;
        // The key has no leading number, unlike those of sample_store, because it must equal the
        // key in the older file for the two to meet.
        dir.write(favourite("favoris", "127.0.0.2-admin", 0, "127.0.0.2", "Quai", 1));
        QCOMPARE(import_settings_from(path), 0);
        const QByteArray stored = dir.bytes();
        // Both the old key names and a piece of the old addresses are sought, so a text left under
        // a new name would be found too.
        for (const char *clear : {"serv_ip", "serv_login", "serv_hostname", "serv_urlcnx", "serv_passwd", "Kclair"})
            QVERIFY2(!stored.contains(clear), stored.constData());
        // Both are favourites of the page: the known one kept, the new one rewritten.
        Settings store;
        // The known favourite keeps the store's address, not the file's. The new one gives back
        // Kclair although the raw bytes did not hold it, so it was enciphered on the way in.
        QCOMPARE(store.get_favoris("127.0.0.2-admin").url, QStringLiteral("https://127.0.0.2/?key=K127.0.0.2"));
        QCOMPARE(store.get_favoris("127.0.0.8-admin").url, QStringLiteral("https://127.0.0.8/?key=Kclair"));
    }

    void import_takes_only_favourites()
    {
        QTemporaryDir out;
        const QString path = out.filePath("mixte.kwfav");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(favourite("favoris", "0-127.0.0.7-admin", 0, "127.0.0.7", "", 1)
                   + "[serv_params]\nproxy=evil\nserv_streaming=1\n[General]\ndebug=9\n");
        file.close();
        StoreDir dir;
        dir.write("[serv_params]\nproxy=keep\n");
        QCOMPARE(import_settings_from(path), 0);
        QCOMPARE(store_value("serv_params/proxy"), QStringLiteral("keep"));
        QVERIFY(store_value("serv_params/serv_streaming").isEmpty());
        // QSettings reads the [General] section without a prefix, so its key is asked for as debug
        // alone.
        QVERIFY(store_value("debug").isEmpty());
        QCOMPARE(Settings().get_favoris("0-127.0.0.7-admin").ip, QStringLiteral("127.0.0.7"));
    }

    void refused_files_change_nothing_data()
    {
        QTest::addColumn<QByteArray>("content");
        // In an INI section name %2F stands for a slash, so the section fits the group name ../x:
        // the file agrees with itself and is refused for the name only.
        QTest::newRow("group with a separator")
            << QByteArray("[global_favorites]\nglobal_favorites_groupname=../x\n[favoris..%2Fx]\na\\0=1\n");
        // The four backslashes in the source are two in the file, which QSettings reads as a
        // single one within the name.
        QTest::newRow("names with a separator")
            << QByteArray("[global_favorites]\nglobal_favorites_groupnames=a\\\\b\n[favoris]\na\\0=1\n");
    }

    void refused_files_change_nothing()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir out;
        const QString path = out.filePath("bad.kwfav");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        StoreDir dir;
        dir.write("[serv_params]\nproxy=keep\n");
        const QByteArray before = dir.bytes();
        QCOMPARE(import_settings_from(path), -1);
        // A file that does not exist gives the same -1 and leaves the store as it was.
        QCOMPARE(import_settings_from(out.filePath("absent.kwfav")), -1);
        // Brings pending changes to disk before the comparison; a change still held in memory
        // would otherwise be missed.
        dir.flush();
        QCOMPARE(dir.bytes(), before);
    }

    // What became of the file the user chose is said either way: a folder
    // that cannot take the file or a store that cannot take the favourites
    // is a failure told with the path, and nothing is said to be saved.
    void the_outcome_of_an_export_or_import_is_told_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("place"); // "writable", "under a file", "full disk", "nearly full disk"
        QTest::addColumn<bool>("done");
        QTest::newRow("export to a writable folder") << "export" << "writable" << true;
        QTest::newRow("export under a file") << "export" << "under a file" << false;
        QTest::newRow("export to a full disk") << "export" << "full disk" << false;
        QTest::newRow("export to a nearly full disk") << "export" << "nearly full disk" << false;
        QTest::newRow("import into a writable store") << "import" << "writable" << true;
    }

    void the_outcome_of_an_export_or_import_is_told()
    {
        QFETCH(QString, operation);
        QFETCH(QString, place);
        QFETCH(bool, done);
        ostrel::test::TempHome home;
        QTemporaryDir out;
        StoreDir dir;
        QString path = out.filePath("favoris.kwfav");
        if (operation == "import") {
            dir.write("[serv_params]\nproxy=keep\n");
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(sample_store());
            file.close();
        } else {
            dir.write(sample_store());
            if (place == "under a file") {
                // A plain file takes the place of the folder, so nothing can be created below it.
                // Unlike missing permissions, this stops every user, root included.
                QFile blocker(out.filePath("stick"));
                QVERIFY(blocker.open(QIODevice::WriteOnly));
                blocker.close();
                path = out.filePath("stick/favoris.kwfav");
            }
        }
        const QByteArray storeBefore = read_bytes(dir.file());
        QSignalSpy storeFailures(StoreWriteFailure::instance(), &StoreWriteFailure::store_not_written);
        ostrel::test::DialogAnswerer answerer;
        // Both answers are set before the call, since the dialogs are run from inside it: first
        // the file is chosen, then the message is closed.
        answerer.chooseFile(path);
        answerer.accept();
        {
            // Large enough for the files' first bytes, too small for either.
            std::unique_ptr<ostrel::test::FileSizeLimit> full;
            if (place == "full disk")
                full = std::make_unique<ostrel::test::FileSizeLimit>(64);
            // Room for part of the file: the writer says no error.
            if (place == "nearly full disk")
                full = std::make_unique<ostrel::test::FileSizeLimit>(sample_store().size() / 2);
            if (operation == "export")
                export_settings(QString(), "favoris", QString());
            else
                import_settings(QString(), "favoris");
        }
        QVERIFY(answerer.waitForDialogs(2, 5000));
        // Entry 0 is the file dialog, entry 1 the message that tells the outcome.
        const ostrel::test::DialogAnswerer::Seen told = answerer.seen().at(1);
        QCOMPARE(told.className, QStringLiteral("QMessageBox"));
        QVERIFY2(told.text.contains(path), qPrintable(told.text));
        const bool saidDone = told.text.startsWith(operation == "export" ? "Favoris exportés dans" : "Favoris importés depuis");
        QCOMPARE(saidDone, done);
        // Together with the line above, exactly one of the two wordings must appear, so a message
        // that claims success and failure at once would fail.
        QCOMPARE(told.text.contains("n'ont pas pu"), !done);
        if (operation == "export") {
            // A failed export leaves no file under the chosen name, not even the part that still
            // fitted on the disk.
            QCOMPARE(QFile::exists(path), done);
            if (done)
                QVERIFY(read_bytes(path).contains("0-127.0.0.2-admin"));
        } else if (done) {
            // The default group is named outright: sample_store has "Site A" as current group, and
            // importing it makes that group current here too.
            QCOMPARE(Settings(QStringLiteral("Défaut")).get_favoris("0-127.0.0.2-admin").ip, QStringLiteral("127.0.0.2"));
        } else {
            // The store keeps what it held, and the failure reaches the window's notice.
            QCOMPARE(read_bytes(dir.file()), storeBefore);
            QCOMPARE(storeFailures.count(), 1);
        }
    }

    // An import into a store on a full home: every favourite of the file is
    // kept by the program, shown at once and written once the room comes
    // back. The user is told just that, not that nothing was imported.
    void an_import_on_a_full_home_is_told_as_kept()
    {
        ostrel::test::TempHome home;
        ostrel::test::SmallDisk disk(1 << 20);
        // Mounting a small disk is not possible everywhere; the test is then skipped with the
        // reason instead of failing.
        if (!disk.mounted())
            QSKIP(qPrintable(disk.why()));
        // Only the store lies on the small disk. The file to import is in another folder, so
        // reading it is not affected when the disk is full.
        StoreDir dir(disk.path() + QLatin1Char('/'));
        dir.write("[serv_params]\nproxy=keep\n");
        QTemporaryDir out;
        const QString path = out.filePath("favoris.kwfav");
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(sample_store());
        }
        const QByteArray storeBefore = read_bytes(dir.file());
        // Filled only now: the store and its first settings had to be written while there was
        // room.
        QVERIFY(disk.fill());
        ostrel::test::DialogAnswerer answerer;
        answerer.chooseFile(path);
        answerer.accept();
        import_settings(QString(), "favoris");
        QVERIFY(answerer.waitForDialogs(2, 5000));
        const ostrel::test::DialogAnswerer::Seen told = answerer.seen().at(1);
        QVERIFY2(told.text.startsWith("Favoris importés depuis :\n" + path), qPrintable(told.text));
        QVERIFY2(told.text.contains("Ils ne sont pas encore enregistrés"), qPrintable(told.text));
        QVERIFY2(told.text.contains("seront enregistrés dès que le disque le permettra"), qPrintable(told.text));
        // Settings already gives the favourite although the file on disk, compared below, is
        // unchanged: it is served from what the program keeps.
        QCOMPARE(Settings(QStringLiteral("Défaut")).get_favoris("0-127.0.0.2-admin").ip, QStringLiteral("127.0.0.2"));
        // The test function does not return to the event loop, so objects marked with deleteLater
        // are deleted here; a write made on that occasion would show in the comparison.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(read_bytes(dir.file()), storeBefore);

        disk.release();
        {
            Settings store;
            // Any setting will do: this new write gives the store cause to write again, and the
            // favourites kept back must go to disk with it.
            store.set_window_geometry(10, 40, 1600, 900, false);
        }
        // Written by the store's own thread.
        QVERIFY(Settings::store_writer().wait_idle(QDeadlineTimer(30000)));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(read_bytes(dir.file()).contains("0-127.0.0.2-admin"));
        QVERIFY(!StoreWriteFailure::instance()->has_pending(dir.file()));
    }

    void proposed_name_and_folder()
    {
        ostrel::test::TempHome home;
        QVERIFY(home.isValid());
        const QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7, 89));
        // Each part of the time is padded to full width: month 3 and day 4 give 0304, and 89
        // milliseconds give 089. An empty group or list leaves out its underscore too.
        QCOMPARE(proposed_export_path(QString(), QString(), when),
                 home.home() + "/favoris_export_20260304050607089.kwfav");
        QVERIFY(QDir().mkpath(home.path("Téléchargements")));
        QCOMPARE(proposed_export_path("all", QString(), when),
                 home.home() + "/Téléchargements/favoris_export_all_20260304050607089.kwfav");
        // Created last on purpose: the French folder is still there, so this also shows that
        // Downloads is preferred when both exist.
        QVERIFY(QDir().mkpath(home.path("Downloads")));
        QCOMPARE(proposed_export_path("Site A", "Quai", when),
                 home.home() + "/Downloads/favoris_export_Site A_20260304050607089_Quai.kwfav");
    }
};

OSTREL_TEST(TestFavorisFiles)
#include "tst_favoris_files.moc"
