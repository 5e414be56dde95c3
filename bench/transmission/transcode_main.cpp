// transcode_minute_1080p: a minute of 1080p25 foreign video transcoded by
// KW_Transcode at the HIGH profile into minute pairs, against
//   ffmpeg -i in.mp4 -map 0:v:0 -c:v libx264 -crf 10 -g 25 -s 1920x1080
//          -sws_flags spline -f h264 out.h264
// on the same input. OSTREL_BENCH_FRAMES sets the input length (1500).
#include "../export_engines/ExportBench.h"
#include "transmission/KW_Transcode.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    qputenv("HOME", dir.filePath("home").toUtf8());
    QDir().mkpath(dir.filePath("home"));
    const QString input = dir.filePath("foreign.mp4");
    QByteArray err;
    if (!export_bench::make_1080p_clip(input, export_bench::env_int("OSTREL_BENCH_FRAMES", 1500), {}, &err)) {
        std::fprintf(stderr, "transcode_minute_1080p: no input: %s\n", err.constData());
        return 1;
    }
    int run = 0;
    auto ours = [&] {
        KW_Transcode job;
        job.set_input_file(input);
        job.append_output_folder(QStringLiteral("bench%1/").arg(++run));
        job.set_start_datetime(QStringLiteral("2024-03-15 10:05:00"));
        job.set_quality(QStringLiteral("HIGH"));
        bool ok = false;
        QEventLoop loop;
        QObject::connect(&job, qOverload<const QString &, QWidget *>(&KW_Transcode::finished), &loop, [&] {
            ok = true;
            loop.quit();
        });
        QObject::connect(&job, &KW_Transcode::error, &loop, [&] { loop.quit(); });
        job.start();
        loop.exec();
        job.quit();
        job.wait();
        return ok;
    };
    const QString output = dir.filePath("baseline.h264");
    auto baseline = [&] {
        return export_bench::run("ffmpeg", {"-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-i", input, "-map",
                                            "0:v:0", "-c:v", "libx264", "-crf", "10", "-g", "25", "-s", "1920x1080",
                                            "-sws_flags", "spline", "-f", "h264", output});
    };
    auto prepare = [&] {
        QDir(dir.filePath("home/.DUZivera/KWTRANSMISSION_FILES")).removeRecursively();
        QFile::remove(output);
        return true;
    };
    return export_bench::compare("transcode_minute_1080p", prepare, ours, baseline);
}
