#include "player/KWDayNames.h"

namespace {

bool same_list(const QFileInfoList &a, const QFileInfoList &b)
{
    return a.size() == b.size() && (a.isEmpty() || a.constData() == b.constData());
}

} // namespace

KWDayNames::KWDayNames(const QFileInfoList &videos, const QFileInfoList &audios)
    : m_videos(videos), m_audios(audios)
{
    bool first = true;
    auto read = [&](const QFileInfoList &files, QHash<QString, QList<QFileInfo>> &order, bool audio) {
        for (const QFileInfo &f : files) {
            Entry e{f, RecordingName::parse(f.fileName()), audio};
            if (first && e.name.valid) {
                m_first_camera = e.name.camera_id;
                first = false;
            }
            order[e.name.camera].append(f);
            m_media[e.name.camera_id].append(std::move(e));
        }
    };
    read(m_videos, m_video_order, false);
    read(m_audios, m_audio_order, true);
    for (QList<QFileInfo> &files : m_video_order)
        RecordingName::sort_files(files);
    for (QList<QFileInfo> &files : m_audio_order)
        RecordingName::sort_files(files);
}

bool KWDayNames::reads(const QFileInfoList &videos, const QFileInfoList &audios) const
{
    return same_list(m_videos, videos) && same_list(m_audios, audios);
}

QFileInfo KWDayNames::video_at(const QString &camera, const QDate &date, int second_of_day, int span_s) const
{
    if (second_of_day < 0 || !date.isValid())
        return {};
    // A recording's name is valid only with a camera number: a camera text
    // that is none names no recording.
    bool ok = false;
    const int id = camera.toInt(&ok);
    if (!ok || id < 0)
        return {};
    for (const Entry &e : m_media.value(id)) {
        if (e.audio || !e.name.valid || e.name.camera != camera || e.name.date != date)
            continue;
        // Seconds of the day, not clock times: a file's end past midnight
        // does not wrap to before its start.
        const int start = e.name.time.msecsSinceStartOfDay() / 1000;
        if (start <= second_of_day && second_of_day < start + span_s)
            return e.file;
    }
    return {};
}
