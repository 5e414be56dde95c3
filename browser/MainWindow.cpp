#include "browser/MainWindow.h"

#include "app/BrowserApplication.h"
#include "app/Http_singleton.h"
#include "app/Log.h"
#include "browser/MainToolbar.h"
#include "browser/TabBar.h"
#include "browser/TabWidget.h"
#include "browser/UrlForLog.h"
#include "browser/UserWorkspace_utility.h"
#include "browser/WebView.h"
#include "connection/MainConnectionWidget.h"
#include "connection/Scan.h"
#include "connection/ScanWidget.h"
#include "settings/Settings.h"

#include <QAction>
#include <QActionGroup>
#include <QBitmap>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QNetworkProxyFactory>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kSettleMs = 500;

QString flag(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

QIcon recoloured(const QString &image, const char *colour)
{
    QPixmap pixmap(image);
    if (pixmap.isNull())
        return QIcon();
    const QBitmap mask = pixmap.createMaskFromColor(QColor(QStringLiteral("white")), Qt::MaskOutColor);
    pixmap.fill(QColor(QString::fromLatin1(colour)));
    pixmap.setMask(mask);
    return QIcon(pixmap);
}

QString without_credentials(const QByteArray &value)
{
    if (value.isEmpty())
        return QString();
    QUrl url(QString::fromLocal8Bit(value), QUrl::TolerantMode);
    return url.adjusted(QUrl::RemoveUserInfo).toString();
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    log("[INFO] Main Window ::Constructor");
    m_tab_widget = new TabWidget(this);

    Settings settings(QString{});
    const bool use_system_proxy = settings.get_use_system_proxy();
    log("[INFO] Main Window :: Proxy use system configuration " + flag(use_system_proxy));
    QNetworkProxyFactory::setUseSystemConfiguration(use_system_proxy);

    setMinimumWidth(1600);
    setMinimumHeight(900);
    m_window_title = QStringLiteral("OSTREL DEDIZA ") + Http_singleton::instance()->get_version();
    setWindowTitle(m_window_title);

    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tab_widget);
    setCentralWidget(central);

    m_icon_bar = new MainToolbar;
    m_icon_bar->setParent(this);
    m_icon_bar->setFixedWidth(width());
    m_icon_bar->setStyleSheet(QStringLiteral("QToolBar { background-color : #333333; \tborder: 1px solid #333333;}"));
    m_tab_widget->setCornerWidget(m_icon_bar, Qt::TopRightCorner);

    TabBar *bar = m_tab_widget->tab_bar();
    connect(bar, &TabBar::load_toolbar, this, &MainWindow::load_toolbar);
    connect(bar, &QTabBar::currentChanged, this, &MainWindow::adjustLocation);
    connect(bar, &TabBar::display_search_toolbar, this, &MainWindow::display_search_toolbar);
    connect(bar, &TabBar::tabbar_raw_download, this, &MainWindow::display_raw_download);
    connect(bar, &TabBar::tabbar_kw_transcode, this, &MainWindow::display_kw_transcode);
    connect(bar, &TabBar::tabbar_show_kwplayer, this, &MainWindow::display_kwplayer_new_version);
    connect(bar, &TabBar::tabbar_register_manual_favoris, this, &MainWindow::register_manual_favoris);
    connect(m_icon_bar, &MainToolbar::signalMousePressEvent, this, &MainWindow::catch_tabwidget_mousepressevent);
    connect(this, &MainWindow::set_search_text, bar, &TabBar::get_search_text);
    connect(this, &MainWindow::set_search_next_text, bar, &TabBar::get_search_next_text);
    connect(this, &MainWindow::set_search_previous_text, bar, &TabBar::get_search_previous_text);
    connect(bar, &TabBar::tabbar_send_kwlog, this, &MainWindow::send_kwlog);
    connect(bar, &TabBar::tabbar_analyse_tab, this, &MainWindow::analyse_current_tab);
    connect(this, &MainWindow::event_window_move, m_tab_widget, &TabWidget::event_window_move);
    connect(this, &MainWindow::event_window_move_finished, m_tab_widget, &TabWidget::event_window_move_finished);
    connect(this, &MainWindow::event_window_resize_finished, m_tab_widget, &TabWidget::event_window_resize_finished);
    connect(this, &MainWindow::event_window_resize, m_tab_widget, &TabWidget::event_window_resize);
    connect(this, &MainWindow::event_window_activate, m_tab_widget, &TabWidget::event_window_activate);
    connect(this, &MainWindow::event_window_deactivate, m_tab_widget, &TabWidget::event_window_deactivate);
    connect(this, &MainWindow::event_window_hide, m_tab_widget, &TabWidget::event_window_hide);
    connect(this, &MainWindow::event_window_show, m_tab_widget, &TabWidget::event_window_show);
    connect(this, &MainWindow::event_show_url, m_tab_widget, &TabWidget::event_show_url);
    connect(this, &MainWindow::event_window_unload_video_plugins, m_tab_widget,
            &TabWidget::event_window_unload_video_plugins);
    log("[INFO] Main Window ::Constructor DONE");

    m_resize_timer = new QTimer;
    m_resize_timer->setSingleShot(true);
    connect(m_resize_timer, &QTimer::timeout, this, &MainWindow::event_window_resize_finished);
    m_move_timer = new QTimer;
    m_move_timer->setSingleShot(true);
    connect(m_move_timer, &QTimer::timeout, this, &MainWindow::move_security);

    installEventFilter(this);
    setAttribute(Qt::WA_MouseTracking);
}

MainWindow::~MainWindow()
{
    delete m_resize_timer;
    delete m_move_timer;
    if (m_connection_page && !m_connection_page->parent())
        delete m_connection_page;
}

MainConnectionWidget *MainWindow::connection_page() const
{
    return m_connection_page;
}

WebView *MainWindow::current_web_view() const
{
    return m_tab_widget ? m_tab_widget->currentWebView() : nullptr;
}

// ---- window events -----------------------------------------------------------------

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::NonClientAreaMouseButtonRelease:
        if (m_resize_timer->isActive())
            m_resize_timer->stop();
        emit event_window_activate();
        if (m_resizing) {
            log("[INFO] Main Window :: event filter :: resizing finished");
            m_resizing = false;
            emit event_window_resize_finished();
        }
        if (m_moving) {
            log("[INFO] Main Window :: event filter :: move finished");
            m_moving = false;
            if (m_move_timer->isActive())
                m_move_timer->stop();
            emit event_window_move_finished();
        }
        break;
    case QEvent::Show:
        log("[INFO] Main Window :: event filter :: Show");
        if (!isMinimized())
            emit event_window_activate();
        break;
    case QEvent::Hide:
        log("[INFO] Main Window :: event filter :: Hide");
        emit event_window_hide();
        break;
    case QEvent::WindowDeactivate:
        emit event_window_deactivate();
        break;
    case QEvent::WindowActivate:
        if (m_moving) {
            log("[INFO] Main Window :: event filter :: Window Activate during move :: move finished");
            m_moving = false;
            if (m_move_timer->isActive())
                m_move_timer->stop();
            emit event_window_move_finished();
        }
        log("[INFO] Main Window :: event filter :: Window Activate with no move");
        if (m_resizing) {
            log("[INFO] Main Window :: event filter :: Window Activate :: resizing finished");
            m_resizing = false;
        }
        emit event_window_activate();
        break;
    case QEvent::Move: {
        const QPoint position = mapToGlobal(contentsRect().topLeft());
        if (m_last_position.isNull())
            m_last_position = position;
        emit event_window_move(m_last_position, position);
        m_moving = true;
        m_last_position = position;
        m_move_timer->start(kSettleMs);
        break;
    }
    case QEvent::WindowStateChange: {
        const Qt::WindowStates state = windowState();
        if (state == Qt::WindowMaximized || state == Qt::WindowNoState) {
            log("[INFO] Main Window :: event filter :: Window Maximized");
            emit event_window_activate();
            if (m_resize_timer->isActive())
                m_resize_timer->stop();
            if (state == Qt::WindowMaximized || isActiveWindow())
                m_resize_timer->start();
            m_resizing = false;
        }
        break;
    }
    case QEvent::MouseButtonRelease:
        log("[INFO] Main Window :: event filter ::  MouseButtonRelease");
        if (static_cast<QMouseEvent *>(event)->button() == Qt::MiddleButton)
            log("[INFO] Main Window :: event filter :: MidButton pressed");
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    m_resizing = true;
    emit event_window_resize(event);
    m_resize_timer->start(kSettleMs);
    if (m_connection_page && m_tab_widget && m_tab_widget->currentIndex() == 0)
        m_connection_page->set_available_size(size());
}

void MainWindow::move_security()
{
    log("[INFO] Main Window :: move security");
    if (m_moving) {
        log("[INFO] Main Window :: move security :: set move finished");
        m_moving = false;
        if (m_move_timer->isActive())
            m_move_timer->stop();
        emit event_window_move_finished();
    }
    emit event_window_activate();
}

void MainWindow::resizing_done()
{
    log("[INFO] Main Window :: resizing done");
    emit event_window_activate();
    if (m_resizing) {
        log("[INFO] Main Window :: resizing done :: resizing finished");
        m_resizing = false;
    }
    m_moving = false;
    if (m_move_timer->isActive())
        m_move_timer->stop();
}

void MainWindow::catch_tabwidget_mousepressevent(QMouseEvent *event)
{
    log("[INFO] Main Window :: catch tabwidget mouse press event");
    if (event->button() != Qt::RightButton)
        return;
    QAction *action = m_icon_bar->actionAt(event->position().toPoint());
    if (action && action == m_bandeau_action) {
        log("[INFO] Main Window :: catch tabwidget mouse press event :: display bandeau configuration");
        on_action_bandeau_config_triggered();
    }
}

void MainWindow::slotDownloadManager()
{
    log("[INFO] Main Window :: slotDownloadManager :: not available in this build");
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    log("[INFO] Main Window :: closeEvent");
    if (QWidget *downloads = m_tab_widget ? m_tab_widget->download_tab() : nullptr) {
        bool may_close = true;
        QMetaObject::invokeMethod(downloads, "confirm_close", Q_RETURN_ARG(bool, may_close), Q_ARG(QWidget *, this));
        if (!may_close) {
            event->ignore();
            return;
        }
        log("[INFO] Main Window :: YES to CANCEL DOWNLOAD");
    }
    log("[INFO] Main Window :: closeEvent :: quit");
    if (m_workspace) {
        delete m_workspace;
        m_workspace = nullptr;
    }
    const QRect g = geometry();
    Settings settings(QString{});
    settings.set_window_geometry(g.x(), g.y(), g.width(), g.height(), isMaximized());
    log(QStringLiteral("[INFO] Main Window :: closeEvent :: register geometry :: %1x%2x%3x%4x%5")
            .arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height()).arg(flag(isMaximized())));
    event->accept();
    if (m_tab_widget) {
        for (int i = 0; i < m_tab_widget->count(); ++i) {
            if (WebView *view = m_tab_widget->web_view_at(i)) {
                log("[INFO] Main Window :: closeEvent :: unload plugins in view " + QString::number(i));
                view->unload_all_plugins();
            }
        }
        log("[INFO] Main Window :: closeEvent :: close all tabs");
        m_tab_widget->closeAllTabs();
        log("[INFO] Main Window :: closeEvent :: delete tabs container");
        // The tab widget's last signals (tabs leaving while it goes) must not
        // reach a window that is going too.
        m_tab_widget->tab_bar()->disconnect(this);
        m_tab_widget->disconnect(this);
        for (int i = 0; i < m_tab_widget->count(); ++i)
            if (QWidget *page = m_tab_widget->widget(i))
                page->disconnect(this);
        // Now, not later: the pages and their profiles must be gone before the
        // web engine shuts down with the event loop.
        TabWidget *tabs = m_tab_widget;
        m_tab_widget = nullptr;
        delete tabs;
    }
    log("[INFO] Main Window :: closeEvent :: delete ");
    deleteLater();
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Downloads left unfinished by the previous run are resumed once per
    // process, at the first show; the download journal joins with downloads.
    BrowserApplication *app = BrowserApplication::instance();
    if (app && !app->downloads_resumed)
        app->downloads_resumed = true;
}

// ---- connection and location ---------------------------------------------------------

void MainWindow::setConnection(bool autoConnect)
{
    log("[INFO] Main Window :: set Connection");
    remove_navigation_toolbar();
    m_connection_page = new MainConnectionWidget(geometry().width(), geometry().height());
    m_connection_container = new QWidget(this);
    m_connection_layout = new QHBoxLayout(m_connection_container);
    m_connection_layout->setSpacing(0);
    m_connection_layout->setContentsMargins(0, 0, 0, 0);
    m_connection_layout->addWidget(m_connection_page);
    m_connection_container->setAcceptDrops(true);
    m_connection_container->setStyleSheet(QStringLiteral("background:#1B1B1B"));

    connect(m_tab_widget->tab_bar(), &TabBar::tabbar_show_hidden_textbox, m_connection_page,
            &MainConnectionWidget::display_hidden_textbox);
    connect(m_connection_page, qOverload<QString, QString, bool>(&MainConnectionWidget::connection), this,
            qOverload<QString, QString, bool>(&MainWindow::connection));
    connect(m_connection_page, qOverload<QString, QString, bool, QString, bool>(&MainConnectionWidget::connection), this,
            qOverload<QString, QString, bool, QString, bool>(&MainWindow::connection));
    connect(m_connection_page, &MainConnectionWidget::beginConnect, m_tab_widget, [this] {
        QMetaObject::invokeMethod(m_tab_widget, "loginLoadStarted");
    });
    connect(m_connection_page, &MainConnectionWidget::stopConnect, m_tab_widget, &TabWidget::loginLoadFinished);
    connect(this, &MainWindow::reload_favoris, m_connection_page, &MainConnectionWidget::reloadFavoris);

    m_tab_widget->addTab(m_connection_container, QString());
    m_tab_widget->createFalseView(false, QString(), false, false, QString(), false);
    m_connection_page_shown = true;
    log("[INFO] Main Window :: Connection Screen displayed");
    if (autoConnect)
        m_connection_page->auto_connect_favoris();
}

void MainWindow::connection(QString url_server, QString url_connection, bool is_vpn, QString vpn_domain,
                            bool app_protection)
{
    log("[INFO] Main Window :: connection :: url server     " + url_for_log(url_server));
    log("[INFO] Main Window :: connection :: url connection " + url_for_log(url_connection));
    log("[INFO] Main Window :: connection :: app protection  " + flag(app_protection));
    // The tab always starts with protection off, whatever the test reported.
    setBrowser(url_server, url_connection, is_vpn, vpn_domain, false);
    m_tab_widget->loginLoadFinished();
}

void MainWindow::connection(QString url_server, QString url_connection, bool is_vpn, QString vpn_domain)
{
    connection(url_server, url_connection, is_vpn, vpn_domain, false);
}

void MainWindow::connection(QString url_server, QString url_connection, bool is_vpn)
{
    connection(url_server, url_connection, is_vpn, QString(), false);
}

void MainWindow::setBrowser(QString url_server, QString url_connection, bool is_vpn, QString vpn_domain,
                            bool app_protection)
{
    m_connection_page_shown = false;
    log("[INFO] Main Window :: setBrowser :: url server         " + url_for_log(url_server));
    log("[INFO] Main Window :: setBrowser :: url connection     " + url_for_log(url_connection));
    log("[INFO] Main Window :: setBrowser :: is vpn              " + flag(is_vpn));
    log("[INFO] Main Window :: setBrowser :: app protection      " + flag(app_protection));
    WebView *view = m_tab_widget->createTab(false, QString(), false, is_vpn, vpn_domain, app_protection);
    view->load(QUrl(url_connection, QUrl::TolerantMode));
    connect(view, &QWebEngineView::loadFinished, this, &MainWindow::adjustLocation);
    connect(view, &QWebEngineView::titleChanged, m_tab_widget, &TabWidget::view_setcurrentTitle);
    connect(view, &QWebEngineView::loadProgress, m_tab_widget, &TabWidget::view_setProgress);
    connect(view, &QWebEngineView::loadFinished, m_tab_widget, &TabWidget::view_finishLoading);
    connect(view, &QWebEngineView::loadStarted, m_tab_widget, [this, view] {
        const int index = m_tab_widget->indexOf(view);
        if (index != -1)
            m_tab_widget->setTabIcon(index, QIcon(QStringLiteral(":/imgs/SVG/loading.svg")));
        log("[INFO] Tab view :: WebView Load Started");
    });
    connect(view, &QWebEngineView::loadFinished, m_tab_widget, [this, view] {
        const int index = m_tab_widget->indexOf(view);
        if (index == -1)
            return;
        log("[INFO] Tab view :: webViewIconChanged :: " + url_for_log(view->url()));
        if (view->has_analyse_tool())
            m_tab_widget->setTabIcon(index, QIcon(QStringLiteral(":/imgs/icones_bandeau/record.svg")));
        else if (view->url().toString().contains(QLatin1String("https")))
            m_tab_widget->setTabIcon(index, QIcon(QStringLiteral(":/imgs/lock-solid-black.png")));
        else
            m_tab_widget->setTabIcon(index, BrowserApplication::instance()->icon());
    });
    setUnifiedTitleAndToolBarOnMac(true);
}

void MainWindow::setBrowser(QString url_server, QString url_connection, bool is_vpn, QString vpn_domain)
{
    setBrowser(url_server, url_connection, is_vpn, vpn_domain, false);
}

void MainWindow::setBrowser(QString url_server, QString url_connection, bool is_vpn)
{
    setBrowser(url_server, url_connection, is_vpn, QString(), false);
}

bool MainWindow::is_special_tab(int index) const
{
    const QString text = m_tab_widget->tabText(index);
    return text.contains(QLatin1String("TELECHARGEMENTS")) || text.contains(QLatin1String("KWPLAYER"))
           || text.contains(QLatin1String("TRANSMISSION"));
}

QString MainWindow::location_text(const QUrl &url)
{
    return url.adjusted(QUrl::RemoveScheme | QUrl::RemoveAuthority).toString();
}

QUrl MainWindow::location_target(const QUrl &current, const QString &typed)
{
    const QString base = current.adjusted(QUrl::RemovePath | QUrl::RemoveQuery).toString();
    QUrl target;
    if (!typed.isEmpty() && typed.contains(QLatin1String("chrome://")))
        target = QUrl::fromUserInput(typed);
    else
        target = QUrl::fromUserInput(base + typed);
    if (target.isEmpty())
        target = QUrl::fromUserInput(base);
    return target;
}

void MainWindow::remove_navigation_toolbar()
{
    if (!m_navigation_toolbar)
        return;
    const int height = m_navigation_toolbar->height();
    if (m_location)
        m_location->deleteLater();
    m_location = nullptr;
    removeToolBar(m_navigation_toolbar);
    m_navigation_toolbar->deleteLater();
    m_navigation_toolbar = nullptr;
    emit event_show_url(false, height);
}

void MainWindow::adjustLocation()
{
    log("[INFO] Main Window :: adjustLocation");
    if (!m_tab_widget)
        return;
    const int index = m_tab_widget->currentIndex();
    if (m_connection_page && index == 0)
        m_connection_page->set_available_size(size());
    if (m_location) {
        if (WebView *view = m_tab_widget->web_view_at(index)) {
            m_location->setText(location_text(view->url()));
        } else if (index != 0 && !is_special_tab(index)) {
            m_location->clear();
        } else {
            remove_navigation_toolbar();
        }
    }
    if (Http_singleton::instance()->get_kiosk() || (index != 0 && !is_special_tab(index))) {
        on_menuAlt_triggered();
        return;
    }
    m_icon_bar->clear();
    add_shortcut_actions(false);
    m_icon_bar->addSeparator();
    add_icon(QStringLiteral("Lecteur vidéo"), QStringLiteral(":/imgs/icones_bandeau/video-player.svg"),
             &MainWindow::display_kwplayer_new_version);
    if (index == 0)
        add_icon(QStringLiteral("Scanner réseau"), QStringLiteral(":/imgs/icones_bandeau/searchengin.svg"),
                 &MainWindow::setup_kwscan);
    add_render_mode_entry();
    add_proxy_entry();
    close_search_bar();
}

void MainWindow::changeLocation()
{
    if (!m_tab_widget)
        return;
    WebView *view = m_tab_widget->currentWebView();
    const QUrl current = view ? view->url() : QUrl();
    const QString typed = m_location ? m_location->text() : QString();
    log("[INFO] Main Window :: changeLocation :: " + url_for_log(typed));
    if (!view)
        return;
    view->load(location_target(current, typed));
    view->setFocus(Qt::OtherFocusReason);
}

void MainWindow::clone_tab()
{
    m_tab_widget->cloneTabinNewWindow(-1);
}

void MainWindow::back_tab()
{
    m_tab_widget->previous_page(-1);
}

void MainWindow::setup_kwscan()
{
    log("[INFO] Main Window :: setup kwscan");
    if (m_scan_panel) {
        if (m_connection_layout)
            m_connection_layout->removeWidget(m_scan_panel);
        m_scan_panel->close();
        delete m_scan_panel;
        m_scan_panel = nullptr;
    } else if (m_connection_container) {
        m_scan_panel = new ScanWidget;
        m_scan_panel->setMinimumWidth(250);
        m_scan_panel->setMaximumWidth(250);
        connect(m_scan_panel, &ScanWidget::emit_ip, this, &MainWindow::connect_scanned_ip);
        connect(m_scan_panel, &ScanWidget::emit_close, this, &MainWindow::setup_kwscan, Qt::QueuedConnection);
        m_connection_layout->addWidget(m_scan_panel);
        m_scan_panel->setStyleSheet(QStringLiteral(
            "QWidget#container { padding: 10px; border: 1px solid #444; width: 300px; float: right; position: relative; background-color: #272727;}"
            "QPushButton              { width: 100%; background-color: #fff; padding: 3px 6px; font-size:14px;}"
            "QPushButton:hover        { background-color: #cccccc;}"
            "QPushButton#close        { width: 16px; height: 16px; background-color: #fff; border-radius: 2px; float: right; margin-bottom: 10px; }"
            "QPushButton:hover#close  { background-color: #cccccc;}"));
    }
    if (m_connection_page)
        m_connection_page->set_available_size(size());
}

void MainWindow::connection_failed(QString url_server, QString, bool)
{
    log("[WARN] Main Window :: connection failed :: " + url_for_log(url_server));
    if (m_tab_widget)
        m_tab_widget->loginLoadFinished();
    if (m_connection_page) {
        m_connection_page->show_error(QStringLiteral("Serveur injoignable, connexion impossible."));
        return;
    }
    QMessageBox box(QMessageBox::Critical, QString(), QStringLiteral("Erreur"));
    box.setInformativeText("Echec de connexion " + url_server);
    box.exec();
}

void MainWindow::connect_scanned_ip(QString address, QString port)
{
    if (address.isEmpty() || port.isEmpty() || !m_connection_page)
        return;
    m_connection_page->checkConnect("https://" + address + "/", true);
}

// ---- icon bar ---------------------------------------------------------------------

QAction *MainWindow::add_icon(const QString &text, const QString &image, void (MainWindow::*slot)())
{
    auto *action = new QAction(QIcon(image), text, this);
    connect(action, &QAction::triggered, this, slot);
    m_icon_bar->addAction(action);
    return action;
}

QString MainWindow::render_mode_entry(const QString &stored)
{
    const QString mode = stored.toLower();
    if (mode.contains(QLatin1String("opengl")))
        return QStringLiteral("OpenGL");
    if (mode.contains(QLatin1String("software")))
        return QStringLiteral("Software");
    return QStringLiteral("Automatique (système)");
}

void MainWindow::add_render_mode_entry()
{
    m_render_action = new QAction(recoloured(QStringLiteral(":/imgs/icones_bandeau/gpu-icon.svg"), "white"),
                                  QStringLiteral("Moteur de rendu web"), this);
    m_icon_bar->addAction(m_render_action);
    auto *button = qobject_cast<QToolButton *>(m_icon_bar->widgetForAction(m_render_action));
    auto *menu = new QMenu(button ? static_cast<QWidget *>(button) : this);
    auto *group = new QActionGroup(menu);
    group->setExclusive(true);
    const QString checked = render_mode_entry(Settings(QString{}).get_hardware_decoder());
    for (const char *entry : {"Automatique (système)", "OpenGL", "Software"}) {
        QAction *action = menu->addAction(QString::fromUtf8(entry));
        action->setCheckable(true);
        action->setChecked(action->text() == checked);
        group->addAction(action);
    }
    connect(group, &QActionGroup::triggered, this, [this](QAction *action) { set_hardware_decode(action->text()); });
    m_render_action->setMenu(menu);
    if (button)
        button->setPopupMode(QToolButton::InstantPopup);
}

void MainWindow::add_proxy_entry()
{
    const QString image = QStringLiteral(":/imgs/icones_bandeau/proxy.svg");
    if (QNetworkProxyFactory::usesSystemConfiguration())
        m_proxy_action = new QAction(QIcon(image), QStringLiteral("Desactiver le proxy système"), this);
    else
        m_proxy_action = new QAction(recoloured(image, "gray"), QStringLiteral("Activer le proxy système"), this);
    connect(m_proxy_action, &QAction::triggered, this, &MainWindow::set_network_proxy);
    m_icon_bar->addAction(m_proxy_action);
}

void MainWindow::add_shortcut_actions(bool)
{
    // The deployment's custom shortcut buttons join the bar with their files.
}

void MainWindow::on_menuAlt_triggered()
{
    log("[INFO] Main Window :: Display Toolbar");
    const bool kiosk = Http_singleton::instance()->get_kiosk();
    m_icon_bar->clear();
    add_icon(QStringLiteral("Retour arrière"), QStringLiteral(":/imgs/icones_bandeau/back-arrow.svg"), &MainWindow::back_tab);
    add_icon(QStringLiteral("Recherche dans la page"), QStringLiteral(":/imgs/icones_bandeau/search.svg"),
             &MainWindow::display_search_toolbar);
    add_icon(QStringLiteral("Afficher l'url"), QStringLiteral(":/imgs/icones_bandeau/link.svg"), &MainWindow::load_toolbar);
    if (!kiosk) {
        m_bandeau_action = add_icon(QStringLiteral("Bandeau (clic droit pour configurer)"),
                                    QStringLiteral(":/imgs/icones_bandeau/tab.svg"),
                                    &MainWindow::on_action_bandeau_display_triggered);
        add_icon(QStringLiteral("Gestionnaire de téléchargements"),
                 QStringLiteral(":/imgs/icones_bandeau/download-manager.svg"), &MainWindow::slotDownloadManager);
        add_icon(QStringLiteral("Gestionnaire d'archivage"), QStringLiteral(":/imgs/icones_bandeau/archive-manager.svg"),
                 &MainWindow::display_download_details);
        add_icon(QStringLiteral("Nouvelle fenêtre"), QStringLiteral(":/imgs/icones_bandeau/clone-windows.svg"),
                 &MainWindow::clone_tab);
    }
    m_favorite_action = add_icon(QStringLiteral("Enregistrer en favoris"), QStringLiteral(":/imgs/icones_bandeau/favoris.svg"),
                                 &MainWindow::check_register_favorite);
    add_shortcut_actions(true);
    m_icon_bar->addSeparator();
    if (!kiosk) {
        add_icon(QStringLiteral("Sauvegarder l'espace de travail"), QStringLiteral(":/imgs/icones_bandeau/screen_save.svg"),
                 &MainWindow::save_userworkspace);
        m_icon_bar->addSeparator();
        add_icon(QStringLiteral("Lecteur vidéo"), QStringLiteral(":/imgs/icones_bandeau/video-player.svg"),
                 &MainWindow::display_kwplayer_new_version);
    }
    add_render_mode_entry();
    if (!kiosk)
        add_proxy_entry();
}

void MainWindow::load_toolbar()
{
    if (m_location) {
        remove_navigation_toolbar();
        return;
    }
    m_location = new QLineEdit(this);
    QSizePolicy policy = m_location->sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Expanding);
    policy.setHorizontalStretch(0);
    policy.setVerticalStretch(0);
    m_location->setSizePolicy(policy);
    if (WebView *view = m_tab_widget->currentWebView())
        m_location->setText(location_text(view->url()));
    connect(m_location, &QLineEdit::returnPressed, this, &MainWindow::changeLocation);
    m_navigation_toolbar = addToolBar(tr("Navigation"));
    m_navigation_toolbar->setMovable(false);
    m_navigation_toolbar->addWidget(m_location);
    emit event_show_url(true, m_navigation_toolbar->height());
}

void MainWindow::set_hardware_decode(QString mode)
{
    log("[INFO] Main Window :: set hardware decoder :: current configuration : "
        + flag(Http_singleton::instance()->get_gpu_decode()));
    log("[INFO] Main Window :: set hardware decoder :: selected configuration : " + mode);
    Settings(QString{}).set_hardware_decoder(mode);
    if (m_render_action) {
        m_render_action->setText(QStringLiteral("Moteur de rendu web"));
        m_render_action->setIcon(recoloured(QStringLiteral(":/imgs/icones_bandeau/gpu-icon.svg"), "white"));
    }
    QMessageBox box(QMessageBox::Information, QString(), QStringLiteral("Information"));
    box.setInformativeText(QStringLiteral("Veuillez redémarrer l'application pour prendre en compte la modification"));
    box.addButton(QStringLiteral("Ok"), QMessageBox::AcceptRole);
    box.exec();
}

void MainWindow::set_network_proxy()
{
    const bool use = !QNetworkProxyFactory::usesSystemConfiguration();
    log("[INFO] Main Window :: set_network_proxy :: use system configuration : " + flag(use));
    QNetworkProxyFactory::setUseSystemConfiguration(use);
    Settings(QString{}).set_use_system_proxy(use);
    if (m_proxy_action) {
        const QString image = QStringLiteral(":/imgs/icones_bandeau/proxy.svg");
        if (use) {
            m_proxy_action->setText(QStringLiteral("Desactiver le proxy système"));
            m_proxy_action->setIcon(QIcon(image));
        } else {
            m_proxy_action->setText(QStringLiteral("Activer le proxy système"));
            m_proxy_action->setIcon(recoloured(image, "gray"));
        }
    }
    log("[INFO] Main Window :: set_network_proxy :: http_proxy : " + without_credentials(qgetenv("http_proxy")));
    log("[INFO] Main Window :: set_network_proxy :: https_proxy : " + without_credentials(qgetenv("https_proxy")));
}

void MainWindow::analyse_current_tab()
{
    log("[INFO] Main Window :: set analyse on current tab");
    if (!m_tab_widget)
        return;
    WebView *view = current_web_view();
    if (!view)
        return;
    view->set_analyse_tool();
    const int index = m_tab_widget->indexOf(view);
    if (index == -1)
        return;
    m_tab_widget->setTabIcon(index, QIcon(view->has_analyse_tool() ? QStringLiteral(":/imgs/icones_bandeau/record.svg")
                                                                   : QStringLiteral(":/imgs/lock-solid-black.png")));
}

void MainWindow::send_kwlog()
{
    log("[INFO] Main Window :: send_kwlog");
}

void MainWindow::close_search_bar()
{
    if (!m_search_field)
        return;
    for (int i = 0; i < m_tab_widget->count(); ++i)
        if (WebView *view = m_tab_widget->web_view_at(i))
            view->findText(QString());
    m_search_field->deleteLater();
    m_search_field = nullptr;
    if (m_search_toolbar) {
        removeToolBar(m_search_toolbar);
        m_search_toolbar->deleteLater();
        m_search_toolbar = nullptr;
    }
}

// ---- entries whose features join with their own subsystems ------------------------------

void MainWindow::check_register_favorite() { log("[INFO] Main Window :: check_register_favorite :: not available in this build"); }
void MainWindow::check_pin_code(QString) {}
void MainWindow::register_manual_favoris() { log("[INFO] Main Window :: register_manual_favoris"); }
void MainWindow::display_search_toolbar() { log("[INFO] Main Window :: display_search_toolbar :: not available in this build"); }
void MainWindow::search_text(QString text) { emit set_search_text(text); }
void MainWindow::search_next_text() { emit set_search_next_text(m_search_field ? m_search_field->text() : QString()); }
void MainWindow::search_previous_text() { emit set_search_previous_text(m_search_field ? m_search_field->text() : QString()); }
void MainWindow::on_action_bandeau_config_triggered() { log("[INFO] Main Window :: event bandeau configuration"); }
void MainWindow::on_action_bandeau_display_triggered() { log("[INFO] Main Window :: Event bandeau display :: not available in this build"); }
void MainWindow::bandeau_display_camera(QString url, QString key) { m_tab_widget->openCameraFromBandeau(QUrl(url), key); }
void MainWindow::display_raw_download() { log("[INFO] Main Window :: display_raw_download :: not available in this build"); }
void MainWindow::display_download_details() { log("[INFO] Main Window :: display_download_details :: not available in this build"); }
void MainWindow::display_kw_transcode() { log("[INFO] Main Window :: display_kw_transcode :: not available in this build"); }
void MainWindow::display_kwplayer() { log("[INFO] Main Window :: display_kwplayer :: not available in this build"); }
void MainWindow::display_kwplayer_new_version() { log("[INFO] Main Window :: display_kwplayer_new_version :: not available in this build"); }
void MainWindow::open_external_url() {}
void MainWindow::open_external_shortcut() {}
void MainWindow::save_userworkspace() { log("[INFO] Main Window :: save_userworkspace :: not available in this build"); }
void MainWindow::load_userworkspace() {}
