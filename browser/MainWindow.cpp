/*
 * Drives the browser's top-level window: it hosts the tab widget, rebuilds the icon bar to suit
 * the current tab and turns move, resize and activation events into signals for the tabs.
 * setConnection adds the connection page, expected at tab 0; a connection then opens a web view
 * through setBrowser, and adjustLocation brings the address field and icons in line. The address
 * field, search field, camera strip and scan panel serve as their own open flags, null meaning
 * closed. closeEvent deletes the tab widget and nulls m_tab_widget while the window still lives,
 * so slots that may run later test it.
 */
#include "browser/MainWindow.h"

#include "app/BrowserApplication.h"
#include "app/Http_singleton.h"
#include "app/Log.h"
#include "browser/WindowExposure.h"
#include "browser/WindowPlaceWrite.h"
#include "app/LogRedaction.h"
#include "app/ServerOrigin.h"
#include "browser/MainToolbar.h"
#include "browser/ScreenBoundMinimum.h"
#include "browser/TabBar.h"
#include "browser/TabWidget.h"
#include "browser/UrlForLog.h"
#include "browser/UserWorkspace_utility.h"
#include "browser/UserWorkspace.h"
#include "browser/WebView.h"
#include "app/ExternalShortcuts.h"
#include "app/ExternalUrls.h"
#include "app/Shortcut.h"
#include "canvas/BandeauConfig.h"
#include "canvas/Bandeau_display.h"
#include "downloads/Centralwidget_kwdownload.h"
#include "downloads/DownloadManager.h"
#include "downloads/DownloadMultiItems_Presentation.h"
#include "downloads/Download_presentation.h"
#include "downloads/InterruptedWork.h"
#include "downloads/KWDownload_log.h"
#include "downloads/Raw_download_presentation.h"
#include "player/KW_Player_presentation.h"
#include "qmlplayer/Centralwidget_kwplayer.h"
#include "qmlplayer/KW_Player_qmlpresentation.h"
#include "transmission_pages/CentralWidget_RODavidadiz.h"
#include "transmission_pages/KW_Transcode_presentation.h"
#include "app/ExternalPincode.h"
#include "connection/FavorisPopup.h"
#include "connection/FavorisRegister.h"
#include "connection/MainConnectionWidget.h"
#include "connection/Scan.h"
#include "connection/ScanWidget.h"
#include "settings/Settings.h"
#include "update/CrashFileChecker.h"

#include <QAction>
#include <QUrlQuery>
#include <QActionGroup>
#include <QBitmap>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QNetworkProxyFactory>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace {

// How long a move or resize must stay quiet before it counts as finished. The timers are single
// shot and restarted by each event, so moves at 0, 200 and 400 ms give one end at about 900 ms,
// not three.
constexpr int kSettleMs = 500;

QString flag(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

// Repaints a white drawing in another colour. MaskOutColor keeps the pixels that match white
// opaque and makes the rest transparent; the fill then covers everything and the mask cuts the
// shape out again. The mask has to be taken before the fill, which wipes the drawing it is read
// from. An image that cannot be loaded gives an empty icon.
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

// Prepares a proxy setting for the log: in a value written as a URL, the user name and password
// before the host are cut, while scheme, host and port stay. An unset variable arrives empty and
// gives an empty string.
QString without_credentials(const QByteArray &value)
{
    if (value.isEmpty())
        return QString();
    QUrl url(QString::fromLocal8Bit(value), QUrl::TolerantMode);
    return url.adjusted(QUrl::RemoveUserInfo).toString();
}

} // namespace

// The tab widget is made first, since the layout, the corner bar and the signal wiring all use it.
// Commands run from the tab bar to this window, while window events run the other way, to the tab
// widget. The connection page comes later, in setConnection.
MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    log("[INFO] Main Window ::Constructor");
    m_tab_widget = new TabWidget(this);

    Settings settings(QString{});
    const bool use_system_proxy = settings.get_use_system_proxy();
    log("[INFO] Main Window :: Proxy use system configuration " + flag(use_system_proxy));
    // The proxy choice applies to the whole application in Qt, so it is set here, before this
    // window has a tab that could load through it.
    QNetworkProxyFactory::setUseSystemConfiguration(use_system_proxy);

    new ScreenBoundMinimum(this, kLaidOutSize);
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
    m_icon_bar->setStyleSheet(QStringLiteral("QToolBar { background-color : #333333; \tborder: 1px solid #333333;}"));
    // setCornerWidget makes the tab widget the bar's parent, and MainToolbar::sizeHint bounds the
    // bar by its parent's width. With a tab widget 1200 pixels wide the bar asks for at most 1200
    // - 360 = 840, unless its own minimum is larger.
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
    connect(this, &MainWindow::event_window_exposure, m_tab_widget, &TabWidget::event_window_exposure);
    connect(this, &MainWindow::event_show_url, m_tab_widget, &TabWidget::event_show_url);
    connect(this, &MainWindow::event_window_unload_video_plugins, m_tab_widget,
            &TabWidget::event_window_unload_video_plugins);
    log("[INFO] Main Window ::Constructor DONE");
    CrashFileChecker::check(this);

    // Neither timer has a parent, so the destructor deletes both. The resize timer relays its
    // timeout straight to the signal, whereas the move timer goes through move_security, which
    // also resets m_moving.
    m_resize_timer = new QTimer;
    m_resize_timer->setSingleShot(true);
    connect(m_resize_timer, &QTimer::timeout, this, &MainWindow::event_window_resize_finished);
    m_move_timer = new QTimer;
    m_move_timer->setSingleShot(true);
    connect(m_move_timer, &QTimer::timeout, this, &MainWindow::move_security);
    m_place_follower = new WindowPlaceWrite::Follower(this);

    // The window filters its own events: eventFilter sees them before the normal handlers, and its
    // result from QObject::eventFilter is false, so those handlers still run.
    installEventFilter(this);
    setAttribute(Qt::WA_MouseTracking);
}

MainWindow::~MainWindow()
{
    // Strip settings (this window's and the strip's own, both children of
    // this window) say they closed from their destructor, which runs among
    // this window's children: not to anyone by then, the window is half gone.
    for (BandeauConfig *config : findChildren<BandeauConfig *>(Qt::FindDirectChildrenOnly))
        config->disconnect();
    delete m_bandeau;
    delete m_resize_timer;
    delete m_move_timer;
    // Once setConnection has placed the page in its container, Qt's parent chain owns it; deleting
    // it here as well would free it twice, hence the test on the parent.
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
    // m_moving is set by a Move and cleared by whichever comes first: a button release on the
    // frame, an activation or the settle timer through move_security. Each of them clears the flag
    // and stops the timer before emitting, so one move is reported as finished once.
    switch (event->type()) {
    // A release on the title bar or border ends the gesture at once instead of waiting for the
    // timers. The resize timer is stopped even if m_resizing is already false, so it cannot emit
    // another finish afterwards. Activation is sent before either finish signal.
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
    case QEvent::Hide:
        log(event->type() == QEvent::Show ? "[INFO] Main Window :: event filter :: Show"
                                          : "[INFO] Main Window :: event filter :: Hide");
        emit event_window_exposure();
        break;
    case QEvent::WindowDeactivate:
        emit event_window_deactivate();
        break;
    case QEvent::WindowActivate:
        // Activation can arrive with a move still pending, so the move is closed first and the
        // tabs get its finish before the activation. A pending resize loses just its flag here;
        // its timer, if still running, emits the finish.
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
        // The position is the top left of the contents in screen coordinates, not of the frame. A
        // null point stands for no earlier move, so the first one is sent with equal start and
        // end. After that each signal carries the last two positions, for example (100, 50) and
        // (110, 50) for ten pixels to the right.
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
        emit event_window_exposure();
        const Qt::WindowStates state = windowState();
        // windowState is a set of flags and is compared as a whole, so a window that is maximised
        // and minimised together does not pass. start without an argument reuses the timer's last
        // interval: kSettleMs after a resize, zero on a timer that never ran. A window back to
        // normal but not active does not start it.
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

// Each step of a drag restarts the timer, so the finish follows the last one. The connection page
// gets the new size while tab 0 is current; adjustLocation gives it again when the user comes back
// to that tab.
void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    m_resizing = true;
    emit event_window_resize(event);
    m_resize_timer->start(kSettleMs);
    if (m_connection_page && m_tab_widget && m_tab_widget->currentIndex() == 0)
        m_connection_page->set_available_size(size());
}

// Runs when no Move came for kSettleMs, which also covers a move that ends without a button
// release on the frame. The activation signal goes out even if the move was already ended
// elsewhere.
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
    // The position is in the bar's coordinates, as actionAt needs. An empty spot gives a null
    // action, and m_bandeau_action is null too in a bar built without the strip icon, so without
    // the first test the two would match.
    QAction *action = m_icon_bar->actionAt(event->position().toPoint());
    if (action && action == m_bandeau_action) {
        log("[INFO] Main Window :: catch tabwidget mouse press event :: display bandeau configuration");
        on_action_bandeau_config_triggered();
    }
}

void MainWindow::slotDownloadManager()
{
    log("[INFO] Main Window :: slotDownloadManager");
    if (DownloadManager *manager = BrowserApplication::downloadManager()) {
        manager->show();
        manager->raise();
    }
}

// Unloads the plug-ins of the web views once per window; m_cameras_stopped makes a later call,
// such as the one from closeEvent, return at once. While the downloads tab waits for an answer
// nothing is stopped and the flag stays false, since the window may yet stay open and a later call
// has to do the work.
void MainWindow::stop_cameras()
{
    if (m_cameras_stopped || !m_tab_widget)
        return;
    if (Centralwidget_kwdownload *downloads = download_host(); downloads && downloads->needs_answer())
        return;
    m_cameras_stopped = true;
    for (int i = 0; i < m_tab_widget->count(); ++i) {
        if (WebView *view = m_tab_widget->web_view_at(i)) {
            log("[INFO] Main Window :: closeEvent :: unload plugins in view " + QString::number(i));
            view->unload_all_plugins();
        }
    }
}

// Once the close is accepted the order is fixed: cameras, workspace saver, window place, download
// records, camera strip, then the tabs. The window itself goes last, through deleteLater, because
// this handler is still running in it.
void MainWindow::closeEvent(QCloseEvent *event)
{
    log("[INFO] Main Window :: closeEvent");
    // The downloads tab asks once, for the window, without a loop of its
    // own: the close waits for the answer, and is made again on "Oui" (the
    // rows stopped, the journal emptied, so the tab closes below without
    // asking again). A quit signal (logout, kill) cannot wait for an
    // answer: the active downloads stay in their journal and resume at the
    // next start.
    if (Centralwidget_kwdownload *downloads = download_host()) {
        if (!downloads->close_page(this)) {
            event->ignore();
            // The connection ends after one answer. If it stayed, each refused close would leave
            // another behind and a later yes would call close several times.
            connect(downloads, &Centralwidget_kwdownload::answered, this, [this](bool cancel) {
                // Closed meanwhile (by the quit that asked the same
                // question): its tabs are gone already.
                if (cancel && m_tab_widget)
                    close();
            }, Qt::SingleShotConnection);
            return;
        }
    }
    log("[INFO] Main Window :: closeEvent :: quit");
    event->accept();
    // The cameras' stops first: they share the quit's short deadline, which
    // the disk (the window's place, the downloads journal, on an SD card or
    // a busy disk) must not spend.
    stop_cameras();
    if (m_workspace) {
        m_workspace->deleteLater();
        m_workspace = nullptr;
    }
    // Its place now, not once it would have settled.
    m_place_follower->stop();
    const QRect g = geometry();
    WindowPlaceWrite::start(g, isMaximized());
    log(QStringLiteral("[INFO] Main Window :: closeEvent :: register geometry :: %1x%2x%3x%4x%5")
            .arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height()).arg(flag(isMaximized())));
    KWDownload_log::clear_finished();
    // A manager never opened has no list to clear: none is built at a quit.
    if (DownloadManager *manager = BrowserApplication::existingDownloadManager())
        manager->clear_saved_downloads();
    if (m_bandeau) {
        // Disconnected before it is deleted, so that a bandeau_closed sent while the strip goes
        // cannot reach bandeau_closed_and_restart and open a new strip in a closing window.
        m_bandeau->disconnect(this);
        m_bandeau->deleteLater();
        m_bandeau = nullptr;
    }
    if (m_tab_widget) {
        // The tab widget's last signals (tabs leaving while it goes) must not
        // reach a window that is going too.
        m_tab_widget->tab_bar()->disconnect(this);
        m_tab_widget->disconnect(this);
        // The pages are cut off one by one as well, since the window also listens to them
        // directly, for example to loadFinished in setBrowser.
        for (int i = 0; i < m_tab_widget->count(); ++i)
            if (QWidget *page = m_tab_widget->widget(i))
                page->disconnect(this);
        log("[INFO] Main Window :: closeEvent :: close all tabs");
        m_tab_widget->close_tabs_of_closing_window();
        log("[INFO] Main Window :: closeEvent :: delete tabs container");
        // Now, not later: the pages and their profiles must be gone before the
        // web engine shuts down with the event loop.
        TabWidget *tabs = m_tab_widget;
        // Nulled before the delete: slots of this window that run while the pages are destroyed
        // then find no tab widget and return, instead of using one that is half gone.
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
    // process, at the first show.
    BrowserApplication *app = BrowserApplication::instance();
    if (!app || app->downloads_resumed)
        return;
    // Set before the work starts, as a show event raised during it would otherwise begin a second
    // resume. The flag lives on the application, so further windows skip this too.
    app->downloads_resumed = true;
    resume_pending_downloads();
}

// Puts the pending files into one row of the downloads tab. InterruptedWork::tell runs even when
// no file is pending. The row takes the archive path of the first entry, so an empty list has to
// be ruled out before it is built.
void MainWindow::resume_pending_downloads()
{
    InterruptedWork::tell(this);
    const QList<DownloadFileEntry> pending = KWDownload_log::pending_files();
    if (pending.isEmpty())
        return;
    qint64 total = 0;
    for (const DownloadFileEntry &entry : pending) {
        bool ok = false;
        const qint64 size = entry.file_size().toLongLong(&ok, 10);
        // Sizes are stored as text. One that does not parse, or is zero or negative, adds nothing:
        // 1000, an empty text and -1 sum to 1000. With no usable size the total stays 0 and the
        // row is not given one.
        if (ok && size > 0)
            total += size;
    }
    // Told, not asked: the downloads resume at once, also after a restart
    // nobody watches (power cut, crash).
    auto *box = new QMessageBox(QMessageBox::Information, QString(), QStringLiteral("Téléchargements détectés"),
                                QMessageBox::NoButton, this);
    box->setInformativeText(QStringLiteral("Reprise automatique des téléchargements"));
    box->addButton(QStringLiteral("Ok"), QMessageBox::AcceptRole);
    box->setAttribute(Qt::WA_DeleteOnClose);
    open_over_window(box);
    auto *row = new DownloadMultiItems_Presentation(pending, pending.first().archive_path());
    row->setType(QStringLiteral("multi"));
    if (total > 0) {
        log("[INFO] Main Window :: set full datasize " + QString::number(total));
        row->set_total_size(total);
    }
    display_download_details(row);
}

// ---- connection and location ---------------------------------------------------------

void MainWindow::setConnection(bool autoConnect)
{
    // The page sits in a container with a horizontal layout so that setup_kwscan can later put the
    // scan panel beside it. An open address bar is removed first, since this tab has no address to
    // show.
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
    // With the tab widget as context object, the link ends with it. loginLoadStarted is called by
    // name, so it has to stay a slot or an invokable method of TabWidget: after a renaming the
    // call would fail at run time, not at compile time.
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

// The form with five arguments does the work; the shorter ones fill in an empty domain and no
// protection. The login progress is ended after the new tab has been created.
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

// Opens the server's page in a new tab and ties the view's signals to that tab. What is loaded is
// url_connection; url_server goes no further than the log.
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
        // The index is looked up when the signal fires, as tabs can move or close meanwhile; one
        // captured at creation could put the icon on another tab.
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
        // The first match decides: a view with the analyse tool keeps its record icon whatever its
        // address, so a reload does not hide it.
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

// Recognises tool tabs by their label, so these words have to match the labels given in
// create_download_tab, display_kw_transcode and the two player methods. A part is enough:
// TRANSMISSION matches TRANSMISSION VIDEO. An index without a tab has an empty label and gives
// false.
bool MainWindow::is_special_tab(int index) const
{
    const QString text = m_tab_widget->tabText(index);
    return text.contains(QLatin1String("TELECHARGEMENTS")) || text.contains(QLatin1String("KWPLAYER"))
           || text.contains(QLatin1String("TRANSMISSION"));
}

// Path, query and fragment remain: a page at /a?b=1 on port 8443 shows as /a?b=1. location_target
// puts the server part back in front of what the user typed.
QString MainWindow::location_text(const QUrl &url)
{
    // The field is on screen: a session id in the address is not shown.
    return LogRedaction::redact_shown_text(url.adjusted(QUrl::RemoveScheme | QUrl::RemoveAuthority).toString());
}

// Turns the field's text into a full URL relative to the current page: with a page on port 8443 of
// a host, typing /b gives /b on the same scheme, host and port. An empty result is a refusal,
// which changeLocation handles.
QUrl MainWindow::location_target(const QUrl &current, const QString &typed)
{
    // A masked value stands for the page's own: the field as shown reloads
    // the page; an edited one gets the page's values back by name. A mask
    // that stands for nothing the page has is never loaded as it is.
    if (typed.contains(QLatin1String(LogRedaction::kMask))) {
        // Comparing with location_text of the same URL tells an untouched field from an edited
        // one. Returning current itself also keeps the real values that the field shows masked.
        if (typed == location_text(current))
            return current;
        QUrl edited = QUrl::fromUserInput(current.adjusted(QUrl::RemovePath | QUrl::RemoveQuery).toString() + typed);
        // The page's values go back to the page's origin only: an edit that
        // reads as another host ("@host/...", ":port/...") never gets them.
        if (edited.scheme() != current.scheme() || edited.host() != current.host()
            || edited.port() != current.port() || edited.userInfo() != current.userInfo())
            return QUrl();
        const QUrlQuery page(current);
        QUrlQuery query(edited);
        QList<QPair<QString, QString>> items = query.queryItems(QUrl::FullyEncoded);
        // With a page at ?sid=abc&x=1 and a field that has sid masked and x=2, the result is
        // ?sid=abc&x=2. A masked name the page lacks ends in an empty URL. Names and values stay
        // fully encoded on both sides, so an encoded & inside a value does not split it.
        for (auto &item : items) {
            if (item.second != QLatin1String(LogRedaction::kMask))
                continue;
            if (!page.hasQueryItem(item.first))
                return QUrl();
            item.second = page.queryItemValue(item.first, QUrl::FullyEncoded);
        }
        query.setQueryItems(items);
        edited.setQuery(query);
        // A mask can also sit in the path or within a longer value, where nothing was put back.
        // Both spellings are searched, since percent encoding could change the mask's own
        // characters.
        if (edited.toString(QUrl::FullyEncoded).contains(QLatin1String(LogRedaction::kMask))
            || edited.toString().contains(QLatin1String(LogRedaction::kMask)))
            return QUrl();
        return edited;
    }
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
    // The height is read while the bar still exists, because event_show_url passes it on to the
    // tabs. m_location turning null is what load_toolbar reads as closed.
    const int height = m_navigation_toolbar->height();
    if (m_location)
        m_location->deleteLater();
    m_location = nullptr;
    removeToolBar(m_navigation_toolbar);
    m_navigation_toolbar->deleteLater();
    m_navigation_toolbar = nullptr;
    emit event_show_url(false, height);
}

// Runs after a tab change or a finished load. A web tab refreshes the address field, another
// ordinary tab empties it, and tab 0 and the tool tabs remove the whole bar. The icon bar is then
// rebuilt: in full by on_menuAlt_triggered for kiosk mode or an ordinary tab, otherwise in the
// short form below.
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
    clear_icon_bar();
    add_shortcut_actions(false);
    m_icon_bar->addSeparator();
    add_icon(QStringLiteral("Lecteur vidéo"), QStringLiteral(":/imgs/icones_bandeau/video-player.svg"),
             &MainWindow::display_kwplayer_new_version);
    if (index == 0)
        add_icon(QStringLiteral("Scanner réseau"), QStringLiteral(":/imgs/icones_bandeau/searchengin.svg"),
                 &MainWindow::setup_kwscan);
    add_render_mode_entry();
    add_proxy_entry();
    // Reached for tab 0 and the tool tabs outside kiosk mode; an ordinary tab returned earlier and
    // keeps its search bar open.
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
    const QUrl target = location_target(current, typed);
    // An empty target means location_target refused a mask: the field goes back to the page's own
    // text and nothing is loaded.
    if (target.isEmpty()) {
        log("[WARN] Main Window :: changeLocation :: a masked value stands only for this page's own, on its own server: not loaded");
        if (m_location)
            m_location->setText(location_text(current));
        return;
    }
    view->load(target);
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

// A toggle: one call opens the scan panel beside the connection page, the next closes it. The page
// is told the window size again in both cases, because the panel takes 250 pixels of the same row.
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
        // Queued, since the slot deletes the panel at once: a direct call would destroy the sender
        // while it is still emitting.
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
    // The server as scheme, host and port: a link opened from a page may carry
    // user info or a query, which a box the user screenshots never shows.
    const ServerOrigin origin = ServerOrigin::fromText(url_server);
    box.setInformativeText("Echec de connexion "
                           + (origin.isValid() ? origin.toString() : LogRedaction::redact_user_text(url_server)));
    box.exec();
}

void MainWindow::connect_scanned_ip(QString address, QString port)
{
    if (address.isEmpty() || port.isEmpty() || !m_connection_page)
        return;
    m_connection_page->connect_address("https://" + address + "/", true);
}

// ---- icon bar ---------------------------------------------------------------------

// The bar is rebuilt at every tab change: the window owns the actions it
// made, so they and their menus go with the bar's contents.
void MainWindow::clear_icon_bar()
{
    // Copied before clear, which takes the actions out of the bar and would leave no list of what
    // to delete. The member pointers are nulled because the deletion below would leave them
    // dangling, and other methods test them.
    const QList<QAction *> old = m_icon_bar->actions();
    m_icon_bar->clear();
    m_bandeau_action = nullptr;
    m_favorite_action = nullptr;
    m_render_action = nullptr;
    m_proxy_action = nullptr;
    m_links_action = nullptr;
    for (QAction *action : old) {
        // An action with another parent is not the window's to delete. The links menu is a child
        // of the window and goes here; the render mode menu normally hangs on its tool button and
        // goes with that.
        if (action->parent() != this)
            continue;
        if (QMenu *menu = action->menu<QMenu *>(); menu && menu->parent() == this)
            menu->deleteLater();
        action->deleteLater();
    }
}

// The slot type takes no argument: this drops the checked flag of triggered and, for an overloaded
// name such as display_download_details, picks the version without parameters. The window as
// parent is how clear_icon_bar recognises the action later.
QAction *MainWindow::add_icon(const QString &text, const QString &image, void (MainWindow::*slot)())
{
    auto *action = new QAction(QIcon(image), text, this);
    connect(action, &QAction::triggered, this, slot);
    m_icon_bar->addAction(action);
    return action;
}

// Maps the stored text to one of the three menu labels, ignoring case and accepting a part:
// SOFTWARE gives Software. A text naming both engines counts as OpenGL, which is tested first.
// Anything else, empty text included, is the automatic mode.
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
    // The tool button exists once the action is in the bar, so it is fetched after addAction. As
    // the menu's parent it ties the menu to this build of the bar; the window stands in when there
    // is no button.
    auto *button = qobject_cast<QToolButton *>(m_icon_bar->widgetForAction(m_render_action));
    auto *menu = new QMenu(button ? static_cast<QWidget *>(button) : this);
    auto *group = new QActionGroup(menu);
    group->setExclusive(true);
    const QString checked = render_mode_entry(Settings(QString{}).get_hardware_decoder());
    // These labels have to equal the results of render_mode_entry letter for letter, or no entry
    // is ticked.
    for (const char *entry : {"Automatique (système)", "OpenGL", "Software"}) {
        QAction *action = menu->addAction(QString::fromUtf8(entry));
        action->setCheckable(true);
        action->setChecked(action->text() == checked);
        group->addAction(action);
    }
    // triggered comes from a user's choice and not from the setChecked above, so building the menu
    // stores no setting and shows no restart message.
    connect(group, &QActionGroup::triggered, this, [this](QAction *action) { set_hardware_decode(action->text()); });
    m_render_action->setMenu(menu);
    if (button)
        button->setPopupMode(QToolButton::InstantPopup);
}

// The label names what a press will do, while the icon shows the present state, grey when the
// system proxy is off. set_network_proxy repeats the same pairs when it flips the setting, so a
// new text or image belongs in both.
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

// The action's text is the shortcut's name, and it is the key by which open_external_shortcut
// finds the entry again. With no shortcuts the separator is left out as well.
void MainWindow::add_shortcut_actions(bool with_separator)
{
    ExternalShortcuts shortcuts;
    const QList<Shortcut *> list = shortcuts.get_shortcuts();
    if (list.isEmpty())
        return;
    if (with_separator)
        m_icon_bar->addSeparator();
    for (const Shortcut *shortcut : list) {
        log("[INFO] Main Window :: custom shortcut :: " + shortcut->get_icon() + " : " + shortcut->get_name() + " : "
            + url_for_log(shortcut->get_url()) + " : " + shortcut->get_type() + " : " + shortcut->get_software());
        auto *action = new QAction(QIcon(shortcut->get_icon()), shortcut->get_name(), this);
        m_icon_bar->addAction(action);
        connect(action, &QAction::triggered, this, &MainWindow::open_external_shortcut);
    }
}

// Adds a menu of the external links, or nothing when there are none. The window is the menu's
// parent so that clear_icon_bar deletes it. Each entry's text is the address itself, which
// open_external_url reads back.
void MainWindow::add_links_menu()
{
    m_links_action = nullptr;
    ExternalUrls urls;
    const QStringList *links = urls.links();
    if (!links || links->isEmpty())
        return;
    auto *menu = new QMenu(this);
    for (const QString &link : *links) {
        QAction *entry = menu->addAction(QIcon(QStringLiteral(":/imgs/icones_bandeau/hyperlink.svg")), link);
        connect(entry, &QAction::triggered, this, &MainWindow::open_external_url);
    }
    m_links_action = new QAction(QIcon(QStringLiteral(":/imgs/more.png")), QStringLiteral("Liens externes"), this);
    m_links_action->setMenu(menu);
    m_icon_bar->addAction(m_links_action);
    if (auto *button = qobject_cast<QToolButton *>(m_icon_bar->widgetForAction(m_links_action))) {
        // In this mode the arrow opens the menu and the rest of the button triggers the action;
        // linking triggered to showMenu makes both open it.
        button->setPopupMode(QToolButton::MenuButtonPopup);
        connect(m_links_action, &QAction::triggered, button, &QToolButton::showMenu);
    }
}

// Builds the full bar. Kiosk mode leaves out the strip, the two download entries, the new window,
// saving the workspace, the player and the proxy; back, search, address, favourite, links,
// shortcuts and render mode stay.
void MainWindow::on_menuAlt_triggered()
{
    log("[INFO] Main Window :: Display Toolbar");
    const bool kiosk = Http_singleton::instance()->get_kiosk();
    clear_icon_bar();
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
    add_links_menu();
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

// A toggle keyed on m_location. The field starts with the current page's text, or blank on a tab
// without a page. The signal carries the bar's height to the tabs, as remove_navigation_toolbar
// does when it goes.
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

// The choice is stored and nothing running changes, hence the message asking for a restart. What
// is saved is the menu label, for example Software, a text that render_mode_entry recognises.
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
    // Told, not asked, and without a nested loop: a quit or the window's
    // close meanwhile takes the box with the window.
    auto *box = new QMessageBox(QMessageBox::Information, QString(), QStringLiteral("Information"),
                                QMessageBox::NoButton, this);
    box->setInformativeText(QStringLiteral("Veuillez redémarrer l'application pour prendre en compte la modification"));
    box->addButton(QStringLiteral("Ok"), QMessageBox::AcceptRole);
    box->setAttribute(Qt::WA_DeleteOnClose);
    open_over_window(box);
}

// Flips the setting for the running application and stores it for the constructor to apply at the
// next start. The bar is not rebuilt, so the existing action is relabelled in place;
// m_proxy_action is null in a bar without that entry.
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
    // The view is asked for its state after the call, so the icon follows what was really set. A
    // view that is not in the tab widget has no index and gets no icon.
    const int index = m_tab_widget->indexOf(view);
    if (index == -1)
        return;
    m_tab_widget->setTabIcon(index, QIcon(view->has_analyse_tool() ? QStringLiteral(":/imgs/icones_bandeau/record.svg")
                                                                   : QStringLiteral(":/imgs/lock-solid-black.png")));
}

void MainWindow::send_kwlog()
{
    log("[INFO] Main Window :: send_kwlog");
    CrashFileChecker::open_reporter(QString(), QString(), this);
}

void MainWindow::close_search_bar()
{
    // Searching for an empty text clears the highlights. It is done in every web view, not just
    // the current one, since the user may have changed tabs while the bar was open.
    if (!m_search_field)
        return;
    // The tabs are gone once the window has closed.
    for (int i = 0; m_tab_widget && i < m_tab_widget->count(); ++i)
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

// ---- favourite registration ------------------------------------------------------------

void MainWindow::check_register_favorite()
{
    // Without a configured code the favourite is registered at once. Otherwise the dialog hands
    // the typed text to check_pin_code; textValueSelected is not emitted on cancel, so nothing is
    // registered then.
    ExternalPincode pin;
    if (pin.pincode.isEmpty()) {
        log("[INFO] Main Window :: check_register_favorite  : no pin code");
        register_favorite();
        return;
    }
    QInputDialog dialog(nullptr);
    dialog.setWindowTitle(QStringLiteral("Message de securité."));
    dialog.setLabelText(QStringLiteral("Entrez le code pour confirmer l'ajout d'un favoris."));
    dialog.setTextEchoMode(QLineEdit::Password);
    dialog.setTextValue(QString());
    connect(&dialog, &QInputDialog::textValueSelected, this, &MainWindow::check_pin_code);
    dialog.exec();
}

void MainWindow::check_pin_code(QString code)
{
    ExternalPincode pin;
    if (pin.pincode.isEmpty())
        return;
    if (code == pin.pincode) {
        register_favorite();
        return;
    }
    log("[INFO] Main Window :: check_pin_code :: pin code NOT VALID");
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Erreur"),
                    QStringLiteral("Code PIN incorrect. Veuillez contacter votre administrateur."), QMessageBox::Ok);
    box.exec();
}

void MainWindow::register_favorite()
{
    WebView *view = current_web_view();
    if (!view)
        return;
    // The script's result arrives after this method has returned. The guarded pointer turns null
    // if the window is deleted meanwhile, and the result is then dropped.
    QPointer<MainWindow> self(this);
    // Pages without it are usual: no ReferenceError in their console.
    view->page()->runJavaScript(QStringLiteral("typeof kwuserjsondata !== 'undefined' ? kwuserjsondata : null"),
                                [self](const QVariant &result) {
        if (self)
            self->register_favorite_callback(result);
    });
}

// Chooses how the favourite logs in by what is known: first the login and password text from the
// page's JSON, then the view's automatic key with its login, and last neither. A null result or
// text that is no JSON object gives empty strings and so falls through to the later choices.
void MainWindow::register_favorite_callback(const QVariant &result)
{
    const QString json = result.toString();
    WebView *view = current_web_view();
    QString proto, address, port, session_id, auto_key, login, hostname, vpn_domain;
    if (view) {
        proto = view->get_server_proto();
        address = view->get_server_address();
        port = view->get_server_port();
        session_id = view->get_session_id();
        auto_key = view->get_session_auto_key();
        login = view->get_user_login();
        hostname = view->get_server_hostname();
        vpn_domain = view->get_vpn_domain();
    }
    // The page's JSON, the session id and the password value never reach the log.
    log("[INFO] Main Window :: ip value     :: " + address);
    if (proto.isEmpty() || address.isEmpty() || port.isEmpty())
        return;
    const QJsonObject user = QJsonDocument::fromJson(json.toUtf8()).object();
    const QString user_login = user.value(QLatin1String("user_login")).toString();
    const QString user_pass64 = user.value(QLatin1String("user_pass64")).toString();
    log("[INFO] Main Window :: g_user_login value     :: " + user_login);

    FavorisRegister *registration = nullptr;
    // The same two conditions are tested again below to pick the call that starts the
    // registration. A change to one chain belongs in the other too, or an object built for one
    // kind is started as another.
    if (!user_login.isEmpty() && !user_pass64.isEmpty()) {
        registration = new FavorisRegister(proto, address, port, session_id, vpn_domain, user_login, user_pass64);
    } else if (!auto_key.isEmpty() && !login.isEmpty()) {
        registration = new FavorisRegister(proto, address, port, session_id, vpn_domain, auto_key, hostname, login);
    } else {
        registration = new FavorisRegister(proto, address, port, session_id, vpn_domain, QString(), QString());
    }
    if (m_connection_page)
        connect(registration, &FavorisRegister::reload_favoris, m_connection_page, &MainConnectionWidget::reloadFavoris);
    // Announced before it starts, so that a listener can connect to it before the first result.
    emit favorite_registration_started(registration);
    if (!user_login.isEmpty() && !user_pass64.isEmpty())
        registration->get_favorite_informations();
    else if (!auto_key.isEmpty() && !login.isEmpty())
        registration->ask_register_favorite(QString(), QString());
    else
        registration->get_favorite_informations();
}

void MainWindow::register_manual_favoris()
{
    log("[INFO] Main Window :: register_manual_favoris");
    FavorisPopup::register_manual_favoris(m_connection_page, this);
}

// ---- search bar ---------------------------------------------------------------------

void MainWindow::display_search_toolbar()
{
    if (!m_tab_widget)
        return;
    // Tab 0 has no page to search, so a call there closes an open bar and opens none.
    if (m_tab_widget->currentIndex() == 0) {
        if (m_search_field) {
            m_search_field->deleteLater();
            m_search_field = nullptr;
            if (m_search_toolbar) {
                removeToolBar(m_search_toolbar);
                m_search_toolbar->deleteLater();
                m_search_toolbar = nullptr;
            }
        }
        return;
    }
    // A second press closes the bar and sends an empty search, which removes the highlight left by
    // the last one.
    if (m_search_field) {
        m_search_field->deleteLater();
        m_search_field = nullptr;
        if (m_search_toolbar) {
            removeToolBar(m_search_toolbar);
            m_search_toolbar->deleteLater();
            m_search_toolbar = nullptr;
        }
        search_text(QString());
        return;
    }
    m_search_field = new QLineEdit(this);
    m_search_field->setFixedWidth(150);
    m_search_toolbar = new QToolBar(tr("Recherche"), this);
    m_search_toolbar->setMovable(false);
    addToolBar(Qt::BottomToolBarArea, m_search_toolbar);
    m_search_toolbar->addWidget(m_search_field);
    auto *previous = new QPushButton(QIcon(QStringLiteral(":/imgs/br_up.png")), QString(), m_search_toolbar);
    previous->setToolTip(QStringLiteral("Occurence précédente"));
    auto *next = new QPushButton(QIcon(QStringLiteral(":/imgs/br_down.png")), QString(), m_search_toolbar);
    next->setToolTip(QStringLiteral("Occurence suivante"));
    m_search_toolbar->addWidget(previous);
    m_search_toolbar->addWidget(next);
    // textEdited reports the user's typing alone, so text set from code starts no search. Return
    // does the same as the next button.
    connect(m_search_field, &QLineEdit::textEdited, this, &MainWindow::search_text);
    connect(m_search_field, &QLineEdit::returnPressed, this, &MainWindow::search_next_text);
    connect(previous, &QPushButton::clicked, this, &MainWindow::search_previous_text);
    connect(next, &QPushButton::clicked, this, &MainWindow::search_next_text);
    m_search_toolbar->setFocusPolicy(Qt::NoFocus);
    m_search_field->setFocusPolicy(Qt::ClickFocus);
}

void MainWindow::search_text(QString text) { emit set_search_text(text); }
void MainWindow::search_next_text() { emit set_search_next_text(m_search_field ? m_search_field->text() : QString()); }
void MainWindow::search_previous_text() { emit set_search_previous_text(m_search_field ? m_search_field->text() : QString()); }

// ---- camera strip -------------------------------------------------------------------

QString MainWindow::current_base_url() const
{
    WebView *view = current_web_view();
    if (!view)
        return QString();
    return view->get_server_proto() + "://" + view->get_server_address() + ":" + view->get_server_port();
}

// A press while the strip is open restarts it. The plain closed slot is swapped for
// bandeau_closed_and_restart and the strip is asked to close; when bandeau_closed arrives, that
// slot drops the old strip and calls this method again with m_bandeau null, which builds a new one
// from the view then current. A strip that exists but is not open is just dropped.
void MainWindow::on_action_bandeau_display_triggered()
{
    log("[INFO] Main Window :: Event bandeau display");
    if (m_bandeau) {
        log("[INFO] Main Window :: Event bandeau display :: close bandeau");
        disconnect(m_bandeau, &Bandeau_display::bandeau_closed, this, &MainWindow::bandeau_closed);
        // Unique, because pressing again before the strip has closed would otherwise connect the
        // slot twice and restart twice.
        connect(m_bandeau, &Bandeau_display::bandeau_closed, this, &MainWindow::bandeau_closed_and_restart,
                Qt::UniqueConnection);
        if (m_bandeau->is_open()) {
            m_bandeau->close_window();
            return;
        }
        m_bandeau->deleteLater();
        m_bandeau = nullptr;
        return;
    }
    WebView *view = current_web_view();
    if (!view)
        return;
    const QString base = current_base_url();
    log("[INFO] Main Window :: Event bandeau display :: create bandeau :: " + base);
    m_bandeau = new Bandeau_display(view->get_session_id(), view->get_user_login(), base, this);
    connect(m_bandeau, &Bandeau_display::bandeau_display_camera, this, &MainWindow::bandeau_display_camera);
    connect(m_bandeau, &Bandeau_display::bandeau_closed, this, &MainWindow::bandeau_closed);
}

void MainWindow::bandeau_closed()
{
    log("[INFO] Main Window :: Event bandeau display closed");
    // This runs inside the strip's own signal, so the strip is deleted later, not here. Nulling
    // the pointer at once is what lets bandeau_closed_and_restart create the next strip straight
    // away.
    if (m_bandeau) {
        m_bandeau->deleteLater();
        m_bandeau = nullptr;
    }
}

void MainWindow::bandeau_closed_and_restart()
{
    bandeau_closed();
    on_action_bandeau_display_triggered();
}

void MainWindow::on_action_bandeau_config_triggered()
{
    log("[INFO] Main Window :: event bandeau configuration");
    // One settings panel at a time; bandeau_configuration_closed resets the pointer, which makes
    // the next opening possible.
    if (m_bandeau_config)
        return;
    WebView *view = current_web_view();
    if (!view)
        return;
    const QString base = current_base_url();
    log("[INFO] Main Window :: event bandeau configuration :: create configuration :: " + base);
    m_bandeau_config = new BandeauConfig(view->get_session_id(), view->get_user_login(), base, this);
    connect(m_bandeau_config, &BandeauConfig::closed, this, &MainWindow::bandeau_configuration_closed);
}

void MainWindow::bandeau_configuration_closed()
{
    if (m_bandeau_config) {
        m_bandeau_config->deleteLater();
        m_bandeau_config = nullptr;
    }
}

void MainWindow::bandeau_display_camera(QString url, QString key)
{
    if (m_tab_widget)
        m_tab_widget->openCameraFromBandeau(QUrl(url), key);
}

// ---- special tabs ----------------------------------------------------------------------

Centralwidget_kwdownload *MainWindow::download_host() const
{
    // The tabs are searched by type instead of keeping a pointer, so a downloads tab that was
    // closed is simply not found. The methods that open the tab ask here first, which keeps it to
    // one per window.
    if (!m_tab_widget)
        return nullptr;
    for (int i = 0; i < m_tab_widget->count(); ++i)
        if (auto *host = qobject_cast<Centralwidget_kwdownload *>(m_tab_widget->widget(i)))
            return host;
    return nullptr;
}

// Adds the tab without making it current: the callers put their rows in first and then call
// show_download_host. set_panel has to come before that, as rows are added through the host's
// panel.
Centralwidget_kwdownload *MainWindow::create_download_tab()
{
    auto *host = new Centralwidget_kwdownload(this);
    auto *layout = new QHBoxLayout;
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *panel = new Download_presentation;
    host->set_panel(panel);
    fit_download_panel(panel, m_tab_widget->geometry());
    layout->addWidget(panel);
    host->setLayout(layout);
    host->setAcceptDrops(true);
    host->setGeometry(m_tab_widget->geometry());
    host->setStyleSheet(QStringLiteral("background-color:#333333;"));
    host->set_tab_index(m_tab_widget->addTab(host, QStringLiteral("TELECHARGEMENTS")));
    return host;
}

void MainWindow::show_download_host(Centralwidget_kwdownload *host)
{
    // The index kept at creation goes stale when tabs before it close or
    // move: the tab is found where it is now.
    const int index = m_tab_widget->indexOf(host);
    if (index == -1)
        return;
    host->set_tab_index(index);
    m_tab_widget->setCurrentIndex(index);
}

void MainWindow::display_download_details()
{
    log("[INFO] Main Window :: display_download_details for download encode items");
    if (!m_tab_widget || download_host())
        return;
    show_download_host(create_download_tab());
}

void MainWindow::display_download_details(QList<Presentation_Interface *> rows)
{
    log("[INFO] Main Window :: display_download_details for download encode items");
    if (!m_tab_widget)
        return;
    if (Centralwidget_kwdownload *host = download_host()) {
        // With a tab already open, an empty list changes nothing, not even the current tab;
        // without one, the tab is created and shown even for an empty list.
        if (rows.isEmpty())
            return;
        for (Presentation_Interface *row : rows) {
            if (!row)
                continue;
            log("[INFO] Main Window :: display_download_details :: item->get_filename() + " + row->fileName());
            host->panel()->add_item(row);
        }
        show_download_host(host);
        return;
    }
    Centralwidget_kwdownload *host = create_download_tab();
    for (Presentation_Interface *row : rows)
        host->panel()->add_item(row);
    show_download_host(host);
}

void MainWindow::display_download_details(DownloadMultiItems_Presentation *row)
{
    log("[INFO] Main Window :: display_download_details :: multi items version");
    if (!m_tab_widget)
        return;
    Centralwidget_kwdownload *host = download_host();
    if (!host)
        host = create_download_tab();
    host->panel()->add_item(row);
    show_download_host(host);
}

void MainWindow::display_kw_transcode()
{
    log("[INFO] Main Window :: display_kw_transcode");
    // One transcoding tab per window: a repeated call adds no other. The page is handed to the
    // host and laid out before addTab, whose result is the index made current.
    if (!m_tab_widget || m_tab_widget->has_transcode_tab())
        return;
    auto *host = new CentralWidget_RODavidadiz(this);
    auto *layout = new QHBoxLayout;
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *page = new KW_Transcode_presentation(host);
    host->set_page(page);
    set_geometry_expanding(page, m_tab_widget->geometry());
    layout->addWidget(page);
    host->setLayout(layout);
    host->setAcceptDrops(true);
    host->setGeometry(m_tab_widget->geometry());
    host->setStyleSheet(QStringLiteral("background-color:#333333;"));
    m_tab_widget->setCurrentIndex(m_tab_widget->addTab(host, QStringLiteral("TRANSMISSION VIDEO")));
}

// A tool page in its own tab: the page fills a borderless host that takes
// drops, and the tab becomes current.
void MainWindow::open_special_tab(QWidget *host, QWidget *page, const QString &label)
{
    auto *layout = new QHBoxLayout;
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page);
    host->setLayout(layout);
    host->setAcceptDrops(true);
    host->setStyleSheet(QStringLiteral("background-color:#333333;"));
    m_tab_widget->setCurrentIndex(m_tab_widget->addTab(host, label));
}

void MainWindow::display_kwplayer_new_version()
{
    log("[INFO] Main Window :: display kwplayer new version");
    // display_kwplayer makes the same test and uses the same label, so an open player tab keeps
    // both methods from adding another.
    if (!m_tab_widget || m_tab_widget->has_player_tab())
        return;
    auto *host = new Centralwidget_kwplayer(this);
    auto *player = new KW_Player_qmlpresentation;
    // The host is told which player it holds before the tab is added, by the setter that fits the
    // kind: set_qml_player here, set_widget_player in display_kwplayer.
    host->set_qml_player(player);
    open_special_tab(host, player, QStringLiteral("KWPLAYER"));
}

void MainWindow::display_kwplayer()
{
    log("[INFO] Main Window :: display kwplayer");
    if (!m_tab_widget || m_tab_widget->has_player_tab())
        return;
    auto *host = new Centralwidget_kwplayer(this);
    auto *player = new KW_Player_presentation;
    // The tab widget stops playback through the host when the tab closes.
    host->set_widget_player(player);
    open_special_tab(host, player, QStringLiteral("KWPLAYER"));
}

void MainWindow::display_raw_download()
{
    log("[INFO] Main Window :: display_raw_download");
    // The session key goes only to the server the user connected to.
    WebView *view = current_web_view();
    if (!view || view->get_session_id().isEmpty() || !view->shows_connected_server()) {
        log("[WARN] Main Window :: display_raw_download :: no connected server");
        return;
    }
    Raw_download_presentation::open(current_base_url(), view->get_session_id());
}

// ---- external links and shortcuts ---------------------------------------------------------

void MainWindow::open_external_url()
{
    // sender is the chosen menu entry; a direct call has none and does nothing. Tolerant parsing
    // accepts small slips in a link, such as a raw space.
    auto *action = qobject_cast<QAction *>(sender());
    if (!action || !m_tab_widget)
        return;
    const QString text = action->text();
    log("[INFO] Main Window :: open_external_url :: " + url_for_log(text));
    m_tab_widget->openUrlInNewTab(QUrl(text, QUrl::TolerantMode));
}

// Looks for a word anywhere in the type, with case counting, and the first match in this order
// wins: browser-tab is a Tab, navigateur a Browser, logiciel a Program. A type that matches
// nothing gives None, and pressing such a shortcut does nothing.
MainWindow::ShortcutKind MainWindow::shortcut_kind(const QString &type)
{
    if (type.contains(QLatin1String("tab")) || type.contains(QLatin1String("onglet")))
        return ShortcutKind::Tab;
    if (type.contains(QLatin1String("browser")) || type.contains(QLatin1String("navigateur")))
        return ShortcutKind::Browser;
    if (type.contains(QLatin1String("iexplorer")) || type.contains(QLatin1String("internet-explorer")))
        return ShortcutKind::InternetExplorer;
    if (type.contains(QLatin1String("safari")))
        return ShortcutKind::Safari;
    if (type.contains(QLatin1String("soft")) || type.contains(QLatin1String("logiciel")))
        return ShortcutKind::Program;
    return ShortcutKind::None;
}

void MainWindow::open_external_shortcut()
{
    auto *action = qobject_cast<QAction *>(sender());
    if (!action)
        return;
    const QString name = action->text();
    log("[INFO] Main Window :: open_external_shortcut :: " + name);
    // Read afresh: a changed file counts at the next press.
    ExternalShortcuts shortcuts;
    const QList<Shortcut *> list = shortcuts.get_shortcuts();
    const Shortcut *entry = nullptr;
    for (const Shortcut *shortcut : list) {
        // When two entries share a name, the first in the list is used. A name that has left the
        // list since the bar was built is not found and the press is ignored.
        if (shortcut->get_name() == name) {
            entry = shortcut;
            break;
        }
    }
    if (!entry)
        return;
    const QString url = entry->get_url();
    switch (shortcut_kind(entry->get_type())) {
    case ShortcutKind::Tab:
        if (m_tab_widget)
            m_tab_widget->openUrlInNewTab(QUrl(url, QUrl::TolerantMode));
        break;
    case ShortcutKind::Browser:
        QDesktopServices::openUrl(QUrl(url, QUrl::TolerantMode));
        break;
    case ShortcutKind::InternetExplorer:
    case ShortcutKind::Safari:
        // Those browsers do not exist here; the program that would have
        // started is not looked up (the lookup reads a file of the working
        // folder).
        log("[INFO] Main Window :: open_external_shortcut :: " + entry->get_type()
            + " :: not available on this system");
        break;
    case ShortcutKind::Program:
        // The address is one argument, exactly as written, and no shell sees it.
        if (!entry->get_software().isEmpty())
            QProcess::startDetached(entry->get_software(), QStringList{url}, QString());
        break;
    case ShortcutKind::None:
        break;
    }
}

// ---- user workspaces ----------------------------------------------------------------------

void MainWindow::save_userworkspace()
{
    const QString machine_id = UserWorkspace::machine_id_text();
    log("[INFO] Main Window :: save_userworkspace + " + machine_id);
    const QString app_uuid = UserWorkspace::computer_app_uuid();
    const QString app_terminal = UserWorkspace::computer_app_terminal();
    log("[INFO] Main Window :: save_userworkspace -- user_uuid         :: + " + machine_id);
    log("[INFO] Main Window :: save_userworkspace -- computer         :: + " + app_terminal);
    log("[INFO] Main Window :: save_userworkspace -- user_id_md5       :: + " + app_uuid);
    // The saver of an earlier call is dropped before a new one is made, so this window holds one
    // at a time; closeEvent drops the last.
    if (m_workspace) {
        m_workspace->deleteLater();
        m_workspace = nullptr;
    }
    QString proto, address, port, session_id;
    if (WebView *view = current_web_view()) {
        proto = view->get_server_proto();
        address = view->get_server_address();
        port = view->get_server_port();
        session_id = view->get_session_id();
    }
    m_workspace = new UserWorkspace_utility(proto, address, port);
    m_workspace->save_user_workspace(session_id, app_uuid, app_terminal);
}

void MainWindow::load_userworkspace()
{
    log("[INFO] Main Window :: load_userworkspace");
}
