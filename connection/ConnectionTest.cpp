#include "connection/ConnectionTest.h"

#include "BuildSecrets.h"
#include "app/Http_singleton.h"
#include "app/Log.h"
#include "app/ServerOrigin.h"
#include "browser/UrlForLog.h"
#include "settings/NetworkRavevuManager.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QSet>
#include <QTimer>
#include <QUrl>

namespace {

QSet<QString> &tested_servers()
{
    static QSet<QString> servers;
    return servers;
}

QString text_of(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

} // namespace

ConnectionTest::ConnectionTest(QObject *parent)
    : QObject(parent)
{
}

ConnectionTest::~ConnectionTest()
{
    if (manager) {
        manager->disconnect(this);
        manager->deleteLater();
    }
}

bool ConnectionTest::is_tested_server(const QUrl &url)
{
    const ServerOrigin origin = ServerOrigin::fromPeer(url);
    return origin.isValid() && tested_servers().contains(origin.toString());
}

void ConnectionTest::forget_tested_servers()
{
    tested_servers().clear();
}

void ConnectionTest::remember_tested_server(const QUrl &reply_url)
{
    const ServerOrigin origin(reply_url);
    if (origin.isValid())
        tested_servers().insert(origin.toString());
}

void ConnectionTest::set_urls(const QString &server, const QString &auto_connect)
{
    m_url_server = server;
    m_url_auto_connect = auto_connect;
    log("[INFO] Test connection :: set urls :: url_server :: " + url_for_log(m_url_server));
    log("[INFO] Test connection :: set urls :: url_auto_connect :: " + url_for_log(m_url_auto_connect));
}

void ConnectionTest::release_timer()
{
    if (!timer)
        return;
    timer->stop();
    delete timer;
    timer = nullptr;
}

void ConnectionTest::urlExists(const QString &url, const QString &path, int timeout_ms, bool https)
{
    is_https = https;
    ssl_failed = false;
    log("[INFO] Test connection :: urlExists :: url :: " + url_for_log(url));
    log("[INFO] Test connection :: urlExists :: url API :: " + path);

    const QUrl parsed(url, QUrl::TolerantMode);
    const QString server = parsed.scheme() + "://" + parsed.authority();
    log("[INFO] Test connection :: urlExists :: url server :: " + url_for_log(server));

    release_timer();

    const QString target = server + path;
    // Each value is percent-encoded: a domain handed back by a server must not
    // be able to add fields of its own to the form.
    QByteArray body = "key=" + QUrl::toPercentEncoding(QString::fromLatin1(BuildSecrets::applicationKey))
                      + "&kwctrl=apicheck";
    const QString vpn_domain = Http_singleton::instance()->get_vpn_domain();
    if (!vpn_domain.isEmpty())
        body += "&kwvpndomain=" + QUrl::toPercentEncoding(vpn_domain);

    log("[INFO] Test connection :: url_send :: " + url_for_log(target));
    QNetworkRequest request{QUrl(target)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));

    // Certificates the user accepted stay accepted for every later request of
    // this test object.
    QList<SslAcceptance> accepted;
    if (manager) {
        accepted = manager->get_ssl_acceptances();
        manager->disconnect(this);
        manager->deleteLater();
        manager = nullptr;
    }

    log("[INFO] Test connection :: create NetworkRavevuManager");
    manager = new NetworkRavevuManager;
    connect(manager, &QNetworkAccessManager::finished, this, &ConnectionTest::get_response);
    connect(manager, &NetworkRavevuManager::ssl_fail, this, &ConnectionTest::sslFail);
    connect(manager, &NetworkRavevuManager::stop_timer, this, &ConnectionTest::stop_timer);
    connect(manager, &NetworkRavevuManager::register_ssl_warning, this, &ConnectionTest::do_register_ssl_warning);
    connect(manager, &NetworkRavevuManager::register_ssl_certificate, this, &ConnectionTest::register_ssl_certificate);
    manager->set_ssl_check(ssl_check);
    manager->set_ssl_expiration_date(ssl_expiration_date);
    manager->set_ssl_fingerprint(ssl_fingerprint);
    manager->set_ssl_save_allowed(ssl_save_allowed);
    manager->set_ssl_acceptances(accepted);

    reply = manager->post(request, body);

    if (timeout_ms > 0) {
        timer = new QTimer(this);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, &ConnectionTest::timeout);
        timer->start(timeout_ms);
    }
}

void ConnectionTest::get_response(QNetworkReply *finished)
{
    release_timer();
    if (!finished)
        return;
    finished->deleteLater();
    if (finished == reply)
        reply = nullptr;

    const QByteArray body = finished->readAll();
    const QJsonDocument document = QJsonDocument::fromJson(body);
    const QJsonObject object = document.isObject() ? document.object() : QJsonObject();

    log("[INFO] Test connection :: get response :: origin  " + url_for_log(finished->url()));
    log("[INFO] Test connection :: get response :: JSON FULL " + QString::fromUtf8(body));

    const QNetworkReply::NetworkError error = finished->error();
    if (object.isEmpty()) {
        if (error == QNetworkReply::NoError) {
            log("[INFO] Test connection :: get response :: Connection error : response empty");
            emit connectError(m_url_server, m_url_auto_connect, is_https);
            emit connectError(QStringLiteral("Connexion impossible"));
            return;
        }
        log("[INFO] Test connection :: get response :: Connection error :: " + finished->errorString());
        if (ssl_failed) {
            emit connectError(QStringLiteral("Echec de connexion sécurisée"));
        } else if (error == QNetworkReply::SslHandshakeFailedError) {
            sslErrors();
        } else {
            log("[INFO] Test connection :: get response :: Connection error :: emit connect error");
            emit connectError(m_url_server, m_url_auto_connect, is_https);
        }
        return;
    }

    const QString ostrel_err = text_of(object, "ostrel_err");
    if (!ostrel_err.isEmpty()) {
        if (ostrel_err.contains(QLatin1String("failure")) || ostrel_err.contains(QLatin1String("failed"))) {
            log("[INFO] Test connection :: get response :: Connection success");
            remember_tested_server(finished->url());
            emit isConnected(m_url_server, m_url_auto_connect, false);
        } else if (ostrel_err.contains(QLatin1String("denied"))) {
            log("[INFO] Test connection :: get response :: Connection error : connection denied");
            emit connectError(m_url_server, m_url_auto_connect, is_https);
        } else {
            // Any other refusal ends the attempt as an error, so that no user
            // of the test waits forever for an outcome.
            log("[WARN] Test connection :: get response :: Connection error : unknown server error " + ostrel_err);
            emit connectError(m_url_server, m_url_auto_connect, is_https);
        }
        return;
    }

    Http_singleton *state = Http_singleton::instance();
    bool is_vpn = false;
    const QString connection_type = text_of(object, "connection_type");
    log("[INFO] Test connection :: get response :: JSON connection_type :: " + connection_type);
    if (!connection_type.isEmpty()) {
        is_vpn = true;
        state->set_use_vpn_domain(true, true);
    }
    QString vpn_domain = text_of(object, "vpn_domain");
    if (!vpn_domain.isEmpty()) {
        log("[INFO] Test connection :: get response :: vpn domain :: " + vpn_domain);
        is_vpn = true;
        state->set_use_vpn_domain(true, true);
    }
    const QString server_state = text_of(object, "state");
    if (!server_state.isEmpty()) {
        log("[INFO] Test connection :: get response :: state :: " + server_state);
        if (server_state.contains(QLatin1String("installation"))) {
            is_vpn = true;
            state->set_use_vpn_domain(true, true);
        }
    }
    const bool app_protection = text_of(object, "kwappprotection") == QLatin1String("1");
    const QString held_domain = state->get_vpn_domain();
    if (!held_domain.isEmpty())
        vpn_domain = held_domain;

    if (error != QNetworkReply::NoError) {
        log("[INFO] Test connection :: get response :: Connection error :: " + finished->errorString());
        emit connectError(m_url_server, m_url_auto_connect, is_https);
        return;
    }

    log("[INFO] Test connection :: get response :: Connection success");
    remember_tested_server(finished->url());
    if (is_vpn && !vpn_domain.isEmpty())
        emit isConnected(m_url_server, m_url_auto_connect, true, vpn_domain, app_protection);
    else
        emit isConnected(m_url_server, m_url_auto_connect, is_vpn);
}

void ConnectionTest::sslErrors()
{
    log("[INFO] Test connection :: ssl errors");
    ssl_check = true;
    emit ssl_error(m_url_auto_connect, is_https);
}

void ConnectionTest::timeout()
{
    log("[INFO] Test connection :: timeout");
    release_timer();
    if (manager) {
        manager->disconnect();
        delete manager;
        manager = nullptr;
        reply = nullptr;
    }
    emit connectTimeout(m_url_server, m_url_auto_connect, is_https);
}

void ConnectionTest::stop_timer()
{
    release_timer();
}

void ConnectionTest::sslFail()
{
    log("[INFO] Test connection :: sslFail");
    ssl_failed = true;
}

void ConnectionTest::do_register_ssl_warning(QString expiration_date)
{
    emit register_ssl_warning(expiration_date);
}

void ConnectionTest::on_error(QAbstractSocket::SocketError)
{
    log("[INFO] Test connection :: on error");
}
