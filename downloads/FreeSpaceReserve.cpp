#include "downloads/FreeSpaceReserve.h"

#include <QFile>

#include <limits>

#include <sys/stat.h>
#include <sys/statvfs.h>

namespace FreeSpaceReserve {

namespace {

constexpr qint64 kUnbounded = std::numeric_limits<qint64>::max();

qint64 blocks_bytes(quint64 blocks, qint64 block)
{
    if (blocks > quint64(kUnbounded / block))
        return kUnbounded;
    return qint64(blocks) * block;
}

// The free bytes of the file system of `fd` and its size, or false when it
// cannot tell: a file system that tells no size (some network and
// user-space ones answer zeros) cannot be judged, and nothing is refused
// for it.
bool free_and_size(int fd, qint64 *free, qint64 *size)
{
    struct statvfs st = {};
    if (fd < 0 || ::fstatvfs(fd, &st) != 0 || st.f_blocks == 0)
        return false;
    // Some file systems leave the fragment size unset and count in blocks.
    const qint64 block = qMax<qint64>(1, qint64(st.f_frsize ? st.f_frsize : st.f_bsize));
    *free = blocks_bytes(quint64(st.f_bavail), block);
    *size = blocks_bytes(quint64(st.f_blocks), block);
    return *free != kUnbounded;
}

} // namespace

qint64 for_medium(qint64 medium_bytes)
{
    if (medium_bytes <= 0)
        return kMaxBytes;
    return qMin(kMaxBytes, medium_bytes >> kShareShift);
}

qint64 for_journal(qint64 journal_bytes, qint64 records)
{
    constexpr qint64 kBlock = 4096;
    constexpr qint64 kLargest = kUnbounded / 4;
    const qint64 copy = qBound<qint64>(0, journal_bytes, kLargest)
        + qBound<qint64>(0, records, kLargest / kRecordBytes) * kRecordBytes;
    return (copy + kBlock - 1) / kBlock * kBlock + kMarginBytes;
}

qint64 room_above(int fd)
{
    qint64 free = 0;
    qint64 size = 0;
    if (!free_and_size(fd, &free, &size))
        return kUnbounded;
    return free - for_medium(size);
}

qint64 room_above(int fd, const QString &journal, qint64 records)
{
    qint64 free = 0;
    qint64 size = 0;
    if (!free_and_size(fd, &free, &size))
        return kUnbounded;
    struct stat st = {};
    const qint64 journal_bytes =
        ::stat(QFile::encodeName(journal).constData(), &st) == 0 && S_ISREG(st.st_mode) ? qint64(st.st_size) : 0;
    return free - for_journal(journal_bytes, records);
}

} // namespace FreeSpaceReserve
