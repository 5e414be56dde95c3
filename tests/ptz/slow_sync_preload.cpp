// Preloaded into the program by a test: fsync() and fdatasync() of a file
// whose path holds OSTREL_SLOW_SYNC_MATCH take OSTREL_SLOW_SYNC_MS longer,
// as on an SD card or a disk busy with recordings; "never" never returns,
// as on a disk that dropped (a stick pulled, a share gone). Nothing else
// changes.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

using SyncCall = int (*)(int);

bool slowed(int fd)
{
    const char *match = std::getenv("OSTREL_SLOW_SYNC_MATCH");
    if (!match || !*match)
        return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[4096];
    const ssize_t length = ::readlink(link, path, sizeof path - 1);
    if (length <= 0)
        return false;
    path[length] = '\0';
    return std::strstr(path, match) != nullptr;
}

void wait_when_slowed(int fd)
{
    if (!slowed(fd))
        return;
    const char *text = std::getenv("OSTREL_SLOW_SYNC_MS");
    if (text && std::strcmp(text, "never") == 0)
        for (;;)
            ::pause();
    const long ms = text ? std::atol(text) : 0;
    timespec left{ms / 1000, (ms % 1000) * 1000000L};
    while (::nanosleep(&left, &left) != 0) {
    }
}

} // namespace

extern "C" int fsync(int fd)
{
    static const SyncCall real = reinterpret_cast<SyncCall>(::dlsym(RTLD_NEXT, "fsync"));
    wait_when_slowed(fd);
    return real(fd);
}

extern "C" int fdatasync(int fd)
{
    static const SyncCall real = reinterpret_cast<SyncCall>(::dlsym(RTLD_NEXT, "fdatasync"));
    wait_when_slowed(fd);
    return real(fd);
}
