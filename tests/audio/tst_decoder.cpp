/*
 * Plays known tones through the program's audio decoders and checks what arrives. MediaFixtures
 * supplies the source files and TestHttpServer sends them whole, as a live stream, or not at all
 * when stalled. A test that measures the sound picks a disk file before the decoder starts,
 * compares it with the source through heard_as_source, and cleanup puts the default output back.
 * Status texts gather in a list from collect that lives as long as its decoder. A second class
 * checks the HTTP header reader and the refusal of an older stream format.
 */
#include "AudioMeasure.h"

#include "audio/Ffmpeg_audio.h"
#include "audio/Http_header_parser.h"
#include "audio/ff_audio_decoder_sdl_player.h"
#include "support/LogCapture.h"
#include "support/MediaFixtures.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace ostrel::test;
using namespace audiotest;

namespace {

struct Said
{
    QString colour;
    QString text;
};

// Every status the decoder sends, in order.
QList<Said> *collect(ff_audio_decoder_sdl_player *decoder)
{
    // The list is deleted with the decoder, so read it before the delete. The direct connection
    // appends in the thread that emits, without an event loop; the tests therefore read the list
    // once the decoder has finished.
    auto *said = new QList<Said>;
    QObject::connect(decoder, &ff_audio_decoder_sdl_player::send_message, decoder,
                     [said](const QString &c, const QString &t) { said->append({c, t}); }, Qt::DirectConnection);
    QObject::connect(decoder, &QObject::destroyed, [said] { delete said; });
    return said;
}

QStringList texts(const QList<Said> &said)
{
    QStringList out;
    for (const Said &s : said)
        out << s.text;
    return out;
}

QByteArray read_file(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString tone(double seconds, int rate = 16000)
{
    AudioRecipe recipe;
    recipe.codec = AudioCodec::Aac;
    recipe.seconds = seconds;
    recipe.sampleRate = rate;
    recipe.channels = 1;
    recipe.frequency = 440;
    return MediaFixtures::instance().audio(recipe);
}

// Empty when the disk output has the source's level (within 1 dB) and
// length (within 10 %); else what differs.
QString heard_as_source(const QString &source, const QString &out, int rate)
{
    // The rate has to be the one the device was opened with, as the raw file has no header: 48000
    // for the live stream, 16000 for the clip. A failed measurement returns its reason, the
    // source's first.
    const Level want = measure_file(source);
    const Level got = measure_disk_output(out, rate);
    if (!want.ok)
        return want.why;
    if (!got.ok)
        return got.why;
    if (qAbs(got.rms_db - want.rms_db) > 1.0)
        return QStringLiteral("rms %1 dB, source %2 dB").arg(got.rms_db).arg(want.rms_db);
    // For a 4 s source, 3.6 to 4.4 s pass. Silence at either end of the output is already trimmed
    // by measure_disk_output.
    if (qAbs(got.seconds - want.seconds) > 0.1 * want.seconds)
        return QStringLiteral("%1 s, source %2 s").arg(got.seconds).arg(want.seconds);
    return QString();
}

} // namespace

// The decoder behind live audio and sound clips, heard through SDL's disk
// output and measured against the source with ffmpeg.
class TestNetworkAudioDecoder : public QObject
{
    Q_OBJECT
    TestHttpServer m_server;
    QTemporaryDir m_dir;

    static constexpr int kFrameMs = 64; // 1024 samples at 16 kHz

private slots:
    void initTestCase()
    {
        QVERIFY(m_server.listen());
        QVERIFY(m_dir.isValid());
    }

    // Runs after each test function and data row, also after a failed check, so a disk file chosen
    // by one test does not receive the sound of the next.
    void cleanup() { use_default_output(); }

    void liveAacPlaysAtTheSourceLevelAndLength()
    {
        const QString source = tone(4.0);
        const QList<QByteArray> frames = adts_frames(read_file(source));
        // 4 s in frames of 64 ms are about 63 frames; an unreadable source would give none.
        QVERIFY(frames.size() > 50);
        auto stream = std::make_shared<TestHttpStream>();
        m_server.on("GET", "/audio/live1", HttpReply::streamed(stream, "audio/aac"));
        const QString out = m_dir.filePath("live.raw");
        // Comes before the decoder starts, since the output can be switched only while no device
        // is open.
        QVERIFY(use_disk_output(out));

        auto *decoder = new ff_audio_decoder_sdl_player("http", "127.0.0.1", "/audio/live1",
                                                        QString::number(m_server.port()), "aac");
        QList<Said> *said = collect(decoder);
        decoder->start();
        QVERIFY(stream->waitForClient(10000));
        // A camera sends at real rate, with a small head start.
        const int head = 5;
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < frames.size(); ++i) {
            // The first five frames, 320 ms of sound, go out at once. After that frame i waits for
            // (i - 5) * 64 ms, so frame 15 leaves at 640 ms.
            if (i >= head)
                QVERIFY(waitUntil([&] { return clock.elapsed() >= qint64(i - head) * kFrameMs; }, 2000));
            stream->push(frames.at(i));
        }
        stream->close();
        QVERIFY(waitUntil([&] { return decoder->isFinished(); }, 15000));
        // The 16 kHz source is played at 48 kHz here, which is why the raw file is measured at
        // 48000 below.
        QCOMPARE(decoder->output_rate(), 48000);
        const QStringList t = texts(*said);
        QCOMPARE(t.value(0), QStringLiteral("Audio starting..."));
        QCOMPARE(said->value(0).colour, QStringLiteral("ORANGE"));
        for (const Said &s : *said)
            QVERIFY2(s.colour != QLatin1String("RED"), qPrintable(s.text));
        // Every 3 s, a true rate: the bytes the source sends per second.
        const QStringList playing = t.filter("Audio playing : ");
        QVERIFY2(!playing.isEmpty(), qPrintable(t.join(" | ")));
        // The file size over its 4 s is the rate sent. The shown number is turned back into bytes,
        // with 1024 to the kB, and may be off by 30 % either way.
        const double per_second = read_file(source).size() / 4.0;
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("^Audio playing : (\\d+) (bytes|kB)/s$")).match(playing.first());
        QVERIFY2(m.hasMatch(), qPrintable(playing.first()));
        const double shown = m.captured(1).toDouble() * (m.captured(2) == QLatin1String("kB") ? 1024 : 1);
        QVERIFY2(qAbs(shown - per_second) <= 0.3 * per_second,
                 qPrintable(playing.first() + QStringLiteral(", sent %1 bytes/s").arg(per_second)));
        // The output file is measured only after the decoder is gone and no longer plays into it.
        delete decoder;

        const QString why = heard_as_source(source, out, 48000);
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }

    // With ten seconds arriving at once, a live decoder has to drop sound instead of falling that
    // far behind.
    void aBurstOfTenSecondsQueuesAtMostOneSecond()
    {
        const QList<QByteArray> frames = adts_frames(read_file(tone(10.0)));
        auto stream = std::make_shared<TestHttpStream>();
        m_server.on("GET", "/audio/burst", HttpReply::streamed(stream, "audio/aac"));
        QVERIFY(use_disk_output(m_dir.filePath("burst.raw")));
        auto *decoder = new ff_audio_decoder_sdl_player("http", "127.0.0.1", "/audio/burst",
                                                        QString::number(m_server.port()), "aac");
        decoder->start();
        QVERIFY(stream->waitForClient(10000));
        QByteArray all;
        for (const QByteArray &f : frames)
            all += f;
        stream->push(all);
        // Queued and dropped bytes together show how far the decoding got. At 48000 frames of 4
        // bytes a second, the wait ends at 1728000 bytes, nine of the ten seconds, and only then
        // is the one-second limit of 192000 bytes judged.
        QVERIFY2(waitUntil([&] { return decoder->queued_bytes_total() + decoder->dropped_bytes_total()
                                        >= qint64(9) * 48000 * 4; }, 15000),
                 qPrintable(QStringLiteral("queued %1 dropped %2").arg(decoder->queued_bytes_total())
                                .arg(decoder->dropped_bytes_total())));
        const qint64 second = qint64(48000) * 4;
        QVERIFY2(decoder->max_queued_bytes() <= second,
                 qPrintable(QString::number(decoder->max_queued_bytes())));
        QVERIFY(decoder->dropped_bytes_total() > 0);
        stream->close();
        delete decoder;
    }

    // A clip given by its URL is treated unlike the live stream: it keeps its 16 kHz rate and
    // loses nothing, although it can arrive faster than it plays.
    void aSoundClipPlaysWholeAtItsOwnRate()
    {
        const QString source = tone(3.0);
        m_server.on("GET", "/sounds/clip.aac", HttpReply::ok(read_file(source), "audio/aac"));
        const QString out = m_dir.filePath("clip.raw");
        QVERIFY(use_disk_output(out));
        auto *decoder = new ff_audio_decoder_sdl_player(m_server.url("/sounds/clip.aac"));
        QList<Said> *said = collect(decoder);
        decoder->start();
        QVERIFY(waitUntil([&] { return decoder->isFinished(); }, 15000));
        QCOMPARE(decoder->output_rate(), 16000);
        QCOMPARE(decoder->dropped_bytes_total(), qint64(0));
        // One second at the clip's own rate is 64000 bytes. The queue stays within it with nothing
        // dropped, so the decoder has to hold back while the device catches up.
        QVERIFY(decoder->max_queued_bytes() <= qint64(16000) * 4);
        QCOMPARE(texts(*said), QStringList{"Audio starting..."});
        delete decoder;

        const QString why = heard_as_source(source, out, 16000);
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }

    // The replies are registered here because initTestCase, which starts the server, runs before
    // the first data function. They stay in place while the rows run.
    void aSourceThatCannotPlaySaysWhyInRed_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expected");
        VideoRecipe video;
        video.container = QStringLiteral("ts");
        m_server.on("GET", "/audio/video-only.ts",
                    HttpReply::ok(read_file(MediaFixtures::instance().video(video)), "video/mp2t"));
        // Some 6 kB of HTML, so the open fails on what the page is and not on an empty body.
        QByteArray html = "<html><head><title>Connexion</title></head><body>";
        for (int i = 0; i < 200; ++i)
            html += "<p>Veuillez vous connecter.</p>";
        m_server.on("GET", "/audio/login.html", HttpReply::html(html + "</body></html>"));
        QTest::newRow("a page instead of audio") << m_server.urlString("/audio/login.html")
                                                 << "Audio stream error : Could not open stream.";
        QTest::newRow("a stream without audio") << m_server.urlString("/audio/video-only.ts")
                                                << "Audio stream error : Could not retrieve audio stream.";
        QTest::newRow("nothing listening")
            << QStringLiteral("http://127.0.0.1:%1/a.aac").arg(TestHttpServer::unusedPort())
            << "Audio stream error : Could not open stream.";
        // Only the web protocols are opened, whatever the URL names.
        QTest::newRow("a local file") << QUrl::fromLocalFile(tone(1.0)).toString()
                                      << "Audio stream error : Could not open stream.";
    }

    // The comparison takes the whole list, so a source that cannot play has to give one start and
    // one reason, with no further text.
    void aSourceThatCannotPlaySaysWhyInRed()
    {
        QFETCH(QString, url);
        QFETCH(QString, expected);
        auto *decoder = new ff_audio_decoder_sdl_player(QUrl(url));
        QList<Said> *said = collect(decoder);
        decoder->start();
        QVERIFY(waitUntil([&] { return decoder->isFinished(); }, 15000));
        QCOMPARE(texts(*said), (QStringList{"Audio starting...", expected}));
        QCOMPARE(said->last().colour, QStringLiteral("RED"));
        delete decoder;
    }

    void aStopEndsAStalledOpenAtOnce()
    {
        m_server.on("GET", "/audio/stalled", HttpReply::stalled());
        auto *decoder = new ff_audio_decoder_sdl_player(m_server.url("/audio/stalled"));
        QList<Said> *said = collect(decoder);
        decoder->start();
        // Without this wait the stop could come before the request was sent, and the stalled open
        // would not be tested.
        QVERIFY(m_server.waitForRequests("/audio/stalled", 1, 10000));
        QElapsedTimer clock;
        clock.start();
        decoder->stop(false);
        QVERIFY(waitUntil([&] { return decoder->isFinished(); }, 5000));
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
        // A stop that was asked for ends with the closing text and not with a stream error.
        QCOMPARE(texts(*said), (QStringList{"Audio starting...", "Audio stream closing."}));
        delete decoder;
    }

    // The stream stays open until after the delete, so the thread's end has to come from the
    // destructor and not from the end of the sound.
    void deletingARunningDecoderStopsAndWaitsForIt()
    {
        auto stream = std::make_shared<TestHttpStream>();
        m_server.on("GET", "/audio/endless", HttpReply::streamed(stream, "audio/aac"));
        const QList<QByteArray> frames = adts_frames(read_file(tone(1.0)));
        auto *decoder = new ff_audio_decoder_sdl_player("http", "127.0.0.1", "/audio/endless",
                                                        QString::number(m_server.port()), "aac");
        decoder->start();
        QVERIFY(stream->waitForClient(10000));
        for (const QByteArray &f : frames)
            stream->push(f);
        // Queued sound shows that decoding and output are both under way when the delete comes.
        QVERIFY(waitUntil([&] { return decoder->queued_bytes_total() > 0; }, 10000));
        QElapsedTimer clock;
        clock.start();
        delete decoder;
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
        stream->close();
    }

    // Rates are cut, not rounded: 48000 / 1024 = 46.875 shows as 46. The unit changes at 1024, so
    // 1023 stays in bytes.
    void bandwidthText_data()
    {
        QTest::addColumn<qint64>("rate");
        QTest::addColumn<QString>("text");
        QTest::newRow("bytes") << qint64(160) << "160 bytes/s";
        QTest::newRow("just under a kB") << qint64(1023) << "1023 bytes/s";
        QTest::newRow("kB") << qint64(48000) << "46 kB/s";
        QTest::newRow("MB") << qint64(3 * 1048576 + 5) << "3 MB/s";
    }

    void bandwidthText()
    {
        QFETCH(qint64, rate);
        QFETCH(QString, text);
        QCOMPARE(ff_audio_decoder_sdl_player::bandwidth_text(rate), text);
    }

    // Ffmpeg_audio takes the encoded bytes themselves, with no server. Equal decoded and played
    // counts, read once the thread has finished, show that the tail of the clip was not cut off.
    void anInMemoryClipPlaysThroughTheCallbackOutput()
    {
        const QString source = tone(2.0, 44100);
        const QString out = m_dir.filePath("memory.raw");
        QVERIFY(use_disk_output(out));
        Ffmpeg_audio player(read_file(source), "clip");
        player.start();
        QVERIFY(waitUntil([&] { return player.isFinished(); }, 15000));
        QVERIFY(player.decoded_bytes() > 0);
        QCOMPARE(player.played_bytes(), player.decoded_bytes());
        const QString why = heard_as_source(source, out, Ffmpeg_audio::kRate);
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }

    void twoInMemoryPlayersEndApart()
    {
        const QByteArray clip = read_file(tone(3.0, 44100));
        QVERIFY(use_disk_output(m_dir.filePath("two.raw")));
        Ffmpeg_audio first(clip), second(clip);
        first.start();
        second.start();
        // Both have to be playing before the first is ended, and the 3 s clip leaves the second
        // enough sound to be seen still running afterwards.
        QVERIFY(waitUntil([&] { return first.played_bytes() > 0 && second.played_bytes() > 0; }, 10000));
        first.set_end();
        QVERIFY(waitUntil([&] { return first.isFinished(); }, 5000));
        // The end flag is each player's own.
        QVERIFY(!second.is_end());
        QVERIFY(second.isRunning());
        second.set_end();
        QVERIFY(waitUntil([&] { return second.isFinished(); }, 5000));
    }
};

// The content-type probe's header reader and its verdict on old formats.
class TestContentTypeProbe : public QObject
{
    Q_OBJECT
    TestHttpServer m_server;

private slots:
    void initTestCase() { QVERIFY(m_server.listen()); }

    // A header is complete with a 200 status, a content type and a date. The last two rows each
    // miss one of these yet still report their type, so the type alone says nothing about
    // completeness. Types come out in lower case.
    void headerLines_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<QString>("type");
        QTest::newRow("status, audio type and date")
            << QStringList{"HTTP/1.1 200 OK\r\n", "Content-Type: audio/aac\r\n", "Date: Wed, 16 Dec 2026 10:00:00 GMT\r\n"}
            << true << "audio/aac";
        QTest::newRow("mixed case type")
            << QStringList{"HTTP/1.1 200 OK\r\n", "Content-Type: Audio/MPEG\r\n", "Date: x\r\n"} << true << "audio/mpeg";
        QTest::newRow("a length of 2000 reads as the status")
            << QStringList{"Content-Length: 2000\r\n", "Content-Type: audio/aac\r\n", "Date: x\r\n"} << true << "audio/aac";
        QTest::newRow("no date") << QStringList{"HTTP/1.1 200 OK\r\n", "Content-Type: audio/aac\r\n"} << false
                                 << "audio/aac";
        QTest::newRow("not found") << QStringList{"HTTP/1.1 404 Not Found\r\n", "Content-Type: audio/aac\r\n", "Date: x\r\n"}
                                   << false << "audio/aac";
    }

    void headerLines()
    {
        QFETCH(QStringList, lines);
        QFETCH(bool, complete);
        QFETCH(QString, type);
        Http_header_parser parser;
        for (const QString &line : lines) {
            const QByteArray bytes = line.toLatin1();
            parser.parse_line(bytes.constData(), int(bytes.size()));
        }
        QCOMPARE(parser.is_complete(), complete);
        QCOMPARE(parser.get_content_type(), type);
    }

    // Calls the probe directly in the test's own thread; the decoder is not started, so the
    // messages arrive during the call.
    void anOlderStreamFormatIsRefused()
    {
        HttpReply reply = HttpReply::ok("--b\r\nContent-Type: image/jpeg\r\n\r\nxxxx", "multipart/x-mixed-replace; boundary=b");
        // The no date row of headerLines shows that a header without a date is not complete, so
        // the reply carries one to be judged on its type.
        reply.setHeader("Date", "Wed, 16 Dec 2026 10:00:00 GMT");
        m_server.on("GET", "/audio/old", reply);
        ff_audio_decoder_sdl_player decoder(QUrl(m_server.url("/audio/old")));
        QList<Said> said;
        connect(&decoder, &ff_audio_decoder_sdl_player::send_message, this,
                [&](const QString &c, const QString &t) { said.append({c, t}); }, Qt::DirectConnection);
        // The refusal shows in three places: the result 1, a single red text and a pending stop
        // request.
        QCOMPARE(decoder.get_stream_with_libcurl("http", "127.0.0.1", "/audio/old", QString::number(m_server.port())), 1);
        QCOMPARE(texts(said), QStringList{"Audio stream error : Format too old."});
        QCOMPARE(said.first().colour, QStringLiteral("RED"));
        QVERIFY(decoder.is_stop_requested());
    }
};

OSTREL_TEST(TestNetworkAudioDecoder)
OSTREL_TEST(TestContentTypeProbe)

#include "tst_decoder.moc"
