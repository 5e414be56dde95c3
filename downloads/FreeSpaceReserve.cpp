#include "downloads/FreeSpaceReserve.h"

#include <limits>

#include <sys/statvfs.h>

namespace FreeSpaceReserve {

namespace {

qint64 blocks_bytes(quint64 blocks, qint64 block)
{
    if (blocks > quint64(std::numeric_limits<qint64>::max() / block))
        return std::numeric_limits<qint64>::max();
    return qint64(blocks) * block;
}

} // namespace

qint64 for_medium(qint64 medium_bytes)
{
    if (medium_bytes <= 0)
        return kMaxBytes;
    return qMin(kMaxBytes, medium_bytes >> kShareShift);
}

qint64 room_above(int fd)
{
    struct statvfs st = {};
    // A file system that tells no size (some network and user-space ones
    // answer zeros) cannot be judged: nothing is refused for it.
    if (fd < 0 || ::fstatvfs(fd, &st) != 0 || st.f_blocks == 0)
        return std::numeric_limits<qint64>::max();
    const qint64 block = qMax<qint64>(1, qint64(st.f_frsize));
    const qint64 free = blocks_bytes(quint64(st.f_bavail), block);
    if (free == std::numeric_limits<qint64>::max())
        return free;
    return free - for_medium(blocks_bytes(quint64(st.f_blocks), block));
}

} // namespace FreeSpaceReserve
