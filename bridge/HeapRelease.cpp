#include "bridge/HeapRelease.h"

#include "app/Log.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <atomic>

#include <malloc.h>
#include <unistd.h>

namespace HeapRelease {

namespace {

// Each thread that allocates gets a heap of the C library's own, up to
// eight per core (sixty were seen with sixteen videos), and each keeps its
// own free memory: the resident size grows with the threads that came and
// went. A few heaps are enough for the program's threads; set as the
// library loads, before any thread of the program allocates.
constexpr int kHeapsKept = 8;
const bool g_heaps_bounded = mallopt(M_ARENA_MAX, kHeapsKept) == 1;

std::atomic<int> g_releases{0};

// The resident size, in MB: read from the kernel, without walking the heaps
// (which would hold each of them as long again).
double resident_mb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0.0;
    const QList<QByteArray> fields = statm.readLine(128).split(' ');
    return fields.size() > 1 ? fields.at(1).toDouble() * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0.0;
}

// Handing back a few hundred megabytes walks every free block of every heap
// and takes a good part of a second: done on a thread of its own, the GUI
// thread only waits for the heap it allocates from while that one is done.
void release_now()
{
    QElapsedTimer took;
    took.start();
    const double before = resident_mb();
    malloc_trim(0);
    const qint64 ms = took.elapsed();
    log(QStringLiteral("[INFO] Heap release :: free memory handed back in %1 ms, resident %2 MB then %3 MB")
            .arg(ms)
            .arg(before, 0, 'f', 1)
            .arg(resident_mb(), 0, 'f', 1));
    ++g_releases;
}

} // namespace

void after_windows_went(bool none_left)
{
    Q_UNUSED(g_heaps_bounded);
    // The timer and the release's thread belong to the application: they go
    // with it, the thread once the release under way (if any) has ended.
    static QPointer<QTimer> timer;
    static QPointer<QThreadPool> worker;
    static QElapsedTimer last;       // since the last release began
    static QElapsedTimer first_went; // since the first window the timer waits for went
    if (!QCoreApplication::instance())
        return;
    if (!timer) {
        worker = new QThreadPool(QCoreApplication::instance());
        worker->setMaxThreadCount(1);
        // Its thread ends with each release: nothing waits idle between two.
        worker->setExpiryTimeout(0);
        worker->setObjectName(QStringLiteral("HeapRelease"));
        timer = new QTimer(QCoreApplication::instance());
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, [] {
            last.start();
            // One at a time: the one under way hands back what this one would.
            if (worker && worker->activeThreadCount() == 0)
                worker->start(release_now);
        });
    }
    if (!timer->isActive())
        first_went.start();
    // A window that goes restarts the wait: a wall being replaced is let
    // finish first, but windows that never stop going (a tour) do not put
    // the release off for ever.
    const qint64 gap_left = none_left || !last.isValid() ? 0 : kLeastGapMs - last.elapsed();
    const qint64 latest = qMax<qint64>(gap_left, kLongestPutOffMs - first_went.elapsed());
    const qint64 wait = qMin<qint64>(qMax<qint64>(kAfterMs, gap_left), latest);
    timer->start(int(qMax<qint64>(0, wait)));
}

int releases()
{
    return g_releases.load();
}

} // namespace HeapRelease
