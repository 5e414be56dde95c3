/*
 * Owns a page's video windows in maps from video id to raw pointer, and takes them down in a fixed
 * order. Adding a window also wires its full-screen signals to this object under its id. On
 * removal the shadow timer goes first, then the shadow, then the window itself. An entry leaves
 * its map before its object is stopped or deleted, so a lookup made meanwhile finds nothing.
 * Hiding and showing walk the main windows, not the shadows.
 */
#include "bridge/PluginController.h"

#include "app/Log.h"
#include "bridge/HeapRelease.h"
#include "bridge/VideoPlugin.h"
#include "canvas/Canvas.h"
#include "canvas/WindowStacking.h"

#include <QTimer>

PluginController::PluginController()
    : QObject(nullptr)
{
}

PluginController::~PluginController()
{
    // A view's unload has released these already; a controller dropped
    // without one still lets no audio thread outlive it.
    release_audio_objects();
    if (m_shadowTimers) {
        // keys() returns a copy, so taking entries out of the map does not disturb the loop.
        for (int id : m_shadowTimers->keys()) {
            QTimer *timer = m_shadowTimers->take(id);
            if (timer) {
                timer->stop();
                delete timer;
            }
        }
        m_shadowTimers.reset();
    }
    if (m_hdShadows) {
        QList<VideoPlugin *> doomed;
        for (int id : m_hdShadows->keys()) {
            log(QStringLiteral("[INFO] Plugin Controller :: dtor :: best stream :: signal stop :: id ")
                + QString::number(id));
            VideoPlugin *shadow = m_hdShadows->take(id);
            if (shadow) {
                shadow->stop_display();
                shadow->hide_display();
                doomed.append(shadow);
            }
        }
        qDeleteAll(doomed);
        m_hdShadows.reset();
    }
    if (m_plugins) {
        for (int id : m_plugins->keys())
            delete m_plugins->take(id);
        m_plugins.reset();
    }
}

VideoPlugin *PluginController::find_plugin(int video_id) const
{
    // Null means either an unknown id or an entry stored with a null plugin; contains() tells the
    // two apart.
    return m_plugins ? m_plugins->value(video_id, nullptr) : nullptr;
}

bool PluginController::contains(int video_id) const
{
    return m_plugins && m_plugins->contains(video_id);
}

int PluginController::plugin_count() const
{
    return m_plugins ? int(m_plugins->size()) : 0;
}

bool PluginController::is_empty() const
{
    return plugin_count() == 0;
}

VideoPlugin *PluginController::first_plugin() const
{
    // QMap::first() must not be called on an empty map. Otherwise it gives the entry with the
    // lowest id, which may itself be null.
    if (!m_plugins || m_plugins->isEmpty())
        return nullptr;
    return m_plugins->first();
}

QList<int> PluginController::plugin_ids() const
{
    return m_plugins ? m_plugins->keys() : QList<int>();
}

bool PluginController::is_any_plugin_fullscreen() const
{
    const auto any_in = [](const std::unique_ptr<QMap<int, VideoPlugin *>> &map) {
        if (!map)
            return false;
        for (VideoPlugin *p : *map)
            if (p && p->display() && p->display()->is_fullscreen())
                return true;
        return false;
    };
    // A stream may be full screen in its shadow's window rather than its own, so both maps are
    // searched.
    return any_in(m_plugins) || any_in(m_hdShadows);
}

bool PluginController::has_active_plugin_window() const
{
    for (int id : plugin_ids()) {
        VideoPlugin *p = find_plugin(id);
        if (p && p->is_active_window())
            return true;
    }
    return false;
}

void PluginController::add_plugin(int video_id, VideoPlugin *plugin)
{
    if (!m_plugins)
        m_plugins = std::make_unique<QMap<int, VideoPlugin *>>();
    // The id should be free: insert replaces the pointer under a used id and deletes nothing, so
    // an earlier plugin has to go through destroy_video_plugin first.
    m_plugins->insert(video_id, plugin);
    if (!plugin)
        return;
    // With this object as context, Qt drops the connection when either side is destroyed, so the
    // captured pointer cannot dangle.
    connect(plugin, &VideoPlugin::entered_fullscreen, this,
            [this, video_id] { on_plugin_entered_fullscreen(video_id); });
    connect(plugin, &VideoPlugin::exited_fullscreen, this,
            [this, video_id] { on_plugin_exited_fullscreen(video_id); });
}

void PluginController::destroy_best_stream_plugin(int video_id)
{
    // Cancelled before the check below, so a pending timer goes even when there is no shadow under
    // this id.
    cancel_shadow_timer(video_id);
    if (!m_hdShadows || !m_hdShadows->contains(video_id))
        return;
    VideoPlugin *shadow = m_hdShadows->take(video_id);
    if (shadow) {
        shadow->stop_display();
        shadow->hide_display();
    }
    log(QStringLiteral("[INFO] Plugin Controller :: destroy best stream plugin :: delete shadow ")
        + QString::number(video_id));
    delete shadow;
}

void PluginController::destroy_video_plugin(int video_id)
{
    if (!contains(video_id))
        return;
    destroy_best_stream_plugin(video_id);
    VideoPlugin *plugin = m_plugins->take(video_id);
    if (plugin) {
        plugin->stop_display();
        plugin->hide_display();
    }
    log(QStringLiteral("[INFO] Plugin Controller :: destroy video plugin :: delete plugin ")
        + QString::number(video_id));
    delete plugin;
    // Asked after the take, so it is true just when the last window went: with ids 3 and 7,
    // destroying 3 passes false and then destroying 7 passes true.
    HeapRelease::after_windows_went(is_empty());
}

namespace {

// Everything is stopped and hidden before the first deletion, so no window
// still shows a stream whose neighbour is already gone.
void stop_and_delete(QMap<int, VideoPlugin *> &map, const QString &line)
{
    // Collects the stopped plugins, since the map is already empty by the time they are deleted.
    // Null entries are dropped.
    QList<VideoPlugin *> doomed;
    for (int id : map.keys()) {
        log(line + QString::number(id));
        VideoPlugin *p = map.take(id);
        if (p) {
            p->stop_display();
            p->hide_display();
            doomed.append(p);
        }
    }
    qDeleteAll(doomed);
}

} // namespace

void PluginController::destroy_all_video_plugins()
{
    // The map is missing only until the first add_plugin. Once emptied here it stays allocated, so
    // a later call runs through to the heap release again.
    if (!m_plugins)
        return;
    if (m_shadowTimers) {
        for (int id : m_shadowTimers->keys()) {
            if (QTimer *timer = m_shadowTimers->take(id)) {
                timer->stop();
                // Deletion waits for the event loop here, unlike in the destructor; the timer is
                // stopped first, so it does not fire in between.
                timer->deleteLater();
            }
        }
    }
    if (m_hdShadows)
        stop_and_delete(*m_hdShadows, QStringLiteral(
            "[INFO] Plugin Controller :: destroy all video plugins :: best stream signal stop :: id "));
    stop_and_delete(*m_plugins,
                    QStringLiteral("[INFO] Plugin Controller :: destroy all video plugins :: signal stop :: id "));
    HeapRelease::after_windows_went(true);
}

void PluginController::hide_all_plugins()
{
    log("[INFO] Plugin Controller :: hide all plugin");
    for (int id : plugin_ids()) {
        VideoPlugin *p = find_plugin(id);
        if (!p)
            continue;
        // The page's hide, as its hide of one window is: what the window's
        // restore or a click on it reads, so they leave these hidden.
        p->set_hidden_by_page(true);
        if (p->canvas())
            p->canvas()->setVisible(false);
    }
}

void PluginController::show_all_plugins(bool show_now)
{
    log("[INFO] Plugin Controller :: show all plugin");
    // Stays empty when show_now is false: the hidden flags are cleared, but no canvas is shown by
    // this call.
    QList<QWidget *> shown;
    for (int id : plugin_ids()) {
        VideoPlugin *p = find_plugin(id);
        if (!p)
            continue;
        p->set_hidden_by_page(false);
        if (show_now && p->canvas()) {
            p->canvas()->show();
            shown << p->canvas();
        }
    }
    // The dialogs over them once, not once per window.
    WindowStacking::raise_videos(shown);
}
