#pragma once

#include <QString>
#include <QtGlobal>

// What every download and extraction leaves free on the file system it
// writes to: room for the day's digest journal and the next files' records,
// so that a disk filled by the recordings still takes what says which of
// them are whole.
//
// A download that knows its day's journal keeps what rewriting that journal
// takes: a new copy written beside it (its size now and the records still to
// come) and a margin for the lock, the blocks the files round up to and
// another writer's few records. What fits above that is written, on a stick
// of a megabyte as on a large disk with a few megabytes free.
//
// Without a journal to follow (an extraction, which records its entries
// once it has them all), a share of the medium is kept: the records grow
// with the files they describe, under 500 bytes for a file, so a sixteenth
// holds the journal of files of 8 KB and more; a large disk keeps the most
// a day's journal (several cameras, every minute) and its copy take.
namespace FreeSpaceReserve {

constexpr qint64 kMaxBytes = qint64(16) * 1024 * 1024;
// The share of the medium kept: 1/16.
constexpr int kShareShift = 4;
// Room kept for each record not yet in the journal (a record holds the
// file's path twice, its digest and its day and time: under 500 bytes for
// any usual path) ...
constexpr qint64 kRecordBytes = 1024;
// ... and besides the journal's copy, whatever its size.
constexpr qint64 kMarginBytes = qint64(64) * 1024;

// The reserve of a file system of `medium_bytes` in all.
qint64 for_medium(qint64 medium_bytes);
// The reserve that keeps a journal of `journal_bytes` writable with
// `records` more.
qint64 for_journal(qint64 journal_bytes, qint64 records);

// What the file system of the open file or folder `fd` has free above its
// reserve (< 0 when already under it); unbounded when it cannot tell.
qint64 room_above(int fd);
// The same, with the reserve of the journal `journal` (its size read now;
// none yet is an empty one) taking `records` more.
qint64 room_above(int fd, const QString &journal, qint64 records);

} // namespace FreeSpaceReserve
