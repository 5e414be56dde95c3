/*
 * Drives a lens that has only a zoom, sending one named command with one argument per GET request
 * to xaccma.cgi. do_PTZ turns a command word or the sign of z into that pair and a PtzMotion, and
 * send_command builds the request. While a request is in flight new commands are refused, but a
 * refused stop starts a timer whose callback, security_stop, sends it through do_PTZ again.
 */
#include "ptz/Fujiptz.h"

#include "app/Log.h"
#include "ptz/PtzCommandWord.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kSecurityStopMs = 150;

} // namespace

Fujiptz::Fujiptz(QString proto_, QString ip_, QString port_, QString user_, QString password_,
                 QString speed_ratio_, QString zoomspeed_ratio_, QString channel_, bool probe, bool verbose_)
    : NativePTZInterface(std::move(proto_), std::move(ip_), std::move(port_), std::move(user_),
                         std::move(password_), std::move(speed_ratio_), std::move(zoomspeed_ratio_),
                         std::move(channel_), probe, verbose_)
{
    log("[INFO] FUJI PTZ :: CREATE " + ip + " : " + port);
    driver_name = QStringLiteral("FUJI");
    security_timer = make_security_timer([this] { security_stop(); });
}

Fujiptz::~Fujiptz()
{
    log("[INFO] FUJI PTZ :: destruct");
    // Called here because, once this destructor body has ended, virtual calls no longer reach this
    // class's send_teardown_stop.
    stop_before_going();
}

void Fujiptz::send_teardown_stop()
{
    // Goes straight to send_command, past the request_finished test in do_PTZ that would refuse
    // the stop while a request is in flight.
    current_command = QStringLiteral("ContinuousMove");
    send_command(QStringLiteral("SetZoomControl"), QStringLiteral("10000"), PtzMotion::stop(PtzAxis::Zoom));
}

QString Fujiptz::command_url() const
{
    return proto + "://" + ip + ":" + port + "/xaccma.cgi";
}

// The camera wants the quotes literally, as sent: no percent-encoding.
void Fujiptz::send_command(const QString &name, const QString &argument, PtzMotion motion)
{
    send_get_request(command_url() + "?cmd=\"" + name + "\"&arg=\"" + argument + "\"", motion);
}

int Fujiptz::do_PTZ(QString type, bool, int, int, int, float, float, float z, int, int)
{
    if (!request_finished) {
        // A lost stop would leave the zoom running, so it is tried again later. The isActive()
        // test matters because start() on a running QTimer begins the wait anew, and repeated
        // stops would keep postponing it.
        if (z == 0 && !security_timer->isActive())
            security_timer->start(kSecurityStopMs);
        return -1;
    }
    if (z != 0 && !zoomspeed_ratio.isEmpty())
        z = std::clamp(z * ratio_value(zoomspeed_ratio), -100.0f, 100.0f);
    QString name, argument;
    PtzMotion motion = PtzMotion::none();
    const PtzCommandWord word = ptz_command_word(type);
    if (ptz_is_stop_word(word)) {
        // The lens has only a zoom: every stop is its stop.
        name = QStringLiteral("SetZoomControl");
        argument = QStringLiteral("10000");
        motion = PtzMotion::stop(PtzAxis::Zoom);
    } else if (type.contains(QLatin1String("ContinuousMove"), Qt::CaseInsensitive)) {
        name = QStringLiteral("SetZoomControl");
        argument = z > 0 ? QStringLiteral("10100") : z < 0 ? QStringLiteral("10200") : QStringLiteral("10000");
        motion = PtzMotion::speeds(PtzAxis::Zoom, z != 0 ? PtzAxes(PtzAxis::Zoom) : PtzAxes());
    } else if (word == PtzCommandWord::ZoomIn || word == PtzCommandWord::ZoomOut) {
        // Held buttons: the zoom runs until the page's zoom stop.
        name = QStringLiteral("SetZoomControl");
        argument = word == PtzCommandWord::ZoomIn ? QStringLiteral("10100") : QStringLiteral("10200");
        motion = PtzMotion::move(PtzAxis::Zoom);
    } else if (word == PtzCommandWord::ZoomInFull || word == PtzCommandWord::ZoomOutFull) {
        // These words name an end position, not a held run, so motion keeps its initial none().
        name = QStringLiteral("SetAbsoluteZoomPosition");
        argument = word == PtzCommandWord::ZoomInFull ? QStringLiteral("65535") : QStringLiteral("0");
    } else {
        log("[WARN] FUJI PTZ :: unknown/unsupported type " + type);
        return -1;
    }
    // Set only once the type is known to be supported, so a rejected one leaves the earlier name
    // in place.
    current_command = type;
    send_command(name, argument, motion);
    return 1;
}

int Fujiptz::do_Preset(QString, QString, QString)
{
    log("[INFO] FUJI :: do preset :: TODO");
    return 1;
}

void Fujiptz::security_stop()
{
    log("[INFO] FUJI PTZ :: security stop");
    do_PTZ(QStringLiteral("ContinuousMove"), false, -1, -1, 1, 0, 0, 0, -1, -1);
}

int Fujiptz::set_zoom_speed(double speed)
{
    log("[INFO] FUJI PTZ :: set zoom speed :: " + QString::number(speed, 'g', 6));
    if (!request_finished)
        return -1;
    // Maps 0..1 to 0..9, and the command then sends 10 minus the rounded value: 0 sends 10, 0.5
    // gives 4.5, rounds to 5 and sends 5, and 1 sends 1. NaN is caught first, since it fails both
    // comparisons and would reach lround.
    const double v = std::isnan(speed) || speed < 0 ? 0.0 : speed > 1 ? 9.0 : 9.0 * speed;
    const int d = int(std::lround(v));
    current_command = QStringLiteral("set_zoom");
    send_command(QStringLiteral("SetZoomSpeedEx"), QString::number(10 - d), PtzMotion::none());
    return 1;
}
