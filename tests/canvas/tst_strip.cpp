/*
 * Runs the camera strip against a local TLS server and, in one test, under a real window manager.
 * initTestCase sets up what the tests share: the server, the H.264 stream and the camera list. A
 * typical test makes a TempHome, stores settings with configure, builds a Bandeau_display, waits
 * for is_open and then inspects the window, the tiles and the recorded requests. The strip finds
 * those settings because key() joins the same base address and user name that the strip is given.
 * The choice of a stream is tested apart, on descriptions built by the same JSON helpers.
 */
#include "app/DiskWriter.h"
#include "app/BuiltinCertificateAuthority.h"
#include "canvas/BandeauConfig.h"
#include "canvas/Bandeau_display.h"
#include "canvas/Canvas.h"
#include "settings/Settings.h"

#include "support/LiveCameraStream.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"
#include "support/TestCertificates.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"
#include "support/WindowManager.h"

#include <QDirIterator>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QWindow>
#include <QtTest>

using namespace ostrel::test;

namespace {

// Sent with the requests and then searched for in the log, where it must not turn up, so it has to
// be a text that nothing else would log.
const QString kSession = QStringLiteral("SESS-STRIP-77");

// One entry of the camera list as the server sends it. Streams and profiles may be left out: a
// connected camera without a stream is a case of its own.
QJsonObject camera(int id, const QString &name, int connected, const QJsonArray &streams = {},
                   const QJsonArray &profiles = {})
{
    return {{"camera_id", id}, {"camera_name", name}, {"camera_isconnected", connected},
            {"camera_videostreams", streams}, {"camera_videoprofiles", profiles}};
}

QJsonObject stream(const QString &id, const QString &codec, const QString &size)
{
    return {{"video_stream_id", id}, {"video_stream_codec", codec}, {"video_stream_codec_size", size}};
}

QJsonObject profile(const QString &id, const QString &stream_id)
{
    return {{"video_profile_id", id}, {"video_stream_id", stream_id}, {"video_stream_fps", 25}};
}

// Turns the JSON entry into what choose_stream takes, so that the stream rules can be checked
// without a server. The fields are filled by position and must follow the order in
// CameraDescription.
CameraDescription description(const QJsonObject &object)
{
    // The id is a JSON number, for which QJsonValue::toString would give an empty string. Going
    // through QVariant turns the number 1 into the text 1.
    return {object.value("camera_id").toVariant().toString(), {}, object.value("camera_name").toString(),
            object.value("camera_isconnected").toInt(),
            [&] {
                QList<CameraVideoStream> out;
                for (const QJsonValue &v : object.value("camera_videostreams").toArray())
                    out.append({v["video_stream_id"].toString(), v["video_stream_codec"].toString(),
                                v["video_stream_codec_size"].toString(), {}});
                return out;
            }(),
            [&] {
                QList<CameraVideoProfile> out;
                for (const QJsonValue &v : object.value("camera_videoprofiles").toArray())
                    out.append({v["video_profile_id"].toString(), v["video_stream_id"].toString(), "25"});
                return out;
            }(),
            {}, false, {}};
}

// The settings file as text, read without the program's settings class:
// every "key=value" line of the INI file, keyed by its section and key.
QMap<QString, QString> ini_values(const QString &root)
{
    // Under [bandeau], a line a\width=700 is stored as bandeau/a\width with the value 700, escapes
    // left as they are. Files share one map, so a key met again replaces the earlier value.
    QMap<QString, QString> out;
    QDirIterator it(root, {"*.conf", "*.ini"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // Starts empty for each file, so a section cannot carry over from the file before.
        QString section;
        for (const QByteArray &raw : file.readAll().split('\n')) {
            const QString line = QString::fromUtf8(raw).trimmed();
            if (line.startsWith('[') && line.endsWith(']')) {
                section = line.mid(1, line.size() - 2);
                continue;
            }
            const int eq = line.indexOf('=');
            // Splits at the first equals sign, so a value may contain more of them. Lines without
            // one, or beginning with one, are skipped.
            if (eq > 0)
                out.insert(section + "/" + line.left(eq), line.mid(eq + 1));
        }
    }
    return out;
}

} // namespace

// The camera strip against a real TLS server: its camera list, tiles that
// stream, the session keep-alive, the camera-page check and its settings.
class TestStrip : public QObject
{
    Q_OBJECT
    TestHttpServer m_server;
    LiveCameraStream m_h264;
    QString m_base;
    QJsonArray m_cameras;

    void serve_cameras(const QJsonArray &cameras)
    {
        const QByteArray body = QJsonDocument(QJsonObject{{"cameras", cameras}}).toJson(QJsonDocument::Compact);
        m_server.on("GET", "/ctrl/cameras", HttpReply::json(body));
    }
    // Has to match the base address and user name given to Bandeau_display. Otherwise the strip
    // would find nothing configured and open its dialog instead.
    QString key() const { return m_base + "-operateur"; }
    // Stores a strip's settings: entry i of ids becomes tile i, and an id may repeat or name a
    // camera the server does not have. Call it after TempHome is made, so that the values land
    // there, and before the strip is built. It stores kept on top as off.
    void configure(int count, int orientation, int quality, const QList<int> &ids)
    {
        Settings settings(QString{});
        settings.set_bandeau_config(key(), count, orientation, quality, 0, 1, 0);
        for (int i = 0; i < ids.size(); ++i)
            settings.set_bandeau_camera(key(), i, "cam", QString::number(ids.at(i)), i);
        // -1 stands for nothing saved, which gives the strip its default size. A test that wants a
        // saved geometry has to write it after this call.
        settings.set_bandeau_geometry(key(), -1, -1, -1, -1);
    }

private slots:
    void initTestCase()
    {
        const TestCert &cert = TestCertificates::instance().server();
        QVERIFY(!cert.isNull());
        // The strip talks to the server over TLS, so the test authority takes the place of the
        // built-in ones before the first connection. cleanupTestCase puts them back.
        BuiltinCertificateAuthority::replace({TestCertificates::instance().ca().certificate});
        QVERIFY(m_server.listenTls(cert.chainPath, cert.keyPath));
        m_base = "https://127.0.0.1:" + QString::number(m_server.port());
        // The pictures really sent are 320x180, also for video1 of camera 1, which is declared as
        // 1920x1080.
        QVERIFY(m_h264.prepare(VideoCodec::H264, 320, 180));
        m_h264.serve(m_server, "/cgi-bin/camera");
        m_h264.start(25);
        m_server.on("GET", "/ctrl/auth/usersession", HttpReply::json("{\"ok\":true}"));
        m_server.on("GET", "/view_k.php", HttpReply::html("<html>camera</html>"));
        // Three cases side by side: camera 1 streams and has profiles, camera 2 has a stream but
        // is not connected, camera 3 is connected but has no stream. Tests use 42 for a camera
        // missing from this list.
        m_cameras = QJsonArray{
            camera(1, "Entrée", 1,
                   {stream("video1", "H.264", "1920x1080"), stream("proxyvideo2", "H.264", "320x180")},
                   {profile("LAN", "video1"), profile("WAN", "proxyvideo2")}),
            camera(2, "Parking", 0, {stream("video1", "H.264", "320x180")}),
            camera(3, "Quai", 1),
        };
        serve_cameras(m_cameras);
    }
    void cleanupTestCase()
    {
        m_h264.stop();
        BuiltinCertificateAuthority::restore();
    }

    void a_profile_chooses_the_stream_data()
    {
        QTest::addColumn<QJsonObject>("cam");
        QTest::addColumn<QString>("profile");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("codec");
        const QJsonArray three{stream("video1", "H.264", "1920x1080"), stream("video2", "MJPEG", "640x360"),
                               stream("video3", "H.265", "320x180")};
        // Listed in another order than the streams, so that a match by position would be caught:
        // WAN comes first but leads to the second stream.
        const QJsonArray profiles{profile("WAN", "proxyvideo2"), profile("MOBILE", "video3"), profile("LAN", "video1")};
        QTest::newRow("no quality: first stream") << camera(1, "a", 1, three, profiles) << "" << true << "video1" << "libx264";
        // proxyvideo2 is cut down to 2, which video2 contains, so a profile that names the proxy
        // still finds the camera's own stream.
        QTest::newRow("WAN: proxy and video stripped") << camera(1, "a", 1, three, profiles) << "WAN" << true << "video2" << "mjpeg";
        QTest::newRow("MOBILE") << camera(1, "a", 1, three, profiles) << "MOBILE" << true << "video3" << "hevc";
        // Without a WAN profile the first stream is used. In the video9 row further down the
        // profile exists but its stream does not, and then nothing is found.
        QTest::newRow("profile nobody has") << camera(1, "a", 1, three, {profile("LAN", "video1")}) << "WAN" << true
                                            << "video1" << "libx264";
        QTest::newRow("last matching profile wins")
            << camera(1, "a", 1, three, {profile("LAN", "video1"), profile("LAN", "video3")}) << "LAN" << true << "video3" << "hevc";
        // The wanted id is 1. s1 contains it and is taken, then s1b contains s1 and replaces it.
        // xs1 does not contain s1b, so s1b stays.
        QTest::newRow("first containing stream, unless a later one contains it")
            << camera(1, "a", 1, {stream("s1", "MPEG4", "1x1"), stream("s1b", "H.264", "2x2"), stream("xs1", "MJPEG", "3x3")},
                      {profile("LAN", "1")})
            << "LAN" << true << "s1b" << "libx264";
        QTest::newRow("wanted stream missing") << camera(1, "a", 1, three, {profile("LAN", "video9")}) << "LAN" << false
                                               << "" << "";
        // The found flag tells whether there is a stream, not whether its codec is known: VP8
        // leaves the codec empty with found still true.
        QTest::newRow("unknown codec") << camera(1, "a", 1, {stream("v", "VP8", "1x1")}) << "" << true << "v" << "";
        QTest::newRow("no stream") << camera(1, "a", 1) << "" << false << "" << "";
    }
    void a_profile_chooses_the_stream()
    {
        QFETCH(QJsonObject, cam);
        QFETCH(QString, profile);
        QFETCH(bool, found);
        QFETCH(QString, id);
        QFETCH(QString, codec);
        const Bandeau_display::StreamChoice choice = Bandeau_display::choose_stream(description(cam), profile);
        QCOMPARE(choice.found, found);
        QCOMPARE(choice.id, id);
        QCOMPARE(choice.codec, codec);
    }

    void the_strip_shows_its_cameras_and_keeps_the_session()
    {
        // Declared first so that it is destroyed last, after the strips that use the settings in
        // it.
        TempHome home;
        // Tile 0 streams, tile 1 is not connected, tile 2 has no stream, tile 3 is unknown.
        configure(4, 0, 1, {1, 2, 3, 42});
        // Short enough for a keep-alive to go out during the test. The setter is static, so the
        // value is changed to 0 once the strip is open, or strips built later would start with 300
        // too.
        Bandeau_display::set_keep_alive_interval(300);
        LogCapture logs;
        // The stream and its request count are shared by the whole class, so a request from this
        // strip shows as a rise over this number.
        const int before = m_h264.requests();
        Bandeau_display strip(kSession, "operateur", m_base, nullptr);
        QVERIFY(waitUntil([&] { return strip.is_open(); }, 15000));
        Bandeau_display::set_keep_alive_interval(0);
        QCOMPARE(m_server.requests("/ctrl/cameras").first().queryValue("token"), kSession);

        QMainWindow *window = strip.strip_window();
        QCOMPARE(window->windowTitle(), QString("Visualisation"));
        QVERIFY(!(window->windowFlags() & Qt::WindowStaysOnTopHint));
        // The width counts the configured tiles, 4 * 160 = 640, although three of them hold no
        // canvas.
        QCOMPARE(window->size(), QSize(4 * 160, 170));
        QCOMPARE(window->maximumSize(), QSize(160 * 4 + 1600, 750));
        const QList<Canvas *> tiles = strip.tiles();
        QCOMPARE(tiles.size(), 4);
        QVERIFY(tiles.at(0));
        QVERIFY(!tiles.at(1) && !tiles.at(2) && !tiles.at(3));
        // One canvas and two no-video labels; the camera without stream adds nothing.
        QCOMPARE(window->centralWidget()->layout()->count(), 3);
        QCOMPARE(window->centralWidget()->findChildren<QLabel *>().size(), 2);
        // The no-video picture is the program's own, at the tile's size.
        const QImage no_video(QStringLiteral(":/imgs/novideo_err.jpg"));
        QCOMPARE(no_video.size(), QSize(160, 160));
        // Both pictures are brought to RGB32 first, because QImage treats images of different
        // formats as unequal even when their colours match.
        for (QLabel *label : window->centralWidget()->findChildren<QLabel *>())
            QCOMPARE(label->pixmap().toImage().convertToFormat(QImage::Format_RGB32),
                     no_video.convertToFormat(QImage::Format_RGB32));

        Canvas *tile = tiles.at(0);
        QCOMPARE(tile->get_codec(), QString("libx264"));
        QCOMPARE(tile->get_camera_name(), QString("Entrée"));
        QCOMPARE(tile->get_port(), QString::number(m_server.port()));
        QCOMPARE(tile->get_videobuffer(), 500);
        QVERIFY(tile->get_strip_tile());
        QVERIFY(waitUntil([&] { return m_h264.requests() > before; }, 15000));
        // Its pictures are made tile-sized as soon as they are decoded.
        QVERIFY(tile->get_display_thread() && tile->get_display_thread()->scale_at_decode());
        // At the tile's own size from the first: not made whole only to be
        // converted again once the first of them is shown.
        int target_w = 0;
        int target_h = 0;
        bool keep_aspect = true;
        // Asks what a 1920x1080 source would be scaled to and expects the tile's own size. A call
        // that set nothing would leave 0 by 0 and fail the comparison.
        tile->get_display_thread()->scaling_target(1920, 1080, &target_w, &target_h, &keep_aspect);
        QCOMPARE(QSize(target_w, target_h), tile->size());
        const HttpRequest request = m_server.requests("/cgi-bin/camera").last();
        QCOMPARE(request.queryValue("key"), kSession);
        QCOMPARE(request.queryValue("id"), QString("1"));
        // Quality 1 leads to the WAN profile and so to this stream. The prefix is dropped for the
        // matching alone: the request carries the stream's full id.
        QCOMPARE(request.queryValue("resolution"), QString("proxyvideo2"));
        QCOMPARE(request.queryValue("kwmultipart"), QString("1"));

        // The keep-alive goes on its interval and changes nothing.
        QVERIFY(m_server.waitForRequests("/ctrl/auth/usersession", 1, 10000));
        QCOMPARE(m_server.requests("/ctrl/auth/usersession").first().queryValue("token"), kSession);
        spin(50);
        QCOMPARE(strip.tiles().first(), tile);
        QVERIFY(!logs.contains(kSession));

        // Closed: geometry kept, tiles gone, the owner told.
        QPointer<Canvas> gone = tile;
        QSignalSpy closed(&strip, &Bandeau_display::bandeau_closed);
        // 700x200 differs from the default 640x170, so the width found in the file and the size at
        // the next opening cannot come from the default.
        window->move(40, 50);
        window->resize(700, 200);
        strip.close_window();
        QVERIFY(waitUntil([&] { return closed.size() == 1; }, 5000));
        QVERIFY(!strip.is_open());
        QVERIFY(!strip.keep_alive_timer());
        QVERIFY(waitUntil([&] { return gone.isNull(); }, 10000));
        QVERIFY(logs.contains("[INFO] Bandeau Display :: Close Bandeau"));

        // Saved where an independent reader finds it (by the store's own
        // thread), and used at the next opening.
        QVERIFY(Settings::store_writer().wait_idle(QDeadlineTimer(30000)));
        const QMap<QString, QString> ini = ini_values(home.root());
        QStringList widths;
        QStringList counts;
        // Searches by parts of the key, since the port is known only at run time. Two entries in a
        // list would mean that the strip had been saved under two spellings of its key.
        for (auto it = ini.cbegin(); it != ini.cend(); ++it) {
            if (it.key().contains("geometry") && it.key().endsWith("width"))
                widths << it.key() + "=" + it.value();
            if (it.key().endsWith("visu_bandeau\\bandeau_nb_active_cam"))
                counts << it.key() + "=" + it.value();
        }
        QCOMPARE(counts.size(), 1);
        // QSettings writes a colon as %3A and a slash as a backslash, and joins neighbouring
        // slashes into one. The :// in the key therefore appears in the file as %3A and a single
        // backslash.
        QVERIFY2(counts.first().startsWith("bandeau/https%3A\\127.0.0.1%3A") && counts.first().endsWith("-operateur\\visu_bandeau\\bandeau_nb_active_cam=4"),
                 qPrintable(counts.first()));
        QCOMPARE(widths.size(), 1);
        QVERIFY2(widths.first().endsWith("=700"), qPrintable(widths.first()));
        QVERIFY2(widths.first().contains(QString::number(m_server.port())), qPrintable(widths.first()));
        Bandeau_display again(kSession, "operateur", m_base, nullptr);
        QVERIFY(waitUntil([&] { return again.is_open(); }, 15000));
        QCOMPARE(again.strip_window()->size(), QSize(700, 200));
        again.close_window();
    }

    void a_saved_shape_that_does_not_fit_the_orientation_is_ignored_data()
    {
        QTest::addColumn<int>("orientation");
        QTest::addColumn<QRect>("saved");
        QTest::addColumn<QSize>("expected");
        // Two tiles of 160 give 320 along the strip, and 170 is the size across it. The column
        // swaps the two.
        QTest::newRow("row, nothing saved") << 0 << QRect(-1, -1, -1, -1) << QSize(320, 170);
        // 200x300 is taller than it is wide, which does not suit a row, so width and height are
        // both dropped for the default.
        QTest::newRow("row, saved tall") << 0 << QRect(10, 10, 200, 300) << QSize(320, 170);
        QTest::newRow("row, saved wide") << 0 << QRect(10, 10, 500, 180) << QSize(500, 180);
        QTest::newRow("column, saved wide") << 1 << QRect(10, 10, 500, 180) << QSize(170, 320);
        QTest::newRow("column, saved tall") << 1 << QRect(10, 10, 180, 400) << QSize(180, 400);
    }
    void a_saved_shape_that_does_not_fit_the_orientation_is_ignored()
    {
        QFETCH(int, orientation);
        QFETCH(QRect, saved);
        QFETCH(QSize, expected);
        TempHome home;
        // Camera 2 is not connected and 42 is unknown, so the strip opens without a stream having
        // to start.
        configure(2, orientation, 0, {2, 42});
        // Written after configure, which would otherwise overwrite it with -1.
        Settings(QString{}).set_bandeau_geometry(key(), saved.x(), saved.y(), saved.width(), saved.height());
        Bandeau_display strip(kSession, "operateur", m_base, nullptr);
        QVERIFY(waitUntil([&] { return strip.is_open(); }, 15000));
        QCOMPARE(strip.strip_window()->size(), expected);
        strip.close_window();
    }

    // A saved place no screen shows (a monitor unplugged since, a file
    // edited by hand): the strip opens on a screen attached now, its saved
    // shape kept.
    void a_saved_place_off_every_screen_opens_on_a_screen_data()
    {
        QTest::addColumn<int>("orientation");
        QTest::addColumn<QRect>("saved");
        // Both shapes suit their orientation, so the size must survive and the position alone has
        // to change.
        QTest::newRow("row, far left and above") << 0 << QRect(-40000, -30000, 500, 180);
        QTest::newRow("column, far right and below") << 1 << QRect(40000, 30000, 180, 400);
    }
    void a_saved_place_off_every_screen_opens_on_a_screen()
    {
        QFETCH(int, orientation);
        QFETCH(QRect, saved);
        TempHome home;
        configure(2, orientation, 0, {2, 42});
        Settings(QString{}).set_bandeau_geometry(key(), saved.x(), saved.y(), saved.width(), saved.height());
        Bandeau_display strip(kSession, "operateur", m_base, nullptr);
        QVERIFY(waitUntil([&] { return strip.is_open(); }, 15000));
        const QRect placed = strip.strip_window()->geometry();
        // Placed as the window manager frames it: the frame may lie at the edge.
        const QMargins frame = strip.strip_window()->windowHandle()->frameMargins();
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry().marginsAdded(frame);
        QVERIFY2(screen.contains(placed), qPrintable(QStringLiteral("%1,%2 %3x%4").arg(placed.x()).arg(placed.y())
                                                         .arg(placed.width()).arg(placed.height())));
        QCOMPARE(placed.size(), saved.size());
        strip.close_window();
    }

    // Values the form never writes (a file edited by hand, another
    // version's): the strip builds no more tiles than the form offers, in
    // the default orientation, and never one taller than the screen.
    void stored_values_out_of_range_build_what_the_form_offers()
    {
        TempHome home;
        // The count, the orientation and the quality are all out of range here. Camera 2 is not
        // connected, so the tiles start no streams.
        configure(12, 5, 9, {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2});
        Bandeau_display strip(kSession, "operateur", m_base, nullptr);
        QVERIFY(waitUntil([&] { return strip.is_open(); }, 15000));
        QCOMPARE(strip.tiles().size(), BandeauConfig::kMaxTiles);
        // The full width with a height of 170 is the shape of a row, which shows that orientation
        // 5 fell back to 0.
        QCOMPARE(strip.strip_window()->size(), QSize(Bandeau_display::kTileSize * BandeauConfig::kMaxTiles, 170));
        strip.close_window();
    }

    void a_tile_opens_its_camera_page_or_the_live_view()
    {
        TempHome home;
        configure(1, 0, 0, {1});
        Bandeau_display strip(kSession, "operateur", m_base, nullptr);
        QVERIFY(waitUntil([&] { return strip.is_open(); }, 15000));
        QSignalSpy opened(&strip, &Bandeau_display::bandeau_display_camera);
        LogCapture logs;

        // A double click on the tile checks the camera page first. The tile
        // answers it once it shows a picture: the click waits for that.
        Canvas *tile = strip.tiles().first();
        QVERIFY(tile);
        QVERIFY(waitUntil([&] { return tile->is_first_frame_shown(); }, 20000));
        QTest::mouseDClick(tile, Qt::LeftButton);
        // wait counts signals emitted after it has started. The page check is answered over the
        // network, so the signal comes after the click has returned.
        QVERIFY(opened.wait(10000));
        QCOMPARE(opened.first().at(0).toString(), m_base + "/view_k.php?idcam=1");
        QCOMPARE(opened.first().at(1).toString(), kSession);
        // The session goes to the owner as the signal's second argument. The request that checks
        // the page must not carry it as a token.
        QVERIFY(!m_server.requests("/view_k.php").last().query.contains("token"));
        // The strip was built with a null parent. The check logs that as a warning and still goes
        // on to report the address.
        QVERIFY(logs.contains("[WARN] Bandeau Display :: check url validity :: parent is null"));

        // Unknown to the server: the live view of the camera instead.
        opened.clear();
        // The server is shared by the tests, so the old answer is put back at the end. open_camera
        // takes the id directly, so 9 need not be a camera of this strip or of the list.
        m_server.on("GET", "/view_k.php", HttpReply::withStatus(404));
        strip.open_camera("9");
        QVERIFY(opened.wait(10000));
        QCOMPARE(opened.first().at(0).toString(), m_base + "/main.php?section=liveview&idcam=9");
        m_server.on("GET", "/view_k.php", HttpReply::html("<html>camera</html>"));
        strip.close_window();
    }

    void nothing_configured_opens_the_dialog_instead()
    {
        TempHome home;
        LogCapture logs;
        // There was no configure call, so the strip finds no cameras stored and asks for them
        // instead of opening.
        Bandeau_display strip(kSession, "operateur", m_base, nullptr);
        QVERIFY(waitUntil([&] { return strip.config_dialog() != nullptr; }, 15000));
        QVERIFY(!strip.is_open());
        QPointer<BandeauConfig> dialog = strip.config_dialog();
        QVERIFY(dialog->isVisible());
        QSignalSpy closed(&strip, &Bandeau_display::bandeau_closed);
        QVERIFY(waitUntil([&] { return dialog->has_form(); }, 15000));
        // The count is read right after this call, so bandeau_closed has to be emitted before
        // reject returns.
        dialog->reject();
        QVERIFY(closed.size() >= 1);
    }

    // Strip settings written by an earlier run are read as they are: the
    // strip key keeps its "://" in the file's own spelling.
    void settings_written_before_are_read()
    {
        TempHome home;
        // Makes the store create its file, whose name is then searched for. The count of 3 differs
        // from the 5 written by hand below, so reading 5 shows that the value came from the new
        // text.
        Settings(QString{}).set_bandeau_config("https://127.0.0.9:8443-ancien", 3, 1, 2, 1, 0, 1);
        // Written by the store's own thread.
        QVERIFY(Settings::store_writer().wait_idle(QDeadlineTimer(30000)));
        QString file;
        QDirIterator it(home.root(), {"*.conf", "*.ini"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext() && file.isEmpty())
            file = it.next();
        QVERIFY(!file.isEmpty());
        // What an earlier run left: the same group spelled by hand.
        QFile ini(file);
        // The store has gone idle by now, so its own write cannot arrive late and replace the text
        // put here.
        QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write("[bandeau]\n"
                  "https%3A\\127.0.0.9%3A8443-ancien\\visu_bandeau\\bandeau_nb_active_cam=5\n"
                  "https%3A\\127.0.0.9%3A8443-ancien\\visu_bandeau\\bandeau_orientation=1\n"
                  "https%3A\\127.0.0.9%3A8443-ancien\\visu_bandeau\\camera0\\bandeau_camera_id=12\n"
                  "https%3A\\127.0.0.9%3A8443-ancien\\geometry\\width=640\n");
        ini.close();
        Settings settings(QString{});
        QCOMPARE(settings.get_bandeau_ActiveCams("https://127.0.0.9:8443-ancien"), 5);
        QCOMPARE(settings.get_bandeau_orientation("https://127.0.0.9:8443-ancien"), 1);
        QCOMPARE(settings.get_bandeau_camera_id("https://127.0.0.9:8443-ancien", 0), 12);
        QCOMPARE(settings.get_bandeau_geometry("https://127.0.0.9:8443-ancien").width(), 640);
        // The file has no entry for tile 1, and a missing camera id reads as -1.
        QCOMPARE(settings.get_bandeau_camera_id("https://127.0.0.9:8443-ancien", 1), -1);
    }

    // Under a real window manager (openbox on a private X server), plain
    // and kept on top: minimised while its tiles stream and brought back
    // from the taskbar, the strip comes back as it was with its videos.
    void aMinimisedStripComesBackWithItsVideos_data()
    {
        QTest::addColumn<int>("on_top");
        QTest::newRow("plain") << 0;
        QTest::newRow("kept on top") << 1;
    }
    void aMinimisedStripComesBackWithItsVideos()
    {
        QFETCH(int, on_top);
        if (!underWindowManager())
            QSKIP("needs an X server under a window manager (run_on_private_display.sh --window-manager)");
        TempHome home;
        // Two cameras that stream (the first one twice).
        configure(2, 0, 1, {1, 1});
        // configure stores kept on top as off, so the strip's config is written again with the
        // row's value. The cameras it stored are left alone.
        Settings(QString{}).set_bandeau_config(key(), 2, 0, 1, on_top, 0, 0);
        Bandeau_display strip(kSession, "operateur", m_base, nullptr);
        QVERIFY(waitUntil([&] { return strip.is_open(); }, 15000));
        QMainWindow *window = strip.strip_window();
        QCOMPARE(bool(window->windowFlags() & Qt::WindowStaysOnTopHint), on_top == 1);
        // The null check comes first, so a tile without a canvas makes the condition false before
        // the pointer is used.
        const auto videos_shown = [&] {
            const QList<Canvas *> tiles = strip.tiles();
            return tiles.size() == 2 && std::all_of(tiles.begin(), tiles.end(), [](Canvas *tile) {
                       return tile && onScreen(tile) && tile->is_first_frame_shown();
                   });
        };
        // The first pictures come after the process's first TLS session and
        // decoder, which the sanitizers' full unwinding at every allocation
        // (as window-manager runs have it) makes take over 20 s. Which of
        // the two it was, when it is not.
        const auto state = [&] {
            QString text = QStringLiteral("window %1").arg(onScreen(window) ? "on screen" : "not on screen");
            for (Canvas *tile : strip.tiles())
                text += QStringLiteral("; tile %1, %2").arg(tile && onScreen(tile) ? "on screen" : "not on screen",
                                                           tile && tile->is_first_frame_shown() ? "shown" : "no picture");
            return text;
        };
        QVERIFY2(waitUntil([&] { return onScreen(window) && videos_shown(); }, scaled(20000)), qPrintable(state()));
        const Qt::WindowStates left = window->windowState();
        // The second round would show anything the first one leaves behind. Each round must end in
        // the window state recorded before the first.
        for (int round = 1; round <= 2; ++round) {
            QVERIFY(minimiseFromDesktop(window));
            QVERIFY2(waitUntil([&] { return window->isMinimized(); }, 10000), "never minimised");
            QTest::qWait(300);
            QVERIFY(restoreFromTaskbar(window));
            QVERIFY2(waitUntil([&] { return onScreen(window) && videos_shown(); }, 10000),
                     qPrintable(QStringLiteral("round %1: %2").arg(round).arg(window->isMinimized() ? "minimised" : "videos not shown")));
            // A strip that comes back and is taken down again shortly after would pass the wait
            // above, so the same conditions are checked once more a second later.
            QTest::qWait(1000);
            QVERIFY2(onScreen(window) && window->windowState() == left && videos_shown(),
                     qPrintable(QStringLiteral("round %1: taken down again").arg(round)));
        }
        window->close();
    }
};

OSTREL_TEST(TestStrip)
#include "tst_strip.moc"
