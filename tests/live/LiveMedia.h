#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// Small elementary streams made at test time with the ffmpeg command line,
// and the reference numbers ffprobe and ffmpeg give for them.
namespace LiveMedia {

struct Clip
{
    QString path;   // elementary stream file
    QByteArray codec; // the name a stream's Content-Type carries after "frame/"
    int width = 0;
    int height = 0;
    int frames = 0;
};

// kind: "h264", "h264_bframes", "hevc", "mpeg4", "mjpeg". Empty path on failure.
Clip make_clip(const QString &dir, const QString &kind, int width, int height, int frames, int fps = 25);
// Two H.264 clips of different sizes, one after the other.
Clip make_resolution_change(const QString &dir, int frames_each);

// The same, made once per test process in a folder of its own.
Clip clip(const QString &kind, int width, int height, int frames);
QByteArray reference_bgra(const Clip &clip);

bool tools_available();
int ffprobe_count_frames(const QString &path);
// Every frame of the clip as packed BGRA, decoded by ffmpeg.
QByteArray ffmpeg_bgra(const QString &path, int width, int height, const QString &scale_flags = QString());
// Largest per-byte difference between two BGRA pictures of the same size.
int max_difference(const uchar *a, int a_stride, const uchar *b, int b_stride, int width, int height);
double mean_difference(const uchar *a, int a_stride, const uchar *b, int b_stride, int width, int height);

} // namespace LiveMedia
