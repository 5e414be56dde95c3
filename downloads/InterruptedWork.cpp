#include "downloads/InterruptedWork.h"

#include "app/Log.h"
#include "app/ThreadRelease.h"
#include "app/TimeText.h"
#include "downloads/KWDownload_encode_data.h"
#include "downloads/KWDownload_log.h"
#include "export/RawExport.h"
#include "export/WorkingFile.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QMessageBox>
#include <QSet>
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
    return told;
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
    KWDownload_log::forget_work(told.keys);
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
    for (const QJsonObject &job : KWDownload_log::peek_work(kPlayerExportKind)) {
        folder_of(job.value(QLatin1String("path")).toString());
        plan.player_keys.append(job.value(QLatin1String("key")).toString());
    }
    plan.folders = folders.values();
    plan.folders.sort();
    return plan;
}

int sweep(const SweepPlan &plan, const std::atomic<bool> &stop)
{
    int removed = KWDownload_encode_data::sweep_work_files();
    for (const QString &folder : plan.folders) {
        if (stop)
            return removed;
        removed += WorkingFile::sweep(folder, stop);
    }
    // Kept until their folders were looked at: a quit before then sweeps
    // them at the next start.
    if (!stop && !plan.player_keys.isEmpty())
        KWDownload_log::forget_work(plan.player_keys);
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
    start_sweep();
    const Told told = read();
    if (told.lines.isEmpty())
        return;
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
        KWDownload_log::forget_work(told.keys);
    else
        log(QStringLiteral("[WARN] Interrupted Work :: not shown, told again at the next start"));
}

} // namespace InterruptedWork
