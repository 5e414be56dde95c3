#include "downloads/DownloadManager.h"

#include "app/Log.h"
#include "app/LogRedaction.h"
#include "settings/NetworkRavevuManager.h"
#include "settings/Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QWebEngineDownloadRequest>

#include <memory>

DownloadManager::DownloadManager(QWidget *parent)
    : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Téléchargements"));
}

DownloadManager::~DownloadManager() = default;

void DownloadManager::clear_saved_downloads()
{
    std::unique_ptr<QSettings> settings(Settings::open_handle());
    settings->remove(QStringLiteral("downloadmanager"));
}

void DownloadManager::download(QWebEngineDownloadRequest *download, const QString &filename, bool)
{
    if (!download || filename.isEmpty())
        return;
    const QFileInfo target(filename);
    log("[INFO] DownloadManager :: download :: web request into " + target.absoluteFilePath());
    if (download->state() == QWebEngineDownloadRequest::DownloadRequested) {
        download->setDownloadDirectory(target.absolutePath());
        download->setDownloadFileName(target.fileName());
        download->accept();
    }
    const QString path = target.absoluteFilePath();
    connect(download, &QWebEngineDownloadRequest::isFinishedChanged, this, [this, download, path] {
        if (!download->isFinished())
            return;
        const bool ok = download->state() == QWebEngineDownloadRequest::DownloadCompleted;
        log("[INFO] DownloadManager :: download finished :: " + path + " :: " + (ok ? "1" : "0"));
        emit download_finished(path, ok);
    });
}

void DownloadManager::download(const QNetworkRequest &request, const QString &filename, bool requestFileName)
{
    if (request.url().isEmpty())
        return;
    if (!m_network)
        m_network = new NetworkRavevuManager(this);
    log("[INFO] DownloadManager :: download :: " + LogRedaction::redact_url(request.url()));
    handle_reply(m_network->get(request), filename, requestFileName);
}

namespace {

// A connection closed early can still end without a network error: the
// announced length is what tells a whole file from a cut one. Compressed
// replies announce the compressed size, so only plain ones are compared.
bool whole_content(QNetworkReply *reply, qint64 written)
{
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    if (!encoding.isEmpty() && encoding != "identity")
        return true;
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (!length.isValid() || length.toLongLong() == written)
        return true;
    log(QStringLiteral("[WARN] DownloadManager :: download :: %1 of %2 bytes received").arg(written).arg(length.toLongLong()));
    return false;
}

} // namespace

void DownloadManager::handle_reply(QNetworkReply *reply, const QString &filename, bool)
{
    const QString path = QFileInfo(filename).absoluteFilePath();
    // The content goes to a side file first, so a cut transfer never leaves
    // a truncated file under the wanted name.
    const QString part = path + QStringLiteral(".part");
    auto file = std::make_shared<QFile>(part);
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (filename.isEmpty() || !file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        log("[WARN] DownloadManager :: download :: cannot write " + path);
        reply->abort();
        reply->deleteLater();
        emit download_finished(path, false);
        return;
    }
    auto failed = std::make_shared<bool>(false);
    auto written = std::make_shared<qint64>(0);
    connect(reply, &QNetworkReply::readyRead, this, [reply, file, failed, written] {
        const QByteArray data = reply->readAll();
        if (!*failed && file->write(data) != data.size())
            *failed = true;
        *written += data.size();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, file, failed, written, path, part] {
        const QByteArray rest = reply->readAll();
        if (!*failed && file->write(rest) != rest.size())
            *failed = true;
        *written += rest.size();
        const bool network_ok = reply->error() == QNetworkReply::NoError;
        const bool flushed = file->flush();
        file->close();
        bool ok = network_ok && !*failed && flushed && whole_content(reply, *written);
        if (ok) {
            QFile::remove(path);
            ok = QFile::rename(part, path);
        }
        if (!ok) {
            QFile::remove(part);
            log("[WARN] DownloadManager :: download failed :: " + path + " :: " + reply->errorString());
        } else {
            log("[INFO] DownloadManager :: download finished :: " + path);
        }
        reply->deleteLater();
        emit download_finished(path, ok);
    });
}
