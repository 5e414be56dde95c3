/*
 * Checks how a Canvas paints the pictures handed to it and what it reports about them, by driving
 * it directly and reading grabbed pixels, getters, captured logs and signal spies. The helpers
 * build BGRA bytes and pass them to displayFrame, and grab() then forces a paint at once, so a
 * picture has to be handed over before the grab meant to show it. Tests that need a picture drawn
 * first bring the canvas into player mode and full screen. One class covers placing, stretching
 * and memory; the other covers timestamps, bit rates, parameters and messages. No canvas is shared
 * between tests, so they can run in any order.
 */
#include "canvas/Canvas.h"
#include "live/Frame.h"
#include "live/KWScaler.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <QSignalSpy>
#include <QtTest>

#include <vector>

extern "C" {
#include <libavutil/buffer.h>
}

namespace {

// A BGRA picture whose left half is red and right half blue, with a given
// row length, as the display thread hands it over.
std::vector<uint8_t> two_colour_picture(int w, int h, int linesize)
{
    // The cast comes before the product so that the size is computed in size_t rather than int.
    // Bytes past 4 * w in a row stay zero as padding. linesize must be at least 4 * w, or the last
    // row would be written past the end of the vector.
    std::vector<uint8_t> bytes(static_cast<size_t>(linesize) * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Rows are stepped by linesize, not by width. With a linesize of 2624, pixel (1, 1)
            // lies at byte 2628.
            uint8_t *p = bytes.data() + y * linesize + 4 * x;
            const bool left = x < w / 2;
            p[0] = left ? 0 : 255; // B
            p[1] = 0;              // G
            p[2] = left ? 255 : 0; // R
            p[3] = 255;
        }
    return bytes;
}

// The defaults suit a test that hands over a single picture. A test sending a second one passes a
// later time and usually a new id, since both can be read back or reported. linesize is separate
// from the vector so that a test can declare a row length the bytes were not built with.
void hand_over(Canvas &c, std::vector<uint8_t> &bytes, int linesize, int w, int h,
               const QString &time = QStringLiteral("2026-01-01 10:00:00.100"), int id = 1)
{
    c.displayFrame(bytes.data(), linesize, w, h, time, QString(), false, id, 25.0, true);
}

// The limit is strict and applies to each channel separately, which leaves room for rounding when
// a picture is scaled or drawn. Against pure red, (232, 23, 0) passes and (231, 0, 0) fails,
// because 255 - 231 is exactly 24.
bool near(QColor a, QColor b)
{
    return qAbs(a.red() - b.red()) < 24 && qAbs(a.green() - b.green()) < 24
        && qAbs(a.blue() - b.blue()) < 24;
}

// A BGRA picture of one colour, rows of exactly its width.
std::vector<uint8_t> plain_picture(int w, int h, QColor colour)
{
    // There is no padding here, so the caller must hand the result over with a linesize of 4 * w,
    // for example 640 for a width of 160. The size is a multiple of four, which keeps i + 3 inside
    // the vector.
    std::vector<uint8_t> bytes(static_cast<size_t>(4) * w * h);
    for (size_t i = 0; i < bytes.size(); i += 4) {
        bytes[i] = uint8_t(colour.blue());
        bytes[i + 1] = uint8_t(colour.green());
        bytes[i + 2] = uint8_t(colour.red());
        bytes[i + 3] = 255;
    }
    return bytes;
}

// A canvas ready to draw a handed-over picture without a stream: a player's
// canvas gets a display thread at its first paint but never starts it.
void prepare_for_drawing(Canvas &c, int w, int h)
{
    c.resize(w, h);
    c.set_videobuffer(500);
    c.set_fullscreen(true);
    c.set_player_mode();
    // The paint comes last so that it already sees the size, full screen and player mode set
    // above. That first paint is what gives the canvas its display thread.
    c.grab();
}

} // namespace

// Tests of what reaches the screen. Most sample one pixel well inside each half of a red and blue
// picture, so that a wrong offset, a swapped channel order or an old picture shows up as a wrong
// colour.
class TestCanvasPicture : public QObject
{
    Q_OBJECT
private slots:
    void handOffChecksRowLength_data()
    {
        QTest::addColumn<int>("linesize");
        QTest::addColumn<bool>("accepted");
        // A row of 640 pixels at four bytes each needs 2560 bytes. 2624 adds 64 bytes of padding
        // and 2400 falls 160 bytes short.
        QTest::newRow("exact rows") << 2560 << true;
        QTest::newRow("padded rows") << 2624 << true;
        QTest::newRow("rows too short") << 2400 << false;
    }
    void handOffChecksRowLength()
    {
        QFETCH(int, linesize);
        QFETCH(bool, accepted);
        ostrel::test::LogCapture logs;
        Canvas c;
        // A good picture goes in first, so the refused case proves that a bad row length empties
        // the front picture instead of leaving the earlier one in place.
        auto good = two_colour_picture(640, 360, 2560);
        hand_over(c, good, 2560, 640, 360);
        QCOMPARE(c.front_picture().size(), QSize(640, 360));

        // The bytes are built with full rows even for the 2400 case, because two_colour_picture
        // would otherwise write past its own end. Only the row length told to the canvas is too
        // short.
        auto bytes = two_colour_picture(640, 360, qMax(linesize, 2560));
        hand_over(c, bytes, linesize, 640, 360, QStringLiteral("2026-01-01 10:00:00.200"), 2);
        QCOMPARE(!c.front_picture().isNull(), accepted);
        QCOMPARE(logs.contains("setFrameForDisplay bad linesize=2400 (< 2560)"), !accepted);
        if (accepted) {
            // The picture is taken over unscaled, so the colours must match exactly. The second
            // point is in row 350, where reading padded rows as 2560 bytes long would have drifted
            // by 350 * 64 bytes.
            QCOMPARE(c.front_picture().pixelColor(10, 10), QColor(255, 0, 0));
            QCOMPARE(c.front_picture().pixelColor(630, 350), QColor(0, 0, 255));
        }
    }

    void firstFrameIsAnnouncedOnce()
    {
        Canvas c;
        QSignalSpy ready(&c, &Canvas::stream_ready);
        ostrel::test::LogCapture logs;
        // Null data with sizes of -99 asks for a forced update rather than handing over a picture.
        // Before any picture has come it is logged, but it must not count as the first frame.
        c.displayFrame(nullptr, 0, -99, -99, QString(), QString(), false, -99, 0, false);
        QVERIFY(logs.contains("force update detected"));
        QCOMPARE(ready.count(), 0);
        auto bytes = two_colour_picture(64, 32, 256);
        hand_over(c, bytes, 256, 64, 32);
        hand_over(c, bytes, 256, 64, 32, QStringLiteral("2026-01-01 10:00:00.200"), 2);
        QCOMPARE(ready.count(), 1);
        QVERIFY(c.is_first_frame_shown());
        QCOMPARE(c.get_last_frame_id(), 2);
        QCOMPARE(c.get_stream_fps(), 25.0);
        // The log still holds the message from the first forced update, so it has to be emptied
        // before checking that the same call stays silent once pictures have come.
        logs.clear();
        c.displayFrame(nullptr, 0, -99, -99, QString(), QString(), false, -99, 0, false);
        QVERIFY(!logs.contains("force update detected"));
    }

    void frameWithoutDataReportsItsPaintAtOnce()
    {
        Canvas c;
        QSignalSpy duration(&c, &Canvas::send_duration);
        ostrel::test::LogCapture logs;
        // The data is null but the size is plausible, which sets this call apart from the forced
        // update with its -99 values. No paint follows from it, so the canvas answers with a
        // duration of zero itself.
        c.displayFrame(nullptr, 256, 64, 32, QString(), QString(), false, 1, 0, false);
        QVERIFY(logs.contains("frame display data is NULL"));
        QCOMPARE(duration.count(), 1);
        QCOMPARE(duration.at(0).at(0).toLongLong(), 0);
    }

    void endingRefusesFramesAndPaintsBlack()
    {
        Canvas c;
        prepare_for_drawing(c, 160, 90);
        QSignalSpy status(&c, &Canvas::send_status_message);
        QSignalSpy stop(&c, &Canvas::display_stop);
        // The spies are attached before this call because both signals are expected during it,
        // without an event loop running in between.
        c.set_disconnecting(true);
        QCOMPARE(status.count(), 1);
        QCOMPARE(status.at(0).at(0).toString(), QStringLiteral("disconnecting"));
        QCOMPARE(stop.count(), 1);
        // The capture starts after the disconnection, so the warning found below can only come
        // from the refused picture.
        ostrel::test::LogCapture logs;
        auto bytes = two_colour_picture(160, 90, 640);
        hand_over(c, bytes, 640, 160, 90);
        QVERIFY(logs.contains("[WARN] Plugin ["));
        QVERIFY(c.front_picture().isNull());
        // The canvas was prepared to draw, so black here comes from its ending and not from a
        // missing full screen mode. The two points would be red and blue if the picture had been
        // taken.
        const QImage shot = c.grab().toImage();
        QCOMPARE(shot.pixelColor(40, 45), QColor(Qt::black));
        QCOMPARE(shot.pixelColor(120, 45), QColor(Qt::black));
    }

    void pictureIsPlacedAsTheRatioAsks_data()
    {
        QTest::addColumn<bool>("aspect");
        QTest::addColumn<bool>("fullscreen");
        QTest::addColumn<QRect>("expected");
        // A 320x240 picture keeps its size in a 1280x720 widget: (1280 - 320) / 2 = 480 on the
        // left and (720 - 240) / 2 = 240 on top.
        QTest::newRow("ratio kept, window: native size centred")
            << true << false << QRect(480, 240, 320, 240);
        // The height limits the scale: 720 / 240 = 3, so the width becomes 960 and each side bar
        // is (1280 - 960) / 2 = 160 wide.
        QTest::newRow("ratio kept, full screen: scaled, bars at the sides")
            << true << true << QRect(160, 0, 960, 720);
        QTest::newRow("ratio free: whole widget") << false << true << QRect(0, 0, 1280, 720);
    }
    void pictureIsPlacedAsTheRatioAsks()
    {
        QFETCH(bool, aspect);
        QFETCH(bool, fullscreen);
        QFETCH(QRect, expected);
        Canvas c;
        c.resize(1280, 720);
        c.set_aspect_ratio(aspect);
        c.set_fullscreen(fullscreen);
        QCOMPARE(c.picture_rect_for(QSize(320, 240)), expected);
    }

    void displayThreadMakesPicturesOfThePaintedShape_data()
    {
        QTest::addColumn<bool>("aspect");
        QTest::addColumn<bool>("keep");
        QTest::addColumn<QSize>("converted");
        QTest::addColumn<QRect>("painted");
        // A 1920x1080 picture fitted to a width of 160 is 160 * 1080 / 1920 = 90 high, and
        // centring it in 160 rows leaves (160 - 90) / 2 = 35 above.
        QTest::newRow("ratio kept: the picture's shape") << true << true << QSize(160, 90) << QRect(0, 35, 160, 90);
        // Not stretched again on the GUI thread at every paint.
        QTest::newRow("ratio free: the widget's size") << false << false << QSize(160, 160) << QRect(0, 0, 160, 160);
    }
    void displayThreadMakesPicturesOfThePaintedShape()
    {
        // What the display thread converts a 1920x1080 picture to for a
        // 160x160 tile: the paint then copies it without scaling it again.
        QFETCH(bool, aspect);
        QFETCH(bool, keep);
        QFETCH(QSize, converted);
        QFETCH(QRect, painted);
        Canvas c;
        c.set_aspect_ratio(aspect);
        prepare_for_drawing(c, 160, 160);
        // This picture has a 2:1 shape, which would fit as 160x80. An answer of 160x90 can
        // therefore only come from the 1920x1080 passed to scaling_target.
        auto bytes = two_colour_picture(16, 8, 64);
        hand_over(c, bytes, 64, 16, 8);
        QVERIFY(c.get_display_thread());
        int w = 0;
        int h = 0;
        // Starts as the opposite of the expected value, so the test fails if scaling_target leaves
        // the flag unwritten.
        bool kept = !keep;
        c.get_display_thread()->scaling_target(1920, 1080, &w, &h, &kept);
        QCOMPARE(kept, keep);
        int out_w = 0;
        int out_h = 0;
        // scaling_target gives only the box and the ratio flag; output_size turns them into the
        // final dimensions. Both are needed to know the size of the picture the canvas would
        // receive.
        QVERIFY(KWScaler::output_size(1920, 1080, w, h, kept, &out_w, &out_h));
        QCOMPARE(QSize(out_w, out_h), converted);
        // The painted rectangle has the same size as the converted picture in both rows, which is
        // what makes the paint a plain copy.
        QCOMPARE(c.picture_rect_for(converted), painted);
    }

    void grabShowsTheLetterboxedPicture()
    {
        Canvas c;
        c.set_aspect_ratio(true);
        prepare_for_drawing(c, 400, 150);
        auto bytes = two_colour_picture(200, 150, 800);
        hand_over(c, bytes, 800, 200, 150);
        const QImage shot = c.grab().toImage();
        // The picture is as high as the widget, so it is not scaled and the bars are (400 - 200) /
        // 2 = 100 wide. Columns 50 and 350 fall in the bars, 130 in the red half and 270 in the
        // blue half.
        QCOMPARE(c.last_picture_rect(), QRect(100, 0, 200, 150));
        QVERIFY(near(shot.pixelColor(50, 75), Qt::black));
        QVERIFY(near(shot.pixelColor(350, 75), Qt::black));
        QVERIFY(near(shot.pixelColor(130, 75), QColor(255, 0, 0)));
        QVERIFY(near(shot.pixelColor(270, 75), QColor(0, 0, 255)));
    }

    // A strip tile: a 160x90 picture fills its 160x160 widget, and each new
    // picture of the same size replaces the stretched one painted before.
    void stretchedPictureFillsTheWidgetAndFollowsEachPicture()
    {
        Canvas c;
        c.set_aspect_ratio(false);
        prepare_for_drawing(c, 160, 160);
        auto first = two_colour_picture(160, 90, 640);
        hand_over(c, first, 640, 160, 90);
        QImage shot = c.grab().toImage();
        QCOMPARE(c.last_picture_rect(), QRect(0, 0, 160, 160));
        // Rows 3 and 156 would lie in black bars if the ratio were kept, since the picture would
        // then cover only rows 35 to 124. Colour there proves that it was stretched.
        QVERIFY(near(shot.pixelColor(20, 3), QColor(255, 0, 0)));
        QVERIFY(near(shot.pixelColor(140, 156), QColor(0, 0, 255)));
        // Exchanging the blue and red bytes swaps the colours of the two halves while the size
        // stays the same, so only the content tells the new picture from the one already
        // stretched.
        auto swapped = first;
        for (size_t i = 0; i + 3 < swapped.size(); i += 4)
            std::swap(swapped[i], swapped[i + 2]);
        hand_over(c, swapped, 640, 160, 90, QStringLiteral("2026-01-01 10:00:00.140"), 2);
        shot = c.grab().toImage();
        QVERIFY(near(shot.pixelColor(20, 3), QColor(0, 0, 255)));
        QVERIFY(near(shot.pixelColor(140, 156), QColor(255, 0, 0)));
        // No new picture is handed over here. The current one has to be stretched afresh for the
        // new widget size, and the right half is still red after the swap.
        c.resize(200, 120);
        shot = c.grab().toImage();
        QCOMPARE(c.last_picture_rect(), QRect(0, 0, 200, 120));
        QVERIFY(near(shot.pixelColor(196, 116), QColor(255, 0, 0)));
    }

    // A stretched picture is made again whenever what it shows may have
    // changed: the buffer of the picture before last rewritten in place,
    // two pictures handed over between paints (the buffer painted last then
    // holds the second: the same picture object, rewritten), a zoom left,
    // the widget at the picture's size and back, a tile's name drawn over
    // it, a picture of another size. Each row shows red, does its step,
    // shows green, then blue in the buffer red was in.
    void aStretchedPictureIsNeverAnOldOne_data()
    {
        QTest::addColumn<QString>("step");
        // The step "none" matches no branch of the test, so this row runs only the plain sequence
        // of red, green and blue.
        QTest::newRow("buffers reused") << "none";
        QTest::newRow("two pictures handed over between paints") << "two between paints";
        QTest::newRow("zoom entered and left") << "zoom";
        QTest::newRow("widget at the picture's size and back") << "at size";
        QTest::newRow("strip tile with its name") << "strip tile";
        QTest::newRow("pictures of another size") << "other size";
    }
    void aStretchedPictureIsNeverAnOldOne()
    {
        QFETCH(QString, step);
        Canvas c;
        c.set_aspect_ratio(false);
        if (step == QLatin1String("strip tile")) {
            c.set_strip_tile(true, QStringLiteral("Quai"));
            c.set_text_overlay(true);
        }
        prepare_for_drawing(c, 160, 160);
        auto red = plain_picture(160, 90, QColor(255, 0, 0));
        hand_over(c, red, 640, 160, 90, QStringLiteral("2026-01-01 10:00:00.100"), 1);
        QVERIFY(near(c.grab().toImage().pixelColor(80, 120), QColor(255, 0, 0)));
        // Green and blue share this size, so in the "other size" row the change happens between
        // red and green. The row length below follows from it: 4 * 120 = 480 instead of 640.
        const QSize next = step == QLatin1String("other size") ? QSize(120, 60) : QSize(160, 90);
        auto green = plain_picture(next.width(), next.height(), QColor(0, 255, 0));
        auto blue = plain_picture(next.width(), next.height(), QColor(0, 0, 255));
        // Each step has a part before green is handed over and may have another after it. The zoom
        // is painted once on red here and once on green below, so green is first seen by a paint
        // that does not stretch it to the widget.
        if (step == QLatin1String("zoom")) {
            c.set_digital_zoom(2, 40, 20);
            c.grab();
        } else if (step == QLatin1String("at size")) {
            // At 160x90 the widget matches the picture and nothing has to be stretched, so a
            // stretched red from before could survive until the widget grows again.
            c.resize(160, 90);
            c.grab();
        } else if (step == QLatin1String("two between paints")) {
            auto yellow = plain_picture(160, 90, QColor(255, 255, 0));
            // Yellow is never grabbed. If it were shown in place of green, its red channel of 255
            // would fail the check below.
            hand_over(c, yellow, 640, 160, 90, QStringLiteral("2026-01-01 10:00:00.120"), 2);
        }
        hand_over(c, green, 4 * next.width(), next.width(), next.height(), QStringLiteral("2026-01-01 10:00:00.140"), 2);
        if (step == QLatin1String("zoom")) {
            c.grab();
            c.reset_digital_zoom();
        } else if (step == QLatin1String("at size")) {
            // The sample is taken at row 60 because the widget is only 90 rows high at this
            // moment.
            QVERIFY(near(c.grab().toImage().pixelColor(80, 60), QColor(0, 255, 0)));
            c.resize(160, 160);
        }
        QImage shot = c.grab().toImage();
        QCOMPARE(c.last_picture_rect(), QRect(0, 0, 160, 160));
        // One point near the middle and one near the corner are checked, so a picture renewed over
        // only part of the widget is noticed as well.
        QVERIFY(near(shot.pixelColor(80, 120), QColor(0, 255, 0)));
        QVERIFY(near(shot.pixelColor(150, 150), QColor(0, 255, 0)));
        hand_over(c, blue, 4 * next.width(), next.width(), next.height(), QStringLiteral("2026-01-01 10:00:00.180"), 3);
        shot = c.grab().toImage();
        QVERIFY(near(shot.pixelColor(80, 120), QColor(0, 0, 255)));
        QVERIFY(near(shot.pixelColor(150, 150), QColor(0, 0, 255)));
    }

    // A small picture stretched to its tile is a tile's worth of memory;
    // once the window is hidden, its stream stopped or the picture painted
    // another way (zoomed), the canvas holds its picture only.
    void aStretchIsLetGoOnceNotPainted_data()
    {
        QTest::addColumn<QString>("step");
        QTest::newRow("window hidden") << "hide";
        QTest::newRow("stream stopped") << "stop";
        QTest::newRow("zoomed") << "zoom";
    }
    void aStretchIsLetGoOnceNotPainted()
    {
        QFETCH(QString, step);
        Canvas c;
        c.set_aspect_ratio(false);
        prepare_for_drawing(c, 320, 320);
        auto small = plain_picture(160, 90, QColor(255, 0, 0));
        hand_over(c, small, 4 * 160, 160, 90);
        // The window has to be really shown, since hiding a widget that was never visible changes
        // nothing and would not exercise the "hide" row.
        c.show();
        QVERIFY(QTest::qWaitForWindowExposed(&c));
        QVERIFY(near(c.grab().toImage().pixelColor(310, 310), QColor(255, 0, 0)));
        const qint64 picture = c.front_picture().sizeInBytes();
        // The stretched copy adds 320 * 320 * 4 = 409600 bytes to the picture's own. Checking this
        // first proves there is something to let go of.
        QCOMPARE(c.picture_bytes_held(), picture + 320 * 320 * 4);
        if (step == QLatin1String("hide")) {
            c.hide();
        } else if (step == QLatin1String("stop")) {
            c.delete_display_thread();
            QVERIFY(!c.get_display_thread());
        } else {
            // Zooming is followed by a paint before the memory is measured, while hiding and
            // stopping are measured at once: those two must free the copy without waiting for
            // another paint.
            c.set_digital_zoom(2, 40, 20);
            c.grab();
        }
        QCOMPARE(c.picture_bytes_held(), picture);
        // Painted stretched again, it is whole.
        c.reset_digital_zoom();
        // These calls run in every row, whichever step was taken, and bring the canvas back to a
        // visible, unzoomed state. No picture is handed over again, so the red must come from the
        // one the canvas kept.
        c.show();
        QVERIFY(near(c.grab().toImage().pixelColor(310, 310), QColor(255, 0, 0)));
    }

    // A camera's small stream in a large window (the display thread never
    // makes pictures larger than the stream's): grown there, it would cost
    // the painting thread more at every picture than Qt's raster engine
    // drawing it scaled over its threads; it is drawn scaled, nothing kept.
    void aSmallPictureInALargeWindowIsDrawnScaled()
    {
        Canvas c;
        c.set_aspect_ratio(false);
        prepare_for_drawing(c, 1280, 720);
        auto small = two_colour_picture(352, 288, 4 * 352);
        hand_over(c, small, 4 * 352, 352, 288);
        const QImage shot = c.grab().toImage();
        QCOMPARE(c.last_picture_rect(), QRect(0, 0, 1280, 720));
        QVERIFY(near(shot.pixelColor(10, 710), QColor(255, 0, 0)));
        QVERIFY(near(shot.pixelColor(1270, 10), QColor(0, 0, 255)));
        // A kept stretch would add 1280 * 720 * 4 = 3686400 bytes. Equality with the picture alone
        // shows that the widget was filled without storing such a copy.
        QCOMPARE(c.picture_bytes_held(), c.front_picture().sizeInBytes());
    }

    void withoutStreamOutsideFullScreenNoPictureIsDrawn()
    {
        Canvas c;
        prepare_for_drawing(c, 200, 100);
        c.delete_display_thread();
        QVERIFY(!c.get_display_thread());
        // prepare_for_drawing turned full screen on, so it has to be turned off again after the
        // thread is gone. Only the two conditions together keep the picture from being drawn.
        c.set_fullscreen(false);
        auto bytes = two_colour_picture(200, 100, 800);
        hand_over(c, bytes, 800, 200, 100);
        const QImage shot = c.grab().toImage();
        QVERIFY(near(shot.pixelColor(20, 80), Qt::black));
        QVERIFY(near(shot.pixelColor(180, 80), Qt::black));
    }

    void messageDimsThePictureUntilTheNextFrame()
    {
        Canvas c;
        prepare_for_drawing(c, 200, 100);
        auto bytes = two_colour_picture(200, 100, 800);
        hand_over(c, bytes, 800, 200, 100);
        // The last argument set to true keeps the picture visible behind the message. The first
        // one becomes the status text even though it is not a time.
        c.displayError(QStringLiteral("No Frame"), QStringLiteral("VIDEO INDISPONIBLE"), true);
        QVERIFY(c.is_message_shown());
        QCOMPARE(c.get_status_text(), QStringLiteral("No Frame"));
        QImage shot = c.grab().toImage();
        const QColor dimmed = shot.pixelColor(5, 5);
        // Pure red must come out darker without vanishing: the bounds let through roughly 16% to
        // 47% of the full 255.
        QVERIFY2(dimmed.red() > 40 && dimmed.red() < 120, qPrintable(dimmed.name()));

        // With false as the last argument the picture is no longer shown behind the message, so
        // the same corner turns black although no new frame has come.
        c.displayError(QString(), QStringLiteral("VIDEO INDISPONIBLE"), false);
        shot = c.grab().toImage();
        QVERIFY(near(shot.pixelColor(5, 5), Qt::black));

        hand_over(c, bytes, 800, 200, 100, QStringLiteral("2026-01-01 10:00:01.000"), 2);
        QVERIFY(!c.is_message_shown());
        shot = c.grab().toImage();
        QVERIFY(near(shot.pixelColor(5, 5), QColor(255, 0, 0)));
    }
};
OSTREL_TEST(TestCanvasPicture)

class TestCanvasReports : public QObject
{
    Q_OBJECT
private slots:
    void timestampIsReportedOncePerSecond()
    {
        Canvas c;
        c.set_text_overlay(true);
        c.set_send_timestamp(true);
        QSignalSpy spy(&c, &Canvas::onchange_timestamp);
        auto bytes = two_colour_picture(16, 8, 64);
        hand_over(c, bytes, 64, 16, 8, QStringLiteral("2026-01-01 10:00:00.100"), 1);
        hand_over(c, bytes, 64, 16, 8, QStringLiteral("2026-01-01 10:00:00.900"), 2);
        // This frame comes only 150 ms after the previous one but belongs to a new second, so it
        // is reported. The rule compares the seconds of the stream time, not the time elapsed
        // since the last report.
        hand_over(c, bytes, 64, 16, 8, QStringLiteral("2026-01-01 10:00:01.050"), 3);
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("20260101100000100"));
        QCOMPARE(spy.at(1).at(0).toString(), QStringLiteral("20260101100001050"));
    }

    // The stream's times are UTC; a machine in Paris skips an hour of local
    // time in March and repeats one in October. Each frame still reaches the
    // page, once a second of stream time, with the digits it carried.
    void streamTimesCrossClockChangesUnchanged_data()
    {
        QTest::addColumn<QStringList>("frames");
        QTest::addColumn<QStringList>("reports");
        // Six frames give five reports: 02:00:00.600 falls in the second already reported by
        // 02:00:00.100. The others each open a new second.
        QTest::newRow("the hour Paris skips") << QStringList{
            "2026-03-29 01:59:59.900", "2026-03-29 02:00:00.100", "2026-03-29 02:00:00.600",
            "2026-03-29 02:30:00.000", "2026-03-29 02:59:59.999", "2026-03-29 03:00:00.000"}
            << QStringList{"20260329015959900", "20260329020000100", "20260329023000000", "20260329025959999",
                           "20260329030000000"};
        // The instants Paris lives twice as 02:00-03:00 local: 00:00-02:00 UTC.
        QTest::newRow("the hour Paris repeats") << QStringList{
            "2026-10-24 23:59:59.900", "2026-10-25 00:00:00.100", "2026-10-25 00:30:00.000",
            "2026-10-25 00:30:00.500", "2026-10-25 00:59:59.999", "2026-10-25 01:00:00.000",
            "2026-10-25 01:30:00.000", "2026-10-25 02:00:00.000"}
            << QStringList{"20261024235959900", "20261025000000100", "20261025003000000", "20261025005959999",
                           "20261025010000000", "20261025013000000", "20261025020000000"};
    }
    void streamTimesCrossClockChangesUnchanged()
    {
        QFETCH(QStringList, frames);
        QFETCH(QStringList, reports);
        // Set before the canvas exists, so every conversion it makes runs under Paris rules
        // whatever the zone of the machine running the test.
        ostrel::test::ScopedTimeZone paris("Europe/Paris");
        Canvas c;
        c.set_text_overlay(true);
        c.set_send_timestamp(true);
        QSignalSpy spy(&c, &Canvas::onchange_timestamp);
        auto bytes = two_colour_picture(16, 8, 64);
        for (int i = 0; i < frames.size(); ++i)
            hand_over(c, bytes, 64, 16, 8, frames.at(i), i + 1);
        QStringList got;
        for (const QList<QVariant> &report : std::as_const(spy))
            got << report.at(0).toString();
        QCOMPARE(got, reports);
        // Each report is the UTC instant of a frame, in the frames' order:
        // the page can place it in time, whatever the local clock did.
        QList<qint64> frame_instants;
        for (const QString &frame : std::as_const(frames)) {
            // Date and time are read apart and joined in UTC. Read as Paris time, 02:30 on 29
            // March would not exist and the instants could not be compared.
            const QDateTime t(QDate::fromString(frame.left(10), QStringLiteral("yyyy-MM-dd")),
                              QTime::fromString(frame.mid(11), QStringLiteral("HH:mm:ss.zzz")), QTimeZone::utc());
            QVERIFY(t.isValid());
            frame_instants << t.toMSecsSinceEpoch();
        }
        // Zero lies before every instant used here, so the first report passes the strict
        // comparison. After that, an equal or earlier instant fails, which rules out duplicates as
        // well as a wrong order.
        qint64 previous = 0;
        for (const QString &report : std::as_const(got)) {
            const QDateTime r(QDate::fromString(report.left(8), QStringLiteral("yyyyMMdd")),
                              QTime::fromString(report.mid(8), QStringLiteral("HHmmsszzz")), QTimeZone::utc());
            QVERIFY2(r.isValid() && frame_instants.contains(r.toMSecsSinceEpoch()), qPrintable(report));
            QVERIFY2(r.toMSecsSinceEpoch() > previous, qPrintable(report));
            previous = r.toMSecsSinceEpoch();
        }

        // An error carrying a frame's time reports that time as it stands.
        spy.clear();
        QStringList expected;
        // An error is reported for each frame time, including those that share a second and were
        // left out above. The once-a-second rule applies to frames, not to errors.
        for (int i = 0; i < frames.size(); ++i) {
            c.displayError(frames.at(i), QStringLiteral("NO VIDEO"), true);
            expected << QDateTime::fromMSecsSinceEpoch(frame_instants.at(i), QTimeZone::utc())
                            .toString(QStringLiteral("yyyyMMddHHmmsszzz"));
        }
        got.clear();
        for (const QList<QVariant> &report : std::as_const(spy))
            got << report.at(0).toString();
        QCOMPARE(got, expected);
    }

    // What the tile itself shows: a live frame's time in the user's zone,
    // while its report to the page above keeps the stream's UTC digits; a
    // player's canvas shows its recordings' times as they come.
    void theTileShowsLocalTimeAndThePlayerItsOwn()
    {
        ostrel::test::ScopedTimeZone paris("Europe/Paris");
        auto bytes = two_colour_picture(16, 8, 64);
        // This canvas is not put in player mode, so its times count as a live stream's. In July
        // Paris is two hours ahead of UTC, so 08:00 is shown as 10:00.
        Canvas live;
        live.set_text_overlay(true);
        live.set_send_timestamp(true);
        QSignalSpy spy(&live, &Canvas::onchange_timestamp);
        hand_over(live, bytes, 64, 16, 8, QStringLiteral("2026-07-01 08:00:00.000"), 1);
        QCOMPARE(live.shown_status_text(), QStringLiteral("2026-07-01 10:00:00.000"));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("20260701080000000"));
        // Paris went back to one hour ahead at 01:00 UTC that day, so 01:30 UTC reads 02:30. The
        // offset must come from the frame's own date, not from the one used for July.
        hand_over(live, bytes, 64, 16, 8, QStringLiteral("2026-10-25 01:30:00.000"), 2);
        QCOMPARE(live.shown_status_text(), QStringLiteral("2026-10-25 02:30:00.000"));

        Canvas player;
        // The zone is still Paris, so a conversion by mistake would show 12:00 here.
        player.set_player_mode();
        hand_over(player, bytes, 64, 16, 8, QStringLiteral("2026-07-01 10:00:00.000"), 1);
        QCOMPARE(player.shown_status_text(), QStringLiteral("2026-07-01 10:00:00.000"));
    }

    // A live tile's snapshot: its band and the tile after it read the
    // frame's time once converted to the user's zone, while the text the
    // page restarts a reload from keeps the stream's UTC time.
    void aLiveSnapshotConvertsTheTimeOnce_data()
    {
        QTest::addColumn<QString>("overlay");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("shown");
        // Without an overlay name the text is the bare time; with one, a " | " separates the two.
        // Only the time part may change in the conversion.
        QTest::newRow("time only") << QString() << "2026-07-01 08:00:00.000" << "2026-07-01 10:00:00.000";
        QTest::newRow("named") << "Quai 3" << "Quai 3 | 2026-07-01 08:00:00.000" << "Quai 3 | 2026-07-01 10:00:00.000";
    }
    void aLiveSnapshotConvertsTheTimeOnce()
    {
        QFETCH(QString, overlay);
        QFETCH(QString, status);
        QFETCH(QString, shown);
        ostrel::test::ScopedTimeZone paris("Europe/Paris");
        auto bytes = two_colour_picture(16, 8, 64);
        Canvas live;
        live.resize(160, 90);
        live.set_text_overlay(true);
        live.set_overlaytext(overlay);
        hand_over(live, bytes, 64, 16, 8, QStringLiteral("2026-07-01 08:00:00.000"), 1);
        // The returned image is not looked at; what matters is the text left behind. Converting
        // twice would show 12:00, and storing the converted text would break the UTC value read on
        // the next line.
        live.get_snapshot();
        QCOMPARE(live.get_status_text(), status);
        QCOMPARE(live.shown_status_text(), shown);
    }

    void bitRateIsShownInTheUnitsThePageExpects_data()
    {
        QTest::addColumn<double>("speed");
        QTest::addColumn<QString>("bitrate");
        // The speed is multiplied by eight and the unit depends on the result: 100 gives 800 and
        // stays in bits, 1000 gives 8000 / 1024 = 7.8, cut to 7, and 200000 gives 1600000, which
        // is above 1048576 and is passed on undivided.
        QTest::newRow("below 1024: bits") << 100.0 << "800";
        QTest::newRow("kilobits") << 1000.0 << "7";
        QTest::newRow("from 1048576: bits") << 200000.0 << "1600000";
    }
    void bitRateIsShownInTheUnitsThePageExpects()
    {
        QFETCH(double, speed);
        QFETCH(QString, bitrate);
        Canvas c;
        c.set_text_overlay(true);
        c.set_send_timestamp(true);
        // The speed has to be known before the picture is handed over, because the report that
        // carries it is made during that call.
        c.speed_receive(speed);
        QSignalSpy spy(&c, &Canvas::onchange_timestamp);
        auto bytes = two_colour_picture(16, 8, 64);
        hand_over(c, bytes, 64, 16, 8);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(2).toString(), bitrate);
    }

    void consumedFramesAndBuffersAreCountedAndFreed()
    {
        Canvas c;
        // The frame is given away and not deleted by the test. A null frame still raises the
        // consumed count, so two calls give 2, whereas a null buffer does not raise the released
        // count, which stays at 1.
        c.onDeleteConsumedFrame(new Frame);
        c.onDeleteConsumedFrame(nullptr);
        AVBufferRef *buf = av_buffer_alloc(64);
        c.onReleaseDisplayBuf(buf);
        c.onReleaseDisplayBuf(nullptr);
        QCOMPARE(c.get_frames_consumed(), 2);
        QCOMPARE(c.get_buffers_released(), 1);
    }

    void parametersKeepTheirRules()
    {
        Canvas c;
        c.set_videoquality(4);
        // A negative quality and, below, an empty id leave the earlier value alone. The size name
        // is matched by case: "LARGE" does not undo the 20 set by "large".
        c.set_videoquality(-1);
        QCOMPARE(c.get_videoquality(), 4);
        c.set_video_id(QStringLiteral("12"));
        c.set_video_id(QString());
        QCOMPARE(c.get_video_id(), 12);
        c.set_text_overlay_size(QStringLiteral("large"));
        c.set_text_overlay_size(QStringLiteral("LARGE"));
        QCOMPARE(c.get_text_overlay_size(), 20);
        DisplayInterface *d = &c;
        d->set_native_ptz("onvif", "http", "127.0.0.2", "80", "u", "p", 1, 1, "0");
        // A second call does not replace the driver chosen by the first, but it does update the
        // channel.
        d->set_native_ptz("axis", "http", "127.0.0.3", "80", "u", "p", 1, 1, "2");
        QCOMPARE(c.get_native_ptz_driver(), QStringLiteral("onvif"));
        QCOMPARE(c.get_native_ptz_channel(), QStringLiteral("2"));
    }

    void aNewDisplayStartsFromItsDefaults()
    {
        Canvas c;
        QVERIFY(c.is_fullscreen_enable());
        QVERIFY(c.is_native_request_ready());
        // Nothing has been set or painted yet, so these are the values the canvas is built with.
        // Callers that skip a setter rely on them.
        QCOMPARE(c.get_text_overlay_size(), 16);
        QCOMPARE(c.get_videobuffer(), 0);
        QCOMPARE(c.get_codec_width(), -1);
        QCOMPARE(c.get_codec_height(), -1);
        QCOMPARE(c.get_videoquality(), -1);
        QCOMPARE(c.get_video_id(), -1);
        QCOMPARE(c.get_ptz_pantilt_speed(), 1.0);
        QCOMPARE(c.get_ptz_zoom_speed(), 0.5);
        QCOMPARE(c.get_network_speed(), QStringLiteral("0"));
        QVERIFY(!c.is_fullscreen() && !c.is_paused() && !c.is_ending() && !c.get_zoom()
                && !c.get_aspect_ratio() && !c.get_videoinfos() && !c.is_native_ptz_enabled());
        QVERIFY(c.is_stream_start());
        QVERIFY(c.is_initial_paint());
    }

    void idsAndChannelsReadAsNumbers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("videoId");
        QTest::addColumn<int>("channel");
        QTest::newRow("number") << "12" << 12 << 12;
        QTest::newRow("minus one") << "-1" << -1 << -1;
        // Text that is not a number reads as 0, and so does one beyond the int limit of
        // 2147483647. Neither keeps the earlier value, unlike an empty id.
        QTest::newRow("not a number") << "abc" << 0 << 0;
        QTest::newRow("beyond int") << "99999999999" << 0 << 0;
    }
    void idsAndChannelsReadAsNumbers()
    {
        QFETCH(QString, text);
        QFETCH(int, videoId);
        QFETCH(int, channel);
        Canvas c;
        c.set_video_id(text);
        QCOMPARE(c.get_video_id(), videoId);
        // The driver "none" leaves camera control off although the address and login are filled
        // in, yet the channel is still stored and can be read.
        c.set_native_ptz("none", "http", "127.0.0.1", "80", "u", "p", 1, 1, text);
        QCOMPARE(c.ptz_channel_number(), channel);
        QVERIFY(!c.is_native_ptz_enabled());
        // An empty channel sets the number back to 0, so in the first row the 12 from the call
        // before does not remain.
        c.set_native_ptz("none", "http", "127.0.0.1", "80", "u", "p", 1, 1, QString());
        QCOMPARE(c.ptz_channel_number(), 0);
    }

    void shapesTakeAwayMouseEventsAndUnwrap()
    {
        Canvas c;
        c.set_eventtype_enabled(true);
        c.set_dewarp360(true);
        // An empty text changes nothing, so both modes stay on. The list decoded below holds no
        // shape, yet being given at all is enough to turn both off.
        c.set_shapes(QString());
        QVERIFY(c.get_eventtype_enabled() && c.is_dewarp360());
        c.set_shapes(QStringLiteral("eyJrd3NoYXBlcyI6W119")); // {"kwshapes":[]}
        QCOMPARE(c.get_shapes_text(), QStringLiteral("{\"kwshapes\":[]}"));
        QVERIFY(!c.get_eventtype_enabled() && !c.is_dewarp360());
        // The mode is turned on again so that the next call has something to turn off. That text
        // decodes to nothing, which shows that the decision rests on the given text and not on
        // what it decodes to.
        c.set_eventtype_enabled(true);
        c.set_shapes(QStringLiteral("@@@@"));
        QVERIFY(c.get_shapes_text().isEmpty());
        QVERIFY(!c.get_eventtype_enabled());
    }

    void bitRateTextForTheInformationLine_data()
    {
        QTest::addColumn<double>("bytes");
        QTest::addColumn<QString>("text");
        // Bytes are turned into bits first: 125 * 8 = 1000 and 126 * 8 = 1008, both under 1024 and
        // so without a prefix. The round value comes out in exponent form and the other in plain
        // digits.
        QTest::newRow("exactly 1000 bits") << 125.0 << "1e+03 b";
        QTest::newRow("between 1000 and 1024 bits") << 126.0 << "1008 b";
        // 128 * 8 = 1024 is exactly the first kilobit, and 131072 * 8 = 1048576 exactly the first
        // megabit, so both limits belong to the larger unit.
        QTest::newRow("one kilobit") << 128.0 << "1 kb";
        QTest::newRow("one megabit") << 131072.0 << "1 Mb";
    }
    void bitRateTextForTheInformationLine()
    {
        QFETCH(double, bytes);
        QFETCH(QString, text);
        QCOMPARE(Canvas::format_bitrate(bytes), text);
    }

    void errorTimesAreReportedOnlyWhenTheyParse()
    {
        Canvas c;
        c.set_send_timestamp(true);
        QSignalSpy spy(&c, &Canvas::onchange_timestamp);
        c.displayError(QStringLiteral("2026-01-01 10:00:00.100"), QStringLiteral("NO VIDEO"), true);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(c.get_error_message(), QStringLiteral("2026-01-01 10:00:00.100"));
        // An empty time keeps the message text from the call before and reports nothing.
        c.displayError(QString(), QStringLiteral("NO VIDEO"), true);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(c.get_error_message(), QStringLiteral("2026-01-01 10:00:00.100"));
        // Text that is not a time replaces the message but sends no report. The message counts as
        // shown even with false as the last argument.
        c.displayError(QStringLiteral("not a time"), QStringLiteral("NO VIDEO"), false);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(c.get_error_message(), QStringLiteral("not a time"));
        QVERIFY(c.is_message_shown());
    }

    void aCanvasIsClosedOnlyByItsOwner()
    {
        Canvas c;
        c.show();
        // A close request is refused and the widget stays visible, so a stray close cannot take it
        // away. Hiding goes through set_hidden, which also pauses the canvas.
        QVERIFY(!c.close());
        QVERIFY(c.isVisible());
        c.set_hidden(true);
        QVERIFY(!c.isVisible());
        QVERIFY(c.is_paused());
    }
};
OSTREL_TEST(TestCanvasReports)

#include "tst_canvas.moc"
