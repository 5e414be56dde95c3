#include "app/ThreadRelease.h"

#include "app/Log.h"

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>

namespace ReleasedThreads {

namespace {

struct Known
{
    QPointer<QThread> thread;
    std::function<void()> stop;
    AtQuit at_quit = AtQuit::Wait;
};

QMutex &lock()
{
    static QMutex mutex;
    return mutex;
}

QList<Known> &known()
{
    static QList<Known> list;
    return list;
}

QString name_of(const QThread *thread)
{
    const QString name = thread->objectName();
    return name.isEmpty() ? QString::fromLatin1(thread->metaObject()->className()) : name;
}

} // namespace

void add(QThread *thread, std::function<void()> stop, AtQuit at_quit)
{
    if (!thread)
        return;
    QMutexLocker locker(&lock());
    QList<Known> &list = known();
    list.removeIf([thread](const Known &k) { return k.thread.isNull() || k.thread == thread; });
    list.append({QPointer<QThread>(thread), std::move(stop), at_quit});
}

bool stop_all(QDeadlineTimer deadline)
{
    // Taken out of the lock: a stop may let a thread end, and its object
    // go, which must not wait for this lock.
    QList<Known> list;
    {
        QMutexLocker locker(&lock());
        list = known();
    }
    // Only what each owner gave: ending a thread's event loop from here
    // could drop what it still has to send (a camera's stop).
    for (const Known &k : std::as_const(list)) {
        if (k.thread && k.stop)
            k.stop();
    }
    bool all_ended = true;
    for (const Known &k : std::as_const(list)) {
        if (!k.thread || k.at_quit != AtQuit::Wait)
            continue;
        // Nothing deletes these objects meanwhile: their deletion is posted
        // to this (the GUI) thread, whose events wait for this function.
        if (!k.thread->wait(deadline)) {
            all_ended = false;
            log(QStringLiteral("[ERROR] Released Threads :: quit :: still running at the quit's bound :: ")
                + name_of(k.thread));
        }
    }
    for (const Known &k : std::as_const(list)) {
        if (k.thread && k.at_quit == AtQuit::LeaveToPeer && k.thread->isRunning())
            log(QStringLiteral("[WARN] Released Threads :: quit :: left to the process's end (waits on a peer) :: ")
                + name_of(k.thread));
    }
    return all_ended;
}

QStringList running()
{
    QMutexLocker locker(&lock());
    QStringList names;
    for (const Known &k : std::as_const(known())) {
        if (k.thread && k.thread->isRunning())
            names.append(name_of(k.thread));
    }
    return names;
}

} // namespace ReleasedThreads
