#pragma once

// Video windows come and go all day (a wall changing its layout, a page
// reloaded): their decoders, pictures and buffers are freed on the threads
// that used them, and the C library keeps what those threads freed in its
// per-thread heaps rather than giving it back, so the program's resident
// memory creeps up over the hours with nothing in use. Once windows went
// and their threads have had time to end, the free memory is handed back
// to the system: a few seconds after the last window went, at most once
// every kLeastGapMs while others still play, and whenever a view has none
// left (a page left or reloaded, its wall unloaded). The number of those
// heaps is bounded too, as the library loads.
namespace HeapRelease {

constexpr int kAfterMs = 3000;
constexpr int kLeastGapMs = 30000;
// Windows that keep going (a tour replacing its camera every two seconds)
// put the release off at most this long after the first of them went.
constexpr int kLongestPutOffMs = 2 * kAfterMs;

// Video windows went, `none_left` when their view has none any more: the
// release is due soon (GUI thread).
void after_windows_went(bool none_left);

// Releases done since the program started.
int releases();

} // namespace HeapRelease
