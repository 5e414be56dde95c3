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
// target is checked (not absolute, no ".."), rewritten under the folder,
// the real parent path is confined to it, and libarchive refuses to follow
// symbolic links or ".." while it writes.
class ArchiveExtractor : public QObject
{
    Q_OBJECT
public:
    ArchiveExtractor(const QString &archivePath, const QString &destinationPath, QObject *parent = nullptr);

    void setRemoveArchive(bool remove) { m_removeArchive = remove; }
    bool removeArchive() const { return m_removeArchive; }
    void setHashFiles(bool hash) { m_hashFiles = hash; }
    // Why the last extraction failed.
    QString errorString() const { return m_errorString; }

    // Name an archive entry may have: relative, without a ".." component.
    static bool acceptable_name(const QString &name);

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
    QString m_archivePath;
    QString m_destinationPath;
};
