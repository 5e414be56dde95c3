#pragma once

#include <QFileInfo>
#include <QList>

// The camera's recording file just before a range's first, whose pictures
// may hold the key picture a start early in that first minute follows.
// Only the minute just before counts: one before a gap in the recording is
// no key picture of the range.
namespace MinuteBefore {

// Among `files` (one camera's, in time order): the one just before `first`,
// when it starts less than a minute and a bit before it (whole date-times:
// 23:59 of the day before leads up to 00:00). Reads no disk.
QFileInfo in_list(const QList<QFileInfo> &files, const QFileInfo &first);

// The same looked for on disk, in the day folder before `first`'s own when
// `first` is a day's first minute (the day's list never holds it). Reads
// folders: never on the GUI thread.
QFileInfo on_disk_before_day(const QFileInfo &first);

} // namespace MinuteBefore
