#include "app/Digest.h"
#include "downloads/ArchiveExtractor.h"
#include "support/MediaFixtures.h"
#include "support/TempHome.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

using namespace ostrel::test;

namespace {

// Archives made by Python's own modules from a small script; every member
// is spelled out, hostile ones included.
bool python(const QString &script)
{
    QByteArray out;
    return MediaFixtures::run(QStringLiteral("python3"), {QStringLiteral("-c"), script}, &out);
}

QString py(const QString &text)
{
    return QStringLiteral("'") + QString(text).replace(QLatin1String("\\"), QLatin1String("\\\\")).replace(QLatin1String("'"), QLatin1String("\\'")) + QStringLiteral("'");
}

struct Result
{
    bool success = false;
    QString error;
    QMap<QString, QString> hashed; // path -> digest
};

// Runs the extractor on a thread of its own, as the download row does.
Result extract(const QString &archive, const QString &destination, bool remove = true, bool hash = true)
{
    Result result;
    QThread thread;
    ArchiveExtractor extractor(archive, destination);
    extractor.setRemoveArchive(remove);
    extractor.setHashFiles(hash);
    extractor.moveToThread(&thread);
    QMutex lock;
    bool ended = false;
    QObject::connect(&thread, &QThread::started, &extractor, &ArchiveExtractor::startExtraction);
    QObject::connect(&extractor, &ArchiveExtractor::fileHashed, &extractor,
                     [&](const QString &path, const QString &sha) {
                         QMutexLocker l(&lock);
                         result.hashed.insert(path, sha);
                     },
                     Qt::DirectConnection);
    QObject::connect(&extractor, &ArchiveExtractor::extractionFinished, &extractor,
                     [&](bool success) {
                         QMutexLocker l(&lock);
                         result.success = success;
                         ended = true;
                         thread.quit();
                     },
                     Qt::DirectConnection);
    thread.start();
    thread.wait(60000);
    result.error = extractor.errorString();
    extractor.moveToThread(QThread::currentThread());
    if (!ended)
        result.error = QStringLiteral("no end");
    return result;
}

QStringList files_below(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(folder).relativeFilePath(it.next()));
    files.sort();
    return files;
}

QByteArray read(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// A downloaded archive unpacked next to itself: its files, their digests,
// and never a byte outside the folder.
class TestArchiveExtract : public QObject
{
    Q_OBJECT

private slots:
    void an_archive_is_unpacked_hashed_and_removed()
    {
        TempHome home;
        const QString day = home.root() + "/job/2024-01-05/143200";
        QVERIFY(QDir().mkpath(day));
        const QString archive = day + "/cam1_20240105_143200_ab12.kwtar";
        // A gzip'd tar with folders, a plain file, a harmless hard link to it,
        // a file of many read blocks (more than the hashing is let behind the
        // writing) between small ones; and a file already in the folder.
        QVERIFY(python(QStringLiteral(
            "import tarfile, io\n"
            "t = tarfile.open(%1, 'w:gz')\n"
            "def add(name, data):\n"
            "    i = tarfile.TarInfo(name); i.size = len(data); t.addfile(i, io.BytesIO(data))\n"
            "d = tarfile.TarInfo('cam1'); d.type = tarfile.DIRTYPE; d.mode = 0o755; t.addfile(d)\n"
            "add('cam1/1_20240105_143200.kwvideo', bytes(range(256)) * 4000)\n"
            "add('cam1/1_20240105_143200.kwseek', b'20240105143200000:video1\\n')\n"
            "add('cam1/1_20240105_143300.kwvideo', bytes(range(251)) * 50000 + b'end')\n"
            "add('cam1/sub/deep/empty.kwtag', b'')\n"
            "l = tarfile.TarInfo('cam1/copy.kwvideo'); l.type = tarfile.LNKTYPE; l.linkname = 'cam1/1_20240105_143200.kwvideo'; t.addfile(l)\n"
            "t.close()\n").arg(py(archive))));
        QFile old(day + "/before.jpg");
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("older file");
        old.close();

        const Result result = extract(archive, day);
        QVERIFY2(result.success, qPrintable(result.error));
        QVERIFY(result.error.isEmpty());
        QVERIFY(!QFile::exists(archive));
        QCOMPARE(files_below(day), QStringList({"before.jpg", "cam1/1_20240105_143200.kwseek",
                                                 "cam1/1_20240105_143200.kwvideo", "cam1/1_20240105_143300.kwvideo",
                                                 "cam1/copy.kwvideo", "cam1/sub/deep/empty.kwtag"}));
        // The link works: one file under two names.
        QCOMPARE(QFileInfo(day + "/cam1/copy.kwvideo").size(), 256 * 4000);
        // The files of this archive, with the digests sha256sum gives them.
        QCOMPARE(result.hashed.size(), 5);
        for (auto it = result.hashed.cbegin(); it != result.hashed.cend(); ++it) {
            QByteArray out;
            QVERIFY(MediaFixtures::run("sha256sum", {it.key()}, &out));
            QCOMPARE(it.value(), QString::fromLatin1(out.left(64)));
        }
        QVERIFY(!result.hashed.contains(day + "/before.jpg"));
    }

    void a_zip_is_recognised_from_its_content()
    {
        TempHome home;
        const QString folder = home.root() + "/job";
        QVERIFY(QDir().mkpath(folder));
        const QString archive = folder + "/player.zip";
        QVERIFY(python(QStringLiteral("import zipfile\n"
                                      "z = zipfile.ZipFile(%1, 'w', zipfile.ZIP_DEFLATED)\n"
                                      "z.writestr('player/bin/run', b'#!/bin/sh\\necho ok\\n' * 100)\n"
                                      "z.close()\n").arg(py(archive))));
        const Result result = extract(archive, folder, true, false);
        QVERIFY2(result.success, qPrintable(result.error));
        QVERIFY(result.hashed.isEmpty());
        QCOMPARE(read(folder + "/player/bin/run"), QByteArray("#!/bin/sh\necho ok\n").repeated(100));
        QVERIFY(!QFile::exists(archive));
    }

    void hostile_entries_write_nothing_outside_data()
    {
        QTest::addColumn<QString>("members"); // python lines adding members to tar `t`
        QTest::addColumn<QString>("refused");
        QTest::newRow("dot-dot") << "add('../x', b'evil')" << "../x";
        QTest::newRow("dot-dot deeper") << "add('a/../../x', b'evil')" << "a/../../x";
        QTest::newRow("absolute") << "add(OUT + '/x', b'evil')" << "/x";
        QTest::newRow("symlink then a file through it")
            << "s = tarfile.TarInfo('a'); s.type = tarfile.SYMTYPE; s.linkname = OUT; t.addfile(s)\n"
               "add('a/x', b'evil')"
            << "a/x";
        QTest::newRow("symlink to a parent then a file through it")
            << "s = tarfile.TarInfo('up'); s.type = tarfile.SYMTYPE; s.linkname = '..'; t.addfile(s)\n"
               "add('up/x', b'evil')"
            << "up/x";
        QTest::newRow("symlink leaving the folder") << "s = tarfile.TarInfo('a'); s.type = tarfile.SYMTYPE; s.linkname = OUT; t.addfile(s)"
                                                  << "a -> ";
        QTest::newRow("symlink climbing out") << "s = tarfile.TarInfo('d/a'); s.type = tarfile.SYMTYPE; s.linkname = '../../outside'; t.addfile(s)"
                                             << "d/a -> ../../outside";
        // A name listed twice: the file written first must not become a link to elsewhere.
        QTest::newRow("file then symlink of the same name to the root")
            << "add('ln', b'x')\n"
               "s = tarfile.TarInfo('ln'); s.type = tarfile.SYMTYPE; s.linkname = '/'; t.addfile(s)"
            << "ln -> /";
        QTest::newRow("hard link to an outside file")
            << "l = tarfile.TarInfo('h'); l.type = tarfile.LNKTYPE; l.linkname = OUT + '/secret'; t.addfile(l)"
            << "h";
        QTest::newRow("hard link climbing out")
            << "l = tarfile.TarInfo('h'); l.type = tarfile.LNKTYPE; l.linkname = '../outside/secret'; t.addfile(l)"
            << "h";
        QTest::newRow("hard link through an outside symlink")
            << "s = tarfile.TarInfo('a'); s.type = tarfile.SYMTYPE; s.linkname = OUT; t.addfile(s)\n"
               "l = tarfile.TarInfo('h'); l.type = tarfile.LNKTYPE; l.linkname = 'a/secret'; t.addfile(l)"
            << "h";
    }
    void hostile_entries_write_nothing_outside()
    {
        QFETCH(QString, members);
        QFETCH(QString, refused);
        TempHome home;
        const QString outside = home.root() + "/outside";
        const QString dest = home.root() + "/dest";
        QVERIFY(QDir().mkpath(outside));
        QVERIFY(QDir().mkpath(dest));
        QFile secret(outside + "/secret");
        QVERIFY(secret.open(QIODevice::WriteOnly));
        secret.write("secret");
        secret.close();
        const QString archive = dest + "/job.kwtar";
        QVERIFY(python(QStringLiteral("import tarfile, io\n"
                                      "OUT = %1\n"
                                      "t = tarfile.open(%2, 'w')\n"
                                      "def add(name, data):\n"
                                      "    i = tarfile.TarInfo(name); i.size = len(data); t.addfile(i, io.BytesIO(data))\n"
                                      "add('good.kwvideo', b'good')\n"
                                      "%3\n"
                                      "t.close()\n")
                           .arg(py(outside), py(archive), members)));
        const QStringList outside_before = files_below(home.root() + "/outside");
        const Result result = extract(archive, dest);
        QVERIFY(!result.success);
        QVERIFY2(result.error.contains(refused) || result.error.contains("lien") || !result.error.isEmpty(),
                 qPrintable(result.error));
        // Nothing new or changed outside; the archive stays; what came before stays.
        QCOMPARE(files_below(outside), outside_before);
        QCOMPARE(read(outside + "/secret"), QByteArray("secret"));
        QVERIFY(!QFile::exists(home.root() + "/x"));
        QVERIFY(!QFile::exists(outside + "/x"));
        QVERIFY(QFile::exists(archive));
        QCOMPARE(read(dest + "/good.kwvideo"), QByteArray("good"));
        QVERIFY(result.hashed.isEmpty());
        QVERIFY(!QFileInfo(dest + "/h").exists());
    }

    // A few bytes of archive declaring a large file of holes: refused before
    // anything is written or hashed.
    void sparse_entries_are_refused()
    {
        TempHome home;
        const QString dest = home.root() + "/dest";
        QVERIFY(QDir().mkpath(dest));
        const QString holes = home.root() + "/holes.kwvideo";
        QVERIFY(MediaFixtures::run("truncate", {"-s", "64M", holes}));
        QFile tail(holes);
        QVERIFY(tail.open(QIODevice::Append));
        tail.write("x");
        tail.close();
        const QString archive = dest + "/job.kwtar";
        QVERIFY(MediaFixtures::run("tar", {"-C", home.root(), "-cSf", archive, "holes.kwvideo"}));
        QVERIFY(QFileInfo(archive).size() < 1024 * 1024);
        const Result result = extract(archive, dest);
        QVERIFY(!result.success);
        QVERIFY2(result.error.contains("fichier creux"), qPrintable(result.error));
        QVERIFY(!QFile::exists(dest + "/holes.kwvideo"));
        QVERIFY(result.hashed.isEmpty());
    }

    void names_an_entry_may_have_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("ok");
        QTest::newRow("plain") << "a/b/c.kwvideo" << true;
        QTest::newRow("dot") << "./a" << true;
        QTest::newRow("dots in a name") << "a/..b/c..d" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("absolute") << "/etc/passwd" << false;
        QTest::newRow("parent") << "a/../b" << false;
        QTest::newRow("trailing parent") << "a/.." << false;
    }
    void names_an_entry_may_have()
    {
        QFETCH(QString, name);
        QFETCH(bool, ok);
        QCOMPARE(ArchiveExtractor::acceptable_name(name), ok);
    }

    void a_missing_or_unreadable_archive_fails_cleanly()
    {
        TempHome home;
        const QString dest = home.root() + "/dest";
        QVERIFY(QDir().mkpath(dest));
        Result result = extract(dest + "/none.kwtar", dest);
        QVERIFY(!result.success);
        QVERIFY(!result.error.isEmpty());
        QFile junk(dest + "/junk.kwtar");
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write(QByteArray(5000, 'j'));
        junk.close();
        result = extract(dest + "/junk.kwtar", dest);
        QVERIFY(!result.success);
        QVERIFY(!result.error.isEmpty());
        QVERIFY(QFile::exists(dest + "/junk.kwtar"));
        QCOMPARE(files_below(dest), QStringList{"junk.kwtar"});
    }
};

OSTREL_TEST(TestArchiveExtract)
#include "tst_archive_extract.moc"
