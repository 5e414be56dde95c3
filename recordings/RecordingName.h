#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringView>
#include <QTime>

// The names of the files of a recording tree, split at '_':
//   recordings      <camera>_<yyyyMMdd>_<HHmmss>.kwvideo (.kwseek, .kwaudio, ...)
//   alarm pictures  <camera>_<alarm>_<yyyyMMdd>_<HHmmss>.jpg, and "-thumb.jpg"
//   previews        <camera>_<yyyyMMdd>_<HHmmss>_preview.jpg, "_videopreview.jpg"
// The date and time are the recorder's local clock, like the times inside
// the seek files: `start()` is that moment in the local zone, and the time
// of day is the clock reading itself, whatever clock change the day had.
struct RecordingName
{
    bool valid = false;     // camera, date and time all read
    QString camera;         // text before the first '_'
    int camera_id = -1;     // the camera text as a number, -1 when it is none
    int alarm_id = -1;      // alarm pictures that carry one
    QDate date;
    QTime time;
    QString rest;           // what follows the time: ".kwvideo", "-thumb.jpg", "_preview.jpg"

    static RecordingName parse(QStringView file_name);

    // The recording's first moment, a local time. Invalid for a name whose
    // clock reading a clock change skips here.
    QDateTime start() const;
    // "yyyyMMddHHmmss" of the date and time as named; empty when invalid.
    QString time_text() const;
    // The clock reading in milliseconds since midnight, -1 when invalid.
    qint64 ms_of_day() const;

    // The name of a camera's recording file starting at a local moment.
    static QString file_name(const QString &camera, const QDateTime &start, QStringView extension);
};
