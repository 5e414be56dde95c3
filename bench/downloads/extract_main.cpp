// extract_archive: a recording archive (OSTREL_BENCH_FILES minute files of
// 4 MiB, default 128, in day and hour folders, tar) unpacked by the
// extractor as a downloaded archive is (entries checked, every file hashed
// while written and synced before it takes its name, archive kept for the
// next run) against
//   bsdtar -xf archive -C folder
// which only unpacks: the line after the figure says so. The target holds on
// two cores (taskset -c 0,1), where the hashing shares them with the rest.
#include "DownloadBench.h"
#include "downloads/ArchiveExtractor.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const char *name = "extract_archive";
    const int files = download_bench::env_int("OSTREL_BENCH_FILES", 128);
    QTemporaryDir tmp(QDir::tempPath() + "/bench_extract_XXXXXX");
    const QString staging = tmp.filePath("staging");
    QByteArray block(4 * 1024 * 1024, '\0');
    for (int f = 0; f < files; ++f) {
        const QString folder = QStringLiteral("%1/ostrel_bench/2024-01-05/%2").arg(staging).arg(f / 60 * 10000 + 100000);
        QDir().mkpath(folder);
        for (int i = 0; i < block.size(); i += 97)
            block[i] = char((f * 13 + i) & 0xff);
        QFile out(QStringLiteral("%1/1_20240105_%2.kwvideo").arg(folder).arg(f, 6, 10, QLatin1Char('0')));
        if (!out.open(QIODevice::WriteOnly) || out.write(block) != block.size())
            return std::fprintf(stderr, "%s: cannot write the input\n", name), 1;
    }
    const QString archive = tmp.filePath("archive.kwtar");
    if (!download_bench::run("bsdtar", {"-cf", archive, "-C", staging, "ostrel_bench"}))
        return std::fprintf(stderr, "%s: bsdtar is needed (libarchive-tools)\n", name), 1;
    const QString ours = tmp.filePath("ours");
    const QString base = tmp.filePath("base");
    const int status = download_bench::compare(
        name,
        [&] {
            QDir(ours).removeRecursively();
            QDir(base).removeRecursively();
            return QDir().mkpath(ours) && QDir().mkpath(base);
        },
        [&] {
            ArchiveExtractor extractor(archive, ours);
            extractor.setRemoveArchive(false);
            extractor.setHashFiles(true);
            int hashed = 0;
            bool ok = false;
            QObject::connect(&extractor, &ArchiveExtractor::fileHashed, [&] { ++hashed; });
            QObject::connect(&extractor, &ArchiveExtractor::extractionFinished, [&](bool success) { ok = success; });
            extractor.startExtraction();
            return ok && hashed == files;
        },
        [&] { return download_bench::run("bsdtar", {"-xf", archive, "-C", base}); });
    if (status == 0) {
        std::printf("NOTE %s: ours checks every entry, hashes every file it writes (SHA-256) and puts each "
                    "on disk (fdatasync) before it takes its name, the folders written into synced once at the end; "
                    "the baseline (bsdtar -xf) only unpacks, it hashes and syncs nothing\n",
                    name);
        std::fflush(stdout);
    }
    return status;
}
