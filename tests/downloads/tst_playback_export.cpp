#include "downloads/DownloadEncodeItem_Presentation.h"
#include "downloads/KWDownload_encode_data.h"
#include "downloads/export_error.h"
#include "PlaybackStream.h"
#include "support/LogCapture.h"
#include "support/MediaFixtures.h"
#include "support/SmallDisk.h"
#include "support/TempHome.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace ostrel::test;

namespace {

using namespace playback;

// One export driven to its end, with what it reported.
struct Export
{
    std::unique_ptr<KWDownload_encode_data> worker;
    std::unique_ptr<QSignalSpy> finished;
    std::unique_ptr<QSignalSpy> errors;
    std::unique_ptr<QSignalSpy> progress;
    std::unique_ptr<QSignalSpy> messages;

    Export(const TestHttpServer &server, const QString &output, const QString &format, int export_time,
           const QString &session = QStringLiteral("s3ss"))
    {
        worker = std::make_unique<KWDownload_encode_data>(
            QStringLiteral("http"), QStringLiteral("127.0.0.1"), QString::number(server.port()), session, kStartText,
            output, format, QStringLiteral("1"), QStringLiteral("Entrée"), 3, 0, 0, export_time);
        finished = std::make_unique<QSignalSpy>(worker.get(), &KWDownload_encode_data::export_finished);
        errors = std::make_unique<QSignalSpy>(worker.get(), &KWDownload_encode_data::error);
        progress = std::make_unique<QSignalSpy>(worker.get(), &KWDownload_encode_data::frame_downloaded_encoded);
        messages = std::make_unique<QSignalSpy>(worker.get(), &KWDownload_encode_data::generic_message);
    }
    bool run(int timeout_ms = 60000)
    {
        worker->start();
        return worker->wait(timeout_ms);
    }
    int outcomes() const { return finished->count() + errors->count(); }
    int error_code() const { return errors->isEmpty() ? 0 : errors->first().first().toInt(); }
};

// Three seconds of stream (75 pictures) for every playback request; false
// when the server has no port.
bool serve_three_seconds(TestHttpServer &server)
{
    if (!server.listen())
        return false;
    server.onPrefix("GET", "/cgi-bin/playback", HttpReply::ok(kwdata_stream(75), multipart_type()));
    return true;
}

// The work files (those matching `pattern`) an export left in the download
// folder.
QStringList work_files(const TempHome &home, const QString &pattern = QStringLiteral("*"))
{
    return QDir(home.dataFolder() + "/KWDOWNLOAD").entryList({pattern}, QDir::Files);
}

// A row for each road of an export: re-encoded, and the camera's own
// pictures remuxed.
void add_both_roads()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("re-encoded") << "h264";
    QTest::newRow("remuxed") << "H264RAW";
}

} // namespace

class TestPlaybackExport : public QObject
{
    Q_OBJECT

private slots:
    void request_is_built_on_the_server_origin_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("session");
        QTest::addColumn<int>("cam");
        QTest::addColumn<int>("pre");
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("starttime");
        QTest::addColumn<QString>("end");

        const QString tail = QStringLiteral("&kwmultipart=1&fps=0&nofpsctrl=1");
        QTest::newRow("plain") << "https" << "server.local" << "abc" << 3 << 0
                               << "/cgi-bin/playback?key=abc&id=3&resolution=1&starttime=20260101000000&endtime=20260101000101" + tail
                               << "20260101000000" << "2026-01-01 00:01:00.000";
        QTest::newRow("pre-export of five seconds") << "http" << "server.local" << "abc" << 3 << 5
                               << "/cgi-bin/playback?key=abc&id=3&resolution=1&starttime=20251231235955&endtime=20260101000101" + tail
                               << "20251231235955" << "2026-01-01 00:01:00.000";
        QTest::newRow("no session, no camera") << "http" << "server.local" << "" << -1 << -1
                               << "/cgi-bin/playback?&resolution=1&starttime=20260101000000&endtime=20260101000101" + tail
                               << "20260101000000" << "2026-01-01 00:01:00.000";
        QTest::newRow("session cannot add a parameter") << "http" << "server.local" << "a&id=9 #x" << 3 << 0
                               << "/cgi-bin/playback?key=a%26id%3D9%20%23x&id=3&resolution=1&starttime=20260101000000&endtime=20260101000101" + tail
                               << "20260101000000" << "2026-01-01 00:01:00.000";
        QTest::newRow("file scheme refused") << "file" << "server.local" << "abc" << 3 << 0 << ""
                               << "20260101000000" << "2026-01-01 00:01:00.000";
        QTest::newRow("host with a path refused") << "http" << "evil/x?" << "abc" << 3 << 0 << ""
                               << "20260101000000" << "2026-01-01 00:01:00.000";
    }
    void request_is_built_on_the_server_origin()
    {
        QFETCH(QString, scheme);
        QFETCH(QString, host);
        QFETCH(QString, session);
        QFETCH(int, cam);
        QFETCH(int, pre);
        KWDownload_encode_data worker(scheme, host, QStringLiteral("-1"), session, kStartText, QStringLiteral("o.mp4"),
                                      QStringLiteral("h264"), QStringLiteral("1"), QStringLiteral("cam"), cam, pre, 0,
                                      60);
        QTEST(worker.request(), "request");
        QTEST(worker.starttime(), "starttime");
        QTEST(worker.end_timestamp(), "end");
    }

    // The server's times are UTC: an export starting in an hour the local
    // clock skips or repeats is asked and followed like any other.
    void export_times_are_the_servers_in_any_zone_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("pre");
        QTest::addColumn<QString>("times"); // starttime and endtime of the request
        QTest::addColumn<QString>("end");
        QTest::addColumn<QString>("first_frame");
        for (const QByteArray zone : {QByteArray("UTC"), QByteArray("Europe/Paris")}) {
            QTest::addRow("spring gap, %s", zone.constData())
                << zone << "20260329023000" << 0 << "starttime=20260329023000&endtime=20260329023101"
                << "2026-03-29 02:31:00.000" << "2026-03-29 02:30:00.000";
            QTest::addRow("spring gap with pre-export, %s", zone.constData())
                << zone << "20260329023000" << 45 << "starttime=20260329022915&endtime=20260329023101"
                << "2026-03-29 02:31:00.000" << "2026-03-29 02:29:15.000";
            QTest::addRow("autumn repeat, %s", zone.constData())
                << zone << "20261025023000" << 0 << "starttime=20261025023000&endtime=20261025023101"
                << "2026-10-25 02:31:00.000" << "2026-10-25 02:30:00.000";
        }
    }
    void export_times_are_the_servers_in_any_zone()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QString, start);
        QFETCH(int, pre);
        QFETCH(QString, times);
        QFETCH(QString, end);
        QFETCH(QString, first_frame);
        ScopedTimeZone local(zone.constData());
        KWDownload_encode_data worker(QStringLiteral("http"), QStringLiteral("127.0.0.1"), QStringLiteral("8080"),
                                      QStringLiteral("abc"), start, QStringLiteral("o.mp4"), QStringLiteral("h264"),
                                      QStringLiteral("1"), QStringLiteral("cam"), 3, pre, 0, 60);
        QCOMPARE(worker.request(), "/cgi-bin/playback?key=abc&id=3&resolution=1&" + times
                                       + "&kwmultipart=1&fps=0&nofpsctrl=1");
        QCOMPARE(worker.end_timestamp(), end);
        // The row counts the seconds from the first frame to the end.
        DownloadEncodeItem_Presentation row(nullptr, QStringLiteral("/tmp/x.mp4"));
        row.frame_downloaded_encoded(first_frame, worker.end_timestamp());
        QCOMPARE(row.progressBar->maximum(), 60 + pre);
        QCOMPARE(row.progressBar->value(), 0);
    }

    void encodes_the_stream_into_each_format_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("codec");
        QTest::newRow("H.264 in MP4") << "H264" << "export.mp4" << "h264";
        QTest::newRow("MPEG-4 in AVI") << "mpeg4" << "export.avi" << "mpeg4";
        QTest::newRow("VP9 in WebM") << "vp9" << "export.webm" << "vp9";
    }
    void encodes_the_stream_into_each_format()
    {
        QFETCH(QString, format);
        QFETCH(QString, file);
        TempHome home;
        QTemporaryDir out;
        TestHttpServer server;
        // Three seconds of stream for a two-second export: frames 0 .. 2.000 s are kept.
        QVERIFY(serve_three_seconds(server));
        const QString output = out.filePath(file);
        Export run(server, output, format, 2);
        QVERIFY(run.run());
        QCOMPARE(run.errors->count(), 0);
        QCOMPARE(run.finished->count(), 1);
        QCOMPARE(run.progress->count(), 51);
        QCOMPARE(run.progress->last().at(1).toString(), QStringLiteral("2026-01-01 00:00:02.000"));

        const ProbeInfo info = MediaFixtures::probe(output, true);
        QTEST(info.codec, "codec");
        QCOMPARE(info.width, 320);
        QCOMPARE(info.height, 240);
        QCOMPARE(info.frames, 51);
        QVERIFY2(info.duration > 1.9 && info.duration < 2.2, qPrintable(QString::number(info.duration)));

        const HttpRequest request = server.lastRequest();
        QVERIFY(request.rawTarget.contains("starttime=20260101000000&endtime=20260101000003&kwmultipart=1"));
        // Work files of the download folder are not used by the encode road.
        QCOMPARE(work_files(home), QStringList());
    }

    // Remux road with a blank in the chosen name, a descriptor and an archive:
    // the archive holds the descriptor and the video under its real name.
    void remuxes_and_archives_with_descriptor()
    {
        TempHome home;
        QTemporaryDir out;
        TestHttpServer server;
        QVERIFY(serve_three_seconds(server));
        const QString output = out.filePath("caméra 3.mp4");
        const QString descriptor = out.filePath("export.txt");
        const QString archive = out.filePath("export.zip");
        Export run(server, output, QStringLiteral("H264RAW"), 2);
        run.worker->set_descriptor(QString::fromLatin1(QByteArray("Caméra 3\nDébut 2026-01-01").toBase64()),
                                   descriptor);
        run.worker->set_archive_file_name(archive);
        QVERIFY(run.run());
        QCOMPARE(run.errors->count(), 0);
        QCOMPARE(run.finished->count(), 1);
        QCOMPARE(run.progress->count(), 51);
        QCOMPARE(run.messages->count(), 2);
        QCOMPARE(run.messages->at(1).first().toString(), "Archivage des fichiers en cours ... [" + archive + "]");

        QByteArray listing;
        QVERIFY(MediaFixtures::run("unzip", {"-Z1", archive}, &listing));
        QCOMPARE(listing, QByteArray("export.txt\ncaméra_3.mp4\n"));
        QByteArray text;
        QVERIFY(MediaFixtures::run("unzip", {"-p", archive, "export.txt"}, &text));
        QCOMPARE(QString::fromUtf8(text), QStringLiteral("Caméra 3\nDébut 2026-01-01\n"));
        QVERIFY(!QFile::exists(descriptor));
        QVERIFY(!QFile::exists(out.filePath("caméra_3.mp4")));

        // The video itself, unpacked and probed.
        const QString unpacked = out.filePath("unpacked");
        QVERIFY(MediaFixtures::run("unzip", {"-q", archive, "-d", unpacked}));
        const ProbeInfo info = MediaFixtures::probe(unpacked + "/caméra_3.mp4", true);
        QCOMPARE(info.codec, QStringLiteral("h264"));
        QCOMPARE(info.width, 320);
        QCOMPARE(info.frames, 51);
        // 51 frames over 2 s: a rate of 25.5, not a truncated 25.
        QVERIFY2(info.duration > 1.9 && info.duration < 2.1, qPrintable(QString::number(info.duration)));
        QVERIFY2(qAbs(info.fps - 25.5) < 0.01, qPrintable(QString::number(info.fps)));
        // No work file is left behind.
        QCOMPARE(work_files(home), QStringList());
    }

    // The row of an archived export ends on its outcome, not on the
    // packing it was last told of.
    void an_archived_export_row_ends_on_its_outcome()
    {
        TempHome home;
        QTemporaryDir out;
        TestHttpServer server;
        QVERIFY(serve_three_seconds(server));
        const QString output = out.filePath("camera.mp4");
        const QString archive = out.filePath("export.zip");
        Export run(server, output, QStringLiteral("H264RAW"), 2);
        run.worker->set_descriptor(QString::fromLatin1(QByteArray("Caméra 3").toBase64()), out.filePath("export.txt"));
        run.worker->set_archive_file_name(archive);
        DownloadEncodeItem_Presentation row(nullptr, output);
        row.setType(QStringLiteral("encode"));
        row.set_worker(run.worker.release()); // the row's from now on
        row.start_downloading_item();
        QVERIFY(waitUntil([&] { return row.isFinished(); }, 60000));
        QVERIFY(!row.isInError());
        QVERIFY(QFile::exists(archive));
        QVERIFY(!run.messages->isEmpty());
        QCOMPARE(run.messages->last().first().toString(), "Archivage des fichiers en cours ... [" + archive + "]");
        QCOMPARE(row.status_text(), QStringLiteral("Exportation terminée."));
    }

    // Full-size pictures, every one a key picture: parts of a few hundred
    // kilobytes, each spread over many reads of the connection. Every picture
    // of the stretch reaches the file, whole, on both roads.
    void large_pictures_are_exported_whole_data()
    {
        add_both_roads();
    }
    void large_pictures_are_exported_whole()
    {
        QFETCH(QString, format);
        TempHome home;
        QTemporaryDir out;
        VideoRecipe recipe;
        recipe.codec = VideoCodec::H264;
        recipe.width = 1920;
        recipe.height = 1080;
        recipe.frames = 60;
        recipe.gop = 1;
        const auto packets = MultipartStreamBuilder::packets_from_file(MediaFixtures::instance().video(recipe));
        QCOMPARE(packets.size(), 60);
        qsizetype smallest = packets.first().first.size();
        for (const auto &packet : packets)
            smallest = qMin(smallest, packet.first.size());
        QVERIFY2(smallest > 64 * 1024, qPrintable(QString::number(smallest)));
        MultipartStreamBuilder builder;
        builder.add_packets("h264", packets, kStart, 25);
        TestHttpServer server;
        QVERIFY(server.listen());
        server.onPrefix("GET", "/cgi-bin/playback", HttpReply::ok(builder.data(), multipart_type()));
        const QString output = out.filePath("large.mp4");
        Export run(server, output, format, 2);
        QVERIFY(run.run(120000));
        QCOMPARE(run.errors->count(), 0);
        QCOMPARE(run.finished->count(), 1);
        QCOMPARE(run.progress->count(), 51);
        const ProbeInfo info = MediaFixtures::probe(output, true);
        QCOMPARE(info.codec, QStringLiteral("h264"));
        QCOMPARE(info.width, 1920);
        QCOMPARE(info.height, 1080);
        QCOMPARE(info.frames, 51);
    }

    void two_remux_exports_do_not_share_work_files()
    {
        TempHome home;
        QTemporaryDir out;
        TestHttpServer server;
        QVERIFY(serve_three_seconds(server));
        Export a(server, out.filePath("a.mp4"), QStringLiteral("h264raw"), 2);
        Export b(server, out.filePath("b.mp4"), QStringLiteral("h264raw"), 2);
        a.worker->start();
        b.worker->start();
        QVERIFY(a.worker->wait(60000));
        QVERIFY(b.worker->wait(60000));
        QCOMPARE(a.finished->count(), 1);
        QCOMPARE(b.finished->count(), 1);
        QCOMPARE(MediaFixtures::probe(out.filePath("a.mp4"), true).frames, 51);
        QCOMPARE(MediaFixtures::probe(out.filePath("b.mp4"), true).frames, 51);
    }

    // Two exports to one name: the one that names its video last finds the
    // name taken. The other's file stays as it is, and this one takes a free
    // name beside it, remuxed once.
    void a_name_taken_meanwhile_is_kept_and_not_tried_again()
    {
        TempHome home;
        QTemporaryDir out;
        TestHttpServer server;
        QVERIFY(serve_three_seconds(server));
        const QString output = out.filePath("Portail.mp4");
        Export run(server, output, QStringLiteral("h264raw"), 2);
        LogCapture logs;
        // The other export names its video as this one's is whole.
        logs.onFirst(QStringLiteral("KWStream Remux :: Completed"), [&] {
            QFile theirs(output);
            QVERIFY(theirs.open(QIODevice::NewOnly) && theirs.write("theirs") == 6);
        });
        QVERIFY(run.run());
        QCOMPARE(run.outcomes(), 1);
        QCOMPARE(run.error_code(), 0);
        QCOMPARE(run.worker->output_path(), out.filePath("Portail_(2).mp4"));
        QCOMPARE(logs.count(QStringLiteral("KWStream Remux :: remux url after convert")), 1);
        QFile theirs(output);
        QVERIFY(theirs.open(QIODevice::ReadOnly));
        QCOMPARE(theirs.readAll(), QByteArray("theirs"));
        QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"Portail.mp4", "Portail_(2).mp4"}));
        QCOMPARE(MediaFixtures::probe(out.filePath("Portail_(2).mp4"), true).frames, 51);
        QCOMPARE(work_files(home, "export-*"), QStringList());
    }

    void failures_end_the_export_with_their_code_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("code");
        // kind: 0 HTTP 404, 1 HTML page, 2 nothing listening, 3 too few frames
        QTest::newRow("encode: HTTP 404") << "h264" << 0 << -12;
        QTest::newRow("remux: HTTP 404") << "h264raw" << 0 << -12;
        QTest::newRow("encode: HTML page") << "h264" << 1 << -12;
        QTest::newRow("remux: HTML page") << "h264raw" << 1 << -12;
        QTest::newRow("encode: no server") << "h264" << 2 << -12;
        QTest::newRow("encode: 30 frames") << "h264" << 3 << -14;
    }
    void failures_end_the_export_with_their_code()
    {
        QFETCH(QString, format);
        QFETCH(int, kind);
        QFETCH(int, code);
        TempHome home;
        QTemporaryDir out;
        TestHttpServer server;
        QVERIFY(server.listen());
        if (kind == 0)
            server.onPrefix("GET", "/cgi-bin/playback", HttpReply::withStatus(404, "not found", "application/octet-stream"));
        else if (kind == 1)
            server.onPrefix("GET", "/cgi-bin/playback", HttpReply::html("<html><body>Error : session</body></html>"));
        else if (kind == 3)
            server.onPrefix("GET", "/cgi-bin/playback", HttpReply::ok(kwdata_stream(30), multipart_type()));
        if (kind == 2)
            server.close();
        const QString output = out.filePath("export.mp4");
        Export run(server, output, format, 2);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(run.run());
        QCOMPARE(run.finished->count(), 0);
        QCOMPARE(run.errors->count(), 1);
        QCOMPARE(run.error_code(), code);
        QVERIFY(!export_error::error_message(code).isEmpty());
        // An ended or refused stream is known at once: no silence to wait out.
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(!QFile::exists(output));
        QCOMPARE(work_files(home), QStringList());
    }

    void existing_archive_is_refused_before_any_request()
    {
        TempHome home;
        QTemporaryDir out;
        TestHttpServer server;
        QVERIFY(server.listen());
        const QString archive = out.filePath("export.zip");
        QFile existing(archive);
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("kept");
        existing.close();
        Export run(server, out.filePath("export.mp4"), QStringLiteral("h264"), 2);
        run.worker->set_archive_file_name(archive);
        QVERIFY(run.run());
        QCOMPARE(run.error_code(), -29);
        QCOMPARE(run.outcomes(), 1);
        QCOMPARE(server.requestCount(), 0);
    }

    void silent_stream_ends_after_the_wait_limit_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("limit");
        // The stream reader gives up on a server that sends no picture for
        // 10 s, as it does for a live camera: the export ends then.
        QTest::newRow("encode: 31 × 500 ms") << "h264" << -10 << 10000;
        QTest::newRow("remux: 31 × 200 ms") << "h264raw" << -1 << 31 * 200;
    }
    void silent_stream_ends_after_the_wait_limit()
    {
        QFETCH(QString, format);
        QFETCH(int, code);
        QFETCH(int, limit);
        TempHome home;
        QTemporaryDir out;
        TestHttpServer server;
        QVERIFY(server.listen());
        auto stream = std::make_shared<TestHttpStream>();
        server.onPrefix("GET", "/cgi-bin/playback", HttpReply::streamed(stream, multipart_type()));
        Export run(server, out.filePath("export.mp4"), format, 2);
        QElapsedTimer timer;
        timer.start();
        run.worker->start();
        QVERIFY(waitUntil([&] { return run.outcomes() > 0; }, limit + 10000));
        const qint64 elapsed = timer.elapsed();
        QVERIFY(run.worker->wait(10000));
        QCOMPARE(run.error_code(), code);
        QCOMPARE(run.outcomes(), 1);
        QVERIFY2(elapsed >= limit - 500, qPrintable(QString::number(elapsed)));
        QCOMPARE(work_files(home), QStringList());
        stream->close();
    }

    // A stopped export is never a success: the file goes and -34 is reported.
    void user_stop_removes_the_encoded_file()
    {
        TempHome home;
        QTemporaryDir out;
        TestHttpServer server;
        QVERIFY(server.listen());
        auto stream = std::make_shared<TestHttpStream>();
        server.onPrefix("GET", "/cgi-bin/playback", HttpReply::streamed(stream, multipart_type()));
        const QString output = out.filePath("export.mp4");
        Export run(server, output, QStringLiteral("h264"), 10);
        run.worker->start();
        QVERIFY(stream->waitForClient(10000));
        stream->push(kwdata_stream(60));
        QVERIFY(waitUntil([&] { return run.progress->count() >= 55; }, 20000));
        QMetaObject::invokeMethod(run.worker.get(), &KWDownload_encode_data::set_stop_from_user);
        QVERIFY(run.worker->wait(20000));
        QCOMPARE(run.finished->count(), 0);
        QCOMPARE(run.error_code(), -34);
        QCOMPARE(run.outcomes(), 1);
        QVERIFY(!QFile::exists(output));
        stream->close();
    }

    // A raw export into another file system (a USB stick, a share): the
    // video is written there under a working name and takes its name once
    // whole. A stop while it is written (the user's, or a quit's) leaves
    // nothing there, neither under its name nor under the working one, and
    // no work file in the download folder. The archive is packed there the
    // same way: a stop while it is packed (a quit) leaves neither it, nor a
    // working file, nor libzip's own temporary file, nor the video and its
    // description: all of them were written under working names, so the
    // redo packs the whole archive, its description once.
    void a_remux_into_another_file_system_is_whole_or_absent_data()
    {
        QTest::addColumn<int>("stop"); // 0: none, 1: the user's, 2: another (a quit)
        QTest::addColumn<QString>("at");
        QTest::addColumn<bool>("packed");
        QTest::addColumn<int>("code");
        QTest::addColumn<QStringList>("left");
        const QString written = QStringLiteral("KWStream Remux :: remux url after convert");
        const QString packing = QStringLiteral("archive data :: video");
        QTest::newRow("not stopped") << 0 << QString() << false << 0 << QStringList{"Portail.mp4"};
        QTest::newRow("stopped by the user while written") << 1 << written << false << -34 << QStringList();
        QTest::newRow("stopped by a quit while written")
            << 2 << written << false << int(KWDownload_encode_data::kInterrupted) << QStringList();
        QTest::newRow("packed") << 0 << QString() << true << 0 << QStringList{"export.zip"};
        QTest::newRow("stopped by a quit while packed") << 2 << packing << true
                                                        << int(KWDownload_encode_data::kInterrupted) << QStringList();
    }
    void a_remux_into_another_file_system_is_whole_or_absent()
    {
        QFETCH(int, stop);
        QFETCH(QString, at);
        QFETCH(bool, packed);
        QFETCH(int, code);
        QFETCH(QStringList, left);
        TempHome home;
        SmallDisk stick(64 * 1024 * 1024);
        if (!stick.mounted())
            QSKIP(qPrintable(stick.why()));
        TestHttpServer server;
        QVERIFY(serve_three_seconds(server));
        const QString output = stick.file_path("Portail.mp4");
        Export run(server, output, QStringLiteral("H264RAW"), 2);
        const QString archive = stick.file_path("export.zip");
        if (packed) {
            run.worker->set_descriptor(QString::fromLatin1(QByteArray("Portail").toBase64()),
                                       stick.file_path("export.txt"));
            run.worker->set_archive_file_name(archive);
        }
        LogCapture logs;
        // The stop comes at that step, in the worker's own thread: never
        // before, never after.
        bool stopped_there = false;
        if (stop != 0)
            logs.onFirst(at, [&] {
                stopped_there = true;
                if (stop == 1)
                    run.worker->set_stop_from_user();
                else
                    run.worker->set_stop();
            });
        QVERIFY(run.run());
        QCOMPARE(run.outcomes(), 1);
        QCOMPARE(stopped_there, stop != 0);
        QCOMPARE(work_files(home, "export-*"), QStringList());
        QCOMPARE(stick.names(), left);
        if (code != 0) {
            QCOMPARE(run.error_code(), code);
            if (!packed)
                return;
            // Asked again as the next start tells: nothing stands in its way.
            Export redo(server, output, QStringLiteral("H264RAW"), 2);
            redo.worker->set_descriptor(QString::fromLatin1(QByteArray("Portail").toBase64()),
                                        stick.file_path("export.txt"));
            redo.worker->set_archive_file_name(archive);
            QVERIFY(redo.run());
            QCOMPARE(redo.error_code(), 0);
            QCOMPARE(redo.finished->count(), 1);
        } else {
            QCOMPARE(run.finished->count(), 1);
        }
        if (!packed) {
            QCOMPARE(MediaFixtures::probe(output, true).frames, 51);
            return;
        }
        QCOMPARE(stick.names(), QStringList{"export.zip"});
        QByteArray listing;
        QVERIFY(MediaFixtures::run("unzip", {"-Z1", archive}, &listing));
        QCOMPARE(listing, QByteArray("export.txt\nPortail.mp4\n"));
        QByteArray description;
        QVERIFY(MediaFixtures::run("unzip", {"-p", archive, "export.txt"}, &description));
        QCOMPARE(description, QByteArray("Portail\n"));
        QTemporaryDir unpacked;
        QVERIFY(MediaFixtures::run("unzip", {"-q", archive, "-d", unpacked.path()}));
        QCOMPARE(MediaFixtures::probe(unpacked.filePath("Portail.mp4"), true).frames, 51);
    }

    // A name already taken is never lost: where no save dialog confirmed
    // its replacement the export takes a free name, chosen before anything
    // is downloaded, and says which; where one did, it replaces. The remux
    // road's "_" for blanks is for the file's own name: a folder chosen
    // with a blank in its name ("Mes exports") is where the video goes, and
    // where a name taken is looked for.
    void a_taken_name_is_kept_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("folder"); // chosen inside the temporary one, or none
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("taken"); // the name of an earlier export there, or none
        QTest::addColumn<bool>("confirmed");
        QTest::addColumn<QString>("used");
        QTest::newRow("encoded") << "h264" << "" << "Portail.mp4" << "Portail.mp4" << false << "Portail (2).mp4";
        QTest::newRow("encoded, the save dialog confirmed")
            << "h264" << "" << "Portail.mp4" << "Portail.mp4" << true << "Portail.mp4";
        // The remux road writes blanks as "_", as it always has.
        QTest::newRow("remuxed") << "H264RAW" << "" << "Portail.mp4" << "Portail.mp4" << false << "Portail_(2).mp4";
        const QString blank = QStringLiteral("Mes exports");
        QTest::newRow("remuxed into a folder with a blank, a free name")
            << "H264RAW" << blank << "Portail 2.mp4" << "" << false << "Portail_2.mp4";
        QTest::newRow("remuxed into a folder with a blank, a taken name")
            << "H264RAW" << blank << "Portail 2.mp4" << "Portail_2.mp4" << false << "Portail_2_(2).mp4";
        QTest::newRow("remuxed into a folder with a blank, the save dialog confirmed")
            << "H264RAW" << blank << "Portail 2.mp4" << "Portail_2.mp4" << true << "Portail_2.mp4";
    }
    void a_taken_name_is_kept()
    {
        QFETCH(QString, format);
        QFETCH(QString, folder);
        QFETCH(QString, chosen);
        QFETCH(QString, taken);
        QFETCH(bool, confirmed);
        QFETCH(QString, used);
        TempHome home;
        QTemporaryDir out;
        TestHttpServer server;
        QVERIFY(serve_three_seconds(server));
        const QString place = folder.isEmpty() ? out.path() : out.filePath(folder);
        QVERIFY(QDir().mkpath(place));
        if (!taken.isEmpty()) {
            QFile earlier(place + "/" + taken);
            QVERIFY(earlier.open(QIODevice::WriteOnly) && earlier.write("the first export") == 16);
        }
        const bool renamed = !taken.isEmpty() && !confirmed;
        Export run(server, place + "/" + chosen, format, 2);
        run.worker->set_replace_existing(confirmed);
        LogCapture logs;
        QVERIFY(run.run());
        QCOMPARE(logs.contains("name already taken, export named " + place + "/" + used), renamed);
        // Settled before anything was asked of the server, not found taken
        // after the download.
        if (renamed) {
            const QStringList said = logs.lines();
            const auto at = [&](const QString &text) {
                for (int i = 0; i < said.size(); ++i)
                    if (said.at(i).contains(text))
                        return i;
                return -1;
            };
            QVERIFY(at("name already taken, export named") >= 0);
            QVERIFY(at("name already taken, export named") < at("work under way :: server_export"));
        }
        QCOMPARE(run.error_code(), 0);
        QCOMPARE(run.finished->count(), 1);
        QCOMPARE(run.worker->output_path(), place + "/" + used);
        QVERIFY(MediaFixtures::probe(place + "/" + used, true).frames >= 50);
        if (renamed) {
            QFile earlier(place + "/" + taken);
            QVERIFY(earlier.open(QIODevice::ReadOnly));
            QCOMPARE(earlier.readAll(), QByteArray("the first export"));
        }
        QStringList expected{used};
        if (renamed)
            expected << taken;
        expected.sort();
        QCOMPARE(QDir(place).entryList(QDir::Files | QDir::Hidden), expected);
        // No folder of the road's own making beside the chosen one.
        if (!folder.isEmpty())
            QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                     QStringList{folder});
    }

    // A full disk is told as such, not as an input that would not open:
    // "Relancer" is not pressed in vain. Nothing is left of the output.
    void a_remux_onto_a_full_disk_says_so()
    {
        TempHome home;
        SmallDisk stick(2 * 1024 * 1024);
        if (!stick.mounted())
            QSKIP(qPrintable(stick.why()));
        QVERIFY(stick.fill(16 * 1024));
        TestHttpServer server;
        QVERIFY(serve_three_seconds(server));
        const QString output = stick.file_path("Portail.mp4");
        Export run(server, output, QStringLiteral("H264RAW"), 2);
        QVERIFY(run.run());
        QCOMPARE(run.outcomes(), 1);
        QCOMPARE(run.error_code(), int(export_error::kDiskFull));
        QVERIFY(export_error::error_message(run.error_code()).startsWith("Disque plein"));
        QCOMPARE(stick.names(), QStringList{SmallDisk::filler_name()});
        QCOMPARE(work_files(home, "export-*"), QStringList());
    }

    // A stick with room for the video but not for its archive beside it:
    // the packing is told as a full disk on both roads, and nothing of the
    // video, the descriptor or the archive is left on it.
    void an_archive_onto_a_full_disk_says_so_data()
    {
        add_both_roads();
    }
    void an_archive_onto_a_full_disk_says_so()
    {
        QFETCH(QString, format);
        TempHome home;
        TestHttpServer server;
        QVERIFY(serve_three_seconds(server));
        // The size of the video alone, exported where there is room.
        qint64 video = 0;
        {
            QTemporaryDir roomy;
            Export run(server, roomy.filePath("Portail.mp4"), format, 2);
            QVERIFY(run.run());
            QCOMPARE(run.error_code(), 0);
            video = QFileInfo(run.worker->output_path()).size();
            QVERIFY(video > 16 * 1024);
        }
        SmallDisk stick(4 * 1024 * 1024);
        if (!stick.mounted())
            QSKIP(qPrintable(stick.why()));
        QVERIFY(stick.fill(video + video / 2));
        Export run(server, stick.file_path("Portail.mp4"), format, 2);
        run.worker->set_descriptor(QString::fromLatin1(QByteArray("Portail").toBase64()),
                                   stick.file_path("export.txt"));
        run.worker->set_archive_file_name(stick.file_path("export.zip"));
        QVERIFY(run.run());
        QCOMPARE(run.outcomes(), 1);
        QCOMPARE(run.error_code(), int(export_error::kDiskFull));
        QCOMPARE(stick.names(), QStringList{SmallDisk::filler_name()});
    }

    // Two archive exports of one name at once: the one that packs second
    // finds the name taken (it was free at its start), keeps the other's
    // archive and says that the archive exists, on both roads.
    void an_archive_named_meanwhile_by_another_export_data()
    {
        add_both_roads();
    }
    void an_archive_named_meanwhile_by_another_export()
    {
        QFETCH(QString, format);
        TempHome home;
        QTemporaryDir out;
        TestHttpServer server;
        QVERIFY(server.listen());
        auto stream = std::make_shared<TestHttpStream>();
        server.onPrefix("GET", "/cgi-bin/playback", HttpReply::streamed(stream, multipart_type()));
        const QString archive = out.filePath("export.zip");
        Export run(server, out.filePath("Portail.mp4"), format, 2);
        run.worker->set_descriptor(QString::fromLatin1(QByteArray("Portail").toBase64()), out.filePath("export.txt"));
        run.worker->set_archive_file_name(archive);
        run.worker->start();
        QVERIFY(stream->waitForClient(10000));
        {
            QFile other(archive);
            QVERIFY(other.open(QIODevice::WriteOnly) && other.write("the other export") == 16);
        }
        stream->push(kwdata_stream(75));
        stream->close();
        QVERIFY(run.worker->wait(60000));
        QCOMPARE(run.outcomes(), 1);
        QCOMPARE(run.error_code(), -29);
        QFile other(archive);
        QVERIFY(other.open(QIODevice::ReadOnly));
        QCOMPARE(other.readAll(), QByteArray("the other export"));
        QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"export.zip"});
    }

    // Deleting a running export stops it and waits for its thread.
    void deleting_a_running_export_stops_it()
    {
        TempHome home;
        QTemporaryDir out;
        TestHttpServer server;
        QVERIFY(server.listen());
        auto stream = std::make_shared<TestHttpStream>();
        server.onPrefix("GET", "/cgi-bin/playback", HttpReply::streamed(stream, multipart_type()));
        Export run(server, out.filePath("export.mp4"), QStringLiteral("h264raw"), 10);
        run.worker->start();
        QVERIFY(stream->waitForClient(10000));
        stream->push(kwdata_stream(20));
        QVERIFY(waitUntil([&] { return run.progress->count() >= 20; }, 20000));
        QElapsedTimer timer;
        timer.start();
        run.worker.reset();
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
        stream->close();
    }
};

OSTREL_TEST(TestPlaybackExport)
#include "tst_playback_export.moc"
