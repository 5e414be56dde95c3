// integrity_day: the integrity check of a day of OSTREL_BENCH_FILES files
// (default 1440, one a minute) holding OSTREL_BENCH_MB megabytes in all
// (default 2048), against sha256sum over the same files. The files are in
// the page cache for both sides.
#include "ExportBench.h"
#include "app/Digest.h"
#include "app/Encrypt.h"
#include "export/IntegrityCheck.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const char *name = "integrity_day";
    const int files = export_bench::env_int("OSTREL_BENCH_FILES", 1440);
    const qint64 total = qint64(export_bench::env_int("OSTREL_BENCH_MB", 2048)) * 1024 * 1024;
    // The division drops the remainder: 2048 MiB over 1440 files gives 1,491,308 bytes each and
    // leaves out 128 bytes.
    const qint64 each = total / files;

    QTemporaryDir tmp;
    const QString day = tmp.filePath("ostrel_bench/2024-05-01");
    QByteArray block(int(qMin<qint64>(each, 4 << 20)), '\0');
    // The fixed seed produces the same content on every run of the benchmark.
    QRandomGenerator rng(20240501);
    for (char &c : block)
        c = char(rng.bounded(256));
    QStringList paths;
    QJsonArray entries;
    for (int i = 0; i < files; ++i) {
        const QString hour = QStringLiteral("%1").arg(i / 60, 2, 10, QLatin1Char('0')) + QStringLiteral("0000");
        // File 75 lands in hour folder 010000; 75 % 60 * 100 = 1500 completes the name as
        // 1_20240501_011500.kwvideo.
        const QString rel = hour + QStringLiteral("/1_20240501_%1%2.kwvideo").arg(hour.left(2)).arg(i % 60 * 100, 4, 10, QLatin1Char('0'));
        const QString path = day + QLatin1Char('/') + rel;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        block[0] = char(i); // every file differs
        block[1] = char(i >> 8);
        // The block is at most 4 MiB, so larger files repeat it and the last write is cut to what
        // is left.
        for (qint64 left = each; left > 0; left -= block.size())
            f.write(block.constData(), qMin<qint64>(left, block.size()));
        // Closing flushes the buffered bytes; the digest below reads the file by its path and
        // would otherwise miss them.
        f.close();
        QJsonObject o;
        o["file"] = QFileInfo(path).fileName();
        o["absolutepath"] = path;
        o["path"] = rel;
        o["sha256"] = Digest::hexFile(path);
        entries.append(o);
        paths << path;
    }
    if (Encrypt().encrypt_to_file(QJsonDocument(entries).toJson(QJsonDocument::Compact), day + "/hash.json") < 0)
        return 1;

    bool verdict = false;
    return export_bench::compare(
        name, [] { return true; },
        [&] {
            IntegrityCheck check(day);
            // Connected before the start so that no signal is missed, and directly because wait()
            // leaves this thread without an event loop to deliver a queued one.
            QObject::connect(&check, &IntegrityCheck::end_check, &check, [&](bool ok) { verdict = ok; },
                             Qt::DirectConnection);
            check.start();
            check.wait();
            return verdict;
        },
        [&] { return export_bench::run("sha256sum", paths); });
}
