/*
 * Works out, off the GUI thread, which minutes of a day were recorded, and hands the result to the
 * widgets in a separate step. run optionally loads the day first, parses the file names, then
 * fills one set of cells per hour range plus the cells of the whole day. It writes only to the
 * thread's own members and the shared day load; apply copies the cells into the rows and the
 * slider, and is to be called after run has ended. A cancel flag is checked between steps, and a
 * cancelled run delivers nothing through apply.
 */
#include "player/KWTimelinethread.h"

#include "app/FileInfoCopies.h"
#include "app/Log.h"
#include "player/KWDayNames.h"
#include "recordings/KWSeekFile.h"
#include "recordings/KWTag.h"
#include "recordings/RecordingFileAccess.h"
#include "recordings/RecordingName.h"

#include <QDateTime>
#include <QFileInfo>

KWTimelinethread::KWTimelinethread() = default;

KWTimelinethread::KWTimelinethread(QHash<QString, KWTimeline *> *timelines, QStringList hour_ranges,
                                   KWSlidertimeline *slider, int camera_id, QFileInfoList video_files,
                                   QFileInfoList audio_files, QList<KWTag *> tags)
    : m_timelines(timelines), m_hour_ranges(std::move(hour_ranges)), m_slider(slider), m_camera_id(camera_id),
      m_video_files(FileInfoCopies::own(video_files)), m_audio_files(FileInfoCopies::own(audio_files)),
      m_tags(std::move(tags))
{
    // The files are the window's lists, read on the GUI thread meanwhile:
    // the run reads copies of its own, made here.
    // The rows present now, read here on the GUI thread: the run never
    // looks into the window's hash, which the window may change or drop.
    if (m_timelines) {
        for (auto it = m_timelines->cbegin(); it != m_timelines->cend(); ++it)
            m_row_ranges.insert(it.key());
    }
}

// The file lists start empty here, since run takes them from the load once the loader has filled
// it. The tags passed in are kept unless the load has read its own.
KWTimelinethread::KWTimelinethread(QHash<QString, KWTimeline *> *timelines, QStringList hour_ranges,
                                   KWSlidertimeline *slider, int camera_id, std::shared_ptr<KWDayLoad> load,
                                   KWDayLoader loader, QList<KWTag *> tags)
    : KWTimelinethread(timelines, std::move(hour_ranges), slider, camera_id, QFileInfoList(), QFileInfoList(),
                       std::move(tags))
{
    m_load = std::move(load);
    m_loader = std::move(loader);
}

// The load owns its tags. The thread and the rows hold plain pointers to them, so the load has to
// outlive every such use; the thread holds its share through m_load.
KWDayLoad::~KWDayLoad()
{
    qDeleteAll(tags);
}

KWTimelinethread::~KWTimelinethread()
{
    // run works on this object's members, so it has to be over before they are destroyed. The
    // cancel comes first to keep the wait short.
    cancel();
    wait();
}

// Files whose names do not parse keep their place as unnamed entries. fill_timeline compares each
// file with the entry after it, so an unnamed one in between prevents a gap from being measured
// across it.
QList<KWTimelinethread::Entry> KWTimelinethread::parse_names(const QFileInfoList &files)
{
    QList<Entry> entries;
    entries.reserve(files.size());
    for (const QFileInfo &file : files) {
        Entry e;
        e.path = file.filePath();
        const RecordingName name = RecordingName::parse(file.fileName());
        if (name.valid) {
            e.named = true;
            e.camera = name.camera_id;
            e.start = name.time;
        }
        entries.append(e);
    }
    return entries;
}

void KWTimelinethread::run()
{
    if (m_load && m_loader) {
        // The loader may take long, so the cancel flag is read again before its results are used.
        m_loader(*m_load);
        if (m_cancel.load())
            return;
        m_video_files = m_load->fill_files;
        m_audio_files = m_load->audios;
        if (m_load->read_tags)
            m_tags = m_load->tags;
        // No camera chosen yet: the first one the day names.
        if (m_camera_id == -1 && !m_load->camera_names.isEmpty())
            m_camera_id = m_load->camera_names.cbegin().key();
        // The engine takes the absolute path of each of the camera's files
        // when it opens one of them at the fill's end: read here, it is kept
        // by the file entries the day's lists share, off the GUI thread.
        if (m_load->names && m_camera_id != -1) {
            for (const QFileInfo &f : m_load->names->recorded_order(QString::number(m_camera_id), false))
                (void)f.absoluteFilePath();
        }
        // The day's rows are built from what was read, after the run:
        // every hour is drawn.
        m_row_ranges = QSet<QString>(m_hour_ranges.cbegin(), m_hour_ranges.cend());
    }
    const QList<Entry> video = parse_names(m_video_files);
    const QList<Entry> audio = parse_names(m_audio_files);
    m_hour_cells.clear();
    m_hour_camera.clear();
    m_day_cells.fill(0);
    for (const QString &range : std::as_const(m_hour_ranges)) {
        if (m_cancel.load())
            return;
        KWTimeline::Cells cells{};
        // The row takes the camera known when its hour starts.
        m_hour_camera.append(m_camera_id);
        // A range without a row still gets a set of empty cells below, which keeps m_hour_cells
        // and m_hour_camera in step with m_hour_ranges. apply depends on these equal indexes.
        if (m_row_ranges.contains(range)) {
            if (!video.isEmpty())
                fill_timeline(range, cells, video);
            if (!audio.isEmpty())
                fill_timeline(range, cells, audio);
        }
        m_hour_cells.append(cells);
    }
    if (m_cancel.load())
        return;
    emit finished();
    quit();
}

// Marks the files that start in the given hour. A file name gives only a start, so the length is
// estimated as m_minute_diff, where -1 means not known yet. The estimate and the chosen camera are
// members, so they carry over from file to file, from video to audio and from hour to hour.
void KWTimelinethread::fill_timeline(const QString &range, KWTimeline::Cells &cells, const QList<Entry> &files)
{
    // The range rule with its bounds read once per hour, not once per file.
    QTime range_start, range_end;
    const bool bounded = KWTimeline::range_bounds(range, &range_start, &range_end);
    auto in_range = [&](const QTime &t) {
        if (!bounded || !t.isValid())
            return false;
        return (range_start <= t && range_end.isValid() && t < range_end)
               || (range_start.hour() == 23 && range_start <= t);
    };
    for (int k = 0; k < files.size(); ++k) {
        if (m_cancel.load())
            return;
        const Entry &f = files.at(k);
        if (!f.named)
            continue;
        // With no camera chosen, the first named file decides, and files of other cameras are
        // skipped from then on.
        if (m_camera_id == -1)
            m_camera_id = f.camera;
        if (f.camera != m_camera_id)
            continue;
        const QTime s = f.start;
        if (k + 1 < files.size() && files.at(k + 1).named && files.at(k + 1).start.isValid() && s.isValid()) {
            // The gap to the next start serves as the file's length. Starts at 08:00:00 and
            // 08:05:00 give 5, and a later gap of 3 minutes lowers the estimate to 3. Gaps of ten
            // minutes or more do not count, nor do negative ones, as when the next file starts
            // after midnight.
            const int g = s.msecsTo(files.at(k + 1).start);
            if (g >= 120000 && g < 600000) {
                const int m = g / 60000;
                if (m_minute_diff == -1 || m < m_minute_diff)
                    m_minute_diff = m;
            }
        }
        // No usable gap so far, so the length is read from the index file beside the recording:
        // its last time minus the file's start. This costs a file read, and it stops as soon as
        // one estimate exists.
        if (m_minute_diff == -1) {
            log(QStringLiteral("[INFO] VTimeline thread :: get minute diff :: filepath :: ") + f.path);
            QString seek = f.path;
            KWFrame last;
            if (seek.contains(QLatin1String(".kwvideo")))
                last = seek_last_frame(seek.replace(QLatin1String(".kwvideo"), QLatin1String(".kwseek")));
            else if (seek.contains(QLatin1String(".kwaudio")))
                last = seek_last_frame(seek.replace(QLatin1String(".kwaudio"), QLatin1String(".kwaudioseek")));
            log(QStringLiteral("[INFO] VTimeline thread :: frame_timestamp ") + last.timestamp());
            // The index time may come with or without milliseconds, so both forms are tried. An
            // empty frame fails both and leaves the estimate unknown.
            QDateTime lt = QDateTime::fromString(last.timestamp(), QStringLiteral("yyyyMMddHHmmss"));
            if (!lt.isValid())
                lt = QDateTime::fromString(last.timestamp(), QStringLiteral("yyyyMMddHHmmsszzz"));
            const QTime l = lt.time();
            if (l.isValid() && s.isValid()) {
                const int d = s.msecsTo(l);
                if (d > 0) {
                    // A start at 08:00:00 with a last index time of 08:04:30 gives 4.5 minutes,
                    // which is cut to 4 when the cells are filled. Less than a minute counts as 1,
                    // so that a short recording still shows.
                    const double j = d / 1000.0 / 60.0;
                    if (j > 1 && j < 10) {
                        if (m_minute_diff == -1 || j < m_minute_diff)
                            m_minute_diff = j;
                    } else if (j < 1 && m_minute_diff == -1) {
                        m_minute_diff = 1;
                    }
                }
            }
        }
        const int n = int(m_minute_diff);
        // With a start at 08:57 and n = 5, the row gets cells 57 to 59 and stops at the hour's
        // end, while the day cells run on from 537 to 541.
        if (n > 0 && in_range(s)) {
            for (int i = s.minute(); i < qMin(s.minute() + n, KWTimeline::kMinutes); ++i)
                cells[i] = 1;
            const int day = s.hour() * 60 + s.minute();
            for (int i = day; i < qMin(day + n, KWSlidertimeline::kMinutes); ++i)
                m_day_cells[i] = 1;
        }
    }
}

// Returns the time of the index's last non-empty line as a frame, or a frame without a time if the
// file cannot be read, is empty or ends in a line with no valid time. On the way it also gathers
// the distinct stream ids that contain "video" into m_stream_ids.
KWFrame KWTimelinethread::seek_last_frame(const QString &seek_path)
{
    KWFrame frame;
    QByteArray data;
    if (!RecordingFileAccess::readBounded(seek_path, RecordingFileAccess::kMaxIndexBytes, &data,
                                          "KWTimelinethread :: seek last frame")) {
        log(QStringLiteral("[WARN] KWTimelinethread :: seek last frame :: Error Opening Seek File ") + seek_path);
        return frame;
    }
    if (data.isEmpty()) {
        log("[WARN] KWTimelinethread :: seek last frame :: read return value  :: 0");
        log("[WARN] KWTimelinethread :: seek last frame :: buffer check       :: 1");
        log("[WARN] KWTimelinethread :: seek last frame :: return empty frame");
        return frame;
    }
    QByteArrayView last;
    qsizetype from = 0;
    while (from < data.size()) {
        // The last line may lack its line break; it then runs to the end of the data.
        qsizetype end = data.indexOf('\n', from);
        if (end < 0)
            end = data.size();
        const QByteArrayView line = QByteArrayView(data).sliced(from, end - from).trimmed();
        from = end + 1;
        if (line.isEmpty())
            continue;
        last = line;
        const qsizetype c1 = line.indexOf(':');
        if (c1 < 0)
            continue;
        // c2 is counted from just after the first colon, so it is also the field's length. In
        // "T:video1:9" c1 is 1, c2 is 6 and the field is "video1".
        qsizetype c2 = line.sliced(c1 + 1).indexOf(':');
        const QByteArrayView field = c2 < 0 ? line.sliced(c1 + 1) : line.sliced(c1 + 1, c2);
        if (field.contains(QByteArrayView("video"))) {
            const QString id = QString::fromLatin1(field);
            if (!m_stream_ids.contains(id))
                m_stream_ids.append(id);
        }
    }
    const qsizetype c = last.indexOf(':');
    const QByteArrayView time = c < 0 ? last : last.sliced(0, c);
    // Earlier lines are not tried when the last one has no valid time.
    if (time.isEmpty() || !KWSeekFile::is_valid_time(time))
        return frame;
    frame.set_timestamp(QString::fromLatin1(time));
    frame.set_media_kind(seek_path.contains(QLatin1String(".kwaudio")) ? QStringLiteral("audio") : QStringLiteral("video"));
    frame.set_file_path(seek_path);
    return frame;
}

// Touches widgets, so it belongs on the GUI thread, after run has finished writing the cells. The
// window's hash is read here, so it must still exist.
void KWTimelinethread::apply() const
{
    if (m_cancel.load())
        return;
    for (int i = 0; i < m_hour_ranges.size() && i < m_hour_cells.size(); ++i) {
        // Rows are looked up afresh by their range, so one that is gone by now is skipped.
        KWTimeline *row = m_timelines ? m_timelines->value(m_hour_ranges.at(i)) : nullptr;
        if (!row)
            continue;
        row->clear_all_minutes();
        // Each row gets the camera recorded for its hour, which is -1 for hours handled before a
        // camera was known; no tag matches unless its camera id is also "-1".
        row->check_and_add_tags(m_tags, m_hour_camera.at(i));
        row->set_camera_id(m_hour_camera.at(i));
        row->set_cells(m_hour_cells.at(i));
        row->update();
    }
    if (m_slider) {
        for (int i = 0; i < KWSlidertimeline::kMinutes; ++i) {
            // Minutes are only added to the slider, so marks it already has stay until someone
            // clears them.
            if (m_day_cells[i])
                m_slider->set_minutes(i, 1);
        }
        m_slider->update();
    }
}
