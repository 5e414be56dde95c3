/*
 * Exercises the migration of stored favourites from the older clear layout to the current
 * enciphered one, for single entries and for whole stores. A test fills a StoreDir with raw
 * settings text, lets Settings work on it, then checks the returned values and reads the file
 * again, parsed through IniText or as plain bytes. The helpers build entries of both layouts, and
 * missing_favourites() checks a store by the numbering older_store() wrote it with. Two tests look
 * at the writing itself: one counts writes through inotify, the other kills a separate process
 * part way.
 */
#include "FavoritesFixture.h"

#include "settings/FavorisInfo.h"
#include "settings/Settings.h"
#include "support/TestRegistry.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <sys/inotify.h>
#include <unistd.h>

using favtest::ini_quoted;
using favtest::StoreDir;

namespace {
// Lines of one favourite under `key`, from "name=value" pairs; values are
// written quoted as the settings file writes them.
QByteArray lines(const QString &key, const QList<QPair<QString, QString>> &values)
{
    // A pair {"serv_port", "443"} under key "k" becomes k\serv_port= and the quoted 443. The file
    // puts a backslash between key and name, while IniText is asked for the same value with a
    // slash. No section header is added: callers put "[favoris]" in front.
    QByteArray text;
    for (const auto &pair : values)
        text += key.toUtf8() + '\\' + pair.first.toUtf8() + '=' + ini_quoted(pair.second) + '\n';
    return text;
}

// The key is fixed, so a section can hold this favourite once. A null `https` leaves the flag out
// altogether, which is a different case from a flag that says "false".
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
    // Tests for null rather than empty, so an empty string would still write a serv_ishttps line.
    if (!https.isNull())
        values.append({"serv_ishttps", https});
    return lines("127.0.0.20-ops", values);
}

// The caller must keep `key` and `id` in step, since nothing here derives one from the other. The
// login is "ops" whatever the key says, and name and URL are made from `ip`, so a test can tell
// which entry a value came from.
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
    // "serv_port=443;serv_ishttps=false" gives two more pairs. Each is cut at its first "=", so a
    // value may hold further "=" signs but no ";". An empty `extra` adds nothing.
    for (const QString &pair : extra.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        values.append({pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1)});
    return lines(key, values);
}
// `count` favourites of the older form, every other one in the global
// group "SiteB": key "127.0.N.M-opsI", its address in clear in the URL.
QByteArray older_store(int count)
{
    // Entries alternate between two sections, so each section is gathered in its own buffer and
    // its header is written once.
    QByteArray defaults = "[favoris]\n";
    QByteArray siteB = "[favorisSiteB]\n";
    for (int i = 0; i < count; ++i) {
        const QString ip = QStringLiteral("127.0.%1.%2").arg(i / 200).arg(i % 200 + 1);
        const QString login = QStringLiteral("ops%1").arg(i);
        const QByteArray one = lines(ip + QLatin1Char('-') + login,
                                     {{"serv_ip", ip},
                                      {"serv_login", login},
                                      {"serv_hostname", QStringLiteral("Caméras %1").arg(i)},
                                      {"serv_urlcnx", QStringLiteral("https://%1/index.php?key=k%2").arg(ip).arg(i)},
                                      {"serv_port", "443"},
                                      {"serv_ishttps", "true"},
                                      {"serv_group", "Nord"}});
        (i % 2 == 0 ? defaults : siteB) += one;
    }
    // The group has to be named here as well as having its own section: "SiteB" in the list goes
    // with [favorisSiteB].
    return "[global_favorites]\nglobal_favorites_groupnames=SiteB\n" + defaults + siteB;
}

// Which of the `count` favourites of older_store() the file still holds, in
// either form; the missing ones are returned.
QStringList missing_favourites(const favtest::IniText &ini, int count)
{
    QStringList missing;
    for (int i = 0; i < count; ++i) {
        // Address, key and section repeat the arithmetic of older_store(). Change both together,
        // or favourites that are present will be reported as lost.
        const QString ip = QStringLiteral("127.0.%1.%2").arg(i / 200).arg(i % 200 + 1);
        const QString key = ip + QStringLiteral("-ops") + QString::number(i);
        const QString section = i % 2 == 0 ? QStringLiteral("favoris") : QStringLiteral("favorisSiteB");
        // The older form counts as whole when the address is there in clear and the URL still
        // carries its key.
        const bool older = ini.value(section, key + "/serv_ip") == ip
                           && ini.value(section, key + "/serv_urlcnx").contains(QStringLiteral("key=k"));
        // The current form needs the right address, the exact URL with this favourite's own
        // number, and an id. An entry caught between the two forms meets neither condition and is
        // reported.
        const bool current = favtest::decipher(ini.value(section, key + "/3")) == ip
                             && favtest::decipher(ini.value(section, key + "/4"))
                                    == QStringLiteral("https://%1/index.php?key=k%2").arg(ip).arg(i)
                             && !ini.value(section, key + "/0").isEmpty();
        if (!older && !current)
            missing << key;
    }
    return missing;
}

// Counts the times the store's file is written in the folder: a copy
// renamed into place, or a change made in the file itself. (Reading the
// file to merge it opens it for writing too: a close counts for nothing.)
class StoreWrites
{
public:
    // The folder is watched, not the file: a rename into place puts a new inode under the name,
    // and a watch on the old file would not see it. The descriptor is non-blocking so that count()
    // can empty the queue and return.
    explicit StoreWrites(const QString &folder) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_fd >= 0)
            inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_MOVED_TO | IN_MODIFY);
    }
    ~StoreWrites()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool valid() const { return m_fd >= 0; }
    // Returns the total since construction, not since the last call. A second call that gives the
    // same number therefore means nothing was written in between.
    int count(const QString &name)
    {
        // Events are read in place through a cast, so the buffer needs the alignment of
        // inotify_event.
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            // One read returns as many whole events as fit. With the queue empty it fails at once
            // instead of waiting, and that ends the loop.
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                // An event is followed by `len` bytes of name, so the step to the next one varies.
                // `event` still points at the current one after `at` has moved on.
                at += ssize_t(sizeof(inotify_event)) + event->len;
                // Other files in the folder, such as a temporary copy before its rename, raise
                // events too and are passed over by name.
                if (event->len > 0 && QFile::decodeName(event->name) == name)
                    ++m_count;
            }
        }
        return m_count;
    }

private:
    int m_fd;
    // Kept between calls, because events already read are gone from the queue.
    int m_count = 0;
};
} // namespace

// QtTest runs each private slot as a test. A slot ending in _data supplies the rows for the slot
// of the same name, which then runs once for each row.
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
        // The new id is the highest one plus one: 4 + 1 = 5. Id 4 comes first in the file, so
        // taking the last entry's id (1) or the number of entries (2) would give another result.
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
        // The eight values are login, password, address, port, name, https text, URL and "-1".
        // Port and https text come back empty because the current layout, checked below, has no
        // place for them.
        QCOMPARE(values, QStringList({"ops", "", "127.0.0.20", "", "Entrepôt", "",
                                      "https://127.0.0.20/index.php?key=abc", "-1"}));

        const favtest::IniText ini = dir.read();
        // The group is the one older name carried over. Port, flags and the old password go, and
        // there is no value "5" because no password was migrated.
        QCOMPARE(ini.names_under("favoris", "127.0.0.20-ops"), QStringList({"0", "1", "2", "3", "4", "serv_group"}));
        QTEST(ini.value("favoris", "127.0.0.20-ops/0"), "id");
        QCOMPARE(ini.value("favoris", "127.0.0.20-ops/serv_group"), QStringLiteral("Clients"));
        QCOMPARE(favtest::decipher(ini.value("favoris", "127.0.0.20-ops/4")),
                 QStringLiteral("https://127.0.0.20/index.php?key=abc"));
        // Looks at the raw bytes, so a clear copy of the URL left under another name or section
        // would be found too.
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
        QTest::addColumn<QString>("url");

        // The repaired URL is built from address and port, so the path and key of the stored URL
        // are gone from the expected text.
        QTest::newRow("port 443, no https flag") << "serv_port=443" << true << "https://127.0.0.21:443";
        QTest::newRow("port 8443 counts too") << "serv_port=8443" << true << "https://127.0.0.21:8443";
        // The flag is present here, even though it says "false", and that is enough to leave the
        // favourite alone.
        QTest::newRow("https flag false is left") << "serv_port=443;serv_ishttps=false" << false << "";
        QTest::newRow("other port") << "serv_port=80" << false << "";
    }

    void https_repair_on_443()
    {
        QFETCH(QString, extra);
        QFETCH(bool, repaired);
        QFETCH(QString, url);
        StoreDir dir;
        // The second favourite must come through untouched, and its id 7 fixes the next free id at
        // 8.
        dir.write("[favoris]\n" + current_favourite("3-127.0.0.21-ops", 3, "127.0.0.21", extra)
                  + current_favourite("7-127.0.0.22-ops", 7, "127.0.0.22"));
        Settings store;
        const QStringList values = store.set_patch_favoris_encrypt_url("3-127.0.0.21-ops");
        const QStringList keys = store.get_favoris_keys();
        // For rows without repair the `url` column is unused: the key keeps its id head, and name
        // and URL are the stored ones.
        if (!repaired) {
            QCOMPARE(keys, QStringList({"3-127.0.0.21-ops", "7-127.0.0.22-ops"}));
            QCOMPARE(values.at(4), QStringLiteral("Caméras 127.0.0.21"));
            QCOMPARE(values.at(6), QStringLiteral("https://127.0.0.21/index.php?key=u1"));
            return;
        }
        // Rewritten plain under address "-" login with https, then migrated
        // again: no group, a new id, and a URL made from its address, port
        // and https flag, so the favourite stays on the page.
        QCOMPARE(keys, QStringList({"127.0.0.21-ops", "7-127.0.0.22-ops"}));
        QCOMPARE(values, QStringList({"ops", "", "127.0.0.21", "", "Caméras 127.0.0.21", "", url, "-1"}));
        const FavorisInfo info = store.get_favoris("127.0.0.21-ops");
        // The old id 3 is not taken up again. The entry lost it when rewritten plain, so the
        // migration gives it 7 + 1 = 8.
        QCOMPARE(info.id, 8);
        QCOMPARE(info.url, url);
        QCOMPARE(store.get_serv_group("127.0.0.21-ops"), QString());
    }

    void old_password_is_read_never_written()
    {
        StoreDir dir;
        dir.write("[favoris]\n" + current_favourite("2-127.0.0.23-ops", 2, "127.0.0.23", "serv_passwd=jJWY"));
        Settings store;
        // The entry has no value "5", so the password at index 1 can only have come from
        // serv_passwd.
        QCOMPARE(store.set_patch_favoris_encrypt_url("2-127.0.0.23-ops").at(1), QStringLiteral("abc"));

        store.set_favoris_plain("Nom", "127.0.0.24", "443", "ops", true, "https://127.0.0.24/");
        // Index 1 carries a password on purpose, to show that replace_favoris_plain() does not
        // write it out.
        const QStringList values{"ops", "secret-pw", "127.0.0.25", "443", "Nom", "true", "", "-1"};
        store.replace_favoris_plain("2-127.0.0.23-ops", values, "https://127.0.0.25/");
        // Both plain entries are migrated before the bytes are checked, so the check covers what
        // the migration writes as well as what the plain writers leave behind.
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
        // The flag is stored as "true" for exactly that text. Other spellings and an empty string
        // become "false" instead of being copied.
        QTest::newRow("true") << "true" << "true";
        QTest::newRow("capital T is not true") << "True" << "false";
        QTest::newRow("empty") << "" << "false";
    }

    void replace_favoris_plain()
    {
        QFETCH(QString, httpsText);
        StoreDir dir;
        // serv_qualite is there to be lost: the replacement starts a new entry and does not merge
        // into the old one.
        dir.write("[favoris]\n" + current_favourite("5-127.0.0.26-ops", 5, "127.0.0.26", "serv_qualite=HD"));
        Settings store;
        QStringList values = store.set_patch_favoris_encrypt_url("5-127.0.0.26-ops");
        // Port and https text are filled in by hand because a favourite in the current form
        // returns them empty.
        values[3] = QStringLiteral("443");
        values[5] = httpsText;
        // The new key is address "-" login, from indexes 2 and 0, without the id in front. The URL
        // comes from the third argument, not from index 6.
        QCOMPARE(store.replace_favoris_plain("5-127.0.0.26-ops", values, "https://127.0.0.26/index.php?key=new"),
                 QStringLiteral("127.0.0.26-ops"));

        const favtest::IniText ini = dir.read();
        QCOMPARE(ini.subgroups("favoris"), QStringList{"127.0.0.26-ops"});
        // The id, the group and serv_qualite are all gone, unlike after set_favoris_plain(), which
        // keeps values it does not set.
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
        // The https text sits at index 5, so a list of three is too short. The call must return an
        // empty key and leave the old favourite in place, not remove it first and then fail.
        QCOMPARE(store.replace_favoris_plain("5-127.0.0.26-ops", {"ops", "", "127.0.0.26"}, "u"), QString());
        QCOMPARE(store.get_favoris_keys(), QStringList{"5-127.0.0.26-ops"});
    }

    void set_favoris_plain_keeps_other_values()
    {
        StoreDir dir;
        // The entry already has a port and a quality: the first must be overwritten, 80 to 443,
        // and the second kept.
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
        // One entry has an id and the other none, so both ways into the migration are tried.
        dir.write("[favoris]\n" + lines("4-127.0.0.28-ops", {{"0", "4"}, {"serv_group", "G"}})
                  + lines("127.0.0.29-x", {{"serv_group", "H"}}));
        Settings store;
        for (const QString &key : {QStringLiteral("4-127.0.0.28-ops"), QStringLiteral("127.0.0.29-x")}) {
            // The list still has its eight places, so callers may index it even when nothing is
            // stored behind them.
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
        // The favourite already has an id, so the call must change nothing, although all its other
        // arguments differ.
        store.set_favoris_with_group("2-127.0.0.30-ops", "Autre", "127.0.0.31", "x", "u", "G", "pw");
        QCOMPARE(store.get_favoris("2-127.0.0.30-ops").hostname, QStringLiteral("Caméras 127.0.0.30"));

        // This key is not in the store yet, so it is filled in and takes the next id, 2 + 1 = 3.
        store.set_favoris_with_group("127.0.0.31-x", "Autre", "127.0.0.31", "x", "u", "G", "pw");
        const FavorisInfo info = store.get_favoris("127.0.0.31-x");
        QCOMPARE(info.id, 3);
        QCOMPARE(info.password, QStringLiteral("pw"));
        QCOMPARE(store.get_serv_group("127.0.0.31-x"), QStringLiteral("G"));
        QVERIFY(!dir.read().has("favoris", "127.0.0.31-x/serv_group_position"));
    }

    // An update's first start with many older favourites: every one
    // rewritten, in one write of the store whatever their number.
    void older_favourites_migrate_in_one_write()
    {
        constexpr int kCount = 500;
        StoreDir dir;
        dir.write(older_store(kCount));
        // Started after the store is written, so that the fixture's own write is not counted.
        StoreWrites writes(QFileInfo(dir.file()).path());
        QVERIFY(writes.valid());
        QCOMPARE(Settings::migrate_all_plain_favoris(), kCount);
        QCOMPARE(writes.count(QStringLiteral("config.conf")), 1);

        const favtest::IniText ini = dir.read();
        QCOMPARE(missing_favourites(ini, kCount), QStringList());
        const QByteArray bytes = dir.bytes();
        QVERIFY(!bytes.contains("serv_ip"));
        QVERIFY(!bytes.contains("key=k"));
        // Each favourite of a group has an id of its own.
        QSet<QString> ids;
        // A set drops duplicates, so its size reaches 250, half of 500, only if no two favourites
        // of the group share an id.
        for (const QString &key : ini.subgroups("favorisSiteB"))
            ids.insert(ini.value("favorisSiteB", key + "/0"));
        QCOMPARE(ids.size(), kCount / 2);

        // The next start finds nothing to rewrite and writes nothing.
        QCOMPARE(Settings::migrate_all_plain_favoris(), 0);
        // The total is still the 1 counted above, so the second run added no write.
        QCOMPARE(writes.count(QStringLiteral("config.conf")), 1);
    }

    // The first start killed at any moment of the migration: the store
    // holds every favourite, in the older form or in the current one.
    void killed_migration_loses_no_favourite()
    {
        constexpr int kCount = 64;
        // The migration runs in a process of its own, because SIGKILL cannot be caught and would
        // end the test program as well.
        const QString helper = QCoreApplication::applicationDirPath() + QStringLiteral("/favorites_migrator");
        QVERIFY(QFileInfo(helper).isExecutable());
        // One whole run first: how long the migration's process lives.
        qint64 wholeMs = 0;
        {
            StoreDir dir;
            dir.write(older_store(kCount));
            QProcess run;
            QElapsedTimer timer;
            timer.start();
            run.start(helper, {dir.base()});
            QVERIFY(run.waitForFinished(30000));
            // Includes the time to start the process, so the delays drawn below reach past the end
            // of the migration as well as into it.
            wholeMs = timer.elapsed();
            QCOMPARE(run.exitCode(), 0);
            QCOMPARE(run.readAllStandardOutput().trimmed(), QByteArray::number(kCount));
            QCOMPARE(missing_favourites(dir.read(), kCount), QStringList());
        }
        // The fixed seed repeats the same sequence of draws, though the moment hit still depends
        // on the machine's speed.
        QRandomGenerator random(20261218);
        for (int attempt = 0; attempt < 20; ++attempt) {
            StoreDir dir;
            dir.write(older_store(kCount));
            QProcess run;
            run.start(helper, {dir.base()});
            QVERIFY(run.waitForStarted(10000));
            // bounded() leaves out its upper limit, so with wholeMs = 40 the delay is 0 to 40 ms.
            // The + 1 also keeps the limit above zero when the whole run took less than a
            // millisecond.
            QThread::msleep(random.bounded(quint32(wholeMs + 1)));
            ::kill(pid_t(run.processId()), SIGKILL);
            QVERIFY(run.waitForFinished(10000));
            // Opened directly, so a store that is gone after the kill fails here.
            QFile file(dir.file());
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QStringList missing = missing_favourites(favtest::IniText::parse(file.readAll()), kCount);
            QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("attempt %1: lost %2").arg(attempt).arg(missing.join(", "))));
        }
    }

    void malformed_keys_change_nothing_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("no dash") << "nodash";
        QTest::newRow("one character") << "-";
        QTest::newRow("empty") << "";
        // Has a dash and starts with a real key, so the slash is what must rule it out.
        QTest::newRow("path") << "127.0.0.20-ops/../x-y";
    }

    void malformed_keys_change_nothing()
    {
        QFETCH(QString, key);
        StoreDir dir;
        dir.write("[favoris]\n" + plain_favourite("443", "true"));
        const QByteArray before = dir.bytes();
        Settings store;
        // A refused key gives an empty list, not eight empty values. The plain favourite in the
        // store is there to show that nothing else gets migrated on the way.
        QVERIFY(store.set_patch_favoris_encrypt_url(key).isEmpty());
        QCOMPARE(dir.bytes(), before);
    }
};

// The include below brings in the moc output, needed here because the Q_OBJECT class is defined in
// a source file and not in a header.
OSTREL_TEST(TestFavorisMigration)
#include "tst_favoris_migration.moc"
