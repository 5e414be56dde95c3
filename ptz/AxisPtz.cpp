/*
 * Drives Axis cameras over HTTP: moves and presets become GET requests to ptz.cgi or
 * ptzconfig.cgi, and zooms become JSON posts to opticscontrol.cgi when the optics are supported.
 * do_PTZ and do_Preset send at once if the driver is ready and no request is running. Otherwise
 * the command is parked in pending, which holds a single command, so a newer one replaces it, and
 * flush_pending later replays it through the same two methods. A parked stop also starts
 * security_timer, which tries again until the stop has gone out or been replaced. Each request
 * carries a PtzMotion that says which axes it moves or stops.
 */
#include "ptz/AxisPtz.h"

#include "app/Log.h"
#include "ptz/PtzCommandWord.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// The delay before a parked stop is tried, and between two tries.
constexpr int kSecurityStopMs = 150;

// A scaled speed: above 100 gives 100, anything not above -100 gives -100.
float limit_speed(float v)
{
    if (v > 100)
        return 100;
    if (!(v > -100))
        return -100;
    return v;
}

// Cuts towards zero: 12.9 gives "12" and -0.7 gives "0", not "-0", because the value passes
// through an integer. NaN is caught first, since converting it to an integer is undefined.
QString int_text(float v)
{
    if (std::isnan(v))
        return QStringLiteral("0");
    return QString::number(qint64(std::trunc(v)));
}

// Decides between the camera's "no" and "name" parameters: "12" is a number, while "Door 3" and an
// empty text are not.
bool is_preset_number(const QString &token)
{
    bool ok = false;
    token.toInt(&ok, 10);
    return ok;
}

} // namespace

AxisPtz::AxisPtz(QString proto_, QString ip_, QString port_, QString user_, QString password_,
                 QString speed_ratio_, QString zoomspeed_ratio_, QString channel_, bool probe, bool verbose_)
    : NativePTZInterface(std::move(proto_), std::move(ip_), std::move(port_), std::move(user_),
                         std::move(password_), std::move(speed_ratio_), std::move(zoomspeed_ratio_),
                         std::move(channel_), probe, verbose_)
{
    log("[INFO] AXIS :: CREATE " + ip + " : " + port);
    driver_name = QStringLiteral("AXIS");
    probe_enabled = probe;
    security_timer = make_security_timer([this] { security_stop(); });
    // Queued, so the handler runs from the event loop and not inside the code that emits the
    // signal; it can then start the next request without nesting in the one that is ending.
    connect(this, &NativePTZInterface::send_request_finished_ex, this, &AxisPtz::on_request_finished_ex,
            Qt::QueuedConnection);
    if (probe_enabled) {
        start_probe();
    } else {
        // Without a probe nothing will report later what the camera can do, so PTZ is taken as
        // supported and the driver as ready at once.
        ptz_cgi_supported = ready = probe_done = true;
        announce_capabilities();
        flush_pending();
    }
}

AxisPtz::~AxisPtz()
{
    // Done here and not left to the base destructor, where this class's part is already gone and
    // its overrides can no longer be reached.
    stop_before_going();
}

void AxisPtz::send_teardown_stop()
{
    // A parked move must not be replayed after the last stop.
    pending.reset();
    current_command = QStringLiteral("PTZ:ContinuousMove");
    // Stops both axes on the camera that the last continuous move or zoom went to, which may
    // differ from the one in channel.
    send_get_request(base_url() + "/axis-cgi/com/ptz.cgi?continuouspantiltmove=0,0&continuouszoommove=0&camera="
                         + QString::number(last_move_camera),
                     PtzMotion::stop(PtzAxis::PanTilt | PtzAxis::Zoom));
}

QString AxisPtz::base_url() const
{
    return proto + "://" + ip + ":" + port;
}

// With both kinds supported the text is "opticszoom, clic, area, joystick, presets"; with neither
// it is empty.
QString AxisPtz::get_supported_commands()
{
    QStringList items;
    if (optics_supported)
        items << QStringLiteral("opticszoom");
    if (ptz_cgi_supported)
        items << QStringLiteral("clic") << QStringLiteral("area") << QStringLiteral("joystick")
              << QStringLiteral("presets");
    return items.join(QLatin1String(", "));
}

// probe_done counts only when a probe was asked for. request_finished keeps commands from
// overlapping: a new one waits for the current request to end.
bool AxisPtz::can_run_now() const
{
    return ready && (!probe_enabled || probe_done) && request_finished;
}

// Used for presets; do_PTZ takes the camera from its own argument. "2" gives 2, while an empty
// text, "abc", "0" and "-1" give 1.
int AxisPtz::camera_number() const
{
    bool ok = false;
    const int n = channel.toInt(&ok, 10);
    return ok && n > 0 ? n : 1;
}

// Marks the optics queries made before the first user command, so that their replies can be told
// from later ones: "OpticsGetOptics" becomes "Probe:OpticsGetOptics".
QString AxisPtz::probe_command_name(const QString &name) const
{
    if (probe_enabled && !user_command_seen)
        return QStringLiteral("Probe:%1").arg(name);
    return name;
}

// The timer runs while a stop is parked. A stop that a reply has replayed
// meanwhile, or that a newer command replaced, needs nothing more: sending
// another one would keep a slow camera busy with stops for ever.
void AxisPtz::security_stop()
{
    if (!pending || !is_stop(*pending))
        return;
    if (can_run_now())
        flush_pending();
    else
        security_timer->start(kSecurityStopMs);
}

// Looks at the three values and not at the type's word. Presets are excluded by their prefix
// because they are parked with zeros and would otherwise pass for stops.
bool AxisPtz::is_stop(const PendingCommand &c)
{
    return !c.type.startsWith(QLatin1String("PRESET:"), Qt::CaseInsensitive) && c.x == 0 && c.y == 0 && c.z == 0;
}

void AxisPtz::flush_pending()
{
    if (!pending || !ready || !request_finished)
        return;
    // Copied and cleared before the replay: do_PTZ or do_Preset may park the command again, and a
    // later reset would lose it.
    const PendingCommand c = *pending;
    pending.reset();
    if (verbose)
        log("[INFO] AXIS :: flushing pending PTZ request: " + c.type);
    user_command_seen = true;
    if (c.type.startsWith(QLatin1String("PRESET:"), Qt::CaseInsensitive)) {
        // Emptied as they are read, so these texts serve one replay. If do_Preset has to wait
        // again, it stores all three anew.
        const QString action = std::exchange(pending_preset_action, QString());
        const QString token = std::exchange(pending_preset_token, QString());
        const QString name = std::exchange(pending_preset_name, QString());
        do_Preset(action, token, name);
        return;
    }
    do_PTZ(c.type, c.zoomOnly, c.width, c.height, c.channel, c.x, c.y, c.z, c.areaWidth, c.areaHeight);
}

int AxisPtz::do_PTZ(QString type, bool zoomOnly, int width, int height, int channel_arg, float x, float y,
                    float z, int areaWidth, int areaHeight)
{
    // Camera numbers start at 1, so 0 or a negative argument means the first camera.
    const int cam = std::max(channel_arg, 1);
    if (!can_run_now()) {
        if (verbose)
            log("[INFO] AXIS :: do_PTZ queued (init/probe/busy). type=" + type);
        // The fields are filled by position, and x, y and z come before the sizes here, unlike in
        // the parameter list of do_PTZ.
        pending = PendingCommand{type, zoomOnly, x, y, z, width, height, cam, areaWidth, areaHeight};
        // A running timer is left alone. Stops arriving every 100 ms would otherwise restart the
        // 150 ms delay each time and put the retry off for as long as they came.
        if (x == 0 && y == 0 && z == 0 && !security_timer->isActive())
            security_timer->start(kSecurityStopMs);
        // A parked command returns 1 like a sent one; -1 is kept for a camera without PTZ support.
        return 1;
    }
    // A command that goes out now is newer than the parked one, which would
    // otherwise be replayed after it.
    pending.reset();
    user_command_seen = true;
    const PtzCommandWord word = ptz_command_word(type);
    // Optics set a magnification and stop there on their own: a zoom stop
    // has nothing to stop on them.
    const bool optics_route = optics_supported && word != PtzCommandWord::Stop
        && (zoomOnly || type.contains(QLatin1String("zoom"), Qt::CaseInsensitive));
    if (optics_route)
        return word == PtzCommandWord::ZoomStop ? 1 : optics_step(z);
    if (!ptz_cgi_supported) {
        emit status_message(-2, type, QStringLiteral("AXIS: PTZ not supported on this camera"), QStringLiteral("AXIS"));
        log("[WARN] AXIS PTZ :: PTZ not supported on this camera");
        return -1;
    }
    // Positions are in pixels of the picture the user sees, so its size goes along for the camera
    // to scale them.
    const QString size = "&imagewidth=" + QString::number(width) + "&imageheight=" + QString::number(height)
        + "&camera=" + QString::number(cam);
    QString query;
    PtzMotion motion = PtzMotion::none();
    // The two stop words are tested before the searches in the type's text, so a stop is not taken
    // for a move whose name it may contain.
    if (word == PtzCommandWord::Stop) {
        query = "continuouspantiltmove=0,0&continuouszoommove=0&camera=" + QString::number(cam);
        motion = PtzMotion::stop(PtzAxis::PanTilt | PtzAxis::Zoom);
    } else if (word == PtzCommandWord::ZoomStop) {
        query = "continuouszoommove=0&camera=" + QString::number(cam);
        motion = PtzMotion::stop(PtzAxis::Zoom);
    } else if (type.contains(QLatin1String("ContinuousMove"))) {
        // The ratio is applied before the limit: a speed of 80 with a ratio of 1.5 gives 120 and
        // is sent as 100. A zero speed skips this and stays an exact zero.
        if ((x != 0 || y != 0) && !speed_ratio.isEmpty()) {
            const float r = ratio_value(speed_ratio);
            x = limit_speed(x * r);
            y = limit_speed(y * r);
        }
        if (z != 0 && !zoomspeed_ratio.isEmpty())
            z = limit_speed(z * ratio_value(zoomspeed_ratio));
        query = "continuouspantiltmove=" + int_text(x) + "," + int_text(y) + "&continuouszoommove=" + int_text(z)
            + "&camera=" + QString::number(cam);
        // Both speeds are set: a zero one stops its axis.
        PtzAxes moving;
        // Compares the texts that are sent, not the floats: a speed of 0.4 goes out as "0", so the
        // axis stands still and must not be recorded as moving.
        if (int_text(x) != QLatin1String("0") || int_text(y) != QLatin1String("0"))
            moving |= PtzAxis::PanTilt;
        if (int_text(z) != QLatin1String("0"))
            moving |= PtzAxis::Zoom;
        motion = PtzMotion::speeds(PtzAxis::PanTilt | PtzAxis::Zoom, moving);
        // Remembered for send_teardown_stop, which has to address the camera that may still be
        // moving.
        last_move_camera = cam;
    } else if (word == PtzCommandWord::ZoomIn || word == PtzCommandWord::ZoomOut) {
        // Held buttons: the zoom runs until the page's zoom stop.
        query = QStringLiteral("continuouszoommove=%1&camera=%2")
                    .arg(word == PtzCommandWord::ZoomIn ? 100 : -100)
                    .arg(cam);
        motion = PtzMotion::move(PtzAxis::Zoom);
        last_move_camera = cam;
    } else if (word == PtzCommandWord::ZoomInFull || word == PtzCommandWord::ZoomOutFull) {
        // An absolute zoom position, so the camera stops there on its own; motion stays none and
        // no later stop is needed for it.
        query = (word == PtzCommandWord::ZoomInFull ? QStringLiteral("zoom=9999") : QStringLiteral("zoom=0")) + size;
    } else if (word == PtzCommandWord::UnknownZoom) {
        log("[WARN] AXIS PTZ :: unknown / unsupported type " + type);
        // Nothing is sent for an unknown type, but the result is still 1, so callers cannot tell
        // it from success.
        return 1;
    } else if (type.contains(QLatin1String("clic")) && width > 0 && height > 0) {
        query = "center=" + int_text(x) + "," + int_text(y) + size;
    } else if (type.contains(QLatin1String("area"))) {
        // z is the third areazoom number here and not a speed, so the zoom ratio is not applied to
        // it.
        query = "areazoom=" + int_text(x) + "," + int_text(y) + "," + int_text(z) + size;
    } else {
        log("[WARN] AXIS PTZ :: unknown / unsupported type " + type);
        return 1;
    }
    current_command = QStringLiteral("PTZ:%1").arg(type);
    send_get_request(base_url() + "/axis-cgi/com/ptz.cgi?" + query, motion);
    return 1;
}

// Turns a zoom speed into one step of magnification. The step for full speed is 2% of the range,
// at least 0.05, or 0.2 when the maximum is unknown. With a maximum of 30 it is 29 * 0.02 = 0.58,
// so z = 50 takes the magnification from 1.0 to 1.29.
int AxisPtz::optics_step(float z)
{
    if (z == 0 || std::isnan(z))
        return 1;
    if (!zoomspeed_ratio.isEmpty()) {
        z = limit_speed(z * ratio_value(zoomspeed_ratio));
        if (z == 0)
            return 1;
    }
    // Until the camera's magnification is known, steps count from 1.0, the lowest value.
    const double base = magnification_known ? current_magnification : 1.0;
    const double step = max_magnification > 1 ? std::max(0.05, (max_magnification - 1) * 0.02) : 0.2;
    const double value = clamp_magnification(double(z) / 100.0 * step + base);
    magnification_known = true;
    // Stored before the camera answers, so that the next step adds to this one. The clamped value
    // is kept, or steps past the end would pile up and have to be undone first.
    current_magnification = value;
    set_magnification(value);
    return 1;
}

// A maximum of 1 or less means that it is not known, and then only the lower end is limited.
double AxisPtz::clamp_magnification(double value) const
{
    if (value < 1)
        value = 1;
    if (max_magnification > 1 && value > max_magnification)
        value = max_magnification;
    return value;
}

void AxisPtz::send_optics(const QString &command, const QString &method, const QJsonObject &params)
{
    QJsonObject body{{QStringLiteral("apiVersion"), QStringLiteral("1.2")},
                     {QStringLiteral("context"), QStringLiteral("ostrel")},
                     {QStringLiteral("method"), method}};
    // The two queries take no parameters, and for them the key is left out rather than sent as an
    // empty object.
    if (!params.isEmpty())
        body.insert(QStringLiteral("params"), params);
    current_command = command;
    // Magnification set to a value: the optics stop there on their own.
    send_post_request(base_url() + "/axis-cgi/opticscontrol.cgi", QJsonDocument(body).toJson(QJsonDocument::Compact),
                      QStringLiteral("application/json"),
                      PtzHeaders{{QStringLiteral("Accept"), QStringLiteral("application/json")},
                                 {QStringLiteral("User-Agent"), QStringLiteral("Ostrel")}},
                      PtzMotion::none());
}

void AxisPtz::set_magnification(double value)
{
    // From here on, optics queries lose their "Probe:" prefix.
    user_command_seen = true;
    const QJsonObject optics{{QStringLiteral("magnification"), value}, {QStringLiteral("opticsId"), QStringLiteral("0")}};
    send_optics(QStringLiteral("OpticsSetMagnification"), QStringLiteral("setMagnification"),
                QJsonObject{{QStringLiteral("optics"), QJsonArray{optics}}});
}

// Serves both the probe and later refreshes: the request is the same and just the recorded command
// name differs.
void AxisPtz::get_optics()
{
    send_optics(probe_command_name(QStringLiteral("OpticsGetOptics")), QStringLiteral("getOptics"), QJsonObject());
}

void AxisPtz::get_optics_capabilities()
{
    send_optics(probe_command_name(QStringLiteral("OpticsGetCapabilities2")), QStringLiteral("getCapabilities"),
                QJsonObject());
}

int AxisPtz::do_Preset(QString action, QString token, QString name)
{
    if (!can_run_now()) {
        if (verbose)
            log("[INFO] AXIS :: do_Preset queued (init/probe/busy). action=" + action);
        // The zeros and -1 are fillers: the replay looks at the "PRESET:" prefix and takes the
        // real arguments from the three texts below, for which the parked record has no field.
        pending = PendingCommand{QStringLiteral("PRESET:%1").arg(action), false, 0, 0, 0, -1, -1, 1, -1, -1};
        pending_preset_action = action;
        pending_preset_token = token;
        pending_preset_name = name;
        return 1;
    }
    if (!ptz_cgi_supported) {
        emit status_message(-2, action, QStringLiteral("AXIS: PTZ/presets not supported on this camera"),
                            QStringLiteral("AXIS"));
        return -1;
    }
    // As in do_PTZ, the older parked command is dropped so that it cannot run after this one. That
    // happens even if the action is refused below.
    pending.reset();
    user_command_seen = true;
    const QString act = action.trimmed();
    const QString id = token.trimmed();
    const QString cam = "&camera=" + QString::number(camera_number());
    const bool number = is_preset_number(id);
    // A name may hold spaces or "&", which would break the query: "Door 3" is sent as "Door%203".
    // A number needs no encoding.
    const QString value = number ? id : QString::fromLatin1(QUrl::toPercentEncoding(id));
    const QString ptz = base_url() + "/axis-cgi/com/ptz.cgi?";
    const QString config = base_url() + "/axis-cgi/com/ptzconfig.cgi?";
    const auto is = [&](const char *n) { return act.compare(QLatin1String(n), Qt::CaseInsensitive) == 0; };
    // Reports the error under the command's name and returns -1 before anything is sent, so
    // current_command keeps its value.
    const auto refuse = [&](const QString &command, const char *message) {
        emit status_message(-2, command, QLatin1String(message), QStringLiteral("AXIS"));
        return -1;
    };
    QString url;
    QString command;
    if (is("ListPresets")) {
        // The action is matched without regard to case, but the recorded name has one fixed
        // spelling, so code that compares current_command need not care how the caller wrote it.
        command = QStringLiteral("ListPresets");
        url = ptz + "query=presetposcam" + cam;
    } else if (is("GotoPreset")) {
        if (id.isEmpty())
            return refuse(QStringLiteral("GotoPreset"), "AXIS: missing preset token or name");
        command = QStringLiteral("GotoPreset");
        url = ptz + (number ? "gotoserverpresetno=" : "gotoserverpresetname=") + value + cam;
    } else if (is("SetPreset")) {
        if (id.isEmpty())
            return refuse(QStringLiteral("SetPreset"), "AXIS: missing preset name or number");
        command = QStringLiteral("SetPreset");
        // Storing and removing presets change the camera's configuration and go to ptzconfig.cgi;
        // listing and recalling them go to ptz.cgi.
        url = config + (number ? "setserverpresetno=" : "setserverpresetname=") + value + cam;
    } else if (is("RemovePreset")) {
        if (id.isEmpty())
            return refuse(QStringLiteral("RemovePreset"), "AXIS: missing preset token or name");
        command = QStringLiteral("RemovePreset");
        url = config + (number ? "removeserverpresetno=" : "removeserverpresetname=") + value + cam;
    } else {
        emit status_message(-2, QStringLiteral("Preset"), QStringLiteral("AXIS: unsupported preset action: %1").arg(action),
                            QStringLiteral("AXIS"));
        return -1;
    }
    current_command = command;
    // A recalled preset ends at its own position, so no axis is recorded as moving.
    send_get_request(url, PtzMotion::none());
    return 1;
}
