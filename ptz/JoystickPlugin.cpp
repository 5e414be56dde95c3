/*
 * Stands between the page and a KWJoystick: the setters keep the settings,
 * create_and_start_kwjoystick hands them over and starts the reader, and messages from the
 * joystick are passed on as send_mesg. Settings should be in place before the start. The joystick
 * may outlive this object for a while, so that its last stop can still go out.
 */
#include "ptz/JoystickPlugin.h"

#include "app/Log.h"
#include "ptz/KWJoystick.h"

#include <QTimer>

JoystickPlugin::JoystickPlugin(QWidget *owner_view)
    : QObject(nullptr)
    , view(owner_view)
{
    log("[INFO] Joystick Plugin :: Create");
    kwjoystick = new KWJoystick(owner_view);
    connect(kwjoystick, SIGNAL(send_mesg(QJsonObject)), this, SLOT(recv_mesg_from_joystick(QJsonObject)));
}

JoystickPlugin::~JoystickPlugin()
{
    log("[INFO] Joystick Plugin :: Destroy");
    KWJoystick *joystick = kwjoystick;
    kwjoystick = nullptr;
    if (!joystick)
        return;
    // From here on no message may reach this half-destroyed object; the joystick finishes by
    // itself.
    joystick->disconnect(this);
    if (joystick->is_running()) {
        log("[INFO] Joystick Plugin :: kwjoystick instance is active");
        log("[INFO] Joystick Plugin :: stop kwjoystick instance");
        // Connected before stop(), so a quit_done emitted during that call is not missed. The
        // joystick is its own receiver, so the connection survives this object.
        connect(joystick, &KWJoystick::quit_done, joystick, &QObject::deleteLater);
        joystick->stop();
        // A camera or server that never answers the last stop must not keep
        // the joystick (and its reader) alive for good.
        QTimer::singleShot(kStopDeadlineMs, joystick, &QObject::deleteLater);
        return;
    }
    log("[INFO] Joystick Plugin :: delete kwjoystick instance");
    joystick->deleteLater();
}

KWJoystick *JoystickPlugin::joystick() const
{
    return kwjoystick;
}

void JoystickPlugin::set_event_url(const QString &url)
{
    event_url = url;
}

void JoystickPlugin::set_sensibility(double value)
{
    // A value of 0 or less is stored but not passed on, so the joystick keeps the one it has.
    sensibility = value;
    if (value > 0 && kwjoystick)
        kwjoystick->set_sens(value);
}

void JoystickPlugin::set_deadzone(double value)
{
    dead_zone = value;
    if (value > 0 && kwjoystick)
        kwjoystick->set_deadzone(value);
}

// Only stores the values; a running joystick sees them at the next create_and_start_kwjoystick. An
// empty protocol becomes "http" and an empty channel "0".
void JoystickPlugin::set_ptz_params(const QString &driver, const QString &protocol_, const QString &host_,
                                    const QString &port_, const QString &user_, const QString &password_,
                                    double pan_tilt_speed, double zoom_speed, const QString &channel_)
{
    driver_name = driver;
    protocol = protocol_.isEmpty() ? QStringLiteral("http") : protocol_;
    host = host_;
    port = port_;
    user = user_;
    password = password_;
    pan_tilt_speed_ratio = pan_tilt_speed;
    zoom_speed_ratio = zoom_speed;
    channel = channel_.isEmpty() ? QStringLiteral("0") : channel_;
}

void JoystickPlugin::create_and_start_kwjoystick()
{
    if (!kwjoystick) {
        log("[ERROR] Joystick Plugin :: create and start kwjoystick :: joystick object empty");
        return;
    }
    if (kwjoystick->joystick_count() < 1) {
        log("[WARN] Joystick Plugin :: create and start kwjoystick :: no joystick available");
        return;
    }
    kwjoystick->set_event_url(event_url);
    if (sensibility > 0)
        kwjoystick->set_sens(sensibility);
    // Direct camera control needs both host and port; without them the joystick is started with
    // the event URL alone.
    if (!host.isEmpty() && !port.isEmpty())
        kwjoystick->set_native_ptz(driver_name, protocol, host, port, user, password, pan_tilt_speed_ratio,
                                   zoom_speed_ratio, channel);
    log("[INFO] Joystick Plugin :: create and start kwjoystick :: start kwplugin");
    kwjoystick->start();
}

void JoystickPlugin::recv_mesg_from_joystick(QJsonObject message)
{
    emit send_mesg(message);
}
