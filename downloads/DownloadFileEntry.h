#pragma once

#include <QString>

// One file of a server download: what the server announced (name, size,
// URL, digest) and where it lands in the recording tree (paths, day, hour).
class DownloadFileEntry
{
public:
    DownloadFileEntry() = default;
    // A local file of a recording tree: name and absolute path, and, when
    // the path runs through an ostrel_<id> folder, that tree's root and the
    // day and hour folders below it.
    explicit DownloadFileEntry(const QString &path);

    void set_file_name(const QString &value) { m_fileName = value; }
    void set_file_size(const QString &value) { m_fileSize = value; }
    void set_file_url(const QString &value) { m_fileUrl = value; }
    void set_absolute_path(const QString &value) { m_absolutePath = value; }
    void set_archive_path(const QString &value) { m_archivePath = value; }
    void set_sha256(const QString &value) { m_sha256 = value; }
    void set_date(const QString &value) { m_date = value; }
    void set_time(const QString &value) { m_time = value; }

    QString file_name() const { return m_fileName; }
    QString file_size() const { return m_fileSize; }
    QString file_url() const { return m_fileUrl; }
    QString absolute_path() const { return m_absolutePath; }
    QString archive_path() const { return m_archivePath; }
    QString sha256() const { return m_sha256; }
    QString date() const { return m_date; }
    QString time() const { return m_time; }

private:
    QString m_fileName;
    QString m_fileSize;
    QString m_fileUrl;
    QString m_absolutePath;
    QString m_archivePath; // the camera folder of the recording tree
    QString m_sha256;
    QString m_date; // day folder, yyyy-MM-dd
    QString m_time; // hour folder, HHmmss
};
