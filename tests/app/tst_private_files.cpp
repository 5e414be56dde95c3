#include "app/Main.h"
#include "app/OwnerOnlyFile.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"
#include "support/TestRegistry.h"
#include "transmission/KW_Transcode_log.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <sys/stat.h>

using ostrel::test::TempHome;

namespace {
// The permission bits of `path` itself (a link is not followed).
int mode_of(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

void make(const QString &path, int mode, bool folder = false)
{
    if (folder) {
        QVERIFY(QDir().mkpath(path));
    } else {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{}");
    }
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
}
} // namespace

// Files an earlier version left readable by others are made owner-only
// once at start; what this version writes there is owner-only from the
// first byte.
class TestPrivateFiles : public QObject
{
    Q_OBJECT
private slots:
    void files_left_readable_are_tightened_at_start()
    {
        TempHome home;
        QVERIFY(home.isValid());
        const QString data = home.dataFolder();
        const QString transmission = data + "/KWTRANSMISSION_FILES";
        const QString work = transmission + "/ab12cd";
        const QString crash = data + "/crash_reports";
        const QString outside = home.path("shared.txt");
        make(transmission, 0755, true);
        make(transmission + "/.transmission_log.json", 0644);
        make(transmission + "/.transmission_log.json.lock", 0644);
        make(work, 0755, true);
        make(work + "/kwlogfile.log", 0644);
        make(work + "/minute.kwvideo", 0640);
        make(crash, 0755, true);
        make(crash + "/reports", 0755, true);
        make(crash + "/reports/old.dmp", 0644);
        make(crash + "/metrics", 0775, true);
        // A file of the user's elsewhere, linked from inside: neither it nor
        // the link is touched.
        make(outside, 0644);
        QVERIFY(QFile::link(outside, crash + "/reports/elsewhere.dmp"));
        QVERIFY(QFile::link(home.home(), transmission + "/home-link"));
        make(home.path("other-folder"), 0755, true);

        prepareUserFiles();

        for (const QString &folder : {transmission, work, crash, crash + "/reports", crash + "/metrics"})
            QVERIFY2(mode_of(folder) == 0700, qPrintable(folder + " " + QString::number(mode_of(folder), 8)));
        for (const QString &file : {transmission + "/.transmission_log.json", transmission + "/.transmission_log.json.lock",
                                    work + "/kwlogfile.log", work + "/minute.kwvideo", crash + "/reports/old.dmp"})
            QVERIFY2(mode_of(file) == 0600, qPrintable(file + " " + QString::number(mode_of(file), 8)));
        QCOMPARE(mode_of(outside), 0644);
        QCOMPARE(mode_of(home.path("other-folder")), 0755);
        QVERIFY(QFileInfo(crash + "/reports/elsewhere.dmp").isSymLink());

        // Written again by this version: still owner-only.
        KW_Transcode_log::write_log(work, QStringLiteral("minute sent"));
        QCOMPARE(mode_of(work + "/kwlogfile.log"), 0600);
    }

    // A crash folder that cannot be made (a file in its way, another
    // user's folder): said, never taken as made owner-only.
    void a_crash_folder_not_made_is_said()
    {
        TempHome home;
        QVERIFY(home.isValid());
        make(home.dataFolder() + "/crash_reports", 0644);
        ostrel::test::LogCapture logged;
        startCrashHandler();
        QVERIFY(logged.contains("[WARN] MAIN :: crash folder not made owner-only :: "));
        QVERIFY(QFileInfo(home.dataFolder() + "/crash_reports").isFile());
    }

    void what_this_version_makes_is_owner_only()
    {
        TempHome home;
        QVERIFY(home.isValid());
        const QString work = home.path("transmission-work");
        QVERIFY(QDir().mkpath(work));
        KW_Transcode_log::write_log(work, QStringLiteral("first line"));
        QCOMPARE(mode_of(work + "/kwlogfile.log"), 0600);
        // A link planted at the text log's name is not written through.
        const QString target = home.path("target.txt");
        make(target, 0644);
        QVERIFY(QDir().mkpath(work + "/linked"));
        QVERIFY(QFile::link(target, work + "/linked/kwlogfile.log"));
        KW_Transcode_log::write_log(work + "/linked", QStringLiteral("not through the link"));
        QFile read(target);
        QVERIFY(read.open(QIODevice::ReadOnly));
        QCOMPARE(read.readAll(), QByteArray("{}"));

        QCOMPARE(OwnerOnlyFile::make_private_folder(home.path("a/b/c")), 0);
        QCOMPARE(mode_of(home.path("a/b/c")), 0700);
        QVERIFY(KW_Transcode_log::make_transmission_folder());
        QCOMPARE(mode_of(KW_Transcode_log::transmission_folder()), 0700);
    }
};

OSTREL_TEST(TestPrivateFiles)
#include "tst_private_files.moc"
