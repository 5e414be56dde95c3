#include "LiveMedia.h"
#include "live/DecoderPicturePool.h"
#include "live/Frame.h"
#include "live/KWScaler.h"
#include "live/RepeatedWarning.h"
#include "live/VideoDecoder.h"
#include "support/LogCapture.h"
#include "support/MultipartStreamBuilder.h"
#include "support/TestRegistry.h"

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <deque>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
}

class TestFrame : public QObject
{
    Q_OBJECT
private slots:
    void fresh_frame_has_nothing()
    {
        Frame frame;
        QVERIFY(!frame.avframe());
        QCOMPARE(frame.width(), -1);
        QCOMPARE(frame.height(), -1);
        QCOMPARE(frame.pix_fmt(), -1);
        QCOMPARE(frame.pts(), qint64(-1));
        QCOMPARE(frame.frame_id(), -1);
        QCOMPARE(frame.describe(), QStringLiteral("[Frame] <null avframe>"));
    }

    void picture_is_referenced_not_copied_and_exclusive_with_raw()
    {
        AVFrame *src = av_frame_alloc();
        src->width = 33;
        src->height = 17;
        src->format = AV_PIX_FMT_YUV420P;
        QCOMPARE(av_frame_get_buffer(src, 32), 0);
        Frame frame;
        frame.set_raw_data(reinterpret_cast<const uint8_t *>("abc"), 3);
        frame.set_avframe(src);
        QVERIFY(!frame.raw_data());
        QCOMPARE(frame.raw_size(), 0);
        QVERIFY(frame.avframe());
        QCOMPARE(frame.avframe()->data[0], src->data[0]);
        QCOMPARE(frame.width(), 33);
        QCOMPARE(frame.pix_fmt(), int(AV_PIX_FMT_YUV420P));
        QCOMPARE(frame.pixel_bytes(), qint64(33 * 17 + 2 * 17 * 9));
        // Plane 0 full height, chroma planes rounded up: 17 rows -> 9.
        QCOMPARE(frame.real_bytes(), qint64(src->linesize[0] * 17 + (src->linesize[1] + src->linesize[2]) * 9));
        QVERIFY(frame.alloc_bytes() >= frame.real_bytes());
        QVERIFY(frame.describe().startsWith("[Frame] 33x17 fmt=yuv420p"));
        av_frame_free(&src); // the Frame keeps its own reference
        QVERIFY(frame.avframe()->data[0]);
        frame.set_avframe(nullptr);
        QVERIFY(frame.avframe());
        frame.set_raw_data(reinterpret_cast<const uint8_t *>("\nxy"), 3);
        QVERIFY(!frame.avframe());
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(frame.raw_data()), frame.raw_size()), QByteArray("\nxy"));
        frame.set_raw_data(reinterpret_cast<const uint8_t *>("x"), 0);
        QVERIFY(!frame.raw_data());
        QVERIFY(!frame.avframe());
    }

    void timestamp_keeps_first_128_characters()
    {
        Frame frame;
        const QByteArray text(200, 'a');
        frame.set_timestamp(text.constData());
        QCOMPARE(QByteArray(frame.timestamp()), QByteArray(128, 'a'));
        frame.set_timestamp(nullptr);
        QVERIFY(!frame.timestamp());
    }
};

class TestVideoDecoder : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

    static QList<QPair<QByteArray, bool>> packets(const LiveMedia::Clip &clip)
    {
        return MultipartStreamBuilder::packets_from_file(clip.path);
    }
    // Parts reach the decoder with the newline the reader puts in front.
    static QByteArray block(const QByteArray &payload) { return QByteArray(1, '\n') + payload; }

private slots:
    void initTestCase()
    {
        if (!LiveMedia::tools_available())
            QSKIP("ffmpeg and ffprobe are needed");
        QVERIFY(m_dir.isValid());
    }

    void codec_names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("opens");
        // vp9 and av1: recordings made by the export writer.
        for (const char *name : {"libx264", "h264", "h.264", "hevc", "h265", "h.265", "mpeg4", "jpeg", "mjpeg", "vp9", "av1"})
            QTest::newRow(name) << QString(name) << true;
        QTest::newRow("case counts") << "H264" << false;
        QTest::newRow("unknown") << "vp8" << false;
        QTest::newRow("empty") << "" << false;
    }
    void codec_names()
    {
        QFETCH(QString, name);
        QFETCH(bool, opens);
        VideoDecoder decoder;
        QCOMPARE(decoder.open(name.toStdString()), opens);
        QCOMPARE(decoder.codec_name(), name.toStdString());
        QCOMPARE(decoder.is_open(), opens);
        if (!opens) {
            const uint8_t byte = 0;
            QVERIFY(!decoder.decode(&byte, 1, false));
        }
    }

    void decodes_every_picture_of_real_streams_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("mjpeg") << "mjpeg";
        QTest::newRow("h264") << "h264";
        QTest::newRow("h264 with b-frames") << "h264_bframes";
        QTest::newRow("hevc") << "hevc";
        QTest::newRow("mpeg4") << "mpeg4";
    }
    void decodes_every_picture_of_real_streams()
    {
        QFETCH(QString, kind);
        const LiveMedia::Clip clip = LiveMedia::clip(kind, 160, 120, 25);
        QVERIFY(!clip.path.isEmpty());
        const int expected = LiveMedia::ffprobe_count_frames(clip.path);
        QCOMPARE(expected, 25);
        const QByteArray reference = LiveMedia::reference_bgra(clip);
        QCOMPARE(reference.size(), 25 * 160 * 120 * 4);

        auto *decoder = new VideoDecoder;
        QVERIFY(decoder->open(clip.codec.toStdString()));
        int pictures = 0;
        int keyframes = 0;
        double worst_mean = 0;
        for (const auto &packet : packets(clip)) {
            const QByteArray data = block(packet.first);
            AVFrame *bgra = decoder->decode(reinterpret_cast<const uint8_t *>(data.constData()), data.size(), true);
            if (!bgra)
                continue;
            QCOMPARE(bgra->format, int(AV_PIX_FMT_BGRA));
            QCOMPARE(bgra->width, 160);
            QCOMPARE(bgra->height, 120);
            const uchar *ref = reinterpret_cast<const uchar *>(reference.constData()) + qsizetype(pictures) * 160 * 120 * 4;
            worst_mean = std::max(worst_mean, LiveMedia::mean_difference(bgra->data[0], bgra->linesize[0], ref, 160 * 4, 160, 120));
            keyframes += decoder->is_keyframe() ? 1 : 0;
            ++pictures;
        }
        // Pictures the decoder still holds (B-frame reordering) come out at the drain.
        const int held = decoder->drain();
        QCOMPARE(pictures + held, expected);
        QVERIFY(keyframes >= 1);
        QVERIFY2(worst_mean < 2.0, qPrintable(QString::number(worst_mean)));
        QCOMPARE(decoder->width(), 160);
        delete decoder;
    }

    void resolution_change_gives_new_size()
    {
        const LiveMedia::Clip clip = LiveMedia::make_resolution_change(m_dir.path(), 12);
        QVERIFY(!clip.path.isEmpty());
        VideoDecoder decoder;
        QVERIFY(decoder.open("h264"));
        QList<QSize> sizes;
        for (const auto &packet : packets(clip)) {
            const QByteArray data = block(packet.first);
            if (AVFrame *bgra = decoder.decode(reinterpret_cast<const uint8_t *>(data.constData()), data.size(), true))
                sizes.append(QSize(bgra->width, bgra->height));
        }
        QVERIFY(sizes.size() >= 22);
        QCOMPARE(sizes.first(), QSize(320, 240));
        QCOMPARE(sizes.last(), QSize(480, 272));
        QCOMPARE(decoder.width(), 480);
    }

    void reopen_with_other_codec_replaces_context()
    {
        const LiveMedia::Clip jpeg = LiveMedia::clip("mjpeg", 96, 64, 3);
        VideoDecoder decoder;
        QVERIFY(decoder.open("h264"));
        QVERIFY(decoder.open("mjpeg"));
        const QByteArray data = block(packets(jpeg).first().first);
        AVFrame *picture = decoder.decode(reinterpret_cast<const uint8_t *>(data.constData()), data.size(), false);
        QVERIFY(picture);
        QCOMPARE(picture->width, 96);
        QVERIFY(decoder.is_keyframe());
        QVERIFY(!decoder.open("nothing"));
        QVERIFY(!decoder.is_open());
        QVERIFY(!decoder.decode(reinterpret_cast<const uint8_t *>(data.constData()), data.size(), false));
        QVERIFY(!decoder.decode(nullptr, 0, false));
    }

    // A lossy link corrupts picture after picture (the decoder's warning
    // goes through this): said once, then counted, one line per period.
    void repeated_warning_says_the_count_once_per_period()
    {
        QStringList said;
        {
            RepeatedWarning warning(QStringLiteral("[WARN] x :: broken"), [&](const QString &l) { said << l; },
                                    std::chrono::milliseconds(100));
            for (int i = 0; i < 50; ++i)
                warning.seen();
            QCOMPARE(said, QStringList{"[WARN] x :: broken"});
            QTest::qWait(120);
            warning.seen();
            QCOMPARE(said.size(), 2);
            QVERIFY2(said.last().startsWith("[WARN] x :: broken :: 50 more in the last "), qPrintable(said.last()));
            warning.seen();
            QCOMPARE(said.size(), 2);
        }
        QCOMPARE(said.size(), 3);
        QVERIFY2(said.last().startsWith("[WARN] x :: broken :: 1 more"), qPrintable(said.last()));
    }

    // A burst of corrupt pictures on a link that then heals: its count is
    // said when it is over (the first clean picture after the quiet time),
    // not a minute later at the next burst; the next burst is said at once.
    void repeated_warning_says_the_count_when_the_burst_ends()
    {
        QStringList said;
        RepeatedWarning warning(QStringLiteral("[WARN] x :: broken"), [&](const QString &l) { said << l; },
                                std::chrono::minutes(1), std::chrono::milliseconds(300));
        QElapsedTimer since_seen;
        for (int i = 0; i < 30; ++i)
            warning.seen();
        since_seen.start();
        // Clean pictures in the middle of the burst say nothing yet (checked
        // only while the quiet time has truly not passed: a loaded machine
        // may hold this thread longer).
        warning.passed();
        if (since_seen.elapsed() < 250)
            QCOMPARE(said, QStringList{"[WARN] x :: broken"});
        QCOMPARE(said.first(), QStringLiteral("[WARN] x :: broken"));
        QTest::qWait(400);
        warning.passed();
        QCOMPARE(said.size(), 2);
        QVERIFY2(said.last().startsWith("[WARN] x :: broken :: 29 more in the last "), qPrintable(said.last()));
        warning.passed();
        QCOMPARE(said.size(), 2);
        QTest::qWait(400);
        warning.seen();
        since_seen.start();
        warning.seen();
        if (since_seen.elapsed() < 250) {
            QCOMPARE(said.size(), 3);
            QCOMPARE(warning.pending(), 1);
        }
        QCOMPARE(said.at(2), QStringLiteral("[WARN] x :: broken"));
    }

    void garbage_packets_give_no_picture_and_no_crash()
    {
        VideoDecoder decoder;
        QVERIFY(decoder.open("h264"));
        QByteArray junk(4096, '\0');
        for (int i = 0; i < junk.size(); ++i)
            junk[i] = char((i * 131) ^ (i >> 3));
        for (int i = 0; i < 20; ++i)
            QVERIFY(!decoder.decode(reinterpret_cast<const uint8_t *>(junk.constData()), junk.size(), true));
        const uint8_t newline = '\n';
        QVERIFY(!decoder.decode(&newline, 1, false));
    }
};

// Decoded pictures in the decoders' own pooled memory: the same pixels as in
// FFmpeg's buffers, every picture in a buffer of its own while it is held,
// and the memory kept exactly as long as some picture still refers to it.
class TestDecoderPicturePool : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

    // The visible pixels of every plane, packed.
    static QByteArray visible(const AVFrame *picture)
    {
        const int size = av_image_get_buffer_size(AVPixelFormat(picture->format), picture->width, picture->height, 1);
        if (size <= 0)
            return QByteArray();
        QByteArray out(size, '\0');
        av_image_copy_to_buffer(reinterpret_cast<uint8_t *>(out.data()), size, picture->data, picture->linesize,
                                AVPixelFormat(picture->format), picture->width, picture->height, 1);
        return out;
    }

    // Decodes the whole clip, keeping every picture; the drain's pictures
    // are not kept.
    static std::vector<std::unique_ptr<Frame>> decode_all(const LiveMedia::Clip &clip, bool pooled)
    {
        DecoderPicturePool::set_enabled(pooled);
        auto enable = qScopeGuard([] { DecoderPicturePool::set_enabled(true); });
        std::vector<std::unique_ptr<Frame>> kept;
        VideoDecoder decoder;
        if (!decoder.open(clip.codec.toStdString()))
            return kept;
        for (const auto &packet : MultipartStreamBuilder::packets_from_file(clip.path)) {
            const QByteArray data = QByteArray(1, '\n') + packet.first;
            if (AVFrame *picture = decoder.decode(reinterpret_cast<const uint8_t *>(data.constData()), data.size(), false)) {
                kept.push_back(std::make_unique<Frame>());
                kept.back()->set_avframe(picture);
            }
        }
        return kept;
    }

private slots:
    void initTestCase()
    {
        if (!LiveMedia::tools_available())
            QSKIP("ffmpeg and ffprobe are needed");
        QVERIFY(m_dir.isValid());
    }

    // Odd sizes leave padding on the right and at the bottom: a layout that
    // gave a decoder too little room would spill into the next picture held.
    void pooled_pictures_equal_ffmpegs_own_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("h264") << "h264" << 162 << 98;
        QTest::newRow("h264 with b-frames") << "h264_bframes" << 176 << 144;
        QTest::newRow("hevc") << "hevc" << 130 << 66;
        QTest::newRow("mpeg4") << "mpeg4" << 162 << 98;
        QTest::newRow("mjpeg") << "mjpeg" << 150 << 90;
    }
    void pooled_pictures_equal_ffmpegs_own()
    {
        QFETCH(QString, kind);
        QFETCH(int, width);
        QFETCH(int, height);
        const LiveMedia::Clip clip = LiveMedia::clip(kind, width, height, 25);
        QVERIFY(!clip.path.isEmpty());
        const qint64 mapped_before = DecoderPicturePool::mapped_bytes();
        {
            const auto theirs = decode_all(clip, false);
            const auto ours = decode_all(clip, true);
            QVERIFY(ours.size() >= 20);
            QCOMPARE(ours.size(), theirs.size());
            QVERIFY(DecoderPicturePool::mapped_bytes() > mapped_before);
            QSet<const uint8_t *> planes;
            for (size_t i = 0; i < ours.size(); ++i) {
                const AVFrame *a = ours[i]->avframe();
                const AVFrame *b = theirs[i]->avframe();
                QVERIFY(a && b);
                QCOMPARE(a->width, width);
                QCOMPARE(a->format, b->format);
                QVERIFY2(visible(a) == visible(b), qPrintable(QStringLiteral("picture %1 differs").arg(i)));
                for (int p = 0; p < 4 && a->data[p]; ++p) {
                    QCOMPARE(quintptr(a->data[p]) % 64, quintptr(0));
                    QVERIFY(a->linesize[p] >= b->linesize[p]);
                    planes.insert(a->data[p]);
                }
            }
            // Held pictures never share memory.
            QCOMPARE(planes.size(), int(ours.size()) * (ours.front()->avframe()->data[1] ? 3 : 1));
        }
        QCOMPARE(DecoderPicturePool::mapped_bytes(), mapped_before);
    }

    // A picture held past a size change and past its decoder keeps its
    // pixels; the memory goes with the last picture.
    void held_pictures_outlive_size_changes_and_their_decoder()
    {
        const LiveMedia::Clip clip = LiveMedia::make_resolution_change(m_dir.path(), 12);
        QVERIFY(!clip.path.isEmpty());
        const qint64 mapped_before = DecoderPicturePool::mapped_bytes();
        // Each kept picture with its pixels as they were when it was decoded.
        std::vector<std::pair<std::unique_ptr<Frame>, QByteArray>> held;
        {
            VideoDecoder decoder;
            QVERIFY(decoder.open("h264"));
            int decoded = 0;
            for (const auto &packet : MultipartStreamBuilder::packets_from_file(clip.path)) {
                const QByteArray data = QByteArray(1, '\n') + packet.first;
                AVFrame *picture = decoder.decode(reinterpret_cast<const uint8_t *>(data.constData()), data.size(), false);
                if (!picture)
                    continue;
                // Every small picture and every third large one is kept; the
                // others go back to the pool at once and are written again.
                if (picture->width == 320 || decoded++ % 3 == 0) {
                    held.emplace_back(std::make_unique<Frame>(), visible(picture));
                    held.back().first->set_avframe(picture);
                }
            }
        }
        QVERIFY(held.size() >= 15);
        QCOMPARE(held.front().first->width(), 320);
        QCOMPARE(held.back().first->width(), 480);
        QVERIFY(DecoderPicturePool::mapped_bytes() > mapped_before);
        for (const auto &[frame, pixels] : held)
            QVERIFY(visible(frame->avframe()) == pixels);
        held.clear();
        QCOMPARE(DecoderPicturePool::mapped_bytes(), mapped_before);
    }

    // A pool keeps every buffer it carved. A stream whose queue once grew
    // far past its buffer (a burst after a network stall, a while behind)
    // and then holds its few pictures again gives that memory back: once its
    // pool kept that many idle for 10 s of pictures it is replaced, with one
    // line, and the old mappings go with their last pictures. A stream that
    // goes on holding as many keeps its pool, and says nothing.
    void a_pool_grown_for_a_burst_gives_its_memory_back_data()
    {
        QTest::addColumn<int>("after"); // pictures held after the burst of 100
        QTest::addColumn<bool>("shrinks");
        QTest::newRow("back to 6 held") << 6 << true;
        QTest::newRow("still 100 held") << 100 << false;
    }
    void a_pool_grown_for_a_burst_gives_its_memory_back()
    {
        QFETCH(int, after);
        QFETCH(bool, shrinks);
        const LiveMedia::Clip clip = LiveMedia::clip("h264", 320, 180, 50);
        QVERIFY(!clip.path.isEmpty());
        const auto packets = MultipartStreamBuilder::packets_from_file(clip.path);
        QVERIFY(packets.size() >= 50);
        ostrel::test::LogCapture logs;
        const qint64 mapped_before = DecoderPicturePool::mapped_bytes();
        qint64 at_burst = 0;
        {
            VideoDecoder decoder;
            decoder.set_id("burst");
            QVERIFY(decoder.open("h264"));
            std::deque<std::unique_ptr<Frame>> held;
            int decoded = 0;
            // The clip again and again: 150 pictures holding 100, then 600
            // more (twice the pool's look) holding `after`.
            for (int i = 0; decoded < 750; ++i) {
                const QByteArray data = QByteArray(1, '\n') + packets[i % packets.size()].first;
                AVFrame *picture = decoder.decode(reinterpret_cast<const uint8_t *>(data.constData()), data.size(), false);
                QVERIFY(i < 1500);
                if (!picture)
                    continue;
                held.push_back(std::make_unique<Frame>());
                held.back()->set_avframe(picture);
                while (int(held.size()) > (decoded < 150 ? 100 : after))
                    held.pop_front();
                if (++decoded == 150)
                    at_burst = DecoderPicturePool::mapped_bytes() - mapped_before;
            }
            const qint64 now = DecoderPicturePool::mapped_bytes() - mapped_before;
            QVERIFY(at_burst > 0);
            if (shrinks)
                QVERIFY2(now * 2 < at_burst, qPrintable(QStringLiteral("%1 KiB mapped, %2 KiB at the burst")
                                                            .arg(now >> 10)
                                                            .arg(at_burst >> 10)));
            else
                QCOMPARE(now, at_burst);
            QCOMPARE(logs.count(QStringLiteral("Video Decoder [burst] :: picture pool ::")), shrinks ? 1 : 0);
        }
        QCOMPARE(DecoderPicturePool::mapped_bytes(), mapped_before);
    }
};

OSTREL_TEST(TestFrame)
OSTREL_TEST(TestVideoDecoder)
OSTREL_TEST(TestDecoderPicturePool)
#include "tst_decoder.moc"
