#pragma once

#include "browser/WindowExposure.h"
#include <QByteArray>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QPointer>
#include <QPoint>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "app/ServerOrigin.h"

#include <functional>
#include <memory>

class AnalyseTools;
class JsInterface;
class PluginController;
class VideoPlugin;
class QAuthenticator;
class QMessageBox;
class QResizeEvent;
class QTimer;
class QWebEngineProfile;
#include <QWebEngineRegisterProtocolHandlerRequest>
class WebPage;

// The view of one web tab or pop-up. Besides showing the server's page it
// owns the page's video plugins, carries the web channel, and keeps the
// session values the page publishes after each load.
class WebView : public QWebEngineView
{
    Q_OBJECT
public:
    WebView(bool need_redirect, QString session_id, QWidget *parent, bool from_middle_mouse_button);
    ~WebView() override;

    void setPage(WebPage *page);
    void init_web_channel();
    JsInterface *js_interface_object() const { return js_interface; }

    void set_profile(QWebEngineProfile *p) { m_profile = p; }
    QWebEngineProfile *get_profile() const { return m_profile; }

    QString get_session_id() const { return session_id; }
    QString get_server_address() const { return server_address; }
    QString get_server_port() const { return server_port; }
    QString get_server_proto() const { return server_proto; }
    QString get_session_auto_key() const { return session_auto_key; }
    QString get_server_hostname() const { return server_hostname; }
    QString get_user_login() const { return user_login; }
    QString get_vpn_domain() const { return vpn_domain; }
    void set_vpn_domain(const QString &domain) { vpn_domain = domain; }
    void set_app_protection(bool protection) { app_protection = protection; }
    bool get_app_protection() const { return app_protection; }
    QWidget *tab_widget() const { return parent_tab_widget; }
    PluginController *get_plugin_controller() const { return plugin_controller; }
    // Its video windows are not to be shown: the view or its main window
    // is hidden or minimised.
    bool is_hidden() const { return followed != WindowExposure::Shown; }
    void set_plugins_position_received(bool received) { plugins_position_received = received; }
    bool get_plugins_position_received() const { return plugins_position_received; }
    bool has_analyse_tool() const { return analyse_tool != nullptr; }
    bool get_page_auto_reload() const { return page_auto_reload; }
    bool get_need_reload() const { return need_reload; }
    int get_load_progress() const { return load_progress; }
    QUrl get_loaded_url() const { return loaded_url; }
    QString get_reload_timestamp() const { return reload_timestamp; }

    void unload_all_plugins();
    void unload_video_plugin(int video_id);
    void destroy_all_video_plugins();
    void set_need_reload();
    bool set_analyse_tool();
    void unload_analyse_tool();
    QIcon fav_icon() const;

    void do_redirect(const QUrl &url);
    // The server whose session this view carries (the opener's, for a
    // background tab): the only server its first URL is handed over on.
    void set_handover_server(const QString &base) { handover_server = base; }
    QString get_handover_server() const { return handover_server; }
    void open_direct_url_in_new_tab(const QUrl &url, bool is_ostrel);

    // The hand-over target of an address: its decoded path, and "?" and the
    // query when it has one, in Base64.
    static QString redirection_of(const QUrl &url);

    // The session values and page settings a load publishes, as the view keeps
    // them; public so the readers can be driven with a page's exact results.
    void read_user_session(const QVariant &result);
    void read_app_control(const QVariant &result);

    // Runs `then` once the shown page's session values are known: at once
    // when they are, else as soon as they are read from the page, which is
    // done then and there (a page may speak before its load has finished).
    // Work still waiting when another load begins is dropped, and logged:
    // the page that asked is gone.
    void when_session_known(const QString &what, std::function<void()> then);
    bool session_known() const { return session_values_read; }

    // The store to ask for an update after a load, or empty when this page's
    // server must not be asked (not the checked server, or not over https).
    QString store_check_url() const;

    // Whether the page now shown may use this view's session: it belongs to a
    // server the user connected to (one that answered the connection check)
    // and, once the view holds a session, to the server that session is of.
    bool shows_connected_server() const;

signals:
    void webActionEnabledChanged(QWebEnginePage::WebAction action, bool enabled);
    void favIconChanged(const QIcon &icon);
    void devToolsRequested(QWebEnginePage *source);

public slots:
    void handleCertificateError(QWebEngineCertificateError error);
    void handleAuthenticationRequired(const QUrl &requestUrl, QAuthenticator *auth);
    void handleFeaturePermissionRequested(const QUrl &securityOrigin, QWebEnginePage::Feature feature);
    void handleProxyAuthenticationRequired(const QUrl &requestUrl, QAuthenticator *auth, const QString &proxyHost);
    void handleRegisterProtocolHandlerRequested(QWebEngineRegisterProtocolHandlerRequest request);
    void event_window_move(QPoint from, QPoint to);
    void event_window_move_finished();
    void event_window_resize_finished();
    void event_window_deactivate();
    // The one way in that decides whether the video windows are shown, from
    // the main window's exposure and the view's own: called on each change,
    // and at the main window's activation (`activated`), which shows again
    // what a move or a resize took down.
    void follow_main_window(bool activated = false);
    void event_window_resize(QResizeEvent *event);
    void event_window_url_show(bool shown, int height);

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *) override {}
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    QWebEngineView *createWindow(QWebEnginePage::WebWindowType type) override;

private slots:
    void on_load_started();
    void on_load_progress(int progress);
    void on_url_changed(const QUrl &url);
    void on_load_finished(bool ok);
    void on_render_process_terminated(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode);
    void show_blocked_page(const QString &html);

private:
    void read_workspace(const QVariant &result);
    // Takes the session values a page publishes; page_url is the page's own.
    void apply_session(const QVariant &result, const QUrl &page_url);
    void session_now_known();
    void run_store_check();
    void send_position_request(const char *event_type);
    WindowExposure exposure() const;
    void follow(WindowExposure now);
    // What follow() does at each change: nothing else calls them, so a
    // restore heard three ways acts once, and placements the page sent
    // meanwhile land before anything shows.
    void event_window_activate();
    void event_window_hide();
    void event_window_show();
    // Minimised: the window manager has the video windows; nothing new shows.
    void event_window_minimised();
    void stop_live_audio();
    // The windows a resize took down and the page has not placed since its
    // request, shown again at their last places (see place_wait).
    void end_wait_for_places();
    // The one rule for a video coming back with its main window (a
    // restore, a click on the window, a resize's wait ended): the window is
    // up, no video is full screen, the page has not hidden this one and a
    // resize is not waiting for its new place. Those of `plugins` it lets
    // back are shown, and the program's dialogs raised over them once.
    bool shows_with_window(const VideoPlugin *plugin) const;
    void show_with_window(const QList<VideoPlugin *> &plugins);
    // An information box over the window, shown without a nested loop.
    void tell(const QString &text, const QString &informative);

    QWebEngineProfile *m_profile = nullptr;
    int load_progress = 100;
    PluginController *plugin_controller = nullptr;
    JsInterface *js_interface = nullptr;
    AnalyseTools *analyse_tool = nullptr;
    QWidget *parent_tab_widget = nullptr;
    QUrl loaded_url;
    QString session_id;
    QString session_auto_key;
    QString server_address;
    QString server_port;
    QString server_proto;
    QString server_hostname;
    QString vpn_domain;
    QString user_login;
    QString handover_server;
    // The server of the page the session was read from.
    ServerOrigin session_origin;
    bool page_auto_reload = true;
    QString reload_timestamp;
    bool need_reload = false;
    bool from_middle_mouse_button = false;
    bool need_redirect = false;
    bool app_protection = false;
    WindowExposure followed = WindowExposure::Shown;
    bool control_held = false;
    bool plugins_position_received = false;
    // Runs from a resize's end for kPlaceWaitMs: a page that never answers
    // its request (its script stuck, or one that lays its tiles out only at
    // load) leaves its windows down no longer than that.
    QTimer *place_wait = nullptr;
    static constexpr int kPlaceWaitMs = 2000;
    // This load's session values were read (early or at loadFinished).
    bool session_values_read = false;
    bool session_read_running = false;
    quint64 load_generation = 0;
    QList<std::function<void()>> waiting_for_session;
    QHash<QString, QList<QWebEngineCertificateError>> pending_certificate_errors;
    QHash<QString, QByteArray> accepted_fingerprints;
    // The open question after the page's renderer ended.
    QPointer<QMessageBox> m_render_question;
    // Cleared first thing in the destructor: the page, deleted later with the
    // view's children, answers its pending scripts then, when QPointer still
    // holds the half-destroyed view.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};
