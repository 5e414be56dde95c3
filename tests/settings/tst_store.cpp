/*
 * Checks Settings and the classes around it against a config.conf in a temporary folder. The
 * accessors hand their changes to a background writer, so a test that wants to see the file first
 * calls SettingsFixture::written(), which waits until that writer is idle. The result is then read
 * through a plain QSettings, which shares one cache per file within the process, through
 * StoreOnDisk, which reads the file itself, or as raw bytes. Some tests first write the file
 * without going through the accessors, to set up old content or to play another process.
 */
#include "settings/Settings.h"
#include "settings/StoreOnDisk.h"
#include "settings/StoreView.h"
#include "settings/StoreWriteFailure.h"
#include "support/TempHome.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"
#include "tests/settings/SettingsFixture.h"

#include <QFile>
#include <QLockFile>
#include <QSaveFile>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include "tests/downloads/FileSizeLimit.h"

#include <memory>

class TestSettingsStore : public QObject
{
    Q_OBJECT
    std::unique_ptr<SettingsFixture> m_fixture;

    // Writes the group names with a handle of its own, not through Settings, and the handle
    // flushes when it goes out of scope. A null current leaves that key out, while an empty string
    // is stored as an empty value, so the two cases can be told apart.
    void store_groups(const QStringList &names, const QString &current)
    {
        QSettings ini(m_fixture->file(), QSettings::IniFormat);
        ini.setValue(QStringLiteral("global_favorites/global_favorites_groupnames"), names);
        if (!current.isNull())
            ini.setValue(QStringLiteral("global_favorites/global_favorites_current_groupname"), current);
    }

private slots:
    void init() { m_fixture = std::make_unique<SettingsFixture>(); }
    // The old fixture has to go before init() makes the next one. If init() replaced a live
    // fixture, the new one would set its path first and the old one's destructor would then put an
    // earlier path back, sending the store outside the new folder.
    void cleanup() { m_fixture.reset(); }

    void values_persist_in_the_ini_file_between_objects()
    {
        {
            Settings s{QString()};
            s.set_window_geometry(10, 40, 1600, 900, false);
            s.set_hardware_decoder(QStringLiteral("OpenGL"));
            s.set_use_system_proxy(true);
        }
        QVERIFY(SettingsFixture::written());
        QVERIFY(QFile::exists(m_fixture->file()));
        QSettings raw(m_fixture->file(), QSettings::IniFormat);
        QCOMPARE(raw.value(QStringLiteral("geometry/width")).toInt(), 1600);
        QCOMPARE(raw.value(QStringLiteral("hardware_decode/hardware_decoder")).toString(), QStringLiteral("OpenGL"));

        Settings again{QString()};
        QCOMPARE(again.get_window_geometry(), QRect(10, 40, 1600, 900));
        QCOMPARE(again.get_window_maximized(), false);
        QCOMPARE(again.get_hardware_decoder(), QStringLiteral("OpenGL"));
        QCOMPARE(again.get_use_system_proxy(), true);
    }

    // The store's writer writes apart from Qt's cache of the store (which
    // the GUI thread's handles share), under Qt's own lock of the store: a
    // write holding that lock (a favourite's, by a handle) is waited for,
    // and what it wrote stays beside the writer's change.
    void the_store_writer_waits_for_a_write_under_the_store_lock_and_keeps_it()
    {
        // QSaveFile writes a temporary file and renames it over the store on commit, so the store
        // changes in one step and Qt's cache has no part in it. A short write or a failed commit
        // gives false.
        const auto write_store = [this](const QByteArray &text) {
            QSaveFile out(m_fixture->file());
            return out.open(QIODevice::WriteOnly) && out.write(text) == text.size() && out.commit();
        };
        QVERIFY(write_store("[favoris]\n1-127.0.0.1-a\\1=first\n"));
        {
            // QSettings guards an INI file with a lock file of this very name, so holding it
            // stands in for a handle in the middle of a write. It is released at the end of the
            // block.
            QLockFile lock(m_fixture->file() + QStringLiteral(".lock"));
            QVERIFY(lock.lock());
            Settings s{QString()};
            s.set_hardware_decoder(QStringLiteral("OpenGL"));
            // This wait is expected to run out: the writer has a change to write and cannot get
            // the lock. The deadline is short because every passing run spends all of it.
            QVERIFY(!Settings::store_writer().wait_idle(QDeadlineTimer(ostrel::test::scaled(300))));
            // Replaces the value while the writer is still waiting. Had the writer used a copy of
            // the file taken before it got the lock, "first" would come back.
            QVERIFY(write_store("[favoris]\n1-127.0.0.1-a\\1=second\n"));
        }
        QVERIFY(SettingsFixture::written());
        const StoreOnDisk disk(m_fixture->file());
        QCOMPARE(disk.value(QStringLiteral("favoris/1-127.0.0.1-a/1")).toString(), QStringLiteral("second"));
        QCOMPARE(disk.value(QStringLiteral("hardware_decode/hardware_decoder")).toString(), QStringLiteral("OpenGL"));
        QCOMPARE(QDir(QFileInfo(m_fixture->file()).path()).entryList({"*.held.*"}, QDir::Files | QDir::Hidden),
                 QStringList());
    }

    // What a favourite move checks its copy against: the file, not the
    // cache every handle of this process on the file shares.
    void the_disk_check_reads_the_file_not_this_process_cache()
    {
        QSettings writer(m_fixture->file(), QSettings::IniFormat);
        writer.setValue(QStringLiteral("favoris/1-127.0.0.1-a/1"), QStringLiteral("on disk"));
        writer.sync();
        // Left without a sync(), and no event loop runs before the checks to trigger QSettings'
        // delayed one, so this value exists only in the shared cache.
        writer.setValue(QStringLiteral("favoris/1-127.0.0.1-a/1"), QStringLiteral("only in memory"));

        const StoreOnDisk disk(m_fixture->file());
        QVERIFY(disk.is_readable());
        QCOMPARE(disk.value(QStringLiteral("favoris/1-127.0.0.1-a/1")).toString(), QStringLiteral("on disk"));
        // Any handle of this process echoes the cache instead.
        QCOMPARE(writer.value(QStringLiteral("favoris/1-127.0.0.1-a/1")).toString(), QStringLiteral("only in memory"));
        QVERIFY(!StoreOnDisk(m_fixture->file() + QStringLiteral(".absent")).is_readable());
    }

    // A home that cannot take the store (full, write-protected): the file
    // keeps what it held, and the failure is announced once for the window
    // however many writes fail after it.
    void a_store_that_cannot_be_written_is_told_once_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("settings changed") << "settings";
        QTest::newRow("favourite added") << "favourite";
        QTest::newRow("older favourites rewritten at start") << "migration";
    }

    void a_store_that_cannot_be_written_is_told_once()
    {
        QFETCH(QString, change);
        {
            QFile file(m_fixture->file());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[favoris]\n127.0.0.4-ops\\serv_ip=127.0.0.4\n127.0.0.4-ops\\serv_login=ops\n"
                       "127.0.0.4-ops\\serv_port=8443\n127.0.0.4-ops\\serv_ishttps=true\n");
        }
        const auto raw = [this] {
            QFile file(m_fixture->file());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        const QByteArray before = raw();
        QSignalSpy told(StoreWriteFailure::instance(), &StoreWriteFailure::store_not_written);
        {
            // Smaller than the store's first section: no write of it goes through.
            ostrel::test::FileSizeLimit full(16);
            // The limit is 16 bytes while "[favoris]" with its line end already takes 10, so not
            // even the first key fits.
            QVERIFY(full.isSet());
            if (change == "migration") {
                QCOMPARE(Settings::migrate_all_plain_favoris(), -1);
            } else if (change == "favourite") {
                Settings s{QString()};
                s.set_favoris_with_group(QStringLiteral("0-127.0.0.3-ops"), QStringLiteral("Quai"),
                                         QStringLiteral("127.0.0.3"), QStringLiteral("ops"),
                                         QStringLiteral("https://127.0.0.3:8443"), QString(), QString());
            }
            for (int i = 0; i < 3; ++i) {
                Settings s{QString()};
                s.set_window_geometry(10 + i, 40, 1600, 900, false);
            }
            // The writer becomes idle even when its writes fail, so true here says that it is
            // finished, not that anything was stored.
            QVERIFY(SettingsFixture::written());
            QCOMPARE(raw(), before);
        }
        QCOMPARE(told.count(), 1);
        QVERIFY(told.first().at(0).toString().endsWith(QStringLiteral("external/config.conf")));
        QVERIFY(StoreWriteFailure::instance()->has_failed());
    }

    // A nearly full disk lets part of the store through: the write says no
    // error and a shorter file would take the store's place, favourites and
    // all. The store stays as it was and the failure is told.
    void a_store_written_short_is_put_back_data()
    {
        // The two cuts differ in what they leave: a file ending in the middle of a section, or one
        // ending exactly between two sections, which is still well-formed and only shows by its
        // missing keys.
        QTest::addColumn<QString>("cut");
        QTest::newRow("inside a section") << "inside";
        QTest::newRow("at the end of a section") << "section end";
    }

    void a_store_written_short_is_put_back()
    {
        QFETCH(QString, cut);
        {
            QFile file(m_fixture->file());
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Twelve sections of twelve keys. Sections 0 to 9 take 446 bytes each (11 for the
            // header, 434 for the keys, 1 for the blank line) and the last two 459, 5378 bytes in
            // all.
            for (int section = 0; section < 12; ++section) {
                file.write("[favoris" + QByteArray::number(section) + "]\n");
                for (int key = 0; key < 12; ++key)
                    file.write("127.0.0." + QByteArray::number(key) + "-ops\\serv_login=operator-"
                               + QByteArray::number(section) + "\n");
                file.write("\n");
            }
        }
        const auto raw = [this] {
            QFile file(m_fixture->file());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        const QByteArray before = raw();
        // The store fits in the writer's buffer, handed to the disk at its
        // end: the cut is past the first bytes, before the end.
        int limit = before.size() * 2 / 3;
        // For "inside", 5378 * 2 / 3 gives 3585, which is 17 bytes into section 8 and in the
        // middle of its first key. For "section end", the line break found is the blank line
        // closing section 7 at offset 3567, so the limit of 3568 keeps exactly sections 0 to 7.
        if (cut == "section end")
            limit = before.indexOf("\n[favoris8]") + 1;
        // indexOf() gives -1 when the text is not found, which would make the limit 0 and turn
        // this into the test of a full disk.
        QVERIFY(limit > 0);
        QSignalSpy told(StoreWriteFailure::instance(), &StoreWriteFailure::store_not_written);
        {
            ostrel::test::FileSizeLimit nearly_full(static_cast<rlim_t>(limit));
            QVERIFY(nearly_full.isSet());
            Settings s{QString()};
            s.set_window_geometry(10, 40, 1600, 900, false);
            QVERIFY(SettingsFixture::written());
        }
        QCOMPARE(raw().size(), before.size());
        QCOMPARE(raw(), before);
        QCOMPARE(told.count(), 1);
        // No second name of the store is left beside it.
        const QFileInfo store(m_fixture->file());
        QCOMPARE(QDir(store.absolutePath()).entryList({store.fileName() + QStringLiteral(".*")}, QDir::Files),
                 QStringList());
    }

    void empty_file_gives_the_defaults()
    {
        Settings s{QString()};
        // Nothing has been stored at this point. Width and height of -1 make the rectangle invalid
        // for QRect::isValid(), which sets a missing geometry apart from a usable stored one.
        const QRect g = s.get_window_geometry();
        QCOMPARE(g.x(), 0);
        QCOMPARE(g.y(), 0);
        QCOMPARE(g.width(), -1);
        QCOMPARE(g.height(), -1);
        QCOMPARE(s.get_window_maximized(), true);
        QCOMPARE(s.get_hardware_decoder(), QString());
        QCOMPARE(s.get_use_system_proxy(), false);
        QCOMPARE(s.get_debug(), 0);
        QCOMPARE(s.get_serv_streaming(), -1);
    }

    void strips_read_defaults_and_keep_independent_keys()
    {
        Settings s{QString()};
        QCOMPARE(s.get_bandeau_ActiveCams(QStringLiteral("A")), 0);
        QCOMPARE(s.get_bandeau_orientation(QStringLiteral("A")), 0);
        QCOMPARE(s.get_bandeau_qualite(QStringLiteral("A")), 0);
        QCOMPARE(s.get_bandeau_top(QStringLiteral("A")), 1);
        QCOMPARE(s.get_bandeau_overlay(QStringLiteral("A")), 1);
        QCOMPARE(s.get_bandeau_motion(QStringLiteral("A")), 0);
        const QRect g = s.get_bandeau_geometry(QStringLiteral("A"));
        QCOMPARE((QList<int>{g.x(), g.y(), g.width(), g.height()}), (QList<int>{0, 0, -1, -1}));

        s.set_bandeau_config(QStringLiteral("A"), 4, 1, 2, 0, 0, 1);
        s.set_bandeau_geometry(QStringLiteral("A"), 5, 6, 700, 80);
        QCOMPARE(s.get_bandeau_ActiveCams(QStringLiteral("A")), 4);
        QCOMPARE(s.get_bandeau_top(QStringLiteral("A")), 0);
        QCOMPARE(s.get_bandeau_motion(QStringLiteral("A")), 1);
        QCOMPARE(s.get_bandeau_geometry(QStringLiteral("A")), QRect(5, 6, 700, 80));
        QCOMPARE(s.get_bandeau_ActiveCams(QStringLiteral("B")), 0);
        QCOMPARE(s.get_bandeau_top(QStringLiteral("B")), 1);

        QVERIFY(SettingsFixture::written());
        QSettings raw(m_fixture->file(), QSettings::IniFormat);
        QCOMPARE(raw.value(QStringLiteral("bandeau/A/visu_bandeau/bandeau_nb_active_cam")).toInt(), 4);
    }

    void strip_cameras_data()
    {
        QTest::addColumn<QString>("storedId");
        QTest::addColumn<bool>("storeIndex");
        QTest::addColumn<int>("id");
        QTest::addColumn<int>("index");
        QTest::newRow("stored") << "12" << true << 12 << 3;
        // A stored id that is no number reads as 0, while one never stored reads as -1. The index
        // is not affected by the bad id and is still 3.
        QTest::newRow("id not a number") << "abc" << true << 0 << 3;
        QTest::newRow("nothing stored") << QString() << false << -1 << 0;
    }

    void strip_cameras()
    {
        QFETCH(QString, storedId);
        QFETCH(bool, storeIndex);
        QFETCH(int, id);
        QFETCH(int, index);
        Settings s{QString()};
        if (storeIndex)
            s.set_bandeau_camera(QStringLiteral("Hall"), 2, QStringLiteral("Entrée"), storedId, 3);
        QCOMPARE(s.get_bandeau_camera_id(QStringLiteral("Hall"), 2), id);
        QCOMPARE(s.get_bandeau_camera_index(QStringLiteral("Hall"), 2), index);
        if (storeIndex) {
            QVERIFY(SettingsFixture::written());
            QSettings raw(m_fixture->file(), QSettings::IniFormat);
            QCOMPARE(raw.value(QStringLiteral("bandeau/Hall/visu_bandeau/camera2/bandeau_camera_name")).toString(),
                     QStringLiteral("Entrée"));
        }
    }

    // The default name is put in front only when the list lacks it in exactly that spelling. A
    // list that already holds it keeps its order, so "A, Défaut" still begins with A.
    void global_group_names_always_start_with_default_data()
    {
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QStringList>("read");
        QTest::newRow("nothing") << QStringList{} << QStringList{"Défaut"};
        QTest::newRow("A B") << QStringList{"A", "B"} << QStringList{"Défaut", "A", "B"};
        QTest::newRow("already there") << QStringList{"A", "Défaut"} << QStringList{"A", "Défaut"};
        QTest::newRow("case sensitive") << QStringList{"défaut"} << QStringList{"Défaut", "défaut"};
    }

    void global_group_names_always_start_with_default()
    {
        QFETCH(QStringList, stored);
        QFETCH(QStringList, read);
        if (!stored.isEmpty())
            store_groups(stored, QString());
        Settings s{QString()};
        QCOMPARE(s.get_global_favorites_groupnames(), read);
        QSettings raw(m_fixture->file(), QSettings::IniFormat);
        // Reading must not write: the added name exists only in the returned list. When nothing is
        // stored, the missing key reads as an empty list and equals stored.
        QCOMPARE(raw.value(QStringLiteral("global_favorites/global_favorites_groupnames")).toStringList(), stored);
    }

    // The requested group is used if it is in the stored names; otherwise the stored current group
    // is taken, and with nothing stored the suffix is empty. "Défaut", and "Default" when listed,
    // give an empty suffix whatever the current group is.
    void construction_picks_the_group_suffix_data()
    {
        QTest::addColumn<QStringList>("storedNames");
        QTest::addColumn<QString>("storedCurrent");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("empty group, current stored") << QStringList{"Clients"} << "Clients" << "" << "Clients";
        QTest::newRow("empty group, nothing stored") << QStringList{} << QString() << "" << "";
        QTest::newRow("Défaut always empty") << QStringList{"Clients"} << "Clients" << "Défaut" << "";
        QTest::newRow("Default listed") << QStringList{"Default"} << "Clients" << "Default" << "";
        QTest::newRow("Default not listed") << QStringList{"Clients"} << "Clients" << "Default" << "Clients";
        QTest::newRow("listed group") << QStringList{"Clients"} << "" << "Clients" << "Clients";
        // The fallback is not checked against the names: "Sites" is returned although only
        // "Clients" is listed.
        QTest::newRow("unknown group") << QStringList{"Clients"} << "Sites" << "Ailleurs" << "Sites";
    }

    void construction_picks_the_group_suffix()
    {
        QFETCH(QStringList, storedNames);
        QFETCH(QString, storedCurrent);
        QFETCH(QString, group);
        QFETCH(QString, suffix);
        store_groups(storedNames, storedCurrent);
        Settings s(group);
        QCOMPARE(s.group_suffix(), suffix);
    }

    void shown_group_names_map_to_suffixes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("default") << "Défaut" << "";
        QTest::newRow("containing default is a group of its own") << "Défaut (3)" << "Défaut (3)";
        QTest::newRow("containing all groups is a group of its own") << "Tous les groupes 2" << "Tous les groupes 2";
        QTest::newRow("all groups") << "Tous les groupes" << "all";
        QTest::newRow("plain") << "Sites" << "Sites";
    }

    void shown_group_names_map_to_suffixes()
    {
        QFETCH(QString, name);
        QFETCH(QString, suffix);
        QCOMPARE(favoris_group_suffix(name), suffix);
    }

    void favourite_group_children_are_listed_by_name()
    {
        {
            // g1 has a group_name and is listed as "Nord"; g2 has none and is listed under its own
            // key; g9 sits under the group without a suffix and must not appear.
            QSettings ini(m_fixture->file(), QSettings::IniFormat);
            ini.setValue(QStringLiteral("favoris_groupClients/g1/group_name"), QStringLiteral("Nord"));
            ini.setValue(QStringLiteral("favoris_groupClients/g2/other"), 1);
            ini.setValue(QStringLiteral("favoris_group/g9/group_name"), QStringLiteral("Défaut only"));
        }
        // "Clients" must be in the stored names, or the constructor would fall back to the current
        // group, which is not stored here, and g9 would be read instead.
        store_groups({QStringLiteral("Clients")}, QString());
        Settings s(QStringLiteral("Clients"));
        QCOMPARE(s.get_favoris_group_names(), (QStringList{"Nord", "g2"}));
    }

    // The stored form is the Base64 of the UTF-8 bytes, written backwards: "abc" is "YWJj" and
    // becomes "jJWY", "ab" is "YWI=" and becomes "=IWY". The padding therefore ends up in front.
    void old_password_form_data()
    {
        QTest::addColumn<QString>("plain");
        QTest::addColumn<QString>("stored");
        QTest::newRow("abc") << "abc" << "jJWY";
        QTest::newRow("padding kept") << "ab" << "=IWY";
        QTest::newRow("utf8") << "é" << "=k6w";
        QTest::newRow("empty") << "" << "";
    }

    void old_password_form()
    {
        QFETCH(QString, plain);
        QFETCH(QString, stored);
        QCOMPARE(Settings::encode_password(plain), stored);
        QCOMPARE(Settings::decode_password(stored), plain);
    }

    void decoded_password_stops_at_a_zero_byte()
    {
        // The length of 3 is needed because the literal would otherwise end at its zero byte. The
        // bytes 61 00 62 give "YQBi", reversed "iBQY"; decoding keeps what comes before the zero.
        QString stored = QString::fromLatin1(QByteArray("a\0b", 3).toBase64());
        std::reverse(stored.begin(), stored.end());
        QCOMPARE(Settings::decode_password(stored), QStringLiteral("a"));
    }

    // A group left open by one accessor would prefix the keys of the next. set_debug() comes last
    // for that reason: its key would then land under that group and the top-level "debug" would
    // read 0.
    void accessors_leave_no_group_open()
    {
        Settings s{QString()};
        s.set_bandeau_camera(QStringLiteral("A"), 0, QStringLiteral("n"), QStringLiteral("1"), 0);
        s.get_bandeau_geometry(QStringLiteral("A"));
        s.get_favoris_group_names();
        s.set_debug(2);
        QVERIFY(SettingsFixture::written());
        QSettings raw(m_fixture->file(), QSettings::IniFormat);
        QCOMPARE(raw.value(QStringLiteral("debug")).toInt(), 2);
    }

    void packaged_installs_use_the_platform_store()
    {
        ostrel::test::TempHome home;
        // setPath() works only for handles created afterwards, so it comes before the Settings
        // object that opens the platform store.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.configHome());
        Http_singleton *hs = Http_singleton::instance();
        hs->set_standalone(false);
        {
            Settings s{QString()};
            s.set_hardware_decoder(QStringLiteral("Software"));
        }
        QVERIFY(SettingsFixture::written());
        hs->set_standalone(true);
        QVERIFY(QFile::exists(home.configHome() + QStringLiteral("/DUZivera/DiViv.conf")));
        QVERIFY(!QFile::exists(m_fixture->file()));
        QCOMPARE(QSettings(QStringLiteral("DUZivera"), QStringLiteral("DiViv")).value(QStringLiteral("hardware_decode/hardware_decoder")).toString(),
                 QStringLiteral("Software"));
        // The portable file is untouched and reads its own default.
        QCOMPARE(Settings{QString()}.get_hardware_decoder(), QString());
    }

    // A favourite removed here while another process had just written a
    // key under it (a rename's, after this process last read the file):
    // the removal takes the favourite whole, as a handle's removal of its
    // group does, never leaving the other's key as a favourite of one
    // value.
    void a_removal_takes_what_another_process_wrote_under_it_since()
    {
        {
            QSettings ini(m_fixture->file(), QSettings::IniFormat);
            ini.setValue(QStringLiteral("fav-1/url"), QStringLiteral("https://127.0.0.41/"));
            ini.setValue(QStringLiteral("fav-1/login"), QStringLiteral("ops"));
        }
        StoreView view;
        // Read before the hostname key exists, so what the view has seen of the favourite is url
        // and login only.
        QCOMPARE(view.value(QStringLiteral("fav-1/login")).toString(), QStringLiteral("ops"));
        {
            QSettings other(m_fixture->file(), QSettings::IniFormat);
            other.setValue(QStringLiteral("fav-1/hostname"), QStringLiteral("Quai nord"));
        }
        // If only the two keys seen earlier were removed, hostname would stay and the list below
        // would hold fav-1/hostname.
        view.remove(QStringLiteral("fav-1"));
        view.sync("test");
        QVERIFY(SettingsFixture::written());
        const StoreOnDisk disk(m_fixture->file());
        QVERIFY(disk.is_readable());
        QStringList left;
        for (auto it = disk.values().cbegin(); it != disk.values().cend(); ++it)
            if (it.key().startsWith(QStringLiteral("fav-1")))
                left.append(it.key());
        QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(' '))));
        QCOMPARE(StoreView().childGroups().contains(QStringLiteral("fav-1")), false);
    }

    void server_streaming_port_lives_under_the_session()
    {
        Http_singleton *hs = Http_singleton::instance();
        hs->set_server(QStringLiteral("127.0.0.5"));
        hs->set_login(QStringLiteral("operateur"));
        Settings s{QString()};
        s.set_serv_streaming(8081);
        QCOMPARE(s.get_serv_streaming(), 8081);
        QVERIFY(SettingsFixture::written());
        QSettings raw(m_fixture->file(), QSettings::IniFormat);
        QCOMPARE(raw.value(QStringLiteral("127.0.0.5-operateur/params/serv_streaming")).toInt(), 8081);
        // The singleton outlives the fixture, whose destructor only restores the external path, so
        // the session is cleared here.
        hs->set_server(QString());
        hs->set_login(QString());
    }
};

OSTREL_TEST(TestSettingsStore)
#include "tst_store.moc"
