/*
 * Checks the enciphered journal that lists the recorded files of one camera and day, through
 * single and grouped writes, competing writers, killed writers, damaged journals and vanished
 * disks. Each record goes from a file entry through the parser into hash.json in the day folder,
 * and the tests read it back with the parser or decipher the file to compare its bytes. A write
 * takes a hidden lock file beside the journal, reads the old records, and puts a complete new file
 * in place by renaming. The tests with several processes need the helper program
 * appdata_journal_writer beside the test binary. Helpers that hold a lock print a line once they
 * have it, and the test must wait for that line before it goes on.
 */
#include "app/Encrypt.h"
#include "app/HashJournalLock.h"
#include "app/JSONparser.h"
#include "support/LogCapture.h"
#include "support/SmallDisk.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>

#include <csignal>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Builds the usual layout: camera "/cam", day "2026-12-16", hour "1" and name "f" give
// "/cam/2026-12-16/1/f". No file is created. A test that wants the file elsewhere sets the
// absolute path afterwards, while the journal's place still follows from the camera and the day.
DownloadFileEntry entry_for(const QString &camera, const QString &day, const QString &hour, const QString &name,
                            const QString &sha = QString(64, QLatin1Char('0')))
{
    DownloadFileEntry e;
    e.set_archive_path(camera);
    e.set_date(day);
    e.set_time(hour);
    e.set_file_name(name);
    e.set_absolute_path(camera + '/' + day + '/' + hour + '/' + name);
    e.set_sha256(sha);
    return e;
}

// Keeps the order of the journal, which the tests rely on. A missing or unreadable journal gives
// an empty list, so an expected list of names also proves that it could be read.
QStringList recorded_files(const QString &journal)
{
    QStringList names;
    for (const QJsonValue &v : JSONparser().get_json_array(journal))
        names << v.toObject().value("file").toString();
    return names;
}

} // namespace

class TestHashJournal : public QObject
{
    Q_OBJECT
private slots:
    // Neither the camera folder nor the recorded file exists beforehand: the call makes the day
    // folder itself, and recording a single entry does not require its file to be there.
    void first_file_creates_the_day_journal()
    {
        QTemporaryDir dir;
        const QString camera = dir.filePath("ostrel_cam1");
        const DownloadFileEntry e = entry_for(camera, "2026-12-16", "130000", "rec.kwvideo", "ab12");
        QVERIFY(JSONparser().log_file_hash(e));
        const QString journal = camera + "/2026-12-16/hash.json";
        QCOMPARE(JSONparser::hash_journal_path(e), journal);
        // The file on disk is enciphered, so it is deciphered here to compare the exact text:
        // compact JSON with its keys in alphabetical order and a path relative to the day folder.
        const QByteArray plain = Encrypt().decrypt_file(journal);
        const QByteArray expected = "[{\"absolutepath\":\"" + e.absolute_path().toUtf8()
            + "\",\"date\":\"2026-12-16\",\"file\":\"rec.kwvideo\",\"path\":\"130000/rec.kwvideo\","
              "\"sha256\":\"ab12\",\"time\":\"130000\"}]";
        QCOMPARE(plain, expected);
    }

    void recording_a_file_again_moves_it_to_the_end()
    {
        QTemporaryDir dir;
        const QString camera = dir.filePath("cam");
        JSONparser parser;
        QVERIFY(parser.log_file_hash(entry_for(camera, "2026-12-16", "100000", "a.kwvideo", "old")));
        QVERIFY(parser.log_file_hash(entry_for(camera, "2026-12-16", "100000", "b.kwvideo")));
        // Started after the first two writes, so the single message counted below belongs to the
        // repeated file.
        ostrel::test::LogCapture logged;
        QVERIFY(parser.log_file_hash(entry_for(camera, "2026-12-16", "100000", "a.kwvideo", "new")));
        QCOMPARE(logged.count("[INFO] JSONparser :: log file hash :: already contain file "), 1);
        const QJsonArray records = parser.get_json_array(camera + "/2026-12-16/hash.json");
        // The journal held a, b. The old record of a is taken out and the new one added last,
        // giving b, a with one record for each name.
        QCOMPARE(recorded_files(camera + "/2026-12-16/hash.json"), (QStringList{"b.kwvideo", "a.kwvideo"}));
        QCOMPARE(records.last().toObject().value("sha256").toString(), QStringLiteral("new"));
    }

    // Files of two days in one call: one write of each day's journal, an
    // older record of a name replaced in place of a second one, and a file
    // no longer the one under its name left out, its older record kept.
    void many_files_are_recorded_in_one_write_of_each_day()
    {
        QTemporaryDir dir;
        const QString camera = dir.filePath("cam");
        JSONparser parser;
        // The day starts with two records, a then gone. One will be replaced, and the other must
        // survive because its file no longer matches.
        QVERIFY(parser.log_file_hash(entry_for(camera, "2026-12-16", "100000", "a.kwvideo", "old a")));
        QVERIFY(parser.log_file_hash(entry_for(camera, "2026-12-16", "100000", "gone.kwvideo", "old gone")));
        QList<JSONparser::WrittenFile> files;
        for (const auto &[day, name] : {std::pair{"2026-12-16", "b.kwvideo"}, {"2026-12-17", "c.kwvideo"},
                                        {"2026-12-16", "a.kwvideo"}, {"2026-12-16", "gone.kwvideo"}}) {
            const DownloadFileEntry e = entry_for(camera, day, "100000", name, QStringLiteral("new ") + name);
            QVERIFY(QDir().mkpath(QFileInfo(e.absolute_path()).path()));
            QFile f(e.absolute_path());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.close();
            // Device and inode numbers together name the file itself, not its path. They are noted
            // right after the writing, so that a later stat of the same path can tell whether
            // another file has taken its place.
            struct stat st = {};
            QVERIFY(::stat(QFile::encodeName(e.absolute_path()).constData(), &st) == 0);
            files.append({e, quint64(st.st_dev), quint64(st.st_ino)});
        }
        // Another file took the name since it was written.
        // (the older file kept under another name, so that its inode is not
        // the one the new file gets)
        const QString gone = files.last().entry.absolute_path();
        QVERIFY(::link(QFile::encodeName(gone).constData(), QFile::encodeName(dir.filePath("kept")).constData()) == 0);
        QFile other(gone + ".other");
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.close();
        // Renaming over the name puts a different inode under it, so the numbers noted for this
        // file no longer match what the path leads to.
        QVERIFY(::rename(QFile::encodeName(gone + ".other").constData(), QFile::encodeName(gone).constData()) == 0);

        ostrel::test::LogCapture logged;
        QStringList unwritten;
        QVERIFY(parser.log_file_hashes(files, &unwritten));
        QVERIFY(unwritten.isEmpty());
        // Four files were given but only two days, and each day is written once. A write for each
        // file would log more of these lines.
        QCOMPARE(logged.count("[INFO] JSONparser :: log file hashes :: "), 2);
        // Only a.kwvideo counts as already there. The replaced file is dropped before its older
        // record is touched.
        QCOMPARE(logged.count("[INFO] JSONparser :: log file hash :: already contain file "), 1);
        QCOMPARE(logged.count("[INFO] JSONparser :: log file hash :: file replaced since written, not recorded: " + gone), 1);
        const QString first = camera + "/2026-12-16/hash.json";
        // From a, gone: b is added, then a is taken out and added last, leaving gone, b, a. The
        // kept record still has its old hash, while a has the new one.
        QCOMPARE(recorded_files(first), (QStringList{"gone.kwvideo", "b.kwvideo", "a.kwvideo"}));
        const QJsonArray records = parser.get_json_array(first);
        QCOMPARE(records.at(0).toObject().value("sha256").toString(), QStringLiteral("old gone"));
        QCOMPARE(records.at(2).toObject().value("sha256").toString(), QStringLiteral("new a.kwvideo"));
        QCOMPARE(recorded_files(camera + "/2026-12-17/hash.json"), QStringList{"c.kwvideo"});

        // A day whose folder cannot be made is told, the others written.
        QFile blocker(dir.filePath("blocked"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // No file can exist below a plain file, so the first item has no real device or inode to
        // give. The second is b.kwvideo, whose day can still be written.
        files = {{entry_for(dir.filePath("blocked"), "2026-12-16", "1", "x"), 0, 0}, files.first()};
        unwritten.clear();
        // One failed day makes the whole call return false, though the other day is written. The
        // list of unwritten journals tells the caller which files to deal with again.
        QVERIFY(!parser.log_file_hashes(files, &unwritten));
        QCOMPARE(unwritten, QStringList{dir.filePath("blocked") + "/2026-12-16/hash.json"});
        // Recording b once more moved it behind a: gone, b, a became gone, a, b. This proves that
        // the second day was written after the first had failed.
        QCOMPARE(recorded_files(first), (QStringList{"gone.kwvideo", "a.kwvideo", "b.kwvideo"}));
    }

    // The day folder is cut from the front of a path that lies inside it. A path anywhere else,
    // even under another day of the same camera, is stored in full, so it can still be found.
    void path_below_the_day_folder_data()
    {
        QTest::addColumn<QString>("absolute");
        QTest::addColumn<QString>("path");
        QTest::newRow("inside the day") << "{cam}/2026-12-16/090000/x.kwvideo" << "090000/x.kwvideo";
        QTest::newRow("elsewhere") << "/elsewhere/x.kwvideo" << "/elsewhere/x.kwvideo";
        QTest::newRow("other day") << "{cam}/2026-12-15/090000/x.kwvideo" << "{cam}/2026-12-15/090000/x.kwvideo";
    }
    void path_below_the_day_folder()
    {
        QFETCH(QString, absolute);
        QFETCH(QString, path);
        QTemporaryDir dir;
        const QString camera = dir.filePath("cam");
        DownloadFileEntry e = entry_for(camera, "2026-12-16", "090000", "x.kwvideo");
        e.set_absolute_path(absolute.replace("{cam}", camera));
        QVERIFY(JSONparser().log_file_hash(e));
        const QJsonArray records = JSONparser().get_json_array(JSONparser::hash_journal_path(e));
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.at(0).toObject().value("path").toString(), path.replace("{cam}", camera));
    }

    // The lock is a hidden file beside the journal while a writer holds it,
    // and nothing is left of it in the user's day folder once it is let go.
    void the_lock_is_a_hidden_file_beside_the_journal_while_held()
    {
        QCOMPARE(JSONparser::hash_lock_file_path("/rec/cam/2026-12-16/hash.json"),
                 QStringLiteral("/rec/cam/2026-12-16/.hash.json.lock"));

        QTemporaryDir dir;
        const QString day = dir.filePath("cam") + "/2026-12-16";
        QVERIFY(QDir().mkpath(day));
        {
            // The inner block ends the life of both locks, and letting go happens in the
            // destructor. The check after the block depends on that.
            HashJournalLock lock(day + "/hash.json");
            QVERIFY(lock.acquire(0));
            QVERIFY(QFileInfo::exists(day + "/.hash.json.lock"));
            // A second writer meets it.
            HashJournalLock other(day + "/hash.json");
            // Both objects live in one process and one thread, so the lock belongs to the object
            // that took it. A lock owned by the process as a whole would let the second one in. A
            // wait of 0 makes it give up at once.
            QVERIFY(!other.acquire(0));
        }
        QVERIFY(!QFileInfo::exists(day + "/.hash.json.lock"));
        QVERIFY(JSONparser().log_file_hash(entry_for(dir.filePath("cam"), "2026-12-16", "1", "f")));
        // Hidden and system entries are listed too, as a forgotten lock or temporary file would
        // start with a dot and escape a plain listing.
        QCOMPARE(QDir(day).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{"hash.json"});
    }

    // A writer that waited on a lock file its holder removed takes the one
    // under the name, never the removed one: a writer coming after the
    // release never holds at the same time as it.
    void a_lock_let_go_is_never_held_twice()
    {
        QTemporaryDir dir;
        const QString journal = dir.filePath("hash.json");
        // Held through a pointer so that it can be let go at a chosen moment, once the second
        // thread is waiting.
        auto first = std::make_unique<HashJournalLock>(journal);
        QVERIFY(first->acquire(0));
        std::atomic<bool> second_held{false};
        std::atomic<bool> third_held{false};
        // Counts the times a thread saw the other's flag up while it held the lock itself. It must
        // stay 0.
        std::atomic<int> both{0};
        std::unique_ptr<QThread> second(QThread::create([&] {
            HashJournalLock lock(journal);
            if (lock.acquire(10000, 5)) {
                second_held = true;
                both += third_held ? 1 : 0;
                // Holding for 400 ms leaves the third thread, which holds for 100, ample time to
                // get in if the lock failed. It might then enter and leave between the second's
                // two looks, say from 10 to 110 ms, so the third looks at the second's flag as
                // well.
                QThread::msleep(400);
                both += third_held ? 1 : 0;
                // Lowered while the lock is still held, since the lock goes at the end of the
                // block. Lowered afterwards, it could be seen by the next rightful holder and
                // counted as an overlap.
                second_held = false;
            }
        }));
        std::unique_ptr<QThread> third(QThread::create([&] {
            HashJournalLock lock(journal);
            if (lock.acquire(10000, 5)) {
                third_held = true;
                both += second_held ? 1 : 0;
                QThread::msleep(100);
                both += second_held ? 1 : 0;
                third_held = false;
            }
        }));
        second->start();
        QTest::qWait(50); // the second waits on the first holder's file
        first.reset();
        // The third thread starts only once the second truly holds, as it has to come after the
        // first release. Started earlier, it could simply take the lock first.
        QVERIFY(ostrel::test::waitUntil([&] { return second_held.load(); }, 5000));
        third->start();
        // Both threads use locals of this function by reference, so they have to end before it
        // does.
        QVERIFY(second->wait(20000));
        QVERIFY(third->wait(20000));
        QCOMPARE(both.load(), 0);
        QVERIFY(!QFileInfo::exists(HashJournalLock::lock_file_path(journal)));
    }

    // A write reads all records, adds one and replaces the file. Two writers that read the same
    // state would each lose the other's record, so 30 names can only come out if the lock covers
    // the whole round.
    void two_threads_on_one_day_keep_every_record()
    {
        QTemporaryDir dir;
        const QString camera = dir.filePath("cam");
        constexpr int perThread = 15;
        auto writer = [&](const QString &prefix) {
            // The inner lambda copies what it uses. The prefix is a reference to a temporary of
            // the call that makes the thread, and it is gone before the thread starts.
            return QThread::create([=] {
                JSONparser parser;
                for (int i = 0; i < perThread; ++i)
                    parser.log_file_hash(entry_for(camera, "2026-12-16", "120000", QStringLiteral("%1_%2").arg(prefix).arg(i)));
            });
        };
        std::unique_ptr<QThread> first(writer("t1")), second(writer("t2"));
        first->start();
        second->start();
        QVERIFY(first->wait(30000));
        QVERIFY(second->wait(30000));
        const QStringList names = recorded_files(camera + "/2026-12-16/hash.json");
        QCOMPARE(names.size(), 2 * perThread);
        for (int i = 0; i < perThread; ++i) {
            QVERIFY(names.contains(QStringLiteral("t1_%1").arg(i)));
            QVERIFY(names.contains(QStringLiteral("t2_%1").arg(i)));
        }
    }

    // The same promise between processes, where nothing in memory is shared and only the lock file
    // on disk keeps the writers apart.
    void two_processes_on_one_day_keep_every_record()
    {
        const QString program = QCoreApplication::applicationDirPath() + "/appdata_journal_writer";
        QVERIFY2(QFileInfo::exists(program), qPrintable(program));
        QTemporaryDir dir;
        const QString camera = dir.filePath("cam");
        constexpr int perProcess = 20;
        QProcess first, second;
        // The helper takes the camera, the day, the number of records and a prefix for the file
        // names. The prefix lets the records of the two writers be counted apart: 20 of each, 40
        // in all.
        first.start(program, {camera, "2026-12-16", QString::number(perProcess), "p1"});
        second.start(program, {camera, "2026-12-16", QString::number(perProcess), "p2"});
        QVERIFY(first.waitForFinished(60000));
        QVERIFY(second.waitForFinished(60000));
        QCOMPARE(first.exitCode(), 0);
        QCOMPARE(second.exitCode(), 0);
        const QStringList names = recorded_files(camera + "/2026-12-16/hash.json");
        QCOMPARE(names.size(), 2 * perProcess);
        QCOMPARE(names.filter("p1_").size(), perProcess);
        QCOMPARE(names.filter("p2_").size(), perProcess);
        QVERIFY(!QFileInfo::exists(JSONparser::hash_lock_file_path(camera + "/2026-12-16/hash.json")));
    }

    // The holder runs with a temporary folder of its own, as another user
    // writing the same shared recording tree does.
    void a_writer_gives_up_after_ten_seconds_on_a_lock_held_by_another_user()
    {
        QTemporaryDir dir;
        QTemporaryDir otherTemp;
        const QString camera = dir.filePath("cam");
        JSONparser parser;
        QVERIFY(parser.log_file_hash(entry_for(camera, "2026-12-16", "1", "kept")));
        const QString journal = camera + "/2026-12-16/hash.json";
        // The deciphered text is kept to show later that a writer which gave up changed nothing.
        const QByteArray before = Encrypt().decrypt_file(journal);

        QProcess holder;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Were the lock kept in the temporary folder, this holder would place it in a folder the
        // test's own writer does not look into, and the two would not meet. Only a lock beside the
        // journal stops the late writer.
        env.insert("TMPDIR", otherTemp.path());
        holder.setProcessEnvironment(env);
        holder.start(QCoreApplication::applicationDirPath() + "/appdata_journal_writer", {"--hold", journal});
        QVERIFY(holder.waitForReadyRead(10000));
        // The helper prints this once it has the lock. Going on before that would let the late
        // writer slip in first.
        QCOMPARE(holder.readLine().trimmed(), QByteArray("held"));

        ostrel::test::LogCapture logged;
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!parser.log_file_hash(entry_for(camera, "2026-12-16", "1", "late")));
        // The clock starts before the call and counts whole milliseconds, so one is allowed for
        // rounding. The upper limit shows that the writer does give up and does not wait on the
        // holder, which is still running.
        QVERIFY(timer.elapsed() >= 9999);
        QVERIFY(timer.elapsed() < 15000);
        const QStringList lines = logged.matching("[ERROR] JSONparser :: log file hash :: Timeout (");
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.first().contains(" ms) waiting for lock on: " + journal));
        // The late record is not there and the first one is: a timeout leaves the journal exactly
        // as it was.
        QCOMPARE(Encrypt().decrypt_file(journal), before);
        holder.kill();
        QVERIFY(holder.waitForFinished(5000));
    }

    // Writers killed at any moment, between write and rename too: whatever
    // they leave behind is hidden from the day's listing.
    void a_writer_killed_mid_write_leaves_only_hidden_files()
    {
        QTemporaryDir dir;
        const QString camera = dir.filePath("cam");
        const QString day = camera + "/2026-12-16";
        const QString program = QCoreApplication::applicationDirPath() + "/appdata_journal_writer";
        bool leftover = false;
        // A kill lands between the write and the rename only by chance, so up to 40 writers are
        // tried, ending at the first that leaves a temporary file. From the second on, each also
        // starts on the day folder the last one left behind.
        for (int attempt = 0; attempt < 40 && !leftover; ++attempt) {
            QProcess writer;
            // Far more records than can be written in the time allowed, so the writer is still in
            // its loop when it is killed.
            writer.start(program, {camera, "2026-12-16", "100000", QStringLiteral("k%1").arg(attempt)});
            QVERIFY(writer.waitForStarted(5000));
            // Let it write a few records, then cut it off anywhere in its loop.
            QVERIFY(ostrel::test::waitUntil([&] { return QFileInfo::exists(day + "/hash.json"); }, 10000));
            // Waits 20 to 79 ms, a different time each round, so that the cuts fall at different
            // points of the write.
            QTest::qWait(20 + QRandomGenerator::global()->bounded(60));
            ::kill(pid_t(writer.processId()), SIGKILL);
            QVERIFY(writer.waitForFinished(5000));
            // Hidden files are asked for here, where the temporary file is looked for, and left
            // out of the listing below, which shows what a user sees.
            leftover = !QDir(day).entryList({"*.tmp-*"}, QDir::Files | QDir::Hidden).isEmpty();
            const QStringList shown = QDir(day).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
            QVERIFY2(shown == QStringList{"hash.json"}, qPrintable(shown.join(", ")));
        }
        // Without a leftover the case was not met, so the test is skipped and claims nothing.
        if (!leftover)
            QSKIP("no writer was cut off between write and rename");
        // The rename swaps complete files, so after any kill the name leads to a whole journal,
        // either the old or the new one.
        QVERIFY(!JSONparser().get_json_array(day + "/hash.json").isEmpty());
    }

    void lock_of_a_writer_that_died_is_taken_over()
    {
        QTemporaryDir dir;
        const QString camera = dir.filePath("cam");
        const QString journal = camera + "/2026-12-16/hash.json";
        QProcess holder;
        // The day folder does not exist yet, so the helper has to make it before it can lock and
        // report.
        holder.start(QCoreApplication::applicationDirPath() + "/appdata_journal_writer", {"--hold", journal});
        QVERIFY(holder.waitForReadyRead(10000));
        QCOMPARE(holder.readLine().trimmed(), QByteArray("held"));
        // On Unix this sends SIGKILL, which lets no destructor run. The lock file therefore stays
        // behind, as checked next.
        holder.kill();
        QVERIFY(holder.waitForFinished(5000));
        QVERIFY(QFileInfo::exists(JSONparser::hash_lock_file_path(journal)));

        QElapsedTimer timer;
        timer.start();
        QVERIFY(JSONparser().log_file_hash(entry_for(camera, "2026-12-16", "1", "after")));
        // Well below the ten seconds a writer waits for a live holder. The lock file being there
        // is thus not enough to count as held: its holder has to be alive.
        QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
        // The dead helper only held the lock and wrote no record, so the new one stands alone.
        QCOMPARE(recorded_files(journal), QStringList{"after"});
        // The one who took it over removed it.
        QVERIFY(!QFileInfo::exists(JSONparser::hash_lock_file_path(journal)));
    }

    // A journal that cannot be deciphered does not block the day: it is moved to a hidden folder
    // and a new one begun. The move matters, as writing over it would destroy records that might
    // still be recovered.
    void unreadable_journal_is_set_aside_not_overwritten()
    {
        QTemporaryDir dir;
        const QString camera = dir.filePath("cam");
        const QString journal = camera + "/2026-12-16/hash.json";
        QDir().mkpath(camera + "/2026-12-16");
        QFile bad(journal);
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write(QByteArray(48, '\x42')); // not a ciphertext of either key
        bad.close();

        ostrel::test::LogCapture logged;
        QVERIFY(JSONparser().log_file_hash(entry_for(camera, "2026-12-16", "1", "new")));
        QVERIFY(logged.contains("[ERROR] JSONparser :: get json array :: faild to openfile READ :: " + journal));
        QVERIFY(logged.contains("[WARN] JSONparser :: log file hash :: unreadable journal moved to "));
        QCOMPARE(recorded_files(journal), QStringList{"new"});
        const QString day = camera + "/2026-12-16";
        // The plain listing leaves out hidden entries, so the set-aside folder does not show among
        // the user's recordings.
        QCOMPARE(QDir(day).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot), QStringList{"hash.json"});
        // The name ends in a part that is not fixed, so it is matched by pattern, and exactly one
        // file must be found.
        const QStringList aside = QDir(day + "/.hash_journal_aside").entryList({"hash.json.unreadable-*"});
        QCOMPARE(aside.size(), 1);
        QFile kept(day + "/.hash_journal_aside/" + aside.first());
        QVERIFY(kept.open(QIODevice::ReadOnly));
        // Moved byte for byte, not written again.
        QCOMPARE(kept.readAll(), QByteArray(48, '\x42'));
    }

    void day_folder_that_cannot_be_made_is_reported()
    {
        QTemporaryDir dir;
        const QString camera = dir.filePath("cam");
        QFile blocker(camera); // a file where the camera folder should be
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        ostrel::test::LogCapture logged;
        // The plain file at the camera's path makes every folder below it impossible. The call has
        // to return false and name the folder, so that the caller does not take the file for
        // recorded.
        QVERIFY(!JSONparser().log_file_hash(entry_for(camera, "2026-12-16", "1", "f")));
        QVERIFY(logged.contains("[ERROR] JSONparser :: log file hash :: cannot create directory: " + camera + "/2026-12-16"));
        QVERIFY(!QFileInfo::exists(JSONparser::hash_lock_file_path(camera + "/2026-12-16/hash.json")));
    }

    // Files written on a stick, recorded after the stick went: the journal
    // is not written elsewhere, under the empty mount point left on the
    // system disk (where it would describe nothing), and the call says it
    // was not written, so that the files are fetched again once the stick
    // is back. The day folder alone missing beside its files (a job split
    // into parts keeps them in part folders) is still made on their disk.
    void a_journal_is_written_on_the_disk_of_its_files_or_not_at_all_data()
    {
        QTest::addColumn<QString>("camera_below"); // the camera folder, from the mount point
        QTest::addColumn<QString>("file_below");   // the file, from the camera folder
        QTest::addColumn<bool>("pulled");
        // After the pull the empty mount point is still there, so with the camera at the root its
        // folder seems to exist. In the next row the camera folder vanishes as well. Neither state
        // may lead to a journal on the system disk.
        QTest::newRow("stick pulled, camera at its root") << "" << "2026-12-16/1/f.kwvideo" << true;
        QTest::newRow("stick pulled, camera in a folder") << "/export/cam" << "2026-12-16/1/f.kwvideo" << true;
        // Here the file lies in "1/2026-12-16/1", below a part folder, while the journal belongs
        // in "2026-12-16" directly below the camera. That folder is missing although the disk is
        // present, so it has to be made.
        QTest::newRow("day folder of a job in parts") << "/export/cam" << "1/2026-12-16/1/f.kwvideo" << false;
    }
    void a_journal_is_written_on_the_disk_of_its_files_or_not_at_all()
    {
        QFETCH(QString, camera_below);
        QFETCH(QString, file_below);
        QFETCH(bool, pulled);
        ostrel::test::SmallDisk stick(4 * 1024 * 1024);
        // Mounting a disk may not be possible where the tests run, which says nothing about the
        // journal, so the test is skipped with the reason.
        if (!stick.mounted())
            QSKIP(qPrintable(stick.why()));
        const QString camera = stick.path() + camera_below;
        DownloadFileEntry e = entry_for(camera, "2026-12-16", "1", "f.kwvideo");
        // Replaces the path built by the helper, which would put the file in the camera's own day
        // folder.
        e.set_absolute_path(camera + '/' + file_below);
        QVERIFY(QDir().mkpath(QFileInfo(e.absolute_path()).absolutePath()));
        QFile f(e.absolute_path());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        struct stat st = {};
        // Taken before the pull, since the file cannot be reached afterwards. The device number is
        // what ties the file to the stick.
        QVERIFY(::stat(QFile::encodeName(e.absolute_path()).constData(), &st) == 0);
        const QString journal = JSONparser::hash_journal_path(e);
        if (pulled)
            QVERIFY(stick.pull());
        ostrel::test::LogCapture logged;
        QStringList unwritten;
        const bool written = JSONparser().log_file_hashes({{e, quint64(st.st_dev), quint64(st.st_ino)}}, &unwritten);
        if (pulled) {
            QVERIFY(!written);
            QCOMPARE(unwritten, QStringList{journal});
            QVERIFY(logged.contains("[ERROR] JSONparser :: log file hash :: day folder gone with its disk, journal not written: "
                                    + QFileInfo(journal).absolutePath()));
            // Looks for hidden entries too, so that a lock, a temporary file or a bare day folder
            // left on the system disk would also fail the test.
            QVERIFY(QDir(stick.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
        } else {
            QVERIFY(written);
            QCOMPARE(recorded_files(journal), QStringList{"f.kwvideo"});
        }
    }

    // The error line is for a file that cannot be deciphered. Text that deciphers but is no array,
    // be it an object or broken JSON, gives no records and no such line. The last row is a valid
    // empty array in plain text, and it still counts as unreadable.
    void reading_journals_data()
    {
        QTest::addColumn<QByteArray>("plain");
        QTest::addColumn<bool>("enciphered");
        QTest::addColumn<int>("records");
        QTest::addColumn<bool>("errorLine");
        QTest::newRow("array") << QByteArray(R"([{"file":"a"},{"file":"b"}])") << true << 2 << false;
        QTest::newRow("object") << QByteArray(R"({"file":"a"})") << true << 0 << false;
        QTest::newRow("not json") << QByteArray("[{") << true << 0 << false;
        QTest::newRow("not enciphered") << QByteArray("[]") << false << 0 << true;
    }
    void reading_journals()
    {
        QFETCH(QByteArray, plain);
        QFETCH(bool, enciphered);
        QFETCH(int, records);
        QFETCH(bool, errorLine);
        QTemporaryDir dir;
        const QString path = dir.filePath("hash.json");
        if (enciphered) {
            // A result of 1 means that the file was written. Without this check a failed write
            // would look like an empty journal in the rows that expect no records.
            QCOMPARE(Encrypt().encrypt_to_file(plain, path), 1);
        } else {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(plain);
        }
        ostrel::test::LogCapture logged;
        QCOMPARE(JSONparser().get_json_array(path).size(), records);
        QCOMPARE(logged.contains("[ERROR] JSONparser :: get json array :: faild to openfile READ :: "), errorLine);
    }

    // A day without a journal is the normal state before its first file, so it reads as empty
    // without a log line, unlike a journal that exists but cannot be read.
    void missing_journal_reads_empty_silently()
    {
        ostrel::test::LogCapture logged;
        QTemporaryDir dir;
        QVERIFY(JSONparser().get_json_array(dir.filePath("none/hash.json")).isEmpty());
        QVERIFY(!logged.contains("JSONparser"));
    }
};

// The class declares Q_OBJECT in this source file, so the moc output is included after it.
OSTREL_TEST(TestHashJournal)
#include "tst_journal.moc"
