#include "bridge/HeapRelease.h"

#include "app/Log.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <malloc.h>

namespace HeapRelease {

namespace {

constexpr int kSlowMs = 20;

// Each thread that allocates gets a heap of the C library's own, up to
// eight per core (sixty were seen with sixteen videos), and each keeps its
// own free memory: the resident size grows with the threads that came and
// went. A few heaps are enough for the program's threads; set as the
// library loads, before any thread of the program allocates.
constexpr int kHeapsKept = 8;
const bool g_heaps_bounded = mallopt(M_ARENA_MAX, kHeapsKept) == 1;

void release_now(QElapsedTimer &last)
{
    QElapsedTimer took;
    took.start();
    malloc_trim(0);
    last.start();
    // Said when it held the loop long enough to be felt.
    if (took.elapsed() >= kSlowMs)
        log(QStringLiteral("[WARN] Heap release :: handing free memory back took %1 ms").arg(took.elapsed()));
}

} // namespace

void after_windows_went(bool none_left)
{
    Q_UNUSED(g_heaps_bounded);
    // One timer for the process, owned by the application: it goes with it.
    static QPointer<QTimer> timer;
    static QElapsedTimer last;
    if (!QCoreApplication::instance())
        return;
    if (!timer) {
        timer = new QTimer(QCoreApplication::instance());
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, [] { release_now(last); });
    }
    // A window that goes restarts the wait: a wall being replaced is let
    // finish first.
    const qint64 since = last.isValid() ? last.elapsed() : kLeastGapMs;
    timer->start(int(none_left ? kAfterMs : qMax<qint64>(kAfterMs, kLeastGapMs - since)));
}

} // namespace HeapRelease
