/*
 * Runs a folder snapshot on a pool thread and brings its result back to the object's own thread.
 * Each start launches a task and a watcher; the task fills a result, and the watcher emits it and
 * deletes itself. All tasks of one object share a single cancel flag, so a cancel reaches every
 * one still running.
 */
#include "recordings/SnapshotAsyncCancelable.h"

#include "recordings/KWDirectorySnapshot.h"

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QPointer>
#include <QtConcurrent>

SnapshotAsyncCancelable::SnapshotAsyncCancelable(QObject *parent)
    : QObject(parent), cancelRequested(std::make_shared<std::atomic<bool>>(false))
{
    qRegisterMetaType<SnapshotResult>("SnapshotResult");
}

SnapshotAsyncCancelable::~SnapshotAsyncCancelable()
{
    cancelRequested->store(true);
    // The tasks test the flag at every folder and file, so this is short;
    // afterwards no task can reach this object.
    for (QFuture<SnapshotResult> &f : running)
        f.waitForFinished();
}

void SnapshotAsyncCancelable::cancel()
{
    cancelRequested->store(true);
}

void SnapshotAsyncCancelable::start(const QString &root)
{
    cancelRequested->store(false);
    auto *watcher = new QFutureWatcher<SnapshotResult>(this);
    QPointer<SnapshotAsyncCancelable> guard(this);
    std::shared_ptr<std::atomic<bool>> flag = cancelRequested;

    QFuture<SnapshotResult> future = QtConcurrent::run([guard, flag, root] {
        SnapshotResult r;
        r.rootPath = root;
        QElapsedTimer timer;
        timer.start();
        KWDirectorySnapshot snap;
        snap.cancelFlag = flag.get();
        // Called from the worker, so the signal is queued to this object's thread. It is found by
        // name at run time: renaming it or changing its parameter types breaks this without a
        // compile error.
        snap.progressCallback = [guard](const QString &path, int done, int total) {
            if (guard)
                QMetaObject::invokeMethod(guard.data(), "progress", Qt::QueuedConnection, Q_ARG(QString, path),
                                          Q_ARG(int, done), Q_ARG(int, total));
        };
        QStringList changed;
        const QString digest = snap.twoPhase(root, &changed, true);
        r.elapsedMs = timer.elapsed();
        r.cancelled = flag->load();
        // A cancel that arrives after the digest is complete still marks the result cancelled, not
        // ok.
        r.ok = !r.cancelled && !digest.isEmpty();
        r.hash = digest;
        r.changedDirs = changed;
        if (!r.ok && !r.cancelled)
            r.error = QStringLiteral("empty hash (directory missing?)");
        return r;
    });
    running.append(future);
    connect(watcher, &QFutureWatcher<SnapshotResult>::finished, this, [this, watcher] {
        const SnapshotResult r = watcher->result();
        running.removeIf([&](const QFuture<SnapshotResult> &f) { return f.isFinished(); });
        emit finished(r);
        watcher->deleteLater();
    });
    // Set after the connection, so that a task already finished is still reported.
    watcher->setFuture(future);
}
