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
    // Places the windows as the page last asked, once for all the positions
    // received since the last turn of the event loop.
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
    // can be moved (a window system takes tens of milliseconds for each):
    // only the latest rectangle of each window waits here, in page pixels.
    // They are applied together, at most 20 times a second, and never
    // sooner after the last application than the event loop took to be
    // free again after it: on X11 most of a move's cost (the server's
    // reply, the resize and repaint events) comes after setGeometry has
    // returned, so the time inside it says little. The page's other
    // requests are served in between. The web engine hands over each page
    // message in a turn of its own: without that gap every position would
    // still be applied. Any other message applies them first, and so finds
    // the windows where the page put them; the last rectangle of each
    // window is always applied. The event loop's own answer decides in the
    // end: when the placement timer fires late, the moves' aftermath kept
    // the loop busy, and the gap doubles (up to the cap) until it fires on
    // time again.
    static constexpr int kPlacementGapMs = 50;
    static constexpr int kPlacementGapCapMs = 500;
    struct Placement
    {
        QPointer<Canvas> canvas;
        int id = -1;
        double left = -1, top = -1, width = -1, height = -1;
        QString geometry; // as logged
    };
    QList<Placement> pending_placements;
    QTimer *placement_timer = nullptr;
    QElapsedTimer since_placed;
    qint64 placing_took_ms = 0;
    // From the start of the last application until the event loop came
    // back to a zero-delay timer: the whole cost of those moves.
    qint64 loop_busy_ms = 0;
    // Lateness of the placement timer past which the loop counts as busy.
    static constexpr int kPlacementLateMs = 10;
    qint64 placement_gap_ms = kPlacementGapMs;
    // Since the placement timer was started, and for how long it was set.
    QElapsedTimer placement_due;
    qint64 placement_due_ms = 0;
};
