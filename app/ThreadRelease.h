#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <QStringList>
#include <QThread>

#include <functional>

// The one place that knows every worker thread an owner lets go without
// waiting for it (a closed window, a closed row, a replaced clip): the quit
// asks each to stop and waits for them before `main` returns, so that none
// still runs while the process's libraries are torn down.
namespace ReleasedThreads {

// How a quit treats a thread it knows.
enum class AtQuit {
    // Its work ends between blocks once asked: the quit waits for it.
    Wait,
    // It may sit inside a library call on a peer that does not answer (a
    // sound server, a camera): asked to stop, never waited for.
    LeaveToPeer,
};

// What an owner passes as the stop when it told the thread to stop itself
// just before letting it go, or when its work has no stop (the quit then
// only waits): said, never forgotten.
inline const std::function<void()> kNothingMoreToAsk{};

// Knows `thread` until it is destroyed; `stop` (run on the GUI thread, or at
// once on the caller's when the quit already runs; must not block, may run
// more than once, only while the thread object lives) asks its work to end.
// A thread may be known while its owner still holds it: the quit reaches it
// all the same.
void add(QThread *thread, std::function<void()> stop, AtQuit at_quit = AtQuit::Wait);

// The quit: asks every known thread to stop, then waits until those it
// waits for have ended or `deadline` has passed; a thread let go meanwhile
// (by a stop, or by a worker as it ends) is asked and waited for too. Those
// still running then are logged by name; false when any of them is.
bool stop_all(QDeadlineTimer deadline);

// The names of the known threads still running (all kinds).
QStringList running();

} // namespace ReleasedThreads

// Lets go of a thread object without waiting for it: deleted now when its
// thread is not running, else once that thread has ended. Connected before
// the test, so a thread that ends in between is deleted all the same (the
// deletion it posted goes with the object). Until then the quit knows it.
inline void release_thread(QThread *thread, std::function<void()> stop,
                           ReleasedThreads::AtQuit at_quit = ReleasedThreads::AtQuit::Wait)
{
    if (!thread)
        return;
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    if (!thread->isRunning()) {
        delete thread;
        return;
    }
    ReleasedThreads::add(thread, std::move(stop), at_quit);
}
