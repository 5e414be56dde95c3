/*
 * Shows one engine download as a row that follows its signals. Changes of the byte counts or the
 * state lead to updateWidget, which redraws the bar text and the button from the download's
 * present values, so the row keeps no copy of them. The only state of its own is the timer started
 * with the row, from which the speed is worked out.
 */
#include "browser/DownloadWidget.h"

#include "ui_DownloadWidget.h"

#include <QLocale>
#include <QWebEngineDownloadRequest>

#include <cmath>

DownloadWidget::DownloadWidget(QWebEngineDownloadRequest *download, QWidget *parent)
    : QFrame(parent)
    , m_download(download)
    , m_ui(std::make_unique<Ui::DownloadWidget>())
{
    m_timeAdded.start();
    m_ui->setupUi(this);
    m_ui->m_dstName->setText(m_download->downloadFileName());
    m_ui->m_srcUrl->setText(m_download->url().toDisplayString());
    m_ui->m_srcUrl->hide();

    connect(m_ui->m_cancelButton, &QPushButton::clicked, this, [this](bool) {
        // The state is read at the moment of the click: the same button stops a running download
        // and asks for the row's removal in any other state. The owner of the list does the
        // removing.
        if (m_download->state() == QWebEngineDownloadRequest::DownloadInProgress)
            m_download->cancel();
        else
            emit removeClicked(this);
    });
    connect(m_download, &QWebEngineDownloadRequest::totalBytesChanged, this, &DownloadWidget::updateWidget);
    connect(m_download, &QWebEngineDownloadRequest::receivedBytesChanged, this, &DownloadWidget::updateWidget);
    connect(m_download, &QWebEngineDownloadRequest::stateChanged, this, &DownloadWidget::updateWidget);
    // Fills the row at once, since no signal may come for a download that was already cancelled.
    updateWidget();
}

DownloadWidget::~DownloadWidget() = default;

// Picks the largest binary unit that does not exceed the value: 1572864 is below 1 << 30, so it is
// divided by 1 << 20 and gives 1.50 MiB.
QString DownloadWidget::withUnit(qreal bytes)
{
    if (bytes < (1 << 10))
        return tr("%L1 B").arg(bytes, 0, 'g', QLocale::FloatingPointShortest);
    if (bytes < (1 << 20))
        return tr("%L1 KiB").arg(bytes / (1 << 10), 0, 'f', 2);
    if (bytes < (1 << 30))
        return tr("%L1 MiB").arg(bytes / (1 << 20), 0, 'f', 2);
    return tr("%L1 GiB").arg(bytes / (1 << 30), 0, 'f', 2);
}

void DownloadWidget::updateWidget()
{
    const qreal totalBytes = qreal(m_download->totalBytes());
    const qreal receivedBytes = qreal(m_download->receivedBytes());
    // The speed is the average since the row was made, not the current rate: 2048 bytes after 500
    // ms give 4096 per second, shown as 4.00 KiB/s.
    const qint64 elapsed = m_timeAdded.elapsed();
    // A row refreshed in its first millisecond has no measurable speed yet.
    const qreal bytesPerSecond = elapsed > 0 ? receivedBytes / qreal(elapsed) * 1000 : 0;

    QProgressBar *bar = m_ui->m_progressBar;
    switch (m_download->state()) {
    case QWebEngineDownloadRequest::DownloadRequested:
        break;
    case QWebEngineDownloadRequest::DownloadInProgress:
        if (totalBytes > 0) {
            // Rounded to the nearest percent, so 2 of 3 bytes show 67. The %p in the format is
            // left alone by arg and filled in by the progress bar.
            bar->setValue(int(std::lround(100 * receivedBytes / totalBytes)));
            bar->setDisabled(false);
            bar->setFormat(tr("%p% - %1 of %2 downloaded - %3/s")
                               .arg(withUnit(receivedBytes), withUnit(totalBytes), withUnit(bytesPerSecond)));
        } else if (totalBytes == 0) {
            // A known empty file: nothing left to come.
            bar->setValue(100);
            bar->setDisabled(false);
            bar->setFormat(tr("%p% - %1 of %2 downloaded - %3/s")
                               .arg(withUnit(receivedBytes), withUnit(totalBytes), withUnit(bytesPerSecond)));
        } else {
            // A negative total means the size is unknown, so there is no percentage to show.
            bar->setValue(0);
            bar->setDisabled(false);
            bar->setFormat(tr("unknown size - %1 downloaded - %2/s").arg(withUnit(receivedBytes), withUnit(bytesPerSecond)));
        }
        break;
    case QWebEngineDownloadRequest::DownloadCompleted:
        bar->setValue(100);
        bar->setDisabled(true);
        bar->setFormat(tr("completed - %1 downloaded - %2/s").arg(withUnit(receivedBytes), withUnit(bytesPerSecond)));
        break;
    case QWebEngineDownloadRequest::DownloadCancelled:
        bar->setValue(0);
        bar->setDisabled(true);
        bar->setFormat(tr("cancelled - %1 downloaded - %2/s").arg(withUnit(receivedBytes), withUnit(bytesPerSecond)));
        break;
    case QWebEngineDownloadRequest::DownloadInterrupted:
        bar->setValue(0);
        bar->setDisabled(true);
        bar->setFormat(tr("interrupted: %1").arg(m_download->interruptReasonString()));
        break;
    }

    static const QIcon cancelIcon(QStringLiteral(":process-stop.png"));
    static const QIcon removeIcon(QStringLiteral(":edit-clear.png"));
    // This test has to agree with the one in the click handler, or the icon would promise the
    // wrong action.
    if (m_download->state() == QWebEngineDownloadRequest::DownloadInProgress) {
        m_ui->m_cancelButton->setIcon(cancelIcon);
        m_ui->m_cancelButton->setToolTip(tr("Stop downloading"));
    } else {
        m_ui->m_cancelButton->setIcon(removeIcon);
        m_ui->m_cancelButton->setToolTip(tr("Remove from list"));
    }
}
