/*
 * Posts a recorded clip from disk as a multipart request and reports the outcome through signals.
 * upload() checks its arguments, builds the form in memory and hands it to a network manager; the
 * reply arrives later in finished(), which needs a running event loop. Both use upload_url and
 * clip_path, so one object carries one upload at a time. The status text goes out before done().
 */
#include "audio/Upload_file.h"

#include "app/Log.h"
#include "app/LogRedaction.h"

#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

Upload_file::Upload_file() : QObject(nullptr) {}

Upload_file::~Upload_file() = default;

bool Upload_file::upload(const QString &path, const QString &url, const QString &session_id)
{
    if (url.isEmpty()) {
        log("[ERROR] Upload file :: upload url not found ");
        return false;
    }
    if (path.isEmpty()) {
        log("[ERROR] Upload file :: output file path not found ");
        return false;
    }
    upload_url = url;
    clip_path = path;

    QNetworkRequest request{QUrl(url)};
    // The session goes as a request cookie; the server reads PHPSESSID.
    request.setRawHeader("Cookie", "PHPSESSID=" + session_id.toUtf8());
    // Idle time, not the whole transfer: a long clip on a slow link goes on.
    request.setTransferTimeout(kIdleTimeoutMs);

    auto *form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart clip;
    clip.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("video/mpeg4"));
    // The server is told the clip's name, never where it lies on this computer.
    const QString name = QFileInfo(path).fileName();
    clip.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QStringLiteral("form-data; name=\"audiofile\"; filename=\"%1\";").arg(name));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        log(QStringLiteral("[ERROR] Upload_file :: File not found ") + path);
        // No reply exists yet to own the form, so this path frees it by hand.
        delete form;
        return false;
    }
    // The whole clip is copied into memory, so the file can be closed here and removed later
    // without touching the request.
    clip.setBody(file.readAll());
    file.close();
    form->append(clip);

    QHttpPart session;
    session.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"PHPSESSID\""));
    session.setBody(session_id.toLatin1());
    form->append(session);

    manager = new QNetworkAccessManager(this);
    connect(manager, &QNetworkAccessManager::finished, this, &Upload_file::finished);
    QNetworkReply *reply = manager->post(request, form);
    // The post reads from the form until it ends, so the form must live as long as the reply and
    // is freed along with it.
    form->setParent(reply);
    return true;
}

void Upload_file::finished(QNetworkReply *reply)
{
    log(QStringLiteral("[INFO] Upload_file :: Finished ") + LogRedaction::redact_url(reply->url()));
    const QByteArray body = reply->readAll();
    log(QStringLiteral("[INFO] Upload_file :: Finished ") + LogRedaction::redact_text(QString::fromUtf8(body)));
    // Without an HTTP answer the attribute is empty and toInt() gives 0, which the range test
    // below counts as a failure.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status < 200 || status >= 300) {
        // The clip stays: the operator may try again.
        const bool timed_out = reply->error() == QNetworkReply::OperationCanceledError
                               || reply->error() == QNetworkReply::TimeoutError;
        // A timeout reads "no answer from the server in 30 s" (30000 / 1000), another network
        // error gives its own words, and a bare status such as 302 gives "HTTP 302".
        const QString error = timed_out ? QStringLiteral("no answer from the server in %1 s").arg(kIdleTimeoutMs / 1000)
                              : reply->error() != QNetworkReply::NoError
                                  ? reply->errorString()
                                  : QStringLiteral("HTTP ") + QString::number(status);
        log(QStringLiteral("[ERROR] Upload_file :: Finished :: ") + LogRedaction::redact_text(error));
        emit send_message(QStringLiteral("Failed to upload : ") + LogRedaction::redact_user_text(error));
    } else if (reply->url().toString().contains(upload_url)) {
        log(QStringLiteral("[INFO] Upload_file + del_file ") + clip_path);
        if (QFile::exists(clip_path) && QFile::remove(clip_path))
            log(QStringLiteral("[INFO] Upload_file :: remove ") + clip_path);
        emit send_message(QStringLiteral("Upload finished."));
    }
    // The reply may still be in use further up the call stack, so the event loop deletes it later.
    reply->deleteLater();
    emit done();
}
