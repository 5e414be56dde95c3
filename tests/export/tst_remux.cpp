/*
 * Runs KWStreamRemux on real raw video and checks what it leaves on disk, how it names its result
 * and what it refuses to open. Most of the tests put their own input in a subfolder of one shared
 * temporary folder, call remux() with paths it may rewrite, then judge the return code and the
 * files, with ffprobe as an independent reader of the result. Two table tests need no files: they
 * check the choice of demuxer and of the protocols allowed for an input.
 */
#include "app/Http_singleton.h"
#include "export/FfmpegInput.h"
#include "export/KWStreamRemux.h"
#include "support/LogCapture.h"
#include "support/MediaFixtures.h"
#include "support/TestRegistry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

using ostrel::test::MediaFixtures;
using ostrel::test::VideoCodec;
using ostrel::test::VideoRecipe;

namespace {

QList<double> packet_times(const QString &file)
{
    QByteArray out;
    MediaFixtures::run("ffprobe", {"-v", "error", "-of", "json", "-select_streams", "v:0", "-show_entries",
                                   "packet=pts_time", file},
                       &out);
    QList<double> times;
    for (const QJsonValue &p : QJsonDocument::fromJson(out).object().value("packets").toArray())
        times << p.toObject().value("pts_time").toString().toDouble();
    std::sort(times.begin(), times.end());
    return times;
}

} // namespace

// All the rows share m_dir, which is deleted with the object, so each test works in a subfolder of
// its own to keep one row's leftovers out of the next.
class TestStreamRemux : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

    // Gives each test a private copy of the fixture video, since a successful remux deletes its
    // input. QFile::copy() refuses to overwrite, so an older tmp.raw has to be removed first.
    QString raw_input(const QString &folder)
    {
        QDir().mkpath(folder);
        VideoRecipe recipe; // raw Annex B H.264, 25 pictures
        const QString raw = folder + "/tmp.raw";
        QFile::remove(raw);
        QFile::copy(MediaFixtures::instance().video(recipe), raw);
        return raw;
    }

private slots:
    // A raw stream carries no container times, so the picture times must come from the frame rate
    // given. The rate of 10 is chosen to differ from the 25 used elsewhere in this class.
    void rewraps_with_even_times_and_renames()
    {
        const QString folder = m_dir.filePath("ok");
        QString input = raw_input(folder);
        QString temp = folder + "/tmp.mp4";
        QString destination = folder + "/Front door 1.mp4";
        KWStreamRemux remux;
        QCOMPARE(remux.remux(input, temp, destination, 10.0, "h264"), 0);
        // remux() writes the final name back into its argument: the spaces of "Front door 1.mp4"
        // became underscores. The checks below therefore use the changed variable.
        QCOMPARE(destination, folder + "/Front_door_1.mp4");
        QVERIFY(QFile::exists(destination));
        QVERIFY(!QFile::exists(temp));
        QVERIFY(!QFile::exists(input));

        const auto info = MediaFixtures::probe(destination, true);
        QCOMPARE(info.codec, QStringLiteral("h264"));
        QCOMPARE(info.frames, 25);
        const QList<double> times = packet_times(destination);
        QCOMPARE(times.size(), 25);
        // At 10 pictures a second picture n belongs at n / 10 s: picture 3 at 0.3 s and the last,
        // 24, at 2.4 s. One millisecond is allowed for rounding to the container's time base.
        for (int n = 0; n < times.size(); ++n)
            QVERIFY2(qAbs(times[n] - n / 10.0) < 1e-3, qPrintable(QString::number(times[n])));
    }

    void keeps_its_input_when_it_fails_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("corrupted input") << "garbage";
        QTest::newRow("destination already there") << "exists";
        QTest::newRow("output folder missing") << "nofolder";
        QTest::newRow("frame rate 0") << "fps0";
    }

    // Each kind spoils one thing about an otherwise valid call. Whatever the failure, the input
    // must survive byte for byte, so that the recording can be tried again.
    void keeps_its_input_when_it_fails()
    {
        QFETCH(QString, kind);
        const QString folder = m_dir.filePath("fail_" + kind);
        QString input = raw_input(folder);
        QString temp = folder + "/tmp.mp4";
        QString destination = folder + "/out.mp4";
        double fps = 25;
        // Stays 1 for the frame rate 0 row; the garbage row does not use it and the other two set
        // their own code.
        int expected = 1;
        if (kind == "garbage") {
            QFile f(input);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QByteArray junk(64 * 1024, '\0');
            for (char &c : junk)
                c = char(QRandomGenerator::global()->generate() & 0xff);
            f.write(junk);
        } else if (kind == "exists") {
            // This file is closed at the end of the block, so its bytes are on disk before remux()
            // looks at the destination.
            QFile f(destination);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("user's own file");
            expected = KWStreamRemux::kNameTaken;
        } else if (kind == "nofolder") {
            temp = folder + "/missing/tmp.mp4";
            expected = -20;
        } else if (kind == "fps0") {
            fps = 0;
        }
        // Taken after the rows have prepared their input: for the garbage row, the bytes to be
        // kept are the random ones, not the fixture's.
        const QByteArray before = [&] { QFile f(input); f.open(QIODevice::ReadOnly); return f.readAll(); }();
        KWStreamRemux remux;
        const int result = remux.remux(input, temp, destination, fps, "h264");
        // The random bytes differ on each run, so this row asks only for a nonzero result, while
        // the others name an exact code.
        if (kind == "garbage")
            QVERIFY2(result != 0, qPrintable(QString::number(result)));
        else
            QCOMPARE(result, expected);
        QVERIFY(QFile::exists(input));
        QFile f(input);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
        // A taken name must not cost the file that holds it: its content is compared too, not just
        // its presence.
        if (kind == "exists") {
            QFile d(destination);
            QVERIFY(d.open(QIODevice::ReadOnly));
            QCOMPARE(d.readAll(), QByteArray("user's own file"));
        }
    }

    // The work file holds what the server sent: read as the stream's codec,
    // it never opens another file, whatever its bytes say.
    void a_work_file_is_read_as_its_codec_never_probed_data()
    {
        QTest::addColumn<QByteArray>("content"); // {ts}: a local MPEG-TS of 25 pictures
        QTest::addColumn<QString>("demuxer");
        QTest::addColumn<int>("expected"); // 0: any failure
        QTest::newRow("playlist naming a local file")
            << QByteArray("#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n#EXTINF:10.0,\n{ts}\n#EXT-X-ENDLIST\n")
            << "h264" << 0;
        QTest::newRow("concat list naming a local file") << QByteArray("ffconcat version 1.0\nfile '{ts}'\n") << "hevc" << 0;
        QTest::newRow("no stream format given") << QByteArray("#EXTM3U\n#EXTINF:10.0,\n{ts}\n#EXT-X-ENDLIST\n")
                                                << "" << -15;
        QTest::newRow("a format that is no codec") << QByteArray("#EXTM3U\n#EXTINF:10.0,\n{ts}\n#EXT-X-ENDLIST\n")
                                                   << "hls" << -15;
    }
    // Writes a playlist or list that points at a playable local file, then remuxes it as if it
    // were raw video. If the content were probed, the 25 pictures of the local file would end up
    // in the destination.
    void a_work_file_is_read_as_its_codec_never_probed()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, demuxer);
        QFETCH(int, expected);
        // The rows share m_dir, so a random number gives each its own folder.
        const QString folder = m_dir.filePath("probe_" + QString::number(QRandomGenerator::global()->generate()));
        const QString raw = raw_input(folder);
        const QString local = folder + "/elsewhere.ts";
        QVERIFY(MediaFixtures::run("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "h264", "-i", raw,
                                              "-c", "copy", local}));
        // Proves that the local file can be read. Otherwise finding no pictures in the export
        // would say nothing about whether the list was followed.
        QVERIFY(MediaFixtures::probe(local, true).frames > 0);
        QString input = folder + "/work.raw";
        QFile work(input);
        QVERIFY(work.open(QIODevice::WriteOnly));
        // The placeholder becomes the absolute path of the local file; content without it would be
        // written unchanged. The close() that follows puts the bytes on disk before remux() opens
        // the file.
        work.write(content.replace("{ts}", local.toUtf8()));
        work.close();
        QString temp = folder + "/tmp.mp4";
        QString destination = folder + "/out.mp4";
        KWStreamRemux remux;
        const int result = remux.remux(input, temp, destination, 25, demuxer);
        // The rows with 0 do not fix a code; they rest on the check that no pictures were
        // exported.
        if (expected != 0)
            QCOMPARE(result, expected);
        // Never an export of the local file.
        QVERIFY2(!QFile::exists(destination) || MediaFixtures::probe(destination, true).frames <= 0,
                 qPrintable(QString::number(result)));
        if (result != 0)
            QVERIFY(QFile::exists(input));
    }

    void demuxers_of_the_raw_formats_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("demuxer");
        QTest::newRow("H264RAW") << "H264RAW" << "h264";
        QTest::newRow("H265RAW") << "H265RAW" << "hevc";
        QTest::newRow("MJPEGRAW") << "MJPEGRAW" << "mjpeg";
        QTest::newRow("lower case") << "h264raw" << "h264";
        QTest::newRow("encode format") << "mpeg4" << "";
        QTest::newRow("playlist name") << "HLSRAW" << "";
        QTest::newRow("empty") << "" << "";
    }
    // The lookup ignores case, and a format it does not know gives an empty name. The test above
    // shows remux() refusing an empty name with -15 instead of guessing the format.
    void demuxers_of_the_raw_formats()
    {
        QFETCH(QString, format);
        QFETCH(QString, demuxer);
        QCOMPARE(KWStreamRemux::demuxer_for(format), demuxer);
    }

    void inputs_are_confined_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("whitelist");
        QTest::newRow("absolute path") << "/tmp/x/tmp.raw" << "file";
        QTest::newRow("relative path") << "tmp.raw" << "file";
        // The name looks like FFmpeg's concat protocol, but it is no URL of the server, so it gets
        // the list for plain files, which does not include concat.
        QTest::newRow("protocol-looking name") << "concat:/etc/passwd|/etc/hosts" << "file";
        QTest::newRow("connected server") << "https://127.0.0.7:8443/bin/play?x=1" << "http,https,tcp,tls";
        QTest::newRow("other port") << "https://127.0.0.7:9443/bin/play" << "";
        QTest::newRow("other host") << "https://127.0.0.8:8443/bin/play" << "";
        QTest::newRow("rtsp") << "rtsp://127.0.0.7:554/x" << "";
        QTest::newRow("empty") << "" << "";
    }

    void inputs_are_confined()
    {
        QFETCH(QString, input);
        QFETCH(QString, whitelist);
        const ServerOrigin server(QStringLiteral("https"), QStringLiteral("127.0.0.7"), 8443);
        QCOMPARE(FfmpegInput::protocol_whitelist(input, server), whitelist);
    }

    void url_of_another_server_is_not_opened_and_not_logged_in_clear()
    {
        ostrel::test::LogCapture logs;
        // With no server set, no URL can match the connected one, so the call must end with -15.
        Http_singleton::instance()->set_server(QString());
        QString input = "http://127.0.0.9:1/bin/kwplay?session_id=SECRET123&kwmultipart=1";
        QString temp = m_dir.filePath("url/tmp.mp4");
        QString destination = m_dir.filePath("url/out.mp4");
        KWStreamRemux remux;
        QCOMPARE(remux.remux(input, temp, destination, 25), -15);
        // The parameter is taken out of the caller's string even though the call failed.
        QVERIFY(!input.contains("kwmultipart"));
        // The failure must still be logged, but without the session id that the URL carries.
        QVERIFY(logs.contains("[ERROR] KWStream Remux :: Could not open input :: "));
        QVERIFY(!logs.contains("SECRET123"));
    }
};

OSTREL_TEST(TestStreamRemux)
#include "tst_remux.moc"
