/*
 * Looks a format name up in two independent chains of comparisons, one for the codec and one for
 * the container, so a new format has to be added to both or one lookup stays empty.
 */
#include "export/VideoFormat.h"

QString VideoFormat::codec_name(const QString &format)
{
    // Returned unchanged, so callers must expect a format name here: "H264RAW" stays "H264RAW" and
    // does not become "h264".
    if (format == QLatin1String("H264RAW") || format == QLatin1String("H265RAW") || format == QLatin1String("MJPEGRAW"))
        return format;
    if (format == QLatin1String("H265_AVI") || format == QLatin1String("H265_MP4"))
        return QStringLiteral("h265");
    if (format == QLatin1String("MJPEG"))
        return QStringLiteral("mjpeg");
    if (format == QLatin1String("MPEG4") || format == QLatin1String("MPEG4_AVI") || format == QLatin1String("MPEG4_MAC")
        || format == QLatin1String("MPEG4_MP4"))
        return QStringLiteral("mpeg4");
    if (format == QLatin1String("H264_AVI") || format == QLatin1String("H264_MP4"))
        return QStringLiteral("h264");
    return QString();
}

QString VideoFormat::container_name(const QString &format)
{
    if (format == QLatin1String("H264RAW") || format == QLatin1String("H265RAW"))
        return QStringLiteral("mp4");
    if (format == QLatin1String("MJPEG"))
        return QStringLiteral("mjpeg");
    // MJPEGRAW goes to avi, unlike the other two raw formats, which take mp4 above.
    if (format == QLatin1String("MPEG4") || format == QLatin1String("MPEG4_AVI") || format == QLatin1String("H264_AVI")
        || format == QLatin1String("H265_AVI") || format == QLatin1String("MJPEGRAW"))
        return QStringLiteral("avi");
    if (format == QLatin1String("MPEG4_MP4") || format == QLatin1String("H264_MP4") || format == QLatin1String("H265_MP4"))
        return QStringLiteral("mp4");
    return QString();
}
