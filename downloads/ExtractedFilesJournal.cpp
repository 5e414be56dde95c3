/*
 * Gathers the files an extraction wrote and hands them to JSONparser's hash journals in one call.
 * follow() wires it to the extractor: forget() drops old records, fileHashed feeds add(), and
 * record() writes what m_files holds, then empties it.
 */
#include "downloads/ExtractedFilesJournal.h"

#include "app/Log.h"
#include "downloads/ArchiveExtractor.h"

#include <QStringList>

DownloadFileEntry ExtractedFilesJournal::entry_of(const QString &path) const
{
    DownloadFileEntry file(path);
    // A file outside a recording tree belongs to the archive's own day.
    if (file.archive_path().isEmpty() || file.date().isEmpty()) {
        // All three are replaced even when only one was missing, so an entry never mixes its own
        // folder with the archive's day.
        file.set_archive_path(m_archive.archive_path());
        file.set_date(m_archive.date());
        file.set_time(m_archive.time());
    }
    return file;
}

void ExtractedFilesJournal::add(const QString &path, const QString &sha256, quint64 device, quint64 inode)
{
    DownloadFileEntry file = entry_of(path);
    file.set_sha256(sha256);
    if (!file.archive_path().isEmpty())
        m_files.append({file, device, inode});
}

QString ExtractedFilesJournal::forget(const QStringList &paths) const
{
    QList<DownloadFileEntry> files;
    files.reserve(paths.size());
    for (const QString &path : paths) {
        const DownloadFileEntry file = entry_of(path);
        if (!file.archive_path().isEmpty())
            files.append(file);
    }
    QStringList unwritten;
    // An empty list returns before any journal is touched; first() below relies on a failed write
    // naming its journal.
    if (files.isEmpty() || JSONparser().forget_file_hashes(files, &unwritten))
        return QString();
    return QStringLiteral("Journal des empreintes non écrit : ") + unwritten.first();
}

QString ExtractedFilesJournal::record()
{
    QStringList unwritten;
    const bool written = JSONparser().log_file_hashes(m_files, &unwritten);
    // Emptied even after a failed write: a second record() does not retry these files.
    m_files.clear();
    if (written)
        return QString();
    return QStringLiteral("Journal des empreintes non écrit : ") + unwritten.first();
}

std::shared_ptr<ExtractedFilesJournal> ExtractedFilesJournal::follow(ArchiveExtractor *extractor,
                                                                     const DownloadFileEntry &archive)
{
    // The lambdas share ownership, so the journal lives on with the extractor when the caller
    // drops the returned pointer.
    auto journal = std::make_shared<ExtractedFilesJournal>(archive);
    extractor->setForgetter([journal](const QStringList &paths) { return journal->forget(paths); });
    extractor->setRecorder([journal] { return journal->record(); });
    // Direct, so add() has run before the emit returns; queued, a file could arrive after record()
    // and be left out.
    QObject::connect(extractor, &ArchiveExtractor::fileHashed, extractor,
                     [journal](const QString &path, const QString &sha, quint64 device, quint64 inode) {
                         log(QStringLiteral("[INFO] Download Multi Items Presentation :: extraction terminé :: ") + path
                             + QStringLiteral(" : ") + sha);
                         journal->add(path, sha, device, inode);
                     },
                     Qt::DirectConnection);
    return journal;
}
