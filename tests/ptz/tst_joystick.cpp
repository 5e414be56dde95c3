/*
 * Drives the joystick code from end to end, with a virtual SDL stick at one end and a local HTTP
 * server or a recording camera driver at the other. The lowest layer, QJoystick, turns SDL events
 * into percentages and button signals; KWJoystick turns those into pan, tilt and zoom commands,
 * sent to an event URL or to a native driver; JoystickPlugin holds the page's settings and relays
 * messages. In most tests the window is activated and the stick attached before the joystick is
 * started. The server settings and the driver factory are process-wide, so they are put back after
 * use.
 */
#include "app/Http_singleton.h"
#include "ptz/JoystickPlugin.h"
#include "ptz/KWJoystick.h"
#include "ptz/NativePTZInterface.h"
#include "ptz/QJoystick.h"

#include "support/LogCapture.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"
#include "support/VirtualJoystick.h"

#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QWidget>
#include <QtTest>

#include <SDL2/SDL.h>

using namespace ostrel::test;

namespace {

// A camera driver that keeps every command it is given and answers each
// move at once, as a camera on the local network would.
class RecordingDriver : public NativePTZInterface
{
public:
    // The speeds are kept as whole numbers, so a test can compare them exactly. The casts in
    // do_PTZ drop any fraction.
    struct Move
    {
        QString type;
        int channel;
        int x, y, z;
    };
    RecordingDriver(const QString &port, const QString &channel)
        : NativePTZInterface("http", "127.0.0.1", port, "admin", "pw", "1", "1", channel, true, false)
    {
        driver_name = "REC";
    }
    // Records the move before it answers, so a test that sees an entry in moves knows the call was
    // made, not that its answer has arrived.
    int do_PTZ(QString type, bool, int, int, int channel, float x, float y, float z, int, int) override
    {
        moves.append({type, channel, int(x), int(y), int(z)});
        // The zero timer delivers the answer from the event loop, after do_PTZ has returned, so
        // the caller never gets it in the middle of its own call. With this as the timer's
        // context, a driver deleted in the meantime emits nothing.
        if (answer)
            QTimer::singleShot(0, this, [this] { emit send_request_finished(1); });
        return 1;
    }
    QString get_supported_commands() override { return "joystick"; }
    QList<Move> moves;
    // Set to false, the driver still records moves and returns 1 but never signals that a request
    // finished, like a camera that has gone silent.
    bool answer = true;
};

// The server the user connected to: it alone gets the session with the
// joystick's events.
struct ConnectedServer
{
    // Saves the singleton's three values, then points it at the test server. The server must
    // already be listening, since its port is read here, and this object must live as long as the
    // joystick needs the session.
    explicit ConnectedServer(const TestHttpServer &server)
    {
        Http_singleton *state = Http_singleton::instance();
        server_ = state->get_server();
        port_ = state->get_port();
        https_ = state->get_https();
        state->set_server(server.address().toString());
        state->set_port(QString::number(server.port()));
        state->set_https(false);
    }
    // Puts the saved values back even when a failed check leaves the test early, so the next test
    // doesn't inherit a port that is no longer served.
    ~ConnectedServer()
    {
        Http_singleton *state = Http_singleton::instance();
        state->set_server(server_);
        state->set_port(port_);
        state->set_https(https_);
    }
    QString server_, port_;
    bool https_ = false;
};

// A window the joystick belongs to, shown and active.
struct ActiveOwner
{
    QWidget widget;
    bool activate()
    {
        widget.resize(200, 100);
        widget.show();
        widget.activateWindow();
        // Gives false if the window system hasn't made the window active within five seconds.
        // Callers must check it, because an inactive window would make the stick look dead for the
        // wrong reason.
        return QTest::qWaitForWindowActive(&widget, 5000);
    }
};

// One entry per message, in the order sent. A message with no "state", such as a keypad event,
// gives an empty string, so positions still match those in the spy.
QStringList states(const QSignalSpy &spy)
{
    QStringList out;
    for (const QList<QVariant> &args : spy)
        out << args.first().toJsonObject().value("state").toString();
    return out;
}

} // namespace

// Each private slot is a test, and a slot ending in _data supplies the rows for the one of the
// same name. m_driver is a QPointer because the test doesn't own the driver: it turns null when
// the driver is destroyed, which is how the tests see that happen.
class TestJoystick : public QObject
{
    Q_OBJECT
    QPointer<RecordingDriver> m_driver;

private slots:
    // If SDL can't start, this check fails and Qt Test runs none of the other tests.
    void initTestCase() { QVERIFY(VirtualJoystick::initSdl()); }
    // The factory is static and the lambdas given to it capture this test object, so it is cleared
    // after each test, passed or failed.
    void cleanup() { KWJoystick::set_driver_factory({}); }

    void axes_scale_to_a_percentage_with_a_soft_dead_zone_data()
    {
        QTest::addColumn<int>("axis");
        QTest::addColumn<int>("raw");
        QTest::addColumn<double>("strength");
        QTest::addColumn<float>("expected");
        // The smallest raw value that reaches the percentage, rounded away from zero. For 5 it is
        // (163825 + 99) / 100 = 1639, where plain truncation would give 1638, just under 5
        // percent. For 50 it is 16383, the raw value used for half travel in the tests below.
        auto raw_for = [](int percent) { return (percent * 32765 + (percent >= 0 ? 99 : -99)) / 100; };
        QTest::newRow("rest") << 0 << 0 << 5.0 << 0.f;
        QTest::newRow("5 pulled to 0") << 0 << raw_for(5) << 5.0 << 0.f;
        QTest::newRow("10 gives 6") << 0 << raw_for(10) << 5.0 << 6.f;
        QTest::newRow("25 gives 22") << 0 << raw_for(25) << 5.0 << 22.f;
        // This row and the next sit on either side of the point where the dead zone stops acting:
        // 49 still loses one, 50 passes unchanged.
        QTest::newRow("49 gives 48") << 0 << raw_for(49) << 5.0 << 48.f;
        QTest::newRow("50 untouched") << 0 << raw_for(50) << 5.0 << 50.f;
        // 90 and 91 mark the other edge: from 91 on the result is full speed, so a stick that
        // never quite reaches its end can still ask for 100.
        QTest::newRow("90 untouched") << 2 << raw_for(90) << 5.0 << 90.f;
        QTest::newRow("91 saturates") << 0 << raw_for(91) << 5.0 << 100.f;
        QTest::newRow("-10 gives -6") << 0 << raw_for(-10) << 5.0 << -6.f;
        QTest::newRow("-91 saturates") << 2 << raw_for(-91) << 5.0 << -100.f;
        QTest::newRow("full travel") << 0 << 32767 << 5.0 << 100.f;
        // SDL's range is one longer on the negative side, and both ends lie beyond the 32765 used
        // as full scale. Neither may give more than 100 in size.
        QTest::newRow("full travel back") << 0 << -32768 << 5.0 << -100.f;
        // 3277 is raw_for(10), which gives 6 on axis 0. Axis 1 gives the same size with the sign
        // turned.
        QTest::newRow("tilt inverted") << 1 << 3277 << 5.0 << -6.f;
        QTest::newRow("strength 10, 25") << 0 << raw_for(25) << 10.0 << 17.f;
        // A dead zone of 10 doesn't swallow a 10 percent push whole: 1 is left, while 5 percent
        // gives 0.
        QTest::newRow("strength 10, 10") << 0 << raw_for(10) << 10.0 << 1.f;
        QTest::newRow("strength 10, 5") << 0 << raw_for(5) << 10.0 << 0.f;
    }
    void axes_scale_to_a_percentage_with_a_soft_dead_zone()
    {
        QFETCH(int, axis);
        QFETCH(int, raw);
        QFETCH(double, strength);
        QFETCH(float, expected);
        QCOMPARE(QJoystick::normalised(axis, raw, strength), expected);
    }

    void the_reader_reports_axes_and_buttons_of_a_real_sdl_joystick()
    {
        LogCapture logs;
        // Attached before open_all, which counts and opens the sticks present at that moment. The
        // count of 1 checked below also needs a machine where SDL sees no other joystick.
        VirtualJoystick stick;
        QVERIFY(stick.isAttached());
        QJoystick reader;
        reader.open_all();
        QVERIFY(logs.contains("[INFO] Joystick Driver :: Joystick numbers 1"));
        QVERIFY(logs.contains("[INFO] Joystick Driver :: Joystick nb axes 3"));
        QCOMPARE(QJoystick::guid_string(reader.first_joystick()), stick.guid());
        // An SDL GUID is 16 bytes, hence 32 hexadecimal digits.
        QVERIFY(QRegularExpression("^[0-9a-f]{32}$").match(stick.guid()).hasMatch());
        // With one stick open, index 0 is the sole valid one. On either side of it the reader
        // gives null instead of reading out of bounds.
        QVERIFY(!reader.joystick_at(-1));
        QVERIFY(!reader.joystick_at(1));
        reader.set_deadzone(0.1);
        // The dead zone is set as a fraction and read back as a percentage, the unit that
        // normalised takes as its strength: 0.1 becomes 10.
        QCOMPARE(reader.get_deadzone(), 10.0);
        reader.set_deadzone(0.05);

        QSignalSpy updates(&reader, &QJoystick::update);
        QSignalSpy buttons(&reader, &QJoystick::send_button);
        stick.setAxis(0, 16383); // 50
        stick.press(4);
        // Polling is part of the condition because nothing else in this test makes the reader look
        // at SDL's queue.
        QVERIFY(waitUntil([&] { reader.poll_events(); return !updates.isEmpty() && !buttons.isEmpty(); }, 5000));
        QCOMPARE(updates.last().at(0).toFloat(), 50.f);
        QVERIFY(reader.x_changed);
        QCOMPARE(buttons.first(), (QList<QVariant>{stick.guid(), 4, QString("PRESSED")}));
        stick.release(4);
        reader.poll_events();
        // A release adds no signal: the count stays at the one press.
        QCOMPARE(buttons.size(), 1);

        // Once stopped, nothing more is reported.
        reader.stop();
        updates.clear();
        // The stick goes to the opposite side, so there is a real change that a reader still
        // running would report.
        stick.setAxis(0, -16383);
        for (int i = 0; i < 5; ++i)
            reader.poll_events();
        QVERIFY(updates.isEmpty());
    }

    void a_reader_without_joystick_leaves_the_queue_alone()
    {
        LogCapture logs;
        QJoystick reader;
        reader.open_all();
        QVERIFY(logs.contains("[INFO] Joystick Driver :: Joystick numbers 0"));
        SDL_Event event{};
        event.type = SDL_USEREVENT;
        SDL_PushEvent(&event);
        reader.poll_events();
        // With a null buffer, SDL_PEEKEVENT counts the matching events and leaves them queued. A
        // count of 1 shows that poll_events didn't consume an event while it had no stick.
        QCOMPARE(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_USEREVENT, SDL_USEREVENT), 1);
        // The queue belongs to the whole process, so the event is removed before another test
        // polls it.
        SDL_FlushEvent(SDL_USEREVENT);
    }

    // The web route: moves go to the server's event URL, values and keys
    // to the page, and nothing while the view's window is not active.
    void the_web_route_moves_through_the_server_while_its_window_is_active()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.onPrefix("GET", "/bin/ptz", HttpReply::ok("ok"));
        ConnectedServer connected(server);
        ActiveOwner owner;
        QVERIFY(owner.activate());
        VirtualJoystick stick;
        LogCapture logs;
        KWJoystick joystick(&owner.widget);
        // Connected before start, so that the first message caught is the "loaded" one. It is read
        // straight after start, with no wait, so start must send it before returning.
        QSignalSpy page(&joystick, &KWJoystick::send_mesg);
        joystick.set_event_url(server.urlString("/bin/ptz.php?cam=3"));
        joystick.start();
        QVERIFY(joystick.is_running());
        QCOMPARE(page.first().first().toJsonObject(),
                 QJsonObject({{"mesg_type", "joystick_control"}, {"name", stick.name()}, {"device_uuid", stick.guid()},
                              {"state", "loaded"}, {"is_joystick_loaded", true}}));

        stick.setAxis(0, 16383);
        QVERIFY(server.waitForRequests(1, 8000));
        // The command holds pan, tilt and zoom in that order. The session parameter follows it
        // because ConnectedServer made this server the one the user is connected to.
        QVERIFY(server.lastRequest().rawTarget.endsWith("&joystick=50,0,0&PHPSESSID="));
        QVERIFY(waitUntil([&] { return states(page).contains("P: 50 T: 0 Z: 0"); }, 5000));

        // A button is a keypad event for the page.
        stick.press(2);
        // Position messages may arrive around the keypad event, so the whole spy is searched
        // instead of its last entry.
        QVERIFY(waitUntil([&] {
            for (const QList<QVariant> &args : page)
                if (args.first().toJsonObject().value("mesg_type") == "external_keypad")
                    return true;
            return false;
        }, 5000));
        QJsonObject key;
        for (const QList<QVariant> &args : page)
            if (args.first().toJsonObject().value("mesg_type") == "external_keypad")
                key = args.first().toJsonObject();
        QCOMPARE(key, QJsonObject({{"mesg_type", "external_keypad"}, {"device_uuid", stick.guid()}, {"button_id", 2},
                                   {"action", "PRESSED"}, {"is_joystick_loaded", true}}));

        // Another window has the focus: the stick drives nothing.
        ActiveOwner elsewhere;
        QVERIFY(elsewhere.activate());
        QVERIFY(waitUntil([&] { return !owner.widget.isActiveWindow(); }, 5000));
        // Counted once the owner has lost the focus, so that requests from the earlier moves
        // aren't taken for new ones.
        const int sent = server.requests().size();
        stick.setAxis(0, -16383);
        spin(300);
        QCOMPARE(server.requests().size(), sent);

        // Unplugged while moving: a stop, then the page is told.
        elsewhere.widget.hide();
        owner.widget.activateWindow();
        QVERIFY(waitUntil([&] { return owner.widget.isActiveWindow(); }, 5000));
        stick.setAxis(1, -13106); // tilt 40
        // The tilt must have registered before the stick is unplugged, otherwise there would be no
        // movement to stop. Axis 1 is inverted, so -13106 gives +40.
        QVERIFY(waitUntil([&] { return joystick.tilt() != 0; }, 5000));
        const int before = server.requests().size();
        stick.detach();
        QVERIFY(waitUntil([&] { return states(page).contains("joystick disconnected"); }, 5000));
        QVERIFY(logs.contains("[INFO] KWJoystick :: joystick not available"));
        // The stop may arrive after the page's message, so it is waited for. The size check keeps
        // an earlier request from passing for it.
        QVERIFY(waitUntil([&] {
            const QList<HttpRequest> all = server.requests();
            return all.size() > before && all.last().rawTarget.endsWith("&joystick=0,0,0&PHPSESSID=");
        }, 5000));
        QVERIFY(!joystick.is_running());
        // The reader has been let go by now: -1 means there is none, as opposed to a reader that
        // found 0 sticks.
        QCOMPARE(joystick.joystick_count(), -1);

        // Asked again afterwards: told there is none, nothing released is touched.
        page.clear();
        joystick.send_current_joystick("check");
        QCOMPARE(page.first().first().toJsonObject().value("state").toString(), QString("no joystick detected"));
    }

    // The sensibility scales the commands; a stick held still sends no more.
    void a_held_stick_sends_each_command_once_whatever_the_sensibility()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.onPrefix("GET", "/bin/ptz", HttpReply::ok("ok"));
        ConnectedServer connected(server);
        ActiveOwner owner;
        QVERIFY(owner.activate());
        // Four axes are asked for, since axis 3 is moved below and the default stick has three.
        VirtualJoystick stick(4, 4);
        KWJoystick joystick(&owner.widget);
        joystick.set_event_url(server.urlString("/bin/ptz.php?cam=3"));
        joystick.set_sens(0.5);
        joystick.start();
        stick.setAxis(0, 16383);
        QVERIFY(server.waitForRequests(1, 8000));
        // Half travel times the sensibility: 50 * 0.5 = 25.
        QVERIFY(server.lastRequest().rawTarget.endsWith("&joystick=25,0,0&PHPSESSID="));
        // Another axis moves, the three stay put: no new request.
        stick.setAxis(3, 20000);
        spin(400);
        // The position is unchanged after scaling, so the one request from the pan is still the
        // total.
        QCOMPARE(server.requests().size(), 1);
        // Zoom alone is sent at once.
        stick.setAxis(2, 32767);
        QVERIFY(server.waitForRequests(2, 8000));
        // A command carries all three speeds, so the pan still held goes out again at 25 beside
        // the zoom, 100 * 0.5 = 50. Sending zoom by itself would lose the pan.
        QVERIFY(server.lastRequest().rawTarget.endsWith("&joystick=25,0,50&PHPSESSID="));
    }

    // A page's sensibility cannot push a command out of its range: a huge
    // one is full speed in the stick's direction, never a wrapped number.
    void commands_stay_within_their_range_data()
    {
        QTest::addColumn<double>("sensibility");
        QTest::addColumn<int>("raw");
        QTest::addColumn<QByteArray>("command");
        QTest::newRow("1e9 right") << 1e9 << 16383 << QByteArray("&joystick=100,0,0");
        QTest::newRow("1e9 left") << 1e9 << -16383 << QByteArray("&joystick=-100,0,0");
        // 50 * 1e300 fits no integer type, so the limit has to be applied while the value is still
        // floating point. Converting first would be undefined behaviour.
        QTest::newRow("1e300 right") << 1e300 << 16383 << QByteArray("&joystick=100,0,0");
        // 3 * 50 = 150 is cut to 100, while the next row's 1.5 * 50 = 75 passes unchanged.
        QTest::newRow("3 times half") << 3.0 << 16383 << QByteArray("&joystick=100,0,0");
        QTest::newRow("in range") << 1.5 << 16383 << QByteArray("&joystick=75,0,0");
    }
    void commands_stay_within_their_range()
    {
        QFETCH(double, sensibility);
        QFETCH(int, raw);
        QFETCH(QByteArray, command);
        TestHttpServer server;
        QVERIFY(server.listen());
        server.onPrefix("GET", "/bin/ptz", HttpReply::ok("ok"));
        ActiveOwner owner;
        QVERIFY(owner.activate());
        VirtualJoystick stick;
        KWJoystick joystick(&owner.widget);
        joystick.set_event_url(server.urlString("/bin/ptz.php?cam=3"));
        joystick.set_sens(sensibility);
        joystick.start();
        stick.setAxis(0, raw);
        QVERIFY(server.waitForRequests(1, 8000));
        const QByteArray target = server.lastRequest().rawTarget;
        // No ConnectedServer is set up here, so the URL ends with the command and no session
        // parameter follows it.
        QVERIFY2(target.endsWith(command), target.constData());
        // The expected pan is read from the row's command. "-100" is tested first because 100 is
        // the fallback for what is left. Checking pan() as well shows that the stored value is
        // limited, not just the text sent.
        QCOMPARE(joystick.pan(), command.contains("-100") ? -100 : command.contains("75") ? 75 : 100);
    }

    void the_native_route_drives_the_camera_driver()
    {
        ActiveOwner owner;
        QVERIFY(owner.activate());
        VirtualJoystick stick;
        // Stands in for the real choice of driver. The type arrives in lower case, since "AXIS"
        // below matches "axis" here, and a null result means no driver for that type.
        KWJoystick::set_driver_factory([this](const QString &type, const QString &, const QString &,
                                              const QString &port, const QString &, const QString &password,
                                              const QString &, const QString &, const QString &channel) {
            // The cast gives both returns the same type, which the lambda needs for its return
            // type to be deduced.
            if (type != "axis" || password != "secret")
                return static_cast<RecordingDriver *>(nullptr);
            m_driver = new RecordingDriver(port, channel);
            return m_driver.data();
        });
        LogCapture logs;
        KWJoystick joystick(&owner.widget);
        QSignalSpy page(&joystick, &KWJoystick::send_mesg);
        joystick.set_native_ptz("Fuji", "http", "127.0.0.1", "80", "admin", "secret", 1, 1, "2");
        QVERIFY(logs.contains("[WARN] KWJOYSTICK :: Native PTZ type Fujinot found"));
        // The factory refused this type, so the joystick isn't in native mode. The next call with
        // a supported type must still work on the same object.
        QVERIFY(!joystick.is_native_mode());
        joystick.set_native_ptz("AXIS", "http", "127.0.0.1", "80", "admin", "secret", 1, 1, "2");
        QVERIFY(joystick.is_native_mode());
        QVERIFY(m_driver);
        // The factory only accepts the right password, so it did pass through set_native_ptz, and
        // this checks that it never reached a log line on the way.
        QVERIFY(!logs.contains("secret"));
        joystick.start();

        stick.setAxis(0, -16383);
        QVERIFY(waitUntil([&] { return !m_driver->moves.isEmpty(); }, 5000));
        const RecordingDriver::Move move = m_driver->moves.first();
        QCOMPARE(move.type, QString("Joystick_ContinuousMove"));
        // The channel was given as the text "2" and reaches the driver as a number.
        QCOMPARE(move.channel, 2);
        QCOMPARE(move.x, -50);
        QCOMPARE(move.y, 0);

        // A camera command refused: the page hears the fault, then a second of silence.
        page.clear();
        // Emitted by hand in place of a camera's refusal. The page's list is checked on the next
        // line with no wait, so the fault must be passed on within the emit.
        emit m_driver->status_message(-2, "move", "no-move", "REC");
        QCOMPARE(states(page), QStringList({"no-move"}));
        QVERIFY(waitUntil([&] { return states(page).contains("P: 0 T: 0 Z: 0"); }, 5000));

        // The camera cannot be reached: the page is told and the joystick stops.
        page.clear();
        emit m_driver->status_message(-99, "move", "", "REC");
        QCOMPARE(states(page).first(), QString("Connection failed."));
        QVERIFY(!joystick.is_running());
        // The joystick stops at once, but the driver goes a little later: it is still emitting
        // when the fault is handled, so it can't be deleted on the spot.
        QVERIFY(waitUntil([&] { return m_driver.isNull(); }, 5000));
    }

    void the_plugin_keeps_the_page_settings_and_passes_messages_on()
    {
        QWidget view;
        JoystickPlugin plugin(&view);
        plugin.set_ptz_params("onvif", "", "127.0.0.1", "8080", "u", "p1", 0.5, 0.25, "");
        plugin.set_ptz_params("axis", "https", "127.0.0.2", "443", "v", "p2", 1, 2, "3");
        QCOMPARE(plugin.get_driver_name(), QString("axis"));
        QCOMPARE(plugin.get_protocol(), QString("https"));
        QCOMPARE(plugin.get_host(), QString("127.0.0.2"));
        QVERIFY(plugin.has_password("p2"));
        QCOMPARE(plugin.get_channel(), QString("3"));
        // The first set is given again after a different one. Protocol and channel must change
        // back to http and 0, which shows that nothing of the second set lingers.
        plugin.set_ptz_params("onvif", "", "127.0.0.1", "8080", "u", "p1", 0.5, 0.25, "");
        QCOMPARE(plugin.get_protocol(), QString("http"));
        QCOMPARE(plugin.get_channel(), QString("0"));
        plugin.set_sensibility(0);
        plugin.set_deadzone(-1);
        // A sensibility of 0 is kept as given, not taken for "unset", and it reaches the joystick
        // before anything is started.
        QCOMPARE(plugin.joystick()->get_sensibility(), 0.0);

        QSignalSpy out(&plugin, &JoystickPlugin::send_mesg);
        const QJsonObject message{{"mesg_type", "joystick_control"}, {"state", "x"}, {"is_joystick_loaded", true}};
        // Emitted from the inner joystick to show that the plugin passes the object on unchanged,
        // within the same call.
        emit plugin.joystick()->send_mesg(message);
        QCOMPARE(out.first().first().toJsonObject(), message);

        // Started with no joystick plugged: it says so and stays idle.
        LogCapture logs;
        plugin.create_and_start_kwjoystick();
        QVERIFY(logs.contains("[WARN] Joystick Plugin :: create and start kwjoystick :: no joystick available"));
    }

    // A running joystick goes only once its last stop is out, or at a deadline
    // when the camera never answers it.
    void deleting_the_plugin_stops_a_running_joystick_first()
    {
        ActiveOwner owner;
        QVERIFY(owner.activate());
        VirtualJoystick stick;
        // The same deletion is run twice: once with a driver that answers its moves, once with one
        // that never does and so has to be ended by the deadline.
        for (const bool answers : {true, false}) {
            KWJoystick::set_driver_factory([this, answers](const QString &, const QString &, const QString &,
                                                           const QString &port, const QString &, const QString &,
                                                           const QString &, const QString &, const QString &channel) {
                m_driver = new RecordingDriver(port, channel);
                m_driver->answer = answers;
                return m_driver.data();
            });
            auto *plugin = new JoystickPlugin(&owner.widget);
            plugin->set_ptz_params("hik", "http", "127.0.0.1", "80", "admin", "pw", 1, 1, "1");
            plugin->create_and_start_kwjoystick();
            // Taken before the plugin is deleted, since this is the one way left to follow the
            // joystick afterwards.
            QPointer<KWJoystick> joystick = plugin->joystick();
            QVERIFY(joystick && joystick->is_running());
            // SDL reports changes only: each round moves the stick elsewhere.
            stick.setAxis(0, answers ? 20000 : -20000);
            // A move must have reached the driver before the deletion, so that there is a movement
            // to stop.
            QVERIFY(waitUntil([&] { return !m_driver->moves.isEmpty(); }, 5000));
            QVERIFY(waitUntil([&] { return joystick->is_native_mode(); }, 100));
            LogCapture logs;
            delete plugin;
            QVERIFY(logs.contains("[INFO] Joystick Plugin :: stop kwjoystick instance"));
            // The joystick must outlive the plugin that held it: its last stop is still to be
            // sent, and it deletes itself later.
            QVERIFY(joystick);
            // The silent driver needs the full deadline, so the limit is built from that constant
            // and stays right if it changes. The extra five seconds allow for a slow machine.
            QVERIFY2(waitUntil([&] { return joystick.isNull(); }, JoystickPlugin::kStopDeadlineMs + 5000),
                     answers ? "answered" : "never answered");
            // The driver must be gone by the time the joystick is, or each closed page would leave
            // one behind.
            QCOMPARE(m_driver.isNull(), true);
        }
    }
};

// Registers the class with the test runner. The .moc include that follows is needed because a
// Q_OBJECT class is declared in a .cpp file, and it must come after the class.
OSTREL_TEST(TestJoystick)
#include "tst_joystick.moc"
