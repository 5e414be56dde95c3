/*
 * Builds the three kinds of GET requests of the raw download and judges their replies. A params
 * function gives the pairs that follow the key, address() joins them to the server's origin, and
 * request() wraps the URL with its TLS, redirect, timeout and cache settings. Once a reply ends,
 * failure_text() looks at the transfer itself; json_failure_text() then suits the listings, whose
 * body must be a JSON object. Nothing is stored between calls.
 */
#include "downloads/Raw_download_request.h"

#include "app/Http_singleton.h"
#include "app/ServerOrigin.h"
#include "settings/NetworkRavevuManager.h"
#include "update/UpdateNetwork.h"

#include <QJsonDocument>
#include <QNetworkReply>
#include <QUrlQuery>

namespace {

// QUrlQuery takes its items already percent-encoded, so each value passes here first: "a&b=1"
// becomes "a%26b%3D1" and stays one value.
QString encoded(const QString &value)
{
    // "/" stays readable in "evideorec/<entry>"; everything that could end or
    // add a parameter ('&', '=', '#', '+', '%', blanks) is encoded.
    const QString text = QString::fromLatin1(QUrl::toPercentEncoding(value, "/"));
    // An empty value still reads "name=" (a null text would drop the '=').
    return text.isEmpty() ? QStringLiteral("") : text;
}

} // namespace

Raw_download_request::Params Raw_download_request::day_list_params()
{
    return {{QStringLiteral("kwctrl"), QStringLiteral("kwdownload")}, {QStringLiteral("datatype"), QStringLiteral("evideorec")}};
}

Raw_download_request::Params Raw_download_request::file_list_params(const QString &day)
{
    return {{QStringLiteral("kwctrl"), QStringLiteral("kwdownload")},
            {QStringLiteral("datatype"), QStringLiteral("evideorecfiles")},
            {QStringLiteral("dataday"), day}};
}

Raw_download_request::Params Raw_download_request::file_params(const QString &entry)
{
    return {{QStringLiteral("idfile"), QStringLiteral("evideorec/") + entry}};
}

bool Raw_download_request::vpn_form(const NetworkRavevuManager *manager)
{
    // A domain alone is enough, so a null manager is accepted; without a domain it means the plain
    // form.
    if (!Http_singleton::instance()->get_vpn_domain().isEmpty())
        return true;
    return manager && manager->vpn_mode;
}

QUrl Raw_download_request::address(const QString &server, const QString &path, const QString &key,
                                   const Params &params, bool vpn)
{
    QUrl url = ServerOrigin::fromText(server).resolved(path);
    // Leaves before the key is added; callers get an empty URL to test with isValid().
    if (!url.isValid())
        return QUrl();
    QUrlQuery query;
    // In VPN mode without a domain the query still starts with "kwvpndomain=", then the key, then
    // the params in list order.
    if (vpn)
        query.addQueryItem(QStringLiteral("kwvpndomain"), encoded(Http_singleton::instance()->get_vpn_domain()));
    query.addQueryItem(QStringLiteral("key"), encoded(key));
    for (const auto &param : params)
        query.addQueryItem(param.first, encoded(param.second));
    url.setQuery(query);
    return url;
}

QNetworkRequest Raw_download_request::request(const QUrl &url, int idle_timeout_ms)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    request.setSslConfiguration(UpdateNetwork::tlsConfiguration());
    // A redirect could take the key to another server.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // The timer restarts whenever bytes move, so a long file is not cut while it still flows.
    request.setTransferTimeout(idle_timeout_ms);
    // Lists change and files are written once: nothing of it belongs in a cache.
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    return request;
}

QString Raw_download_request::failure_text(const QNetworkReply *reply)
{
    if (!reply)
        return QStringLiteral("Serveur injoignable.");
    switch (reply->error()) {
    case QNetworkReply::NoError:
        break;
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("Certificat du serveur refusé.");
    // An idle timeout can end as a cancellation. With no HTTP status, no answer had begun; with
    // one, the checks below choose the text.
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isNull())
            return QStringLiteral("Le serveur ne répond pas.");
        break;
    default:
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isNull())
            return QStringLiteral("Serveur injoignable.");
        break;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Redirects are not followed, so a 302 ends without a network error and is caught here. A
    // running reply without headers gives 0 and passes.
    if (status >= 300)
        return QStringLiteral("Erreur du serveur (HTTP %1).").arg(status);
    const QString type = reply->header(QNetworkRequest::ContentTypeHeader).toString().trimmed().toLower();
    if (type.startsWith(QLatin1String("text/html")))
        return QStringLiteral("Le serveur a répondu par une page HTML.");
    // Reached, for example, when the connection drops after a 200 status: the headers were good
    // but the body is incomplete.
    if (reply->error() != QNetworkReply::NoError)
        return QStringLiteral("Transfert interrompu.");
    return QString();
}

QString Raw_download_request::json_failure_text(const QByteArray &body)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // An empty body or a top-level array is refused, while "{}" passes: the members are not
    // checked here.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return QStringLiteral("Réponse du serveur illisible.");
    return QString();
}
