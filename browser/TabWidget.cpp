/*
 * Holds the tabs of a main window: it builds web pages with their profiles, keeps labels, icons
 * and addresses in step with them, and carries out the tab bar's commands. Tab 0 is special: it
 * has no close button, closeTab refuses it, and outside kiosk mode currentWebView gives no view
 * for it. Tabs from build_web_tab are wired by setupView, those from newTab by slots that find the
 * tab through the sender. Checked links share one ConnectionTest and a queue, and prints share one
 * QPrinter that must outlive the print using it.
 */
#include "browser/TabWidget.h"

#include "app/BrowserApplication.h"
#include "app/Http_singleton.h"
#include "app/Log.h"
#include "app/LogRedaction.h"
#include "app/ServerOrigin.h"
#include "bridge/PluginController.h"
#include "browser/DownloadManagerWidget.h"
#include "browser/MainWindow.h"
#include "browser/SessionHandover.h"
#include "browser/TabBar.h"
#include "browser/UrlForLog.h"
#include "browser/UrlLineEdit.h"
#include "browser/WebPage.h"
#include "browser/WebPopupWindow.h"
#include "browser/WebView.h"
#include "connection/ConnectionTest.h"
#include "downloads/Centralwidget_kwdownload.h"
#include "downloads/DownloadManager.h"

#include <QPointer>
#include <QSignalBlocker>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCompleter>
#include <QContextMenuEvent>
#include <QDataStream>
#include <QEventLoop>
#include <QTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QNetworkRequest>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPrintDialog>
#include <QPrinter>
#include <QStackedWidget>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>

namespace {

// The tab-level check has the same bound as every other check of a server.
constexpr int kTestTimeoutMs = 15000;
// How long closing a window waits for a running print to reach the printer.
constexpr int kPrintEndMs = 60000;

QString flag(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

const char kStyleSheet[] =
    "QTabWidget::pane { border: 0px solid black; }"
    "QTabWidget::tab-bar:top { top: 0px; }"
    "QTabWidget::tab-bar:bottom { bottom: 0px; }"
    "QTabWidget::tab-bar:left { right: 0px; }"
    "QTabWidget::tab-bar:right { left: 0px; }"
    "QTabBar { background: #333333; qproperty-drawBase: 0; }"
    "QTabBar::tab { border-left: 2px solid #2c3e50; border-right: 2px solid #2c3e50; border-top: 0px solid #2c3e50;"
    " font-size: 11px; font-family: 'Public Sans'; color: white; }"
    "QTabBar::tab:selected { background-color: #7a8b9c; font-weight: 200; }"
    "QTabBar::tab:!selected { background-color: #566573; font-weight: 100; }"
    "QTabBar::tab:!selected:hover { background: #999; }"
    "QTabBar::tab:top:!selected, QTabBar::tab:bottom:!selected { margin-top: 3px; margin-bottom: 3px; }"
    "QTabBar::tab:top, QTabBar::tab:bottom { min-width: 8ex; margin-right: -1px; padding: 5px 10px 5px 10px; }"
    "QTabBar::tab:top:selected, QTabBar::tab:bottom:selected { border-bottom-color: none; border-top-color: none; }"
    "QTabBar::tab:top:last, QTabBar::tab:bottom:last, QTabBar::tab:top:only-one, QTabBar::tab:bottom:only-one"
    " { margin-right: 0; }"
    "QTabBar::tab:left:!selected, QTabBar::tab:right:!selected { margin-right: 3px; margin-left: 3px; }"
    "QTabBar::tab:left, QTabBar::tab:right { min-height: 8ex; margin-bottom: -1px; padding: 10px 5px 10px 5px; }"
    "QTabBar::tab:left:selected, QTabBar::tab:right:selected { border-left-color: none; border-right-color: none; }"
    "QTabBar::tab:left:last, QTabBar::tab:right:last, QTabBar::tab:left:only-one, QTabBar::tab:right:only-one"
    " { margin-bottom: 0; }"
    "QTabBar::close-button { image: url(:/imgs/xmark-solid.svg); }";

} // namespace

TabWidget::TabWidget(QWidget *parent)
    : QTabWidget(parent)
    , owner(parent)
{
    m_tab_bar = new TabBar(this);
    // The lambda drops the signal's arguments so that newTab runs with its default. The bar has
    // slots and signals of the same name, and the int overloads chosen below are the signals.
    connect(m_tab_bar, &TabBar::newTab, this, [this] { newTab(); });
    connect(m_tab_bar, qOverload<int>(&TabBar::closeTab), this, &TabWidget::closeTab);
    connect(m_tab_bar, qOverload<int>(&TabBar::cloneTabinNewWindow), this, &TabWidget::cloneTabinNewWindow);
    connect(m_tab_bar, qOverload<int>(&TabBar::cloneTabinTab), this, &TabWidget::cloneTabinTab);
    connect(m_tab_bar, qOverload<int>(&TabBar::closeOtherTabs), this, &TabWidget::closeOtherTabs);
    connect(m_tab_bar, qOverload<int>(&TabBar::reloadTab), this, &TabWidget::reloadTab);
    connect(m_tab_bar, &TabBar::reloadAllTabs, this, &TabWidget::reloadAllTabs);
    connect(m_tab_bar, &TabBar::tabbar_search, this, &TabWidget::search_text);
    connect(m_tab_bar, &TabBar::tabbar_search_next, this, &TabWidget::search_next_text);
    connect(m_tab_bar, &TabBar::tabbar_search_previous, this, &TabWidget::search_previous_text);
    connect(m_tab_bar, &TabBar::tabbar_print_current_page, this, &TabWidget::print_current_page);

    // A window of its own, without a parent, so the unique pointer is what frees it. Closing the
    // last other window may still end the program while this one is open, because it does not
    // count for quitting.
    download_list = std::make_unique<DownloadManagerWidget>(nullptr);
    download_list->setAttribute(Qt::WA_QuitOnClose, false);

    setElideMode(Qt::ElideRight);
    // QTabWidget needs its own bar in place before the first tab is added, so this comes ahead of
    // any addTab.
    setTabBar(m_tab_bar);
    setDocumentMode(true);

    new_tab_action = new QAction(QIcon(QStringLiteral(":/imgs/addtab.png")), tr("New &Tab"), this);
    new_tab_action->setShortcuts(QKeySequence::AddTab);
    connect(new_tab_action, &QAction::triggered, this, [this] { newTab(); });
    close_tab_action = new QAction(QIcon(QStringLiteral(":/imgs/closetab.png")), tr("&Close Tab"), this);
    close_tab_action->setShortcuts(QKeySequence::Close);
    connect(close_tab_action, &QAction::triggered, this, [this] { closeTab(); });
    next_tab_action = new QAction(tr("Show Next Tab"), this);
    next_tab_action->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_BraceRight), QKeySequence(Qt::CTRL | Qt::Key_PageDown),
                                   QKeySequence(Qt::CTRL | Qt::Key_BracketRight), QKeySequence(Qt::CTRL | Qt::Key_Less)});
    connect(next_tab_action, &QAction::triggered, this, &TabWidget::nextTab);
    previous_tab_action = new QAction(tr("Show Previous Tab"), this);
    previous_tab_action->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_BraceLeft), QKeySequence(Qt::CTRL | Qt::Key_PageUp),
                                       QKeySequence(Qt::CTRL | Qt::Key_BracketLeft), QKeySequence(Qt::CTRL | Qt::Key_Greater)});
    connect(previous_tab_action, &QAction::triggered, this, &TabWidget::previousTab);
    recently_closed_menu = new QMenu(this);
    recently_closed_action = new QAction(tr("Recently Closed Tabs"), this);
    recently_closed_action->setMenu(recently_closed_menu);
    recently_closed_action->setEnabled(false);
    connect(recently_closed_menu, &QMenu::aboutToShow, this, &TabWidget::aboutToShowRecentTabsMenu);
    connect(recently_closed_menu, &QMenu::triggered, this, &TabWidget::aboutToShowRecentTriggeredAction);

    connect(this, &QTabWidget::currentChanged, this, &TabWidget::currentChanged);
    location_stack = new QStackedWidget(this);
    location_stack->hide();
    setStyleSheet(QString::fromLatin1(kStyleSheet));

    log("[INFO] Tab view :: create connexion test");
    connection_test = new ConnectionTest;
    // One outcome per check: a refused certificate is told as a failure is.
    connect(connection_test, &ConnectionTest::checked, this, [this](ConnectionTest::Outcome outcome) {
        // The message is passed on for a refused certificate alone; any other failure sends an
        // empty one, and connection_test_failed then shows its general text. The next waiting
        // check starts after the outcome has been dealt with, since the same ConnectionTest is
        // used again.
        if (outcome.result == ConnectionTest::Result::Connected)
            connection_test_ok(outcome.url_server, outcome.url_auto_connect, outcome.is_vpn, outcome.vpn_domain,
                               outcome.app_protection);
        else
            connection_test_failed(outcome.url_server,
                                   outcome.result == ConnectionTest::Result::CertificateRefused ? outcome.message
                                                                                                : QString(),
                                   outcome.is_https);
        start_next_direct_check();
    });
}

TabWidget::~TabWidget()
{
    // Pop-ups have no parent but share the profile of the tab that opened them,
    // which this widget owns: they close with it, as a page must go before its profile.
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        auto *popup = qobject_cast<WebPopupWindow *>(window);
        // build_web_tab gives a profile it creates this widget as parent, which is how a pop-up of
        // one of these tabs is told from those of other windows. The list of windows is a copy, so
        // deleting from it while walking is possible.
        if (popup && popup->view() && popup->view()->page() && popup->view()->page()->profile()->parent() == this)
            delete popup;
    }
    // Must come before the printer is deleted. If the wait runs out it sets printer to null, and
    // the delete below then does nothing.
    wait_for_print_end();
    delete printer;
    delete connection_test;
}

// ---- queries -----------------------------------------------------------------

WebView *TabWidget::web_view_at(int index) const
{
    // Gives null for an index outside the tabs and for a tab that is no web page, such as the
    // downloads tab. Callers can therefore pass -1 or the index of any tab and need test nothing
    // but the result.
    if (index < 0 || index >= count())
        return nullptr;
    return qobject_cast<WebView *>(widget(index));
}

WebView *TabWidget::currentWebView() const
{
    // In kiosk mode tab 0 can hold the page itself, so it counts there. Elsewhere tab 0 gives
    // null, and the commands for the current page, such as search and print, do nothing on it.
    if (Http_singleton::instance()->get_kiosk() || currentIndex() != 0)
        return web_view_at(currentIndex());
    return nullptr;
}

bool TabWidget::has_host(const char *class_name) const
{
    for (int i = 0; i < count(); ++i) {
        // The hosts are recognised by class name through Qt's meta-object, so their headers are
        // not needed here. Renaming such a class breaks these tests without a compile error, as
        // the names are plain strings.
        if (widget(i) && widget(i)->inherits(class_name))
            return true;
    }
    return false;
}

bool TabWidget::has_download_tab() const
{
    return has_host("Centralwidget_kwdownload");
}

QWidget *TabWidget::download_tab() const
{
    for (int i = 0; i < count(); ++i) {
        if (widget(i) && widget(i)->inherits("Centralwidget_kwdownload"))
            return widget(i);
    }
    return nullptr;
}

bool TabWidget::has_transcode_tab() const
{
    return has_host("CentralWidget_RODavidadiz");
}

bool TabWidget::has_player_tab() const
{
    return has_host("Centralwidget_kwplayer");
}

int TabWidget::addTab(QWidget *page, const QString &label)
{
    if (count() > 0) {
        if (!label.isEmpty())
            return QTabWidget::addTab(page, label);
        log("[INFO] Tab view :: addTab << str empty ");
        return QTabWidget::addTab(page, tr("Loading... (0%)"));
    }
    log("[INFO] Tab view :: addTab :: count : " + QString::number(count()));
    // QTabWidget makes its first page current as it is added and would tell currentChanged at
    // once, before the tab has its icon. The handler is taken off for that one call and put back
    // afterwards, so later changes of tab are heard as usual.
    disconnect(this, &QTabWidget::currentChanged, this, &TabWidget::currentChanged);
    const int index = QTabWidget::addTab(page, label);
    // The first tab stays for the life of the window, so its close button is hidden. It is also
    // shrunk to nothing, so that the label does not leave room for it.
    if (QWidget *button = m_tab_bar->tabButton(index, QTabBar::RightSide)) {
        button->resize(0, 0);
        button->hide();
    }
    setTabIcon(index, QIcon(QStringLiteral(":/imgs/mainview.svg")));
    connect(this, &QTabWidget::currentChanged, this, &TabWidget::currentChanged, Qt::UniqueConnection);
    return index;
}

// ---- creating web tabs -----------------------------------------------------------

WebView *TabWidget::build_web_tab(bool need_redirect, const QString &session_id, bool from_middle_mouse_button,
                                  QWebEngineProfile *shared_profile, const QString &ua_value, bool ua_with_key,
                                  bool store_vpn, const QString &vpn_domain, bool app_protection)
{
    auto *view = new WebView(need_redirect, session_id, this, from_middle_mouse_button);
    // Each tab's profile is off the record: the session id must never name a
    // folder on disk, and the hand-over page brings the session in anyway.
    QWebEngineProfile *profile = shared_profile;
    if (!profile) {
        // Not kept until the window closes: a strip opens a tab per camera.
        profile = new QWebEngineProfile(this);
        WebPage::release_with_last_page(profile);
    }
    view->set_profile(profile);
    // A shared profile comes through here once for each tab that uses it. Without the unique
    // connection one download would be told several times, and the user asked for a file name as
    // often.
    connect(profile, &QWebEngineProfile::downloadRequested, this, &TabWidget::downloadRequested, Qt::UniqueConnection);
    // The user agent belongs to the profile, not to the page: on a shared profile the value set
    // here also applies to the tabs that already use it.
    profile->setHttpUserAgent(Http_singleton::instance()->get_user_agent(ua_value, ua_with_key));
    if (store_vpn) {
        view->set_vpn_domain(vpn_domain);
        view->set_app_protection(app_protection);
    }
    // The page must be in place before setupView, which connects to view->page(): connected
    // earlier, its handlers would hang on a page that this call replaces. The view becomes the
    // page's parent, and downloadRequested relies on that to find the tab again.
    view->setPage(new WebPage(profile, view));
    setupView(view);
    const int index = addTab(view, tr("(Untitled)"));
    setTabIcon(index, QIcon());
    // The stack gives a size to its current page alone, so a tab opened in the background takes
    // the size of the one in front and lays its page out for the real area.
    if (QWidget *current = currentWidget())
        view->resize(current->size());
    view->show();
    return view;
}

WebView *TabWidget::createBackgroundTab(bool need_redirect, QString session_id, bool from_middle_mouse_button,
                                        bool is_vpn, QString vpn_domain, bool app_protection)
{
    log((vpn_domain.isEmpty() ? QStringLiteral("[INFO] Tab view :: createBackgroundTab with no vpn and app protection ")
                              : QStringLiteral("[INFO] Tab view :: createBackgroundTab with vpn and app protection "))
        + flag(app_protection));
    // The domain goes in twice: once for the user agent, together with is_vpn, and once to be kept
    // in the view. The tab is neither made current nor given its web channel here; createTab does
    // both, and another caller has to see to them itself.
    return build_web_tab(need_redirect, session_id, from_middle_mouse_button, nullptr, vpn_domain, is_vpn, true,
                         vpn_domain, app_protection);
}

WebView *TabWidget::createTab(bool need_redirect, QString session_id, bool from_middle_mouse_button, bool is_vpn,
                              QString vpn_domain, bool app_protection)
{
    WebView *view = createBackgroundTab(need_redirect, session_id, from_middle_mouse_button, is_vpn, vpn_domain,
                                        app_protection);
    // The channel is set up before the tab comes to the front and before the caller loads an
    // address, since load() is called on the view that is returned.
    view->init_web_channel();
    setCurrentWidget(view);
    return view;
}

WebView *TabWidget::webCreateTab(bool need_redirect, QString session_id, QWebEngineProfile *profile,
                                 QString vpn_domain, bool app_protection)
{
    log("[INFO] Tab view :: webCreateTab :: webview app protection :: " + flag(app_protection));
    // The user agent gets the domain with app protection alone, while the view keeps the domain
    // either way. A null profile leads to a fresh one, as for the other tabs.
    WebView *view = build_web_tab(need_redirect, session_id, false, profile,
                                  app_protection ? vpn_domain : QString(), app_protection, true, vpn_domain,
                                  app_protection);
    view->init_web_channel();
    setCurrentWidget(view);
    return view;
}

WebView *TabWidget::webCreateDirectTab(bool need_redirect, QString session_id, bool is_vpn)
{
    // The domain for the user agent is the program-wide one, and store_vpn is false, so the view
    // keeps its own defaults for domain and app protection.
    WebView *view = build_web_tab(need_redirect, session_id, false, nullptr, Http_singleton::instance()->get_vpn_domain(),
                                  is_vpn, false, QString(), false);
    view->init_web_channel();
    setCurrentWidget(view);
    return view;
}

void TabWidget::createFalseView(bool need_redirect, QString session_id, bool from_middle_mouse_button, bool is_vpn,
                                QString vpn_domain, bool app_protection)
{
    log((vpn_domain.isEmpty() ? QStringLiteral("[INFO] Tab view :: createFalseView with no vpn and app protection ")
                              : QStringLiteral("[INFO] Tab view :: createFalseView with vpn and app protection "))
        + flag(app_protection));
    WebView *view = build_web_tab(need_redirect, session_id, from_middle_mouse_button, nullptr, vpn_domain, is_vpn,
                                  true, vpn_domain, app_protection);
    view->show();
    // The view lives until control is back in the event loop, and its tab goes with it. It is thus
    // built, shown and dropped in full, and the caller gets no pointer to it.
    view->deleteLater();
}

void TabWidget::setupView(WebView *view)
{
    // The handlers look the index up again at each signal, because closing a tab shifts those
    // after it. A view already taken out but not yet deleted gives -1. Labels and tab data change
    // for background tabs too, while the signals to the window go out for the current tab.
    connect(view, &QWebEngineView::titleChanged, this, [this, view](const QString &title) {
        // An empty title would blank the label; the last one stays.
        const int index = indexOf(view);
        if (index == -1 || title.isEmpty())
            return;
        // A page without a title of its own is titled with its address,
        // the session hand-over's included.
        const QString shown = LogRedaction::redact_shown_text(title);
        setTabText(index, shown);
        setTabToolTip(index, shown);
        if (index == currentIndex())
            emit titleChanged(shown);
    });
    connect(view, &QWebEngineView::urlChanged, this, [this, view](const QUrl &url) {
        const int index = indexOf(view);
        if (index == -1)
            return;
        // The address kept here is what TabBar puts into a drag of the tab.
        m_tab_bar->setTabData(index, url);
        if (index == currentIndex())
            emit urlChanged(url);
    });
    connect(view, &QWebEngineView::loadProgress, this, [this, view](int progress) {
        if (indexOf(view) == currentIndex())
            emit loadProgress(progress);
    });
    connect(view->page(), &QWebEnginePage::linkHovered, this, [this, view](const QString &link) {
        if (indexOf(view) == currentIndex())
            emit linkHovered(link);
    });
    connect(view, &WebView::webActionEnabledChanged, this, [this, view](QWebEnginePage::WebAction action, bool enabled) {
        if (indexOf(view) == currentIndex())
            emit webActionEnabledChanged(action, enabled);
    });
    connect(view->page(), &QWebEnginePage::windowCloseRequested, this, [this, view] {
        const int index = indexOf(view);
        // The test for a valid index matters: closeTab reads a negative one as the current tab, so
        // a page that is already out of the widget would otherwise close the tab in front.
        if (index >= 0)
            closeTab(index);
    });
    connect(view, &WebView::devToolsRequested, this, &TabWidget::devToolsRequested);
    connect(view->page(), &QWebEnginePage::findTextFinished, this, [this, view](const QWebEngineFindTextResult &result) {
        if (indexOf(view) == currentIndex())
            emit findTextFinished(result);
    });
    connect(view->page(), &QWebEnginePage::printRequested, this, &TabWidget::print_current_page);
    connect(view->page(), &QWebEnginePage::pdfPrintingFinished, this, &TabWidget::onPdfPrintingFinished);
}

WebView *TabWidget::newTab(bool makeCurrent)
{
    log("[INFO] Tab view :: newTab");
    auto *field = new UrlLineEdit(location_stack);
    field->lineEdit()->setCompleter(location_completer);
    connect(field->lineEdit(), &QLineEdit::returnPressed, this, &TabWidget::lineEditReturnPressed);
    location_stack->addWidget(field);
    location_stack->setSizePolicy(field->lineEdit()->sizePolicy());

    // On an empty widget the first call makes a plain page in the base colour as tab 0 and returns
    // null, so a caller has to test the result, as mouseReleaseEvent does.
    if (count() == 0) {
        auto *placeholder = new QWidget;
        QPalette p = placeholder->palette();
        p.setColor(QPalette::Window, palette().color(QPalette::Base));
        placeholder->setPalette(p);
        placeholder->setAutoFillBackground(true);
        addTab(placeholder, tr("(Untitled)"));
        return nullptr;
    }

    auto *view = new WebView(false, QString(), this, false);
    field->setWebView(view);
    // The slots on the view's signals find their tab through index_of_sender, so they must be
    // connected to the view itself: a signal from its page would give -1, as the page is no
    // widget.
    connect(view, &QWebEngineView::loadStarted, this, &TabWidget::webViewLoadStarted);
    connect(view, &QWebEngineView::loadFinished, this, &TabWidget::webViewIconChanged);
    connect(view, &QWebEngineView::loadFinished, this, &TabWidget::view_finishLoading);
    connect(view, &QWebEngineView::titleChanged, this, &TabWidget::webViewTitleChanged);
    connect(view, &QWebEngineView::titleChanged, this, &TabWidget::view_setcurrentTitle);
    connect(view, &QWebEngineView::urlChanged, this, &TabWidget::webViewUrlChanged);
    connect(view, &QWebEngineView::loadProgress, this, &TabWidget::view_setProgress);
    connect(view->page(), &QWebEnginePage::windowCloseRequested, this, &TabWidget::windowCloseRequested);
    connect(view->page(), &QWebEnginePage::geometryChangeRequested, this, &TabWidget::slot_geometryChangeRequested);
    addTab(view, tr("Loading... (0%)"));
    if (makeCurrent)
        setCurrentWidget(view);
    emit tabsChanged();
    return view;
}

// ---- current tab -------------------------------------------------------------------

void TabWidget::currentChanged(int index)
{
    // A tab without a web page leaves the title and the location field as they were.
    WebView *view = web_view_at(index);
    if (!view)
        return;
    // The view being left is found through the location field still showing, so this has to run
    // before location_stack switches. Taking its progress off keeps a page loading in the
    // background from moving the window's progress.
    if (auto *field = qobject_cast<UrlLineEdit *>(location_stack->currentWidget())) {
        if (WebView *old = field->webView())
            disconnect(old, &QWebEngineView::loadProgress, this, &TabWidget::loadProgress);
    }
    connect(view, &QWebEngineView::loadProgress, this, &TabWidget::loadProgress, Qt::UniqueConnection);
    emit setCurrentTitle(LogRedaction::redact_shown_text(view->title()));
    location_stack->setCurrentIndex(index);
    view->setFocus();
}

void TabWidget::nextTab()
{
    // Both directions wrap round: with three tabs, next from 2 gives 3, which equals the count and
    // becomes 0, and previous from 0 gives -1 and becomes 2.
    int next = currentIndex() + 1;
    if (next == count())
        next = 0;
    setCurrentIndex(next);
}

void TabWidget::previousTab()
{
    int next = currentIndex() - 1;
    if (next < 0)
        next = count() - 1;
    setCurrentIndex(next);
}

// ---- labels, icons and progress ------------------------------------------------------

int TabWidget::index_of_sender() const
{
    // Works inside a slot started by a signal. Called directly, or for a sender that is not one of
    // the tabs, it gives -1, which the callers treat as no tab or replace by the current one.
    auto *w = qobject_cast<QWidget *>(sender());
    return w ? indexOf(w) : -1;
}

void TabWidget::slot_geometryChangeRequested(const QRect &geometry)
{
    log("[INFO] Tab view :: slot_geometryChangeRequested");
    emit geometryChangeRequested(geometry);
}

void TabWidget::webViewLoadStarted()
{
    log("[INFO] Tab view :: WebView Load Started");
    const int index = index_of_sender();
    if (index != -1)
        setTabIcon(index, QIcon(QStringLiteral(":/imgs/SVG/loading.svg")));
}

void TabWidget::webViewIconChanged()
{
    const int index = index_of_sender();
    WebView *view = web_view_at(index);
    if (!view)
        return;
    log("[INFO] Tab view :: webViewIconChanged :: " + url_for_log(view->url()));
    // The analyse tool's icon goes before the one for the address, so a tab being analysed stays
    // marked through each load. view_adjustTitle keeps the same order.
    if (view->has_analyse_tool())
        setTabIcon(index, QIcon(QStringLiteral(":/imgs/icones_bandeau/record.svg")));
    else if (view->url().toString().contains(QLatin1String("https")))
        setTabIcon(index, QIcon(QStringLiteral(":/imgs/lock-solid-black.png")));
    else
        setTabIcon(index, BrowserApplication::instance()->icon());
}

void TabWidget::webViewTitleChanged(const QString &title)
{
    if (title.isEmpty())
        return;
    const int index = index_of_sender();
    if (index == -1)
        return;
    setTabText(index, LogRedaction::redact_shown_text(title));
    if (index == currentIndex())
        emit setCurrentTitle(LogRedaction::redact_shown_text(title));
}

void TabWidget::view_setcurrentTitle(const QString &title)
{
    const int index = index_of_sender();
    if (!title.isEmpty() && index != -1)
        setTabText(index, LogRedaction::redact_shown_text(title));
}

void TabWidget::view_setProgress(int progress)
{
    // One value serves the whole widget, not one for each tab. It is right for the label because
    // view_adjustTitle reads it at once, for the tab whose signal has just set it.
    last_progress = progress;
    const int index = index_of_sender();
    if (index != -1)
        view_adjustTitle(index);
    else if (currentIndex() != 0)
        view_adjustTitle(currentIndex());
}

void TabWidget::view_finishLoading(bool ok)
{
    log("[INFO] Tab view :: view_finishLoading " + flag(ok));
    // Set whether or not the load succeeded, so that the percentage leaves the label after a
    // failure too.
    last_progress = 100;
    const int index = index_of_sender();
    if (index != -1)
        view_adjustTitle(index);
    else if (currentIndex() != 0)
        view_adjustTitle(currentIndex());
}

void TabWidget::view_adjustTitle(int index)
{
    WebView *view = web_view_at(index);
    if (!view)
        return;
    if (view->has_analyse_tool())
        setTabIcon(index, QIcon(QStringLiteral(":/imgs/icones_bandeau/record.svg")));
    else if (view->url().toString().contains(QLatin1String("https")))
        setTabIcon(index, QIcon(QStringLiteral(":/imgs/lock-solid-black.png")));
    const QString title = LogRedaction::redact_shown_text(view->title());
    // A title "Plan" at 42 reads "Plan (42%)". 0 and 100 give the bare title, so the label has no
    // number before the first progress nor after the end.
    if (last_progress >= 1 && last_progress <= 99)
        setTabText(index, QStringLiteral("%1 (%2%)").arg(title).arg(last_progress));
    else
        setTabText(index, title);
}

void TabWidget::view_setUpload(const QString &progress)
{
    int index = index_of_sender();
    if (index == -1) {
        if (currentIndex() == 0)
            return;
        index = currentIndex();
    }
    WebView *view = web_view_at(index);
    // On a web tab the text starts again from the page's title, so each new progress replaces the
    // one before and does not pile up behind it.
    setTabText(index, (view ? LogRedaction::redact_shown_text(view->title()) : tabText(index)) + progress);
}

void TabWidget::webViewUrlChanged(const QUrl &url)
{
    log("[INFO] Tab view :: webview :: webViewUrlChanged " + url_for_log(url));
    // Leaves scheme, host and port: path, query, fragment and user info are all cut, so that
    // session values in the address do not reach this log line.
    log("[INFO] Tab view :: webview :: webViewUrlChanged "
        + url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment).toString());
    const int index = index_of_sender();
    if (index != -1)
        m_tab_bar->setTabData(index, url);
    emit tabsChanged();
}

// ---- closing ---------------------------------------------------------------------

void TabWidget::closeTab(int index)
{
    log("[INFO] Tab view :: close tab :: index " + QString::number(index));
    log("[INFO] Tab view :: close tab :: count " + QString::number(count()));
    // A negative index stands for the current tab. Index 0 is then refused, whether it was asked
    // for or is where the user stands, and so is one past the end.
    if (index < 0)
        index = currentIndex();
    if (index <= 0 || index >= count())
        return;
    log("[INFO] Tab view :: close tab :: " + QString::number(index));
    QWidget *page = widget(index);
    if (page->inherits("CentralWidget_RODavidadiz")) {
        log("[INFO] Tab view :: close tab :: Close CentralWidget_RODavidadiz");
        // close_page is called by name, so it has to stay known to Qt's meta-object system in
        // those classes. No removeTab is needed: the tab disappears when the deferred delete
        // destroys the page, and until then count() still includes it.
        QMetaObject::invokeMethod(page, "close_page");
        page->deleteLater();
        return;
    }
    if (page->inherits("Centralwidget_kwplayer")) {
        log("[INFO] Tab view :: close tab :: Close Centralwidget_kwplayer");
        QMetaObject::invokeMethod(page, "close_page");
        page->deleteLater();
        return;
    }
    if (auto *downloads = qobject_cast<Centralwidget_kwdownload *>(page)) {
        log("[INFO] Tab view :: close tab :: Close Centralwidget_kwdownload");
        // With downloads running the host asks, without a loop of its own:
        // the tab goes once the answer is "Oui", and stays on "Non".
        if (!downloads->close_page(this)) {
            const QPointer<Centralwidget_kwdownload> asked(downloads);
            connect(downloads, &Centralwidget_kwdownload::answered, this, [this, asked](bool cancel) {
                if (!cancel) {
                    log("[INFO] Tab view :: close tab :: NO to CANCEL DOWNLOAD");
                    return;
                }
                // Wherever the tab is now: the tabs before it may have
                // moved or gone while the question waited.
                if (asked && indexOf(asked) >= 0)
                    asked->deleteLater();
            }, Qt::SingleShotConnection);
            return;
        }
        page->deleteLater();
        return;
    }
    WebView *view = web_view_at(index);
    if (!view) {
        removeTab(index);
        page->deleteLater();
        return;
    }
    log(QStringLiteral("[INFO] Tab view %1:: close tab :: hasfocus :: %2").arg(index).arg(flag(view->hasFocus())));
    log(QStringLiteral("[INFO] Tab view %1:: close tab :: unload all plugins").arg(index));
    // Plugins and the analyse tool go first, while the view is still in the window. The view
    // itself is deleted later, because closeTab can be running inside a signal of its own page,
    // and an immediate delete would destroy the sender under its handler.
    view->unload_all_plugins();
    view->unload_analyse_tool();
    removeTab(index);
    view->deleteLater();
}

void TabWidget::closeOtherTabs(int index)
{
    // closeTab would read -1 as the current tab, so it is stopped here. The loops run downwards,
    // since a removal shifts the tabs after it alone: with five tabs and index 2, tabs 4, 3 and 1
    // close, and closeTab refuses 0.
    if (index == -1)
        return;
    for (int i = count() - 1; i > index; --i)
        closeTab(i);
    for (int i = index - 1; i >= 0; --i)
        closeTab(i);
}

void TabWidget::closeAllTabs()
{
    // Downwards for the same reason, and without tab 0. A downloads tab with a question open
    // stays, as do tabs waiting for their deferred delete, so count() may still be above 1
    // afterwards.
    for (int i = count() - 1; i >= 1; --i)
        closeTab(i);
}

void TabWidget::close_tabs_of_closing_window()
{
    // The bar's changes of current tab are what make a page current (the
    // window's location, the tab's own): none is told while the tabs go.
    const QSignalBlocker quiet(m_tab_bar);
    // Painting is not switched on again, so this is for a window about to go and not a way to
    // empty one that stays open.
    setUpdatesEnabled(false);
    closeAllTabs();
}

void TabWidget::windowCloseRequested()
{
    log("[INFO] Tab view :: windowCloseRequested");
}

void TabWidget::moveTab(int, int)
{
    log("[INFO] Tab view :: moveTab");
}

// ---- window events ------------------------------------------------------------------

void TabWidget::event_window_move(QPoint old_pos, QPoint new_pos)
{
    // Moves and resizes go to the page of each tab, so that those behind are right when they come
    // to the front. Activation and exposure below go to the current page alone.
    for (int i = 0; i < count(); ++i)
        if (WebView *view = web_view_at(i))
            view->event_window_move(old_pos, new_pos);
}

void TabWidget::event_window_move_finished()
{
    for (int i = 0; i < count(); ++i)
        if (WebView *view = web_view_at(i))
            view->event_window_move_finished();
}

void TabWidget::event_window_resize_finished()
{
    for (int i = 0; i < count(); ++i)
        if (WebView *view = web_view_at(i))
            view->event_window_resize_finished();
}

void TabWidget::event_window_resize(QResizeEvent *event)
{
    for (int i = 0; i < count(); ++i)
        if (WebView *view = web_view_at(i))
            view->event_window_resize(event);
}

void TabWidget::event_show_url(bool shown, int height)
{
    log(QStringLiteral("[INFO] Tab view :: event_show_url %1 - %2").arg(flag(shown)).arg(height));
    for (int i = 0; i < count(); ++i)
        if (WebView *view = web_view_at(i))
            view->event_window_url_show(shown, height);
}

void TabWidget::event_window_activate()
{
    if (WebView *view = currentWebView())
        view->follow_main_window(true);
}

void TabWidget::event_window_deactivate()
{
    if (WebView *view = currentWebView())
        view->event_window_deactivate();
}

void TabWidget::event_window_exposure()
{
    if (WebView *view = currentWebView())
        view->follow_main_window();
}

void TabWidget::event_window_unload_video_plugins()
{
    WebView *view = currentWebView();
    // A page without plugins has nothing to free and is not marked, so it is spared a needless
    // reload. Otherwise the mark records that its video plugins are gone.
    if (!view || view->get_plugin_controller()->is_empty())
        return;
    view->destroy_all_video_plugins();
    view->set_need_reload();
}

// ---- mouse on the widget's own area ----------------------------------------------------

void TabWidget::mousePressEvent(QMouseEvent *)
{
    log("[INFO] Tab view :: mousePressEvent");
}

void TabWidget::mouseDoubleClickEvent(QMouseEvent *event)
{
    QTabWidget::mouseDoubleClickEvent(event);
}

void TabWidget::mouseReleaseEvent(QMouseEvent *event)
{
    log("[INFO] Tab view :: mouseReleaseEvent");
    const QPoint position = event->position().toPoint();
    // Opens the address selected with the mouse, but just on the empty strip beside the tabs: a
    // press over a child widget or below the bar is left alone.
    if (event->button() != Qt::MiddleButton || childAt(position)
        || position.y() >= m_tab_bar->y() + m_tab_bar->height())
        return;
    const QUrl url(QApplication::clipboard()->text(QClipboard::Selection), QUrl::TolerantMode);
    // A scheme is required, so a selected word such as "camera" is not opened as a page. Where the
    // platform has no selection clipboard the text is empty and the function ends here.
    if (url.isEmpty() || !url.isValid() || url.scheme().isEmpty())
        return;
    if (WebView *view = newTab(true))
        view->setUrl(url);
}

void TabWidget::contextMenuEvent(QContextMenuEvent *event)
{
    if (childAt(event->pos())) {
        QTabWidget::contextMenuEvent(event);
        return;
    }
    m_tab_bar->contextMenuRequested(event->pos());
}

// ---- location fields and recently closed tabs ------------------------------------------

void TabWidget::lineEditReturnPressed()
{
    auto *edit = qobject_cast<QLineEdit *>(sender());
    if (!edit)
        return;
    emit loadPage(edit->text());
    // The focus moves to the page when the field in use is the one showing; an edit outside the
    // current field leaves it where it is.
    auto *field = qobject_cast<UrlLineEdit *>(location_stack->currentWidget());
    if (field && field->lineEdit() == edit)
        if (WebView *view = currentWebView())
            view->setFocus();
}

void TabWidget::aboutToShowRecentTabsMenu()
{
    recently_closed_menu->clear();
    for (const QUrl &url : recently_closed_urls) {
        QAction *action = recently_closed_menu->addAction(url.toString());
        action->setData(url);
    }
}

void TabWidget::aboutToShowRecentTriggeredAction(QAction *action)
{
    loadUrlInCurrentTab(action->data().toUrl());
}

void TabWidget::loadUrlInCurrentTab(const QUrl &)
{
    if (WebView *view = currentWebView())
        view->setFocus();
}

// ---- session hand-over ------------------------------------------------------------------

QString TabWidget::handover_url(const QString &base, const QString &session, const QUrl &target)
{
    return SessionHandover::handover_text(base, session, target);
}

QRect TabWidget::clone_geometry(const QRect &source, bool maximized)
{
    if (!maximized)
        return source;
    // A maximised window's geometry covers the screen, so the copy takes nine tenths of it, cut to
    // whole pixels: 1366×768 becomes 1229×691 at the same top left corner.
    return QRect(source.topLeft(), QSize(static_cast<int>(source.width() * 0.9), static_cast<int>(source.height() * 0.9)));
}

namespace {

QString session_base_of(const WebView *view)
{
    return SessionHandover::server_base(view->get_server_proto(), view->get_server_address(), view->get_server_port());
}

// The hand-over for a target, or the target itself (logged) when the session
// is not known yet or the target lies on another server.
QUrl destination_for(const QString &base, const QString &session, const QUrl &target, const char *caller)
{
    // The caller's name serves the log alone. The returned address can hold the session id, so
    // callers log the target and not this result.
    const SessionHandover::Destination d = SessionHandover::destination(base, session, target);
    if (!d.handover)
        log(QStringLiteral("[WARN] Tab view :: %1 :: target loaded without hand-over :: ").arg(QLatin1String(caller))
            + d.reason);
    return d.url;
}

} // namespace

void TabWidget::cloneTabinTab(int index)
{
    log("[INFO] Tab view :: clone Tab in Tab ");
    if (index < 0)
        index = currentIndex();
    WebView *source = web_view_at(index);
    if (!source)
        return;
    const QUrl target = source->url();
    const QString base = session_base_of(source);
    const QString session = source->get_session_id();
    // The new tab gets a profile of its own and starts without cookies, so the session can reach
    // it just through the address loaded below. That is why createTab is given no session, and why
    // the page may ask for a login when the session values are missing.
    WebView *view = createTab(false, QString(), false, false, QString(), false);
    log("[INFO] Tab view :: cloneTabinTab :: view->url() " + url_for_log(target));
    view->load(destination_for(base, session, target, "cloneTabinTab"));
}

void TabWidget::cloneTabinNewWindow(int index)
{
    log("[INFO] Tab view :: clone tab in new window ");
    if (index < 0)
        index = currentIndex();
    WebView *source = web_view_at(index);
    if (!source)
        return;
    BrowserApplication *app = BrowserApplication::instance();
    if (!app)
        return;
    // Everything needed from the source tab and the present window is read before the new window
    // is made, which may change what the application gives as its main window.
    const QUrl target = source->url();
    const QString base = session_base_of(source);
    const QString session = source->get_session_id();
    MainWindow *current = app->mainWindow();
    const bool maximized = current && current->isMaximized();
    const QRect geometry = current ? current->geometry() : QRect();
    MainWindow *window = app->newMainWindow(false);
    window->setConnection(false);
    // Skipped when there was no main window to copy from, in which case the new one keeps its
    // default place. The geometry is set before show(), so the window does not jump.
    if (!geometry.isNull() && geometry.width() >= 1 && geometry.height() >= 1)
        window->setGeometry(clone_geometry(geometry, maximized));
    window->show();
    const QUrl url = destination_for(base, session, target, "cloneTabinNewWindow");
    // Fully encoded text keeps the escapes of the hand-over query: a decoded "%2B" would turn into
    // a raw plus sign on the way through the string.
    window->setBrowser(base, url.toString(QUrl::FullyEncoded), false, QString(), false);
}

void TabWidget::openUrlInNewTab(const QUrl &url)
{
    const int index = currentIndex();
    if (index < 0 || index >= count()) {
        log("[WARN] Tab view :: invalid current index " + QString::number(index));
        return;
    }
    log("[INFO] Tab view :: open Url In New Tab " + url_for_log(url));
    WebView *source = web_view_at(index);
    if (!source) {
        log("[WARN] Tab view :: open Url In New Tab :: current view is not a webview");
        return;
    }
    // The session is that of the page in front. A link to another server still opens, but as it is
    // and without that session.
    const QString base = session_base_of(source);
    const QString session = source->get_session_id();
    WebView *view = createTab(false, QString(), false, false, QString(), false);
    log("[INFO] Tab view :: open Url In New Tab :: url " + url_for_log(url));
    view->load(destination_for(base, session, url, "openUrlInNewTab"));
}

bool TabWidget::session_served_by(const QString &session, const QString &base) const
{
    // This widget is searched first and left out of the windows that follow, so its tabs are not
    // looked at twice. The session may belong to a tab of another main window, hence the wider
    // search.
    QList<const TabWidget *> widgets{this};
    if (BrowserApplication *app = BrowserApplication::instance()) {
        const auto windows = app->mainWindows();
        for (MainWindow *window : windows)
            if (window && window->tab_widget() && window->tab_widget() != this)
                widgets << window->tab_widget();
    }
    for (const TabWidget *tabs : widgets) {
        for (int i = 0; i < tabs->count(); ++i) {
            const WebView *view = tabs->web_view_at(i);
            // Session and server must match in the same view: a known session together with the
            // server of some other tab is not enough.
            if (view && view->get_session_id() == session
                && SessionHandover::same_server(session_base_of(view), QUrl(base, QUrl::TolerantMode)))
                return true;
        }
    }
    return false;
}

void TabWidget::openCameraFromBandeau(const QUrl &url, const QString &key)
{
    log("[INFO] Tab view :: open camera from bandeau in new tab " + url_for_log(url));
    const QString base = url.scheme() + "://" + url.authority();
    // The strip's key is the session of a view: it goes only to that view's server.
    QString session = key;
    if (!key.isEmpty() && !session_served_by(key, base)) {
        log("[WARN] Tab view :: open camera from bandeau :: the session does not belong to this server");
        // With an empty session, destination gives the address back unchanged, so the camera page
        // still opens, but without the session id.
        session.clear();
    }
    WebView *view = createTab(false, QString(), false, false, QString(), false);
    view->load(destination_for(base, session, url, "openCameraFromBandeau"));
}

void TabWidget::openDirectUrlInNewTab(const QUrl &url, bool is_ostrel)
{
    const int index = currentIndex();
    if (index < 0 || index >= count())
        return;
    log("[INFO] Tab view :: open direct Url In New Tab " + url_for_log(url));
    const QString server = url.scheme() + "://" + url.authority();
    if (is_ostrel) {
        // One ConnectionTest serves the whole widget and is given one server and address at a
        // time, so a link opened while it runs has to wait for its turn.
        if (!connection_test->is_running()) {
            start_direct_check(server, url.toString());
            return;
        }
        // Bounded: a page that opens links by the hundred does not queue
        // minutes of checks.
        static constexpr int kMostWaiting = 16;
        const QPair<QString, QString> asked{server, url.toString()};
        // Server and address are compared together, so the same link clicked twice waits once. The
        // check under way is no longer in the list, so its link can be queued again.
        if (m_waitingChecks.contains(asked))
            return;
        // With 16 links waiting, a further one is dropped and logged; nothing is shown to the
        // user.
        if (m_waitingChecks.size() >= kMostWaiting) {
            log("[WARN] Tab view :: open direct Url In New Tab :: too many waiting checks, left out :: "
                + url_for_log(url));
            return;
        }
        log("[INFO] Tab view :: open direct Url In New Tab :: checked after the one under way");
        m_waitingChecks.append(asked);
        return;
    }
    // Without the check the link takes the path of a successful one at once, with no VPN.
    connection_test_ok(server, url.toString(), false);
}

void TabWidget::start_direct_check(const QString &server, const QString &url)
{
    log("[INFO] Tab view :: checkConnect url :: " + url_for_log(server));
    // The address has to be set before the check starts, because the outcome hands it back as the
    // page to load.
    connection_test->set_urls(server, url);
    connection_test->set_ssl_check(false);
    checkConnect(server, QUrl(url).scheme().contains(QLatin1String("https")));
}

void TabWidget::start_next_direct_check()
{
    // A box of the outcome just told may have let a new check start.
    if (m_waitingChecks.isEmpty() || connection_test->is_running())
        return;
    // Taken out before it starts. Its outcome calls this function again, so the queue empties one
    // check at a time, in the order in which the links were asked for.
    const QPair<QString, QString> next = m_waitingChecks.takeFirst();
    start_direct_check(next.first, next.second);
}

// ---- tab-level connection test and busy icon ----------------------------------------------

void TabWidget::loginLoadStarted()
{
    log("[INFO] Tab view :: loginLoadStarted");
    setTabIcon(0, QIcon(QStringLiteral(":/imgs/SVG/loading.svg")));
}

void TabWidget::loginLoadFinished()
{
    log("[INFO] Tab view :: loginLoad STOP");
    setTabIcon(0, QIcon(QStringLiteral(":/imgs/mainview.svg")));
}

void TabWidget::checkConnect(QString serveur, bool)
{
    connection_test->urlExists(serveur, QStringLiteral("/bin/kwservercheck.php"), kTestTimeoutMs, true);
}

void TabWidget::connection_test_ok(QString, QString url_connection, bool is_vpn, QString, bool)
{
    const int index = currentIndex();
    // The tab in front when the answer comes decides, and that may be seconds after the click. If
    // the user has moved to a tab that is no web page, nothing opens.
    if (index < 0 || index >= count() || !web_view_at(index))
        return;
    WebView *view = webCreateDirectTab(false, QString(), is_vpn);
    view->load(QUrl(url_connection, QUrl::TolerantMode));
}

void TabWidget::connection_test_failed(QString url_server, QString message, bool)
{
    QMessageBox box(QMessageBox::Critical, QString(), QStringLiteral("Erreur"));
    // The server as scheme, host and port: a link opened from a page may carry
    // user info or a query, which a box the user screenshots never shows.
    const ServerOrigin origin = ServerOrigin::fromText(url_server);
    // An address that gives no valid origin is still shown, through the redaction, so that the
    // user can see which link failed.
    box.setInformativeText((message.isEmpty() ? QStringLiteral("Echec de connexion") : message) + QLatin1Char(' ')
                           + (origin.isValid() ? origin.toString() : LogRedaction::redact_user_text(url_server)));
    box.exec();
}

// ---- reload, back, search, print, downloads ------------------------------------------------

void TabWidget::reloadTab(int index)
{
    log("[INFO] Tab view :: reloadTab + " + QString::number(index));
    // The bar's shortcuts send -1 and so reload the tab in front. Tabs that are no web page are
    // left alone.
    if (index < 0)
        index = currentIndex();
    if (index < 0 || index >= count())
        return;
    if (WebView *view = web_view_at(index)) {
        log("[INFO] Tab view :: set_force_refresh");
        view->reload();
    }
}

void TabWidget::previous_page(int index)
{
    log("[INFO] Tab view :: previous_page " + QString::number(index));
    if (index < 0)
        index = currentIndex();
    if (WebView *view = web_view_at(index))
        view->triggerPageAction(QWebEnginePage::Back);
}

void TabWidget::reloadAllTabs()
{
    for (int i = 0; i < count(); ++i)
        if (WebView *view = web_view_at(i))
            view->reload();
}

void TabWidget::search_text(const QString &text)
{
    if (WebView *view = currentWebView())
        view->findText(text);
}

void TabWidget::search_next_text(const QString &text)
{
    // Calling findText again with the same text moves to the next match, so this is the same call
    // as search_text. The result comes back later through findTextFinished.
    if (WebView *view = currentWebView())
        view->findText(text);
}

void TabWidget::search_previous_text(const QString &text)
{
    if (WebView *view = currentWebView())
        view->findText(text, QWebEnginePage::FindBackward);
}

void TabWidget::print_current_page()
{
    log("[INFO] Tab view :: print_current_page");
    // Only a page prints: the connection and downloads tabs have none, and
    // a dialog there would end in nothing written and nothing said.
    const QPointer<WebView> view = currentWebView();
    if (!view) {
        log("[INFO] Tab view :: print_current_page :: no page in this tab");
        return;
    }
    // Made at the first print and kept, so a later dialog starts from the printer and settings
    // chosen before.
    if (!printer)
        printer = new QPrinter(QPrinter::HighResolution);
    // On the heap: tabs closed under the dialog take it with them.
    const QPointer<TabWidget> self(this);
    const QPointer<QPrintDialog> dialog = new QPrintDialog(printer, this);
    dialog->setWindowTitle(tr("Print Document"));
    const bool accepted = dialog->exec() == QDialog::Accepted;
    // If this widget went while the dialog was open, the dialog went with it and the pointer is
    // null, which delete accepts.
    delete dialog.data();
    // The page (or its window) may have gone under the dialog.
    if (!accepted || !self || !view)
        return;
    // The engine prints in the background; the printer stays for it.
    if (printing_view) {
        log("[WARN] Tab view :: print_current_page :: a print is still running, not started");
        return;
    }
    WebView *printed = view;
    printing_view = printed;
    // Connected before print() so that the end cannot be missed. The raw pointer is just compared,
    // not used to reach the view, and serves to clear the mark of this print alone.
    connect(printed, &QWebEngineView::printFinished, this, [this, printed](bool success) {
        log(QStringLiteral("[INFO] Tab view :: print finished :: success %1").arg(flag(success)));
        if (printing_view == printed)
            printing_view = nullptr;
    }, Qt::SingleShotConnection);
    printed->print(printer);
}

void TabWidget::wait_for_print_end()
{
    // The engine paints the page into the printer on a thread of its own: deleting the
    // printer under it crashes. Closing a window while it prints lets the print end first.
    if (!printing_view)
        return;
    log("[INFO] Tab view :: waiting for the running print to end");
    QEventLoop loop;
    // Three things end the wait: the print finishing, the view being destroyed, or 60 seconds
    // passing. The handler set by print_current_page was connected first and clears printing_view
    // before the loop quits, so a view still set after the loop means the time ran out.
    connect(printing_view.data(), &QWebEngineView::printFinished, &loop, &QEventLoop::quit);
    connect(printing_view.data(), &QObject::destroyed, &loop, &QEventLoop::quit);
    QTimer::singleShot(kPrintEndMs, &loop, &QEventLoop::quit);
    loop.exec();
    if (printing_view) {
        // Past the bound the printer is left to the engine rather than freed under it.
        log("[ERROR] Tab view :: print did not end, printer left to the engine");
        printer = nullptr;
    }
}

void TabWidget::onPdfPrintingFinished(const QString &, bool) {}

void TabWidget::raw_download_current_page()
{
    log("[INFO] Tab view :: raw_download_current_page");
}

// ---- saved tab state -------------------------------------------------------------------

namespace {
constexpr qint32 kTabStateMarker = 170;
constexpr qint32 kTabStateVersion = 1;
} // namespace

QByteArray TabWidget::save_tab_state() const
{
    QByteArray data;
    QDataStream stream(&data, QIODevice::WriteOnly);
    // The order is marker, version, address list and current index; restore_tab_state reads the
    // same order with the same 32-bit widths. A change of layout needs a new version number, or
    // old blocks would be misread.
    stream << kTabStateMarker << kTabStateVersion;
    QStringList addresses;
    for (int i = 0; i < count(); ++i) {
        const WebView *view = web_view_at(i);
        // A tab without a web page is saved as an empty text, tab 0 usually among them, so that
        // places in the list match the tab indexes and the saved current index.
        addresses << (view ? view->url().toString() : QString());
    }
    stream << addresses << qint32(currentIndex());
    return data;
}

namespace {

// The list is read element by element: the stream's own list reader reserves
// room for whatever count the block claims, and a crafted count would take
// the whole memory before the first string is read.
QStringList read_address_list(QDataStream &stream)
{
    quint32 count = 0;
    stream >> count;
    QStringList addresses;
    if (count == 0xFFFFFFFFu)
        return addresses; // marks a corrupt list: nothing to open, the next field follows
    // The loop stops at the end of the data, whatever the count says: a count of 1000 followed by
    // three strings gives three addresses.
    for (quint32 i = 0; i < count && !stream.atEnd(); ++i) {
        QString address;
        stream >> address;
        if (stream.status() != QDataStream::Ok)
            return QStringList();
        addresses << address;
    }
    return addresses;
}

} // namespace

bool TabWidget::restore_tab_state(const QByteArray &state)
{
    QByteArray copy = state;
    QDataStream stream(&copy, QIODevice::ReadOnly);
    if (stream.atEnd())
        return false;
    qint32 marker = 0;
    qint32 version = 0;
    stream >> marker >> version;
    // An empty block has been turned away above, and one too short for both numbers reads them as
    // 0 and fails here. Until this point nothing has been opened or changed.
    if (marker != kTabStateMarker || version != kTabStateVersion)
        return false;
    const QStringList addresses = read_address_list(stream);
    for (int i = 0; i < addresses.size(); ++i) {
        // The first address goes to the tab already there, each later one to a new tab. loadPage
        // names no tab, so the new one is made current before the signal goes out.
        if (i > 0)
            newTab(true);
        emit loadPage(addresses.at(i));
    }
    qint32 current = -1;
    stream >> current;
    // Comes last, because each newTab(true) in the loop has made its own tab the current one.
    setCurrentIndex(current);
    return true;
}

// ---- page downloads ------------------------------------------------------------------

bool TabWidget::download_goes_to_manager(const QUrl &url, const WebView *view)
{
    // The server's own download pages are fetched by the download manager,
    // which sends the program's access key: never to another server.
    if (!url.toDisplayString().contains(QLatin1String("kwdownload")) || !view)
        return false;
    const QString base = session_base_of(view);
    // With an unknown base nothing goes to the manager's own fetch: such a request stays with the
    // engine, which needs no access key.
    return !base.isEmpty() && SessionHandover::same_server(base, url);
}

void TabWidget::downloadRequested(QWebEngineDownloadRequest *download)
{
    // In kiosk mode no file is saved: a request that nobody accepts is dropped by the engine.
    if (!download || Http_singleton::instance()->get_kiosk())
        return;
    log("[INFO] TabWidget :: download Requested :: " + QString::number(download->id()));
    if (download->state() != QWebEngineDownloadRequest::DownloadRequested)
        return;
    // Held from now: the tab may close under the question, and its profile
    // would take the download with it.
    WebPage::hold_profile_for(download);
    // The file dialog runs an event loop of its own, under which the request, this widget or the
    // page can go. All three are watched, and the code after the dialog tests them before use.
    const QPointer<QWebEngineDownloadRequest> asked(download);
    const QPointer<TabWidget> self(this);
    // The request's own page pointer is not cleared when its page goes.
    const QPointer<QWebEnginePage> origin(download->page());
    const QString path = QFileDialog::getSaveFileName(
        this, tr("Sauvegarder le fichier"), download->downloadDirectory() + "/" + download->suggestedFileName());
    if (!asked || !self)
        return;
    if (path.isEmpty()) {
        log("[INFO] TabWidget :: download Requested :: cancel");
        download->cancel();
        return;
    }
    const QFileInfo chosen(path);
    // Name and folder can be set just while the request is not yet accepted, so this comes before
    // it is handed to the manager.
    download->setDownloadFileName(chosen.fileName());
    download->setDownloadDirectory(chosen.absolutePath());
    const QString file = chosen.absolutePath() + "/" + chosen.fileName();
    log("[INFO] TabWidget :: download Requested :: selected : " + file);
    const QString address = download->url().toDisplayString();
    // build_web_tab makes the view the parent of its page, so the cast leads back to the tab. A
    // page that is gone, or has another kind of parent, gives null, and the download then goes
    // through the engine's request.
    const WebView *view = origin ? qobject_cast<const WebView *>(origin->parent()) : nullptr;
    DownloadManager *manager = BrowserApplication::downloadManager();
    if (download_goes_to_manager(download->url(), view)) {
        // Left unaccepted, the engine drops its own request.
        manager->download(QNetworkRequest(QUrl(address, QUrl::TolerantMode)), file, true);
    } else {
        manager->download(download, file, true);
    }
    manager->show();
}
