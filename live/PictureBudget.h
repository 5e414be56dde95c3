#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

// The bytes of decoded pictures the buffered streams of the whole process
// hold in their queues. A stream that cannot keep up lets its queue grow to
// twice its buffer: on a wall of full-size streams that is gigabytes, and a
// machine a little too slow for its wall would reach swap or the OOM killer.
// Past the budget, a stream holding more than its own buffer gives its oldest
// pictures up (new_display_thread::keep_within_budget). When the streams' own
// buffers together would pass it, each is shortened to a fair part of it:
// the budget is a bound, not a floor under the sum of the buffers.
//
// One for the process (process()); the static calls are its.
class PictureBudget
{
public:
    static PictureBudget &process();

    // Half of what the machine may give the process: its memory, or its
    // control group's limit when smaller (a container, a VDI seat).
    static int64_t limit();
    static int64_t held();
    // The most held since the last reset, for tests and benchmarks.
    static int64_t peak();
    static void reset_peak();
    static bool is_over() { return held() > limit(); }
    // Whether what is held passed the limit within the last ms milliseconds,
    // and how much was held then. A stream looks at the budget only now and
    // then; the one whose picture passes it gives its own up at once, and a
    // stream that never adds the picture that passes it (held at its queue's
    // bound, one in for one out) would never see it passed: the others would
    // pay for it for good.
    static bool passed_within(int64_t ms, int64_t *held_then = nullptr);
    // Names the budget in the log, once (at the start, or at the first stream).
    static void announce();

    // Held while a picture waits in a queue or is on its way to be shown.
    static void charge(int64_t bytes);
    static void release(int64_t bytes);

    // The smaller of physical and the control group's memory limit (cgroup
    // v2 memory.max, v1 memory.limit_in_bytes, of the group the process is in
    // and its parents), read under root ("/sys/fs/cgroup") for the groups
    // /proc/self/cgroup names in cgroups. No limit found: physical.
    static int64_t memory_for(int64_t physical, const QString &root, const QString &cgroups);

    // One buffered stream, while its pacing loop runs. Its own buffer is the
    // pictures it holds while it keeps up; set_own_buffer says how many and
    // their size, and allowed_pictures how many of them it may hold: all,
    // unless the streams' own buffers together would pass the budget, each
    // then getting an equal part of it (a stream needing less than its part
    // keeps what it needs, the others share the rest).
    class Share
    {
    public:
        Share();
        ~Share();
        Share(const Share &) = delete;
        Share &operator=(const Share &) = delete;
        void set_own_buffer(int pictures, int64_t picture_bytes);
        int allowed_pictures(int own) const;

    private:
        friend class PictureBudget;
        std::atomic<int64_t> m_wanted{0};
        std::atomic<int64_t> m_allowed{0};
        std::atomic<int64_t> m_pictureBytes{0};
    };

    // A budget of a test's or a benchmark's own while it lives: the process's
    // limit replaced (every stream's part follows), the peak reset; the
    // limit before it comes back at its end.
    class Scope
    {
    public:
        explicit Scope(int64_t bytes);
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        int64_t m_before = 0;
    };

    // A limit of its own for a benchmark's whole run; 0 goes back to the
    // machine's. Tests use a Scope.
    static void set_limit(int64_t bytes);

private:
    PictureBudget();
    int64_t own_limit() const;
    void join(Share *share);
    void leave(Share *share);
    // The streams' parts of the budget, after any change of their buffers,
    // of their number or of the limit.
    void share_out();

    std::atomic<int64_t> m_held{0};
    std::atomic<int64_t> m_peak{0};
    std::atomic<int64_t> m_passedAt{0}; // steady clock, ms; 0: never
    std::atomic<int64_t> m_passedHeld{0};
    std::atomic<int64_t> m_override{0};
    std::atomic<bool> m_announced{false};
    int64_t m_memory = 0;
    int64_t m_machineLimit = 0;
    std::mutex m_sharesLock;
    std::vector<Share *> m_shares;
    bool m_shortened = false; // under m_sharesLock
};
