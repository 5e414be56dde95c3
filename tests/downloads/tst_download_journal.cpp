/*
 * Checks the journal that records unfinished downloads and exports, along with the code that tells
 * the user about cut exports and sweeps what they left. Tests fill it through KWDownload_log or by
 * writing its JSON file directly, then compare what the class reports with what is on disk.
 * Records are keyed: downloads by their absolute path, exports by a key made with new_work_key(),
 * and is_downloading says whether a download is still to be fetched. Writes happen on another
 * thread, so the file is read only after wait_written(). The last tests cover how a file entry
 * derives its date, time and root folder from a path.
 */
#include "app/ThreadRelease.h"
#include "downloads/DownloadFileEntry.h"
#include "downloads/InterruptedWork.h"
#include "downloads/KWDownload_encode_data.h"
#include "downloads/KWDownload_log.h"
#include "downloads/SideFileMark.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"
#include "support/TestRegistry.h"
#include "export/RawExport.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

#include <limits>

#include <sys/stat.h>
#include <sys/types.h>

using namespace ostrel::test;

namespace {

// Only path and name vary; the other fields are fixed so that tests can compare them after a trip
// through the journal. The path matters most, as it becomes the key of the record.
DownloadFileEntry entry(const QString &path, const QString &name = QStringLiteral("f.kwvideo"))
{
    DownloadFileEntry e;
    e.set_absolute_path(path);
    e.set_file_name(name);
    e.set_file_size(QStringLiteral("12"));
    e.set_file_url(QStringLiteral("https://127.0.0.1/f?file_hash=1"));
    e.set_archive_path(QStringLiteral("/jobs/a"));
    return e;
}

// Goes around KWDownload_log so that a test can supply content the class would not write itself.
// The folder is created first because a new home may not have it. A failed QVERIFY returns from
// this helper only; the calling test goes on, marked as failed.
void write_journal(const QByteArray &content)
{
    QFile file(KWDownload_log::file_path());
    QVERIFY(QDir().mkpath(KWDownload_log::folder_path()));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// Reads the file itself rather than asking KWDownload_log, so it shows what would survive the
// program. A file that can't be opened, or doesn't hold a JSON object, gives an empty object, the
// same as an empty journal.
QJsonObject journal()
{
    // Written by the journal's own thread.
    if (!KWDownload_log::wait_written(QDeadlineTimer(10000)))
        qWarning("the journal's write still runs");
    QFile file(KWDownload_log::file_path());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

} // namespace

// The download journal: what a job still has to fetch survives the program.
class TestDownloadJournal : public QObject
{
    Q_OBJECT

private slots:
    void a_job_is_registered_finished_and_stopped()
    {
        TempHome home;
        QVERIFY(KWDownload_log::pending_files().isEmpty());
        const QString a = home.root() + "/a.kwvideo";
        const QString b = home.root() + "/b.kwvideo";
        // The entry with an empty path has no key to be stored under and is skipped: three go in,
        // two are pending.
        KWDownload_log::register_files({entry(a), entry(QString()), entry(b)});
        // Owner only: it names the user's servers and files.
        QVERIFY(KWDownload_log::wait_written(QDeadlineTimer(10000)));
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(KWDownload_log::file_path()).constData(), &info), 0);
        // The mask drops the file type bits from st_mode and keeps the permissions, which must be
        // read and write for the owner alone.
        QCOMPARE(info.st_mode & 0777, mode_t(0600));
        QList<DownloadFileEntry> pending = KWDownload_log::pending_files();
        QCOMPARE(pending.size(), 2);
        // Pending files come back here in the order a, b, which the checks by index rely on.
        QCOMPARE(pending.at(0).absolute_path(), a);
        QCOMPARE(pending.at(0).archive_path(), QString("/jobs/a"));
        QCOMPARE(pending.at(0).file_url(), QString("https://127.0.0.1/f?file_hash=1"));

        // Ending a download keeps its record and only turns its flag off, moving the key from the
        // downloading list to the finished one.
        KWDownload_log::set_downloading(a, false);
        QCOMPARE(KWDownload_log::downloading_keys(), QStringList{b});
        QCOMPARE(KWDownload_log::finished_keys(), QStringList{a});
        // Registering again makes a finished file pending again.
        KWDownload_log::register_files({entry(a)});
        // Two again, not three: registering a known path updates its record instead of adding
        // another.
        QCOMPARE(KWDownload_log::pending_files().size(), 2);

        LogCapture logs;
        // Both are removed, whatever their flag. Removing one of them again is only logged, and an
        // empty list does not even log.
        KWDownload_log::remove_files({entry(a), entry(b)});
        QVERIFY(logs.contains("[INFO] KWDownload_log:: deleted 2/2 entries"));
        KWDownload_log::remove_files({entry(a)});
        QVERIFY(logs.contains("[INFO] KWDownload_log:: key not found, nothing to delete: " + a));
        const int lines = logs.lines().size();
        KWDownload_log::remove_files({});
        QCOMPARE(logs.lines().size(), lines);
        QVERIFY(KWDownload_log::pending_files().isEmpty());
    }

    // The flags are raw JSON, so an inner pair of quotes makes a text and its absence a boolean or
    // a number. True in any case and 1 count as pending in both forms shown; "yes" does not.
    void flags_read_as_the_journal_writes_them_data()
    {
        QTest::addColumn<QByteArray>("flag");
        QTest::addColumn<bool>("pending");
        QTest::newRow("true") << QByteArray("true") << true;
        QTest::newRow("TRUE text") << QByteArray("\"TRUE\"") << true;
        QTest::newRow("1 number") << QByteArray("1") << true;
        QTest::newRow("1 text") << QByteArray("\"1\"") << true;
        QTest::newRow("yes text") << QByteArray("\"yes\"") << false;
        QTest::newRow("0 number") << QByteArray("0") << false;
        QTest::newRow("false") << QByteArray("false") << false;
    }
    void flags_read_as_the_journal_writes_them()
    {
        QFETCH(QByteArray, flag);
        QFETCH(bool, pending);
        TempHome home;
        // The second record has no flag at all, which must read as finished.
        write_journal("{\"/x/a\":{\"file_name\":\"a\",\"is_downloading\":" + flag + "},\"/x/b\":{\"file_name\":\"b\"}}");
        QCOMPARE(KWDownload_log::pending_files().size(), pending ? 1 : 0);
        KWDownload_log::clear_finished();
        // clear_finished() uses the same reading of the flag as pending_files(): with "TRUE" the
        // first record stays and the size is 1, with "yes" both go and it is 0.
        QCOMPARE(journal().size(), pending ? 1 : 0);
        QVERIFY(!journal().contains("/x/b"));
    }

    // The array is valid JSON but not an object, and the other is cut in the middle of a key. Both
    // must give the same logged error and no entries.
    void a_broken_journal_reads_as_empty_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("array") << QByteArray("[1,2]");
        QTest::newRow("cut") << QByteArray("{\"/x/a\":{\"is_downl");
    }
    void a_broken_journal_reads_as_empty()
    {
        QFETCH(QByteArray, content);
        TempHome home;
        write_journal(content);
        LogCapture logs;
        QVERIFY(KWDownload_log::pending_files().isEmpty());
        QVERIFY(logs.contains("KWDownload_log:: JSON parse error: "));
        // The next change starts from an empty journal.
        KWDownload_log::add("a", "1", "http://127.0.0.1/a", "/x/a");
        // The broken content is replaced, not kept: the new record's path is the only key.
        QCOMPARE(journal().keys(), QStringList{"/x/a"});
        // A key that is not there changes nothing.
        KWDownload_log::set_downloading("/x/none", false);
        QCOMPARE(journal().keys(), QStringList{"/x/a"});
    }

    // "Oui" to cancel the running downloads forgets the downloads only: an
    // export's record stays its own, and a player export's told one still
    // has its folder swept at a later start.
    void cancelling_the_downloads_keeps_the_exports_records()
    {
        TempHome home;
        QTemporaryDir stick;
        // The name has the form of a working file left by a process of this host that no longer
        // runs. The largest pid_t stands in for that process, as it is beyond the process numbers
        // Linux gives out.
        const QString left = stick.filePath(".Portail.mp4." + SideFileMark::host() + "-"
                                            + QString::number(std::numeric_limits<pid_t>::max()) + "-9a0b1c.part");
        {
            QFile f(left);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("cut") == 3);
        }
        // The key is made from the output path and kept in a variable, since it is needed to
        // recognise the record after clear().
        const QString told = KWDownload_log::new_work_key(stick.filePath("Portail.mp4"));
        KWDownload_log::register_work(told, InterruptedWork::kPlayerExportKind,
                                      QJsonObject{{"path", stick.filePath("Portail.mp4")}, {"told", true}});
        const QString raw = KWDownload_log::new_work_key(stick.filePath("copie"));
        KWDownload_log::register_work(raw, RawExport::kJournalKind,
                                      QJsonObject{{"folder", stick.path()}, {"not_exported", QJsonArray{}}});
        KWDownload_log::add("a.kwvideo", "10", "https://127.0.0.1/a", home.root() + "/a.kwvideo");
        KWDownload_log::clear();
        QVERIFY(KWDownload_log::pending_files().isEmpty());
        // Both lists are sorted because the keys are generated, so their order in the file can't
        // be known beforehand.
        QStringList kept = journal().keys();
        kept.sort();
        QStringList expected{told, raw};
        expected.sort();
        QCOMPARE(kept, expected);
        // One leftover matches the told record, so the sweep reports 1 and the file is gone.
        QCOMPARE(InterruptedWork::sweep(), 1);
        QVERIFY(!QFile::exists(left));
    }

    // Hundreds of exports cut by earlier closes (a crash loop, a day of
    // exports): one box that fits a screen, shown once; the records stay in
    // the journal until it is up, and only they go with it.
    void hundreds_of_cut_exports_are_told_in_one_box_once()
    {
        TempHome home;
        QJsonObject records;
        QJsonArray names;
        // Every raw export below carries these 40 names. Listed in full, 300 such records would
        // come to 12000 names, far more than a box can show.
        for (int n = 0; n < 40; ++n)
            names.append(home.root() + QStringLiteral("/raw/ostrel_1/2024-01-05/1432%1/1.kwvideo").arg(n));
        // Each turn adds one encoded export and one raw export, so 300 turns make the 600 lines
        // expected from read().
        for (int i = 0; i < 300; ++i) {
            const QString path = home.root() + QStringLiteral("/e%1.mp4").arg(i);
            records.insert(KWDownload_log::new_work_key(path),
                           QJsonObject{{"kind", KWDownload_encode_data::kJournalKind}, {"is_downloading", true},
                                       {"path", path}, {"camera", "Portail"}, {"start", "20240105143000"},
                                       {"seconds", 30}});
            const QString raw = home.root() + QStringLiteral("/raw%1/x_RAW.ostrel").arg(i);
            records.insert(KWDownload_log::new_work_key(raw),
                           QJsonObject{{"kind", RawExport::kJournalKind}, {"is_downloading", true},
                                       {"folder", QFileInfo(raw).path()}, {"not_exported", names}});
        }
        // A plain download, stored under its path and without a kind. It must be neither counted
        // among the exports nor removed with them.
        const QString download = home.root() + QStringLiteral("/a.kwvideo");
        records.insert(download, QJsonObject{{"file_name", "a.kwvideo"}, {"is_downloading", true}});
        write_journal(QJsonDocument(records).toJson(QJsonDocument::Compact));
        // Read, not told: still there for a start that ends before its box.
        QCOMPARE(InterruptedWork::read().lines.size(), 600);
        QCOMPARE(InterruptedWork::read().lines.size(), 600);

        QWidget window;
        window.show();
        InterruptedWork::tell(&window);
        // tell() makes the box a child of the window and returns while it is still open, so it can
        // be found here without being answered.
        const QList<QMessageBox *> boxes = window.findChildren<QMessageBox *>();
        QCOMPARE(boxes.size(), 1);
        QVERIFY(boxes.first()->isVisible());
        QCOMPARE(boxes.first()->text(), QStringLiteral("Exports interrompus"));
        const QString text = boxes.first()->informativeText();
        // The bound is on line breaks: fewer than 120 for 600 exports shows that the text is cut
        // short rather than listed whole.
        QVERIFY2(text.count(QLatin1Char('\n')) < 120, qPrintable(text.left(2000)));
        // The server's UTC, read in the operator's zone.
        QVERIFY2(text.startsWith(QStringLiteral("Export Portail ")
                                 + QDateTime(QDate(2024, 1, 5), QTime(14, 30), Qt::UTC).toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"))),
                 qPrintable(text.left(200)));
        // Of the 600 exports 8 are told in detail and the remaining 592 only counted, so this
        // number changes with how many are detailed.
        QVERIFY2(text.contains(QStringLiteral("… et 592 autre(s) export(s) interrompu(s)")), qPrintable(text.right(500)));
        // Told once: gone, the download to resume left as it was.
        QVERIFY(InterruptedWork::read().lines.isEmpty());
        QCOMPARE(journal().keys(), QStringList{download});
        QCOMPARE(KWDownload_log::pending_files().size(), 1);
        InterruptedWork::tell(&window);
        // The first box is still a child of the window, so a count of 1 means that the second
        // call, with nothing left to tell, opened none.
        QCOMPARE(window.findChildren<QMessageBox *>().size(), 1);
        // The sweeps of the two starts end before this home goes.
        QTRY_VERIFY_WITH_TIMEOUT(!ReleasedThreads::running().contains(QStringLiteral("Export working-file sweep")),
                                 20000);
    }

    // The tree is a folder starting with "ostrel_", then a date folder, then an hour folder. Date
    // and time are taken together or not at all: without the hour folder both are empty, though
    // the root is still found. Without the "ostrel_" folder nothing is read, even when the date
    // and hour folders are there.
    void entries_read_their_tree_from_a_path_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("root");
        QTest::newRow("recording tree") << "/r/ostrel_ab-12/2024-01-05/143200/cam1.kwvideo" << "2024-01-05"
                                        << "143200" << "/r/ostrel_ab-12";
        QTest::newRow("nested trees: the last one") << "/r/ostrel_a/x/ostrel_b/2024-01-05/143200/c.kwvideo"
                                                     << "2024-01-05" << "143200" << "/r/ostrel_a/x/ostrel_b";
        QTest::newRow("no tree") << "/r/plain/2024-01-05/143200/c.kwvideo" << "" << "" << "";
        QTest::newRow("no hour folder") << "/r/ostrel_a/2024-01-05/c.kwvideo" << "" << "" << "/r/ostrel_a";
    }
    void entries_read_their_tree_from_a_path()
    {
        QFETCH(QString, path);
        QFETCH(QString, date);
        QFETCH(QString, time);
        QFETCH(QString, root);
        const DownloadFileEntry e(path);
        QCOMPARE(e.file_name(), QFileInfo(path).fileName());
        QCOMPARE(e.absolute_path(), path);
        QCOMPARE(e.date(), date);
        QCOMPARE(e.time(), time);
        QCOMPARE(e.archive_path(), root);
        // What a path can't tell stays empty until it is set by other means.
        QVERIFY(e.sha256().isEmpty() && e.file_url().isEmpty() && e.file_size().isEmpty());
    }

    // The path is resolved against the current folder, and the date and time are still found. The
    // test creates no such file, so the entry is built from the text of the path alone.
    void a_relative_path_is_made_absolute()
    {
        TempHome home;
        const DownloadFileEntry e(QStringLiteral("ostrel_x/2024-01-05/101000/a.jpg"));
        QCOMPARE(e.absolute_path(), QDir::current().absoluteFilePath("ostrel_x/2024-01-05/101000/a.jpg"));
        QCOMPARE(e.date(), QString("2024-01-05"));
        QCOMPARE(e.time(), QString("101000"));
    }
};

OSTREL_TEST(TestDownloadJournal)
#include "tst_download_journal.moc"
