#include "recordings/KWIndexController.h"

#include "app/Log.h"
#include "app/ThreadRelease.h"
#include "recordings/KWIndexManager.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <utility>

namespace {

bool is_day_name(const QString &name)
{
    return QDate::fromString(name, QStringLiteral("yyyy-MM-dd")).isValid();
}

} // namespace

KWIndexController::KWIndexController(QObject *parent) : QObject(parent) {}

KWIndexController::~KWIndexController()
{
    log("[INFO] KWIndex Controller:: destroy");
    // The window that owns the controller closes now, whatever the disk: a
    // rebuild still running finishes on its own thread and its thread object
    // goes when it ends (each deletes itself on `finished`).
    for (const QPointer<QThread> &t : std::as_const(workers)) {
        if (!t || !t->isRunning())
            continue;
        log(QStringLiteral("[INFO] KWIndex Controller :: destroy :: worker left to finish: ") + t->objectName());
        t->setParent(nullptr);
    }
}

void KWIndexController::regenerate(const QString &path)
{
    if (busy) {
        // The caller counts on this day being rebuilt: it waits its turn.
        if (path == running || waiting.contains(path)) {
            log(QStringLiteral("[WARNING] KWIndex Controller :: Une indexation est déjà en cours. Ignoré. :: ") + path);
            return;
        }
        waiting.append(path);
        log(QStringLiteral("[INFO] KWIndex Controller :: Une indexation est déjà en cours, mise en attente : ") + path);
        return;
    }
    start(path);
}

void KWIndexController::start(const QString &path)
{
    const QFileInfo target(path);
    if (!target.exists()) {
        // Refused, no run made: still an end for whoever waits for that
        // folder, and the queue goes on from there.
        log(QStringLiteral("[ERROR] KWIndex Controller :: Le chemin n'existe pas : ") + path);
        emit finished(path);
        if (!busy && !waiting.isEmpty())
            start(waiting.takeFirst());
        return;
    }

    QFileInfoList days;
    if (target.isDir() && is_day_name(target.fileName())) {
        days.append(target);
    } else if (target.isDir()) {
        // Folders on removable media may be links: a day folder must resolve
        // inside the folder being indexed.
        const QString canonRoot = target.canonicalFilePath();
        for (const QFileInfo &sub : QDir(path).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort)) {
            if (!is_day_name(sub.fileName()))
                continue;
            if (!KWIndexManager::lies_under(sub.canonicalFilePath(), canonRoot)) {
                log(QStringLiteral("[WARN] KWIndex Controller :: day folder leads outside the recording folder: ")
                    + sub.absoluteFilePath());
                continue;
            }
            days.append(sub);
        }
    }

    workers.removeAll(nullptr);
    managerCount = int(days.size());
    finishedCount = 0;
    busy = true;
    running = path;
    for (const QFileInfo &day : std::as_const(days)) {
        const QString dayPath = day.absoluteFilePath();
        log(QStringLiteral("[INFO] KWIndex Controller :: background generation :: day :: ") + dayPath);
        auto *thread = new QThread(this);
        thread->setObjectName(QStringLiteral("KWIndexWorker_") + day.fileName());
        auto *manager = new KWIndexManager;
        // Shared: the manager may be gone when the quit asks.
        auto stop = std::make_shared<std::atomic<bool>>(false);
        manager->set_stop_flag(stop);
        manager->moveToThread(thread);
        connect(thread, &QThread::started, manager, [manager, dayPath] { manager->background_generation(dayPath); });
        connect(manager, &KWIndexManager::success, manager, [] {});
        connect(manager, &KWIndexManager::errorOccurred, this, &KWIndexController::errorOccurred);
        connect(manager, &KWIndexManager::failed, this, &KWIndexController::dayFailed);
        connect(manager, &KWIndexManager::finished, this, &KWIndexController::onManagerFinished);
        // quit() is thread-safe; a direct call lets the thread end even while
        // the controller's thread is blocked waiting for it.
        connect(manager, &KWIndexManager::finished, thread, &QThread::quit, Qt::DirectConnection);
        connect(manager, &KWIndexManager::finished, manager, &QObject::deleteLater);
        connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        workers.append(thread);
        thread->start();
        // The quit stops it between cameras, the controller alive or gone.
        ReleasedThreads::add(thread, [stop] { stop->store(true); });
    }
    if (managerCount == 0)
        run_ended();
}

void KWIndexController::run_ended()
{
    busy = false;
    const QString done = std::exchange(running, QString());
    log(QStringLiteral("[INFO] KWIndex Controller :: run finished :: ") + done);
    emit finished(done);
    emit allFinished();
    // A receiver may have asked again meanwhile: the queue keeps the order.
    if (!busy && !waiting.isEmpty())
        start(waiting.takeFirst());
}

void KWIndexController::onManagerFinished()
{
    ++finishedCount;
    log(QStringLiteral("[INFO] KWIndex Controller :: manager finished :: %1 / %2").arg(finishedCount).arg(managerCount));
    if (finishedCount == managerCount)
        run_ended();
}
