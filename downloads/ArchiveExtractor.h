#pragma once

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

// Unpacks one downloaded archive (any format and compression libarchive
// reads, recognised from the content) into a folder, then reports the
// SHA-256 of every file it wrote and removes the archive when asked.
//
// Nothing is ever written outside the folder: each entry name and hard-link
// target is checked (not absolute, no ".."), and the entry's folder is walked
// on disk from the destination without following any link; the entry is then
// written through that walked folder. The server's archives hold recordings:
// symbolic links, FIFOs, device nodes and hard links that bring data are
// refused outright, and a hard link must name a regular file already in the
// folder.
//
// Each entry is written to a new file beside its name, put on disk, and
// takes the name only once whole: a failed or refused entry leaves no part of
// itself, and a file that had the name before stays as it was, power cut
// included. An entry whose data libarchive warns about (a zip's CRC or size
// that does not match) is not whole. The digest reported for a file is that
// of the bytes written into it.
//
// What an archive may unpack (its bytes, and a block for each folder, file
// and link it makes) is bounded by a ratio to its size on disk that no real
// content reaches (the size its listing gives changes nothing), and by the
// free space of the folder's volume, asked before each entry: an entry is
// refused before the volume would fall under a reserve, the file it replaces
// counting as freed once it has the name. A refused archive fails with the
// reason; the entries whole before the refusal stay, reported as such.
//
// The hidden new files carry this machine's name and this process's id: those
// a kill or a power cut left are removed at the next extraction into their
// folder, once their process is gone.
class ArchiveExtractor : public QObject
{
    Q_OBJECT
public:
    ArchiveExtractor(const QString &archivePath, const QString &destinationPath, QObject *parent = nullptr);

    void setRemoveArchive(bool remove) { m_removeArchive = remove; }
    bool removeArchive() const { return m_removeArchive; }
    void setHashFiles(bool hash) { m_hashFiles = hash; }
    // Run on the extraction's thread once the files written whole are
    // reported, whether the extraction failed or not (not after a stop), and
    // before the archive is removed: a non-empty result says why the files
    // were not recorded, fails the extraction and keeps the archive.
    void setRecorder(std::function<QString()> record) { m_recorder = std::move(record); }
    // Run on the extraction's thread before anything is written, with the
    // files on disk the archive's entries would replace: it drops what is
    // recorded of them. A non-empty result says why it could not; the
    // extraction then fails before replacing anything and keeps the archive.
    void setForgetter(std::function<QString(const QStringList &paths)> forget) { m_forgetter = std::move(forget); }
    // The size in bytes the listing gave for the archive; 0 when unknown.
    // Kept for the callers: the bound follows the archive's own size.
    void setDeclaredSize(qint64 bytes) { m_declaredSize = bytes; }
    // Free space in bytes assumed for the folder at the start instead of
    // asking the file system, then followed by what the extraction writes
    // and replaces; < 0 asks it.
    void setFreeSpaceForTest(qint64 bytes) { m_freeSpace = bytes; }
    // Set from any thread, it ends a running extraction at its next entry
    // or data block; the entry under way leaves nothing, the archive stays.
    void setStopFlag(std::shared_ptr<const std::atomic<bool>> stop) { m_stop = std::move(stop); }
    bool stopped() const { return m_stop && m_stop->load(); }
    // Why the last extraction failed.
    QString errorString() const { return m_errorString; }

    // Name an archive entry may have: relative, without a ".." component.
    static bool acceptable_name(const QString &name);

    // The most an archive of `archive_size` bytes may unpack, given the free
    // space of the folder at the start (< 0: unknown) and no file replaced;
    // the listing's size for it (0: none) changes nothing.
    static qint64 extraction_budget(qint64 archive_size, qint64 declared_size, qint64 free_space);

public slots:
    // The whole extraction; extractionFinished comes exactly once.
    void startExtraction();

signals:
    void extractionFinished(bool success);
    // One extracted regular file written whole, with its digest in
    // lower-case hex and the device and inode of the file written under that
    // name (another extraction into the same folder may have replaced it
    // since); all of them before the recorder runs and extractionFinished,
    // a failed extraction included: the entries whole before the failure
    // replaced what had their names.
    void fileHashed(QString filePath, QString sha256, quint64 device, quint64 inode);

private:
    struct HashedFile
    {
        QString path;
        QString sha256;
        quint64 device;
        quint64 inode;
    };
    bool extract(QList<HashedFile> *hashed);

    QString m_errorString;
    bool m_removeArchive = false;
    bool m_hashFiles = true;
    qint64 m_declaredSize = 0;
    qint64 m_freeSpace = -1;
    QString m_archivePath;
    QString m_destinationPath;
    std::shared_ptr<const std::atomic<bool>> m_stop;
    std::function<QString()> m_recorder;
    std::function<QString(const QStringList &)> m_forgetter;
};
