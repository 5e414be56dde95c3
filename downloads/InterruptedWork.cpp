#include "downloads/InterruptedWork.h"

#include "app/DownloadFolder.h"
#include "app/Log.h"
#include "app/ThreadRelease.h"
#include "app/TimeText.h"
#include "downloads/KWDownload_encode_data.h"
#include "downloads/KWDownload_log.h"
#include "export/RawExport.h"
#include "export/WorkingFile.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QMessageBox>
#include <QSet>
#include <QStandardPaths>
#include <QThread>

#include <memory>

namespace InterruptedWork {

namespace {

// The shown list stays readable: the rest is in the log.
constexpr int kMaxNamesShown = 10;
constexpr int kMaxExportsShown = 8;

QString server_export_line(const QJsonObject &job)
{
    const QString start = job.value(QLatin1String("start")).toString();
    const int seconds = job.value(QLatin1String("seconds")).toInt();
    // The server's time is UTC; the operator reads the local time.
    const QDateTime at = TimeText::read_utc(start, u"yyyyMMddHHmmss");
    const QString when = at.isValid() ? at.toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")) : start;
    return QStringLiteral("Export %1 %2 (%3 s) non enregistré : %4 — à relancer depuis la page d'export.")
        .arg(job.value(QLatin1String("camera")).toString(), when)
        .arg(seconds)
        .arg(job.contains(QLatin1String("path")) ? job.value(QLatin1String("path")).toString()
                                                 : job.value(QLatin1String("key")).toString());
}

QString raw_export_line(const QJsonObject &job, QStringList *names)
{
    const QJsonArray missing = job.value(QLatin1String("not_exported")).toArray();
    for (const QJsonValue &name : missing)
        names->append(name.toString());
    return QStringLiteral("Export brut vers %1 interrompu : %2 fichier(s) non exporté(s).")
        .arg(job.value(QLatin1String("folder")).toString())
        .arg(missing.size());
}

QString player_export_line(const QJsonObject &job)
{
    return QStringLiteral("Export du lecteur vers %1 interrompu : non enregistré — à relancer depuis le lecteur.")
        .arg(job.value(QLatin1String("path")).toString());
}

const QString kTold = QStringLiteral("told");

} // namespace

Told read()
{
    Told told;
    for (const QJsonObject &job : KWDownload_log::peek_work(KWDownload_encode_data::kJournalKind)) {
        const QString line = server_export_line(job);
        log(QStringLiteral("[WARN] Interrupted Work :: server export cut short by the previous close :: ") + line);
        told.lines.append(line);
        told.keys.append(job.value(QLatin1String("key")).toString());
    }
    for (const QJsonObject &job : KWDownload_log::peek_work(RawExport::kJournalKind)) {
        QStringList names;
        const QString line = raw_export_line(job, &names);
        log(QStringLiteral("[WARN] Interrupted Work :: raw export cut short by the previous close :: ") + line);
        for (const QString &name : std::as_const(names))
            log(QStringLiteral("[WARN] Interrupted Work :: not exported :: ") + name);
        QString shown = line;
        for (int i = 0; i < names.size() && i < kMaxNamesShown; ++i)
            shown += QStringLiteral("\n  ") + QFileInfo(names.at(i)).fileName();
        if (names.size() > kMaxNamesShown)
            shown += QStringLiteral("\n  …");
        told.lines.append(shown);
        told.keys.append(job.value(QLatin1String("key")).toString());
    }
    for (const QJsonObject &job : KWDownload_log::peek_work(kPlayerExportKind)) {
        if (job.value(kTold).toBool())
            continue;
        const QString line = player_export_line(job);
        log(QStringLiteral("[WARN] Interrupted Work :: player export cut short by the previous close :: ") + line);
        told.lines.append(line);
        told.keys.append(job.value(QLatin1String("key")).toString());
    }
    return told;
}

void forget_told(const QStringList &keys)
{
    QStringList forgotten;
    for (const QString &key : keys)
        forgotten.append(key);
    // A player export's record also names the folder the next sweep looks
    // at (a stick not plugged in now): kept, marked told.
    for (QJsonObject job : KWDownload_log::peek_work(kPlayerExportKind)) {
        const QString key = job.value(QLatin1String("key")).toString();
        if (!keys.contains(key))
            continue;
        forgotten.removeAll(key);
        job.remove(QStringLiteral("key"));
        job.remove(QStringLiteral("kind"));
        job.insert(kTold, true);
        KWDownload_log::register_work(key, kPlayerExportKind, job);
    }
    KWDownload_log::forget_work(forgotten);
}

QString text_of(const QStringList &lines)
{
    // However many were cut (a crash loop, a day of exports), one box that
    // fits a screen: the first ones, and how many more the log names.
    QStringList shown = lines.mid(0, kMaxExportsShown);
    if (lines.size() > kMaxExportsShown)
        shown.append(QStringLiteral("… et %1 autre(s) export(s) interrompu(s), détaillé(s) dans le journal du programme.")
                         .arg(lines.size() - kMaxExportsShown));
    return shown.join(QLatin1Char('\n'));
}

QStringList take()
{
    const Told told = read();
    forget_told(told.keys);
    return told.lines;
}

SweepPlan plan_sweep()
{
    SweepPlan plan;
    QSet<QString> folders;
    const auto folder_of = [&folders](const QString &path) {
        if (!path.isEmpty())
            folders.insert(QFileInfo(path).absolutePath());
    };
    for (const QJsonObject &job : KWDownload_log::peek_work(KWDownload_encode_data::kJournalKind)) {
        folder_of(job.value(QLatin1String("path")).toString());
        folder_of(job.value(QLatin1String("archive")).toString());
    }
    for (const QJsonObject &job : KWDownload_log::peek_work(RawExport::kJournalKind)) {
        // The copies under way are among those not exported, beside their targets.
        for (const QJsonValue &name : job.value(QLatin1String("not_exported")).toArray())
            if (!name.toString().contains(QStringLiteral("/…/")))
                folder_of(name.toString());
    }
    // The downloads panel writes each file under a working name beside it:
    // a kill, or a quit cut short on a slow disk, leaves it there. Its
    // folders are the downloads the journal still holds (by their paths)
    // and the folders a download is first proposed in.
    for (const QString &key : KWDownload_log::downloading_keys() + KWDownload_log::finished_keys())
        if (QFileInfo(key).isAbsolute())
            folder_of(key);
    for (const QString &folder : {DownloadFolder::path(),
                                  QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)})
        if (!folder.isEmpty())
            folders.insert(QDir::cleanPath(folder));
    for (const QJsonObject &job : KWDownload_log::peek_work(kPlayerExportKind)) {
        const QString path = job.value(QLatin1String("path")).toString();
        folder_of(path);
        // Not forgotten before it was told.
        if (!job.value(kTold).toBool())
            continue;
        plan.player_keys.append(job.value(QLatin1String("key")).toString());
        plan.player_folders.append(path.isEmpty() ? QString() : QFileInfo(path).absolutePath());
    }
    plan.folders = folders.values();
    plan.folders.sort();
    return plan;
}

int sweep(const SweepPlan &plan, const std::atomic<bool> &stop)
{
    int removed = KWDownload_encode_data::sweep_work_files();
    QSet<QString> looked_at;
    for (const QString &folder : plan.folders) {
        if (stop)
            return removed;
        // A folder absent now (a USB stick not plugged in, a share not
        // mounted) is looked at by a later start.
        if (!QFileInfo(folder).isDir())
            continue;
        removed += WorkingFile::sweep(folder, stop);
        if (!stop)
            looked_at.insert(folder);
    }
    // Kept until their folders were looked at: a quit before then, or a
    // folder absent, sweeps them at a later start.
    QStringList done;
    for (qsizetype i = 0; i < plan.player_keys.size(); ++i)
        if (plan.player_folders.value(i).isEmpty() || looked_at.contains(plan.player_folders.value(i)))
            done.append(plan.player_keys.at(i));
    if (!stop && !done.isEmpty())
        KWDownload_log::forget_work(done);
    return removed;
}

int sweep()
{
    const std::atomic<bool> never{false};
    return sweep(plan_sweep(), never);
}

void start_sweep()
{
    const SweepPlan plan = plan_sweep();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    QThread *thread = QThread::create([plan, stop] { sweep(plan, *stop); });
    thread->setObjectName(QStringLiteral("Export working-file sweep"));
    thread->start(QThread::LowPriority);
    // The folders may be on a share that no longer answers: the quit asks
    // it to stop and never waits for it.
    release_thread(thread, [stop] { stop->store(true); }, ReleasedThreads::AtQuit::LeaveToPeer);
}

void tell(QWidget *parent)
{
    const Told told = read();
    if (told.lines.isEmpty()) {
        start_sweep();
        return;
    }
    // Told, not asked: the start goes on.
    auto *box = new QMessageBox(QMessageBox::Warning, QString(), QStringLiteral("Exports interrompus"),
                                QMessageBox::NoButton, parent);
    box->setInformativeText(text_of(told.lines));
    box->addButton(QStringLiteral("Ok"), QMessageBox::AcceptRole);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    // Forgotten once told, and only then: a start that ends before its box
    // is up tells them again at the next one.
    if (box->isVisible())
        forget_told(told.keys);
    else
        log(QStringLiteral("[WARN] Interrupted Work :: not shown, told again at the next start"));
    // After the records were marked: what was told is forgotten once swept.
    start_sweep();
}

} // namespace InterruptedWork
