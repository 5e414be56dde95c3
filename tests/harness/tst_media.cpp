/*
 * Generated video, audio and JPEG fixtures are checked by probing and decoding the results rather
 * than by trusting the request. The shared MediaFixtures instance makes a file and returns its
 * path, and static helpers then read that file or compare decoded frames. Asking twice for the
 * same recipe has to give the same path, so tests can share one file and must not change it.
 */
#include "support/MediaFixtures.h"
#include "support/TestRegistry.h"

#include <QtTest>

using namespace ostrel::test;

class TestMediaFixturesHarness : public QObject
{
    Q_OBJECT
private slots:
    void video_fixtures_have_the_asked_shape_data()
    {
        // The codec travels as an int and is cast back in the test. A null container stands for
        // the raw stream.
        QTest::addColumn<int>("codec");
        QTest::addColumn<QString>("container");
        QTest::addColumn<QString>("expectedCodec");
        QTest::newRow("h264 raw") << int(VideoCodec::H264) << QString() << "h264";
        // B-frames do not change the codec's name, so this row expects "h264" like the one above.
        QTest::newRow("h264 b-frames mp4") << int(VideoCodec::H264BFrames) << "mp4" << "h264";
        QTest::newRow("hevc raw") << int(VideoCodec::Hevc) << QString() << "hevc";
        QTest::newRow("mjpeg raw") << int(VideoCodec::Mjpeg) << QString() << "mjpeg";
        QTest::newRow("mpeg4 raw") << int(VideoCodec::Mpeg4) << QString() << "mpeg4";
    }
    void video_fixtures_have_the_asked_shape()
    {
        QFETCH(int, codec);
        QFETCH(QString, container);
        QFETCH(QString, expectedCodec);
        auto &media = MediaFixtures::instance();
        // Only codec, container and size are set, so the 25 frames expected below come from the
        // recipe's defaults.
        VideoRecipe recipe;
        recipe.codec = VideoCodec(codec);
        recipe.container = container;
        recipe.width = 160;
        recipe.height = 120;
        const QString file = media.video(recipe);
        QVERIFY(!file.isEmpty());
        QCOMPARE(media.video(recipe), file); // cached
        const ProbeInfo info = MediaFixtures::probe(file, true);
        QCOMPARE(info.codec, expectedCodec);
        QCOMPARE(info.width, 160);
        QCOMPARE(info.height, 120);
        QCOMPARE(info.frames, 25);
    }

    void decoded_pixels_compare_within_tolerance()
    {
        auto &media = MediaFixtures::instance();
        const QString h264 = media.makeVideo(VideoCodec::H264, 160, 120, 25, 10);
        const QString mjpeg = media.makeVideo(VideoCodec::Mjpeg, 160, 120, 25, 10);
        const DecodedVideo a = MediaFixtures::decodeBgra(h264);
        // The second argument stops decoding after three frames, although the file holds ten.
        const DecodedVideo b = MediaFixtures::decodeBgra(mjpeg, 3);
        QVERIFY(a.isValid());
        QCOMPARE(a.frames.size(), 10);
        QCOMPARE(MediaFixtures::countFrames(h264), 10);
        QCOMPARE(b.frames.size(), 3);
        // BGRA takes four bytes per pixel and the rows carry no padding: 160 * 120 * 4 = 76800.
        QCOMPARE(a.frames.first().size(), 160 * 120 * 4);
        // Same picture through two lossy codecs: close, not equal.
        const BgraComparison same = MediaFixtures::compareBgra(a.frames[0], b.frames[0], 48, 0.05);
        QVERIFY2(same.matches, qPrintable(same.why));
        // A later frame of the moving pattern is plainly different.
        const BgraComparison other = MediaFixtures::compareBgra(a.frames[0], a.frames[9], 48, 0.05);
        QVERIFY(!other.matches);
        // 100 bytes against 76800: buffers of unequal size have to be reported as different, even
        // though the bytes they share are equal.
        QVERIFY(!MediaFixtures::compareBgra(a.frames[0], a.frames[0].left(100)).matches);
    }

    void audio_and_jpeg_fixtures()
    {
        auto &media = MediaFixtures::instance();
        const QString aac = media.makeAudio(AudioCodec::Aac, 0.5);
        QCOMPARE(MediaFixtures::probe(aac).codec, QString("aac"));
        const QString wav = media.makeAudio(AudioCodec::Wav, 0.5);
        const ProbeInfo wavInfo = MediaFixtures::probe(wav);
        QCOMPARE(wavInfo.codec, QString("pcm_s16le"));
        // Only the WAV length is checked closely. AAC is coded in whole frames of samples, so its
        // duration need not come out at exactly half a second.
        QVERIFY(qAbs(wavInfo.duration - 0.5) < 0.01);
        const QList<QByteArray> jpegs = media.jpegFrames(5, 160, 120);
        QCOMPARE(jpegs.size(), 5);
        for (const QByteArray &j : jpegs) {
            // A JPEG begins with the start-of-image marker FF D8 and ends with FF D9, so each
            // entry has to be one complete picture.
            QVERIFY(j.startsWith("\xFF\xD8"));
            QVERIFY(j.endsWith("\xFF\xD9"));
        }
    }
};

OSTREL_TEST(TestMediaFixturesHarness)
#include "tst_media.moc"
