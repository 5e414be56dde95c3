/*
 * Turns a server session into a stored favourite through a chain of asynchronous requests. The
 * system version reply leads either straight to the name prompt or to a user key request, whose
 * reply builds the connection URL and then prompts. Accepting the prompt runs set_favorite(),
 * which writes to the store and emits reload_favoris(). Each request raises pending_requests and
 * its reply lowers it; finish() deletes the object once the count is zero, provided a self-owned
 * entry point was used. The typed favourite skips all of this and leaves deletion to its caller.
 */
#include "connection/FavorisRegister.h"

#include "app/Http_singleton.h"
#include "app/JSONparser.h"
#include "app/Log.h"
#include "app/LogRedaction.h"
#include "settings/NetworkRavevuManager.h"
#include "settings/Settings.h"

#include <QInputDialog>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace {
const QString kControlPath = QStringLiteral("/cgi-bin/kwapictrl");
// A reply that never comes must not keep the registration alive for ever.
constexpr int kReplyTimeoutMs = 15000;
} // namespace

FavorisRegister::FavorisRegister()
    : QObject(nullptr)
{
}

// Seven texts select this constructor and eight the next one. The count alone tells them apart, so
// a default argument on either would make calls ambiguous.
FavorisRegister::FavorisRegister(QString scheme, QString host, QString port, QString session_id,
                                 QString vpn_domain, QString account_login, QString account_pass64)
    : QObject(nullptr)
    , _url_server(server_base(scheme, host, port))
    , session_id(session_id)
    , account_login(account_login)
    , account_pass64(account_pass64)
    , vpn_domain(vpn_domain)
{
}

FavorisRegister::FavorisRegister(QString scheme, QString host, QString port, QString session_id,
                                 QString vpn_domain, QString session_auto_key, QString server_hostname,
                                 QString user_login)
    : QObject(nullptr)
    , _url_server(server_base(scheme, host, port))
    , session_id(session_id)
    , vpn_domain(vpn_domain)
    , session_auto_key(session_auto_key)
    , server_hostname(server_hostname)
    , _userlogin(user_login)
{
}

QString FavorisRegister::server_base(const QString &scheme, const QString &host, const QString &port)
{
    // Only a host that already names this port goes without it: a port text
    // merely found inside the host (port 80 in 127.0.0.80) is still needed.
    const bool named = port.isEmpty() || host.endsWith(QLatin1Char(':') + port);
    // Host "srv" with port "8080" gives "srv:8080" after the scheme; host "srv:8080" with the same
    // port is left as it is, and an empty port adds nothing.
    return scheme + QStringLiteral("://") + host + (named ? QString() : QLatin1Char(':') + port);
}

// From here on the object deletes itself, so it must be on the heap and the caller must not rely
// on its pointer afterwards.
void FavorisRegister::get_favorite_informations()
{
    self_owned = true;
    log("[INFO] Favoris Register :: Favoris informations");
    post_control("&kwctrl=systemversion", SLOT(get_favorite_informations_response()),
                 QStringLiteral("[INFO] Favoris Register :: url :: "),
                 QStringLiteral("[INFO] Favoris Register :: params :: "));
}

// The argument does not change the request; the limit on repeats is kept by userkey_asked_again.
// Ownership is not set here either, so called on its own this leaves the object alive.
void FavorisRegister::register_favorite(bool)
{
    post_control("&kwctrl=getuserkey", SLOT(get_favorite_response()),
                 QStringLiteral("[INFO] Favoris Register :: url + "),
                 QStringLiteral("[INFO] Favoris Register :: params + "));
}

// `control` has to contain "&kwctrl=": the log line cuts the body at that text, and without it the
// whole body, session id included, would be logged. The encoded session id cannot contain "&", so
// the first match is the control word.
void FavorisRegister::post_control(const QByteArray &control, const char *response_slot, const QString &url_label,
                                   const QString &params_label)
{
    const QString url = _url_server + kControlPath;
    // Values are percent-encoded: a session id or a domain must not be able
    // to add fields of its own to the form.
    QByteArray body = "key=" + QUrl::toPercentEncoding(session_id) + control;
    if (!vpn_domain.isEmpty())
        body += "&kwvpndomain=" + QUrl::toPercentEncoding(vpn_domain);

    Http_singleton *state = Http_singleton::instance();
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    request.setRawHeader("Connection", "keep-alive");
    request.setRawHeader("User-Agent", state->get_user_agent(state->get_vpn_domain(), false).toLatin1());
    request.setTransferTimeout(kReplyTimeoutMs);

    log(url_label + LogRedaction::redact_url(url));
    // The key is the session id: only the part from the control word on is logged.
    log(params_label + QString::fromLatin1(body.mid(body.indexOf("&kwctrl="))));

    // One manager per request. It is a child of the registration, so it goes with it at the
    // latest; normally take_reply_text() releases it.
    auto *manager = new NetworkRavevuManager(this);
    // Certificates are decided by the manager's policy (built-in authority,
    // accepted certificates, the user's answer).
    manager->set_ssl_check(true);
    QNetworkReply *reply = manager->post(request, body);
    // Balanced by take_reply_text(). A timeout also ends in finished(), so a silent server does
    // not leave the count raised.
    ++pending_requests;
    connect(reply, SIGNAL(finished()), this, response_slot);
}

// Relies on sender(), so it works only inside a slot started by a reply's finished() signal, and
// once per reply. Called in another way it returns empty text and leaves the count alone.
QString FavorisRegister::take_reply_text()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return QString();
    --pending_requests;
    QByteArray body = reply->readAll();
    const qsizetype nul = body.indexOf('\0');
    if (nul >= 0)
        body.truncate(nul);
    // An error is logged but the body is still returned, because get_favorite_response() looks for
    // error texts in it.
    if (reply->error() != QNetworkReply::NoError)
        log("[INFO] Favoris Register :: reply error :: " + LogRedaction::redact_text(reply->errorString()));
    // Deletion is deferred, so the reply can still be asked for its manager on the next lines, and
    // neither object disappears while its own signal is being handled.
    reply->deleteLater();
    if (reply->manager())
        reply->manager()->deleteLater();
    return QString::fromUtf8(body);
}

void FavorisRegister::get_favorite_informations_response()
{
    const QString text = take_reply_text();
    log("[INFO] Favoris Register :: Informations + " + LogRedaction::redact_json_text(text.toUtf8()));
    JSONparser parser;
    const QJsonObject object = parser.parse(text);
    const QString systemversion = parser.get_value_string(object, QStringLiteral("systemversion"));
    const QString systemos = parser.get_value_string(object, QStringLiteral("systemos"));
    const QString hub_domain = parser.get_value_string(object, QStringLiteral("kwvpndomainname"));
    const QString www_index = parser.get_value_string(object, QStringLiteral("www-index"));
    log("[INFO] Favoris Register :: Version + " + systemversion);
    log("[INFO] Favoris Register :: OS + " + systemos);

    // A known account needs no user key, so the prompt comes at once. The same holds for a server
    // that reports both a domain name and an index page. Other replies lead to the user key
    // request.
    if (!account_login.isEmpty() && !account_pass64.isEmpty()) {
        log("[INFO] Favoris Register :: register HUB with login / pwd");
        ask_register_favorite();
    } else if (!hub_domain.isEmpty() && !www_index.isEmpty()) {
        log("[INFO] Favoris Register :: register empty HUB");
        ask_register_favorite();
    } else {
        register_favorite(false);
    }
    // After register_favorite() one request is pending and this does nothing. After a prompt,
    // ask_register_favorite() has already called it; Qt accepts a repeated deleteLater().
    finish();
}

void FavorisRegister::get_favorite_response()
{
    const QString text = take_reply_text();
    JSONparser parser;
    const QJsonObject object = parser.parse(text);
    const QString userkey = parser.get_value_string(object, QStringLiteral("userkey"));
    _userlogin = parser.get_value_string(object, QStringLiteral("userlogin"));

    // Both values are needed for a URL with a key. A reply that has neither these nor "ostrel_err"
    // brings no prompt, so nothing is stored.
    if (!userkey.isEmpty() && !_userlogin.isEmpty()) {
        log("[INFO] Favoris Register :: _userlogin +  " + _userlogin);
        log("[INFO] Favoris Register :: _url_server +  " + _url_server);
        url_connection = _url_server + QStringLiteral("/index.php?key=") + userkey;
        derive_favorite_ip();
        prompt_name(favorite_ip);
    } else if (text.contains(QLatin1String("ostrel_err"))) {
        // Kept without a user key: the user logs in on the server's page.
        log("[INFO] Favoris Register :: _url_server +  " + _url_server);
        url_connection = _url_server + QStringLiteral("/index.php");
        derive_favorite_ip();
        prompt_name(favorite_ip);
    }

    if (text.contains(QLatin1String("404 - Not Found"))) {
        // On the first such reply the count goes from 0 back to 1, so finish() keeps the object
        // and the answer returns to this slot. On the second the flag is set, the count stays 0
        // and the registration ends.
        if (!userkey_asked_again) {
            userkey_asked_again = true;
            register_favorite(true);
        } else {
            log("[INFO] Favoris Register :: user key not found again :: registration ends");
        }
    }
    finish();
}

void FavorisRegister::derive_favorite_ip()
{
    favorite_ip = _url_server;
    favorite_ip.remove(QStringLiteral("http://"));
    favorite_ip.remove(QStringLiteral("https://"));
}

void FavorisRegister::ask_register_favorite()
{
    // Set here as well because this is also an entry point of its own, without a version request
    // before it.
    self_owned = true;
    log("[INFO] Favoris Register :: server URL :: " + _url_server);
    derive_favorite_ip();
    const QString proposed = server_hostname.isEmpty() ? favorite_ip : server_hostname;
    // A session key replaces any URL built earlier; otherwise an existing URL is kept. An account
    // does not appear in the URL, as set_favorite() passes it to the store separately.
    if (!session_auto_key.isEmpty()) {
        log("[INFO] Favoris Register :: _url_server +  " + _url_server);
        url_connection = _url_server + QStringLiteral("/index.php?key=") + session_auto_key;
    } else if (url_connection.isEmpty()) {
        // Without a key the favourite still opens the server's login page;
        // an empty URL would leave a favourite that cannot be connected.
        url_connection = _url_server + QStringLiteral("/index.php");
    }
    prompt_name(proposed);
    finish();
}

// The URL and address must be ready before this call: accepting runs set_favorite() with the
// edited text before exec() returns. Cancelling emits no text, so nothing is stored.
void FavorisRegister::prompt_name(const QString &proposed)
{
    QInputDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Nouvelle connexion."));
    dialog.setLabelText(QStringLiteral("Souhaitez vous l'enregistrer en favoris ?"));
    dialog.setTextValue(proposed);
    dialog.setModal(true);
    connect(&dialog, &QInputDialog::textValueSelected, this, &FavorisRegister::set_favorite);
    dialog.exec();
}

void FavorisRegister::set_favorite(QString name)
{
    // Login and password are taken from the account only as a pair. With one of them missing, the
    // session's login is stored with an empty password.
    const bool account = !account_login.isEmpty() && !account_pass64.isEmpty();
    Settings store;
    // The connection URL can carry the user key: the store keeps it enciphered.
    store.insert_favoris(name, favorite_ip, account ? account_login : _userlogin, url_connection,
                         account ? account_pass64 : QString());
    // Emitted after the insert, since listeners read the store again on this signal.
    emit reload_favoris();
}

int FavorisRegister::set_manual_favorite(const QString &name, const QString &login, const QString &url,
                                         const QString &account_path)
{
    const bool hasScheme = url.contains(QLatin1String("https://")) || url.contains(QLatin1String("http://"));
    const QString base = hasScheme ? url : QStringLiteral("https://") + url;
    Settings store;
    // The connection URL carries the account: it only lives enciphered in the store.
    store.insert_favoris(name, url, login, base + account_path, QString());
    emit reload_favoris();
    return 1;
}

void FavorisRegister::finish()
{
    // Both conditions count: a registration that is not self-owned belongs to its creator, and a
    // pending reply still needs its slot. Deletion waits for the event loop, so the calling slot
    // can run to its end.
    if (self_owned && pending_requests == 0)
        deleteLater();
}
