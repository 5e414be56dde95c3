/*
 * Keeps the settings of one video window and builds a Canvas from them. Setters called before
 * create_display mostly just store; create_display then hands the values over, connects the
 * signals both ways and places the window, and a few setters also update a canvas that is already
 * there. Streaming is started separately by set_stream_start, once the canvas exists. What the
 * canvas reports comes back through the slots at the end, which wrap it as JSON and emit
 * send_mesg. PTZ credentials are held only until create_display has passed them on.
 */
#include "bridge/VideoPlugin.h"

#include "app/Log.h"
#include "app/LogRedaction.h"
#include "canvas/Canvas.h"
#include "canvas/WindowStacking.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QNetworkProxyFactory>
#include <QScreen>
#include <QUrl>

VideoPlugin::VideoPlugin(const QString &codec, const QString &ip, const QString &proto,
                         const QString &url, int video_id, double height, double width,
                         double left, double top, int video_port)
    : QObject(nullptr)
    , m_codec(codec)
    , m_ip(ip)
    , m_proto(proto)
    , m_url(url)
    , m_videoId(video_id)
    , m_height(height)
    , m_width(width)
    , m_left(left)
    , m_top(top)
    , m_videoPort(video_port)
{
    // A port of zero or less counts as not given: "https" gets 443 and "http" gets 80. With
    // another protocol the value stays as it came, so -1 with "rtsp" remains -1, which
    // create_display reads as no port to write in the address.
    if (m_videoPort <= 0 && !m_proto.isEmpty()) {
        if (m_proto == QLatin1String("https"))
            m_videoPort = 443;
        else if (m_proto == QLatin1String("http"))
            m_videoPort = 80;
    }
}

// Stored only. setup_ptz_driver reads these while create_display runs, so they must be set before
// it; a later call does not reach the canvas.
void VideoPlugin::set_onvif_params(const QString &proto, const QString &ip, const QString &port,
                                   const QString &user, const QString &password,
                                   double speed_ratio, double zoom_speed_ratio,
                                   const QString &channel)
{
    m_onvifProto = proto;
    m_onvifIp = ip;
    m_onvifPort = port;
    m_onvifUser = user;
    m_onvifPassword = password;
    m_onvifSpeedRatio = speed_ratio;
    m_onvifZoomSpeedRatio = zoom_speed_ratio;
    m_channel = channel;
}

// The password comes after the two speed ratios here, unlike in set_onvif_params, so arguments
// cannot be copied from one call to the other. m_channel is shared by both: after "1" there and
// "2" here, both drivers are given "2".
void VideoPlugin::set_direct_ptz_params(const QString &driver, const QString &proto,
                                        const QString &ip, const QString &port,
                                        const QString &user, double speed_ratio,
                                        double zoom_speed_ratio, const QString &password,
                                        const QString &channel)
{
    m_directDriver = driver;
    m_directProto = proto;
    m_directIp = ip;
    m_directPort = port;
    m_directUser = user;
    m_directPassword = password;
    m_directSpeedRatio = speed_ratio;
    m_directZoomSpeedRatio = zoom_speed_ratio;
    m_channel = channel;
}

// The stream is told to stop and the window is hidden before the canvas is deleted. A plugin that
// never had create_display called has nothing to take down.
VideoPlugin::~VideoPlugin()
{
    log(QStringLiteral("[INFO] VideoPlugin :: destroy ") + QString::number(m_videoId));
    if (m_canvas) {
        stop_display();
        hide_display();
        delete m_canvas;
        m_canvas = nullptr;
    }
}

// Null until create_display has run, like canvas().
DisplayInterface *VideoPlugin::display() const
{
    return m_canvas;
}

namespace {

// The canvas gets 0 to 3000 ms: the default of -1 becomes 0, and 5000 becomes 3000.
int clamp_buffer(int milliseconds)
{
    return qBound(0, milliseconds, 3000);
}

// Position then size, for the log: a 640x480 window at (10, 20) reads "10 20 640x480".
QString geometry_text(const QRect &r)
{
    return QStringLiteral("%1 %2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

} // namespace

// The size is bounded first, because the position limits are built from it. With one available
// area of 1920x1040 at (0, 0), a width of 2500 becomes 1920; a 400-wide window asked for at x =
// -1000 lands at -400 and one asked for at 5000 lands at 1920, both just out of sight.
QRect VideoPlugin::bounded_to_screens(const QRect &wanted)
{
    QRect area;
    const QList<QScreen *> screens = QGuiApplication::screens();
    // The union is the smallest rectangle around all the screens, so with screens of unequal size
    // it also covers corners that no screen shows.
    for (QScreen *screen : screens)
        area |= screen->availableGeometry();
    if (area.isEmpty())
        area = QRect(0, 0, 1920, 1080); // no screen known yet: an ordinary one
    const int w = qBound(0, wanted.width(), area.width());
    const int h = qBound(0, wanted.height(), area.height());
    // QRect::right() is left + width - 1, hence the + 1: for 1920 pixels from 0 it gives 1919, and
    // the first column outside is 1920.
    const int x = qBound(area.left() - w, wanted.x(), area.right() + 1);
    const int y = qBound(area.top() - h, wanted.y(), area.bottom() + 1);
    return QRect(x, y, w, h);
}

// Stored for create_display and for a shadow, and passed straight on when the canvas is already
// there. The next two setters work the same way.
void VideoPlugin::set_zoom(bool value)
{
    m_zoom = value;
    if (m_canvas)
        m_canvas->set_zoom(value);
}

void VideoPlugin::set_aspect_ratio(bool value)
{
    m_aspectRatio = value;
    if (m_canvas)
        m_canvas->set_aspect_ratio(value);
}

void VideoPlugin::set_videoinfos(bool value)
{
    m_videoInfos = value;
    if (m_canvas)
        m_canvas->set_videoinfos(value);
}

// The member keeps the number as given and only the canvas gets the bounded one, so videobuffer()
// and a shadow made from this window see the page's own value.
void VideoPlugin::set_videobuffer(int milliseconds)
{
    m_videoBuffer = milliseconds;
    if (m_canvas)
        m_canvas->set_videobuffer(clamp_buffer(milliseconds));
}

// Copies what decides the picture and the session, with the same video id, so messages from the
// shadow name the same window. PTZ settings, shapes, overlays and event settings are left out. The
// shadow gets no better stream of its own, so its has_best_stream() is false and it cannot lead to
// a further shadow.
VideoPlugin *VideoPlugin::create_best_stream_shadow() const
{
    if (m_bestStreamUrl.isEmpty()) {
        log(QStringLiteral("[WARN] VideoPlugin [%1] :: create_best_stream_shadow :: no best stream available")
                .arg(m_videoId));
        return nullptr;
    }
    // A better stream announced without a codec is taken to use the normal stream's codec.
    const QString codec = m_bestStreamCodec.isEmpty() ? m_codec : m_bestStreamCodec;
    // Host, protocol and port are those of this window; the URL is what differs. m_videoPort was
    // already resolved by the constructor, so a default such as 443 carries over.
    auto *shadow = new VideoPlugin(codec, m_ip, m_proto, m_bestStreamUrl, m_videoId, m_height, m_width, m_left,
                                   m_top, m_videoPort);
    shadow->set_session_id(m_sessionId);
    shadow->set_auth_token(m_streamToken);
    shadow->set_video_quality(m_videoQuality);
    shadow->set_videobuffer(m_videoBuffer);
    shadow->set_aspect_ratio(m_aspectRatio);
    shadow->set_videoloop(m_videoLoop);
    shadow->set_zoom(m_zoom);
    shadow->set_dewarp360_enable(m_dewarp360Enable);
    shadow->set_fullscreen_enable(false);
    log(QStringLiteral("[INFO] VideoPlugin [%1] :: create_best_stream_shadow :: shadow created :: codec=")
            .arg(m_videoId)
        + codec + QStringLiteral(" url=") + LogRedaction::redact_url(m_bestStreamUrl));
    return shadow;
}

void VideoPlugin::set_auth_token(const QString &token)
{
    m_streamToken = token;
    if (m_canvas)
        m_canvas->set_extra_stream_param(token);
}

// Works once per plugin: the canvas lives until the destructor, and a second call leaves it alone.
// Settings go in first, then the signals are connected, then the window is placed, given its flags
// and, if asked, shown, so that it does not appear half set up. The stream is not started here.
void VideoPlugin::create_display(QWidget *parent, const QRect &tab_area, bool show_now,
                                 void *context, const Say &say)
{
    // Its lines hold what the page sent (camera addresses): a page that
    // loads its windows again and again, or names a megabyte of address,
    // says them within its budget, cut.
    const auto line = [&say](const QString &text) {
        if (say)
            say(text);
        else
            log(text);
    };
    if (m_canvas) {
        line("[WARN] VideoPlugin :: create & set display :: display already created");
        return;
    }
    m_canvas = new Canvas(parent);
    // Used only as a yes or no: get_status_message tracks the connection state when it is not
    // null.
    m_context = context;
    Canvas *d = m_canvas;
    d->set_url(m_url);
    d->set_session_id(m_sessionId);
    d->setup_parameters(m_proto, m_ip, QString::number(m_videoPort), QStringLiteral("-1"), m_url);

    // The proxy is looked up for the full stream address, because the system's rules may depend on
    // scheme, host or port.
    if (QNetworkProxyFactory::usesSystemConfiguration()) {
        QString address = m_proto + QStringLiteral("://") + m_ip;
        if (m_videoPort != -1)
            address += QLatin1Char(':') + QString::number(m_videoPort);
        address += m_url;
        const QNetworkProxyQuery query(QUrl(address), QNetworkProxyQuery::UrlRequest);
        // This list is only logged. The proxy handed to the canvas comes from proxyForQuery below,
        // which also takes account of a proxy factory set by the application.
        const QList<QNetworkProxy> system = QNetworkProxyFactory::systemProxyForQuery(query);
        if (!system.isEmpty()) {
            line("[INFO] VideoPlugin :: create & set display :: Check system proxy");
            for (const QNetworkProxy &p : system)
                line(QStringLiteral("[INFO] VideoPlugin :: create & set display :: system proxy %1:%2")
                         .arg(p.hostName()).arg(p.port()));
        }
        const QList<QNetworkProxy> best = QNetworkProxyFactory::proxyForQuery(query);
        if (!best.isEmpty())
            line("[INFO] VideoPlugin :: create & set display :: Check best proxy for query");
        for (const QNetworkProxy &p : best) {
            // NoProxy entries mean a direct connection and have no host to hand over. The first
            // real proxy is used and the rest ignored: from NoProxy followed by an HTTP proxy on
            // port 3128, the second is taken. If all are NoProxy, set_proxy is not called.
            if (p.type() == QNetworkProxy::NoProxy)
                continue;
            line(QStringLiteral("[INFO] VideoPlugin :: create & set display :: proxy %1:%2")
                     .arg(p.hostName()).arg(p.port()));
            d->set_proxy(p.hostName(), QString::number(p.port()), true, p.type());
            break;
        }
    }

    if (!m_eventType.isEmpty()) {
        // Empty items are kept, so "a,,b" gives three entries and each type keeps its position in
        // the list.
        d->set_eventtypes(m_eventType.split(QLatin1Char(','), Qt::KeepEmptyParts));
        d->set_eventtype_enabled(true);
    } else {
        d->set_eventtype_enabled(false);
    }
    d->set_ptz_adaptative_vector(m_ptzAdaptativeVector);
    d->set_ptz_speeds(m_ptzPanTiltSpeed, m_ptzZoomSpeed);
    // A window that shows zone shapes takes no PTZ.
    if (m_kwShapes.isEmpty())
        setup_ptz_driver(line);
    // Must stay after setup_ptz_driver, which reads these fields. It also runs when zone shapes
    // kept the driver from being set up, so the credentials go in that case too.
    forget_credentials();

    // m_left and m_top count from the tab area's corner. The sum is cut to whole pixels, not
    // rounded: a tab at 10 and a left of 20.7 give 30.
    const QRect placed = bounded_to_screens(QRect(int(tab_area.left() + m_left), int(tab_area.top() + m_top),
                                                  int(m_width), int(m_height)));
    // The canvas is told the bounded size, the same one setGeometry applies below, not the size
    // the page asked for.
    d->setup_resize(placed.width(), placed.height());
    d->set_disconnecting(false);
    // One string serves as both switch and value: empty turns the text overlay off, anything else
    // turns it on and is passed as its size.
    if (!m_kwTextOverlay.isEmpty()) {
        d->set_text_overlay(true);
        d->set_text_overlay_size(m_kwTextOverlay);
    } else {
        d->set_text_overlay(false);
    }
    d->set_drawoverlay(false);
    d->set_overlaytext(m_overlayText);
    d->set_eventsnapshoturl(m_eventSnapshotUrl);
    d->set_eventurl(m_eventUrl);
    d->set_zoom(m_zoom);
    d->set_codec(m_codec);
    d->set_videoloop(m_videoLoop);
    d->set_fullscreen_enable(m_fullscreenEnable);
    d->set_dewarp360(m_dewarp360Enable);
    d->set_shapes(m_kwShapes);
    d->set_video_id(QString::number(m_videoId));
    d->set_videoquality(m_videoQuality);
    d->set_aspect_ratio(m_aspectRatio);
    d->set_send_timestamp(m_sendTimestamp);
    d->set_videoinfos(m_videoInfos);
    d->set_videobuffer(clamp_buffer(m_videoBuffer));

    // Snapshot requests go down to the canvas; the other connections bring its reports up. Those
    // that end in a signal of this class pass straight through, so PluginController can connect to
    // the plugin without knowing the canvas. Qt drops all of them when the canvas is deleted.
    connect(this, &VideoPlugin::snapshot_full, d, &Canvas::get_snapshot_full);
    connect(this, &VideoPlugin::snapshot, d, &Canvas::get_snapshot);
    connect(d, &Canvas::onchange_timestamp, this, &VideoPlugin::kwtimestampupdate_javascript);
    connect(d, &Canvas::change_camera_id, this, &VideoPlugin::kwchange_cameraid_javascript);
    connect(d, &Canvas::snapshot_upload_failed, this, &VideoPlugin::kwsnapshot_failed_javascript);
    connect(d, &Canvas::hide_all_plugins, this, &VideoPlugin::hide_all_plugins);
    connect(d, &Canvas::show_all_plugins, this, &VideoPlugin::show_all_plugins);
    connect(d, &Canvas::send_status_message, this, &VideoPlugin::get_status_message);
    connect(d, &Canvas::send_clic_event, this, &VideoPlugin::send_clic_event);
    connect(d, &Canvas::stream_ready, this, &VideoPlugin::stream_ready);
    connect(d, &Canvas::entered_fullscreen, this, &VideoPlugin::entered_fullscreen);
    connect(d, &Canvas::exited_fullscreen, this, &VideoPlugin::exited_fullscreen);

    line(QStringLiteral("[INFO] VideoPlugin :: create & set display :: tab geometry   ")
         + geometry_text(tab_area));
    line(QStringLiteral("[INFO] VideoPlugin :: create & set display :: JSON geometry  %1 %2 %3 %4")
             .arg(m_left, 0, 'g', 6).arg(m_top, 0, 'g', 6).arg(m_width, 0, 'g', 6)
             .arg(m_height, 0, 'g', 6));
    line(QStringLiteral("[INFO] VideoPlugin :: create & set display :: plugin geometry   ")
         + geometry_text(placed));
    d->setGeometry(placed);
    // Tool and ToolTip both include Qt's window bit, so the canvas becomes a top-level window even
    // with a parent, and its geometry counts in screen coordinates. XWayland sessions running on
    // the xcb plugin take this branch too.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        line("[INFO] VideoPlugin :: create & set display :: X11 detected");
        d->setWindowFlags(d->windowFlags() | Qt::Tool | Qt::FramelessWindowHint);
    } else {
        line("[INFO] VideoPlugin :: create & set display :: not X11");
        d->setWindowFlags(d->windowFlags() | Qt::ToolTip | Qt::FramelessWindowHint);
    }
    // Comes after setWindowFlags, which hides a widget when it changes the flags. Without show_now
    // the window stays hidden until show_display.
    if (show_now) {
        line("[INFO] VideoPlugin :: create & set display :: show plugin ");
        WindowStacking::show_video(d);
    }
}

// Each block needs both an address and a port; a user or password may be empty. The blocks are
// independent: with both sets given, both calls are made, the direct one last. The log lines name
// address, port and speeds but leave out the user and password.
void VideoPlugin::setup_ptz_driver(const Say &line)
{
    if (!m_onvifIp.isEmpty() && !m_onvifPort.isEmpty()) {
        line(QStringLiteral("[INFO] VideoPlugin :: create & set display :: onvif ptz ip ") + m_onvifIp);
        line(QStringLiteral("[INFO] VideoPlugin :: create & set display :: onvif ptz port ") + m_onvifPort);
        line(QStringLiteral("[INFO] VideoPlugin :: create & set display :: onvif ptz speed ")
             + QString::number(m_onvifSpeedRatio));
        line(QStringLiteral("[INFO] VideoPlugin :: create & set display :: onvif ptz zspeed ")
             + QString::number(m_onvifZoomSpeedRatio));
        m_canvas->set_native_ptz(QStringLiteral("onvif"), m_onvifProto, m_onvifIp, m_onvifPort,
                                 m_onvifUser, m_onvifPassword, m_onvifSpeedRatio,
                                 m_onvifZoomSpeedRatio, m_channel);
    }
    if (!m_directIp.isEmpty() && !m_directPort.isEmpty()) {
        line(QStringLiteral("[INFO] VideoPlugin :: create & set display :: direct_ptz ptz proto ") + m_directProto);
        line(QStringLiteral("[INFO] VideoPlugin :: create & set display :: direct_ptz ptz ip ") + m_directIp);
        line(QStringLiteral("[INFO] VideoPlugin :: create & set display :: direct_ptz ptz port ") + m_directPort);
        line(QStringLiteral("[INFO] VideoPlugin :: create & set display :: direct_ptz ptz speed ")
             + QString::number(m_directSpeedRatio));
        line(QStringLiteral("[INFO] VideoPlugin :: create & set display :: direct_ptz ptz zspeed ")
             + QString::number(m_directZoomSpeedRatio));
        m_canvas->set_native_ptz(m_directDriver, m_directProto, m_directIp, m_directPort,
                                 m_directUser, m_directPassword, m_directSpeedRatio,
                                 m_directZoomSpeedRatio, m_channel);
    }
}

// The canvas's PTZ driver now holds the camera credentials; the plugin keeps
// no copy of them.
void VideoPlugin::forget_credentials()
{
    // Strings handed to the canvas keep their text: a QString that shares its data detaches before
    // it is written to. After this, onvif_user(), onvif_password() and their direct counterparts
    // return empty strings.
    m_onvifUser.fill(QChar(0));
    m_onvifUser.clear();
    m_onvifPassword.fill(QChar(0));
    m_onvifPassword.clear();
    m_directUser.fill(QChar(0));
    m_directUser.clear();
    m_directPassword.fill(QChar(0));
    m_directPassword.clear();
}

// Like the other calls that return bool here, answers false when there is no canvas yet, so the
// caller can tell that nothing was done.
bool VideoPlugin::show_display()
{
    if (!m_canvas)
        return false;
    WindowStacking::show_video(m_canvas);
    return true;
}

bool VideoPlugin::hide_display()
{
    if (!m_canvas)
        return false;
    m_canvas->hide();
    return true;
}

// x and y are screen coordinates, not offsets from the tab area as in create_display. The size is
// again the one first asked for, bounded anew, so a window once cut down to a small screen can
// grow back on a larger one. left() and top() keep their original values.
bool VideoPlugin::move_to(int x, int y)
{
    if (!m_canvas)
        return false;
    m_canvas->setGeometry(bounded_to_screens(QRect(x, y, int(m_width), int(m_height))));
    return true;
}

bool VideoPlugin::is_active_window() const
{
    return m_canvas && m_canvas->isActiveWindow();
}

// Ends the stream but leaves the canvas in place, still holding its settings and its position.
bool VideoPlugin::stop_display()
{
    if (!m_canvas)
        return false;
    m_canvas->set_disconnecting(true);
    m_canvas->setStream_start(false);
    return true;
}

// URL, server and session are handed over again before the start flag, because set_session_id only
// stores: a session renewed since create_display reaches the canvas here. The same is done for a
// stop.
void VideoPlugin::set_stream_start(bool start)
{
    if (!m_canvas)
        return;
    m_canvas->set_url(m_url);
    m_canvas->setup_parameters(m_proto, m_ip, QString::number(m_videoPort), QStringLiteral("-1"),
                               m_url);
    m_canvas->set_session_id(m_sessionId);
    m_canvas->setStream_start(start);
}

// Without a canvas the URL simply waits for create_display. With one, the new request goes to it
// at once, and a URL that names no id leaves the canvas's present one as it was.
void VideoPlugin::set_url(const QString &url)
{
    m_url = url;
    if (!m_canvas)
        return;
    m_canvas->set_request(url);
    // Only the item named "id": a "sessionid=" must never become the log prefix.
    const QString id = DisplayInterface::plugin_id_of(url);
    if (!id.isEmpty())
        m_canvas->set_plugin_id(id);
}

// Reaches the canvas through the connection made in create_display; before that nothing in this
// class answers the signal.
void VideoPlugin::emit_snapshot_full(const QString &session_id, const QString &upload_uri)
{
    log("[INFO] VideoPlugin :: emit send_snapshot_full");
    emit snapshot_full(session_id, upload_uri);
}

void VideoPlugin::emit_snapshot(const QString &session_id, const QString &upload_uri)
{
    emit snapshot(session_id, upload_uri);
}

// The id goes out as a JSON number, while the three readings stay the text the canvas sent.
void VideoPlugin::kwtimestampupdate_javascript(QString timestamp, QString fps, QString speed)
{
    QJsonObject m;
    m.insert(QStringLiteral("mesg_type"), QStringLiteral("video_timestamp"));
    m.insert(QStringLiteral("video_id"), m_videoId);
    m.insert(QStringLiteral("timestamp"), timestamp);
    m.insert(QStringLiteral("fps"), fps);
    // The page reads this key with its historical spelling.
    m.insert(QStringLiteral("bandwith"), speed);
    emit send_mesg(m);
}

// The JPEG is written into a byte array in memory, then sent as Base64, since JSON cannot hold raw
// bytes; 30000 bytes become 40000 characters. A null image cannot be saved, and the page then gets
// an empty jpeg_data_64.
void VideoPlugin::kwsnapshot_javascript(QString, QImage image)
{
    log("[INFO] VideoPlugin :: kwsnapshot_javascript");
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    QJsonObject m;
    m.insert(QStringLiteral("mesg_type"), QStringLiteral("video_snapshot"));
    m.insert(QStringLiteral("video_id"), m_videoId);
    m.insert(QStringLiteral("jpeg_data_64"), QString::fromLatin1(jpeg.toBase64()));
    emit send_mesg(m);
}

void VideoPlugin::kwsnapshot_failed_javascript(QString reason)
{
    // As a snapshot that could not be made: no picture, and why.
    log("[WARN] VideoPlugin :: snapshot upload failed");
    QJsonObject m;
    m.insert(QStringLiteral("mesg_type"), QStringLiteral("video_snapshot"));
    m.insert(QStringLiteral("video_id"), m_videoId);
    m.insert(QStringLiteral("jpeg_data_64"), QString());
    m.insert(QStringLiteral("error"), reason);
    emit send_mesg(m);
}

// Both numbers are passed on as the canvas gave them; plugin_id is not replaced by m_videoId.
void VideoPlugin::kwchange_cameraid_javascript(int plugin_id, int camera_id)
{
    log("[INFO] VideoPlugin :: kwchange_cameraid_javascript");
    QJsonObject m;
    m.insert(QStringLiteral("mesg_type"), QStringLiteral("camera_switch"));
    m.insert(QStringLiteral("plugin_id"), plugin_id);
    m.insert(QStringLiteral("camera_id"), camera_id);
    emit send_mesg(m);
}

// Turns the canvas's status word into the number behind connection_state(), from 0 for
// disconnected to 3 for disconnecting, and -1 for any other word. The page gets the word itself in
// every case.
void VideoPlugin::get_status_message(QString message)
{
    // Without a context the state stays at its initial 0, whatever the canvas reports, so
    // connection_state() says something only for windows created with one.
    if (m_context) {
        if (message == QLatin1String("disconnecting"))
            m_connectionState = 3;
        else if (message == QLatin1String("connected"))
            m_connectionState = 2;
        else if (message == QLatin1String("connecting"))
            m_connectionState = 1;
        else if (message == QLatin1String("disconnected"))
            m_connectionState = 0;
        else
            m_connectionState = -1;
    }
    QJsonObject m;
    m.insert(QStringLiteral("mesg_type"), QStringLiteral("plugin_message"));
    m.insert(QStringLiteral("message"), message);
    m.insert(QStringLiteral("video_id"), m_videoId);
    emit send_mesg(m);
}

// A request from one canvas that concerns all windows: this plugin hides nothing itself, not even
// its own canvas, and leaves it to whoever receives the signal.
void VideoPlugin::hide_all_plugins()
{
    log("[INFO] VideoPlugin :: hide_all_plugins");
    emit send_hide_all_plugins();
}

void VideoPlugin::show_all_plugins()
{
    log("[INFO] VideoPlugin :: show_all_plugins");
    emit send_show_all_plugins();
}

// Carries no video_id, unlike most messages here: the page learns what kind of move happened, not
// which window sent it.
void VideoPlugin::kwsendmove_javascript(QString event_type)
{
    QJsonObject m;
    m.insert(QStringLiteral("mesg_type"), QStringLiteral("video_plugins_position"));
    m.insert(QStringLiteral("event_type"), event_type);
    emit send_mesg(m);
}
