#include "downloads/DownloadMultiItems_Presentation.h"

DownloadMultiItems_Presentation::DownloadMultiItems_Presentation(const QList<DownloadFileEntry> &entries,
                                                                 const QString &archive_path, QWidget *parent)
    : Presentation_Interface(parent)
    , m_entries(entries)
    , m_archivePath(archive_path)
{
    setFileName(archive_path);
}
