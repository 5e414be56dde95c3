#pragma once

#include <QObject>
#include <QString>

// Export format names sent by the web application ("H264_MP4", "MJPEGRAW"
// ...) to a codec name and a container name. Exact, case-sensitive matches;
// unknown names give empty texts. "h264" and "h265" are codec names, not
// encoder names: callers translate them before opening an encoder.
class VideoFormat : public QObject
{
    Q_OBJECT
public:
    VideoFormat() : QObject(nullptr) {}

    static QString codec_name(const QString &format);
    static QString container_name(const QString &format);
};
