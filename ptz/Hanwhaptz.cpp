/*
 * Turns page commands into SUNAPI GET requests and reads the answers. do_PTZ and do_Preset pick a
 * submenu and a parameter list, build the URL and hand it to submit together with a PtzMotion that
 * tells the base class which axes start or stop. One request runs at a time, guarded by
 * request_finished; a stop refused for that reason is tried again from security_timer. The stored
 * channel is shared state: do_PTZ updates it, and the later stops and the preset calls read it.
 * Replies come back through check_reply for the verdict and on_reply for preset lists.
 */
#include "ptz/Hanwhaptz.h"

#include "app/Log.h"
#include "ptz/PtzCommandWord.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// Delay before a refused stop is tried again.
constexpr int kSecurityStopMs = 150;
// How long a click keeps the camera moving before stop_false_clic ends it.
constexpr int kClickMoveMs = 300;

// Passes text that reads fully as a base 10 number within 32 bits: " 12 " passes, while "", "1a"
// and "99999999999" fail.
bool is_preset_number(const QString &text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return false;
    bool ok = false;
    t.toInt(&ok, 10);
    return ok;
}

// A decimal text as an int; 0 when it is not one that fits 32 bits.
int int_or_zero(const QString &text)
{
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    return ok ? v : 0;
}

// Limits a coordinate to the 0..10000 scale of the area request. NaN is caught first because both
// comparisons would let it through to the int conversion, which is undefined for it; limiting
// while still in float protects that conversion from huge values too.
int area_value(float v)
{
    if (std::isnan(v))
        return 0;
    const float t = std::trunc(v);
    return t < 0 ? 0 : t > 10000 ? 10000 : int(t);
}

} // namespace

// The arguments are moved into the base class, so the body must read the members ip and port, not
// the emptied ip_ and port_. The driver listens to its own finished signal, which is how on_reply
// gets the preset list.
Hanwhaptz::Hanwhaptz(QString proto_, QString ip_, QString port_, QString user_, QString password_,
                     QString speed_ratio_, QString zoomspeed_ratio_, QString channel_, bool probe,
                     bool verbose_)
    : NativePTZInterface(std::move(proto_), std::move(ip_), std::move(port_), std::move(user_),
                         std::move(password_), std::move(speed_ratio_), std::move(zoomspeed_ratio_),
                         std::move(channel_), probe, verbose_)
{
    log("[INFO] HANWHA PTZ :: CREATE " + ip + " : " + port);
    driver_name = QStringLiteral("HANWHA");
    security_timer = make_security_timer([this] { security_stop(); });
    connect(this, &NativePTZInterface::send_request_finished_ex, this, &Hanwhaptz::on_reply);
}

Hanwhaptz::~Hanwhaptz()
{
    // Called here and not left to the base destructor: once this destructor ends, virtual calls no
    // longer reach the overrides of this class, send_teardown_stop among them.
    stop_before_going();
}

// The click's own 300 ms stop dies with the driver: this one goes instead.
void Hanwhaptz::send_teardown_stop()
{
    // Goes straight to submit, without the request_finished check of do_PTZ, so a request still
    // running does not turn this stop away. Channel is left out when none is stored.
    Parameters params{{QStringLiteral("OperationType"), QStringLiteral("All")}};
    if (!channel.isEmpty() && channel_value() >= 0)
        params.append({QStringLiteral("Channel"), QString::number(channel_value())});
    submit(QStringLiteral("STOP"), control_request(QStringLiteral("stop"), QStringLiteral("control"), params),
           QStringLiteral("teardown stop"), PtzMotion::stop(PtzAxis::PanTilt | PtzAxis::Zoom));
}

// Each axis has its own small tolerance, so float noise around zero still counts as a stop.
bool Hanwhaptz::is_zero_move(float x, float y, float z)
{
    // NaN compares false: not zero.
    return std::fabs(x) <= 0.00001f && std::fabs(y) <= 0.00001f && std::fabs(z) <= 0.00001f;
}

// 22.5 gives 23 and -22.5 gives -23, because copysign adds the half in the direction of the sign
// before truncation. NaN becomes 0, and the limit is applied to the float, before an int
// conversion that is undefined for values out of range.
int Hanwhaptz::speed_percent(float v)
{
    if (std::isnan(v))
        return 0;
    const float r = std::trunc(v + std::copysign(0.5f, v));
    return r > 100 ? 100 : r < -100 ? -100 : int(r);
}

// Parameters with an empty value are dropped, so callers can append them without a test. The
// submenu and action come first, then the parameters in the order given.
QString Hanwhaptz::request_url(const char *script, const QString &submenu, const QString &action,
                               const Parameters &parameters) const
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("msubmenu"), submenu);
    query.addQueryItem(QStringLiteral("action"), action);
    for (const auto &p : parameters)
        if (!p.second.isEmpty())
            query.addQueryItem(p.first, p.second);
    // Fully encoded, so a preset name never changes the query's shape.
    QString encoded;
    // Names and values are encoded one by one, then joined with bare '&' and '='. A value "A&B"
    // goes out as "A%26B" and stays one value.
    for (const auto &item : query.queryItems(QUrl::FullyDecoded)) {
        if (!encoded.isEmpty())
            encoded += QLatin1Char('&');
        encoded += QString::fromLatin1(QUrl::toPercentEncoding(item.first)) + QLatin1Char('=')
            + QString::fromLatin1(QUrl::toPercentEncoding(item.second));
    }
    return proto + "://" + ip + ":" + port + QLatin1String(script) + "?" + encoded;
}

QString Hanwhaptz::control_request(const QString &submenu, const QString &action,
                                   const Parameters &parameters) const
{
    return request_url("/stw-cgi/ptzcontrol.cgi", submenu, action, parameters);
}

QString Hanwhaptz::config_request(const QString &submenu, const QString &action,
                                  const Parameters &parameters) const
{
    return request_url("/stw-cgi/ptzconfig.cgi", submenu, action, parameters);
}

// Nothing here checks request_finished: do_PTZ and do_Preset do so before they call it.
// current_command is set before the send, so that it already names this request when the base
// class takes over.
void Hanwhaptz::submit(const QString &command, const QString &url, const QString &label, PtzMotion motion)
{
    current_command = command;
    if (verbose)
        log(QStringLiteral("[INFO] HANWHA PTZ :: %1 :: %2").arg(label, url));
    send_get_request(url, motion);
}

// Gives 0 both for an empty channel and for text that is not a number, so code that must tell "no
// channel" apart tests channel.isEmpty() first.
int Hanwhaptz::channel_value() const
{
    return int_or_zero(channel);
}

int Hanwhaptz::do_PTZ(QString type, bool, int W, int H, int channel_arg, float x, float y, float z, int w,
                      int h)
{
    // A refused move can be dropped, but a refused stop would leave the camera moving. So zeros on
    // all three axes arm the timer, and security_stop comes back through here with zeros, which
    // keeps the retry going while the request runs. A timer already active is not restarted, or
    // repeated zero moves would keep pushing the stop back.
    if (!request_finished) {
        if (is_zero_move(x, y, z) && !security_timer->isActive())
            security_timer->start(kSecurityStopMs);
        return -1;
    }
    // The argument wins when it is 0 or more, then the stored channel; -1 means that no Channel
    // parameter is sent. With "3" stored, an argument of -1 gives 3 and an argument of 0 gives 0.
    int effective = -1;
    if (channel_arg >= 0)
        effective = channel_arg;
    else if (!channel.isEmpty())
        effective = channel_value();
    Parameters params;
    const auto add_channel = [&] {
        if (effective >= 0)
            params.append({QStringLiteral("Channel"), QString::number(effective)});
    };
    // Finds the word anywhere in the type, so the order of the tests below matters: the first one
    // that matches decides.
    const auto has = [&](const char *word) { return type.contains(QLatin1String(word), Qt::CaseInsensitive); };

    QString submenu;
    QString command = type;
    PtzMotion motion = PtzMotion::none();
    const PtzCommandWord word = ptz_command_word(type);
    if (word == PtzCommandWord::Stop) {
        submenu = QStringLiteral("stop");
        params.append({QStringLiteral("OperationType"), QStringLiteral("All")});
        motion = PtzMotion::stop(PtzAxis::PanTilt | PtzAxis::Zoom);
    } else if (word == PtzCommandWord::ZoomStop) {
        submenu = QStringLiteral("stop");
        params.append({QStringLiteral("OperationType"), QStringLiteral("Zoom")});
        motion = PtzMotion::stop(PtzAxis::Zoom);
    } else if (has("ContinuousMove")) {
        // Releasing the joystick arrives as a move with zero speeds. It is sent as a real stop of
        // all axes, not as a continuous move at speed 0.
        if (is_zero_move(x, y, z)) {
            submenu = QStringLiteral("stop");
            params.append({QStringLiteral("OperationType"), QStringLiteral("All")});
            motion = PtzMotion::stop(PtzAxis::PanTilt | PtzAxis::Zoom);
        } else {
            // The ratios are applied before rounding and limiting. With a ratio of 0.5, x = 45
            // becomes 22.5 and Pan is sent as 23.
            if ((x != 0 || y != 0) && !speed_ratio.isEmpty()) {
                const float r = ratio_value(speed_ratio);
                x *= r;
                y *= r;
            }
            if (z != 0 && !zoomspeed_ratio.isEmpty())
                z *= ratio_value(zoomspeed_ratio);
            submenu = QStringLiteral("continuous");
            // The rounded values decide both what is sent and what is reported as moving: z = 0.3
            // rounds to 0, so Zoom is left out and the zoom axis is not marked.
            const int pan = speed_percent(x), tilt = speed_percent(y), zoom = speed_percent(z);
            params.append({QStringLiteral("Pan"), QString::number(pan)});
            params.append({QStringLiteral("Tilt"), QString::number(tilt)});
            if (zoom != 0)
                params.append({QStringLiteral("Zoom"), QString::number(zoom)});
            params.append({QStringLiteral("NormalizedSpeed"), QStringLiteral("True")});
            // Only what is sure: an axis given a speed moves. Whether a zero
            // speed stops its axis here is left to the full stop at the end.
            PtzAxes moving;
            if (pan != 0 || tilt != 0)
                moving |= PtzAxis::PanTilt;
            if (zoom != 0)
                moving |= PtzAxis::Zoom;
            motion = PtzMotion::move(moving);
        }
    } else if (word == PtzCommandWord::ZoomIn || word == PtzCommandWord::ZoomOut) {
        // Held buttons: the zoom runs until the page's zoom stop.
        submenu = QStringLiteral("continuous");
        params.append({QStringLiteral("Zoom"), word == PtzCommandWord::ZoomIn ? QStringLiteral("100") : QStringLiteral("-100")});
        params.append({QStringLiteral("NormalizedSpeed"), QStringLiteral("True")});
        motion = PtzMotion::move(PtzAxis::Zoom);
    } else if (word == PtzCommandWord::ZoomInFull || word == PtzCommandWord::ZoomOutFull) {
        // A relative step, whose sign gives the direction. motion stays none, so this request is
        // not reported as a running move that needs a stop.
        submenu = QStringLiteral("relative");
        params.append({QStringLiteral("ZoomPulse"), word == PtzCommandWord::ZoomInFull ? QStringLiteral("9999") : QStringLiteral("-9999")});
    } else if (word == PtzCommandWord::UnknownZoom) {
        // Caught before the substring tests below, so an unrecognised zoom word cannot pass for a
        // click or an area.
        log("[WARN] HANWHA PTZ :: unknown type " + type);
        return -1;
    } else if (has("clic") && W > 0 && H > 0) {
        // The speed grows with the distance from the picture centre, measured against the shorter
        // side so that equal pixel distances give equal speeds on both axes. In a 1280x720
        // picture, a click at (1000, 180) gives Pan (1000 - 640) * 100 / 720 = 50. For Tilt, (180
        // - 360) * 100 / 720 = -25 is negated to 25, since picture y grows downward.
        const float m = float(std::min(W, H));
        submenu = QStringLiteral("continuous");
        params.append({QStringLiteral("Pan"), QString::number(speed_percent((x - float(W) * 0.5f) * 100.0f / m))});
        params.append({QStringLiteral("Tilt"), QString::number(-speed_percent((y - float(H) * 0.5f) * 100.0f / m))});
        params.append({QStringLiteral("NormalizedSpeed"), QStringLiteral("True")});
        command = QStringLiteral("ContinuousMove");
        // A click has no release event to end its move, so this flag has the stop scheduled once
        // the request has been handed over.
        click_stop_pending = true;
        motion = PtzMotion::move(PtzAxis::PanTilt);
    } else if (has("area") && W > 0 && H > 0 && w > 0 && h > 0) {
        // The two corners are scaled to 0..10000 whatever the picture size. With W = 1280, x = 320
        // and w = 640, X1 is 2500 and X2 is 7500; an area reaching past the border is cut at 0 or
        // 10000.
        submenu = QStringLiteral("areazoom");
        params.append({QStringLiteral("X1"), QString::number(area_value(x * 10000.0f / float(W)))});
        params.append({QStringLiteral("Y1"), QString::number(area_value(y * 10000.0f / float(H)))});
        params.append({QStringLiteral("X2"), QString::number(area_value((x + float(w)) * 10000.0f / float(W)))});
        params.append({QStringLiteral("Y2"), QString::number(area_value((y + float(h)) * 10000.0f / float(H)))});
        params.append({QStringLiteral("Type"), QStringLiteral("ZoomIn")});
    } else {
        log("[WARN] HANWHA PTZ :: unknown type " + type);
        return -1;
    }
    add_channel();
    // Remembered so that security_stop, stop_false_clic and the teardown stop address the channel
    // that was last commanded. It also becomes the filter for later preset lists.
    if (effective >= 0)
        channel = QString::number(effective);
    submit(command, control_request(submenu, QStringLiteral("control"), params), QStringLiteral("final request"), motion);
    // The flag is cleared before the timer is set, so the next command does not schedule a second
    // stop. With this as its context object, the timer does not fire on a destroyed driver.
    if (click_stop_pending) {
        click_stop_pending = false;
        QTimer::singleShot(kClickMoveMs, this, &Hanwhaptz::stop_false_clic);
    }
    // 1 says that the request was handed over, not that the camera obeyed; that verdict comes
    // later from check_reply.
    return 1;
}

void Hanwhaptz::security_stop()
{
    // The three zeros matter: if a request is running, they are what makes do_PTZ arm the timer
    // again. The sizes of -1 are not read for a stop.
    do_PTZ(QStringLiteral("STOP"), false, -1, -1, channel_value(), 0, 0, 0, -1, -1);
}

void Hanwhaptz::stop_false_clic()
{
    log("[INFO] HANWHA PTZ :: stop false clic");
    // If the click's own request is still running after 300 ms, do_PTZ refuses this stop and
    // passes it on to security_timer.
    do_PTZ(QStringLiteral("STOP"), false, -1, -1, channel_value(), 0, 0, 0, -1, -1);
}

int Hanwhaptz::do_Preset(QString action, QString token, QString)
{
    // Unlike a stop, a refused preset request is not retried; the caller has to ask again.
    if (!request_finished) {
        log("[WARN] HANWHA PTZ :: preset request rejected: previous request still running");
        return -1;
    }
    // Without a stored channel, requests that carry one use 1.
    const int c = channel.isEmpty() ? 1 : channel_value();
    const QString id = token.trimmed();
    Parameters params;
    const auto add_channel = [&] {
        if (c >= 0)
            params.append({QStringLiteral("Channel"), QString::number(c)});
    };
    const auto is = [&](const char *name) { return action.compare(QLatin1String(name), Qt::CaseInsensitive) == 0; };
    if (is("GotoPreset")) {
        if (id.isEmpty()) {
            log("[ERROR] HANWHA PTZ :: GotoPreset missing preset id");
            return -1;
        }
        if (!is_preset_number(id)) {
            log("[ERROR] HANWHA PTZ :: GotoPreset supports preset ID only");
            return -1;
        }
        params.append({QStringLiteral("Preset"), id});
        submit(QStringLiteral("Preset:GotoPreset"), control_request(QStringLiteral("preset"), QStringLiteral("control"), params),
               QStringLiteral("preset goto"), PtzMotion::none());
        return 1;
    }
    if (is("ListPresets")) {
        add_channel();
        // on_reply recognises the list by this exact command text, ignoring case, so the two must
        // change together.
        submit(QStringLiteral("Preset:ListPresets"), config_request(QStringLiteral("preset"), QStringLiteral("view"), params),
               QStringLiteral("preset list"), PtzMotion::none());
        return 1;
    }
    if (is("SetPreset")) {
        if (!is_preset_number(id)) {
            log("[ERROR] HANWHA PTZ :: SetPreset requires numeric preset id");
            return -1;
        }
        params.append({QStringLiteral("Preset"), id});
        // The name argument of do_Preset is ignored: the stored name comes from the number, so id
        // 4 is saved as "Preset4".
        params.append({QStringLiteral("Name"), QStringLiteral("Preset%1").arg(id)});
        add_channel();
        submit(QStringLiteral("Preset:SetPreset"), config_request(QStringLiteral("preset"), QStringLiteral("add"), params),
               QStringLiteral("preset add"), PtzMotion::none());
        return 1;
    }
    if (is("RemovePreset")) {
        if (id.isEmpty()) {
            log("[ERROR] HANWHA PTZ :: RemovePreset missing preset id");
            return -1;
        }
        params.append({QStringLiteral("Preset"), id});
        add_channel();
        submit(QStringLiteral("Preset:RemovePreset"),
               config_request(QStringLiteral("preset"), QStringLiteral("remove"), params), QStringLiteral("preset remove"), PtzMotion::none());
        return 1;
    }
    log("[WARN] HANWHA PTZ :: unknown preset action :: " + action);
    return -1;
}

// Returns 1 for success and -2 for failure, and clears error first so that no old text survives a
// success. The HTTP status is not looked at. A reply with neither prefix, such as a JSON preset
// list, is left to the base class.
int Hanwhaptz::check_reply(const QString &command, const QString &response, int, QString *error)
{
    if (error)
        error->clear();
    const QString t = response.trimmed();
    if (t.isEmpty()) {
        if (error)
            *error = QStringLiteral("Empty response");
        return -2;
    }
    if (t.startsWith(QLatin1String("OK"), Qt::CaseInsensitive))
        return 1;
    if (t.startsWith(QLatin1String("NG"), Qt::CaseInsensitive)) {
        // Cut to 500 characters, so a long page from the camera does not end up whole in the error
        // text.
        if (error)
            *error = t.left(500);
        return -2;
    }
    return NativePTZInterface::checkResponse(command, response, error);
}

void Hanwhaptz::on_reply(int status, QString command, QString response)
{
    if (status < 0 || command.compare(QLatin1String("Preset:ListPresets"), Qt::CaseInsensitive) != 0)
        return;
    // With no channel stored, f is -1: presets of all channels are kept, and the signal carries
    // "-1" as its channel.
    const int f = channel.isEmpty() ? -1 : channel_value();
    const QList<PresetInfo> presets = parse_presets(response, f);
    if (verbose)
        log(QStringLiteral("[INFO] HANWHA PTZ :: parsed %1 presets").arg(presets.size()));
    emit presetsListed(presets, QString::number(f));
}

// Expects {"PTZPresets":[{"Channel":0,"Presets":[{"Preset":1,"Name":"Door"}]}]}, which gives token
// "1", name "Door" and the note "Channel=0". A reply that is not a JSON object goes to the text
// parser; an object without PTZPresets gives an empty list.
QList<NativePTZInterface::PresetInfo> Hanwhaptz::parse_presets(const QString &response, int f) const
{
    QJsonParseError parse_error;
    const QJsonDocument doc = QJsonDocument::fromJson(response.toUtf8(), &parse_error);
    if (parse_error.error != QJsonParseError::NoError || !doc.isObject())
        return parse_presets_text(response, f);
    QList<PresetInfo> out;
    for (const QJsonValue &element : doc.object().value(QLatin1String("PTZPresets")).toArray()) {
        const QJsonObject entry = element.toObject();
        const QJsonValue ch = entry.value(QLatin1String("Channel"));
        // A missing, fractional or non-numeric channel becomes -1. Such an entry is kept when f is
        // -1 and dropped when a channel is asked for.
        const int channel_no = ch.isDouble() && ch.toDouble() == std::floor(ch.toDouble()) ? ch.toInt(-1) : -1;
        if (f >= 0 && channel_no != f)
            continue;
        for (const QJsonValue &p : entry.value(QLatin1String("Presets")).toArray()) {
            const QJsonObject preset = p.toObject();
            // Entries without a whole number are skipped through the -1 default; preset 0 is valid
            // and kept.
            const int number = preset.value(QLatin1String("Preset")).toInt(-1);
            if (number < 0)
                continue;
            const QString token = QString::number(number);
            const QString name = preset.value(QLatin1String("Name")).toString();
            out.append({token, name.isEmpty() ? QStringLiteral("Preset%1").arg(token) : name,
                        QStringLiteral("Channel=%1").arg(channel_no)});
        }
    }
    return out;
}

// Reads lines such as "Channel.0.Preset.3.Name=Door" into token "3" and name "Door". Lines of
// another form are skipped one by one, so headers or blank lines do not spoil the rest.
QList<NativePTZInterface::PresetInfo> Hanwhaptz::parse_presets_text(const QString &response, int f) const
{
    if (verbose)
        log("[INFO] HANWHA PTZ :: preset list is not JSON, trying text/plain parser");
    static const QRegularExpression lines(QStringLiteral("[\\r\\n]+"));
    static const QRegularExpression entry(QStringLiteral("Channel\\.(\\d+)\\.Preset\\.(\\d+)\\.Name=(.*)"));
    QList<PresetInfo> out;
    for (const QString &raw : response.split(lines, Qt::SkipEmptyParts)) {
        const QString line = raw.trimmed();
        const QRegularExpressionMatch m = entry.match(line);
        if (line.isEmpty() || !m.hasMatch())
            continue;
        // The pattern only promises digits, so a number too long for an int still fails here and
        // its line is skipped. Going through int also turns "03" into the token "3", the same form
        // as in the JSON parser.
        bool ok_channel = false, ok_token = false;
        const int channel_no = m.captured(1).toInt(&ok_channel, 10);
        const int number = m.captured(2).toInt(&ok_token, 10);
        if (!ok_channel || !ok_token || (f >= 0 && channel_no != f))
            continue;
        const QString token = QString::number(number);
        const QString name = m.captured(3).trimmed();
        out.append({token, name.isEmpty() ? QStringLiteral("Preset%1").arg(token) : name,
                    QStringLiteral("Channel=%1").arg(channel_no)});
    }
    return out;
}
