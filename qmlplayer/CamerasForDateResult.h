#pragma once

#include <QFileInfoList>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <memory>

class KWDayNames;

// What one camera-list task of a date hands back to the player controller.
struct CamerasForDateResult
{
    QHash<int, QString> camera_names;
    QFileInfoList video_files;
    QFileInfoList alarm_files;
    QFileInfoList tag_files;
    QFileInfoList audio_files;
    QFileInfoList preview_files;
    QStringList cameras;   // the names, by camera number
    QString error;         // French text for the user; empty on success
    QString day_folder;    // the day folder read
    bool index_unsaved = false; // the lists come from an index that could not be saved
    // The day's names grouped by camera, read with the lists off the GUI
    // thread: what the seeks and camera changes search.
    std::shared_ptr<const KWDayNames> names;
    // The tags of each tag file, in tag_files' order (deciphered here).
    QList<QList<QJsonObject>> tag_objects;
    // Looked at here for the recording folder `root`: whether each alarm
    // picture, in the list's order, lies in it once links are resolved, and
    // the timeline's maps of the previews that do, by camera.
    QString root;
    QList<bool> alarms_inside;
    QHash<int, QVariantList> preview_maps;
};
