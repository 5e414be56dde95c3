/*
 * Turns the reader's axis values into whole-number speeds and sends them to a native driver or to
 * the server. Samples take two ways: the reader's update signal runs updateJoystick at once, and
 * the check timer runs checkJoystickUpdate, which picks up what the first had to leave. Both store
 * the speeds in the same three commands and end in send_commands. A native move waits for the
 * answer to the previous request: native_ready is cleared at a send and set again by
 * ptz_request_finished. stop() leads to a last zero move, whose answer raises quit_done.
 */
#include "ptz/KWJoystick.h"

#include "app/Log.h"
#include "bridge/PluginController.h"
#include "browser/WebView.h"
#include "ptz/NativePTZInterface.h"
#include "ptz/PtzCtrlWeb.h"
#include "ptz/PtzDriverFactory.h"
#include "ptz/QJoystick.h"

#include <QEvent>
#include <QHideEvent>
#include <QShowEvent>
#include <QJsonDocument>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

KWJoystick::DriverFactory &driver_factory()
{
    // Built at the first call, so it can be set before a KWJoystick exists. While it is empty,
    // set_native_ptz uses builtin_driver.
    static KWJoystick::DriverFactory factory;
    return factory;
}

NativePTZInterface *builtin_driver(const QString &type, const QString &protocol, const QString &host,
                                   const QString &port, const QString &user, const QString &password,
                                   const QString &pan_tilt, const QString &zoom, const QString &channel)
{
    return PtzDriverFactory::create(type, protocol, host, port, user, password, pan_tilt, zoom, channel);
}

// Six significant digits without padding: 0.5 gives "0.5" and 1234567 gives "1.23457e+06". The
// driver factory takes its speeds in this text form.
QString g6(double value)
{
    return QString::number(value, 'g', 6);
}

} // namespace

void KWJoystick::set_driver_factory(DriverFactory factory)
{
    driver_factory() = std::move(factory);
}

// Opens the devices at once, so the count and names can be asked before start(), but leaves both
// timers stopped. The reader has no parent: the destructor or release_reader must delete it.
KWJoystick::KWJoystick(QWidget *owner_view)
    : QWidget(nullptr)
    , reader(new QJoystick)
    , owner(owner_view)
{
    connect(reader, SIGNAL(update(float, float, float)), this, SLOT(updateJoystick(float, float, float)));
    connect(reader, SIGNAL(send_button(QString, int, QString)), this, SLOT(send_button(QString, int, QString)));
    reader->open_all();
    check_timer = new QTimer(this);
    // The starting interval only: send_commands and checkJoystickUpdate change it to 100 or 10 ms
    // while a native driver is in use.
    check_timer->setInterval(50);
    connect(check_timer, SIGNAL(timeout()), this, SLOT(checkJoystickUpdate()));
    events_timer = new QTimer(this);
    events_timer->setInterval(kPollMs);
    connect(events_timer, SIGNAL(timeout()), this, SLOT(getJoystickEvents()));
}

KWJoystick::~KWJoystick()
{
    log("[INFO] KWJoystick :: destroy");
    // The timers go first, so that no tick is left to reach the reader or the drivers deleted
    // below.
    release_timers();
    if (reader) {
        reader->stop();
        delete reader;
        reader = nullptr;
    }
    // The driver sends the stops of what may still move as it goes; its
    // worker thread is not waited for here: it ends on its own within the
    // teardown's bound (PtzJobWorker::kClosedStopsMs, what the quit's bound
    // leaves once the program quits), and the quit waits for it before the process's
    // libraries go.
    delete native_driver;
    native_driver = nullptr;
    delete web_ctrl;
    web_ctrl = nullptr;
}

int KWJoystick::joystick_count() const
{
    // -1 means the reader was released, 0 that it is there but found no device.
    return reader ? reader->joystick_count() : -1;
}

QString KWJoystick::joystick_name(int n) const
{
    return reader ? QJoystick::joystick_name(reader->joystick_at(n)) : QString();
}

QString KWJoystick::joystick_uuid(int n) const
{
    return reader ? QJoystick::guid_string(reader->joystick_at(n)) : QString();
}

bool KWJoystick::is_running() const
{
    return check_timer && check_timer->isActive();
}

bool KWJoystick::has_joystick() const
{
    return joystick_present();
}

bool KWJoystick::joystick_present() const
{
    return reader && reader->joystick_count() > 0;
}

int KWJoystick::check_interval() const
{
    return check_timer ? check_timer->interval() : -1;
}

void KWJoystick::set_event_url(const QString &url)
{
    event_url = url;
    log("[INFO] KWJoystick :: event url :  " + url);
}

void KWJoystick::set_sens(double value)
{
    // Used from the next sample on; the commands already stored are not rescaled. Zero or less
    // counts as 1 in update_command.
    log("[INFO] KWJoystick :: set sens :: " + g6(value));
    sensibility = value;
}

void KWJoystick::set_deadzone(double value)
{
    // The dead zone is kept by the reader, so a value set after its release is dropped.
    if (!reader)
        return;
    log("[INFO] KWJoystick :: set deadzone :: " + g6(value));
    reader->set_deadzone(value);
}

void KWJoystick::set_native_ptz(const QString &type, const QString &protocol, const QString &host,
                                const QString &port, const QString &user, const QString &password,
                                double pan_tilt_speed, double zoom_speed, const QString &channel)
{
    // The driver is made once. While it exists, a later call changes the channel alone: the type,
    // address, account and speeds given then are not used.
    log("[INFO] KWJOYSTICK :: Native PTZ {" + type + "} " + host + " + " + port + " + " + user);
    native_channel = channel;
    if (!native_driver) {
        // Matched and passed on in lower case, so "Axis" and "AXIS" both ask for "axis". An
        // unknown type returns before native_mode is set, and the moves keep going to the server.
        const QString name = type.toLower();
        if (name != QLatin1String("axis") && name != QLatin1String("hik") && name != QLatin1String("onvif")
            && name != QLatin1String("hanwha")) {
            log("[WARN] KWJOYSTICK :: Native PTZ type " + type + "not found");
            return;
        }
        const DriverFactory &factory = driver_factory();
        native_driver = factory ? factory(name, protocol, host, port, user, password, g6(pan_tilt_speed),
                                          g6(zoom_speed), channel)
                                : builtin_driver(name, protocol, host, port, user, password, g6(pan_tilt_speed),
                                                 g6(zoom_speed), channel);
        // Without a driver the moves keep going through the server.
        if (!native_driver)
            return;
        native_mode = true;
    }
    // This part runs at each call with a driver present. Without the unique connection, a second
    // call would make one answer run the slots twice.
    connect(native_driver, SIGNAL(send_request_finished(int)), this, SLOT(ptz_request_finished(int)),
            Qt::UniqueConnection);
    connect(native_driver, SIGNAL(status_message(int, QString, QString, QString)), this,
            SLOT(get_direct_ptz_message(int, QString, QString, QString)), Qt::UniqueConnection);
}

void KWJoystick::start()
{
    // The reader and both timers are released together, so a joystick being present also means
    // that the timers exist.
    if (joystick_present()) {
        send_current_joystick(QStringLiteral("loaded"));
        events_timer->start();
        check_timer->start();
        return;
    }
    // With no device, this object gives up its reader and timers for good: a joystick plugged in
    // later is not noticed here, and another start() reports the same state again.
    send_state(QStringLiteral("no joystick detected"), false);
    release_timers();
    release_reader();
}

void KWJoystick::stop()
{
    log("[INFO] KWJoystick :: stop");
    // Set before the check below, since it lets checkJoystickUpdate pass the window gate: the stop
    // has to go out even when the window is no longer active.
    stopping = true;
    if (reader) {
        reader->stop();
        reader->axis_x = reader->axis_y = reader->axis_z = 0;
    }
    log(QStringLiteral("[INFO] KWJoystick :: stop :: %1 %2 %3").arg(pan_cmd).arg(tilt_cmd).arg(zoom_cmd));
    // Tested before the commands are zeroed, as they are the one record that a move was under way.
    // With pan at 40 and a usable native driver, the stop goes out here and the check below finds
    // the driver busy; a later tick, once the answer came, sends the zero move through
    // security_exit. web_ctrl is tested rather than created: without it, nothing went to the
    // server.
    if (pan_cmd != 0 || tilt_cmd != 0 || zoom_cmd != 0) {
        onvif_request_security_stop();
        if (web_ctrl)
            web_ctrl->send_joystick(event_url, QString(), 0, 0, 0);
    }
    pan_cmd = tilt_cmd = zoom_cmd = 0;
    // Stays set if the check returns early because the driver is busy, which disconnection() looks
    // at afterwards. send_commands clears it.
    changed = true;
    checkJoystickUpdate();
}

void KWJoystick::send_current_joystick(const QString &state)
{
    // A reader released after an unplug has nothing to report but that.
    if (!reader) {
        send_state(QStringLiteral("no joystick detected"), false);
        return;
    }
    log("[INFO] KWJoystick :: send current joystick name to JS");
    SDL_Joystick *first = reader->first_joystick();
    emit_to_page(QJsonObject{{QStringLiteral("mesg_type"), QStringLiteral("joystick_control")},
                             {QStringLiteral("name"), QJoystick::joystick_name(first)},
                             {QStringLiteral("device_uuid"), QJoystick::guid_string(first)},
                             {QStringLiteral("state"), state},
                             {QStringLiteral("is_joystick_loaded"), true}});
}

// ---- gate and commands ----------------------------------------------------------------

bool KWJoystick::window_gate() const
{
    // The view may be deleted before this object; the guarded pointer is then null and the gate
    // stays closed.
    if (!owner)
        return false;
    // An active video window counts as the view's own window, but the view itself must be visible
    // in both cases.
    bool active = owner->isActiveWindow();
    if (!active) {
        auto *view = qobject_cast<WebView *>(owner.data());
        PluginController *registry = view ? view->get_plugin_controller() : nullptr;
        active = registry && registry->has_active_plugin_window();
    }
    return active && owner->isVisible();
}

bool KWJoystick::native_usable() const
{
    // Says nothing about native_ready, so that callers can tell a driver that is busy, and worth
    // trying again soon, from one that cannot be used.
    return native_mode && native_driver && native_driver->is_enabled() && native_driver->is_ptz_available();
}

bool KWJoystick::update_command(int &command, float value) const
{
    // With a sensibility of 50, a value of 0.5 gives 25 and -0.25 gives -12, cut toward zero; with
    // 250, a value of 1 is held at 100. NaN is turned into 0 before the conversion, because
    // converting it to int is undefined.
    const double s = sensibility > 0 ? sensibility : 1.0;
    // A command is a speed in [-100, 100]: a page's huge sensibility makes
    // full speed the same way, never a number that wraps.
    const double scaled = double(value) * s;
    const int next = std::isnan(scaled) ? 0 : int(std::trunc(std::clamp(scaled, -100.0, 100.0)));
    // Compared once scaled: a stick held still sends nothing more, whatever
    // the sensibility.
    if (next == command)
        return false;
    command = next;
    return true;
}

void KWJoystick::send_commands(bool from_check)
{
    // Cleared before sending, so that a change noted during the send is kept for the next check.
    changed = false;
    // Once native mode is on, a driver that is busy or unusable does not send the moves back to
    // the server: nothing is sent for this call.
    if (native_mode) {
        if (native_usable() && native_ready) {
            // Cleared before the call, so that an answer given while do_PTZ still runs is not
            // overwritten. A negative result sets it again, or the next move would wait for an
            // answer to a request that was refused.
            native_ready = false;
            const int result = native_driver->do_PTZ(QStringLiteral("Joystick_ContinuousMove"), true, -1, -1,
                                                     native_channel.toInt(), float(pan_cmd), float(tilt_cmd),
                                                     float(zoom_cmd), -1, -1);
            if (result < 0)
                native_ready = true;
            // After a native send the check slows to 100 ms. If the last zero move could not be
            // sent, the quit is reported here rather than left to ptz_request_finished, so that
            // whoever waits for quit_done is not kept waiting.
            if (from_check) {
                if (check_timer)
                    check_timer->setInterval(100);
                if (result < 0 && quit_requested) {
                    log("[WARN] KWJoystick :: check update :: failed to send security exit, quit process");
                    emit quit_done();
                }
            }
        } else if (native_usable() && from_check && check_timer) {
            // The driver is usable but has not answered yet: look again in 10 ms.
            check_timer->setInterval(10);
        }
    } else {
        web_control()->send_joystick(event_url, QString(), pan_cmd, tilt_cmd, zoom_cmd);
    }
    // After an unplug the reader is gone, so zero values do not replace the "joystick
    // disconnected" state on the page.
    if (joystick_present())
        send_values(pan_cmd, tilt_cmd, zoom_cmd);
}

PtzCtrlWeb *KWJoystick::web_control()
{
    // Made at the first move for the server and owned here without a parent; the destructor
    // deletes it.
    if (!web_ctrl) {
        web_ctrl = new PtzCtrlWeb;
        connect(web_ctrl, SIGNAL(send_request_finished(int)), this, SLOT(ptz_request_finished(int)));
        connect(web_ctrl, SIGNAL(security_stop()), this, SLOT(kwptz_request_security_stop()));
    }
    return web_ctrl;
}

void KWJoystick::updateJoystick(float x, float y, float z)
{
    // During the second in which a driver's fault is shown, send_enabled is false and moves are
    // held back as well as messages.
    if (!window_gate() || !send_enabled)
        return;
    // The sample is not kept while the driver is busy; checkJoystickUpdate reads the reader's
    // current axes once the answer has come.
    if (native_mode && native_driver && native_driver->is_enabled() && native_driver->is_ptz_available()
        && !native_ready)
        return;
    // Stopped and started again around the send, so that the next check comes a full interval
    // after this sample.
    if (check_timer)
        check_timer->stop();
    if (update_command(pan_cmd, x))
        changed = true;
    if (update_command(tilt_cmd, y))
        changed = true;
    // update_command has to stand first: with the operands swapped, a pan or tilt change would
    // skip it and the new zoom would not be stored. A zoom change alone is enough to reach the
    // send.
    if (!update_command(zoom_cmd, z) && !changed) {
        if (check_timer)
            check_timer->start();
        return;
    }
    send_commands(false);
    if (check_timer)
        check_timer->start();
}

void KWJoystick::checkJoystickUpdate()
{
    if (!stopping && !window_gate())
        return;
    // Returns with the reader's changed flags still set, so a movement made while the driver is
    // busy is sent once it has answered. The 10 ms interval keeps that delay short.
    if (native_usable() && !native_ready) {
        if (check_timer)
            check_timer->setInterval(10);
        return;
    }
    if (!reader || reader->joystick_count() <= 0) {
        // disconnection() calls stop(), which comes back here with stopping set. Taking
        // security_exit then is what keeps the two from calling each other without end.
        if (stopping)
            security_exit();
        else
            disconnection();
        return;
    }
    if (stopping) {
        security_exit();
        return;
    }
    // The flag is cleared only once the axis was read. A change too small to alter the command,
    // such as 25.2 to 25.7 once scaled, clears it without a send.
    if (reader->x_changed) {
        if (update_command(pan_cmd, reader->axis_x))
            changed = true;
        reader->x_changed = false;
    }
    if (reader->y_changed) {
        if (update_command(tilt_cmd, reader->axis_y))
            changed = true;
        reader->y_changed = false;
    }
    bool zoom_moved = false;
    if (reader->z_changed) {
        zoom_moved = update_command(zoom_cmd, reader->axis_z);
        reader->z_changed = false;
    }
    if (zoom_moved || changed)
        send_commands(true);
}

void KWJoystick::security_exit()
{
    log("[INFO] KWJoystick :: set value to security exit");
    pan_cmd = tilt_cmd = zoom_cmd = 0;
    if (reader)
        reader->axis_x = reader->axis_y = reader->axis_z = 0;
    // Set before the send, because both a refused send and the answer to an accepted one look at
    // it to raise quit_done.
    quit_requested = true;
    send_commands(true);
}

void KWJoystick::disconnection()
{
    log("[INFO] KWJoystick :: joystick not available");
    // The stop goes out first, while the commands still tell whether the camera was moving. Only
    // then are the timers and the reader given up and the page told.
    stop();
    release_timers();
    release_reader();
    send_state(QStringLiteral("joystick disconnected"), false);
    if (changed)
        send_commands(true);
}

void KWJoystick::release_reader()
{
    if (!reader)
        return;
    // Deleted later, since this can run inside a signal the reader emits from poll_events. The
    // pointer is nulled at once, so the tests for a reader already see it gone.
    reader->stop();
    reader->deleteLater();
    reader = nullptr;
}

void KWJoystick::release_timers()
{
    // Either may be the timer whose tick is running now.
    for (QTimer **timer : {&check_timer, &events_timer}) {
        // Walks pointers to the members themselves so that they can be nulled; a second call finds
        // nothing to do.
        if (!*timer)
            continue;
        (*timer)->stop();
        (*timer)->deleteLater();
        *timer = nullptr;
    }
}

// ---- slots ----------------------------------------------------------------------------

void KWJoystick::getJoystickEvents()
{
    // Skips a tick that arrives while an earlier poll is still running.
    if (!reader || reader->is_polling())
        return;
    reader->poll_events();
    // The reader may have been released by what its events caused.
    if (!reader || !events_timer)
        return;
    // A stick at rest costs next to nothing: its events are then taken at
    // the check's ticks, and at the full rate again from its first move.
    if (reader->last_poll_had_input()) {
        // Back to the full rate: the poll is taken off the check timer before its own timer
        // starts, or both would drive it. Going idle is the reverse, after 100 quiet polls of 10
        // ms, and is done only while the check timer runs, as nothing else would poll then.
        quiet_polls = 0;
        if (!events_timer->isActive()) {
            if (check_timer)
                disconnect(check_timer, SIGNAL(timeout()), this, SLOT(getJoystickEvents()));
            events_timer->start(kPollMs);
        }
    } else if (++quiet_polls >= kPollsBeforeIdle && events_timer->isActive() && check_timer
               && check_timer->isActive()) {
        events_timer->stop();
        connect(check_timer, SIGNAL(timeout()), this, SLOT(getJoystickEvents()), Qt::UniqueConnection);
    }
}

int KWJoystick::poll_interval() const
{
    // 10 ms while the stick is in use, the check's current interval once idle (50 ms unless a
    // native driver changed it), and -1 when neither timer runs.
    if (events_timer && events_timer->isActive())
        return events_timer->interval();
    return check_timer && check_timer->isActive() ? check_timer->interval() : -1;
}

void KWJoystick::send_button(QString controler_uuid, int id, QString type)
{
    // Buttons do not go through the window gate; send_enabled alone can hold them back.
    send_keypad(controler_uuid, id, type);
}

void KWJoystick::ptz_request_finished(int)
{
    // The status is ignored on purpose of the gate: a failed request also ends the wait, or one
    // error would block the moves that follow.
    native_ready = true;
    if (quit_requested) {
        log("[INFO] KWJoystick :: send quit request");
        emit quit_done();
    }
}

void KWJoystick::onvif_request_security_stop()
{
    // Does not wait for native_ready: a stop is handed over even while a move is unanswered. It
    // then counts as the pending request itself, unless the driver refused it.
    if (native_driver && native_driver->is_enabled() && native_driver->is_ptz_available()) {
        log("[INFO] KWJoystick :: send security stop");
        const int result = native_driver->do_PTZ(QStringLiteral("STOP_PanTilt_ContinuousMove"), false, -1, -1,
                                                 native_channel.toInt(), 0, 0, 0, -1, -1);
        native_ready = result < 0;
    }
    if (quit_requested) {
        log("[INFO] KWJoystick :: send quit request");
        emit quit_done();
    }
}

void KWJoystick::kwptz_request_security_stop()
{
    // Answers the web sender's own request for a stop with zero speeds at the same event URL.
    web_control()->send_joystick(event_url, QString(), 0, 0, 0);
}

void KWJoystick::get_direct_ptz_message(int status, QString command, QString fault, QString driver)
{
    log("[INFO] KWJoystick :: get direct PTZ message { " + driver + "} " + command + " / " + fault + "["
        + QString::number(status) + "]");
    // The fault must be sent before send_enabled is cleared, since emit_to_page would drop it
    // otherwise. It then stays on the page for one second, until enable_send_to_js.
    if (status == -2) {
        send_state(fault, true);
        send_enabled = false;
        QTimer::singleShot(1000, this, SLOT(enable_send_to_js()));
        return;
    }
    if (status != -99)
        return;
    // Marked unavailable before stop() runs, so that neither the stop nor the last zero move is
    // given to a driver that lost its camera.
    if (native_driver)
        native_driver->set_ptz_available(false);
    send_state(QStringLiteral("Connection failed."), false);
    if (!joystick_present())
        return;
    stop();
    release_timers();
    release_reader();
    if (native_driver) {
        // The driver is inside its own signal now.
        native_driver->disconnect(this);
        native_driver->deleteLater();
        native_driver = nullptr;
    }
}

void KWJoystick::enable_send_to_js()
{
    send_enabled = true;
    // Replaces the fault on the page with a zero reading; messages dropped in the meantime are not
    // sent again.
    send_values(0, 0, 0);
}

// ---- page messages --------------------------------------------------------------------

void KWJoystick::emit_to_page(const QJsonObject &message)
{
    // The one way out to the page. Messages met while sending is disabled are dropped, not queued.
    if (send_enabled)
        emit send_mesg(message);
}

void KWJoystick::send_state(const QString &state, bool loaded)
{
    emit_to_page(QJsonObject{{QStringLiteral("mesg_type"), QStringLiteral("joystick_control")},
                             {QStringLiteral("state"), state},
                             {QStringLiteral("is_joystick_loaded"), loaded}});
}

void KWJoystick::send_values(int pan, int tilt, int zoom)
{
    // Pan 25, tilt -12 and zoom 0 read "P: 25 T: -12 Z: 0" on the page.
    emit_to_page(QJsonObject{{QStringLiteral("mesg_type"), QStringLiteral("joystick_control")},
                             {QStringLiteral("state"), QStringLiteral("P: %1 T: %2 Z: %3").arg(pan).arg(tilt).arg(zoom)},
                             {QStringLiteral("is_joystick_loaded"), true}});
}

void KWJoystick::send_keypad(const QString &controler_uuid, int id, const QString &type)
{
    const QJsonObject message{{QStringLiteral("mesg_type"), QStringLiteral("external_keypad")},
                              {QStringLiteral("device_uuid"), controler_uuid},
                              {QStringLiteral("button_id"), id},
                              {QStringLiteral("action"), type},
                              {QStringLiteral("is_joystick_loaded"), true}};
    // Logged before the gate in emit_to_page, so the log also shows button presses the page did
    // not get.
    log("[INFO] KWJoystick :: send values to js :: "
        + QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    emit_to_page(message);
}

void KWJoystick::showEvent(QShowEvent *event)
{
    log("[INFO] KWJoystick :: showEvent");
    if (event->type() == QEvent::Show)
        log("[INFO] KWJoystick :: showEvent :: SHOW");
    QWidget::showEvent(event);
}

void KWJoystick::hideEvent(QHideEvent *event)
{
    log("[INFO] KWJoystick :: hideEvent");
    if (event->type() == QEvent::Hide)
        log("[INFO] KWJoystick :: hideEvent :: HIDE");
    QWidget::hideEvent(event);
}
