#include "live/ThreadPriority.h"

#include <algorithm>
#include <cerrno>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ThreadPriority {

void lower_current_thread(int steps)
{
    // On Linux each thread has its own nice value; the process id names
    // the main thread's.
    errno = 0;
    const int base = getpriority(PRIO_PROCESS, id_t(getpid()));
    if (base == -1 && errno != 0)
        return;
    setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), std::min(19, base + steps));
}

int current_thread_nice()
{
    return getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)));
}

} // namespace ThreadPriority
