/*
 * Drives a Canvas with simulated mouse and wheel gestures and checks the camera commands that come
 * out. The first class hands the canvas a recording driver, so the gestures end up as entries in
 * its call list. The tests mostly wait on that list, because holds, clicks and repeated stops
 * leave some time after the mouse event. One test uses a real driver that talks to a fake camera
 * over HTTP, to see what happens when the canvas is deleted in the middle of a move. The second
 * class gives the canvas no driver, so the same gestures become requests to a web server.
 */
#include "canvas/Canvas.h"
#include "ptz/AxisPtz.h"
#include "ptz/PtzCtrlWeb.h"
#include "ptz/PtzJobWorker.h"
#include "support/FakePtzCamera.h"
#include "support/LogCapture.h"
#include "support/RecordingPtzDriver.h"
#include "support/TempHome.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"
#include "tests/canvas/CanvasDriving.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

using namespace canvas_driving;
using namespace ostrel::test;

namespace {

// A 640x360 canvas showing a 1280x720 camera, with the page's mouse events on.
void ready_for_control(Canvas &c, const QStringList &types = {"holdclic", "area", "rightclic", "zoom"})
{
    c.set_eventtypes(types);
    c.set_eventtype_enabled(true);
    // The widget is half the camera's size each way, so a widget point doubles on its way to the
    // camera: (420, 90) becomes (840, 180). The camera coordinates expected below rest on this
    // factor of two.
    show_picture(c, plain(QSize(640, 360), Qt::darkGray), QSize(640, 360), QSize(1280, 720));
}

// The tests hand the driver over and do not delete it themselves; they use the returned pointer
// only while the canvas lives. The name matters to some expectations, as the area test shows.
RecordingPtzDriver *with_driver(Canvas &c, const QString &name = QStringLiteral("RECORDER"))
{
    auto *driver = new RecordingPtzDriver(name);
    c.adopt_native_ptz(driver);
    // Connecting takes no argument and works on the driver the canvas already holds, so it follows
    // the adoption.
    c.connect_ptz_driver();
    return driver;
}

// A stop is a ContinuousMove whose three values are exactly zero. The separate
// STOP_PanTilt_ContinuousMove command that ends a wheel zoom does not count here.
bool is_stop(const PtzCall &call)
{
    return call.command == QLatin1String("ContinuousMove") && call.x == 0 && call.y == 0 && call.z == 0;
}

// Waits until the driver has had no call for `quiet_ms`, at most `bound_ms`.
bool settle(const RecordingPtzDriver &d, int quiet_ms = 600, int bound_ms = 6000)
{
    // Two clocks run: t bounds the whole wait, and quiet restarts whenever the number of calls
    // changes. Calls coming every 250 ms would keep restarting a quiet time of 600 ms, so the wait
    // would give up after 6000 ms and return false.
    QElapsedTimer t;
    t.start();
    int seen = int(d.calls().size());
    QElapsedTimer quiet;
    quiet.start();
    while (t.elapsed() < bound_ms) {
        // qWait runs the event loop; a plain sleep would keep the canvas timers from firing.
        QTest::qWait(20);
        if (d.calls().size() != seen) {
            seen = int(d.calls().size());
            quiet.restart();
        } else if (quiet.elapsed() >= quiet_ms) {
            return true;
        }
    }
    return false;
}

// Counts by the command's name alone, so a stop sent as a zero ContinuousMove is counted as a
// ContinuousMove too.
int count_of(const RecordingPtzDriver &d, const QString &command)
{
    int n = 0;
    for (const PtzCall &c : d.calls())
        n += c.command == command;
    return n;
}

} // namespace

class TestCanvasDirectPtz : public QObject
{
    Q_OBJECT
private slots:
    void holdSendsItsVectorAndEndsWithAStop_data()
    {
        QTest::addColumn<QPointF>("at");
        QTest::addColumn<QPoint>("vector");
        // Vectors are signed from the picture's centre at (320, 180): right is positive x and up
        // is positive y, although widget y grows downwards. (326, 182) lies in the centre circle
        // and gives no movement, while (345, 180), 25 pixels out, already gives 7.
        QTest::newRow("centre circle") << QPointF(326, 182) << QPoint(0, 0);
        QTest::newRow("right") << QPointF(420, 180) << QPoint(28, 0);
        QTest::newRow("up") << QPointF(320, 100) << QPoint(0, 22);
        QTest::newRow("just right of the circle") << QPointF(345, 180) << QPoint(7, 0);
    }
    void holdSendsItsVectorAndEndsWithAStop()
    {
        QFETCH(QPointF, at);
        QFETCH(QPoint, vector);
        Canvas c;
        ready_for_control(c);
        RecordingPtzDriver *d = with_driver(c);
        c.grab(); // the centre circle is laid out by the paint
        press(c, at);
        QVERIFY(waitUntil([&] { return count_of(*d, "ContinuousMove") >= 1; }, 3000));
        // Taken as a copy, because the recorder's list goes on growing until the repeats are over.
        const PtzCall first = d->calls().first();
        QCOMPARE(QPoint(int(first.x), int(first.y)), vector);
        // The driver is given the camera's size, not the 640x360 of the widget.
        QCOMPARE(first.width, 1280);
        QCOMPARE(first.height, 720);
        QVERIFY(c.is_hold_drawing());
        release(c, at);
        // The repeats are spread over time, so the count of stops is final only once the driver
        // has gone quiet.
        QVERIFY(settle(*d));
        QVERIFY(is_stop(d->calls().last()));
        // One stop at the release and ten repeats.
        int stops = 0;
        // The first call is left out because the centre circle's own vector is (0, 0), which could
        // pass for a stop and make the total 12 instead of 11.
        for (const PtzCall &call : d->calls())
            stops += is_stop(call) && call.at_ms >= first.at_ms && &call != &d->calls().first();
        QCOMPARE(stops, 11);
    }

    void staleRepeatsNeverStopANewerHold()
    {
        Canvas c;
        ready_for_control(c);
        RecordingPtzDriver *d = with_driver(c);
        c.grab();
        press(c, QPointF(420, 180));
        QVERIFY(waitUntil([&] { return !d->calls().isEmpty(); }, 3000));
        release(c, QPointF(420, 180));
        // The first stop leaves within the release itself, so it is checked without waiting; its
        // repeats are still to come.
        QVERIFY(is_stop(d->calls().last()));
        // A new hold at once, while the first stop's repeats are still due.
        press(c, QPointF(320, 100));
        // A y of 22 marks the upward hold; the first hold's vector is (28, 0), so its calls cannot
        // end this wait.
        QVERIFY(waitUntil([&] { return !d->calls().isEmpty() && d->calls().last().y == 22; }, 3000));
        // Counting starts at the new hold's vector: a repeat of the old stop that came before it
        // did not interrupt anything.
        const int vector_at = int(d->calls().size()) - 1;
        // The older stop's repeats are due within a few hundred ms: none may
        // come within a bound well past them.
        const auto stopped_since = [&] {
            for (int i = vector_at; i < d->calls().size(); ++i)
                if (is_stop(d->calls().at(i)))
                    return true;
            return false;
        };
        // Here a true result from waitUntil is the failure: a stop turned up before the 1500 ms
        // ran out.
        QVERIFY2(!waitUntil(stopped_since, 1500), "a repeat of the older stop ended the newer hold");
        QVERIFY(c.get_hold_timer()->isActive());
        release(c, QPointF(320, 100));
        QVERIFY(settle(*d));
        QVERIFY(is_stop(d->calls().last()));
    }

    void areaIsSentByCornerOrCentre_data()
    {
        QTest::addColumn<QString>("driver");
        QTest::addColumn<QPoint>("sent");
        QTest::newRow("Hanwha: corner") << "HANWHA" << QPoint(200, 200);
        QTest::newRow("Hikvision: corner") << "HIK PTZ" << QPoint(200, 200);
        // The 100x60 drag from (100, 100) doubles to a 200x120 area with its corner at (200, 200).
        // The centre is (299, 259) and not (300, 260) because the last pixel is corner + size - 1:
        // (200 + 399) / 2 = 299 and (200 + 319) / 2 = 259 in whole numbers.
        QTest::newRow("Axis: centre") << "AXIS" << QPoint(299, 259);
    }
    void areaIsSentByCornerOrCentre()
    {
        QFETCH(QString, driver);
        QFETCH(QPoint, sent);
        Canvas c;
        ready_for_control(c);
        RecordingPtzDriver *d = with_driver(c, driver);
        c.grab();
        press(c, QPointF(100, 100));
        move(c, QPointF(150, 150));
        move(c, QPointF(200, 160));
        QVERIFY(c.is_area_drawing());
        release(c, QPointF(200, 160));
        QVERIFY(waitUntil([&] { return count_of(*d, "area") == 1; }, 2000));
        PtzCall area;
        // The wait above ended on a count of one, so this picks out the only area call, whatever
        // other calls stand around it.
        for (const PtzCall &call : d->calls())
            if (call.command == QLatin1String("area"))
                area = call;
        QCOMPARE(QPoint(int(area.x), int(area.y)), sent);
        QCOMPARE(area.area_width, 200);
        QCOMPARE(area.area_height, 120);
        // 600 is 100 times 720 / 120 = 6, the smaller of the two ratios. The width's 1280 / 200 =
        // 6.4 would give 640, too close a zoom for the area's full height.
        QCOMPARE(int(area.z), 600);
        QVERIFY(!c.is_area_drawing());
    }

    void clickIsSentLaterAndADoubleClickDropsIt()
    {
        Canvas c;
        ready_for_control(c);
        RecordingPtzDriver *d = with_driver(c);
        c.grab();
        press(c, QPointF(420, 90));
        release(c, QPointF(420, 90));
        // Nothing has gone out right after the release: the click is held back for a moment, in
        // which a double click can still replace it.
        QCOMPARE(count_of(*d, "clic"), 0);
        QVERIFY(waitUntil([&] { return count_of(*d, "clic") == 1; }, 2000));
        const PtzCall click = d->calls().last();
        QCOMPARE(QPointF(click.x, click.y), QPointF(840, 180));
        press(c, QPointF(420, 90));
        release(c, QPointF(420, 90));
        // The double click comes while the second click is still pending, so that one must be
        // dropped and the count stays at the one from before.
        double_click(c, QPointF(420, 90));
        // A click would come 150 ms after its release.
        QVERIFY(!waitUntil([&] { return count_of(*d, "clic") > 1; }, 1000));
        QCOMPARE(count_of(*d, "clic"), 1);
    }

    void rightClickAndTheWheelGate()
    {
        Canvas c;
        ready_for_control(c);
        // The two speeds differ, so the value sent shows which one was used: 0.5 gives 50, where
        // 1.0 would give 100.
        c.set_ptz_speeds(1.0, 0.5);
        RecordingPtzDriver *d = with_driver(c);
        c.grab();
        press(c, QPointF(420, 90), Qt::RightButton);
        // The right click is sent within the press itself, with no release and no wait.
        QCOMPARE(d->calls().last().command, QStringLiteral("right_clic"));
        // Emptied so that the wheel's call is the first and only entry checked next.
        d->clear();
        wheel(c, QPointF(420, 90), 120);
        QTest::qWait(200);
        // This step comes while the first one's zoom is still running, so the gate is closed and
        // no call is added.
        wheel(c, QPointF(420, 90), 120);
        QCOMPARE(d->calls().size(), 1);
        QVERIFY(d->calls().first().zoom_only);
        QCOMPARE(d->calls().first().z, 50.0f);
        QVERIFY(waitUntil([&] { return count_of(*d, "STOP_PanTilt_ContinuousMove") == 1; }, 3000));
        QCOMPARE(d->calls().last().command, QStringLiteral("STOP_PanTilt_ContinuousMove"));
        // Both times are the recorder's own, so the polling of waitUntil does not lengthen the
        // measured gap between zoom and stop.
        QVERIFY(d->calls().last().at_ms - d->calls().first().at_ms >= 700);
        // The gate opened again: a step down zooms out.
        wheel(c, QPointF(420, 90), -120);
        QCOMPARE(d->calls().last().z, -50.0f);
    }

    void holdArrowAndAreaAreDrawn()
    {
        Canvas c;
        ready_for_control(c);
        with_driver(c);
        c.grab();
        press(c, QPointF(100, 180));
        QVERIFY(waitUntil([&] { return c.is_hold_drawing(); }, 3000));
        QImage shown = c.grab().toImage();
        int red = 0;
        // The row through the centre is read from just right of the pressed point to 40 pixels
        // short of the centre. More than 60 of these 160 pixels must be red; the dark grey
        // picture, with equal red and green, cannot count.
        for (int x = 120; x < 280; ++x) {
            const QColor p = shown.pixelColor(x, 180);
            red += p.red() > 150 && p.green() < 100;
        }
        QVERIFY2(red > 60, qPrintable(QString::number(red)));
        release(c, QPointF(100, 180));
        QVERIFY(!c.is_hold_drawing());
        // An area being dragged shows as a green outline.
        QVERIFY(waitUntil([&] { return !c.get_hold_timer()->isActive(); }, 3000));
        press(c, QPointF(400, 60));
        move(c, QPointF(450, 100));
        move(c, QPointF(560, 160));
        QVERIFY(c.is_area_drawing());
        shown = c.grab().toImage();
        int green = 0;
        const QRect area = c.get_ptz_area_rect();
        // The top edge is read from 5 pixels inside each corner. A third of the width is enough,
        // so a dashed outline passes as well.
        for (int x = area.left() + 5; x < area.right() - 5; ++x) {
            const QColor p = shown.pixelColor(x, area.top());
            green += p.green() > 150 && p.red() < 100;
        }
        QVERIFY2(green > area.width() / 3, qPrintable(QString::number(green)));
        release(c, QPointF(560, 160));
    }

    void gesturesWaitForAKnownPictureSize()
    {
        Canvas c;
        c.set_eventtypes({"holdclic", "area"});
        c.set_eventtype_enabled(true);
        RecordingPtzDriver *d = with_driver(c);
        show_picture(c, plain(QSize(640, 360), Qt::darkGray), QSize(640, 360));
        // Taken away after show_picture, so there is a picture on screen while the camera's size
        // is unknown.
        c.setup_codecSize(-1, -1);
        press(c, QPointF(420, 180));
        QVERIFY(!c.get_hold_timer()->isActive());
        release(c, QPointF(420, 180));
        // A click would go 150 ms after the release, a hold every 250 ms:
        // none comes within a bound several times longer.
        QVERIFY2(!waitUntil([&] { return !d->calls().isEmpty(); }, 1500),
                 qPrintable(d->calls().isEmpty() ? QString() : d->calls().first().command));
        // Once the size is known, the same gesture does reach the driver.
        c.setup_codecSize(1280, 720);
        press(c, QPointF(420, 180));
        release(c, QPointF(420, 180));
        QVERIFY(waitUntil([&] { return !d->calls().isEmpty(); }, 3000));
    }

    // The page moves the camera and closes the video while the camera is
    // still busy with the move: the canvas goes at once, and the camera
    // gets the stop all the same.
    void closingTheVideoMidMoveStillStopsTheCamera_data()
    {
        QTest::addColumn<FakePtzCamera::Vendor>("vendor");
        QTest::addColumn<QString>("stopLine");
        QTest::addColumn<QByteArray>("stopBody");
        // Each row gives the exact request that stops this kind of camera. For hik the zeros
        // travel in the body; the other two carry the stop in the address and send an empty body.
        QTest::newRow("axis") << FakePtzCamera::Vendor::Axis
            << "GET /axis-cgi/com/ptz.cgi?continuouspantiltmove=0,0&continuouszoommove=0&camera=1" << QByteArray();
        QTest::newRow("hanwha") << FakePtzCamera::Vendor::Hanwha
            << "GET /stw-cgi/ptzcontrol.cgi?msubmenu=stop&action=control&OperationType=All&Channel=1" << QByteArray();
        QTest::newRow("hik") << FakePtzCamera::Vendor::Hik << "PUT /ISAPI/PTZCtrl/channels/1/continuous"
            << QByteArray("<PTZData><pan>0</pan><tilt>0</tilt><zoom>0</zoom></PTZData>");
    }
    void closingTheVideoMidMoveStillStopsTheCamera()
    {
        QFETCH(FakePtzCamera::Vendor, vendor);
        QFETCH(QString, stopLine);
        QFETCH(QByteArray, stopBody);
        FakePtzCamera cam(vendor);
        QVERIFY(cam.start());
        auto *c = new Canvas;
        ready_for_control(*c);
        c->set_native_ptz(vendor == FakePtzCamera::Vendor::Axis ? "axis" : vendor == FakePtzCamera::Vendor::Hik ? "hik" : "hanwha",
                          "http", cam.host(), cam.port(), "admin", "s3cret", 1, 1, "1");
        QVERIFY(c->get_native_ptz());
        c->connect_ptz_driver();
        // The cast gives null for the other two drivers, and the wait below then passes at once.
        // For Axis the probe has to be over before the commands are cleared, or its requests could
        // be counted with the move.
        auto *axis = qobject_cast<AxisPtz *>(c->get_native_ptz());
        QVERIFY(waitUntil([&] { return !axis || axis->is_probe_done(); }, 10000));
        QVERIFY(waitUntil([&] { return c->get_native_ptz()->is_request_finished(); }, 10000));
        cam.clearCommands();
        // The move's answer is held almost as long as the worker lets a move
        // run once its driver goes (half of what the stops are given), so it
        // is answered, not cut; a deletion that waited for it would last
        // nearly that long. The stop after it is answered at once.
        const int kHeldMs = int(PtzJobWorker::kTeardownStopMs) / 2 - 100;
        cam.setReplyDelay(kHeldMs);
        c->pluginptz("20,0,0", "relative", "1");
        QVERIFY(cam.waitForCommands(1));
        // Lifted only once the move has arrived, so the delay holds the move's answer and not the
        // stop's.
        cam.setReplyDelay(0);
        QElapsedTimer held;
        held.start();
        // After this the test uses only the camera. The canvas and its timers are gone, so the
        // stop has to be sent by the deletion or by what outlives it.
        delete c;
        // If kTeardownStopMs were 3000, the answer would be held for 1400 ms and the limit here
        // would be 933 ms, so a deletion that waited for the answer would fail.
        QVERIFY2(held.elapsed() < kHeldMs * 2 / 3, qPrintable(QString::number(held.elapsed())));
        QVERIFY(waitUntil([&] { return cam.commands().size() >= 2; }, int(PtzJobWorker::kTeardownStopMs) + 1000));
        QCOMPARE(cam.requestLines().size(), 2);
        QCOMPARE(cam.requestLines().last(), stopLine);
        QCOMPARE(cam.commands().last().body, stopBody);
    }

    void statusLine_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<bool>("ptzOff");
        QTest::newRow("starting") << 1 << "starting" << "starting" << "HANWHA ptz ctrl : starting ..."
                                  << QColor(0, 255, 0) << false;
        QTest::newRow("on") << 1 << "ON" << "continuousmove" << "[OK] HANWHA ptz ctrl : ON (continuousmove)"
                            << QColor(0, 255, 0) << false;
        QTest::newRow("warning") << 0 << "focus" << "not supported" << "[WARNING] HANWHA ptz ctrl : ON (command focus not supported)"
                                 << QColor(255, 165, 0) << false;
        QTest::newRow("command failed") << -2 << "area" << "timeout" << "[ERROR] HANWHA ptz ctrl : timeout"
                                        << QColor(255, 0, 0) << false;
        // Status 0 is only a warning for focus, but with Init and this fault it turns control off,
        // so the number alone does not decide. Likewise -2 leaves control on and -99 ends it.
        QTest::newRow("no-ptz turns it off") << 0 << "Init" << "no-ptz node"
                                             << "[ERROR] HANWHA ptz ctrl : OFF (no-ptz node)" << QColor(255, 0, 0)
                                             << true;
        QTest::newRow("unreachable shows the off text") << -99 << "Init" << "unreachable"
                                                        << "[ERROR] HANWHA ptz ctrl : OFF (unreachable)"
                                                        << QColor(255, 0, 0) << true;
    }
    void statusLine()
    {
        QFETCH(int, status);
        QFETCH(QString, command);
        QFETCH(QString, fault);
        QFETCH(QString, text);
        QFETCH(QColor, colour);
        QFETCH(bool, ptzOff);
        Canvas c;
        ready_for_control(c);
        RecordingPtzDriver *d = with_driver(c, QStringLiteral("HANWHA"));
        d->report(status, command, fault);
        QCOMPARE(c.get_ptz_status_text(), text);
        QCOMPARE(c.get_ptz_status_colour(), colour);
        QCOMPARE(c.is_direct_ptz_usable(), !ptzOff);
        // Losing direct control also switches off the page's mouse events; a warning or a failed
        // command leaves both on.
        QCOMPARE(c.get_eventtype_enabled(), !ptzOff);
        // Drawn in its colour over the picture, below the information line.
        const QImage shown = c.grab().toImage();
        // The search covers 32 rows by 400 columns, starting two text sizes and 14 pixels down.
        // The tolerance of 60 lets the softened edges of the letters count too.
        const int top = 2 * c.get_text_overlay_size() + 14;
        int coloured = 0;
        for (int y = top; y < top + 32; ++y)
            for (int x = 0; x < 400; ++x)
                coloured += near(shown.pixelColor(x, y), colour, 60);
        QVERIFY2(coloured > 20, qPrintable(QString::number(coloured)));
    }
};
OSTREL_TEST(TestCanvasDirectPtz)

class TestCanvasServerPtz : public QObject
{
    Q_OBJECT
private:
    TempHome *home = nullptr;
private slots:
    // Qt Test calls init before and cleanup after each test function, so the home is replaced even
    // when a test fails early.
    void init() { home = new TempHome; }
    void cleanup()
    {
        delete home;
        home = nullptr;
    }

    void gesturesReachTheServerAndEndWithTheRelease()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.onPrefix("GET", "/bin/ptz", HttpReply::ok("ok"));
        Canvas c;
        // No driver is set on this canvas, so its gestures go to this address, which already has a
        // query of its own.
        c.set_eventurl(server.urlString("/bin/ptz.php?cam=3"));
        c.set_session_id(QStringLiteral("s1"));
        ready_for_control(c);
        press(c, QPointF(420, 180));
        QVERIFY(server.waitForRequests(1, 3000));
        // The server gets the pressed point in camera pixels, (420, 180) doubled, and not the
        // vector (28, 0) that a direct driver gets for the same press.
        QVERIFY(server.lastRequest().query.contains(QLatin1String("holdclic=840,360")));
        release(c, QPointF(420, 180));
        // The stop and its repeats; the last request is a release.
        QVERIFY(waitUntil([&] { return server.requestCount() >= 3; }, 5000));
        // Lets the stop's repeats run out before the requests are counted; a late one would be
        // taken for the right click's request.
        QTest::qWait(1200);
        QVERIFY(waitUntil([&] { return c.get_web_ptz()->is_can_send(); }, 3000));
        QVERIFY(server.lastRequest().query.contains(QLatin1String("releaseclic=0,0")));
        const int before = server.requestCount();
        press(c, QPointF(100, 50), Qt::RightButton);
        QVERIFY(server.waitForRequests(before + 1, 3000));
        QVERIFY(server.lastRequest().query.contains(QLatin1String("rightclic=1")));
        // The wheel step waits until the requester can send again, so it does not meet the right
        // click's request still open.
        QVERIFY(waitUntil([&] { return c.get_web_ptz()->is_can_send(); }, 3000));
        wheel(c, QPointF(100, 50), -120);
        QVERIFY(server.waitForRequests(before + 2, 3000));
        // A step down reaches the server as zoom=0,1, where a direct driver gets a negative z.
        QVERIFY(server.lastRequest().query.contains(QLatin1String("zoom=0,1")));
    }
};
OSTREL_TEST(TestCanvasServerPtz)

#include "tst_canvas_ptz.moc"
