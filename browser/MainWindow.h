#pragma once

#include "downloads/DownloadMultiItems_Presentation.h"
#include "downloads/Presentation_Interface.h"

#include <QMainWindow>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QString>

class BandeauConfig;
class Bandeau_display;
class Centralwidget_kwdownload;
class FavorisRegister;
class MainConnectionWidget;
class MainToolbar;
class QAction;
class QHBoxLayout;
class QLineEdit;
class QTimer;
namespace WindowPlaceWrite {
class Follower;
}
class QToolBar;
class ScanWidget;
class TabWidget;
class UserWorkspace_utility;
class WebView;

// The top-level browser window: a tab widget with the connection page at
// index 0 and web tabs after it, the icon bar in its corner, and the relay
// of window events to the web views and their video windows.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The size the pages are laid out for: the window's minimum wherever its
    // screen holds it (ScreenBoundMinimum), and what its placement raises a
    // smaller saved size to.
    static constexpr QSize kLaidOutSize{1600, 900};

    TabWidget *tab_widget() const { return m_tab_widget; }
    // The cameras of every view stopped and their videos unloaded, once: a
    // close does it first, and a quit for every window before any of them
    // writes to the disk (its place, the downloads journal). A window whose
    // close waits for an answer (running downloads) keeps its cameras.
    void stop_cameras();
    WebView *current_web_view() const;
    QToolBar *navigation_toolbar() const { return m_navigation_toolbar; }
    MainToolbar *icon_bar() const { return m_icon_bar; }
    MainConnectionWidget *connection_page() const;
    QLineEdit *location_field() const { return m_location; }
    ScanWidget *scan_panel() const { return m_scan_panel; }
    QAction *render_mode_action() const { return m_render_action; }
    QAction *proxy_action() const { return m_proxy_action; }
    bool is_connection_page_shown() const { return m_connection_page_shown; }
    QString window_title_text() const { return m_window_title; }
    QLineEdit *search_field() const { return m_search_field; }
    QToolBar *search_toolbar() const { return m_search_toolbar; }
    Bandeau_display *bandeau() const { return m_bandeau; }
    BandeauConfig *bandeau_config() const { return m_bandeau_config; }
    UserWorkspace_utility *workspace_utility() const { return m_workspace; }
    void add_shortcut_actions(bool with_separator);

    // The path, query and fragment of a page address, as the location field shows it.
    static QString location_text(const QUrl &url);
    // The address to load for what the user typed, on the current page's server.
    static QUrl location_target(const QUrl &current, const QString &typed);
    // Which render-mode entry a stored mode checks.
    static QString render_mode_entry(const QString &stored);
    // What a custom shortcut's type asks for; the first word found decides.
    enum class ShortcutKind { None, Tab, Browser, InternetExplorer, Safari, Program };
    static ShortcutKind shortcut_kind(const QString &type);

signals:
    void reload_favoris();
    // A registration of the current server has been made (for whoever
    // follows it; the window keeps no pointer to it).
    void favorite_registration_started(FavorisRegister *registration);
    void set_search_text(QString text);
    void set_search_previous_text(QString text);
    void set_search_next_text(QString text);
    void event_window_move(QPoint old_pos, QPoint new_pos);
    void event_window_resize(QResizeEvent *event);
    void event_window_activate();
    void event_window_deactivate();
    // The window was minimised, restored, hidden or shown (exposure_of).
    void event_window_exposure();
    void event_show_url(bool shown, int height);
    void event_window_unload_video_plugins();
    void event_window_move_finished();
    void event_window_resize_finished();

public slots:
    void resizeEvent(QResizeEvent *event) override;
    void move_security();
    void resizing_done();
    void catch_tabwidget_mousepressevent(QMouseEvent *event);
    void slotDownloadManager();

    void adjustLocation();
    void changeLocation();
    void clone_tab();
    void back_tab();
    void setup_kwscan();
    void connection(QString url_server, QString url_connection, bool is_vpn, QString vpn_domain, bool app_protection);
    void connection(QString url_server, QString url_connection, bool is_vpn, QString vpn_domain);
    void connection(QString url_server, QString url_connection, bool is_vpn);
    void connect_scanned_ip(QString address, QString port);
    void connection_failed(QString url_server, QString url_connection, bool is_https);
    void setConnection(bool autoConnect);
    void setBrowser(QString url_server, QString url_connection, bool is_vpn, QString vpn_domain, bool app_protection);
    void setBrowser(QString url_server, QString url_connection, bool is_vpn, QString vpn_domain);
    void setBrowser(QString url_server, QString url_connection, bool is_vpn);

    void check_register_favorite();
    void check_pin_code(QString code);
    void register_manual_favoris();
    void display_search_toolbar();
    void search_text(QString text);
    void search_next_text();
    void search_previous_text();
    void on_action_bandeau_config_triggered();
    void on_action_bandeau_display_triggered();
    void bandeau_display_camera(QString url, QString key);
    void bandeau_closed();
    void bandeau_closed_and_restart();
    void bandeau_configuration_closed();
    void display_raw_download();
    void display_download_details();
    void display_download_details(QList<Presentation_Interface *> rows);
    void display_download_details(DownloadMultiItems_Presentation *row);
    void display_kw_transcode();
    void display_kwplayer();
    void display_kwplayer_new_version();
    void open_external_url();
    void open_external_shortcut();
    void save_userworkspace();
    void load_userworkspace();

    void load_toolbar();
    void on_menuAlt_triggered();
    void set_network_proxy();
    void set_hardware_decode(QString mode);
    void send_kwlog();
    void analyse_current_tab();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void clear_icon_bar();
    void open_special_tab(QWidget *host, QWidget *page, const QString &label);
    QAction *add_icon(const QString &text, const QString &image, void (MainWindow::*slot)());
    void add_render_mode_entry();
    void add_proxy_entry();
    void remove_navigation_toolbar();
    void close_search_bar();
    bool is_special_tab(int index) const;
    QString current_base_url() const;
    Centralwidget_kwdownload *download_host() const;
    Centralwidget_kwdownload *create_download_tab();
    void show_download_host(Centralwidget_kwdownload *host);
    void add_links_menu();
    void register_favorite();
    void register_favorite_callback(const QVariant &result);
    void resume_pending_downloads();

    TabWidget *m_tab_widget = nullptr;
    QLineEdit *m_location = nullptr;
    QLineEdit *m_search_field = nullptr;
    // Owned by its tab container; gone once that tab is closed.
    QPointer<MainConnectionWidget> m_connection_page;
    ScanWidget *m_scan_panel = nullptr;
    QWidget *m_connection_container = nullptr;
    QHBoxLayout *m_connection_layout = nullptr;
    QToolBar *m_navigation_toolbar = nullptr;
    QToolBar *m_search_toolbar = nullptr;
    MainToolbar *m_icon_bar = nullptr;
    QAction *m_bandeau_action = nullptr;
    QAction *m_favorite_action = nullptr;
    QAction *m_render_action = nullptr;
    QAction *m_proxy_action = nullptr;
    QAction *m_links_action = nullptr;
    Bandeau_display *m_bandeau = nullptr;
    BandeauConfig *m_bandeau_config = nullptr;
    UserWorkspace_utility *m_workspace = nullptr;
    QTimer *m_resize_timer = nullptr;
    QTimer *m_move_timer = nullptr;
    WindowPlaceWrite::Follower *m_place_follower = nullptr;
    QString m_window_title;
    bool m_connection_page_shown = false;
    bool m_cameras_stopped = false;
    bool m_resizing = false;
    bool m_moving = false;
    QPoint m_last_position;
};
