/*
 * Asks where a page download should be saved, accepts or cancels it accordingly, and gives it a
 * row. The row's removeClicked signal leads back to removeDownloadWidget. Adding and removing both
 * adjust m_numDownloads, which decides whether the label for an empty list is visible.
 */
#include "browser/DownloadManagerWidget.h"

#include "app/Log.h"
#include "browser/DownloadWidget.h"

#include "ui_DownloadManagerWidget.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QWebEngineDownloadRequest>

DownloadManagerWidget::DownloadManagerWidget(QWidget *parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::DownloadManagerWidget>())
{
    m_ui->setupUi(this);
}

DownloadManagerWidget::~DownloadManagerWidget() = default;

void DownloadManagerWidget::downloadRequested(QWebEngineDownloadRequest *download)
{
    if (!download)
        return;
    const bool requested = download->state() == QWebEngineDownloadRequest::DownloadRequested;
    const bool in_progress = download->state() == QWebEngineDownloadRequest::DownloadInProgress;
    log("[INFO] DownloadManagerWidget :: download Requested :: " + QString::number(download->id()));
    log("[INFO] DownloadManagerWidget :: download Requested :: path : " + download->downloadDirectory() + " / "
        + download->downloadFileName());
    log(QStringLiteral("[INFO] DownloadManagerWidget :: download Requested :: state Download Requested    : ")
        + (requested ? "1" : "0"));
    log(QStringLiteral("[INFO] DownloadManagerWidget :: download Requested :: state Download In Progress  : ")
        + (in_progress ? "1" : "0"));
    // The engine takes a new directory and file name only before the download is accepted, so in
    // another state there is neither a dialog nor a row.
    if (!requested)
        return;

    const QString path = QFileDialog::getSaveFileName(nullptr, QStringLiteral("Sauvegarder le fichier"),
                                                      download->downloadDirectory() + "/" + download->downloadFileName());
    if (!path.isEmpty()) {
        const QFileInfo chosen(path);
        log("[INFO] DownloadManagerWidget :: downloadRequested :: selected : " + chosen.absolutePath() + " / "
            + chosen.fileName());
        download->setDownloadDirectory(chosen.absolutePath());
        download->setDownloadFileName(chosen.fileName());
        download->accept();
    } else {
        log("[INFO] DownloadManagerWidget :: downloadRequested :: cancel");
        download->cancel();
    }
    // A cancelled download gets a row as well, which the user then removes by its button.
    addDownloadWidget(new DownloadWidget(download));
    show();
}

void DownloadManagerWidget::addDownloadWidget(DownloadWidget *row)
{
    connect(row, &DownloadWidget::removeClicked, this, &DownloadManagerWidget::removeDownloadWidget);
    m_ui->m_itemsLayout->insertWidget(0, row, 0, Qt::AlignTop);
    // The count before the increment is tested, so the label is hidden on the step from 0 to 1.
    if (m_numDownloads++ == 0)
        m_ui->m_zeroItemsLabel->hide();
}

void DownloadManagerWidget::removeDownloadWidget(DownloadWidget *row)
{
    // A row no longer in the layout is ignored; a repeated request would otherwise lower the count
    // twice.
    if (!row || m_ui->m_itemsLayout->indexOf(row) == -1)
        return;
    m_ui->m_itemsLayout->removeWidget(row);
    // Deferred, because the call can come from a click inside this very row.
    row->deleteLater();
    if (--m_numDownloads == 0)
        m_ui->m_zeroItemsLabel->show();
}
