#include "live/PictureBudget.h"

#include "app/Log.h"

#include <QString>

#include <atomic>

#include <unistd.h>

namespace {

std::atomic<int64_t> g_held{0};
std::atomic<int64_t> g_peak{0};
std::atomic<int64_t> g_override{0};
std::atomic<int> g_streams{0};

int64_t machine_memory()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page = sysconf(_SC_PAGE_SIZE);
    return pages > 0 && page > 0 ? int64_t(pages) * page : 0;
}

// Half of what the machine has: a wall that keeps up fits (16 streams of
// 1080p with 3 s of buffer hold about 4 GB), and the rest of the program,
// the browser's pages and the desktop keep the other half.
int64_t machine_limit()
{
    static const int64_t limit = [] {
        const int64_t memory = machine_memory();
        // Unknown memory: as much as an 8 GB machine would give.
        const int64_t bytes = memory > 0 ? memory / 2 : int64_t(4) << 30;
        log(QStringLiteral("[INFO] Live :: picture budget :: decoded pictures waiting in the streams' buffers are "
                           "held to %1 MiB (half of the machine's %2 MiB)")
                .arg(bytes >> 20)
                .arg(memory >> 20));
        return bytes;
    }();
    return limit;
}

} // namespace

int64_t PictureBudget::limit()
{
    const int64_t own = g_override.load();
    return own > 0 ? own : machine_limit();
}

void PictureBudget::set_limit(int64_t bytes)
{
    g_override = bytes > 0 ? bytes : 0;
    if (bytes > 0)
        log(QStringLiteral("[INFO] Live :: picture budget :: held to %1 MiB").arg(bytes >> 20));
}

int64_t PictureBudget::held() { return g_held.load(); }
int64_t PictureBudget::peak() { return g_peak.load(); }
void PictureBudget::reset_peak() { g_peak = g_held.load(); }
int PictureBudget::streams() { return g_streams.load(); }

void PictureBudget::charge(int64_t bytes)
{
    const int64_t now = g_held += bytes;
    int64_t seen = g_peak.load();
    while (now > seen && !g_peak.compare_exchange_weak(seen, now)) {
    }
}

void PictureBudget::release(int64_t bytes) { g_held -= bytes; }

PictureBudget::Share::Share() { ++g_streams; }
PictureBudget::Share::~Share() { --g_streams; }
