#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

class Canvas;
class PageMessageLog;
class QTimer;
class JSONparser;
class JoystickPlugin;
class WebView;

// The web-channel object of one web view, published to the page as
// "JsInterface". The page sends JSON page messages to mesg(); the client
// answers through signalmesg.
class JsInterface : public QObject
{
    Q_OBJECT
public:
    explicit JsInterface(QObject *parent);

    // Helpers shared by the message handlers.
    void send_state(const QString &type, const QString &state);
    static QString percent_encode(const QString &text);
    static QString random_name();
    QString server_base() const;
    QString session_id() const;
    WebView *web_view() const { return view; }

    // The message serialised for the log, with secret values masked.
    static QString json_for_log(const QJsonObject &message);
    // A playback request moved to the reload time: only the value of its
    // starttime item changes. Empty when nothing is to change.
    static QString playback_url_at(const QString &url, const QString &reload_timestamp);

    // What the user chose for an archive or raw-video download: the folder,
    // the options ticked and the player packages to fetch with the job.
    struct PlayerPackage
    {
        QUrl url;
        QString name;
        QString arch;
        QString sha256;
        QString os;
    };
    struct DownloadChoice
    {
        QString folder;
        QStringList options;
        QList<PlayerPackage> packages;
    };
    // Asks the user; false when cancelled. The default is the export options dialog.
    using DownloadOptionsAsker = std::function<bool(JsInterface *bridge, DownloadChoice *choice)>;
    static void set_download_options_asker(DownloadOptionsAsker asker);

signals:
    void signalmesg(QJsonObject message);

public slots:
    void recv_mesg_from_cpp(QJsonObject message);
    void hide_all_plugins();
    void show_all_plugins();

public:
    Q_INVOKABLE void log(QString str);
    Q_INVOKABLE void mesg(QString str);
    Q_INVOKABLE void mesg(QJsonObject str);

private:
    using Handler = void (JsInterface::*)(const QJsonObject &, JSONparser &);
    struct Route
    {
        const char *type;
        Handler handler;
        bool server_only; // carries or causes use of the session
    };
    static const Route routes[];

    // Each handler is what its message type asks of the client; types whose
    // subsystem is not in this build log that they are not served yet.
    void not_served(const QJsonObject &message, JSONparser &parser);
    void handle_video_overlay_load(const QJsonObject &message, JSONparser &parser);
    void handle_video_overlay_unload(const QJsonObject &message, JSONparser &parser);
    void handle_video_overlay_hide(const QJsonObject &message, JSONparser &parser);
    void handle_video_overlay_show(const QJsonObject &message, JSONparser &parser);
    void handle_video_overlay_snapshot(const QJsonObject &message, JSONparser &parser);
    void handle_video_plugins_position(const QJsonObject &message, JSONparser &parser);
    // Places every window still waiting as the page last asked.
    void apply_placements();
    void handle_video_control(const QJsonObject &message, JSONparser &parser);
    void handle_ptz_control(const QJsonObject &message, JSONparser &parser);
    // Audio asked for before the page's session values are known (a page
    // speaks as soon as its channel opens, before its load finished) waits
    // for them, in order, instead of meeting an empty server: true when the
    // message was held and will be handled then.
    bool held_until_session_known(const QJsonObject &message, Handler handler);
    void handle_audio_play(const QJsonObject &message, JSONparser &parser);
    void handle_audio_stream_playing(const QJsonObject &message, JSONparser &parser);
    void handle_audio_recording(const QJsonObject &message, JSONparser &parser);
    void handle_get_browsers_list(const QJsonObject &message, JSONparser &parser);
    void handle_http_redirection(const QJsonObject &message, JSONparser &parser);
    void handle_active_session_windows(const QJsonObject &message, JSONparser &parser);
    void handle_set_url_to_window(const QJsonObject &message, JSONparser &parser);
    void handle_joystick_control(const QJsonObject &message, JSONparser &parser);
    void handle_external_keypad(const QJsonObject &message, JSONparser &parser);
    // The view's joystick link, made (and tied to the page) when it has none.
    JoystickPlugin *ensure_joystick_plugin();
    static QString internet_explorer_path();
    void handle_kwdata_direct_download(const QJsonObject &message, JSONparser &parser);
    void handle_raw_video_download(const QJsonObject &message, JSONparser &parser);
    void handle_archive_download(const QJsonObject &message, JSONparser &parser);
    bool ask_download_options(QString *folder, bool *is_download_binary, QHash<QString, QString> *packages,
                              QHash<QString, QString> *digests);
    void handle_video_export(const QJsonObject &message, JSONparser &parser);
    // Where downloads go by default: ~/Downloads/, ~/Téléchargements/ or ~/.
    static QString download_folder();
    // A page path on the session's server; invalid (logged) for anything
    // that is not a plain "/path".
    QUrl session_url(const QString &path, const char *context) const;

    // The screen point where the page's (0, 0) lies, from the view's main
    // window and the current window's tab bar and toolbar; false when the
    // view is not in a tab widget of a main window.
    bool page_origin(QRect *main_geometry, int *tab_area_top) const;
    void hide_or_show(const QJsonObject &message, JSONparser &parser, bool show);

    WebView *view = nullptr;

    // A page that animates or scrolls sends positions faster than windows
    // can be moved: only the latest rectangle of each window waits here, in
    // page pixels, and the last one of every window is always applied. On
    // an X server most of a move's cost (the server's reply, the resize and
    // repaint events) comes in the event loop after setGeometry has
    // returned, and the page's other messages (a PTZ stop, a pause, a
    // snapshot) wait behind it. So what paces the placements is what those
    // messages wait: after each pass the loop is probed until it answers at
    // once again, and that busy time, per window placed, sets how many
    // windows the next pass takes (within kPassBudgetMs) and when it comes
    // (the loop stays free at least as long as it was busy).
    static constexpr int kPlacementGapMs = 50;   // at most 20 passes a second
    static constexpr int kPassBudgetMs = 60;     // what a pass may keep the loop busy
    static constexpr int kFirstWindowCostMs = 15; // until a pass was measured
    static constexpr int kProbeMs = 4;
    static constexpr int kProbeLateMs = 3;   // a probe this late found the loop busy
    static constexpr int kPromptProbes = 2;  // in a row: the loop is free
    static constexpr int kBusyCapMs = 1000;
    struct Placement
    {
        QPointer<Canvas> canvas;
        int id = -1;
        double left = -1, top = -1, width = -1, height = -1;
    };
    // The messages that change what the windows show, and so must meet them
    // where the positions before them put them.
    static bool meets_the_windows(const QString &type);
    void schedule_placement_pass();
    // One pass: up to `count` windows, the ones waiting longest first.
    void place_windows(int count);
    void probe_loop();
    QList<Placement> pending_placements;
    QTimer *placement_timer = nullptr;
    QTimer *loop_probe = nullptr;
    QElapsedTimer pass_clock;  // since the last pass began
    QElapsedTimer probe_clock; // since the probe was set
    qint64 busy_ms = 0;        // since the pass began, while the loop was seen busy
    int placed_in_pass = 0;
    int prompt_probes = 0;
    double window_cost_ms = kFirstWindowCostMs;
    qint64 next_pass_after_ms = 0; // on pass_clock
    PageMessageLog *message_log = nullptr;
};
