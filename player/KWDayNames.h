#pragma once

#include "recordings/RecordingName.h"

#include <QFileInfo>
#include <QFileInfoList>
#include <QHash>
#include <QList>
#include <QString>

// A day's recording names read once, grouped by camera: what a timeline
// click or a seek searches and the engine chains through. Made off the GUI
// thread (the widget player's fill, the QML player's camera-list task) from
// the lists then handed to the controller, so that the GUI thread neither
// reads the day's names nor sorts them: a site's day is 46,080 of them. It answers only for
// the very lists it was read from (`reads`).
class KWDayNames
{
public:
    struct Entry
    {
        QFileInfo file;
        RecordingName name;
        bool audio = false;   // from the sound list, not the video list
    };

    KWDayNames() = default;
    KWDayNames(const QFileInfoList &videos, const QFileInfoList &audios);

    // True when `videos` and `audios` are the lists read here (the same
    // shared data, not merely equal names): a list set since is read again.
    bool reads(const QFileInfoList &videos, const QFileInfoList &audios) const;

    // The camera of the first recording named, videos then sounds; -1 for none.
    int first_camera() const { return m_first_camera; }
    // The camera's videos then sounds in the lists' order; camera -1 holds
    // the names that give no camera number.
    QList<Entry> media_of(int camera_id) const { return m_media.value(camera_id); }
    // The camera's files (camera as named) in the order they were recorded,
    // sounds or videos: the list the engine chains through.
    QList<QFileInfo> recorded_order(const QString &camera, bool audio) const
    {
        return (audio ? m_audio_order : m_video_order).value(camera);
    }
    // The camera's (as named) first video in the list's order whose minute,
    // `span_s` seconds from its clock reading, holds that second of the day
    // on that date; empty for none. An alarm's or a tag's recording.
    QFileInfo video_at(const QString &camera, const QDate &date, int second_of_day, int span_s) const;

private:
    QFileInfoList m_videos, m_audios;   // held: their data identifies them
    int m_first_camera = -1;
    QHash<int, QList<Entry>> m_media;
    QHash<QString, QList<QFileInfo>> m_video_order, m_audio_order;
};
