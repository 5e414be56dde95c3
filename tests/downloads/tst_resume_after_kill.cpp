#include "BuildSecrets.h"
#include "app/Digest.h"
#include "downloads/DownloadFileEntry.h"
#include "downloads/KWDownload_log.h"
#include "downloads/SideFileMark.h"
#include "export/WorkingFile.h"
#include "DownloadTestFiles.h"
#include "support/MediaFixtures.h"
#include "support/TempHome.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"
#include "support/RunningProgram.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QtTest>

#include <csignal>
#include <limits>

#include <sys/types.h>

using namespace ostrel::test;
using namespace ostrel::test::downloads;

namespace {

QByteArray file_body(int index)
{
    QByteArray data(240 * 1024, '\0');
    for (int i = 0; i < data.size(); ++i)
        data[i] = char((i * (index + 3)) & 0xff);
    return data;
}

} // namespace

// The real program killed in the middle of a job and started again: the
// journal takes the job up where it stood, no file is lost, none is fetched
// into two copies, and a file that failed its check is never recorded.
class TestResumeAfterKill : public QObject
{
    Q_OBJECT

private slots:
    void a_killed_job_resumes_at_the_next_start()
    {
        TempHome home;
        TestHttpServer server;
        QVERIFY(server.listen());
        const int count = 8;
        const int bad = 5; // served with another file's digest
        const QString job = home.root() + "/job";
        const QString day = job + "/2024-01-05";
        QVERIFY(QDir().mkpath(day + "/143200"));
        QList<DownloadFileEntry> entries;
        for (int i = 0; i < count; ++i) {
            const QByteArray body = file_body(i);
            QList<QByteArray> pieces;
            for (int p = 0; p < 4; ++p)
                pieces.append(body.mid(p * body.size() / 4, body.size() / 4));
            // Slow enough for the kill to land inside the job.
            HttpReply reply = HttpReply::slow(pieces, 120);
            reply.setHeader("Content-Digest",
                            "sha-256=" + Digest::hexHash(i == bad ? file_body(0) : body).toLatin1());
            server.on("GET", QStringLiteral("/dl/%1").arg(i), reply);
            DownloadFileEntry entry;
            entry.set_file_name(QStringLiteral("1_20240105_1432%1.kwvideo").arg(i, 2, 10, QLatin1Char('0')));
            entry.set_file_size(QStringLiteral("240"));
            entry.set_file_url(server.urlString(QStringLiteral("/dl/%1?x=1").arg(i)));
            entry.set_absolute_path(day + "/143200/" + entry.file_name());
            entry.set_archive_path(job);
            entry.set_date(QStringLiteral("2024-01-05"));
            entry.set_time(QStringLiteral("143200"));
            entries.append(entry);
        }
        // The job as a first run left it in the journal.
        KWDownload_log::register_files(entries);

        {
            RunningProgram first(home.home());
            // Killed once a few files are fetched and the first of them
            // recorded (the records go together, about once a second).
            QVERIFY2(waitUntil([&] { return server.requestCount() >= 4 && KWDownload_log::downloading_keys().size() < count; },
                               60000),
                     qPrintable(first.logText().right(3000)));
            first.process().kill();
            QVERIFY(first.process().waitForFinished(10000));
        }
        const QStringList left = KWDownload_log::downloading_keys();
        QVERIFY2(left.size() >= count - 4 && left.size() < count, qPrintable(left.join('\n')));
        // What each file had been asked before the kill: finished ones once,
        // the one cut by the kill once, the rest not yet.
        QList<int> before;
        for (int i = 0; i < count; ++i)
            before.append(server.requestCount(QStringLiteral("/dl/%1").arg(i)));

        {
            RunningProgram second(home.home());
            QVERIFY2(waitUntil([&] { return KWDownload_log::downloading_keys().isEmpty(); }, 90000),
                     qPrintable(second.logText().right(3000)));
            QVERIFY(second.waitForLog("[INFO] Download Multi Items Presentation ::finished :: downloadInfoLabel :: ",
                                      30000));
        }

        // Every file once, whole, under its own name; the refused one absent;
        // no side file left.
        QStringList expected;
        for (int i = 0; i < count; ++i) {
            const QString path = entries.at(i).absolute_path();
            if (i == bad) {
                QVERIFY(!QFile::exists(path));
                continue;
            }
            QFile file(path);
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
            QCOMPARE(file.readAll(), file_body(i));
            expected.append("2024-01-05/143200/" + entries.at(i).file_name());
        }
        expected.append("2024-01-05/hash.json");
        expected.sort();
        QStringList found;
        QDirIterator it(job, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            found.append(QDir(job).relativeFilePath(it.next()));
        found.sort();
        QCOMPARE(found, expected);

        const QJsonArray records = hash_journal(day + "/hash.json");
        QSet<QString> paths;
        for (const QJsonValue &value : records) {
            const QString path = value.toObject().value("absolutepath").toString();
            QVERIFY(!paths.contains(path));
            paths.insert(path);
            QVERIFY(path != entries.at(bad).absolute_path());
            QCOMPARE(value.toObject().value("sha256").toString(), Digest::hexFile(path));
        }
        QCOMPARE(records.size(), count - 1);
        // A file finished before the kill is never fetched again; the second
        // run fetches each file left once, the one cut by the kill included.
        for (int i = 0; i < count; ++i) {
            const int asked = server.requestCount(QStringLiteral("/dl/%1").arg(i));
            const bool finished_before = !left.contains(entries.at(i).absolute_path());
            if (finished_before)
                QVERIFY2(before.at(i) == 1 && asked == 1, qPrintable(QStringLiteral("file %1 asked %2 times").arg(i).arg(asked)));
            else
                QVERIFY2(asked == before.at(i) + 1, qPrintable(QStringLiteral("file %1 asked %2 times").arg(i).arg(asked)));
        }
    }

    // A row of the downloads panel killed while it writes (or cut by a quit
    // that could not wait for a slow disk) leaves its working name beside
    // the user's file. The next start removes those of processes that are
    // gone from the download folder and from the folders of the downloads
    // the journal holds; a running process's stay, as does the user's file.
    void the_next_start_sweeps_what_a_killed_download_left()
    {
        TempHome home;
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("GET", "/kwdata/jour.kwvideo", HttpReply::ok(file_body(1), "application/octet-stream"));
        const QString downloads = home.home() + "/Downloads";
        const QString stick = home.root() + "/cle/exports";
        QVERIFY(QDir().mkpath(downloads) && QDir().mkpath(stick));
        const QString gone = QString::number(std::numeric_limits<pid_t>::max());
        const auto left_by = [](const QString &folder, const QString &name, const QString &pid) {
            const QString path = folder + "/." + name + "." + SideFileMark::host() + "-" + pid + "-9f3a0b1c.part";
            QFile file(path);
            return file.open(QIODevice::WriteOnly) && file.write(file_body(2)) > 0 ? path : QString();
        };
        const QString in_downloads = left_by(downloads, "Portail.kwvideo", gone);
        const QString in_recorded = left_by(stick, "jour.kwvideo", gone);
        QVERIFY(QDir().mkpath(downloads + "/Quai"));
        const QString below = left_by(downloads + "/Quai", "jour.kwvideo", gone);
        QVERIFY(!in_downloads.isEmpty() && !in_recorded.isEmpty() && !below.isEmpty());
        // This test's own, a process still running: another program's work.
        const QString running = WorkingFile::create_beside(downloads + "/Quai.kwvideo");
        QVERIFY(!running.isEmpty());
        const QString users = downloads + "/Portail.kwvideo";
        {
            QFile older(users);
            QVERIFY(older.open(QIODevice::WriteOnly));
            older.write("copie précédente");
        }
        // The killed run's download, still in the journal (resumed at this start).
        KWDownload_log::add("jour.kwvideo", "n/a", server.urlString("/kwdata/jour.kwvideo"), stick + "/jour.kwvideo");

        RunningProgram program(home.home());
        const QString removed = QStringLiteral("left by a process that is gone, removed :: ");
        QVERIFY2(program.waitForLog(removed + in_downloads), qPrintable(program.logText().right(3000)));
        QVERIFY2(program.waitForLog(removed + in_recorded), qPrintable(program.logText().right(3000)));
        QVERIFY(!QFile::exists(in_downloads));
        QVERIFY(!QFile::exists(in_recorded));
        QVERIFY(QFile::exists(running));
        QFile older(users);
        QVERIFY(older.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(older.readAll()), QStringLiteral("copie précédente"));
        // Never below a download folder.
        QVERIFY(QFile::exists(below));
        QCOMPARE(::kill(pid_t(program.process().processId()), SIGTERM), 0);
        QVERIFY(program.process().waitForFinished(30000));
        QCOMPARE(program.process().exitCode(), 0);
        QFile::remove(running);
    }
};

OSTREL_TEST(TestResumeAfterKill)
#include "tst_resume_after_kill.moc"
