/*
 * Drives the Onvif driver against a fake camera and judges it by the requests the camera recorded,
 * the signals the driver emitted and the lines it logged. A test typically starts the camera,
 * builds a Rig around a new driver and waits for the Init report before it gives commands.
 * Commands given earlier are held back, and several tests cover how a newer one replaces them and
 * how they are answered when the start-up fails. The recorded calls are often cleared after the
 * start-up, so that first(), last() and exact lists speak of the commands alone.
 */
#include "onvif/Onvif.h"
#include "onvif/Onvif_ptz.h"

#include "support/FakeOnvifCamera.h"
#include "ptz/PtzJobWorker.h"

#include "support/LogCapture.h"
#include "support/LogDecoding.h"
#include "support/SilentPeer.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

using namespace ostrel::test;

namespace {

// One status_message signal without its fourth argument. Code 1 is a success; the failures
// expected in these tests are -1, -2 and -99.
struct Status
{
    int code;
    QString command;
    QString fault;
};

// A driver on the fake camera, with every report it gives.
struct Rig
{
    std::unique_ptr<Onvif> driver;
    QList<Status> statuses;
    QList<int> finished;
    QList<QList<NativePTZInterface::PresetInfo>> presetLists;
    QStringList presetTokens;
    // Filled when a probe cache was given: the test checks them (an assert
    // would vanish from a release build and let a refused cache pass).
    bool cacheLoaded = false;
    QString cacheError;

    Rig(const FakeOnvifCamera &cam, const QString &password = "s3cret", const QJsonObject &cache = {},
        bool verbose = false)
        : Rig(cam.host(), cam.port(), password, cache, verbose)
    {
    }
    // The lambdas hold this, so a Rig has to stay where it was built: a moved one would leave them
    // writing into the old object. The signals are connected before the cache is loaded, so a
    // report made during the loading is recorded too.
    Rig(const QString &host, const QString &port, const QString &password = "s3cret", const QJsonObject &cache = {},
        bool verbose = false)
    {
        driver = std::make_unique<Onvif>("http", host, port, "admin", password, "1", "1", "1", true, verbose);
        QObject::connect(driver.get(), &NativePTZInterface::status_message, driver.get(),
                         [this](int s, QString c, QString f, QString) { statuses.append({s, c, f}); });
        QObject::connect(driver.get(), &NativePTZInterface::send_request_finished, driver.get(),
                         [this](int s) { finished.append(s); });
        QObject::connect(driver.get(), &NativePTZInterface::presetsListed, driver.get(),
                         [this](QList<NativePTZInterface::PresetInfo> l, QString t) {
                             presetLists.append(l);
                             presetTokens.append(t);
                         });
        if (!cache.isEmpty())
            cacheLoaded = driver->loadProbeCache(cache, cacheError);
    }
    bool hasStatus(int code, const QString &command) const
    {
        for (const Status &s : statuses) {
            if (s.code == code && s.command == command)
                return true;
        }
        return false;
    }
    // Looks through every report recorded so far, so one that is already in the list ends the wait
    // at once. To wait for a second report with the same code and command, clear statuses first,
    // as bad_replies_to_moves does.
    bool waitStatus(int code, const QString &command, int timeoutMs = 10000) const
    {
        return waitUntil([&] { return hasStatus(code, command); }, timeoutMs);
    }
    bool waitReady() const { return waitStatus(1, "Init"); }
    // The speeds are percentages with a sign. The first two -1 values stand where a click passes
    // the width and height of the picture, which a move by speed does not have.
    int move(const QString &type, float x, float y, float z, bool zoom = false)
    {
        return driver->do_PTZ(type, zoom, -1, -1, 1, x, y, z, -1, -1);
    }
};

// Filtering by path keeps device, media and imaging requests out, so a test can compare the exact
// order of pan, tilt, zoom and preset commands.
QStringList ptz_operations(const FakeOnvifCamera &cam)
{
    QStringList ops;
    for (const auto &c : cam.calls()) {
        if (c.path == "/onvif/ptz_service")
            ops.append(c.operation);
    }
    return ops;
}

} // namespace

// QtTest runs a slot once for each row made by the slot of the same name ending in _data, so the
// two must be renamed together. Where a test has both a camera and a Rig, the camera is declared
// first: locals are destroyed in reverse order, so the driver goes while its camera is still
// there.
class TestOnvifDriver : public QObject
{
    Q_OBJECT
private slots:
    void initialisation_with_services_and_media2()
    {
        FakeOnvifCamera cam;
        QVERIFY(cam.start());
        Rig rig(cam);
        QVERIFY(rig.waitReady());
        QCOMPARE(cam.operations(), (QStringList{"GetSystemDateAndTime", "GetServices", "GetProfiles", "GetPresets", "GetStatus"}));
        // The Init report uses its fault text for something else on success: the list of move
        // kinds the driver offers.
        QCOMPARE(rig.statuses.last().fault, QString("clic, joystick"));
        QVERIFY(rig.driver->is_ready());
        QCOMPARE(rig.driver->get_init_step(), 8);
        QCOMPARE(rig.driver->get_media_flavor(), 2);
        // The camera's clock runs hours ahead: every secured request still verified.
        QCOMPARE(cam.authFailures(), 0);
        QVERIFY(!rig.driver->get_camera_time().isEmpty());
        // Every request reached the configured device, not the advertised address.
        QCOMPARE(cam.calls().size(), 5);
        // Index 2 is the GetProfiles of the list above. Its tr2 prefix shows that the request
        // itself was written for media2, not just that the flavor was noted.
        QVERIFY(cam.calls().at(2).body.contains("<tr2:GetProfiles"));
        for (const auto &call : cam.calls())
            QVERIFY2(FakeOnvifCamera::xmllintErrors(call.body).isEmpty(), call.body.constData());
    }

    void initialisation_through_capabilities_and_media1()
    {
        // The driver still tries GetServices first and falls back to GetCapabilities when the
        // camera does not offer it. Without media2 the profiles come from media1, and a GetNode
        // request is added before the presets.
        FakeOnvifCamera::Options options;
        options.getServices = false;
        options.media2 = false;
        FakeOnvifCamera cam(options);
        QVERIFY(cam.start());
        Rig rig(cam);
        QVERIFY(rig.waitReady());
        QCOMPARE(cam.operations(), (QStringList{"GetSystemDateAndTime", "GetServices", "GetCapabilities", "GetProfiles",
                                                "GetNode", "GetPresets", "GetStatus"}));
        QCOMPARE(rig.driver->get_media_flavor(), 1);
        Onvif_ptz *config = rig.driver->get_ptz_config();
        QVERIFY(config);
        // The second value of a range is its maximum. These two differ from each other and from 1,
        // so a swapped or default range would show.
        QCOMPARE(config->get_continuous_pan_range().second, 0.5f);
        QCOMPARE(config->get_continuous_tilt_range().second, 0.25f);
        QCOMPARE(config->get_pan_position(), 0.1f);
        QCOMPARE(rig.driver->defaultVideoSourceToken(), QString("vs0"));
    }

    void without_waiting_for_login_the_replies_drive_themselves()
    {
        FakeOnvifCamera cam;
        QVERIFY(cam.start());
        // The ninth argument is false here where Rig passes true. In this mode no Init report
        // closes the sequence: the last status is that of GetStatus, so the test has to poll
        // is_ready() instead of waiting for a report.
        Onvif driver("http", cam.host(), cam.port(), "admin", "s3cret", "1", "1", "1", false, false);
        QSignalSpy status(&driver, &NativePTZInterface::status_message);
        QVERIFY(waitUntil([&] { return driver.is_ready(); }, 10000));
        QCOMPARE(cam.operations(), (QStringList{"GetSystemDateAndTime", "GetServices", "GetProfiles", "GetPresets", "GetStatus"}));
        QCOMPARE(status.last().at(1).toString(), QString("GetStatus"));
        QCOMPARE(driver.do_PTZ("STOP_PanTilt_ContinuousMove", false, -1, -1, 1, 0, 0, 0, -1, -1), 1);
        QVERIFY(cam.waitForOperation("Stop"));
    }

    void initialisation_behind_http_digest()
    {
        FakeOnvifCamera::Options options;
        options.requireHttpDigest = true;
        FakeOnvifCamera cam(options);
        QVERIFY(cam.start());
        Rig rig(cam);
        QVERIFY(rig.waitReady());
        // The camera demands HTTP digest, and a Basic header would carry the password in a form
        // anyone can decode. Every request is checked, including those sent before the camera's
        // challenge was answered.
        for (const HttpRequest &r : cam.server().requests())
            QVERIFY(!r.header("authorization").startsWith("Basic"));
    }

    void moves_are_scaled_to_the_camera_ranges()
    {
        FakeOnvifCamera::Options options;
        // Without media2 the driver takes prof1, whose maxima are 0.5 for pan and 0.25 for tilt.
        options.media2 = false;
        FakeOnvifCamera cam(options);
        QVERIFY(cam.start());
        Rig rig(cam);
        QVERIFY(rig.waitReady());
        cam.clearCalls();
        QCOMPARE(rig.move("Joystick_ContinuousMove", 100, -50, 20, true), 1);
        QVERIFY(cam.waitForOperation("ContinuousMove"));
        const QByteArray body = cam.calls().last().body;
        // Speeds are percentages of the camera's maximum: 100 % of 0.5 is 0.5, -50 % of 0.25 is
        // -0.125, and 20 % zoom is 0.2. The zoom part is written because the move was given with
        // the zoom flag set.
        QVERIFY2(body.contains("<Velocity><PanTilt x=\"0.5\" y=\"-0.125\" xmlns=\"http://www.onvif.org/ver10/schema\"/>"
                               "<Zoom x=\"0.2\" xmlns=\"http://www.onvif.org/ver10/schema\"/></Velocity>"),
                 body.constData());
        QVERIFY(body.contains("<ProfileToken>prof1</ProfileToken>"));
        QVERIFY(waitUntil([&] { return rig.finished.contains(1) && rig.finished.size() >= 2; }));
        QCOMPARE(FakeOnvifCamera::xmllintErrors(body), QString());
    }

    void a_burst_of_moves_ends_with_the_stop()
    {
        FakeOnvifCamera cam;
        QVERIFY(cam.start());
        Rig rig(cam);
        QVERIFY(rig.waitReady());
        cam.clearCalls();
        for (int i = 1; i <= 20; ++i)
            rig.move("ContinuousMove", i * 5, -i * 2, 0);
        rig.move("STOP_PanTilt_ContinuousMove", 0, 0, 0);
        QVERIFY(cam.waitForOperation("Stop"));
        // Gives a move that was wrongly left in the queue time to arrive after the stop, which the
        // check on the last operation would then catch.
        spin(400);
        const QStringList ops = ptz_operations(cam);
        // Moves that waited behind a running one were replaced; whatever went out, the stop came last.
        QVERIFY(ops.size() >= 2 && ops.size() <= 21);
        QCOMPARE(ops.last(), QString("Stop"));
        // A stop named after pan and tilt halts the zoom as well, whereas the zoom stops tested
        // below leave pan and tilt alone.
        QVERIFY(cam.calls().last().body.contains("<PanTilt>true</PanTilt><Zoom>true</Zoom>"));
    }

    void stop_words_always_stop_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("zoomstop") << "zoomstop" << QByteArray("<PanTilt>false</PanTilt><Zoom>true</Zoom>");
        QTest::newRow("bare STOP") << "STOP" << QByteArray("<PanTilt>true</PanTilt><Zoom>true</Zoom>");
        QTest::newRow("zoom stop name") << "STOP_Zoom_ContinuousMove" << QByteArray("<PanTilt>false</PanTilt><Zoom>true</Zoom>");
    }
    void stop_words_always_stop()
    {
        QFETCH(QString, type);
        QFETCH(QByteArray, expected);
        FakeOnvifCamera cam;
        QVERIFY(cam.start());
        Rig rig(cam);
        QVERIFY(rig.waitReady());
        // The zoom flag is set in every row, yet the bare STOP must halt both axes: the word
        // decides what is stopped, not the flag.
        QCOMPARE(rig.move(type, 0, 0, 0, true), 1);
        QVERIFY(cam.waitForOperation("Stop"));
        QVERIFY(cam.calls().last().body.contains(expected));
    }

    void a_click_centres_then_stops()
    {
        FakeOnvifCamera cam;
        QVERIFY(cam.start());
        Rig rig(cam);
        QVERIFY(rig.waitReady());
        cam.clearCalls();
        // 100 px right of centre on 640x480: 10000/480 = 21 -> velocity 0.21.
        QCOMPARE(rig.driver->do_PTZ("clic", false, 640, 480, 3, 420, 240, 0, -1, -1), 1);
        QVERIFY(cam.waitForOperation("Stop"));
        QCOMPARE(ptz_operations(cam), (QStringList{"ContinuousMove", "Stop"}));
        // The click is at half the height, 240 of 480, so the tilt is 0. The pan is 420 - 320 =
        // 100 px off centre, and the default media2 profile applies 0.21 unscaled.
        QVERIFY2(cam.calls().first().body.contains("<PanTilt x=\"0.21\" y=\"0\""), cam.calls().first().body.constData());
        // 10 px right and 10 px below centre: 2 becomes the least speed, 1; the tilt gets -1.
        cam.clearCalls();
        // Picture rows count downwards while a positive tilt goes up, so 250 - 240 = 10 px below
        // the centre turns into a negative tilt.
        rig.driver->do_PTZ("clic", false, 640, 480, 3, 330, 250, 0, -1, -1);
        QVERIFY(cam.waitForOperation("Stop"));
        QVERIFY2(cam.calls().first().body.contains("<PanTilt x=\"0.01\" y=\"-0.01\""), cam.calls().first().body.constData());
    }

    void commands_wait_for_the_initialisation()
    {
        FakeOnvifCamera cam;
        QVERIFY(cam.start());
        Rig rig(cam);
        // No wait for Init here: 1 means the command was accepted and put aside, not that it was
        // sent.
        QCOMPARE(rig.move("ContinuousMove", 40, 0, 0), 1);
        QCOMPARE(rig.move("ContinuousMove", 0, 60, 0), 1);
        QVERIFY(rig.waitReady());
        QVERIFY(cam.waitForOperation("ContinuousMove"));
        // Leaves time for the first move to show up, had it been kept next to the second. One slot
        // holds the deferred command, so the move to 0, 60 takes the place of 40, 0 and arrives as
        // y 0.6.
        spin(200);
        QCOMPARE(cam.count("ContinuousMove"), 1);
        QVERIFY(cam.calls().last().body.contains("<PanTilt x=\"0\" y=\"0.6\""));
    }

    void the_newest_deferred_command_of_any_kind_wins_data()
    {
        QTest::addColumn<int>("last"); // 0 move after preset, 1 focus step after move
        QTest::newRow("preset replaced by a move") << 0;
        QTest::newRow("move replaced by a focus step") << 1;
    }
    // Moves, presets and focus commands share the one deferred slot, so a newer command of another
    // kind also replaces the older one. Separate slots per kind would send both, perhaps in the
    // wrong order.
    void the_newest_deferred_command_of_any_kind_wins()
    {
        QFETCH(int, last);
        FakeOnvifCamera cam;
        QVERIFY(cam.start());
        Rig rig(cam);
        if (last == 0) {
            QCOMPARE(rig.driver->do_Preset("GotoPreset", "1", ""), 1);
            QCOMPARE(rig.move("PanTilt_ContinuousMove", 20, 0, 0), 1);
        } else {
            QCOMPARE(rig.move("PanTilt_ContinuousMove", 20, 0, 0), 1);
            QVERIFY(rig.driver->focusStep(NativePTZInterface::Far, 2.0f));
        }
        QVERIFY(rig.waitReady());
        // A count of 0 proves something only after a while, so the replaced command gets half a
        // second in which it could still appear.
        spin(500);
        if (last == 0) {
            QCOMPARE(cam.count("ContinuousMove"), 1);
            QCOMPARE(cam.count("GotoPreset"), 0);
        } else {
            QCOMPARE(cam.count("ContinuousMove"), 0);
            QVERIFY(cam.waitForOperation("Move"));
            QVERIFY(cam.calls().last().body.contains("<tt:Distance>0.020000</tt:Distance>"));
        }
    }

    void presets_list_set_and_go()
    {
        FakeOnvifCamera cam;
        QVERIFY(cam.start());
        Rig rig(cam);
        QVERIFY(rig.waitReady());
        QCOMPARE(rig.driver->do_Preset("ListPresets", "", ""), 1);
        QVERIFY(waitUntil([&] { return !rig.presetLists.isEmpty(); }));
        const auto list = rig.presetLists.first();
        QCOMPARE(list.size(), 2);
        QCOMPARE(list.at(0).token, QString("1"));
        QCOMPARE(list.at(1).name, QString::fromUtf8("Entrée nord"));
        // The list comes with the token of the profile it belongs to, here the media2 profile
        // prof2.
        QCOMPARE(rig.presetTokens.first(), QString("prof2"));

        // The name holds characters that are markup in XML. They must arrive escaped, and the
        // whole envelope must still pass the schema check, or a preset name could break the
        // request.
        QCOMPARE(rig.driver->do_Preset("SetPreset", "Quai <A&B>", ""), 1);
        QVERIFY(rig.waitStatus(1, "Preset:SetPreset"));
        const QByteArray body = cam.calls().last().body;
        QVERIFY(body.contains("<PresetName>Quai &lt;A&amp;B&gt;</PresetName>"));
        QCOMPARE(FakeOnvifCamera::xmllintErrors(body), QString());

        // The request is recorded although the camera answers with a fault, so one call checks
        // both the escaping of the token and the failure report. A failed preset is reported with
        // -1, not with the -2 that a failed move gets.
        cam.failOperation("GotoPreset", FakeOnvifCamera::Failure::Soap11Fault);
        QCOMPARE(rig.driver->do_Preset("GotoPreset", "2\"><x/>", ""), 1);
        QVERIFY(rig.waitStatus(-1, "Preset:GotoPreset"));
        QVERIFY(cam.calls().last().body.contains("<PresetToken>2&quot;&gt;&lt;x/&gt;</PresetToken>"));

        // Command names are matched with their case, and a name of blanks alone counts as empty.
        // Both are refused at once with -1 and wait for no reply.
        QCOMPARE(rig.driver->do_Preset("listpresets", "", ""), -1);
        QCOMPARE(rig.driver->do_Preset("SetPreset", "   ", ""), -1);
    }

    // The range request replaced behind a running move is asked again by the
    // next step rather than waited for for ever.
    void a_dropped_focus_range_request_is_asked_again()
    {
        FakeOnvifCamera cam;
        QVERIFY(cam.start());
        Rig rig(cam);
        QVERIFY(rig.waitReady());
        cam.clearCalls();
        // The camera holds the move's answer, so the worker is surely busy
        // when the focus step comes, however loaded the machine.
        cam.delayOperation("ContinuousMove", 1500);
        QCOMPARE(rig.move("ContinuousMove", 10, 0, 0), 1);
        // The move is at the camera (the worker in it) before the step.
        QVERIFY(cam.waitForOperation("ContinuousMove"));
        // A step queues the range request and then its own move. Behind a busy worker the second
        // takes the place of the first, so only the Move reaches the camera.
        QVERIFY(rig.driver->focusStep(NativePTZInterface::Far, 0.5f));
        QVERIFY(rig.waitStatus(1, "Focus:Step:FAR"));
        // The step succeeded without the range: it uses a default distance and does not wait for
        // the camera's limits.
        QCOMPARE(cam.count("GetMoveOptions"), 0);
        QVERIFY(!rig.driver->focus_range_known());
        // The next step finds the range still unknown and asks for it again. A driver that only
        // remembered having asked would never learn it.
        QVERIFY(rig.driver->focusStep(NativePTZInterface::Near, 0.5f));
        QVERIFY(cam.waitForOperation("GetMoveOptions"));
        QVERIFY(waitUntil([&] { return rig.driver->focus_range_known(); }));
    }

    void focus_uses_the_imaging_service()
    {
        FakeOnvifCamera cam;
        QVERIFY(cam.start());
        Rig rig(cam);
        QVERIFY(rig.waitReady());
        cam.clearCalls();
        QVERIFY(rig.driver->focusStep(NativePTZInterface::Far, 0.5f));
        QVERIFY(rig.waitStatus(1, "Focus:Step:FAR"));
        QCOMPARE(cam.operations(), (QStringList{"GetMoveOptions", "Move"}));
        // The size of a step depends on what is known: 0.5 gives 0.010000 while the range is still
        // being asked for, and 0.050000 in the next step, once it has arrived. Near only turns the
        // sign.
        QVERIFY(cam.calls().last().body.contains("<tt:Distance>0.010000</tt:Distance>"));
        QVERIFY(rig.driver->focus_range_known());
        QVERIFY(rig.driver->focusStep(NativePTZInterface::Near, 0.5f));
        // The second argument is the number of Move requests to wait for. It has to grow with each
        // command, since the earlier ones are still in the list and calls().last() would otherwise
        // be read too soon.
        QVERIFY(cam.waitForOperation("Move", 2));
        QVERIFY(cam.calls().last().body.contains("<tt:Distance>-0.050000</tt:Distance>"));

        QVERIFY(rig.driver->focusContinuous(NativePTZInterface::Near, 0.5f));
        QVERIFY(cam.waitForOperation("Move", 3));
        QVERIFY(cam.calls().last().body.contains("<tt:Speed>-0.500</tt:Speed>"));
        // A speed beyond the range is limited, not refused: 7.0 goes out as 1.000.
        QVERIFY(rig.driver->focusContinuous(NativePTZInterface::Far, 7.0f));
        QVERIFY(cam.waitForOperation("Move", 4));
        QVERIFY(cam.calls().last().body.contains("<tt:Speed>1.000</tt:Speed>"));

        QVERIFY(rig.driver->setFocusMode(NativePTZInterface::Manual));
        QVERIFY(rig.waitStatus(1, "Focus:SetMode:MANUAL"));
        QVERIFY(rig.driver->focusStop());
        QVERIFY(rig.waitStatus(1, "Focus:Stop"));
        QVERIFY(rig.driver->getFocusStatus());
        QVERIFY(rig.waitStatus(1, "Focus:GetStatus"));
        // The list was cleared after the start-up, so it holds focus requests alone and each must
        // have gone to the imaging path.
        for (const auto &call : cam.calls()) {
            QCOMPARE(call.path, QString("/onvif/imaging_service"));
            QCOMPARE(FakeOnvifCamera::xmllintErrors(call.body), QString());
        }
        // A step of zero, no direction and no mode are refused by the return value before anything
        // is sent.
        QVERIFY(!rig.driver->focusStep(NativePTZInterface::Far, 0));
        QVERIFY(!rig.driver->focusContinuous(NativePTZInterface::None, 0.5f));
        QVERIFY(!rig.driver->setFocusMode(NativePTZInterface::Unspecified));
    }

    void probe_cache_skips_the_sequence()
    {
        FakeOnvifCamera cam;
        QVERIFY(cam.start());
        QJsonObject cache;
        {
            // The inner scope deletes the first driver, so that only the exported cache is carried
            // over to the second.
            Rig first(cam);
            QVERIFY(first.waitReady());
            cache = first.driver->exportProbeCache();
        }
        QCOMPARE(cache.value("cache_format").toInt(), 1);
        QCOMPARE(cache.value("target").toObject().value("port").toString(), cam.port());
        // The cache is meant to be stored, so it must not hold the password anywhere, whatever the
        // nesting.
        QVERIFY(!QJsonDocument(cache).toJson().contains("s3cret"));
        cam.clearCalls();
        Rig second(cam, "s3cret", cache);
        QVERIFY2(second.cacheLoaded, qPrintable(second.cacheError));
        QVERIFY(second.waitReady());
        // The clock is the one thing a cache cannot replace: the secured requests carry a time
        // that has to agree with the camera's, which runs hours ahead. Services, profiles, presets
        // and status are all skipped.
        QCOMPARE(cam.operations(), QStringList{"GetSystemDateAndTime"});
        QCOMPARE(second.move("PanTilt_ContinuousMove", 50, 0, 0), 1);
        QVERIFY(cam.waitForOperation("ContinuousMove"));
        // The profile token can only come from the cache here, as this driver never asked for the
        // profiles.
        QVERIFY(cam.calls().last().body.contains("<ProfileToken>prof2</ProfileToken>"));
        QCOMPARE(cam.authFailures(), 0);
    }

    void probe_cache_refusals_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("error");
        QTest::newRow("format as text") << "format" << "Invalid cache_format (expected 1)";
        QTest::newRow("driver") << "driver" << "Cache driver mismatch (expected onvif)";
        // The port has the right value but is a JSON number. The exported cache holds it as text,
        // and only text is accepted.
        QTest::newRow("port as number") << "port" << "Cache target mismatch (proto/ip/port/user)";
        QTest::newRow("no data") << "data" << "Missing data.onvif";
        QTest::newRow("no profile") << "profile" << "Missing data.onvif.defaults.profile_token";
    }
    void probe_cache_refusals()
    {
        QFETCH(QString, change);
        QFETCH(QString, error);
        const QString port = QString::number(TestHttpServer::unusedPort());
        // The cache is valid except for the one change the row names. Its driver, proto and user
        // are written in the other case on purpose: the last two rows get past the driver and
        // target checks, which shows that those ignore case.
        QJsonObject onvif{{"services_dictionnary", QJsonObject{{"http://www.onvif.org/ver20/ptz/wsdl", "/onvif/ptz"}}},
                          {"defaults", QJsonObject{{"profile_token", change == "profile" ? "" : "p"}}}};
        QJsonObject cache{{"cache_format", change == "format" ? QJsonValue("1") : QJsonValue(1)},
                          {"driver", change == "driver" ? "axis" : "ONVIF"},
                          {"target", QJsonObject{{"proto", "HTTP"}, {"ip", "127.0.0.1"},
                                                 {"port", change == "port" ? QJsonValue(port.toInt()) : QJsonValue(port)},
                                                 {"user", "ADMIN"}}}};
        if (change != "data")
            cache.insert("data", QJsonObject{{"onvif", onvif}});
        Onvif driver("http", "127.0.0.1", port, "admin", "pw", "1", "1", "1", true, false);
        // A text left over from before must be replaced by the reason for the refusal, not kept or
        // added to.
        QString text = "stale";
        QVERIFY(!driver.loadProbeCache(cache, text));
        QCOMPARE(text, error);
    }

    // Every secured request (start-up, moves, presets) goes with the
    // password's digest: neither the password nor a request's nonce or
    // digest reaches the log in any form, also once its Base64 and
    // percent-encoded values are decoded, whether the camera takes it or not.
    void no_credential_of_a_secured_request_reaches_the_log_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("right");
        QTest::addColumn<bool>("httpDigest");
        QTest::newRow("plain, taken") << "Cam-Pw-8841" << true << false;
        QTest::newRow("shaped as a form, taken, HTTP digest too")
            << "key=UK-cam-3&token=tk-cam-9&PHPSESSID=ps-cam-1" << true << true;
        QTest::newRow("kwaccount64 shaped, refused")
            << "kwaccount64=" + QString::fromLatin1(QByteArray("user_password=Cam-inner-55").toBase64()) << false << false;
        QTest::newRow("non-ASCII, refused") << "mot de passe é€ 77" << false << false;
    }
    void no_credential_of_a_secured_request_reaches_the_log()
    {
        QFETCH(QString, password);
        QFETCH(bool, right);
        QFETCH(bool, httpDigest);
        FakeOnvifCamera::Options options;
        options.password = password;
        options.requireHttpDigest = httpDigest;
        FakeOnvifCamera cam(options);
        QVERIFY(cam.start());
        LogCapture logs;
        // Verbose: every envelope sent is logged.
        Rig rig(cam, right ? password : password + "x", {}, true);
        if (right) {
            QVERIFY(rig.waitReady());
            QCOMPARE(rig.move("ContinuousMove", 10, 0, 0), 1);
            QCOMPARE(rig.driver->do_Preset("GotoPreset", "1", ""), 1);
            QVERIFY(waitUntil([&] { return ptz_operations(cam).contains("GotoPreset"); }, 10000));
        } else {
            QVERIFY(rig.waitStatus(-2, "Auth"));
        }
        QStringList secrets{password, QUrl::toPercentEncoding(password)};
        // Takes the text of each Nonce and Password element, with or without a prefix and whatever
        // attributes the tag has. These values are new in every request, so they can only be read
        // back from what the camera received.
        static const QRegularExpression credential(QStringLiteral("<(?:\\w+:)?(?:Nonce|Password)[^>]*>([^<]+)<"));
        for (const FakeOnvifCamera::Call &call : cam.calls())
            for (auto it = credential.globalMatch(QString::fromUtf8(call.body)); it.hasNext();)
                secrets << it.next().captured(1);
        // Two entries are there from the start. More than two proves that the expression found
        // something; otherwise the search below would pass without looking for any nonce or
        // digest.
        QVERIFY(secrets.size() > 2);
        // Proves that the envelopes were really logged, since an empty log would hide every leak
        // from this test.
        QVERIFY(logs.contains("wsse:Nonce"));
        const QStringList found = secretsInLog(logs.lines(), secrets);
        QVERIFY2(found.isEmpty(), qPrintable(found.join('\n')));
    }

    void wrong_password_fails_and_commands_say_so()
    {
        FakeOnvifCamera cam;
        QVERIFY(cam.start());
        LogCapture logs;
        Rig rig(cam, "wrong");
        QVERIFY(rig.waitStatus(-2, "Auth"));
        QVERIFY(rig.driver->is_init_failed());
        // After a failed start-up commands are refused at once with -1, unlike those given during
        // it, which are accepted with 1 and answered later.
        QCOMPARE(rig.move("ContinuousMove", 10, 0, 0), -1);
        QCOMPARE(rig.driver->do_Preset("GotoPreset", "1", ""), -1);
        QVERIFY(!rig.driver->focusStop());
        // The test password is an ordinary word, so no log line of the driver may use it in its
        // own text either.
        QVERIFY(!logs.contains("wrong"));
        QVERIFY(!logs.contains("s3cret"));
    }

    // A camera that cannot be reached turns PTZ off, and says why: a refused
    // connection or a time-out, never "not supported".
    void unreachable_camera_is_reported_minus_99_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::addColumn<QString>("fault");
        QTest::newRow("nothing listens") << false << "Couldn't connect to server";
        QTest::newRow("accepts and never answers") << true << "Timeout was reached";
    }
    void unreachable_camera_is_reported_minus_99()
    {
        QFETCH(bool, silent);
        QFETCH(QString, fault);
        // The peer listens in both rows but is used only in the silent one. It has to outlive the
        // wait, because closing it would turn the time-out into another error.
        SilentPeer peer;
        QVERIFY(peer.listen());
        const QString port = silent ? QString::number(peer.port()) : QString::number(TestHttpServer::unusedPort());
        Rig rig("127.0.0.1", port);
        QCOMPARE(rig.move("ContinuousMove", 30, 0, 0), 1); // waits for the start-up
        // The limit is derived from the worker's own time-out with 4 s to spare, so the test
        // follows when that constant changes.
        QVERIFY(rig.waitStatus(-99, "GetSystemDateAndTime", int(PtzJobWorker::kTotalTimeoutMs) + 4000));
        QVERIFY(rig.driver->is_init_failed());
        QCOMPARE(rig.statuses.first().fault, fault);
        // The command given meanwhile gets the start-up's failure, not silence.
        QVERIFY(rig.waitStatus(-2, "ContinuousMove", 3000));
        for (const Status &st : rig.statuses)
            QVERIFY2(!st.fault.contains("not supported"), qPrintable(st.fault));
        QCOMPARE(rig.statuses.last().fault, fault);
        // The failed step's own report, then the waiting command's.
        QCOMPARE(rig.finished, (QList<int>{-1, -1}));
    }

    // Commands waiting for a start-up that fails are answered with its
    // failure: a move (its caller waits for a reply before the next), a
    // preset, a focus command.
    void commands_given_during_a_failed_start_up_get_its_failure_data()
    {
        QTest::addColumn<int>("kind"); // 0 move, 1 preset, 2 focus stop
        QTest::addColumn<QString>("command");
        // The command texts differ from those of commands that were sent: PRESET and FOCUS in
        // capitals here, Preset and Focus there, and a move by its bare name. The comparison minds
        // the case.
        QTest::newRow("move") << 0 << "Joystick_ContinuousMove";
        QTest::newRow("preset") << 1 << "PRESET:GotoPreset";
        QTest::newRow("focus") << 2 << "FOCUS:Stop";
    }
    void commands_given_during_a_failed_start_up_get_its_failure()
    {
        QFETCH(int, kind);
        QFETCH(QString, command);
        FakeOnvifCamera cam;
        QVERIFY(cam.start());
        Rig rig(cam, "wrong");
        if (kind == 0)
            QCOMPARE(rig.move("Joystick_ContinuousMove", 30, 0, 0), 1);
        else if (kind == 1)
            QCOMPARE(rig.driver->do_Preset("GotoPreset", "1", ""), 1);
        else
            QVERIFY(rig.driver->focusStop());
        QVERIFY(rig.waitStatus(-2, "Auth"));
        QVERIFY(rig.waitStatus(-2, command, 3000));
        QString auth_fault;
        for (const Status &st : rig.statuses)
            if (st.command == "Auth")
                auth_fault = st.fault;
        // The last report belongs to the waiting command and must repeat the reason of the Auth
        // report word for word, so that the user sees why nothing moved.
        QCOMPARE(rig.statuses.last().fault, auth_fault);
        QVERIFY(rig.finished.contains(-1));
        // The failure must also drop the command. The short wait would let one that is still sent
        // reach the camera and be counted.
        spin(100);
        QCOMPARE(cam.count("ContinuousMove") + cam.count("GotoPreset") + cam.count("Stop"), 0);
    }

    // A zero-speed move stops the camera: with a camera slow to answer, it
    // waits behind the move in flight and nothing given later replaces it.
    void a_zero_speed_move_is_a_stop_nothing_replaces_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("zoom");
        QTest::addColumn<QByteArray>("velocity");
        // The expected text ends with the closing quote after the 0, so 0.3 or 0.4 from the first
        // move cannot match it. A zoom move is written without a PanTilt part, hence the separate
        // text in the last row.
        QTest::newRow("hold released") << "ContinuousMove" << false
            << QByteArray("<Velocity><PanTilt x=\"0\" y=\"0\"");
        QTest::newRow("joystick back to zero") << "Joystick_ContinuousMove" << false
            << QByteArray("<Velocity><PanTilt x=\"0\" y=\"0\"");
        QTest::newRow("wheel zoom ended") << "ContinuousMove" << true << QByteArray("<Velocity><Zoom x=\"0\"");
    }
    void a_zero_speed_move_is_a_stop_nothing_replaces()
    {
        QFETCH(QString, type);
        QFETCH(bool, zoom);
        QFETCH(QByteArray, velocity);
        FakeOnvifCamera cam;
        QVERIFY(cam.start());
        Rig rig(cam);
        QVERIFY(rig.waitReady());
        cam.clearCalls();
        cam.delayOperation("ContinuousMove", 1500);
        QCOMPARE(rig.move(type, zoom ? 0 : 30, 0, zoom ? 40 : 0, zoom), 1);
        QVERIFY(cam.waitForOperation("ContinuousMove"));
        QCOMPARE(rig.move(type, 0, 0, 0, zoom), 1);
        // A preset normally replaces a move that is still waiting. The zero-speed move must keep
        // its place, so the preset queues up behind it and all three arrive in order.
        QCOMPARE(rig.driver->do_Preset("GotoPreset", "1", ""), 1);
        QVERIFY(waitUntil([&] { return ptz_operations(cam).size() >= 3; }, 8000));
        QCOMPARE(ptz_operations(cam), (QStringList{"ContinuousMove", "ContinuousMove", "GotoPreset"}));
        QList<QByteArray> moves;
        for (const auto &c : cam.calls())
            if (c.operation == "ContinuousMove")
                moves << c.body;
        // The two bodies must differ: the first still has a real speed and only the second is
        // zero. This also shows that the stop goes out as a ContinuousMove, not as the Stop
        // operation.
        QVERIFY2(!moves.first().contains(velocity), moves.first().constData());
        QVERIFY2(moves.last().contains(velocity), moves.last().constData());
    }

    // The page goes while the camera is busy with a move: the driver's
    // deletion waits for nothing and the camera still gets the stop.
    void the_stop_reaches_the_camera_when_the_driver_goes()
    {
        FakeOnvifCamera cam;
        QVERIFY(cam.start());
        Rig rig(cam);
        QVERIFY(rig.waitReady());
        cam.clearCalls();
        // The move's answer is held almost as long as the worker lets a move
        // run once its driver goes (half of what the stops are given), so it
        // is answered, not cut; a deletion that waited for it would last
        // nearly that long. The stop after it is answered at once.
        const int kHeldMs = int(PtzJobWorker::kTeardownStopMs) / 2 - 100;
        cam.delayOperation("ContinuousMove", kHeldMs);
        QCOMPARE(rig.move("ContinuousMove", 30, 0, 0), 1);
        QVERIFY(cam.waitForOperation("ContinuousMove"));
        QElapsedTimer held;
        held.start();
        // No stop is ordered by the test; deleting the driver in the middle of a move is what must
        // produce it.
        rig.driver.reset();
        // Two thirds of the held time separates the two cases: a deletion that waits for the
        // answer takes nearly all of it, while one that does not returns long before.
        QVERIFY2(held.elapsed() < kHeldMs * 2 / 3, qPrintable(QString::number(held.elapsed())));
        QVERIFY(waitUntil([&] { return ptz_operations(cam).contains("Stop"); }, int(PtzJobWorker::kTeardownStopMs) + 1000));
        QCOMPARE(ptz_operations(cam), (QStringList{"ContinuousMove", "Stop"}));
        QVERIFY(cam.calls().last().body.contains("<PanTilt>true</PanTilt><Zoom>true</Zoom>"));
    }

    void bad_replies_to_moves_data()
    {
        QTest::addColumn<int>("failure");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("fault");
        // The report that send_request_finished gives first: -1 when the transport itself failed,
        // -2 when something came back that is no usable answer. The driver's own verdict follows
        // as a second report.
        QTest::addColumn<int>("baseReport");
        // A fault, a web page or an empty body is no answer the camera took:
        // the base's report is a failure already.
        QTest::newRow("soap 1.1 fault") << int(FakeOnvifCamera::Failure::Soap11Fault) << -2 << "PTZ command failed" << -2;
        QTest::newRow("soap 1.2 fault") << int(FakeOnvifCamera::Failure::Soap12ActionNotSupported) << -2 << "PTZ command failed" << -2;
        QTest::newRow("html page") << int(FakeOnvifCamera::Failure::HtmlPage) << -2 << "HTTP/HTML error (not ONVIF SOAP)" << -2;
        QTest::newRow("empty body") << int(FakeOnvifCamera::Failure::EmptyBody) << -2 << "Empty response" << -2;
        // The fault text is left empty because it comes from the transport, and the test then
        // skips that comparison.
        QTest::newRow("transport error") << int(FakeOnvifCamera::Failure::CutConnection) << -2 << "" << -1;
    }
    // Every unusable reply to a move ends in a reported failure, and the stop
    // after a click still goes out.
    void bad_replies_to_moves()
    {
        QFETCH(int, failure);
        QFETCH(int, status);
        QFETCH(QString, fault);
        QFETCH(int, baseReport);
        FakeOnvifCamera cam;
        QVERIFY(cam.start());
        Rig rig(cam);
        QVERIFY(rig.waitReady());
        // The failure travels through the data table as an int and is turned back into the enum
        // here.
        cam.failOperation("ContinuousMove", FakeOnvifCamera::Failure(failure));
        // Without clearing, the reports of the start-up would be counted and the positions 0 and 1
        // checked below would not belong to this click.
        rig.statuses.clear();
        rig.finished.clear();
        QCOMPARE(rig.driver->do_PTZ("clic", false, 640, 480, 1, 600, 100, 0, -1, -1), 1);
        QVERIFY(cam.waitForOperation("ContinuousMove"));
        QVERIFY(waitUntil([&] { return rig.finished.size() >= 2; }));
        QCOMPARE(rig.finished.at(0), baseReport); // the base's own report
        QCOMPARE(rig.finished.at(1), -1);         // the driver's verdict
        // Two finished reports but a single status: the user is told of the failed move once.
        QCOMPARE(rig.statuses.size(), 1);
        QCOMPARE(rig.statuses.first().code, status);
        QCOMPARE(rig.statuses.first().command, QString("PTZ:PanTilt_ContinuousMove"));
        if (!fault.isEmpty())
            QCOMPARE(rig.statuses.first().fault, fault);
        QVERIFY(cam.waitForOperation("Stop"));
        QVERIFY(cam.calls().last().body.contains("<PanTilt>true</PanTilt>"));
    }

    void unusable_replies_during_the_sequence_fail_it_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("fault");
        QTest::newRow("html to GetServices") << "GetServices" << int(FakeOnvifCamera::Failure::HtmlPage) << "HTTP/HTML error (not ONVIF SOAP)";
        QTest::newRow("empty GetServices") << "GetServices" << int(FakeOnvifCamera::Failure::EmptyBody) << "Empty response";
        QTest::newRow("empty clock") << "GetSystemDateAndTime" << int(FakeOnvifCamera::Failure::EmptyBody) << "Empty response";
        // GetStatus is the last request of the sequence, so even a failure right before the end
        // must not be reported as ready.
        QTest::newRow("html to GetStatus") << "GetStatus" << int(FakeOnvifCamera::Failure::HtmlPage) << "HTTP/HTML error (not ONVIF SOAP)";
    }
    // A start-up step without an answer fails the start-up: commands are
    // refused from then on instead of waiting for ever behind a success.
    void unusable_replies_during_the_sequence_fail_it()
    {
        QFETCH(QString, operation);
        QFETCH(int, failure);
        QFETCH(QString, fault);
        FakeOnvifCamera cam;
        // Set before the driver exists, since the driver begins its start-up on its own and the
        // first request may be the one that has to fail.
        cam.failOperation(operation, FakeOnvifCamera::Failure(failure));
        QVERIFY(cam.start());
        Rig rig(cam);
        // The failure is reported under the name of the step that got the bad reply. This differs
        // from a camera that does not offer GetServices, where the driver goes on with
        // GetCapabilities.
        QVERIFY(rig.waitStatus(-2, operation));
        QCOMPARE(rig.statuses.last().fault, fault);
        QVERIFY(rig.driver->is_init_failed());
        QVERIFY(!rig.driver->is_ready());
        QCOMPARE(rig.move("ContinuousMove", 10, 0, 0), -1);
        QCOMPARE(rig.driver->do_Preset("GotoPreset", "1", ""), -1);
        QVERIFY(!rig.hasStatus(1, "Init"));
    }

    // Preset names are data: one called "Unauthorized" is no auth fault.
    void a_preset_named_like_a_fault_is_a_preset()
    {
        FakeOnvifCamera::Options options;
        // The presets are already read during the start-up, so a search for these words in the
        // whole reply would end it with an Auth failure before any command is given.
        options.presetNames = QStringList{"Home", "Unauthorized", "NotAuthorized"};
        FakeOnvifCamera cam(options);
        QVERIFY(cam.start());
        Rig rig(cam);
        QVERIFY(rig.waitReady());
        QVERIFY(!rig.hasStatus(-2, "Auth"));
        QCOMPARE(rig.driver->do_Preset("ListPresets", "", ""), 1);
        QVERIFY(waitUntil([&] { return !rig.presetLists.isEmpty(); }, 8000));
        // All three entries must come through: a name that looks like a fault is neither dropped
        // nor does it end the list.
        QCOMPARE(rig.presetLists.first().size(), 3);
        QCOMPARE(rig.presetLists.first().at(1).name, QString("Unauthorized"));
    }
};

// The moc include that follows is needed because the Q_OBJECT class is defined in a source file,
// not in a header; without it the class would lack its meta-object.
OSTREL_TEST(TestOnvifDriver)
#include "tst_onvif_driver.moc"
