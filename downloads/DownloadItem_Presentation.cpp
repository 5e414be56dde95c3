#include "downloads/DownloadItem_Presentation.h"

#include "app/Log.h"
#include "app/LogRedaction.h"
#include "app/ThreadRelease.h"
#include "app/WriteFailure.h"
#include "downloads/SqueezeLabel.h"
#include "export/WorkingFile.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

namespace {

void logi(const QString &details)
{
    log("[INFO] DownloadItem_Presentation" + details);
}

QString text_up_to_nul(const QByteArray &data)
{
    const int nul = data.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? data : data.left(nul));
}

} // namespace

DownloadItem_Presentation::DownloadItem_Presentation(QNetworkAccessManager *manager, const QString &source_url,
                                                     bool wait_for_file_name, QObject *, const QString &file_path,
                                                     const QString &size_kib)
    : Presentation_Interface(nullptr), m_manager(manager), m_sourceUrl(source_url),
      m_waitForFileName(wait_for_file_name), m_filePath(file_path), m_sizeKib(size_kib)
{
    build();
    fileNameLabel->setText(m_filePath);
    emit statusChanged();
}

DownloadItem_Presentation::DownloadItem_Presentation(QObject *, const QString &file_path)
    : Presentation_Interface(nullptr), m_filePath(file_path)
{
    build();
    fileNameLabel->setText(m_filePath);
    m_finished = true;
    m_output.setFileName(m_filePath);
    show_ended();
    apply_row_look();
}

DownloadItem_Presentation::DownloadItem_Presentation(QNetworkReply *reply, bool wait_for_file_name, QObject *,
                                                     const QString &file_path)
    : Presentation_Interface(nullptr), m_reply(reply), m_waitForFileName(wait_for_file_name), m_filePath(file_path)
{
    build();
    fileNameLabel->setText(m_filePath);
    init();
    emit statusChanged();
}

DownloadItem_Presentation::~DownloadItem_Presentation()
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
    // A row closed while it writes leaves no working file behind.
    if (m_output.isOpen() && m_output.fileName() != m_filePath) {
        m_output.close();
        m_output.remove();
    }
}

void DownloadItem_Presentation::build()
{
    tryAgainButton->hide();
    stopButton->hide();
    pauseButton->hide();
    openButton->hide();
    progressBar->hide();
    openRepButton->hide();
    connect(stopButton, &QPushButton::clicked, this, &DownloadItem_Presentation::stop);
    connect(openButton, &QPushButton::clicked, this, &DownloadItem_Presentation::open);
    connect(openRepButton, &QPushButton::clicked, this, &DownloadItem_Presentation::openRep);
    connect(tryAgainButton, &QPushButton::clicked, this, &DownloadItem_Presentation::tryAgain);
}

QString DownloadItem_Presentation::url_for_log(const QString &url)
{
    const int query = url.indexOf(QLatin1Char('?'));
    return query < 0 ? url : url.left(query) + QStringLiteral("?<query>");
}

qint64 DownloadItem_Presentation::expected_size() const
{
    if (m_sizeKib.isEmpty())
        return progressBar->maximum();
    return qint64(m_sizeKib.toInt()) * 1024;
}

void DownloadItem_Presentation::setFinished()
{
    m_finished = true;
    m_started = false;
}

void DownloadItem_Presentation::setStarted()
{
    m_started = true;
    m_finished = false;
}

void DownloadItem_Presentation::start_downloading_item()
{
    logi(" :: start downloading item :: from url :: " + url_for_log(m_sourceUrl));
    setStarted();
    show_running();
    m_url = QUrl(m_sourceUrl);
    if (!m_manager)
        return;
    // Only a web address is ever fetched: a page cannot make a row read a local file.
    if (m_url.scheme() != QLatin1String("http") && m_url.scheme() != QLatin1String("https")) {
        log("[ERROR] DownloadItem_Presentation :: start downloading item :: not a web address");
        downloadInfoLabel->setText(tr("Erreur réseau : %1").arg(tr("adresse invalide")));
        offer_retry();
        m_error = true;
        stop();
        finished();
        return;
    }
    m_reply = m_manager->get(QNetworkRequest(m_url));
    init();
}

void DownloadItem_Presentation::init()
{
    logi(QStringLiteral("::Init"));
    if (!m_reply)
        return;
    m_error = false;
    m_finished = false;
    m_started = true;
    m_url = m_reply->url();
    connect(m_reply, &QNetworkReply::readyRead, this, &DownloadItem_Presentation::downloadReadyRead);
    connect(m_reply, &QNetworkReply::errorOccurred, this,
            qOverload<QNetworkReply::NetworkError>(&DownloadItem_Presentation::error));
    connect(m_reply, &QNetworkReply::downloadProgress, this, &DownloadItem_Presentation::downloadProgress);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &DownloadItem_Presentation::metaDataChanged);
    connect(m_reply, &QNetworkReply::finished, this, &DownloadItem_Presentation::finished);
    downloadInfoLabel->clear();
    progressBar->setValue(0);
    progressBar->setMaximum(0);
    progressBar->setMinimum(0);
    m_bytesWritten = 0;
    m_downloadTime.start();
    if (m_reply->error() != QNetworkReply::NoError) {
        error(m_reply->error());
        finished();
    }
    logi(QStringLiteral("::Init Done"));
}

void DownloadItem_Presentation::refuse(const QString &detail, bool abort)
{
    // The error is in place before the abort, whose own reports (a cancelled
    // reply, then its end) must not replace it.
    downloadInfoLabel->show();
    downloadInfoLabel->setText(tr("Erreur de téléchargement - %1").arg(detail));
    offer_retry();
    m_error = true;
    // A reply already failing ends by itself: aborting it reports twice.
    if (!abort || (m_reply && m_reply->error() != QNetworkReply::NoError))
        show_stopped();
    else
        stop();
    if (!m_finished)
        emit statusChanged();
}

void DownloadItem_Presentation::downloadReadyRead()
{
    if (!m_reply)
        return;
    const QString type = m_reply->header(QNetworkRequest::ContentTypeHeader).toString();
    logi(" :: read data :: " + type);
    if (type.contains(QLatin1String("html"))) {
        const QString text = text_up_to_nul(m_reply->readAll());
        logi("::contain HTML + " + text);
        refuse(text);
        return;
    }
    if (type.contains(QLatin1String("json"))) {
        const QString text = text_up_to_nul(m_reply->readAll());
        logi(" :: contain JSON :: " + text);
        const QJsonValue code = QJsonDocument::fromJson(text.toUtf8()).object().value(QLatin1String("KWRETURN_CODE"));
        const QString code_text = code.isDouble() ? QString::number(code.toDouble()) : code.toString();
        logi(" :: KWRETURN_CODE + " + code_text);
        refuse(code_text);
        return;
    }
    // An error status carries the server's error text, not the file.
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 400) {
        m_reply->readAll();
        log(QStringLiteral("[ERROR] DownloadItem_Presentation :: read data :: HTTP status %1").arg(status));
        // The reply reports its error status by itself.
        refuse(QStringLiteral("HTTP %1").arg(status), false);
        return;
    }
    if (!m_filePath.isEmpty() && !m_output.isOpen() && m_output.fileName().isEmpty()) {
        logi("::m_output set filename " + m_filePath);
        // Written under a working name beside it and named once whole: a cut
        // transfer or a full disk never leaves a cut file under the name, nor
        // empties a file already there. A folder that refuses the working
        // name refuses the file too, and says why when it is opened.
        const QString working = WorkingFile::create_beside(m_filePath);
        m_output.setFileName(working.isEmpty() ? m_filePath : working);
        fileNameLabel->setText(QFileInfo(m_filePath).fileName());
        emit statusChanged();
    }
    if (m_waitForFileName && m_output.fileName().isEmpty())
        return;
    if (!m_output.isOpen()) {
        log("DownloadItem_Presentation::m_output not open");
        logi("::m_output WILL open");
        if (!m_output.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            log("[ERROR] DownloadItem_Presentation::m_output ERROR opening");
            downloadInfoLabel->setText(tr("Erreur à l'ouverture du fichier : %1").arg(m_output.errorString()));
            // Nothing written: the row ends in error, with a retry.
            offer_retry();
            m_error = true;
            stopButton->click();
            if (!m_finished)
                emit statusChanged();
            return;
        }
        emit statusChanged();
    }
    const QByteArray data = m_reply->readAll();
    errno = 0;
    if (m_output.write(data) != data.size()) {
        // QFile gives a short write no reason: the failed write's errno does.
        const int error = errno;
        log(QStringLiteral("[ERROR] DownloadItem_Presentation :: cannot write ") + m_output.fileName()
            + QStringLiteral(" :: ") + QString::fromLocal8Bit(std::strerror(error)));
        downloadInfoLabel->setText(tr("Erreur à l'enregistrement : %1").arg(WriteFailure::reason(error)));
        offer_retry();
        m_error = true;
        stopButton->click();
        return;
    }
    m_bytesWritten += data.size();
}

void DownloadItem_Presentation::error(QNetworkReply::NetworkError)
{
    log("[ERROR] DownloadItem_Presentation::error");
    if (m_error)
        return; // the server's own error answer is already shown
    downloadInfoLabel->setText(tr("Erreur réseau : %1").arg(m_reply ? LogRedaction::shown_network_error(m_reply) : tr("<reply invalide>")));
    offer_retry();
    m_error = true;
    // The failed reply ends by itself: aborting it inside its own report
    // would report it twice.
    show_stopped();
}

void DownloadItem_Presentation::downloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    if (m_error)
        return; // the reason stays shown
    m_bytesReceived = bytesReceived;
    if (bytesTotal == -1) {
        progressBar->setValue(0);
        progressBar->setMaximum(0);
    } else {
        const qint64 maximum = m_sizeKib.isEmpty() ? bytesTotal : expected_size();
        // The bar holds ints: large files are shown in KiB.
        const bool large = maximum > std::numeric_limits<int>::max();
        progressBar->setMaximum(int(large ? maximum / 1024 : maximum));
        progressBar->setValue(int(large ? bytesReceived / 1024 : bytesReceived));
        m_progressTotal = maximum;
    }
    updateInfoLabel();
}

void DownloadItem_Presentation::metaDataChanged() {}

void DownloadItem_Presentation::updateInfoLabel()
{
    const qint64 maximum = m_sizeKib.isEmpty() ? m_progressTotal : expected_size();
    const InfoTexts texts{tr("%1 sur %2 - Arrêté"), tr("%1 sur %2 (%3/s) %4"), tr("- %4 %5 restantes"), tr("?"),
                          tr("secondes"), tr("minutes")};
    downloadInfoLabel->setText(transfer_text(m_bytesReceived, maximum,
                                             m_downloadTime.isValid() ? m_downloadTime.elapsed() : 0,
                                             QFileInfo(m_output.fileName()).size(), texts));
}

QString DownloadItem_Presentation::sizeString(qint64 bytes) const
{
    return size_text(bytes, tr("o"), tr("ko"), tr("Mo"), tr("Go"));
}

void DownloadItem_Presentation::stop()
{
    logi(QStringLiteral("::stop"));
    // The transfer is over; its file's naming cannot be stopped midway.
    if (m_settling)
        return;
    show_stopped();
    if (m_reply && m_reply->isRunning())
        m_reply->abort();
}

void DownloadItem_Presentation::show_stopped()
{
    setUpdatesEnabled(false);
    stopButton->setEnabled(false);
    stopButton->hide();
    openButton->setEnabled(true);
    openButton->show();
    openRepButton->setEnabled(true);
    openRepButton->show();
    offer_retry();
    setUpdatesEnabled(true);
}

void DownloadItem_Presentation::finished()
{
    if (m_settling)
        return; // ended once already; its file is being named
    // The last bytes may still be in QFile's buffer: a disk that fills on
    // them leaves a file cut short, which is not a file saved.
    if (!m_error && m_output.isOpen()) {
        errno = 0;
        if (!m_output.flush()) {
            const int error = errno;
            log(QStringLiteral("[ERROR] DownloadItem_Presentation :: finished :: cannot write the end of ")
                + m_output.fileName() + QStringLiteral(" :: ") + QString::fromLocal8Bit(std::strerror(error)));
            downloadInfoLabel->setText(tr("Erreur à l'enregistrement : %1").arg(WriteFailure::reason(error)));
            offer_retry();
            m_error = true;
        }
    }
    // A body shorter than announced is a cut transfer, not a file.
    if (m_reply && !m_error && m_reply->error() == QNetworkReply::NoError) {
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        const QByteArray encoding = m_reply->rawHeader("Content-Encoding").trimmed().toLower();
        if (length.isValid() && (encoding.isEmpty() || encoding == "identity")
            && length.toLongLong() != m_bytesWritten) {
            log(QStringLiteral("[ERROR] DownloadItem_Presentation :: finished :: %1 of %2 bytes received")
                    .arg(m_bytesWritten)
                    .arg(length.toLongLong()));
            downloadInfoLabel->setText(tr("Erreur réseau : %1").arg(tr("transfert interrompu")));
            offer_retry();
            m_error = true;
        }
    }
    if (m_reply)
        m_reply->disconnect(this);
    m_output.close();
    const QString written = m_output.fileName();
    if (!written.isEmpty() && written != m_filePath) {
        settle_off_thread(written, !m_error);
        return;
    }
    end_row();
}

void DownloadItem_Presentation::settle_off_thread(const QString &written, bool keep)
{
    // Syncing a file of several GB onto a USB stick, or removing one from a
    // share that no longer answers, takes as long as the disk wants: the
    // window goes on meanwhile, and the row ends once the file has its name
    // (or is gone). The thread holds the working name from here: a retry
    // writes under one of its own.
    m_output.setFileName(QString());
    m_settling = true;
    stopButton->setEnabled(false);
    const QString target = m_filePath;
    auto named = std::make_shared<std::atomic<bool>>(false);
    QThread *thread = QThread::create([written, target, keep, named] {
        if (keep && WorkingFile::publish(written, target, WorkingFile::Existing::Replace))
            named->store(true);
        else
            QFile::remove(written);
    });
    thread->setObjectName(QStringLiteral("Download publish"));
    // A row closed meanwhile hears nothing; the file is named whole or
    // removed all the same.
    connect(thread, &QThread::finished, this, [this, keep, named] {
        m_settling = false;
        if (keep && !named->load()) {
            downloadInfoLabel->setText(
                tr("Erreur à l'enregistrement : %1").arg(tr("le fichier n'a pas pu prendre son nom")));
            offer_retry();
            m_error = true;
        }
        // From here the row's file is the named one.
        m_output.setFileName(named->load() ? m_filePath : QString());
        end_row();
    });
    thread->start();
    // A quit during it (a row stopped by "Oui", a file just whole) waits a
    // while for it: on a disk that answers, the file is named or gone before
    // the process ends. A share that no longer answers is left to the
    // process's end: a rename is whole or not at all, so a cut one is never a
    // cut file under the name, and the working name left is removed at the
    // next start.
    release_thread(thread, ReleasedThreads::NoStop::RunsToItsEnd, ReleasedThreads::AtQuit::WithinBound,
                   ReleasedThreads::Delete::Later);
}

void DownloadItem_Presentation::end_row()
{
    show_ended();
    setFinished();
    logi("::finished :: downloadInfoLabel :: " + downloadInfoLabel->text());
    emit statusChanged();
}

void DownloadItem_Presentation::tryAgain()
{
    logi("::tryAgain + " + url_for_log(m_url.toString()));
    // The last attempt's file is still being named or removed.
    if (!tryAgainButton->isEnabled() || m_settling)
        return;
    tryAgainButton->setEnabled(false);
    tryAgainButton->hide();
    show_running();
    if (!m_manager)
        return;
    QNetworkReply *old = m_reply;
    m_reply = m_manager->get(QNetworkRequest(m_url));
    if (old) {
        old->disconnect(this);
        old->deleteLater();
    }
    if (m_output.exists())
        m_output.remove();
    init();
    emit statusChanged();
}

void DownloadItem_Presentation::open()
{
    logi("::open + " + QFileInfo(m_output.fileName()).absoluteFilePath());
    open_file(m_output.fileName().isEmpty() ? m_filePath : m_output.fileName());
}

void DownloadItem_Presentation::openRep()
{
    logi("::open + " + QFileInfo(m_output.fileName()).absoluteFilePath());
    open_folder(m_output.fileName().isEmpty() ? m_filePath : m_output.fileName());
}
