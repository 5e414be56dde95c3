/*
 * Exercises the live picture scaler through its public calls: output geometry, refused setups,
 * rebuilding on a new source size, buffer reuse, colour range and colourspace mapping. The picture
 * tests configure a scaler with setup_scaler, pass synthetic pictures from make_picture to
 * scale_frame, and inspect the returned frame or the accessors. Each test function makes its own
 * scaler, so no state passes from one case to the next. Pixel checks rely on a neutral grey
 * source, which lets one blue byte stand for the converted luma.
 */
#include "live/KWScaler.h"
#include "support/TestRegistry.h"

#include <QtTest>

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

// av_frame_free takes the address of a pointer and nulls it. Here that is the parameter's own
// copy, which is enough because unique_ptr drops its pointer itself.
struct FrameDeleter
{
    void operator()(AVFrame *f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// The luma plane gets one flat value and the chroma planes get 128, the neutral level, so the
// converted picture is grey and its blue byte depends only on y and the colour range.
FramePtr make_picture(int w, int h, int fmt, int range = AVCOL_RANGE_UNSPECIFIED, uint8_t y = 128)
{
    FramePtr f(av_frame_alloc());
    f->width = w;
    f->height = h;
    f->format = fmt;
    f->color_range = AVColorRange(range);
    // Width, height and format must be set before this call, because the plane sizes are computed
    // from them. Rows may be padded for alignment, so the fills below step by linesize instead of
    // assuming rows of w bytes.
    av_frame_get_buffer(f.get(), 32);
    for (int row = 0; row < h; ++row)
        memset(f->data[0] + row * f->linesize[0], y, w);
    for (int plane = 1; plane < 3; ++plane)
        for (int row = 0; row < (h + 1) / 2; ++row)
            memset(f->data[plane] + row * f->linesize[plane], 128, (w + 1) / 2);
    return f;
}

} // namespace

class TestScaler : public QObject
{
    Q_OBJECT
private slots:
    // With the aspect kept, the smaller of the two ratios decides. For 1920x1080 into 640x480 they
    // are 0.333 and 0.444, so the height becomes 1080 / 3 = 360; into 480x640 the ratio is 0.25,
    // giving 480x270.
    void output_size_fits_target_without_enlarging_data()
    {
        QTest::addColumn<int>("src_w");
        QTest::addColumn<int>("src_h");
        QTest::addColumn<int>("dst_w");
        QTest::addColumn<int>("dst_h");
        QTest::addColumn<bool>("keep");
        QTest::addColumn<int>("out_w");
        QTest::addColumn<int>("out_h");
        QTest::newRow("wide into 4:3") << 1920 << 1080 << 640 << 480 << true << 640 << 360;
        QTest::newRow("wide into portrait") << 1920 << 1080 << 480 << 640 << true << 480 << 270;
        QTest::newRow("never enlarged") << 640 << 360 << 1280 << 720 << true << 640 << 360;
        // Without the aspect flag the target is taken as it stands, even when that enlarges the
        // picture.
        QTest::newRow("stretched without aspect") << 640 << 360 << 1280 << 720 << false << 1280 << 720;
        QTest::newRow("zero target is source size") << 320 << 240 << 0 << 0 << true << 320 << 240;
        // The ratio is 10 / 4000 = 0.0025, which would make the height 0.005. It must be raised to
        // 1, since a picture without rows cannot be allocated.
        QTest::newRow("tiny stays at least one") << 4000 << 2 << 10 << 10 << true << 10 << 1;
    }
    void output_size_fits_target_without_enlarging()
    {
        QFETCH(int, src_w);
        QFETCH(int, src_h);
        QFETCH(int, dst_w);
        QFETCH(int, dst_h);
        QFETCH(bool, keep);
        QFETCH(int, out_w);
        QFETCH(int, out_h);
        KWScaler scaler;
        scaler.setup_scaler(src_w, src_h, dst_w, dst_h, keep, AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGRA);
        QVERIFY(scaler.is_ready());
        QCOMPARE(scaler.dst_width(), out_w);
        QCOMPARE(scaler.dst_height(), out_h);
        // The output frame already has its final size after setup, before any picture has been
        // scaled.
        QCOMPARE(scaler.output_frame()->width, out_w);
        QCOMPARE(scaler.output_frame()->height, out_h);
    }

    // Readiness reports the last setup, while the ability to scale depends on a context existing.
    // A zero height on a new scaler leaves neither; on a configured one it clears readiness, yet
    // pictures of the earlier size still go through.
    void invalid_source_makes_not_ready_and_keeps_earlier_context()
    {
        KWScaler fresh;
        fresh.setup_scaler(320, 0, 0, 0, true, AV_PIX_FMT_YUV420P);
        QVERIFY(!fresh.is_ready());
        FramePtr src = make_picture(320, 240, AV_PIX_FMT_YUV420P);
        QVERIFY(!fresh.scale_frame(src.get()));

        KWScaler used;
        used.setup_scaler(320, 240, 0, 0, true, AV_PIX_FMT_YUV420P);
        used.setup_scaler(320, 0, 0, 0, true, AV_PIX_FMT_YUV420P);
        QVERIFY(!used.is_ready());
        QVERIFY(used.scale_frame(src.get()));
    }

    void unknown_format_is_refused_not_fatal()
    {
        KWScaler scaler;
        // One value lies below the range of pixel formats and the next lies above it, so both ends
        // of the check are covered.
        scaler.setup_scaler(64, 64, 0, 0, false, -1);
        QVERIFY(!scaler.is_ready());
        scaler.setup_scaler(64, 64, 0, 0, false, AV_PIX_FMT_NB + 5);
        QVERIFY(!scaler.is_ready());
        FramePtr src = make_picture(64, 64, AV_PIX_FMT_YUV420P);
        QVERIFY(!scaler.scale_frame(src.get()));
    }

    void same_setup_keeps_context_and_flags()
    {
        KWScaler scaler;
        scaler.set_video_quality(SWS_BICUBIC);
        scaler.setup_scaler(320, 240, 160, 120, true, AV_PIX_FMT_YUV420P);
        AVFrame *out = scaler.output_frame();
        scaler.set_video_quality(SWS_FAST_BILINEAR);
        scaler.setup_scaler(320, 240, 160, 120, true, AV_PIX_FMT_YUV420P);
        // An unchanged pointer shows that the repeated setup did not replace the output frame,
        // while the new quality setting is still remembered.
        QCOMPARE(scaler.output_frame(), out);
        QCOMPARE(scaler.video_quality(), int(SWS_FAST_BILINEAR));
    }

    void source_size_change_rebuilds_with_last_target()
    {
        KWScaler scaler;
        scaler.setup_scaler(1280, 720, 640, 480, true, AV_PIX_FMT_YUV420P);
        FramePtr src = make_picture(1920, 1080, AV_PIX_FMT_YUV420P);
        AVFrame *out = scaler.scale_frame(src.get());
        QVERIFY(out);
        // Both source sizes are 16:9 and would give 640x360 anyway, so the source width is what
        // proves the rebuild to the frame's own size.
        QCOMPARE(scaler.src_width(), 1920);
        QCOMPARE(out->width, 640);
        QCOMPARE(out->height, 360);
    }

    void held_picture_is_never_overwritten()
    {
        KWScaler scaler;
        scaler.setup_scaler(64, 64, 0, 0, false, AV_PIX_FMT_YUV420P);
        // Full range is tagged so that luma 0 and 255 come out as blue 0 and 255, the widest
        // difference an overwrite could show.
        FramePtr dark = make_picture(64, 64, AV_PIX_FMT_YUV420P, AVCOL_RANGE_JPEG, 0);
        FramePtr light = make_picture(64, 64, AV_PIX_FMT_YUV420P, AVCOL_RANGE_JPEG, 255);
        AVFrame *out = scaler.scale_frame(dark.get());
        // This second reference stands for a display still showing the picture. While it exists,
        // the next call has to write to another buffer.
        AVBufferRef *held = av_buffer_ref(out->buf[0]);
        uint8_t *held_data = out->data[0];
        const uint8_t before = held_data[0];
        AVFrame *next = scaler.scale_frame(light.get());
        QVERIFY(next);
        QCOMPARE(held_data[0], before);
        QVERIFY(scaler.output_frame()->data[0] != held_data);
        // The picture in the renewed buffer is the new one, whole.
        for (int row = 0; row < 64; ++row)
            for (int col = 0; col < 64 * 4; col += 4)
                QCOMPARE(int(next->data[0][row * next->linesize[0] + col]), 255);
        av_buffer_unref(&held);
    }

    void held_pictures_reuse_a_few_buffers()
    {
        // A display that holds each picture until the next one comes needs
        // two buffers in turn, not a new one per picture.
        KWScaler scaler;
        scaler.setup_scaler(64, 64, 0, 0, false, AV_PIX_FMT_YUV420P);
        FramePtr src = make_picture(64, 64, AV_PIX_FMT_YUV420P);
        QSet<const uint8_t *> seen;
        AVBufferRef *held = nullptr;
        for (int i = 0; i < 20; ++i) {
            AVFrame *out = scaler.scale_frame(src.get());
            QVERIFY(out);
            seen.insert(out->data[0]);
            // The old reference is dropped only after the next picture is scaled, so from the
            // second round on one buffer is in use during each scale_frame call.
            av_buffer_unref(&held);
            held = av_buffer_ref(out->buf[0]);
        }
        av_buffer_unref(&held);
        QVERIFY2(seen.size() <= 3, qPrintable(QString::number(seen.size())));
    }

    // An explicit range tag beats the pixel format, and a yuvj format means full range only when
    // the tag is unspecified. Luma 16 is black in limited range and gives 0, but in full range it
    // stays 16.
    void colour_range_data()
    {
        QTest::addColumn<int>("fmt");
        QTest::addColumn<int>("range");
        QTest::addColumn<int>("expected_blue"); // of a Y=16 picture
        QTest::newRow("yuvj unspecified is full") << int(AV_PIX_FMT_YUVJ420P) << int(AVCOL_RANGE_UNSPECIFIED) << 16;
        // An MJPEG camera sampling its colours 4:1:1.
        QTest::newRow("yuvj 4:1:1 unspecified is full") << int(AV_PIX_FMT_YUVJ411P) << int(AVCOL_RANGE_UNSPECIFIED) << 16;
        QTest::newRow("yuv tagged jpeg is full") << int(AV_PIX_FMT_YUV420P) << int(AVCOL_RANGE_JPEG) << 16;
        QTest::newRow("yuvj tagged mpeg is limited") << int(AV_PIX_FMT_YUVJ420P) << int(AVCOL_RANGE_MPEG) << 0;
        QTest::newRow("yuv unspecified is limited") << int(AV_PIX_FMT_YUV420P) << int(AVCOL_RANGE_UNSPECIFIED) << 0;
    }
    void colour_range()
    {
        QFETCH(int, fmt);
        QFETCH(int, range);
        QFETCH(int, expected_blue);
        KWScaler scaler;
        scaler.setup_scaler(64, 64, 0, 0, false, fmt);
        FramePtr src = make_picture(64, 64, fmt, range, 16);
        AVFrame *out = scaler.scale_frame(src.get());
        QVERIFY(out);
        // Two steps of tolerance absorb conversion rounding and still keep 0 and 16 well apart.
        QVERIFY2(std::abs(int(out->data[0][0]) - expected_blue) <= 2, qPrintable(QString::number(out->data[0][0])));
    }

    // Matrices without a counterpart in swscale, and values outside the table on either side, fall
    // back to 5, the BT.601 coefficients. Both BT.2020 variants share 9.
    void colourspace_map_data()
    {
        QTest::addColumn<int>("av");
        QTest::addColumn<int>("sws");
        QTest::newRow("bt709") << 1 << 1;
        QTest::newRow("unspecified") << 2 << 5;
        QTest::newRow("reserved") << 3 << 5;
        QTest::newRow("fcc") << 4 << 4;
        QTest::newRow("bt470bg") << 5 << 5;
        QTest::newRow("smpte170m") << 6 << 5;
        QTest::newRow("smpte240m") << 7 << 7;
        QTest::newRow("ycgco") << 8 << 5;
        QTest::newRow("bt2020 ncl") << 9 << 9;
        QTest::newRow("bt2020 cl") << 10 << 9;
        QTest::newRow("rgb") << 0 << 5;
        QTest::newRow("above table") << 11 << 5;
        QTest::newRow("negative") << -3 << 5;
    }
    void colourspace_map()
    {
        QFETCH(int, av);
        QFETCH(int, sws);
        QCOMPARE(sws_colorspace_from_av(av), sws);
    }

    // Unlike a failed setup, reset also gives up the context, so a matching picture is refused
    // afterwards. Deleting the scaler after a reset covers a destructor that finds its resources
    // already released.
    void reset_and_destruction_are_safe()
    {
        auto *scaler = new KWScaler;
        scaler->setup_scaler(64, 64, 0, 0, false, AV_PIX_FMT_YUV420P);
        scaler->reset();
        QVERIFY(!scaler->is_ready());
        QCOMPARE(scaler->dst_width(), 0);
        FramePtr src = make_picture(64, 64, AV_PIX_FMT_YUV420P);
        QVERIFY(!scaler->scale_frame(src.get()));
        QVERIFY(!scaler->scale_frame(nullptr));
        delete scaler;
    }
};

OSTREL_TEST(TestScaler)
#include "tst_scaler.moc"
