#include "downloads/DownloadManager.h"

#include "app/BrowserApplication.h"
#include "app/Log.h"
#include "app/ServerOrigin.h"
#include "browser/MainWindow.h"
#include "downloads/DownloadEncodeItem_Presentation.h"
#include "downloads/DownloadItem_Presentation.h"
#include "downloads/KWDownload_encode_data.h"
#include "downloads/KWDownload_log.h"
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
    log("[INFO] DownloadManager :: download :: " + LogRedaction::redact_url(request.url()));
    handle_reply(network()->get(request), filename, requestFileName);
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

NetworkRavevuManager *DownloadManager::network()
{
    // One manager for every transfer of the manager: replacing it would
    // abort the replies of the downloads still running on the old one.
    if (!m_network)
        m_network = new NetworkRavevuManager(this);
    return m_network;
}

void DownloadManager::show_rows(const QList<Presentation_Interface *> &rows)
{
    emit rows_created(rows);
    BrowserApplication *app = BrowserApplication::instance();
    MainWindow *window = app ? app->mainWindow() : nullptr;
    if (!window) {
        log("[WARN] DownloadManager :: no main window to show the download");
        qDeleteAll(rows);
        return;
    }
    window->display_download_details(rows);
}

void DownloadManager::download_kwdata(const QString &server_url, const QString &url, const QString &directory,
                                      const QString &file_name)
{
    log("[INFO] DownloadManager ::download_kwdata() + " + server_url);
    log("[INFO] DownloadManager ::download_kwdata() + " + DownloadItem_Presentation::url_for_log(url));
    // The file is only ever asked of the page's own server.
    const QUrl source = ServerOrigin(QUrl(server_url)).resolved(url);
    if (!source.isValid() || (source.scheme() != QLatin1String("http") && source.scheme() != QLatin1String("https"))) {
        log("[ERROR] DownloadManager ::download_kwdata() :: not a path on the server :: "
            + DownloadItem_Presentation::url_for_log(url));
        return;
    }
    if (directory.isEmpty()) {
        log("[ERROR] DownloadManager ::download_kwdata() :: no file chosen");
        return;
    }
    log("[INFO] DownloadManager ::filename + " + directory);
    const QString source_text = source.toString(QUrl::FullyEncoded);
    KWDownload_log::add(file_name, QStringLiteral("n/a"), source_text, directory);
    auto *row = new DownloadItem_Presentation(network(), source_text, true, this, directory, QString());
    show_rows({row});
}

void DownloadManager::download_encode_data(const QString &url_scheme, const QString &url_host,
                                           const QString &url_port, const QString &session_id,
                                           const QString &start_time, const QString &register_filepath,
                                           const QString &video_format, const QString &video_stream_id,
                                           const QString &cam_name, int cam_id, int pre_export, int time_overlay,
                                           int export_time, const QString &, const QString &archive_file_name,
                                           const QString &descriptor_file_name,
                                           const QString &descriptor_file_content64)
{
    log("[INFO] DownloadManager :: download encode data");
    auto *worker = new KWDownload_encode_data(url_scheme, url_host, url_port, session_id, start_time,
                                              register_filepath, video_format, video_stream_id, cam_name, cam_id,
                                              pre_export, time_overlay, export_time);
    if (!archive_file_name.isEmpty())
        worker->set_archive_file_name(archive_file_name);
    if (!descriptor_file_name.isEmpty())
        worker->set_descriptor(descriptor_file_content64, descriptor_file_name);
    auto *row = new DownloadEncodeItem_Presentation(this, register_filepath);
    row->setType(QStringLiteral("encode"));
    row->set_worker(worker);
    show_rows({row});
}
