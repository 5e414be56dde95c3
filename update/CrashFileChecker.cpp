/*
 * Looks for crash dumps under the data folder, keeps the newest and opens a report window for it.
 * check() walks the folder, deletes the other dumps, then asks offered(), a set shared by the
 * whole process, whether this path was shown before. The set lives in memory only, so a dump still
 * on disk is offered again by the next process.
 */
#include "update/CrashFileChecker.h"

#include "app/Http_singleton.h"
#include "app/Log.h"
#include "update/ReporterWidget.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace {
// Dumps already offered in this process.
QSet<QString> &offered()
{
    static QSet<QString> paths;
    return paths;
}
} // namespace

QString CrashFileChecker::dump_folder()
{
    return QDir::homePath() + QStringLiteral("/.") + Http_singleton::instance()->get_data_dir_name()
           + QStringLiteral("/crash_reports/reports");
}

void CrashFileChecker::check(QWidget *over)
{
    const QString folder = dump_folder();
    log(QStringLiteral("[INFO] Crash File checker :: directory + ") + folder);
    QList<QFileInfo> dumps;
    QDirIterator it(folder, {QStringLiteral("*.dmp")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        dumps << it.fileInfo();
    }
    if (dumps.isEmpty())
        return;
    QFileInfo newest = dumps.first();
    // A strict comparison: of dumps with equal times the first one found stays, and the others are
    // removed below.
    for (const QFileInfo &dump : dumps)
        if (dump.lastModified() > newest.lastModified())
            newest = dump;
    if (!newest.exists())
        return;
    // Runs before the look at offered(), so older dumps go even when the newest is not shown
    // again.
    for (const QFileInfo &dump : dumps)
        if (dump.absoluteFilePath() != newest.absoluteFilePath())
            QFile::remove(dump.absoluteFilePath());
    if (offered().contains(newest.absoluteFilePath())) {
        log(QStringLiteral("[INFO] Crash File checker :: already offered + ") + newest.absoluteFilePath());
        return;
    }
    offered().insert(newest.absoluteFilePath());
    open_reporter(newest.fileName(), newest.absoluteFilePath(), over);
}

void CrashFileChecker::open_reporter(const QString &dumpFileName, const QString &dumpPath, QWidget *over)
{
    // A window of its own, transient for the main window: the window
    // manager keeps it above that window, centred on it, and lets the
    // user's other programs go over both.
    auto *window = new ReporterWidget(dumpFileName, dumpPath, over);
    window->setWindowFlag(Qt::Window);
    // No pointer is kept here and show() returns at once, so the window must free itself when
    // closed.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
}
