#pragma once

// Small helpers shared by the player window's sources (its construction
// and controls, its timelines, its alarm and tag lists): one class spread
// over files by concern.

#include "recordings/RecordingName.h"

#include <QFileInfo>
#include <QString>
#include <QTime>

#include <chrono>

namespace player_presentation {

inline QString info(const QString &text)
{
    return QStringLiteral("[INFO] Kwplayer Display :: ") + text;
}

inline qint64 now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

inline QString elapsed_ms(qint64 since_ns)
{
    return QString::number(double(now_ns() - since_ns) / 1e6, 'g', 6);
}

// "_"-separated parts of a recording name: camera, yyyyMMdd, HHmmss.ext.
struct NameParts
{
    bool ok = false;
    QString camera;
    QString date;
    QString time;   // HHmmss, extension cut
};

inline NameParts name_parts(const QString &file_name)
{
    NameParts p;
    const RecordingName name = RecordingName::parse(file_name);
    if (!name.valid)
        return p;
    p.ok = true;
    p.camera = name.camera;
    p.date = name.date.toString(QStringLiteral("yyyyMMdd"));
    p.time = name.time.toString(QStringLiteral("HHmmss"));
    return p;
}

inline int seconds_of_day(const QTime &t)
{
    return t.isValid() ? t.msecsSinceStartOfDay() / 1000 : -1;
}

inline QString seek_path_of(const QFileInfo &media)
{
    QString name = media.fileName();
    if (name.contains(QLatin1String(".kwvideo")))
        name.replace(QLatin1String(".kwvideo"), QLatin1String(".kwseek"));
    else
        name.replace(QLatin1String(".kwaudio"), QLatin1String(".kwaudioseek"));
    return media.path() + QLatin1Char('/') + name;
}

} // namespace player_presentation
