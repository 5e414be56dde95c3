// Recording folders from removable media and other machines: links planted
// where the program writes, special and giant files where it reads.
#include "app/Encrypt.h"
#include "recordings/KWDirectorySnapshot.h"
#include "recordings/KWIndexManager.h"
#include "recordings/KWSeekFile.h"
#include "recordings/RecordingFileAccess.h"
#include "support/OrdinaryRights.h"
#include "support/LogCapture.h"
#include "support/TestRegistry.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kTree = QStringLiteral("ostrel_0a1b-2c3d-4e5f-6a7b");
const QString kDay = QStringLiteral("2024-05-01");

void put(const QString &path, const QByteArray &data = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

void link(const QString &target, const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QVERIFY2(QFile::link(target, path), qPrintable(path));
}

// Names and contents of everything under a folder, links not followed.
QByteArray tree_state(const QString &folder)
{
    QCryptographicHash h(QCryptographicHash::Sha256);
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    QStringList entries;
    while (it.hasNext())
        entries << it.next();
    entries.sort();
    for (const QString &e : entries) {
        h.addData(e.toUtf8());
        QFile f(e);
        if (QFileInfo(e).isFile() && f.open(QIODevice::ReadOnly))
            h.addData(f.readAll());
    }
    return h.result();
}

// A recording day with one minute of one camera.
QString make_day(const QString &base)
{
    const QString day = base + "/" + kTree + "/" + kDay;
    put(day + "/120000/1_20240501_120000.kwvideo", QByteArray(20, 'v'));
    put(day + "/120000/1_20240501_120000.kwseek", "20240501120000000:video1:frame/h264:160x120:1:20\n");
    return day;
}

// Every write the program makes in a recording folder, by what a link
// replaces: the folder of the file, or the file itself.
enum class Write { SnapshotCache, DayIndex, CameraList };

bool do_write(Write what, const QString &day)
{
    switch (what) {
    case Write::SnapshotCache: {
        KWDirectorySnapshot s;
        return !s.twoPhase(day, nullptr, true).isEmpty() && !s.dirty; // dirty stays set when the save failed
    }
    case Write::DayIndex:
        return KWIndexManager().writeDayIndexJson(QFileInfo(day), "{\"kwvideo_files\":[]}");
    case Write::CameraList: {
        Encrypt().encrypt_to_file(R"({"cam_id":1,"cam_name":"Entrée"})", day + "/120000/1_cam.kwnfo");
        KWIndexManager().regenerate_kwnfo_index_for_directory(day);
        return QFileInfo(day + "/index.kwnfo").isFile() && !QFileInfo(day + "/index.kwnfo").isSymLink();
    }
    }
    return false;
}

} // namespace

class TestHostileRecordingFolders : public QObject
{
    Q_OBJECT
private slots:
    void writes_never_follow_links_data()
    {
        QTest::addColumn<int>("what");
        QTest::addColumn<QString>("linked");   // relative to the tree root; "day/" prefix for the day
        QTest::addColumn<bool>("fileLink");    // the link replaces a file (else a folder)
        QTest::addColumn<bool>("written");     // the write still succeeds (a file link is replaced)
        QTest::newRow("snapshot cache file") << int(Write::SnapshotCache) << "day/.kwindex/kwindex_cache.v1.bin" << true << true;
        QTest::newRow("snapshot cache folder") << int(Write::SnapshotCache) << "day/.kwindex" << false << false;
        QTest::newRow("day index file") << int(Write::DayIndex) << ".kwindex/2024-05-01/kwvideoindex.json" << true << true;
        QTest::newRow("day index folder") << int(Write::DayIndex) << ".kwindex" << false << false;
        QTest::newRow("day index day folder") << int(Write::DayIndex) << ".kwindex/2024-05-01" << false << false;
        QTest::newRow("camera list file") << int(Write::CameraList) << "day/index.kwnfo" << true << true;
    }
    // The user's files the links point to stay exactly as they were.
    void writes_never_follow_links()
    {
        QFETCH(int, what);
        QFETCH(QString, linked);
        QFETCH(bool, fileLink);
        QFETCH(bool, written);
        QTemporaryDir tmp;
        const QString day = make_day(tmp.path());
        const QString root = tmp.path() + "/" + kTree;
        const QString outside = tmp.path() + "/home-of-the-user";
        put(outside + "/notes.txt", "precious");
        put(outside + "/kwvideoindex.json", "precious");
        put(outside + "/kwindex_cache.v1.bin", "precious");
        const QString place = linked.startsWith("day/") ? day + linked.mid(3) : root + "/" + linked;
        link(fileLink ? outside + "/notes.txt" : outside, place);
        const QByteArray before = tree_state(outside);

        ostrel::test::LogCapture logs;
        QCOMPARE(do_write(Write(what), day), written);
        QCOMPARE(tree_state(outside), before);
        if (fileLink)
            QVERIFY(!QFileInfo(place).isSymLink()); // the link itself was replaced by our file
        else
            QVERIFY(logs.contains("not a real folder (a link?), refused"));
    }

    void reads_are_bounded_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("logged");
        for (const char *file : {"seek", "index", "cache"}) {
            QTest::addRow("%s over the cap", file) << "giant" << file << "-byte limit, refused";
            QTest::addRow("%s as a pipe", file) << "fifo" << file << "not a regular file, refused";
            QTest::addRow("%s as a device link", file)
                << "device" << file
                << (qstrcmp(file, "cache") == 0 ? "link in place of the cache, ignored" : "not a regular file, refused");
        }
    }
    // Refused with a logged line, at once: no allocation of the whole size,
    // no wait on a pipe with no writer.
    void reads_are_bounded()
    {
        QFETCH(QString, kind);
        QFETCH(QString, file);
        QFETCH(QString, logged);
        QTemporaryDir tmp;
        const QString day = make_day(tmp.path());
        const QString root = tmp.path() + "/" + kTree;
        const QString path = file == "seek" ? day + "/120000/1_20240501_120000.kwseek"
                           : file == "index" ? root + "/.kwindex/" + kDay + "/kwvideoindex.json"
                                             : KWDirectorySnapshot::cacheFilePath(day);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile::remove(path);
        if (kind == "giant") {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.resize(RecordingFileAccess::kMaxIndexBytes + 1)); // sparse
        } else if (kind == "fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else {
            link("/dev/zero", path);
        }

        ostrel::test::LogCapture logs;
        if (file == "seek") {
            const auto parsed = KWSeekFile::parse(KWSeekFile::classify(path), path, "cam", true);
            QVERIFY(!parsed.opened);
            QVERIFY(parsed.frames.isEmpty());
        } else if (file == "index") {
            QFileInfoList v, al, t, au, pr;
            KWIndexManager m;
            m.get_value_from_indexfile(day, &v, &al, &t, &au, &pr);
            QVERIFY(v.isEmpty());
            QVERIFY(m.get_kwvideo_indexfile_lastmodified_hash(QFileInfo(day)).isEmpty());
            QVERIFY(m.get_available_dates_from_index(QFileInfo(day)).isEmpty());
        } else {
            KWDirectorySnapshot s;
            QVERIFY(!s.openRoot(day));
            QVERIFY(s.cache.isEmpty());
        }
        QVERIFY2(logs.contains(logged), qPrintable(logs.lines().join('\n')));
    }

    // A file link in an hour folder, or an index entry under a linked hour
    // folder, is read only when its real place is inside the recording.
    void links_out_of_the_recording_are_not_read()
    {
        QTemporaryDir tmp;
        const QString day = make_day(tmp.path());
        const QString root = tmp.path() + "/" + kTree;
        const QString outside = tmp.path() + "/elsewhere";
        put(outside + "/2_20240501_120000.kwvideo", QByteArray(20, 'o'));
        put(outside + "/2_20240501_120000.kwseek", "20240501120000000:video1:frame/h264:160x120:1:20\n");
        put(outside + "/hour/3_20240501_130000.kwvideo", QByteArray(20, 'o'));
        put(outside + "/hour/3_20240501_130000.kwseek", "20240501130000000:video1:frame/h264:160x120:1:20\n");
        link(outside + "/2_20240501_120000.kwvideo", day + "/120000/2_20240501_120000.kwvideo");
        link(outside + "/2_20240501_120000.kwseek", day + "/120000/2_20240501_120000.kwseek");
        // A link that stays in the day is followed.
        link(day + "/120000/1_20240501_120000.kwvideo", day + "/120000/4_20240501_120000.kwvideo");
        link(day + "/120000/1_20240501_120000.kwseek", day + "/120000/4_20240501_120000.kwseek");

        ostrel::test::LogCapture logs;
        QFileInfoList v, al, t, au, pr, in;
        KWIndexManager m;
        m.parse_informations_with_multiple_directory(day, &v, &al, &t, &au, &pr, &in);
        QStringList names;
        for (const QFileInfo &f : v)
            names << f.fileName();
        QCOMPARE(names, (QStringList{"1_20240501_120000.kwvideo", "4_20240501_120000.kwvideo"}));
        QVERIFY(logs.contains("link leaves the day folder"));

        // The index names files by text under the day; one hour folder is a link out.
        link(outside + "/hour", day + "/130000");
        const QJsonObject index{{"root_directory", QDir(day).absolutePath()},
                                {"kwvideo_files", QJsonArray{day + "/120000/1_20240501_120000.kwvideo",
                                                             day + "/130000/3_20240501_130000.kwvideo"}}};
        QVERIFY(m.writeDayIndexJson(QFileInfo(day), QJsonDocument(index).toJson()));
        QFileInfoList iv, ial, it, iau, ipr;
        m.get_value_from_indexfile(day, &iv, &ial, &it, &iau, &ipr);
        QCOMPARE(iv.size(), 1);
        QCOMPARE(iv.first().fileName(), QString("1_20240501_120000.kwvideo"));
        QVERIFY(logs.contains("1 entry outside the recording root ignored"));

        // Read right after a fingerprint walk, whose folder reads stand in
        // for the check's own: the file links are still told apart.
        const QJsonObject walked{{"root_directory", QDir(day).absolutePath()},
                                 {"kwvideo_files", QJsonArray{day + "/120000/1_20240501_120000.kwvideo",
                                                              day + "/120000/2_20240501_120000.kwvideo",
                                                              day + "/120000/4_20240501_120000.kwvideo",
                                                              day + "/130000/3_20240501_130000.kwvideo"}},
                                 {"last_modified", "d"}};
        QVERIFY(m.writeDayIndexJson(QFileInfo(day), QJsonDocument(walked).toJson()));
        KWDirectorySnapshot::FolderLinks listed;
        KWDirectorySnapshot walk;
        walk.listedLinks = &listed;
        QVERIFY(!walk.twoPhase(day, nullptr, false).isEmpty());
        QCOMPARE(listed.value(QDir::cleanPath(day + "/120000")).size(), 4);
        QVERIFY(listed.value(QDir::cleanPath(day)).contains("130000"));
        QVERIFY(!listed.contains(QDir::cleanPath(day + "/130000")));
        QFileInfoList wv, wal, wt, wau, wpr;
        QString stored;
        QVERIFY(m.get_values_if_current(day, "d", &stored, &wv, &wal, &wt, &wau, &wpr, &listed));
        QStringList kept;
        for (const QFileInfo &f : wv)
            kept << f.fileName();
        QCOMPARE(kept, (QStringList{"1_20240501_120000.kwvideo", "4_20240501_120000.kwvideo"}));
    }

    // The entries an index hands out are the same whether their folders'
    // links come from the fingerprint walk just made or from reading the
    // folders again: links of every kind and place, hidden and undecodable
    // names, a folder link named as an entry, a folder this user cannot read.
    void index_entries_read_after_a_walk_are_those_read_alone()
    {
        QTemporaryDir tmp;
        const QString day = make_day(tmp.path());
        const QString root = tmp.path() + "/" + kTree;
        const QString outside = tmp.path() + "/elsewhere";
        put(outside + "/o.kwvideo");
        put(outside + "/hour/o.kwvideo");
        put(root + "/2024-05-02/120000/1_20240502_120000.kwvideo");
        const QString hour = day + "/120000/";
        struct Entry
        {
            QString path;
            bool kept;
        };
        QList<Entry> entries{{hour + "1_20240501_120000.kwvideo", true},
                             {hour + "missing.kwvideo", true},   // its folder decides
                             {hour + "out.kwvideo", false},
                             {hour + ".out.kwvideo", false},
                             {hour + "dangling.kwvideo", false},
                             {hour + "in.kwvideo", true},
                             {hour + "next-day.kwvideo", true},   // still in the recording tree
                             {hour + "folder-out", false},
                             {day + "/top.kwvideo", false},
                             {day + "/130000", false},
                             {day + "/130000/o.kwvideo", false},
                             {day + "/140000/1_20240501_120000.kwvideo", true},
                             {hour + QString::fromUtf8("\xef\xbf\xbd.kwvideo"), false}};
        link(outside + "/o.kwvideo", hour + "out.kwvideo");
        link(outside + "/o.kwvideo", hour + ".out.kwvideo");
        link(tmp.path() + "/nothing-here", hour + "dangling.kwvideo");
        link(hour + "1_20240501_120000.kwvideo", hour + "in.kwvideo");
        link(root + "/2024-05-02/120000/1_20240502_120000.kwvideo", hour + "next-day.kwvideo");
        link(outside + "/hour", hour + "folder-out");
        link(outside + "/o.kwvideo", day + "/top.kwvideo");
        link(outside + "/hour", day + "/130000");
        link(day + "/120000", day + "/140000");
        // A name that is no text: its link is known by the name decoded.
        const QByteArray undecodable = QFile::encodeName(hour) + "\xff.kwvideo";
        QVERIFY(::symlink(QFile::encodeName(outside + "/o.kwvideo").constData(), undecodable.constData()) == 0);
        // Qt cannot name it to remove it with the temporary folder.
        const auto unlink_undecodable = qScopeGuard([undecodable] { ::unlink(undecodable.constData()); });
        // The folder is opened again for the temporary folder's removal.
        std::optional<QScopeGuard<std::function<void()>>> reopen;
        {
            // Only an ordinary user is kept out of a folder: as root the
            // reading below has such a user's rights.
            put(day + "/150000/1_20240501_150000.kwvideo");
            link(outside + "/o.kwvideo", day + "/150000/out.kwvideo");
            QVERIFY(::chmod(QFile::encodeName(day + "/150000").constData(), 0) == 0);
            reopen.emplace([day] { ::chmod(QFile::encodeName(day + "/150000").constData(), 0700); });
            entries.append({day + "/150000/1_20240501_150000.kwvideo", true});
            entries.append({day + "/150000/out.kwvideo", true});   // unseen: its folder decides
        }
        QJsonArray listedEntries;
        QStringList expected;
        for (const Entry &e : std::as_const(entries)) {
            listedEntries.append(e.path);
            if (e.kept)
                expected << e.path;
        }
        KWIndexManager m;
        std::optional<ostrel::test::OrdinaryFileRights> rights;
        const auto as_a_user = [&] {
            rights.emplace(day);
            return rights->ok() ? QString() : rights->why();
        };
        QVERIFY(m.writeDayIndexJson(QFileInfo(day), QJsonDocument(QJsonObject{{"root_directory", QDir(day).absolutePath()},
                                                                               {"kwvideo_files", listedEntries},
                                                                               {"last_modified", "d"}})
                                                        .toJson()));
        auto paths = [](const QFileInfoList &list) {
            QStringList out;
            for (const QFileInfo &f : list)
                out << f.filePath();
            return out;
        };
        QFileInfoList av, aal, at, aau, apr;
        QCOMPARE(as_a_user(), QString());
        m.get_value_from_indexfile(day, &av, &aal, &at, &aau, &apr);
        rights.reset();
        QCOMPARE(paths(av), expected);

        KWDirectorySnapshot::FolderLinks listed;
        KWDirectorySnapshot walk;
        walk.listedLinks = &listed;
        QCOMPARE(as_a_user(), QString());
        QVERIFY(!walk.twoPhase(day, nullptr, false).isEmpty());
        QFileInfoList wv, wal, wt, wau, wpr;
        QString stored;
        QVERIFY(m.get_values_if_current(day, "d", &stored, &wv, &wal, &wt, &wau, &wpr, &listed));
        rights.reset();
        QCOMPARE(paths(wv), expected);
    }
};

OSTREL_TEST(TestHostileRecordingFolders)
#include "tst_hostile_folders.moc"
