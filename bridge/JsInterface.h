#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "bridge/PlacementPacer.h"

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

    // A line about the page message being handled: logged when the message
    // was (rationed with it in a flood), cut like it. Its errors too: the
    // first of each window's is logged with its message, then about one a
    // second with those logged whole, the others counted with them. All
    // under the page's budget in bytes, its errors in the part kept for them.
    void say(const QString &line) const;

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

    // Places every window still waiting as the page last asked. While the
    // main window is minimised or hidden nothing is placed (a window
    // manager brings back an iconic group whose member is moved): the
    // view calls this at the restore, before it shows anything.
    void apply_placements();
    // Whether a place, a hide or a show the page asked for this window
    // still waits for its pass.
    bool placement_waiting(const Canvas *canvas) const;
    // A resize took the windows down until the page places them for the
    // new size: the places it asked for the old one and not yet applied
    // are dropped (a hide it asked still goes).
    void drop_places_before_resize();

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

    // Placements are paced against the page's messages (PlacementPacer):
    // only the latest rectangle of each window waits, and the last one of
    // every window is always applied.
    // What the page last asked of one window: its rectangle, and whether it
    // hides or shows it. A layout change's hides and shows wait with the
    // moves and sizes, in order, and land in the same pass: not one window
    // a loop turn, the others taking their size only after.
    enum class Asked { Place, Hide, Show };
    struct Placement
    {
        QPointer<Canvas> canvas;
        int id = -1;
        bool placed = false; // a rectangle came
        Asked asked = Asked::Place;
        double left = -1, top = -1, width = -1, height = -1;
    };
    // The entry of this window, a new one at the back when it has none.
    Placement &pending_for(Canvas *canvas, int id);
    // Every window still waiting for its pass is hidden or shown with it
    // (the page's hide or show of all): its rectangle is kept.
    void ask_of_waiting(Asked asked);
    void schedule_placement_pass();
    // Places up to `count` windows, the ones waiting longest first, within
    // `budget_ms` (-1: no bound): how many were taken, -1 when nothing can
    // be placed now (the page's origin unknown, the main window down: all
    // wait on).
    int place_windows(int count, int budget_ms);
    // One step of the pass under way, then the next one on its way.
    void placement_step();
    // A round trip to the page, under the pacer's id; false when there is
    // no page to ask.
    bool send_probe(quint64 id);
    QList<Placement> pending_placements;
    QTimer *placement_timer = nullptr;
    QTimer *step_timer = nullptr;
    PlacementPacer pacer;
    PageMessageLog *message_log = nullptr;
    // The page message being handled: its type (empty: one the bridge does
    // not serve) and whether it was logged whole. What its handler says
    // goes with it, also when said later: after a dialog, during which the
    // page's other messages are handled, or once the session it was held
    // for is known.
    struct Handling
    {
        QString type;
        bool said = true;
    };
    Handling handling;
};
