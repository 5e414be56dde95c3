/*
 * Asks the server for its day list as soon as it is constructed and turns the reply into either
 * video_files or error_text. The manager's finished signal is shared with other requests, so
 * `reply` marks the one awaited here. Once that reply is handled, download_finished is emitted for
 * success and failure alike, and listeners tell them apart by error_text.
 */
#include "downloads/Raw_download.h"

#include "app/JSONparser.h"
#include "app/Log.h"
#include "app/LogRedaction.h"
#include "downloads/Raw_download_request.h"
#include "downloads/Raw_video_files.h"
#include "settings/NetworkRavevuManager.h"

#include <QNetworkReply>

Raw_download::Raw_download(NetworkRavevuManager *manager, const QString &key, const QString &server)
    : key(key)
    , server(server)
    , network_manager(manager)
    , video_files(new Raw_video_files)
{
    video_files->setParent(this);
    video_files->set_server(server);
    send_request(Raw_download_request::day_list_path());
}

Raw_download::~Raw_download()
{
    // A request still in flight has nobody left to read it.
    if (network_manager)
        disconnect(network_manager, nullptr, this, nullptr);
    // abort() emits finished at once, so the disconnect above has to come first or get_response
    // would run during destruction.
    if (reply) {
        reply->abort();
        reply->deleteLater();
    }
}

NetworkRavevuManager *Raw_download::get_network_manager() const
{
    return network_manager;
}

void Raw_download::send_request(const QString &path)
{
    const QUrl url = Raw_download_request::address(server, path, key, Raw_download_request::day_list_params(),
                                                   Raw_download_request::vpn_form(network_manager));
    // The address is built with the key, hence the redaction before logging.
    log(QStringLiteral("[INFO] Raw download :: send_request :: ") + LogRedaction::redact_url(url));
    if (!network_manager) {
        log("[ERROR] Raw download :: send_request :: no network manager");
        return;
    }
    reply = network_manager->get(Raw_download_request::request(url));
    // A unique connection keeps a repeated send_request from running get_response several times
    // for one reply.
    connect(network_manager, &QNetworkAccessManager::finished, this, &Raw_download::get_response,
            Qt::UniqueConnection);
}

void Raw_download::get_response(QNetworkReply *finished)
{
    // The manager may carry other requests: only this requester's own reply counts.
    if (!finished || finished != reply)
        return;
    // Cleared so that the destructor does not abort a handled reply; deleteLater() leaves
    // `finished` usable until control returns to the event loop.
    reply = nullptr;
    finished->deleteLater();
    const QByteArray body = finished->readAll();
    // The request's own failure takes precedence; the body is searched for a reported error when
    // there is none.
    QString failure = Raw_download_request::failure_text(finished);
    if (failure.isEmpty())
        failure = Raw_download_request::json_failure_text(body);
    if (!failure.isEmpty()) {
        error_text = failure;
        log(QStringLiteral("[ERROR] Raw download :: get_response :: ") + LogRedaction::redact_url(finished->url())
            + QStringLiteral(" :: ") + failure);
    } else {
        JSONparser parser;
        video_files = parser.parse_raw_download_response(parser.parse(QString::fromUtf8(body)), video_files);
    }
    emit download_finished();
}
