#pragma once

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

// Unpacks one downloaded archive (any format and compression libarchive
// reads, recognised from the content) into a folder, then removes the
// archive when asked and reports the SHA-256 of every file it wrote.
//
// Nothing is ever written outside the folder: each entry name and hard-link
// target is checked (not absolute, no ".."), rewritten under the folder, and
// walked on disk from the folder without following any link. The server's
// archives hold recordings: symbolic links, FIFOs and device nodes are
// refused outright, and a hard link must name a regular file already in the
// folder.
//
// What an archive may unpack is bounded: by the size its listing declares
// when the caller gives one, by a ratio to the archive's size otherwise, and
// always by the free space of the folder. A refused archive fails with the
// reason; what was written before the refusal stays.
class ArchiveExtractor : public QObject
{
    Q_OBJECT
public:
    ArchiveExtractor(const QString &archivePath, const QString &destinationPath, QObject *parent = nullptr);

    void setRemoveArchive(bool remove) { m_removeArchive = remove; }
    bool removeArchive() const { return m_removeArchive; }
    void setHashFiles(bool hash) { m_hashFiles = hash; }
    // The size in bytes the listing gave for the archive; 0 when unknown.
    void setDeclaredSize(qint64 bytes) { m_declaredSize = bytes; }
    // Free space in bytes assumed for the folder instead of asking the file
    // system; < 0 asks it.
    void setFreeSpaceForTest(qint64 bytes) { m_freeSpace = bytes; }
    // Why the last extraction failed.
    QString errorString() const { return m_errorString; }

    // Name an archive entry may have: relative, without a ".." component.
    static bool acceptable_name(const QString &name);

    // The most an archive of `archive_size` bytes may unpack, given the
    // listing's size for it (0: none) and the free space of the folder.
    static qint64 extraction_budget(qint64 archive_size, qint64 declared_size, qint64 free_space);

public slots:
    // The whole extraction; extractionFinished comes exactly once.
    void startExtraction();

signals:
    void extractionFinished(bool success);
    // One extracted regular file, with its digest in lower-case hex; all of
    // them before extractionFinished(true).
    void fileHashed(QString filePath, QString sha256);

private:
    bool extract(QList<QPair<QString, QString>> *hashed);

    QString m_errorString;
    bool m_removeArchive = false;
    bool m_hashFiles = true;
    qint64 m_declaredSize = 0;
    qint64 m_freeSpace = -1;
    QString m_archivePath;
    QString m_destinationPath;
};
