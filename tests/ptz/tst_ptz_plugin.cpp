/*
 * Drives PtzPlugin from set-up to camera commands, with local servers in the place of the web
 * server and the camera. A driver is built either from parameters given directly or from two
 * replies, the camera information and then the port forward. After that, send_command() leaves a
 * command for a loop that passes it to the driver. The status tells the stage: 0 without a driver,
 * 1 while the replies are fetched, 2 with a driver. Failures end in a disconnect whose reason is
 * logged, so the tests wait for that line. Two small helpers, the motion request and the option
 * record, are tested at the end.
 */
#include "ptz/PtzPlugin.h"

#include "onvif/Onvif.h"
#include "ptz/AxisPtz.h"
#include "ptz/Hanwhaptz.h"
#include "ptz/HikPtz.h"
#include "ptz/MotionWeb.h"

#include "support/FakePtzCamera.h"
#include "support/LogCapture.h"
#include "support/LogDecoding.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QThread>
#include <QtTest>

using namespace ostrel::test;

namespace {

// The characters are chosen to suffer from careless encoding: a bare + reads as a space in form
// data, / is a separator in a path, and é takes two bytes in UTF-8. Encoded, the token is
// t0k%2Ben%2F%C3%A9.
const QString kToken = QStringLiteral("t0k+en/é");
const QString kPassword = QStringLiteral("s3cret");

// Builds the reply to the camera information request. The password travels as Base64 of its UTF-8
// bytes. Without ratios the two ratio keys are absent, not zero.
QByteArray camera_information(const QString &driver, const QString &login, const QString &password, bool ratios = true)
{
    QJsonObject ctrl{{"driver", driver}, {"ptz_ctrl_login", login},
                     {"ptz_ctrl_pass64", QString::fromLatin1(password.toUtf8().toBase64())}};
    if (ratios) {
        ctrl.insert("pantilt_ratio", 2);
        ctrl.insert("zoom_ratio", 3);
    }
    // The second camera has a driver name but no login or password, so taking its record instead
    // of the first would not give a usable driver.
    const QJsonArray cameras{QJsonObject{{"id", 3}, {"camera_native_ptz_ctrl", ctrl}},
                             QJsonObject{{"id", 4}, {"camera_native_ptz_ctrl", QJsonObject{{"driver", "axis"}}}}};
    return QJsonDocument(QJsonObject{{"cameras", cameras}}).toJson(QJsonDocument::Compact);
}

QByteArray port_forward(int port)
{
    return QJsonDocument(QJsonObject{{"camera_port_forwarding", port}, {"camera_proto", "http"}}).toJson();
}

} // namespace

class TestPtzPlugin : public QObject
{
    Q_OBJECT
private slots:
    // A driver let go sends its camera's last stop from its own thread:
    // the row ends once that thread has.
    void cleanup() { QVERIFY(ostrel::test::releasedThreadsEnded()); }

    void drivers_by_name_data()
    {
        QTest::addColumn<QString>("driver");
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("className");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("logLine");
        // Driver names are matched without regard to this spelling: "AXIS" and "Hanwha" work here,
        // and "hanwha" builds a driver in a later test.
        QTest::newRow("AXIS") << "AXIS" << "admin" << "AxisPtz" << 2 << "";
        QTest::newRow("hik") << "hik" << "admin" << "HikPtz" << 2 << "";
        QTest::newRow("Hanwha") << "Hanwha" << "admin" << "Hanwhaptz" << 2 << "";
        QTest::newRow("Onvif") << "Onvif" << "admin" << "Onvif" << 2 << "";
        QTest::newRow("fuji is not a name") << "fuji" << "admin" << "" << 0 << "[WARN] PtzPlugin :: unknown native driver: fuji";
        // The driver name is a known one here. The empty login alone stops the set-up, with a
        // different warning from that for an unknown name.
        QTest::newRow("empty login") << "hik" << "" << "" << 0 << "[WARN] PtzPlugin :: missing param to set native driver";
    }
    void drivers_by_name()
    {
        QFETCH(QString, driver);
        QFETCH(QString, login);
        QFETCH(QString, className);
        QFETCH(int, status);
        QFETCH(QString, logLine);
        LogCapture logs;
        // Declared before the plugin, so it is destroyed after it and its address stays valid for
        // the plugin's whole life.
        QObject owner;
        PtzPlugin plugin(7, &owner);
        // Nothing listens on this port. The status is checked straight after the call, so building
        // a driver must not depend on the camera answering.
        plugin.setup_nativeptz_params(driver, "http", "127.0.0.1", QString::number(TestHttpServer::unusedPort()), login,
                                      kPassword, 1.5, 2, "1");
        QCOMPARE(plugin.status_code(), status);
        // An empty class name marks the rows where no driver may be built. A command is then
        // turned down with 0 and a warning, without touching a null driver.
        if (className.isEmpty()) {
            QVERIFY(!plugin.native_driver());
            QVERIFY(logs.contains(logLine));
            QCOMPARE(plugin.send_command(1, 2, 3), 0);
            QVERIFY(logs.contains("[WARN] PtzPlugin :: send command :: native driver not set"));
            return;
        }
        // Comparing the class name of the meta object shows which driver was built behind the
        // common interface. It needs Q_OBJECT in each driver class, or the name of a base class
        // would come back.
        QCOMPARE(QString(plugin.native_driver()->metaObject()->className()), className);
        // A second set-up keeps the driver it has.
        NativePTZInterface *first = plugin.native_driver();
        plugin.setup_nativeptz_params("hanwha", "http", "127.0.0.2", "80", "other", "pw", 1, 1, "2");
        QCOMPARE(plugin.native_driver(), first);
        QVERIFY(logs.contains("[INFO] PtzPlugin :: native driver already set to "));
        QCOMPARE(plugin.status_code(), 2);
        QVERIFY(!logs.contains(kPassword));
        // After this call the pointer kept in first must not be used again. The second disconnect
        // finds no driver and must simply leave the status at 0.
        plugin.disconnect_native_ptz(QString());
        QVERIFY(!plugin.native_driver());
        QVERIFY(logs.contains("[WARN] PtzPlugin :: disconnect native ptz"));
        plugin.disconnect_native_ptz(QString());
        QCOMPARE(plugin.status_code(), 0);
    }

    // The 50 ms loop sends the newest command of each tick, one request at a
    // time, with the channel as the plugin holds it.
    void the_loop_sends_the_newest_command_data()
    {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("path");
        QTest::newRow("channel 2") << "2" << "/ISAPI/PTZCtrl/channels/2/continuous";
        // The Hik path has channel 1 for both -1 and 0. "abc" does not parse as a number and so
        // counts as 0, which gives the same path in the next row.
        QTest::newRow("channel -1 is passed as is") << "-1" << "/ISAPI/PTZCtrl/channels/1/continuous";
        QTest::newRow("channel abc is 0") << "abc" << "/ISAPI/PTZCtrl/channels/1/continuous";
    }
    void the_loop_sends_the_newest_command()
    {
        QFETCH(QString, channel);
        QFETCH(QString, path);
        FakePtzCamera cam(FakePtzCamera::Vendor::Hik);
        QVERIFY(cam.start());
        // The 300 ms delay keeps the first request open while the stop is handed in below, so the
        // stop has to wait its turn.
        cam.setReplyDelay(300);
        QObject owner;
        PtzPlugin plugin(1, &owner);
        plugin.setup_nativeptz_params("hik", "http", cam.host(), cam.port(), "admin", "s3cret", 1, 1, channel);
        // These three calls follow each other without a wait, within one tick. Each replaces the
        // one before, though all return 1, so the camera sees (30,-5,0) first and not 10 or 20.
        QCOMPARE(plugin.send_command(10, 0, 0), 1);
        QCOMPARE(plugin.send_command(20, 0, 0), 1);
        QCOMPARE(plugin.send_command(30, -5, 0), 1);
        QVERIFY(cam.waitForCommands(1));
        // While the camera is busy the next command waits for the reply.
        QCOMPARE(plugin.send_command(0, 0, 0), 1);
        QVERIFY(cam.waitForCommands(2));
        // 700 ms is more than twice the reply delay and many ticks long. A loop that repeated its
        // last command would show a third request in that time.
        QVERIFY(!waitUntil([&] { return cam.commands().size() > 2; }, 700));
        const QList<HttpRequest> all = cam.commands();
        QCOMPARE(all.at(0).path, path);
        // Both ratios are 1, so the values arrive as they were given.
        QCOMPARE(all.at(0).body, QByteArray("<PTZData><pan>30</pan><tilt>-5</tilt><zoom>0</zoom></PTZData>"));
        QCOMPARE(all.at(1).body, QByteArray("<PTZData><pan>0</pan><tilt>0</tilt><zoom>0</zoom></PTZData>"));
    }

    void a_failed_request_or_a_lost_driver_ends_the_loop()
    {
        LogCapture logs;
        FakePtzCamera cam(FakePtzCamera::Vendor::Hanwha);
        QVERIFY(cam.start());
        // The HTTP status is 200 and the failure stands in the body alone. The driver has to read
        // the text to arrive at the error code -2 expected below.
        cam.overrideReply("/stw-cgi/ptzcontrol.cgi", HttpReply::ok("NG\r\nError Code: 600"));
        QObject owner;
        PtzPlugin plugin(1, &owner);
        plugin.setup_nativeptz_params("hanwha", "http", cam.host(), cam.port(), "admin", "s3cret", 1, 1, "0");
        // An unavailable camera refuses the command at once with 0, and the driver stays.
        plugin.native_driver()->set_ptz_available(false);
        QCOMPARE(plugin.send_command(5, 0, 0), 0);
        plugin.native_driver()->set_ptz_available(true);
        QCOMPARE(plugin.send_command(5, 0, 0), 1);
        // Must follow the accepted command directly, before the loop gets a turn. The command is
        // then dropped at the tick instead of being sent, so the camera has counted nothing.
        plugin.native_driver()->set_ptz_available(false);
        QVERIFY(waitUntil([&] { return logs.contains("PTZ unavailable, dropping pending command"); }, 3000));
        QCOMPARE(cam.commands().size(), 0);
        plugin.native_driver()->set_ptz_available(true);
        // This time the request goes out and fails, and that ends the driver. The pointer is null
        // from then on and must not be followed.
        QCOMPARE(plugin.send_command(5, 0, 0), 1);
        QVERIFY(waitUntil([&] { return !plugin.native_driver(); }, 8000));
        QVERIFY(logs.contains("[WARN] PtzPlugin :: disconnect native ptz :: PTZ request returned error code -2"));
        QCOMPARE(plugin.status_code(), 0);
        // The parameters stay: the driver can be built again.
        QCOMPARE(plugin.native_ptz_create_instance(), 1);
    }

    void operations_from_another_thread_run_on_the_plugins()
    {
        FakePtzCamera cam(FakePtzCamera::Vendor::Hik);
        QVERIFY(cam.start());
        QObject owner;
        PtzPlugin plugin(1, &owner);
        // Starts at a value that is neither 0 nor 1, so a result of 1 can only have come from the
        // call. It is atomic because the other thread writes it.
        std::atomic<int> result{-5};
        QThread *caller = QThread::create([&] {
            plugin.setup_nativeptz_params("hik", "http", cam.host(), cam.port(), "admin", "s3cret", 1, 1, "4");
            result = plugin.send_command(1, 1, 0);
        });
        caller->start();
        // The calls are carried out on the plugin's thread, which is this one. Its event loop has
        // to keep turning, so QThread::wait() here would block both threads.
        QVERIFY(waitUntil([&] { return caller->isFinished(); }, 8000));
        // A QThread object must not be deleted while its thread runs, which is why the wait for
        // its end comes first.
        delete caller;
        QCOMPARE(result.load(), 1);
        // The set-up was called from the other thread, but the driver must live on the plugin's
        // own.
        QCOMPARE(plugin.native_driver()->thread(), QThread::currentThread());
        QVERIFY(cam.waitForCommands(1));
        QCOMPARE(cam.commands().first().path, QString("/ISAPI/PTZCtrl/channels/4/continuous"));
    }

    // From the server's camera information and port forward to a camera
    // reached through the forwarded port.
    void camera_information_then_port_forward_data()
    {
        QTest::addColumn<QString>("infoPath");
        QTest::addColumn<int>("unauthorized"); // port forward answers 401 this many times
        QTest::addColumn<QString>("reason");   // empty: the camera moves
        // The address already has a token. It must be replaced, not joined by a second one: the
        // check below expects a list with the new token alone.
        QTest::newRow("plain") << "/api/camera?id=3&token=old" << 0 << "";
        // The path ends in a slash, so portforward must be added without doubling it. The single
        // 401 leads to one more request, which succeeds.
        QTest::newRow("path with a slash, legacy retry") << "/api/camera/?id=3" << 1 << "";
        // The retry happens once. A second 401 ends the attempt after two requests, with the
        // driver never built.
        QTest::newRow("401 twice") << "/api/camera?id=3" << 2 << "get port forward :: network error";
        QTest::newRow("key and session in the address") << "/api/camera?id=3&key=UK-ptz-52&PHPSESSID=ps-ptz-17" << 0 << "";
        // The password is Base64 inside a value that is itself Base64, so finding it in a log
        // takes two rounds of decoding.
        QTest::newRow("kwaccount64 in the address, legacy retry")
            << "/api/camera?id=3&kwaccount64="
                   + QString::fromLatin1(("nonce=n-4|user_login=op|user_password=" + QByteArray("Ptz-Pw-29").toBase64())
                                             .toBase64(QByteArray::Base64UrlEncoding))
            << 1 << "";
    }
    void camera_information_then_port_forward()
    {
        QFETCH(QString, infoPath);
        QFETCH(int, unauthorized);
        QFETCH(QString, reason);
        LogCapture logs;
        FakePtzCamera cam(FakePtzCamera::Vendor::Hik);
        QVERIFY(cam.start());
        TestHttpServer server;
        QVERIFY(server.listen());
        // The server is given replies by path, so the query is cut off here. "/api/camera/?id=3"
        // becomes "/api/camera/", and the forward path "/api/camera/portforward".
        const QString info = QUrl(infoPath).path();
        const QString forward = (info.endsWith('/') ? info : info + '/') + "portforward";
        server.on("GET", info, HttpReply::json(camera_information("hik", "admin", kPassword)));
        server.on("POST", forward, HttpReply::json(port_forward(cam.port().toInt())));
        if (unauthorized)
            server.on("POST", forward, HttpReply::withStatus(401, "no"), unauthorized);
        QObject owner;
        PtzPlugin plugin(1, &owner);
        plugin.create_instance_with_api_and_port_forward(server.urlString(infoPath), kToken);
        // Checked before the event loop turns: the request has been started, but no reply can have
        // been handled yet.
        QCOMPARE(plugin.status_code(), 1);
        if (!reason.isEmpty()) {
            QVERIFY(waitUntil([&] { return logs.contains("disconnect native ptz :: " + reason); }, 8000));
            QCOMPARE(plugin.status_code(), 0);
            // The first request and its one retry. A plugin that kept trying would show more.
            QCOMPARE(server.requestCount(forward), 2);
        } else {
            QVERIFY(waitUntil([&] { return plugin.status_code() == 2; }, 8000));
            QCOMPARE(plugin.host_value(), QString("127.0.0.1"));
            QCOMPARE(plugin.port_value(), cam.port());
            QCOMPARE(plugin.protocol_value(), QString("http"));
            QCOMPARE(plugin.send_command(10, 0, 0), 1);
            QVERIFY(cam.waitForCommands(1));
            // pantilt_ratio 2 from the server.
            QCOMPARE(cam.commands().first().body, QByteArray("<PTZData><pan>20</pan><tilt>0</tilt><zoom>0</zoom></PTZData>"));
        }
        const HttpRequest get = server.requests(info).first();
        // Compared as a list, so a token that appears twice fails even if both are right. Full
        // decoding also shows that the + was not sent bare.
        QCOMPARE(get.queryItems().allQueryItemValues("token", QUrl::FullyDecoded), QStringList{kToken});
        QCOMPARE(get.queryValue("id"), QString("3"));
        const QList<HttpRequest> posts = server.requests(forward);
        QCOMPARE(posts.size(), unauthorized ? 2 : 1);
        // The first POST has the token in its body and nothing in its address. The retry, below,
        // puts the token in the address as well and keeps the same body.
        QCOMPARE(posts.first().query, QString());
        QCOMPARE(QUrlQuery(QString::fromUtf8(posts.first().body)).queryItemValue("token", QUrl::FullyDecoded), kToken);
        QCOMPARE(posts.first().header("content-type"), QByteArray("application/x-www-form-urlencoded"));
        if (unauthorized) {
            QCOMPARE(posts.at(1).queryItems().queryItemValue("token", QUrl::FullyDecoded), kToken);
            QCOMPARE(posts.at(1).body, posts.first().body);
        }
        // Looks for each secret in the forms it takes on its way: the token plain and
        // percent-encoded, the password plain and in Base64.
        for (const QString &secret : {kToken, QString::fromLatin1(QUrl::toPercentEncoding(kToken)), kPassword,
                                      QString::fromLatin1(kPassword.toUtf8().toBase64())})
            QVERIFY2(!logs.contains(secret), qPrintable(secret));
        // Nor once the log's Base64 and percent-encoded values are decoded.
        const QStringList found = secretsInLog(logs.lines(), {kToken, kPassword, "UK-ptz-52", "ps-ptz-17", "Ptz-Pw-29"});
        QVERIFY2(found.isEmpty(), qPrintable(found.join('\n')));
    }

    void camera_information_failures_data()
    {
        // The sign says which of the two replies fails. With -200 the camera information is good
        // and the port forward answers 200 with the row's body.
        QTest::addColumn<int>("status"); // the camera information reply; negative: the port forward reply
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("reason");
        // Unlike the port forward, the camera information request is not tried again after a 401,
        // so the server must count one request.
        QTest::newRow("401 is not retried") << 401 << QByteArray("no") << "get camera information :: network error";
        QTest::newRow("empty") << 200 << QByteArray() << "get camera information :: empty response";
        QTest::newRow("not json") << 200 << QByteArray("<html>") << "get camera information :: invalid json";
        // The text is valid JSON, but an array at the top counts as invalid because an object is
        // expected.
        QTest::newRow("array") << 200 << QByteArray("[]") << "get camera information :: invalid json";
        QTest::newRow("no camera") << 200 << QByteArray(R"({"cameras":[]})")
            << "get camera information :: no camera found";
        QTest::newRow("no ptz record") << 200 << QByteArray(R"({"cameras":[{"id":1}]})")
            << "get camera information :: no native ptz ctrl";
        // The driver and login are present, but %%% does not decode as Base64. The password then
        // counts as missing.
        QTest::newRow("bad base64 password") << 200
            << QByteArray(R"({"cameras":[{"camera_native_ptz_ctrl":{"driver":"hik","ptz_ctrl_login":"a","ptz_ctrl_pass64":"%%%"}}]})")
            << "get camera information :: missing ptz params";
        // The protocol alone is not enough: without a port there is no address for the camera.
        QTest::newRow("port forward without port") << -200 << QByteArray(R"({"camera_proto":"https"})")
            << "get port forward :: failed to get camera data";
        QTest::newRow("port forward not json") << -200 << QByteArray("oops")
            << "get port forward :: invalid json";
        QTest::newRow("port forward empty") << -200 << QByteArray() << "get port forward :: empty response";
    }
    void camera_information_failures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, reason);
        LogCapture logs;
        TestHttpServer server;
        QVERIFY(server.listen());
        if (status > 0) {
            server.on("GET", "/info", HttpReply::withStatus(status, body, "application/json"));
        } else {
            server.on("GET", "/info", HttpReply::json(camera_information("hik", "admin", kPassword, false)));
            server.on("POST", "/info/portforward", HttpReply::withStatus(-status, body, "application/json"));
        }
        QObject owner;
        PtzPlugin plugin(1, &owner);
        plugin.create_instance_with_api_and_port_forward(server.urlString("/info"), kToken);
        // The log line is waited for first, because the status is 1 while the requests run and
        // falls to 0 with the disconnect.
        QVERIFY(waitUntil([&] { return logs.contains("disconnect native ptz :: " + reason); }, 8000));
        QCOMPARE(plugin.status_code(), 0);
        QVERIFY(!plugin.native_driver());
        // Holds for every row: a failure in either reply must not start the camera information
        // request over again.
        QCOMPARE(server.requestCount("/info"), 1);
    }

    // Starting again while a request is in flight drops the older one.
    void a_new_start_aborts_the_request_in_flight()
    {
        LogCapture logs;
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("GET", "/slow", HttpReply::stalled());
        server.on("GET", "/info", HttpReply::withStatus(200, "[]", "application/json"));
        QObject owner;
        // Held by pointer so that the plugin can be destroyed in the middle of the test, while a
        // request is open.
        auto plugin = std::make_unique<PtzPlugin>(1, &owner);
        plugin->create_instance_with_api_and_port_forward(server.urlString("/slow"), kToken);
        // The request must have reached the server before the second start, or there would be
        // nothing in flight to abort.
        QVERIFY(server.waitForRequests("/slow", 1));
        plugin->create_instance_with_api_and_port_forward(server.urlString("/info"), kToken);
        // The second request answers with an array, so its own error marks its end. The aborted
        // one must leave no error of its own, which would read "Operation canceled".
        QVERIFY(waitUntil([&] { return logs.contains("get camera information :: invalid json"); }, 8000));
        QVERIFY(!logs.contains("Operation canceled"));
        plugin->create_instance_with_api_and_port_forward(server.urlString("/slow"), kToken);
        QVERIFY(server.waitForRequests("/slow", 2));
        // Going away with a request in flight.
        plugin.reset();
        // Lets the event loop run after the plugin is gone. A reply handler that still pointed to
        // it would be called in this time.
        spin(50);
    }

    void port_forward_url_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("url");
        // The port is kept, while the query goes, and with it the token of the old address.
        QTest::newRow("query dropped") << "https://127.0.0.1:8443/api/cam?id=1&token=x" << "https://127.0.0.1:8443/api/cam/portforward";
        QTest::newRow("ending slash") << "http://127.0.0.1/api/cam/" << "http://127.0.0.1/api/cam/portforward";
        // An address without a scheme is taken as http. Read as a plain URL, the part before the
        // first colon could be mistaken for the scheme.
        QTest::newRow("no scheme") << "127.0.0.1:8080/cam" << "http://127.0.0.1:8080/cam/portforward";
    }
    void port_forward_url()
    {
        QFETCH(QString, base);
        QFETCH(QString, url);
        QCOMPARE(PtzPlugin::port_forward_url(base).toString(), url);
        // Both spellings of the token are masked, the percent-encoded one under a and the plain
        // one under b. Masking one form alone would leave the other readable.
        QCOMPARE(PtzPlugin::mask_token("a=t0k%2Ben%2F%C3%A9&b=" + kToken, kToken), QString("a=****&b=****"));
    }

    void motion_rectangle_request()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("GET", "/motion", HttpReply::ok("fine"));
        QNetworkAccessManager manager;
        // The address already has a query, so the new parameters are joined with &. 10.9 and -2.5
        // become 10 and -2, cut towards zero.
        MotionWeb::send_rect(server.urlString("/motion?id=3"), 320, 240, &manager, 10.9, -2.5);
        QVERIFY(server.waitForRequests(1));
        const HttpRequest r = server.lastRequest();
        QCOMPARE(r.query, QString("id=3&x=10&y=-2&w=320&h=240"));
        QCOMPARE(r.header("content-type"), QByteArray("application/x-www-form-urlencoded"));
        QCOMPARE(r.header("connection"), QByteArray("keep-alive"));
        QCOMPARE(r.header("user-agent"), QByteArray("Ostrel Browser 3.4.6_22DID"));
        // The reply is freed once done, not kept by the manager.
        QVERIFY(waitUntil([&] { return manager.findChildren<QNetworkReply *>().isEmpty(); }, 5000));
    }

    void option_record_data()
    {
        QTest::addColumn<QJsonObject>("options");
        QTest::addColumn<QStringList>("parameters");
        QTest::addColumn<bool>("option");
        QTest::addColumn<bool>("parameter");
        // The name appears twice, first as 0 and then as 1, and the result is on: the first entry
        // does not decide alone.
        QTest::newRow("one") << QJsonObject{{"a", "1"}} << QStringList{"a=0", "a=1"} << true << true;
        // The name ends at the first =, so the value is "b=c". Any text here other than empty or 0
        // is not required to be a number to count as on.
        QTest::newRow("yes, value with =") << QJsonObject{{"a", "yes"}} << QStringList{"a=b=c"} << true << true;
        // A parameter without = has no value and counts as off, the same as the empty value in the
        // next row.
        QTest::newRow("zero") << QJsonObject{{"a", "0"}} << QStringList{"a"} << false << false;
        QTest::newRow("empty") << QJsonObject{{"a", ""}} << QStringList{"a="} << false << false;
        // A JSON number 1 does not count as the text "1", so the option is off. The null string in
        // the list must be passed over, and b=1 must not be taken for a.
        QTest::newRow("number is not text") << QJsonObject{{"a", 1}} << QStringList{"b=1", QString()} << false << false;
    }
    void option_record()
    {
        QFETCH(QJsonObject, options);
        QFETCH(QStringList, parameters);
        QFETCH(bool, option);
        QFETCH(bool, parameter);
        OptionRecord record;
        record.set_options(options);
        record.set_parameters(parameters);
        QCOMPARE(record.option_enabled("a"), option);
        QCOMPARE(record.parameter_enabled("a"), parameter);
    }
};

// As in any .cpp file that defines a Q_OBJECT class, the moc code is included after the class it
// belongs to.
OSTREL_TEST(TestPtzPlugin)
#include "tst_ptz_plugin.moc"
