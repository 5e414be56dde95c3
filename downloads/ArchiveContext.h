#pragma once

#include "downloads/DownloadFileEntry.h"

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>

// The settings of one archive or raw-video job, carried by its listing reply.
struct ArchiveContext
{
    bool is_download_binary = false;
    bool is_dvd_format = false;
    bool split_in_dvd = false;
    int dvd_size = -1; // KiB; -1 when no DVD size was recognised
    QHash<QString, QString> download_binary_list;
    // The SHA-256 each chosen package must match, by the same names.
    QHash<QString, QString> download_binary_digests;
    QString archive_name; // the job's local folder
    QString server_url;   // scheme://host:port
    // What the job was started from (its row goes to the main window
    // holding it), that window, and whether anything was given. Its page
    // closed by the time the listing came, the job goes to that window;
    // the window closed (or, out of any main window, the origin itself),
    // the job goes with it.
    QPointer<QObject> origin;
    QPointer<QObject> window;
    bool has_origin = false;

    // The capacity in KiB named by a DVD text ("DVD-5", "DVD-9", "DVD-10",
    // "DVD-18"), -1 for none.
    static int dvd_capacity(const QString &text);
};

Q_DECLARE_METATYPE(ArchiveContext)

// Where the files of a job go: <job>/[<part>/]<yyyy-MM-dd>/<HHmm00>/<file>.
namespace ArchiveLayout {

// Day ("yyyy-MM-dd") and time ("HHmmss", seconds 0) read from a recording
// file name; false when the name holds no "_" and the file is not fetched.
bool day_and_time(const QString &file_name, QString *day, QString *time);

// The folder a file goes in (made when missing, outer level first) and its
// path in it; `part` 0 means no DVD part level.
QString place(const QString &job_folder, int part, const QString &day, const QString &time,
              const QString &file_name);

// "<folder>/<base>_<4 hex>.<suffix>": the name an archive is fetched under.
QString register_path(const QString &path);

} // namespace ArchiveLayout
