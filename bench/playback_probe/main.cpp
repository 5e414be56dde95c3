// playback_probe <day folder> <camera id>
// Opens a day folder through the playback engine, plays the camera's first
// video stream to the end as fast as it decodes, and prints
//   frames <n> keyframes <k> first <time> last <time>
#include "recordings/KWIndexManager.h"
#include "recordings/KWStreamReadAndControl.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: playback_probe <day folder> <camera id>\n");
        return 2;
    }
    const QString day = args.at(1);
    const QString camera = args.at(2) + "_";

    QFileInfoList videos, alarms, tags, audios, previews, infos;
    KWIndexManager().parse_informations_with_multiple_directory(day, &videos, &alarms, &tags, &audios, &previews, &infos);
    QList<QFileInfo> camVideos;
    for (const QFileInfo &v : videos)
        if (v.fileName().startsWith(camera))
            camVideos << v;
    // Hour folders come in name order and files in name order inside them,
    // so the list is already in time order.
    if (camVideos.isEmpty()) {
        std::fprintf(stderr, "playback_probe: no recording of camera %s in %s\n", qPrintable(args.at(2)), qPrintable(day));
        return 1;
    }

    KWStreamReadAndControl engine;
    qint64 frames = 0, keyframes = 0;
    QString first, last;
    QObject::connect(&engine, &KWStreamReadAndControl::set_display_frame, &engine,
                     [&](uint8_t *, int, int, int, QString ts, QString, bool, int, double, bool key) {
                         ++frames;
                         keyframes += key ? 1 : 0;
                         if (first.isEmpty())
                             first = ts;
                         last = ts;
                     },
                     Qt::DirectConnection);
    const QString firstSeek = camVideos.first().absoluteFilePath().replace(".kwvideo", ".kwseek");
    if (!engine.init_displayer_for_stream(QFileInfo(firstSeek), "1", camVideos)) {
        std::fprintf(stderr, "playback_probe: cannot open %s\n", qPrintable(firstSeek));
        return 1;
    }
    engine.change_rate(1);
    engine.toggle_pause(); // ticks are driven below, as fast as they decode
    while (!engine.at_end()) {
        engine.read_and_display_next_frame(false);
        QCoreApplication::processEvents();
    }
    std::printf("frames %lld keyframes %lld first %s last %s\n", static_cast<long long>(frames),
                static_cast<long long>(keyframes), qPrintable(first), qPrintable(last));
    return 0;
}
