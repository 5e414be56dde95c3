#pragma once

// The server side of a playback export: kwdata multipart bodies of an
// ffmpeg-made 320×240 H.264 clip at 25 frames per second, starting at
// 2026-01-01 00:00:00 UTC (the time the requests of these tests ask for).

#include "support/MediaFixtures.h"
#include "support/MultipartStreamBuilder.h"

#include <QByteArray>
#include <QString>

namespace playback {

constexpr qint64 kStart = 1767225600000; // 2026-01-01 00:00:00 UTC, as the stream writes it
inline const QString kStartText = QStringLiteral("20260101000000");

inline QByteArray multipart_type()
{
    return "multipart/x-mixed-replace; boundary=myboundary";
}

inline QList<QPair<QByteArray, bool>> h264_packets(int frames)
{
    ostrel::test::VideoRecipe recipe;
    recipe.codec = ostrel::test::VideoCodec::H264;
    recipe.frames = frames;
    const QString clip = ostrel::test::MediaFixtures::instance().video(recipe);
    return MultipartStreamBuilder::packets_from_file(clip);
}

inline QByteArray kwdata_stream(int frames)
{
    MultipartStreamBuilder builder;
    builder.add_packets("h264", h264_packets(frames), kStart, 25);
    return builder.data();
}

} // namespace playback
