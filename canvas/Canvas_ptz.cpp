// Camera control by the mouse: hold, area, click, right click and wheel, to
// the camera's own driver when it is usable and otherwise to the server.
#include "canvas/Canvas.h"

#include "app/Log.h"
#include "ptz/NativePTZInterface.h"
#include "ptz/PtzCtrlWeb.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWheelEvent>

#include <cmath>

namespace {

// A press shorter than this never reaches mousehold, so it can still end as a click or an area.
constexpr int kHoldTickMs = 250;
constexpr int kHoldAfterSendMs = 150;
constexpr int kHoldBusyMs = 20;
// Counted from zero, the 51st blocked tick gives up waiting: at 20 ms a tick, roughly one second.
constexpr int kHoldBusyTicks = 50;
constexpr int kClickDelayMs = 150;
constexpr int kWheelGateMs = 500;
constexpr int kWheelPollMs = 25;
// Longer than the 500 ms gate, so a second wheel step can go out before the stop of the first is
// due.
constexpr int kWheelStopMs = 750;
constexpr int kLeaveStopMs = 150;
// Stands for "nothing sent yet". It must stay at -9999: send_hold_vector takes only values below
// that as a stop.
const QPoint kNoPoint(-9999, -9999);

} // namespace

bool Canvas::is_requested(const char *type) const
{
    return eventtypes.contains(QLatin1String(type));
}

// Clicks, areas and holds need both the decoded size and a drawn picture:
// before the first size report there is nothing to aim at.
bool Canvas::frame_size_known() const
{
    // The widget size is checked as well because mousehold and ptz_area_move divide by width() and
    // height().
    if (codec_width <= 0 || codec_height <= 0 || width() <= 0 || height() <= 0)
        return false;
    if (aspect_ratio && (picture_rect[2] < 1 || picture_rect[3] < 1))
        return false;
    return true;
}

// Clicks and finished areas are converted here, with the picture's place in the widget taken into
// account; mousehold scales over the whole widget instead.
QPointF Canvas::frame_point(const QPointF &p) const
{
    return ViewGeometry::widget_to_frame(p, size(), last_picture_rect(), codec_width, codec_height, aspect_ratio);
}

void Canvas::hold_start(const QPointF &pos)
{
    if (!frame_size_known())
        return;
    // Each press starts as a possible area, even when holds are not requested. The first mousehold
    // tick cancels that, while a real area in ptz_area_move stops the timer first.
    area_drawing = true;
    hold_drawing = false;
    if (!is_requested("holdclic"))
        return;
    // A new hold: stops still queued from an earlier one must not end it.
    ++stop_generation;
    if (!hold_timer)
        hold_timer = new QTimer(this);
    // Set at each press, since send_hold_vector leaves the interval at 20 or 150 ms and ptz_leave
    // makes the timer single-shot.
    hold_timer->setInterval(kHoldTickMs);
    hold_timer->setSingleShot(false);
    // ptz_leave may have wired this timer to mousehold_Stop. Dropping the old connection also
    // cancels that pending stop and keeps mousehold from running twice a tick.
    disconnect(hold_timer, &QTimer::timeout, this, nullptr);
    connect(hold_timer, &QTimer::timeout, this, &Canvas::mousehold);
    hold_timer->start();
    hold_point = QPoint(int(pos.x()), int(pos.y()));
    // For the direct driver, a press anywhere in the centre circle counts as the exact middle:
    // (320, 240) in a 640x480 widget.
    if (is_direct_ptz_usable() && centre_circle.contains(pos))
        hold_point = QPoint(int(width() * 0.5), int(height() * 0.5));
}

// Runs at each tick of the hold timer. The first tick decides that the press is a hold and drops
// any area; later ticks follow hold_point and send only when it has changed.
void Canvas::mousehold()
{
    area_drawing = false;
    hold_drawing = true;
    ptz_area_rect = QRect();
    if (!frame_size_known())
        return;
    // With a 640 pixel widget and a 1920 pixel frame, x = 480 becomes 480 * 1920 / 640 = 1440.
    const float fx = float(hold_point.x()) * float(codec_width) / float(width());
    const float fy = float(hold_point.y()) * float(codec_height) / float(height());
    if (is_direct_ptz_usable()) {
        native_hold_active = true;
        // Both coordinates must be negative to mean a stop; a point beyond only one edge still
        // gives a vector.
        if (hold_point.x() < 0 && hold_point.y() < 0) {
            hold_drawing = false;
            send_hold_vector(-10000, -10000);
            return;
        }
        // hold_last_sent changes only once a vector gets past the busy check, so a move held back
        // there is tried again at the next tick.
        if (hold_point == hold_last_sent)
            return;
        const QPoint v = ViewGeometry::hold_vector(fx, fy, codec_width, codec_height);
        send_hold_vector(v.x(), v.y());
        return;
    }
    if (hold_point == hold_last_sent)
        return;
    ensure_web_ptz();
    // The point is remembered only when the call returns 1; otherwise the next tick sends it
    // again.
    if (web_ptz->send_holdclic(eventurl, true, codec_width, codec_height, session_id, fx, fy) == 1)
        hold_last_sent = hold_point;
}

// Lets one move at a time through to the driver. A vector below -9999 on both axes is a stop: it
// passes even while a request is pending and resets the whole hold state.
void Canvas::send_hold_vector(int x, int y)
{
    if (x < -9999 && y < -9999) {
        native_request_ready = true;
        native_busy_ticks = 0;
        if (hold_timer)
            hold_timer->stop();
        native_hold_active = false;
        // Without this reset, a new hold at the same point would look already sent and the camera
        // would not move.
        hold_last_sent = hold_last_native = kNoPoint;
        // A continuous move with zero pan, tilt and zoom is what halts the camera.
        if (is_direct_ptz_usable())
            native_ptz->do_PTZ(QStringLiteral("ContinuousMove"), false, codec_width, codec_height,
                               ptz_channel_number(), 0, 0, 0, -1, -1);
        return;
    }
    // The vector is dropped, not queued. The timer comes back in 20 ms and mousehold computes it
    // afresh, so the newest position is the one sent.
    if (!native_request_ready) {
        if (hold_timer && hold_timer->isActive())
            hold_timer->setInterval(kHoldBusyMs);
        // Keeps a request that is never reported as finished from blocking the hold for good. This
        // tick still sends nothing; the next one can.
        if (++native_busy_ticks > kHoldBusyTicks) {
            native_busy_ticks = 0;
            native_request_ready = true;
        }
        return;
    }
    // Different hold points can round to the same vector, which needs no second request.
    if (QPoint(x, y) == hold_last_native)
        return;
    native_request_ready = false;
    hold_last_sent = hold_point;
    hold_last_native = QPoint(x, y);
    if (hold_timer && hold_timer->isActive() && is_direct_ptz_usable())
        native_ptz->do_PTZ(QStringLiteral("ContinuousMove"), false, codec_width, codec_height, ptz_channel_number(),
                           float(x), float(y), 0, -1, -1);
    // Back from the quick busy polling to a calmer pace, now that a move has been handed over.
    if (hold_timer && hold_timer->isActive())
        hold_timer->setInterval(kHoldAfterSendMs);
}

// Slot for the delayed stop set up by ptz_leave. It goes through send_hold_vector so that the
// timer, the ready flag and the last points are reset together with the camera's stop.
void Canvas::mousehold_Stop()
{
    area_drawing = false;
    hold_drawing = true;
    ptz_area_rect = QRect();
    log(QStringLiteral("[INFO] Plugin [") + plugin_id + QStringLiteral("] :: MOUSE HOLD STOP"));
    if (is_direct_ptz_usable()) {
        hold_drawing = false;
        native_hold_active = true;
        send_hold_vector(-10000, -10000);
    }
}

void Canvas::ptz_leave()
{
    if (!hold_timer || !hold_timer->isActive())
        return;
    hold_timer->stop();
    // No tick has made this press a hold yet, so stopping the timer is enough and no stop needs
    // sending.
    if (!hold_drawing)
        return;
    if (is_direct_ptz_usable()) {
        // The hold timer itself is reused for the delayed stop, so a new press within 150 ms
        // replaces the stop instead of being ended by it.
        hold_timer->setSingleShot(true);
        disconnect(hold_timer, &QTimer::timeout, this, nullptr);
        connect(hold_timer, &QTimer::timeout, this, &Canvas::mousehold_Stop);
        hold_timer->start(kLeaveStopMs);
        return;
    }
    ensure_web_ptz();
    if (web_ptz->send_holdclic(eventurl, false, codec_width, codec_height, session_id, 0.0, 0.0) == 1)
        hold_last_sent = QPoint(0, 0);
}

void Canvas::ptz_area_move(QMouseEvent *event)
{
    const QPointF pos = event->position();
    if (!frame_size_known())
        return;
    // The area so far in frame pixels, without the letterbox correction.
    const double kx = double(codec_width) / width();
    const double ky = double(codec_height) / height();
    const int x1 = int(kx * ptz_area_rect.x());
    const int y1 = int(ky * ptz_area_rect.y());
    const int x2 = x1 + int(kx * ptz_area_rect.width()) - 1;
    const int y2 = y1 + int(ky * ptz_area_rect.height()) - 1;
    // The rectangle is still the one stored by the previous move, so the decision lags one event
    // behind. At 3 frame pixels per widget pixel, a side of 2 gives 6 - 1 = 5 and passes; a side
    // of 1 gives 2 and does not.
    const bool real_area = x2 - x1 > 4 && y2 - y1 > 4;
    if (hold_timer && hold_timer->isActive() && area_drawing && real_area) {
        hold_timer->stop();
        log(QStringLiteral("[INFO] Plugin::Timer Hold stop"));
    }
    if (!(event->buttons() & Qt::LeftButton) || !eventtype_enabled || hold_drawing || !is_requested("area"))
        return;
    // The hold was already called off but the area has shrunk back to almost nothing, so the drag
    // is ended here as if the button had been let go.
    if (hold_timer && !hold_timer->isActive() && area_drawing && !real_area) {
        QMouseEvent release(QEvent::MouseButtonRelease, pos, mapToGlobal(pos), Qt::LeftButton, Qt::NoButton,
                            event->modifiers());
        // sendEvent delivers at once: the release has been fully handled before the flag below is
        // set.
        QCoreApplication::sendEvent(this, &release);
        synthetic_release_sent = true;
        return;
    }
    if (centre_circle.contains(hold_point))
        return;
    area_drawing = true;
    area_in_progress = true;
    // normalized() turns round a rectangle of negative width or height, which isValid() in
    // ptz_area_end would otherwise refuse.
    ptz_area_rect = ViewGeometry::selection_rect_from_drag(QPointF(press_x, press_y), pos, width(), height())
                        .normalized();
    update();
}

// Takes a copy of the area and clears the drag state first, so that no early return leaves a
// half-finished area behind. Then it sends the area, or a click when the drag was tiny.
void Canvas::ptz_area_end()
{
    const QRect area = ptz_area_rect;
    area_in_progress = false;
    const bool was_drawing = area_drawing;
    area_drawing = false;
    ptz_area_rect = QRect();
    if (!frame_size_known() || !area.isValid())
        return;
    const QPointF a = frame_point(area.topLeft());
    // QRect::bottomRight() lies one pixel inside, so the far corner is built from the size.
    // Corners at 300 and 900 in the frame then give x1 = 300 and x2 = 899, both included.
    const QPointF b = frame_point(QPointF(area.left() + area.width(), area.top() + area.height()));
    const int x1 = int(a.x());
    const int y1 = int(a.y());
    const int x2 = x1 + int(b.x() - a.x()) - 1;
    const int y2 = y1 + int(b.y() - a.y()) - 1;
    // Both sides must be tiny to count as a click; a long thin strip is still sent as an area.
    if (x2 - x1 <= 3 && y2 - y1 <= 3) {
        if (!was_drawing)
            ptz_click_later(QPointF(press_x, press_y));
        return;
    }
    if (is_direct_ptz_usable()) {
        const int aw = x2 - x1 + 1;
        const int ah = y2 - y1 + 1;
        const int z = ViewGeometry::area_zoom_percent(codec_width, codec_height, aw, ah);
        const QString name = native_ptz->get_driver_name().toUpper();
        // These cameras take the area by its top-left corner, the others by its centre.
        const bool by_corner = name.contains(QLatin1String("HANWHA")) || name.contains(QLatin1String("HIK"));
        // For x1 = 300 and x2 = 899 the centre is 1199 / 2 = 599, rounded down.
        const int x = by_corner ? x1 : (x1 + x2) / 2;
        const int y = by_corner ? y1 : (y1 + y2) / 2;
        native_ptz->do_PTZ(QStringLiteral("area"), false, codec_width, codec_height, ptz_channel_number(), float(x),
                           float(y), float(z), aw, ah);
        return;
    }
    ensure_web_ptz();
    web_ptz->send_area(eventurl, QRect(QPoint(x1, y1), QPoint(x2, y2)), codec_width, codec_height, session_id);
}

void Canvas::ptz_click_later(const QPointF &pos)
{
    if (!frame_size_known())
        return;
    press_x = pos.x();
    press_y = pos.y();
    if (!release_timer) {
        release_timer = new QTimer(this);
        release_timer->setSingleShot(true);
        connect(release_timer, &QTimer::timeout, this, &Canvas::mouse_release_post_event);
    }
    // Starting a running timer restarts it, so two calls within 150 ms end in one click, at the
    // later point.
    release_timer->start(kClickDelayMs);
}

void Canvas::mouse_release_post_event()
{
    if (frame_size_known()) {
        // The point is read when the timer fires, so whatever press_x and press_y hold by then
        // decides where the click goes.
        const QPointF f = frame_point(QPointF(press_x, press_y));
        const float fx = float(f.x());
        const float fy = float(f.y());
        if (is_direct_ptz_usable()) {
            log(QStringLiteral("[INFO] Plugin [") + plugin_id
                + QStringLiteral("] :: mouse release post event :: ptz ctrl native : post clic ")
                + QString::number(fx, 'g', 6) + QStringLiteral(", ") + QString::number(fy, 'g', 6));
            native_ptz->do_PTZ(QStringLiteral("clic"), false, codec_width, codec_height, ptz_channel_number(), fx, fy,
                               0, -1, -1);
        } else {
            log(QStringLiteral("[INFO] Plugin [") + plugin_id
                + QStringLiteral("] :: mouse release post event :: ptz ctrl web : post clic"));
            ensure_web_ptz();
            web_ptz->send_clic(eventurl, codec_width, codec_height, session_id, fx, fy);
        }
    }
    area_drawing = false;
    if (release_timer) {
        // This runs inside the timer's own timeout signal, so the timer must not be deleted
        // directly. Nulling the pointer makes ptz_click_later build a new one.
        release_timer->deleteLater();
        release_timer = nullptr;
    }
}

void Canvas::ptz_right_click()
{
    // The direct driver gets the right click whether or not "rightclic" was requested; only the
    // server path asks for it.
    if (is_direct_ptz_usable()) {
        native_ptz->do_PTZ(QStringLiteral("right_clic"), false, codec_width, codec_height, ptz_channel_number(), 0, 0,
                           0, -1, -1);
        return;
    }
    if (!is_requested("rightclic"))
        return;
    log(QStringLiteral("[INFO] Plugin [") + plugin_id + QStringLiteral("] :: PtzCtrlWeb :: postRightClic"));
    ensure_web_ptz();
    web_ptz->send_rightclic(eventurl, codec_width, codec_height, session_id);
}

void Canvas::ptz_wheel(QWheelEvent *event)
{
    if (!is_requested("zoom") || !wheel_on)
        return;
    // A delta of zero, as from a purely sideways wheel, counts as down, and a paused canvas can
    // only zoom out.
    const bool down = event->angleDelta().y() < 1 || paused;
    // Further wheel events are ignored until setWheelOn opens the gate again, 500 ms later at the
    // earliest.
    wheel_on = false;
    wheel_timer->stop();
    disconnect(wheel_timer, &QTimer::timeout, this, nullptr);
    connect(wheel_timer, &QTimer::timeout, this, &Canvas::setWheelOn);
    wheel_timer->setSingleShot(true);
    wheel_timer->start(kWheelGateMs);
    if (is_direct_ptz_usable()) {
        // A speed of 0.5 gives 50 for zooming in and -50 for zooming out.
        float z = float(ptz_zoom_speed * 100.0);
        if (down)
            z = -z;
        native_ptz->do_PTZ(QStringLiteral("ContinuousMove"), true, codec_width, codec_height, ptz_channel_number(), 0,
                           0, z, -1, -1);
        // A continuous move has no end of its own here, so its stop is scheduled along with it.
        QTimer::singleShot(kWheelStopMs, this, &Canvas::onvif_request_security_stop);
        return;
    }
    ensure_web_ptz();
    // The two strings are separate in and out switches: "0", "1" zooms out and "1", "0" zooms in.
    if (down)
        web_ptz->send_zoom(eventurl, QStringLiteral("0"), QStringLiteral("1"), codec_width, codec_height, session_id);
    else
        web_ptz->send_zoom(eventurl, QStringLiteral("1"), QStringLiteral("0"), codec_width, codec_height, session_id);
}

void Canvas::setWheelOn()
{
    if (!wheel_timer)
        return;
    // While the driver is busy the gate stays shut and this slot calls itself again every 25 ms,
    // with no limit on the number of tries.
    if (is_direct_ptz_usable() && !native_request_ready) {
        log(QStringLiteral("[INFO] Plugin [") + plugin_id + QStringLiteral("] :: wheelEvent :: Previous request not finished"));
        wheel_timer->setSingleShot(true);
        wheel_timer->start(kWheelPollMs);
        return;
    }
    wheel_on = true;
    wheel_timer->stop();
}

QString Canvas::get_ptz_status_text() const
{
    const QString &D = ptz_status_driver;
    const QString &C = ptz_status_command;
    const QString &F = ptz_status_fault;
    // The fault text decides the wording: when it says "not supported" the command is named,
    // otherwise the fault is quoted. Status 0 with command "zoom" then reads "ptz ctrl : ON
    // (command zoom not supported)".
    const bool unsupported = F.contains(QLatin1String("not supported"));
    switch (ptz_status) {
    case -2:
        return unsupported ? QStringLiteral("[ERROR] ") + D + QStringLiteral(" ptz ctrl : command ") + C
                + QStringLiteral(" not supported")
                           : QStringLiteral("[ERROR] ") + D + QStringLiteral(" ptz ctrl : ") + F;
    case -1:
        return unsupported ? QStringLiteral("[ERROR] ") + D + QStringLiteral(" ptz ctrl : OFF (command ") + C
                + QStringLiteral(" not supported)")
                           : QStringLiteral("[ERROR] ") + D + QStringLiteral(" ptz ctrl : OFF (") + F + QStringLiteral(")");
    case 0:
        return unsupported ? QStringLiteral("[WARNING] ") + D + QStringLiteral(" ptz ctrl : ON (command ") + C
                + QStringLiteral(" not supported)")
                           : QStringLiteral("[WARNING] ") + D + QStringLiteral(" ptz ctrl : ON (") + F
                + QStringLiteral(")");
    case 1:
        // Checked before the OK text, because a driver still starting also has status 1.
        if (C.contains(QLatin1String("start")))
            return D + QStringLiteral(" ptz ctrl : starting ...");
        return QStringLiteral("[OK] ") + D + QStringLiteral(" ptz ctrl : ON (") + F + QStringLiteral(")");
    default:
        return QString();
    }
}

// Must cover the same status values as get_ptz_status_text; for others the text is empty and the
// colour invalid.
QColor Canvas::get_ptz_status_colour() const
{
    switch (ptz_status) {
    case -2:
    case -1:
        return QColor(0xff, 0, 0);
    case 0:
        return QColor(0xff, 0xa5, 0);
    case 1:
        return QColor(0, 0xff, 0);
    default:
        return QColor();
    }
}

void Canvas::draw_ptz_status(QPainter *painter)
{
    QFont font = painter->font();
    font.setPointSize(8);
    painter->setFont(font);
    const QColor colour = get_ptz_status_colour();
    // An invalid colour leaves the caller's pen as it is. Font and pen are not restored
    // afterwards.
    if (colour.isValid())
        painter->setPen(colour);
    // The line sits below the overlay text: with a text size of 12 and a picture at the top edge,
    // it starts at 2 * 12 + 14 = 38.
    const QRect box(picture_rect[0] + 2, picture_rect[1] + 2 * text_overlay_size + 14, width(), 32);
    painter->drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, get_ptz_status_text());
}
