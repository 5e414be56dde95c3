#pragma once

// A buffered stream holds seconds of pictures ahead and can wait for the
// processor; a direct stream, the painting and the pages cannot. Its reading
// and decoding thread steps down so that, when every core is busy, the
// scheduler serves those first. (Its pacing thread stays: stepped down too,
// the direct streams' hand-off got slower, not faster.)
namespace ThreadPriority {

// Nice steps a buffered stream's decoding thread gives away.
constexpr int kBufferedSteps = 5;

// Puts the calling thread `steps` nice steps below the process's main
// thread (not below its own: a thread started by a lowered one inherits
// the lowered value).
void lower_current_thread(int steps);

// The calling thread's nice value.
int current_thread_nice();

} // namespace ThreadPriority
