#include "transmission/MinuteDigest.h"

#include "transmission/KW_RecordImport.h"
#include "transmission/KW_Transmitter.h"

#include <QFile>
#include <QSaveFile>

#include <sys/stat.h>

namespace MinuteDigest {

namespace {

// Size, modification and change times (ns), device and inode of a regular
// file: "size:mtime:ctime:dev:ino". A file written in place with its
// modification time put back (touch -r) keeps its size and mtime, never its
// change time; one replaced by a copy changes its inode.
QByteArray stamp(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return QByteArray();
    const qint64 mtime = qint64(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    const qint64 ctime = qint64(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
    return QByteArray::number(qint64(st.st_size)) + ':' + QByteArray::number(mtime) + ':'
        + QByteArray::number(ctime) + ':' + QByteArray::number(quint64(st.st_dev)) + ':'
        + QByteArray::number(quint64(st.st_ino));
}

// Notes of the first version stamped size and mtime only: never matched.
const char kVersion[] = "2";

} // namespace

QString note_path(const QString &video_path)
{
    const int slash = video_path.lastIndexOf(QLatin1Char('/'));
    return video_path.left(slash + 1) + QLatin1Char('.') + video_path.mid(slash + 1) + QStringLiteral(".sha");
}

bool write(const QString &video_path, const QString &seek_path, const QString &note)
{
    QFile::remove(note);
    const QByteArray video_stamp = stamp(video_path);
    const QByteArray seek_stamp = stamp(seek_path);
    if (video_stamp.isEmpty() || seek_stamp.isEmpty())
        return false;
    QFile seek(seek_path);
    QFile video(video_path);
    if (!seek.open(QIODevice::ReadOnly) || !video.open(QIODevice::ReadOnly))
        return false;
    const QList<KWFrame> frames = KW_Transmitter::parse_seek(seek, QStringLiteral("-1"), [] { return true; });
    qint64 size = 0;
    const QString sha = KW_RecordImport::minute_digest(frames, 0, frames.size(), video, &size);
    // Changed while it was read: no note rather than a wrong one.
    if (sha.isEmpty() || stamp(video_path) != video_stamp || stamp(seek_path) != seek_stamp)
        return false;
    QSaveFile out(note);
    // Unbuffered: a write cut short shows in write()'s count, never committed.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    const QByteArray line = QByteArray(kVersion) + ' ' + sha.toLatin1() + ' ' + QByteArray::number(frames.size())
        + ' ' + QByteArray::number(size) + ' ' + video_stamp + ' ' + seek_stamp + '\n';
    return out.write(line) == line.size() && out.commit();
}

QString read(const QString &video_path, const QString &seek_path, qsizetype frame_count, qint64 stream_size)
{
    QFile note(note_path(video_path));
    if (!note.open(QIODevice::ReadOnly))
        return QString();
    const QList<QByteArray> parts = note.read(512).trimmed().split(' ');
    if (parts.size() != 6 || parts.at(0) != kVersion || parts.at(1).size() != 64
        || parts.at(2) != QByteArray::number(frame_count) || parts.at(3) != QByteArray::number(stream_size)
        || parts.at(4) != stamp(video_path) || parts.at(5) != stamp(seek_path))
        return QString();
    for (const char c : parts.at(1))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return QString();
    return QString::fromLatin1(parts.at(1));
}

} // namespace MinuteDigest
