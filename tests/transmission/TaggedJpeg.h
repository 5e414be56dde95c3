#pragma once

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QSize>
#include <QString>

// A JPEG as a phone writes it: the picture as the sensor took it, white on
// its left half and black on its right, and an Exif Orientation tag saying
// how to turn it upright.
// `size` the stored picture's, a phone's 200 MP photo as well as a thumbnail.
inline bool make_tagged_jpeg(const QString &path, int orientation, const QSize &size = QSize(64, 48))
{
    const int half = size.width() / 2;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-v", "error", "-y", "-f", "lavfi", "-i",
                  QStringLiteral("color=white:s=%1x%2,drawbox=x=%3:y=0:w=%4:h=%2:color=black:t=fill")
                      .arg(size.width())
                      .arg(size.height())
                      .arg(half)
                      .arg(size.width() - half),
                  "-frames:v", "1", path});
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray jpeg = file.readAll();
    file.close();
    if (!jpeg.startsWith("\xFF\xD8"))
        return false;
    // APP1 "Exif": a little-endian TIFF header and one IFD entry, 0x0112
    // (Orientation), SHORT, count 1.
    QByteArray tiff("II*\0\x08\0\0\0", 8);
    tiff += QByteArray("\x01\0", 2);
    tiff += QByteArray("\x12\x01\x03\0\x01\0\0\0", 8);
    tiff += char(orientation);
    tiff += QByteArray(3, '\0');
    tiff += QByteArray(4, '\0');
    const QByteArray body = QByteArray("Exif\0\0", 6) + tiff;
    const int length = body.size() + 2;
    const QByteArray app1 = QByteArray("\xFF\xE1", 2) + char(length >> 8) + char(length & 0xFF) + body;
    jpeg.insert(2, app1);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(jpeg) == jpeg.size();
}
