#pragma once

#include "app/JSONparser.h"
#include "downloads/DownloadFileEntry.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class ArchiveExtractor;

// The files one extraction wrote, gathered while it reports them and
// recorded in their days' hash journals once it ends: one locked write of
// each journal, however many files, where one write per file rewrote the
// whole enciphered journal each time. A file is recorded only while it is
// the one on disk under its name.
class ExtractedFilesJournal
{
public:
    // `archive`: the archive the files come from; a file outside a recording
    // tree belongs to its day.
    explicit ExtractedFilesJournal(const DownloadFileEntry &archive) : m_archive(archive) {}

    // The journal of `extractor`'s files: it forgets what the extraction is
    // about to replace, gathers what it wrote and records it at its end.
    static std::shared_ptr<ExtractedFilesJournal> follow(ArchiveExtractor *extractor, const DownloadFileEntry &archive);

    void add(const QString &path, const QString &sha256, quint64 device, quint64 inode);
    // Drops the records of files about to be replaced, in one write of each
    // journal; empty when done, else the reason.
    QString forget(const QStringList &paths) const;
    // Records the files added; empty when every journal was written, else
    // the reason, naming the first journal that was not.
    QString record();

private:
    DownloadFileEntry entry_of(const QString &path) const;

    DownloadFileEntry m_archive;
    QList<JSONparser::WrittenFile> m_files;
};
