#include "app/Main.h"
#include "ptz/PtzJobWorker.h"

#include "support/FakeOnvifCamera.h"
#include "support/FakePtzCamera.h"
#include "support/HelperProgram.h"
#include "support/LiveCameraStream.h"
#include "support/RunningProgram.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>
#include <vector>

using namespace ostrel::test;

namespace {

// The helper program with the page's driver for the camera at host:port,
// and what it printed so far.
struct QuitHelper
{
    QTemporaryDir home;
    QProcess process;
    QByteArray out;
    QByteArray err;

    bool start(const QString &host, const QString &port, const QStringList &more = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
        process.setArguments(QStringList{host, port} + more);
        return startHelper(process, QStringLiteral("ptz_quit_helper"), env);
    }
    bool said(const char *word, int timeoutMs)
    {
        return waitUntil([&] {
            process.waitForReadyRead(20);
            out += process.readAllStandardOutput();
            return out.contains(word);
        }, timeoutMs);
    }
    // Quits and waits for the end: the time it took, -1 when it did not end.
    qint64 quit()
    {
        QElapsedTimer clock;
        clock.start();
        process.write("quit\n");
        process.closeWriteChannel();
        if (!process.waitForFinished(Startup::kQuitBoundMs + 5000))
            return -1;
        const qint64 took = clock.elapsed();
        qInfo("the quit took %lld ms", static_cast<long long>(took));
        out += process.readAllStandardOutput();
        return took;
    }
    // Everything the helper logged, once it ended.
    QByteArray logged()
    {
        err += process.readAllStandardError();
        return err;
    }
    QString failure(qint64 took)
    {
        logged();
        return QStringLiteral("code %1 after %2 ms\n%3")
            .arg(process.exitCode())
            .arg(took)
            .arg(QString::fromLocal8Bit(err.right(4000)));
    }
};

// The program's environment on a disk whose syncs of files under `match`
// each take `ms` longer (an SD card, a disk busy with recordings); never
// return for a negative `ms` (a disk that dropped).
QList<QPair<QString, QString>> slow_disk_environment(const QString &match, int ms)
{
    return {{QStringLiteral("LD_PRELOAD"), binaryPath(QStringLiteral("bin/libslow_sync_preload.so"))},
            {QStringLiteral("OSTREL_SLOW_SYNC_MATCH"), match},
            {QStringLiteral("OSTREL_SLOW_SYNC_MS"), ms < 0 ? QStringLiteral("never") : QString::number(ms)},
            // A sanitized program takes the preloaded library before its runtime.
            {QStringLiteral("ASAN_OPTIONS"),
             qEnvironmentVariable("ASAN_OPTIONS") + QStringLiteral(":verify_asan_link_order=0")}};
}

} // namespace

// The program quits while a camera that went silent mid-zoom holds the zoom's
// stop: the page's own stop and the driver's teardown stop queue behind it.
// All that the camera is still sent shares the teardown's one deadline, so
// the process ends well inside the quit's bound, with status 0.
class TestPtzQuit : public QObject
{
    Q_OBJECT
private slots:
    void a_quit_with_a_silent_camera_mid_zoom_ends_cleanly_within_the_bound()
    {
        FakeOnvifCamera cam;
        QVERIFY(cam.start());
        QuitHelper helper;
        QVERIFY(helper.start(cam.host(), cam.port()));
        QVERIFY2(helper.said("READY", 15000), helper.process.readAllStandardError().constData());
        helper.process.write("zoom\n");
        QVERIFY(helper.said("MOVED", 8000));
        // The camera stops answering while it zooms.
        cam.delayOperation(QStringLiteral("Stop"), 60000);
        cam.delayOperation(QStringLiteral("ContinuousMove"), 60000);
        helper.process.write("zoomstop\n");
        QVERIFY(cam.waitForOperation(QStringLiteral("Stop"), 1, 8000));
        const qint64 took = helper.quit();
        QVERIFY2(took >= 0, "the process did not end");
        QCOMPARE(helper.process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(helper.process.exitCode() == 0, qPrintable(helper.failure(took)));
        QVERIFY(helper.out.contains("ENDED"));
        // The stops' one deadline, what the quit's bound leaves them: two
        // one after the other would outlast the bound, and the quit's watch
        // would end the process with its failure status.
        QVERIFY2(took < Startup::kQuitBoundMs, qPrintable(QStringLiteral("%1 ms").arg(took)));
    }

    // A slow camera behind Digest credentials (a cellular link, say) is
    // moving, and the program quits while the move is still unanswered: the
    // move is cut at once, so the stop, challenge round trip included, still
    // reaches the camera within the quit's bound, and the process ends with
    // status 0.
    void a_quit_mid_move_stops_a_slow_digest_camera()
    {
        FakePtzCamera cam(FakePtzCamera::Vendor::Hik);
        QVERIFY(cam.start());
        cam.setReplyDelay(1200);
        cam.setChallengeDelay(1200);
        QuitHelper helper;
        QVERIFY(helper.start(cam.host(), cam.port(), {QStringLiteral("hik")}));
        QVERIFY2(helper.said("READY", 15000), helper.process.readAllStandardError().constData());
        helper.process.write("pan\n");
        // The move's challenge is on its way when the quit comes.
        QVERIFY(waitUntil([&] { return cam.challengeCount() >= 1; }, 8000));
        spin(300);
        const qint64 took = helper.quit();
        QVERIFY2(took >= 0, "the process did not end");
        QCOMPARE(helper.process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(helper.process.exitCode() == 0, qPrintable(helper.failure(took)));
        QVERIFY(helper.out.contains("ENDED"));
        QVERIFY(took < Startup::kQuitBoundMs);
        // The camera's last word is a stop, whether or not the move reached it.
        const QList<HttpRequest> heard = cam.commands();
        QVERIFY2(!heard.isEmpty(), qPrintable(helper.failure(took)));
        QCOMPARE(FakePtzCamera::requestLine(heard.last()), QStringLiteral("PUT /ISAPI/PTZCtrl/channels/1/continuous"));
        QCOMPARE(heard.last().body, QByteArray("<PTZData><pan>0</pan><tilt>0</tilt><zoom>0</zoom></PTZData>"));
    }

    // A camera far away is moving when the program quits: behind a link
    // whose every new connection costs a round trip, and every answer
    // another (a VPN, a cellular line), or a few seconds a reply away. Its
    // stop, the Digest challenge and its answer on one connection, reaches
    // it within what the quit's bound leaves the stops, and the process
    // still ends within the bound, with status 0.
    void a_quit_mid_move_stops_a_camera_far_away_data()
    {
        QTest::addColumn<int>("roundTripMs"); // what a new connection costs
        QTest::addColumn<int>("replyMs");     // what each answer takes
        QTest::newRow("0.8 s round trip") << 800 << 800;
        // A second connection for the challenge's answer would not fit.
        QTest::newRow("1.2 s round trip") << 1200 << 1200;
        QTest::newRow("2.5 s a reply") << 0 << 2500;
    }
    void a_quit_mid_move_stops_a_camera_far_away()
    {
        QFETCH(int, roundTripMs);
        QFETCH(int, replyMs);
        FakePtzCamera cam(FakePtzCamera::Vendor::Hik);
        cam.setConnectionCost(roundTripMs);
        QVERIFY(cam.start());
        cam.setReplyDelay(replyMs);
        cam.setChallengeDelay(replyMs);
        QuitHelper helper;
        QVERIFY(helper.start(cam.host(), cam.port(), {QStringLiteral("hik")}));
        QVERIFY2(helper.said("READY", 15000), helper.process.readAllStandardError().constData());
        helper.process.write("pan\n");
        // The camera moves; the move's answer is still on its way.
        QVERIFY(cam.waitForCommands(1, 15000));
        const qint64 took = helper.quit();
        QVERIFY2(took >= 0, "the process did not end");
        QCOMPARE(helper.process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(helper.process.exitCode() == 0, qPrintable(helper.failure(took)));
        QVERIFY(took < Startup::kQuitBoundMs);
        const QList<HttpRequest> heard = cam.commands();
        QVERIFY2(heard.size() >= 2, qPrintable(helper.failure(took)));
        QCOMPARE(heard.last().body, QByteArray("<PTZData><pan>0</pan><tilt>0</tilt><zoom>0</zoom></PTZData>"));
    }

    // Sixteen cameras of a wall, each behind a slow link, are moving when
    // the program quits: each is stopped, or named in the log as possibly
    // still moving; the process ends within the quit's bound.
    void a_quit_with_sixteen_cameras_moving_stops_each_or_names_it()
    {
        constexpr int kCameras = 16;
        std::vector<std::unique_ptr<FakePtzCamera>> cams;
        QStringList ports;
        for (int i = 0; i < kCameras; ++i) {
            cams.push_back(std::make_unique<FakePtzCamera>(FakePtzCamera::Vendor::Hik));
            cams.back()->setConnectionCost(800);
            QVERIFY(cams.back()->start());
            cams.back()->setReplyDelay(800);
            cams.back()->setChallengeDelay(800);
            ports << cams.back()->port();
        }
        QuitHelper helper;
        QVERIFY(helper.start(cams.front()->host(), ports.first(), QStringList{QStringLiteral("hik")} + ports.mid(1)));
        QVERIFY2(helper.said("READY", 15000), helper.process.readAllStandardError().constData());
        helper.process.write("pan\n");
        for (const auto &cam : cams)
            QVERIFY(cam->waitForCommands(1, 15000));
        const qint64 took = helper.quit();
        QVERIFY2(took >= 0, "the process did not end");
        QCOMPARE(helper.process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(helper.process.exitCode() == 0, qPrintable(helper.failure(took)));
        QVERIFY(took < Startup::kQuitBoundMs);
        const QString log = QString::fromLocal8Bit(helper.logged());
        QStringList moving;
        for (int i = 0; i < kCameras; ++i) {
            const QList<HttpRequest> heard = cams[i]->commands();
            if (heard.last().body.contains("<pan>0</pan>"))
                continue;
            // Not stopped: the log names it.
            const QString name = QStringLiteral("HIK %1:%2 channel 1 :: ").arg(cams[i]->host(), ports[i]);
            const bool named = log.split('\n').filter(name).filter("may still be moving").size() > 0;
            if (!named)
                moving << ports[i];
        }
        QVERIFY2(moving.isEmpty(), qPrintable("left moving unnamed: " + moving.join(", ") + "\n" + log.right(3000)));
    }
    // The program itself, a wall of sixteen cameras each behind a link
    // whose every new connection and answer costs 0.8 s, all moving, is
    // quit by SIGTERM: its pages, its web engine and the cameras' last
    // stops all end within the quit's bound, with status 0. Each camera
    // that answers is stopped, also when the disk is slow (an SD card, a
    // disk busy with recordings: the quit's own writes, the downloads
    // journal's among them, take 2.5 s more): the stops go out before
    // them. Cameras that fell silent as they moved cannot be stopped, and
    // are all named in the log as possibly still moving.
    void the_program_quit_mid_move_stops_or_names_each_camera_of_a_wall_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::addColumn<int>("slowSyncMs");
        QTest::newRow("a slow link") << false << 0;
        QTest::newRow("a slow link, a slow disk") << false << 2500;
        QTest::newRow("fallen silent") << true << 0;
    }
    void the_program_quit_mid_move_stops_or_names_each_camera_of_a_wall()
    {
        QFETCH(bool, silent);
        QFETCH(int, slowSyncMs);
        constexpr int kCameras = 16;
        constexpr int kRoundTripMs = 800;
        std::vector<std::unique_ptr<FakePtzCamera>> cams;
        QByteArray ports;
        for (int i = 0; i < kCameras; ++i) {
            cams.push_back(std::make_unique<FakePtzCamera>(FakePtzCamera::Vendor::Hik));
            cams.back()->setConnectionCost(kRoundTripMs);
            QVERIFY(cams.back()->start());
            cams.back()->setReplyDelay(kRoundTripMs);
            cams.back()->setChallengeDelay(kRoundTripMs);
            ports += (i ? "," : "") + cams.back()->port().toUtf8();
        }
        // Each video, once it plays, pans its camera: a continuous move,
        // which nothing stops but a stop.
        const QByteArray script = "var PORTS = [" + ports + "];\n" + R"JS(
new QWebChannel(qt.webChannelTransport, function (channel) {
  var bridge = channel.objects.JsInterface, moved = {};
  bridge.signalmesg.connect(function (m) {
    if (m.mesg_type !== 'plugin_message' || m.message !== 'connected' || moved[m.video_id]) return;
    moved[m.video_id] = true;
    bridge.mesg({mesg_type: 'ptz_control', ptz: '30,0,0', type: 'continuous', plugin_id: m.video_id});
  });
  for (var i = 1; i <= PORTS.length; ++i)
    bridge.mesg({mesg_type: 'video_overlay_load', codec: 'h264', ip: '127.0.0.1', proto: 'http',
                 url: '/live?cam=' + i + '&id=' + i, video_id: i, videoport: Number(location.port), videobuffer: 300,
                 left: ((i - 1) % 4) * 200, top: Math.floor((i - 1) / 4) * 120, width: 190, height: 110,
                 direct_ptz_driver: 'hik', direct_ptz_proto: 'http', direct_ptz_ip: '127.0.0.1',
                 direct_ptz_port: PORTS[i - 1], direct_ptz_user: 'admin', direct_ptz_password: 's3cret',
                 direct_ptz_channel: 1});
});
)JS";
        TestHttpServer server;
        LiveCameraStream video;
        QVERIFY(server.listen());
        QVERIFY(video.prepare(VideoCodec::H264, 320, 180));
        server.on("POST", "/bin/kwservercheck.php", HttpReply::json(R"({"state":"ready"})"));
        server.on("GET", "/index.php",
                  HttpReply::html("<html><head><script src=\"qrc:///qtwebchannel/qwebchannel.js\"></script><script>\n"
                                  "var kwusersession = JSON.stringify({sessionid: 'WALL', user_login: 'operateur'});\n"
                                  + script + "</script></head><body></body></html>"));
        video.serve(server, QStringLiteral("/live"));
        video.start(25);
        QTemporaryDir home;
        QList<QPair<QString, QString>> environment{{QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1")},
                                                   {QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("dummy")}};
        // A download finished in an earlier run: the quit rewrites the
        // downloads journal without it, one synced write (a quit with nothing
        // finished writes none, and the slow disk would cost it nothing).
        const QString journal = home.filePath(QStringLiteral(".DUZivera/KWDOWNLOAD/.download_log.json"));
        const QString finished = home.filePath(QStringLiteral("Téléchargements/jour.kwvideo"));
        QVERIFY(QDir().mkpath(QFileInfo(journal).path()));
        {
            QFile seed(journal);
            QVERIFY(seed.open(QIODevice::WriteOnly));
            seed.write(QJsonDocument(QJsonObject{{finished, QJsonObject{{"file_name", "jour.kwvideo"},
                                                                        {"is_downloading", false}}}})
                           .toJson(QJsonDocument::Compact));
        }
        if (slowSyncMs > 0)
            // The program's data folder: its journals.
            environment += slow_disk_environment(home.path() + QStringLiteral("/."), slowSyncMs);
        RunningProgram program(home.path(),
                               {QStringLiteral("--url=") + server.url(QStringLiteral("/index.php")).toString(),
                                QStringLiteral("--disable_autoupdate")},
                               environment);
        // Each move reached its camera; its answer is still on its way.
        for (const auto &cam : cams)
            QVERIFY2(cam->waitForCommands(1, scaled(60000)), qPrintable(program.logText().right(3000)));
        if (silent)
            for (const auto &cam : cams)
                cam->setChallengeDelay(60000);
        QElapsedTimer quitting;
        quitting.start();
        QCOMPARE(::kill(pid_t(program.process().processId()), SIGTERM), 0);
        QVERIFY2(program.process().waitForFinished(Startup::kQuitBoundMs + 2000), qPrintable(program.logText().right(3000)));
        const qint64 took = quitting.elapsed();
        const QString log = program.logText();
        QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
        QVERIFY2(program.process().exitCode() == 0, qPrintable(log.right(3000)));
        QVERIFY2(!log.contains(QStringLiteral("ending now")), qPrintable(log.right(3000)));
        QVERIFY2(took < Startup::kQuitBoundMs, qPrintable(QStringLiteral("%1 ms").arg(took)));
        // The journal was rewritten at the quit, the finished download gone
        // from it: on a disk that answers, on disk; on the slow one, its
        // write (a sync of 2.5 s) does not fit the quit's share for the disk
        // and is given up, the journal before it whole.
        QVERIFY2(log.contains(QStringLiteral("clear finished :: removed 1 entries")), qPrintable(log.right(3000)));
        {
            QFile written(journal);
            QVERIFY(written.open(QIODevice::ReadOnly));
            QJsonParseError error{};
            const QJsonObject kept = QJsonDocument::fromJson(written.readAll(), &error).object();
            QCOMPARE(error.error, QJsonParseError::NoError);
            if (slowSyncMs == 0)
                QVERIFY2(!kept.contains(finished), qPrintable(journal));
        }
        const QStringList lines = log.split(QLatin1Char('\n'));
        QStringList unnamed, stopped;
        for (const auto &cam : cams) {
            const QList<HttpRequest> heard = cam->commands();
            const QString name = QStringLiteral("HIK %1:%2 channel 1 :: ").arg(cam->host(), cam->port());
            if (heard.last().body.contains("<pan>0</pan>"))
                stopped << cam->port();
            else if (lines.filter(name).filter(QStringLiteral("may still be moving")).isEmpty())
                unnamed << cam->port();
        }
        QVERIFY2(unnamed.isEmpty(), qPrintable("left moving, unnamed: " + unnamed.join(", ") + "\n" + log.right(3000)));
        if (silent)
            QVERIFY2(stopped.isEmpty(), qPrintable(stopped.join(", ")));
        else
            QVERIFY2(stopped.size() == kCameras,
                     qPrintable(QStringLiteral("%1 of %2 stopped\n").arg(stopped.size()).arg(kCameras) + log.right(3000)));
    }

    // A window started on --url (a wall, a kiosk's page) is quit by SIGTERM
    // on a disk whose every sync takes 2.5 s (an SD card, a disk busy with
    // recordings), where it stood at the previous quit or moved since: the
    // quit ends by itself within its bound, with status 0, and the window's
    // place is in the store, whole. A place the store holds is not written
    // again. A moved window's place is written
    // once it settles: at the quit its write (two syncs of 2.5 s) would not
    // fit the bound.
    void the_program_quit_on_a_slow_disk_keeps_its_place_within_the_bound_data()
    {
        QTest::addColumn<bool>("moved"); // the store holds another place than the window's
        // The quit comes as the moved window's place write starts: the user
        // quits within the seconds the slow disk takes to write it.
        QTest::addColumn<bool>("underTheWrite");
        QTest::newRow("where it stood") << false << false;
        QTest::newRow("moved since") << true << false;
        QTest::newRow("moved just before") << true << true;
    }
    void the_program_quit_on_a_slow_disk_keeps_its_place_within_the_bound()
    {
        QFETCH(bool, moved);
        QFETCH(bool, underTheWrite);
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("POST", "/bin/kwservercheck.php", HttpReply::json(R"({"state":"ready"})"));
        server.on("GET", "/index.php", HttpReply::html("<html><body>mur</body></html>"));
        QTemporaryDir home;
        // One run of the wall, quit once its page loaded: the time its quit
        // took, and its log.
        const auto run = [&](int slowSyncMs, QString *log, const QString &beforeQuit = QString()) -> qint64 {
            QList<QPair<QString, QString>> environment{
                {QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1")},
                {QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("dummy")}};
            // Every file of the program: its settings store, its journals.
            if (slowSyncMs > 0)
                environment += slow_disk_environment(home.path() + QLatin1Char('/'), slowSyncMs);
            const int loads = server.requestCount(QStringLiteral("/index.php"));
            // The log goes on from the runs before in this home: what this
            // run did is read in its own part.
            const qint64 earlier = QFileInfo(home.filePath(QStringLiteral(".DUZivera/kwlogfile.log"))).size();
            RunningProgram program(home.path(),
                                   {QStringLiteral("--url=") + server.url(QStringLiteral("/index.php")).toString(),
                                    QStringLiteral("--disable_autoupdate")},
                                   environment);
            const auto logged = [&](const QString &text, int ms) {
                return waitUntil([&] {
                    QFile file(program.logPath());
                    return file.open(QIODevice::ReadOnly)
                        && QString::fromUtf8(file.readAll().mid(earlier)).contains(text);
                }, ms);
            };
            const bool loaded = logged(QStringLiteral("loadFinished :: success :: 1"), scaled(60000))
                && waitUntil([&] { return server.requestCount(QStringLiteral("/index.php")) > loads; }, scaled(30000));
            if (!loaded || (!beforeQuit.isEmpty() && !logged(beforeQuit, scaled(30000)))) {
                *log = program.logText();
                return -1;
            }
            QElapsedTimer quitting;
            quitting.start();
            ::kill(pid_t(program.process().processId()), SIGTERM);
            const bool ended = program.process().waitForFinished(Startup::kQuitBoundMs + 5000);
            const qint64 took = quitting.elapsed();
            *log = program.logText();
            if (!ended || program.process().exitStatus() != QProcess::NormalExit || program.process().exitCode() != 0)
                return -1;
            qInfo("the quit took %lld ms", static_cast<long long>(took));
            return took;
        };
        QString log;
        QVERIFY2(run(0, &log) >= 0, qPrintable(log.right(3000)));
        const QString placeLine = QStringLiteral("closeEvent :: register geometry :: ");
        // The last place the log names, without the line's closing quote:
        // "x0\"" read as a flag would say maximised.
        const auto last_place = [&] {
            return log.section(placeLine, -1).section(QLatin1Char('\n'), 0, 0).remove(QLatin1Char('"')).trimmed();
        };
        const QString first = last_place();
        const QString storePath = home.filePath(QStringLiteral("external/config.conf"));
        if (moved) {
            // Another place, not maximised: the window opens there and its
            // close has a place to write.
            QSettings before(storePath, QSettings::IniFormat);
            before.setValue(QStringLiteral("geometry/x"), 40);
            before.setValue(QStringLiteral("geometry/y"), 30);
            before.setValue(QStringLiteral("geometry/width"), 700);
            before.setValue(QStringLiteral("geometry/height"), 500);
            before.setValue(QStringLiteral("geometry/maximized"), false);
        }
        QMap<QString, QString> stored;
        {
            QSettings before(storePath, QSettings::IniFormat);
            for (const QString &key : before.allKeys())
                stored.insert(key, before.value(key).toString());
        }
        // Moved: the quit comes once its place settled and was written, as a
        // user quits a while after moving the window, or as that write starts.
        const QString beforeQuit = !moved       ? QString()
            : underTheWrite ? QStringLiteral("Main Window :: place settled :: ")
                            : QStringLiteral("Main Window :: place write :: done");
        const qint64 took = run(2500, &log, beforeQuit);
        QVERIFY2(took >= 0, qPrintable(log.right(3000)));
        QVERIFY2(!log.contains(QStringLiteral("ending now")), qPrintable(log.right(3000)));
        QVERIFY2(took < Startup::kQuitBoundMs, qPrintable(QStringLiteral("%1 ms\n").arg(took) + log.right(3000)));
        const QStringList place = last_place().split('x');
        QVERIFY2(place.size() == 5, qPrintable(log.right(3000)));
        QSettings store(storePath, QSettings::IniFormat);
        QCOMPARE(store.status(), QSettings::NoError);
        if (underTheWrite) {
            // Its write (two syncs of 2.5 s) did not fit the quit: the store
            // is the one before it, whole, and the log names the write.
            QVERIFY2(log.contains(QStringLiteral("settings store writer")), qPrintable(log.right(3000)));
            QStringList keys = store.allKeys();
            keys.sort();
            QCOMPARE(keys, stored.keys());
            for (const QString &key : std::as_const(keys))
                QCOMPARE(store.value(key).toString(), stored.value(key));
            // The process ended under that write, holding the store's lock
            // file: the next start is not held by it, and its place, on a
            // disk that answers, is in the store after its quit.
            qInfo("lock file left by the cut write: %d", int(QFile::exists(storePath + QStringLiteral(".lock"))));
            QVERIFY2(run(0, &log) >= 0, qPrintable(log.right(3000)));
            const QStringList next = last_place().split('x');
            QVERIFY2(next.size() == 5, qPrintable(log.right(3000)));
            QSettings after(storePath, QSettings::IniFormat);
            QCOMPARE(after.status(), QSettings::NoError);
            after.beginGroup(QStringLiteral("geometry"));
            QCOMPARE(after.value(QStringLiteral("x")).toString(), next[0]);
            QCOMPARE(after.value(QStringLiteral("y")).toString(), next[1]);
            QCOMPARE(after.value(QStringLiteral("width")).toString(), next[2]);
            QCOMPARE(after.value(QStringLiteral("height")).toString(), next[3]);
            QVERIFY(!QFile::exists(storePath + QStringLiteral(".lock")));
            return;
        }
        if (moved) {
            // Written before the quit, not at it: the store held it then.
            const QString quitting = log.section(QStringLiteral("MAIN :: signal"), -1);
            QVERIFY2(!quitting.contains(QStringLiteral("left to the process's end after its share")),
                     qPrintable(quitting.right(3000)));
        }
        // The place the close registered is the one in the store, whole.
        if (!moved)
            QCOMPARE(place.join('x'), first);
        store.beginGroup(QStringLiteral("geometry"));
        QCOMPARE(store.value(QStringLiteral("x")).toString(), place[0]);
        QCOMPARE(store.value(QStringLiteral("y")).toString(), place[1]);
        QCOMPARE(store.value(QStringLiteral("width")).toString(), place[2]);
        QCOMPARE(store.value(QStringLiteral("height")).toString(), place[3]);
        QCOMPARE(store.value(QStringLiteral("maximized")).toBool(), place[4] == QLatin1String("1"));
    }

    // A wall quit by SIGTERM with a finished download in the downloads
    // journal (any earlier run that downloaded something), on a disk whose
    // syncs take 10 s or never return (a disk that dropped), where the
    // window stood or with its place write under way: the quit's writes (the
    // journal without the finished download, the window's place) run on
    // threads of their own in the quit's one share for the disk, and the
    // quit ends by itself with status 0 within its bound. Each file is
    // whole: the one before, or the new one.
    void the_program_quit_with_a_finished_download_on_a_dead_disk_ends_by_itself_data()
    {
        QTest::addColumn<QString>("sync");
        QTest::addColumn<bool>("moved");
        QTest::newRow("10 s syncs") << QStringLiteral("10000") << false;
        QTest::newRow("10 s syncs, its place write under way") << QStringLiteral("10000") << true;
        QTest::newRow("syncs that never return") << QStringLiteral("never") << false;
        QTest::newRow("syncs that never return, its place write under way") << QStringLiteral("never") << true;
    }
    void the_program_quit_with_a_finished_download_on_a_dead_disk_ends_by_itself()
    {
        QFETCH(QString, sync);
        QFETCH(bool, moved);
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("POST", "/bin/kwservercheck.php", HttpReply::json(R"({"state":"ready"})"));
        server.on("GET", "/index.php", HttpReply::html("<html><body>mur</body></html>"));
        QTemporaryDir home;
        const QStringList arguments{QStringLiteral("--url=") + server.url(QStringLiteral("/index.php")).toString(),
                                    QStringLiteral("--disable_autoupdate")};
        QList<QPair<QString, QString>> environment{{QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1")},
                                                   {QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("dummy")}};
        // A first run on a disk that answers: the store holds the window's
        // place, as after any earlier quit.
        {
            RunningProgram first(home.path(), arguments, environment);
            QVERIFY2(first.waitForLog(QStringLiteral("loadFinished :: success :: 1"), scaled(60000)),
                     qPrintable(first.logText().right(3000)));
            ::kill(pid_t(first.process().processId()), SIGTERM);
            QVERIFY(first.process().waitForFinished(Startup::kQuitBoundMs + 5000));
            QCOMPARE(first.process().exitCode(), 0);
        }
        const QString storePath = home.filePath(QStringLiteral("external/config.conf"));
        if (moved) {
            // A place the window cannot take (smaller than its pages are
            // laid out for): it settles elsewhere, and that place's write
            // starts just before the quit.
            QSettings before(storePath, QSettings::IniFormat);
            before.setValue(QStringLiteral("geometry/x"), 40);
            before.setValue(QStringLiteral("geometry/y"), 30);
            before.setValue(QStringLiteral("geometry/width"), 300);
            before.setValue(QStringLiteral("geometry/height"), 200);
            before.setValue(QStringLiteral("geometry/maximized"), false);
        }
        const QByteArray storeBefore = [&] {
            QFile file(storePath);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        const QString journal = home.filePath(QStringLiteral(".DUZivera/KWDOWNLOAD/.download_log.json"));
        const QString finished = home.filePath(QStringLiteral("Téléchargements/jour.kwvideo"));
        const QByteArray journalBefore = QJsonDocument(QJsonObject{
            {finished, QJsonObject{{"file_name", "jour.kwvideo"}, {"is_downloading", false}}}}).toJson(QJsonDocument::Compact);
        {
            QVERIFY(QDir().mkpath(QFileInfo(journal).path()));
            QFile seed(journal);
            QVERIFY(seed.open(QIODevice::WriteOnly));
            seed.write(journalBefore);
        }
        const qint64 earlier = QFileInfo(home.filePath(QStringLiteral(".DUZivera/kwlogfile.log"))).size();
        environment += slow_disk_environment(home.path() + QLatin1Char('/'), sync == QLatin1String("never") ? -1 : sync.toInt());
        RunningProgram program(home.path(), arguments, environment);
        const auto logged = [&](const QString &text, int ms) {
            return waitUntil([&] {
                QFile file(program.logPath());
                return file.open(QIODevice::ReadOnly) && QString::fromUtf8(file.readAll().mid(earlier)).contains(text);
            }, ms);
        };
        QVERIFY2(logged(QStringLiteral("loadFinished :: success :: 1"), scaled(60000)), qPrintable(program.logText().right(3000)));
        if (moved)
            QVERIFY2(logged(QStringLiteral("Main Window :: place write :: "), scaled(30000)),
                     qPrintable(program.logText().right(3000)));
        QElapsedTimer quitting;
        quitting.start();
        QCOMPARE(::kill(pid_t(program.process().processId()), SIGTERM), 0);
        QVERIFY2(program.process().waitForFinished(Startup::kQuitBoundMs + 5000), qPrintable(program.logText().right(3000)));
        const qint64 took = quitting.elapsed();
        const QString log = QString::fromUtf8(program.logText().toUtf8().mid(earlier));
        qInfo("the quit took %lld ms", static_cast<long long>(took));
        QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
        QVERIFY2(program.process().exitCode() == 0, qPrintable(log.right(3000)));
        QVERIFY2(!log.contains(QStringLiteral("ending now")), qPrintable(log.right(3000)));
        QVERIFY2(took < Startup::kQuitBoundMs, qPrintable(QStringLiteral("%1 ms\n").arg(took) + log.right(3000)));
        QVERIFY2(log.contains(QStringLiteral("clear finished :: removed 1 entries")), qPrintable(log.right(3000)));
        // Whole: the journal before the quit, or the one without the
        // finished download; nothing beside it.
        {
            QFile written(journal);
            QVERIFY(written.open(QIODevice::ReadOnly));
            const QByteArray bytes = written.readAll();
            QVERIFY2(bytes == journalBefore || bytes == "{}", bytes.constData());
            QCOMPARE(QDir(QFileInfo(journal).path()).entryList(QDir::Files | QDir::Hidden),
                     QStringList{QStringLiteral(".download_log.json")});
        }
        // The store too: the one before, or the one with the new place.
        QSettings store(storePath, QSettings::IniFormat);
        QCOMPARE(store.status(), QSettings::NoError);
        const QByteArray storeAfter = [&] {
            QFile file(storePath);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        if (storeAfter != storeBefore) {
            QVERIFY2(!moved || sync != QLatin1String("never"), storeAfter.constData());
            QVERIFY(store.contains(QStringLiteral("geometry/width")));
        }
    }
};

OSTREL_TEST(TestPtzQuit)
#include "tst_ptz_quit.moc"
