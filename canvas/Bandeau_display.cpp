/*
 * Opens a row or column of live camera tiles for one server and user, or a settings dialog when no
 * tile count is stored. Construction sends the camera list request, and get_response then chooses
 * between dialog and window. build_window makes the tiles, places and shows the window, and starts
 * the keep-alive timer, whose answers come back through get_response too. Closing takes two steps:
 * the event filter stores the geometry and lets the tiles go while the window still exists, then
 * close_popup ends the timer and reports the close once the window is destroyed.
 */
#include "canvas/Bandeau_display.h"

#include "app/BrowserApplication.h"
#include "app/Http_singleton.h"
#include "app/JSONparser.h"
#include "app/Log.h"
#include "app/LogRedaction.h"
#include "app/ScreenPlacement.h"
#include "browser/MainWindow.h"
#include "canvas/BandeauConfig.h"
#include "canvas/Canvas.h"
#include "settings/Settings.h"
#include "update/UpdateNetwork.h"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QLabel>
#include <QMainWindow>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPixmap>
#include <QTimer>

namespace {

// A GET of the strip's own, through a manager made for it: none of the shared
// manager's headers, cache or proxy, but the same trust (system authorities
// and the built-in one). The manager goes with its reply.
QNetworkReply *strip_get(QObject *owner, const QUrl &url)
{
    // The owner is the parent, so a strip deleted with a request under way takes the manager and
    // its reply along.
    auto *manager = new QNetworkAccessManager(owner);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    request.setSslConfiguration(UpdateNetwork::tlsConfiguration());
    // A server that never answers ends the request, and with it the manager.
    request.setTransferTimeout(15000);
    QNetworkReply *reply = manager->get(request);
    // Queued, not immediate: the signal comes from the reply's destructor, while the reply is
    // still a child of this manager. The code handling the reply must delete it, or both stay
    // until the owner goes.
    QObject::connect(reply, &QObject::destroyed, manager, &QObject::deleteLater);
    return reply;
}

// Turns the stored quality number into the profile id that choose_stream looks up. Zero and
// unlisted numbers give an empty string, which leads to the camera's first stream unless a profile
// has an empty id itself.
QString profile_text(int quality)
{
    switch (quality) {
    case 1:
        return QStringLiteral("WAN");
    case 2:
        return QStringLiteral("MOBILE");
    case 3:
        return QStringLiteral("LAN");
    default:
        return QString();
    }
}

// The comparison is exact and case-sensitive: "H.264" gives "libx264", while "h264" or an unknown
// name gives an empty string. The "mjpeg" result matters later, because Canvas::start_video_stream
// sets the buffer to 0 for it.
QString display_codec(const QString &codec)
{
    if (codec == QLatin1String("MJPEG"))
        return QStringLiteral("mjpeg");
    if (codec == QLatin1String("H.264"))
        return QStringLiteral("libx264");
    if (codec == QLatin1String("H.265"))
        return QStringLiteral("hevc");
    if (codec == QLatin1String("MPEG4"))
        return QStringLiteral("mpeg4");
    return QString();
}

// The tile of a camera that shows no video: its picture when the resources
// have one, else a drawn frame crossed out, so that the place is seen.
QPixmap no_video_picture()
{
    QPixmap picture(QStringLiteral(":/imgs/novideo_err.jpg"));
    if (!picture.isNull())
        return picture;
    const int size = Bandeau_display::kTileSize;
    picture = QPixmap(size, size);
    picture.fill(QColor(0x2b, 0x2b, 0x2b));
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x70, 0x70, 0x70), 2));
    // Inset by one pixel so that the 2-pixel pen stays whole inside the picture. At 160 pixels the
    // frame runs from 1 to 159 and the cross from 48 to 112.
    painter.drawRect(QRectF(1, 1, size - 2, size - 2));
    painter.drawLine(QPointF(size * 0.3, size * 0.3), QPointF(size * 0.7, size * 0.7));
    painter.drawLine(QPointF(size * 0.7, size * 0.3), QPointF(size * 0.3, size * 0.7));
    return picture;
}

// One value shared by all strips, returned by reference so that set_keep_alive_interval can write
// it. build_window reads it when it starts its timer, so a change leaves a running timer as it is.
int &keep_alive_ms()
{
    static int ms = Bandeau_display::kKeepAliveMs;
    return ms;
}

// The whole text must be a decimal number that fits an int: "640" gives 640, while an empty text
// or "12a" gives 0.
int int_or_zero(const QString &text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

} // namespace

// Returns before the camera list is there: is_open() stays false until the answer has been handled
// on the event loop. The object has no QObject parent, so whoever creates it must see to its
// deletion.
Bandeau_display::Bandeau_display(const QString &session_id, const QString &user_login, const QString &base_url,
                                 MainWindow *window)
    : QObject(nullptr)
    , m_userLogin(user_login)
    , m_sessionId(session_id)
    , m_baseUrl(base_url)
    , m_mainWindow(window)
{
    log("[INFO] Bandeau Display :: construct " + base_url);
    send_request(QStringLiteral("/ctrl/cameras"), QString());
}

Bandeau_display::~Bandeau_display()
{
    if (m_config) {
        // Cut first, so that the dialog going away does not emit bandeau_closed from a strip that
        // is being destroyed.
        m_config->disconnect(this);
        m_config->deleteLater();
    }
    if (m_window) {
        // Going with its owner is not a close by the user.
        m_window->disconnect(this);
        m_window->removeEventFilter(this);
        for (const QPointer<Canvas> &tile : std::as_const(m_tiles))
            if (tile)
                tile->set_disconnecting(true);
        // Tiles still in the window go with it as its children. The disconnect above keeps the
        // window's destroyed signal from running close_popup in the middle of this destructor.
        // Timers and pending requests are children of the strip and follow in QObject's own
        // destructor.
        delete m_window;
    }
}

// Zero or a negative value brings back the default of 900000 ms, which is 15 minutes.
void Bandeau_display::set_keep_alive_interval(int ms)
{
    keep_alive_ms() = ms > 0 ? ms : kKeepAliveMs;
}

QString Bandeau_display::url_for_log(const QString &url)
{
    return LogRedaction::redact_url(url);
}

// The position in the list is the tile number. An entry is also null when its canvas has been
// deleted since, because m_tiles holds guarded pointers.
QList<Canvas *> Bandeau_display::tiles() const
{
    QList<Canvas *> out;
    for (const QPointer<Canvas> &tile : m_tiles)
        out << tile.data();
    return out;
}

// Goes through the normal close, as a click on the window's close button does, so the geometry is
// stored and close_popup follows. The window deletes itself afterwards.
void Bandeau_display::close_window()
{
    if (m_window)
        m_window->close();
}

// The suffix is appended as it is, so a non-empty one must start with "&". With a VPN domain set,
// kwvpndomain comes before the token in the query; without one the token comes first.
void Bandeau_display::send_request(const QString &path, const QString &suffix)
{
    log("[INFO] Bandeau Display :: send request :: " + m_baseUrl + " / " + path + " " + suffix);
    const QString domain = Http_singleton::instance()->get_vpn_domain();
    const QString text = domain.isEmpty()
                             ? m_baseUrl + path + "?token=" + m_sessionId + suffix
                             : m_baseUrl + path + "?kwvpndomain=" + domain + "&token=" + m_sessionId + suffix;
    const QUrl url(text, QUrl::TolerantMode);
    log("[INFO] Bandeau Display :: send request :: url :: " + url_for_log(text));
    QNetworkReply *reply = strip_get(this, url);
    // With the strip as context object, the lambda is not run once the strip is gone.
    connect(reply, &QNetworkReply::finished, this, [this, reply] { get_response(reply); });
}

void Bandeau_display::get_response(QNetworkReply *reply)
{
    // Deferred because this runs inside the reply's own finished signal; the reply stays readable
    // to the end of this method, and its manager goes after it.
    reply->deleteLater();
    log("[INFO] Bandeau Display :: get response :: url :: " + url_for_log(reply->url().toString()));
    const QByteArray body = reply->readAll();
    // The camera list names every camera with its streams and may carry
    // credentials: only its masked form is logged.
    log("[INFO] Bandeau Display :: get response :: " + LogRedaction::redact_json_text(body));
    // Keep-alive answers arrive here as well. While a window or dialog exists the answer is logged
    // and dropped, so it can neither replace m_cameras nor build a second window.
    if (m_window || m_config)
        return;
    JSONparser parser;
    m_cameras = parser.parse_cameras(parser.parse(QString::fromUtf8(body)));

    Settings settings(QString{});
    const int count = BandeauConfig::offered_count(settings.get_bandeau_ActiveCams(strip_key()));
    const int orientation = BandeauConfig::offered_orientation(settings.get_bandeau_orientation(strip_key()));
    // No tile count stored for this server and user: the dialog opens in place of the strip.
    if (count < 1) {
        m_config = new BandeauConfig(m_sessionId, m_userLogin, m_baseUrl, m_mainWindow);
        // Signal to signal: the strip's owner hears bandeau_closed whether it was the dialog or
        // the window that ended.
        connect(m_config, &BandeauConfig::closed, this, &Bandeau_display::bandeau_closed);
        m_config->show();
        return;
    }
    build_window(count, orientation);
}

// Expects a count of at least 1, which get_response has checked, and an orientation of 0 for a row
// or another value for a column.
void Bandeau_display::build_window(int count, int orientation)
{
    m_window = new QMainWindow(nullptr);
    m_window->setWindowTitle(QStringLiteral("Visualisation"));
    QBoxLayout *layout = orientation == 0 ? static_cast<QBoxLayout *>(new QHBoxLayout)
                                          : static_cast<QBoxLayout *>(new QVBoxLayout);
    Settings settings(QString{});
    const QString profile = profile_text(BandeauConfig::offered_quality(settings.get_bandeau_qualite(strip_key())));
    const bool with_name = settings.get_bandeau_overlay(strip_key()) > 0;
    const bool motion = settings.get_bandeau_motion(strip_key()) > 0;
    m_tiles.clear();
    for (int n = 0; n < count; ++n)
        add_tile(n, layout, profile, with_name, motion);
    auto *central = new QWidget(m_window);
    // The layout has no parent until now. Setting it here makes the tiles children of the central
    // widget, and so of the window.
    central->setLayout(layout);
    m_window->setCentralWidget(central);
    m_window->setStyleSheet(QStringLiteral("background-color: #444444"));
    place_window(count, orientation);

    Qt::WindowFlags flags = Qt::Window | Qt::WindowMaximizeButtonHint | Qt::CustomizeWindowHint
                            | Qt::WindowCloseButtonHint;
    if (settings.get_bandeau_top(strip_key()) > 0)
        flags |= Qt::WindowStaysOnTopHint;
    // Must come before show(): changing the flags of a visible window hides it.
    m_window->setWindowFlags(flags);
    m_window->setAttribute(Qt::WA_DeleteOnClose);
    // Closing the strip must not end the application, even when it is the last window open.
    m_window->setAttribute(Qt::WA_QuitOnClose, false);
    m_window->installEventFilter(this);
    m_window->show();

    // Runs close_popup when the window object is really gone, which is later than the close event
    // handled in eventFilter.
    connect(m_window, &QObject::destroyed, this, &Bandeau_display::close_popup);
    m_keepAlive = new QTimer(this);
    connect(m_keepAlive, &QTimer::timeout, this, &Bandeau_display::keep_alive_timeout);
    // The first request goes out after one full interval, not at once; the camera list request has
    // just used the session.
    m_keepAlive->start(keep_alive_ms());
}

void Bandeau_display::place_window(int count, int orientation)
{
    Settings settings(QString{});
    const QRect saved = settings.get_bandeau_geometry(strip_key());
    const int x = saved.x(), y = saved.y(), width = saved.width(), height = saved.height();
    const QString at = QStringLiteral("[INFO] Bandeau Display :: get response :: geometry : %1x%2").arg(x).arg(y);
    log(at);
    log(at + QString::number(width) + "x" + QString::number(height));
    log("[INFO] Bandeau Display :: get response :: orientation : " + QString::number(orientation));
    // Room along the strip's long side: four tiles give 160 * 4 + 1600 = 2240 pixels. The short
    // side is capped at 750.
    const int longest = kTileSize * count + 1600;
    // A width or height of -1 means that no size is stored.
    const bool known = width != -1 && height != -1;
    // Saved on another desk (a monitor since unplugged) or edited by hand:
    // the strip opens on a screen attached now, as the main window does.
    const auto place_saved = [&] {
        m_window->setGeometry(
            ScreenPlacement::fit_to_screens(QRect(x, y, width, height), QStringLiteral("Bandeau Display :: place window")));
    };
    m_window->setMinimumSize(100, 100);
    // The size limits are set before the geometry, so they hold for it too. A saved size is taken
    // when its shape suits the orientation: 640x170 saved from a row is refused for a column, and
    // four tiles then open at 170x640. A square one falls back to the default in both cases.
    if (orientation == 0) {
        m_window->setMaximumSize(longest, 750);
        if (known && width > height)
            place_saved();
        else
            m_window->resize(kTileSize * count, 170);
    } else {
        m_window->setMaximumSize(750, longest);
        if (known && width < height)
            place_saved();
        else
            m_window->resize(170, kTileSize * count);
    }
}

void Bandeau_display::add_tile(int n, QBoxLayout *layout, const QString &profile, bool with_name, bool motion)
{
    Settings settings(QString{});
    // The setting holds a number and the list holds text, so ids are compared as numbers. The loop
    // does not stop at a match: with duplicate ids the last camera wins. Without a match the
    // camera stays default-constructed.
    const int wanted = settings.get_bandeau_camera_id(strip_key(), n);
    CameraDescription camera;
    for (const CameraDescription &candidate : cameras())
        if (int_or_zero(candidate.id) == wanted)
            camera = candidate;

    QString proto, address, port;
    // Splits the base URL by hand: scheme https, host srv and port 8443 give "https", "srv" and
    // "8443". Without a port in the URL, port stays empty; without "://" all three stay empty.
    const QStringList parts = m_baseUrl.split(QStringLiteral("://"));
    if (parts.size() >= 2) {
        proto = parts.at(0);
        address = parts.at(1);
        if (address.contains(QLatin1Char(':'))) {
            const QStringList host_port = address.split(QLatin1Char(':'));
            if (host_port.size() >= 2) {
                address = host_port.at(0);
                port = host_port.at(1);
            }
        }
    }
    log("[INFO] Bandeau Display :: get response :: current_proto  :: " + proto);
    log("[INFO] Bandeau Display :: get response :: current_adress :: " + address);
    log("[INFO] Bandeau Display :: get response :: current_port   :: " + port);

    if (camera.connected != 1) {
        auto *label = new QLabel;
        label->setGeometry(0, 0, kTileSize, kTileSize);
        label->setFixedSize(kTileSize, kTileSize);
        label->setPixmap(no_video_picture());
        layout->addWidget(label);
        // The null entry keeps m_tiles in step with the tile numbers.
        m_tiles.append(nullptr);
        return;
    }
    // Plain http streams come from the server's stream port; https ones from
    // the server's own port.
    const QString stream_port = proto.contains(QLatin1String("https")) ? port : QStringLiteral("79");
    auto *made = new Canvas;
    Canvas *tile = build_tile(made, camera, kTileSize, kTileSize, with_name, profile, proto, address, stream_port, port);
    // build_tile does not delete the canvas it refuses, so it is freed here. Nothing is added to
    // the layout in this case, and the null entry holds the tile's number.
    if (!tile) {
        delete made;
        m_tiles.append(nullptr);
        return;
    }
    tile->set_strip_tile(true, camera.name);
    if (motion) {
        log("[INFO] Bandeau Display :: get response :: set motion :: " + strip_key());
        tile->set_onlyobjframes(true);
    }
    // The tile's own double click asks for its camera's page.
    connect(tile, &Canvas::emitBandeau, this, &Bandeau_display::getBandeauClick);
    layout->addWidget(tile);
    m_tiles.append(tile);
    // go() writes two log lines and starts nothing. Decoding begins in the canvas's first paint,
    // if its stream_start flag is set, so options such as the motion filter must be in place
    // before the window is shown.
    tile->go();
}

// Works in two steps: the profile gives the wanted stream id, then the streams are searched for
// it. found stays false when the camera has no streams, or when the profile names an id that none
// of them contains; build_tile then returns null.
Bandeau_display::StreamChoice Bandeau_display::choose_stream(const CameraDescription &camera, const QString &profile)
{
    QString wanted;
    for (const CameraVideoProfile &p : camera.video_profiles) {
        if (p.profile_id != profile)
            continue;
        // Strips the id down to the part the stream ids share: "proxyvideo2" becomes "2", which
        // the stream "video2" contains. If several profiles carry the same id, the last one
        // counts.
        wanted = p.stream_id;
        wanted.remove(QStringLiteral("proxy"));
        wanted.remove(QStringLiteral("video"));
    }
    log("[INFO] Bandeau Display :: Native display :: current_stream_id    + " + wanted);
    StreamChoice choice;
    if (camera.video_streams.isEmpty())
        return choice;
    QString codec;
    // Either no profile matched or the matching one names no stream: the first stream is taken.
    if (wanted.isEmpty()) {
        const CameraVideoStream &s = camera.video_streams.first();
        choice = {true, s.id, QString(), s.codec_size};
        codec = s.codec;
    } else {
        QString current = wanted;
        for (const CameraVideoStream &s : camera.video_streams) {
            if (!s.id.contains(current))
                continue;
            log("[INFO] Bandeau Display :: Native display :: id          + " + s.id);
            log("[INFO] Bandeau Display :: Native display :: uri         + ");
            log("[INFO] Bandeau Display :: Native display :: codec       + " + s.codec);
            log("[INFO] Bandeau Display :: Native display :: codecsize   + " + s.codec_size);
            current = s.id;
            choice = {true, s.id, QString(), s.codec_size};
            codec = s.codec;
        }
    }
    // Translated once for both branches. Until here the codec field is empty, and it stays so when
    // nothing was found.
    choice.codec = display_codec(codec);
    return choice;
}

// Fills in the canvas it is given and returns that same canvas, or null when there is no stream to
// show. Ownership stays with the caller, and on null the canvas may already be partly set up.
Canvas *Bandeau_display::build_tile(Canvas *tile, const CameraDescription &camera, int width, int height,
                                    bool with_name, const QString &profile, const QString &proto,
                                    const QString &address, const QString &stream_port, const QString &port)
{
    log("[INFO] Bandeau Display :: Native display :: camera          :: " + camera.name);
    log("[INFO] Bandeau Display :: Native display :: quality         :: " + profile);
    log("[INFO] Bandeau Display :: Native display :: Profile count   :: "
        + QString::number(camera.video_profiles.size()));
    const StreamChoice choice = choose_stream(camera, profile);
    if (camera.video_streams.isEmpty())
        return nullptr;
    const QString stream_id = choice.id;
    // The canvas takes its plugin id for the log from the "id" item of this text when the stream
    // starts, so that item must stay under this name. The text also carries the session.
    const QString request = "/cgi-bin/camera?key=" + m_sessionId + "&id=" + camera.id
                            + "&kwmultipart=1&kwtextoverlay=1&resolution=" + stream_id;
    const QString url = proto + "://" + address + ":" + stream_port + request;
    log("[INFO] Bandeau Display :: Native plugin url + " + url_for_log(url));
    tile->set_strip_tile(true, camera.name);
    tile->set_url(url);
    tile->set_plugin_id(camera.id);
    tile->setup_parameters(proto, address, stream_port.isEmpty() ? QStringLiteral("80") : stream_port, port, request);
    if (!choice.found)
        return nullptr;
    const QStringList size = choice.codec_size.split(QLatin1Char('x'));
    // "640x480" gives 640 and 480. A text without "x" leaves the height at 0, and the canvas
    // treats a zero side as a size not yet known.
    tile->setup_codecSize(int_or_zero(size.value(0)), int_or_zero(size.value(1)));
    tile->set_eventtype_enabled(false);
    tile->setup_resize(width, height);
    tile->set_disconnecting(false);
    // On a strip tile this option draws the camera's name in a 20-pixel band over the picture, in
    // place of the info line other canvases show.
    tile->set_text_overlay(with_name);
    tile->set_drawoverlay(false);
    tile->set_zoom(false);
    tile->set_codec(choice.codec);
    tile->set_camera_name(camera.name);
    // A buffer of 500 ms, which the canvas sets back to 0 when the codec is "mjpeg".
    tile->set_videobuffer(500);
    return tile;
}

bool Bandeau_display::eventFilter(QObject *watched, QEvent *event)
{
    // The type first: a window being destroyed still sends its children's
    // events, and reading the pointer as a main window then is undefined.
    if (event->type() == QEvent::Close && watched == m_window.data()) {
        // The window is about to delete itself: what it shows is read now.
        Settings settings(QString{});
        const QRect frame = m_window->frameGeometry();
        const QRect content = m_window->geometry();
        // Stored under the same key that place_window reads at the next opening.
        settings.set_bandeau_geometry(strip_key(), frame.x(), frame.y(), content.width(), content.height());
        release_tiles();
        // False lets the close go on to the window; true would swallow it and leave the window
        // open without tiles.
        return false;
    }
    return QObject::eventFilter(watched, event);
}

// Called from the close event and again from close_popup. The list is emptied at the end, so the
// second call finds nothing left to release.
void Bandeau_display::release_tiles()
{
    for (const QPointer<Canvas> &tile : std::as_const(m_tiles)) {
        if (!tile)
            continue;
        tile->disconnect(this);
        // Asks the stream to stop and sends the "disconnecting" status now; the canvas's
        // destructor then does not send it again.
        tile->set_disconnecting(true);
        tile->hide();
        // Out of the window, which deletes its children at once.
        tile->setParent(nullptr);
        // A canvas's destructor can wait up to two seconds for its display thread. Deferred, that
        // wait falls outside the close event.
        tile->deleteLater();
    }
    m_tiles.clear();
}

// The request itself is what counts: its answer ends at the early return in get_response.
void Bandeau_display::keep_alive_timeout()
{
    log("[INFO] Bandeau Display :: keep alive timeout");
    send_request(QStringLiteral("/ctrl/auth/usersession"), QString());
}

void Bandeau_display::getBandeauClick(QString camera_id)
{
    const QUrl url(m_baseUrl + "/view_k.php?idcam=" + camera_id, QUrl::TolerantMode);
    QNetworkReply *reply = strip_get(this, url);
    connect(reply, &QNetworkReply::finished, this, &Bandeau_display::check_url_validity);
    // One timer per click: an earlier one still pending is released, never
    // left behind until the strip goes.
    if (m_checkTimer) {
        m_checkTimer->stop();
        m_checkTimer->deleteLater();
    }
    // This timer does not abort the request. When it fires, timeout() logs and releases it, while
    // the request ends by its own transfer timeout.
    m_checkTimer = new QTimer(this);
    m_checkTimer->setSingleShot(true);
    connect(m_checkTimer, &QTimer::timeout, this, &Bandeau_display::timeout);
    m_checkTimer->start(kCheckTimeoutMs);
}

void Bandeau_display::timeout()
{
    log("[INFO] Bandeau Display :: timeout");
    if (m_checkTimer) {
        m_checkTimer->stop();
        // This runs inside the timer's own signal.
        m_checkTimer->deleteLater();
        m_checkTimer = nullptr;
    }
}

// Must be reached through a reply's finished signal: called directly, sender() is null and nothing
// happens.
void Bandeau_display::check_url_validity()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    reply->deleteLater();
    if (m_checkTimer) {
        m_checkTimer->stop();
        m_checkTimer->deleteLater();
        m_checkTimer = nullptr;
    }
    log("[INFO] Bandeau Display :: check url validity :: " + url_for_log(reply->url().toString()));
    QString target = reply->url().toString();
    // A request that got no HTTP answer reads as status 0 and takes this branch too. For camera 12
    // the target changes from "view_k.php?idcam=12" to "main.php?section=liveview&idcam=12".
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) {
        log("[INFO] Bandeau Display :: check url validity :: status "
            + reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
        target.replace(QStringLiteral("view_k.php?idcam="), QStringLiteral("main.php?section=liveview&idcam="));
    }
    log("[INFO] Bandeau Display :: check url validity ::" + url_for_log(target));
    // The guarded pointer is null once the main window has been destroyed. The signal below is
    // emitted even then.
    if (!m_mainWindow) {
        log("[WARN] Bandeau Display :: check url validity :: parent is null");
    } else {
        if (!m_mainWindow->isVisible()) {
            log("[INFO] Bandeau Display :: check url validity :: create new window");
            MainWindow *fresh = BrowserApplication::instance()->newMainWindow(true);
            fresh->show();
            // Later clicks use the new window as well. It must be connected before the emit at the
            // end, or it would miss this camera.
            m_mainWindow = fresh;
            connect(this, &Bandeau_display::bandeau_display_camera, fresh, &MainWindow::bandeau_display_camera,
                    Qt::UniqueConnection);
        }
        m_mainWindow->raise();
        // Clears these two states and keeps the others, such as full screen.
        m_mainWindow->setWindowState(m_mainWindow->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));
    }
    log("[INFO] Bandeau Display :: check url validity :: bandeau display camera ");
    emit bandeau_display_camera(target, m_sessionId);
}

void Bandeau_display::close_popup()
{
    log("[INFO] Bandeau Display :: Close Bandeau");
    release_tiles();
    m_window = nullptr;
    if (m_keepAlive) {
        m_keepAlive->stop();
        // Deleted at once, unlike the check timer in timeout(), because this slot does not run
        // inside the timer's own signal. The pointer is not a guarded one, so it has to be reset
        // by hand.
        delete m_keepAlive;
        m_keepAlive = nullptr;
    }
    // Comes last, when the strip's own state is already cleared and no member is used afterwards.
    emit bandeau_closed();
}
