/*
 * Checks how the text index of a recording becomes a list of frames. classify turns a path into a
 * pair of index and payload paths, and parse reads the index line by line into frames whose
 * offsets are the running sum of the sizes before them. Some tests write a small index into a
 * temporary folder and parse it; others call single helpers on codec names, time texts, stream ids
 * and frame rates. No payload is written: a frame just carries the path text that parse was given.
 */
#include "recordings/KWSeekFile.h"
#include "support/TestRegistry.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Returns the path, or an empty string when the file cannot be opened. The QFile closes as it
// leaves scope, so the text is written out before a caller parses it.
QString write_text(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write(text);
    return path;
}

// The fixed .kwseek name makes classify call each text a video index. The caller owns tmp, whose
// folder is deleted with it.
KWSeekFile::Parsed parse_text(const QTemporaryDir &tmp, const QByteArray &text, bool normalise = true)
{
    const QString seek = write_text(tmp.path() + "/7_20240501_120000.kwseek", text);
    return KWSeekFile::parse(KWSeekFile::classify(seek), "payload", "CAMERA 7", normalise);
}

} // namespace

class TestSeekFile : public QObject
{
    Q_OBJECT
private slots:
    void classify_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("index");
        QTest::addColumn<QString>("payload");
        QTest::newRow("video payload") << "/r/1_x.kwvideo" << "video" << "/r/1_x.kwseek" << "/r/1_x.kwvideo";
        QTest::newRow("video index") << "/r/1_x.kwseek" << "video" << "/r/1_x.kwseek" << "/r/1_x.kwvideo";
        QTest::newRow("audio index") << "/r/1_x.kwaudioseek" << "audio" << "/r/1_x.kwaudioseek" << "/r/1_x.kwaudio";
        QTest::newRow("audio payload") << "/r/1_x.kwaudio" << "audio" << "/r/1_x.kwaudioseek" << "/r/1_x.kwaudio";
        // The swap reaches the folder's name as well: kwvideo.d becomes kwseek.d in the index
        // path, while the payload path stays as given.
        QTest::newRow("folder named kwvideo too")
            << "/r/kwvideo.d/1_x.kwvideo" << "video" << "/r/kwseek.d/1_x.kwseek" << "/r/kwvideo.d/1_x.kwvideo";
        QTest::newRow("unrelated") << "/r/1_x.mp4" << "" << "" << "";
    }
    void classify()
    {
        QFETCH(QString, path);
        QFETCH(QString, kind);
        QFETCH(QString, index);
        QFETCH(QString, payload);
        const auto p = KWSeekFile::classify(path);
        QCOMPARE(p.matched, !kind.isEmpty());
        QCOMPARE(p.media_kind, kind);
        QCOMPARE(p.index_path, index);
        QCOMPARE(p.payload_path, payload);
    }

    void codec_names_data()
    {
        QTest::addColumn<QString>("codec");
        QTest::addColumn<QString>("decoder");
        QTest::newRow("h264") << "frame/h264" << "libx264";
        QTest::newRow("h265") << "frame/h265" << "hevc";
        QTest::newRow("jpeg") << "frame/jpeg" << "mjpeg";
        QTest::newRow("mpeg4 lower case") << "frame/mpeg4" << "mpeg4";
        QTest::newRow("mpeg4 upper case") << "MPEG4" << "mpeg4";
        QTest::newRow("aac") << "AAC" << "aac";
        QTest::newRow("av1 keeps its name") << "frame/av1" << "av1";
        QTest::newRow("vp9 keeps its name") << "frame/VP9" << "vp9";
        // An unrecognised codec falls back to mjpeg, whereas av1 and vp9 above pass through in
        // lower case without their "frame/" prefix.
        QTest::newRow("unknown") << "whatever" << "mjpeg";
    }
    void codec_names()
    {
        QFETCH(QString, codec);
        QFETCH(QString, decoder);
        QCOMPARE(KWSeekFile::normalise_codec(codec), decoder);
    }

    void time_texts_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        // The form is seventeen digits, yyyyMMddHHmmsszzz, here 12:00:00.040. The row called
        // "short" has sixteen and fails, although its first fourteen make a good date and time.
        QTest::newRow("ok") << QByteArray("20240501120000040") << true;
        QTest::newRow("leap day") << QByteArray("20240229235959999") << true;
        QTest::newRow("not a leap year") << QByteArray("20230229000000000") << false;
        QTest::newRow("month 13") << QByteArray("20241301000000000") << false;
        QTest::newRow("hour 24") << QByteArray("20240501240000000") << false;
        QTest::newRow("dashes") << QByteArray("2024-05-01 12:00:00") << false;
        QTest::newRow("short") << QByteArray("2024050112000004") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void time_texts()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        QCOMPARE(KWSeekFile::is_valid_time(text), valid);
    }

    // An offset adds up all the sizes before it, whatever the stream: 100, then 100 + 30 = 130,
    // then 130 + 20 = 150. Summing per stream would put the third frame at 100. The padding, the
    // carriage return and the blank line change nothing.
    void offsets_count_every_stream()
    {
        QTemporaryDir tmp;
        const auto p = parse_text(tmp,
                                  "20240501120000000:video1:frame/h264:320x240:1:100\n"
                                  "20240501120000000:video2:frame/jpeg:160x120:1:30\n"
                                  "20240501120000040:video1:frame/h264:320x240:0:20\n"
                                  "  20240501120000040:video2:frame/jpeg:160x120:1:31  \r\n"
                                  "\n");
        QVERIFY(p.opened);
        QCOMPARE(p.frames.size(), 4);
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(p.streams, (QStringList{"1", "2"}));
        const QList<qint64> offsets{0, 100, 130, 150};
        for (int i = 0; i < 4; ++i)
            QCOMPARE(p.frames[i].offset(), offsets[i]);
        const KWFrame &f = p.frames[3];
        QCOMPARE(f.stream_id(), QString("2"));
        QCOMPARE(f.codec(), QString("mjpeg"));
        QCOMPARE(f.resolution(), QString("160x120"));
        QCOMPARE(f.key_frame(), QString("1"));
        QCOMPARE(f.size(), 31);
        QCOMPARE(f.media_kind(), QString("video"));
        QCOMPARE(f.file_path(), QString("payload"));
        QCOMPARE(f.camera_name(), QString("CAMERA 7"));
        QCOMPARE(f.in_range(), 1);
        QCOMPARE(p.skipped, 0);
    }

    void bad_lines_are_skipped_without_moving_offsets_data()
    {
        QTest::addColumn<QByteArray>("line");
        // The expected value of skipped: a line without a valid time is dropped uncounted, while
        // one with a good time and an unusable size counts as 1.
        QTest::addColumn<int>("logged");
        QTest::newRow("empty time") << QByteArray(":video1:frame/h264:320x240:1:50") << 0;
        QTest::newRow("date with dashes") << QByteArray("2024-05-01:video1:frame/h264:320x240:1:50") << 0;
        QTest::newRow("garbage") << QByteArray("\x01\xff garbage \xfe") << 0;
        QTest::newRow("negative size") << QByteArray("20240501120000020:video1:frame/h264:320x240:0:-50") << 1;
        QTest::newRow("size not a number") << QByteArray("20240501120000020:video1:frame/h264:320x240:0:5x") << 1;
        QTest::newRow("size past 32 bits") << QByteArray("20240501120000020:video1:frame/h264:320x240:0:99999999999") << 1;
    }
    void bad_lines_are_skipped_without_moving_offsets()
    {
        QFETCH(QByteArray, line);
        QFETCH(int, logged);
        QTemporaryDir tmp;
        const auto p = parse_text(tmp,
                                  "20240501120000000:video1:frame/h264:320x240:1:10\n" + line
                                      + "\n20240501120000040:video1:frame/h264:320x240:0:20\n");
        QCOMPARE(p.frames.size(), 2);
        // Just the first line's 10 bytes come before this frame. Had the size of -50 been added,
        // the offset would be -40.
        QCOMPARE(p.frames[1].offset(), qint64(10));
        QCOMPARE(p.skipped, logged);
    }

    void audio_line()
    {
        QTemporaryDir tmp;
        // An audio line has four fields, the size coming straight after the codec, with no
        // resolution or key flag between.
        const QString seek = write_text(tmp.path() + "/3_20240501_120000.kwaudioseek",
                                        "20240501120000000:audio2:aac:512\n");
        const auto p = KWSeekFile::parse(KWSeekFile::classify(seek), "x", "", true);
        QCOMPARE(p.frames.size(), 1);
        QCOMPARE(p.frames[0].media_kind(), QString("audio"));
        QCOMPARE(p.frames[0].stream_id(), QString("2"));
        QCOMPARE(p.frames[0].codec(), QString("aac"));
        QCOMPARE(p.frames[0].size(), 512);
    }

    // A line that stops before its size is kept as a frame of 0 bytes, unlike one whose size is
    // unreadable, and the next frame therefore starts at 0 too.
    void missing_size_counts_as_zero()
    {
        QTemporaryDir tmp;
        const auto p = parse_text(tmp, "20240501120000000:video1:frame/h264:320x240:1\n"
                                       "20240501120000040:video1:frame/h264:320x240:0:9\n");
        QCOMPARE(p.frames.size(), 2);
        QCOMPARE(p.frames[0].size(), 0);
        QCOMPARE(p.frames[1].offset(), qint64(0));
    }

    void unopenable_index_reports_not_opened()
    {
        const auto p = KWSeekFile::parse(KWSeekFile::classify("/nonexistent/1_x.kwseek"), "", "", true);
        // The flag tells an index that could not be read from one that was read and held no
        // frames; the list is empty in both cases.
        QVERIFY(!p.opened);
        QVERIFY(p.frames.isEmpty());
    }

    void stream_ids_match_exactly()
    {
        // The second argument is the wanted stream. Ids are compared whole, so 1 picks neither 10
        // nor 21, and an empty wanted id lets 10 through.
        QVERIFY(KWSeekFile::stream_matches("1", "1"));
        QVERIFY(!KWSeekFile::stream_matches("10", "1"));
        QVERIFY(!KWSeekFile::stream_matches("21", "1"));
        QVERIFY(KWSeekFile::stream_matches("10", ""));
    }

    void camera_id_from_name()
    {
        QCOMPARE(KWSeekFile::camera_id_text("/d/7_20240501_120000.kwseek"), QString("7"));
        // Without an underscore in the file name the whole name comes back; the one in the folder
        // d_x does not count.
        QCOMPARE(KWSeekFile::camera_id_text("/d_x/plain.kwseek"), QString("plain.kwseek"));
    }

    void fps_data()
    {
        QTest::addColumn<int>("perSecond");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<double>("fps");
        // The rate is frames per clock second: 75 frames over 3 seconds make 25.0. Dividing by the
        // 2.24 s between the first and last stamp would give about 33.
        QTest::newRow("25 per second over 3 s") << 25 << 3 << 25.0;
        QTest::newRow("all within one second") << 12 << 1 << 12.0;
        QTest::newRow("one frame") << 1 << 1 << 1.0;
        QTest::newRow("no frame falls back") << 0 << 0 << KWSeekFile::kFallbackFps;
    }
    void fps()
    {
        QFETCH(int, perSecond);
        QFETCH(int, seconds);
        QFETCH(double, fps);
        QList<KWFrame> frames;
        for (int s = 0; s < seconds; ++s)
            for (int i = 0; i < perSecond; ++i) {
                KWFrame f;
                // Twelve fixed digits, two for the second and three for the milliseconds: the last
                // frame of second 2 at 25 per second is 20240501120002240. At 10 ms a step, more
                // than 100 frames per second would overflow the last field.
                f.set_timestamp(QStringLiteral("202405011200%1%2").arg(s, 2, 10, QChar('0')).arg(i * 10, 3, 10, QChar('0')));
                frames.append(f);
            }
        QCOMPARE(KWSeekFile::estimate_fps(frames), fps);
    }
};

OSTREL_TEST(TestSeekFile)
#include "tst_seekfile.moc"
