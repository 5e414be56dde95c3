/*
 * Ties one check to the window that shows it. Signals are connected before start() launches the
 * thread, so none is missed. Closing the window stops a running check, and done is emitted only
 * once the window is closed and the thread has ended, in either order.
 */
#include "export/IntegrityCheckRun.h"

#include "export/IntegrityCheck.h"
#include "export/IntegrityDialog.h"

IntegrityCheckRun::IntegrityCheckRun(const QString &folder, const QString &folder_text, const QString &day_text,
                                     QWidget *dialog_parent, QObject *parent)
    : QObject(parent), m_check(new IntegrityCheck(folder)),
      m_dialog(new IntegrityDialog(folder_text, day_text, dialog_parent))
{
    IntegrityDialog *d = m_dialog.data();
    d->follow(m_check);
    connect(d, &QDialog::finished, this, &IntegrityCheckRun::dialog_finished);
    connect(m_check, &QThread::finished, this, &IntegrityCheckRun::check_finished);
}

IntegrityCheckRun::~IntegrityCheckRun()
{
    // The window first: the check's signals to it go with it.
    if (m_dialog)
        delete m_dialog.data();
    // Cut before the release, so a thread ending later cannot call back into this object.
    disconnect(m_check, nullptr, this, nullptr);
    IntegrityCheck::release(m_check);
    m_check = nullptr;
}

void IntegrityCheckRun::start()
{
    m_dialog->show();
    m_check->start();
}

void IntegrityCheckRun::dialog_finished()
{
    m_dialog_closed = true;
    if (m_check->isRunning())
        m_check->user_stop();
    else
        check_finished();
}

void IntegrityCheckRun::check_finished()
{
    // Reached from both the window and the thread; m_done keeps a late finished signal from
    // announcing the end twice.
    if (m_dialog_closed && !m_done && !m_check->isRunning()) {
        m_done = true;
        emit done();
    }
}
