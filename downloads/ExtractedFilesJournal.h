#pragma once

#include "app/JSONparser.h"
#include "downloads/DownloadFileEntry.h"

#include <QList>
#include <QString>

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

    void add(const QString &path, const QString &sha256, quint64 device, quint64 inode);
    // Records the files added; empty when every journal was written, else
    // the reason, naming the first journal that was not.
    QString record();

private:
    DownloadFileEntry m_archive;
    QList<JSONparser::WrittenFile> m_files;
};
