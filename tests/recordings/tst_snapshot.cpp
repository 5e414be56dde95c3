/*
 * Checks the digest that KWDirectorySnapshot computes for a folder tree, and the cache file it
 * keeps in .kwindex under the root. The tests build a small day folder, change something and
 * compare digests, in several cases with those of a separate Python script. A warm run reuses
 * stored digests whose records still match, so those tests take a new object for each run and let
 * only the cache file carry over. Others plant damaged cache files, forge a stored digest or
 * cancel midway.
 */
#include "recordings/KWDirectorySnapshot.h"
#include "support/TestRegistry.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The modification time is fixed, not taken from the clock, so two trees built at different
// moments have equal file times. The return type is void because QVERIFY leaves by a plain return,
// which ends this helper and not the calling test.
void write_file(const QString &path, const QByteArray &data, qint64 mtime = 1700000000)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
    f.close();
    // setFileTime needs an open file, and the time is set after the first close so that the write
    // cannot move it again. ReadWrite keeps the content, which WriteOnly would truncate.
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(QDateTime::fromSecsSinceEpoch(mtime), QFileDevice::FileModificationTime));
}

// Two hour folders, a folder one level deeper and a file in the root itself, so each depth is
// covered. Z.jpg sorts before a.jpg by character code but after it when case is ignored.
void make_day(const QString &root)
{
    write_file(root + "/120000/1_20240501_120000.kwvideo", QByteArray(100, 'v'));
    write_file(root + "/120000/1_20240501_120000.kwseek", QByteArray(40, 's'), 1700000100);
    write_file(root + "/120000/Z.jpg", "z");
    write_file(root + "/120000/a.jpg", "a");
    write_file(root + "/130000/2_20240501_130000.kwvideo", QByteArray(7, 'v'));
    write_file(root + "/130000/deeper/x.bin", "x");
    write_file(root + "/top.kwtag", "t");
}

// On failure the script's error text is returned in place of a digest, so the caller's comparison
// fails and shows it. OSTREL_SOURCE_DIR has to name the source tree, or the script is not found.
QString python_digest(const QString &root)
{
    // The system interpreter: version-manager shims cost a second per call.
    const QString python = QFileInfo::exists("/usr/bin/python3") ? QStringLiteral("/usr/bin/python3")
                                                                  : QStringLiteral("python3");
    QProcess p;
    p.start(python, {QString::fromLocal8Bit(qgetenv("OSTREL_SOURCE_DIR")) + "/tests/recordings/snapshot_digest.py", root});
    if (!p.waitForFinished(20000) || p.exitCode() != 0)
        return QStringLiteral("<python failed: %1>").arg(QString::fromUtf8(p.readAllStandardError()));
    return QString::fromLatin1(p.readAllStandardOutput()).trimmed();
}

QString cache_path(const QString &root)
{
    return root + "/.kwindex/kwindex_cache.v1.bin";
}

// A new object for each call, so no cached record in memory carries over from an earlier one.
QString fresh_digest(const QString &root)
{
    KWDirectorySnapshot s;
    return s.snapshot(root, false, false);
}

} // namespace

class TestDirectorySnapshot : public QObject
{
    Q_OBJECT
private slots:
    void missing_root_gives_empty_text_and_creates_nothing()
    {
        QTemporaryDir tmp;
        KWDirectorySnapshot s;
        QStringList changed{"untouched"};
        QVERIFY(s.twoPhase(tmp.path() + "/nope", &changed, true).isEmpty());
        QVERIFY(!QFileInfo::exists(tmp.path() + "/nope"));
        QCOMPARE(changed, QStringList{"untouched"});
    }

    void empty_root_digest_and_cache_layout()
    {
        QTemporaryDir tmp;
        KWDirectorySnapshot s;
        const QString digest = s.twoPhase(tmp.path(), nullptr, true);
        // With no entries nothing is fed to the hash, which leaves the SHA-256 of zero bytes.
        QCOMPARE(digest, QString::fromLatin1(QCryptographicHash::hash({}, QCryptographicHash::Sha256).toHex()));

        QFile f(cache_path(tmp.path()));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QDataStream in(&f);
        in.setVersion(QDataStream::Qt_5_15);
        // The header is magic, version and count; each record is path, raw digest, time in
        // seconds, file count and folder count. QDataStream stores no type tags, so these
        // variables' types fix the widths, and a field of another size would shift all that
        // follow.
        quint32 magic, count;
        qint32 version, files, dirs;
        QString path;
        QByteArray rec;
        qint64 mtime;
        in >> magic >> version >> count >> path >> rec >> mtime >> files >> dirs;
        QCOMPARE(magic, 0x4B574944u);
        QCOMPARE(version, 1);
        QCOMPARE(count, 1u);
        QCOMPARE(path, QDir::cleanPath(tmp.path()));
        QCOMPARE(rec.toHex(), digest.toLatin1());
        QCOMPARE(files, 0);
        QCOMPARE(dirs, 0);
        QCOMPARE(mtime, QFileInfo(tmp.path()).lastModified().toSecsSinceEpoch());
        QVERIFY(in.atEnd());
    }

    void digest_matches_independent_script()
    {
        QTemporaryDir tmp;
        make_day(tmp.path());
        // With a name outside ASCII, the two sides agree only if they turn it into the same bytes.
        write_file(tmp.path() + "/130000/été.kwvideo", "accent");
        KWDirectorySnapshot s;
        const QString ours = s.twoPhase(tmp.path(), nullptr, true);
        QCOMPARE(ours.size(), 64);
        QCOMPARE(ours, python_digest(tmp.path()));
        // The cache folder written by the run is outside the fingerprint.
        QCOMPARE(fresh_digest(tmp.path()), ours);
        QCOMPARE(python_digest(tmp.path()), ours);
    }

    void ignored_entries_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::newRow("day camera list") << "index.kwnfo";
        QTest::newRow("camera info upper case") << "120000/CAM.KWNFO";
        QTest::newRow("hash journal mixed case") << "120000/Hash.Json";
        QTest::newRow("hidden file") << "120000/.hidden";
        QTest::newRow("hidden folder") << ".trash/x.kwvideo";
        QTest::newRow("cache folder") << ".kwindex/other.bin";
        QTest::newRow("git folder") << "130000/.git/HEAD";
        QTest::newRow("locks folder") << "130000/.locks/l";
        // The "@" is not part of the path: it tells the test to make a symbolic link there to
        // Z.jpg instead of writing a file.
        QTest::newRow("symlink") << "@120000/link.kwvideo";
    }
    void ignored_entries()
    {
        QFETCH(QString, entry);
        QTemporaryDir tmp;
        make_day(tmp.path());
        const QString before = fresh_digest(tmp.path());
        if (entry.startsWith('@'))
            QVERIFY(QFile::link(tmp.path() + "/120000/Z.jpg", tmp.path() + "/" + entry.mid(1)));
        else
            write_file(tmp.path() + "/" + entry, "ignored");
        QCOMPARE(fresh_digest(tmp.path()), before);
    }

    void changes_data()
    {
        // Selects the case in changes(). The first three each alter one property of the same file:
        // its name, its time (999 seconds later) or its size (101 bytes instead of 100).
        QTest::addColumn<int>("kind");
        QTest::newRow("rename") << 0;
        QTest::newRow("new mtime") << 1;
        QTest::newRow("new size") << 2;
        QTest::newRow("file added deep") << 3;
        QTest::newRow("file removed") << 4;
    }
    void changes()
    {
        QFETCH(int, kind);
        QTemporaryDir tmp;
        make_day(tmp.path());
        const QString before = fresh_digest(tmp.path());
        const QString f = tmp.path() + "/120000/1_20240501_120000.kwvideo";
        switch (kind) {
        case 0: QVERIFY(QFile::rename(f, f + "x")); break;
        case 1: write_file(f, QByteArray(100, 'v'), 1700000999); break;
        case 2: write_file(f, QByteArray(101, 'v')); break;
        case 3: write_file(tmp.path() + "/130000/deeper/y.bin", "y"); break;
        case 4: QVERIFY(QFile::remove(f)); break;
        }
        const QString after = fresh_digest(tmp.path());
        QVERIFY(after != before);
        QCOMPARE(after, python_digest(tmp.path()));
    }

    void same_tree_under_another_root_gives_same_digest()
    {
        QTemporaryDir a, b;
        make_day(a.path() + "/2024-05-01");
        make_day(b.path() + "/moved/2024-05-01");
        // Neither the folders above the root nor the trailing slash on the second path may enter
        // the digest.
        QCOMPARE(fresh_digest(a.path() + "/2024-05-01"), fresh_digest(b.path() + "/moved/2024-05-01/"));
    }

    void a_new_file_inside_a_cached_subfolder_changes_the_digest()
    {
        QTemporaryDir tmp;
        make_day(tmp.path());
        // Each run here uses a temporary object that is gone after the statement, so only the
        // saved cache file links one run to the next.
        const QString first = KWDirectorySnapshot().twoPhase(tmp.path(), nullptr, true);

        // A new minute file in an existing hour folder leaves the root's own
        // time and counts alone; the digest must change all the same.
        write_file(tmp.path() + "/120000/1_20240501_120100.kwvideo", "n");
        const QString second = KWDirectorySnapshot().twoPhase(tmp.path(), nullptr, true);
        QVERIFY(second != first);
        QCOMPARE(second, python_digest(tmp.path()));
        // Two levels down as well, and the stored digests follow: the next run agrees.
        write_file(tmp.path() + "/130000/deeper/y.bin", "y");
        const QString third = KWDirectorySnapshot().twoPhase(tmp.path(), nullptr, true);
        QVERIFY(third != second);
        QCOMPARE(third, python_digest(tmp.path()));
        QCOMPARE(KWDirectorySnapshot().twoPhase(tmp.path(), nullptr, true), third);

        // A new entry directly in the root: the root is listed as changed.
        QStringList changed;
        write_file(tmp.path() + "/130500/2.kwvideo", "2");
        const QString fourth = KWDirectorySnapshot().twoPhase(tmp.path(), &changed, true);
        // The list holds just the cleaned root path: the new folder 130500 is not named in it, nor
        // are the folders that stayed the same.
        QCOMPARE(changed, QStringList{QDir::cleanPath(tmp.path())});
        QCOMPARE(fourth, python_digest(tmp.path()));
    }

    void damaged_cache_is_rebuilt_data()
    {
        QTest::addColumn<QByteArray>("content");
        // Holds a correct magic and version, so the rows built on it get past those two and go
        // wrong in the count or in the first record.
        QByteArray header;
        QDataStream h(&header, QIODevice::WriteOnly);
        h << quint32(0x4B574944) << qint32(1);
        QTest::newRow("other magic") << QByteArray::fromHex("deadbeef0000000100000000");
        QTest::newRow("version 2") << QByteArray::fromHex("4b5749440000000200000000");
        QTest::newRow("short header") << QByteArray::fromHex("4b574944000000");
        QTest::newRow("huge count, no records") << header + QByteArray::fromHex("ffffffff");
        QTest::newRow("string longer than file") << header + QByteArray::fromHex("00000001" "7ffffff0" "0041");
        QTest::newRow("odd string length") << header + QByteArray::fromHex("00000001" "00000003" "004100");
        QTest::newRow("digest longer than file") << header + QByteArray::fromHex("00000001" "00000002" "0041" "fffffff0");
        QTest::newRow("record cut short") << header + QByteArray::fromHex("00000001" "00000002" "0041" "00000020");
    }
    void damaged_cache_is_rebuilt()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir tmp;
        make_day(tmp.path());
        // Taken before the bad cache is planted. Damage may cost a full rehash but must not alter
        // the digest.
        const QString expected = python_digest(tmp.path());
        QDir().mkpath(tmp.path() + "/.kwindex");
        write_file(cache_path(tmp.path()), content);

        KWDirectorySnapshot s;
        QCOMPARE(s.twoPhase(tmp.path(), nullptr, true), expected);
        // The file was replaced by a readable one.
        KWDirectorySnapshot reader;
        reader.cacheFile = cache_path(tmp.path());
        QVERIFY(reader.loadCache());
        QVERIFY(reader.cache.contains(QDir::cleanPath(tmp.path())));
        QVERIFY(reader.cache.contains(QDir::cleanPath(tmp.path() + "/130000/deeper")));
    }

    // A second run over an unchanged tree keeps every stored digest: a
    // folder is counted with the same names left out as when it was hashed,
    // whatever their case or letters.
    void unchanged_tree_keeps_its_stored_digests()
    {
        QTemporaryDir tmp;
        make_day(tmp.path());
        // z.kwnfo.kwvideo is the odd one out: only its last extension matters, so it counts while
        // the other names are left out.
        for (const char *name : {"120000/CAM.KWNFO", "120000/Hash.Json", "120000/été.kwnfo", "120000/.hidden",
                                 "130000/x.SKIP", "130000/y.Été", "130000/z.kwnfo.kwvideo"})
            write_file(tmp.path() + "/" + QString::fromUtf8(name), "n");
        // Given in lower case and without a dot, yet they have to match x.SKIP and y.Été, so
        // ignoring case must work beyond ASCII as well.
        const QStringList excluded{"skip", "été"};
        // The cache's folder is made before the first run: making it during
        // the save moves the root's own time, and when that crosses a second
        // the root is rightly hashed again on the next run.
        QVERIFY(QDir().mkpath(tmp.path() + "/.kwindex"));
        KWDirectorySnapshot first;
        first.setExcludedExtensions(excluded);
        const QString digest = first.twoPhase(tmp.path(), nullptr, true);
        // Run on the stored digests without saving them: a folder hashed
        // again leaves the run dirty.
        KWDirectorySnapshot second;
        second.setExcludedExtensions(excluded);
        QVERIFY(second.openRoot(tmp.path()));
        // The equal digest alone would not prove reuse, since hashing everything again gives the
        // same one; the dirty flag checked next does.
        QCOMPARE(second.twoPhase(tmp.path(), nullptr, false), digest);
        QVERIFY2(!second.dirty, "a folder was hashed again");
        // The file that is no left-out name counts: one more, and it shows.
        write_file(tmp.path() + "/130000/w.kwvideo", "n");
        KWDirectorySnapshot third;
        third.setExcludedExtensions(excluded);
        QVERIFY(third.twoPhase(tmp.path(), nullptr, true) != digest);
    }

    void stale_cached_digest_is_trusted_only_while_records_match()
    {
        QTemporaryDir tmp;
        make_day(tmp.path());
        KWDirectorySnapshot s;
        const QString real = s.twoPhase(tmp.path(), nullptr, true);
        // Forge the root's stored digest: a matching record returns it as is,
        // which is what makes a warm run cheap.
        s.cache[QDir::cleanPath(tmp.path())].digest = QByteArray(32, '\x11');
        QVERIFY(s.saveCache());
        QCOMPARE(KWDirectorySnapshot().twoPhase(tmp.path(), nullptr, true), QString(64, '1'));
        write_file(tmp.path() + "/root-change", "r");
        QVERIFY(KWDirectorySnapshot().twoPhase(tmp.path(), nullptr, true) != real);
    }

    void cancel_during_hashing_returns_empty_and_saves_nothing()
    {
        QTemporaryDir tmp;
        make_day(tmp.path());
        // The snapshot holds only a pointer to this flag, so it is declared first and outlives the
        // object.
        std::atomic<bool> cancel{false};
        KWDirectorySnapshot s;
        s.cancelFlag = &cancel;
        int reports = 0;
        s.progressCallback = [&](const QString &, int, int) {
            // Cancels from inside the fourth report, in the middle of the walk, when some folders
            // may already have been handled but nothing has been saved.
            if (++reports == 4)
                cancel = true;
        };
        QStringList changed{"kept"};
        QVERIFY(s.twoPhase(tmp.path(), &changed, true).isEmpty());
        // The walk stops at its next check after the cancel, not at its end.
        QVERIFY2(reports <= 5, qPrintable(QString::number(reports)));
        QCOMPARE(changed, QStringList{"kept"});
        QVERIFY(!QFileInfo::exists(cache_path(tmp.path())));
        QVERIFY(!QFileInfo::exists(tmp.path() + "/.kwindex"));
    }

    void empty_folder_reports_progress_once()
    {
        QTemporaryDir tmp;
        QList<QList<int>> reports;
        KWDirectorySnapshot s;
        s.progressCallback = [&](const QString &, int done, int total) { reports.append({done, total}); };
        // With no files there is still one report, 0 of 0, so a listener hears from an empty
        // folder too.
        QVERIFY(!s.hashDirectory(tmp.path(), tmp.path(), false).isEmpty());
        QCOMPARE(reports, (QList<QList<int>>{{0, 0}}));
    }
};

// Q_OBJECT in a .cpp file needs the moc output included after the class, as below; without it the
// class's meta-object is undefined at link time.
OSTREL_TEST(TestDirectorySnapshot)
#include "tst_snapshot.moc"
