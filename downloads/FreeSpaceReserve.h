#pragma once

#include <QtGlobal>

// What every download and extraction leaves free on the file system it
// writes to: room for the day's digest journal and the next files' records,
// so that a disk filled by the recordings still takes what says which of
// them are whole.
//
// The records grow with the files they describe, under 500 bytes for a
// file, so a small share of the medium covers the journal rewritten beside
// itself, files of 8 KB and more: a USB stick of a few megabytes keeps a
// reserve of a few hundred kilobytes and takes what fits, where a fixed
// reserve sized for a large disk would refuse every file. A large disk
// keeps the most a day's journal (several cameras, every minute) and its
// rewritten copy take.
namespace FreeSpaceReserve {

constexpr qint64 kMaxBytes = qint64(16) * 1024 * 1024;
// The share of the medium kept: 1/16.
constexpr int kShareShift = 4;

// The reserve of a file system of `medium_bytes` in all.
qint64 for_medium(qint64 medium_bytes);

// What the file system of the open file or folder `fd` has free above its
// reserve (< 0 when already under it); unbounded when it cannot tell.
qint64 room_above(int fd);

} // namespace FreeSpaceReserve
