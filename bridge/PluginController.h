#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <memory>

class AudioRecorder;
class AudioStream;
class JoystickPlugin;
class QTimer;
class SoundPlayer;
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
    // The page's hide and show of all its windows: hidden so, a window stays
    // hidden over the main window's restore and activation until the page
    // shows it. `show_now` false (the main window down): the windows come
    // back with it.
    void hide_all_plugins();
    void show_all_plugins(bool show_now = true);
    void set_reload_timestamp(const QString &timestamp) { m_reloadTimestamp = timestamp; }
    void destroy_best_stream_plugin(int video_id);

    // The page's audio objects, created by the page bridge on demand and
    // owned here from then on.
    SoundPlayer *sound_player() const { return m_soundPlayer; }
    AudioStream *audio_stream() const { return m_audioStream; }
    AudioRecorder *audio_recorder() const { return m_audioRecorder; }
    void set_sound_player(SoundPlayer *player) { m_soundPlayer = player; }
    void set_audio_stream(AudioStream *stream)
    {
        m_audioStream = stream;
        m_audioStopAsked = false;
    }
    void set_audio_recorder(AudioRecorder *recorder) { m_audioRecorder = recorder; }
    void destroy_sound_player();
    void destroy_audio_stream();
    // The page's play for the stream already here (its new address set):
    // it starts again once the run under way has ended. The page's last
    // word wins: a stop asked before this play no longer stands.
    void replay_audio_stream();
    void destroy_audio_recorder();

    // The page's joystick link, made by the page bridge on demand.
    JoystickPlugin *joystick_plugin() const { return m_joystickPlugin; }
    void set_joystick_plugin(JoystickPlugin *plugin) { m_joystickPlugin = plugin; }
    void destroy_joystick_plugin();

public slots:
    void clean_audio_stream();
    void restart_audio_stream();
    void dump_memstats() {}
    void on_plugin_entered_fullscreen(int video_id);
    void on_plugin_exited_fullscreen(int video_id);
    void on_best_stream_ready(int video_id);
    void on_hd_shadow_exited_fullscreen(int video_id);

public:
    // Full-screen swap to the camera's better stream: the shadow that shows
    // it, and the time it has to show a first picture.
    static constexpr int kShadowStartTimeoutMs = 3000;
    VideoPlugin *hd_shadow(int video_id) const { return m_hdShadows ? m_hdShadows->value(video_id) : nullptr; }
    bool has_shadow_timer(int video_id) const { return m_shadowTimers && m_shadowTimers->contains(video_id); }
    void cancel_shadow_timer(int video_id);
    void on_hd_shadow_timeout(int video_id);

private:
    void release_audio_objects();

    // Maps exist only from their first insertion.
    std::unique_ptr<QMap<int, VideoPlugin *>> m_plugins;
    std::unique_ptr<QMap<int, VideoPlugin *>> m_hdShadows;
    std::unique_ptr<QMap<int, QTimer *>> m_shadowTimers;
    QString m_reloadTimestamp;
    SoundPlayer *m_soundPlayer = nullptr;
    AudioStream *m_audioStream = nullptr;
    // The page's last word on the live audio was a stop.
    bool m_audioStopAsked = false;
    AudioRecorder *m_audioRecorder = nullptr;
    JoystickPlugin *m_joystickPlugin = nullptr;
};
