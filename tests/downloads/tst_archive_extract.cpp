#include "app/Digest.h"
#include "app/JSONparser.h"
#include "export/IntegrityCheck.h"
#include "FileSizeLimit.h"
#include "downloads/ArchiveExtractor.h"
#include "downloads/SideFileMark.h"
#include "DownloadTestFiles.h"
#include "support/MediaFixtures.h"
#include "support/TempHome.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QStandardPaths>
#include <QScopeGuard>
#include <QElapsedTimer>
#include <QProcess>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <memory>

#include <limits>

#include <signal.h>
#include <sys/stat.h>

using namespace ostrel::test;
using namespace ostrel::test::downloads;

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

// A gzip'd tar at `path` of `count` recordings cam1/<n>.kwvideo of 4 MiB,
// each of other bytes: long enough to unpack that a test can act meanwhile.
bool make_videos_archive(const QString &path, int count)
{
    return python(QStringLiteral("import tarfile, io\n"
                                 "t = tarfile.open(%1, 'w:gz')\n"
                                 "for n in range(%2):\n"
                                 "    data = bytes((b + n) % 256 for b in range(256)) * 16384\n"
                                 "    i = tarfile.TarInfo('cam1/%d.kwvideo' % n); i.size = len(data); t.addfile(i, io.BytesIO(data))\n"
                                 "t.close()\n")
                      .arg(py(path), QString::number(count)));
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

QByteArray read(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Files an extraction left while writing, under names of their own.
QStringList leftovers(const QString &folder)
{
    QStringList found;
    for (const QString &file : files_below(folder))
        if (file.contains(".part"))
            found.append(file);
    return found;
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

    // A stop (a quit, the row closed) ends the extraction: nothing cut short
    // stays, and the archive stays for the next start, whenever it came.
    void a_stopped_extraction_keeps_its_archive_data()
    {
        QTest::addColumn<bool>("while_reporting");
        QTest::newRow("before the first entry") << false;
        QTest::newRow("while its files are reported") << true;
    }
    void a_stopped_extraction_keeps_its_archive()
    {
        QFETCH(bool, while_reporting);
        TempHome home;
        const QString day = home.root() + "/job/2024-01-05/143200";
        QVERIFY(QDir().mkpath(day));
        const QString archive = day + "/cam1_20240105_143200_ab12.kwtar";
        QVERIFY(python(QStringLiteral(
            "import tarfile, io\n"
            "t = tarfile.open(%1, 'w:gz')\n"
            "for n in range(3):\n"
            "    i = tarfile.TarInfo('cam1/1_20240105_14320%d.kwvideo' % n); i.size = 4096; t.addfile(i, io.BytesIO(bytes(4096)))\n"
            "t.close()\n").arg(py(archive))));

        auto stop = std::make_shared<std::atomic<bool>>(!while_reporting);
        ArchiveExtractor extractor(archive, day);
        extractor.setRemoveArchive(true);
        extractor.setStopFlag(stop);
        QSignalSpy finished(&extractor, &ArchiveExtractor::extractionFinished);
        int reported = 0;
        QObject::connect(&extractor, &ArchiveExtractor::fileHashed, &extractor, [&] {
            ++reported;
            stop->store(true);
        });
        extractor.startExtraction();
        QCOMPARE(finished.count(), 1);
        QVERIFY(!finished.first().first().toBool());
        QCOMPARE(extractor.errorString(), QString("Extraction interrompue"));
        QCOMPARE(reported, while_reporting ? 1 : 0);
        QVERIFY2(QFile::exists(archive), "the archive went with the job left for the next start");
        QVERIFY(leftovers(day).isEmpty());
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
        QTest::addColumn<bool>("planted");    // dest/lnk is a link to the outside folder beforehand
        QTest::addColumn<QString>("refused");
        QTest::newRow("dot-dot") << "add('../x', b'evil')" << false << "(chemin hors du dossier) : ../x";
        QTest::newRow("dot-dot deeper") << "add('a/../../x', b'evil')" << false << "(chemin hors du dossier) : a/../../x";
        QTest::newRow("absolute") << "add(OUT + '/x', b'evil')" << false << "(chemin hors du dossier) : /";
        QTest::newRow("symlink then a file through it")
            << "s = tarfile.TarInfo('a'); s.type = tarfile.SYMTYPE; s.linkname = OUT; t.addfile(s)\n"
               "add('a/x', b'evil')"
            << false << "(lien symbolique) : a -> /";
        QTest::newRow("symlink to a parent then a file through it")
            << "s = tarfile.TarInfo('up'); s.type = tarfile.SYMTYPE; s.linkname = '..'; t.addfile(s)\n"
               "add('up/x', b'evil')"
            << false << "(lien symbolique) : up -> ..";
        QTest::newRow("symlink leaving the folder") << "s = tarfile.TarInfo('a'); s.type = tarfile.SYMTYPE; s.linkname = OUT; t.addfile(s)"
                                                  << false << "(lien symbolique) : a -> /";
        QTest::newRow("symlink climbing out") << "s = tarfile.TarInfo('d/a'); s.type = tarfile.SYMTYPE; s.linkname = '../../outside'; t.addfile(s)"
                                             << false << "(lien symbolique) : d/a -> ../../outside";
        // A name listed twice: the file written first must not become a link to elsewhere.
        QTest::newRow("file then symlink of the same name to the root")
            << "add('ln', b'x')\n"
               "s = tarfile.TarInfo('ln'); s.type = tarfile.SYMTYPE; s.linkname = '/'; t.addfile(s)"
            << false << "(lien symbolique) : ln -> /";
        // Each link inside when read as text; on disk the second leads out
        // through the first.
        QTest::newRow("a recording replaced by a link through an inner link")
            << "add('cam1/X.kwvideo', b'recording')\n"
               "s = tarfile.TarInfo('p/q/r/b'); s.type = tarfile.SYMTYPE; s.linkname = '../../../e'; t.addfile(s)\n"
               "s = tarfile.TarInfo('cam1/X.kwvideo'); s.type = tarfile.SYMTYPE; "
               "s.linkname = '../p/q/r/b/../../../../outside/secret'; t.addfile(s)"
            << false << "(lien symbolique) : p/q/r/b -> ../../../e";
        QTest::newRow("hard link to an outside file")
            << "l = tarfile.TarInfo('h'); l.type = tarfile.LNKTYPE; l.linkname = OUT + '/secret'; t.addfile(l)"
            << false << "(chemin hors du dossier) : h -> /";
        QTest::newRow("hard link climbing out")
            << "l = tarfile.TarInfo('h'); l.type = tarfile.LNKTYPE; l.linkname = '../outside/secret'; t.addfile(l)"
            << false << "(chemin hors du dossier) : h -> ../outside/secret";
        QTest::newRow("hard link through an outside symlink")
            << "s = tarfile.TarInfo('a'); s.type = tarfile.SYMTYPE; s.linkname = OUT; t.addfile(s)\n"
               "l = tarfile.TarInfo('h'); l.type = tarfile.LNKTYPE; l.linkname = 'a/secret'; t.addfile(l)"
            << false << "(lien symbolique) : a -> /";
        QTest::newRow("hard link to a file not yet there")
            << "l = tarfile.TarInfo('h'); l.type = tarfile.LNKTYPE; l.linkname = 'none.kwvideo'; t.addfile(l)"
            << false << "(lien hors du dossier) : h -> none.kwvideo";
        QTest::newRow("hard link through a link already in the folder")
            << "l = tarfile.TarInfo('h'); l.type = tarfile.LNKTYPE; l.linkname = 'lnk/secret'; t.addfile(l)"
            << true << "(lien hors du dossier) : h -> lnk/secret";
        QTest::newRow("hard link to a link already in the folder")
            << "l = tarfile.TarInfo('h'); l.type = tarfile.LNKTYPE; l.linkname = 'lnk'; t.addfile(l)"
            << true << "(lien hors du dossier) : h -> lnk";
        QTest::newRow("a file below a link already in the folder")
            << "add('lnk/x', b'evil')" << true << "(lien hors du dossier) : lnk/x";
        QTest::newRow("a file standing where a folder is needed")
            << "add('cam1', b'not a folder')\nadd('cam1/1.kwvideo', b'evil')" << false
            << "(fichier à la place d’un dossier) : cam1/1.kwvideo";
        QTest::newRow("FIFO named as a recording")
            << "f = tarfile.TarInfo('cam1/Y.kwvideo'); f.type = tarfile.FIFOTYPE; t.addfile(f)"
            << false << "(fichier spécial) : cam1/Y.kwvideo";
        QTest::newRow("character device")
            << "f = tarfile.TarInfo('h'); f.type = tarfile.CHRTYPE; f.devmajor = 1; f.devminor = 3; t.addfile(f)"
            << false << "(fichier spécial) : h";
        QTest::newRow("block device")
            << "f = tarfile.TarInfo('h'); f.type = tarfile.BLKTYPE; f.devmajor = 7; f.devminor = 0; t.addfile(f)"
            << false << "(fichier spécial) : h";
    }
    void hostile_entries_write_nothing_outside()
    {
        QFETCH(QString, members);
        QFETCH(bool, planted);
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
        if (planted)
            QVERIFY(QFile::link(outside, dest + "/lnk"));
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
        QVERIFY2(result.error.contains(refused), qPrintable(result.error));
        // Nothing new or changed outside; the archive stays; what came before stays.
        QCOMPARE(files_below(outside), outside_before);
        QCOMPARE(read(outside + "/secret"), QByteArray("secret"));
        QVERIFY(!QFile::exists(home.root() + "/x"));
        QVERIFY(!QFile::exists(outside + "/x"));
        QVERIFY(QFile::exists(archive));
        QCOMPARE(read(dest + "/good.kwvideo"), QByteArray("good"));
        // What was written whole before the refusal is reported, as it is on
        // disk, and nothing else.
        QVERIFY(result.hashed.contains(dest + "/good.kwvideo"));
        for (auto it = result.hashed.cbegin(); it != result.hashed.cend(); ++it) {
            QVERIFY2(it.key().startsWith(dest + "/"), qPrintable(it.key()));
            QCOMPARE(it.value(), sha256sum(it.key()));
        }
        QVERIFY(!QFileInfo(dest + "/h").exists());
        QVERIFY(!QFileInfo(dest + "/h").isSymLink());
        // Below the folder only folders and plain files, the planted link aside.
        QDirIterator it(dest, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo entry(it.next());
            if (planted && entry.filePath() == dest + "/lnk")
                continue;
            QVERIFY2(!entry.isSymLink() && (entry.isDir() || entry.isFile()) && !entry.isSymbolicLink(),
                     qPrintable(entry.filePath()));
            if (entry.isFile()) {
                struct stat st = {};
                QVERIFY(::lstat(QFile::encodeName(entry.filePath()).constData(), &st) == 0);
                QVERIFY2(S_ISREG(st.st_mode), qPrintable(entry.filePath()));
            }
        }
        if (QFileInfo::exists(dest + "/cam1/X.kwvideo"))
            QCOMPARE(read(dest + "/cam1/X.kwvideo"), QByteArray("recording"));
    }

    // An archive unpacks only what its size allows: refused with the reason,
    // what was unpacked before stays, the archive stays for a later look.
    void oversized_archives_are_refused_data()
    {
        QTest::addColumn<QString>("members");   // python lines adding members to tar `t`
        QTest::addColumn<QString>("mode");      // how tarfile writes `t`
        QTest::addColumn<qint64>("declared");   // listing size, -1: the archive's own size, 0: none
        QTest::addColumn<qint64>("free_space"); // -1: the file system's
        QTest::addColumn<QString>("refused");
        QTest::addColumn<QString>("kept");      // a file of the archive that stays whole
        // bzip2 packs zeros far beyond any ratio real content reaches (past a
        // million to one); gzip, xz and zstd cannot.
        const QString xz = "'w:bz2'";
        QTest::newRow("no listing size: ratio and floor")
            << "add('cam1/1.kwseek', b'index')\nzeros('cam1/bomb.kwvideo', 80 << 20)" << xz << qint64(0) << qint64(-1)
            << "(contenu au-delà de 64 Mio) : cam1/bomb.kwvideo" << "cam1/1.kwseek";
        QTest::newRow("listing size of the archive: the same bound")
            << "add('cam1/1.kwseek', b'index')\nzeros('cam1/bomb.kwvideo', 80 << 20)" << xz << qint64(-1) << qint64(-1)
            << "(contenu au-delà de 64 Mio) : cam1/bomb.kwvideo" << "cam1/1.kwseek";
        // The listing comes from the same server as the archive: a size it
        // gives is no bytes received, and lifts no bound.
        QTest::newRow("a listing size far above the archive")
            << "add('cam1/1.kwseek', b'index')\nzeros('cam1/bomb.kwvideo', 80 << 20)" << xz << (qint64(1) << 30)
            << qint64(-1) << "(contenu au-delà de 64 Mio) : cam1/bomb.kwvideo" << "cam1/1.kwseek";
        QTest::newRow("several files, each small enough")
            << "add('cam1/1.kwseek', b'index')\n"
               "for n in range(5): zeros('cam1/%d.kwvideo' % n, 20 << 20)"
            << xz << qint64(-1) << qint64(-1) << "(contenu au-delà de 64 Mio) : cam1/3.kwvideo" << "cam1/2.kwvideo";
        // Folders hold no data, yet each takes a block of the disk: a few
        // deep names make tens of thousands of them.
        QTest::newRow("folders without data")
            << "add('cam1/1.kwseek', b'index')\n"
               "for n in range(20):\n"
               "    i = tarfile.TarInfo(('x%02d/' % n) + '/'.join(['a'] * 1500)); i.type = tarfile.DIRTYPE; t.addfile(i)"
            << xz << qint64(0) << qint64(-1) << "(contenu au-delà de 64 Mio) : x" << "cam1/1.kwseek";
        QTest::newRow("no room left on the disk")
            << "add('cam1/1.kwseek', b'index')\nzeros('cam1/big.kwvideo', 6 << 20)" << "'w:gz'" << qint64(0)
            << qint64(20 << 20) << "(espace disque insuffisant, 4 Mio disponibles) : cam1/big.kwvideo" << "cam1/1.kwseek";
        // Zeros under xz stay under the ratio: the disk bounds them.
        QTest::newRow("an xz archive of zeros on a disk too small")
            << "add('cam1/1.kwseek', b'index')\nzeros('cam1/bomb.kwvideo', 80 << 20)" << "'w:xz', preset=1" << qint64(0)
            << qint64(56 << 20) << "(espace disque insuffisant, 40 Mio disponibles) : cam1/bomb.kwvideo" << "cam1/1.kwseek";
    }
    void oversized_archives_are_refused()
    {
        QFETCH(QString, members);
        QFETCH(QString, mode);
        QFETCH(qint64, declared);
        QFETCH(qint64, free_space);
        QFETCH(QString, refused);
        QFETCH(QString, kept);
        TempHome home;
        const QString dest = home.root() + "/dest";
        QVERIFY(QDir().mkpath(dest));
        const QString archive = dest + "/job.kwtar";
        QVERIFY(python(QStringLiteral("import tarfile, io\n"
                                      "t = tarfile.open(%1, %3)\n"
                                      "def add(name, data):\n"
                                      "    i = tarfile.TarInfo(name); i.size = len(data); t.addfile(i, io.BytesIO(data))\n"
                                      "class Zeros(io.RawIOBase):\n"
                                      "    def __init__(self, n): self.left = n\n"
                                      "    def readable(self): return True\n"
                                      "    def readinto(self, b):\n"
                                      "        n = min(len(b), self.left); b[:n] = bytes(n); self.left -= n; return n\n"
                                      "def zeros(name, n):\n"
                                      "    i = tarfile.TarInfo(name); i.size = n; t.addfile(i, io.BufferedReader(Zeros(n)))\n"
                                      "%2\n"
                                      "t.close()\n")
                           .arg(py(archive), members, mode)));
        QVERIFY(QFileInfo(archive).size() < 1024 * 1024);

        Result result;
        {
            ArchiveExtractor extractor(archive, dest);
            extractor.setRemoveArchive(true);
            extractor.setDeclaredSize(declared < 0 ? QFileInfo(archive).size() : declared);
            if (free_space >= 0)
                extractor.setFreeSpaceForTest(free_space);
            QSignalSpy hashed(&extractor, &ArchiveExtractor::fileHashed);
            QSignalSpy finished(&extractor, &ArchiveExtractor::extractionFinished);
            extractor.startExtraction();
            QCOMPARE(finished.count(), 1);
            result.success = finished.first().first().toBool();
            result.error = extractor.errorString();
            // Only files written whole, as they are on disk: the one kept among them.
            for (const QList<QVariant> &file : std::as_const(hashed))
                result.hashed.insert(file.at(0).toString(), file.at(1).toString());
        }
        QVERIFY(result.hashed.contains(dest + "/" + kept));
        for (auto it = result.hashed.cbegin(); it != result.hashed.cend(); ++it)
            QCOMPARE(it.value(), sha256sum(it.key()));
        QVERIFY(!result.success);
        QVERIFY2(result.error.contains(refused), qPrintable(result.error));
        QVERIFY(QFile::exists(archive));
        QVERIFY(QFileInfo(dest + "/" + kept).isFile());
        // Nothing cut short stays under a recording's name; the total stays bounded.
        qint64 total = 0;
        for (const QString &file : files_below(dest))
            if (file != "job.kwtar")
                total += QFileInfo(dest + "/" + file).size();
        for (QDirIterator it(dest, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories); it.hasNext(); it.next())
            total += 4096;
        QVERIFY2(total <= 64 << 20, qPrintable(QString::number(total)));
        QCOMPARE(leftovers(dest), QStringList());
        const QString cut = refused.section(" : ", -1);
        QVERIFY2(!QFile::exists(dest + "/" + cut), qPrintable(cut));
    }

    // What the extraction reports for a file is what the file holds, and an
    // entry that does not end whole leaves nothing of itself: the file that
    // had its name before stays as it was.
    void what_is_reported_is_what_is_on_disk_data()
    {
        QTest::addColumn<QString>("script");  // python making ARCHIVE (helpers add, hard_link, lying_zip)
        QTest::addColumn<qint64>("limit");    // largest file this process may write, 0: none
        QTest::addColumn<QString>("refused"); // empty: the extraction succeeds
        QTest::addColumn<QStringList>("whole"); // name=content of files that must hold just that
        QTest::addColumn<QStringList>("absent");
        const QStringList before{"older_good.kwvideo=good older recording", "cam1/cut.kwvideo=earlier good copy"};
        QTest::newRow("hard link with data to a fresh name")
            << "t = tarfile.open(ARCHIVE, 'w', format=tarfile.PAX_FORMAT)\n"
               "add(t, 'cam1/A.kwvideo', b'A' * 1000)\n"
               "hard_link(t, 'cam1/H.kwvideo', 'cam1/A.kwvideo', b'B' * 1000)\n"
               "t.close()"
            << qint64(0) << "(lien physique avec données) : cam1/H.kwvideo -> cam1/A.kwvideo"
            << (before + QStringList{"cam1/A.kwvideo=" + QString(1000, 'A')}) << QStringList{"cam1/H.kwvideo"};
        QTest::newRow("hard link with data onto an existing good file")
            << "t = tarfile.open(ARCHIVE, 'w', format=tarfile.PAX_FORMAT)\n"
               "hard_link(t, 'cam1/H.kwvideo', 'older_good.kwvideo', b'B' * 1000)\n"
               "t.close()"
            << qint64(0) << "(lien physique avec données) : cam1/H.kwvideo -> older_good.kwvideo" << before
            << QStringList{"cam1/H.kwvideo"};
        QTest::newRow("hard link without data onto an existing good file")
            << "t = tarfile.open(ARCHIVE, 'w', format=tarfile.PAX_FORMAT)\n"
               "add(t, 'cam1/A.kwvideo', b'A' * 1000)\n"
               "hard_link(t, 'older_good.kwvideo', 'cam1/A.kwvideo', b'')\n"
               "t.close()"
            << qint64(0) << QString()
            << QStringList{"cam1/A.kwvideo=" + QString(1000, 'A'), "older_good.kwvideo=" + QString(1000, 'A'),
                           "cam1/cut.kwvideo=earlier good copy"}
            << QStringList();
        // libarchive only warns that an entry's data is not what its
        // headers say: such an entry is not whole.
        const QString wrong_size = "ZIP uncompressed data is wrong size (read 10240, expected 100)";
        QTest::newRow("a zip that lies about its size")
            << "lying_zip(ARCHIVE, 'cam1/lie.kwvideo', bytes(range(256)) * 40, 100)" << qint64(0) << wrong_size
            << before << QStringList{"cam1/lie.kwvideo"};
        QTest::newRow("a zip whose index lies about a size")
            << "lying_zip(ARCHIVE, 'cam1/lie.kwvideo', bytes(range(256)) * 40, 100, local=False)" << qint64(0) << ""
            << before << QStringList();
        QTest::newRow("a zip whose entry header lies about a size")
            << "lying_zip(ARCHIVE, 'cam1/lie.kwvideo', bytes(range(256)) * 40, 100, central=False)" << qint64(0)
            << wrong_size << before << QStringList{"cam1/lie.kwvideo"};
        QTest::newRow("a zip entry with a wrong CRC, stored")
            << "bad_crc_zip(ARCHIVE, 'cam1/cut.kwvideo', bytes(range(256)) * 40, zipfile.ZIP_STORED)" << qint64(0)
            << "ZIP bad CRC" << before << QStringList();
        QTest::newRow("a zip entry with a wrong CRC, deflated")
            << "bad_crc_zip(ARCHIVE, 'cam1/cut.kwvideo', bytes(range(256)) * 40, zipfile.ZIP_DEFLATED)" << qint64(0)
            << "ZIP bad CRC" << before << QStringList();
        // 100 B said, the CRC of the 10,240 B that follow.
        QTest::newRow("a stored zip entry whose headers say less than its CRC covers")
            << "bad_crc_zip(ARCHIVE, 'cam1/cut.kwvideo', bytes(range(256)) * 40, zipfile.ZIP_STORED, said=100)"
            << qint64(0) << "ZIP bad CRC" << before << QStringList();
        QTest::newRow("a truncated tar.gz")
            << "t = tarfile.open(ARCHIVE, 'w:gz')\n"
               "add(t, 'cam1/1.kwseek', b'index')\n"
               "add(t, 'cam1/cut.kwvideo', os.urandom(4 << 20))\n"
               "t.close()\n"
               "os.truncate(ARCHIVE, (3 << 20))"
            << qint64(0) << "truncated gzip input" << (before + QStringList{"cam1/1.kwseek=index"}) << QStringList();
        // The second header's checksum no longer matches: libarchive asks to
        // retry, which is no entry of an empty name.
        QTest::newRow("a damaged header")
            << "t = tarfile.open(ARCHIVE, 'w')\n"
               "add(t, 'cam1/1.kwseek', b'index')\n"
               "add(t, 'cam1/cut.kwvideo', b'new copy' * 100)\n"
               "t.close()\n"
               "b = bytearray(open(ARCHIVE, 'rb').read()); b[1024] = ord('X'); open(ARCHIVE, 'wb').write(bytes(b))"
            << qint64(0) << "En-tête d’entrée endommagé : Damaged tar archive"
            << (before + QStringList{"cam1/1.kwseek=index"}) << QStringList();
        QTest::newRow("a failed write")
            << "t = tarfile.open(ARCHIVE, 'w:gz')\n"
               "add(t, 'cam1/1.kwseek', b'index')\n"
               "add(t, 'cam1/cut.kwvideo', bytes(range(256)) * 16384)\n"
               "t.close()"
            << qint64(1 << 20) << "Écriture impossible : cam1/cut.kwvideo"
            << (before + QStringList{"cam1/1.kwseek=index"}) << QStringList();
        QTest::newRow("an entry replacing an older file whole")
            << "t = tarfile.open(ARCHIVE, 'w:gz')\n"
               "add(t, 'cam1/cut.kwvideo', b'new copy' * 1000)\n"
               "t.close()"
            << qint64(0) << QString()
            << QStringList{"older_good.kwvideo=good older recording", "cam1/cut.kwvideo=" + QString("new copy").repeated(1000)}
            << QStringList();
    }
    void what_is_reported_is_what_is_on_disk()
    {
        QFETCH(QString, script);
        QFETCH(qint64, limit);
        QFETCH(QString, refused);
        QFETCH(QStringList, whole);
        QFETCH(QStringList, absent);
        TempHome home;
        const QString dest = home.root() + "/dest";
        QVERIFY(QDir().mkpath(dest + "/cam1"));
        const QString archive = dest + "/job.kwtar";
        QVERIFY(python(QStringLiteral(
            "import tarfile, io, os, zipfile, struct\n"
            "ARCHIVE = %1\n"
            "def add(t, name, data):\n"
            "    i = tarfile.TarInfo(name); i.size = len(data); t.addfile(i, io.BytesIO(data))\n"
            "def hard_link(t, name, target, data):\n"
            "    i = tarfile.TarInfo(name); i.type = tarfile.LNKTYPE; i.linkname = target; i.size = len(data)\n"
            "    if data: i.pax_headers = {'size': str(len(data))}\n"
            "    t.addfile(i, io.BytesIO(data))\n"
            "def lying_zip(path, name, data, said, local=True, central=True):\n"
            "    z = zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED); z.writestr(name, data); z.close()\n"
            "    b = bytearray(open(path, 'rb').read())\n"
            "    if local: struct.pack_into('<I', b, b.find(b'PK\\x03\\x04') + 22, said)\n"
            "    if central: struct.pack_into('<I', b, b.find(b'PK\\x01\\x02') + 24, said)\n"
            "    open(path, 'wb').write(bytes(b))\n"
            "def bad_crc_zip(path, name, data, method, said=None):\n"
            "    z = zipfile.ZipFile(path, 'w', method); z.writestr(name, data); z.close()\n"
            "    b = bytearray(open(path, 'rb').read()); l = b.find(b'PK\\x03\\x04'); c = b.find(b'PK\\x01\\x02')\n"
            "    if said is None:\n"
            "        crc = struct.unpack_from('<I', b, l + 14)[0] ^ 0x5a5a5a5a\n"
            "        struct.pack_into('<I', b, l + 14, crc); struct.pack_into('<I', b, c + 16, crc)\n"
            "    else:\n"
            "        struct.pack_into('<II', b, l + 18, said, said); struct.pack_into('<II', b, c + 20, said, said)\n"
            "    open(path, 'wb').write(bytes(b))\n"
            "%2\n").arg(py(archive), script)));
        for (const QString &file : {QStringLiteral("older_good.kwvideo=good older recording"),
                                    QStringLiteral("cam1/cut.kwvideo=earlier good copy")}) {
            QFile f(dest + "/" + file.section('=', 0, 0));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(file.section('=', 1).toUtf8());
        }

        Result result;
        {
            std::unique_ptr<FileSizeLimit> limited;
            if (limit > 0) {
                limited = std::make_unique<FileSizeLimit>(rlim_t(limit));
                QVERIFY(limited->isSet());
            }
            result = extract(archive, dest);
        }
        if (refused.isEmpty()) {
            QVERIFY2(result.success, qPrintable(result.error));
            QVERIFY(!QFile::exists(archive));
            QVERIFY(!result.hashed.isEmpty());
        } else {
            QVERIFY(!result.success);
            QVERIFY2(result.error.contains(refused), qPrintable(result.error));
            QVERIFY(QFile::exists(archive));
        }
        // Every digest reported is that of the file as it is on disk, and
        // every file the archive put whole under a name is reported, a
        // refused archive's included: it replaced what had the name.
        for (auto it = result.hashed.cbegin(); it != result.hashed.cend(); ++it)
            QCOMPARE(it.value(), sha256sum(it.key()));
        const QStringList before{"older_good.kwvideo=good older recording", "cam1/cut.kwvideo=earlier good copy"};
        for (const QString &file : whole)
            if (!before.contains(file))
                QVERIFY2(result.hashed.contains(dest + "/" + file.section('=', 0, 0)), qPrintable(file));
        for (const QString &file : whole)
            QCOMPARE(QString::fromUtf8(read(dest + "/" + file.section('=', 0, 0))), file.section('=', 1));
        for (const QString &file : absent)
            QVERIFY2(!QFileInfo::exists(dest + "/" + file), qPrintable(file));
        QCOMPARE(leftovers(dest), QStringList());
    }

    // A camera's "video loss" minutes are identical black pictures and
    // compress far better than ordinary recordings, under xz and zstd about
    // as well as zeros: a night of them unpacks, with the listing's size or
    // without it.
    void black_picture_minutes_are_unpacked_data()
    {
        QTest::addColumn<bool>("listed");
        QTest::addColumn<QStringList>("compress"); // the command compressing the tar on its standard output
        QTest::addColumn<int>("seek_step");        // frames between two seek lines
        QTest::newRow("gzip, without a listing size") << false << QStringList{"gzip", "-9", "-c"} << 1;
        QTest::newRow("gzip, with the listing size") << true << QStringList{"gzip", "-9", "-c"} << 1;
        // Over 4,000:1 and past the floor: a seek line a second keeps the
        // archive a night's ratio at a size a test can afford.
        QTest::newRow("xz -6") << true << QStringList{"xz", "-6", "-c"} << 25;
        QTest::newRow("zstd -19") << true << QStringList{"zstd", "-q", "-19", "-c"} << 25;
    }
    void black_picture_minutes_are_unpacked()
    {
        QFETCH(bool, listed);
        QFETCH(QStringList, compress);
        QFETCH(int, seek_step);
        TempHome home;
        const QString minute = home.root() + "/black.mjpeg";
        QVERIFY(MediaFixtures::run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=black:s=704x576:r=25",
                                              "-t", "60", "-c:v", "mjpeg", "-q:v", "3", "-f", "mjpeg", minute}));
        const QString dest = home.root() + "/dest";
        QVERIFY(QDir().mkpath(dest));
        const QString archive = dest + "/job.kwtar";
        const QString plain = home.root() + "/night.tar";
        // Two cameras, ten minutes each, with their seek files.
        QVERIFY(python(QStringLiteral(
            "import tarfile, io\n"
            "video = open(%1, 'rb').read()\n"
            "t = tarfile.open(%2, 'w')\n"
            "def add(name, data):\n"
            "    i = tarfile.TarInfo(name); i.size = len(data); t.addfile(i, io.BytesIO(data))\n"
            "for cam in (1, 2):\n"
            "    for m in range(10):\n"
            "        stem = 'ostrel_{0}/2026-03-29/0200/{0}_20260329_02{1:02d}00'.format(cam, m)\n"
            "        add(stem + '.kwvideo', video)\n"
            "        add(stem + '.kwseek', ''.join('2026032902{:02d}{:02d}{:03d}:video1:frame/jpeg:704x576:{:d}:{:d}\\n'\n"
            "            .format(m, f // 25, (f % 25) * 40, f == 0, f * 2597) for f in range(0, 1500, %3)).encode())\n"
            "t.close()\n").arg(py(minute), py(plain)).arg(seek_step)));
        QByteArray packed;
        QVERIFY(MediaFixtures::run(compress.first(), compress.mid(1) << plain, &packed));
        QFile out(archive);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(packed) == packed.size());
        out.close();
        const qint64 unpacked_size = QFileInfo(plain).size();
        QVERIFY2(unpacked_size > 64 << 20, qPrintable(QString::number(unpacked_size)));
        qInfo("%s: %lld bytes in %lld (%lld:1)", QTest::currentDataTag(), unpacked_size, qint64(packed.size()),
              unpacked_size / qMax<qint64>(1, packed.size()));

        ArchiveExtractor extractor(archive, dest);
        extractor.setRemoveArchive(true);
        if (listed)
            extractor.setDeclaredSize(QFileInfo(archive).size());
        QSignalSpy hashed(&extractor, &ArchiveExtractor::fileHashed);
        QSignalSpy finished(&extractor, &ArchiveExtractor::extractionFinished);
        extractor.startExtraction();
        QCOMPARE(finished.count(), 1);
        QVERIFY2(finished.first().first().toBool(), qPrintable(extractor.errorString()));
        QCOMPARE(hashed.count(), 40);
        QCOMPARE(read(dest + "/ostrel_2/2026-03-29/0200/2_20260329_020900.kwvideo"), read(minute));
        QVERIFY(!QFile::exists(archive));
    }

    // An archive unpacked again over its own files on a nearly full volume
    // needs room for one entry at a time: each gives back the file it
    // replaces. Into an empty folder, the same room is refused.
    void unpacking_again_over_its_own_files_needs_room_for_one_entry()
    {
        TempHome home;
        const QString dest = home.root() + "/dest";
        QVERIFY(QDir().mkpath(dest));
        const QString archive = home.root() + "/job.kwtar";
        QVERIFY(make_videos_archive(archive, 8));
        const auto unpack = [&](const QString &folder, qint64 free_space) {
            ArchiveExtractor extractor(archive, folder);
            extractor.setRemoveArchive(false);
            if (free_space >= 0)
                extractor.setFreeSpaceForTest(free_space);
            QSignalSpy hashed(&extractor, &ArchiveExtractor::fileHashed);
            QSignalSpy finished(&extractor, &ArchiveExtractor::extractionFinished);
            extractor.startExtraction();
            return finished.count() == 1 && finished.first().first().toBool() ? QString() : extractor.errorString();
        };
        QCOMPARE(unpack(dest, -1), QString());
        const QByteArray first = read(dest + "/cam1/7.kwvideo");
        QCOMPARE(first.size(), 4 << 20);
        // 16 MiB kept free, 6 MiB above it: one 4 MiB entry at a time, not 32 MiB.
        const qint64 nearly_full = (16 + 6) << 20;
        QCOMPARE(unpack(dest, nearly_full), QString());
        QCOMPARE(read(dest + "/cam1/7.kwvideo"), first);
        QCOMPARE(leftovers(dest), QStringList());
        const QString fresh = home.root() + "/fresh";
        QVERIFY(QDir().mkpath(fresh));
        const QString refused = unpack(fresh, nearly_full);
        QVERIFY2(refused.contains("(espace disque insuffisant, 2 Mio disponibles) : cam1/1.kwvideo"), qPrintable(refused));
    }

    void extraction_budget_data()
    {
        QTest::addColumn<qint64>("archive");
        QTest::addColumn<qint64>("declared");
        QTest::addColumn<qint64>("free_space");
        QTest::addColumn<qint64>("budget");
        const qint64 MiB = 1 << 20;
        QTest::newRow("small archive: the floor") << 1000LL << 0LL << -1LL << 64 * MiB;
        QTest::newRow("large archive: the ratio") << 10 * MiB << 0LL << -1LL << 655360 * MiB;
        QTest::newRow("listing size") << 2 * MiB << 2 * MiB << -1LL << 131072 * MiB;
        QTest::newRow("listing size below what came") << 2 * MiB << 100 * 1024LL << -1LL << 131072 * MiB;
        QTest::newRow("listing size above what came") << 100 * 1024LL << 2 * MiB << -1LL << 6400 * MiB;
        // 47 MiB of black minutes in 297 KiB: the listing changes nothing.
        QTest::newRow("black minutes, no listing size") << 297 * 1024LL << 0LL << -1LL << 19008 * MiB;
        QTest::newRow("black minutes, listing size") << 297 * 1024LL << 297 * 1024LL << -1LL << 19008 * MiB;
        // A night of black pictures under zstd, 10,855:1, passes; a bzip2
        // bomb of zeros, a million to one, does not.
        QTest::newRow("a black night under zstd") << 40 * 1024LL << 0LL << -1LL << 2560 * MiB;
        QTest::newRow("a bzip2 bomb") << 1024LL << 0LL << -1LL << 64 * MiB;
        QTest::newRow("free space") << 10 * MiB << 0LL << 116 * MiB << 100 * MiB;
        QTest::newRow("a full disk") << 10 * MiB << 0LL << 1 * MiB << 0LL;
        QTest::newRow("huge sizes do not wrap") << (1LL << 62) << 0LL << -1LL << std::numeric_limits<qint64>::max();
        QTest::newRow("huge listing size does not wrap")
            << 1LL << (1LL << 62) << -1LL << 64 * MiB;
    }
    void extraction_budget()
    {
        QFETCH(qint64, archive);
        QFETCH(qint64, declared);
        QFETCH(qint64, free_space);
        QFETCH(qint64, budget);
        QCOMPARE(ArchiveExtractor::extraction_budget(archive, declared, free_space), budget);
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
        // Gone with its disk, the archive's folder with it: none is made.
        const QString stick = home.root() + "/stick";
        result = extract(stick + "/job/2024-01-05/job.kwtar", stick + "/job/2024-01-05");
        QVERIFY(!result.success);
        QVERIFY(!result.error.isEmpty());
        QVERIFY(!QFileInfo::exists(stick));
    }

    // The same archive unpacked twice at once: the one that ends second
    // finds it already removed, which is what it was asked for, not a
    // failure of its whole extraction.
    // The hidden new file of an entry left by a kill or a power cut carries
    // its process: the next extraction into its folder removes those of
    // processes gone, and leaves a live one's and another machine's.
    void new_files_of_dead_processes_are_removed_at_the_next_extraction()
    {
        TempHome home;
        const QString dest = home.root() + "/dest";
        QVERIFY(QDir().mkpath(dest + "/cam1"));
        // A pid no process has: past the largest the kernel gives.
        const QString dead_pid = QString::number(std::numeric_limits<pid_t>::max());
        const QString host = SideFileMark::host();
        const QStringList stale{"cam1/.1_20240105_143200.kwvideo.part-" + host + "-" + dead_pid + "-9f3a",
                                ".2_20240105_143200.kwseek.part-" + host + "-" + dead_pid + "-11"};
        QStringList kept{"cam1/.3.kwvideo.part-" + host + "-" + QString::number(QCoreApplication::applicationPid()) + "-7",
                               "cam1/.4.kwvideo.part-other_machine-" + dead_pid + "-7",
                               "cam1/.5.kwvideo.part-ab12", // an older version's: nothing tells its process
                               "other/.6.kwvideo.part-" + host + "-" + dead_pid + "-1", // no entry goes there
                               // A user's own files that merely look alike: only the exact form is a
                               // side file, with the pid as it is written.
                               "cam1/.7.kwvideo.part-" + host + "-" + dead_pid + "-draft.txt",
                               "cam1/.8.kwvideo.part-" + host + "-" + dead_pid + "-9f3a.mp4",
                               "cam1/.9.kwvideo.part-" + host + "-+" + dead_pid + "-9f3a",
                               "cam1/.10.kwvideo.part-" + host + "- " + dead_pid + "-9f3a",
                               "cam1/.11.kwvideo.part-" + host + "-0" + dead_pid + "-9f3a",
                               "cam1/.12.kwvideo.part-" + host + "-" + dead_pid + "-",
                               "cam1/.13.kwvideo.part-" + host + "-" + dead_pid + "-9F3A"};
        QVERIFY(QDir().mkpath(dest + "/other"));
        for (const QString &name : stale + kept) {
            QFile file(dest + "/" + name);
            QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(name));
            file.write(QByteArray(1000, 'p'));
        }
        // A link under a side file's exact name is not followed, nor removed.
        const QString linked = "cam1/.14.kwvideo.part-" + host + "-" + dead_pid + "-ab";
        QVERIFY(QFile::link(dest + "/other/.6.kwvideo.part-" + host + "-" + dead_pid + "-1", dest + "/" + linked));
        kept << linked;
        const QString archive = home.root() + "/job.kwtar";
        QVERIFY(python(QStringLiteral("import tarfile, io\n"
                                      "t = tarfile.open(%1, 'w:gz')\n"
                                      "for name in ('cam1/1_20240105_143300.kwvideo', 'top.kwseek'):\n"
                                      "    i = tarfile.TarInfo(name); i.size = 5; t.addfile(i, io.BytesIO(b'whole'))\n"
                                      "t.close()\n").arg(py(archive))));
        const Result result = extract(archive, dest);
        QVERIFY2(result.success, qPrintable(result.error));
        for (const QString &name : stale)
            QVERIFY2(!QFileInfo::exists(dest + "/" + name), qPrintable(name));
        for (const QString &name : kept)
            QVERIFY2(QFileInfo::exists(dest + "/" + name), qPrintable(name));
        QCOMPARE(read(dest + "/cam1/1_20240105_143300.kwvideo"), QByteArray("whole"));
    }

    // A process of another pid namespace on the same machine (a container, a
    // sandbox) numbers its processes apart: its pid, dead here, is alive
    // there. Its side files stay while it lives.
    void new_files_of_another_pid_namespace_stay()
    {
        if (QStandardPaths::findExecutable("unshare").isEmpty())
            QSKIP("no unshare here");
        TempHome home;
        const QString dest = home.root() + "/dest";
        QVERIFY(QDir().mkpath(dest + "/cam1"));
        // The helper's pid there is one no process has here.
        const pid_t chosen = 77777;
        if (::kill(chosen, 0) == 0 || errno != ESRCH)
            QSKIP("the pid is taken here");
        QProcess helper;
        helper.start("unshare", {"--user", "--map-root-user", "--pid", "--fork", "--mount-proc", "sh", "-c",
                                 "echo $(($1 - 1)) > /proc/sys/kernel/ns_last_pid && \"$0\"",
                                 QCoreApplication::applicationDirPath() + "/side_file_mark",
                                 QString::number(chosen)});
        const auto ending = qScopeGuard([&] {
            helper.closeWriteChannel();
            if (!helper.waitForFinished(10000))
                helper.kill();
            helper.waitForFinished(5000);
        });
        if (!helper.waitForStarted(5000))
            QSKIP("unshare does not start");
        QByteArray mark;
        QElapsedTimer waited;
        waited.start();
        while (!mark.endsWith('\n') && helper.state() == QProcess::Running && waited.elapsed() < 30000) {
            helper.waitForReadyRead(1000);
            mark += helper.readAllStandardOutput();
        }
        mark = mark.trimmed();
        if (mark.isEmpty())
            QSKIP(qPrintable("no pid namespace here: " + helper.readAllStandardError()));
        const QList<QByteArray> parts = mark.split('-');
        QCOMPARE(parts.size(), 3);
        const pid_t there = pid_t(parts.at(1).toInt());
        if (there != chosen)
            QSKIP("the pid cannot be chosen there");
        const QString name = "cam1/.1_20240105_143200.kwvideo.part-" + QString::fromUtf8(mark) + "9f3a";
        {
            QFile file(dest + "/" + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(1000, 'p'));
        }
        const QString archive = home.root() + "/job.kwtar";
        QVERIFY(python(QStringLiteral("import tarfile, io\n"
                                      "t = tarfile.open(%1, 'w:gz')\n"
                                      "i = tarfile.TarInfo('cam1/1_20240105_143300.kwvideo'); i.size = 5\n"
                                      "t.addfile(i, io.BytesIO(b'whole'))\n"
                                      "t.close()\n").arg(py(archive))));
        const Result result = extract(archive, dest);
        QVERIFY2(result.success, qPrintable(result.error));
        QVERIFY2(helper.state() == QProcess::Running, "the helper ended before the sweep");
        QVERIFY2(QFileInfo::exists(dest + "/" + name), qPrintable(name));
    }

    // Names that are not UTF-8 and that the archive cannot convert would
    // come out alike (their odd bytes replaced): the second would silently
    // replace the first. The first such name is refused with its reason.
    void a_name_that_does_not_convert_is_refused()
    {
        TempHome home;
        const QString dest = home.root() + "/dest";
        QVERIFY(QDir().mkpath(dest));
        const QString archive = home.root() + "/job.kwtar";
        QVERIFY(python(QStringLiteral("import tarfile, io\n"
                                      "t = tarfile.open(%1, 'w', format=tarfile.GNU_FORMAT, encoding='latin-1')\n"
                                      "for name, data in (('cam1/ok.kwvideo', b'fine'), ('cam1/\\xe9.kwvideo', b'first'), ('cam1/\\xe8.kwvideo', b'second')):\n"
                                      "    i = tarfile.TarInfo(name); i.size = len(data); t.addfile(i, io.BytesIO(data))\n"
                                      "t.close()\n").arg(py(archive))));
        const Result result = extract(archive, dest);
        QVERIFY(!result.success);
        QVERIFY2(result.error.startsWith("Entrée refusée (nom non convertible) : cam1/"), qPrintable(result.error));
        QCOMPARE(files_below(dest), QStringList({"cam1/ok.kwvideo"}));
        QCOMPARE(result.hashed.keys(), QStringList({dest + "/cam1/ok.kwvideo"}));
        QVERIFY(QFile::exists(archive));
    }

    // A re-extraction killed midway, its archive never fetched again: the
    // day's journal holds no digest the disk contradicts, and the integrity
    // check calls no genuine file altered. Started again, the extraction
    // records every file. The kill lands inside the fourth file, written past
    // the process's file size limit.
    void a_killed_re_extraction_leaves_no_digest_the_disk_contradicts_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("tar") << "w";
        QTest::newRow("gzip'd tar") << "w:gz";
    }
    void a_killed_re_extraction_leaves_no_digest_the_disk_contradicts()
    {
        QFETCH(QString, mode);
        TempHome home;
        const QString folder = home.root() + "/job/2024-01-05/150000";
        QVERIFY(QDir().mkpath(folder));
        const QString archive = folder + "/1_cam_20240105_150000.kwtar";
        const QString day = folder + "/ostrel_ab-12/2024-01-05";
        const QString helper = QCoreApplication::applicationDirPath() + "/extract_into_journal";
        // Five recordings of `seed`; the fourth of `big` bytes when given.
        const auto make = [&](const QString &seed, int big) {
            return python(QStringLiteral("import tarfile, io\n"
                                         "t = tarfile.open(%1, %2)\n"
                                         "for i in range(5):\n"
                                         "    data = (b'\\0' * %4) if (i == 3 and %4) else ('%3 %d ' % i).encode() * 300\n"
                                         "    e = tarfile.TarInfo('ostrel_ab-12/2024-01-05/150000/%d_20240105_150000.kwvideo' % (i + 1))\n"
                                         "    e.size = len(data)\n"
                                         "    t.addfile(e, io.BytesIO(data))\n"
                                         "t.close()\n")
                              .arg(py(archive), py(mode), seed)
                              .arg(big));
        };
        const auto run = [&](const QStringList &args, QProcess::ExitStatus *status) {
            QProcess extraction;
            extraction.start(helper, args);
            if (!extraction.waitForFinished(120000)) {
                extraction.kill();
                extraction.waitForFinished(5000);
                return false;
            }
            *status = extraction.exitStatus();
            return extraction.exitStatus() == QProcess::CrashExit || extraction.exitCode() == 0;
        };
        // Records whose digest is not that of the file on disk, and how many
        // files the integrity check calls altered.
        const auto contradicted = [&] {
            QStringList wrong;
            for (const QJsonValue &value : JSONparser().get_json_array(day + "/hash.json")) {
                const QString path = value.toObject().value("absolutepath").toString();
                if (value.toObject().value("sha256").toString() != Digest::hexFile(path))
                    wrong.append(path);
            }
            return wrong;
        };
        const auto check = [&](int *altered) {
            IntegrityCheck integrity(day);
            bool verdict = false;
            QObject::connect(&integrity, &IntegrityCheck::end_check_file, &integrity,
                             [altered](const QString &, bool ok) { *altered += ok ? 0 : 1; }, Qt::DirectConnection);
            QObject::connect(&integrity, &IntegrityCheck::end_check, &integrity, [&](bool ok) { verdict = ok; },
                             Qt::DirectConnection);
            integrity.start();
            return integrity.wait(60000) && verdict;
        };

        QVERIFY(make("first", 0));
        QProcess::ExitStatus status = QProcess::NormalExit;
        QVERIFY(run({archive}, &status));
        QCOMPARE(status, QProcess::NormalExit);
        QCOMPARE(JSONparser().get_json_array(day + "/hash.json").size(), 5);
        int altered = 0;
        QVERIFY(check(&altered));

        // The same names again, other bytes; killed in the fourth file.
        QVERIFY(make("second", 3 << 20));
        QVERIFY(run({archive, QString::number(1 << 20)}, &status));
        QCOMPARE(status, QProcess::CrashExit);
        for (int i = 0; i < 3; ++i) {
            QFile file(day + QStringLiteral("/150000/%1_20240105_150000.kwvideo").arg(i + 1));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QStringLiteral("second %1 ").arg(i).toUtf8().repeated(300));
        }
        QVERIFY(QFile::exists(archive));
        QCOMPARE(contradicted(), QStringList());
        altered = 0;
        check(&altered);
        QCOMPARE(altered, 0);

        // Started again, it records what it unpacked.
        QVERIFY(run({archive}, &status));
        QCOMPARE(status, QProcess::NormalExit);
        QVERIFY(!QFile::exists(archive));
        QCOMPARE(JSONparser().get_json_array(day + "/hash.json").size(), 5);
        QCOMPARE(contradicted(), QStringList());
        QVERIFY(check(&altered));
        QCOMPARE(altered, 0);
    }

    void an_archive_already_removed_is_no_failure()
    {
        TempHome home;
        const QString dest = home.root() + "/dest";
        QVERIFY(QDir().mkpath(dest));
        const QString archive = dest + "/job.kwtar";
        QVERIFY(make_videos_archive(archive, 16));
        QThread thread;
        ArchiveExtractor extractor(archive, dest);
        extractor.setRemoveArchive(true);
        extractor.moveToThread(&thread);
        QAtomicInt ended(0);
        QAtomicInt success(0);
        QObject::connect(&thread, &QThread::started, &extractor, &ArchiveExtractor::startExtraction);
        QObject::connect(&extractor, &ArchiveExtractor::extractionFinished, &extractor,
                         [&](bool ok) {
                             success = ok ? 1 : 0;
                             ended = 1;
                             thread.quit();
                         },
                         Qt::DirectConnection);
        thread.start();
        // The twin removes it once this one has it open and is unpacking.
        QElapsedTimer waited;
        waited.start();
        while (!QFileInfo::exists(dest + "/cam1") && waited.elapsed() < 20000)
            QThread::msleep(1);
        const bool removed_by_twin = QFile::remove(archive);
        QVERIFY(thread.wait(60000));
        extractor.moveToThread(QThread::currentThread());
        QVERIFY(removed_by_twin);
        QCOMPARE(ended.loadRelaxed(), 1);
        QVERIFY2(success.loadRelaxed() == 1, qPrintable(extractor.errorString()));
        QCOMPARE(files_below(dest).size(), 16);
        QCOMPARE(leftovers(dest), QStringList());
    }
};

OSTREL_TEST(TestArchiveExtract)
#include "tst_archive_extract.moc"
