#pragma once

#include "downloads/DownloadFileEntry.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// The download journal (~/.DUZivera/KWDOWNLOAD/.download_log.json): one
// record per local file, keyed by its path, telling whether it still has to
// be downloaded. Jobs left unfinished are resumed from it at the next start.
// Every operation is one read-modify-write under a process-wide lock.
class KWDownload_log
{
public:
    static void add(const QString &file_name, const QString &file_size, const QString &file_url, const QString &key);
    // Records every file of a job as downloading (an existing record is
    // replaced); entries without a local path are skipped.
    static void register_files(const QList<DownloadFileEntry> &files);
    // Forgets the files (a stopped job is not resumed).
    static void remove_files(const QList<DownloadFileEntry> &files);
    static void set_downloading(const QString &key, bool downloading);
    // The same for many files, in one write of the journal.
    static void set_downloading(const QStringList &keys, bool downloading);
    static QList<DownloadFileEntry> pending_files();
    static void clear();
    static void clear_finished();
    static QStringList downloading_keys();
    static QStringList finished_keys();

    static QString folder_path();
    static QString file_path();

private:
    static QJsonObject read();
    static void write(const QJsonObject &journal);
    static bool is_true(const QJsonValue &value);
    static QStringList keys_with_state(const QJsonObject &journal, bool downloading);
    static QJsonObject record_of(const DownloadFileEntry &entry);
};
