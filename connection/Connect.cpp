#include "connection/Connect.h"

#include "app/Http_singleton.h"
#include "app/Log.h"
#include "browser/UrlForLog.h"
#include "connection/ConnectionTest.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QUrl>

namespace {
constexpr int kTestTimeoutMs = 15000;
const char kUnreachable[] = "Serveur injoignable, connexion impossible.";
}

Connect::Connect(QObject *parent)
    : QObject(parent)
    , test(new ConnectionTest)
{
    test->setParent(this);
    test->set_ssl_save_allowed(false);
}

void Connect::unwire()
{
    test->disconnect(this);
}

QString Connect::goConnect(QString _serveur, QString _port, QString _login, QString _password, bool isHttps)
{
    log("[INFO] Connect :: goConnect");
    unwire();
    connect(test, &ConnectionTest::checked, this, &Connect::checked);

    // Users paste whole addresses: a typed "http://" or "https://" is the
    // scheme, a port in the address wins over the port field, and a path
    // after the host is where the session opens.
    QString path;
    // Any other scheme ("ftp://host") is no server of ours: said, not
    // tested as a host named after it.
    static const QRegularExpression other(QStringLiteral("^\\s*([A-Za-z][A-Za-z0-9+.\\-]*)://"));
    const QRegularExpressionMatch any_scheme = other.match(_serveur);
    if (any_scheme.hasMatch() && any_scheme.captured(1).compare(QLatin1String("http"), Qt::CaseInsensitive) != 0
        && any_scheme.captured(1).compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) {
        log("[WARN] Connect :: goConnect :: address scheme not served :: " + any_scheme.captured(1).left(32));
        finish_with_error(QString::fromUtf8(kUnreachable));
        return QString();
    }
    static const QRegularExpression typed(QStringLiteral("^\\s*(https?)://"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch scheme = typed.match(_serveur);
    // A host followed by a path ("127.0.0.1/site/") reads the same way,
    // under the scheme asked for, and a login typed before the host
    // ("op:pw@127.0.0.1") is dropped: it is asked on the login page and
    // never goes into the server's name, its settings or the log.
    // A port typed after the host ("127.0.0.1:8443", "[::1]:8443") is read
    // the same way and wins over the port field, as with a typed scheme.
    static const QRegularExpression hostPort(QStringLiteral("^\\s*(\\[[^\\]\\s]+\\]|[^\\s:/@\\[\\]]+):\\d+\\s*$"));
    // A bare IPv6 address ("::1", "fe80::1") is a host: "::1:8443" is one
    // too, so a port after it needs the brackets.
    if (QHostAddress(_serveur.trimmed()).protocol() == QAbstractSocket::IPv6Protocol
        && !_serveur.contains(QLatin1Char('%')))
        _serveur = QLatin1Char('[') + _serveur.trimmed() + QLatin1Char(']');
    // A typed address that does not parse is no host: never tested as a
    // host named after its scheme or with its text whole.
    bool unread = false;
    if (scheme.hasMatch() || _serveur.contains(QLatin1Char('/')) || _serveur.contains(QLatin1Char('@'))
        || hostPort.match(_serveur).hasMatch()) {
        QString bare = _serveur.trimmed();
        while (bare.startsWith(QLatin1Char('/')))
            bare.remove(0, 1);
        const QString text = scheme.hasMatch() ? _serveur.trimmed() : QString(isHttps ? "https://" : "http://") + bare;
        const QUrl address(text, QUrl::TolerantMode);
        if (address.isValid() && !address.host().isEmpty()) {
            if (scheme.hasMatch())
                isHttps = scheme.captured(1).compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
            const QString host = address.host();
            _serveur = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
            // A typed port 0 is no port: kept, and refused below.
            if (address.port() >= 0)
                _port = QString::number(address.port());
            else if (_port.trimmed().isEmpty() || (!isHttps && _port.trimmed() == QLatin1String("443")))
                _port = isHttps ? QStringLiteral("443") : QStringLiteral("80");
            path = address.path(QUrl::FullyEncoded);
            while (path.endsWith(QLatin1Char('/')))
                path.chop(1);
            log("[INFO] Connect :: goConnect :: typed address read as " + QString(isHttps ? "https" : "http"));
        } else {
            unread = true;
        }
    }
    setServeur(_serveur);
    setPort(_port);
    setLogin(_login);
    // The check posts no password (the server's own page logs in): none is kept.
    Q_UNUSED(_password);
    setHttps(isHttps);
    error_message.clear();
    attempt_over = false;

    const QString url = QString(isHttps ? "https://" : "http://") + serveur + ":" + port + path;
    // An address or port that reads as no host and port ("host:", ":8443",
    // "host:99999", "[::1") would be checked as an empty address, logged as
    // one and contacted nowhere: refused as such, and said.
    // Empty fields are still tested as they are: the check itself then says
    // the server cannot be reached.
    const QUrl checked(url, QUrl::TolerantMode);
    const bool nothingTyped = _serveur.trimmed().isEmpty();
    if (unread || (!nothingTyped && (!checked.isValid() || checked.host().isEmpty() || checked.port() == 0))) {
        log("[WARN] Connect :: goConnect :: address or port not read as a host and port, nothing contacted");
        finish_with_error(QString::fromUtf8(kUnreachable));
        return QString();
    }
    test->set_ssl_check(false);
    checkConnect(url, isHttps);
    return "serveur : " + serveur + " | login : " + login;
}

void Connect::checkConnect(QString url, bool is_https)
{
    log("[INFO] Connect :: Check Connect " + url_for_log(url));
    test->set_urls(url, url);
    test->urlExists(url, QStringLiteral("/bin/kwservercheck.php"), kTestTimeoutMs, is_https,
                    QStringLiteral("/cgi-bin/kwapictrl"));
}

void Connect::checked(ConnectionTest::Outcome outcome)
{
    ConnectionTest::hand_to(*this, outcome);
}

void Connect::post(QString url_server, QString url_auto_connect, bool is_vpn, QString vpn_domain, bool app_protection)
{
    attempt_over = true;
    if (!vpn_domain.isEmpty())
        emit server_connection(url_server, url_auto_connect, is_vpn, vpn_domain, app_protection);
    else
        emit server_connection(url_server, url_auto_connect, is_vpn);
}

void Connect::finish_with_error(const QString &message)
{
    attempt_over = true;
    error_message = message;
    emit error();
}

void Connect::errorsignal()
{
    finish_with_error(QString::fromUtf8(kUnreachable));
}

void Connect::errorsignal(QString message)
{
    // A second text for an attempt already reported would show a doubled
    // error.
    if (attempt_over) {
        log("[INFO] Connect :: errorsignal :: kept back :: " + message);
        return;
    }
    finish_with_error(message);
}

void Connect::getResponse()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    const QJsonDocument document = QJsonDocument::fromJson(reply->readAll());
    const QJsonObject object = document.isObject() ? document.object() : QJsonObject();
    auto text = [&object](const char *key) {
        const QJsonValue v = object.value(QLatin1String(key));
        return v.isString() ? v.toString() : QString();
    };
    Http_singleton *state = Http_singleton::instance();
    state->set_login(login);
    state->set_server(serveur);
    const QString userkey = text("userkey");
    if (!userkey.isEmpty()) {
        log("MainWindow :: Connect key ");
        state->set_connected_url("/index.php?key=" + userkey);
        emit trigger();
        return;
    }
    QString message = text("ostrel_hostname").isEmpty() ? QStringLiteral("Ostrel") : text("ostrel_hostname");
    message += " connection failed : ";
    message += text("ostrel_err").isEmpty() ? QStringLiteral("ERROR") : text("ostrel_err");
    if (!text("ostrel_serverblock").isEmpty())
        message += ". Server block : " + text("ostrel_serverblock");
    finish_with_error(message);
}
