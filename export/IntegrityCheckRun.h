#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class IntegrityCheck;
class IntegrityDialog;
class QWidget;

// One integrity check with its window, wired the same way for every player
// that offers it: the check's seven signals to the window, the window's
// "Arrêter" to the check's stop. When the window closes (button or Escape)
// a running check is asked to stop; done() follows once its thread has
// ended, so the owner may then release the run without ever destroying a
// running thread or blocking the user interface.
class IntegrityCheckRun : public QObject
{
    Q_OBJECT
public:
    // folder: the day folder checked; folder_text and day_text are shown.
    IntegrityCheckRun(const QString &folder, const QString &folder_text, const QString &day_text,
                      QWidget *dialog_parent, QObject *parent = nullptr);
    // Never waits: a check still running is asked to stop and goes by
    // itself when its thread ends.
    ~IntegrityCheckRun() override;

    // Shows the window without blocking and starts the check.
    void start();

    IntegrityCheck *check() const { return m_check; }
    IntegrityDialog *dialog() const { return m_dialog; }

signals:
    void done();

private:
    void dialog_finished();
    void check_finished();

    IntegrityCheck *m_check = nullptr;     // owned
    QPointer<IntegrityDialog> m_dialog;    // deletes itself when closed
    bool m_dialog_closed = false;
    bool m_done = false;
};
