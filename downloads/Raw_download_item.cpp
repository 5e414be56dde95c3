#include "downloads/Raw_download_item.h"

#include "app/Log.h"
#include "app/LogRedaction.h"
#include "downloads/KWDownload_thread.h"
#include "downloads/Raw_download_request.h"
#include "downloads/TargetClaim.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <unistd.h>

Raw_download_item::Raw_download_item(const QUrl &url, bool path_given, QWidget *parent, const QString &path)
    : QWidget(parent)
    , path_given(path_given)
    , local_path(path)
    , partial(KWDownload_thread::new_partial_path(path))
    , claim(std::make_unique<TargetClaim>(path))
{
    manager = new QNetworkAccessManager(this);
    reply = manager->get(Raw_download_request::request(url));
    init();
    refuse_if_taken();
    emit statusChanged();
}

Raw_download_item::~Raw_download_item()
{
    // Gone before its transfer ended (its window closed): what it wrote is
    // no recording, and no later sweep removes a live process's file.
    if (ended)
        return;
    if (reply)
        disconnect(reply, nullptr, this, nullptr);
    output.close();
    if (!partial.isEmpty())
        QFile::remove(partial);
}

void Raw_download_item::refuse_if_taken()
{
    // Two windows, or two days, fetching the same file at once would each
    // replace the other's copy; the second one is told instead.
    if (!local_path.isEmpty() && !claim->held())
        fail(QStringLiteral("Fichier déjà en cours de téléchargement : %1").arg(local_path));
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
    if (output.isOpen() || path == local_path)
        return;
    local_path = path;
    partial = KWDownload_thread::new_partial_path(path);
    claim.reset();
    claim = std::make_unique<TargetClaim>(path);
    refuse_if_taken();
}

void Raw_download_item::downloadReadyRead()
{
    if (!reply || ended || !error_text.isEmpty())
        return;
    if (!local_path.isEmpty() && !output.isOpen())
        output.setFileName(partial);
    if (path_given && output.fileName().isEmpty())
        return;
    if (!output.isOpen()) {
        // Unbuffered: what arrived is on disk, also when the transfer is stopped.
        if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
            note_local(errno);
            emit statusChanged();
            fail(QStringLiteral("Impossible d'écrire le fichier %1.").arg(local_path));
            return;
        }
        emit statusChanged();
    }
    const QByteArray data = reply->readAll();
    if (output.write(data) != data.size()) {
        note_local(errno);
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
        output.setFileName(partial);
        if (local_path.isEmpty())
            return false;
        if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            note_local(errno);
            return false;
        }
    }
    if (reply) {
        const QByteArray rest = reply->readAll();
        if (output.write(rest) != rest.size()) {
            note_local(errno);
            return false;
        }
    }
    if (!output.flush() || ::fsync(output.handle()) != 0) {
        note_local(errno);
        return false;
    }
    output.close();
    // rename(2) replaces an older copy in one step: the name always holds
    // one whole file, the old or the new.
    if (std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(local_path).constData()) != 0) {
        note_local(errno);
        return false;
    }
    return true;
}

void Raw_download_item::note_local(int error)
{
    if (fault == 0)
        fault = int(KWDownload_thread::fault_of(error, local_path));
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
    // What a failed or stopped transfer left is no recording, and its
    // working name is this live process's: no sweep would remove it before
    // a restart, each stop leaving up to a whole file hidden on the disk.
    if (!ok && !partial.isEmpty())
        QFile::remove(partial);
    claim->release();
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
    if (!partial.isEmpty())
        QFile::remove(partial);
    partial = KWDownload_thread::new_partial_path(local_path);
    claim.reset();
    claim = std::make_unique<TargetClaim>(local_path);
    manager = again;
    reply = next;
    ended = false;
    ok = false;
    user_stop = false;
    error_text.clear();
    init();
    refuse_if_taken();
    emit statusChanged();
}
