/*
 * Drives a real AxisPtz against a fake Axis camera and checks both sides: the requests the camera
 * received and the status messages the driver emitted. A test sets up the camera's replies, makes
 * the driver, waits until it is settled, gives it a move or preset, then compares request lines or
 * JSON bodies with the expected text. Replies set by hand must be in place before the driver is
 * made, since its probe starts talking by itself. The JSON reply parser is checked on its own,
 * without a camera.
 */
#include "ptz/AxisPtz.h"

#include "support/FakePtzCamera.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>

using namespace ostrel::test;

namespace {

// The optics interface takes JSON by POST on this path, while moves and the position query go by
// GET to ptz.cgi. The probe asks here first and turns to ptz.cgi second.
const QString kOptics = QStringLiteral("/axis-cgi/opticscontrol.cgi");
const QString kPtz = QStringLiteral("/axis-cgi/com/ptz.cgi");

// The member order matters: members are destroyed in reverse, so the spy goes first, then the
// driver, and the camera last, after the driver that talks to it.
struct Rig
{
    FakePtzCamera cam;
    std::unique_ptr<AxisPtz> driver;
    std::unique_ptr<QSignalSpy> messages;

    // Only sets the camera up. Nothing listens and no driver exists yet, so a test can still
    // script replies before the first request.
    explicit Rig(const FakePtzCamera::Options &options = FakePtzCamera::Options())
        : cam(FakePtzCamera::Vendor::Axis, options)
    {
    }
    // Returns false when the camera cannot listen, and then driver and messages stay null. With
    // probe false the driver sends no capability requests, so a test can count its commands from
    // zero.
    bool start(bool probe = true)
    {
        if (!cam.start())
            return false;
        // The spy is attached before control returns to the event loop, so messages the driver
        // emits from later events are all recorded.
        driver = std::make_unique<AxisPtz>("http", cam.host(), cam.port(), "admin", "s3cret", "1", "1", "1", probe, false);
        messages = std::make_unique<QSignalSpy>(driver.get(), &NativePTZInterface::status_message);
        return true;
    }
    // True once the driver is ready with no request outstanding. One such moment is enough, so a
    // test that depends on a later read has to wait for that read as well.
    bool settled()
    {
        return waitUntil([&] { return driver->is_ready() && driver->is_request_finished(); }, 15000);
    }
    // status|command|fault of every status message.
    QStringList statuses() const
    {
        QStringList out;
        // The command and fault go in through one two-argument arg() call, so a percent sign and
        // digit inside the command are not taken for the next placeholder. An entry reads for
        // example "-1|Capabilities|no PTZ/optics".
        for (const QList<QVariant> &m : *messages)
            out << QString("%1|%2|%3").arg(m.at(0).toInt()).arg(m.at(1).toString(), m.at(2).toString());
        return out;
    }
};

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot of the same name without that ending.
class TestAxisDriver : public QObject
{
    Q_OBJECT
private slots:
    // The two-step probe ends in a known state whatever the camera answers,
    // and the stop parked meanwhile is then sent or refused: never kept.
    void the_probe_always_ends_data()
    {
        // Replies by kind, taken in order, one per request.
        QTest::addColumn<QStringList>("opticsReplies");
        QTest::addColumn<QStringList>("positionReplies");
        // An empty string here means the probe must end with no supported commands, and the parked
        // stop must then be refused rather than sent.
        QTest::addColumn<QString>("supported");
        QTest::addColumn<QString>("announced");
        const QString ptzItems = "clic, area, joystick, presets";
        const QString none = "-1|Capabilities|no PTZ/optics";
        // The optics request gets a 404, the position query then gets pan and tilt values, and the
        // camera ends up with the ptz.cgi command set.
        QTest::newRow("404 page, then ptz.cgi") << QStringList{"404"} << QStringList{"position"} << ptzItems
            << "1|Capabilities|" + ptzItems;
        QTest::newRow("error json, then ptz.cgi") << QStringList{"error json"} << QStringList{"position"} << ptzItems
            << "1|Capabilities|" + ptzItems;
        // This refusal comes with status 200, so only the text of the body can tell it from a
        // position.
        QTest::newRow("position says Error") << QStringList{"404"} << QStringList{"error text"} << "" << none;
        QTest::newRow("auth page answered once more") << QStringList{"401", "404"} << QStringList{"position"}
            << ptzItems << "1|Capabilities|" + ptzItems;
        QTest::newRow("auth page twice") << QStringList{"401", "401"} << QStringList{} << "" << none;
        QTest::newRow("empty optics twice") << QStringList{"empty", "empty"} << QStringList{} << "" << none;
        // A connection cut without a reply moves straight on to ptz.cgi, unlike the empty 200
        // reply in the row above, which is asked for a second time.
        QTest::newRow("cut optics") << QStringList{"cut"} << QStringList{"position"} << ptzItems
            << "1|Capabilities|" + ptzItems;
        QTest::newRow("html position twice") << QStringList{"404"} << QStringList{"html", "html"} << "" << none;
        QTest::newRow("empty position twice") << QStringList{"404"} << QStringList{"empty", "empty"} << "" << none;
        QTest::newRow("empty position once") << QStringList{"404"} << QStringList{"empty", "position"} << ptzItems
            << "1|Capabilities|" + ptzItems;
    }
    void the_probe_always_ends()
    {
        QFETCH(QStringList, opticsReplies);
        QFETCH(QStringList, positionReplies);
        QFETCH(QString, supported);
        QFETCH(QString, announced);
        // Turns a row's word into a reply. A word not listed, "empty" among them, falls through to
        // a 200 without a body.
        const auto reply_of = [](const QString &kind) {
            if (kind == "404")
                return HttpReply::html(FakePtzCamera::axisNotFoundPage(), 404);
            if (kind == "401")
                return HttpReply::html(FakePtzCamera::axisUnauthorizedPage(), 401);
            if (kind == "error json")
                return HttpReply::json(R"({"apiVersion":"1.2","error":{"code":1100,"message":"Internal error"}})");
            if (kind == "position")
                return HttpReply::ok("pan=0\r\ntilt=0\r\n");
            if (kind == "error text")
                return HttpReply::ok("Error: no PTZ driver installed");
            if (kind == "html")
                return HttpReply::html("<html><body>Server error</body></html>", 500);
            if (kind == "cut") {
                HttpReply r = HttpReply::ok("x");
                // Zero bytes are let through before the connection closes, so the driver sees a
                // failed transfer and not an empty reply.
                r.closeAfterBytes = 0;
                return r;
            }
            return HttpReply::withStatus(200);
        };
        // The lock and both lists are declared before the rig, so they outlive the server whose
        // handlers use them by reference.
        QMutex lock;
        QStringList optics = opticsReplies, positions = positionReplies;
        Rig rig;
        QVERIFY(rig.cam.server().listen());
        rig.cam.server().onHandler("POST", kOptics, [&](const HttpRequest &) {
            QMutexLocker l(&lock);
            // A list that has run out answers 404 here and an empty body for the position, so a
            // request beyond the row's script cannot turn a failure into a success.
            return reply_of(optics.isEmpty() ? QString("404") : optics.takeFirst());
        });
        rig.cam.server().onHandler("GET", kPtz, [&](const HttpRequest &r) {
            QMutexLocker l(&lock);
            if (r.queryValue("query") == "position")
                return reply_of(positions.isEmpty() ? QString("empty") : positions.takeFirst());
            // Any other ptz.cgi request, such as the stop, gets 204 and takes nothing from the
            // position list.
            return HttpReply::withStatus(204);
        });
        rig.driver = std::make_unique<AxisPtz>("http", rig.cam.host(), rig.cam.port(), "admin", "s3cret", "1", "1", "1",
                                               true, false);
        rig.messages = std::make_unique<QSignalSpy>(rig.driver.get(), &NativePTZInterface::status_message);
        // A stop given before anything is known waits for the probe.
        QCOMPARE(rig.driver->do_PTZ("ContinuousMove", false, -1, -1, 2, 0, 0, 0, -1, -1), 1);
        QVERIFY(rig.settled());
        QVERIFY(rig.driver->is_probe_done());
        QCOMPARE(rig.driver->get_supported_commands(), supported);
        QVERIFY2(rig.statuses().contains(announced), qPrintable(rig.statuses().join(" ; ")));
        // Camera 2 comes from the fifth argument of do_PTZ above, not from the driver's
        // constructor, which was given "1".
        const QString stop = "GET /axis-cgi/com/ptz.cgi?continuouspantiltmove=0,0&continuouszoommove=0&camera=2";
        if (supported.isEmpty()) {
            QVERIFY(waitUntil([&] { return rig.statuses().contains("-2|ContinuousMove|AXIS: PTZ not supported on this camera"); }, 3000));
        } else {
            QVERIFY(waitUntil([&] {
                const QList<HttpRequest> all = rig.cam.server().requests();
                return !all.isEmpty() && FakePtzCamera::requestLine(all.last()) == stop;
            }, 5000));
        }
        // Bounded: at most one retry per step, and nothing goes on afterwards.
        const int count = rig.cam.server().requestCount();
        // The worst case is two optics requests, two position queries and the stop: 2 + 2 + 1 = 5.
        QVERIFY2(count <= 5, qPrintable(QString::number(count)));
        // Here waitUntil is meant to run out: half a second must pass without a further request.
        QVERIFY(!waitUntil([&] { return rig.cam.server().requestCount() > count; }, 500));
        rig.driver.reset();
    }

    // A camera with optics only: zoom commands become magnification steps,
    // sent as compact JSON and read back; pan and tilt are refused.
    void optics_steps_are_compact_json()
    {
        FakePtzCamera::Options options;
        options.axisOptics = true;
        options.axisPtzCgi = false;
        options.auth = FakePtzCamera::Auth::Digest;
        Rig rig(options);
        QVERIFY(rig.start());
        QVERIFY(rig.settled());
        // Bodies are compared byte for byte, so the order of the keys and the absence of spaces
        // both count.
        const QByteArray optics(R"({"apiVersion":"1.2","context":"ostrel","method":"getOptics"})");
        // The capabilities' answer sets the maximum; the optics are read after
        // it, so the probe is over once that request was answered too.
        const auto optics_read = [&] {
            const QList<HttpRequest> sent = rig.cam.commands();
            return std::any_of(sent.begin(), sent.end(), [&](const HttpRequest &r) { return r.body == optics; });
        };
        QVERIFY(waitUntil([&] {
            return rig.driver->maximum_magnification() == 6.0 && optics_read() && rig.driver->is_request_finished();
        }, 8000));
        QCOMPARE(rig.driver->get_supported_commands(), QString("opticszoom"));
        // The first message must already announce the optics, so no failed attempt may be reported
        // before it.
        QCOMPARE(rig.statuses().first(), QString("1|Capabilities|AXIS capabilities: OPTICS (zoom)"));
        // The probe opens with the capabilities and reads the optics later; what
        // goes between and after (a capabilities request sent again when the
        // first answer was slow) depends on how soon the camera answered.
        const QList<HttpRequest> probe = rig.cam.commands();
        QVERIFY2(probe.size() >= 2, qPrintable(QString::number(probe.size())));
        QCOMPARE(probe.at(0).body, QByteArray(R"({"apiVersion":"1.2","context":"ostrel","method":"getCapabilities"})"));
        QVERIFY(std::any_of(probe.begin() + 1, probe.end(), [&](const HttpRequest &r) { return r.body == optics; }));
        QCOMPARE(probe.at(0).header("content-type"), QByteArray("application/json"));
        QCOMPARE(probe.at(0).header("accept"), QByteArray("application/json"));
        QCOMPARE(probe.at(0).header("user-agent"), QByteArray("Ostrel"));
        // Accept and User-Agent follow the content type, in that order.
        QVERIFY(probe.at(0).rawHead.indexOf("Content-Type:") < probe.at(0).rawHead.indexOf("Accept:"));
        // The raw head is searched because the order of headers shows only there. A missing header
        // would give -1, but the three checks above already proved all of them present.
        QVERIFY(probe.at(0).rawHead.indexOf("Accept:") < probe.at(0).rawHead.indexOf("User-Agent:"));

        // From here the list holds only what the zoom causes, which the indexes 0 and 1 and the
        // final count of 2 rely on.
        rig.cam.clearCommands();
        // Maximum 6: a step of (6 - 1) x 0.02 = 0.1 per full speed.
        QCOMPARE(rig.driver->do_PTZ("ContinuousMove", true, -1, -1, 1, 0, 0, 100, -1, -1), 1);
        QVERIFY(rig.cam.waitForCommands(2));
        QVERIFY(waitUntil([&] { return rig.driver->is_request_finished(); }, 8000));
        // The camera starts at 1, so the new value is 1 + 0.1 = 1.1. The driver sends the absolute
        // magnification, not the step.
        QCOMPARE(rig.cam.commands().at(0).body,
                 QByteArray(R"({"apiVersion":"1.2","context":"ostrel","method":"setMagnification","params":{"optics":[{"magnification":1.1,"opticsId":"0"}]}})"));
        QCOMPARE(rig.cam.commands().at(1).body, QByteArray(R"({"apiVersion":"1.2","context":"ostrel","method":"getOptics"})"));
        QCOMPARE(rig.cam.axisMagnification(), 1.1);
        // A zoom of 0 has no step and no stop.
        QCOMPARE(rig.driver->do_PTZ("ContinuousMove", true, -1, -1, 1, 0, 0, 0, -1, -1), 1);
        // The refusal is immediate: -1 is returned and the status is emitted within the call, so
        // no wait is needed before looking for it.
        QCOMPARE(rig.driver->do_PTZ("PanTilt_ContinuousMove", false, -1, -1, 1, 10, 0, 0, -1, -1), -1);
        QVERIFY(rig.statuses().contains("-2|PanTilt_ContinuousMove|AXIS: PTZ not supported on this camera"));
        // Still the two requests of the first zoom: neither the zero zoom nor the refused pan
        // added one.
        QCOMPARE(rig.cam.commands().size(), 2);
    }

    // The step at full speed is (maximum - 1) x 0.02 but at least 0.05, or 0.2 when no maximum is
    // known. It is scaled by z / 100, and the result is kept between 1 and a known maximum.
    void magnification_steps_data()
    {
        QTest::addColumn<double>("maximum");
        QTest::addColumn<double>("current");
        QTest::addColumn<float>("z");
        QTest::addColumn<double>("expected");
        QTest::newRow("no maximum known") << 0.0 << 1.0 << 100.0f << 1.2;
        // The full step is (6 - 1) x 0.02 = 0.1, half of it backwards is -0.05, and 3.0 becomes
        // 2.95.
        QTest::newRow("maximum 6 from 3 backwards") << 6.0 << 3.0 << -50.0f << 2.95;
        // (2 - 1) x 0.02 = 0.02 lies under the floor, so 0.05 is used and 1.5 becomes 1.55.
        QTest::newRow("floor step for maximum 2") << 2.0 << 1.5 << 100.0f << 1.55;
        QTest::newRow("at the maximum stays there") << 2.0 << 2.0 << 100.0f << 2.0;
        QTest::newRow("never below 1") << 6.0 << 1.0 << -100.0f << 1.0;
    }
    void magnification_steps()
    {
        QFETCH(double, maximum);
        QFETCH(double, current);
        QFETCH(float, z);
        QFETCH(double, expected);
        FakePtzCamera::Options options;
        options.axisOptics = true;
        options.axisMaxMagnification = maximum;
        Rig rig(options);
        QVERIFY(rig.start());
        QVERIFY(rig.settled());
        // Probe, maximum and current magnification read.
        QVERIFY(rig.cam.waitForCommands(3));
        QVERIFY(waitUntil([&] { return rig.driver->is_request_finished(); }, 8000));
        spin(50);
        QCOMPARE(rig.driver->maximum_magnification(), maximum);
        if (current != 1.0) {
            // Walk to the starting value through the camera.
            const double step = maximum > 1 ? std::max(0.05, (maximum - 1) * 0.02) : 0.2;
            // The small margin absorbs rounding from repeated additions. Going from 1 to 3 takes
            // 20 steps of 0.1, and a sum a hair under 3 would otherwise cause one step too many.
            while (rig.driver->magnification() < current - 1e-9) {
                rig.driver->do_PTZ("zoomtele", true, -1, -1, 1, 0, 0, 100, -1, -1);
                QVERIFY(waitUntil([&] { return rig.driver->is_request_finished(); }, 8000));
                spin(30);
            }
            QVERIFY(qAbs(rig.driver->magnification() - current) < step / 2);
        }
        rig.cam.clearCommands();
        // The sign of z decides the direction, not the command's name: the rows with a negative z
        // zoom out through "zoomtele" too.
        rig.driver->do_PTZ("zoomtele", true, -1, -1, 1, 0, 0, z, -1, -1);
        QVERIFY(rig.cam.waitForCommands(1));
        const QJsonObject sent = QJsonDocument::fromJson(rig.cam.commands().first().body).object();
        QCOMPARE(sent.value("method").toString(), QString("setMagnification"));
        const double value = sent.value("params").toObject().value("optics").toArray().first().toObject().value("magnification").toDouble();
        // The tolerance is needed because the starting value was itself reached by adding steps.
        // Seventeen digits show a tiny difference in the failure text.
        QVERIFY2(qAbs(value - expected) < 1e-9, qPrintable(QString::number(value, 'g', 17)));
    }

    // A numeric token selects the "no" parameter and any other the "name" one. Goto and list go to
    // ptz.cgi, set and remove to ptzconfig.cgi. Every reply here has status 200, so a refusal has
    // to be found in the body.
    void presets_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("status");
        const QString ptz = "GET /axis-cgi/com/ptz.cgi?";
        const QString config = "GET /axis-cgi/com/ptzconfig.cgi?";
        // The blanks around the token are trimmed before it is judged a number, so " 12 " is sent
        // as 12.
        QTest::newRow("goto by number") << "GotoPreset" << " 12 " << ptz + "gotoserverpresetno=12&camera=2"
            << QByteArray("\r\n") << "1|GotoPreset|AXIS preset goto OK";
        // The name is percent-encoded as UTF-8, which makes é into %C3%A9. The action matches in
        // any letter case, and the status still names it GotoPreset.
        QTest::newRow("goto by name, lower case") << "gotopreset" << "Entrée" << ptz + "gotoserverpresetname=Entr%C3%A9e&camera=2"
            << QByteArray("OK") << "1|GotoPreset|AXIS preset goto OK";
        QTest::newRow("set, negative is a number") << "SetPreset" << "-3" << config + "setserverpresetno=-3&camera=2"
            << QByteArray() << "1|SetPreset|AXIS preset set OK";
        QTest::newRow("remove refused by the camera") << "RemovePreset" << "Gate" << config + "removeserverpresetname=Gate&camera=2"
            << QByteArray("Done\nError: no such preset\n") << "-2|RemovePreset|Done\nError: no such preset";
        // NG counts only as a whole word; the next row shows that it counts in lower case and on a
        // later line too.
        QTest::newRow("NGx is not an error") << "GotoPreset" << "1" << ptz + "gotoserverpresetno=1&camera=2"
            << QByteArray("NGx\n") << "1|GotoPreset|AXIS preset goto OK";
        QTest::newRow("ng: is one") << "GotoPreset" << "1" << ptz + "gotoserverpresetno=1&camera=2"
            << QByteArray("ok\nng: busy\n") << "-2|GotoPreset|ok\nng: busy";
        // Keys match in any letter case and values are trimmed. The line without an equals sign is
        // skipped, which leaves 2 presets.
        QTest::newRow("list") << "ListPresets" << "" << ptz + "query=presetposcam&camera=2"
            << QByteArray("presetposno1=Home\r\nPRESETPOSNO12= Gate 2\r\nno equals sign\r\n") << "1|ListPresets|AXIS presets listed (2)";
    }
    void presets()
    {
        QFETCH(QString, action);
        QFETCH(QString, token);
        QFETCH(QString, line);
        QFETCH(QByteArray, reply);
        QFETCH(QString, status);
        Rig rig;
        QVERIFY(rig.cam.start());
        // Both paths give the same reply, so a command sent to the wrong one shows only in the
        // comparison of the request line.
        rig.cam.overrideReply("/axis-cgi/com/ptzconfig.cgi", HttpReply::ok(reply));
        rig.cam.overrideReply(kPtz, HttpReply::ok(reply));
        // The eighth argument, "2" here, is what becomes camera=2 in the preset requests, as
        // do_Preset takes no camera number.
        rig.driver = std::make_unique<AxisPtz>("http", rig.cam.host(), rig.cam.port(), "admin", "s3cret", "1", "1", "2",
                                               false, false);
        rig.messages = std::make_unique<QSignalSpy>(rig.driver.get(), &NativePTZInterface::status_message);
        QSignalSpy listed(rig.driver.get(), &NativePTZInterface::presetsListed);
        QVERIFY(rig.settled());
        QCOMPARE(rig.driver->do_Preset(action, token, "name"), 1);
        QVERIFY(waitUntil([&] { return rig.statuses().contains(status); }, 8000));
        QCOMPARE(rig.cam.requestLines().last(), line);
        if (action == "ListPresets") {
            QCOMPARE(listed.size(), 1);
            const auto presets = listed.first().first().value<QList<NativePTZInterface::PresetInfo>>();
            QCOMPARE(presets.size(), 2);
            // The token is the number at the end of the key PRESETPOSNO12, so it can be handed
            // back as the token of a goto.
            QCOMPARE(presets.at(1).token, QString("12"));
            QCOMPARE(presets.at(1).name, QString("Gate 2"));
        }
    }

    void presets_refused_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("status");
        // A token of blanks counts as missing once trimmed.
        QTest::newRow("goto without token") << "GotoPreset" << " " << "-2|GotoPreset|AXIS: missing preset token or name";
        QTest::newRow("set without token") << "SetPreset" << "" << "-2|SetPreset|AXIS: missing preset name or number";
        // An unknown action is reported under the general name "Preset", with the action itself
        // only in the text.
        QTest::newRow("unknown action") << "Goto" << "1" << "-2|Preset|AXIS: unsupported preset action: Goto";
    }
    void presets_refused()
    {
        QFETCH(QString, action);
        QFETCH(QString, token);
        QFETCH(QString, status);
        Rig rig;
        // Without the probe the camera hears nothing at start, so the count of 0 below proves that
        // a refused preset sends no request.
        QVERIFY(rig.start(false));
        QVERIFY(rig.settled());
        QCOMPARE(rig.driver->do_Preset(action, token, ""), -1);
        QVERIFY(rig.statuses().contains(status));
        QCOMPARE(rig.cam.commands().size(), 0);
    }

    // Busy with a move, the driver keeps only the newest command and replays
    // it when the reply comes; a move answered with an empty reply (the
    // camera's 204) replays it too.
    void one_parked_command_replayed_after_the_reply()
    {
        Rig rig;
        QVERIFY(rig.start(false));
        QVERIFY(rig.settled());
        // The delay keeps the first move unanswered while the next three calls are made, so each
        // of them finds the driver busy.
        rig.cam.setReplyDelay(200);
        rig.driver->do_PTZ("ContinuousMove", false, -1, -1, 1, 10, 0, 0, -1, -1);
        rig.driver->do_PTZ("ContinuousMove", false, -1, -1, 1, 20, 0, 0, -1, -1);
        // Presets and moves share the one waiting place: this goto replaces the pan of 20 and is
        // itself replaced by the pan of 30.
        rig.driver->do_Preset("GotoPreset", "4", "");
        rig.driver->do_PTZ("ContinuousMove", false, -1, -1, 1, 30, 0, 0, -1, -1);
        QVERIFY(rig.cam.waitForCommands(2));
        QVERIFY(waitUntil([&] { return rig.driver->is_request_finished(); }, 8000));
        QVERIFY(!waitUntil([&] { return rig.cam.commands().size() > 2; }, 500));
        QCOMPARE(rig.cam.requestLines(),
                 (QStringList{"GET /axis-cgi/com/ptz.cgi?continuouspantiltmove=10,0&continuouszoommove=0&camera=1",
                              "GET /axis-cgi/com/ptz.cgi?continuouspantiltmove=30,0&continuouszoommove=0&camera=1"}));
    }

    void json_replies_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("error");
        QTest::newRow("data") << R"({"data":{"optics":[]}})" << true << QString();
        QTest::newRow("error message") << R"({"error":{"message":"Busy"}})" << false << "Busy";
        QTest::newRow("error without message") << R"({"error":{"code":1}})" << false << "Axis JSON error";
        // Any error value other than null is a failure, even beside a data field. The fallback
        // text serves when it holds no message.
        QTest::newRow("error a number") << R"({"error":5,"data":{}})" << false << "Axis JSON error";
        QTest::newRow("null error, data") << R"({"error":null,"data":{}})" << true << QString();
        QTest::newRow("no data") << R"({"apiVersion":"1.2"})" << false << "No data field";
        // Valid JSON whose top level is not an object is reported just like text that cannot be
        // parsed.
        QTest::newRow("array") << "[1,2]" << false << "Invalid JSON";
        QTest::newRow("cut") << R"({"data":{)" << false << "Invalid JSON";
    }
    void json_replies()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(QString, error);
        const AxisPtz::JsonReply r = AxisPtz::parse_axis_json_reply(text);
        QCOMPARE(r.ok, ok);
        QCOMPARE(r.error, error);
    }

    // Camera credentials stay out of the log, whatever the camera answers.
    void a_camera_refusing_the_password_is_reported_without_it()
    {
        // Capturing starts before the driver exists, so whatever it logs from its construction on
        // is searched for the password.
        LogCapture logs;
        FakePtzCamera::Options options;
        // The camera expects "other" while the rig's driver logs in with "s3cret", so its login is
        // refused.
        options.password = "other";
        Rig rig(options);
        QVERIFY(rig.start());
        QVERIFY(rig.settled());
        QVERIFY(rig.statuses().contains("-2|Auth|401 Unauthorized"));
        // The refusal must also end the probe: the driver reports no support instead of waiting
        // for a login that cannot succeed.
        QVERIFY(rig.statuses().contains("-1|Capabilities|no PTZ/optics"));
        QVERIFY(!logs.contains("s3cret"));
    }
};

// The include below brings in the code Qt's moc generates for this class, needed here because the
// Q_OBJECT class is declared in a .cpp and not in a header.
OSTREL_TEST(TestAxisDriver)
#include "tst_axis_driver.moc"
