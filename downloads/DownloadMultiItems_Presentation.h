#pragma once

#include "downloads/DownloadFileEntry.h"
#include "downloads/Presentation_Interface.h"

#include <QList>

// A download row for a set of server files (an archive job, or the files
// left unfinished by the previous run), downloaded into one tree.
class DownloadMultiItems_Presentation : public Presentation_Interface
{
    Q_OBJECT
public:
    DownloadMultiItems_Presentation(const QList<DownloadFileEntry> &entries, const QString &archive_path,
                                    QWidget *parent = nullptr);

    QList<DownloadFileEntry> entries() const { return m_entries; }
    QString archive_path() const { return m_archivePath; }
    // The size of the whole job, the progress maximum.
    void set_total_size(int size) { m_totalSize = size; }
    int total_size() const { return m_totalSize; }

private:
    QList<DownloadFileEntry> m_entries;
    QString m_archivePath;
    int m_totalSize = 0;
};
