#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QThread;

// Regenerates the day indexes of a recording folder: one worker thread
// ("KWIndexWorker_<day>") with its own KWIndexManager per day folder, and
// one allFinished() once every worker of the run has reported.
class KWIndexController : public QObject
{
    Q_OBJECT
public:
    explicit KWIndexController(QObject *parent = nullptr);
    ~KWIndexController() override;

    void regenerate(const QString &path);
    bool is_busy() const { return busy; }

signals:
    void allFinished();
    void errorOccurred(QString message);

public slots:
    void onManagerFinished();

private:
    // Workers report through queued connections, so these are only touched
    // on the controller's own thread.
    int managerCount = 0;
    int finishedCount = 0;
    bool busy = false;
    QList<QPointer<QThread>> workers;
};
