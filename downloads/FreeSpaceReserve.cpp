#include "downloads/FreeSpaceReserve.h"

#include <limits>

#include <sys/statvfs.h>

namespace FreeSpaceReserve {

qint64 room_above(int fd)
{
    struct statvfs st = {};
    if (fd < 0 || ::fstatvfs(fd, &st) != 0)
        return std::numeric_limits<qint64>::max();
    const qint64 block = qMax<qint64>(1, qint64(st.f_frsize));
    const qint64 blocks = qint64(st.f_bavail);
    if (blocks > std::numeric_limits<qint64>::max() / block)
        return std::numeric_limits<qint64>::max();
    return blocks * block - kBytes;
}

} // namespace FreeSpaceReserve
