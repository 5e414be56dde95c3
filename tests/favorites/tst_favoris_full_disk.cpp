#include "FavoritesFixture.h"

#include "connection/SettingsImportExport.h"
#include "settings/FavorisInfo.h"
#include "app/DiskWriter.h"
#include "browser/WindowPlaceWrite.h"
#include "settings/Settings.h"
#include "settings/StoreWriteFailure.h"
#include "support/LogCapture.h"
#include "support/SmallDisk.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <cerrno>

#include <dlfcn.h>
#include <unistd.h>

using favtest::ini_quoted;
using favtest::IniText;
using favtest::ended_pid;
using favtest::StoreDir;
using ostrel::test::LogCapture;
using ostrel::test::SmallDisk;

namespace {

// Set while a row stands for a file system without hard links.
std::atomic<bool> g_no_hard_links{false};

// For its life: no hard links, and the temporary folder `folder`.
struct NoHardLinks
{
    explicit NoHardLinks(const QString &folder) : saved(qgetenv("TMPDIR"))
    {
        qputenv("TMPDIR", QFile::encodeName(folder));
        g_no_hard_links = true;
    }
    ~NoHardLinks()
    {
        g_no_hard_links = false;
        if (saved.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", saved);
    }
    const QByteArray saved;
};

} // namespace

// FAT, exFAT and many shares give a file no second name: link() answers
// EPERM there. Every other row links as the system does.
extern "C" int link(const char *from, const char *to)
{
    if (g_no_hard_links.load()) {
        errno = EPERM;
        return -1;
    }
    using Link = int (*)(const char *, const char *);
    static const Link system_link = reinterpret_cast<Link>(::dlsym(RTLD_NEXT, "link"));
    return system_link(from, to);
}

namespace {

// A home of 1 MiB: room for a store of a few hundred favourites.
constexpr qint64 kHomeBytes = 1 << 20;

QByteArray line(const QString &key, const QString &name, const QString &value)
{
    return key.toUtf8() + '\\' + name.toUtf8() + '=' + ini_quoted(value) + '\n';
}

QString ip_of(int i)
{
    return QStringLiteral("127.0.%1.%2").arg(i / 200).arg(i % 200 + 1);
}

QString url_of(int i)
{
    return QStringLiteral("https://%1/index.php?key=k%2").arg(ip_of(i)).arg(i);
}

// `count` favourites of the default group in the current form, keys
// "<id>-<ip>-ops<i>".
QByteArray current_store(int count)
{
    QByteArray text = "[favoris]\n";
    for (int i = 0; i < count; ++i) {
        const QString key = QStringLiteral("%1-%2-ops%1").arg(i).arg(ip_of(i));
        text += line(key, "0", QString::number(i));
        text += line(key, "1", favtest::encipher(QStringLiteral("ops%1").arg(i)));
        text += line(key, "2", favtest::encipher(QStringLiteral("Caméras %1").arg(i)));
        text += line(key, "3", favtest::encipher(ip_of(i)));
        text += line(key, "4", favtest::encipher(url_of(i)));
        text += line(key, "serv_group", QStringLiteral("Nord"));
    }
    return text;
}

// The same in the older plain form an earlier version wrote ("<ip>-ops<i>").
QByteArray older_store(int count)
{
    QByteArray text = "[favoris]\n";
    for (int i = 0; i < count; ++i) {
        const QString key = QStringLiteral("%1-ops%2").arg(ip_of(i)).arg(i);
        text += line(key, "serv_ip", ip_of(i));
        text += line(key, "serv_login", QStringLiteral("ops%1").arg(i));
        text += line(key, "serv_hostname", QStringLiteral("Caméras %1").arg(i));
        text += line(key, "serv_urlcnx", url_of(i));
        text += line(key, "serv_port", "443");
        text += line(key, "serv_ishttps", "true");
    }
    return text;
}

// The favourites the page lists: those with a connection URL.
QStringList shown_urls()
{
    Settings store;
    QStringList urls;
    for (const QString &key : store.get_favoris_keys()) {
        const QString url = store.get_favoris(key).url;
        if (!url.isEmpty())
            urls << url;
    }
    urls.sort();
    return urls;
}

// The favourites of the file itself, in the current form.
QStringList urls_on_disk(const QString &file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    const IniText ini = IniText::parse(in.readAll());
    QStringList urls;
    for (const QString &key : ini.subgroups("favoris")) {
        const QString url = favtest::decipher(ini.value("favoris", key + "/4"));
        if (!url.isEmpty())
            urls << url;
    }
    urls.sort();
    return urls;
}

void add_favourite(int i)
{
    Settings store;
    store.set_favoris_with_group(QStringLiteral("%1-127.0.1.%1-ops%1").arg(i), QStringLiteral("Caméras %1").arg(i),
                                 QStringLiteral("127.0.1.%1").arg(i), QStringLiteral("ops%1").arg(i), url_of(i),
                                 QStringLiteral("Nord"), QString());
}

QStringList expected_urls(int count)
{
    QStringList urls;
    for (int i = 0; i < count; ++i)
        urls << url_of(i);
    urls.sort();
    return urls;
}

QByteArray read_bytes(const QString &path)
{
    QFile in(path);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

// What the session changed, handed to the store's writer as the GUI
// thread's turn ends, written or refused by it; the handles released.
void settle()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    QVERIFY(Settings::store_writer().wait_idle(QDeadlineTimer(30000)));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Room again on `home`: the next write, of anything, takes what was kept.
void write_once_room_is_back(SmallDisk &home)
{
    home.release();
    // Another place each time: one the store holds already is not written.
    static int moves = 0;
    {
        Settings store;
        store.set_window_geometry(10 + ++moves, 40, 1600, 900, false);
    }
    // Written by the store's own thread.
    QVERIFY(Settings::store_writer().wait_idle(QDeadlineTimer(30000)));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}


} // namespace

class TestFavoritesOnAFullDisk : public QObject
{
    Q_OBJECT
private slots:
    // What the session changed while the home is full stays in the program,
    // shown as it is, and goes to disk with the next write that succeeds:
    // a store of real size, whose cache Qt would drop at once.
    void changes_wait_for_the_room_to_come_back_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("favourites added beside 100") << "added";
        QTest::newRow("84 older favourites rewritten at start") << "migration";
        QTest::newRow("one of 100 removed") << "removed";
    }

    void changes_wait_for_the_room_to_come_back()
    {
        QFETCH(QString, change);
        SmallDisk home(kHomeBytes);
        if (!home.mounted())
            QSKIP(qPrintable(home.why()));
        StoreDir dir(home.path() + QLatin1Char('/'));
        const int count = change == "migration" ? 84 : 100;
        dir.write(change == "migration" ? older_store(count) : current_store(count));
        const QByteArray before = read_bytes(dir.file());
        QSignalSpy told(StoreWriteFailure::instance(), &StoreWriteFailure::store_not_written);

        QVERIFY(home.fill());
        int shown = count;
        if (change == "added") {
            // Two, each with the handles of its own moment gone before the
            // next: the second is added to what the program kept.
            for (int i = count; i < count + 2; ++i) {
                Settings store;
                store.set_favoris_with_group(QStringLiteral("%1-127.0.1.%1-ops%1").arg(i),
                                             QStringLiteral("Caméras %1").arg(i), QStringLiteral("127.0.1.%1").arg(i),
                                             QStringLiteral("ops%1").arg(i), url_of(i), QStringLiteral("Nord"),
                                             QString());
                settle();
            }
            shown = count + 2;
        } else if (change == "removed") {
            QVERIFY(Settings().remove_favoris_key(QStringLiteral("7-%1-ops7").arg(ip_of(7))));
        } else {
            QCOMPARE(Settings::migrate_all_plain_favoris(), -1);
        }
        // Let the deferred releases of the handles run: nothing holds Qt's
        // cache of the file any more.
        settle();
        QCOMPARE(told.count(), 1);
        QCOMPARE(read_bytes(dir.file()), before);
        QVERIFY(StoreWriteFailure::instance()->has_pending(dir.file()));
        QStringList wanted = expected_urls(shown);
        if (change == "removed")
            wanted.removeOne(url_of(7));
        QCOMPARE(shown_urls(), wanted);
        settle();

        // Room again: the next write, of anything, takes them all.
        write_once_room_is_back(home);
        QCOMPARE(urls_on_disk(dir.file()), wanted);
        QVERIFY(!read_bytes(dir.file()).contains("serv_ip"));
        QVERIFY(!StoreWriteFailure::instance()->has_pending(dir.file()));
        QCOMPARE(told.count(), 1);
    }

    // A window's place asked on a full home: its write fails, the store
    // stays as it was and the place is kept for a later write; the log says
    // so, never that the write was done.
    void a_place_not_written_on_a_full_disk_is_not_logged_as_done()
    {
        SmallDisk home(kHomeBytes);
        if (!home.mounted())
            QSKIP(qPrintable(home.why()));
        StoreDir dir(home.path() + QLatin1Char('/'));
        dir.write(current_store(100));
        const QByteArray before = read_bytes(dir.file());
        QVERIFY(home.fill());
        {
            LogCapture logs;
            WindowPlaceWrite::start(QRect(31, 41, 1500, 800), false);
            QVERIFY(WindowPlaceWrite::wait_for_writes(QDeadlineTimer(30000)));
            QCOMPARE(read_bytes(dir.file()), before);
            // The writer's working file goes with its refused write.
            QCOMPARE(QDir(QFileInfo(dir.file()).path()).entryList({"*.held.*"}, QDir::Files | QDir::Hidden),
                     QStringList());
            QVERIFY(StoreWriteFailure::instance()->has_pending(dir.file()));
            QVERIFY2(!logs.contains(QStringLiteral("place write :: done")), qPrintable(logs.lines().join('\n')));
            QVERIFY2(logs.contains(QStringLiteral("place write :: not written")), qPrintable(logs.lines().join('\n')));
        }
        write_once_room_is_back(home);
        QVERIFY(!StoreWriteFailure::instance()->has_pending(dir.file()));
    }

    // A store on a file system without hard links (FAT, exFAT, a share)
    // that is full, with a temporary folder that has no room either: a
    // favourite removed stays removed and another's new name is kept, both
    // shown as the session left them, and both written once room comes back.
    void a_store_without_hard_links_keeps_its_changes_with_no_room_anywhere()
    {
        SmallDisk home(kHomeBytes);
        if (!home.mounted())
            QSKIP(qPrintable(home.why()));
        SmallDisk temporary(256 * 1024);
        if (!temporary.mounted())
            QSKIP(qPrintable(temporary.why()));
        StoreDir dir(home.path() + QLatin1Char('/'));
        dir.write(current_store(100));
        const QByteArray before = read_bytes(dir.file());
        const NoHardLinks fat(temporary.path());
        QVERIFY(temporary.fill());
        QVERIFY(home.fill());
        const QString removed = QStringLiteral("7-%1-ops7").arg(ip_of(7));
        const QString renamed = QStringLiteral("3-%1-ops3").arg(ip_of(3));
        QVERIFY(Settings().remove_favoris_key(removed));
        settle();
        Settings().set_favoris(3, renamed, QStringLiteral("Quai nord"), ip_of(3), QStringLiteral("ops3"), url_of(3), 0,
                               QString());
        settle();
        QCOMPARE(read_bytes(dir.file()), before);
        QVERIFY(StoreWriteFailure::instance()->has_pending(dir.file()));
        QStringList wanted = expected_urls(100);
        wanted.removeOne(url_of(7));
        // Read through new handles: what the program kept, not Qt's cache.
        QCOMPARE(shown_urls(), wanted);
        QCOMPARE(Settings().get_favoris(renamed).hostname, QStringLiteral("Quai nord"));
        settle();

        write_once_room_is_back(home);
        QCOMPARE(urls_on_disk(dir.file()), wanted);
        QVERIFY(!StoreWriteFailure::instance()->has_pending(dir.file()));
        QCOMPARE(Settings().get_favoris(renamed).hostname, QStringLiteral("Quai nord"));
        settle();
    }

    // The favourites page of a large store reads each favourite through a
    // handle of its own: on a full home they do not each write the whole
    // store again (a thousand tries, the window frozen for many seconds).
    // What is changed between two tries is kept all the same, and the
    // program's end gives the store a last try, or says what is lost.
    void a_page_read_on_a_full_disk_does_not_write_per_favourite()
    {
        SmallDisk home(4 << 20);
        if (!home.mounted())
            QSKIP(qPrintable(home.why()));
        StoreDir dir(home.path() + QLatin1Char('/'));
        constexpr int count = 1000;
        dir.write(current_store(count));
        QVERIFY(home.fill());
        add_favourite(count);
        settle();
        QVERIFY(StoreWriteFailure::instance()->has_pending(dir.file()));

        {
            LogCapture logs;
            QCOMPARE(shown_urls().size(), count + 1);
            settle();
            QVERIFY2(logs.count(QStringLiteral(":: store not written ::")) <= 1,
                     qPrintable(QString::number(logs.count(QStringLiteral(":: store not written ::")))));
        }
        add_favourite(count + 1);
        settle();
        QCOMPARE(shown_urls(), expected_urls(count + 2));
        settle();
        {
            LogCapture logs;
            Settings::write_kept_changes_at_end();
            QVERIFY(logs.contains(QStringLiteral("[ERROR] Settings :: write_at_end ::")));
        }

        home.release();
        Settings::write_kept_changes_at_end();
        QCOMPARE(urls_on_disk(dir.file()), expected_urls(count + 2));
        QVERIFY(!StoreWriteFailure::instance()->has_pending(dir.file()));
    }

    // Another process writes the store once there is room again (a
    // favourite of its own): the kept changes of this one, an addition and
    // a removal, go on top of it, and what it wrote stays.
    void kept_changes_meet_another_process_write()
    {
        SmallDisk home(kHomeBytes);
        if (!home.mounted())
            QSKIP(qPrintable(home.why()));
        StoreDir dir(home.path() + QLatin1Char('/'));
        dir.write(current_store(100));
        const QByteArray original = read_bytes(dir.file());
        QVERIFY(home.fill());
        add_favourite(100);
        QVERIFY(Settings().remove_favoris_key(QStringLiteral("7-%1-ops7").arg(ip_of(7))));
        settle();
        QVERIFY(StoreWriteFailure::instance()->has_pending(dir.file()));
        home.release();
        // The other process: the store as it was, one favourite more.
        {
            QByteArray text = original;
            const QString key = QStringLiteral("150-127.0.9.9-ops150");
            text += line(key, "0", "150");
            text += line(key, "4", favtest::encipher(url_of(150)));
            QFile f(dir.file() + ".other");
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(text);
            f.close();
            QVERIFY(::rename(QFile::encodeName(dir.file() + ".other").constData(),
                             QFile::encodeName(dir.file()).constData())
                    == 0);
        }
        {
            Settings store;
            store.set_window_geometry(10, 40, 1600, 900, false);
        }
        QVERIFY(Settings::store_writer().wait_idle(QDeadlineTimer(30000)));
        settle();
        QStringList wanted = expected_urls(101);
        wanted.removeOne(url_of(7));
        wanted << url_of(150);
        wanted.sort();
        QCOMPARE(urls_on_disk(dir.file()), wanted);
        QVERIFY(!StoreWriteFailure::instance()->has_pending(dir.file()));
    }

    // Values whose INI form reads back as another type (an empty list as no
    // value, one item as text) are written, not taken for a short write.
    void values_of_every_form_are_read_back_as_written()
    {
        StoreDir dir;
        dir.write("[global_favorites]\nglobal_favorites_groupnames=Défaut, Nord\n");
        QSignalSpy told(StoreWriteFailure::instance(), &StoreWriteFailure::store_not_written);
        {
            Settings store;
            store.set_global_favorites_groupnames(QStringList());
            store.set_bandeau_camera(QStringLiteral("A"), 1, QString(), QStringLiteral("7"), 2);
        }
        settle();
        QCOMPARE(told.count(), 0);
        const IniText ini = dir.read();
        QCOMPARE(ini.value("global_favorites", "global_favorites_groupnames"), QStringLiteral("@Invalid()"));
        {
            Settings store;
            store.set_global_favorites_groupnames({QStringLiteral("Sud")});
        }
        settle();
        QCOMPARE(told.count(), 0);
        QCOMPARE(dir.read().value("global_favorites", "global_favorites_groupnames"), QStringLiteral("Sud"));
    }

    // A process killed in a checked write leaves second names of the store
    // on the very disk that was full: the next start removes them, those of
    // a running process excepted.
    void a_start_sweeps_what_a_killed_write_left()
    {
        StoreDir dir;
        dir.write(current_store(3));
        const qint64 gone = ended_pid();
        QVERIFY(gone > 0);
        const QString running = QString::number(::getppid());
        // The store writer's working file, and Qt's lock of its write beside it.
        const QStringList left{"config.conf.kept." + QString::number(gone) + ".0",
                               "config.conf.check." + QString::number(gone) + ".4",
                               "config.conf.held." + QString::number(gone) + ".2",
                               "config.conf.held." + QString::number(gone) + ".2.lock"};
        const QStringList kept{"config.conf.kept." + running + ".1", "config.conf.bak"};
        const QString folder = QFileInfo(dir.file()).path();
        for (const QString &name : left + kept) {
            QFile file(folder + QLatin1Char('/') + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(read_bytes(dir.file()));
        }
        {
            Settings store;
            QCOMPARE(store.get_favoris_keys().size(), 3);
        }
        const QStringList names = QDir(folder).entryList({"config.conf.*"}, QDir::Files | QDir::Hidden);
        for (const QString &name : left)
            QVERIFY2(!names.contains(name), qPrintable(name));
        for (const QString &name : kept)
            QVERIFY2(names.contains(name), qPrintable(name));
    }

    // A second export onto a stick that fills up leaves the first one as it
    // was; one that fits keeps what the file held and adds the favourites.
    void an_export_over_an_earlier_one_data()
    {
        QTest::addColumn<bool>("full");
        QTest::newRow("stick full") << true;
        QTest::newRow("room on the stick") << false;
    }

    void an_export_over_an_earlier_one()
    {
        QFETCH(bool, full);
        SmallDisk stick(kHomeBytes);
        if (!stick.mounted())
            QSKIP(qPrintable(stick.why()));
        const QString path = stick.path() + QStringLiteral("/favoris.kwfav");
        {
            QFile earlier(path);
            QVERIFY(earlier.open(QIODevice::WriteOnly));
            earlier.write("[favorisAutre]\n0-127.0.9.1-ops\\3=" + favtest::encipher("127.0.9.1").toUtf8() + "\n");
        }
        const QByteArray before = read_bytes(path);
        StoreDir dir;
        dir.write(current_store(100));
        if (full)
            QVERIFY(stick.fill());
        QCOMPARE(export_settings_to(path, QString(), "favoris", QString()), full ? -1 : 0);
        if (full) {
            QCOMPARE(read_bytes(path), before);
        } else {
            const IniText ini = IniText::parse(read_bytes(path));
            QCOMPARE(favtest::decipher(ini.value("favorisAutre", "0-127.0.9.1-ops/3")), QStringLiteral("127.0.9.1"));
            QCOMPARE(urls_on_disk(path), expected_urls(100));
            QCOMPARE(int(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther)), 0);
        }
        // No working name is left beside it.
        stick.release();
        QCOMPARE(stick.names(), QStringList({"favoris.kwfav"}));
    }
};

OSTREL_TEST(TestFavoritesOnAFullDisk)
#include "tst_favoris_full_disk.moc"
