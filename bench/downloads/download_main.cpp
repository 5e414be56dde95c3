// download_1gb: one file of OSTREL_BENCH_MB mebibytes (default 1024) sent over
// loopback with its Content-Digest, fetched by the transfer thread (written
// and hashed in one pass, digest checked) against
//   curl -s -o F URL && sha256sum F
#include "DownloadBench.h"
#include "app/Digest.h"
#include "downloads/KWDownload_thread.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <curl/curl.h>

// Writes the source file and computes its digest in the same loop, then starts a server that
// announces this digest with the file. The comparison alternates between the transfer thread and
// the curl pipeline, both fetching the same URL into separate files. The server has to exist
// first, since its port is part of the URL.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    curl_global_init(CURL_GLOBAL_ALL);
    const char *name = "download_1gb";
    // Widened before multiplying: 2048 * 1024 * 1024 is 2^31, one more than an int can hold.
    const qint64 size = qint64(download_bench::env_int("OSTREL_BENCH_MB", 1024)) * 1024 * 1024;
    QTemporaryDir tmp(QDir::tempPath() + "/bench_download_XXXXXX");
    const QString source = tmp.filePath("source.kwvideo");
    Digest digest;
    {
        // The inner scope closes the file, so its buffered data is written out before anything is
        // served.
        QFile out(source);
        if (!out.open(QIODevice::WriteOnly))
            return std::fprintf(stderr, "%s: cannot write the source\n", name), 1;
        QByteArray block(4 * 1024 * 1024, '\0');
        // Whole blocks are written, so a size of 6 MiB produces two blocks, 8 MiB; the digest
        // covers exactly what was written.
        for (qint64 done = 0; done < size; done += block.size()) {
            for (int i = 0; i < block.size(); i += 64)
                block[i] = char((done / 4096 + i) & 0xff);
            out.write(block);
            digest.add(block);
        }
    }
    const QString expected = digest.hexResult();
    download_bench::FileServer server(source, "Content-Digest: sha-256=" + expected.toLatin1() + "\r\n");
    if (server.port() == 0)
        return std::fprintf(stderr, "%s: no server\n", name), 1;
    const QString url = QStringLiteral("http://127.0.0.1:%1/cgi-bin/kwdownload?file=1&file_hash=1").arg(server.port());
    const QString ours = tmp.filePath("ours.kwvideo");
    const QString base = tmp.filePath("base.kwvideo");
    const int result = download_bench::compare(
        name,
        [&] {
            QFile::remove(ours);
            QFile::remove(base);
            return true;
        },
        [&] {
            KWDownload_thread thread(ours, url);
            QString announced;
            // The direct connection runs the lambda in the emitting thread. This thread is blocked
            // in wait() and runs no event loop, so a queued call would not arrive before the check
            // below.
            QObject::connect(&thread, &KWDownload_thread::download_finished, &thread,
                             [&](const QString &sha) { announced = sha; }, Qt::DirectConnection);
            thread.start();
            thread.wait();
            // The written digest must match both the one the signal delivered and the one computed
            // while making the source.
            return !thread.failed() && Digest::sameHex(announced, thread.written_sha256())
                && Digest::sameHex(expected, thread.written_sha256());
        },
        [&] {
            return download_bench::run("sh", {"-c", QStringLiteral("curl -s -o '%1' '%2' && sha256sum '%1' > /dev/null")
                                                         .arg(base, url)});
        });
    curl_global_cleanup();
    return result;
}
