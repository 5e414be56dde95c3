/*
 * Asks a server two questions in turn over HTTPS and turns the outcome into one signal. A run
 * posts the apicheck form; get_response() reads its JSON and either reports a failure or hands
 * over to check_key(), which posts the transmission key; request_finished() then reads
 * KWRETURN_CODE and emits test_ok or test_error. The steps are chained by reply signals, so what a
 * later step needs (start time, file name, VPN flag) waits in members. release_network() must run
 * before each new run's first request, so that an older reply cannot drive the new one.
 * ended_unreachable is set before the test_error it describes, for handlers that read it there.
 */
#include "transmission/KW_Transcode_test_connection.h"

#include "BuildSecrets.h"
#include "app/Http_singleton.h"
#include "app/Log.h"
#include "app/LogRedaction.h"
#include "settings/NetworkRavevuManager.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace {

// A body that is not JSON, a missing member and a member that is not a string all give an empty
// text: fromJson() then yields a null document, whose object is empty. Callers therefore test for
// emptiness and need no parse error of their own.
QString text_member(const QByteArray &body, const char *name)
{
    return QJsonDocument::fromJson(body).object().value(QLatin1String(name)).toString();
}

} // namespace

KW_Transcode_test_connection::KW_Transcode_test_connection()
{
    build_error_table();
}

KW_Transcode_test_connection::KW_Transcode_test_connection(const QString &server_, const QString &port_,
                                                           const QString &transmission_key_)
    : server(server_)
    , port(port_)
    , transmission_key(transmission_key_)
{
    build_error_table();
}

KW_Transcode_test_connection::~KW_Transcode_test_connection() = default;

void KW_Transcode_test_connection::build_error_table()
{
    error_table.clear();
    // Server code first, user's text second. The accented texts are UTF-8 in the source, hence
    // fromUtf8() below; fromLatin1() would garble them. A code left out of this table still
    // reaches the user, as the bare code.
    const char *const pairs[][2] = {
        {"ERR_SERVER_MAINTENANCE", "Serveur en mode maintenance"},
        {"ERR_APP_AUTH_FAILED", "Application non reconnue"},
        {"ERR_UNSECURE_CONNECTION", "Connexion non sécurisée (HTTPS obligatoire)"},
        {"ERR_NO_VIDEO_STORAGE", "Aucun volume de stockage configuré"},
        {"ERR_BAD_CGI_PARAMS", "Erreur d'envoi des paramètres de transmission"},
        {"ERR_AUTH_FAILED", "Erreur d'authentification, clé de transmission malformée"},
        {"ERR_UNKNOWN_FORMAT", "Format d'importation non reconnu"},
        {"ERR_FRAME_CORRUPTED", "Données transmises corrompues"},
        {"ERR_SYSTEM_FAILURE_DB", "Erreur système base de données"},
        {"ERR_FORBIDDEN_TRANSMIT_TERMINAL", "Application de transmission non autorisée"},
        {"ERR_DISABLED_TRANSMIT_TERMINAL", "Transmission de données désactivée"},
        {"ERR_UNKNOWN_TRANSMIT_CODE", "Erreur d'authentification, clé de transmission inconnue"},
        {"ERR_INVALID_TRANSMISSION_TIME_FUTUR", "Erreur de temps : date/heure d'importation trop récente"},
        {"ERR_INVALID_TIME_STORAGE", "Erreur de temps : date/heure d'importation hors quota de stockage du serveur"},
        {"ERR_INVALID_TRANSMISSION_TIME_PAST", "Erreur de temps : date/heure d'importation trop ancienne"},
        {"ERR_DATA_UPLOAD_FAILED", "Erreur d'importation des données"},
        {"ERR_FILE_IMPORT_FAILED", "Erreur d'importation des données dans le stockage du serveur"},
        {"ERR_NO_CAMERA_ASSOCIATED_ALARM", "Erreur d'importation des données, aucune caméra associée pour l'alarme"},
        {"ERR_INVALID_TIME_FUTUR", "Erreur de temps : date/heure d'importation située dans le futur"},
        {"ERR_INVALID_TIME_CAMERA", "Erreur de temps : date/heure d'importation antérieure aux paramètres de la caméra"},
        {"ERR_INVALID_STARTTIME_CAMERA", "Date/Heure d'importation située avant la période autorisée"},
        {"ERR_INVALID_ENDTIME_CAMERA", "Date/Heure d'importation située après la période autorisée"},
    };
    for (const auto &pair : pairs)
        error_table.insert(QString::fromUtf8(pair[0]), QString::fromUtf8(pair[1]));
}

bool KW_Transcode_test_connection::unreachable(QNetworkReply::NetworkError error)
{
    // A server that accepts and stays silent is not among them: its
    // deadline fails the request, as it would again.
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::ProxyConnectionRefusedError:
        return true;
    // NoError, a refused certificate and HTTP errors such as 404 or 500 land here: something did
    // answer, so they do not count as unreachable.
    default:
        return false;
    }
}

// The status is looked at first because Qt's error for 502 or 503 is not in the list of the other
// overload. Without an HTTP answer the attribute is invalid and toInt() gives 0, so the network
// error decides: a refused connection gives status 0, then true.
bool KW_Transcode_test_connection::unreachable(const QNetworkReply *reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return status == 502 || status == 503 || unreachable(reply->error());
}

QString KW_Transcode_test_connection::failure_text(QNetworkReply::NetworkError error)
{
    // A refused certificate is said as such: the user can do something
    // about it, unlike a general failure.
    if (error == QNetworkReply::SslHandshakeFailedError)
        return certificate_error();
    // The request's own deadline ends a server that accepts and stays
    // silent: said as such, not as any failure.
    if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError)
        return QString::fromLatin1(general_error()) + QStringLiteral(" : le serveur ne répond pas");
    // Nothing listens at that address and port (a server down, a wrong
    // port), or the name leads nowhere (a typing error, no name server):
    // each its own text, as the user mends each another way.
    if (error == QNetworkReply::ConnectionRefusedError)
        return QString::fromLatin1(general_error()) + QStringLiteral(" : serveur injoignable");
    if (error == QNetworkReply::HostNotFoundError)
        return QString::fromLatin1(general_error()) + QStringLiteral(" : adresse inconnue");
    return QString::fromLatin1(general_error());
}

QString KW_Transcode_test_connection::failure_text(const QNetworkReply *reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Covers status 0 too, when no HTTP answer came at all: the network error is then the one
    // thing known.
    if (status < 400)
        return failure_text(reply->error());
    // The reason may be empty, and the text then ends at the number. With status 502 and reason
    // "Bad Gateway" it reads "ERREUR DE TRANSMISSION : HTTP 502 Bad Gateway". It is cut to 80
    // characters so that a long one cannot flood the row.
    const QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().trimmed();
    // The reason is the server's text: shown, as logged, masked.
    return QString::fromLatin1(general_error()) + QStringLiteral(" : HTTP ") + QString::number(status)
        + (reason.isEmpty() ? QString() : QLatin1Char(' ') + LogRedaction::redact_text(reason.left(80)));
}

QString KW_Transcode_test_connection::certificate_error()
{
    return QString::fromUtf8("ERREUR DE TRANSMISSION : certificat du serveur refusé");
}

QString KW_Transcode_test_connection::base_url() const
{
    return QStringLiteral("https://") + server + QLatin1Char(':') + port;
}

void KW_Transcode_test_connection::test_connection()
{
    // A start time left by an earlier test_connection_at() would otherwise go out with this run's
    // key check.
    start_time.clear();
    use_vpn_domain = false;
    api_check();
}

void KW_Transcode_test_connection::test_connection_at(const QString &start, const QString &file)
{
    start_time = start;
    file_name = file;
    api_check();
}

void KW_Transcode_test_connection::release_network()
{
    // A new run forgets the previous one's replies: nothing of it is read
    // again, and a late answer can no longer reach this object.
    for (NetworkRavevuManager *manager : {check_manager.data(), key_manager.data()}) {
        // Null when this manager was not made in the run, or is already destroyed.
        if (!manager)
            continue;
        // deleteLater() leaves the manager alive until the event loop comes round, so its signals
        // are cut now. Its replies are cut one by one as well, since the key check's finished
        // signal is connected on the reply itself, not on the manager.
        manager->disconnect(this);
        for (QNetworkReply *r : manager->findChildren<QNetworkReply *>())
            r->disconnect(this);
        // Deferred because a new run may be started from a slot that one of this manager's own
        // signals called. The replies, its children, go with it.
        manager->deleteLater();
    }
    // A QPointer empties itself when its object is destroyed, which has not happened yet: cleared
    // by hand, so that no later step picks up a manager about to go.
    check_manager.clear();
    key_manager.clear();
    reply.clear();
}

QByteArray KW_Transcode_test_connection::api_check_body() const
{
    // Values are percent-encoded: a text from outside never adds a field.
    QByteArray body = "key=" + QUrl::toPercentEncoding(QString::fromLatin1(BuildSecrets::applicationKey))
        + "&kwctrl=apicheck";
    const QString vpn_domain = Http_singleton::instance()->get_vpn_domain();
    if (!vpn_domain.isEmpty())
        body += "&kwvpndomain=" + QUrl::toPercentEncoding(vpn_domain);
    return body;
}

QByteArray KW_Transcode_test_connection::check_key_body() const
{
    // Encoding keeps a separator inside a value from splitting the form: a key "a&b" goes out as
    // "a%26b". An empty start time leaves its field out altogether rather than sending it blank.
    QByteArray body = "key=" + QUrl::toPercentEncoding(transmission_key) + "&action=checkkey";
    if (!start_time.isEmpty())
        body += "&starttime=" + QUrl::toPercentEncoding(start_time);
    return body;
}

void KW_Transcode_test_connection::api_check()
{
    // Must come before check_manager is replaced below: once the pointer is overwritten, the old
    // manager could no longer be found and disconnected.
    release_network();
    // A previous run's verdict must not outlast it: the paths that end on the server's own refusal
    // do not touch this flag and rely on it being false.
    ended_unreachable = false;
    const QString url = base_url() + QStringLiteral("/cgi-bin/kwapictrl");
    log(QStringLiteral("[INFO] Transcode Test connect :: api_check :: url_str ") + url);
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    // Past this delay without a byte moved, Qt aborts the request and the reply finishes with an
    // error, which failure_text() words as a server that does not answer.
    request.setTransferTimeout(reply_timeout_ms);
    log(QStringLiteral("[INFO] Transcode Test connect :: api_check :: request ") + request.url().toString());
    check_manager = new NetworkRavevuManager(this);
    connect(check_manager, &QNetworkAccessManager::finished, this, &KW_Transcode_test_connection::get_response);
    check_manager->post(request, api_check_body());
}

void KW_Transcode_test_connection::get_response(QNetworkReply *answer)
{
    if (!answer)
        return;
    // Read once and kept, as readAll() empties the reply. It comes before the error test because
    // an HTTP error may still carry the server's own ostrel_err.
    const QByteArray body = answer->readAll();
    log(QStringLiteral("[INFO] Transcode Test Connect :: get response :: ") + QString::fromUtf8(body));
    const QString failure = text_member(body, "ostrel_err");
    if (!failure.isEmpty()) {
        // The match is case-sensitive and anywhere in the text. The server did speak here, so
        // ended_unreachable stays false.
        if (failure.contains(QLatin1String("failure")) || failure.contains(QLatin1String("failed"))) {
            emit test_error(QString::fromLatin1(general_error()), file_name);
            return;
        }
        // Any other text names no failure: the key check decides.
        log(QStringLiteral("[WARN] Transcode Test Connect :: get response :: unknown ostrel_err ") + failure);
    }
    const QString connection_type = text_member(body, "connection_type");
    log(QStringLiteral("[INFO] Transcode Test Connect :: get_response JSON connection_type ") + connection_type);
    // Either member, when it is a text that is not empty, is enough to turn the VPN mode on.
    bool flag = !connection_type.isEmpty();
    if (!text_member(body, "vpn_domain").isEmpty())
        flag = true;
    // Reached when ostrel_err named no failure: the transport's own error now ends the run, and
    // the key is not sent.
    if (answer->error() != QNetworkReply::NoError) {
        log(QStringLiteral("[WARN] Transcode Test Connect :: get response :: ") + answer->errorString());
        ended_unreachable = unreachable(answer);
        emit test_error(failure_text(answer), file_name);
        return;
    }
    check_key(flag);
}

void KW_Transcode_test_connection::check_key(bool flag)
{
    const QString url = base_url() + QStringLiteral("/cgi-bin/kwrecimport");
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    log(QStringLiteral("[INFO] Transcode Test connect :: check_key :: request ") + url);
    // A copy of the form made for the log, without the transmission key; the body really posted
    // comes from check_key_body().
    QByteArray shown = "action=checkkey";
    if (!start_time.isEmpty())
        shown += "&starttime=" + QUrl::toPercentEncoding(start_time);
    log(QStringLiteral("[INFO] Transcode Test connect :: check_key :: params  ") + QString::fromUtf8(shown));
    // The apicheck's kept-alive connection carries the key check too: no
    // second handshake.
    NetworkRavevuManager *manager = check_manager.data();
    if (manager) {
        // Its answers are no longer the apicheck's: request_finished() reads this one.
        disconnect(manager, &QNetworkAccessManager::finished, this, &KW_Transcode_test_connection::get_response);
    } else {
        // get_response() is a public slot and can be called with no apicheck manager alive; the
        // key check then gets a manager of its own.
        key_manager = new NetworkRavevuManager(this);
        manager = key_manager;
    }
    // A server reached through its VPN domain: its requests carry the access
    // key computed for that case.
    manager->vpn_mode = flag;
    // Kept for test_ok, which is emitted later, when the key check's answer has come.
    use_vpn_domain = flag;
    // The form is the usual urlencoded one; saying so costs nothing.
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    request.setTransferTimeout(reply_timeout_ms);
    reply = manager->post(request, check_key_body());
    connect(reply, &QNetworkReply::finished, this, &KW_Transcode_test_connection::request_finished);
}

void KW_Transcode_test_connection::request_finished()
{
    // Null after a new run let the reply go, or once its answer was handled: a second call emits
    // nothing.
    if (!reply)
        return;
    const QString code = text_member(reply->readAll(), "KWRETURN_CODE");
    const QNetworkReply::NetworkError network = reply->error();
    if (network != QNetworkReply::NoError)
        log(QStringLiteral("[WARN] Transcode Test connect :: slot_finished :: ") + reply->errorString());
    // Both are worked out while the reply is still held, since the pointer is cleared before any
    // signal goes out and a handler may start a new run.
    const QString failure = failure_text(reply.data());
    const bool unanswered = unreachable(reply.data());
    reply.clear();
    log(QStringLiteral("[INFO] Transcode Test connect :: slot_finished :: JSON ") + code);
    // The server's code decides, not the HTTP status: an answer carrying "OK" passes even if the
    // reply also reports an error.
    if (code.contains(QLatin1String("OK"))) {
        emit test_ok(use_vpn_domain);
        return;
    }
    // A known code is shown with its text, as "Format d'importation non reconnu
    // (ERR_UNKNOWN_FORMAT)"; an unknown one stands alone.
    QString message = error_table.contains(code) ? error_table.value(code) + QStringLiteral(" (") + code + QLatin1Char(')')
                                                 : code;
    // No code came back, so the transport's failure speaks instead. An HTTP 200 with an empty body
    // gives the plain general error and is not counted as unreachable, while a 503 without a code
    // is.
    if (message.isEmpty()) {
        message = failure;
        ended_unreachable = unanswered;
    }
    emit test_error(message, file_name);
}
