// Package download: save where the user chooses, hash while writing, verify,
// then commit under the final name and open with the desktop's handler.
#include "update/DownloadBinary.h"

#include "app/Digest.h"
#include "app/Log.h"
#include "app/LogRedaction.h"
#include "app/Main.h"
#include "app/WriteFailure.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProgressDialog>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {
constexpr qint64 kRefreshMs = 250;

bool isHttps(const QUrl &url)
{
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

// Writes the whole chunk to the package's file; the errno of the write that
// failed, 0 when all went. Written here rather than through QSaveFile's
// buffer: a full disk first takes part of a write, and the buffer then
// reports the short write with no reason at all.
int writeAll(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return EIO;
        data += n;
        size -= n;
    }
    return 0;
}

// What the file system of `fd` has free for this user; -1 when it cannot tell.
qint64 freeBytes(int fd)
{
    struct statvfs fs {};
    if (fd < 0 || ::fstatvfs(fd, &fs) != 0)
        return -1;
    return qint64(fs.f_bavail) * qint64(fs.f_frsize);
}

// Why a write failed, as the user reads it; a full disk says what is left.
QString writeFailure(int error, qint64 free)
{
    if (error == ENOSPC && free >= 0)
        return QStringLiteral("disque plein (%1 libres)").arg(DownloadBinary::formatSize(free));
    return WriteFailure::reason(error);
}

const QString kFreeSomeRoom = QStringLiteral(". Libérez de la place ou choisissez un autre dossier.");
} // namespace

void DownloadBinary::startDownload(const QUrl &url, const QString &fileName, const QString &expected,
                                   bool quitAfter, bool interactive)
{
    cancelActiveTransfer();
    downloadUrl = url;
    expectedSha256 = expected.trimmed();
    quitAfterLaunch = quitAfter;
    interactiveDownload = interactive;
    cancelledByUser = false;
    writeError.clear();
    roomChecked = false;

    // What is opened afterwards runs as an installer: it must come over
    // https and carry a digest to check it against.
    if (!isHttps(url)) {
        log(QStringLiteral("[ERROR] Download Binary :: startDownload :: refused, not https :: ")
            + LogRedaction::redact_url(url));
        emit downloadFailed(QStringLiteral("Téléchargement refusé : le paquet doit venir d’une adresse https."));
        return;
    }
    if (expectedSha256.isEmpty()) {
        log(QStringLiteral("[ERROR] Download Binary :: startDownload :: refused, no SHA-256 to verify :: ")
            + LogRedaction::redact_url(url));
        emit downloadFailed(QStringLiteral("Téléchargement refusé : empreinte SHA-256 du paquet absente."));
        return;
    }

    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    QString name = fileName;
    if (name.isEmpty())
        name = url.fileName(QUrl::FullyDecoded);
    if (name.isEmpty())
        name = QStringLiteral("update.bin");
    // A name from the server never leaves the chosen folder.
    name = QFileInfo(name).fileName();
    if (name.isEmpty() || name == QLatin1String("..") || name == QLatin1String("."))
        name = QStringLiteral("update.bin");

    if (interactive) {
        const QString filter = QStringLiteral("Fichier (%1)").arg(QStringLiteral("*.") + QFileInfo(name).suffix());
        savePath = QFileDialog::getSaveFileName(dialogParent, QStringLiteral("Enregistrer la mise à jour"),
                                                QDir(folder).filePath(name), filter);
        if (savePath.isEmpty()) {
            cancelledByUser = true;
            emit downloadFailed(QStringLiteral("Opération annulée par l’utilisateur."));
            return;
        }
    } else {
        savePath = QDir(folder).filePath(name);
    }

    saveFile = std::make_unique<QSaveFile>(savePath);
    // Unbuffered: every byte is written by writeAll on the file's descriptor.
    if (!saveFile->open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        const QString why = saveFile->errorString();
        saveFile.reset();
        log(QStringLiteral("[ERROR] Download Binary :: startDownload :: cannot open ") + savePath
            + QStringLiteral(" :: ") + why);
        emit downloadFailed(QStringLiteral("Impossible d’ouvrir le fichier destination."));
        return;
    }
    packageHash = std::make_unique<Digest>(Digest::Sha256);

    reply = network->get(protocolRequest(url, packageTimeoutMs));
    watchReplyErrors(reply);
    QNetworkReply *r = reply;
    if (interactive) {
        showProgressDialog(QStringLiteral("Téléchargement de la mise à jour"),
                           fileName.isEmpty() ? url.fileName(QUrl::FullyDecoded) : fileName);
        connect(r, &QNetworkReply::downloadProgress, this, &DownloadBinary::updateProgress);
        connect(r, &QNetworkReply::finished, this, &DownloadBinary::closeProgressDialog);
        connect(r, &QNetworkReply::errorOccurred, this, &DownloadBinary::closeProgressDialog);
    }
    emit downloadStarted(url, savePath);
    connect(r, &QNetworkReply::readyRead, this, &DownloadBinary::onDownloadReadyRead);
    connect(r, &QNetworkReply::downloadProgress, this,
            [this](qint64 received, qint64 total) { emit downloadProgress(received, total); });
    connect(r, &QNetworkReply::finished, this, &DownloadBinary::onDownloadFinished);
}

void DownloadBinary::onDownloadReadyRead()
{
    // An aborted reply is closed: nothing more to read from it.
    if (!reply || !reply->isOpen() || !saveFile || !writeError.isEmpty())
        return;
    const int fd = saveFile->handle();
    // A package of hundreds of megabytes on a small Downloads partition: the
    // size the server announced is weighed against the free space before
    // anything is written, and the rest is not fetched for nothing.
    if (!roomChecked) {
        roomChecked = true;
        const qint64 total = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        const qint64 free = freeBytes(fd);
        if (total > 0 && free >= 0 && total > free) {
            writeError = QStringLiteral("disque plein (%1 libres, le paquet fait %2)")
                             .arg(formatSize(free), formatSize(total))
                + kFreeSomeRoom;
            log(QStringLiteral("[ERROR] Download Binary :: no room for the package :: %1 :: %2 bytes free, %3 announced")
                    .arg(savePath)
                    .arg(free)
                    .arg(total));
            reply->abort();
            return;
        }
    }
    const QByteArray chunk = reply->readAll();
    if (packageHash)
        packageHash->add(chunk);
    const int error = writeAll(fd, chunk.constData(), chunk.size());
    if (error == 0)
        return;
    // A full disk is known at the first chunk that does not fit: the rest is
    // not fetched for nothing.
    const qint64 free = freeBytes(fd);
    writeError = writeFailure(error, free);
    if (error == ENOSPC || error == EDQUOT)
        writeError += kFreeSomeRoom;
    log(QStringLiteral("[ERROR] Download Binary :: cannot write ") + savePath + QStringLiteral(" :: ")
        + QString::fromLocal8Bit(std::strerror(error)));
    reply->abort();
}

void DownloadBinary::dropPackage()
{
    if (saveFile) {
        saveFile->cancelWriting();
        saveFile.reset();
    }
    packageHash.reset();
}

void DownloadBinary::onDownloadFinished()
{
    QNetworkReply *r = qobject_cast<QNetworkReply *>(sender());
    if (!r || r != reply)
        return;
    onDownloadReadyRead();
    const QNetworkReply::NetworkError error = r->error();
    const QString errorText = error == QNetworkReply::NoError ? QString() : replyErrorText(r);
    const bool sslFailure = !r->property("sslError").toString().isEmpty();
    const QUrl finalUrl = r->url();
    releaseReply(r);

    if (!writeError.isEmpty()) {
        dropPackage();
        emit downloadFailed(QStringLiteral("Échec de l’enregistrement du fichier : ") + writeError);
        return;
    }
    if (error == QNetworkReply::OperationCanceledError && !sslFailure && cancelledByUser) {
        dropPackage();
        log(QStringLiteral("[WARN] Download Binary :: download cancelled :: ") + LogRedaction::redact_url(downloadUrl));
        emit downloadFailed(QStringLiteral("Téléchargement annulé."));
        return;
    }
    // Qt ends a transfer whose peer went silent past its time-out as if it
    // had been cancelled; nobody here asked for it, so it is told as what it is.
    if (error == QNetworkReply::OperationCanceledError && !sslFailure) {
        dropPackage();
        log(QStringLiteral("[WARN] Download Binary :: download timed out :: ") + LogRedaction::redact_url(downloadUrl));
        emit downloadFailed(QStringLiteral("Échec du téléchargement : le serveur n’a plus rien envoyé pendant %1 s.")
                                .arg(qMax(1, packageTimeoutMs / 1000)));
        return;
    }
    if (error != QNetworkReply::NoError) {
        dropPackage();
        log(QStringLiteral("[WARN] Download Binary :: download failed :: ") + LogRedaction::redact_text(errorText));
        emit downloadFailed(sslFailure ? errorText : QStringLiteral("Échec du téléchargement : ") + errorText);
        return;
    }
    // Redirects are followed only when no less safe; the place the bytes
    // finally came from is checked again all the same.
    if (!isHttps(finalUrl)) {
        dropPackage();
        log(QStringLiteral("[ERROR] Download Binary :: download refused, not received over https :: ")
            + LogRedaction::redact_url(finalUrl));
        emit downloadFailed(QStringLiteral("Téléchargement refusé : le paquet doit venir d’une adresse https."));
        return;
    }
    // Verified before it is committed: a package that does not match never
    // appears under its final name.
    const QString computed = packageHash ? packageHash->hexResult() : QString();
    if (!sameDigest(expectedSha256, computed)) {
        dropPackage();
        log(QStringLiteral("[ERROR] Download Binary :: SHA-256 mismatch :: expected ") + expectedSha256
            + QStringLiteral(" :: computed ") + computed);
        emit verificationFailed(expectedSha256, computed);
        return;
    }
    packageHash.reset();
    if (!saveFile || !saveFile->commit()) {
        const QString why = saveFile ? saveFile->errorString() : QString();
        saveFile.reset();
        log(QStringLiteral("[ERROR] Download Binary :: cannot save ") + savePath + QStringLiteral(" :: ") + why);
        emit downloadFailed(why.isEmpty() ? QStringLiteral("Échec de l’enregistrement du fichier.")
                                          : QStringLiteral("Échec de l’enregistrement du fichier : ") + why);
        return;
    }
    log(QStringLiteral("[INFO] Download Binary :: package saved and verified :: ") + savePath);
    emit downloadFinished(savePath);

    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(savePath))) {
        const QString text = QStringLiteral("Impossible d’ouvrir le fichier téléchargé.");
        log(QStringLiteral("[ERROR] Download Binary :: cannot open the package :: ") + savePath);
        emit installerLaunchFailed(text);
        // The user learns where the package is and the client goes on.
        if (interactiveDownload)
            QMessageBox::warning(dialogParent, QStringLiteral("Erreur"), text + QStringLiteral("\n") + savePath);
        return;
    }
    log(QStringLiteral("[INFO] Download Binary :: installer opened :: ") + savePath);
    emit installerLaunched(savePath);
    if (quitAfterLaunch)
        QTimer::singleShot(100, QCoreApplication::instance(), [] { Startup::ask_quit(); });
}

void DownloadBinary::handleSslErrors(const QList<QSslError> &errors)
{
    if (errors.isEmpty())
        return;
    const QString message = QStringLiteral("Erreur SSL: %1").arg(errors.first().errorString());
    log(QStringLiteral("[ERROR] Download Binary :: ") + message);
    // The reply ends through its own handler, which reports this text.
    if (auto *r = qobject_cast<QNetworkReply *>(sender())) {
        r->setProperty("sslError", message);
        if (r->isRunning())
            r->abort();
    }
    closeProgressDialog();
}

void DownloadBinary::cancelActiveTransfer()
{
    if (reply) {
        QNetworkReply *r = reply;
        reply.clear();
        // Forgotten, not reported: a new operation replaces this one.
        r->disconnect(this);
        r->abort();
        r->deleteLater();
    }
    dropPackage();
}

bool DownloadBinary::sameDigest(const QString &expected, const QString &actual)
{
    const auto plain = [](QString text) {
        text.remove(QLatin1Char(':'));
        QString out;
        for (const QChar c : text)
            if (!c.isSpace())
                out += c.toLower();
        return out;
    };
    const QString a = plain(expected);
    const QString b = plain(actual);
    return !a.isEmpty() && a == b;
}

QString DownloadBinary::formatSize(qint64 bytes)
{
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" octets");
    static const char *const units[] = {"Ko", "Mo", "Go", "To"};
    double value = double(bytes);
    int divisions = 0;
    while (value >= 1024.0 && divisions < 4) {
        value /= 1024.0;
        ++divisions;
    }
    const int decimals = value < 10.0 ? 2 : (value < 100.0 ? 1 : 0);
    return QString::number(value, 'f', decimals) + QLatin1Char(' ') + QLatin1String(units[divisions - 1]);
}

QString DownloadBinary::formatDuration(qint64 seconds)
{
    const qint64 s = qMax<qint64>(0, seconds);
    const qint64 hours = s / 3600;
    const qint64 minutes = (s % 3600) / 60;
    const qint64 rest = s % 60;
    if (s < 3600)
        return QStringLiteral("%1:%2").arg(minutes).arg(rest, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2:%3").arg(hours).arg(minutes, 2, 10, QLatin1Char('0')).arg(rest, 2, 10, QLatin1Char('0'));
}

QString DownloadBinary::progressStatistics(qint64 received, qint64 total, qint64 lastBytes, qint64 elapsedMs)
{
    // No elapsed time yet means no rate, rather than a division by zero.
    const double rate = elapsedMs > 0 ? double(qMax<qint64>(0, received - lastBytes)) * 1000.0 / double(elapsedMs) : 0.0;
    const QString rateText = rate > 0.0 ? formatSize(qint64(rate)) + QStringLiteral("/s") : QStringLiteral("—");
    if (total < 1 || rate <= 1.0) {
        if (received == 0)
            return QString();
        return QStringLiteral("\nReçu : %1  ·  Débit : %2").arg(formatSize(received), rateText);
    }
    const double remaining = double(qMax<qint64>(0, total - received)) / rate;
    return QStringLiteral("\nReçu : %1 / %2  ·  Débit : %3  ·  Restant : %4")
        .arg(formatSize(received), formatSize(total), rateText, formatDuration(qint64(remaining)));
}

void DownloadBinary::showProgressDialog(const QString &title, const QString &fileName)
{
    if (progressDialog)
        return;
    auto *dialog = new QProgressDialog(dialogParent);
    dialog->setWindowTitle(title.isEmpty() ? QStringLiteral("Téléchargement en cours…") : title);
    progressHeading = QStringLiteral("Téléchargement du paquet\nFichier : %1")
                          .arg(fileName.isEmpty() ? QStringLiteral("(inconnu)") : fileName);
    dialog->setLabelText(progressHeading);
    dialog->setMinimumDuration(0);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setRange(0, 100);
    dialog->setValue(0);
    dialog->setCancelButtonText(QStringLiteral("Annuler"));
    dialog->setWindowModality(Qt::WindowModal);
    if (reply) {
        QPointer<QNetworkReply> r = reply;
        connect(dialog, &QProgressDialog::canceled, this, [this, r] {
            cancelledByUser = true;
            if (r)
                r->abort();
        });
    }
    progressDialog = dialog;
    progressLastBytes = 0;
    progressLastTime = QDateTime::currentMSecsSinceEpoch();
    dialog->show();
}

void DownloadBinary::updateProgress(qint64 received, qint64 total)
{
    if (!progressDialog)
        return;
    if (total < 1) {
        progressDialog->setRange(0, 0);
    } else {
        progressDialog->setRange(0, 100);
        progressDialog->setValue(int(qBound(qint64(0), received * 100 / total, qint64(100))));
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 elapsed = now - progressLastTime;
    if (elapsed < kRefreshMs)
        return;
    // The title and file lines stay; only the statistics after them change.
    progressDialog->setLabelText(progressHeading + progressStatistics(received, total, progressLastBytes, elapsed));
    progressLastBytes = received;
    progressLastTime = now;
}

void DownloadBinary::closeProgressDialog()
{
    if (!progressDialog)
        return;
    progressDialog->hide();
    progressDialog->deleteLater();
    progressDialog.clear();
}
