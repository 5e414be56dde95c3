#include "app/ThreadRelease.h"

#include "app/Log.h"

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>

#include <atomic>

namespace ReleasedThreads {

namespace {

// How long the quit waits for a thread on a disk (WithinBound).
constexpr qint64 kDiskShareMs = 2000;

struct Known
{
    QPointer<QThread> thread;
    std::function<void()> stop;
    AtQuit at_quit = AtQuit::Wait;
    quint64 serial = 0; // in the order they became known
};

// Set by the quit: a thread known from then on is asked to stop at once.
std::atomic<bool> g_quitting{false};
quint64 g_serial = 0; // under lock()
// The first stop_all's deadline; under lock(). A later call (the wait
// without end once the bound passed) gives nothing more to the peers.
QDeadlineTimer g_quit_deadline(QDeadlineTimer::Forever);
bool g_quit_deadline_set = false;
// The quit's share for the disk, one for all its rounds: a worker let go
// during the quit (a window's last write) does not get a share of its own.
QDeadlineTimer g_disk_share;

QList<std::function<void()>> &wakes()
{
    static QList<std::function<void()>> list;
    return list;
}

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

// Asks every thread of `list` to stop, then waits for those it waits for.
bool stop_round(const QList<Known> &list, QDeadlineTimer deadline);

} // namespace

QDeadlineTimer disk_share()
{
    QMutexLocker locker(&lock());
    return g_quit_deadline_set ? g_disk_share : QDeadlineTimer(kDiskShareMs);
}

namespace {

void know(QThread *thread, std::function<void()> stop, AtQuit at_quit, const QString &how)
{
    if (!thread)
        return;
    log(QStringLiteral("[INFO] Released Threads :: let go :: ") + name_of(thread) + QStringLiteral(" :: ") + how
        + (at_quit == AtQuit::LeaveToPeer   ? QStringLiteral(", never waited for at the quit")
           : at_quit == AtQuit::WithinBound ? QStringLiteral(", waited for a while at the quit")
                                            : QStringLiteral(", waited for at the quit")));
    {
        QMutexLocker locker(&lock());
        QList<Known> &list = known();
        list.removeIf([thread](const Known &k) { return k.thread.isNull() || k.thread == thread; });
        list.append({QPointer<QThread>(thread), stop, at_quit, ++g_serial});
    }
    // Let go while the quit already runs (an owner going with the process's
    // last objects): the quit asked the others already, this one too.
    if (g_quitting.load() && stop)
        stop();
}

} // namespace

void add(QThread *thread, std::function<void()> stop, AtQuit at_quit)
{
    if (!thread)
        return;
    if (!stop) {
        // Nothing tells this apart from a decision: its owner must say.
        log(QStringLiteral("[ERROR] Released Threads :: let go with an empty stop :: ") + name_of(thread));
        know(thread, {}, at_quit, QStringLiteral("no stop given"));
        return;
    }
    know(thread, std::move(stop), at_quit, QStringLiteral("asked to stop at the quit"));
}

void add(QThread *thread, NoStop why, AtQuit at_quit)
{
    know(thread, {}, at_quit,
         why == NoStop::AlreadyToldToStop ? QStringLiteral("no stop: already told to stop")
                                          : QStringLiteral("no stop: runs to its end"));
}

QDeadlineTimer quit_deadline()
{
    QMutexLocker locker(&lock());
    return g_quit_deadline;
}

void on_quit_start(std::function<void()> wake)
{
    // Once the quit runs, nothing more is woken: a wait begun then reads
    // quit_deadline() itself (and the wake may take a lock its caller holds).
    QMutexLocker locker(&lock());
    if (wake && !g_quit_deadline_set)
        wakes().append(std::move(wake));
}

bool stop_all(QDeadlineTimer deadline)
{
    QList<std::function<void()>> waking;
    {
        // Before the stops run: they read it.
        QMutexLocker locker(&lock());
        if (!g_quit_deadline_set) {
            waking.swap(wakes());
            g_quit_deadline_set = true;
            g_quit_deadline = deadline;
            const qint64 left = deadline.remainingTime();
            g_disk_share = QDeadlineTimer(left < 0 ? kDiskShareMs : qMin<qint64>(left, kDiskShareMs));
        }
    }
    g_quitting.store(true);
    // Out of the lock: a wake takes its owner's.
    for (const std::function<void()> &wake : std::as_const(waking))
        wake();
    bool all_ended = true;
    // A stop, or a worker's end, may let another worker go: it becomes known
    // meanwhile and is asked and waited for in the next round.
    quint64 seen = 0;
    for (;;) {
        // Taken out of the lock: a stop may let a thread end, and its object
        // go, which must not wait for this lock.
        QList<Known> list;
        {
            QMutexLocker locker(&lock());
            for (const Known &k : std::as_const(known())) {
                if (k.serial > seen)
                    list.append(k);
            }
        }
        if (list.isEmpty())
            return all_ended;
        for (const Known &k : std::as_const(list))
            seen = qMax(seen, k.serial);
        if (!stop_round(list, deadline))
            all_ended = false;
    }
}

namespace {

bool stop_round(const QList<Known> &list, QDeadlineTimer deadline)
{
    // Only what each owner gave: ending a thread's event loop from here
    // could drop what it still has to send (a camera's stop).
    for (const Known &k : std::as_const(list)) {
        if (k.thread && k.stop)
            k.stop();
    }
    bool all_ended = true;
    // A disk's share of the bound only, one for all of them and for every
    // round (they run side by side): what the rest of the quit needs (the
    // windows' teardown, the libraries' end) keeps its time.
    const QDeadlineTimer disk = disk_share();
    for (const Known &k : std::as_const(list)) {
        if (!k.thread || k.at_quit == AtQuit::LeaveToPeer)
            continue;
        // Nothing deletes these objects meanwhile: their deletion is posted
        // to this (the GUI) thread, whose events wait for this function.
        if (k.thread->wait(k.at_quit == AtQuit::WithinBound ? disk : deadline))
            continue;
        if (k.at_quit == AtQuit::WithinBound) {
            log(QStringLiteral("[WARN] Released Threads :: quit :: left to the process's end after its share of the quit (a slow disk) :: ")
                + name_of(k.thread));
            continue;
        }
        all_ended = false;
        log(QStringLiteral("[ERROR] Released Threads :: quit :: still running at the quit's bound :: ")
            + name_of(k.thread));
    }
    for (const Known &k : std::as_const(list)) {
        if (k.thread && k.at_quit == AtQuit::LeaveToPeer && k.thread->isRunning())
            log(QStringLiteral("[WARN] Released Threads :: quit :: left to the process's end (waits on a peer) :: ")
                + name_of(k.thread));
    }
    return all_ended;
}

} // namespace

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
