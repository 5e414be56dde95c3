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
    // Its work is short on a disk that answers (a file named or removed)
    // and may last on one that does not (a share gone, a stick syncing
    // gigabytes): waited for up to 2 s of the quit's bound, then left to
    // the process's end without failing the quit.
    WithinBound,
};

// What an owner says instead of a stop when it has none to give: said,
// never left out, and logged as the thread becomes known, so that "no stop"
// is a decision one can read and not an empty function that looks like one.
enum class NoStop {
    // Its owner told it to stop just before letting it go and has nothing
    // more to ask (its stop was a one-shot): the quit waits for its end.
    AlreadyToldToStop,
    // Its work has no stop (a bounded check, a bounded request): the quit
    // waits for it to run to its end.
    RunsToItsEnd,
};

// Knows `thread` until it is destroyed; `stop` (run on the GUI thread, or at
// once on the caller's when the quit already runs; must not block, may run
// more than once, only while the thread object lives) asks its work to end.
// An empty `stop` is a fault of its owner: logged as an error, and the
// thread is then waited for as one that runs to its end.
// A thread may be known while its owner still holds it: the quit reaches it
// all the same.
void add(QThread *thread, std::function<void()> stop, AtQuit at_quit = AtQuit::Wait);
// Knows `thread` whose owner has no stop to give, for the reason said.
void add(QThread *thread, NoStop why, AtQuit at_quit = AtQuit::Wait);

// The quit: asks every known thread to stop, then waits until those it
// waits for have ended or `deadline` has passed; a thread let go meanwhile
// (by a stop, or by a worker as it ends) is asked and waited for too. Those
// still running then are logged by name; false when any of them is.
bool stop_all(QDeadlineTimer deadline);

// The deadline the quit gave its threads (the first stop_all's), for a stop
// that shares it out among the peers it still speaks to (a camera's last
// stops); Forever before the quit.
QDeadlineTimer quit_deadline();

// The quit's one share of its bound for the disk (WithinBound threads, and
// what is written after them, a journal's last flush): the same deadline
// for every round of stops and every write of the quit, set by the first
// stop_all; before the quit, a share counted from now.
QDeadlineTimer disk_share();

// The names of the known threads still running (all kinds).
QStringList running();

// Run once as the quit starts (its deadline set by the first stop_all), on
// the quit's thread, before any stop: for a wait with a bound of its own
// that must end with the quit's instead (a worker waiting for its record
// on a disk that does not answer, which would outlast the quit's share for
// the disk). Must not block. Asked once the quit runs, it is dropped: a wait
// begun then reads quit_deadline() before it waits.
void on_quit_start(std::function<void()> wake);

} // namespace ReleasedThreads

namespace ReleasedThreads {
// When a thread let go that is not running is deleted.
enum class Delete {
    Now,
    // From the event loop: for a thread let go from inside one of its own
    // calls (a slot of its own signal), which must not be deleted under it.
    Later,
};
} // namespace ReleasedThreads

namespace ReleasedThreads::detail {
// Deletes `thread` (now or later) and returns true when it is not running;
// else has it deleted once it ends. Connected before the test, so a thread
// that ends in between is deleted all the same (the deletion it posted goes
// with it).
inline bool delete_or_defer(QThread *thread, Delete when)
{
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    if (thread->isRunning())
        return false;
    if (when == Delete::Later)
        thread->deleteLater();
    else
        delete thread;
    return true;
}
} // namespace ReleasedThreads::detail

// Lets go of a thread object without waiting for it: deleted when its thread
// is not running, else once that thread has ended. Until then the quit knows
// it, and asks it to stop with `stop`.
inline void release_thread(QThread *thread, std::function<void()> stop,
                           ReleasedThreads::AtQuit at_quit = ReleasedThreads::AtQuit::Wait,
                           ReleasedThreads::Delete when = ReleasedThreads::Delete::Now)
{
    if (thread && !ReleasedThreads::detail::delete_or_defer(thread, when))
        ReleasedThreads::add(thread, std::move(stop), at_quit);
}

// The same for a thread whose owner has no stop to give, for the reason said.
inline void release_thread(QThread *thread, ReleasedThreads::NoStop why,
                           ReleasedThreads::AtQuit at_quit = ReleasedThreads::AtQuit::Wait,
                           ReleasedThreads::Delete when = ReleasedThreads::Delete::Now)
{
    if (thread && !ReleasedThreads::detail::delete_or_defer(thread, when))
        ReleasedThreads::add(thread, why, at_quit);
}
