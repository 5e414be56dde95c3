/*
 * Writes camera files (.kwnfo) and tag files (.kwtag) into temporary folders and checks what
 * KWFile and KWTag make of them. Files of the current form are JSON enciphered through Encrypt;
 * the older form is lines of scrambled text, built here with KWFile's own encoder and read back by
 * its decoder. Camera readers take a table and return it with the new cameras added, so calls can
 * be chained over several files. Tag readers return either a KWTag that the caller owns or plain
 * JSON objects.
 */
#include "app/Encrypt.h"
#include "recordings/KWFile.h"
#include "recordings/KWTag.h"
#include "support/LogCapture.h"
#include "support/TestRegistry.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <memory>

namespace {

// Creates the parent folders, enciphers the text into the file and returns the path, so that a
// call can stand directly where a path is needed.
QString enciphered(const QString &path, const QByteArray &json)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    Encrypt().encrypt_to_file(json, path);
    return path;
}

// Writes text as it is, for the two cases that need no cipher: files that cannot be deciphered and
// files of the older line form.
QString plain(const QString &path, const QString &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(text.toUtf8());
    return path;
}

} // namespace

class TestCameraFiles : public QObject
{
    Q_OBJECT
private slots:
    void camera_info_file_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("expected"); // "id=name;..." sorted by id
        QTest::addColumn<bool>("warned");
        // The number before the underscore in the file name is a camera id too. When it differs
        // from the one inside, here 12 against 7, the file name wins, the name "Hall" is dropped
        // for "CAMERA 12" and a warning is logged.
        QTest::newRow("file name wins over single form") << "12_cam.kwnfo" << QByteArray(R"({"cam_id":7,"cam_name":"Hall"})") << "12=CAMERA 12" << true;
        QTest::newRow("same id keeps its name") << "7_cam.kwnfo" << QByteArray(R"({"cam_id":7,"cam_name":"Hall"})") << "7=Hall" << false;
        QTest::newRow("index name has no file id") << "index.kwnfo" << QByteArray(R"({"cam_id":7,"cam_name":"Hall"})") << "7=Hall" << false;
        // A list may hold several cameras, so the 12 of the file name is not applied to it and no
        // warning is logged.
        QTest::newRow("list form ignores the name") << "12_x.kwnfo" << QByteArray(R"({"cameras":[{"cam_id":3,"cam_name":"A"},{"cam_id":5,"cam_name":"B"}]})") << "3=A;5=B" << false;
        // Entries with id -1 or an empty name are left out one by one; the rest of the list is
        // still read.
        QTest::newRow("list skips -1 and empty names") << "index.kwnfo" << QByteArray(R"({"cameras":[{"cam_id":-1,"cam_name":"A"},{"cam_id":5,"cam_name":""},{"cam_id":6,"cam_name":"C"}]})") << "6=C" << false;
        QTest::newRow("id -1 adds nothing") << "index.kwnfo" << QByteArray(R"({"cam_id":-1,"cam_name":"A"})") << "" << false;
        QTest::newRow("missing id is camera 0") << "index.kwnfo" << QByteArray(R"({"cam_name":"Zero"})") << "0=Zero" << false;
        QTest::newRow("not json") << "index.kwnfo" << QByteArray("garbage") << "" << false;
        // Qt's toInt() gives its default for a number that is not whole, so 1.5 becomes 0 and not
        // 1, just like a missing id.
        QTest::newRow("fractional id is camera 0") << "index.kwnfo" << QByteArray(R"({"cam_id":1.5,"cam_name":"F"})") << "0=F" << false;
    }
    void camera_info_file()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, json);
        QFETCH(QString, expected);
        QFETCH(bool, warned);
        QTemporaryDir tmp;
        ostrel::test::LogCapture logs;
        const auto table = KWFile::check_and_parse_nfo_file(QFileInfo(enciphered(tmp.path() + "/" + name, json)), {});
        QStringList got;
        QList<int> ids = table.keys();
        // Sorted so that the joined text does not depend on the order in which the table hands out
        // its keys.
        std::sort(ids.begin(), ids.end());
        for (int id : ids)
            got << QStringLiteral("%1=%2").arg(id).arg(table.value(id));
        QCOMPARE(got.join(';'), expected);
        // Checked in both directions: the warning must be there for a differing id and absent in
        // the other rows.
        QCOMPARE(logs.contains("[WARN] KWFile :: check and parse nfo file :: different camid in nfo. Set NFO filename camid"), warned);
    }

    void first_name_of_an_id_wins()
    {
        QTemporaryDir tmp;
        auto t = KWFile::check_and_parse_nfo_file(QFileInfo(enciphered(tmp.path() + "/index.kwnfo", R"({"cam_id":4,"cam_name":"First"})")), {});
        // The table of the first call goes into the second. File name and content agree on id 4,
        // so the duplicate id is the only thing tested.
        t = KWFile::check_and_parse_nfo_file(QFileInfo(enciphered(tmp.path() + "/4_b.kwnfo", R"({"cam_id":4,"cam_name":"Second"})")), t);
        QCOMPARE(t.value(4), QString("First"));
    }

    // A file that cannot be deciphered and one that does not exist both hand back the incoming
    // table unchanged, so cameras gathered earlier are kept.
    void unreadable_file_leaves_table()
    {
        QTemporaryDir tmp;
        const KWFile::CameraTable in{{1, "One"}};
        QCOMPARE(KWFile::check_and_parse_nfo_file(QFileInfo(plain(tmp.path() + "/2_x.kwnfo", "not enciphered at all!")), in), in);
        QCOMPARE(KWFile::check_and_parse_nfo_file(QFileInfo(tmp.path() + "/missing.kwnfo"), in), in);
    }

    void camera_list_round_trip()
    {
        QTemporaryDir tmp;
        const QString path = tmp.path() + "/day/index.kwnfo";
        // The folder "day" does not exist yet; writing the index has to create it.
        KWFile::create_kwnfo_index_file(QFileInfo(path), {{3, "A"}, {5, "B"}});
        const QByteArray text = Encrypt().decrypt_file(path);
        const QJsonArray cams = QJsonDocument::fromJson(text).object().value("cameras").toArray();
        QCOMPARE(cams.size(), 2);
        // Pins the written text and not only its meaning: "cameras" is the outer key, cam_id comes
        // before cam_name, and there are no spaces. The order of the cameras themselves is left
        // open, which is why the next check uses contains().
        QVERIFY(text.startsWith(R"({"cameras":[{"cam_id":)"));
        QVERIFY(text.contains(R"({"cam_id":3,"cam_name":"A"})"));
        QVERIFY(!text.contains(' '));
        QCOMPARE(KWFile::check_and_parse_nfo_file(QFileInfo(path), {}), (KWFile::CameraTable{{3, "A"}, {5, "B"}}));
    }

    // The steps build on one another in a single folder: two camera files first, then an index
    // with a camera, then the same index rewritten without any.
    void cameras_of_a_folder()
    {
        QTemporaryDir tmp;
        const QString d = tmp.path();
        enciphered(d + "/1_a.kwnfo", R"({"cam_id":1,"cam_name":"One"})");
        // The upper-case extension must be found as well.
        enciphered(d + "/2_b.KWNFO", R"({"cam_id":2,"cam_name":"Two"})");
        // No index yet: every camera file is read.
        QCOMPARE(KWFile::hash_cameras_list(d), (KWFile::CameraTable{{1, "One"}, {2, "Two"}}));
        // An index that yields cameras is the only one read.
        enciphered(d + "/index.kwnfo", R"({"cameras":[{"cam_id":9,"cam_name":"Nine"}]})");
        // Cameras 1 and 2 are missing although their files are still there: the index alone has
        // answered.
        QCOMPARE(KWFile::hash_cameras_list(d), (KWFile::CameraTable{{9, "Nine"}}));
        // A table coming in non-empty reads only the index files.
        QCOMPARE(KWFile::hash_cameras_list(d, {{1, "Kept"}}), (KWFile::CameraTable{{1, "Kept"}, {9, "Nine"}}));
        // An index without cameras: everything is read, the index included.
        enciphered(d + "/index.kwnfo", R"({"cameras":[]})");
        QCOMPARE(KWFile::hash_cameras_list(d), (KWFile::CameraTable{{1, "One"}, {2, "Two"}}));
        // A folder that does not exist gives an empty table, while the empty path below is also
        // logged as an error.
        QVERIFY(KWFile::hash_cameras_list(tmp.path() + "/empty-none").isEmpty());
        ostrel::test::LogCapture logs;
        QVERIFY(KWFile::hash_cameras_list(QString()).isEmpty());
        QVERIFY(logs.contains("[ERROR] KWFile :: hash cameras list :: root directory is empty"));
    }

    void tag_file_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("record");
        QTest::addColumn<QString>("camId");
        QTest::addColumn<QString>("tagId");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("logged");
        const QByteArray full = R"({"tag_id":"t1","tag_datetime":"20240501120000","tag_cam_id":3,"tag_user_id":"u","tag_name":"N","tag_created_at":"c","tag_description":"D","file_encoded_at":"e"})";
        QTest::newRow("full") << full << true << "3" << "t1" << "N" << "";
        // The camera id is kept as text, and a missing one becomes "-1", not "0" as in camera
        // files.
        QTest::newRow("missing camera") << QByteArray(R"({"tag_id":"t1"})") << true << "-1" << "t1" << "" << "";
        // The tag id is taken only from a JSON string; the number 5 leaves it empty and is not
        // converted.
        QTest::newRow("numeric tag id") << QByteArray(R"({"tag_id":5,"tag_cam_id":2})") << true << "2" << "" << "" << "";
        // The same tag kept as the one object of a "tags" array.
        QTest::newRow("tags array") << QByteArray(R"({"tags":[)" + full + "]}") << true << "3" << "t1" << "N" << "";
        QTest::newRow("tags array wins over top-level keys")
            << QByteArray(R"({"tag_id":"top","tag_name":"Top","tags":[{"tag_id":"x","tag_cam_id":4,"tag_name":"In"}]})")
            << true << "4" << "x" << "In" << "";
        QTest::newRow("two tags in the array: the first, said")
            << QByteArray(R"({"tags":[{"tag_id":"a","tag_cam_id":1},{"tag_id":"b","tag_cam_id":2}]})") << true << "1"
            << "a" << "" << "[WARN] KWFile :: read tag file :: 2 tags in a.kwtag, the first is read";
        // A tags array that has entries but no object gives no record at all, and the top-level
        // tag_id is not used in its place.
        QTest::newRow("tags array without an object")
            << QByteArray(R"({"tags":["t1"],"tag_id":"y"})") << false << "" << "" << ""
            << "[ERROR] KWFile :: read tag file :: tags array without a tag object in a.kwtag";
        // An empty array, or a "tags" that is not an array, counts as absent, and the top-level
        // keys are read instead.
        QTest::newRow("empty tags array") << QByteArray(R"({"tags":[],"tag_id":"y"})") << true << "-1" << "y" << "" << "";
        QTest::newRow("tags not an array") << QByteArray(R"({"tags":{"tag_id":"o"},"tag_id":"y"})") << true << "-1" << "y"
                                           << "" << "";
        // Valid JSON that is not an object still gives a record, with blank texts and camera -1.
        // Only a text that cannot be deciphered, or an array as in the row above, gives none.
        QTest::newRow("not an object") << QByteArray("[1,2]") << true << "-1" << "" << "" << "";
    }
    void tag_file()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, record);
        QFETCH(QString, camId);
        QFETCH(QString, tagId);
        QFETCH(QString, name);
        QFETCH(QString, logged);
        QTemporaryDir tmp;
        ostrel::test::LogCapture logs;
        // The reader hands over ownership, so the pointer goes straight into a unique_ptr and is
        // freed on every way out of the test.
        std::unique_ptr<KWTag> tag(KWFile::read_tag_file(QFileInfo(enciphered(tmp.path() + "/a.kwtag", json))));
        QCOMPARE(bool(tag), record);
        // An empty expectation means the log is not looked at, not that it has to be silent.
        if (!logged.isEmpty())
            QVERIFY2(logs.contains(logged), qPrintable(logged));
        if (!tag)
            return;
        QCOMPARE(tag->cam_id(), camId);
        QCOMPARE(tag->tag_id(), tagId);
        QCOMPARE(tag->name(), name);
        // True for the "[1,2]" row as well, where nothing useful was read: a record made from a
        // file does not count as empty.
        QVERIFY(!tag->is_empty());
    }

    // One reader of tag times for both players: the tag files' dashed form
    // and the players' own digits; anything else is no time at all.
    void tag_times_data()
    {
        // The digits are what time_text() must return; an empty value stands for a text that is
        // refused.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("digits");
        QTest::newRow("tag file form") << "2024-05-01 09:30:20" << "20240501093020";
        QTest::newRow("players' form") << "20240501093020" << "20240501093020";
        QTest::newRow("spaces around") << " 2024-05-01 09:30:20 " << "20240501093020";
        QTest::newRow("ISO with T") << "2024-05-01T09:30:20" << "";
        QTest::newRow("no seconds") << "2024-05-01 09:30" << "";
        QTest::newRow("month 13") << "2024-13-01 09:30:20" << "";
        QTest::newRow("hour 24") << "20240501240000" << "";
        QTest::newRow("empty") << "" << "";
    }
    void tag_times()
    {
        QFETCH(QString, text);
        QFETCH(QString, digits);
        QCOMPARE(KWTag::time_text(text), digits);
        // Both functions have to agree: a text yields digits exactly when read_time() finds a
        // valid time in it.
        QCOMPARE(KWTag::read_time(text).isValid(), !digits.isEmpty());
    }

    // Every tag of a "tags" array is read, for the QML player's list.
    void tag_objects_of_a_file()
    {
        QTemporaryDir tmp;
        // The "x" in the middle is no object. It is skipped with a logged line, and "b" moves up
        // to position 1 in the result.
        const QString file = enciphered(tmp.path() + "/a.kwtag",
                                        R"({"tags":[{"tag_id":"a","tag_cam_id":1},"x",{"tag_id":"b","tag_cam_id":2}]})");
        ostrel::test::LogCapture logs;
        const QList<QJsonObject> tags = KWFile::read_tag_objects(QFileInfo(file));
        QCOMPARE(tags.size(), 2);
        QCOMPARE(tags.at(1).value("tag_id").toString(), QString("b"));
        QVERIFY(logs.contains("entries of the tags array that are no tag in a.kwtag"));
        // A file without a tags array is itself the one tag.
        const QString flat = enciphered(tmp.path() + "/b.kwtag", R"({"tag_id":"c","tag_cam_id":3})");
        QCOMPARE(KWFile::read_tag_objects(QFileInfo(flat)).size(), 1);
        QVERIFY(KWFile::read_tag_objects(QFileInfo(tmp.path() + "/none.kwtag")).isEmpty());
    }

    // The players read tag and camera files whole, on the window's thread:
    // one far larger than any written, or a pipe under such a name, is
    // refused at once with a logged line, never read or waited on.
    void giant_or_special_small_files_are_refused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("name");
        QTest::newRow("giant tag") << "giant" << "3_20240501_093020.kwtag";
        QTest::newRow("pipe as a tag") << "pipe" << "3_20240501_093020.kwtag";
        QTest::newRow("giant camera file") << "giant" << "3_cam.kwnfo";
        QTest::newRow("pipe as a camera file") << "pipe" << "3_cam.kwnfo";
    }
    void giant_or_special_small_files_are_refused()
    {
        QFETCH(QString, kind);
        QFETCH(QString, name);
        QTemporaryDir tmp;
        const QString path = tmp.path() + "/" + name;
        const bool tag = name.endsWith(".kwtag");
        // The giant file is well-formed and correctly enciphered, so only its size can be the
        // reason for refusing it.
        if (kind == "giant") {
            // A valid file made huge by a long text: deciphered, it would list.
            const QByteArray filler(4 * 1024 * 1024, 'x');
            QJsonObject o = tag ? QJsonObject{{"tag_id", "a"}, {"tag_cam_id", 3}, {"tag_datetime", "2024-05-01 09:30:20"}}
                                : QJsonObject{{"cam_id", 3}, {"cam_name", "Entree"}};
            o.insert("note", QString::fromLatin1(filler));
            const QByteArray json = QJsonDocument(o).toJson(QJsonDocument::Compact);
            enciphered(path, json);
            QVERIFY(QFileInfo(path).size() > 4 * 1024 * 1024);
        } else {
            // Opening a pipe for reading blocks until someone opens it for writing, and nobody
            // does here, so a reader that simply opens the file would hang.
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        }
        ostrel::test::LogCapture logs;
        // Filled by the reader thread and looked at only after wait() has returned, so no lock is
        // needed.
        QList<QJsonObject> tags;
        KWFile::CameraTable cameras;
        // The read runs on its own thread so that one stuck on the pipe becomes a failed check
        // after five seconds, not a hung test run.
        QThread *reader = QThread::create([&] {
            if (tag)
                tags = KWFile::read_day_tag_objects(QFileInfo(path));
            else
                cameras = KWFile::check_and_parse_nfo_file(QFileInfo(path), {});
        });
        reader->start();
        const bool ended = reader->wait(5000);
        if (!ended) {
            // Let a reader stuck on the pipe go before failing.
            const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
            reader->wait(5000);
        }
        delete reader;
        // Checked only after the thread is deleted, because a failed check leaves the function at
        // once.
        QVERIFY2(ended, "the read waited on the file");
        QVERIFY(tags.isEmpty());
        QVERIFY(cameras.isEmpty());
        QVERIFY2(logs.contains("refused: " + path), qPrintable(logs.lines().join("\n")));
    }

    // Here a null pointer means no tag could be read, which callers must check before use; a
    // missing file read as text gives an empty text.
    void undecipherable_tag_gives_no_record()
    {
        QTemporaryDir tmp;
        QVERIFY(!KWFile::read_tag_file(QFileInfo(plain(tmp.path() + "/b.kwtag", "plain"))));
        QVERIFY(KWFile::read_encrypted_text(QFileInfo(tmp.path() + "/none.kwtag")).isEmpty());
    }

    // Position and size do not make a tag worth keeping; the first text that is set does.
    void new_tag_is_empty_until_a_text_is_set()
    {
        KWTag t;
        QVERIFY(t.is_empty());
        t.set_x_position(3);
        t.set_width(4);
        QVERIFY(t.is_empty());
        t.set_name("n");
        QVERIFY(!t.is_empty());
    }

    void older_form_round_trip_data()
    {
        QTest::addColumn<QString>("fields");
        QTest::newRow("ascii") << "id=12|name=Parking";
        // These fields are 25 bytes in UTF-8, one more than a multiple of three, so their Base64
        // ends in "==". The other two rows, of 18 and 210 bytes, have no padding.
        QTest::newRow("accents and padding") << "id=3|name=Entrée nord é";
        QTest::newRow("long") << QString("id=1|name=") + QString(200, 'x');
    }
    void older_form_round_trip()
    {
        QFETCH(QString, fields);
        // The payload stands between two underscores, and the decoder has to drop both the "1_"
        // before it and the "_tail" after it.
        const QString line = "1_" + KWFile::encode_old_format_payload(fields) + "_tail";
        QCOMPARE(KWFile::decode_old_format_line(line), fields);
        // The scramble really changes the letters: the payload is not the
        // reversed Base64 text (what an identity table would give).
        QString reversed = QString::fromLatin1(fields.toUtf8().toBase64());
        std::reverse(reversed.begin(), reversed.end());
        const QString payload = KWFile::encode_old_format_payload(fields);
        // Equal lengths are also what allows the loop below to index both texts with the same
        // counter.
        QCOMPARE(payload.size(), reversed.size());
        int changed = 0;
        for (int i = 0; i < payload.size(); ++i)
            changed += payload.at(i) != reversed.at(i) ? 1 : 0;
        // More than half of the characters have to differ: for the 24 characters of the "ascii"
        // row that means at least 13. Some may stay the same, since a substitution can map a
        // letter to itself.
        QVERIFY2(changed * 2 > payload.size(), qPrintable(payload));
    }

    void older_camera_file()
    {
        QTemporaryDir tmp;
        // One camera to a line. The line without an underscore, the one without a name and the one
        // without an id are all skipped, and the second name for id 4 does not replace "Quai". A
        // missing id is not taken as camera 0 here, unlike in the JSON form.
        const QString path = plain(tmp.path() + "/old.kwnfo",
                                   "a_" + KWFile::encode_old_format_payload("id=4|name=Quai") + "\n"
                                   "no underscore line\n"
                                   "b_" + KWFile::encode_old_format_payload("id=5") + "\n"
                                   "c_" + KWFile::encode_old_format_payload("name=Sans id") + "\n"
                                   "d_" + KWFile::encode_old_format_payload("id=4|name=Other") + "\n");
        QCOMPARE(KWFile::check_and_parse_nfo_file_old_format(QFileInfo(path), {}), (KWFile::CameraTable{{4, "Quai"}}));
        // As with the current form, a missing file returns the incoming table unchanged.
        QCOMPARE(KWFile::check_and_parse_nfo_file_old_format(QFileInfo(tmp.path() + "/none"), {{1, "x"}}),
                 (KWFile::CameraTable{{1, "x"}}));
    }

    void older_tag_file()
    {
        QTemporaryDir tmp;
        // One line holds the whole tag. All eight fields are set to different values, so two
        // fields swapped by the reader would be noticed.
        const QString path = plain(tmp.path() + "/old.kwtag",
                                   "t_" + KWFile::encode_old_format_payload(
                                       "id=T9|cam_id=3|user_id=U|datetime=20240501120000|name=Nom|created_at=C|description=D|encoded_at=E")
                                       + "\n");
        std::unique_ptr<KWTag> tag(KWFile::check_and_parse_tag_file_old_format(QFileInfo(path)));
        QCOMPARE(tag->tag_id(), QString("T9"));
        QCOMPARE(tag->cam_id(), QString("3"));
        QCOMPARE(tag->user_id(), QString("U"));
        QCOMPARE(tag->datetime(), QString("20240501120000"));
        QCOMPARE(tag->name(), QString("Nom"));
        QCOMPARE(tag->created_at(), QString("C"));
        QCOMPARE(tag->description(), QString("D"));
        QCOMPARE(tag->file_encoded_at(), QString("E"));
        ostrel::test::LogCapture logs;
        // For a missing file the older reader returns an empty record and not a null pointer, so
        // callers have to test is_empty().
        std::unique_ptr<KWTag> none(KWFile::check_and_parse_tag_file_old_format(QFileInfo(tmp.path() + "/none.kwtag")));
        QVERIFY(none->is_empty());
        QVERIFY(logs.contains("do not exist."));
    }
};

OSTREL_TEST(TestCameraFiles)
#include "tst_camerafiles.moc"
