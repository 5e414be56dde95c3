#pragma once

#include <QByteArray>
#include <QString>

// Reading and writing the program's own files inside recording folders.
// Those folders come from removable media and other machines: a file may be
// a link, a device, a pipe or a sparse giant, and a folder on the way to a
// file the program writes may be a link to somewhere else.
namespace RecordingFileAccess {

// Caps of the files read whole: far above anything a recording day holds.
constexpr qint64 kMaxIndexBytes = 64ll * 1024 * 1024;  // day index, seek files
constexpr qint64 kMaxCacheBytes = 64ll * 1024 * 1024;  // folder digest cache

// Reads a whole regular file (a link to one is followed) of at most
// maxBytes. A missing file, a non-regular file (pipe, device, folder) or a
// larger one is refused with a logged line naming `who`; *out is then empty.
bool readBounded(const QString &path, qint64 maxBytes, QByteArray *out, const char *who);

// Writes data to root/relative through a temporary file renamed over the
// target, creating the folders between. Every folder below root on the way
// must be a real folder (never a link) and is created as one; a link at the
// target's own name is replaced, never written through. Refusals and
// failures are logged with `who`.
bool writeInside(const QString &root, const QString &relative, const QByteArray &data, const char *who);

// True when the real path of `path` (links resolved) lies inside the real
// path of `root`. False when either does not exist.
bool realPathInside(const QString &path, const QString &root);

} // namespace RecordingFileAccess
