/*
 * Builds small days of recordings on disk, enciphers a journal of their SHA-256 digests, then runs
 * the integrity check on them and compares its signals, log lines and verdict with what the damage
 * done to the day should give. Digests and ciphertext come from the sha256sum and openssl
 * programs, so the check is measured against something other than its own code. Order matters in a
 * test: build the day, take its entries, write the journal, then alter files, then start the
 * check. The second class looks at the window that follows a check, mostly by calling its slots by
 * hand in the order a check sends its signals.
 */
#include "BuildSecrets.h"
#include "export/IntegrityCheck.h"
#include "export/IntegrityCheckRun.h"
#include "export/IntegrityDialog.h"
#include "qmlplayer/KWPlayerInferfaceController.h"
#include "support/LogCapture.h"
#include "support/MediaFixtures.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QScreen>
#include <QtTest>

#include <atomic>
#include <memory>

using ostrel::test::LogCapture;
using ostrel::test::MediaFixtures;

namespace {

// A downloaded day as the download side leaves it: recordings in hour
// folders, the day's index files and a hidden index folder beside them, and
// the enciphered hash.json listing each recording with its digest.
struct DayFixture
{
    // Set by build(); write() and the journal methods hang their paths off it, so build() comes
    // first.
    QString folder;
    QStringList relative; // recordings, in journal order

    // Creates the missing folders and replaces a file already there. The path is not added to
    // relative, so a file written directly by a test is unknown to entries() and counts as added
    // to the day.
    void write(const QString &rel, int size)
    {
        const QString path = folder + "/" + rel;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        QByteArray data(size, '\0');
        // Random bytes give the recordings different digests, so one taken for another shows as a
        // mismatch.
        for (char &c : data)
            c = char(QRandomGenerator::global()->bounded(256));
        f.write(data);
    }

    // Recordings are spread over three hour folders. With files = 4 they land in 120000, 130000,
    // 140000 and 120000 again, are named with 120000 to 120003, and are 4096 to 4099 bytes long.
    void build(const QString &day, int files, int size = 4096)
    {
        folder = day;
        QDir().mkpath(folder);
        for (int i = 0; i < files; ++i) {
            const QString rel = QStringLiteral("%1/1_20240501_%2.kwvideo").arg(120000 + 10000 * (i % 3)).arg(120000 + i);
            write(rel, size + i);
            relative << rel;
        }
        // Written but left out of relative: the check has to pass over these three by itself, or
        // its count would not match the journal.
        write("index.kwnfo", 100);
        write(".kwindex/kwindex_cache.bin", 100);
        write(".hidden_file", 10);
    }

    // sha256sum's own digests.
    QStringList digests() const
    {
        QStringList out;
        for (const QString &rel : relative) {
            QByteArray text;
            MediaFixtures::run("sha256sum", {folder + "/" + rel}, &text);
            // sha256sum prints 64 hexadecimal digits and then the file name; the digits alone are
            // kept, in lower case.
            out << QString::fromLatin1(text.left(64));
        }
        return out;
    }

    // Reads the files as they are now, so a file altered after this call no longer matches its
    // entry. recordedFolder changes absolutepath alone, as if the day had been recorded elsewhere;
    // path and sha256 still come from the real files.
    QJsonArray entries(const QString &recordedFolder = QString()) const
    {
        const QString base = recordedFolder.isEmpty() ? folder : recordedFolder;
        const QStringList sums = digests();
        QJsonArray array;
        // relative and sums run in step: entry i, recording i and digest i belong together, which
        // the tests use when they change one entry by its index.
        for (int i = 0; i < relative.size(); ++i) {
            QJsonObject o;
            o["file"] = QFileInfo(relative[i]).fileName();
            o["date"] = "2024-05-01";
            o["time"] = "12:00:00";
            o["absolutepath"] = base + "/" + relative[i];
            o["path"] = relative[i];
            o["sha256"] = sums[i];
            array.append(o);
        }
        return array;
    }

    // Enciphered with the openssl command line and the build's file key.
    bool write_hash(const QJsonArray &array) const
    {
        // Kept beside the day folder, not in it, so the plain text can never be listed as one of
        // the day's files.
        const QString plain = folder + "/../plain.json";
        QFile f(plain);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        f.write(QJsonDocument(array).toJson(QJsonDocument::Compact));
        // Closed before openssl opens it, so that the buffered bytes are on disk.
        f.close();
        // Key and initialisation vector are passed in hexadecimal, so openssl derives nothing from
        // a password and hash.json holds just the ciphertext.
        const bool ok = MediaFixtures::run("openssl", {"enc", "-aes-256-cbc", "-K", BuildSecrets::fileKeyHex, "-iv",
                                                       BuildSecrets::fileIvHex, "-in", plain, "-out",
                                                       folder + "/hash.json"});
        QFile::remove(plain);
        return ok;
    }
};

// The check's signals as one text each, in the order they were sent.
QStringList run_check(IntegrityCheck &check, const std::function<void(const QString &)> &onBegin = {})
{
    QStringList seen;
    QMutex lock;
    // Called from the check's thread through the direct connections below, hence the lock around
    // the list.
    auto add = [&](const QString &s) {
        QMutexLocker l(&lock);
        seen << s;
    };
    // Direct connections are essential: the check object belongs to this thread, which sits in
    // wait() without an event loop, so queued signals would not have arrived when the list is
    // returned. Booleans are written as 1 or 0.
    QObject::connect(&check, &IntegrityCheck::hash_file_found, &check, [&](bool b) { add(QString("hash %1").arg(b)); }, Qt::DirectConnection);
    QObject::connect(&check, &IntegrityCheck::file_count, &check, [&](int n) { add(QString("count %1").arg(n)); }, Qt::DirectConnection);
    QObject::connect(&check, &IntegrityCheck::file_count_check, &check, [&](bool b) { add(QString("countcheck %1").arg(b)); }, Qt::DirectConnection);
    QObject::connect(&check, &IntegrityCheck::start_check, &check, [&] { add("start"); }, Qt::DirectConnection);
    QObject::connect(&check, &IntegrityCheck::begin_check_file, &check, [&](const QString &f) {
        // Noted before onBegin runs. onBegin is called in the check's thread, so what it does
        // happens before the file's end signal.
        add("begin " + f);
        if (onBegin)
            onBegin(f);
    }, Qt::DirectConnection);
    QObject::connect(&check, &IntegrityCheck::end_check_file, &check, [&](const QString &f, bool b) { add(QString("end %1 %2").arg(f).arg(b)); }, Qt::DirectConnection);
    QObject::connect(&check, &IntegrityCheck::end_check, &check, [&](bool b) { add(QString("verdict %1").arg(b)); }, Qt::DirectConnection);
    check.start();
    if (!check.wait(60000))
        return {"timeout"};
    return seen;
}

// The begin and end texts expected for a run that stops at its first failure. For names a, b, c
// and failingAt 1: "begin a", "end a 1", "begin b", "end b 0", and nothing for c. With -1 all of
// them pass.
QStringList pairs(const QStringList &names, int failingAt = -1)
{
    QStringList out;
    for (int i = 0; i < names.size(); ++i) {
        out << "begin " + names[i] << QString("end %1 %2").arg(names[i]).arg(i == failingAt ? 0 : 1);
        if (i == failingAt)
            break;
    }
    return out;
}

// The check's signals carry bare file names without the hour folder, in journal order.
QStringList names_of(const DayFixture &day)
{
    QStringList out;
    for (const QString &rel : day.relative)
        out << QFileInfo(rel).fileName();
    return out;
}

// Searches the whole widget tree, so labels inside a scroll area or other nested widget are found
// too.
QStringList label_texts(QWidget *w)
{
    QStringList out;
    for (QLabel *l : w->findChildren<QLabel *>())
        out << l->text();
    return out;
}

} // namespace

// Runs real checks on real files, alone, inside an IntegrityCheckRun or through the player
// controller. One temporary folder serves the whole class, so each test, and each data row that
// writes files, works in a subfolder of its own; a shared one would add stray files to another
// test's day.
class TestIntegrityCheck : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void counts_only_recordings()
    {
        DayFixture day;
        // Five recordings plus index.kwnfo, the .kwindex folder and .hidden_file, none of which
        // may raise the count above 5.
        day.build(m_dir.filePath("count/2024-05-01"), 5);
        day.write("hash.json.old", 10);
        day.write("kwvideoindex.json", 10);
        QCOMPARE(IntegrityCheck::count_files(day.folder), 5);
        // Counting and listing differ on purpose here: a cache file is no recording, so the count
        // stays 5, yet the list has 6 because a file added to the day has to be reported.
        day.write("kwindex_cache.tmp", 10);
        QCOMPARE(IntegrityCheck::count_files(day.folder), 5);
        QCOMPARE(IntegrityCheck::list_files(day.folder).size(), 6); // the cache file is listed
    }

    void outcomes_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("failingAt"); // -1: all pass; -2: the recorded files differ from the disk's
        QTest::newRow("all match") << "ok" << -1;
        QTest::newRow("second file altered") << "tampered" << 1;
        // Digests are compared with their case: the same value in capitals fails at file 0.
        QTest::newRow("upper-case digest") << "upper" << 0;
        QTest::newRow("entries without absolutepath") << "noabsolute" << -1;
        // The journal names a file outside in place of one of the day's.
        QTest::newRow("path leaving the day folder") << "escape" << -2;
        // As many entries as files, one file twice and one never recorded.
        QTest::newRow("one file twice, one never") << "repeated" << -2;
        QTest::newRow("one file twice, one never, no absolutepath") << "repeated_relative" << -2;
    }

    void outcomes()
    {
        QFETCH(QString, kind);
        QFETCH(int, failingAt);
        DayFixture day;
        // Four recordings, the number the expected "count 4" below relies on.
        day.build(m_dir.filePath("outcome_" + kind + "/2024-05-01"), 4);
        QJsonArray entries = day.entries();
        if (kind == "upper") {
            // A QJsonArray hands out values, not references: the object is taken out, changed and
            // put back, or the change would be lost.
            QJsonObject o = entries[0].toObject();
            o["sha256"] = o["sha256"].toString().toUpper();
            entries[0] = o;
        } else if (kind == "noabsolute") {
            for (int i = 0; i < entries.size(); ++i) {
                QJsonObject o = entries[i].toObject();
                o.remove("absolutepath");
                entries[i] = o;
            }
        } else if (kind == "escape") {
            // A file outside the day with its true digest: never read.
            const QString outside = m_dir.filePath("outcome_escape/secret.bin");
            QFile f(outside);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("not a recording");
            f.close();
            QByteArray sum;
            MediaFixtures::run("sha256sum", {outside}, &sum);
            QJsonObject o = entries[0].toObject();
            o["absolutepath"] = outside;
            o["path"] = "../secret.bin";
            // The digest is right, so nothing but the file's place outside the day can make the
            // check refuse it.
            o["sha256"] = QString::fromLatin1(sum.left(64));
            entries[0] = o;
        } else if (kind.startsWith("repeated")) {
            // The journal now holds files 0, 1, 1 and 3. Four entries against four files: equal
            // numbers, so the fault shows only when the names are compared.
            entries[2] = entries[1];
            // Without absolutepath the repeated file has to be recognised through path alone.
            if (kind == "repeated_relative")
                for (int i = 0; i < entries.size(); ++i) {
                    QJsonObject o = entries[i].toObject();
                    o.remove("absolutepath");
                    entries[i] = o;
                }
        }
        QVERIFY(day.write_hash(entries));
        // Altered after the journal is written, so the recorded digest is that of the earlier
        // bytes. ReadWrite keeps the content, and one byte is overwritten in place: size and file
        // count stay the same.
        if (kind == "tampered") {
            QFile f(day.folder + "/" + day.relative[1]);
            QVERIFY(f.open(QIODevice::ReadWrite));
            f.seek(100);
            f.write("X");
        }

        // Made before the check starts, so that its first log lines are captured too.
        LogCapture logs;
        IntegrityCheck check(day.folder);
        const QStringList seen = run_check(check);
        // With failingAt -2 the count check fails, no file is begun and the verdict is 0. With 1
        // the count check passes, file 0 passes, file 1 fails and ends the run, and the verdict is
        // 0 as well. Only -1 gives "verdict 1".
        QStringList expected{"hash 1", "count 4", "start", QString("countcheck %1").arg(failingAt != -2)};
        if (failingAt != -2)
            expected += pairs(names_of(day), failingAt);
        expected << QString("verdict %1").arg(failingAt == -1);
        QCOMPARE(seen, expected);
        if (failingAt == -1) {
            QVERIFY(logs.contains("[INFO] Integrity check :: INTEGRITY OK"));
        } else {
            QVERIFY(logs.contains("[ERROR] Integrity check :: INTEGRITY NOT CONFIRMED"));
        }
        if (kind == "upper" || kind == "tampered")
            QVERIFY(logs.contains("[ERROR] Integrity check :: check integrity :: failed "));
        if (kind == "escape") {
            // Entry 0 was replaced, which gives two differences: the outside file is missing from
            // the day, and recording 0 is on disk without an entry.
            QVERIFY(logs.contains("[ERROR] Integrity check :: invalid integrity :: file missing :: "
                                  + m_dir.filePath("outcome_escape/secret.bin")));
            QVERIFY(logs.contains("[ERROR] Integrity check :: invalid integrity :: file added :: " + day.folder + "/"
                                  + day.relative[0]));
        }
        if (kind.startsWith("repeated")) {
            // Entry 2 became a copy of entry 1, so file 1 is recorded twice and file 2 looks
            // added.
            QVERIFY(logs.contains("[ERROR] Integrity check :: invalid integrity :: file recorded twice :: "));
            QVERIFY(logs.contains("[ERROR] Integrity check :: invalid integrity :: file added :: " + day.folder + "/"
                                  + day.relative[2]));
            QVERIFY(logs.contains("recorded files differ from the files on disk"));
        }
    }

    // A day folder may be moved after its download. The journal is written first, so its absolute
    // paths lead to moved_a, which is gone after the rename, and the files can be reached only
    // through path.
    void moved_day_is_found_through_relative_paths()
    {
        DayFixture day;
        day.build(m_dir.filePath("moved_a/2024-05-01"), 3);
        QVERIFY(day.write_hash(day.entries()));
        const QString moved = m_dir.filePath("moved_b");
        QVERIFY(QDir().rename(m_dir.filePath("moved_a"), moved));
        LogCapture logs;
        IntegrityCheck check(moved + "/2024-05-01");
        const QStringList seen = run_check(check);
        QCOMPARE(seen.last(), QStringLiteral("verdict 1"));
        // One such line for each of the three files shows that none was reached by its absolute
        // path.
        QCOMPARE(logs.count("[INFO] Integrity check :: check integrity :: path file :: "), 3);
    }

    void no_hash_file_and_count_mismatch()
    {
        {
            // With no journal and no recordings both numbers are 0, so the count check passes; the
            // missing hash.json alone must still bring the verdict to 0.
            const QString empty = m_dir.filePath("empty/2024-05-01");
            QDir().mkpath(empty);
            IntegrityCheck check(empty);
            QCOMPARE(run_check(check),
                     QStringList({"hash 0", "count 0", "start", "countcheck 1", "verdict 0"}));
        }
        DayFixture day;
        day.build(m_dir.filePath("mismatch/2024-05-01"), 3);
        QVERIFY(day.write_hash(day.entries()));
        // The journal has 3 entries, the disk now 4 recordings, hence "3(size) != 4(count)". The
        // cache file is left out of that 4 but is still named as added.
        day.write("120000/extra.kwvideo", 10);
        day.write("kwindex_cache.tmp", 10);
        LogCapture logs;
        IntegrityCheck check(day.folder);
        QCOMPARE(run_check(check), QStringList({"hash 1", "count 3", "start", "countcheck 0", "verdict 0"}));
        QVERIFY(logs.contains("3(size) != 4(count)"));
        QVERIFY(logs.contains("[ERROR] Integrity check :: invalid integrity :: file added :: " + day.folder + "/120000/extra.kwvideo"));
        QVERIFY(logs.contains("[ERROR] Integrity check :: invalid integrity :: file added :: " + day.folder + "/kwindex_cache.tmp"));
    }

    // Stopping takes effect between files, never inside one. The request comes as the third of
    // four begins: the third is still hashed and passes, the fourth is never begun, and the
    // verdict is 0 although no file failed.
    void stop_ends_before_the_next_file()
    {
        DayFixture day;
        day.build(m_dir.filePath("stop/2024-05-01"), 4);
        QVERIFY(day.write_hash(day.entries()));
        IntegrityCheck check(day.folder);
        const QStringList names = names_of(day);
        // Runs in the check's thread at the third begin, so the moment of the stop does not depend
        // on timing.
        const QStringList seen = run_check(check, [&](const QString &f) {
            if (f == names[2])
                check.user_stop();
        });
        QStringList expected{"hash 1", "count 4", "start", "countcheck 1"};
        expected += pairs(names.mid(0, 3));
        expected << "verdict 0";
        QCOMPARE(seen, expected);
    }

    // The window may disappear at once, but done() has to wait for the thread, since its receiver
    // may then delete the run and the check with it.
    void closing_the_window_stops_the_check_first()
    {
        DayFixture day;
        day.build(m_dir.filePath("close/2024-05-01"), 4);
        QVERIFY(day.write_hash(day.entries()));
        auto *run = new IntegrityCheckRun(day.folder, day.folder, "2024-05-01", nullptr);
        QSignalSpy done(run, &IntegrityCheckRun::done);
        // Starts empty, so the first begin waits until go.release(); the time limit there keeps a
        // failing test from hanging.
        QSemaphore go;
        int examined = 0;
        connect(run->check(), &IntegrityCheck::begin_check_file, run->check(), [&] {
            ++examined;
            go.tryAcquire(1, 20000); // holds the check in its first file
        }, Qt::DirectConnection);
        // Guarded, because closing may delete the window before the lines that look at it again.
        QPointer<IntegrityDialog> dialog = run->dialog();
        run->start();
        // From here the check is known to be inside its first file, so the close below meets a
        // running thread.
        QVERIFY(ostrel::test::waitUntil([&] { return examined == 1; }, 20000));
        QVERIFY(run->check()->isRunning());
        dialog->close(); // what Escape does
        QVERIFY(dialog.isNull() || !dialog->isVisible());
        QCOMPARE(done.count(), 0); // not before the thread has ended
        go.release();
        QVERIFY(done.wait(20000));
        QVERIFY(run->check()->isFinished());
        // The stop sent by the close was seen before the second file began.
        QCOMPARE(examined, 1);
        // The window goes with the run at the latest here.
        delete run;
        QVERIFY(dialog.isNull());
    }
    // Whoever owns a running check lets it go without waiting on it: the
    // owner is gone while the check still runs, and the check goes by itself
    // once its thread ends.
    void an_owner_going_never_waits_for_the_check_data()
    {
        QTest::addColumn<QString>("owner");
        QTest::newRow("check with its window") << "run";
        QTest::newRow("player controller") << "controller";
    }
    void an_owner_going_never_waits_for_the_check()
    {
        QFETCH(QString, owner);
        DayFixture day;
        day.build(m_dir.filePath("owner_" + owner + "/root/2024-05-01"), 3);
        QVERIFY(day.write_hash(day.entries()));
        // Exactly one of the two owners is created, by the data row; the other pointer stays
        // empty.
        std::unique_ptr<IntegrityCheckRun> run;
        std::unique_ptr<KWPlayerInferfaceController> controller;
        // Becomes null when the check is destroyed, which is how the test sees a check that has no
        // owner any more come to its end.
        QPointer<IntegrityCheck> check;
        if (owner == "run") {
            run = std::make_unique<IntegrityCheckRun>(day.folder, day.folder, "2024-05-01", nullptr);
            check = run->check();
        } else {
            controller = std::make_unique<KWPlayerInferfaceController>();
            // check_integrity() takes no folder, so this is where the test tells the controller
            // which root to use.
            QCOMPARE(controller->get_available_days(m_dir.filePath("owner_" + owner + "/root")),
                     QStringList({"2024-05-01"}));
        }
        QSemaphore go;
        // Counted in the check's thread and read in this one.
        std::atomic<int> examined{0};
        // The slot it connects refers to go and examined on this method's stack, so the check has
        // to be gone before the method returns; the wait for check.isNull() near the end sees to
        // that.
        const auto hold = [&](IntegrityCheck *c) {
            // Holds the check in its first file, as a slow disk would.
            connect(c, &IntegrityCheck::begin_check_file, c, [&] {
                ++examined;
                go.tryAcquire(1, 30000);
            }, Qt::DirectConnection);
        };
        if (run) {
            hold(check);
            run->start();
        } else {
            // Held from before its start: a small day's check can end
            // before the call returns.
            connect(controller.get(), &KWPlayerInferfaceController::integrityCheckMade, this,
                    [&](QThread *made) {
                        check = qobject_cast<IntegrityCheck *>(made);
                        if (check)
                            hold(check);
                    }, Qt::DirectConnection);
            controller->check_integrity();
            QVERIFY(check);
            QCOMPARE(controller->get_integrity_check(), static_cast<QThread *>(check.data()));
        }
        QVERIFY(ostrel::test::waitUntil([&] { return examined.load() == 1; }, 20000));
        // Capturing starts just before the owner goes, so the line looked for below can only come
        // from the release.
        ostrel::test::LogCapture logs;
        // Resetting the empty pointer does nothing, so both rows share these two lines.
        run.reset();
        controller.reset();
        // Gone without waiting: the check is still in its file.
        QVERIFY(check);
        QVERIFY(check->isRunning());
        QVERIFY(logs.contains("[INFO] Integrity check :: released while running, ends on its own"));
        // One permit frees the first file. A second begin would raise examined to 2 and fail the
        // last comparison.
        go.release();
        // It stops before its next file and no thread is left behind.
        QVERIFY(ostrel::test::waitUntil([&] { return check.isNull(); }, 20000));
        QCOMPARE(examined.load(), 1);
    }

    // Takes one day through three rounds with the same controller: a stop by the button, a close
    // by the same button, then a new check that runs to a valid end. The third round also shows
    // that the earlier stop leaves nothing behind.
    void player_controller_stop_and_close()
    {
        DayFixture day;
        day.build(m_dir.filePath("player/root/2024-05-01"), 3);
        {
            // A first file long enough to hash that the stop comes during it.
            QFile big(day.folder + "/" + day.relative[0]);
            QVERIFY(big.open(QIODevice::ReadWrite));
            // Grown to 512 MiB before the journal is written, so the recorded digest covers the
            // new size and the last round can pass.
            QVERIFY(big.resize(512ll << 20));
        }
        QVERIFY(day.write_hash(day.entries()));
        KWPlayerInferfaceController controller;
        QCOMPARE(controller.get_available_days(m_dir.filePath("player/root")), QStringList({"2024-05-01"}));

        // "Arrêter" reaches the check: it ends before its second file.
        controller.check_integrity();
        // Guarded pointers: both objects are expected to delete themselves later, and their
        // turning null is what the close is judged by.
        QPointer<QDialog> dialog = controller.get_integrity_dialog();
        QPointer<QThread> thread = controller.get_integrity_check();
        QVERIFY(dialog && thread);
        QVERIFY(label_texts(dialog).contains("[" + day.folder + "]"));
        auto *check = qobject_cast<IntegrityCheck *>(thread.data());
        QVERIFY(check);
        QSemaphore go;
        QSignalSpy verdicts(check, &IntegrityCheck::end_check);
        connect(check, &IntegrityCheck::begin_check_file, check, [&] { go.tryAcquire(1, 20000); }, Qt::DirectConnection);
        auto *button = dialog->findChild<QPushButton *>();
        // The label shows that the window has handled the start of the check. Pressed earlier, the
        // same button closes the window instead of stopping the check.
        QVERIFY(ostrel::test::waitUntil([&] { return button->text() == QString::fromUtf8("Arrêter"); }, 20000));
        controller.check_integrity(); // ignored while its window is open
        QCOMPARE(controller.get_integrity_dialog(), dialog.data());
        button->click();
        // Three permits, one per recording, so no begin is left waiting, whether or not the hold
        // was connected in time for the first.
        go.release(3);
        // wait() reports only a signal that arrives during the call; the count covers a verdict
        // that came before it.
        QVERIFY(verdicts.wait(20000) || verdicts.count() == 1);
        QVERIFY(ostrel::test::waitUntil([&] {
            return label_texts(dialog).contains(QString::fromUtf8("État de la vérification : interrompue par l'utilisateur"));
        }, 20000));
        QCOMPARE(verdicts.first().first().toBool(), false);

        // "Fermer" releases both once the thread has ended.
        button->click();
        QVERIFY(ostrel::test::waitUntil([&] { return dialog.isNull() && thread.isNull(); }, 20000));
        QVERIFY(!controller.get_integrity_dialog());

        // A new request checks the day to the end.
        controller.check_integrity();
        dialog = controller.get_integrity_dialog();
        QVERIFY(dialog);
        QVERIFY(ostrel::test::waitUntil([&] {
            return label_texts(dialog).contains(QString::fromUtf8("Vérification d'intégrité terminée et validée"));
        }, 20000));
    }
};

// Tests the window that follows a check. Apart from differing_files_are_named, no check runs: the
// slots are called directly in a check's order, hash file, count, start, count check, files,
// verdict, so each text can be looked at without threads or waiting.
class TestIntegrityDialog : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    // Files added, removed or recorded twice are named, as an altered one
    // is; many of them in a list that stays readable.
    void differing_files_are_named_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("one removed") << "removed";
        QTest::newRow("one added") << "added";
        QTest::newRow("one recorded twice, one never") << "twice";
        QTest::newRow("thirty added") << "many";
    }
    void differing_files_are_named()
    {
        QFETCH(QString, kind);
        DayFixture day;
        day.build(m_dir.filePath("named_" + kind + "/2024-05-01"), 4);
        // Taken while the day is whole, so the changes below make disk and journal differ.
        QJsonArray entries = day.entries();
        QStringList named;
        if (kind == "removed") {
            QVERIFY(QFile::remove(day.folder + "/" + day.relative[3]));
            named << "Fichier manquant : " + day.relative[3];
        } else if (kind == "added") {
            day.write("150000/1_20240501_150000.kwvideo", 100);
            named << "Fichier ajouté : 150000/1_20240501_150000.kwvideo";
        } else if (kind == "twice") {
            // Again equal numbers, 4 and 4, with two differences to name: the file recorded twice
            // and the one it displaced.
            entries[2] = entries[1];
            named << "Fichier enregistré deux fois : " + day.relative[1]
                  << "Fichier ajouté : " + day.relative[2];
        } else {
            // Names run from 1_20240501_151000 to 1_20240501_151029, all in folder 150000, which
            // the filter below counts on.
            for (int i = 0; i < 30; ++i)
                day.write(QString("150000/1_20240501_15%1.kwvideo").arg(1000 + i), 100);
        }
        QVERIFY(day.write_hash(entries));
        QPointer<IntegrityDialog> d = new IntegrityDialog(day.folder, "2024-05-01", nullptr);
        auto *check = new IntegrityCheck(day.folder);
        // Connected before the start, so the window misses none of the signals.
        d->follow(check);
        QSignalSpy ended(check, &IntegrityCheck::end_check);
        check->start();
        // wait() runs no event loop: what the check queued for the window is delivered by the two
        // calls that follow, and the labels are complete only after them.
        QVERIFY(check->wait(60000));
        QVERIFY(ostrel::test::waitUntil([&] { return ended.count() == 1; }, 5000));
        QCoreApplication::processEvents();
        const QStringList texts = label_texts(d);
        // The names have to stand below the count error they explain, so only the labels after it
        // are searched.
        const qsizetype verdict = texts.indexOf(QString::fromUtf8("Intégrité du compte de fichiers : ERREUR"));
        QVERIFY2(verdict >= 0, qPrintable(texts.join('\n')));
        const QStringList after = texts.mid(verdict + 1);
        if (kind == "many") {
            // Thirty files were added and the closing line speaks of 10 more, so both checks hold
            // only with a limit of 20 names.
            QCOMPARE(after.filter("Fichier ajouté : 150000/").size(), int(IntegrityCheck::kMaxDifferencesNamed));
            QVERIFY2(after.contains(QString::fromUtf8("… et 10 autre(s), nommé(s) dans le journal du programme.")),
                     qPrintable(after.join('\n')));
        } else {
            for (const QString &name : std::as_const(named))
                QVERIFY2(after.contains(name), qPrintable(after.join('\n')));
        }
        // The thread has ended, as a QThread must before it is deleted.
        delete check;
        delete d;
    }

    void three_good_files()
    {
        QPointer<IntegrityDialog> d = new IntegrityDialog("/data/ostrel_1/2024-05-01", "2024-05-01", nullptr);
        d->show();
        QVERIFY(label_texts(d).contains(QString::fromUtf8("Vérification d'intégrité de la journée du 2024-05-01")));
        QVERIFY(label_texts(d).contains("[/data/ostrel_1/2024-05-01]"));
        auto *bar = d->findChild<QProgressBar *>();
        auto *button = d->findChild<QPushButton *>();
        QCOMPARE(bar->format(), QString::fromUtf8("Vérification en attente ..."));
        d->is_hash_file_found(true);
        d->get_file_count(3);
        d->start_check();
        QCOMPARE(button->text(), QString::fromUtf8("Arrêter"));
        d->is_file_count_check(true);
        // The percentage counts the file being begun, in whole numbers: 1 * 100 / 3 = 33, 2 * 100
        // / 3 = 66, 3 * 100 / 3 = 100. The last file therefore shows 100 % before its result is
        // known.
        const QStringList expected{"33 %  [ a ]", "66 %  [ b ]", "100 %  [ c ]"};
        for (int i = 0; i < 3; ++i) {
            d->begin_check_file(QString(QChar('a' + i)));
            QCOMPARE(bar->format(), expected[i]);
            d->end_check_file(QString(QChar('a' + i)), true);
        }
        d->end_check(true);
        QCOMPARE(bar->format(), QString::fromUtf8("Intégrité validée"));
        QVERIFY(bar->styleSheet().contains("background-color: green;"));
        const QStringList texts = label_texts(d);
        QVERIFY(texts.contains(QString::fromUtf8("Fichier HASH trouvé : OK")));
        QVERIFY(texts.contains(QString::fromUtf8("Nombre de fichiers à vérifier : 3")));
        QVERIFY(texts.contains(QString::fromUtf8("Intégrité du compte de fichiers : OK")));
        QVERIFY(texts.contains(QString::fromUtf8("État de la vérification d'intégrité : OK")));
        QVERIFY(texts.contains(QString::fromUtf8("Vérification d'intégrité terminée et validée")));
        QCOMPARE(button->text(), QStringLiteral("Fermer"));
        // Shows that the button ends the dialog once; the wait below then sees the window delete
        // itself.
        QSignalSpy finished(d.data(), &QDialog::finished);
        button->click();
        QCOMPARE(finished.count(), 1);
        QVERIFY(ostrel::test::waitUntil([&] { return d.isNull(); }, 5000));
    }

    // However many differences a day shows, the window fits the screen it
    // is on and "Fermer" stays on it: the messages scroll.
    void many_differences_keep_the_window_on_its_screen_data()
    {
        QTest::addColumn<int>("differences");
        QTest::newRow("20") << 20;
        QTest::newRow("200") << 200;
    }
    void many_differences_keep_the_window_on_its_screen()
    {
        QFETCH(int, differences);
        QPointer<IntegrityDialog> d = new IntegrityDialog("/data/ostrel_1/2024-05-01", "2024-05-01", nullptr);
        d->show();
        QStringList listed;
        for (int i = 0; i < differences; ++i)
            listed << QString("Fichier modifié : 1_20240501_%1.kwvideo").arg(120000 + i);
        d->is_hash_file_found(true);
        d->get_file_count(differences);
        // The names are handed over before the failed count check, the order in which the other
        // tests here would get them from hand-called slots too.
        d->start_check();
        d->file_count_differences(listed);
        d->is_file_count_check(false);
        d->end_check(false);
        // Lets pending layout and resize events run, or the sizes read below would be those from
        // before the messages came.
        QCoreApplication::processEvents();
        // The available area leaves out panels and the like, and frameGeometry() includes the
        // title bar, so the whole visible window is measured.
        const QRect room = d->screen()->availableGeometry();
        QVERIFY2(d->frameGeometry().height() <= room.height(),
                 qPrintable(QString("%1 > %2").arg(d->frameGeometry().height()).arg(room.height())));
        auto *button = d->findChild<QPushButton *>();
        // The button may sit inside nested widgets, so its corner is first brought into the
        // window's own coordinates.
        const QRect inside(button->mapTo(d.data(), QPoint(0, 0)), button->size());
        QVERIFY2(d->rect().contains(inside), qPrintable(QString("button at %1, window %2 high").arg(inside.bottom()).arg(d->height())));
        QCOMPARE(button->text(), QStringLiteral("Fermer"));
        // The last of 200 names still has its label: the window scrolls what it is given and cuts
        // nothing.
        QVERIFY(label_texts(d).contains(listed.last()));
        delete d;
    }

    // With no files to check, a range of 0 to 0 would make a QProgressBar show its moving busy
    // state. The window has to set 100 of 100 to get a full bar that can be coloured red.
    void no_hash_file_fills_a_red_bar()
    {
        auto *d = new IntegrityDialog("f", "2024-05-01", nullptr);
        d->is_hash_file_found(false);
        d->get_file_count(0);
        d->start_check();
        d->is_file_count_check(true);
        d->end_check(false);
        auto *bar = d->findChild<QProgressBar *>();
        QCOMPARE(bar->maximum(), 100);
        QCOMPARE(bar->value(), 100);
        QCOMPARE(bar->format(), QString::fromUtf8("Intégrité non valide"));
        QVERIFY(bar->styleSheet().contains("background-color: red;"));
        const QStringList texts = label_texts(d);
        QVERIFY(texts.contains(QString::fromUtf8("Fichier HASH trouvé : ERREUR")));
        QVERIFY(texts.contains(QString::fromUtf8("Vérification d'intégrité terminée et non conforme")));
        delete d;
    }

    void second_of_ten_fails()
    {
        auto *d = new IntegrityDialog("f", "2024-05-01", nullptr);
        d->is_hash_file_found(true);
        d->get_file_count(10);
        d->start_check();
        d->is_file_count_check(true);
        d->begin_check_file("a");
        d->end_check_file("a", true);
        d->begin_check_file("b");
        d->end_check_file("b", false);
        d->end_check(false);
        auto *bar = d->findChild<QProgressBar *>();
        // The bar stays at the failing file, 2 of 10, and is not filled as it is when there is no
        // hash file.
        QCOMPARE(bar->value(), 2);
        QVERIFY(label_texts(d).contains(QString::fromUtf8("Erreur lors de la vérification du fichier : b")));
        delete d;
    }

    // A stop has two steps: the press asks for it and disables the button, and the verdict then
    // closes the matter and enables it again for closing.
    void stop_pressed_during_a_check()
    {
        auto *d = new IntegrityDialog("f", "2024-05-01", nullptr);
        QSignalSpy stopped(d, &IntegrityDialog::user_stopped);
        auto *button = d->findChild<QPushButton *>();
        d->get_file_count(4);
        d->start_check();
        button->click();
        QCOMPARE(stopped.count(), 1);
        // Disabled until the verdict comes, so a second press can neither repeat the request nor
        // close the window in between.
        QVERIFY(!button->isEnabled());
        QVERIFY(label_texts(d).contains(QString::fromUtf8("Arrêt de la vérification demandé par l'utilisateur.")));
        // A passing verdict on purpose: once a stop was asked for, the window reports an
        // interruption whatever the verdict says.
        d->end_check(true);
        auto *bar = d->findChild<QProgressBar *>();
        QCOMPARE(bar->format(), QString::fromUtf8("Vérification arrêtée"));
        QVERIFY(bar->styleSheet().contains("background-color: grey;"));
        const QStringList texts = label_texts(d);
        QVERIFY(texts.contains(QString::fromUtf8("État de la vérification : interrompue par l'utilisateur")));
        QVERIFY(texts.contains(QString::fromUtf8("Vérification interrompue avant la fin.")));
        QVERIFY(button->isEnabled());
        delete d;
    }

    // Before start_check() there is nothing to stop, so the press closes the window and
    // user_stopped is not sent.
    void button_before_the_check_closes()
    {
        QPointer<IntegrityDialog> d = new IntegrityDialog("f", "2024-05-01", nullptr);
        d->show();
        QSignalSpy stopped(d.data(), &IntegrityDialog::user_stopped);
        d->findChild<QPushButton *>()->click();
        QCOMPARE(stopped.count(), 0);
        QVERIFY(ostrel::test::waitUntil([&] { return d.isNull(); }, 5000));
    }
};

// Each test class is registered on its own; the moc include that follows serves both.
OSTREL_TEST(TestIntegrityCheck)
OSTREL_TEST(TestIntegrityDialog)
#include "tst_integrity.moc"
