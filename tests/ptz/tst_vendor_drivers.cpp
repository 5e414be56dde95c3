/*
 * Runs the Axis, Hanwha, Hik and Fuji PTZ drivers against a fake camera and checks the exact HTTP
 * requests that reach it. A typical test starts the camera, builds a driver on its host and port,
 * waits until the driver is idle, clears what the camera has recorded, issues a command and then
 * compares the recorded requests with the driver's signals and log lines. Clearing comes after the
 * wait so that start-up traffic is not counted as commands. Later tests delay the camera's
 * replies, so that bursts and driver deletion happen while a request is in flight. Drivers finish
 * their last stop on threads that outlive them, so those tests also wait for the count of
 * departing workers to fall to zero.
 */
#include "ptz/AxisPtz.h"
#include "ptz/Fujiptz.h"
#include "ptz/Hanwhaptz.h"
#include "ptz/HikPtz.h"

#include "support/FakePtzCamera.h"
#include "ptz/PtzJobWorker.h"

#include "support/LogCapture.h"
#include "support/SilentPeer.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <vector>

using namespace ostrel::test;
using Vendor = FakePtzCamera::Vendor;
using Auth = FakePtzCamera::Auth;

namespace {

// The space, percent sign, slash and accented letter all change under percent-encoding, so the raw
// and the encoded password are different strings. The log checks look for both, and a driver that
// encoded the password wrongly would fail to log in.
const QString kPassword = QStringLiteral("Pa ss%w0rd/é");

// Gives the four drivers one construction path, so a table row can choose the vendor as plain
// data. Speed, zoom and channel stay strings because the rows also pass empty text and text that
// is not a number. The caller owns the driver and must keep the camera alive longer, which the
// tests do by declaring the camera first.
std::unique_ptr<NativePTZInterface> make_driver(Vendor vendor, const FakePtzCamera &cam, const QString &speed,
                                                const QString &zoom, const QString &channel)
{
    const QString host = cam.host(), port = cam.port(), user = QStringLiteral("admin");
    switch (vendor) {
    case Vendor::Axis:
        return std::make_unique<AxisPtz>("http", host, port, user, kPassword, speed, zoom, channel, true, false);
    case Vendor::Hanwha:
        return std::make_unique<Hanwhaptz>("http", host, port, user, kPassword, speed, zoom, channel, true, false);
    case Vendor::Hik:
        return std::make_unique<HikPtz>("http", host, port, user, kPassword, speed, zoom, channel, true, false);
    case Vendor::Fuji:
        return std::make_unique<Fujiptz>("http", host, port, user, kPassword, speed, zoom, channel, true, false);
    }
    // Reached only for a value outside the four cases above. Callers use the result without a null
    // check, so a new vendor needs its own case here.
    return nullptr;
}

// Sets the camera's password to the one make_driver() gives the driver, so the login succeeds
// unless a test hands its driver another password. The vendor does not change the options.
FakePtzCamera::Options camera_options(Vendor vendor, Auth auth = Auth::Digest)
{
    Q_UNUSED(vendor);
    FakePtzCamera::Options o;
    o.auth = auth;
    o.password = kPassword;
    return o;
}

// An Axis driver first finds out what the camera has; the others are ready at once.
bool wait_ready(NativePTZInterface *driver)
{
    // The cast gives null for the other three vendors, which makes the readiness half of the
    // condition below true at once. For Axis, both halves must hold: the driver reports itself
    // ready and no request is still running. Without this wait, a start-up request could arrive
    // after clearCommands() and be counted as a command.
    auto *axis = qobject_cast<AxisPtz *>(driver);
    return waitUntil([&] { return (!axis || axis->is_ready()) && driver->is_request_finished(); }, 10000);
}

} // namespace

// Qt Test calls each slot ending in _data to fill a table, then runs the slot of the same name
// once per row, with cleanup() after each run. A failing QVERIFY or QCOMPARE returns from the slot
// at once, so locals are destroyed in reverse order of declaration. Declaring cameras before
// drivers therefore lets a driver go while its camera is still there, even on a failure.
class TestVendorDrivers : public QObject
{
    Q_OBJECT
private slots:
    // A driver let go sends its camera's last stop from its own thread:
    // the row ends once that thread has.
    void cleanup() { QVERIFY(ostrel::test::releasedThreadsEnded()); }

    // What each driver sends for each kind of command, byte for byte, to a
    // camera that asks for Digest or Basic credentials.
    void commands_become_the_vendors_requests_data()
    {
        // The values streamed into a row must follow the order and the types of these columns. The
        // body column stays empty for the vendors whose commands are plain GET requests.
        QTest::addColumn<Vendor>("vendor");
        QTest::addColumn<Auth>("auth");
        QTest::addColumn<QString>("speed");
        QTest::addColumn<QString>("zoom");
        QTest::addColumn<QString>("channelText");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QList<int>>("ints");     // width, height, channel, areaWidth, areaHeight
        QTest::addColumn<QList<float>>("xyz");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QByteArray>("body");

        const QList<int> full{1920, 1080, 1, -1, -1};
        const QString ptz = "GET /axis-cgi/com/ptz.cgi?";
        // The ratio 100 turns 0.5 into 50 and -0.25 into -25. Channel 2 from the command wins over
        // the driver's own channel text "1".
        QTest::newRow("axis move scaled by the ratio") << Vendor::Axis << Auth::Digest << "100" << "" << "1"
            << "ContinuousMove" << QList<int>{-1, -1, 2, -1, -1} << QList<float>{0.5f, -0.25f, 0}
            << ptz + "continuouspantiltmove=50,-25&continuouszoommove=0&camera=2" << QByteArray();
        // With ratio 2 the pan is 160 and the tilt -199.8, and with zoom ratio 3 the zoom is -150.
        // The three are cut to 100, -100 and -100.
        QTest::newRow("axis scaled speeds clamp, channel 0 is camera 1") << Vendor::Axis << Auth::Basic << "2" << "3" << "1"
            << "Joystick_ContinuousMove" << QList<int>{-1, -1, 0, -1, -1} << QList<float>{80, -99.9f, -50}
            << ptz + "continuouspantiltmove=100,-100&continuouszoommove=-100&camera=1" << QByteArray();
        // An empty ratio means no scaling and no clamping either, so 150 goes out as it is.
        // Fractions are dropped, not rounded: -0.7 becomes 0 where rounding would give -1.
        QTest::newRow("axis unscaled speeds pass unclamped") << Vendor::Axis << Auth::Digest << "" << "" << "1"
            << "ContinuousMove" << QList<int>{-1, -1, 1, -1, -1} << QList<float>{150, -0.7f, 0}
            << ptz + "continuouspantiltmove=150,0&continuouszoommove=0&camera=1" << QByteArray();
        // A ratio that does not parse counts as zero, unlike an empty one, so 40 and 10 are both
        // sent as 0 and the camera does not move.
        QTest::newRow("axis ratio not a number") << Vendor::Axis << Auth::Digest << "fast" << "" << "1"
            << "ContinuousMove" << QList<int>{-1, -1, 1, -1, -1} << QList<float>{40, 10, 0}
            << ptz + "continuouspantiltmove=0,0&continuouszoommove=0&camera=1" << QByteArray();
        QTest::newRow("axis zoom tele max") << Vendor::Axis << Auth::Digest << "1" << "1" << "1" << "zoomtelemax"
            << full << QList<float>{0, 0, 0} << ptz + "zoom=9999&imagewidth=1920&imageheight=1080&camera=1" << QByteArray();
        // The point 5,5 does not appear in the request: a right click goes to the wide end
        // wherever it lands. Channel 3 of the command again replaces the channel text.
        QTest::newRow("axis right click zooms out") << Vendor::Axis << Auth::Digest << "1" << "1" << "1" << "right_clic"
            << QList<int>{1920, 1080, 3, -1, -1} << QList<float>{5, 5, 0}
            << ptz + "zoom=0&imagewidth=1920&imageheight=1080&camera=3" << QByteArray();
        // The x of 960.7 is truncated to 960. The picture size goes along in the request, since
        // the point is given in pixels of that picture.
        QTest::newRow("axis click centres") << Vendor::Axis << Auth::Digest << "1" << "1" << "1" << "pluginclic"
            << full << QList<float>{960.7f, 540, 0} << ptz + "center=960,540&imagewidth=1920&imageheight=1080&camera=1"
            << QByteArray();
        // The three floats are passed through as x, y and zoom factor. The area's own width and
        // height are -1 here and are not sent.
        QTest::newRow("axis area") << Vendor::Axis << Auth::Digest << "1" << "1" << "1" << "pluginarea" << full
            << QList<float>{100, 200, 150} << ptz + "areazoom=100,200,150&imagewidth=1920&imageheight=1080&camera=1"
            << QByteArray();

        const QString sunapi = "GET /stw-cgi/ptzcontrol.cgi?msubmenu=";
        // A speed as small as 0.000005 counts as zero, and a move with no speed left becomes the
        // stop command and not a continuous move with Pan=0. Channel 0 is sent as 0 here, where
        // Axis turns it into camera 1.
        QTest::newRow("hanwha tiny move is a stop") << Vendor::Hanwha << Auth::Digest << "1" << "1" << "" << "ContinuousMove"
            << QList<int>{-1, -1, 0, -1, -1} << QList<float>{0.000005f, 0, 0}
            << sunapi + "stop&action=control&OperationType=All&Channel=0" << QByteArray();
        // The ratio 0.5 applies to joystick moves as well: 40 becomes 20, and -2.5 becomes -1.25,
        // sent as -1. With a zoom speed of zero the Zoom parameter is left out of the request.
        QTest::newRow("hanwha joystick rounds half away") << Vendor::Hanwha << Auth::Basic << "0.5" << "1" << ""
            << "Joystick_ContinuousMove" << QList<int>{-1, -1, 0, -1, -1} << QList<float>{40, -2.5f, 0}
            << sunapi + "continuous&action=control&Pan=20&Tilt=-1&NormalizedSpeed=True&Channel=0" << QByteArray();
        // The zoom ratio 2 turns 30 into 60. Pan and Tilt are still sent as 0, whereas Zoom
        // appears only when it has a value.
        QTest::newRow("hanwha zoom speed sent") << Vendor::Hanwha << Auth::Digest << "1" << "2" << "" << "ContinuousMove"
            << QList<int>{-1, -1, 2, -1, -1} << QList<float>{0, 0, 30}
            << sunapi + "continuous&action=control&Pan=0&Tilt=0&Zoom=60&NormalizedSpeed=True&Channel=2" << QByteArray();
        // Both the driver's channel text and the command's channel are -1, so the request carries
        // no Channel parameter at all.
        QTest::newRow("hanwha tele max") << Vendor::Hanwha << Auth::Digest << "1" << "1" << "-1" << "zoomtelemax"
            << QList<int>{1920, 1080, -1, -1, -1} << QList<float>{0, 0, 0}
            << sunapi + "relative&action=control&ZoomPulse=9999" << QByteArray();
        QTest::newRow("hanwha right click") << Vendor::Hanwha << Auth::Digest << "1" << "1" << "" << "right_clic"
            << full << QList<float>{0, 0, 0} << sunapi + "relative&action=control&ZoomPulse=-9999&Channel=1" << QByteArray();
        // The click is 960 pixels right of the centre and 540 above it. Both offsets times
        // 100/1080 give 88.9 and 50, sent as Pan=89 and Tilt=50, so the two speeds keep the
        // direction of the point. Up is a positive tilt although y grows downwards in the picture.
        QTest::newRow("hanwha click moves towards the point") << Vendor::Hanwha << Auth::Digest << "1" << "1" << ""
            << "pluginclic" << full << QList<float>{1920, 0, 0}
            << sunapi + "continuous&action=control&Pan=89&Tilt=50&NormalizedSpeed=True&Channel=1" << QByteArray();
        // Corners are sent on a scale of 0 to 10000 whatever the picture size. The area starts at
        // 0,0 and is 960 by 540, half of the picture each way, so its far corner is 5000,5000.
        QTest::newRow("hanwha area from its corner") << Vendor::Hanwha << Auth::Digest << "1" << "1" << "" << "pluginarea"
            << QList<int>{1920, 1080, 1, 960, 540} << QList<float>{0, 0, 0}
            << sunapi + "areazoom&action=control&X1=0&Y1=0&X2=5000&Y2=5000&Type=ZoomIn&Channel=1" << QByteArray();

        const QByteArray put = "PUT /ISAPI/PTZCtrl/channels/";
        // An empty ratio still clamps for Hik, unlike Axis: 150 is cut to 100. The tilt of -30.7
        // loses its fraction and becomes -30.
        QTest::newRow("hik joystick clamps and truncates") << Vendor::Hik << Auth::Digest << "" << "" << "1"
            << "Joystick_ContinuousMove" << QList<int>{-1, -1, 0, -1, -1} << QList<float>{150, -30.7f, 0}
            << QString(put + "1/continuous") << QByteArray("<PTZData><pan>100</pan><tilt>-30</tilt><zoom>0</zoom></PTZData>");
        // The command's channel 3 ends up in the path in place of the channel text "1", and the
        // ratio 0.5 halves 30 to 15.
        QTest::newRow("hik ratio on channel 3") << Vendor::Hik << Auth::Basic << "0.5" << "" << "1" << "ContinuousMove"
            << QList<int>{-1, -1, 3, -1, -1} << QList<float>{30, 0, 0} << QString(put + "3/continuous")
            << QByteArray("<PTZData><pan>15</pan><tilt>0</tilt><zoom>0</zoom></PTZData>");
        // The command's channel is -1, so the path falls back to the driver's channel text "1".
        QTest::newRow("hik stop") << Vendor::Hik << Auth::Digest << "1" << "1" << "1" << "STOP_PanTilt_ContinuousMove"
            << QList<int>{-1, -1, -1, -1, -1} << QList<float>{0, 0, 0} << QString(put + "1/continuous")
            << QByteArray("<PTZData><pan>0</pan><tilt>0</tilt><zoom>0</zoom></PTZData>");
        // The zoom goes to its wide end as a continuous move at full negative speed, and the body
        // has no pan or tilt element.
        QTest::newRow("hik zoom wide max") << Vendor::Hik << Auth::Digest << "1" << "1" << "1" << "zoomwidemax" << full
            << QList<float>{0, 0, 0} << QString(put + "1/continuous") << QByteArray("<PTZData><zoom>-100</zoom></PTZData>");
        // Positions run from 0 to 255 with y turned upside down. The centre scales to 127.5, cut
        // to 127; the second point lies one step further, at 128. Turning y over gives 255-127=128
        // and 255-128=127. The expected body comes from the driver's own helper, so the position
        // rows check the four coordinates while the XML layout comes from HikPtz on both sides.
        QTest::newRow("hik click, top of the picture is 255") << Vendor::Hik << Auth::Digest << "1" << "1" << "1"
            << "pluginclic" << full << QList<float>{960, 540, 0} << QString(put + "1/position3D")
            << HikPtz::position3d_body(127, 128, 128, 127);
        // At the bottom right corner x is already 255, so the second point cannot go one step
        // further and both points stay at 255,0.
        QTest::newRow("hik click in the corner") << Vendor::Hik << Auth::Digest << "1" << "1" << "1" << "pluginclic"
            << full << QList<float>{1920, 1080, 0} << QString(put + "1/position3D") << HikPtz::position3d_body(255, 0, 255, 0);
        // The area runs from 480,270 to 1440,810. On the 255 scale that is 63.75 and 191.25 both
        // ways, cut to 63 and 191. With y turned over, the first corner is 63,192 and the second
        // 191,64.
        QTest::newRow("hik area from its corner") << Vendor::Hik << Auth::Digest << "1" << "1" << "1" << "pluginarea"
            << QList<int>{1920, 1080, 1, 960, 540} << QList<float>{480, 270, 0} << QString(put + "1/position3D")
            << HikPtz::position3d_body(63, 192, 191, 64);

        // The quotes around the command and its argument are part of the request line and are
        // expected as they are, not percent-encoded. A driver that encoded them would fail the
        // comparison.
        const QString fuji = "GET /xaccma.cgi?cmd=\"";
        // Only the sign of the zoom speed picks the argument: 0.3 gives 10100 here, and the values
        // 10 and 30 used further down give the same. The next row shows that a negative speed,
        // even doubled by its ratio, gives 10200.
        QTest::newRow("fuji zoom in") << Vendor::Fuji << Auth::Digest << "" << "" << "1" << "ContinuousMove"
            << QList<int>{-1, -1, 1, -1, -1} << QList<float>{0, 0, 0.3f} << fuji + "SetZoomControl\"&arg=\"10100\""
            << QByteArray();
        QTest::newRow("fuji zoom out scaled") << Vendor::Fuji << Auth::Basic << "" << "2" << "1" << "ContinuousMove"
            << QList<int>{-1, -1, 1, -1, -1} << QList<float>{0, 0, -0.3f} << fuji + "SetZoomControl\"&arg=\"10200\""
            << QByteArray();
        QTest::newRow("fuji tele end") << Vendor::Fuji << Auth::Digest << "" << "" << "1" << "zoomtelemax" << full
            << QList<float>{0, 0, 0} << fuji + "SetAbsoluteZoomPosition\"&arg=\"65535\"" << QByteArray();
        QTest::newRow("fuji right click to the wide end") << Vendor::Fuji << Auth::Digest << "" << "" << "1" << "right_clic"
            << full << QList<float>{0, 0, 0} << fuji + "SetAbsoluteZoomPosition\"&arg=\"0\"" << QByteArray();
    }
    void commands_become_the_vendors_requests()
    {
        QFETCH(Vendor, vendor);
        QFETCH(Auth, auth);
        QFETCH(QString, speed);
        QFETCH(QString, zoom);
        QFETCH(QString, channelText);
        QFETCH(QString, type);
        QFETCH(QList<int>, ints);
        QFETCH(QList<float>, xyz);
        QFETCH(QString, line);
        QFETCH(QByteArray, body);

        // The capture starts before the driver is built, so the password checks at the end also
        // cover what is logged while the driver starts up.
        LogCapture logs;
        FakePtzCamera cam(vendor, camera_options(vendor, auth));
        QVERIFY(cam.start());
        auto driver = make_driver(vendor, cam, speed, zoom, channelText);
        QVERIFY(wait_ready(driver.get()));
        cam.clearCommands();
        QSignalSpy finished(driver.get(), &NativePTZInterface::send_request_finished);
        // The first three ints are width, height and channel and go before the position; the last
        // two are the area's size and go after it. A result of 1 says the command was accepted.
        // Whether the camera took it comes later, with send_request_finished.
        QCOMPARE(driver->do_PTZ(type, false, ints[0], ints[1], ints[2], xyz[0], xyz[1], xyz[2], ints[3], ints[4]), 1);
        QVERIFY(cam.waitForCommands(1));
        // The command reaching the camera is not yet the end of the request. The signal comes once
        // the reply has been judged, and it must come exactly once with 1 for success.
        QVERIFY(waitUntil([&] { return finished.size() == 1; }, 8000));
        QCOMPARE(finished.first().first().toInt(), 1);
        const HttpRequest r = cam.commands().first();
        QCOMPARE(FakePtzCamera::requestLine(r), line);
        QCOMPARE(r.body, body);
        // Only Hik sends a body. It must match byte for byte and must also have a canonical form
        // equal to that of the expected text; an empty canonical form fails the row and prints the
        // raw body.
        if (vendor == Vendor::Hik) {
            QCOMPARE(r.header("content-type"), QByteArray("application/xml"));
            const QByteArray canonical = FakePtzCamera::canonicalXml(r.body);
            QVERIFY2(!canonical.isEmpty(), r.body.constData());
            QCOMPARE(canonical, FakePtzCamera::canonicalXml(body));
        } else {
            QVERIFY(!r.hasHeader("content-type"));
        }
        // Without a challenge the row would say nothing about credentials, so at least one request
        // must have been asked for them.
        QVERIFY(cam.challengeCount() > 0);
        QVERIFY(!logs.contains(kPassword));
        QVERIFY(!logs.contains(QString::fromLatin1(QUrl::toPercentEncoding(kPassword))));
    }

    // Commands that go nowhere: the result and the warning say so, and the
    // camera hears nothing.
    void commands_a_driver_cannot_send_data()
    {
        QTest::addColumn<Vendor>("vendor");
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("warning");
        // The result does not tell whether anything was sent: for an unsupported command Axis and
        // Hik return 1, Hanwha and Fuji -1. Only the warning is common to the four. The two clicks
        // fail for want of a picture width, 0 or -1, since the same kind of click works with 1920
        // in the table above.
        QTest::newRow("axis click without a picture") << Vendor::Axis << "pluginclic" << 0 << 1
            << "[WARN] AXIS PTZ :: unknown / unsupported type pluginclic";
        QTest::newRow("axis Zoom is not zoom") << Vendor::Axis << "Zoom" << 1920 << 1
            << "[WARN] AXIS PTZ :: unknown / unsupported type Zoom";
        QTest::newRow("hanwha click without a picture") << Vendor::Hanwha << "clic" << -1 << -1
            << "[WARN] HANWHA PTZ :: unknown type clic";
        // Types are compared with their case: "ContinuousMove" moves a Hik camera, but this
        // spelling is unknown to the driver.
        QTest::newRow("hik lower-case move") << Vendor::Hik << "continuousmove" << 1920 << 1
            << "[WARN] HIK PTZ :: do PTZ :: unknown type continuousmove";
        QTest::newRow("fuji area") << Vendor::Fuji << "pluginarea" << 1920 << -1
            << "[WARN] FUJI PTZ :: unknown/unsupported type pluginarea";
    }
    void commands_a_driver_cannot_send()
    {
        QFETCH(Vendor, vendor);
        QFETCH(QString, type);
        QFETCH(int, width);
        QFETCH(int, result);
        QFETCH(QString, warning);
        LogCapture logs;
        FakePtzCamera cam(vendor, camera_options(vendor));
        QVERIFY(cam.start());
        auto driver = make_driver(vendor, cam, "1", "1", "1");
        QVERIFY(wait_ready(driver.get()));
        cam.clearCommands();
        QCOMPARE(driver->do_PTZ(type, false, width, 1080, 1, 10, 10, 0, 5, 5), result);
        QVERIFY(logs.contains(warning));
        // Nothing was put in flight, which gives the zero count below its weight. The count is
        // read at once, so a request still on its way would not show up in it.
        QVERIFY(driver->is_request_finished());
        QCOMPARE(cam.commands().size(), 0);
    }

    // A camera slow to answer: moves pile up while a request is in flight, and
    // whatever the burst, the last request the camera gets is the stop, on the
    // channel of the moves.
    void after_a_burst_the_last_request_is_the_stop_data()
    {
        QTest::addColumn<Vendor>("vendor");
        QTest::addColumn<QString>("stopType");
        QTest::addColumn<QString>("stopLine");
        QTest::addColumn<QByteArray>("stopBody");
        // Axis and Fuji are stopped by a move whose speeds are all zero, Hanwha and Hik by the
        // explicit stop type. The two forms must both get past the pile of waiting moves.
        QTest::newRow("axis") << Vendor::Axis << "ContinuousMove"
            << "GET /axis-cgi/com/ptz.cgi?continuouspantiltmove=0,0&continuouszoommove=0&camera=3" << QByteArray();
        QTest::newRow("hanwha") << Vendor::Hanwha << "STOP_PanTilt_ContinuousMove"
            << "GET /stw-cgi/ptzcontrol.cgi?msubmenu=stop&action=control&OperationType=All&Channel=3" << QByteArray();
        QTest::newRow("hik") << Vendor::Hik << "STOP_PanTilt_ContinuousMove" << "PUT /ISAPI/PTZCtrl/channels/3/continuous"
            << QByteArray("<PTZData><pan>0</pan><tilt>0</tilt><zoom>0</zoom></PTZData>");
        QTest::newRow("fuji") << Vendor::Fuji << "ContinuousMove" << "GET /xaccma.cgi?cmd=\"SetZoomControl\"&arg=\"10000\""
            << QByteArray();
    }
    void after_a_burst_the_last_request_is_the_stop()
    {
        QFETCH(Vendor, vendor);
        QFETCH(QString, stopType);
        QFETCH(QString, stopLine);
        QFETCH(QByteArray, stopBody);
        FakePtzCamera cam(vendor, camera_options(vendor));
        QVERIFY(cam.start());
        auto driver = make_driver(vendor, cam, "1", "1", "3");
        QVERIFY(wait_ready(driver.get()));
        cam.clearCommands();
        // Thirty moves about 10 ms apart take around 290 ms, hardly longer than one reply at 250
        // ms. Most moves are therefore issued while another request is still unanswered.
        cam.setReplyDelay(250);
        for (int i = 1; i <= 30; ++i) {
            if (i > 1)
                spin(10);
            // Each move has its own speeds, so the driver cannot take one for a repeat of the
            // last. The zoom runs through 0 to 6 and is 2 for the thirtieth move, so a Fuji camera
            // is zooming when the stop is issued.
            driver->do_PTZ("Joystick_ContinuousMove", false, -1, -1, 3, float(i), float(-i), float(i % 7), -1, -1);
        }
        // The stop comes while the camera is still busy with a move.
        QVERIFY(!driver->is_request_finished());
        driver->do_PTZ(stopType, false, -1, -1, 3, 0, 0, 0, -1, -1);
        // Waits for two things together: the stop is the last request heard, and the driver is
        // idle. The stop alone would not be enough, as its reply could still release a waiting
        // move.
        QVERIFY(waitUntil([&] {
            const QList<HttpRequest> all = cam.commands();
            return !all.isEmpty() && FakePtzCamera::requestLine(all.last()) == stopLine && all.last().body == stopBody
                && driver->is_request_finished();
        }, 10000));
        // Taken once the driver is idle, this is the mark for the check that follows. Its 700 ms
        // are well over the reply delay, so a move left in the queue would have time to arrive and
        // raise the count.
        const int count = cam.commands().size();
        // Only a few of the moves went out: one at a time, the rest replaced or dropped.
        QVERIFY2(count < 10, qPrintable(QString::number(count)));
        // Nothing follows the stop, not even a stale move.
        QVERIFY2(!waitUntil([&] { return cam.commands().size() > count; }, 700), qPrintable(cam.requestLines().join('\n')));
        QCOMPARE(cam.commands().last().body, stopBody);
    }

    void hanwha_judges_ok_and_ng_replies_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("fault");
        // The start of the reply decides first: after OK the word "Error" further on does no harm,
        // and NG fails in upper or lower case. A reply that starts with neither fails if it
        // contains "error", and a blank one fails with a text of its own.
        QTest::newRow("OK with error later") << QByteArray("OK\r\nError-free") << 1 << QString();
        QTest::newRow("ng any case") << QByteArray("ng\r\nError Code: 600\r\n") << -2 << "ng\r\nError Code: 600";
        QTest::newRow("blank") << QByteArray(" \r\n ") << -2 << "Empty response";
        QTest::newRow("other with error") << QByteArray("Result=error") << -2 << "Result=error";
        // The reply has 703 characters, and the fault keeps the first 500: "NG " and 497 of the
        // letters. This bounds what a camera can put into a status message.
        QTest::newRow("long NG cut to 500") << QByteArray("NG ") + QByteArray(700, 'x') << -2
            << QString("NG " + QString(700, 'x')).left(500);
    }
    void hanwha_judges_ok_and_ng_replies()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, status);
        QFETCH(QString, fault);
        FakePtzCamera cam(Vendor::Hanwha);
        QVERIFY(cam.start());
        cam.overrideReply("/stw-cgi/ptzcontrol.cgi", HttpReply::ok(reply));
        Hanwhaptz driver("http", cam.host(), cam.port(), "admin", "s3cret", "1", "1", "1", true, false);
        QSignalSpy finished(&driver, &NativePTZInterface::send_request_finished);
        QSignalSpy messages(&driver, &NativePTZInterface::status_message);
        driver.do_PTZ("ContinuousMove", false, -1, -1, 1, 10, 0, 0, -1, -1);
        QVERIFY(finished.wait(8000));
        QCOMPARE(finished.first().first().toInt(), status);
        // A failure produces exactly one status message, with the command type, the fault text and
        // the vendor name in positions 1 to 3. A success produces none, so listeners can treat a
        // message from this command as a fault.
        if (status < 0) {
            QCOMPARE(messages.size(), 1);
            QCOMPARE(messages.first().at(1).toString(), QString("ContinuousMove"));
            QCOMPARE(messages.first().at(2).toString(), fault);
            QCOMPARE(messages.first().at(3).toString(), QString("HANWHA"));
        } else {
            QCOMPARE(messages.size(), 0);
        }
    }

    void hanwha_presets_data()
    {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QStringList>("presets"); // token|name|extra
        // Two channels with one unnamed preset between them, so that one reply shows both the
        // filtering by channel and the name made up for an empty one. The text form below does the
        // same and adds a line that is no preset, which must be skipped.
        const QByteArray json = R"({"PTZPresets":[{"Channel":0,"Presets":[{"Preset":1,"Name":""},{"Preset":4,"Name":"Porte"}]},
                                   {"Channel":1,"Presets":[{"Preset":2,"Name":"Quai"}]}]})";
        const QByteArray text = "Channel.0.Preset.12.Name= Gate \r\nChannel.1.Preset.3.Name=\r\nnoise\r\n";
        // The spaces around 7 are trimmed and no Channel is sent. This action goes to
        // ptzcontrol.cgi, while the reply set up by the test belongs to ptzconfig.cgi, so the
        // row's reply column plays no part here.
        QTest::newRow("goto by number, no channel") << "" << "GotoPreset" << " 7 "
            << "GET /stw-cgi/ptzcontrol.cgi?msubmenu=preset&action=control&Preset=7" << QByteArray("OK") << QStringList();
        // Without a channel the configuration requests use Channel=1, unlike the goto above, which
        // leaves it out. The name is built from the number, so the third argument of do_Preset(),
        // "ignored", must not show up in the line.
        QTest::newRow("add names the preset after its number") << "" << "SetPreset" << "3"
            << "GET /stw-cgi/ptzconfig.cgi?msubmenu=preset&action=add&Preset=3&Name=Preset3&Channel=1" << QByteArray("OK")
            << QStringList();
        // The action is recognised in lower case too. Unlike goto and add, remove takes a name as
        // well as a number, so the token is percent-encoded as UTF-8: é becomes %C3%A9 and the
        // space %20.
        QTest::newRow("remove encodes a name") << "2" << "removepreset" << "Entrée 1"
            << "GET /stw-cgi/ptzconfig.cgi?msubmenu=preset&action=remove&Preset=Entr%C3%A9e%201&Channel=2"
            << QByteArray("OK") << QStringList();
        // The request says Channel=1 although the driver has no channel, yet presets of channels 0
        // and 1 are both listed. Filtering the reply depends on the driver's own channel, not on
        // the one in the request, as the next row shows by keeping only channel 1.
        QTest::newRow("json list, every channel") << "" << "ListPresets" << ""
            << "GET /stw-cgi/ptzconfig.cgi?msubmenu=preset&action=view&Channel=1" << json
            << QStringList{"1|Preset1|Channel=0", "4|Porte|Channel=0", "2|Quai|Channel=1"};
        QTest::newRow("json list, channel 1") << "1" << "ListPresets" << ""
            << "GET /stw-cgi/ptzconfig.cgi?msubmenu=preset&action=view&Channel=1" << json << QStringList{"2|Quai|Channel=1"};
        QTest::newRow("text list") << "" << "ListPresets" << ""
            << "GET /stw-cgi/ptzconfig.cgi?msubmenu=preset&action=view&Channel=1" << text
            << QStringList{"12|Gate|Channel=0", "3|Preset3|Channel=1"};
    }
    void hanwha_presets()
    {
        QFETCH(QString, channel);
        QFETCH(QString, action);
        QFETCH(QString, token);
        QFETCH(QString, line);
        QFETCH(QByteArray, reply);
        QFETCH(QStringList, presets);
        FakePtzCamera cam(Vendor::Hanwha);
        QVERIFY(cam.start());
        cam.overrideReply("/stw-cgi/ptzconfig.cgi", HttpReply::ok(reply));
        Hanwhaptz driver("http", cam.host(), cam.port(), "admin", "s3cret", "1", "1", channel, true, false);
        QSignalSpy listed(&driver, &NativePTZInterface::presetsListed);
        QSignalSpy finished(&driver, &NativePTZInterface::send_request_finished);
        QCOMPARE(driver.do_Preset(action, token, "ignored"), 1);
        QVERIFY(finished.wait(8000));
        // Compares the whole list of requests, so an extra one, such as a second try or a refresh
        // of the list after a change, would fail the row.
        QCOMPARE(cam.requestLines(), QStringList{line});
        // Only a listing may emit presetsListed; the other actions report through
        // send_request_finished alone.
        if (action != "ListPresets") {
            QCOMPARE(listed.size(), 0);
            return;
        }
        QCOMPARE(listed.size(), 1);
        QStringList got;
        for (const auto &p : listed.first().first().value<QList<NativePTZInterface::PresetInfo>>())
            got << p.token + "|" + p.name + "|" + p.extra;
        QCOMPARE(got, presets);
        // The signal's second value is the channel the list was asked for. A driver without a
        // channel reports "-1", not empty text.
        QCOMPARE(listed.first().at(1).toString(), channel.isEmpty() ? QString("-1") : channel);
    }

    // These ids are turned down before any request is made, which is why no camera is needed: each
    // call returns -1 at once with its own log line, and the driver is idle at the end. A blank id
    // counts as none after trimming. Goto and add need a number, while remove only needs something
    // to send.
    void hanwha_refuses_preset_ids_it_cannot_send()
    {
        LogCapture logs;
        Hanwhaptz driver("http", "127.0.0.1", "9", "admin", "s3cret", "1", "1", "1", true, false);
        QCOMPARE(driver.do_Preset("GotoPreset", "home", ""), -1);
        QVERIFY(logs.contains("[ERROR] HANWHA PTZ :: GotoPreset supports preset ID only"));
        QCOMPARE(driver.do_Preset("SetPreset", "x", ""), -1);
        QVERIFY(logs.contains("[ERROR] HANWHA PTZ :: SetPreset requires numeric preset id"));
        QCOMPARE(driver.do_Preset("RemovePreset", " ", ""), -1);
        QVERIFY(logs.contains("[ERROR] HANWHA PTZ :: RemovePreset missing preset id"));
        QCOMPARE(driver.do_Preset("Rename", "1", ""), -1);
        QVERIFY(logs.contains("[WARN] HANWHA PTZ :: unknown preset action :: Rename"));
        QVERIFY(driver.is_request_finished());
    }

    // A camera that refuses a command says so in its status document or its
    // HTTP status: the move is a failure, not a success.
    void hik_reports_refused_commands_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("http");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("fault");
        // A command fails if either the HTTP status or the status document says so. When both do,
        // the fault joins them with a dash; with an empty body only the HTTP part is left. A body
        // that is not XML does not by itself make a failure, so with HTTP 200 it counts as
        // success.
        QTest::newRow("ok") << FakePtzCamera::hikStatus(1, "OK") << 200 << 1 << QString();
        QTest::newRow("status code 4") << FakePtzCamera::hikStatus(4, "Invalid Operation") << 200 << -2
            << "statusCode 4 Invalid Operation badParameters";
        QTest::newRow("http 403 with status") << FakePtzCamera::hikStatus(4, "Invalid Operation") << 403 << -2
            << "HTTP 403 - statusCode 4 Invalid Operation badParameters";
        QTest::newRow("http 500 empty") << QByteArray() << 500 << -2 << "HTTP 500";
        QTest::newRow("not xml at all") << QByteArray("<<<") << 200 << 1 << QString();
    }
    void hik_reports_refused_commands()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, http);
        QFETCH(int, status);
        QFETCH(QString, fault);
        FakePtzCamera cam(Vendor::Hik);
        QVERIFY(cam.start());
        // The prepared reply belongs to channel 2 while the driver is built with channel "1". It
        // is served only if the channel of the command is the one that reaches the path.
        cam.overrideReply("/ISAPI/PTZCtrl/channels/2/continuous", HttpReply::xml(body, http));
        HikPtz driver("http", cam.host(), cam.port(), "admin", "s3cret", "1", "1", "1", true, false);
        QSignalSpy finished(&driver, &NativePTZInterface::send_request_finished);
        QSignalSpy messages(&driver, &NativePTZInterface::status_message);
        driver.do_PTZ("ContinuousMove", false, -1, -1, 2, 10, 0, 0, -1, -1);
        QVERIFY(finished.wait(8000));
        QCOMPARE(finished.first().first().toInt(), status);
        QCOMPARE(messages.size(), status < 0 ? 1 : 0);
        if (status < 0) {
            QCOMPARE(messages.first().at(0).toInt(), -2);
            QCOMPARE(messages.first().at(2).toString(), fault);
            QCOMPARE(messages.first().at(3).toString(), QString("HIK"));
        }
    }

    void fuji_zoom_speed_data()
    {
        QTest::addColumn<double>("speed");
        QTest::addColumn<QString>("argument");
        // The scale runs backwards: a higher speed gives a smaller argument, from 10 at the slow
        // end to 1 at the fast end. The rows fit 10 minus the rounded value of 9 times the speed,
        // held between 0 and 1: 0.5 gives 4.5, rounded to 5, leaving 5, and 0.05 gives 0.45,
        // rounded to 0, leaving 10. Something that is not a number counts as the slow end.
        QTest::newRow("half rounds up") << 0.5 << "5";
        QTest::newRow("above one") << 1.7 << "1";
        QTest::newRow("below zero") << -0.2 << "10";
        QTest::newRow("small") << 0.05 << "10";
        QTest::newRow("not a number") << qQNaN() << "10";
    }
    void fuji_zoom_speed()
    {
        QFETCH(double, speed);
        QFETCH(QString, argument);
        FakePtzCamera cam(Vendor::Fuji, camera_options(Vendor::Fuji));
        QVERIFY(cam.start());
        Fujiptz driver("http", cam.host(), cam.port(), "admin", kPassword, "1", "1", "1", true, false);
        // The two calls must follow each other directly: the second is refused only while the
        // first is still running, and a wait between them could let it finish. The single request
        // line checked at the end confirms that the second call was dropped for good.
        QCOMPARE(driver.set_zoom_speed(speed), 1);
        // Busy: refused, not queued.
        QCOMPARE(driver.set_zoom_speed(speed), -1);
        QVERIFY(cam.waitForCommands(1));
        QVERIFY(waitUntil([&] { return driver.is_request_finished(); }, 8000));
        QCOMPARE(cam.requestLines(), QStringList{"GET /xaccma.cgi?cmd=\"SetZoomSpeedEx\"&arg=\"" + argument + "\""});
    }

    // A page closes the video while a move is under way: the driver goes,
    // the move is cut, and the camera still gets the stop, on the channel of
    // the move, after the move. The deletion itself waits for nothing.
    void the_stop_reaches_the_camera_when_the_driver_goes_data()
    {
        QTest::addColumn<Vendor>("vendor");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QList<int>>("ints"); // width, height, channel
        QTest::addColumn<QString>("moveLine");
        QTest::addColumn<QString>("stopLine");
        QTest::addColumn<QByteArray>("stopBody");
        QTest::newRow("axis") << Vendor::Axis << "ContinuousMove" << QList<int>{-1, -1, 2}
            << "GET /axis-cgi/com/ptz.cgi?continuouspantiltmove=20,-10&continuouszoommove=0&camera=2"
            << "GET /axis-cgi/com/ptz.cgi?continuouspantiltmove=0,0&continuouszoommove=0&camera=2" << QByteArray();
        QTest::newRow("hanwha") << Vendor::Hanwha << "ContinuousMove" << QList<int>{-1, -1, 2}
            << "GET /stw-cgi/ptzcontrol.cgi?msubmenu=continuous&action=control&Pan=20&Tilt=-10&NormalizedSpeed=True&Channel=2"
            << "GET /stw-cgi/ptzcontrol.cgi?msubmenu=stop&action=control&OperationType=All&Channel=2" << QByteArray();
        // The point 20,-10 lies 940 pixels left of the centre and 550 above it, and 100/1080 of
        // each gives 87 and 51 after rounding. The driver would end this move later by itself;
        // when it goes first, the camera must get one stop, not two.
        QTest::newRow("hanwha click, its own stop not yet due") << Vendor::Hanwha << "pluginclic"
            << QList<int>{1920, 1080, 2}
            << "GET /stw-cgi/ptzcontrol.cgi?msubmenu=continuous&action=control&Pan=-87&Tilt=51&NormalizedSpeed=True&Channel=2"
            << "GET /stw-cgi/ptzcontrol.cgi?msubmenu=stop&action=control&OperationType=All&Channel=2" << QByteArray();
        // Move and stop share one request line for Hik, so only the body tells them apart.
        QTest::newRow("hik") << Vendor::Hik << "ContinuousMove" << QList<int>{-1, -1, 2}
            << "PUT /ISAPI/PTZCtrl/channels/2/continuous" << "PUT /ISAPI/PTZCtrl/channels/2/continuous"
            << QByteArray("<PTZData><pan>0</pan><tilt>0</tilt><zoom>0</zoom></PTZData>");
        QTest::newRow("fuji") << Vendor::Fuji << "ContinuousMove" << QList<int>{-1, -1, 1}
            << "GET /xaccma.cgi?cmd=\"SetZoomControl\"&arg=\"10100\""
            << "GET /xaccma.cgi?cmd=\"SetZoomControl\"&arg=\"10000\"" << QByteArray();
    }
    void the_stop_reaches_the_camera_when_the_driver_goes()
    {
        QFETCH(Vendor, vendor);
        QFETCH(QString, type);
        QFETCH(QList<int>, ints);
        QFETCH(QString, moveLine);
        QFETCH(QString, stopLine);
        QFETCH(QByteArray, stopBody);
        FakePtzCamera cam(vendor, camera_options(vendor));
        QVERIFY(cam.start());
        // The driver has no channel of its own, so the stop can name channel 2 only if the driver
        // remembered it from the move.
        auto driver = make_driver(vendor, cam, "1", "1", "");
        QVERIFY(wait_ready(driver.get()));
        cam.clearCommands();
        // The move's answer is held almost as long as the worker lets a move
        // run once its driver goes (half of what the stops are given), so it
        // is answered, not cut; a deletion that waited for it would last
        // nearly that long. The stop after it is answered at once.
        const int kHeldMs = int(PtzJobWorker::kTeardownStopMs) / 2 - 100;
        cam.setReplyDelay(kHeldMs);
        // The Fuji row expects a zoom command, so its move needs a zoom speed. The other rows
        // expect a zoom of zero or none at all.
        const float z = vendor == Vendor::Fuji ? 30 : 0;
        QCOMPARE(driver->do_PTZ(type, false, ints[0], ints[1], ints[2], 20, -10, z, -1, -1), 1);
        QVERIFY(cam.waitForCommands(1));
        cam.setReplyDelay(0);
        QCOMPARE(cam.requestLines().first(), moveLine);
        QVERIFY(!driver->is_request_finished());
        QElapsedTimer held;
        held.start();
        driver.reset();
        QVERIFY2(held.elapsed() < kHeldMs * 2 / 3, qPrintable(QString::number(held.elapsed())));
        // The count matters for Hik, where the move alone already satisfies the search for the
        // stop line. The wait allows the full time given to stops plus a second.
        QVERIFY(waitUntil([&] { return cam.requestLines().contains(stopLine) && cam.commands().size() >= 2; },
                          int(PtzJobWorker::kTeardownStopMs) + 1000));
        // The exact list fixes the order, move before stop, and rules out a repeated move or a
        // second stop.
        QCOMPARE(cam.requestLines(), (QStringList{moveLine, stopLine}));
        QCOMPARE(cam.commands().last().body, stopBody);
        QVERIFY(waitUntil([] { return NativePTZInterface::departing_workers() == 0; }, 5000));
    }

    // A camera on a slow link (each reply, its challenge for credentials
    // included, takes its time) is moving, and the page closes the video
    // while the move is still unanswered: the move is cut at once, the stop
    // has its own time, Digest round trip included, and the camera ends
    // stopped: its last request is the stop, taken.
    void a_slow_digest_camera_closed_mid_move_ends_stopped_data()
    {
        QTest::addColumn<Vendor>("vendor");
        QTest::addColumn<int>("replyMs");
        QTest::addColumn<int>("challengeMs");
        QTest::addColumn<QString>("stopLine");
        QTest::addColumn<QByteArray>("stopBody");
        QTest::addColumn<int>("pages"); // closed at once, each on its own camera
        const QString hik = "PUT /ISAPI/PTZCtrl/channels/2/continuous";
        const QByteArray hikStop = "<PTZData><pan>0</pan><tilt>0</tilt><zoom>0</zoom></PTZData>";
        // Reply and challenge delays are separate, so the closing can catch the move at different
        // stages. With slow challenges it is still waiting to be asked for credentials; with a
        // quick one the full command is already with the camera and only its answer is due. The
        // row with 16 pages shows that many stops can run side by side.
        QTest::newRow("hik 1.2 s a reply") << Vendor::Hik << 1200 << 1200 << hik << hikStop << 1;
        QTest::newRow("hik 0.8 s a reply") << Vendor::Hik << 800 << 800 << hik << hikStop << 1;
        QTest::newRow("hik 1.2 s a reply, quick challenge") << Vendor::Hik << 1200 << 0 << hik << hikStop << 1;
        QTest::newRow("hik 1.2 s a reply, 16 pages") << Vendor::Hik << 1200 << 1200 << hik << hikStop << 16;
        QTest::newRow("axis 1.2 s a reply") << Vendor::Axis << 1200 << 1200
            << "GET /axis-cgi/com/ptz.cgi?continuouspantiltmove=0,0&continuouszoommove=0&camera=2" << QByteArray() << 1;
        QTest::newRow("hanwha 1.2 s a reply") << Vendor::Hanwha << 1200 << 1200
            << "GET /stw-cgi/ptzcontrol.cgi?msubmenu=stop&action=control&OperationType=All&Channel=2" << QByteArray() << 1;
    }
    void a_slow_digest_camera_closed_mid_move_ends_stopped()
    {
        QFETCH(Vendor, vendor);
        QFETCH(int, replyMs);
        QFETCH(int, challengeMs);
        QFETCH(QString, stopLine);
        QFETCH(QByteArray, stopBody);
        QFETCH(int, pages);
        LogCapture logs;
        // Cameras are held by pointer so that they stay in place while the vector grows. They come
        // before the drivers, so that on an early return the drivers are destroyed first.
        std::vector<std::unique_ptr<FakePtzCamera>> cams;
        std::vector<std::unique_ptr<NativePTZInterface>> drivers;
        for (int i = 0; i < pages; ++i) {
            cams.push_back(std::make_unique<FakePtzCamera>(vendor, camera_options(vendor, Auth::Digest)));
            QVERIFY(cams.back()->start());
            drivers.push_back(make_driver(vendor, *cams.back(), "1", "1", ""));
            QVERIFY(wait_ready(drivers.back().get()));
        }
        QList<int> challenges;
        for (int i = 0; i < pages; ++i) {
            FakePtzCamera &cam = *cams[size_t(i)];
            cam.clearCommands();
            cam.setReplyDelay(replyMs);
            cam.setChallengeDelay(challengeMs);
            // Counted before the move goes out, because logging in at start-up may already have
            // caused challenges. Only a rise above this number shows that the move itself has
            // reached the camera.
            challenges << cam.challengeCount();
            QCOMPARE(drivers[size_t(i)]->do_PTZ("ContinuousMove", false, -1, -1, 2, 20, -10, 0, -1, -1), 1);
        }
        for (int i = 0; i < pages; ++i) {
            FakePtzCamera &cam = *cams[size_t(i)];
            // Either sign will do: a new challenge, or the command itself if credentials were
            // accepted. Closing before one of them would test a move the camera had never heard
            // of.
            QVERIFY(waitUntil([&] { return cam.challengeCount() > challenges.at(i) || !cam.commands().isEmpty(); }, 8000));
        }
        // Leaves the move well under way but unanswered, since the shortest reply delay in the
        // table is 800 ms. The check below confirms that the drivers are still busy when they are
        // let go.
        spin(300);
        for (const auto &driver : drivers)
            QVERIFY(!driver->is_request_finished());
        // The GUI thread never waits on a camera, however many pages close.
        for (auto &driver : drivers) {
            // Measured for each driver alone, so one slow deletion cannot hide among quick ones.
            // The limit of 100 ms is far below a single reply delay, so waiting for even one
            // answer would go over it.
            QElapsedTimer held;
            held.start();
            driver.reset();
            QVERIFY2(held.elapsed() < 100, qPrintable(QString::number(held.elapsed())));
        }
        // The stop's answer is waited for: the worker ends once it came.
        QVERIFY(waitUntil([] { return NativePTZInterface::departing_workers() == 0; }, 15000));
        for (const auto &cam : cams) {
            // Read only after the workers have ended, so nothing can be added later. Whether the
            // cut move was recorded is left open; what counts is that the stop is the last request
            // and comes once.
            const QList<HttpRequest> heard = cam->commands();
            int stops = 0;
            // Compares the body along with the line, otherwise a Hik move, which has the same
            // line, would be counted as a stop.
            for (const HttpRequest &r : heard)
                stops += FakePtzCamera::requestLine(r) == stopLine && r.body == stopBody ? 1 : 0;
            QVERIFY2(!heard.isEmpty() && FakePtzCamera::requestLine(heard.last()) == stopLine && heard.last().body == stopBody,
                     qPrintable(cam->requestLines().join(" | ")));
            QCOMPARE(stops, 1);
        }
        // The camera having heard the stop is not enough: the worker must also have had its
        // answer. None of the three warnings for a stop refused, not sent or left unanswered may
        // be in the log.
        QVERIFY2(!logs.contains("stop not taken by the camera") && !logs.contains("stop not sent to the camera")
                     && !logs.contains("stop unanswered"),
                 qPrintable(logs.lines().filter("PTZ").join('\n')));
    }

    // The move was answered and the driver is idle when it goes; the camera
    // is slow on every reply, its challenge for credentials included: the
    // stop still reaches it with the credentials, and no deadline of the
    // worker's cuts it short.
    void an_idle_drivers_stop_reaches_a_slow_digest_camera_data()
    {
        QTest::addColumn<Vendor>("vendor");
        QTest::addColumn<QString>("stopLine");
        QTest::newRow("hik") << Vendor::Hik << "PUT /ISAPI/PTZCtrl/channels/2/continuous";
        QTest::newRow("axis") << Vendor::Axis
                              << "GET /axis-cgi/com/ptz.cgi?continuouspantiltmove=0,0&continuouszoommove=0&camera=2";
        QTest::newRow("hanwha")
            << Vendor::Hanwha << "GET /stw-cgi/ptzcontrol.cgi?msubmenu=stop&action=control&OperationType=All&Channel=2";
        QTest::newRow("fuji") << Vendor::Fuji << "GET /xaccma.cgi?cmd=\"SetZoomControl\"&arg=\"10000\"";
    }
    void an_idle_drivers_stop_reaches_a_slow_digest_camera()
    {
        QFETCH(Vendor, vendor);
        QFETCH(QString, stopLine);
        FakePtzCamera cam(vendor, camera_options(vendor, Auth::Digest));
        QVERIFY(cam.start());
        auto driver = make_driver(vendor, cam, "1", "1", "");
        QVERIFY(wait_ready(driver.get()));
        cam.clearCommands();
        const float z = vendor == Vendor::Fuji ? 30 : 0;
        QCOMPARE(driver->do_PTZ("ContinuousMove", false, -1, -1, 2, 20, -10, z, -1, -1), 1);
        QVERIFY(cam.waitForCommands(1));
        QVERIFY(waitUntil([&] { return driver->is_request_finished(); }, 8000));
        // The camera turns slow only now, after the move was answered at full speed. The stop
        // alone meets the delays: 1.5 s for the challenge and 1.5 s for the reply.
        cam.setReplyDelay(1500);
        cam.setChallengeDelay(1500);
        const int challenges = cam.challengeCount();
        driver.reset();
        QVERIFY2(waitUntil([&] { return cam.commands().size() >= 2; }, int(PtzJobWorker::kTeardownStopMs) + 2000),
                 qPrintable(cam.requestLines().join(" | ")));
        // Two commands, the move and the stop. The count is needed for Hik, whose stop has the
        // same line as its move.
        QCOMPARE(cam.commands().size(), 2);
        QCOMPARE(cam.requestLines().last(), stopLine);
        // A rise shows that the stop was challenged again and went through the slow exchange, not
        // straight in on the credentials of the move.
        QVERIFY(cam.challengeCount() > challenges);
        QVERIFY(waitUntil([] { return NativePTZInterface::departing_workers() == 0; }, 8000));
    }

    // A camera already told to stop, or never moved, hears nothing more when
    // its driver goes.
    void a_still_camera_hears_nothing_when_the_driver_goes_data()
    {
        QTest::addColumn<Vendor>("vendor");
        QTest::addColumn<QString>("type");
        QTest::addColumn<float>("x");
        // Each row leaves the camera with nothing to stop, in one of two ways. A move with zero
        // speed is already a stop, while the Hik area and the Fuji tele end are commands to a
        // fixed target that end on their own.
        QTest::newRow("axis stopped") << Vendor::Axis << "ContinuousMove" << 0.0f;
        QTest::newRow("hanwha stopped") << Vendor::Hanwha << "ContinuousMove" << 0.0f;
        QTest::newRow("hik area ends by itself") << Vendor::Hik << "pluginarea" << 100.0f;
        QTest::newRow("fuji tele end") << Vendor::Fuji << "zoomtelemax" << 0.0f;
    }
    void a_still_camera_hears_nothing_when_the_driver_goes()
    {
        QFETCH(Vendor, vendor);
        QFETCH(QString, type);
        QFETCH(float, x);
        FakePtzCamera cam(vendor, camera_options(vendor));
        QVERIFY(cam.start());
        auto driver = make_driver(vendor, cam, "1", "1", "1");
        QVERIFY(wait_ready(driver.get()));
        cam.clearCommands();
        QCOMPARE(driver->do_PTZ(type, false, 1920, 1080, 1, x, x, 0, 50, 50), 1);
        QVERIFY(cam.waitForCommands(1));
        QVERIFY(waitUntil([&] { return driver->is_request_finished(); }, 8000));
        driver.reset();
        // The wait comes before the count, since a stop sent by the departing worker would arrive
        // only after reset() returned. The one command left is the one the test issued.
        QVERIFY(waitUntil([] { return NativePTZInterface::departing_workers() == 0; }, 5000));
        QCOMPARE(cam.commands().size(), 1);
    }

    // A camera that refuses the credentials says so with its status: the
    // command failed, for every vendor. Fuji's quoted commands pass Digest.
    void refused_credentials_are_failures_data()
    {
        QTest::addColumn<Vendor>("vendor");
        QTest::addColumn<Auth>("auth");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("fault");
        QTest::newRow("hanwha digest, wrong password") << Vendor::Hanwha << Auth::Digest << "wrong" << -2 << "HTTP 401";
        QTest::newRow("hanwha basic, wrong password") << Vendor::Hanwha << Auth::Basic << "wrong" << -2 << "HTTP 401";
        QTest::newRow("fuji basic, wrong password") << Vendor::Fuji << Auth::Basic << "wrong" << -2 << "HTTP 401";
        QTest::newRow("fuji digest, wrong password") << Vendor::Fuji << Auth::Digest << "wrong" << -2 << "HTTP 401";
        // The only row with the right password. It shows that the quotes in Fuji's request line do
        // not upset the Digest login, so the failures above it come from the password and not from
        // the quoting.
        QTest::newRow("fuji digest") << Vendor::Fuji << Auth::Digest << QString(kPassword) << 1 << QString();
        QTest::newRow("axis digest, wrong password") << Vendor::Axis << Auth::Digest << "wrong" << -2 << "HTTP 401";
    }
    void refused_credentials_are_failures()
    {
        QFETCH(Vendor, vendor);
        QFETCH(Auth, auth);
        QFETCH(QString, password);
        QFETCH(int, status);
        QFETCH(QString, fault);
        FakePtzCamera cam(vendor, camera_options(vendor, auth));
        QVERIFY(cam.start());
        // Built here and not through make_driver(), because the password varies by row while the
        // camera keeps kPassword. A vendor other than Hanwha and Fuji gets an Axis driver, so a
        // row for Hik would need a branch of its own.
        std::unique_ptr<NativePTZInterface> driver;
        if (vendor == Vendor::Hanwha)
            driver = std::make_unique<Hanwhaptz>("http", cam.host(), cam.port(), "admin", password, "1", "1", "1", false, false);
        else if (vendor == Vendor::Fuji)
            driver = std::make_unique<Fujiptz>("http", cam.host(), cam.port(), "admin", password, "1", "1", "1", false, false);
        else
            driver = std::make_unique<AxisPtz>("http", cam.host(), cam.port(), "admin", password, "1", "1", "1", false, false);
        QSignalSpy finished(driver.get(), &NativePTZInterface::send_request_finished);
        QSignalSpy messages(driver.get(), &NativePTZInterface::status_message);
        // Pan and zoom are both set so that the same call gives each vendor something to send;
        // Fuji's command depends on the zoom. The call returns 1 even with a wrong password, as
        // the refusal is known only when the camera answers.
        QCOMPARE(driver->do_PTZ("ContinuousMove", false, -1, -1, 1, 10, 0, 10, -1, -1), 1);
        QVERIFY(waitUntil([&] { return finished.size() >= 1; }, 8000));
        QCOMPARE(finished.first().first().toInt(), status);
        // Keeps only the messages with code -2, the failures, so other status messages do not
        // disturb the check. On failure the expected fault must be among them; on success there
        // must be none.
        QStringList faults;
        for (const QList<QVariant> &m : messages)
            if (m.at(0).toInt() == -2)
                faults << m.at(2).toString();
        if (status < 0)
            QVERIFY2(faults.contains(fault), qPrintable(faults.join(" | ")));
        else
            QCOMPARE(faults, QStringList());
        // The camera does not record a refused request as a command, so a wrong password leaves
        // the list empty.
        QCOMPARE(cam.commands().size(), status < 0 ? 0 : 1);
        if (status > 0)
            QCOMPARE(cam.requestLines().first(), QString("GET /xaccma.cgi?cmd=\"SetZoomControl\"&arg=\"10100\""));
    }

    // Whatever protocol a page names, a driver speaks only http and https:
    // a loopback listener never even sees a connection for another scheme.
    void drivers_speak_only_http_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::newRow("gopher") << "gopher";
        QTest::newRow("dict") << "dict";
        QTest::newRow("upper-case gopher") << "GOPHER";
    }
    void drivers_speak_only_http()
    {
        QFETCH(QString, scheme);
        // A real listening port makes the zero at the end mean something: a driver that tried the
        // scheme would be seen connecting, while with a closed port nobody could tell.
        SilentPeer listener;
        QVERIFY(listener.listen());
        Hanwhaptz driver(scheme, "127.0.0.1", QString::number(listener.port()), "admin", "s3cret", "1", "1", "1", true,
                         false);
        QSignalSpy finished(&driver, &NativePTZInterface::send_request_finished);
        QSignalSpy messages(&driver, &NativePTZInterface::status_message);
        driver.do_PTZ("ContinuousMove", false, -1, -1, 1, 10, 0, 0, -1, -1);
        QVERIFY(finished.wait(12000));
        // The request ends with -1 here, not with the -2 used when a camera refuses a command,
        // since no camera was reached. The status message still carries -2, so the two codes must
        // not be taken for the same value.
        QCOMPARE(finished.first().first().toInt(), -1);
        QCOMPARE(messages.first().at(0).toInt(), -2);
        QCOMPARE(listener.connectionCount(), 0);
    }
};

// The class uses Q_OBJECT inside a source file, so the moc output has to be included below, after
// the full class definition.
OSTREL_TEST(TestVendorDrivers)
#include "tst_vendor_drivers.moc"
