#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <memory>

class QTimer;
class VideoPlugin;

// The registry of one web view's video windows, kept by the page's video id
// in ascending order, with the full-screen shadows of some of them. Deletion
// is immediate: nobody may keep a plugin pointer across a call that can
// destroy plugins.
class PluginController : public QObject
{
    Q_OBJECT
public:
    PluginController();
    ~PluginController() override;

    VideoPlugin *find_plugin(int video_id) const;
    bool contains(int video_id) const;
    int plugin_count() const;
    bool is_empty() const;
    VideoPlugin *first_plugin() const;
    QList<int> plugin_ids() const;
    QString reload_timestamp() const { return m_reloadTimestamp; }
    bool is_any_plugin_fullscreen() const;
    bool has_active_plugin_window() const;

    void add_plugin(int video_id, VideoPlugin *plugin);
    void destroy_video_plugin(int video_id);
    void destroy_all_video_plugins();
    void hide_all_plugins();
    void show_all_plugins();
    void set_reload_timestamp(const QString &timestamp) { m_reloadTimestamp = timestamp; }
    void destroy_best_stream_plugin(int video_id);

public slots:
    void dump_memstats() {}
    void on_plugin_entered_fullscreen(int video_id);
    void on_plugin_exited_fullscreen(int video_id);

private:
    // Maps exist only from their first insertion.
    std::unique_ptr<QMap<int, VideoPlugin *>> m_plugins;
    std::unique_ptr<QMap<int, VideoPlugin *>> m_hdShadows;
    std::unique_ptr<QMap<int, QTimer *>> m_shadowTimers;
    QString m_reloadTimestamp;
};
