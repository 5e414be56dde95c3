#pragma once

#include "downloads/DownloadFileEntry.h"
#include "downloads/Presentation_Interface.h"

#include <QList>

// The row of a set of server files downloaded into one tree (an archive job,
// or the files left unfinished by the previous run). Kind "multi".
//
// Its transfers come with the archive jobs; until then a started row ends at
// once in error with its files still pending, so it never holds one of the
// panel's two running places and its files stay in the journal.
class DownloadMultiItems_Presentation : public Presentation_Interface
{
    Q_OBJECT
public:
    DownloadMultiItems_Presentation(const QList<DownloadFileEntry> &entries, const QString &archive_path,
                                    QWidget *parent = nullptr);
    DownloadMultiItems_Presentation(const QList<DownloadFileEntry> &pending, const QList<DownloadFileEntry> &done,
                                    const QString &archive_path);

    void init() override;
    void setFinished() override;
    void setStarted() override;
    bool isPaused() const override { return m_paused; }
    bool downloadedSuccessfully() const override;
    QString fileName() const override { return m_archivePath; }
    void updateInfoLabel() override;
    QString sizeString(qint64 bytes) const override;

    QList<DownloadFileEntry> entries() const { return m_pending; }
    QList<DownloadFileEntry> pending_files() const { return m_pending; }
    QList<DownloadFileEntry> failed_files() const { return m_failed; }
    QList<DownloadFileEntry> done_files() const { return m_done; }
    QString archive_path() const { return m_archivePath; }
    void set_error_flag(bool in_error) { m_error = in_error; }
    // The size of the whole job, the progress maximum.
    void set_total_size(int size) { m_totalSize = size; }
    int total_size() const { return m_totalSize; }

public slots:
    void finished() override;
    void start_downloading_item() override;
    void downloadReadyRead() override {}
    void error(QNetworkReply::NetworkError) override {}
    void downloadProgress(qint64, qint64) override {}
    void metaDataChanged() override {}
    void stop() override;
    void tryAgain() override;
    void open() override;
    void openRep() override;

signals:
    void tryAgainFromError(QString kind);

private:
    void build();

    QList<DownloadFileEntry> m_pending;
    QList<DownloadFileEntry> m_done;
    QList<DownloadFileEntry> m_failed;
    QString m_archivePath;
    int m_totalSize = 0;
    bool m_paused = false;
};
