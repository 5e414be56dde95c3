// Requests of the camera driver: moves, presets, focus and the information
// requests of the initialisation sequence.
#include "onvif/Onvif.h"

#include "app/Log.h"
#include "onvif/DomParser.h"
#include "onvif/OnvifNamespaces.h"
#include "onvif/Onvif_ptz.h"
#include "ptz/PtzCommandWord.h"

#include <cmath>

using namespace OnvifNamespaces;

namespace {

// Six significant digits hide the noise of float to double conversion: 0.4f prints as 0.4, not
// 0.4000000059. QString::number ignores the locale, so the decimal sign is a point, as XML numbers
// require.
QString num(double v)
{
    return QString::number(v, 'g', 6);
}

float limit100(float v)
{
    if (v > 100.0f)
        return 100.0f;
    if (v <= -100.0f)
        return -100.0f;
    return v;
}

// The element sets its own xmlns because it belongs to the schema namespace, while the request
// around it makes the PTZ namespace the default. Without it the element would inherit the wrong
// namespace.
QString vector_pan_tilt(const QString &x, const QString &y)
{
    return "<PanTilt x=\"" + Onvif::xmlEscape(x) + "\" y=\"" + Onvif::xmlEscape(y) + "\" xmlns=\"" + schema() + "\"/>";
}

QString vector_zoom(const QString &z)
{
    return "<Zoom x=\"" + Onvif::xmlEscape(z) + "\" xmlns=\"" + schema() + "\"/>";
}

// Tests the text that goes into the message, not the number it came from, so the decision matches
// what the camera reads. Text that is not a number counts as not zero.
bool is_zero(const QString &speed)
{
    bool ok = false;
    const double v = speed.toDouble(&ok);
    return ok && v == 0;
}

// Uses the same rule as the sign of the focus speed and distance: 1 is near, anything else is far.
// None would therefore read as FAR, which is why focusContinuous and focusStep turn it away first.
QString direction_word(int direction)
{
    return direction == 1 ? QStringLiteral("NEAR") : QStringLiteral("FAR");
}

} // namespace

// ---- Moves ----------------------------------------------------------------

int Onvif::do_PTZ(QString type, bool zoom, int width, int height, int channel_, float x, float y,
                  float z, int extra1, int extra2)
{
    // Before the driver is ready a command is either refused with -1, when initialisation has
    // failed, or deferred and answered with 1. All arguments are stored unscaled, because ratios
    // and ranges are applied further down.
    if (!commands_ready()) {
        if (refuse_after_failed_init("do_PTZ " + type))
            return -1;
        if (verbose)
            log("[INFO] ONVIF :: do_PTZ queued (init/auth not ready yet). type=" + type);
        defer(PendingRequest{type, zoom, x, y, z, width, height, qMax(1, channel_), extra1, extra2});
        return 1;
    }
    // A parsed configuration without profiles ends the move here. The cached profile below is
    // considered only when there is no configuration object at all.
    if (ptz_config && ptz_config->get_profile_tokens().isEmpty()) {
        log("[WARN] ONVIF :: do_PTZ :: no profiles.");
        return -1;
    }
    if (!ptz_config) {
        if (cache_loaded && !profile_token.isEmpty()) {
            if (verbose)
                log("[INFO] ONVIF :: do_PTZ using cached profile/limits (no parsed config)");
        } else {
            log("[ERROR] ONVIF :: send command " + type + " failed, ptz configuration not set.");
            return -1;
        }
    }
    ptz_in_flight = true;
    // Channels count from 1, so 0 or a negative number becomes 1. The number is remembered for the
    // stop that follows a click.
    last_move_channel = qMax(1, channel_);
    channel = QString::number(last_move_channel);
    const QString token = first_profile_token();
    if (token.isEmpty()) {
        log("[ERROR] ONVIF :: do_PTZ failed: no profile token (config/cache)");
        return -1;
    }
    const bool is_stop = type.contains(QLatin1String("STOP"), Qt::CaseInsensitive);
    // Looks at the values as given, before any ratio. A zoom word may also arrive with three zeros
    // and set this flag; its own branch clears it again.
    if (x == 0 && y == 0 && z == 0 && !is_stop && ptz_config)
        ptz_config->set_zero_move_sent(true);

    // a and b are the scaled pan and tilt, while x and y stay as given because the click branch
    // needs the raw picture point. An empty ratio leaves the values unchanged.
    float a = x, b = y;
    if ((x != 0 || y != 0) && !speed_ratio.isEmpty()) {
        const float r = speed_ratio.toFloat();
        a = limit100(x * r);
        b = limit100(y * r);
    }
    if (z != 0 && !zoomspeed_ratio.isEmpty())
        z = limit100(z * zoomspeed_ratio.toFloat());
    // Only the upper end of each range is used, as full speed in both directions. Without a parsed
    // configuration the stored limits take its place.
    const float lx = ptz_config ? ptz_config->get_continuous_pan_range().second : x_max;
    const float ly = ptz_config ? ptz_config->get_continuous_tilt_range().second : y_max;
    const float lz = ptz_config ? ptz_config->get_continuous_zoom_range().second : z_max;

    auto has = [&type](const char *word) { return type.contains(QLatin1String(word), Qt::CaseInsensitive); };
    // Has to come before the move tests: STOP_PanTilt_ContinuousMove also contains ContinuousMove
    // and would otherwise be sent as a move.
    if (is_stop) {
        // Any stop word stops the camera: a zoom stop stops the zoom, every
        // other one stops pan, tilt and zoom.
        QString name = type;
        // The two full names pass unchanged; any other stop word is mapped to one of them, since
        // PTZ_action knows no others. ZoomStop becomes STOP_Zoom_ContinuousMove and a bare STOP
        // becomes STOP_PanTilt_ContinuousMove.
        if (name != QLatin1String("STOP_PanTilt_ContinuousMove") && name != QLatin1String("STOP_Zoom_ContinuousMove"))
            name = has("zoom") ? QStringLiteral("STOP_Zoom_ContinuousMove") : QStringLiteral("STOP_PanTilt_ContinuousMove");
        PTZ_action(name, token, QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0"));
        return 1;
    }
    // A relative move is a fraction of the whole, so 50 becomes 0.5 and the continuous speed
    // ranges play no part.
    if (has("RelativeMove")) {
        PTZ_action(zoom ? QStringLiteral("Zoom_RelativeMove") : QStringLiteral("PanTilt_RelativeMove"), token,
                   num(a / 100.0f), num(b / 100.0f), num(z / 100.0f));
        return 1;
    }
    // Turns the scale of 100 into the camera's own speeds: a pan of 50 with an upper limit of 0.8
    // gives 0.4, and -50 gives -0.4.
    const QString vx = num(a / 100.0f * lx), vy = num(b / 100.0f * ly), vz = num(z / 100.0f * lz);
    // Tested before the plain ContinuousMove, whose word is part of this one. The joystick form
    // sends pan, tilt and zoom in one request; the plain form sends either pan and tilt or zoom.
    if (has("Joystick_ContinuousMove")) {
        PTZ_action(QStringLiteral("Joystick_ContinuousMove"), token, vx, vy, vz);
        return 1;
    }
    if (has("ContinuousMove")) {
        if (zoom) {
            if (ptz_config)
                ptz_config->set_zoom_move_sent(true);
            PTZ_action(QStringLiteral("Zoom_ContinuousMove"), token, vx, vy, vz);
        } else {
            PTZ_action(QStringLiteral("PanTilt_ContinuousMove"), token, vx, vy, vz);
        }
        return 1;
    }
    if (has("AbsoluteMove")) {
        PTZ_action(QStringLiteral("AbsoluteMove"), token, num(a), num(b), num(z));
        return 1;
    }
    const PtzCommandWord word = ptz_command_word(type);
    if (word == PtzCommandWord::UnknownZoom) {
        log("[WARN] ONVIF :: do_PTZ :: unknown type " + type);
        return 1;
    }
    // Zoom words carry only a direction, so the speed comes from the zoom limit and the zoom ratio
    // is not applied. With a limit of 0.5, zooming in sends 0.5 and zooming out sends -0.5.
    if (ptz_is_zoom_word(word)) {
        // Tele zooms in, at full speed until the zoom's stop.
        const bool tele = word == PtzCommandWord::ZoomIn || word == PtzCommandWord::ZoomInFull;
        const float s = tele ? 1.0f : -1.0f;
        if (ptz_config) {
            // The zero check above may have marked this command as a zero move because x, y and z
            // can all be 0. It does move the zoom, so the mark is taken back.
            ptz_config->set_zero_move_sent(false);
            ptz_config->set_zoom_move_sent(false);
            ptz_config->set_zoom_limit_move_sent(true);
        }
        PTZ_action(QStringLiteral("Zoom_ContinuousMove"), token, num(0 * lx), num(0 * ly), num(s * lz));
        return 1;
    }
    if (has("clic")) {
        // The shorter side is the measure for both axes, so the same distance in pixels gives the
        // same speed across and down. It is also the divisor below, so a size of 0 or less must be
        // refused here.
        const int m = qMin(width, height);
        if (m <= 0) {
            log(QStringLiteral("[WARN] ONVIF :: do_PTZ :: click without a picture size (%1x%2)").arg(width).arg(height));
            return -1;
        }
        // The offset from the picture centre becomes a speed. In a 640x480 picture a click at
        // 480,120 gives cx = 160 * 100 / 480 = 33 and ct = -120 * 100 / 480 = -25.
        long cx = std::lround((x - float(width / 2)) * 100.0f / float(m));
        const long ct = std::lround((y - float(height / 2)) * 100.0f / float(m));
        // Offsets of 1 to 4 shrink to 1 in either direction, so a click close to the centre only
        // nudges the camera. An offset of exactly 0 stays 0.
        if (cx > 0 && cx < 5)
            cx = 1;
        else if (cx < 0 && cx > -5)
            cx = -1;
        // Picture rows count downwards while a positive tilt goes up, so the sign is turned: ct =
        // -25 becomes a tilt of 25. The small offsets below are turned in the same way, 3 becoming
        // -1.
        long tilt = -ct;
        if (ct > 0 && ct < 5)
            tilt = -1;
        else if (ct < 0 && ct > -5)
            tilt = 1;
        // Goes through do_PTZ again as a continuous move, so the speed ratio, the limits and the
        // token lookup apply to the click as to any other move. A continuous move does not end on
        // its own, hence the pending stop.
        do_PTZ(QStringLiteral("ContinuousMove"), false, width, height, channel_, float(cx), float(tilt), 0, -1, -1);
        click_stop_pending = true;
        return 1;
    }
    log("[WARN] ONVIF :: do_PTZ :: unknown type " + type);
    return 1;
}

// Turns one named command into a request: it finds the address, fills in the token, chooses the
// XML and the matching PtzMotion, signs the envelope and posts it. It has no result, so failures
// to find an address are reported through status_message while do_PTZ still returns 1.
void Onvif::PTZ_action(const QString &name, QString token, const QString &x, const QString &y, const QString &z)
{
    if (verbose) {
        log("[INFO] ONVIF :: PTZ action :: command " + name);
        log("[INFO] ONVIF :: PTZ action :: params " + x + "x" + y + "x" + z);
    }
    current_action = name;
    // An empty address here means the camera offers no PTZ service; an empty one after
    // normalizeServiceUrl below means the address is unusable. The two cases give different
    // messages under the same code, -2.
    QString address = ptzServiceUrl();
    if (address.isEmpty()) {
        log("[ERROR] ONVIF :: PTZ_action :: PTZ service not advertised");
        emit status_message(-2, name, QStringLiteral("PTZ service not advertised by device"), driver_name);
        return;
    }
    // do_PTZ has already refused an empty token, so these fallbacks matter only to a caller that
    // passes none. The parsed configuration goes before the cache.
    if (token.isEmpty() && ptz_config && !ptz_config->get_profile_tokens().isEmpty())
        token = ptz_config->get_profile_tokens().first();
    if (token.isEmpty() && cache_loaded && !profile_token.isEmpty())
        token = profile_token;

    const QString head = "<ProfileToken>" + xmlEscape(token) + "</ProfileToken>";
    QString root, inner;
    // A continuous move's zero speed stops its axis: such a move is a stop,
    // and must not be replaced by a later move while it waits. Relative and
    // absolute moves end on their own.
    PtzAxes moving;
    if (!is_zero(x) || !is_zero(y))
        moving |= PtzAxis::PanTilt;
    if (!is_zero(z))
        moving |= PtzAxis::Zoom;
    // Stays at none for relative and absolute moves. For the others the first argument of speeds
    // names the axes the message controls, and the second those whose speed is not zero.
    PtzMotion motion = PtzMotion::none();
    if (name == QLatin1String("PanTilt_RelativeMove")) {
        root = QStringLiteral("RelativeMove");
        inner = "<Translation>" + vector_pan_tilt(x, y) + "</Translation>";
    } else if (name == QLatin1String("Zoom_RelativeMove")) {
        root = QStringLiteral("RelativeMove");
        inner = "<Translation>" + vector_zoom(z) + "</Translation>";
    } else if (name == QLatin1String("AbsoluteMove")) {
        root = QStringLiteral("AbsoluteMove");
        inner = "<Position>" + vector_pan_tilt(x, y) + vector_zoom(z) + "</Position>";
    } else if (name == QLatin1String("PanTilt_ContinuousMove")) {
        root = QStringLiteral("ContinuousMove");
        inner = "<Velocity>" + vector_pan_tilt(x, y) + "</Velocity>";
        motion = PtzMotion::speeds(PtzAxis::PanTilt, moving);
    } else if (name == QLatin1String("Zoom_ContinuousMove")) {
        root = QStringLiteral("ContinuousMove");
        inner = "<Velocity>" + vector_zoom(z) + "</Velocity>";
        motion = PtzMotion::speeds(PtzAxis::Zoom, moving);
    } else if (name == QLatin1String("Joystick_ContinuousMove")) {
        root = QStringLiteral("ContinuousMove");
        inner = "<Velocity>" + vector_pan_tilt(x, y) + vector_zoom(z) + "</Velocity>";
        motion = PtzMotion::speeds(PtzAxis::PanTilt | PtzAxis::Zoom, moving);
    } else if (name == QLatin1String("STOP_PanTilt_ContinuousMove")) {
        // The body and the motion must name the same axes: this stop covers zoom as well as pan
        // and tilt, the zoom stop below only zoom.
        root = QStringLiteral("Stop");
        inner = QStringLiteral("<PanTilt>true</PanTilt><Zoom>true</Zoom>");
        motion = PtzMotion::stop(PtzAxis::PanTilt | PtzAxis::Zoom);
    } else if (name == QLatin1String("STOP_Zoom_ContinuousMove")) {
        if (ptz_config)
            ptz_config->set_zoom_move_sent(false);
        root = QStringLiteral("Stop");
        inner = QStringLiteral("<PanTilt>false</PanTilt><Zoom>true</Zoom>");
        motion = PtzMotion::stop(PtzAxis::Zoom);
    } else {
        log("[WARN] ONVIF :: PTZ_action :: unknown command: " + name);
        return;
    }
    address = normalizeServiceUrl(address);
    if (address.isEmpty()) {
        log("[ERROR] ONVIF :: PTZ_action :: invalid PTZ service URL");
        emit status_message(-2, name, QStringLiteral("Invalid PTZ service URL"), driver_name);
        return;
    }
    // The root element makes the PTZ namespace the default, so ProfileToken and the wrapper
    // elements need no prefix. The root name is also used for the SOAP action, which keeps the two
    // in step.
    const QString body = "<" + root + " xmlns=\"" + ptz20() + "\">" + head + inner + "</" + root + ">";
    const QByteArray envelope = securedEnvelope(body);
    if (verbose) {
        log("[INFO] ONVIF :: PTZ_action :: url=" + address);
        log(redactedEnvelope(envelope));
    }
    user_command_sent = true;
    current_command = QStringLiteral("PTZ:%1").arg(name);
    // The namespace has to be written out: inside the class a plain action would find the member
    // function Onvif::action first.
    post(address, envelope, OnvifNamespaces::action(ptz20(), root), motion);
}

// ---- Presets --------------------------------------------------------------

int Onvif::do_Preset(QString action_, QString preset, QString profileToken)
{
    // The request slot has room for the action only, so the preset and the profile token are kept
    // in fields of their own beside it.
    if (!commands_ready()) {
        if (refuse_after_failed_init("do_Preset " + action_))
            return -1;
        if (verbose)
            log("[INFO] ONVIF :: do_Preset queued (init/auth not ready). action=" + action_);
        defer(PendingRequest{QStringLiteral("PRESET:%1").arg(action_)});
        pending_preset_action = action_;
        pending_preset_arg = preset;
        pending_profile_token = profileToken;
        return 1;
    }
    // A cached profile also counts when a parsed configuration exists but lists no profiles;
    // do_PTZ is stricter there.
    const bool cache_counts = cache_loaded && !profile_token.isEmpty();
    const bool has_profile = ptz_config ? (!ptz_config->get_profile_tokens().isEmpty() || cache_counts) : cache_counts;
    if (!has_profile) {
        log("[ERROR] ONVIF :: do_Preset failed: no profiles (config/cache)");
        return -1;
    }
    // A token from the caller wins over the first known profile and is not compared with the list
    // of profiles.
    const QString token = !profileToken.isEmpty() ? profileToken : first_profile_token();
    if (token.isEmpty()) {
        log("[ERROR] ONVIF :: do_Preset failed: empty profile token");
        return -1;
    }
    if (action_ == QLatin1String("ListPresets")) {
        if (!has_ptz_service()) {
            log("[ERROR] ONVIF :: do_Preset ListPresets failed: PTZ service not advertised");
            presets_requested = false;
            presets_profile_token.clear();
            emit status_message(-2, QStringLiteral("ListPresets"), QStringLiteral("PTZ service not advertised by device"), driver_name);
            return -1;
        }
        user_command_sent = true;
        // Marked before action is called, because its error paths clear both fields again. Marking
        // afterwards would leave a list request open that was never sent.
        presets_requested = true;
        presets_profile_token = token;
        action(QStringLiteral("GetPresets"), token);
        if (verbose)
            log("[INFO] ONVIF :: do_Preset :: return action=" + action_);
        return 1;
    }
    if (action_ == QLatin1String("GotoPreset") || action_ == QLatin1String("RemovePreset")
        || action_ == QLatin1String("SetPreset")) {
        // Only the check trims the text; the preset is sent exactly as given. It is a token for
        // GotoPreset and RemovePreset but a name for SetPreset.
        if (preset.trimmed().isEmpty()) {
            log("[ERROR] ONVIF :: do_Preset missing preset token/name for action=" + action_);
            return -1;
        }
        PTZ_preset_action(action_, token, preset);
        return 1;
    }
    log("[WARN] ONVIF :: do_Preset unknown action=" + action_);
    return -1;
}

// Builds all three preset requests from one pattern, because the action is at once the name of the
// root element and of the SOAP operation. Only the inner element differs, and an action outside
// the three is dropped before anything is sent.
void Onvif::PTZ_preset_action(const QString &action_, const QString &profileToken, const QString &preset)
{
    QString address = ptzServiceUrl();
    if (address.isEmpty()) {
        log("[ERROR] ONVIF :: PTZ_preset_action :: PTZ service not advertised");
        emit status_message(-2, action_, QStringLiteral("PTZ service not advertised by device"), driver_name);
        return;
    }
    address = normalizeServiceUrl(address);
    if (address.isEmpty()) {
        log("[ERROR] ONVIF :: PTZ_preset_action :: invalid PTZ service URL");
        emit status_message(-2, action_, QStringLiteral("Invalid PTZ service URL"), driver_name);
        return;
    }
    QString inner;
    if (action_ == QLatin1String("GotoPreset") || action_ == QLatin1String("RemovePreset"))
        inner = "<PresetToken>" + xmlEscape(preset) + "</PresetToken>";
    else if (action_ == QLatin1String("SetPreset"))
        inner = "<PresetName>" + xmlEscape(preset) + "</PresetName>";
    else {
        log("[WARN] ONVIF :: PTZ_preset_action unknown cmd=" + action_);
        return;
    }
    const QString body = "<" + action_ + " xmlns=\"" + ptz20() + "\"><ProfileToken>" + xmlEscape(profileToken)
        + "</ProfileToken>" + inner + "</" + action_ + ">";
    const QByteArray envelope = securedEnvelope(body);
    if (verbose) {
        log("[INFO] ONVIF :: preset action :: " + action_);
        log("[INFO] ONVIF :: preset url=" + address);
        log(redactedEnvelope(envelope));
    }
    user_command_sent = true;
    current_command = QStringLiteral("Preset:%1").arg(action_);
    // The motion is none even for GotoPreset, so a preset request is not described to post as a
    // move or a stop.
    post(address, envelope, OnvifNamespaces::action(ptz20(), action_), PtzMotion::none());
}

// ---- Focus ----------------------------------------------------------------

bool Onvif::setFocusMode(FocusMode mode)
{
    // Rejected before the readiness check, so an unusable mode never takes the slot of a waiting
    // command.
    if (mode != Auto && mode != Manual) {
        log("[ERROR] ONVIF :: setFocusMode called with Unspecified mode");
        return false;
    }
    const QString word = mode == Auto ? QStringLiteral("AUTO") : QStringLiteral("MANUAL");
    if (!commands_ready()) {
        if (refuse_after_failed_init(QStringLiteral("setFocusMode")))
            return false;
        if (verbose)
            log("[INFO] ONVIF :: setFocusMode queued (init/auth not ready). mode=" + word);
        defer(PendingRequest{"FOCUS:SetMode:" + word});
        return true;
    }
    // The cast relies on Auto being 1 and Manual being 2, the numbers sendFocusSetMode tests for.
    return sendFocusSetMode(int(mode));
}

bool Onvif::focusOnePush()
{
    if (!commands_ready()) {
        if (refuse_after_failed_init(QStringLiteral("focusOnePush")))
            return false;
        if (verbose)
            log("[INFO] ONVIF :: focusOnePush queued (init/auth not ready)");
        defer(PendingRequest{QStringLiteral("FOCUS:OnePush")});
        return true;
    }
    return sendFocusOnePush();
}

bool Onvif::focusContinuous(FocusDirection direction, float speed)
{
    if (direction == None) {
        log("[WARN] ONVIF :: focusContinuous called with direction None");
        return false;
    }
    // Limits the speed to 0..1: 1.7 becomes 1 and -0.3 becomes 0, since the direction alone
    // decides the sign. A speed of 0 is not refused; it is sent as a continuous move that stands
    // still.
    const float limited = speed > 1.0f ? 1.0f : (speed > 0.0f ? speed : 0.0f);
    if (!commands_ready()) {
        if (refuse_after_failed_init(QStringLiteral("focusContinuous")))
            return false;
        if (verbose)
            log(QStringLiteral("[INFO] ONVIF :: focusContinuous queued (init/auth not ready). dir=%1 speed=%2")
                    .arg(direction_word(direction), num(limited)));
        // The key holds the direction as a word and x holds the limited speed, so the waiting
        // request describes the whole command.
        PendingRequest r{"FOCUS:Continuous:" + direction_word(direction)};
        r.x = limited;
        defer(r);
        return true;
    }
    return sendFocusContinuous(int(direction), limited);
}

bool Onvif::focusStep(FocusDirection direction, float step)
{
    if (direction == None) {
        log("[WARN] ONVIF :: focusStep called with direction None");
        return false;
    }
    // Written as a negated comparison so that NaN is refused too; step <= 0 would let it pass.
    // Unlike a speed of 0, a step of 0 has no use and is turned away.
    if (!(step > 0.0f)) {
        log("[WARN] ONVIF :: focusStep called with non-positive step");
        return false;
    }
    const float limited = step > 1.0f ? 1.0f : step;
    if (!commands_ready()) {
        if (refuse_after_failed_init(QStringLiteral("focusStep")))
            return false;
        if (verbose)
            log(QStringLiteral("[INFO] ONVIF :: focusStep queued (init/auth not ready). dir=%1 step=%2")
                    .arg(direction_word(direction), num(limited)));
        PendingRequest r{"FOCUS:Step:" + direction_word(direction)};
        r.x = limited;
        defer(r);
        return true;
    }
    return sendFocusStep(int(direction), limited);
}

bool Onvif::focusStop()
{
    if (!commands_ready()) {
        if (refuse_after_failed_init(QStringLiteral("focusStop")))
            return false;
        if (verbose)
            log("[INFO] ONVIF :: focusStop queued (init/auth not ready)");
        defer(PendingRequest{QStringLiteral("FOCUS:Stop")});
        return true;
    }
    return sendFocusStop();
}

bool Onvif::getFocusStatus()
{
    if (!commands_ready()) {
        if (refuse_after_failed_init(QStringLiteral("getFocusStatus")))
            return false;
        if (verbose)
            log("[INFO] ONVIF :: getFocusStatus queued (init/auth not ready)");
        defer(PendingRequest{QStringLiteral("FOCUS:GetStatus")});
        return true;
    }
    return sendFocusGetStatus();
}

// Common first step of the focus commands. An empty result has already been logged and reported
// under the given command tag, so a caller only has to return false.
QString Onvif::imaging_source_token(const QString &builder, const QString &command)
{
    const QString token = defaultVideoSourceToken();
    if (token.isEmpty()) {
        log("[ERROR] ONVIF :: " + builder + " failed: no valid VideoSourceToken");
        emit status_message(-1, command, QStringLiteral("No valid VideoSourceToken available for imaging service"), driver_name);
    }
    return token;
}

// Common last step of the imaging requests: it signs, logs, tags and posts. The result true means
// that the request was handed to post, not that the camera accepted it. userCommand is false for
// GetMoveOptions, which the driver sends on its own account.
bool Onvif::post_imaging(const QString &tag, const QString &urlLine, const QString &body, const QString &operation,
                         bool userCommand, PtzMotion motion)
{
    const QString address = imagingServiceUrl();
    const QByteArray envelope = securedEnvelope(body);
    if (verbose) {
        log(urlLine + address);
        log(redactedEnvelope(envelope));
    }
    if (userCommand)
        user_command_sent = true;
    current_command = tag;
    post(address, envelope, OnvifNamespaces::action(imaging20(), operation), motion);
    return true;
}


bool Onvif::sendFocusSetMode(int mode)
{
    const QString token = imaging_source_token(QStringLiteral("sendFocusSetMode"), QStringLiteral("Focus:SetMode"));
    if (token.isEmpty())
        return false;
    // Only a warning: the request still goes out with this token, as a camera may really name its
    // source this way.
    if (token.startsWith(QLatin1String("MediaProfile"), Qt::CaseInsensitive))
        log("[WARN] ONVIF :: sendFocusSetMode: VideoSourceToken='" + token + "' looks like a profile token; expected a SourceToken like '000'");
    QString word;
    if (mode == 1)
        word = QStringLiteral("AUTO");
    else if (mode == 2)
        word = QStringLiteral("MANUAL");
    else {
        log("[ERROR] ONVIF :: sendFocusSetMode with Unspecified mode");
        return false;
    }
    // Only the focus mode is written, so the message asks for no change to the other image
    // settings. ForcePersistence asks the camera to keep the mode after a restart.
    const QString body = "<tr2:SetImagingSettings xmlns:tr2=\"" + imaging20() + "\" xmlns:tt=\"" + schema()
        + "\"><tr2:VideoSourceToken>" + xmlEscape(token) + "</tr2:VideoSourceToken><tr2:ImagingSettings><tt:Focus><tt:AutoFocusMode>"
        + word + "</tt:AutoFocusMode></tt:Focus></tr2:ImagingSettings><tr2:ForcePersistence>true</tr2:ForcePersistence></tr2:SetImagingSettings>";
    return post_imaging("Focus:SetMode:" + word,
                        QStringLiteral("[INFO] ONVIF :: Focus SetMode :: url="), body, QStringLiteral("SetImagingSettings"), true,
                        PtzMotion::none());
}

// Sends no separate one-push operation but switches to automatic focus, so the camera is left in
// AUTO mode and a manual mode set earlier is gone. The request carries the tag Focus:SetMode:AUTO.
bool Onvif::sendFocusOnePush()
{
    log("[INFO] ONVIF :: Focus OnePush -> using SetMode(AUTO)");
    return sendFocusSetMode(1);
}

bool Onvif::sendFocusContinuous(int direction, float speed)
{
    const QString token = imaging_source_token(QStringLiteral("sendFocusContinuous"), QStringLiteral("Focus:Continuous"));
    if (token.isEmpty())
        return false;
    // One scale for both layers: the speed is a fraction of full speed.
    double s = speed > 1.0f ? 1.0 : (speed > 0.0f ? double(speed) : 0.0);
    // Near is the negative direction: a speed of 0.5 towards near is sent as -0.500, towards far
    // as 0.500.
    if (direction == 1)
        s = -s;
    const QString body = "<timg:Move xmlns:timg=\"" + imaging20() + "\" xmlns:tt=\"" + schema() + "\"><timg:VideoSourceToken>"
        + xmlEscape(token) + "</timg:VideoSourceToken><timg:Focus><tt:Continuous><tt:Speed>" + QString::number(s, 'f', 3)
        + "</tt:Speed></tt:Continuous></timg:Focus></timg:Move>";
    // A speed of 0 names no moving axis, which marks the request as a halt of the focus rather
    // than a move, as zero speeds do in PTZ_action.
    return post_imaging("Focus:Continuous:" + direction_word(direction), QStringLiteral("[INFO] ONVIF :: Focus Continuous :: url="),
                        body, QStringLiteral("Move"), true,
                        PtzMotion::speeds(PtzAxis::Focus, s != 0 ? PtzAxes(PtzAxis::Focus) : PtzAxes()));
}

bool Onvif::sendFocusStep(int direction, float step)
{
    const QString token = imaging_source_token(QStringLiteral("sendFocusStep"), QStringLiteral("Focus:Step"));
    if (token.isEmpty())
        return false;
    // Asks for the limits at the first step. Unless the reply is in before the test below, this
    // step is sent unscaled and only later ones use the camera's range. The query goes first, so
    // that current_command ends up naming the step.
    if (!focus_options_requested)
        requestFocusMoveOptions();
    // A full step is 2 percent of the larger end of the range. With a range of -100 to 100, a step
    // of 0.5 gives 0.01 and then 1.0, sent as -1.000000 towards near. If both limits are 0 the
    // plain fraction is kept, as scaling would cancel the step.
    double d = step > 1.0f ? 0.02 : (step > 0.0f ? 0.02 * double(step) : 0.0);
    if (focus_options_known) {
        const double m = qMax(std::fabs(double(focus_step_min)), std::fabs(double(focus_step_max)));
        if (m > 0)
            d *= m;
    }
    if (direction == 1)
        d = -d;
    const QString body = "<timg:Move xmlns:timg=\"" + imaging20() + "\" xmlns:tt=\"" + schema() + "\"><timg:VideoSourceToken>"
        + xmlEscape(token) + "</timg:VideoSourceToken><timg:Focus><tt:Relative><tt:Distance>" + QString::number(d, 'f', 6)
        + "</tt:Distance></tt:Relative></timg:Focus></timg:Move>";
    return post_imaging("Focus:Step:" + direction_word(direction),
                        QStringLiteral("[INFO] ONVIF :: Focus Step :: url="), body, QStringLiteral("Move"), true,
                        PtzMotion::none());
}

// Marked as a stop of the focus axis alone, so pan, tilt and zoom are not part of it.
bool Onvif::sendFocusStop()
{
    const QString token = imaging_source_token(QStringLiteral("sendFocusStop"), QStringLiteral("Focus:Stop"));
    if (token.isEmpty())
        return false;
    const QString body = "<timg:Stop xmlns:timg=\"" + imaging20() + "\"><timg:VideoSourceToken>" + xmlEscape(token)
        + "</timg:VideoSourceToken><timg:Focus>true</timg:Focus></timg:Stop>";
    return post_imaging(QStringLiteral("Focus:Stop"), QStringLiteral("[INFO] ONVIF :: Focus Stop :: url="), body,
                        QStringLiteral("Stop"), true, PtzMotion::stop(PtzAxis::Focus));
}

// Reads the imaging settings of the video source, the same group that sendFocusSetMode writes to.
// The address is checked here first, so that a missing service is reported under this command's
// tag.
bool Onvif::sendFocusGetStatus()
{
    const QString token = imaging_source_token(QStringLiteral("sendFocusGetStatus"), QStringLiteral("Focus:GetStatus"));
    if (token.isEmpty())
        return false;
    if (imagingServiceUrl().isEmpty()) {
        log("[ERROR] ONVIF :: sendFocusGetStatus failed: imaging service URL is empty");
        emit status_message(-1, QStringLiteral("Focus:GetStatus"), QStringLiteral("Invalid ONVIF imaging service URL"), driver_name);
        return false;
    }
    const QString body = "<timg:GetImagingSettings xmlns:timg=\"" + imaging20() + "\"><timg:VideoSourceToken>"
        + xmlEscape(token) + "</timg:VideoSourceToken></timg:GetImagingSettings>";
    return post_imaging(QStringLiteral("Focus:GetStatus"),
                        QStringLiteral("[INFO] ONVIF :: Focus GetStatus :: url="), body, QStringLiteral("GetImagingSettings"), true,
                        PtzMotion::none());
}

void Onvif::requestFocusMoveOptions()
{
    if (focus_options_requested)
        return;
    // Set before the token lookup, so an attempt without a token counts as well and the following
    // steps do not repeat the query while the flag stays set.
    focus_options_requested = true;
    const QString token = defaultVideoSourceToken();
    if (token.isEmpty()) {
        log("[WARN] ONVIF :: GetMoveOptions skipped: no video source token");
        return;
    }
    const QString body = "<timg:GetMoveOptions xmlns:timg=\"" + imaging20() + "\"><timg:VideoSourceToken>"
        + xmlEscape(token) + "</timg:VideoSourceToken></timg:GetMoveOptions>";
    post_imaging(QStringLiteral("Focus:GetMoveOptions"),
                 QStringLiteral("[INFO] ONVIF :: GetMoveOptions :: url="), body, QStringLiteral("GetMoveOptions"), false,
                 PtzMotion::none());
}

// ---- Information requests -------------------------------------------------

void Onvif::get_onvif_action(const QString &address_, const QString &name)
{
    if (verbose)
        log("[INFO] ONVIF :: get_onvif_action :: " + address_ + " :: " + name);
    // Cleans the address given by the caller. In contrast to action, which finds the service
    // itself, the caller here must choose an address that fits the name.
    const QString address = normalizeServiceUrl(address_);
    // ns_ serves both the body and the SOAP action at the end, so each branch has to set the two
    // together.
    QString body, ns_, op = name;
    if (name == QLatin1String("GetSystemDateAndTime")) {
        ns_ = device();
        body = "<GetSystemDateAndTime xmlns=\"" + ns_ + "\"/>";
    } else if (name == QLatin1String("GetCapabilities")) {
        ns_ = device();
        body = "<GetCapabilities xmlns=\"" + ns_ + "\"><Category>All</Category></GetCapabilities>";
    } else if (name == QLatin1String("GetServices")) {
        ns_ = device();
        body = "<GetServices xmlns=\"" + ns_ + "\"><IncludeCapability>false</IncludeCapability></GetServices>";
    } else if (name == QLatin1String("GetDeviceInformation")) {
        ns_ = device();
        body = "<GetDeviceInformation xmlns=\"" + ns_ + "\"/>";
    } else if (name == QLatin1String("GetVideoSources")) {
        ns_ = media1();
        body = "<GetVideoSources xmlns=\"" + ns_ + "\"/>";
    } else if (name == QLatin1String("GetProfiles") && media_flavor == 2) {
        ns_ = media2();
        body = "<tr2:GetProfiles xmlns:tr2=\"" + ns_ + "\"/>";
    } else if (name == QLatin1String("GetProfiles")) {
        ns_ = media1();
        body = "<GetProfiles xmlns=\"" + ns_ + "\"/>";
    } else if (name == QLatin1String("GetNodes")) {
        ns_ = ptz20();
        body = "<GetNodes xmlns=\"" + ns_ + "\"/>";
    } else if (name == QLatin1String("GetScopes")) {
        ns_ = device();
        body = "<GetScopes xmlns=\"" + ns_ + "\"/>";
    } else {
        log("[WARN] ONVIF :: get_onvif_action :: unknown command: " + name);
        return;
    }
    const QByteArray envelope = securedEnvelope(body);
    if (verbose) {
        log("[INFO] ONVIF :: get_onvif_action :: url=" + address);
        log(redactedEnvelope(envelope));
    }
    current_action = name;
    // The tag goes through tagProbeCommand, unlike the PTZ, preset and focus commands, which build
    // theirs from a fixed prefix.
    current_command = tagProbeCommand(name);
    post(address, envelope, OnvifNamespaces::action(ns_, op), PtzMotion::none());
}

// Sends the requests that concern one token: a node, a profile or an encoder configuration. It
// looks up the service address itself and reports through status_message when there is none.
void Onvif::action(const QString &name, const QString &token)
{
    if (verbose)
        log("[INFO] ONVIF :: action :: " + name + " : " + token);
    current_action = name;
    QString address, body, ns_, op;
    const QString t = xmlEscape(token);
    if (name == QLatin1String("GetNodes")) {
        address = ptzServiceUrl();
        ns_ = ptz20();
        // The command is called GetNodes but asks for the single node named by the token, hence an
        // operation that differs from the name. The tag keeps the name GetNodes.
        op = QStringLiteral("GetNode");
        body = "<GetNode xmlns=\"" + ns_ + "\"><NodeToken>" + t + "</NodeToken></GetNode>";
    } else if (name == QLatin1String("GetPresets") || name == QLatin1String("GetStatus")) {
        address = ptzServiceUrl();
        ns_ = ptz20();
        op = name;
        body = "<" + name + " xmlns=\"" + ns_ + "\"><ProfileToken>" + t + "</ProfileToken></" + name + ">";
    } else if (name == QLatin1String("GetVideoEncoderConfiguration") || name == QLatin1String("GetVideoEncoderConfigurationOptions")) {
        // The body and the address below are those of Media1, so with another flavour the request
        // is not sent.
        if (media_flavor != 1) {
            log("[WARN] ONVIF :: " + name + " is currently Media1-only in this phase");
            return;
        }
        address = services_dictionnary.value(media1());
        ns_ = media1();
        op = name;
        body = "<trt:" + name + " xmlns:trt=\"" + ns_ + "\"><trt:ConfigurationToken>" + t + "</trt:ConfigurationToken></trt:" + name + ">";
    } else {
        log("[WARN] ONVIF :: action :: unknown command: " + name);
        return;
    }
    // Takes back what do_Preset marked before the call. Every exit that gives up for want of an
    // address must run it, or the list would seem to be still on its way.
    auto clear_preset_request = [&] {
        if (name == QLatin1String("GetPresets")) {
            presets_requested = false;
            presets_profile_token.clear();
        }
    };
    if (address.trimmed().isEmpty()) {
        log("[ERROR] ONVIF :: action :: no service URL resolved for " + name);
        clear_preset_request();
        emit status_message(-2, name, QStringLiteral("Required ONVIF service not advertised by device"), driver_name);
        return;
    }
    address = normalizeServiceUrl(address);
    if (address.isEmpty()) {
        log("[ERROR] ONVIF :: action :: empty final URL for " + name);
        clear_preset_request();
        emit status_message(-2, name, QStringLiteral("Invalid ONVIF service URL"), driver_name);
        return;
    }
    const QByteArray envelope = securedEnvelope(body);
    if (verbose) {
        log("[INFO] ONVIF :: action :: url=" + address);
        log(redactedEnvelope(envelope));
    }
    current_command = tagProbeCommand(name);
    post(address, envelope, OnvifNamespaces::action(ns_, op), PtzMotion::none());
}

void Onvif::requestProfiles()
{
    // A flavour that is already set is kept, and only 0 triggers a choice. If the camera has
    // neither service, the method returns without changing init_step.
    if (media_flavor == 0)
        media_flavor = supportedMediaFlavor();
    if (media_flavor == 0) {
        log("[ERROR] ONVIF :: no media service available (Media1/Media2)");
        return;
    }
    const QString raw = services_dictionnary.value(mediaNamespace());
    const QString address = mediaServiceUrl();
    if (verbose) {
        log("[INFO] ONVIF :: selected media service = " + mediaFlavorName());
        log("[INFO] ONVIF :: media service RAW = " + raw);
        log("[INFO] ONVIF :: media service URL = " + address);
    }
    // Advanced before the request goes out, so the sequence already stands at the profiles step
    // when a reply arrives.
    init_step = 3;
    get_onvif_action(address, QStringLiteral("GetProfiles"));
}

void Onvif::requestVideoSourcesIfNeeded()
{
    // A known token makes the query needless, so calling this more than once does no harm.
    if (hasVideoSourceToken())
        return;
    // GetVideoSources is built in the Media1 namespace, so it needs the Media1 address even if the
    // profiles came from Media2. Without that service the token stays unknown and focus commands
    // are refused by imaging_source_token if no default is found.
    if (hasMedia1Service()) {
        const QString address = normalizeServiceUrl(services_dictionnary.value(media1()));
        if (address.isEmpty()) {
            log("[WARN] ONVIF :: requestVideoSourcesIfNeeded :: Media1 URL is empty");
            return;
        }
        if (verbose)
            log("[INFO] ONVIF :: resolving VideoSourceToken via Media1 GetVideoSources");
        get_onvif_action(address, QStringLiteral("GetVideoSources"));
    } else if (verbose) {
        log("[WARN] ONVIF :: requestVideoSourcesIfNeeded :: no Media1 service available");
    }
}
