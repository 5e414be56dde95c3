#pragma once

#include "downloads/DownloadFileEntry.h"

#include <QDeadlineTimer>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// The download journal (~/.DUZivera/KWDOWNLOAD/.download_log.json): one
// record per local file, keyed by its path, telling whether it still has to
// be downloaded. Jobs left unfinished are resumed from it at the next start.
// Every operation is one read-modify-write under a process-wide lock, of the
// journal held in memory; the file is rewritten by one writer thread, once
// for every change made since its last rewrite. The GUI thread never waits
// for the disk (a quit's last changes are written within the quit's share
// for it, or given up with the file before them whole); another thread's
// change is on disk when its call returns, or said late after 10 s.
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
    // Forgets every download (none is resumed); the work records below stay.
    static void clear();
    static void clear_finished();
    static QStringList downloading_keys();
    static QStringList finished_keys();

    // Work other than a download (a server export, a raw export) is kept
    // here while it runs, under its own "kind": one cut by a quit (or a
    // crash) is still here at the next start, which tells the user what was
    // not done. Never a secret in `record`: the journal is plain text.
    // A key of its own for one run of work on `path`: the same export asked
    // twice to one name, or two into one folder, never end or overwrite each
    // other's record, nor a download's under that path.
    static QString new_work_key(const QString &path);
    static void register_work(const QString &key, const QString &kind, QJsonObject record);
    static void remove_work(const QString &key);
    // The records of `kind` left by an earlier run, taken out of the journal
    // (each told once), with their key as "key".
    static QList<QJsonObject> take_work(const QString &kind);
    // The same, left in the journal; forget_work() drops them once told.
    static QList<QJsonObject> peek_work(const QString &kind);
    static void forget_work(const QStringList &keys);

    // Every change made so far written (or its write given up), or false
    // at `deadline`.
    static bool wait_written(QDeadlineTimer deadline);

    static QString folder_path();
    static QString file_path();

private:
    static QJsonObject read();
    static void write(const QJsonObject &journal);
    static bool is_true(const QJsonValue &value);
    static QStringList keys_with_state(const QJsonObject &journal, bool downloading);
    static QJsonObject record_of(const DownloadFileEntry &entry);
    static bool is_work(const QJsonValue &record);
};
