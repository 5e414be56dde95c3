/*
 * Builds small recording trees in temporary folders and checks how a day folder is scanned, turned
 * into a JSON index under the tree's .kwindex folder, and read back. The first test class drives
 * KWIndexManager directly, where background_generation() runs in the calling thread, so results
 * can be compared as soon as it returns. The second drives KWIndexController, which spreads days
 * over worker threads and queues further requests, so its tests mostly wait on signals or log
 * lines. The third covers the cancellable digest task, whose result is compared with
 * KWDirectorySnapshot. The three share the file helpers below, and the digest stored as
 * last_modified is what ties an index to the state of its folder.
 */
#include "app/Encrypt.h"
#include "recordings/KWDirectorySnapshot.h"
#include "recordings/KWFile.h"
#include "recordings/KWIndexController.h"
#include "recordings/KWIndexManager.h"
#include "recordings/SnapshotAsyncCancelable.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtConcurrent>
#include <optional>
#include <atomic>
#include <QtTest>

namespace {

// A folder name of this shape is what background_generation() takes for a recording tree.
// generation_outcomes() shows the contrast: a day under "records" is refused as not being an
// ostrel folder, while the upper case form of this name gets past that check.
const QString kTree = QStringLiteral("ostrel_0a1b-2c3d-4e5f-6a7b");

// Missing parent folders are made first, so a test can name a deep path in one call. The default
// content is one byte because the day scan leaves out empty videos and empty seek files; a test
// that wants such a file passes "" explicitly.
void touch(const QString &path, const QByteArray &data = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(data);
}

// The order of the list is kept, so comparing the result with an expected list checks the sorting
// as well as the content.
QStringList names(const QFileInfoList &l)
{
    QStringList out;
    for (const QFileInfo &f : l)
        out << f.fileName();
    return out;
}

// A day with every kind of file the scan sorts.
QString make_day(const QString &base, const QString &day = QStringLiteral("2024-05-01"))
{
    const QString d = base + "/" + kTree + "/" + day;
    // The 130000 folder is made before 120000, so a result in hour order has to come from the scan
    // and not from the order of creation.
    touch(d + "/130000/1_20240501_130000.kwvideo");
    touch(d + "/130000/1_20240501_130000.kwseek");
    touch(d + "/120000/1_20240501_120000.kwvideo");
    touch(d + "/120000/1_20240501_120000.kwseek");
    touch(d + "/120000/2_20240501_120000.kwvideo");
    touch(d + "/120000/2_20240501_120000.kwseek", "");      // empty seek: left out
    touch(d + "/120000/3_20240501_120000.kwvideo", "");     // empty payload: left out
    touch(d + "/120000/3_20240501_120000.kwseek");
    // The extension is in upper case here while its seek file is in lower case: the pair still has
    // to be matched and the video listed.
    touch(d + "/120000/CAM1.KWVIDEO");
    touch(d + "/120000/CAM1.kwseek");
    touch(d + "/120000/1_20240501_120000.kwaudio");
    touch(d + "/120000/1_20240501_120000.kwaudioseek");
    // Z.jpg and a.jpg together tell a case-sensitive sort from a case-insensitive one: the
    // expected order puts "Z" before "a".
    touch(d + "/120000/Z.jpg");
    touch(d + "/120000/a.jpg");
    touch(d + "/120000/1_20240501_120000_preview.jpg");
    touch(d + "/120000/X_PREVIEW.JPG");
    touch(d + "/120000/1_20240501_120000_videopreview.jpg");
    touch(d + "/120000/1_7_20240501_120000-thumb.jpg");
    touch(d + "/120000/t1.kwtag");
    // A folder whose name is no hour, yet its tag is expected in the list, and ahead of t1.kwtag
    // because "09_extra" sorts before "120000".
    touch(d + "/09_extra/x.kwtag");
    // A complete pair lying directly in the day folder. It is absent from the expected videos, so
    // the scan takes recordings from the subfolders and not from the day itself.
    touch(d + "/stray.kwvideo");
    touch(d + "/stray.kwseek");
    // Camera information is stored encrypted. The accented name also checks that the text survives
    // the trip into index.kwnfo, which is read back in generation_writes_index_and_camera_list().
    Encrypt().encrypt_to_file(R"({"cam_id":1,"cam_name":"Entrée"})", d + "/120000/1_cam.kwnfo");
    return d;
}

// One list for each kind the scan sorts: v takes videos, al alarm pictures, t tags, au audio, pr
// previews and in the camera information files. The index readers fill the first five and have no
// argument for the last.
struct DayLists
{
    QFileInfoList v, al, t, au, pr, in;
};

// Takes a fresh manager and fresh lists at each call, which makes the result a reference for what
// the index ought to hold at that moment.
DayLists scan(const QString &day)
{
    DayLists l;
    KWIndexManager().parse_informations_with_multiple_directory(day, &l.v, &l.al, &l.t, &l.au, &l.pr, &l.in);
    return l;
}

// An index that is missing or does not parse gives an empty object. Looking up a key in it then
// yields an empty string or array, so the caller's comparison fails instead of the test crashing.
QJsonObject read_index(const QString &day)
{
    QFile f(KWIndexManager::get_kwvideo_indexfile_path(QFileInfo(day)));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

// Puts a hand-made index where the manager would look for it. A failing QVERIFY in this helper
// marks the test as failed but returns only from the helper, so the calling slot still runs on.
void write_index(const QString &day, const QJsonObject &o)
{
    QVERIFY(KWIndexManager().writeDayIndexJson(QFileInfo(day), QJsonDocument(o).toJson(QJsonDocument::Compact)));
}

} // namespace

// Each slot that needs files works in its own QTemporaryDir. The lists kept for unsaved indexes
// are reached through static functions of KWIndexManager, so they outlive a single manager, and
// tests on them must measure differences and put the bound back. A slot ending in _data supplies
// the rows for the slot of the same name.
class TestDayIndex : public QObject
{
    Q_OBJECT
private slots:
    // An empty expected index means that no path may be given. The index sits beside the day
    // folder, in the tree's .kwindex, so writing it does not touch the day itself.
    void location_rule_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<QString>("index");
        QTest::newRow("day folder") << "T/2024-05-01" << "T/.kwindex/2024-05-01/kwvideoindex.json";
        QTest::newRow("file in the day") << "T/2024-05-01/file.kwvideo" << "T/.kwindex/2024-05-01/kwvideoindex.json";
        QTest::newRow("shape only is tested") << "T/2024-13-45" << "T/.kwindex/2024-13-45/kwvideoindex.json";
        QTest::newRow("not a day") << "T/records" << "";
        QTest::newRow("hour folder") << "T/2024-05-01/120000" << "";
    }
    void location_rule()
    {
        QFETCH(QString, relative);
        QFETCH(QString, index);
        QTemporaryDir tmp;
        // The folders of the rows are created, but file.kwvideo is not: its row shows that a path
        // with a day as its parent is resolved without the file being there.
        QDir().mkpath(tmp.path() + "/T/2024-05-01/120000");
        QDir().mkpath(tmp.path() + "/T/2024-13-45");
        QDir().mkpath(tmp.path() + "/T/records");
        const QString got = KWIndexManager::get_kwvideo_indexfile_path(QFileInfo(tmp.path() + "/" + relative));
        // The returned path is absolute and cleaned, hence cleanPath() on the temporary folder.
        // For example, "T/2024-05-01/file.kwvideo" and "T/2024-05-01" must both give the same
        // kwvideoindex.json.
        QCOMPARE(got, index.isEmpty() ? QString() : QDir::cleanPath(tmp.path()) + "/" + index);
    }

    void day_scan_sorts_files()
    {
        QTemporaryDir tmp;
        const DayLists l = scan(make_day(tmp.path()));
        // Hour 120000 comes before 130000, and names are sorted within each hour. Video 2 is
        // missing because its seek file is empty, video 3 because its own content is, and
        // stray.kwvideo because it lies outside the subfolders.
        QCOMPARE(names(l.v), (QStringList{"1_20240501_120000.kwvideo", "CAM1.KWVIDEO", "1_20240501_130000.kwvideo"}));
        QCOMPARE(names(l.au), QStringList{"1_20240501_120000.kwaudio"});
        // A picture counts as an alarm unless its name ends as a preview, so "-thumb.jpg" belongs
        // here.
        QCOMPARE(names(l.al), (QStringList{"1_7_20240501_120000-thumb.jpg", "Z.jpg", "a.jpg"}));
        // Both endings, "_preview.jpg" and "_videopreview.jpg", make a picture a preview, and the
        // test ignores case: X_PREVIEW.JPG is sorted here and not among the alarms.
        QCOMPARE(names(l.pr), (QStringList{"1_20240501_120000_preview.jpg", "1_20240501_120000_videopreview.jpg", "X_PREVIEW.JPG"}));
        QCOMPARE(names(l.t), (QStringList{"x.kwtag", "t1.kwtag"}));
        QCOMPARE(names(l.in), QStringList{"1_cam.kwnfo"});
        for (const QFileInfo &f : l.v)
            QVERIFY(f.isAbsolute());
    }

    void day_scan_edges()
    {
        QTemporaryDir tmp;
        ostrel::test::LogCapture logs;
        DayLists l;
        // A marker entry that tells the two edge cases apart: a missing folder must leave the
        // caller's lists as they were, while an existing but empty folder must clear them.
        l.v << QFileInfo("/kept");
        KWIndexManager().parse_informations_with_multiple_directory(tmp.path() + "/none", &l.v, &l.al, &l.t, &l.au, &l.pr, &l.in);
        QCOMPARE(l.v.size(), 1);
        QVERIFY(logs.contains("root not found: "));
        QDir().mkpath(tmp.path() + "/empty");
        KWIndexManager().parse_informations_with_multiple_directory(tmp.path() + "/empty", &l.v, &l.al, &l.t, &l.au, &l.pr, &l.in);
        QVERIFY(l.v.isEmpty());
        QVERIFY(logs.contains("dir list count : 0"));
    }

    void hour_folder_link_leaving_the_day_is_not_scanned()
    {
        QTemporaryDir tmp;
        const QString day = make_day(tmp.path());
        // The linked folder holds a complete, non-empty pair and gets an hour-like name, so the
        // only ground for leaving it out is that the link's target lies outside the day.
        touch(tmp.path() + "/elsewhere/9_20240501_120000.kwvideo");
        touch(tmp.path() + "/elsewhere/9_20240501_120000.kwseek");
        QVERIFY(QFile::link(tmp.path() + "/elsewhere", day + "/140000"));
        ostrel::test::LogCapture logs;
        QVERIFY(!names(scan(day).v).contains("9_20240501_120000.kwvideo"));
        QVERIFY(logs.contains("link leaves the day folder"));
    }

    void camera_info_listing()
    {
        QTemporaryDir tmp;
        const QString day = make_day(tmp.path());
        // A second information file in a later hour, with its extension in upper case, checks both
        // the order of the hours and the matching of the extension.
        Encrypt().encrypt_to_file("{}", day + "/130000/B.KWNFO");
        QCOMPARE(names(KWIndexManager().kwnfo_with_multiple_directory(day)), (QStringList{"1_cam.kwnfo", "B.KWNFO"}));
        // An empty path must give an empty list; it must not fall back to listing the current
        // folder.
        QVERIFY(KWIndexManager().kwnfo_with_multiple_directory(QString()).isEmpty());
    }

    void generation_writes_index_and_camera_list()
    {
        QTemporaryDir tmp;
        const QString day = make_day(tmp.path());
        KWIndexManager m;
        QSignalSpy ok(&m, &KWIndexManager::success), err(&m, &KWIndexManager::errorOccurred), done(&m, &KWIndexManager::finished);
        ostrel::test::LogCapture logs;
        // Runs in this thread and emits its signals before returning, which is why the spies can
        // be read at once without an event loop.
        m.background_generation(day);
        QCOMPARE(ok.count(), 1);
        QCOMPARE(err.count(), 0);
        QCOMPARE(done.count(), 1);
        QVERIFY(logs.contains("[INFO] KWIndex Manager :: start background generation in :: " + day + "/"));

        const QJsonObject o = read_index(day);
        // The root is stored with a trailing '/', although the day was passed without one. Readers
        // therefore have to treat both forms as the same folder;
        // reading_an_index_in_place_rewrites_nothing() depends on that.
        QCOMPARE(o.value("root_directory").toString(), day + "/");
        QCOMPARE(o.value("kwvideo_files").toArray().size(), 3);
        QCOMPARE(o.value("kwvideo_files").toArray().first().toString(), day + "/120000/1_20240501_120000.kwvideo");
        QCOMPARE(o.value("kwaudio_files").toArray().size(), 1);
        // The stored digest must equal one computed after the run. That holds only if the files
        // written by the run itself do not count in the digest; otherwise each index would be out
        // of date as soon as it was saved.
        QCOMPARE(o.value("last_modified").toString(), KWDirectorySnapshot().twoPhase(day, nullptr, true));
        // Compact, keys in order.
        QFile f(KWIndexManager::get_kwvideo_indexfile_path(QFileInfo(day)));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray raw = f.readAll();
        // QJsonObject keeps its keys sorted, so date_directory comes first. It is empty because
        // the day built here has no subfolder named like a date.
        QVERIFY(raw.startsWith("{\"date_directory\":[],\"kwalarm_files\":["));
        QVERIFY(!raw.contains('\n'));
        QCOMPARE(KWIndexManager().get_kwvideo_indexfile_lastmodified_hash(QFileInfo(day)), o.value("last_modified").toString());

        // The run has also gathered the hour folders' camera information into index.kwnfo inside
        // the day. The table read from it maps the cam_id 1 to its name.
        QCOMPARE(KWFile::check_and_parse_nfo_file(QFileInfo(day + "/index.kwnfo"), {}), (KWFile::CameraTable{{1, "Entrée"}}));
        // Neither the camera list nor the index changed the fingerprint.
        QCOMPARE(KWDirectorySnapshot().snapshot(day, false, false), o.value("last_modified").toString());
    }

    // A row with an empty message expects no error. Asking for the tree itself is such a case: it
    // succeeds but must write no index, as a tree is not a day.
    void generation_outcomes_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<QString>("message"); // "%1" stands for the path with its trailing '/'
        QTest::addColumn<bool>("success");
        QTest::newRow("not a recording tree") << "records/2024-05-01" << "Le dossier %1 n'est pas un dossier ostrel." << false;
        QTest::newRow("missing day") << kTree + "/2024-06-01" << "Le dossier %1 n'existe pas." << false;
        QTest::newRow("tree itself") << kTree << "" << true;
        // The name passes the tree check whatever its case: the error expected is the one for a
        // day without recordings, not the one for a foreign folder.
        QTest::newRow("upper case tree") << "OSTREL_0A1B-2C3D-4E5F-6A7B/2024-05-02" << "Aucun enregistrement trouvé dans le dossier %1" << false;
        QTest::newRow("hour folder") << kTree + "/2024-05-01/120000" << "Aucun enregistrement trouvé dans le dossier %1" << false;
    }
    void generation_outcomes()
    {
        QFETCH(QString, relative);
        QFETCH(QString, message);
        QFETCH(bool, success);
        QTemporaryDir tmp;
        QDir().mkpath(tmp.path() + "/records/2024-05-01");
        QDir().mkpath(tmp.path() + "/OSTREL_0A1B-2C3D-4E5F-6A7B/2024-05-02/120000");
        QDir().mkpath(tmp.path() + "/" + kTree + "/2024-05-01/120000");
        const QString path = tmp.path() + "/" + relative;
        KWIndexManager m;
        QSignalSpy ok(&m, &KWIndexManager::success), err(&m, &KWIndexManager::errorOccurred), done(&m, &KWIndexManager::finished);
        m.background_generation(path);
        QCOMPARE(ok.count(), success ? 1 : 0);
        // finished() comes exactly once on success and on failure alike, so a caller can wait for
        // it without knowing the outcome.
        QCOMPARE(done.count(), 1);
        if (message.isEmpty()) {
            QCOMPARE(err.count(), 0);
            QVERIFY(!QFileInfo::exists(tmp.path() + "/" + kTree + "/.kwindex"));
        } else {
            QCOMPARE(err.count(), 1);
            // The message names the path with a '/' added, although the row's path has none.
            QCOMPARE(err.first().first().toString(), message.arg(path + "/"));
        }
    }

    // An index that cannot be saved is a failed rebuild, told in French;
    // the day's lists are kept in memory until the index can be saved,
    // then they go (a saved index is the one read).
    void unsaved_index_fails_and_is_kept_in_memory()
    {
        QTemporaryDir tmp;
        const QString root = tmp.path() + "/" + kTree;
        const QString day = root + "/2024-05-03";
        touch(day + "/120000/1_20240503_120000.kwvideo");
        touch(day + "/120000/1_20240503_120000.kwseek");
        // A regular file takes the place of the .kwindex folder, so the folder cannot be created
        // and saving the index fails, whatever rights the test runs with.
        touch(root + "/.kwindex");
        KWIndexManager m;
        QSignalSpy ok(&m, &KWIndexManager::success), err(&m, &KWIndexManager::errorOccurred), done(&m, &KWIndexManager::finished);
        m.background_generation(day);
        QCOMPARE(ok.count(), 0);
        QCOMPARE(done.count(), 1);
        QCOMPARE(err.count(), 1);
        QCOMPARE(err.first().first().toString(), KWIndexManager::unsaved_index_text(day));
        // The wording is also checked as a literal, because the comparison above would pass with
        // whatever text unsaved_index_text() returns.
        QVERIFY(err.first().first().toString().contains("n'a pas pu être enregistré"));
        QVERIFY(KWIndexManager::unsaved_bytes() > 0);
        const QString digest = KWDirectorySnapshot().twoPhase(day, nullptr, true);
        QFileInfoList v, a, t, au, p;
        bool current = false;
        // Asked here with a trailing '/' and further down without one: both forms must find the
        // lists kept for the same day.
        QVERIFY(m.unsaved_values(day + "/", digest, &current, &v, &a, &t, &au, &p));
        QVERIFY(current);
        QCOMPARE(names(v), QStringList{"1_20240503_120000.kwvideo"});
        v.clear();
        // Kept lists are handed over even when the digest differs. The return value says that
        // lists exist, and current says whether they match the folder's state, so a caller must
        // look at both.
        QVERIFY(m.unsaved_values(day, "another digest", &current, &v, &a, &t, &au, &p));
        QVERIFY(!current);

        // With the blocking file gone the .kwindex folder can be created. The next rebuild is
        // saved, adds no second error, and drops the lists from memory.
        QVERIFY(QFile::remove(root + "/.kwindex"));
        m.background_generation(day);
        QCOMPARE(ok.count(), 1);
        QCOMPARE(err.count(), 1);
        QVERIFY(!m.unsaved_values(day, digest, &current, &v, &a, &t, &au, &p));
    }

    // A day whose index can be neither saved nor kept in memory (larger
    // than the bound, or let go for a newer day) is still listed: from its
    // folder as it stands, a minute added since included.
    void unsaved_index_not_kept_is_read_from_the_folder_data()
    {
        QTest::addColumn<bool>("tooLarge");
        QTest::newRow("larger than the bound") << true;
        QTest::newRow("let go for a newer day") << false;
    }

    void unsaved_index_not_kept_is_read_from_the_folder()
    {
        QFETCH(bool, tooLarge);
        QTemporaryDir tmp;
        const QString root = tmp.path() + "/" + kTree;
        const QString first = root + "/2024-05-04", second = root + "/2024-05-05";
        touch(first + "/120000/1_20240504_120000.kwvideo");
        touch(first + "/120000/1_20240504_120000.kwseek");
        touch(second + "/120000/1_20240505_120000.kwvideo");
        touch(second + "/120000/1_20240505_120000.kwseek");
        touch(root + "/.kwindex");
        KWIndexManager m;
        QSignalSpy err(&m, &KWIndexManager::errorOccurred);
        // The store is shared by the whole process and may already hold days from other tests, so
        // the size of one day is taken as a difference.
        const qint64 before = KWIndexManager::unsaved_bytes();
        m.background_generation(first);
        QCOMPARE(err.count(), 1);
        const qint64 one_day = KWIndexManager::unsaved_bytes() - before;
        QVERIFY(one_day > 0);
        // The bound is static, so it must go back to its default for the tests that follow. The
        // guard does this even when a failing QVERIFY returns early.
        const auto restore = qScopeGuard([] { KWIndexManager::set_unsaved_budget(KWIndexManager::unsaved_budget); });
        // Room for one day: the second lets the first go; or room for none.
        KWIndexManager::set_unsaved_budget(tooLarge ? 16 : one_day + one_day / 2);
        // The first rebuild was stored under the default bound. With a bound of 16 the same day is
        // rebuilt to find no room. Otherwise the bound is one and a half days: if a day took 200
        // bytes it would be 300, enough for one day but not for the 400 of two, so storing the
        // second pushes the first out.
        if (tooLarge)
            m.background_generation(first);
        else
            m.background_generation(second);
        // Added after the last rebuild, so it can appear in the result only if the folder is read
        // again; lists from memory would lack it.
        touch(first + "/120000/1_20240504_120100.kwvideo");
        touch(first + "/120000/1_20240504_120100.kwseek");
        QFileInfoList v, a, t, au, p;
        bool current = false;
        // The digest passed matches nothing, yet current must be true: the lists come straight
        // from the folder, so there is no older state to compare with.
        QVERIFY(m.unsaved_values(first + "/", "any digest", &current, &v, &a, &t, &au, &p));
        QVERIFY(current);
        QCOMPARE(names(v), (QStringList{"1_20240504_120000.kwvideo", "1_20240504_120100.kwvideo"}));
        // Saved at last: the saved index is the one read.
        QVERIFY(QFile::remove(root + "/.kwindex"));
        m.background_generation(first);
        v.clear();
        QVERIFY(!m.unsaved_values(first, "any digest", &current, &v, &a, &t, &au, &p));
    }

    void reading_an_index_in_place_rewrites_nothing()
    {
        QTemporaryDir tmp;
        const QString day = make_day(tmp.path());
        KWIndexManager().background_generation(day);
        const QString indexPath = KWIndexManager::get_kwvideo_indexfile_path(QFileInfo(day));
        // Both the bytes and the modification time are recorded, since a rewrite with the same
        // content would show only in the time.
        const QDateTime before = QFileInfo(indexPath).lastModified();
        QFile f(indexPath);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray original = f.readAll();
        f.close();

        DayLists l;
        ostrel::test::LogCapture logs;
        KWIndexManager().get_value_from_indexfile(day, &l.v, &l.al, &l.t, &l.au, &l.pr);
        QCOMPARE(names(l.v), names(scan(day).v));
        // The stored root ends with '/' and the day asked for does not. That difference alone must
        // not be taken for a move, or each reading would rewrite the index.
        QVERIFY(!logs.contains("root moved"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), original);
        QCOMPARE(QFileInfo(indexPath).lastModified(), before);
    }

    void moved_tree_is_rebased_once()
    {
        QTemporaryDir tmp;
        const QString oldDay = make_day(tmp.path() + "/a");
        KWIndexManager().background_generation(oldDay);
        // Renaming the parent leaves the index file intact but makes each absolute path in it
        // point to a folder that no longer exists.
        QVERIFY(QDir().rename(tmp.path() + "/a", tmp.path() + "/b"));
        const QString day = tmp.path() + "/b/" + kTree + "/2024-05-01";

        DayLists l;
        ostrel::test::LogCapture logs;
        KWIndexManager().get_value_from_indexfile(day, &l.v, &l.al, &l.t, &l.au, &l.pr);
        QCOMPARE(l.v.size(), 3);
        // The lists are checked together, since a rebase that moved only the videos would leave
        // the other kinds pointing to the old place. exists() proves that the new paths lead to
        // real files.
        for (const QFileInfo &f : l.v + l.al + l.t + l.au + l.pr) {
            QVERIFY2(f.filePath().startsWith(day + "/"), qPrintable(f.filePath()));
            QVERIFY(f.exists());
        }
        QVERIFY(logs.contains("root moved"));
        const QJsonObject o = read_index(day);
        // Reading has saved the new root, this time without the trailing '/'. The second reading
        // below relies on it: the stored root now matches, so nothing is moved again.
        QCOMPARE(o.value("root_directory").toString(), day);
        QVERIFY(o.value("kwtag_files").toArray().first().toString().startsWith(day + "/"));

        logs.clear();
        DayLists again;
        KWIndexManager().get_value_from_indexfile(day, &again.v, &again.al, &again.t, &again.au, &again.pr);
        QCOMPARE(names(again.v), names(l.v));
        QVERIFY(!logs.contains("root moved"));
    }

    // These indexes have no root_directory, so an entry can be placed only by its own form: a
    // relative path is taken under the day, and an absolute one is cut after the day's date. For
    // "/old/place/2024-05-01/120000/cam.kwvideo" that leaves "120000/cam.kwvideo".
    void entries_are_rebased_by_rule_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("expected"); // relative to the day folder; "-" for no entry
        QTest::addColumn<QString>("stored");   // what the rewritten array holds; "=" unchanged
        QTest::newRow("relative") << "120000/x.kwvideo" << "120000/x.kwvideo" << "=";
        QTest::newRow("by date, other root") << "/old/place/2024-05-01/120000/cam.kwvideo" << "120000/cam.kwvideo" << "D/120000/cam.kwvideo";
        // The date is found between backslashes too, but what follows it is kept as written, so
        // the result still holds a backslash after 120000.
        QTest::newRow("by date, drive letter") << "E:\\rec\\2024-05-01\\120000\\c.kwvideo" << "120000\\c.kwvideo" << "D/120000\\c.kwvideo";
        QTest::newRow("empty string") << "" << "-" << "=";
        // Four steps up from the day folder pass the tree and the folder holding it, so the entry
        // resolves outside the recordings and must not be listed.
        QTest::newRow("relative escaping the tree") << "../../../../etc/passwd" << "-" << "=";
        QTest::newRow("absolute elsewhere") << "/etc/passwd" << "-" << "=";
        // The date rule does apply, so the rewritten array holds the moved text, but the check on
        // the resolved path still keeps it out of the list. What the index stores and what a
        // reader gets can therefore differ.
        QTest::newRow("date then escape") << "/x/2024-05-01/../../../../etc/shadow" << "-" << "D/../../../../etc/shadow";
    }
    void entries_are_rebased_by_rule()
    {
        QFETCH(QString, entry);
        QFETCH(QString, expected);
        QFETCH(QString, stored);
        QTemporaryDir tmp;
        const QString day = tmp.path() + "/" + kTree + "/2024-05-01";
        QDir().mkpath(day);
        write_index(day, QJsonObject{{"kwvideo_files", QJsonArray{entry}}});
        DayLists l;
        KWIndexManager().get_value_from_indexfile(day, &l.v, &l.al, &l.t, &l.au, &l.pr);
        if (expected == "-") {
            QVERIFY(l.v.isEmpty());
        } else {
            QCOMPARE(l.v.size(), 1);
            QCOMPARE(l.v.first().filePath(), day + "/" + expected);
        }
        const QJsonArray arr = read_index(day).value("kwvideo_files").toArray();
        // "D" in a row stands for the day folder of this run, which is known only here, and "="
        // means that the entry must have been left as it was.
        QCOMPARE(arr.first().toString(), stored == "=" ? entry : QString(stored).replace("D", day));
    }

    // Entries under the root the index was written in, in the forms a
    // hand-made or foreign index may hold them, moved or read in place.
    void entries_under_the_stored_root_data()
    {
        QTest::addColumn<bool>("moved");
        QTest::addColumn<QString>("entry");      // S: the stored root
        QTest::addColumn<QString>("expected");   // relative to the day folder; "-" for no entry
        // The same forms are tried with a foreign stored root and with the day's own, because an
        // entry has to be normalised and checked even when nothing needs moving.
        for (const bool moved : {true, false}) {
            const char *where = moved ? "moved: " : "in place: ";
            QTest::addRow("%splain", where) << moved << "S/120000/x.kwvideo" << "120000/x.kwvideo";
            QTest::addRow("%sdot part", where) << moved << "S/120000/./x.kwvideo" << "120000/x.kwvideo";
            QTest::addRow("%sdouble slash", where) << moved << "S//120000/x.kwvideo" << "120000/x.kwvideo";
            // Under a known root the backslashes become slashes in the result, unlike in the date
            // rule of entries_are_rebased_by_rule_data(), which keeps them.
            QTest::addRow("%sbackslashes", where) << moved << "S\\120000\\x.kwvideo" << "120000/x.kwvideo";
            // From 120000 the three steps lead to the day, to the tree and to the folder holding
            // the tree, so the target is one level outside the recordings.
            QTest::addRow("%sescape", where) << moved << "S/120000/../../../etc/passwd" << "-";
        }
    }
    void entries_under_the_stored_root()
    {
        QFETCH(bool, moved);
        QFETCH(QString, entry);
        QFETCH(QString, expected);
        QTemporaryDir tmp;
        const QString day = tmp.path() + "/" + kTree + "/2024-05-01";
        QDir().mkpath(day + "/120000");
        const QString stored = moved ? QStringLiteral("/old/place/") + kTree + "/2024-05-01" : day;
        write_index(day, QJsonObject{{"root_directory", stored + "/"},
                                     {"kwvideo_files", QJsonArray{entry.replace("S", stored)}}});
        DayLists l;
        KWIndexManager().get_value_from_indexfile(day, &l.v, &l.al, &l.t, &l.au, &l.pr);
        if (expected == "-") {
            // value(0) gives a default entry when the list is empty, so the message can be built
            // on success as well, where first() would not be allowed.
            QVERIFY2(l.v.isEmpty(), qPrintable(l.v.value(0).filePath()));
        } else {
            QCOMPARE(l.v.size(), 1);
            QCOMPARE(l.v.first().filePath(), day + "/" + expected);
        }
    }

    // A stored root made only of steps up ("/..", kept so by path cleaning)
    // leaves those steps in what is moved under the day folder: such an
    // entry still has to lie inside the recording root once they are
    // resolved, whether or not its folder is there.
    void a_stored_root_of_steps_up_moves_nothing_outside_data()
    {
        QTest::addColumn<QString>("root");
        QTest::addColumn<bool>("folderThere");
        QTest::newRow("one step, missing folder") << "/.." << false;
        QTest::newRow("one step, folder there") << "/.." << true;
        QTest::newRow("two steps, missing folder") << "/../.." << false;
    }
    void a_stored_root_of_steps_up_moves_nothing_outside()
    {
        QFETCH(QString, root);
        QFETCH(bool, folderThere);
        QTemporaryDir tmp;
        const QString day = tmp.path() + "/" + kTree + "/2024-05-01";
        QDir().mkpath(day + "/120000");
        // Two more steps up than the stored root holds: from the day folder
        // to the folder holding the recording tree.
        if (folderThere)
            QDir().mkpath(tmp.path() + "/outside");
        // For the root "/.." the entry is "/../../../outside/...". Once the root is cut off,
        // "/../../outside/..." is left, and under the day folder this goes up past the day and the
        // tree into "outside", next to the tree.
        const QString entry = root + "/../../outside/1_20240501_120000.kwvideo";
        // The second entry is harmless under the same root and must be kept. Without it, a reader
        // that dropped the whole index would pass too.
        write_index(day, QJsonObject{{"root_directory", root},
                                     {"kwvideo_files", QJsonArray{entry, root + "/120000/1_20240501_120000.kwvideo"}}});
        DayLists l;
        KWIndexManager().get_value_from_indexfile(day, &l.v, &l.al, &l.t, &l.au, &l.pr);
        QStringList kept;
        for (const QFileInfo &f : std::as_const(l.v))
            kept << f.filePath();
        QCOMPARE(kept, QStringList{day + "/120000/1_20240501_120000.kwvideo"});
    }

    // One read of the index gives its digest and, only when that is the
    // digest asked for, its lists.
    void lists_come_only_with_the_matching_digest()
    {
        QTemporaryDir tmp;
        const QString day = make_day(tmp.path());
        KWIndexManager().background_generation(day);
        const QString digest = read_index(day).value("last_modified").toString();
        QVERIFY(!digest.isEmpty());

        DayLists l;
        // A marker value, to show that the digest is written out even when the call returns false.
        // A caller can thus tell an outdated index from a missing one, for which the string is
        // emptied.
        QString stored = "before";
        QVERIFY(!KWIndexManager().get_values_if_current(day, "another", &stored, &l.v, &l.al, &l.t, &l.au, &l.pr));
        QCOMPARE(stored, digest);
        QVERIFY(l.v.isEmpty() && l.al.isEmpty() && l.t.isEmpty() && l.au.isEmpty() && l.pr.isEmpty());

        QVERIFY(KWIndexManager().get_values_if_current(day, digest, &stored, &l.v, &l.al, &l.t, &l.au, &l.pr));
        const DayLists scanned = scan(day);
        QCOMPARE(names(l.v), names(scanned.v));
        QCOMPARE(names(l.al), names(scanned.al));
        QCOMPARE(names(l.au), names(scanned.au));

        QVERIFY(QFile::remove(KWIndexManager::get_kwvideo_indexfile_path(QFileInfo(day))));
        DayLists none;
        // The right digest is asked for, but the file is gone: the call must fail and clear
        // stored, which still holds the digest from the previous call.
        QVERIFY(!KWIndexManager().get_values_if_current(day, digest, &stored, &none.v, &none.al, &none.t, &none.au, &none.pr));
        QVERIFY(stored.isEmpty());
        QVERIFY(none.v.isEmpty());
    }

    void invalid_indexes_add_nothing_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("array") << QByteArray("[1,2]");
        QTest::newRow("garbage") << QByteArray("\x00\x01{{");
        QTest::newRow("no digest") << QByteArray("{}");
    }
    void invalid_indexes_add_nothing()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir tmp;
        const QString day = tmp.path() + "/" + kTree + "/2024-05-01";
        QDir().mkpath(day);
        // The writer takes the bytes as they are, an array included, so it falls to the readers to
        // turn such an index down.
        QVERIFY(KWIndexManager().writeDayIndexJson(QFileInfo(day), content));
        DayLists l;
        KWIndexManager().get_value_from_indexfile(day, &l.v, &l.al, &l.t, &l.au, &l.pr);
        QVERIFY(l.v.isEmpty());
        // An unusable index gives an empty digest, the same answer as for a missing file, so it
        // can never pass for a current one.
        QVERIFY(KWIndexManager().get_kwvideo_indexfile_lastmodified_hash(QFileInfo(day)).isEmpty());
    }

    void bad_day_name_has_no_index()
    {
        QTemporaryDir tmp;
        QDir().mkpath(tmp.path() + "/notaday");
        ostrel::test::LogCapture logs;
        DayLists l;
        KWIndexManager().get_value_from_indexfile(tmp.path() + "/notaday", &l.v, &l.al, &l.t, &l.au, &l.pr);
        QVERIFY(logs.contains("empty index path (bad root?)"));
        // The path rule gives no index path for this name, so writing has nowhere to go; the
        // failure is seen here in the log.
        KWIndexManager().create_kwindexfile(tmp.path() + "/notaday", {}, {}, {}, {}, {});
        QVERIFY(logs.contains("writeDayIndexJson failed"));
    }

    void date_directory_lists_valid_dates_only()
    {
        QTemporaryDir tmp;
        const QString day = make_day(tmp.path());
        QDir().mkpath(day + "/2024-05-02");
        // This name has the shape of a date, which is enough for an index path in location_rule(),
        // but it is no calendar date and must not be offered as an available one.
        QDir().mkpath(day + "/2024-13-45");
        KWIndexManager().create_kwindexfile(day, {}, {}, {}, {}, {});
        QCOMPARE(names(KWIndexManager().get_available_dates_from_index(QFileInfo(day))), QStringList{"2024-05-02"});
    }

    void snapshot_of_manager_is_stable()
    {
        QTemporaryDir tmp;
        const QString day = make_day(tmp.path());
        const QString a = KWIndexManager().snapshot(day);
        QCOMPARE(a.size(), 64);
        // The camera list lies in the day folder but is written by the indexing itself, so it must
        // not change the digest. A new tag in an hour folder must, and a missing folder gives no
        // digest.
        touch(day + "/index.kwnfo");
        QCOMPARE(KWIndexManager().snapshot(day), a);
        touch(day + "/120000/new.kwtag");
        QVERIFY(KWIndexManager().snapshot(day) != a);
        QVERIFY(KWIndexManager().snapshot(tmp.path() + "/none").isEmpty());
    }
};

// The controller works with threads whose ends are handled through the event loop, so tests wait
// on spies or poll. Checks made straight after regenerate() cover what it settles before
// returning.
class TestIndexController : public QObject
{
    Q_OBJECT
private slots:
    void one_worker_per_day_and_one_final_signal()
    {
        QTemporaryDir tmp;
        make_day(tmp.path(), "2024-05-01");
        make_day(tmp.path(), "2024-05-02");
        // This day still counts as a worker: it ends with the one expected error and is part of
        // the total of 3. The two folders below do not have the shape of a day and get no worker.
        QDir().mkpath(tmp.path() + "/" + kTree + "/2024-05-03/120000"); // no recording
        QDir().mkpath(tmp.path() + "/" + kTree + "/2024-5-18");
        QDir().mkpath(tmp.path() + "/" + kTree + "/notes");
        KWIndexController c;
        QSignalSpy all(&c, &KWIndexController::allFinished), err(&c, &KWIndexController::errorOccurred);
        ostrel::test::LogCapture logs;
        c.regenerate(tmp.path() + "/" + kTree);
        QVERIFY(c.is_busy());
        // Asking again for the folder being worked on is ignored and not queued. A different day
        // is queued instead, as second_day_while_busy_runs_next() shows.
        c.regenerate(tmp.path() + "/" + kTree);
        QVERIFY(logs.contains("Une indexation est déjà en cours. Ignoré."));
        QVERIFY(all.wait(20000));
        // Keeps the event loop running a little longer, so that a second allFinished() arriving
        // late would be counted.
        ostrel::test::spin(100);
        QCOMPARE(all.count(), 1);
        QCOMPARE(err.count(), 1);
        QVERIFY(err.first().first().toString().startsWith("Aucun enregistrement trouvé dans le dossier "));
        QVERIFY(logs.contains("manager finished :: 1 / 3"));
        QVERIFY(logs.contains("manager finished :: 3 / 3"));
        QVERIFY(!c.is_busy());
        QVERIFY(QFileInfo::exists(tmp.path() + "/" + kTree + "/.kwindex/2024-05-02/kwvideoindex.json"));
    }

    // The autumn day's repeated hour: the index lists its second run after
    // the whole first run, where the names alone would interleave them.
    void second_run_of_a_repeated_hour_is_indexed_after_the_first()
    {
        QTemporaryDir tmp;
        const QString d = tmp.path() + "/" + kTree + "/2024-10-27";
        // The "_2" ending marks the second run. Sorted by name alone, 3_20241027_020000_2 would
        // come before 3_20241027_025900, between two recordings of the first run.
        const QStringList order = {"3_20241027_015900", "3_20241027_020000", "3_20241027_025900",
                                   "3_20241027_020000_2", "3_20241027_025900_2", "3_20241027_030000"};
        for (const QString &n : order) {
            // Characters 11 and 12 are the hour: "3_20241027_015900" gives "01" and so the folder
            // 010000. Both runs of the repeated hour share the folder 020000.
            const QString hour = n.mid(11, 2) + "0000";
            touch(d + "/" + hour + "/" + n + ".kwvideo");
            touch(d + "/" + hour + "/" + n + ".kwseek");
        }
        Encrypt().encrypt_to_file(R"({"cam_id":3,"cam_name":"Entrée"})", d + "/020000/3_cam.kwnfo");
        KWIndexManager().background_generation(d);
        QFileInfoList v, al, t, au, pr;
        KWIndexManager().get_value_from_indexfile(d, &v, &al, &t, &au, &pr);
        QStringList listed;
        for (const QFileInfo &f : v)
            listed << f.completeBaseName();
        QCOMPARE(listed, order);
    }

    // A day asked for while another is being rebuilt waits its turn and is
    // rebuilt next; each end names its own day.
    void second_day_while_busy_runs_next()
    {
        QTemporaryDir tmp;
        const QString first = make_day(tmp.path(), "2024-05-01");
        const QString second = make_day(tmp.path(), "2024-05-02");
        const QString indexOfSecond = tmp.path() + "/" + kTree + "/.kwindex/2024-05-02/kwvideoindex.json";
        QFile::remove(indexOfSecond);
        KWIndexController c;
        QSignalSpy done(&c, &KWIndexController::finished);
        ostrel::test::LogCapture logs;
        c.regenerate(first);
        QVERIFY(c.is_busy());
        c.regenerate(second);
        // The same day asked for twice while waiting takes a single place in the queue, so exactly
        // two ends are expected in all.
        c.regenerate(second);
        QCOMPARE(c.pending(), QStringList{second});
        QVERIFY(logs.contains("mise en attente : " + second));
        QVERIFY(ostrel::test::waitUntil([&] { return done.count() >= 2; }, 20000));
        ostrel::test::spin(100);
        QCOMPARE(done.count(), 2);
        QCOMPARE(done.at(0).first().toString(), first);
        QCOMPARE(done.at(1).first().toString(), second);
        QVERIFY(!c.is_busy());
        QVERIFY(c.pending().isEmpty());
        QVERIFY(QFileInfo::exists(indexOfSecond));
        QVERIFY(logs.contains("run finished :: " + second));
    }

    // Every request ends with its own finished(), a folder gone by its turn
    // too: a window waiting for that day is told, and the queue goes on.
    void every_request_ends_even_for_a_missing_folder()
    {
        QTemporaryDir tmp;
        const QString first = make_day(tmp.path(), "2024-05-01");
        const QString second = make_day(tmp.path(), "2024-05-02");
        const QString gone = tmp.path() + "/" + kTree + "/2024-05-03";
        KWIndexController c;
        QSignalSpy done(&c, &KWIndexController::finished);
        // With nothing running, a missing folder ends inside the call itself, so its finished() is
        // already counted when regenerate() returns.
        c.regenerate(gone);
        QCOMPARE(done.count(), 1);
        // takeFirst() also empties the spy, so the three requests below are counted from zero.
        QCOMPARE(done.takeFirst().first().toString(), gone);
        QVERIFY(!c.is_busy());
        c.regenerate(first);
        QVERIFY(c.is_busy());
        c.regenerate(gone);
        c.regenerate(second);
        QVERIFY(ostrel::test::waitUntil([&] { return done.count() >= 3; }, 20000));
        ostrel::test::spin(100);
        QStringList ended;
        for (const QList<QVariant> &args : std::as_const(done))
            ended << args.first().toString();
        // The missing folder must end in its turn, between the two days, and not as soon as it is
        // asked for.
        QCOMPARE(ended, QStringList({first, gone, second}));
        QVERIFY(!c.is_busy());
    }

    // The camera list's writers take the day's lock, the background rebuild
    // too; the lock's registry keeps only the days in use.
    void camera_list_writers_share_the_day_lock()
    {
        QTemporaryDir tmp;
        const QString day = make_day(tmp.path(), "2024-05-01");
        const QString list = day + "/index.kwnfo";
        QFile::remove(list);
        // Kept in an optional so that the lock can be let go in the middle of the test. It has to
        // be released before waitForFinished(), as the rebuild is waiting for this very lock.
        std::optional<KWDayLock> held;
        held.emplace(day + "/");
        QFuture<void> rebuild = QtConcurrent::run([day] {
            KWIndexManager m;
            m.regenerate_kwnfo_index_for_directory(day);
        });
        // Gives the other thread time to reach the lock. Neither its end nor the list on disk may
        // show while the lock is held.
        ostrel::test::spin(300);
        QVERIFY(!rebuild.isFinished());
        QVERIFY(!QFileInfo::exists(list));
        held.reset();
        rebuild.waitForFinished();
        QVERIFY(QFileInfo::exists(list));

        const int before = KWDayLock::folders_in_use();
        // Each lock is destroyed at the end of its turn of the loop, so 500 different folders must
        // leave the registry's count where it was.
        for (int i = 0; i < 500; ++i)
            KWDayLock passing(tmp.path() + QString("/2024-01-%1").arg(i));
        QCOMPARE(KWDayLock::folders_in_use(), before);
    }

    // One day folder reached by two roads (the media's mount and a link to
    // it, a trailing "/"): one lock, so its writers still go one at a time.
    void day_lock_is_the_folders_whatever_the_road_data()
    {
        QTest::addColumn<QString>("road");
        QTest::newRow("through a link") << "link";
        QTest::newRow("trailing slash") << "slash";
    }
    void day_lock_is_the_folders_whatever_the_road()
    {
        QFETCH(QString, road);
        QTemporaryDir tmp;
        const QString day = make_day(tmp.path(), "2024-05-01");
        QString other = day + "/";
        if (road == "link") {
            // The link stands for the whole tree, so the two paths differ in the middle and share
            // just the day's name. Comparing them as text would give two separate locks.
            QVERIFY(QFile::link(tmp.path() + "/" + kTree, tmp.path() + "/mounted"));
            other = tmp.path() + "/mounted/2024-05-01";
        }
        std::optional<KWDayLock> held;
        held.emplace(day);
        std::atomic<bool> taken{false};
        QFuture<void> second = QtConcurrent::run([&] {
            const KWDayLock lock(other);
            taken = true;
        });
        ostrel::test::spin(300);
        // The result is put aside and checked after the thread has ended. A QVERIFY failing here
        // would return while the thread still uses other and taken by reference.
        const bool waited = !taken;
        held.reset();
        second.waitForFinished();
        QVERIFY2(waited, "the second holder did not wait");
        QVERIFY(taken);
    }

    void worker_thread_is_named_after_its_day()
    {
        QTemporaryDir tmp;
        const QString day = make_day(tmp.path(), "2024-05-17");
        // A folder named like a date inside the day. The request must be seen as one day with one
        // worker, not as a folder of days that would start one for 2024-05-18.
        QDir().mkpath(day + "/2024-05-18");
        KWIndexController c;
        QSignalSpy all(&c, &KWIndexController::allFinished);
        ostrel::test::LogCapture logs;
        c.regenerate(day);
        // The worker thread is a child of the controller, so it can be found straight after the
        // call, before the event loop has had a chance to remove it.
        const auto threads = c.findChildren<QThread *>();
        QCOMPARE(threads.size(), 1);
        QCOMPARE(threads.first()->objectName(), QString("KWIndexWorker_2024-05-17"));
        QVERIFY(all.wait(20000));
        QVERIFY(logs.contains("manager finished :: 1 / 1"));
    }

    void runs_without_days_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("folder without days") << 0;
        QTest::newRow("regular file") << 1;
    }
    void runs_without_days()
    {
        QFETCH(int, kind);
        QTemporaryDir tmp;
        QString path = tmp.path() + "/plain";
        if (kind == 0)
            QDir().mkpath(path);
        else
            touch(path);
        KWIndexController c;
        QSignalSpy all(&c, &KWIndexController::allFinished);
        c.regenerate(path);
        // With no day to work on, no thread is needed and allFinished() comes before regenerate()
        // returns. The second call checks that the controller is ready again afterwards.
        QCOMPARE(all.count(), 1);
        QVERIFY(!c.is_busy());
        c.regenerate(path);
        QCOMPARE(all.count(), 2);
    }

    void missing_path_is_refused()
    {
        KWIndexController c;
        QSignalSpy all(&c, &KWIndexController::allFinished);
        ostrel::test::LogCapture logs;
        c.regenerate("/nonexistent/ostrel");
        // Unlike a folder without days, a path that does not exist gives no allFinished(). A
        // caller that must hear of the end in this case needs finished(), as
        // every_request_ends_even_for_a_missing_folder() shows.
        QCOMPARE(all.count(), 0);
        QVERIFY(!c.is_busy());
        QVERIFY(logs.contains("[ERROR] KWIndex Controller :: Le chemin n'existe pas : /nonexistent/ostrel"));
    }

    void day_link_leading_outside_is_skipped()
    {
        QTemporaryDir tmp;
        // The day outside is complete and would be indexed without trouble, so only the place the
        // link leads to can exclude it. As it is the sole day, the run ends at once.
        make_day(tmp.path() + "/outside", "2024-05-09");
        QDir().mkpath(tmp.path() + "/" + kTree);
        QVERIFY(QFile::link(tmp.path() + "/outside/" + kTree + "/2024-05-09", tmp.path() + "/" + kTree + "/2024-05-09"));
        KWIndexController c;
        QSignalSpy all(&c, &KWIndexController::allFinished);
        ostrel::test::LogCapture logs;
        c.regenerate(tmp.path() + "/" + kTree);
        QCOMPARE(all.count(), 1);
        QVERIFY(logs.contains("day folder leads outside the recording folder"));
    }

    void destroying_while_workers_run_lets_them_finish()
    {
        // The window owning the controller closes without waiting for the
        // disk; the days it asked for are rebuilt all the same.
        QTemporaryDir tmp;
        make_day(tmp.path(), "2024-05-01");
        make_day(tmp.path(), "2024-05-02");
        ostrel::test::LogCapture logs;
        {
            // The log capture and the temporary folder are declared outside this block, so they
            // outlive the controller and are still there for the workers it leaves behind.
            KWIndexController c;
            c.regenerate(tmp.path() + "/" + kTree);
        }
        // Gone at once: the rebuilds were still running when it went.
        QVERIFY(logs.contains("worker left to finish"));
        // The controller and its signals are gone, so the log is the only sign of the end. Waiting
        // for both days also keeps the temporary folder in place until the workers are done with
        // it.
        QVERIFY(ostrel::test::waitUntil([&] {
            return logs.contains("2024-05-01/ in ") && logs.contains("2024-05-02/ in ");
        }, 20000));
        QVERIFY(QFileInfo::exists(tmp.path() + "/" + kTree + "/.kwindex/2024-05-01/kwvideoindex.json"));
        QVERIFY(QFileInfo::exists(tmp.path() + "/" + kTree + "/.kwindex/2024-05-02/kwvideoindex.json"));
    }
};

// A result has three distinct forms: ok with a hash, an error text without a hash, or cancelled
// with neither. The slots below check each of them, then the case where the task is destroyed
// first.
class TestSnapshotTask : public QObject
{
    Q_OBJECT
private slots:
    void finished_carries_the_digest()
    {
        QTemporaryDir tmp;
        const QString day = make_day(tmp.path());
        SnapshotAsyncCancelable task;
        QSignalSpy done(&task, &SnapshotAsyncCancelable::finished), progress(&task, &SnapshotAsyncCancelable::progress);
        task.start(day + "/");
        QVERIFY(done.wait(10000));
        const auto r = done.first().first().value<SnapshotResult>();
        QVERIFY(r.ok);
        QVERIFY(!r.cancelled);
        // The task is started with a trailing '/' and the reference is computed without it, so the
        // digest must not depend on that form, while rootPath returns the path exactly as it was
        // given.
        QCOMPARE(r.hash, KWDirectorySnapshot().snapshot(day, false, false));
        QCOMPARE(r.rootPath, day + "/");
        QVERIFY(r.error.isEmpty());
        // Polled for a while because the test assumes no order between progress() and finished().
        QVERIFY(ostrel::test::waitUntil([&] { return progress.count() > 0; }, 2000));
    }

    void missing_folder_reports_an_error()
    {
        SnapshotAsyncCancelable task;
        QSignalSpy done(&task, &SnapshotAsyncCancelable::finished);
        task.start("/nonexistent/day");
        QVERIFY(done.wait(10000));
        const auto r = done.first().first().value<SnapshotResult>();
        QVERIFY(!r.ok);
        QVERIFY(r.hash.isEmpty());
        // A missing folder is told through finished() like any other end, so a caller needs no
        // separate path for errors.
        QCOMPARE(r.error, QString("empty hash (directory missing?)"));
    }

    void cancel_ends_without_digest_or_cache()
    {
        QTemporaryDir tmp;
        const QString day = make_day(tmp.path());
        // Adds 300 folders with six-digit names, 100000 to 100299, to make the walk longer: i = 7
        // gives "100007", the number being padded to five digits after the leading 1.
        for (int i = 0; i < 300; ++i)
            touch(day + QStringLiteral("/1%1/f").arg(i, 5, 10, QChar('0')));
        SnapshotAsyncCancelable task;
        QSignalSpy done(&task, &SnapshotAsyncCancelable::finished);
        // Cancelled before the walk can end, whatever the machine's load.
        task.start(day);
        task.cancel();
        QVERIFY(done.wait(10000));
        const auto r = done.first().first().value<SnapshotResult>();
        QVERIFY(r.cancelled);
        QVERIFY(!r.ok);
        QVERIFY(r.hash.isEmpty());
        // Cancelling is not an error, so the text stays empty and cancelled is what sets this end
        // apart from a failure. No cache file may be left either, since a partial walk must not be
        // reused later as a digest.
        QVERIFY(r.error.isEmpty());
        QVERIFY(!QFileInfo::exists(KWDirectorySnapshot::cacheFilePath(day)));
    }

    void destroyed_task_delivers_nothing()
    {
        QTemporaryDir tmp;
        const QString day = make_day(tmp.path());
        int delivered = 0;
        {
            SnapshotAsyncCancelable task;
            // Both signals are counted, as a late progress report would be just as unwelcome as a
            // late result to an owner that has let go of the task.
            connect(&task, &SnapshotAsyncCancelable::finished, [&] { ++delivered; });
            connect(&task, &SnapshotAsyncCancelable::progress, [&] { ++delivered; });
            task.start(day);
        }
        // Runs the event loop after the task is gone, so that a delivery still waiting there would
        // reach the counter.
        ostrel::test::spin(200);
        QCOMPARE(delivered, 0);
    }
};

// Registers the three classes with the test runner. The .moc file included after them is needed
// because classes with Q_OBJECT defined in a .cpp have their meta-object code generated there.
OSTREL_TEST(TestDayIndex)
OSTREL_TEST(TestIndexController)
OSTREL_TEST(TestSnapshotTask)
#include "tst_dayindex.moc"
