#include "downloads/DownloadMultiItems_Presentation.h"

#include "app/Log.h"
#include "downloads/SqueezeLabel.h"

#include <QProgressBar>
#include <QPushButton>

DownloadMultiItems_Presentation::DownloadMultiItems_Presentation(const QList<DownloadFileEntry> &entries,
                                                                 const QString &archive_path, QWidget *parent)
    : Presentation_Interface(parent), m_pending(entries), m_archivePath(archive_path)
{
    build();
}

DownloadMultiItems_Presentation::DownloadMultiItems_Presentation(const QList<DownloadFileEntry> &pending,
                                                                 const QList<DownloadFileEntry> &done,
                                                                 const QString &archive_path)
    : Presentation_Interface(nullptr), m_pending(pending), m_done(done), m_archivePath(archive_path)
{
    build();
    m_finished = true;
}

void DownloadMultiItems_Presentation::build()
{
    tryAgainButton->hide();
    stopButton->hide();
    pauseButton->hide();
    progressBar->hide();
    connect(stopButton, &QPushButton::clicked, this, &DownloadMultiItems_Presentation::stop);
    connect(openButton, &QPushButton::clicked, this, &DownloadMultiItems_Presentation::open);
    connect(openRepButton, &QPushButton::clicked, this, &DownloadMultiItems_Presentation::openRep);
    connect(tryAgainButton, &QPushButton::clicked, this, &DownloadMultiItems_Presentation::tryAgain);
    updateInfoLabel();
    apply_row_look();
}

void DownloadMultiItems_Presentation::updateInfoLabel()
{
    const int done = m_done.size();
    const int total = done + m_pending.size();
    QString text;
    if (done == 0)
        text = tr("%1 fichiers en erreurs").arg(total);
    else if (m_pending.isEmpty())
        text = tr("%1 fichiers téléchargés").arg(done);
    else
        text = tr("%1 / %2 fichiers téléchargés").arg(done).arg(total);
    fileNameLabel->setText(m_archivePath + QStringLiteral(" - ") + text);
}

QString DownloadMultiItems_Presentation::sizeString(qint64 bytes) const
{
    return size_text(bytes, tr("o"), tr("ko"), tr("Mo"), tr("Go"));
}

bool DownloadMultiItems_Presentation::downloadedSuccessfully() const
{
    return !m_paused && Presentation_Interface::downloadedSuccessfully();
}

void DownloadMultiItems_Presentation::init() {}

void DownloadMultiItems_Presentation::setFinished()
{
    m_finished = true;
    m_started = false;
    m_error = false;
}

void DownloadMultiItems_Presentation::setStarted()
{
    m_started = true;
    m_finished = false;
}

void DownloadMultiItems_Presentation::start_downloading_item()
{
    setStarted();
    log("[WARN] Download Multi Items Presentation :: start :: archive transfers are not available in this build :: "
        + QString::number(m_pending.size()) + " files kept in the journal");
    m_failed = m_pending;
    m_started = false;
    m_finished = true;
    m_error = true;
    show_ended();
    offer_retry();
    emit statusChanged();
}

void DownloadMultiItems_Presentation::finished()
{
    setFinished();
    show_ended();
    emit statusChanged();
}

void DownloadMultiItems_Presentation::stop()
{
    stopButton->setEnabled(false);
    stopButton->hide();
}

void DownloadMultiItems_Presentation::tryAgain()
{
    if (m_error)
        emit tryAgainFromError(m_type);
}

void DownloadMultiItems_Presentation::open()
{
    open_folder(m_archivePath + QStringLiteral("/."));
}

void DownloadMultiItems_Presentation::openRep()
{
    open_folder(m_archivePath + QStringLiteral("/."));
}
