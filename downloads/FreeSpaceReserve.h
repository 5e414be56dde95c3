#pragma once

#include <QtGlobal>

// What every download and extraction leaves free on the file system it
// writes to: room for the day's digest journal and the next files' records,
// so that a disk filled by the recordings still takes what says which of
// them are whole.
namespace FreeSpaceReserve {

constexpr qint64 kBytes = qint64(16) * 1024 * 1024;

// What the file system of the open file or folder `fd` has free above the
// reserve (< 0 when already under it); unbounded when it cannot tell.
qint64 room_above(int fd);

} // namespace FreeSpaceReserve
