/*
 * Makes small test clips by running ffmpeg, and computes the reference values that decoded
 * pictures are compared with. clip() is the cached way in: it calls make_clip() once for each
 * kind, size and length, and reference_bgra() likewise keeps the decoded pictures of each path.
 * Every external program goes through run(), which blocks until the program ends. The two
 * difference functions then compare pictures byte by byte.
 */
#include "LiveMedia.h"

#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>

#include <cstdlib>

namespace LiveMedia {

// True only if the program started, did not crash and returned 0. Its output is stored in out even
// after a failing exit code, but out is left untouched if the program could not start.
static bool run(const QString &program, const QStringList &args, QByteArray *out = nullptr)
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForStarted(10000))
        return false;
    QByteArray collected;
    while (!process.waitForFinished(100)) {
        collected += process.readAllStandardOutput();
        // waitForFinished() returns false on a timeout, but also when the process has already
        // ended; without this check the second case would loop forever.
        if (process.state() == QProcess::NotRunning)
            break;
    }
    collected += process.readAllStandardOutput();
    if (out)
        *out = collected;
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool tools_available()
{
    return !QStandardPaths::findExecutable("ffmpeg").isEmpty()
        && !QStandardPaths::findExecutable("ffprobe").isEmpty();
}

// The size and frame count are filled in first, the path only once ffmpeg has succeeded, so an
// empty path is the sign of failure, for an unknown kind too.
Clip make_clip(const QString &dir, const QString &kind, int width, int height, int frames, int fps)
{
    Clip clip;
    clip.width = width;
    clip.height = height;
    clip.frames = frames;
    QStringList codec_args;
    QString extension;
    if (kind == "h264") {
        // Without B-frames the pictures are stored in the order they are shown. A key picture
        // comes at least every 10 frames, so a 50-frame clip can be entered at several places.
        codec_args = {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "0", "-g", "10", "-pix_fmt", "yuv420p", "-f", "h264"};
        clip.codec = "h264";
        extension = "h264";
    } else if (kind == "h264_bframes") {
        // Up to two B-frames in a row make the stored order differ from the shown order, so a
        // decoder has to reorder.
        codec_args = {"-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-g", "12", "-pix_fmt", "yuv420p", "-f", "h264"};
        clip.codec = "h264";
        extension = "h264";
    } else if (kind == "hevc") {
        codec_args = {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=none:bframes=0", "-pix_fmt", "yuv420p", "-f", "hevc"};
        clip.codec = "h265";
        extension = "hevc";
    } else if (kind == "mpeg4") {
        codec_args = {"-c:v", "mpeg4", "-bf", "0", "-g", "10", "-q:v", "3", "-f", "m4v"};
        clip.codec = "mpeg4";
        extension = "m4v";
    } else if (kind == "mjpeg") {
        codec_args = {"-c:v", "mjpeg", "-q:v", "3", "-pix_fmt", "yuvj420p", "-f", "mjpeg"};
        clip.codec = "mjpeg";
        extension = "mjpeg";
    } else {
        return clip;
    }
    // The name holds neither the frame count nor the rate, and -y overwrites: clips that differ
    // only in those need separate folders, as clip() gives them.
    const QString path = QStringLiteral("%1/%2_%3x%4.%5").arg(dir, kind).arg(width).arg(height).arg(extension);
    // testsrc2 has no end of its own; -frames:v is what stops it.
    QStringList args = {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        QStringLiteral("testsrc2=size=%1x%2:rate=%3").arg(width).arg(height).arg(fps),
                        "-frames:v", QString::number(frames), "-threads", "1"};
    args += codec_args;
    args += path;
    if (run("ffmpeg", args))
        clip.path = path;
    return clip;
}

Clip make_resolution_change(const QString &dir, int frames_each)
{
    const Clip first = make_clip(dir, "h264", 320, 240, frames_each);
    const Clip second = make_clip(dir, "h264", 480, 272, frames_each);
    Clip clip;
    if (first.path.isEmpty() || second.path.isEmpty())
        return clip;
    QFile a(first.path), b(second.path);
    QFile out(dir + "/resolution_change.h264");
    if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
        return clip;
    // Raw H.264 streams can be joined by plain appending, as each begins with its own parameter
    // sets and key picture. The clip returned carries the second size and both counts: 25 frames
    // each give 50.
    out.write(a.readAll());
    out.write(b.readAll());
    clip.path = out.fileName();
    clip.codec = "h264";
    clip.width = 480;
    clip.height = 272;
    clip.frames = frames_each * 2;
    return clip;
}

Clip clip(const QString &kind, int width, int height, int frames)
{
    static QTemporaryDir dir;
    static QHash<QString, Clip> made;
    const QString key = QStringLiteral("%1/%2/%3/%4").arg(kind).arg(width).arg(height).arg(frames);
    auto found = made.constFind(key);
    if (found != made.constEnd())
        return *found;
    // The key h264/640/360/50 becomes the folder h264_640_360_50. replace() changes a string in
    // place, hence the copy.
    const QString folder = dir.path() + QLatin1Char('/') + QString(key).replace('/', '_');
    QDir().mkpath(folder);
    const Clip result = make_clip(folder, kind, width, height, frames);
    // Only successes are kept, so a failed clip is tried again at the next call.
    if (!result.path.isEmpty())
        made.insert(key, result);
    return result;
}

QByteArray reference_bgra(const Clip &clip)
{
    static QHash<QString, QByteArray> made;
    // Looked up by path alone, so a clip's file must not change once its pictures have been asked
    // for.
    auto found = made.constFind(clip.path);
    if (found != made.constEnd())
        return *found;
    const QByteArray pictures = ffmpeg_bgra(clip.path, clip.width, clip.height);
    made.insert(clip.path, pictures);
    return pictures;
}

int ffprobe_count_frames(const QString &path)
{
    QByteArray out;
    // -count_frames makes ffprobe decode the stream and count what comes out; csv=p=0 leaves the
    // bare number for toInt().
    if (!run("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                         "stream=nb_read_frames", "-of", "csv=p=0", path},
             &out))
        return -1;
    return out.trimmed().toInt();
}

// The pictures follow each other without headers: at 640x360 each takes 921600 bytes, so picture n
// starts at n * 921600. Pictures of another size are scaled to the one given.
QByteArray ffmpeg_bgra(const QString &path, int width, int height, const QString &scale_flags)
{
    QString filter = QStringLiteral("scale=%1:%2").arg(width).arg(height);
    if (!scale_flags.isEmpty())
        filter += ":flags=" + scale_flags;
    filter += ",format=bgra";
    QByteArray out;
    run("ffmpeg", {"-hide_banner", "-loglevel", "error", "-threads", "1", "-i", path, "-vf", filter,
                   "-f", "rawvideo", "-"},
        &out);
    return out;
}

// Strides are in bytes and may differ, as only the first width * 4 bytes of a row are compared.
// Alpha counts like the colours.
int max_difference(const uchar *a, int a_stride, const uchar *b, int b_stride, int width, int height)
{
    int worst = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 4; ++x)
            worst = std::max(worst, std::abs(int(a[y * a_stride + x]) - int(b[y * b_stride + x])));
    return worst;
}

double mean_difference(const uchar *a, int a_stride, const uchar *b, int b_stride, int width, int height)
{
    // 64 bits, because a 3840x2160 picture can add up to about 8.5 billion, past what an int
    // holds.
    qint64 total = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 4; ++x)
            total += std::abs(int(a[y * a_stride + x]) - int(b[y * b_stride + x]));
    // Averaged over all four channels: blue, green and red each off by 4 with equal alpha give
    // 3.0. Width and height must be above zero.
    return double(total) / (double(width) * height * 4);
}

} // namespace LiveMedia
