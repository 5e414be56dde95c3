#pragma once

#include "recordings/KWIndexManager.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QThread;

// Regenerates the day indexes of a recording folder: one worker thread
// ("KWIndexWorker_<day>") with its own KWIndexManager per day folder, and
// one allFinished() once every worker of the run has reported. A request
// that comes while a run is busy waits for it and runs next.
class KWIndexController : public QObject
{
    Q_OBJECT
public:
    explicit KWIndexController(QObject *parent = nullptr);
    ~KWIndexController() override;

    void regenerate(const QString &path);
    bool is_busy() const { return busy; }
    // Requests waiting for the run in progress.
    QStringList pending() const { return waiting; }
    // That path is being indexed, or waits for its turn.
    bool has_request(const QString &path) const { return busy && (path == running || waiting.contains(path)); }

signals:
    void allFinished();
    // The run for that path (as it was asked for) has ended, or the path
    // was refused (gone): one for every request.
    void finished(QString path);
    void errorOccurred(QString message);
    // A day of the run failed: its folder, why, and what the user is told.
    void dayFailed(QString day, KWIndexManager::Failure why, QString message);

public slots:
    void onManagerFinished();

private:
    // Workers report through queued connections, so these are only touched
    // on the controller's own thread.
    int managerCount = 0;
    int finishedCount = 0;
    bool busy = false;
    QString running;
    QStringList waiting;
    QList<QPointer<QThread>> workers;

    void start(const QString &path);
    void run_ended();
};
