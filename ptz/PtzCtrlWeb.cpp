/*
 * Turns PTZ gestures (clicks, areas, zooms, held moves, joystick positions) into HTTP GET requests
 * by appending parameters to an event address. The gesture methods share one gate, can_send: each
 * checks it, builds its text and passes it to send(), which closes the gate until
 * request_finished() reopens it. A gesture that finds the gate closed is dropped, not queued; only
 * certain held-click and joystick stops arm the retry timer instead. Outcomes are reported through
 * send_request_finished: 1 for success, -1 for failure.
 */
#include "ptz/PtzCtrlWeb.h"

#include "app/Http_singleton.h"
#include "app/Log.h"
#include "app/LogRedaction.h"
#include "settings/NetworkRavevuManager.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

namespace {

// Reals are truncated toward zero: 12.9 is "12", -0.7 is "0".
QString whole(double v)
{
    return QString::number(qint64(v));
}

// Begins with "&" like the other pieces, so the event address must already hold its "?". 640 by
// 480 gives "&resolution=640x480".
QString resolution(int width, int height)
{
    return QStringLiteral("&resolution=%1x%2").arg(width).arg(height);
}

} // namespace

// Neither the manager nor the timer gets a parent, so the destructor has to dispose of both. The
// manager's own finished signal covers every reply, so send() connects nothing per request.
PtzCtrlWeb::PtzCtrlWeb()
    : QObject(nullptr)
{
    manager = new NetworkRavevuManager();
    connect(manager, &QNetworkAccessManager::finished, this, &PtzCtrlWeb::request_finished);
    stop_timer = new QTimer();
    stop_timer->setSingleShot(true);
    connect(stop_timer, &QTimer::timeout, this, &PtzCtrlWeb::security_stop);
}

PtzCtrlWeb::~PtzCtrlWeb()
{
    manager->deleteLater();
    stop_timer->deleteLater();
}

QString PtzCtrlWeb::session_part(const QString &session)
{
    // The session comes from the page: encoded, it cannot add parameters.
    return QStringLiteral("&PHPSESSID=") + QString::fromLatin1(QUrl::toPercentEncoding(session));
}

// Worked out anew for each request, so a changed server applies from the next one. An explicitly
// set origin wins over the connection state; a port text that is no number becomes -1.
ServerOrigin PtzCtrlWeb::session_origin() const
{
    if (server_origin.isValid())
        return server_origin;
    const Http_singleton *state = Http_singleton::instance();
    bool ok = false;
    const int port = state->get_port().toInt(&ok);
    return ServerOrigin(state->get_https() ? QStringLiteral("https") : QStringLiteral("http"), state->get_server(),
                        ok ? port : -1);
}

// Does not look at can_send itself: callers must have checked it. True means the request was
// handed to the manager, not that the server accepted it. A refused address leaves the gate open,
// and its -1 signal arrives only after this has returned false.
bool PtzCtrlWeb::send(const QString &event, const QString &session, bool log_it)
{
    const QUrl target(event, QUrl::TolerantMode);
    if (!ServerOrigin::isWebAddress(target)) {
        log("[ERROR] PTZ Ctrl Web :: refused event address :: " + LogRedaction::redact_url(event));
        // Reported as a failed request, later, as one that went would be:
        // callers wait for that report (a joystick's quit does).
        QMetaObject::invokeMethod(this, [this] { emit send_request_finished(-1); }, Qt::QueuedConnection);
        return false;
    }
    // The session is the connected server's: no other host gets it.
    const QString url = session_origin().contains(target) ? event + session_part(session) : event;
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    request.setRawHeader("Connection", "keep-alive");
    request.setRawHeader("User-Agent", Http_singleton::instance()->get_user_agent(QString(), false).toLatin1());
    // Every event must reach the server: never answered from the disk cache.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // A stalled transfer is aborted and still ends in finished(), which reopens the gate.
    request.setTransferTimeout(transfer_timeout_ms);
    if (log_it)
        log("[INFO] PTZ Ctrl Web :: post continuous :: " + LogRedaction::redact_url(url));
    // Remembered so that send_holdclic() can tell from the address what is in flight.
    current_reply = manager->get(request);
    can_send = false;
    return true;
}

void PtzCtrlWeb::request_finished(QNetworkReply *reply)
{
    const int status = reply->error() == QNetworkReply::NoError ? 1 : -1;
    if (reply == current_reply)
        current_reply = nullptr;
    reply->deleteLater();
    // Reopened before the signal, so a directly connected slot can send the next request at once.
    can_send = true;
    emit send_request_finished(status);
}

void PtzCtrlWeb::arm_stop_timer()
{
    // A running timer is left alone: restarting it on each call would let rapid calls keep
    // postponing the stop.
    if (!stop_timer->isActive())
        stop_timer->start(kStopRetryMs);
}

void PtzCtrlWeb::send_clic(const QString &eventurl, int width, int height, QString session, double x, double y)
{
    if (!can_send) {
        log("[WARN] PTZ Ctrl Web :: clic :: previous request not finished");
        return;
    }
    send(eventurl + "&clic=" + whole(x) + "," + whole(y) + resolution(width, height), session, false);
}

void PtzCtrlWeb::send_area(const QString &eventurl, QRect area, int width, int height, QString session)
{
    if (!can_send) {
        log("[WARN] PTZ Ctrl Web :: previous request not finished");
        return;
    }
    // QRect's right() is left + width - 1, hence the + 1: left 10 and right 109 give a width of
    // 100.
    send(eventurl + QStringLiteral("&area=%1,%2,%3,%4").arg(area.left()).arg(area.top()).arg(area.right() - area.left() + 1).arg(area.bottom() - area.top() + 1)
             + resolution(width, height),
         session, false);
}

void PtzCtrlWeb::send_zoom(const QString &eventurl, QString first, QString second, int width, int height, QString session)
{
    if (!can_send) {
        log("[WARN] PTZ Ctrl Web :: previous request not finished");
        return;
    }
    send(eventurl + "&zoom=" + first + "," + second + resolution(width, height), session, false);
}

void PtzCtrlWeb::send_rightclic(const QString &eventurl, int width, int height, QString session)
{
    if (!can_send) {
        log("[WARN] PTZ Ctrl Web :: previous request not finished");
        return;
    }
    send(eventurl + "&rightclic=1" + resolution(width, height), session, false);
}

// Returns 1 when the request went out, -1 when the gate was closed or the address refused. Holding
// at 12.9, -0.7 sends "&holdclic=12,0".
int PtzCtrlWeb::send_holdclic(const QString &eventurl, bool hold, int width, int height, QString session, double x, double y)
{
    if (!can_send) {
        // The release at (0, 0) ends a held move: retried until it goes out.
        if (x == 0 && y == 0 && current_reply && current_reply->url().toString().contains(QLatin1String("holdclic")))
            arm_stop_timer();
        return -1;
    }
    return send(eventurl + (hold ? "&holdclic=" : "&releaseclic=") + whole(x) + "," + whole(y)
                    + resolution(width, height),
                session, true)
        ? 1
        : -1;
}

void PtzCtrlWeb::send_joystick(const QString &eventurl, QString session, double pan, double tilt, double zoom)
{
    if (!can_send) {
        log("[WARN] PTZ Ctrl Web :: joystick :: previous request not finished. Not sending "
            + QString::number(pan, 'g', 6) + "x" + QString::number(tilt, 'g', 6) + "x" + QString::number(zoom, 'g', 6));
        // Other positions are simply lost while a request is in flight, but a centred pan and tilt
        // must not be, or the camera could keep moving.
        if (pan == 0 && tilt == 0) {
            log("[INFO] PTZ Ctrl Web :: send joystick security stop");
            arm_stop_timer();
        }
        return;
    }
    send(eventurl + "&joystick=" + whole(pan) + "," + whole(tilt) + "," + whole(zoom), session, false);
}
