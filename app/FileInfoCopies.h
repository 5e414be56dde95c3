#pragma once

#include <QFileInfo>
#include <QList>
#include <QStringList>

// A QFileInfo keeps what it learnt of its file (its canonical path, size,
// dates, flags) in a private part that every copy of it shares, filled with
// no lock as a copy is asked: two threads asking copies of one QFileInfo
// (two exports reading the same list, a worker and the window) write that
// part together and corrupt the heap. A list handed to another thread is
// therefore handed as QFileInfos of its own, made from the paths by the
// thread that holds the list, before the hand-over; or as the paths alone.
namespace FileInfoCopies {

// `file` as a QFileInfo sharing nothing with it; an empty one stays empty.
QFileInfo own(const QFileInfo &file);
// Each of `files` as its own() copy, in their order.
QList<QFileInfo> own(const QList<QFileInfo> &files);
// The paths of `files` as they were given (filePath()), in their order.
QStringList paths(const QList<QFileInfo> &files);

} // namespace FileInfoCopies
