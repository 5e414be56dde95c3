/*
 * Saves the layout of the main windows on the server and reopens it later. A save walks the
 * windows into a UserWorkspace, turns that into JSON, posts it as a form and reports the outcome
 * in a message box once the answer arrives. A restore parses such JSON, asks the user at most once
 * until the offer is forgotten, then closes the windows and opens the saved ones from the event
 * loop. The server address fixed at construction decides which pages are saved and where they are
 * sent; a restore takes its address and session from the active window's current view instead.
 */
#include "browser/UserWorkspace_utility.h"

#include "browser/SessionHandover.h"

#include "app/BrowserApplication.h"
#include "app/Http_singleton.h"
#include "app/JSONparser.h"
#include "app/Log.h"
#include "browser/WindowExposure.h"
#include "app/LogRedaction.h"
#include "app/ServerOrigin.h"
#include "browser/MainWindow.h"
#include "browser/SessionHandover.h"
#include "browser/TabWidget.h"
#include "browser/UrlForLog.h"
#include "browser/UserWorkspace.h"
#include "browser/WebView.h"
#include "settings/NetworkRavevuManager.h"

#include <QApplication>
#include <QJsonDocument>
#include <QMessageBox>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QTimer>
#include <QUrlQuery>

#include <memory>

namespace {

// Plain copy of one window record. The parsed workspace is freed when restore_user_workspace
// returns, before the deferred reopening runs, so that step must not hold pointers into it.
struct SavedWindow
{
    int x, y, width, height, maximized;
    QStringList tabs;
};

// Leaves only letters, digits and "-", ".", "_", "~" as they are: "a b&c" becomes "a%20b%26c", so
// a value cannot end its own field.
QByteArray form_value(const QString &value)
{
    return QUrl::toPercentEncoding(value);
}

// Whether this run asked about the saved workspace; the GUI thread alone
// reads and sets it.
bool s_workspace_offered = false;
} // namespace

UserWorkspace_utility::UserWorkspace_utility(const QString &proto, const QString &address, const QString &port)
    : QThread(nullptr)
    , proto(proto)
    , address(address)
    , port(port)
{
    // With a part missing the object still exists, but url_server stays empty and a save has no
    // server to go to.
    if (proto.isEmpty() || address.isEmpty() || port.isEmpty()) {
        log("[WARN] UserWorkspace_utility :: url server failed to allocate");
        return;
    }
    url_server = proto + "://" + address + ":" + port;
}

UserWorkspace_utility::UserWorkspace_utility(const QString &url_server)
    : QThread(nullptr)
    , url_server(url_server)
{
}

UserWorkspace_utility::~UserWorkspace_utility()
{
    // A save still pending goes with its owner; its outcome is never shown.
    delete manager;
}

// ---- saving -----------------------------------------------------------------------

bool UserWorkspace_utility::same_server(const QUrl &server, const QUrl &page)
{
    // A tab on another port is another server: its address, kept relative, would be reopened on this one.
    return ServerOrigin(server).contains(page);
}

QString UserWorkspace_utility::relative_tab_url(const QUrl &page)
{
    const QString full = page.toString();
    const QString host = page.toString(QUrl::RemovePath | QUrl::RemoveQuery);
    QString relative = full;
    relative.remove(host);
    return QUrlQuery(relative).toString(QUrl::FullyEncoded);
}

// The caller owns the result, and with it the window and tab records, which are parented on being
// appended. Each main window gets a record, even one without a page to save, so the count given at
// the start matches the list.
UserWorkspace *UserWorkspace_utility::gather_workspace() const
{
    const QUrl server(url_server, QUrl::TolerantMode);
    BrowserApplication *app = BrowserApplication::instance();
    const QList<MainWindow *> windows = app ? app->mainWindows() : QList<MainWindow *>();
    auto *workspace = new UserWorkspace(QString(), QString(), int(windows.size()));
    for (int i = 0; i < windows.size(); ++i) {
        MainWindow *window = windows.at(i);
        // geometry() leaves out the window frame, so the record holds the client area.
        const QRect g = window->geometry();
        auto *record = new UserWorkspace_Window(i, g.x(), g.y(), g.width(), g.height(), window->isMaximized() ? 1 : 0);
        TabWidget *tabs = window->tab_widget();
        // A single tab is the main view alone, so such a window is saved with its place and no
        // pages.
        if (tabs && tabs->count() > 1) {
            for (int t = 0; t < tabs->count(); ++t) {
                WebView *view = tabs->web_view_at(t);
                if (!view)
                    continue;
                const QUrl page = view->url();
                if (!same_server(server, page))
                    continue;
                const QString prefix = QStringLiteral("[INFO] UserWorkspace utility :: window %1 // tab %2 :: ").arg(i).arg(t);
                log(prefix + "host url :: " + url_for_log(page.toString(QUrl::RemovePath | QUrl::RemoveQuery)));
                const QString tab_url = relative_tab_url(page);
                log(prefix + "tab url :: " + LogRedaction::redact_text(tab_url));
                // The id is the index in the tab bar, so ids can have gaps: if tab 2 shows another
                // server, the saved ids run 1, 3.
                record->append_tab(new UserWorkspace_Tab(t, tab_url));
                log(prefix + "append tab");
            }
        }
        workspace->append_window(record);
    }
    return workspace;
}

void UserWorkspace_utility::save_user_workspace(const QString &key, const QString &app_uuid,
                                                const QString &app_terminal)
{
    log("[INFO] UserWorkspace_utility :: save_user_workspace for server " + url_server);
    // Needed only until the JSON text exists; the whole tree is freed on return, while the request
    // goes on without it.
    std::unique_ptr<UserWorkspace> workspace(gather_workspace());
    log("[INFO] UserWorkspace_utility :: parser create_user_workspace_json");
    JSONparser parser(nullptr);
    QString text = parser.create_user_workspace_json(workspace.get());
    // The document is sent as one line. JSON strings hold line breaks in escaped form, so removing
    // the raw characters touches only the layout between the values.
    if (text.contains(QLatin1Char('\r'))) {
        log("[INFO] UserWorkspace_utility :: data contains \r");
        text.remove(QLatin1Char('\r'));
    }
    if (text.contains(QLatin1Char('\n'))) {
        log("[INFO] UserWorkspace_utility :: data contains \n");
        text.remove(QLatin1Char('\n'));
    }
    // The parameters hide the members of the same names; without "this->" these lines would assign
    // each parameter to itself.
    this->key = key;
    this->app_uuid = app_uuid;
    this->app_terminal = app_terminal;
    json = text;
    send_save_request(key, app_uuid, app_terminal, text);
}

QByteArray UserWorkspace_utility::save_body(const QString &key, const QString &app_uuid, const QString &app_terminal,
                                            const QString &json, const QString &vpn_domain)
{
    // Every value is percent-encoded: the terminal name holds blanks and may
    // hold "&" or "+", and Base64 padding is "=".
    const QByteArray position = json.toUtf8().toBase64(QByteArray::Base64UrlEncoding);
    // The JSON is encoded twice: Base64 first, then percent-encoding for its padding. A document
    // "{}" becomes "e30=" and travels as "e30%3D".
    QByteArray body = "key=" + form_value(key) + "&kwctrl=save" + "&app_uuid=" + form_value(app_uuid)
                      + "&app_terminal=" + form_value(app_terminal) + "&app_position=" + form_value(QString::fromLatin1(position));
    // The field is left out altogether when there is no domain, rather than sent empty.
    if (!vpn_domain.isEmpty())
        body += "&kwvpndomain=" + form_value(vpn_domain);
    return body;
}

void UserWorkspace_utility::send_save_request(const QString &key, const QString &app_uuid,
                                              const QString &app_terminal, const QString &json)
{
    log("[INFO] UserWorkspace_utility :: send_save_request to " + url_server);
    const QUrl target(url_server + "/config/bin/kwworkspace-json.php", QUrl::TolerantMode);
    // Page addresses carry accounts, user keys and sessions: only the
    // redacted document is logged, and the form as it would be with it (the
    // session key left out), never the body sent.
    const QString shown = LogRedaction::redact_json_text(json.toUtf8());
    const QString vpn_domain = Http_singleton::instance()->get_vpn_domain();
    log("[INFO] UserWorkspace_utility :: json data                :: " + shown);
    const QByteArray body = save_body(key, app_uuid, app_terminal, json, vpn_domain);
    const QByteArray shown_body = save_body(QString(), app_uuid, app_terminal, shown, vpn_domain);
    log("[INFO] UserWorkspace_utility :: url_send          " + url_for_log(target));
    // The form built for the log has an empty key and starts "key=&kwctrl=save"; cutting at the
    // first "&" drops its "key=", which the log text already supplies.
    log("[INFO] UserWorkspace_utility :: _post_variables  key=" + QString::fromUtf8(shown_body.mid(shown_body.indexOf('&'))));
    QNetworkRequest request(target);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    // A server that never answers ends the save as a failure.
    request.setTransferTimeout(15000);
    // A new save replaces one still under way: the earlier manager goes together with its reply,
    // and only the new request is reported.
    delete manager;
    manager = new NetworkRavevuManager(nullptr);
    connect(manager, &QNetworkAccessManager::finished, this, &UserWorkspace_utility::get_response);
    // post() returns at once. The reply is kept because get_response compares it with the one that
    // finished.
    reply = manager->post(request, body);
}

void UserWorkspace_utility::get_response(QNetworkReply *finished)
{
    // An answer that does not belong to the current request is dropped without a message.
    if (!reply || finished != reply)
        return;
    QByteArray bytes = reply->readAll();
    // QJsonDocument refuses a document followed by further bytes, so the text is cut at the first
    // NUL: "{...}" with a NUL behind it still parses.
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    const QString text = QString::fromUtf8(bytes);
    log("[INFO] UserWorkspace_utility :: origin                 " + url_for_log(reply->url()));
    log("[INFO] UserWorkspace_utility :: get_response JSON FULL " + LogRedaction::redact_json_text(bytes));
    const QJsonObject object = QJsonDocument::fromJson(bytes).object();
    const QJsonValue code_value = object.value(QLatin1String("kwreturncode"));
    // -10 stands for an answer without a usable code. A timeout or an unreadable body gives an
    // empty object, where the value is missing; a code sent as a string or with a fraction ends
    // here too.
    const int code = code_value.isDouble() ? code_value.toInt(-10) : -10;
    log("[INFO] UserWorkspace_utility :: return_code " + QString::number(code));

    if (manager) {
        // This slot runs inside the manager's own finished signal, so deleting it directly would
        // destroy the sender during its call. Clearing the pointer keeps the destructor and the
        // next save from deleting it again.
        manager->deleteLater();
        manager = nullptr;
    }
    // Told without a nested loop: the window that owns this save may close
    // (a quit, a logout) while the box is up, and this object with it.
    auto *box = new QMessageBox;
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setStandardButtons(QMessageBox::Ok);
    if (code == 0) {
        box->setIcon(QMessageBox::Information);
        box->setInformativeText(QStringLiteral("Espace de travail enregistré."));
    } else {
        box->setIcon(QMessageBox::Warning);
        box->setText(QStringLiteral("Attention"));
        if (code == -10) {
            box->setInformativeText(QStringLiteral("Erreur lors de l'enregistrement de l'espace de travail"));
        } else {
            // The server's own message comes first; without one, a code of 7 is shown as "Erreur
            // numéro : 7".
            const QString message = object.value(QLatin1String("kwerrmesg")).toString();
            box->setInformativeText(message.isEmpty() ? "Erreur numéro : " + QString::number(code)
                                                      : "Erreur : " + message);
        }
    }
    open_over_window(box);
}

// ---- restoring --------------------------------------------------------------------

QString UserWorkspace_utility::restore_address(const QString &base, const QString &session_id, const QString &tab_url)
{
    // An empty result means that there is no server to load from; the page's path alone would not
    // be an address.
    if (base.isEmpty())
        return QString();
    if (session_id.isEmpty()) {
        // No session to carry: the page itself, never a hand-over without one.
        return base + tab_url;
    }
    return SessionHandover::handover_text_of_path(base, session_id, tab_url);
}

bool UserWorkspace_utility::workspace_offered()
{
    return s_workspace_offered;
}

// After this the next restore_user_workspace may put the question again.
void UserWorkspace_utility::forget_workspace_offer()
{
    s_workspace_offered = false;
}

void UserWorkspace_utility::restore_user_workspace(QObject *parent, const QString &json)
{
    log("[INFO] UserWorkspace_utility :: restore_user_workspace");
    JSONparser parser(nullptr);
    std::unique_ptr<UserWorkspace> workspace(parser.parse_user_workspace(json));
    // Returns before the offer is marked as made, so an unreadable or empty workspace does not use
    // up the one question.
    if (!workspace || workspace->get_windows().isEmpty())
        return;
    log("[INFO] UserWorkspace_utility :: workspace parsing DONE");
    if (s_workspace_offered) {
        log("[INFO] UserWorkspace_utility :: workspace already offered in this run, not asked again");
        return;
    }
    // Set before the question: pages that finish loading under it are not
    // asked a second one.
    s_workspace_offered = true;
    log("[INFO] UserWorkspace_utility :: Windows init");

    // A parent that is not a WebView casts to null, and the box then simply has no parent.
    QMessageBox box(qobject_cast<WebView *>(parent));
    box.setText(QStringLiteral("Espace de travail utilisateur"));
    box.setInformativeText(QStringLiteral("Souhaitez-vous recharger votre précédent espace de travail ?"));
    box.addButton(QStringLiteral("Non"), QMessageBox::NoRole);
    QPushButton *yes = box.addButton(QStringLiteral("Oui"), QMessageBox::YesRole);
    box.setIcon(QMessageBox::Information);
    box.setWindowFlags(Qt::WindowStaysOnTopHint);
    box.exec();
    // Anything but "Oui" keeps the present windows, and the offer still counts as made.
    if (box.clickedButton() != yes)
        return;

    const QList<UserWorkspace_Window *> windows = workspace->get_windows();
    log("[INFO] UserWorkspace_utility :: YES to reload workspace");
    log("[INFO] UserWorkspace_utility :: get windows list count " + QString::number(windows.size()));

    BrowserApplication *app = BrowserApplication::instance();
    if (!app)
        return;
    // Session and server are read now, while the active window and its view exist; by the time the
    // saved windows open, the present ones have been told to close.
    QString session_id;
    QString base;
    if (MainWindow *active = app->mainWindow()) {
        if (WebView *view = active->tab_widget() ? active->tab_widget()->currentWebView() : nullptr) {
            session_id = view->get_session_id();
            log("[INFO] UserWorkspace_utility :: current url " + url_for_log(view->url()));
            base = view->get_server_proto() + "://" + view->get_server_address() + ":" + view->get_server_port();
        }
    }
    // A view with no protocol, address or port yields just the separators, "://:", which would
    // otherwise pass for a server.
    if (base == QLatin1String("://:"))
        base.clear();

    QList<SavedWindow> saved;
    for (const UserWorkspace_Window *window : windows) {
        if (saved.size() >= kMaxRestoredWindows) {
            log(QStringLiteral("[WARN] UserWorkspace_utility :: restore :: only the first %1 windows are reopened")
                    .arg(kMaxRestoredWindows));
            break;
        }
        // A -1 in any of the four values rules the record out. It is skipped before being added,
        // so it does not count towards the window limit.
        if (window->get_x() == -1 || window->get_y() == -1 || window->get_width() == -1 || window->get_height() == -1)
            continue;
        SavedWindow entry{window->get_x(), window->get_y(), window->get_width(), window->get_height(),
                          window->get_maximized(), {}};
        for (const UserWorkspace_Tab *tab : window->get_tabs()) {
            // The limit holds for each window by itself; the pages beyond it are left out and the
            // window is still reopened.
            if (entry.tabs.size() >= kMaxRestoredTabs)
                break;
            entry.tabs.append(tab->get_tab_url());
        }
        saved.append(entry);
    }

    // The windows close and reopen from the event loop: this call comes from
    // a page of one of the windows that are about to go.
    QTimer::singleShot(0, app, [app, saved, base, session_id] {
        // The setting is remembered and put back at the end, since it may already have been off.
        const bool quit_on_last = QApplication::quitOnLastWindowClosed();
        // Closing the last window must not end the program before the saved
        // ones are open.
        QApplication::setQuitOnLastWindowClosed(false);
        QApplication::closeAllWindows();
        int opened = 0;
        for (const SavedWindow &entry : saved) {
            MainWindow *window = app->newMainWindow(true, false, entry.x, entry.y, entry.width, entry.height,
                                                    entry.maximized);
            if (!window)
                continue;
            ++opened;
            // Without a server the window still comes back at its saved place, only without its
            // pages.
            if (base.isEmpty()) {
                if (!entry.tabs.isEmpty())
                    log("[WARN] UserWorkspace_utility :: restore :: no server session, pages not reopened");
                continue;
            }
            if (session_id.isEmpty() && !entry.tabs.isEmpty())
                log("[WARN] UserWorkspace_utility :: restore :: empty session, pages loaded directly");
            // Pages are added in saved order, each with its own address built from the shared base
            // and session.
            for (const QString &tab_url : entry.tabs)
                window->setBrowser(base, restore_address(base, session_id, tab_url), false, QString(), false);
        }
        // If each record was skipped or failed to open, one ordinary window is opened so that the
        // user is not left with none.
        if (opened == 0)
            app->newMainWindow(true);
        QApplication::setQuitOnLastWindowClosed(quit_on_last);
    });
}
