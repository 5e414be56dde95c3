#pragma once

#include <QString>

// The digest of a minute pair's frame stream, worked out once where the pair
// is written (the transcoder, while its files are still in the page cache)
// and kept in a hidden file beside it, so the upload of the minute does not
// hash tens of megabytes again on its way out. The note holds the sizes,
// modification and change times and inodes of both files: a pair changed
// since (even with its time put back) is hashed anew by the uploader, as is
// a pair without a note (the user's own recordings). The note is written
// once the pair has its final names: a rename changes the change time.
namespace MinuteDigest {

// ".<name>.kwvideo.sha" in the folder of `video_path`.
QString note_path(const QString &video_path);

// Works out the digest of the whole pair as one minute and writes the note
// at `note` (atomically). False when the pair cannot be read whole or the
// note written; nothing is then left at `note`.
bool write(const QString &video_path, const QString &seek_path, const QString &note);

// The digest kept in `video_path`'s note when it still describes the pair
// as it is on disk, a stream of `frame_count` frames and `stream_size`
// bytes; else empty.
QString read(const QString &video_path, const QString &seek_path, qsizetype frame_count, qint64 stream_size);

} // namespace MinuteDigest
