// Full screen on a window with a better stream: a hidden shadow window plays
// that stream behind the full-screen one and takes its place once it shows a
// picture; without a picture in time the shadow goes and nothing changes.
#include "bridge/PluginController.h"

#include "app/Log.h"
#include "bridge/VideoPlugin.h"
#include "canvas/Canvas.h"
#include "canvas/WindowStacking.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

namespace {

// Turns the id into a QString, so it can be joined to the QStringLiteral pieces of the log lines
// with a plain +.
QString id_text(int id)
{
    return QString::number(id);
}

} // namespace

// Takes the timer out of the map before stopping it, so a second call for the same id finds
// nothing and does nothing. deleteLater() rather than delete lets this be called while the timer's
// own signal is still being delivered.
void PluginController::cancel_shadow_timer(int video_id)
{
    if (!m_shadowTimers || !m_shadowTimers->contains(video_id))
        return;
    if (QTimer *timer = m_shadowTimers->take(video_id)) {
        timer->stop();
        timer->deleteLater();
    }
}

// First half of the swap: builds the shadow, starts its stream, puts it behind the full-screen
// canvas and arms a timer. From here one of three things follows: on_best_stream_ready swaps the
// windows, on_hd_shadow_timeout gives up, or on_plugin_exited_fullscreen ends it early.
void PluginController::on_plugin_entered_fullscreen(int video_id)
{
    log(QStringLiteral("[INFO] Plugin Controller :: on_plugin_entered_fullscreen :: id ") + id_text(video_id));
    VideoPlugin *sd = find_plugin(video_id);
    if (!sd) {
        log(QStringLiteral("[WARN] Plugin Controller :: on_plugin_entered_fullscreen :: SD plugin not found :: id ")
            + id_text(video_id));
        return;
    }
    if (!sd->has_best_stream()) {
        log(QStringLiteral("[INFO] Plugin Controller :: on_plugin_entered_fullscreen :: no best stream for id ")
            + id_text(video_id) + QStringLiteral(" :: swap disabled"));
        return;
    }
    // One shadow per id: a repeated full-screen signal keeps the running shadow and its timer,
    // instead of overwriting the map entry and losing the pointer to the first one.
    if (m_hdShadows && m_hdShadows->contains(video_id)) {
        log(QStringLiteral("[WARN] Plugin Controller :: on_plugin_entered_fullscreen :: shadow already exists for id ")
            + id_text(video_id) + QStringLiteral(" :: skipping"));
        return;
    }
    VideoPlugin *shadow = sd->create_best_stream_shadow();
    if (!shadow)
        return;
    Canvas *sd_canvas = sd->canvas();
    QWidget *parent = sd_canvas ? sd_canvas->parentWidget() : nullptr;
    const QRect area = sd_canvas ? sd_canvas->geometry() : QRect(0, 0, 0, 0);
    // Made without being shown, because its geometry and stacking are settled below. The null
    // context also means the shadow's connection_state() stays at 0.
    shadow->create_display(parent, sd_canvas ? area : QRect(), false, nullptr);
    // The lambda carries the id, not the pointers, so the slot looks both plugins up again when
    // the picture comes and notices if one has gone.
    connect(shadow, &VideoPlugin::stream_ready, this, [this, video_id] { on_best_stream_ready(video_id); });
    // Has to follow create_display: set_stream_start returns at once while there is no canvas.
    shadow->set_stream_start(true);
    if (Canvas *hd = shadow->canvas()) {
        hd->force_start_stream();
        hd->set_fullscreen(true);
        // create_best_stream_shadow made the copy with full screen off, and create_display passed
        // that on. It is turned on here for the canvas alone.
        hd->set_fullscreen_enable(true);
        hd->set_hd_shadow(true);
        if (sd_canvas) {
            const QRect r = sd_canvas->geometry();
            const QPoint centre = r.center();
            // screenAt wants global coordinates, but a child canvas's geometry counts from its
            // parent. A 640x480 child at (100, 50) has its centre at (419, 289); with the parent's
            // corner at (1920, 0) that maps to (2339, 289), on the second of two side-by-side
            // 1920-wide screens. A canvas that is a window of its own is already in global
            // coordinates.
            QScreen *screen = QGuiApplication::screenAt(
                sd_canvas->parentWidget() && !sd_canvas->isWindow() ? sd_canvas->parentWidget()->mapToGlobal(centre)
                                                                    : centre);
            // With no screen under the centre, the shadow takes the canvas's own rectangle.
            const QRect target = screen ? screen->geometry() : r;
            hd->setGeometry(target);
            hd->set_fullscreen_geometry(target);
            hd->show();
            hd->lower();
            // Raised after the shadow is shown and lowered, so the picture being watched stays in
            // front while the shadow loads.
            WindowStacking::raise_video(sd_canvas);
            // Escape is the full-screen window's only while it is active.
            sd_canvas->activateWindow();
            sd_canvas->setFocus(Qt::OtherFocusReason);
        } else {
            hd->show();
            hd->lower();
        }
    }
    if (!m_hdShadows)
        m_hdShadows = std::make_unique<QMap<int, VideoPlugin *>>();
    m_hdShadows->insert(video_id, shadow);
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, video_id] { on_hd_shadow_timeout(video_id); });
    timer->start(kShadowStartTimeoutMs);
    if (!m_shadowTimers)
        m_shadowTimers = std::make_unique<QMap<int, QTimer *>>();
    // A timer left from an earlier shadow of this id would otherwise still fire and take down the
    // new one.
    if (QTimer *old = m_shadowTimers->take(video_id)) {
        old->stop();
        old->deleteLater();
    }
    m_shadowTimers->insert(video_id, timer);
    log(QStringLiteral("[INFO] Plugin Controller :: on_plugin_entered_fullscreen :: shadow started for id ")
        + id_text(video_id) + QStringLiteral(" :: timeout armed ") + QString::number(kShadowStartTimeoutMs)
        + QStringLiteral(" ms"));
}

// Second half of the swap, run when the shadow has a picture. The timer goes first, so that the
// timeout cannot remove a shadow that has become the visible window.
void PluginController::on_best_stream_ready(int video_id)
{
    cancel_shadow_timer(video_id);
    VideoPlugin *sd = find_plugin(video_id);
    VideoPlugin *hd = hd_shadow(video_id);
    if (!sd || !hd) {
        log(QStringLiteral("[WARN] Plugin Controller :: on_best_stream_ready :: swap aborted :: sd=")
            + (sd ? QStringLiteral("ok") : QStringLiteral("null")) + QStringLiteral(" hd=")
            + (hd ? QStringLiteral("ok") : QStringLiteral("null")) + QStringLiteral(" :: id ") + id_text(video_id));
        return;
    }
    if (!sd->canvas() || !hd->canvas()) {
        log(QStringLiteral("[WARN] Plugin Controller :: on_best_stream_ready :: swap aborted :: Canvas null :: id ")
            + id_text(video_id));
        return;
    }
    log(QStringLiteral("[INFO] Plugin Controller :: on_best_stream_ready :: SD") + QChar(0x2192)
        + QStringLiteral("HD swap start :: id ") + id_text(video_id));
    // The shadow is raised and painted at once, repaint() not waiting for the event loop, before
    // the original is hidden below: the screen should not show a gap between the two.
    WindowStacking::raise_video(hd->canvas());
    hd->canvas()->activateWindow();
    hd->canvas()->setFocus(Qt::OtherFocusReason);
    hd->canvas()->repaint();
    // Connected only at the swap, so an exit reported by the shadow before it is not acted on.
    // Queued, because the slot takes the shadow down and must not do so while the shadow is still
    // emitting the signal.
    connect(hd, &VideoPlugin::exited_fullscreen, this, [this, video_id] { on_hd_shadow_exited_fullscreen(video_id); },
            Qt::QueuedConnection);
    sd->canvas()->restore_from_fullscreen();
    // The original is hidden, not destroyed: on_hd_shadow_exited_fullscreen brings it back.
    sd->hide_display();
    log(QStringLiteral("[INFO] Plugin Controller :: on_best_stream_ready :: SD") + QChar(0x2192)
        + QStringLiteral("HD swap done :: id ") + id_text(video_id));
}

// Reached when no stream_ready cancelled the timer in time. The original window is not touched, so
// the viewer keeps the picture already on screen.
void PluginController::on_hd_shadow_timeout(int video_id)
{
    log(QStringLiteral("[WARN] Plugin Controller :: best stream timeout :: HD shadow did not emit stream_ready within ")
        + QString::number(kShadowStartTimeoutMs) + QStringLiteral(" ms :: id ") + id_text(video_id)
        + QStringLiteral(" :: cleaning up shadow"));
    destroy_best_stream_plugin(video_id);
}

void PluginController::on_plugin_exited_fullscreen(int video_id)
{
    log(QStringLiteral("[INFO] Plugin Controller :: on_plugin_exited_fullscreen :: id ") + id_text(video_id));
    destroy_best_stream_plugin(video_id);
}

// The way out after a swap. The original is restored and shown before the shadow is destroyed, so
// a window is there to take over; the shadow goes even when the original can no longer be found.
void PluginController::on_hd_shadow_exited_fullscreen(int video_id)
{
    log(QStringLiteral("[INFO] Plugin Controller :: on_hd_shadow_exited_fullscreen :: user requested exit :: id ")
        + id_text(video_id));
    if (VideoPlugin *sd = find_plugin(video_id)) {
        if (sd->canvas())
            sd->canvas()->restore_from_fullscreen();
        sd->show_display();
    } else {
        log(QStringLiteral("[WARN] Plugin Controller :: on_hd_shadow_exited_fullscreen :: SD plugin not found :: id ")
            + id_text(video_id));
    }
    destroy_best_stream_plugin(video_id);
}
