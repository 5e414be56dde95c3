#pragma once

#include <QIcon>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QRect>
#include <QTabWidget>
#include <QUrl>
#include <QWebEngineFindTextResult>
#include <QWebEnginePage>

#include <memory>

class ConnectionTest;
class DownloadManagerWidget;
class QAction;
class QCompleter;
class QMenu;
class QPrinter;
class QResizeEvent;
class QStackedWidget;
class QWebEngineDownloadRequest;
class QWebEngineProfile;
class TabBar;
class WebView;

// The central widget of every main window: the main view at index 0 (never
// closed), web tabs each with its own profile, page and web channel, and the
// special tabs the main window adds.
class TabWidget : public QTabWidget
{
    Q_OBJECT
public:
    explicit TabWidget(QWidget *parent = nullptr);
    ~TabWidget() override;

    QWidget *main_window() const { return owner; }
    WebView *web_view_at(int index) const;
    WebView *currentWebView() const;
    TabBar *tab_bar() const { return m_tab_bar; }
    QStackedWidget *lineEditStack() const { return location_stack; }
    QAction *newTabAction() const { return new_tab_action; }
    QAction *closeTabAction() const { return close_tab_action; }
    QAction *recentlyClosedTabsAction() const { return recently_closed_action; }
    QAction *nextTabAction() const { return next_tab_action; }
    QAction *previousTabAction() const { return previous_tab_action; }
    ConnectionTest *connection_test_object() const { return connection_test; }
    int get_last_progress() const { return last_progress; }

    bool has_download_tab() const;
    QWidget *download_tab() const;
    bool has_transcode_tab() const;
    bool has_player_tab() const;
    int addTab(QWidget *page, const QString &label);
    void set_tab_flag(bool flag) { tab_flag = flag; }

    // The session hand-over address: the server's base, the session, and the
    // target's decoded path and query in Base64.
    static QString handover_url(const QString &base, const QString &session, const QUrl &target);
    static QRect clone_geometry(const QRect &source, bool maximized);

    // The open tabs' addresses as a versioned data-stream block, and back.
    QByteArray save_tab_state() const;
    bool restore_tab_state(const QByteArray &state);
    // Whether a page download is fetched by the download manager rather
    // than by the engine.
    static bool download_goes_to_manager(const QUrl &url, const WebView *view);

signals:
    void loadPage(const QString &url);
    void tabsChanged();
    void lastTabClosed();
    void setCurrentTitle(const QString &url);
    void showStatusBarMessage(const QString &message);
    void linkHovered(const QString &link);
    void loadProgress(int progress);
    void geometryChangeRequested(const QRect &geometry);
    void menuBarVisibilityChangeRequested(bool visible);
    void statusBarVisibilityChangeRequested(bool visible);
    void toolBarVisibilityChangeRequested(bool visible);
    void titleChanged(const QString &title);
    void urlChanged(const QUrl &url);
    void favIconChanged(const QIcon &icon);
    void webActionEnabledChanged(QWebEnginePage::WebAction action, bool enabled);
    void devToolsRequested(QWebEnginePage *source);
    void findTextFinished(const QWebEngineFindTextResult &result);

public slots:
    WebView *newTab(bool makeCurrent = true);
    WebView *createTab(bool need_redirect, QString session_id, bool from_middle_mouse_button, bool is_vpn = false,
                       QString vpn_domain = QString(), bool app_protection = false);
    WebView *createBackgroundTab(bool need_redirect, QString session_id, bool from_middle_mouse_button,
                                 bool is_vpn = false, QString vpn_domain = QString(), bool app_protection = false);
    WebView *webCreateTab(bool need_redirect, QString session_id, QWebEngineProfile *profile,
                          QString vpn_domain = QString(), bool app_protection = false);
    WebView *webCreateDirectTab(bool need_redirect, QString session_id, bool is_vpn = false);
    void createFalseView(bool need_redirect, QString session_id, bool from_middle_mouse_button, bool is_vpn = false,
                         QString vpn_domain = QString(), bool app_protection = false);
    void setupView(WebView *webView);
    void cloneTabinNewWindow(int index = -1);
    void cloneTabinTab(int index = -1);
    void closeTab(int index = -1);
    void closeAllTabs();
    // A window's close: its tabs go without another being made current on
    // the way. A tab made current shows its page, and the address page then
    // lays itself out and opens the settings store, for a window that goes.
    void close_tabs_of_closing_window();
    void closeOtherTabs(int index);
    void reloadTab(int index = -1);
    void previous_page(int index = -1);
    void reloadAllTabs();
    void nextTab();
    void previousTab();
    void view_setcurrentTitle(const QString &title);
    void view_finishLoading(bool ok);
    void view_setProgress(int progress);
    void view_adjustTitle(int index);
    void view_setUpload(const QString &progress);
    void loginLoadFinished();
    void openUrlInNewTab(const QUrl &url);
    void openDirectUrlInNewTab(const QUrl &url, bool is_ostrel = false);
    void openCameraFromBandeau(const QUrl &url, const QString &key);
    void search_text(const QString &text);
    void search_next_text(const QString &text);
    void search_previous_text(const QString &text);
    void print_current_page();
    void raw_download_current_page();
    void event_window_move(QPoint old_pos, QPoint new_pos);
    void event_window_move_finished();
    void event_window_resize_finished();
    void event_window_resize(QResizeEvent *event);
    void event_window_deactivate();
    void event_window_activate();
    void event_window_exposure();
    void event_show_url(bool shown, int height);
    void event_window_unload_video_plugins();
    void loadUrlInCurrentTab(const QUrl &url);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private slots:
    void currentChanged(int index);
    void aboutToShowRecentTabsMenu();
    void aboutToShowRecentTriggeredAction(QAction *action);
    void webViewLoadStarted();
    void webViewIconChanged();
    void webViewTitleChanged(const QString &title);
    void webViewUrlChanged(const QUrl &url);
    void lineEditReturnPressed();
    void windowCloseRequested();
    void moveTab(int fromIndex, int toIndex);
    void loginLoadStarted();
    void slot_geometryChangeRequested(const QRect &geometry);
    void onPdfPrintingFinished(const QString &filePath, bool success);
    void downloadRequested(QWebEngineDownloadRequest *download);
    void connection_test_ok(QString url_server, QString url_connection, bool is_vpn, QString vpn_domain = QString(),
                            bool app_protection = false);
    void connection_test_failed(QString url_server, QString url_connection, bool is_https);
    void checkConnect(QString serveur, bool isHttps);

private:
    void wait_for_print_end();
    WebView *build_web_tab(bool need_redirect, const QString &session_id, bool from_middle_mouse_button,
                           QWebEngineProfile *shared_profile, const QString &ua_value, bool ua_with_key,
                           bool store_vpn, const QString &vpn_domain, bool app_protection);
    int index_of_sender() const;
    bool session_served_by(const QString &session, const QString &base) const;
    bool has_host(const char *class_name) const;

    QAction *recently_closed_action = nullptr;
    QAction *new_tab_action = nullptr;
    QAction *close_tab_action = nullptr;
    QAction *next_tab_action = nullptr;
    QAction *previous_tab_action = nullptr;
    QMenu *recently_closed_menu = nullptr;
    QList<QUrl> recently_closed_urls;
    QCompleter *location_completer = nullptr;
    QStackedWidget *location_stack = nullptr;
    TabBar *m_tab_bar = nullptr;
    int last_progress = 0;
    QWidget *owner = nullptr;
    QPrinter *printer = nullptr;
    // The view whose page the engine is painting into `printer` on its own
    // thread; the printer must outlive that work.
    QPointer<WebView> printing_view;
    std::unique_ptr<DownloadManagerWidget> download_list;
    ConnectionTest *connection_test = nullptr;
    // Direct addresses asked for while the check of another runs: checked
    // one after the other, each its own outcome (a newer check would let
    // the one under way go untold).
    void start_direct_check(const QString &server, const QString &url);
    void start_next_direct_check();
    QList<QPair<QString, QString>> m_waitingChecks;
    bool tab_flag = true;
};
