#pragma once

#include "player/KWSlidertimeline.h"
#include "player/KWTimeline.h"
#include "recordings/KWFrame.h"

#include <QFileInfoList>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

class KWDayNames;
class KWTag;

// A day read on the fill's own thread, before the fill: its camera names,
// its five lists (from the day index; a stale index leaves them empty and
// names the digest it did not match) and its tags. The window adopts it
// once the fill has ended; tags not taken go with the load.
struct KWDayLoad
{
    QString folder;
    bool read_cameras = false;     // the camera names, and the day's "index.kwnfo"
    bool read_tags = false;
    QThread *owner_thread = nullptr;  // where the tags read are handed to
    // Set when the fill is cancelled: the reading ends at its next file.
    std::atomic<bool> stop{false};

    QHash<int, QString> camera_names;
    QFileInfoList videos, alarms, tag_files, audios, previews;
    QFileInfoList fill_files;      // what the rows are drawn from
    QList<KWTag *> tags;
    QString stale_digest;
    // The lists come from the day's index kept in memory: it could not be saved.
    bool index_unsaved = false;
    // The names of `videos` and `audios`, read here rather than on the GUI thread.
    std::shared_ptr<const KWDayNames> names;

    KWDayLoad() = default;
    KWDayLoad(const KWDayLoad &) = delete;
    KWDayLoad &operator=(const KWDayLoad &) = delete;
    ~KWDayLoad();
};
using KWDayLoader = std::function<void(KWDayLoad &)>;

// Fills the 24 hour timelines and the day slider of one camera from a day's
// recording files, off the GUI thread. The files' names give their starts;
// the length of one file (the segment length) comes from the gap to the
// next file or, failing that, from the last frame of the file's seek index.
// The thread only computes: the minute cells, the camera of each hour and
// the stream ids met are kept here, and apply() writes them into the
// widgets on the GUI thread once finished() has arrived, so painting never
// races the fill.
class KWTimelinethread : public QThread
{
    Q_OBJECT
public:
    KWTimelinethread();
    KWTimelinethread(QHash<QString, KWTimeline *> *timelines, QStringList hour_ranges, KWSlidertimeline *slider,
                     int camera_id, QFileInfoList video_files, QFileInfoList audio_files, QList<KWTag *> tags);
    // A fill that first reads the day with `loader` on its own thread and
    // draws every hour from what it read.
    KWTimelinethread(QHash<QString, KWTimeline *> *timelines, QStringList hour_ranges, KWSlidertimeline *slider,
                     int camera_id, std::shared_ptr<KWDayLoad> load, KWDayLoader loader, QList<KWTag *> tags);
    ~KWTimelinethread() override;

    // The day read, once finished() has arrived; null for a fill of given files.
    KWDayLoad *day_load() const { return m_load.get(); }

    QStringList stream_ids() const { return m_stream_ids; }
    double minute_diff() const { return m_minute_diff; }
    int camera_id() const { return m_camera_id; }

    // Asks a running fill to stop at its next file; a stopped fill applies
    // nothing and does not announce its end.
    void cancel()
    {
        m_cancel.store(true);
        if (m_load)
            m_load->stop.store(true);
    }
    bool is_cancelled() const { return m_cancel.load(); }

    // GUI thread, after finished(): per hour, in order, clears the row,
    // gives it the camera's tags of its hour and the camera, sets its cells
    // and asks for a repaint; then the slider's cells and a repaint.
    void apply() const;

    // The last frame of a seek index (time, media kind, path), empty when the
    // file cannot be read or its last line holds no frame time. Collects the
    // video stream ids of the lines read.
    KWFrame seek_last_frame(const QString &seek_path);

signals:
    void finished();

protected:
    void run() override;

private:
    struct Entry
    {
        QString path;
        int camera = 0;
        QTime start;
        bool named = false;   // three "_" parts
    };
    static QList<Entry> parse_names(const QFileInfoList &files);
    void fill_timeline(const QString &range, KWTimeline::Cells &cells, const QList<Entry> &files);

    QHash<QString, KWTimeline *> *m_timelines = nullptr;
    QStringList m_hour_ranges;
    QSet<QString> m_row_ranges;
    QPointer<KWSlidertimeline> m_slider;
    int m_camera_id = -1;
    QFileInfoList m_video_files;
    QFileInfoList m_audio_files;
    QList<KWTag *> m_tags;
    double m_minute_diff = -1;
    QStringList m_stream_ids;
    std::atomic<bool> m_cancel{false};
    std::shared_ptr<KWDayLoad> m_load;
    KWDayLoader m_loader;

    // Results, written by run() and read by apply() after the end.
    QList<KWTimeline::Cells> m_hour_cells;
    QList<int> m_hour_camera;
    KWSlidertimeline::Cells m_day_cells{};
};
