#pragma once

#include <QFileInfo>
#include <QMetaType>
#include <QString>

// One alarm picture or one tag as the players list them. A plain value,
// copied freely; a field its producer does not fill stays empty.
struct Vignette
{
    QFileInfo info;          // alarm: the picture file; tag: the recording that holds its time
    QString file_name;       // alarm: vignette file name "<cam>[_<alarm>]_<yyyyMMdd>_<HHmmss>-thumb.jpg"
    QString tag_file_name;   // tag: the tag file's name
    QString camera_name;
    QString file_path;       // alarm: full path of the vignette picture
    QString image_path;      // full-size picture; the alarm viewer fills it on its copy
    QString date;            // widget player's alarms: "yyyyMMdd" of the name
    QString time;            // widget player's alarms: "HHmmss" of the name
    QString camera_id;       // widget player's alarms: camera id of the name
    QString time_text;       // preset time "yyyyMMddHHmmss"; wins over the name
    QString tag_name;
    QString tag_description;
};

Q_DECLARE_METATYPE(Vignette)

// "yyyyMMddHHmmss" of a vignette: its preset time, else the day and time
// parts of its file name; empty when either part is missing.
QString vignette_time_text(const Vignette &vignette);
