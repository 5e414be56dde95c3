#include "live/PictureBudget.h"

#include "app/Log.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <chrono>

#include <unistd.h>

namespace {

int64_t physical_memory()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page = sysconf(_SC_PAGE_SIZE);
    return pages > 0 && page > 0 ? int64_t(pages) * page : 0;
}

// A limit file's number; "max" (v2) and v1's "no limit" (a page short of
// 2^63) are none.
int64_t limit_in(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    bool ok = false;
    const qint64 value = QString::fromLatin1(file.read(64)).trimmed().toLongLong(&ok);
    return ok && value > 0 && value < (int64_t(1) << 62) ? value : 0;
}

// The smallest limit of group and its parents under mount.
int64_t smallest_up_from(const QString &mount, QString group, const QString &file)
{
    int64_t smallest = 0;
    for (;;) {
        const int64_t here = limit_in(QDir::cleanPath(mount + QLatin1Char('/') + group) + QLatin1Char('/') + file);
        if (here > 0 && (smallest == 0 || here < smallest))
            smallest = here;
        if (group.isEmpty() || group == QLatin1String("/"))
            return smallest;
        const int slash = group.lastIndexOf(QLatin1Char('/'));
        group = slash > 0 ? group.left(slash) : QString();
    }
}

} // namespace

PictureBudget::PictureBudget()
{
    QFile cgroups(QStringLiteral("/proc/self/cgroup"));
    const QString groups = cgroups.open(QIODevice::ReadOnly) ? QString::fromUtf8(cgroups.readAll()) : QString();
    m_memory = memory_for(physical_memory(), QStringLiteral("/sys/fs/cgroup"), groups);
    // Half: a wall that keeps up fits (16 streams of 1080p with 3 s of
    // buffer hold about 3.6 GB), and the rest of the program, the browser's
    // pages and the desktop keep the other half. Unknown memory: as much as
    // an 8 GB machine would give.
    m_machineLimit = m_memory > 0 ? m_memory / 2 : int64_t(4) << 30;
}

PictureBudget &PictureBudget::process()
{
    // Never destroyed: a parser left to end on its own, or a picture freed
    // by a queue that outlived its display, may still release its bytes
    // after main returns.
    static PictureBudget *budget = new PictureBudget;
    return *budget;
}

int64_t PictureBudget::memory_for(int64_t physical, const QString &root, const QString &cgroups)
{
    int64_t smallest = physical;
    auto take = [&smallest](int64_t limit) {
        if (limit > 0 && (smallest <= 0 || limit < smallest))
            smallest = limit;
    };
    for (const QString &line : cgroups.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // "0::/path" (v2), "N:memory:/path" or "N:cpu,memory:/path" (v1).
        const int first = line.indexOf(QLatin1Char(':'));
        const int second = line.indexOf(QLatin1Char(':'), first + 1);
        if (first < 0 || second < 0)
            continue;
        const QString controllers = line.mid(first + 1, second - first - 1);
        const QString group = line.mid(second + 1);
        if (controllers.isEmpty())
            take(smallest_up_from(root, group, QStringLiteral("memory.max")));
        else if (controllers.split(QLatin1Char(',')).contains(QLatin1String("memory")))
            take(smallest_up_from(root + QStringLiteral("/memory"), group, QStringLiteral("memory.limit_in_bytes")));
    }
    // A container often sees its own group as the mount's root, whatever
    // path the file names.
    take(limit_in(root + QStringLiteral("/memory.max")));
    take(limit_in(root + QStringLiteral("/memory/memory.limit_in_bytes")));
    return smallest;
}

int64_t PictureBudget::own_limit() const
{
    const int64_t own = m_override.load();
    return own > 0 ? own : m_machineLimit;
}

int64_t PictureBudget::limit() { return process().own_limit(); }

void PictureBudget::announce()
{
    PictureBudget &b = process();
    if (b.m_announced.exchange(true))
        return;
    log(QStringLiteral("[INFO] Live :: picture budget :: decoded pictures waiting in the streams' buffers are "
                       "held to %1 MiB (half of the %2 MiB the machine gives this process)")
            .arg(b.m_machineLimit >> 20)
            .arg(b.m_memory >> 20));
}

void PictureBudget::set_limit(int64_t bytes)
{
    PictureBudget &b = process();
    b.m_override = bytes > 0 ? bytes : 0;
    // Passed under another limit says nothing of this one.
    b.m_passedAt = 0;
    if (bytes > 0)
        log(QStringLiteral("[INFO] Live :: picture budget :: held to %1 MiB").arg(bytes >> 20));
    b.share_out();
}

int64_t PictureBudget::held() { return process().m_held.load(); }
int64_t PictureBudget::peak() { return process().m_peak.load(); }
void PictureBudget::reset_peak() { process().m_peak = process().m_held.load(); }

namespace {
int64_t steady_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

void PictureBudget::charge(int64_t bytes)
{
    PictureBudget &b = process();
    const int64_t now = b.m_held += bytes;
    int64_t seen = b.m_peak.load();
    while (now > seen && !b.m_peak.compare_exchange_weak(seen, now)) {
    }
    if (now > b.own_limit()) {
        b.m_passedHeld = now;
        b.m_passedAt = std::max<int64_t>(1, steady_ms());
    }
}

bool PictureBudget::passed_within(int64_t ms, int64_t *held_then)
{
    PictureBudget &b = process();
    const int64_t at = b.m_passedAt.load();
    if (at == 0 || steady_ms() - at > ms)
        return false;
    if (held_then)
        *held_then = b.m_passedHeld.load();
    return true;
}

void PictureBudget::release(int64_t bytes) { process().m_held -= bytes; }

void PictureBudget::join(Share *share)
{
    {
        std::lock_guard<std::mutex> guard(m_sharesLock);
        m_shares.push_back(share);
    }
    share_out();
}

void PictureBudget::leave(Share *share)
{
    {
        std::lock_guard<std::mutex> guard(m_sharesLock);
        m_shares.erase(std::remove(m_shares.begin(), m_shares.end(), share), m_shares.end());
    }
    share_out();
}

void PictureBudget::share_out()
{
    std::lock_guard<std::mutex> guard(m_sharesLock);
    const int64_t limit = own_limit();
    // The needs read once: a stream's display thread may change its own
    // while they are shared out, and a sort whose keys move under it may
    // run past the vector's ends.
    std::vector<std::pair<int64_t, Share *>> by_need;
    by_need.reserve(m_shares.size());
    for (Share *s : m_shares)
        by_need.emplace_back(s->m_wanted.load(), s);
    std::sort(by_need.begin(), by_need.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    int64_t wanted = 0;
    for (const auto &need : by_need)
        wanted += need.first;
    // The smallest needs first: each gets what it needs up to an equal part
    // of what is left, so what one does not need goes to the others.
    int64_t left = limit;
    size_t others = by_need.size();
    int64_t part = 0;
    for (const auto &[need, s] : by_need) {
        part = left / int64_t(std::max<size_t>(1, others));
        const int64_t given = std::min(need, part);
        s->m_allowed = given;
        left -= given;
        --others;
    }
    const bool shortened = wanted > limit;
    if (shortened == m_shortened)
        return;
    m_shortened = shortened;
    if (shortened)
        log(QStringLiteral("[INFO] Live :: picture budget :: the own buffers of the %1 streams (%2 MiB) would pass "
                           "the budget of %3 MiB: each is shortened to its part of it, at most %4 MiB")
                .arg(by_need.size())
                .arg(wanted >> 20)
                .arg(limit >> 20)
                .arg(part >> 20));
    else
        log(QStringLiteral("[INFO] Live :: picture budget :: the own buffers of the %1 streams (%2 MiB) fit the "
                           "budget of %3 MiB again: none is shortened")
                .arg(by_need.size())
                .arg(wanted >> 20)
                .arg(limit >> 20));
}

PictureBudget::Share::Share()
{
    announce();
    process().join(this);
}

PictureBudget::Share::~Share() { process().leave(this); }

void PictureBudget::Share::set_own_buffer(int pictures, int64_t picture_bytes)
{
    const int64_t wanted = int64_t(std::max(0, pictures)) * std::max<int64_t>(0, picture_bytes);
    m_pictureBytes = picture_bytes;
    if (m_wanted.exchange(wanted) != wanted)
        process().share_out();
}

int PictureBudget::Share::allowed_pictures(int own) const
{
    const int64_t bytes = m_pictureBytes.load();
    if (bytes <= 0 || m_wanted.load() <= 0)
        return own;
    // Two at least: the one shown and the next.
    return int(std::clamp<int64_t>(m_allowed.load() / bytes, 2, own));
}

PictureBudget::Scope::Scope(int64_t bytes)
    : m_before(process().m_override.load())
{
    set_limit(bytes);
    reset_peak();
}

PictureBudget::Scope::~Scope() { set_limit(m_before); }
