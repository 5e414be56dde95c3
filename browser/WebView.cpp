/*
 * Runs one web page together with the native video windows, the audio and the dialogs that go with
 * it. A load start drops the previous page's plugins and session state; the load's end, or an
 * earlier message from the page, reads the session by script, and the server fields taken from it
 * feed the update check, the saved workspace and the link hand-over. Changes of the main window
 * arrive as an exposure, a move or a resize, and become hiding, moving or unloading of the video
 * windows. The page places those windows asynchronously: it is told "move" or "resize" and answers
 * later. need_reload joins these paths by postponing a reload until the next show or activation.
 */
#include "browser/WebView.h"

#include "app/AnalyseTools.h"
#include "app/Http_singleton.h"
#include "app/Log.h"
#include "browser/WindowExposure.h"
#include "bridge/JsInterface.h"
#include "audio/AudioStream.h"
#include "bridge/PluginController.h"
#include "bridge/VideoPlugin.h"
#include "canvas/Canvas.h"
#include "canvas/DisplayInterface.h"
#include "canvas/WindowStacking.h"
#include "browser/CertificateErrorDialog.h"
#include "browser/CertificateErrorPolicy.h"
#include "browser/MainWindow.h"
#include "browser/PasswordDialog.h"
#include "browser/SessionHandover.h"
#include "browser/TabWidget.h"
#include "browser/UrlForLog.h"
#include "browser/UserWorkspace_utility.h"
#include "browser/WebPage.h"
#include "browser/WebPopupWindow.h"
#include "connection/ConnectionTest.h"
#include "update/DownloadBinary.h"

#include <QAuthenticator>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QChildEvent>
#include <QDebug>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineRegisterProtocolHandlerRequest>
#include <QWheelEvent>

namespace {

// Handed to the updater in run_store_check as the running version.
const char kVersion[] = "3.4.6_22DID";

QString flag(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

// Anything that is not a JSON object gives an empty object: broken text, a null, or an array such
// as "[1]". Callers can then look fields up without a test of their own and find them absent.
QJsonObject object_of_text(const QVariant &result)
{
    // Only a JSON text is read: a script object has no text form.
    if (result.typeId() != QMetaType::QString)
        return QJsonObject();
    const QJsonDocument document = QJsonDocument::fromJson(result.toString().toUtf8());
    return document.isObject() ? document.object() : QJsonObject();
}

// A value of another JSON type counts as absent. With {"server_port":443} the port is a number, so
// this returns an empty string and apply_session falls back on the page's address;
// {"server_port":"443"} is read.
QString string_of(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

bool is_port_text(const QString &text)
{
    // Decimal digits only: the port is joined into addresses that carry the
    // session, so nothing but a port may come through here.
    if (text.isEmpty() || text.size() > 5)
        return false;
    // Tested one by one because toInt would also take a sign or surrounding spaces. The limit of
    // five characters keeps the number far from overflow: "65536" passes the digit test and is
    // refused by the range below, "123456" is refused before it.
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    const int port = text.toInt();
    return port >= 1 && port <= 65535;
}

// The display of a plugin as a widget (the canvas), or null before it exists.
QWidget *display_widget_of(VideoPlugin *plugin)
{
    // The display is held as a DisplayInterface, which says nothing of QWidget, so the cast has to
    // be resolved at run time. It also gives null for a display that is not a widget, and callers
    // treat both nulls alike.
    return plugin ? dynamic_cast<QWidget *>(plugin->display()) : nullptr;
}

Canvas *canvas_of(VideoPlugin *plugin)
{
    return plugin ? dynamic_cast<Canvas *>(plugin->display()) : nullptr;
}

// Hides a plugin's display. With `pause`, the canvas is marked hidden and its
// stream pauses (view or main window hidden, address bar moving the page);
// without, it only leaves the screen until the page places it again.
void hide_canvas(VideoPlugin *plugin, bool pause)
{
    // A display that is not a Canvas is hidden through its plugin, and `pause` has no effect on
    // that path.
    if (Canvas *canvas = canvas_of(plugin))
        canvas->set_hidden(pause);
    else if (plugin)
        plugin->hide_display();
}

} // namespace

// The parent is kept apart in parent_tab_widget because later methods cast it to TabWidget to
// reach the main window. In a pop-up it is the WebPopupWindow: the cast gives null, and those
// methods have to cope with having no main window.
WebView::WebView(bool redirect, QString session, QWidget *parent, bool middle_mouse)
    : QWebEngineView(parent)
    , plugin_controller(new PluginController)
    , parent_tab_widget(parent)
    , session_id(session)
    , from_middle_mouse_button(middle_mouse)
    , need_redirect(redirect)
{
    log("[INFO] Web View :: construct :: from middle mouse " + flag(from_middle_mouse_button));
    // These are signals of the view, so they are connected once and outlive a change of page.
    // Those of the page itself are connected in setPage.
    connect(this, &QWebEngineView::loadStarted, this, &WebView::on_load_started);
    connect(this, &QWebEngineView::urlChanged, this, &WebView::on_url_changed);
    connect(this, &QWebEngineView::loadProgress, this, &WebView::on_load_progress);
    connect(this, &QWebEngineView::loadFinished, this, &WebView::on_load_finished);
    connect(this, &QWebEngineView::iconChanged, this, [this] { emit favIconChanged(fav_icon()); });
    connect(this, &QWebEngineView::renderProcessTerminated, this, &WebView::on_render_process_terminated);
}

// The flag drops before anything else, because script answers may still arrive while the base
// destructor takes the page down. The plugins are unloaded while their controller exists, and the
// controller goes last.
WebView::~WebView()
{
    *alive = false;
    log("[INFO] Web View :: destroy");
    unload_all_plugins();
    unload_analyse_tool();
    delete plugin_controller;
    plugin_controller = nullptr;
}

// Takes over from the base class's setPage so that the page's questions reach this view. The
// previous page is disconnected first, or it could go on asking through a view that shows another
// one.
void WebView::setPage(WebPage *new_page)
{
    if (auto *old = qobject_cast<WebPage *>(page()))
        old->disconnect(this);
    if (!new_page)
        return;
    const QWebEnginePage::WebAction actions[] = {QWebEnginePage::Forward, QWebEnginePage::Back,
                                                 QWebEnginePage::Reload, QWebEnginePage::Stop};
    for (QWebEnginePage::WebAction action : actions) {
        QAction *a = new_page->action(action);
        // QAction::changed carries no value and also fires for changes other than the enabled
        // state. The state is therefore read when the signal comes, and a receiver may hear the
        // same one twice.
        connect(a, &QAction::changed, this, [this, action, a] { emit webActionEnabledChanged(action, a->isEnabled()); });
    }
    QWebEngineView::setPage(new_page);
    connect(new_page, &WebPage::createCertificateErrorDialog, this, &WebView::handleCertificateError);
    connect(new_page, &QWebEnginePage::authenticationRequired, this, &WebView::handleAuthenticationRequired);
    connect(new_page, &QWebEnginePage::featurePermissionRequested, this, &WebView::handleFeaturePermissionRequested);
    connect(new_page, &QWebEnginePage::proxyAuthenticationRequired, this, &WebView::handleProxyAuthenticationRequired);
    connect(new_page, &QWebEnginePage::registerProtocolHandlerRequested, this,
            &WebView::handleRegisterProtocolHandlerRequested);
}

// Needs the page to be set already: the channel is attached to the page in place at this moment,
// and setPage does not carry it over to another. Until this has run js_interface is null, which is
// why the window events test it before use.
void WebView::init_web_channel()
{
    log("[INFO] Web View :: init Web Channel");
    auto *channel = new QWebChannel(this);
    js_interface = new JsInterface(this);
    page()->setWebChannel(channel);
    // The name is what the page's scripts look the object up by, so changing it breaks them.
    channel->registerObject(QStringLiteral("JsInterface"), js_interface);
}

// ---- keys, wheel, middle click -------------------------------------------

bool WebView::event(QEvent *e)
{
    // The engine's own child widget receives the wheel and the keys, not this view, so a filter is
    // put on child widgets as they come. A child being added may not be fully built yet: nothing
    // beyond the QObject calls is made on it.
    if (e->type() == QEvent::ChildAdded || e->type() == QEvent::ChildRemoved) {
        QObject *child = static_cast<QChildEvent *>(e)->child();
        if (child && child->isWidgetType()) {
            if (e->type() == QEvent::ChildAdded)
                child->installEventFilter(this);
            else
                child->removeEventFilter(this);
        }
    }
    return QWebEngineView::event(e);
}

// Sees the events of the child widgets that event() registered. Keys and clicks are noted and
// passed on; a wheel turn with Control held is the one event swallowed.
bool WebView::eventFilter(QObject *watched, QEvent *e)
{
    switch (e->type()) {
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent *>(e)->button() == Qt::MiddleButton)
            log("[INFO] Web View :: Mid MouseButtonRelease");
        break;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        if (static_cast<QKeyEvent *>(e)->key() == Qt::Key_Control)
            control_held = e->type() == QEvent::KeyPress;
        break;
    case QEvent::Wheel:
        // The event's own modifiers decide: a Control release that went to
        // another window must not leave the wheel blocked.
        control_held = static_cast<QWheelEvent *>(e)->modifiers().testFlag(Qt::ControlModifier);
        // Returning true keeps the turn from the engine, which would zoom the page with it.
        if (control_held)
            return true;
        break;
    default:
        break;
    }
    return QWebEngineView::eventFilter(watched, e);
}

// ---- load cycle ------------------------------------------------------------

void WebView::on_load_started()
{
    log("[INFO] Web View :: load started");
    // need_reload is cleared here and not where reload() is called, so it stays set until the new
    // load has really begun. Such a load keeps the timestamp that event_window_resize stored, for
    // the page to come; an ordinary load drops it.
    if (need_reload) {
        log("[INFO] Web View :: load started :: from force reload");
        need_reload = false;
    } else {
        plugin_controller->set_reload_timestamp(QString());
    }
    // The field holds -1 after a failed load, 0 to 99 while loading and 100 when done. fav_icon
    // chooses its icon from it, so it has to be reset before the icon is sent out below.
    load_progress = 0;
    // The next page publishes its own session values.
    ++load_generation;
    // An early read still under way for the old page will fail its generation test, so the running
    // mark can be cleared now. Left set, it would keep the new page's first message from starting
    // a read.
    session_values_read = false;
    session_read_running = false;
    // These calls were made by the page being left. Kept, they would run later with the session of
    // the next one.
    if (!waiting_for_session.isEmpty()) {
        log("[WARN] Web View :: load started :: " + QString::number(waiting_for_session.size())
            + " page message(s) of the page left dropped, its session never read");
        waiting_for_session.clear();
    }
    emit favIconChanged(fav_icon());
    unload_all_plugins();
    log("[INFO] Web View :: load started :: url " + url_for_log(url()));
    log("[INFO] Web View :: load started :: need redirect " + flag(need_redirect));
}

void WebView::on_load_progress(int progress)
{
    log("[INFO] Web View :: loadProgress " + url_for_log(url()));
    load_progress = progress;
}

// Decides whether the videos survive an address change, then gives a tab opened by middle click
// its chance to be redirected. loaded_url still holds the page whose load finished last, which is
// what the new address is compared with.
void WebView::on_url_changed(const QUrl &new_url)
{
    log("[INFO] Web View :: urlChanged :: current url" + url_for_log(loaded_url));
    log("[INFO] Web View :: urlChanged :: new url" + url_for_log(new_url));
    plugin_controller->set_reload_timestamp(QString());
    const QString text = new_url.toString();
    // The character alone is taken out, not the text after it. From a loaded "/main.php", the
    // address "/main.php#" compares equal and keeps the videos, while "/main.php#a" becomes
    // "/main.phpa", differs and unloads them.
    QString without_hash = text;
    without_hash.remove(QLatin1Char('#'));
    if (!new_url.isEmpty() && new_url.isValid() && text.contains(QLatin1Char('#'))
        && without_hash == loaded_url.toString()) {
        log("[INFO] Web View :: JS event, no need to reload plugin");
    } else if (text.contains(QLatin1String("/main.php?section=playback")) && text.contains(QLatin1String("msync=1"))) {
        log("[INFO] Web View ::  contain /main.php?section=playback, , no need to reload plugin");
    } else {
        unload_all_plugins();
    }
    // Holds until the first load finishes, so several address changes may pass through here.
    // do_redirect itself makes sure that one of them at most leads to a hand-over.
    if (from_middle_mouse_button) {
        log("[INFO] Web View :: urlChanged :: do_redirect");
        do_redirect(new_url);
    }
}

// Closes the load, then asks the page for its variables. The answers come back later, outside this
// method, so nothing after the calls may count on them.
void WebView::on_load_finished(bool ok)
{
    loaded_url = url();
    log("[INFO] Web View :: loadFinished :: url :: " + url_for_log(loaded_url));
    log("[INFO] Web View :: loadFinished :: success :: " + flag(ok));
    load_progress = ok ? 100 : -1;
    emit favIconChanged(fav_icon());
    // From now on a change of address is ordinary browsing in this tab and is not redirected.
    from_middle_mouse_button = false;

    QPointer<WebView> self(this);
    // The flag first: a page deleted with its view answers from the view's
    // base destructor, where `self` no longer points at a WebView.
    const std::shared_ptr<bool> living = alive;
    // Only the server's pages define these: asked bare, every other page
    // would log a ReferenceError in its console.
    page()->runJavaScript(QStringLiteral("typeof kwusersession !== 'undefined' ? kwusersession : null"),
                          [self, living](const QVariant &result) {
                              if (*living && self)
                                  self->read_user_session(result);
                          });
    // This answer sets page_auto_reload, which decides what a resize does to the videos.
    page()->runJavaScript(QStringLiteral("typeof kwappcontrol !== 'undefined' ? kwappcontrol : null"),
                          [self, living](const QVariant &result) {
                              if (*living && self)
                                  self->read_app_control(result);
                          });
    // What is left is the path with the fragment, and exactly one slash means a page at the
    // server's root. "/main.php?p=a/b" leaves "/main.php" and is asked for a workspace;
    // "/app/main.php" has two slashes and is not, nor is "/main.php#/x".
    const QString path_and_fragment =
        loaded_url.adjusted(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveQuery).toString();
    // Saved workspaces close every window and reopen server pages with the session: only the server offers them.
    if (ok && path_and_fragment.count(QLatin1Char('/')) == 1 && !ConnectionTest::is_tested_server(loaded_url)) {
        log("[WARN] Web View :: loadFinished :: kwworkspaces not read from a server the user did not connect to");
    } else if (ok && path_and_fragment.count(QLatin1Char('/')) == 1) {
        // Asked after kwusersession, because read_workspace builds the server's address from the
        // fields which that answer fills.
        page()->runJavaScript(QStringLiteral("typeof kwworkspaces !== 'undefined' ? kwworkspaces : null"),
                              [self, living](const QVariant &result) {
                                  if (*living && self)
                                      self->read_workspace(result);
                              });
    }
    const auto screens = QGuiApplication::screens();
    for (QScreen *screen : screens) {
        const QRect g = screen->geometry();
        log(QStringLiteral("[INFO] Web View :: :: loadFinished :: screen detected at %1,%2,%3,%4")
                .arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height()));
    }
}

// Runs `then` at once if this page's session was read already; otherwise queues it until
// session_now_known. A caller must therefore be ready for both orders: `then` done before this
// returns, or much later, or dropped when another page starts loading.
void WebView::when_session_known(const QString &what, std::function<void()> then)
{
    if (session_values_read) {
        then();
        return;
    }
    log("[INFO] Web View :: " + what + " :: held until the page's session is read");
    waiting_for_session.append(std::move(then));
    // One read serves the whole queue: a second message arriving before the answer just joins it.
    if (session_read_running)
        return;
    session_read_running = true;
    QPointer<WebView> self(this);
    const std::shared_ptr<bool> living = alive;
    // The generation and the address are taken when the question is asked. By the time of the
    // answer the view may show another page, and the session would be tied to the wrong server.
    const quint64 generation = load_generation;
    const QUrl page_url = url();
    page()->runJavaScript(QStringLiteral("typeof kwusersession !== 'undefined' ? kwusersession : null"),
                          [self, living, generation, page_url](const QVariant &result) {
                              // The flag is tested first, as the other tests need a living view.
                              // Then an answer is dropped if another load has begun, or if the
                              // read at the load's end came first and has already released the
                              // queue.
                              if (!*living || !self || self->load_generation != generation || self->session_values_read)
                                  return;
                              log("[INFO] Web View :: session read before the load finished");
                              self->apply_session(result, page_url);
                              self->session_now_known();
                          });
}

void WebView::session_now_known()
{
    // Set before the queue runs: a queued call that comes back to when_session_known then runs at
    // once instead of adding itself to the list being emptied.
    session_values_read = true;
    session_read_running = false;
    // In the order the page sent them; one may load another page.
    const quint64 generation = load_generation;
    // If a call starts another load, on_load_started empties the list and may be followed by
    // messages of the new page. The generation test leaves those for their own read.
    while (!waiting_for_session.isEmpty() && load_generation == generation) {
        const std::function<void()> then = waiting_for_session.takeFirst();
        then();
    }
}

// The read at the load's end. It applies the values again even if an early read did, since the
// page may have set them meanwhile, then releases the waiting calls and last starts the update
// check, which needs the server fields.
void WebView::read_user_session(const QVariant &result)
{
    log("[INFO] Web View :: loadFinished :: kwusersession");
    apply_session(result, loaded_url.isValid() ? loaded_url : url());

    // The session id and the key are logged as received, without their values; the log would
    // otherwise hold what opens the session.
    if (!session_id.isEmpty())
        log("[INFO] Web View :: loadFinished :: get sessionid");
    if (!session_auto_key.isEmpty())
        log("[INFO] Web View :: loadFinished :: get session_auto_key");
    if (!server_hostname.isEmpty())
        log("[INFO] Web View :: loadFinished :: get server_hostname " + server_hostname);
    if (!user_login.isEmpty())
        log("[INFO] Web View :: loadFinished :: get user login " + user_login);
    log("[INFO] Web View :: loadFinished :: get server address " + server_address);
    log("[INFO] Web View :: loadFinished :: get server proto " + server_proto);
    log("[INFO] Web View :: loadFinished :: get server_port " + server_port);

    session_now_known();
    run_store_check();
}

// Overwrites the whole set, so a page that publishes nothing leaves an empty session and does not
// inherit the last page's. The page address decides host and scheme; the published values are
// taken where they agree with it.
void WebView::apply_session(const QVariant &result, const QUrl &page_url)
{
    const QJsonObject session = object_of_text(result);
    session_id = string_of(session, "sessionid");
    // Ties the session to the server that published it. shows_connected_server compares later
    // pages with this origin.
    session_origin = session_id.isEmpty() ? ServerOrigin() : ServerOrigin(page_url);
    session_auto_key = string_of(session, "session_auto_key");
    server_hostname = string_of(session, "server_hostname");
    user_login = string_of(session, "user_login");

    const QString page_host = page_url.host(QUrl::FullyDecoded);
    const QString address = string_of(session, "server_address");
    // A published address naming another machine loses to the page's own host, so what is built
    // from this field stays on the host that served the page.
    server_address = (!address.isEmpty() && address == page_host) ? address : page_host;

    server_proto = page_url.scheme();

    const QString port = string_of(session, "server_port");
    // Refuses the other scheme's usual port. An https page publishing "80" does not fit: its
    // server_port becomes the port in its address, say "8443", or "443" when the address has none.
    // A scheme other than http and https never fits.
    const bool fits_scheme = (server_proto == QLatin1String("https") && port != QLatin1String("80"))
                             || (server_proto == QLatin1String("http") && port != QLatin1String("443"));
    if (is_port_text(port) && fits_scheme) {
        server_port = port;
    } else if (page_url.port() != -1) {
        server_port = QString::number(page_url.port());
    } else if (server_proto == QLatin1String("https")) {
        server_port = QStringLiteral("443");
    } else if (server_proto == QLatin1String("http")) {
        server_port = QStringLiteral("80");
    } else {
        // Marks that no port is known. is_port_text refuses it because of the sign, so no update
        // check is built on it.
        server_port = QStringLiteral("-1");
    }
    if (!port.isEmpty() && !is_port_text(port))
        log("[WARN] Web View :: loadFinished :: server_port is not a port, ignored");
}

// Requires a server that passed the connection check and, once the tab holds a session, that it is
// the server this session belongs to. Moving to a second checked server while holding the first
// one's session therefore gives false.
bool WebView::shows_connected_server() const
{
    const QUrl shown = url();
    if (!ConnectionTest::is_tested_server(shown))
        return false;
    if (session_id.isEmpty())
        return true;
    // A tab given its session by an opener has no origin until a page publishes one, so the
    // opener's server stands in. With neither known, the connection check alone decides.
    const ServerOrigin holder = session_origin.isValid() ? session_origin : ServerOrigin(QUrl(handover_server));
    return !holder.isValid() || holder.contains(shown);
}

QString WebView::store_check_url() const
{
    // The store is asked only on the server the user connected to and checked,
    // over https: any other site a tab visits could otherwise offer a package.
    if (server_proto != QLatin1String("https") || server_address.isEmpty() || !is_port_text(server_port))
        return QString();
    const QString base = server_proto + "://" + server_address + ":" + server_port;
    // The port may have come from the page's script and not from its address, so the joined
    // address is what gets tested.
    if (!ConnectionTest::is_tested_server(QUrl(base)))
        return QString();
    return base + "/cgi-bin/diviv";
}

// Runs after apply_session has filled the server fields. An empty address from store_check_url
// means that this server is not to be asked.
void WebView::run_store_check()
{
    if (!DownloadBinary::pageLoadCheckDue())
        return;
    const QString store = store_check_url();
    if (store.isEmpty()) {
        log("[INFO] Web View :: loadFinished :: no update check for this server");
        return;
    }
    // Lives for this call alone. The quit setting has to be in place before the check begins.
    DownloadBinary updater(QString::fromLatin1(kVersion), nullptr, nullptr);
    updater.setQuitAfterLaunch(true);
    log("[INFO] Web View :: loadFinished :: check for update on :: " + store);
    updater.checkAtPageLoad(QUrl::fromUserInput(store));
}

void WebView::read_app_control(const QVariant &result)
{
    // A page without the variable leaves page_auto_reload as it was.
    if (result.isNull() || !result.isValid())
        return;
    const QString text = result.typeId() == QMetaType::QString
                             ? result.toString()
                             : QString::fromUtf8(QJsonDocument::fromVariant(result).toJson(QJsonDocument::Compact));
    log("[INFO] Web View :: loadFinished :: kwappcontrol " + text);
    const QJsonObject control = object_of_text(result);
    log("[INFO] Web View  :: loadFinished :: kwappcontrol (jsonobject) "
        + QString::fromUtf8(QJsonDocument(control).toJson(QJsonDocument::Compact)));
    const QJsonValue reload = control.value(QLatin1String("kwpageautoreload"));
    // Reloading is the default: a missing field, a wrong type or an unreadable text gives true.
    // {"kwpageautoreload":false} turns it off, {"kwpageautoreload":"false"} does not, being a
    // string.
    page_auto_reload = reload.isBool() ? reload.toBool() : true;
    log("[INFO] Web View :: loadFinished :: kwappcontrol :: page auto reload " + flag(page_auto_reload));
}

void WebView::read_workspace(const QVariant &result)
{
    log("[INFO] Web View :: loadFinished :: workspace :: ");
    if (result.isNull() || !result.isValid())
        return;
    log("[INFO] Web View :: loadFinished :: workspace :: json data");
    // A script object has no text form, so it ends up empty and is treated as no workspace.
    const QString text = result.toString();
    if (text.isEmpty()) {
        log("[INFO] Web View :: loadFinished :: workspace :: no workspace to load");
        return;
    }
    UserWorkspace_utility workspace(server_proto, server_address, server_port);
    workspace.restore_user_workspace(parent_tab_widget, text);
}

// The page's own icon wins; otherwise load_progress picks one: -1 gives the error icon, 40 the
// loading icon, 100 the plain page icon. The static icons are built at the first call that needs
// them, when the application object exists.
QIcon WebView::fav_icon() const
{
    const QIcon page_icon = icon();
    if (!page_icon.isNull())
        return page_icon;
    static const QIcon error_icon(QStringLiteral(":dialog-error.png"));
    static const QIcon loading_icon(QStringLiteral(":view-refresh.png"));
    static const QIcon page_default(QStringLiteral(":text-html.png"));
    if (load_progress < 0)
        return error_icon;
    if (load_progress < 100)
        return loading_icon;
    return page_default;
}

// ---- plugins ---------------------------------------------------------------

void WebView::unload_all_plugins()
{
    log("[INFO] Web View :: unload all plugins");
    // The destructor clears the pointer after deleting the controller.
    if (!plugin_controller)
        return;
    plugin_controller->destroy_all_video_plugins();
    plugin_controller->destroy_sound_player();
    plugin_controller->destroy_audio_stream();
    plugin_controller->destroy_audio_recorder();
    plugin_controller->destroy_joystick_plugin();
}

void WebView::unload_video_plugin(int video_id)
{
    log("[INFO] Web View :: unload video plugin " + QString::number(video_id));
    // 666 is the page's playback video: its timestamp goes with it.
    if (video_id == 666)
        plugin_controller->set_reload_timestamp(QString());
    plugin_controller->destroy_video_plugin(video_id);
    log("[INFO] Web View :: unload video plugin :: count " + QString::number(plugin_controller->plugin_count()));
}

void WebView::destroy_all_video_plugins()
{
    plugin_controller->destroy_all_video_plugins();
}

void WebView::set_need_reload()
{
    // Just a mark: the page is reloaded at the next activation or show. If the window is hidden or
    // minimised first, its videos are unloaded instead of paused, as the reload brings new ones.
    need_reload = true;
}

// ---- analysis session ------------------------------------------------------

bool WebView::set_analyse_tool()
{
    // Works as a switch: a running analysis is stopped, otherwise one is started. Both return
    // true; false means that no server is known yet, as before the first session has been read.
    log("[INFO] Web view :: set analyse tool");
    const QString server = server_proto + "://" + server_address + ":" + server_port;
    if (analyse_tool) {
        log("[INFO] Web View :: :: set analyse tool :: stop & delete analyse tool for server :: " + server);
        // Read before the tool is deleted, for the message that follows.
        const QString path = analyse_tool->get_log_file_path();
        unload_analyse_tool();
        tell(QStringLiteral("Arrêt de l'ananlyse"), "Analyse arrêtée. Fichier log enregistré sous " + path);
        return true;
    }
    if (server_address.isEmpty() || server_proto.isEmpty()) {
        log("[WARN] Web View :: :: set analyse tool :: failed to create analyse tool for server :: " + server);
        return false;
    }
    log("[INFO] Web View :: :: set analyse tool :: create analyse tool for server :: " + server);
    analyse_tool = new AnalyseTools;
    const QString path = analyse_tool->start(server_address);
    // The address has to be set before the bandwidth timer that uses it starts.
    analyse_tool->set_bandwidth_url(server);
    analyse_tool->start_bandwidth_timer();
    analyse_tool->start_process_timer();
    tell(QStringLiteral("Démarrage de l'ananlyse"), "Analyse démarré pour l'onglet en cours. Enregistrement sous " + path);
    return true;
}

void WebView::tell(const QString &text, const QString &informative)
{
    // Without a nested loop: the caller goes on at once, and a quit or the
    // tab's close meanwhile takes the box with the window.
    auto *box = new QMessageBox(QMessageBox::Information, QString(), text, QMessageBox::Ok, window());
    box->setInformativeText(informative);
    box->setAttribute(Qt::WA_DeleteOnClose);
    open_over_window(box);
}

void WebView::unload_analyse_tool()
{
    if (!analyse_tool)
        return;
    log("[INFO] Web View :: :: unload analyse tool");
    delete analyse_tool;
    analyse_tool = nullptr;
}

// ---- questions of the engine -----------------------------------------------

void WebView::handleCertificateError(QWebEngineCertificateError error)
{
    const CertificateErrorPolicy::Assessment a =
        CertificateErrorPolicy::assess(accepted_fingerprints, error.url(), error.type(), error.certificateChain());
    const QString url_text = url_for_log(error.url());
    if (a.known) {
        log("[INFO] Web view :: handleCertificateError :: silent accept (known fingerprint) :: url=" + url_text);
        error.acceptCertificate();
        return;
    }
    // The box runs a nested event loop: further errors for this host and port
    // wait for its answer instead of opening a second box.
    auto pending = pending_certificate_errors.find(a.key);
    if (pending != pending_certificate_errors.end()) {
        pending->append(error);
        log("[INFO] Web view :: handleCertificateError :: queued under active dialog :: url=" + url_text);
        return;
    }
    // The empty entry is the sign that a box is open for this key, so it must be there before exec
    // starts the nested loop.
    pending_certificate_errors.insert(a.key, QList<QWebEngineCertificateError>());
    log(QStringLiteral("[INFO] Web view :: handleCertificateError :: url=%1 :: type=%2 :: desc=%3 :: rotated=%4 :: mode=%5")
            .arg(url_text)
            .arg(int(error.type()))
            .arg(error.description(), a.rotated ? QStringLiteral("yes") : QStringLiteral("no"),
                 CertificateErrorPolicy::mode_text(a.mode)));

    QPointer<WebView> self(this);
    bool accepted = false;
    {
        CertificateErrorDialog box(a.mode, error.type(), certificate_details_text(error), window());
        box.exec();
        accepted = box.accepted();
    }
    if (!self)
        return; // the view went while the box was open, and its page with it

    if (accepted) {
        log("[INFO] Web view :: handleCertificateError :: user accepted :: url=" + url_text);
        error.acceptCertificate();
        // Lets the next error with the same certificate on this host and port pass without a
        // question.
        CertificateErrorPolicy::remember_acceptance(accepted_fingerprints, a.key, a.fingerprint);
    } else {
        log("[INFO] Web view :: handleCertificateError :: user rejected :: url=" + url_text);
        error.rejectCertificate();
        // Refusing a changed certificate also forgets the one accepted earlier for this key, so
        // nothing is left there for a later error to match.
        accepted_fingerprints.remove(a.key);
        stop();
    }

    // Removing the entry ends the queueing: the next error for this key is assessed afresh. It has
    // to come after the answer, or an error arriving under the box would open a second one.
    const QList<QWebEngineCertificateError> queued = pending_certificate_errors.take(a.key);
    if (!queued.isEmpty()) {
        log(QStringLiteral("[INFO] Web view :: handleCertificateError :: applied %1 decision to %2 queued errors for %3")
                .arg(accepted ? QStringLiteral("accept") : QStringLiteral("reject"))
                .arg(queued.size())
                .arg(a.key));
        // Taken by value because answering changes the object and the list is const; a copy still
        // answers the same request of the engine.
        for (QWebEngineCertificateError q : queued) {
            if (accepted)
                q.acceptCertificate();
            else
                q.rejectCertificate();
        }
    }
    if (accepted)
        return;

    // The count includes the error the box was opened for: two queued ones give 3.
    const QString html = CertificateErrorPolicy::blocked_page_html(
        error.url().host(QUrl::FullyDecoded), certificate_error_text(error.type()),
        CertificateErrorPolicy::blocked_detail(int(queued.size()) + 1));
    // Shown from a timer, once this handler has returned. The view is the timer's context, so a
    // tab closed in between cancels it.
    QTimer::singleShot(50, this, [this, html] { show_blocked_page(html); });
}

void WebView::show_blocked_page(const QString &html)
{
    log("[INFO] Web view :: handleCertificateError :: rendering error page (current url=" + url_for_log(url()) + ")");
    stop();
    // The empty base address keeps the text from passing as a page of the refused server.
    setHtml(html, QUrl());
}

namespace {

// One dialog per request, parented to the view's window; nothing typed is kept.
bool ask_credentials(QWidget *window, const QString &info, QAuthenticator *auth)
{
    QDialog dialog(window);
    dialog.setModal(true);
    dialog.setWindowFlags(dialog.windowFlags() & ~Qt::WindowContextHelpButtonHint);
    PasswordDialog form;
    form.setupUi(&dialog);
    form.m_iconLabel->setText(QString());
    const QIcon icon = dialog.style()->standardIcon(QStyle::SP_MessageBoxQuestion, nullptr, &dialog);
    form.m_iconLabel->setPixmap(icon.pixmap(32, 32));
    // The label may take the text as rich text, so callers escape whatever comes from a server or
    // a proxy before passing it.
    form.m_infoLabel->setText(info);
    form.m_infoLabel->setWordWrap(true);
    // An empty authenticator is how the engine is told that the user gave up. Leaving *auth as it
    // came would not say so.
    if (dialog.exec() != QDialog::Accepted) {
        *auth = QAuthenticator();
        return false;
    }
    auth->setUser(form.m_userNameLineEdit->text());
    auth->setPassword(form.m_passwordLineEdit->text());
    return true;
}

} // namespace

void WebView::handleAuthenticationRequired(const QUrl &requestUrl, QAuthenticator *auth)
{
    log("[INFO] Web View :: handleAuthenticationRequired :: " + url_for_log(requestUrl));
    // The realm comes from the server: escaped like the address, so it cannot
    // lay out its own text or links in the question.
    const QString info = QCoreApplication::translate("WebView", "Enter username and password for \"%1\" at %2")
                             .arg(auth->realm().toHtmlEscaped(), requestUrl.toString().toHtmlEscaped());
    if (!ask_credentials(window(), info, auth))
        log("[INFO] Web View :: handleAuthenticationRequired :: cancelled");
}

void WebView::handleProxyAuthenticationRequired(const QUrl &, QAuthenticator *auth, const QString &proxyHost)
{
    log("[INFO] Web View :: handleProxyAuthenticationRequired");
    const QString info =
        QCoreApplication::translate("WebView", "Connect to proxy \"%1\" using:").arg(proxyHost.toHtmlEscaped());
    if (!ask_credentials(window(), info, auth))
        log("[INFO] Web View :: handleProxyAuthenticationRequired :: cancelled");
}

void WebView::handleFeaturePermissionRequested(const QUrl &securityOrigin, QWebEnginePage::Feature feature)
{
    // Stays empty for a feature without a case below, which is then refused without a question.
    QString question;
    switch (feature) {
    case QWebEnginePage::Notifications:
        question = QStringLiteral("Allow %1 to show notification on your desktop?");
        break;
    case QWebEnginePage::Geolocation:
        question = QStringLiteral("Allow %1 to access your location information?");
        break;
    case QWebEnginePage::MediaAudioCapture:
        question = QStringLiteral("Allow %1 to access your microphone?");
        break;
    case QWebEnginePage::MediaVideoCapture:
        question = QStringLiteral("Allow %1 to access your webcam?");
        break;
    case QWebEnginePage::MediaAudioVideoCapture:
        question = QStringLiteral("Allow %1 to access your microphone and webcam?");
        break;
    case QWebEnginePage::MouseLock:
        question = QStringLiteral("Allow %1 to lock your mouse cursor?");
        break;
    case QWebEnginePage::DesktopVideoCapture:
        question = QStringLiteral("Allow %1 to capture video of your desktop?");
        break;
    case QWebEnginePage::DesktopAudioVideoCapture:
        question = QStringLiteral("Allow %1 to capture audio and video of your desktop?");
        break;
    default:
        break;
    }
    // Refusal is the starting point, so a closed box, a No and an unlisted feature all end the
    // same way. The engine gets an answer for each of them, or the page would go on waiting.
    QWebEnginePage::PermissionPolicy policy = QWebEnginePage::PermissionDeniedByUser;
    const QPointer<WebView> self(this);
    if (!question.isEmpty()
        && QMessageBox::question(window(), QStringLiteral("Permission Request"), question.arg(securityOrigin.host()),
                                 QMessageBox::Yes | QMessageBox::No)
               == QMessageBox::Yes)
        policy = QWebEnginePage::PermissionGrantedByUser;
    // The tab may have closed under the question, and its page with it.
    if (!self || !page())
        return;
    page()->setFeaturePermission(securityOrigin, feature, policy);
}

void WebView::handleRegisterProtocolHandlerRequested(QWebEngineRegisterProtocolHandlerRequest request)
{
    const QString question = QStringLiteral("Allow %1 to open all %2 links?")
                                 .arg(request.origin().host(), request.scheme());
    // Nothing of the view is touched once the box has closed, only the request, which is held by
    // value. Code added after the question would first have to check that the view still exists,
    // as the permission handler does.
    if (QMessageBox::question(window(), QStringLiteral("Permission Request"), question,
                              QMessageBox::Yes | QMessageBox::No)
        == QMessageBox::Yes)
        request.accept();
    else
        request.reject();
}

void WebView::on_render_process_terminated(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode)
{
    log("[INFO] Web View :: renderProcessTerminated");
    QString title;
    switch (status) {
    case QWebEnginePage::NormalTerminationStatus:
        title = QStringLiteral("Render process normal exit");
        break;
    case QWebEnginePage::AbnormalTerminationStatus:
        title = QStringLiteral("Render process abnormal exit");
        break;
    case QWebEnginePage::CrashedTerminationStatus:
        title = QStringLiteral("Render process crashed");
        break;
    case QWebEnginePage::KilledTerminationStatus:
        title = QStringLiteral("Render process killed");
        break;
    }
    // The page that drove its video windows is gone: they would go on
    // streaming and painting over a blank page that can no longer move,
    // pause or stop them. They go as with the page's close, whatever the
    // answer; a reload lays out its own.
    unload_all_plugins();
    const QString text = QStringLiteral("Render process exited with code: %1\nDo you want to reload the page ?").arg(exitCode);
    // Asked without a nested loop, one box per view: a quit, the tab's close
    // or a second death while it is open never returns into a gone view.
    if (m_render_question)
        m_render_question->close();
    auto *box = new QMessageBox(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, window());
    box->setAttribute(Qt::WA_DeleteOnClose);
    m_render_question = box;
    // Anything but Yes leaves the page as it is, including the closing of an older box when a
    // second death replaces it. With the view as context, an answer given after the tab is gone
    // does nothing.
    connect(box, &QMessageBox::finished, this, [this, box] {
        if (box->standardButton(box->clickedButton()) == QMessageBox::Yes)
            reload();
    });
    open_over_window(box);
}

// ---- new windows, tabs and hand-over ----------------------------------------

QWebEngineView *WebView::createWindow(QWebEnginePage::WebWindowType type)
{
    qDebug() << "createWindow" << type;
    auto *tabs = qobject_cast<TabWidget *>(parent_tab_widget);
    MainWindow *window = tabs ? qobject_cast<MainWindow *>(tabs->main_window()) : nullptr;
    if (!window)
        return nullptr;
    switch (type) {
    case QWebEnginePage::WebBrowserWindow:
    case QWebEnginePage::WebDialog: {
        // Uses the profile of the opening page, so both share cookies and logins. The window has
        // no parent and deletes itself when closed.
        auto *popup = new WebPopupWindow(page()->profile());
        connect(popup->view(), &WebView::devToolsRequested, this, &WebView::devToolsRequested);
        return popup->view();
    }
    case QWebEnginePage::WebBrowserTab:
        return window->tab_widget()->webCreateTab(true, session_id, m_profile, vpn_domain, false);
    case QWebEnginePage::WebBrowserBackgroundTab: {
        WebView *view = window->tab_widget()->createTab(true, session_id, true, false, QString(), false);
        // The new tab receives this page's session id, and with it the server it belongs to.
        // do_redirect there compares the link with that server before handing the session over.
        view->set_handover_server(SessionHandover::server_base(server_proto, server_address, server_port));
        return view;
    }
    }
    return nullptr;
}

QString WebView::redirection_of(const QUrl &target)
{
    return SessionHandover::redirection_of(target);
}

// Turns the first suitable address of a tab opened from a link into one that carries the opener's
// session. An address containing "kwaccount" is let through with need_redirect still set, so the
// address after it is tried again.
void WebView::do_redirect(const QUrl &target)
{
    if (target.isEmpty() || !target.isValid() || !need_redirect || target.toString().contains(QLatin1String("kwaccount")))
        return;
    log("[INFO] Web View :: do_redirect :: need to redirect url" + url_for_log(target));
    QString server = target.scheme() + "://" + target.authority();
    if (target.port() != -1 && !target.authority().contains(QLatin1Char(':')))
        server += ":" + QString::number(target.port());
    log("[INFO] Web View :: do_redirect :: need to redirect url :: server_url" + url_for_log(server));
    log("[INFO] Web View :: do_redirect :: need to redirect url :: url.query()");
    log("[INFO] Web View :: do_redirect :: need to redirect url :: url.path()" + target.path());
    // Cleared before load: the redirected address raises another urlChanged, which would come back
    // here and redirect without end.
    need_redirect = false;
    // The session id belongs to the opener's server: a link elsewhere opens as it is.
    const SessionHandover::Destination d = SessionHandover::destination(handover_server, session_id, target);
    if (!d.handover) {
        log("[INFO] Web View :: do_redirect :: loaded without hand-over :: " + d.reason);
        return;
    }
    log("[INFO] Web View :: do_redirect :: load redirect url");
    load(d.url);
}

void WebView::open_direct_url_in_new_tab(const QUrl &target, bool is_ostrel)
{
    auto *tabs = qobject_cast<TabWidget *>(parent_tab_widget);
    MainWindow *window = tabs ? qobject_cast<MainWindow *>(tabs->main_window()) : nullptr;
    if (window)
        window->tab_widget()->openDirectUrlInNewTab(target, is_ostrel);
}

// ---- window events relayed to the video plugins ------------------------------

WindowExposure WebView::exposure() const
{
    // A view out of sight (another tab, its window hidden) shows no video.
    if (!isVisible())
        return WindowExposure::Hidden;
    auto *tabs = qobject_cast<TabWidget *>(parent_tab_widget);
    auto *window = tabs ? qobject_cast<MainWindow *>(tabs->main_window()) : nullptr;
    // Out of a main window (a pop-up), its own top-level says.
    return exposure_of(window ? static_cast<QWidget *>(window) : this->window());
}

void WebView::follow_main_window(bool activated)
{
    // follow acts on changes alone, and coming to the front need not change the exposure, so an
    // activation is passed on separately.
    follow(exposure());
    if (activated)
        event_window_activate();
}

// Each path that hears of a change (the main window's show, hide and state,
// the view's own show and hide) comes here, and only a change acts: a
// restore heard three ways shows the videos once.
void WebView::follow(WindowExposure now)
{
    // The three handlers below write `followed` themselves, so one called directly is taken into
    // account too.
    if (now == followed)
        return;
    switch (now) {
    case WindowExposure::Shown:
        event_window_show();
        break;
    case WindowExposure::Minimised:
        event_window_minimised();
        break;
    case WindowExposure::Hidden:
        event_window_hide();
        break;
    }
}

void WebView::showEvent(QShowEvent *e)
{
    QWebEngineView::showEvent(e);
    follow_main_window();
}

void WebView::hideEvent(QHideEvent *e)
{
    QWebEngineView::hideEvent(e);
    // The window system's hide is a minimise the main window's state says.
    follow(e->spontaneous() ? exposure() : WindowExposure::Hidden);
}

// Asks the page once, through the last plugin that has a display, instead of once per video. With
// plugins 1, 2 and 3, where 3 has no display yet, the message goes through 2.
void WebView::send_position_request(const char *event_type)
{
    const QList<int> ids = plugin_controller->plugin_ids();
    for (auto it = ids.crbegin(); it != ids.crend(); ++it) {
        VideoPlugin *plugin = plugin_controller->find_plugin(*it);
        if (plugin && display_widget_of(plugin)) {
            plugin->kwsendmove_javascript(QString::fromLatin1(event_type));
            return;
        }
    }
}

void WebView::event_window_activate()
{
    log("[INFO] WebView :: event window activate :: need reload :: " + flag(need_reload));
    const QList<int> ids = plugin_controller->plugin_ids();
    for (int id : ids) {
        VideoPlugin *plugin = plugin_controller->find_plugin(id);
        if (QWidget *display = display_widget_of(plugin))
            log(QStringLiteral("[INFO] WebView :: event window activate :: plugin %1 :: %2x%3").arg(id).arg(display->x()).arg(display->y()));
    }
    // Reloading replaces the videos, so showing the old ones first would be wasted. The mark stays
    // set until on_load_started sees it.
    if (need_reload) {
        reload();
        return;
    }
    // Minimised or hidden: the videos come back with the window, not before.
    if (plugin_controller->is_any_plugin_fullscreen() || is_hidden())
        return;
    QList<VideoPlugin *> plugins;
    for (int id : ids) {
        VideoPlugin *plugin = plugin_controller->find_plugin(id);
        if (!display_widget_of(plugin)) {
            log("[WARN] WebView :: plugin is null");
            continue;
        }
        plugins << plugin;
    }
    show_with_window(plugins);
}

bool WebView::shows_with_window(const VideoPlugin *plugin) const
{
    // One the page hid (one window, or all at once) stays so until the page
    // shows it; one a resize took down, until the page places it for the
    // new size.
    return plugin && !is_hidden() && !plugin_controller->is_any_plugin_fullscreen() && !plugin->hidden_by_page()
        && !plugin->waiting_for_place();
}

void WebView::show_with_window(const QList<VideoPlugin *> &plugins)
{
    QList<QWidget *> shown;
    for (VideoPlugin *plugin : plugins) {
        QWidget *display = display_widget_of(plugin);
        // Callers pass displays without judging them. The test must see the final state, so a
        // waiting mark has to be cleared before the call.
        if (!display || !shows_with_window(plugin))
            continue;
        display->show();
        shown << display;
    }
    // The program's windows over them once, not once per video.
    WindowStacking::raise_videos(shown);
}

void WebView::event_window_deactivate()
{
    log("[INFO] WebView :: event window deactivate");
}

void WebView::event_window_hide()
{
    log("[INFO] WebView :: event window hide :: need reload :: " + flag(need_reload));
    followed = WindowExposure::Hidden;
    // A copy of the ids: unload_video_plugin removes plugins while the loop runs.
    const QList<int> ids = plugin_controller->plugin_ids();
    for (int id : ids) {
        VideoPlugin *plugin = plugin_controller->find_plugin(id);
        // With a reload to come, the page will create its videos anew, so these are destroyed;
        // otherwise they are paused and can be shown again.
        if (need_reload) {
            unload_video_plugin(id);
        } else if (display_widget_of(plugin)) {
            hide_canvas(plugin, true);
        } else {
            log("[WARN] WebView :: event_window_hide :: plugin is null");
        }
    }
    stop_live_audio();
}

void WebView::event_window_minimised()
{
    log("[INFO] Web View :: event window minimised :: need reload :: " + flag(need_reload));
    // Withdrawn now and mapped again at the restore, the windows would fight
    // the window manager bringing the group back: they are left to it.
    followed = WindowExposure::Minimised;
    // The one case that touches the windows: these will not come back, since the restore reloads
    // the page.
    if (need_reload)
        for (int id : plugin_controller->plugin_ids())
            unload_video_plugin(id);
    stop_live_audio();
}

void WebView::stop_live_audio()
{
    // Live camera audio stops with the window; recorded (playback) audio goes on.
    AudioStream *audio = plugin_controller->audio_stream();
    if (audio && audio->isRunning() && !audio->url().contains(QLatin1String("playback")))
        audio->stop_stream();
}

void WebView::event_window_show()
{
    log("[INFO] Web View :: event window show");
    followed = WindowExposure::Shown;
    // Placements and audio of the old page are left alone, as the load start unloads its plugins.
    if (need_reload) {
        reload();
        return;
    }
    // What the page asked while the window was down (places, a layout's
    // hides and shows) lands first, in one pass: no window shows at a tile
    // the page has left, none the page hid meanwhile comes back.
    if (js_interface)
        js_interface->apply_placements();
    const QList<int> ids = plugin_controller->plugin_ids();
    QList<VideoPlugin *> plugins;
    for (int id : ids) {
        VideoPlugin *plugin = plugin_controller->find_plugin(id);
        if (!display_widget_of(plugin))
            continue;
        log("[INFO] WebView ::  event window show :: send JS to " + QString::number(id));
        // The window may have moved while it was out of sight, so the page is asked for fresh
        // places.
        plugin->kwsendmove_javascript(QStringLiteral("move"));
        plugins << plugin;
    }
    show_with_window(plugins);
    AudioStream *audio = plugin_controller->audio_stream();
    // Undoes stop_live_audio. Playback audio was left running and is not started twice.
    if (audio && !audio->isRunning())
        audio->begin_stream();
}

// While the page has sent no places, the videos follow by the same offset: a move from (100,50) to
// (130,40) takes one at (200,200) to (230,190). Once it has, they are just hidden until it places
// them again.
void WebView::event_window_move(QPoint from, QPoint to)
{
    const int dx = to.x() - from.x();
    const int dy = to.y() - from.y();
    VideoPlugin *remembered = nullptr;
    const QList<int> ids = plugin_controller->plugin_ids();
    for (int id : ids) {
        VideoPlugin *plugin = plugin_controller->find_plugin(id);
        QWidget *display = display_widget_of(plugin);
        if (!display)
            continue;
        if (!plugins_position_received) {
            plugin->move_to(display->x() + dx, display->y() + dy);
            remembered = plugin;
        }
        hide_canvas(plugin, false);
    }
    // One message per step is enough, through the last plugin moved. Where the page places its
    // windows itself, the question is left to the end of the move.
    if (remembered)
        remembered->kwsendmove_javascript(QStringLiteral("move"));
}

void WebView::event_window_move_finished()
{
    log("[INFO] WebView :: event_window_move_finished");
    log("[INFO] WebView :: event_window_move_finished :: plugin count " + QString::number(plugin_controller->plugin_count()));
    if (!plugin_controller->is_empty())
        log("[INFO] WebView :: event_window_move_finished :: send JS (aggregated)");
    send_position_request("move");
}

void WebView::event_window_resize_finished()
{
    log("[INFO] WebView :: event_window_resize_finished");
    log("[INFO] WebView :: event_window_resize_finished :: plugin count " + QString::number(plugin_controller->plugin_count()));
    if (!plugin_controller->is_empty())
        log("[INFO] WebView :: event_window_resize_finished :: send JS (aggregated)");
    send_position_request("resize");
    // Built at the first resize and kept. Starting it again while it runs begins the full wait
    // anew, so the delay counts from the latest resize.
    if (!place_wait) {
        place_wait = new QTimer(this);
        place_wait->setSingleShot(true);
        place_wait->setInterval(kPlaceWaitMs);
        connect(place_wait, &QTimer::timeout, this, &WebView::end_wait_for_places);
    }
    place_wait->start();
}

// The fallback for a page that does not answer the resize: windows still waiting are shown where
// they last were, since they would otherwise stay hidden.
void WebView::end_wait_for_places()
{
    QList<VideoPlugin *> waited;
    for (int id : plugin_controller->plugin_ids()) {
        VideoPlugin *plugin = plugin_controller->find_plugin(id);
        if (!plugin || !plugin->waiting_for_place())
            continue;
        // One whose place is on its way lands with its pass, not here.
        if (js_interface && js_interface->placement_waiting(qobject_cast<Canvas *>(display_widget_of(plugin))))
            continue;
        // Must precede show_with_window, which skips a plugin that is still waiting.
        plugin->set_waiting_for_place(false);
        waited << plugin;
    }
    if (waited.isEmpty())
        return;
    log(QStringLiteral("[WARN] WebView :: resize :: the page placed %1 windows in no %2 ms :: shown at their last places")
            .arg(waited.size())
            .arg(kPlaceWaitMs));
    show_with_window(waited);
}

// Called during a resize, with two outcomes. If the page reloads itself, the videos are unloaded
// and a reload is marked; if not, they are hidden until the page places them for the new size. A
// further resize while a reload is already marked changes nothing more.
void WebView::event_window_resize(QResizeEvent *)
{
    // Another resize: its own end starts the wait again.
    if (place_wait)
        place_wait->stop();
    VideoPlugin *remembered = nullptr;
    bool any_display = false;
    const QList<int> ids = plugin_controller->plugin_ids();
    for (int id : ids) {
        VideoPlugin *plugin = plugin_controller->find_plugin(id);
        if (!plugin || !display_widget_of(plugin))
            continue;
        any_display = true;
        if (!plugins_position_received)
            remembered = plugin;
        const DisplayInterface *display = plugin->display();
        // Falls back on the error message when there is no timestamp. One value serves the whole
        // page, so the last plugin with a display sets it.
        reload_timestamp = display->get_timestamp().isEmpty() ? display->get_error_message() : display->get_timestamp();
    }
    if (remembered)
        remembered->kwsendmove_javascript(QStringLiteral("resize"));
    if (!any_display)
        return;
    if (!need_reload && page_auto_reload) {
        log("[INFO] Web View :: event window resize :: set force reload & timestamp " + reload_timestamp);
        plugin_controller->set_reload_timestamp(reload_timestamp);
        // Set before event_window_hide, which then unloads the videos; otherwise it would merely
        // pause them.
        need_reload = true;
        // Its windows go until the page is loaded again; the view stays as it was.
        const WindowExposure was = followed;
        // This also marks the view as hidden although it is still on screen. Without the old value
        // put back, the next report of Shown would count as a change and reload the page in the
        // middle of the resize.
        event_window_hide();
        followed = was;
    } else if (!page_auto_reload) {
        // A page that places its windows places them again for the new size
        // (asked at the resize's end): until then their old tiles are wrong.
        if (plugins_position_received && js_interface)
            js_interface->drop_places_before_resize();
        for (int id : ids) {
            if (VideoPlugin *plugin = plugin_controller->find_plugin(id)) {
                hide_canvas(plugin, false);
                // Marked only when the page is known to send places. For another page nothing
                // would come to end the wait but the timer.
                if (plugins_position_received)
                    plugin->set_waiting_for_place(true);
            }
        }
    }
}

// The address bar shifts the page, so the videos are taken down and paused, and a moment later the
// page is asked where they belong now.
void WebView::event_window_url_show(bool, int)
{
    const QList<int> ids = plugin_controller->plugin_ids();
    for (int id : ids) {
        VideoPlugin *plugin = plugin_controller->find_plugin(id);
        if (!plugin || !display_widget_of(plugin)) {
            log("[WARN] WebView :: event_window_url_show :: plugin is null");
            continue;
        }
        if (is_hidden())
            continue;
        hide_canvas(plugin, true);
        // The id is kept, not the pointer: the plugin may be destroyed within the delay, and it is
        // looked up again when the timer fires.
        QTimer::singleShot(250, Qt::PreciseTimer, this, [this, id] {
            VideoPlugin *again = plugin_controller->find_plugin(id);
            if (!again || !display_widget_of(again))
                return;
            again->kwsendmove_javascript(QStringLiteral("move"));
            // Lifts the pause mark without showing the canvas, which reappears when the page
            // places it.
            hide_canvas(again, false);
        });
    }
}
