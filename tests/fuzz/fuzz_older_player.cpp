// libFuzzer target for what the older player reads from recordings on
// removable drives. The first byte says what the rest is:
//   0, 1  a minute: its seek file's text, "\n--\n", its data file; opened
//         by the player's decoder (asking stream "1", or none for 1) and
//         stepped forwards, backwards, to key pictures, to an index and to
//         a time, as the display does
//   2     the names of a camera's files for a day, one a line, the last
//         one's seek file being the text after "\n--\n": the day's
//         timelines filled from them
#include "FuzzSupport.h"

#include "player/Ff_init.h"
#include "player/KWTimeline.h"
#include "player/KWTimelinethread.h"

extern "C" {
#include <libavutil/log.h>
}


namespace {

QPair<QByteArray, QByteArray> split(const QByteArray &content)
{
    const qsizetype cut = content.indexOf("\n--\n");
    if (cut < 0)
        return {content, QByteArray()};
    return {content.left(cut + 1), content.mid(cut + 4)};
}

void minute(const QByteArray &content, const QString &stream)
{
    const auto [seek, video] = split(content);
    const QString day = fuzz::scratch() + QStringLiteral("/2026-12-01/10");
    QDir().mkpath(day);
    fuzz::write_file(QStringLiteral("2026-12-01/10/3_1_20261201100000.kwseek"), seek);
    const QString path = fuzz::write_file(QStringLiteral("2026-12-01/10/3_1_20261201100000.kwvideo"), video);

    Ff_init decoder;
    decoder.set_filename(path);
    decoder.load_camera_names(fuzz::scratch() + QStringLiteral("/2026-12-01"));
    if (decoder.init_displayer(stream)) {
        for (int i = 0; i < 3; ++i)
            decoder.displayNextFrame();
        (void)decoder.get_rgb_frame();
        (void)decoder.rgb_image();
        decoder.displayPreviousFrame();
        decoder.displayPreviousKeyFrame();
        const int count = decoder.frame_count();
        decoder.setindex(count > 0 ? int(uint(video.size()) % uint(count)) : 0);
        decoder.displayNextFrame();
        decoder.setindex(count);
        decoder.displayNextFrame();
        decoder.settimestamp(QStringLiteral("20261201100001"));
        decoder.displayPreviousFrame();
    }
    decoder.closeAll();
    fuzz::settle();
}

// The fill runs on this thread, its rows made once for the whole run.
class Fill : public KWTimelinethread
{
public:
    using KWTimelinethread::KWTimelinethread;
    void now() { run(); }
};

void timelines(const QByteArray &content)
{
    static QHash<QString, KWTimeline *> rows;
    static QStringList ranges;
    if (ranges.isEmpty()) {
        for (int h = 0; h < 24; ++h) {
            const QString range = QStringLiteral("%1:00:00 - %2:00:00")
                                      .arg(h, 2, 10, QLatin1Char('0'))
                                      .arg((h + 1) % 24, 2, 10, QLatin1Char('0'));
            ranges << range;
            rows.insert(range, new KWTimeline(range));
        }
    }
    const auto [names, seek] = split(content);
    QDir().mkpath(fuzz::scratch());
    QFileInfoList videos, audios;
    int count = 0;
    for (const QByteArray &line : names.split('\n')) {
        const QString name = QString::fromUtf8(line).remove(QLatin1Char('/'));
        if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || ++count > 64)
            continue;
        const QString path = fuzz::scratch() + QLatin1Char('/') + name;
        (name.contains(QLatin1String(".kwaudio")) ? audios : videos) << QFileInfo(path);
    }
    if (!videos.isEmpty()) {
        // Its name may be one no file system takes: then there is no seek file.
        QString last = videos.last().filePath();
        QFile file(last.replace(QLatin1String(".kwvideo"), QLatin1String(".kwseek")));
        if (last.contains(QLatin1String(".kwseek")) && file.open(QIODevice::WriteOnly))
            file.write(seek);
    }
    Fill fill(&rows, ranges, nullptr, -1, videos, audios, {});
    fill.now();
    fill.apply();
    (void)fill.seek_last_frame(fuzz::write_file(QStringLiteral("direct.kwseek"), seek));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Damaged pictures are the point here: the decoder's complaints are not.
    static const bool quiet = (av_log_set_level(AV_LOG_QUIET), true);
    (void)quiet;
    const fuzz::Input in = fuzz::input(data, size, 3);
    if (in.empty)
        return 0;
    switch (in.kind) {
    case 0:
        minute(in.content, QStringLiteral("1"));
        break;
    case 1:
        minute(in.content, QString());
        break;
    case 2:
        timelines(in.content);
        break;
    }
    return 0;
}
