#include "downloads/Raw_download_item.h"

#include "app/Log.h"
#include "app/LogRedaction.h"
#include "downloads/Raw_download_request.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QTimer>

Raw_download_item::Raw_download_item(const QUrl &url, bool path_given, QWidget *parent, const QString &path)
    : QWidget(parent)
    , path_given(path_given)
    , local_path(path)
{
    manager = new QNetworkAccessManager(this);
    reply = manager->get(Raw_download_request::request(url));
    init();
    emit statusChanged();
}

void Raw_download_item::init()
{
    if (!reply)
        return;
    stopped = false;
    url = reply->url();
    reply->setParent(this);
    connect(reply, &QNetworkReply::readyRead, this, &Raw_download_item::downloadReadyRead);
    connect(reply, &QNetworkReply::errorOccurred, this, &Raw_download_item::error);
    connect(reply, &QNetworkReply::downloadProgress, this, &Raw_download_item::downloadProgress);
    connect(reply, &QNetworkReply::metaDataChanged, this, &Raw_download_item::metaDataChanged);
    connect(reply, &QNetworkReply::finished, this, &Raw_download_item::finished);
    clock.start();
    if (reply->error() != QNetworkReply::NoError) {
        error(reply->error());
        finished();
    }
}

void Raw_download_item::set_path(const QString &path)
{
    local_path = path;
}

void Raw_download_item::downloadReadyRead()
{
    if (!reply || ended || !error_text.isEmpty())
        return;
    if (!local_path.isEmpty() && !output.isOpen())
        output.setFileName(local_path + partial_suffix());
    if (path_given && output.fileName().isEmpty())
        return;
    if (!output.isOpen()) {
        // Unbuffered: what arrived is on disk, also when the transfer is stopped.
        if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
            emit statusChanged();
            fail(QStringLiteral("Impossible d'écrire le fichier %1.").arg(local_path));
            return;
        }
        emit statusChanged();
    }
    const QByteArray data = reply->readAll();
    if (output.write(data) != data.size()) {
        fail(QStringLiteral("Impossible d'écrire le fichier %1.").arg(local_path));
        return;
    }
    emit statusChanged();
}

void Raw_download_item::downloadProgress(qint64 received, qint64 total)
{
    bytes_received = received;
    bytes_total = total;
    // Before the first millisecond the speed counts as over one millisecond.
    const qint64 elapsed = qMax<qint64>(1, clock.elapsed());
    emit update_status(qint64(double(received) * 1000.0 / double(elapsed)));
}

void Raw_download_item::stop()
{
    log("Download ITEM :: Stop");
    if (!ended)
        user_stop = true;
    if (reply)
        reply->abort();
    output.close();
}

void Raw_download_item::error(QNetworkReply::NetworkError)
{
    const QString text = reply ? reply->errorString() : QString();
    log(QStringLiteral("Download ITEM :: error ") + LogRedaction::redact_text(text));
    // The reply ends by itself; finished() tells what the error was.
    output.close();
}

void Raw_download_item::metaDataChanged()
{
    // An error status or an HTML page is the server's complaint, not the
    // recording: nothing of it is written.
    if (!reply || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isNull())
        return;
    const QString failure = Raw_download_request::failure_text(reply);
    if (!failure.isEmpty())
        fail(failure);
}

void Raw_download_item::fail(const QString &text)
{
    if (error_text.isEmpty())
        error_text = text;
    log(QStringLiteral("[ERROR] Download ITEM :: ") + LogRedaction::redact_url(url) + QStringLiteral(" :: ") + text);
    // Aborted once the reply's own signal has returned: the reply may be
    // about to report an error status of its own.
    if (QNetworkReply *running = reply) {
        QTimer::singleShot(0, running, [running] {
            if (running->isRunning())
                running->abort();
        });
    }
    output.close();
}

bool Raw_download_item::complete_file()
{
    if (!output.isOpen()) {
        // An empty body is an empty file.
        output.setFileName(local_path + partial_suffix());
        if (local_path.isEmpty() || !output.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
    }
    if (reply) {
        const QByteArray rest = reply->readAll();
        if (output.write(rest) != rest.size())
            return false;
    }
    if (!output.flush())
        return false;
    output.close();
    if (QFileInfo::exists(local_path) && !QFile::remove(local_path))
        return false;
    return QFile::rename(local_path + partial_suffix(), local_path);
}

void Raw_download_item::finished()
{
    if (ended)
        return;
    ended = true;
    if (user_stop) {
        error_text = QStringLiteral("Arrêt de l'utilisateur.");
    } else if (error_text.isEmpty()) {
        error_text = Raw_download_request::failure_text(reply);
        if (error_text.isEmpty() && !complete_file())
            error_text = QStringLiteral("Impossible d'écrire le fichier %1.").arg(local_path);
    }
    ok = error_text.isEmpty();
    output.close();
    // What a failed transfer left is no recording; a stopped one keeps its
    // partial data under the ".part" name.
    if (!ok && !user_stop && !local_path.isEmpty())
        QFile::remove(local_path + partial_suffix());
    if (!ok)
        log(QStringLiteral("[ERROR] Download ITEM :: finished :: ") + LogRedaction::redact_url(url)
            + QStringLiteral(" :: ") + error_text);
    emit download_finished();
}

void Raw_download_item::tryAgain()
{
    auto *again = new QNetworkAccessManager(this);
    QNetworkReply *next = again->get(Raw_download_request::request(url));
    if (reply) {
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
        reply->deleteLater();
    }
    output.close();
    if (!local_path.isEmpty()) {
        QFile::remove(local_path + partial_suffix());
    }
    manager = again;
    reply = next;
    ended = false;
    ok = false;
    user_stop = false;
    error_text.clear();
    init();
    emit statusChanged();
}
