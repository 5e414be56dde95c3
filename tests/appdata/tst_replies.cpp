/*
 * Checks how JSONparser turns server replies into day lists, file lists, archive entries, camera
 * descriptions and drawn shapes. Replies are JSON literals or lists built by archive_reply, and
 * they mix good elements with wrong types to pin what the parser falls back to. A slot with a
 * _data twin runs once for each row the twin adds. The shapes come back as raw pointers, which
 * ShapeList deletes when the row ends.
 */
#include "app/JSONparser.h"
#include "canvas/KWEllipse.h"
#include "canvas/KWPolygon.h"
#include "canvas/KWRect.h"
#include "downloads/Raw_video_files.h"
#include "support/LogCapture.h"
#include "support/TestRegistry.h"

#include <QJsonDocument>
#include <QtTest>

namespace {

// Text that is not valid JSON, or whose top level is not an object, becomes an empty object
// without an error, so a slip in a literal shows up as missing fields.
QJsonObject object_of(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// {"kwdownload_tar_files":[{"file_id":name}, ...]} from a list of names.
QJsonObject archive_reply(const char *key, const QStringList &names)
{
    QJsonArray files;
    for (const QString &n : names)
        files.append(QJsonObject{{"file_id", n}, {"download_uri", "https://127.0.0.4/dl/" + n}, {"sha256", "00"}});
    return QJsonObject{{QLatin1String(key), files}};
}

QStringList names_of(const QList<DownloadFileEntry> &entries)
{
    QStringList names;
    for (const DownloadFileEntry &e : entries)
        names << e.file_name();
    return names;
}

// Owns the shapes a parse returns. The QtTest checks leave the function by return when they fail,
// and the destructor frees the shapes on that path too. A copy would delete the same pointers
// twice.
struct ShapeList
{
    QList<Shape *> shapes;
    ~ShapeList() { qDeleteAll(shapes); }
};

} // namespace

class TestReplyReaders : public QObject
{
    Q_OBJECT
private slots:
    // Four elements give three keys: the repeated 2026-12-15 keeps 130, the later of its sizes,
    // 2026-12-16 has an empty size because 42 is a number, and the plain string lands under the
    // empty day.
    void day_list_keeps_the_last_size_of_a_repeated_day()
    {
        Raw_video_files files;
        const QJsonObject reply = object_of(R"({"status":"ok","system_id":"SYS-1","video_data":[)"
                                            R"({"day":"2026-12-15","size":"120"},{"day":"2026-12-15","size":"130"},)"
                                            R"({"day":"2026-12-16","size":42},"junk"]})");
        QCOMPARE(JSONparser().parse_raw_download_response(reply, &files), &files);
        QCOMPARE(files.get_status(), QStringLiteral("ok"));
        QCOMPARE(files.get_system_id(), QStringLiteral("SYS-1"));
        const QHash<QString, QString> days = files.get_days();
        QCOMPARE(days.size(), 3);
        QCOMPARE(days.value("2026-12-15"), QStringLiteral("130"));
        QCOMPARE(days.value("2026-12-16"), QString()); // a number is no size text
        QVERIFY(days.contains(QString()));                // the non-object element
    }

    // An element that is not text is kept as an empty string, so positions still match those of
    // the reply.
    void file_list_reads_every_element_as_text()
    {
        Raw_video_files files;
        JSONparser().get_files(object_of(R"({"files":["a.kwvideo",3,"b.kwvideo"]})"), &files);
        QCOMPARE(files.get_files(), (QStringList{"a.kwvideo", "", "b.kwvideo"}));
        // A files value that is no array adds nothing and clears nothing: the three names of the
        // first call remain.
        JSONparser().get_files(object_of(R"({"files":"a"})"), &files);
        QCOMPARE(files.get_files().size(), 3);
    }

    // A row holds the ids sent, the names expected from the tar reader and from the plain reader,
    // and the number of renames logged. Both readers keep what follows the last slash, so dir/
    // yields an empty name; the tar reader alone makes repeated names distinct.
    void archive_file_names_data()
    {
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QStringList>("tarNames");
        QTest::addColumn<QStringList>("fileNames");
        QTest::addColumn<int>("renames");
        QTest::newRow("path components") << QStringList{"dir/sub/cam1.mp4", "cam2.mp4", "dir/"}
                                         << QStringList{"cam1.mp4", "cam2.mp4", ""}
                                         << QStringList{"cam1.mp4", "cam2.mp4", ""} << 0;
        QTest::newRow("three equal") << QStringList{"rec.kwvideo", "a/rec.kwvideo", "b/rec.kwvideo"}
                                     << QStringList{"rec.kwvideo", "rec_1.kwvideo", "rec_2.kwvideo"}
                                     << QStringList{"rec.kwvideo", "rec.kwvideo", "rec.kwvideo"} << 2;
        QTest::newRow("no extension") << QStringList{"notes", "notes"} << QStringList{"notes", "notes_1"}
                                      << QStringList{"notes", "notes"} << 1;
        // The suffix goes before the dot, which here is the first character, so the base is empty
        // and the result is _1.hidden.
        QTest::newRow("leading dot") << QStringList{".hidden", ".hidden"} << QStringList{".hidden", "_1.hidden"}
                                     << QStringList{".hidden", ".hidden"} << 1;
        // Repeats are judged on the part before the extension: clip.avi is the second clip and
        // becomes clip_1.avi although the full names differ.
        QTest::newRow("one counter per base") << QStringList{"clip.mp4", "clip.avi"}
                                              << QStringList{"clip.mp4", "clip_1.avi"}
                                              << QStringList{"clip.mp4", "clip.avi"} << 1;
        // A suffix has to avoid names further down the list too. For the second a.mp4, a_1.mp4 is
        // passed over because the third id holds it, and a_2.mp4 is taken.
        QTest::newRow("renamed never takes a later real name")
            << QStringList{"a.mp4", "a.mp4", "a_1.mp4"} << QStringList{"a.mp4", "a_2.mp4", "a_1.mp4"}
            << QStringList{"a.mp4", "a.mp4", "a_1.mp4"} << 1;
        QTest::newRow("renamed never takes an earlier real name")
            << QStringList{"a_1.mp4", "a.mp4", "a.mp4"} << QStringList{"a_1.mp4", "a.mp4", "a_2.mp4"}
            << QStringList{"a_1.mp4", "a.mp4", "a.mp4"} << 1;
    }
    void archive_file_names()
    {
        QFETCH(QStringList, ids);
        QFETCH(QStringList, tarNames);
        QFETCH(QStringList, fileNames);
        QFETCH(int, renames);
        JSONparser parser;
        ostrel::test::LogCapture logged;
        const QList<DownloadFileEntry> tar = parser.parse_kwdownload_tar_files(archive_reply("kwdownload_tar_files", ids));
        QCOMPARE(names_of(tar), tarNames);
        // The count matches the exact log text, so a new wording in the parser fails the rows that
        // expect a rename.
        QCOMPARE(logged.count("[INFO ]JSONparser :: kwdownload file parse :: doublon détecté, renommage en :: "), renames);
        QCOMPARE(names_of(parser.parse_kwdownload_files(archive_reply("kwdownload_files", ids))), fileNames);
        QCOMPARE(tar.first().file_url(), "https://127.0.0.4/dl/" + ids.first());
    }

    // Numbers are not converted: the sizes 1024 and 12 read as empty texts, while the text 2 comes
    // through. The bare 7 still yields an entry, with an empty name, so the list keeps the length
    // of the array.
    void archive_reply_fields_are_texts_only()
    {
        const QJsonObject reply = object_of(R"({"kwdownload_nbfiles":"2","kwdownload_datasize":1024,)"
                                            R"("kwdownload_files":[{"file_id":"x.kwvideo","file_size":12,"sha256":"ff"},7]})");
        JSONparser parser;
        QCOMPARE(parser.get_kwdownload_nbfiles(reply), QStringLiteral("2"));
        QCOMPARE(parser.get_kwdownload_datasize(reply), QString());
        const QList<DownloadFileEntry> files = parser.parse_kwdownload_files(reply);
        QCOMPARE(files.size(), 2);
        QCOMPARE(files.at(0).file_size(), QString());
        QCOMPARE(files.at(0).sha256(), QStringLiteral("ff"));
        QCOMPARE(files.at(0).file_url(), QString());
        QCOMPARE(files.at(1).file_name(), QString());
    }

    // has_ptz follows a non-empty ptzcapability array whatever its words, while a single flag
    // needs its exact lower-case word: Home sets has_ptz but not home.
    void camera_list_data()
    {
        QTest::addColumn<QByteArray>("camera");
        QTest::addColumn<bool>("hasPtz");
        QTest::addColumn<bool>("home");
        QTest::addColumn<bool>("zoomtele");
        QTest::addColumn<bool>("left");
        QTest::newRow("no capability") << QByteArray(R"({"camera_id":3})") << false << false << false << false;
        QTest::newRow("empty capability") << QByteArray(R"({"ptzcapability":[]})") << false << false << false << false;
        QTest::newRow("home and zoomtele") << QByteArray(R"({"ptzcapability":["home","zoomtele","teleport",4]})")
                                           << true << true << true << false;
        QTest::newRow("capital Home") << QByteArray(R"({"ptzcapability":["Home"]})") << true << false << false << false;
        QTest::newRow("not an array") << QByteArray(R"({"ptzcapability":"home"})") << false << false << false << false;
    }
    void camera_list()
    {
        QFETCH(QByteArray, camera);
        QFETCH(bool, hasPtz);
        QFETCH(bool, home);
        QFETCH(bool, zoomtele);
        QFETCH(bool, left);
        const QList<CameraDescription> cameras = JSONparser().parse_cameras(object_of("{\"cameras\":[" + camera + "]}"));
        QCOMPARE(cameras.size(), 1);
        const CameraDescription &c = cameras.first();
        QCOMPARE(c.has_ptz, hasPtz);
        // enabled is true even for a camera without a capability, so has_ptz, not enabled, tells
        // the rows apart.
        QVERIFY(c.ptz_capabilities.enabled);
        QCOMPARE(c.ptz_capabilities.home, home);
        QCOMPARE(c.ptz_capabilities.zoomtele, zoomtele);
        QCOMPARE(c.ptz_capabilities.left, left);
    }

    // Here ids, connected and a profile's fps are expected as numbers: the id 12 becomes the text
    // 12, while the id 7 sent as text reads as 0, and so does that of an element that is no
    // object. 1e20 does not fit an int and falls back to 0.
    void camera_fields_and_streams()
    {
        const QJsonObject reply = object_of(R"({"cameras":[{"camera_id":12,"camera_isconnected":1,"camera_name":"Quai","camera_videostreams":[{"video_stream_id":"s1","video_stream_codec":"h264","video_stream_codec_size":"1920x1080"}],"camera_videoprofiles":[{"video_profile_id":"p1","video_stream_id":"s1","video_stream_fps":25},{"video_profile_id":"p2","video_stream_id":"s1","video_stream_fps":"25"}]},{"camera_id":"7","camera_isconnected":1e20},"not a camera"]})");
        const QList<CameraDescription> cameras = JSONparser().parse_cameras(reply);
        QCOMPARE(cameras.size(), 3);
        QCOMPARE(cameras[0].id, QStringLiteral("12"));
        QCOMPARE(cameras[0].connected, 1);
        QCOMPARE(cameras[0].name, QStringLiteral("Quai"));
        QCOMPARE(cameras[0].video_streams.size(), 1);
        QCOMPARE(cameras[0].video_streams[0].codec_size, QStringLiteral("1920x1080"));
        QCOMPARE(cameras[0].video_streams[0].fps, QString());
        QCOMPARE(cameras[0].video_profiles[0].fps, QStringLiteral("25"));
        QCOMPARE(cameras[0].video_profiles[1].fps, QStringLiteral("0"));
        QCOMPARE(cameras[1].id, QStringLiteral("0"));
        QCOMPARE(cameras[1].connected, 0);
        QCOMPARE(cameras[2].id, QStringLiteral("0"));
    }

    // The short form has shorter keys and sends numbers as texts: connected is 1 as text, and yes,
    // which is no number, counts as 0. A profile's stream arrives under the key profile and ends
    // up in stream_id.
    void short_camera_list()
    {
        const QJsonObject reply = object_of(R"({"cameras":[{"id":"c9","connected":"1","name":"Hall","videostreams":[{"id":"s1","codec":"h265","codecsize":"640x480"}],"videoprofiles":[{"id":"p1","profile":"s1","fps":"12"}],"ptzcapability":["left"]},{"id":"c10","connected":"yes"}]})");
        ostrel::test::LogCapture logged;
        const QList<CameraDescription> cameras = JSONparser().parse_cameras_short(reply);
        QCOMPARE(cameras.size(), 2);
        QCOMPARE(cameras[0].id, QStringLiteral("c9"));
        QCOMPARE(cameras[0].connected, 1);
        QCOMPARE(cameras[0].video_streams[0].codec, QStringLiteral("h265"));
        QCOMPARE(cameras[0].video_profiles[0].stream_id, QStringLiteral("s1"));
        QCOMPARE(cameras[0].video_profiles[0].fps, QStringLiteral("12"));
        QVERIFY(cameras[0].ptz_capabilities.left);
        QCOMPARE(cameras[1].connected, 0);
        QVERIFY(logged.contains("JSONparser :: camera stream :: id + s1"));
    }

    // Coordinates are thousandths of a picture that starts at left,20 and is width by 480. In the
    // first row x is 10 + 500 * 640 / 1000 = 330 and y is 20 + 500 * 480 / 1000 = 260. Sizes are
    // scaled but not shifted: 250 * 640 / 1000 = 160.
    void shapes_map_onto_the_picture_data()
    {
        QTest::addColumn<QByteArray>("shape");
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("expected");
        QTest::newRow("rect") << QByteArray(R"({"id":"3","type":"rect","camId":2,"coord":{"x":500,"y":500,"width":250,"height":100}})")
                              << 10 << 640 << "rect 3 2 330,260 160x48";
        // 999 * 1 / 1000 is cut to 0 and not rounded to 1, so x stays at 10. A missing id or camId
        // gives -1, a missing coordinate 0.
        QTest::newRow("rect truncates") << QByteArray(R"({"type":"rect","coord":{"x":999}})") << 10 << 1 << "rect -1 -1 10,20 0x0";
        QTest::newRow("ellipse") << QByteArray(R"({"id":"4","type":"ellipse","camId":1,"coord":{"cx":500,"cy":500,"rx":100,"ry":100}})")
                                 << 10 << 640 << "ellipse 4 1 330,260 64x48";
        QTest::newRow("polygon") << QByteArray(R"({"id":"5","type":"polygon","coord":{"points":"0,0 1000,0 1000,1000"}})")
                                 << 10 << 640 << "polygon 5 -1 10,20 650,20 650,500";
        // 12.5 is no whole number and counts as 0, hence x = 10; taken as 12 it would give 17. The
        // 7 gives 3.36, cut to 3, so y = 23.
        QTest::newRow("polygon fraction") << QByteArray(R"({"type":"polygon","coord":{"points":"12.5,7"}})")
                                          << 10 << 640 << "polygon -1 -1 10,23";
        // Extra blanks make no points, and 1000 without a comma is dropped instead of shifting the
        // pairs after it.
        QTest::newRow("polygon stray blanks") << QByteArray(R"({"type":"polygon","coord":{"points":" 0,0  1000 1000,1000 "}})")
                                              << 10 << 640 << "polygon -1 -1 10,20 650,500";
        QTest::newRow("polygon empty") << QByteArray(R"({"type":"polygon","coord":{"points":""}})") << 10 << 640 << "";
        // An id that is not text gives -1, while a text that is no number, as in the next row,
        // gives 0.
        QTest::newRow("id number") << QByteArray(R"({"id":5,"type":"rect"})") << 0 << 640 << "rect -1 -1 0,20 0x0";
        QTest::newRow("id letters") << QByteArray(R"({"id":"abc","type":"rect"})") << 0 << 640 << "rect 0 -1 0,20 0x0";
        QTest::newRow("circle") << QByteArray(R"({"id":"1","type":"circle","coord":{"cx":1}})") << 0 << 640 << "";
        QTest::newRow("not an object") << QByteArray("42") << 0 << 640 << "";
        // 2000000000 * 100000 / 1000 is beyond an int; the expected value is the largest int, not
        // a wrapped one.
        QTest::newRow("huge coordinates stay defined")
            << QByteArray(R"({"type":"ellipse","coord":{"cx":2000000000,"cy":0,"rx":2000000000,"ry":1}})") << 0 << 100000
            << "ellipse -1 -1 2147483647,20 2147483647x0";
        // The result 200000000 fits an int, but the product before the division, 200000000000,
        // does not: multiplying in 32 bits would fail this row.
        QTest::newRow("huge rect in 64 bits")
            << QByteArray(R"({"type":"rect","coord":{"x":2000000,"y":0,"width":2000000,"height":0}})") << 0 << 100000
            << "rect -1 -1 200000000,20 200000000x0";
    }
    void shapes_map_onto_the_picture()
    {
        QFETCH(QByteArray, shape);
        QFETCH(int, left);
        QFETCH(int, width);
        QFETCH(QString, expected);
        const QString text = QString::fromUtf8("{\"kwshapes\":[" + shape + "]}");
        ShapeList list{JSONparser().parse_kwshapes(text, left, 20, width, 480)};
        // Twelve digits keep 200000000 written out; the default of six would print 2e+08 and fail
        // the comparison.
        const auto n = [](double v) { return QString::number(v, 'g', 12); };
        QStringList described;
        for (Shape *s : list.shapes) {
            QVERIFY(s->parent() == nullptr);
            QString d = s->type_name() + ' ' + QString::number(s->id()) + ' ' + QString::number(s->camera_id());
            if (auto *r = dynamic_cast<KWRect *>(s))
                d += QStringLiteral(" %1,%2 %3x%4").arg(n(r->rect().x()), n(r->rect().y()), n(r->rect().width()), n(r->rect().height()));
            if (auto *e = dynamic_cast<KWEllipse *>(s))
                d += QStringLiteral(" %1,%2 %3x%4").arg(e->centre().x()).arg(e->centre().y()).arg(e->radius_x()).arg(e->radius_y());
            if (auto *p = dynamic_cast<KWPolygon *>(s)) {
                for (const QPointF &pt : p->polygon())
                    d += QStringLiteral(" %1,%2").arg(n(pt.x()), n(pt.y()));
            }
            described << d;
        }
        QCOMPARE(described.join(" | "), expected);
    }

    // Covers empty text, a missing key, a top level that is an array, a kwshapes that is an
    // object, and JSON cut off in the middle.
    void shapes_text_without_shapes_gives_nothing()
    {
        for (const char *text : {"", "{}", "[1]", "{\"kwshapes\":{}}", "{\"kwshapes\":"}) {
            ShapeList list{JSONparser().parse_kwshapes(QString::fromLatin1(text), 0, 0, 640, 480)};
            QVERIFY2(list.shapes.isEmpty(), text);
        }
    }
};

OSTREL_TEST(TestReplyReaders)
#include "tst_replies.moc"
