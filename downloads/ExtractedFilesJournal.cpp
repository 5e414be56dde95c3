#include "downloads/ExtractedFilesJournal.h"

#include <QStringList>

void ExtractedFilesJournal::add(const QString &path, const QString &sha256, quint64 device, quint64 inode)
{
    DownloadFileEntry file(path);
    file.set_sha256(sha256);
    // A file outside a recording tree belongs to the archive's own day.
    if (file.archive_path().isEmpty() || file.date().isEmpty()) {
        file.set_archive_path(m_archive.archive_path());
        file.set_date(m_archive.date());
        file.set_time(m_archive.time());
    }
    if (!file.archive_path().isEmpty())
        m_files.append({file, device, inode});
}

QString ExtractedFilesJournal::record()
{
    QStringList unwritten;
    const bool written = JSONparser().log_file_hashes(m_files, &unwritten);
    m_files.clear();
    if (written)
        return QString();
    return QStringLiteral("Journal des empreintes non écrit : ") + unwritten.first();
}
