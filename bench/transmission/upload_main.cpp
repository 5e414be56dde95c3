// record_upload: one transcoded minute of 1080p frames (OSTREL_BENCH_MB, 30
// MB by default, in 1500 frames) sent by KW_Transmitter to a loopback HTTPS
// record import — index read, pre-flight check, body built (frames read,
// boundary checked) while the check runs, posted with the digest the
// transcoder kept beside the pair (written here untimed, as the transcoder
// does when it publishes a pair), and answered — against
//   curl -F kwframe=@P -F key=... -F ... https://127.0.0.1:PORT/cgi-bin/kwrecimport
// sending the same frame stream P and fields.
//
// Measured on two cores, median of five:
//   OSTREL_BENCH_RUNS=5 taskset -c 0,1 build/bin/bench_record_upload
// It also prints, once, what the body costs apart: the frames read with the
// boundary check, and the digest. OSTREL_BENCH_OWN_PAIR=1 sends the pair
// without a kept digest, as for a recording of the user's own: the digest
// is then worked out on another thread while the body goes out (a trailing
// field).
//
// OSTREL_BENCH_BARE_POST=1 also measures the floor under the uploader, in
// the same runs (ours, bare, curl in turn): the same finished body posted
// once through a new NetworkRavevuManager from the GUI thread (its own
// connection and handshake, as curl makes) with no index, check or build
// before it, printed as record_upload_bare_post against the same curl runs:
//   OSTREL_BENCH_BARE_POST=1 OSTREL_BENCH_RUNS=5 taskset -c 0,1 build/bin/bench_record_upload
#include "../export_engines/ExportBench.h"
#include "support/TestCertificates.h"
#include "support/TestHttpServer.h"
#include "transmission/KW_RecordImport.h"
#include "transmission/KW_Transmitter.h"
#include "transmission/MinuteDigest.h"
#include "settings/NetworkRavevuManager.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QTemporaryDir>

using namespace ostrel::test;

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    qputenv("HOME", dir.filePath("home").toUtf8());
    QDir().mkpath(dir.filePath("home"));

    auto &certs = TestCertificates::instance();
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.addCaCertificate(certs.ca().certificate);
    QSslConfiguration::setDefaultConfiguration(conf);
    TestHttpServer server;
    if (!server.listenTls(certs.server().chainPath, certs.server().keyPath))
        return 1;
    server.on("POST", "/cgi-bin/kwapictrl", HttpReply::json("{}"));
    server.on("POST", "/cgi-bin/kwrecimport", HttpReply::json(R"({"KWRETURN_CODE":"OK"})"));

    // The minute pair, incompressible payloads as a camera's are.
    const int frames = 1500;
    const qint64 bytes = qint64(export_bench::env_int("OSTREL_BENCH_MB", 30)) * 1024 * 1024;
    const QString base = dir.filePath("1_20240315_100500");
    {
        QFile video(base + ".kwvideo");
        QFile seek(base + ".kwseek");
        if (!video.open(QIODevice::WriteOnly) || !seek.open(QIODevice::WriteOnly))
            return 1;
        QByteArray payload(int(bytes / frames), Qt::Uninitialized);
        for (int i = 0; i < frames; ++i) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(payload.data()), payload.size() / 4);
            video.write(payload);
            const QString time = QStringLiteral("2024031510%1%2%3")
                                     .arg(5 + 0, 2, 10, QLatin1Char('0'))
                                     .arg(i / 25, 2, 10, QLatin1Char('0'))
                                     .arg((i % 25) * 40, 3, 10, QLatin1Char('0'));
            seek.write(time.toLatin1() + ":video1:frame/h264:1920x1080:" + (i % 25 ? "0" : "1") + ":"
                       + QByteArray::number(payload.size()) + "\n");
        }
    }
    if (!qEnvironmentVariableIsSet("OSTREL_BENCH_OWN_PAIR")
        && !MinuteDigest::write(base + ".kwvideo", base + ".kwseek", MinuteDigest::note_path(base + ".kwvideo")))
        return 1;
    // The baseline's file part: the same frame stream P.
    const QString stream = dir.filePath("P");
    QString sha;
    qsizetype size = 0;
    QByteArray finished_body;
    QByteArray content_type;
    {
        QList<KWFrame> list;
        QFile seek(base + ".kwseek");
        if (!seek.open(QIODevice::ReadOnly))
            return 1;
        qint64 offset = 0;
        for (const QByteArray &line : seek.readAll().split('\n')) {
            const QList<QByteArray> f = line.split(':');
            if (f.size() != 6)
                continue;
            KWFrame frame;
            frame.set_timestamp(QString::fromLatin1(f[0]));
            frame.set_stream_id(QString::fromLatin1(f[1]));
            frame.set_codec(QString::fromLatin1(f[2]));
            frame.set_resolution(QString::fromLatin1(f[3]));
            frame.set_key_frame(QString::fromLatin1(f[4]));
            frame.set_size(f[5].toInt());
            frame.set_offset(offset);
            offset += frame.size();
            list << frame;
        }
        QFile video(base + ".kwvideo");
        if (!video.open(QIODevice::ReadOnly))
            return 1;
        QElapsedTimer built;
        built.start();
        KW_RecordImport request("DSCF1055.jpg");
        if (!request.append_minute(list, 0, list.size(), video))
            return 1;
        const double read_ms = built.nsecsElapsed() / 1e6;
        request.finish_without_digest("K3Y", "20240315100500");
        const double fields_ms = built.nsecsElapsed() / 1e6;
        request.fill_digest();
        const double digest_ms = built.nsecsElapsed() / 1e6;
        std::fprintf(stderr,
                     "record_upload: body of %lld bytes: frames read %.1f ms, boundary check and fields %.1f ms, "
                     "digest %.1f ms\n",
                     qlonglong(request.body().size()), read_ms, fields_ms - read_ms, digest_ms - fields_ms);
        sha = request.sha();
        size = request.payload_size();
        QFile out(stream);
        if (!out.open(QIODevice::WriteOnly))
            return 1;
        const QByteArray &body = request.body();
        out.write(body.constData() + body.indexOf("\r\n\r\n") + 4, size);
        if (qEnvironmentVariableIsSet("OSTREL_BENCH_BARE_POST")) {
            finished_body = body;
            content_type = request.content_type();
        }
    }

    const QString port = QString::number(server.port());
    auto ours = [&] {
        KW_Transmitter up;
        up.set_destination("127.0.0.1", port, "K3Y");
        up.set_files(base + ".kwvideo", base + ".kwseek", QString());
        up.set_log_key(base);
        bool ok = false;
        QEventLoop loop;
        QObject::connect(&up, &KW_Transmitter::finished, &loop, [&] {
            ok = true;
            loop.quit();
        });
        QObject::connect(&up, &KW_Transmitter::error, &loop, [&] { loop.quit(); });
        up.start();
        loop.exec();
        up.wait();
        return ok;
    };
    auto bare_post = [&] {
        NetworkRavevuManager manager(nullptr);
        QNetworkRequest post(QUrl("https://127.0.0.1:" + port + "/cgi-bin/kwrecimport"));
        post.setHeader(QNetworkRequest::ContentTypeHeader, content_type);
        // A server that stops answering ends the run as failed, not hung.
        post.setTransferTimeout(60000);
        QNetworkReply *reply = manager.post(post, finished_body);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const bool ok = reply->error() == QNetworkReply::NoError && reply->readAll().contains("OK");
        delete reply;
        return ok;
    };
    auto baseline = [&] {
        return export_bench::run(
            "curl", {"-s", "-f", "-o", "/dev/null", "--cacert", certs.ca().certPath, "-H", "Expect:", "-F",
                     "kwframe=@" + stream + ";filename=DSCF1055.jpg;type=application/octet-stream", "-F", "key=K3Y",
                     "-F", "datetime=20240315100500", "-F", "buffertime=20240315100500", "-F",
                     "buffersize=" + QString::number(size), "-F", "sha=" + sha,
                     "https://127.0.0.1:" + port + "/cgi-bin/kwrecimport"});
    };
    auto prepare = [&] {
        server.clearRequests();
        return true;
    };
    // One untimed run of each side first: the network stack's one-time
    // start-up is not what is measured.
    if (!ours() || !baseline())
        return 1;
    if (finished_body.isEmpty())
        return export_bench::compare("record_upload", prepare, ours, baseline);
    if (!bare_post())
        return 1;
    const std::function<bool()> sides[] = {ours, bare_post, baseline};
    const char *names[] = {"ours", "bare post", "curl"};
    std::vector<double> ms[3];
    std::vector<double> ratios[2];
    for (int run = 0; run < export_bench::env_int("OSTREL_BENCH_RUNS", 3); ++run) {
        for (int side = 0; side < 3; ++side) {
            QElapsedTimer timer;
            prepare();
            timer.start();
            if (!sides[side]()) {
                std::fprintf(stderr, "record_upload: %s failed\n", names[side]);
                return 1;
            }
            ms[side].push_back(timer.nsecsElapsed() / 1e6);
        }
        ratios[0].push_back(ms[0].back() / ms[2].back());
        ratios[1].push_back(ms[1].back() / ms[2].back());
        std::fprintf(stderr, "record_upload: run %d ours %.1f ms bare post %.1f ms curl %.1f ms\n", run + 1,
                     ms[0].back(), ms[1].back(), ms[2].back());
    }
    std::printf("BENCH record_upload %.1f %.1f %.3f\n", export_bench::median(ms[0]), export_bench::median(ms[2]),
                export_bench::median(ratios[0]));
    std::printf("BENCH record_upload_bare_post %.1f %.1f %.3f\n", export_bench::median(ms[1]),
                export_bench::median(ms[2]), export_bench::median(ratios[1]));
    return 0;
}
