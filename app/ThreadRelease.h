#pragma once

#include <QObject>
#include <QThread>

// Lets go of a thread object without waiting for it: deleted now when its
// thread is not running, else once that thread has ended. Connected before
// the test, so a thread that ends in between is deleted all the same (the
// deletion it posted goes with the object).
inline void release_thread(QThread *thread)
{
    if (!thread)
        return;
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    if (!thread->isRunning())
        delete thread;
}
