/*
 * Turns page commands into small XML documents PUT to the ISAPI address of a channel. do_PTZ
 * chooses body, address and PtzMotion in one chain of tests and sends them at its end, refusing
 * work while an earlier request runs. Moves and zooms leave their channel in last_channel, which
 * security_stop and the teardown stop use to reach the camera that is moving. check_reply later
 * judges the answer from the HTTP status and the XML status code.
 */
#include "ptz/HikPtz.h"

#include "app/Log.h"
#include "ptz/PtzCommandWord.h"

#include <QTimer>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kSecurityStopMs = 150;

// Channel numbers in the address start at 1, so -1 and 0 both lead to channel 1.
int channel_segment(int channel)
{
    return channel < 1 ? 1 : channel;
}

// Clamped to [-100, 100], then truncated toward zero.
int speed_value(float v)
{
    // std::clamp would hand NaN back unchanged, and converting it to int is undefined.
    if (std::isnan(v))
        return 0;
    return int(std::clamp(v, -100.0f, 100.0f));
}

int to_255(float v)
{
    return std::clamp(int(v), 0, 255);
}

// Picture coordinate to the camera's 0..255 scale (truncated, then limited).
int scaled_255(float value, int size)
{
    // 640 in a width of 1280 gives 127.5 and so 127. The size must not be 0; do_PTZ checks that
    // before it calls.
    return to_255(std::trunc(value * 255.0f / float(size)));
}

} // namespace

// The body reads the members ip and port because the arguments have already been moved into the
// base class.
HikPtz::HikPtz(QString proto_, QString ip_, QString port_, QString user_, QString password_,
               QString speed_ratio_, QString zoomspeed_ratio_, QString channel_, bool probe, bool verbose_)
    : NativePTZInterface(std::move(proto_), std::move(ip_), std::move(port_), std::move(user_),
                         std::move(password_), std::move(speed_ratio_), std::move(zoomspeed_ratio_),
                         std::move(channel_), probe, verbose_)
{
    log("[INFO] HIK PTZ :: CREATE " + ip + " : " + port);
    driver_name = QStringLiteral("HIK");
    security_timer = make_security_timer([this] { security_stop(); });
}

HikPtz::~HikPtz()
{
    // Has to run while this object is still a HikPtz: from the base destructor, a virtual call
    // would no longer find send_teardown_stop here.
    stop_before_going();
}

void HikPtz::send_teardown_stop()
{
    // Sent directly, without the request_finished test of do_PTZ, so it is not refused while
    // another request is running.
    current_command = QStringLiteral("ContinuousMove");
    send_put_request(continuous_url(last_channel), "<PTZData><pan>0</pan><tilt>0</tilt><zoom>0</zoom></PTZData>",
                     QStringLiteral("application/xml"), PtzHeaders(), PtzMotion::stop(PtzAxis::PanTilt | PtzAxis::Zoom));
}

QString HikPtz::continuous_url(int n) const
{
    return proto + "://" + ip + ":" + port + "/ISAPI/PTZCtrl/channels/" + QString::number(n) + "/continuous";
}

QString HikPtz::position3d_url(int n) const
{
    return proto + "://" + ip + ":" + port + "/ISAPI/PTZCtrl/channels/" + QString::number(n) + "/position3D";
}

// Writes the numbers as given. The caller has already scaled them to 0..255 and turned y round.
QByteArray HikPtz::position3d_body(int x1, int y1, int x2, int y2)
{
    return "<Position3D><StartPoint><positionX>" + QByteArray::number(x1) + "</positionX><positionY>"
        + QByteArray::number(y1) + "</positionY></StartPoint><EndPoint><positionX>" + QByteArray::number(x2)
        + "</positionX><positionY>" + QByteArray::number(y2) + "</positionY></EndPoint></Position3D>";
}

int HikPtz::do_PTZ(QString type, bool, int width, int height, int channel_arg, float x, float y, float z,
                   int areaWidth, int areaHeight)
{
    log("[INFO] HIK PTZ :: do PTZ :: " + type);
    // A zero move that comes too early is not lost: the timer brings it back through
    // security_stop, which arrives here with zeros again and can be put off again. An active timer
    // is left alone, so repeated zero moves do not delay the stop.
    if (!request_finished) {
        if (x == 0 && y == 0 && z == 0 && !security_timer->isActive())
            security_timer->start(kSecurityStopMs);
        log("[WARN] HIK PTZ :: do PTZ :: previous request not finished");
        return -1;
    }
    current_command = type;
    // Taken from the argument alone; the channel stored in the base class is not consulted.
    const int n = channel_segment(channel_arg);
    QString url;
    QByteArray body;
    PtzMotion motion = PtzMotion::none();
    const PtzCommandWord word = ptz_command_word(type);
    if (word == PtzCommandWord::Stop) {
        body = "<PTZData><pan>0</pan><tilt>0</tilt><zoom>0</zoom></PTZData>";
        motion = PtzMotion::stop(PtzAxis::PanTilt | PtzAxis::Zoom);
        url = continuous_url(n);
    } else if (word == PtzCommandWord::ZoomStop) {
        // A continuous zoom at speed 0: the zoom stops, nothing starts.
        body = "<PTZData><zoom>0</zoom></PTZData>";
        motion = PtzMotion::stop(PtzAxis::Zoom);
        url = continuous_url(n);
    } else if (type.contains(QLatin1String("ContinuousMove"), Qt::CaseSensitive)) {
        // Scaling comes before the limit and the truncation in speed_value: with a ratio of 0.5, x
        // = 45 becomes 22.5 and is sent as 22.
        if ((x != 0 || y != 0) && !speed_ratio.isEmpty()) {
            const float r = ratio_value(speed_ratio);
            x *= r;
            y *= r;
        }
        if (z != 0 && !zoomspeed_ratio.isEmpty())
            z *= ratio_value(zoomspeed_ratio);
        body = "<PTZData><pan>" + QByteArray::number(speed_value(x)) + "</pan><tilt>"
            + QByteArray::number(speed_value(y)) + "</tilt><zoom>" + QByteArray::number(speed_value(z))
            + "</zoom></PTZData>";
        // The request sets all three speeds: a zero one stops its axis.
        PtzAxes moving;
        // Tests the values as sent, not the raw ones: x = 0.6 is truncated to 0, so it must not
        // count as movement.
        if (speed_value(x) != 0 || speed_value(y) != 0)
            moving |= PtzAxis::PanTilt;
        if (speed_value(z) != 0)
            moving |= PtzAxis::Zoom;
        motion = PtzMotion::speeds(PtzAxis::PanTilt | PtzAxis::Zoom, moving);
        url = continuous_url(n);
        // Only moves and zooms are recorded. Stops, clicks and areas leave last_channel alone, so
        // a later security stop still goes to the channel that was set moving.
        last_channel = n;
    } else if (word == PtzCommandWord::UnknownZoom) {
        log("[WARN] HIK PTZ :: do PTZ :: unknown type " + type);
        return 1;
    } else if (ptz_is_zoom_word(word)) {
        // Tele zooms in. The zoom runs until a later request stops it; at
        // full speed it reaches the end of the range for the "max" ones.
        const bool tele = word == PtzCommandWord::ZoomIn || word == PtzCommandWord::ZoomInFull;
        // Only the zoom element is sent, with a sign for the direction; pan and tilt are not
        // mentioned, and the motion names the zoom axis alone.
        body = "<PTZData><zoom>" + QByteArray::number(tele ? 100 : -100) + "</zoom></PTZData>";
        motion = PtzMotion::move(PtzAxis::Zoom);
        url = continuous_url(n);
        last_channel = n;
    } else if (type.contains(QLatin1String("clic"), Qt::CaseInsensitive) && width > 0 && height > 0) {
        // A click is sent as a box one unit wide and high, with y turned round because the
        // camera's scale runs upward. In a 1280x720 picture, (640, 180) gives px = 127 and py =
        // 63, so the box runs from (127, 192) to (128, 191). At the right edge both x values are
        // limited to 255.
        const float px = std::trunc(x * 255.0f / float(width));
        const float py = std::trunc(y * 255.0f / float(height));
        body = position3d_body(to_255(px), 255 - to_255(py), to_255(px + 1), 255 - to_255(py + 1));
        url = position3d_url(n);
    } else if (type.contains(QLatin1String("area"), Qt::CaseInsensitive) && width > 0 && height > 0) {
        // (x, y) is the corner where the area starts.
        body = position3d_body(scaled_255(x, width), 255 - scaled_255(y, height),
                               scaled_255(x + float(areaWidth), width),
                               255 - scaled_255(y + float(areaHeight), height));
        url = position3d_url(n);
    } else {
        log("[WARN] HIK PTZ :: do PTZ :: unknown type " + type);
        return 1;
    }
    send_put_request(url, body, QStringLiteral("application/xml"), PtzHeaders(), motion);
    return 1;
}

int HikPtz::do_Preset(QString, QString, QString)
{
    log("[INFO] HIK PTZ :: do preset :: TODO");
    return 1;
}

// A continuous move with three zero speeds, which do_PTZ sends as a stop of every axis. It uses
// last_channel because the timer carries no channel of its own.
void HikPtz::security_stop()
{
    log("[INFO] HIK PTZ :: security stop");
    do_PTZ(QStringLiteral("ContinuousMove"), false, -1, -1, last_channel, 0, 0, 0, -1, -1);
}

// Returns 1 for success and -2 for failure. An HTTP error and a bad status code are joined into
// one text, such as "HTTP 403 - statusCode 4 ...", so neither hides the other.
int HikPtz::check_reply(const QString &, const QString &response, int http_status, QString *error)
{
    if (error)
        error->clear();
    QString fault;
    if (http_status >= 400)
        fault = QStringLiteral("HTTP %1").arg(http_status);
    // <ResponseStatus>...<statusCode>1</statusCode><statusString>OK</statusString>...
    QXmlStreamReader xml(response);
    QString code, text, sub;
    // Looks for the three elements at any depth. Broken XML ends the loop, but what was read
    // before the error still counts.
    while (!xml.atEnd() && !xml.hasError()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = xml.name();
        if (name == QLatin1String("statusCode"))
            code = xml.readElementText().trimmed();
        else if (name == QLatin1String("statusString"))
            text = xml.readElementText().trimmed();
        else if (name == QLatin1String("subStatusCode"))
            sub = xml.readElementText().trimmed();
    }
    // Without a status code, the HTTP status alone decides, so an empty reply with HTTP 200 is a
    // success.
    if (!code.isEmpty() && code != QLatin1String("1")) {
        const QString detail = QStringLiteral("statusCode %1 %2 %3").arg(code, text, sub).trimmed();
        fault = fault.isEmpty() ? detail : fault + " - " + detail;
    }
    if (fault.isEmpty())
        return 1;
    log("[ERROR] HIK PTZ :: command failed :: " + fault);
    if (error)
        *error = fault.left(500);
    return -2;
}
