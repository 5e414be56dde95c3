#pragma once

#include <cstdint>

// The bytes of decoded pictures the buffered streams of the whole process
// hold in their queues. A stream that cannot keep up lets its queue grow to
// twice its buffer: on a wall of full-size streams that is gigabytes, and a
// machine a little too slow for its wall would reach swap or the OOM killer.
// Past the budget, the streams that fell behind give their oldest pictures up
// (new_display_thread::keep_within_budget); a stream that keeps up holds what
// its buffer needs, as before.
class PictureBudget
{
public:
    // Half of the machine's memory, named in the log the first time it is asked.
    static int64_t limit();
    // A limit of its own for a test or a benchmark; 0 goes back to the machine's.
    static void set_limit(int64_t bytes);
    static int64_t held();
    // The most held since the last reset, for tests and benchmarks.
    static int64_t peak();
    static void reset_peak();
    static bool is_over() { return held() > limit(); }
    // The buffered streams sharing it, for a stream's fair share.
    static int streams();

    // Held while a picture waits in a queue or is on its way to be shown.
    static void charge(int64_t bytes);
    static void release(int64_t bytes);

    // One buffered stream, while its pacing loop runs.
    class Share
    {
    public:
        Share();
        ~Share();
        Share(const Share &) = delete;
        Share &operator=(const Share &) = delete;
    };
};
