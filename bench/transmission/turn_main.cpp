// transmission_turn: a 12 MP phone photo whose Exif turns it (orientation
// 6), sent with the default profile: from its file to the upright JPEG that
// goes to the server. Ours (KW_RecordImport::picture_jpeg: the file read
// once, checked whole by the decode that makes the picture) against the road
// it replaced, from the same parts (the file read and decoded at an eighth
// to check it, then read and decoded by Qt's reader, then the same upright
// encoder). Median of OSTREL_BENCH_RUNS (6) each, in turn:
//   OSTREL_BENCH_RUNS=6 taskset -c 0,1 build/bin/bench_transmission_turn
// - "BENCH transmission_turn_ms <ours ms> <former ms> <ratio>".
#include "../export_engines/ExportBench.h"
#include "../../tests/transmission/TaggedJpeg.h"
#include "transmission/KW_RecordImport.h"
#include "transmission/UprightJpeg.h"
#include "transmission/WholeJpeg.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImageReader>
#include <QTemporaryDir>

#include <vector>

namespace {

QByteArray former_road(const QString &path)
{
    QImageReader reader(path);
    reader.setAutoTransform(false);
    const QImageIOHandler::Transformations turn = reader.transformation();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !WholeJpeg::damage(file.readAll()).isEmpty())
        return QByteArray();
    return UprightJpeg::encode(reader.read(), turn);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString photo = dir.filePath("IMG_0001.jpg");
    if (!make_tagged_jpeg(photo, 6, QSize(4000, 3000)))
        return 1;
    std::vector<double> ours, former, ratios;
    for (int run = 0; run < export_bench::env_int("OSTREL_BENCH_RUNS", 6); ++run) {
        // Every other run measures the former road first: the first of two
        // finds the file and the allocator colder.
        QByteArray a, b;
        double ours_ms = 0, former_ms = 0;
        QElapsedTimer timer;
        const auto measure_ours = [&] {
            timer.start();
            a = KW_RecordImport::picture_jpeg(photo);
            ours_ms = timer.nsecsElapsed() / 1e6;
        };
        const auto measure_former = [&] {
            timer.start();
            b = former_road(photo);
            former_ms = timer.nsecsElapsed() / 1e6;
        };
        if (run % 2 == 0) {
            measure_ours();
            measure_former();
        } else {
            measure_former();
            measure_ours();
        }
        if (a.isEmpty() || b.isEmpty())
            return 1;
        ours.push_back(ours_ms);
        former.push_back(former_ms);
        ratios.push_back(ours_ms / former_ms);
        std::fprintf(stderr, "transmission_turn: run %d: ours %.1f ms, former road %.1f ms\n", run + 1, ours_ms,
                     former_ms);
    }
    std::printf("BENCH transmission_turn_ms %.1f %.1f %.3f\n", export_bench::median(ours), export_bench::median(former),
                export_bench::median(ratios));
    std::fflush(stdout);
    return 0;
}
