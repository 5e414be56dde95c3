// The page's links outside itself (browser list, redirection) and the other
// main windows of its session.
#include "bridge/JsInterface.h"

#include "app/BrowserApplication.h"
#include "app/Http_singleton.h"
#include "app/JSONparser.h"
#include "app/Log.h"
#include "app/LogRedaction.h"
#include "app/ServerOrigin.h"
#include "browser/MainWindow.h"
#include "browser/TabWidget.h"
#include "browser/WebView.h"

#include <QDesktopServices>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

namespace {

const QString kWindowsPrefix = QStringLiteral("[INFO] JSInterface :: MESG value (jsonobject) :: active_session_windows :: ");
const QString kSetUrlPrefix = QStringLiteral("[WARN] JSInterface :: MESG value (jsonobject) :: set_url_to_window :: ");

// A session id in the log: enough to tell two apart, never the value.
QString masked_session(const QString &session)
{
    // An empty id stays empty, so the log still tells a tab without a session from one that has
    // one.
    return session.isEmpty() ? QString() : QString::fromLatin1(LogRedaction::kMask);
}

} // namespace

// The empty result switches off the iexplorer branch of both callers: the browser list holds
// "default" alone, and a redirection naming iexplorer starts no process.
QString JsInterface::internet_explorer_path()
{
    // The program of another platform's browser: there is none to start on
    // this system, and nothing a file in the working folder says is run.
    return QString();
}

// Answers through signalmesg with the browsers the page may name later in a redirection. The uri
// goes back as it came, unchecked: handle_http_redirection is where an address is tested before it
// is opened.
void JsInterface::handle_get_browsers_list(const QJsonObject &message, JSONparser &)
{
    say("[INFO] JSInterface :: get browsers list");
    const QString uri = JSONparser::read_text(message, QStringLiteral("http_uri"));
    const QString device = JSONparser::read_text(message, QStringLiteral("device_type"));
    // In kiosk mode the page gets no reply at all, not an empty list.
    if (Http_singleton::instance()->get_kiosk())
        return;
    const QString path = internet_explorer_path();
    say("[INFO] WebBrowsersCapabilities :: defaultLocation :: " + path);
    QJsonArray browsers{QStringLiteral("default")};
    if (!path.isEmpty())
        browsers.append(QStringLiteral("iexplorer"));
    QJsonObject reply{{QStringLiteral("mesg_type"), QStringLiteral("available_browsers")},
                      {QStringLiteral("http_uri"), uri},
                      {QStringLiteral("browsers"), browsers}};
    // The key is left out, not sent empty, when the request named no device.
    if (!device.isEmpty())
        reply.insert(QStringLiteral("device_type"), device);
    emit signalmesg(reply);
}

// The browser field picks the way out: text containing "default" goes to the system's browser,
// "iexplorer" to that program, an empty one to a new tab, and any other name does nothing. The
// match is a case-sensitive substring and "default" is tried first, so "iexplorer default" opens
// the system's browser.
void JsInterface::handle_http_redirection(const QJsonObject &message, JSONparser &)
{
    say("[INFO] JSInterface :: redirection HTTP");
    const QString browser = JSONparser::read_text(message, QStringLiteral("browser"));
    const QString uri = JSONparser::read_text(message, QStringLiteral("http_uri"));
    const QString type = JSONparser::read_text(message, QStringLiteral("type"));
    const QUrl url = QUrl(uri, QUrl::TolerantMode);
    if (browser.contains(QLatin1String("default"))) {
        if (!ServerOrigin::isWebAddress(url)) {
            say("[ERROR] JSInterface :: redirection HTTP :: not a web address, not opened :: "
                + LogRedaction::redact_url(uri));
            return;
        }
        QDesktopServices::openUrl(url);
        return;
    }
    // Returns whether or not a process was started, so a request for this browser never falls
    // through to a tab. The uri is passed as one element of an argument list, with no shell to
    // split it.
    if (browser.contains(QLatin1String("iexplorer"))) {
        const QString path = internet_explorer_path();
        if (!path.isEmpty() && ServerOrigin::isWebAddress(url))
            QProcess::startDetached(path, {uri});
        return;
    }
    if (!browser.isEmpty())
        return;
    // A tab of the client is a browser like the others: web addresses only,
    // never a local file or another scheme's handler.
    if (!ServerOrigin::isWebAddress(url)) {
        say("[ERROR] JSInterface :: redirection HTTP :: not a web address, no tab opened :: "
            + LogRedaction::redact_url(uri));
        return;
    }
    say("[INFO] JSInterface :: redirection HTTP :: new tab :: " + type);
    // True for "ostrel" in any letter case ("OSTREL" too), false for an empty or different type;
    // the view receives it along with the address.
    const bool check = !type.isEmpty() && type.toLower() == QLatin1String("ostrel");
    if (view)
        view->open_direct_url_in_new_tab(url, check);
}

// Lists the windows tied to this view's session: the active one as controller, the others when one
// of their tabs carries the same session id. The ids sent are positions that
// handle_set_url_to_window takes back.
void JsInterface::handle_active_session_windows(const QJsonObject &, JSONparser &)
{
    if (!view)
        return;
    const QString session = view->get_session_id();
    const QList<MainWindow *> windows = BrowserApplication::instance()->mainWindows();
    QJsonArray list;
    // The position in mainWindows() is itself the window_id, so skipped windows must not shift the
    // count: if the second of three has no tab widget, the ids sent are 0 and 2. An id holds only
    // while that list keeps its order.
    for (int j = 0; j < windows.size(); ++j) {
        MainWindow *window = windows.at(j);
        TabWidget *tabs = window ? window->tab_widget() : nullptr;
        if (!tabs)
            continue;
        QJsonObject entry;
        // The active window is listed without comparing its tabs' sessions: it is given this
        // view's session and whichever tab is current.
        if (window->isActiveWindow()) {
            say(kWindowsPrefix + "active window found :: " + QString::number(j));
            entry.insert(QStringLiteral("is_controller"), true);
            entry.insert(QStringLiteral("window_id"), j);
            entry.insert(QStringLiteral("tab_id"), tabs->currentIndex());
            entry.insert(QStringLiteral("session_id"), session);
        } else {
            say(kWindowsPrefix + "check session id tab on slave windows");
            for (int t = 0; t < tabs->count(); ++t) {
                say(kWindowsPrefix + "window " + QString::number(j) + " // tab " + QString::number(t));
                WebView *tab_view = tabs->web_view_at(t);
                if (!tab_view)
                    continue;
                const QString tab_session = tab_view->get_session_id();
                say(kWindowsPrefix + QString::number(j) + " - tab " + QString::number(t) + " - session id :: "
                      + masked_session(tab_session));
                if (tab_session != session)
                    continue;
                say(kWindowsPrefix + QString::number(j) + " - tab " + QString::number(t) + " IS LINKED!");
                // One entry serves the whole window, and a later match overwrites these keys: with
                // tabs 1 and 3 linked, the reply names tab 3.
                entry.insert(QStringLiteral("is_controller"), false);
                entry.insert(QStringLiteral("window_id"), j);
                entry.insert(QStringLiteral("tab_id"), t);
                entry.insert(QStringLiteral("session_id"), tab_session);
            }
        }
        // An inactive window without a linked tab leaves its entry empty and is not listed.
        if (!entry.isEmpty())
            list.append(entry);
    }
    if (list.isEmpty())
        return;
    const QJsonObject reply{{QStringLiteral("mesg_type"), QStringLiteral("active_session_windows")},
                            {QStringLiteral("windows"), list}};
    say(kWindowsPrefix + "JSON :: " + json_for_log(reply));
    recv_mesg_from_cpp(reply);
}

// Loads an address in a tab of another window, found by the positions
// handle_active_session_windows gave out. Each check logs its refusal and returns, and nothing is
// changed before all have passed.
void JsInterface::handle_set_url_to_window(const QJsonObject &message, JSONparser &)
{
    const QString url = JSONparser::read_text(message, QStringLiteral("url"));
    const QString session = JSONparser::read_text(message, QStringLiteral("session_id"));
    // The -1 fallback sends a message without the id into the refusal below; 0 could not serve,
    // being a real position.
    const int window_id = JSONparser::read_int(message, QStringLiteral("window_id"), -1);
    const int tab_id = JSONparser::read_int(message, QStringLiteral("tab_id"), -1);
    // Below -1 is no position either: refused before any list is indexed.
    if (window_id < 0 || tab_id < 0) {
        say(kSetUrlPrefix + "wrong id parameters ");
        return;
    }
    const QList<MainWindow *> windows = BrowserApplication::instance()->mainWindows();
    // With two windows, 0 and 1 pass and 2 is refused, which keeps at() within the list.
    if (window_id >= windows.size()) {
        say(kSetUrlPrefix + "window id > to list size");
        return;
    }
    MainWindow *window = windows.at(window_id);
    if (!window || !window->tab_widget()) {
        say(kSetUrlPrefix + "window null");
        return;
    }
    TabWidget *tabs = window->tab_widget();
    WebView *target = tabs->web_view_at(tab_id);
    if (!target) {
        say(kSetUrlPrefix + "webview is null");
        return;
    }
    // The id may be stale if windows or tabs moved since the list was sent, so the session
    // confirms the target. Empty is refused on its own, because two missing sessions would compare
    // equal.
    if (session.isEmpty() || session != target->get_session_id()) {
        say(kSetUrlPrefix + "session is not the same");
        return;
    }
    if (url.isEmpty()) {
        say(kSetUrlPrefix + "url parameters is null");
        return;
    }
    const QUrl address(url, QUrl::TolerantMode);
    if (!ServerOrigin::isWebAddress(address)) {
        say(kSetUrlPrefix + "not a web address, not loaded :: " + LogRedaction::redact_url(url));
        return;
    }
    say("[INFO] JSInterface :: MESG value (jsonobject) :: set_url_to_window :: set url to webview "
        + LogRedaction::redact_url(url));
    target->setUrl(address);
    // The loaded tab becomes the current one of its window; the window itself is not activated
    // here.
    if (tabs->currentIndex() != tab_id)
        tabs->setCurrentIndex(tab_id);
}
