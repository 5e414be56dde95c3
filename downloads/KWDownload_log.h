#pragma once

#include "downloads/DownloadFileEntry.h"

#include <QJsonObject>
#include <QList>
#include <QString>

// The download journal (~/.DUZivera/KWDOWNLOAD/.download_log.json): one
// record per local file, keyed by its path, telling whether it still has to
// be downloaded. Jobs left unfinished are resumed from it at the next start.
// Every operation is one read-modify-write under a process-wide lock.
class KWDownload_log
{
public:
    static void add(const QString &file_name, const QString &file_size, const QString &file_url, const QString &key);
    static void set_downloading(const QString &key, bool downloading);
    static QList<DownloadFileEntry> pending_files();
    static void clear();
    static void clear_finished();

    static QString folder_path();
    static QString file_path();

private:
    static QJsonObject read();
    static void write(const QJsonObject &journal);
    static bool is_true(const QJsonValue &value);
};
