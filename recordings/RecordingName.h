#pragma once

#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QStringView>
#include <QTime>

// The names of the files of a recording tree, split at '_':
//   recordings      <camera>_<yyyyMMdd>_<HHmmss>.kwvideo (.kwseek, .kwaudio, ...)
//   alarm pictures  <camera>_<alarm>_<yyyyMMdd>_<HHmmss>.jpg, and "-thumb.jpg"
//   previews        <camera>_<yyyyMMdd>_<HHmmss>_preview.jpg, "_videopreview.jpg"
//   second pass     <camera>_<yyyyMMdd>_<HHmmss>_2.kwvideo: the hour the clock
//                   goes back over, recorded the second time
// The date and time are the recorder's local clock, like the times inside
// the seek files: `start()` is that moment in the local zone, and the time
// of day is the clock reading itself, whatever clock change the day had.
struct RecordingName
{
    bool valid = false;     // camera, date and time all read
    QString camera;         // text before the first '_'
    int camera_id = -1;     // the camera text as a number, -1 when it is none
    int alarm_id = -1;      // alarm pictures that carry one
    QString alarm;          // the alarm part of a four-part name as written ("10", "Intrusion")
    QDate date;
    QTime time;
    QString rest;           // what follows the time: ".kwvideo", "-thumb.jpg", "_preview.jpg"
    int pass = 1;           // 2 for "_2" after the time: the repeated hour's second run

    bool is_thumbnail() const { return valid && rest.startsWith(QLatin1String("-thumb")); }
    bool is_preview() const
    {
        return valid && (rest == QLatin1String("_preview.jpg") || rest == QLatin1String("_videopreview.jpg"));
    }

    static RecordingName parse(QStringView file_name);

    // The recording's first moment, a local time. Invalid for a name whose
    // clock reading a clock change skips here. A second pass starts in the
    // second run of the repeated hour.
    QDateTime start() const;
    // Recordings in the order they were made: by clock reading, the first
    // run of a repeated hour wholly before the second, then by camera.
    static bool before(const RecordingName &a, const RecordingName &b);
    // A number that sorts as `before` does for one camera's names: by clock
    // reading, a repeated hour's second run after the whole first run.
    qint64 order_key() const;
    // Files in the order `before` gives their names (stable; names that are
    // not recordings keep their place after the recordings).
    static void sort_files(QList<QFileInfo> &files);
    // "yyyyMMddHHmmss" of the date and time as named; empty when invalid.
    QString time_text() const;
    // The clock reading in milliseconds since midnight, -1 when invalid.
    qint64 ms_of_day() const;

    // The name of a camera's recording file starting at a local moment ("_2"
    // in the second run of a repeated hour).
    static QString file_name(const QString &camera, const QDateTime &start, QStringView extension);
};
