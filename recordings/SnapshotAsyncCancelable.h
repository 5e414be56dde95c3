#pragma once

#include <QFuture>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

struct SnapshotResult
{
    QString rootPath;
    QString hash;
    QStringList changedDirs;
    qint64 elapsedMs = 0;
    bool ok = false;
    bool cancelled = false;
    QString error;
};
Q_DECLARE_METATYPE(SnapshotResult)

// Runs the two-phase folder snapshot on the global thread pool, with
// progress reports and cancellation; one finished(SnapshotResult) per start.
class SnapshotAsyncCancelable : public QObject
{
    Q_OBJECT
public:
    explicit SnapshotAsyncCancelable(QObject *parent = nullptr);
    ~SnapshotAsyncCancelable() override;

    void start(const QString &root);
    void cancel();

signals:
    void progress(QString path, int done, int total);
    void finished(SnapshotResult r);

private:
    // Shared with the tasks so that a task never reads freed memory.
    std::shared_ptr<std::atomic<bool>> cancelRequested;
    QList<QFuture<SnapshotResult>> running;
};
