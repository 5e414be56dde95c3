/*
 * Checks how a canvas zooms, pans, unwraps fisheye pictures, goes full screen and stacks with
 * other windows. The first class calls the ViewGeometry functions with plain numbers; the later
 * ones mostly send synthetic pointer, wheel and key events to a real Canvas and read back the
 * state those events left. A canvas is given its picture before the gestures, because the expected
 * positions follow from the picture, decoded and widget sizes. Gestures depend on order: press, a
 * move past the drag threshold, further moves, release. The stacking tests need an X server and
 * are skipped elsewhere.
 */
#include "canvas/Canvas.h"
#include "canvas/FisheyeUnwrap.h"
#include "canvas/ViewGeometry.h"
#include "canvas/WindowStacking.h"
#include "live/KWScaler.h"
#include "live/new_display_thread.h"
#include "support/LogCapture.h"
#include "support/MediaFixtures.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"
#include "tests/canvas/CanvasDriving.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

using namespace canvas_driving;
using ostrel::test::MediaFixtures;

// Arithmetic only, with no widget involved. A slot ending in _data fills the rows for the slot of
// the same name, which fetches its columns by name and type, so a renamed column has to change in
// both. Expected rectangles come in two forms: QRect(x, y, w, h), and QRect(topLeft, bottomRight),
// whose bottom right corner is inclusive.
class TestViewGeometry : public QObject
{
    Q_OBJECT
private slots:
    void zoomLadder_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("up");
        QTest::addColumn<int>("expected");
        // The rungs are 0 (off), 2, 4 and 8. A step goes to the nearest rung strictly beyond the
        // level, so levels between rungs are accepted: 3 goes up to 4 and down to 2. Level 1 is
        // not a rung, which is why 2 steps down to 0. Past either end the level stays or is pulled
        // back: 9 down gives 8.
        QTest::newRow("off up") << 0 << true << 2;
        QTest::newRow("1 up") << 1 << true << 2;
        QTest::newRow("2 up") << 2 << true << 4;
        QTest::newRow("3 up") << 3 << true << 4;
        QTest::newRow("4 up") << 4 << true << 8;
        QTest::newRow("8 stays") << 8 << true << 8;
        QTest::newRow("9 down") << 9 << false << 8;
        QTest::newRow("8 down") << 8 << false << 4;
        QTest::newRow("5 down") << 5 << false << 4;
        QTest::newRow("4 down") << 4 << false << 2;
        QTest::newRow("3 down") << 3 << false << 2;
        QTest::newRow("2 down is off") << 2 << false << 0;
        QTest::newRow("off down") << 0 << false << 0;
    }
    void zoomLadder()
    {
        QFETCH(int, level);
        QFETCH(bool, up);
        QFETCH(int, expected);
        QCOMPARE(ViewGeometry::zoom_level_after_step(level, up), expected);
    }

    void zoomSourceArea_data()
    {
        QTest::addColumn<QPoint>("centre");
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("view");
        QTest::addColumn<int>("level");
        QTest::addColumn<QRect>("expected");
        // The area takes the view's shape first and is then divided by the level. The largest 4:3
        // part of 1920x1080 is 1440x1080, halved to 720x540. Centred on (960, 540) it starts at
        // (600, 270) and its inclusive corner is (1319, 809).
        QTest::newRow("level 2, wide source in a 4:3 view")
            << QPoint(960, 540) << QSize(1920, 1080) << QSize(800, 600) << 2
            << QRect(QPoint(600, 270), QPoint(1319, 809));
        // Centred on (10, 10) the area would start at (-350, -260). It is shifted to the origin
        // and keeps its 720x540 size, so the magnification on screen does not change near a
        // border.
        QTest::newRow("near a corner: moved inside, not cropped")
            << QPoint(10, 10) << QSize(1920, 1080) << QSize(800, 600) << 2 << QRect(0, 0, 720, 540);
        QTest::newRow("level 0 counts as 1") << QPoint(960, 540) << QSize(1920, 1080) << QSize(1920, 1080) << 0
                                             << QRect(0, 0, 1920, 1080);
        // A 1:2 view limits the width instead: 240x480 fits in the source, halved to 120x240
        // around (320, 240).
        QTest::newRow("tall view") << QPoint(320, 240) << QSize(640, 480) << QSize(240, 480) << 2
                                   << QRect(260, 120, 120, 240);
        // A view with a zero side has no shape to fit, so the result is a null rectangle rather
        // than a division by zero.
        QTest::newRow("no view size") << QPoint(1, 1) << QSize(640, 480) << QSize(0, 480) << 2 << QRect();
    }
    void zoomSourceArea()
    {
        QFETCH(QPoint, centre);
        QFETCH(QSize, source);
        QFETCH(QSize, view);
        QFETCH(int, level);
        QFETCH(QRect, expected);
        QCOMPARE(ViewGeometry::zoom_source_rect_for(centre, source.width(), source.height(), view.width(),
                                                    view.height(), level),
                 expected);
    }

    void letterbox_data()
    {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QSize>("widget");
        QTest::addColumn<bool>("keep");
        QTest::addColumn<bool>("full");
        QTest::addColumn<QRect>("expected");
        // In a window a picture smaller than the widget keeps its own size and is centred: (800 -
        // 320) / 2 = 240 and (600 - 240) / 2 = 180. Full screen is the case that enlarges it: the
        // next row scales 320x240 by 3 to 960x720, leaving 160 columns on each side.
        QTest::newRow("small picture, window") << QSize(320, 240) << QSize(800, 600) << true << false
                                               << QRect(240, 180, 320, 240);
        QTest::newRow("small picture, full screen scaled")
            << QSize(320, 240) << QSize(1280, 720) << true << true << QRect(160, 0, 960, 720);
        // A picture larger than the widget is shrunk in a window too: 1920x1080 divided by 3 is
        // 640x360, with bars of 60 rows above and below.
        QTest::newRow("wide picture in 4:3") << QSize(1920, 1080) << QSize(640, 480) << true << false
                                             << QRect(0, 60, 640, 360);
        // Without the ratio the picture takes the whole widget, even in a window and even when
        // that enlarges it.
        QTest::newRow("ratio not kept") << QSize(320, 240) << QSize(800, 450) << false << false
                                        << QRect(0, 0, 800, 450);
    }
    void letterbox()
    {
        QFETCH(QSize, picture);
        QFETCH(QSize, widget);
        QFETCH(bool, keep);
        QFETCH(bool, full);
        QFETCH(QRect, expected);
        QCOMPARE(ViewGeometry::picture_rect_for(picture, widget, keep, full), expected);
    }

    void pointsAndRectanglesMapBothWays()
    {
        // The drawn picture is a quarter of the source in each direction and starts 80 pixels in,
        // so a widget point maps to ((x - 80) * 4, y * 4): (320, 180) becomes (960, 720). The
        // clamped edge below is the source's size, 1440, one past its last row, so a caller must
        // not use the point as a pixel index unchecked.
        const QRect target(80, 0, 480, 360);
        const QRect source(0, 0, 1920, 1440);
        QCOMPARE(ViewGeometry::map_point_to_source(QPointF(80, 0), target, source), QPoint(0, 0));
        QCOMPARE(ViewGeometry::map_point_to_source(QPointF(320, 180), target, source), QPoint(960, 720));
        // Outside the drawn picture clamps to its edge.
        QCOMPARE(ViewGeometry::map_point_to_source(QPointF(0, 500), target, source), QPoint(0, 1440));
        // Before anything is drawn the target is empty; the answer is the origin instead of a
        // division by zero.
        QCOMPARE(ViewGeometry::map_point_to_source(QPointF(5, 5), QRect(), source), QPoint(0, 0));
        // Both inclusive corners are mapped as points. The band ends at (239, 129), which gives
        // (636, 516), so the source rectangle is 157 wide and not 160. That loss is why the way
        // back is compared by its top left corner alone.
        const QRect band(200, 100, 40, 30);
        const QRect inSource = ViewGeometry::map_rect_to_source(band, target, source);
        QCOMPARE(inSource, QRect(QPoint(480, 400), QPoint(636, 516)));
        QCOMPARE(ViewGeometry::map_rect_to_widget(inSource, target, source).topLeft(), band.topLeft());
        // A band that overlaps the drawn picture (columns 80 to 559) in part still gives a usable
        // rectangle; one wholly beside it gives a null one, which a caller can test for.
        QVERIFY(ViewGeometry::map_rect_to_source(QRect(60, 0, 50, 50), target, source).isValid());
        QVERIFY(ViewGeometry::map_rect_to_source(QRect(600, 0, 10, 10), target, source).isNull());
    }

    void rubberBand_data()
    {
        QTest::addColumn<QPointF>("press");
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<QRect>("expected");
        // A drag may run in any direction, so the result is normalized before the comparison.
        // Small sides grow to ten pixels: in the last row 3 columns from 630 become 630 to 639,
        // which ends exactly on the last column of a 640 wide widget.
        QTest::newRow("3x3 down right grows to 10x10") << QPointF(50, 50) << QPointF(53, 53) << QRect(50, 50, 10, 10);
        QTest::newRow("up left") << QPointF(100, 100) << QPointF(60, 70) << QRect(60, 70, 40, 30);
        QTest::newRow("clipped at the right edge") << QPointF(630, 10) << QPointF(633, 40)
                                                   << QRect(QPoint(630, 10), QPoint(639, 39));
    }
    void rubberBand()
    {
        QFETCH(QPointF, press);
        QFETCH(QPointF, point);
        QFETCH(QRect, expected);
        QCOMPARE(ViewGeometry::selection_rect_from_drag(press, point, 640, 480).normalized(), expected);
    }
    void rubberBandOfNoHeightIsEmpty()
    {
        // The growth to ten pixels does not apply to a side of zero: a flat drag of 30 by 0 stays
        // empty, so callers can reject it by its height.
        const QRect r = ViewGeometry::selection_rect_from_drag(QPointF(50, 50), QPointF(80, 50), 640, 480);
        QVERIFY(r.height() <= 0);
    }

    void aspectFitting()
    {
        // The longer side is cut and the rest centred in whole pixels. QRect(0, 0, 200, 100) has
        // its centre at column 99, since (0 + 199) / 2 rounds down, and 99 - 50 gives 49.
        QCOMPARE(ViewGeometry::fit_rect_to_aspect(QRect(0, 0, 200, 100), 1.0), QRect(49, 0, 100, 100));
        QCOMPARE(ViewGeometry::fit_rect_to_aspect(QRect(0, 0, 100, 200), 1.0), QRect(0, 49, 100, 100));
        // A rectangle one pixel wide is handed back unchanged, not reduced to a single pixel.
        QCOMPARE(ViewGeometry::fit_rect_to_aspect(QRect(0, 0, 1, 200), 1.0), QRect(0, 0, 1, 200));
    }

    void magnificationStepsAndLimits()
    {
        // The second argument is a wheel angle in degrees. Fifteen degrees are one step and each
        // step multiplies by 1.15, so 45 degrees make three steps. The next two lines hit the
        // limits: 12 at the top and 1 at the bottom.
        QVERIFY(qAbs(ViewGeometry::magnified(1.5, 45) - 1.5 * std::pow(1.15, 3)) < 1e-9);
        QCOMPARE(ViewGeometry::magnified(11.5, 450), 12.0);
        QCOMPARE(ViewGeometry::magnified(1.2, -450), 1.0);
        ZoomWindow w;
        w.factor = 2.5;
        // The factor for the output picture is the larger of the whole picture's level and the
        // windows' magnification rounded up: 2.5 becomes 3, which beats 2 but not 4. A window at
        // 1.0 asks for nothing extra, so level 0 stays 0 and does not turn into 1.
        QCOMPARE(ViewGeometry::output_zoom_factor(2, {w}), 3);
        QCOMPARE(ViewGeometry::output_zoom_factor(4, {w}), 4);
        w.factor = 1.0;
        QCOMPARE(ViewGeometry::output_zoom_factor(0, {w}), 0);
    }

    void panCarriesTheFractions()
    {
        // Level 8, a frame four times as wide as the picture: half a frame
        // pixel per widget pixel.
        QPointF residue;
        // 1600 / 400 / 8 is 0.5, and the view moves against the pointer, so one pixel right is
        // worth -0.5. The first call returns no movement and keeps -0.5 in the residue; the second
        // reaches -1 and empties it. Dropping the residue would make slow drags stand still at
        // high zoom.
        QCOMPARE(ViewGeometry::pan_step(residue, 1, 0, 1600, 900, 8, 400, 225), QPoint(0, 0));
        QCOMPARE(residue, QPointF(-0.5, 0));
        QCOMPARE(ViewGeometry::pan_step(residue, 1, 0, 1600, 900, 8, 400, 225), QPoint(-1, 0));
        QCOMPARE(residue, QPointF(0, 0));
    }

    void holdVector_data()
    {
        QTest::addColumn<double>("fx");
        QTest::addColumn<QPoint>("expected");
        // A 1000x1000 frame: one percent is ten pixels.
        QTest::newRow("centre") << 500.0 << QPoint(0, 0);
        // Holding off centre pans by the distance in percent, one pixel per percent: 570 is 7%
        // right and gives 7. Close to the centre the speed drops to a single pixel, as for 3%
        // right and 2% left. The edge, 50% away, gives 50.
        QTest::newRow("3% right is the least step") << 530.0 << QPoint(1, 0);
        QTest::newRow("7% right") << 570.0 << QPoint(7, 0);
        QTest::newRow("2% left") << 480.0 << QPoint(-1, 0);
        QTest::newRow("edge") << 1000.0 << QPoint(50, 0);
    }
    void holdVector()
    {
        QFETCH(double, fx);
        QFETCH(QPoint, expected);
        QCOMPARE(ViewGeometry::hold_vector(fx, 500.0, 1000, 1000), expected);
        // The same distance is tried on the vertical axis, where the sign is reversed: a pointer
        // below the centre gives a negative y. At 570 the horizontal result is (7, 0) and the
        // vertical one (0, -7).
        QCOMPARE(ViewGeometry::hold_vector(500.0, fx, 1000, 1000), QPoint(-expected.y(), -expected.x()));
    }

    void fisheyeNavigation()
    {
        float fov = 45.0f;
        // One wheel step changes the angle by 5 degrees. From 45 the lower limit of 15 is reached
        // after 6 steps and the upper limit of 90 after 15 more, so 20 rounds each way also show
        // that further steps do nothing.
        for (int i = 0; i < 20; ++i)
            fov = ViewGeometry::fov_after_wheel(fov, true);
        QCOMPARE(fov, 15.0f);
        for (int i = 0; i < 20; ++i)
            fov = ViewGeometry::fov_after_wheel(fov, false);
        QCOMPARE(fov, 90.0f);
        QCOMPARE(ViewGeometry::fov_after_wheel(45.0f, true), 40.0f);
        float start = -1, translate = -1;
        // The exact centre has no direction, so the aim is refused and the return value must be
        // checked before the outputs are used. A point straight below the centre is 90 degrees:
        // angles grow clockwise on the screen.
        QVERIFY(!ViewGeometry::dewarp_aim(320, 240, 640, 480, &start, &translate));
        QVERIFY(ViewGeometry::dewarp_aim(320, 400, 640, 480, &start, &translate));
        QCOMPARE(start, 90.0f);
        // Straight to the right of the centre: acos(0) in the operators' degrees.
        QVERIFY(ViewGeometry::dewarp_aim(500, 240, 640, 480, &start, &translate));
        // The conversion uses 57.3 degrees per radian, slightly too much: acos(0) becomes about
        // 90.007, the difference is about -0.007 and wraps to about 359.993. Comparing with 0
        // would therefore fail, so the test repeats the same arithmetic.
        QVERIFY(qAbs(start - ViewGeometry::wrap_degrees(float(90.0 - std::acos(0.0) * 57.3))) < 1e-3);
        QCOMPARE(ViewGeometry::wrap_degrees(-5.0f), 355.0f);
        QCOMPARE(ViewGeometry::wrap_degrees(365.0f), 5.0f);
        // The shift through the view is kept between 0.1 and 100, so it never becomes exactly
        // zero.
        QCOMPARE(ViewGeometry::clamp_translate(0.0f), 0.1f);
        QCOMPARE(ViewGeometry::clamp_translate(140.0f), 100.0f);
    }
};
OSTREL_TEST(TestViewGeometry)

class TestCanvasZoom : public QObject
{
    Q_OBJECT
    // A left drag from `from` to `to` on no window: the band, then the window.
    // The band starts where the pointer passed the drag threshold.
    static void drag_a_window(Canvas &c, QPointF from, QPointF to)
    {
        press(c, from);
        move(c, from + QPointF(10, 10));
        move(c, to);
        release(c, to);
    }

private slots:
    void wheelStepsThroughTheLadder()
    {
        Canvas c;
        c.set_zoom(true);
        show_picture(c, plain(QSize(640, 360), Qt::gray), QSize(640, 360));
        QSignalSpy clicks(&c, &Canvas::send_clic_event);
        const QPointF centre(320, 180);
        // A delta of 120 is one notch of an ordinary wheel, in Qt's eighths of a degree: 15
        // degrees.
        wheel(c, centre, 120);
        QCOMPARE(c.get_digital_zoom_level(), 2);
        wheel(c, centre, 120);
        QCOMPARE(c.get_digital_zoom_level(), 4);
        wheel(c, centre, 120);
        QCOMPARE(c.get_digital_zoom_level(), 8);
        for (int expected : {4, 2, 0}) {
            wheel(c, centre, -120);
            QCOMPARE(c.get_digital_zoom_level(), expected);
        }
        QVERIFY(!c.is_digital_zoom_active());
        // Three notches up and three down make six signals, one per step. The last one, which
        // switches the zoom off, is still reported as "zoom_out".
        QCOMPARE(clicks.last().at(0).toString(), QStringLiteral("zoom_out"));
        QCOMPARE(clicks.count(), 6);
    }

    void wheelOverTheCornerKeepsTheCornerUnderThePointer()
    {
        Canvas c;
        c.set_zoom(true);
        show_picture(c, plain(QSize(640, 360), Qt::gray), QSize(640, 360));
        wheel(c, QPointF(0, 0), 120);
        QCOMPARE(c.get_zoom_source_rect().topLeft(), QPoint(0, 0));
        // At level 2 half of 640x360 is shown in each direction, 320x180.
        QCOMPARE(c.get_zoom_source_rect().size(), QSize(320, 180));
    }

    void clickZoomsAndDragMakesAWindow()
    {
        Canvas c;
        c.set_zoom(true);
        show_picture(c, plain(QSize(640, 360), Qt::gray), QSize(640, 360));
        // A press that moves three pixels is still a click: zoom 2 there.
        press(c, QPointF(200, 100));
        move(c, QPointF(203, 100));
        release(c, QPointF(203, 100));
        QCOMPARE(c.get_digital_zoom_level(), 2);
        c.reset_digital_zoom();
        // grab() renders the widget at once, so the next gesture starts on a canvas that has been
        // painted in its current state. The other tests here use it for the same purpose between a
        // change and the gesture that follows.
        c.grab();
        // Six pixels is a drag: a band that becomes a window at 1.5.
        press(c, QPointF(100, 100));
        move(c, QPointF(106, 100));
        move(c, QPointF(160, 150));
        release(c, QPointF(160, 150));
        // A zoom window is independent of the whole picture's zoom: making one leaves the level at
        // 0.
        QCOMPARE(c.get_digital_zoom_level(), 0);
        QCOMPARE(c.get_zoom_windows().size(), 1);
        QCOMPARE(c.get_zoom_windows().first().factor, 1.5);
        // A band narrower than ten pixels makes nothing.
        press(c, QPointF(300, 100));
        // This band is tall enough, 40 rows, so it is its width alone that fails.
        move(c, QPointF(306, 100));
        move(c, QPointF(308, 140));
        release(c, QPointF(308, 140));
        QCOMPARE(c.get_zoom_windows().size(), 1);
        // Right press: 1.5 back to 1.0, then the window goes.
        const QPointF inside = c.get_zoom_windows().first().area.center();
        press(c, inside, Qt::RightButton);
        QCOMPARE(c.get_zoom_windows().first().factor, 1.0);
        press(c, inside, Qt::RightButton);
        QVERIFY(c.get_zoom_windows().isEmpty());
    }

    void wheelOverAWindowMagnifiesIt()
    {
        Canvas c;
        c.set_zoom(true);
        show_picture(c, plain(QSize(640, 360), Qt::gray), QSize(640, 360));
        drag_a_window(c, QPointF(100, 100), QPointF(300, 250));
        QCOMPARE(c.get_zoom_windows().size(), 1);
        c.grab();
        const QPointF inside = c.get_zoom_windows().first().area.center();
        // Three notches as one event: 360 eighths of a degree are 45 degrees, so the factor
        // becomes 1.5 * 1.15^3, about 2.28. The wheel acts on the window under the pointer, and
        // the output factor follows as 2.28 rounded up.
        wheel(c, inside, 3 * 15 * 8);
        QVERIFY(qAbs(c.get_zoom_windows().first().factor - 1.5 * std::pow(1.15, 3)) < 1e-6);
        QCOMPARE(c.output_zoom_factor(), 3);
        // From 2.28 about 12 notches reach the limit of 12, so the rest of the 40 prove that it
        // holds.
        for (int i = 0; i < 40; ++i)
            wheel(c, inside, 15 * 8);
        QCOMPARE(c.get_zoom_windows().first().factor, 12.0);
    }

    void dragInsideAWindowMovesItsViewWithinItsRegion()
    {
        // Decoded pictures twice the widget's size: a widget pixel is two frame pixels.
        Canvas c;
        c.set_zoom(true);
        show_picture(c, plain(QSize(640, 360), Qt::gray), QSize(640, 360), QSize(1280, 720));
        drag_a_window(c, QPointF(100, 100), QPointF(300, 250));
        QCOMPARE(c.get_zoom_windows().size(), 1);
        c.grab();
        // The region is in pixels of the decoded frame, while the window's area is in widget
        // pixels. Twice (110, 110) is (220, 220). The checks allow a few pixels because a band
        // goes through whole-pixel corners before it is scaled.
        const QRect region = c.get_zoom_windows().first().region;
        // The band runs from where the drag began (110, 110) to (300, 250).
        QVERIFY2(qAbs(region.left() - 220) <= 2 && qAbs(region.top() - 220) <= 2 && qAbs(region.width() - 382) <= 4
                     && qAbs(region.height() - 282) <= 4,
                 qPrintable(QString("%1,%2 %3x%4").arg(region.left()).arg(region.top()).arg(region.width())
                                .arg(region.height())));
        const QPointF inside = c.get_zoom_windows().first().area.center();
        wheel(c, inside, 5 * 15 * 8);
        const double f = c.get_zoom_windows().first().factor;
        QVERIFY(qAbs(f - 1.5 * std::pow(1.15, 5)) < 1e-6);
        c.grab();

        // The press is a click until the pointer has gone past the drag
        // threshold; the window's view is taken where the drag started.
        press(c, inside);
        // Eight pixels are past the threshold: the click test shows that three are not and six
        // are. The state is read after this move, so the drag measured below counts from here: 20
        // pixels right and 10 down.
        move(c, inside + QPointF(8, 0));
        const ZoomWindow start = c.get_zoom_windows().first();
        const QRect area = start.area;
        // Frame pixels per widget pixel inside the window: the shown part
        // (region / magnification) over the window's size.
        const double kx = region.width() / f / area.width();
        const double ky = region.height() / f / area.height();
        move(c, inside + QPointF(8 + 20, 10));
        ZoomWindow w = c.get_zoom_windows().first();
        // The picture follows the pointer: the view's centre goes the other way.
        QVERIFY2(qAbs(w.centre_x - (start.centre_x - 20 * kx)) <= 1.5,
                 qPrintable(QString("%1 vs %2").arg(w.centre_x).arg(start.centre_x - 20 * kx)));
        QVERIFY2(qAbs(w.centre_y - (start.centre_y - 10 * ky)) <= 1.5,
                 qPrintable(QString("%1 vs %2").arg(w.centre_y).arg(start.centre_y - 10 * ky)));
        QCOMPARE(c.get_digital_zoom_level(), 0);

        // Far beyond the region: the view stops at its edge, never outside it.
        move(c, inside + QPointF(600, 300));
        w = c.get_zoom_windows().first();
        // Half of the part shown, about 382 / 3.02 / 2 = 63 frame pixels across. The centre may
        // not come closer than this to the region's edge, so its range is left + half_w to right -
        // half_w. Dragging right takes the view to the left limit, and dragging left to the right
        // limit.
        const double half_w = region.width() / f / 2;
        const double half_h = region.height() / f / 2;
        QVERIFY2(w.centre_x >= region.left() + half_w - 2 && w.centre_x <= region.left() + half_w + 2,
                 qPrintable(QString::number(w.centre_x)));
        QVERIFY2(w.centre_y >= region.top() + half_h - 2 && w.centre_y <= region.top() + half_h + 2,
                 qPrintable(QString::number(w.centre_y)));
        move(c, inside - QPointF(600, 300));
        w = c.get_zoom_windows().first();
        QVERIFY2(qAbs(w.centre_x - (region.right() - half_w)) <= 2, qPrintable(QString::number(w.centre_x)));
        QVERIFY2(qAbs(w.centre_y - (region.bottom() - half_h)) <= 2, qPrintable(QString::number(w.centre_y)));

        // The release ends the drag: moving the pointer afterwards moves nothing.
        release(c, inside - QPointF(600, 300));
        // The position is compared after a move with no button held; a drag state left over from
        // the release would shift the centre here.
        const double kept_x = w.centre_x;
        move(c, inside, Qt::NoButton);
        QCOMPARE(c.get_zoom_windows().first().centre_x, kept_x);
        QCOMPARE(c.get_zoom_windows().size(), 1);

        // Back at 1.0 the view is the whole region: a drag keeps it centred.
        press(c, inside, Qt::RightButton);
        QCOMPARE(c.get_zoom_windows().first().factor, 1.0);
        press(c, inside);
        move(c, inside + QPointF(8, 0));
        // At 1.0 half of the part shown is half of the region, so both limits meet in the middle
        // and the centre has no room to move, however far the pointer goes.
        move(c, inside + QPointF(60, 40));
        release(c, inside + QPointF(60, 40));
        w = c.get_zoom_windows().first();
        QVERIFY2(qAbs(w.centre_x - (region.left() + region.right()) / 2) <= 1, qPrintable(QString::number(w.centre_x)));
        QVERIFY2(qAbs(w.centre_y - (region.top() + region.bottom()) / 2) <= 1, qPrintable(QString::number(w.centre_y)));
    }

    void theDisplayThreadNeverScalesBeyondTheSource()
    {
        Canvas c;
        c.set_zoom(true);
        show_picture(c, plain(QSize(640, 360), Qt::gray), QSize(640, 360), QSize(1280, 720));
        for (int i = 0; i < 3; ++i)
            wheel(c, QPointF(320, 180), 120);
        // Three notches lead to 8, which would ask for 5120x2880 from a 640x360 widget. The
        // decoded 1280x720 is the limit, so that is what the scaler is set to.
        QCOMPARE(c.output_zoom_factor(), 8);
        new_display_thread *thread = c.get_display_thread();
        QVERIFY(thread);
        // The thread sizes its scaler for the widget times the zoom, at most
        // the decoded size.
        thread->setup_scaler(1280, 720, AV_PIX_FMT_YUV420P);
        QCOMPARE(thread->scaler()->dst_width(), 1280);
        QCOMPARE(thread->scaler()->dst_height(), 720);
        // Two notches down lead from 8 to 2. With a 1920x1080 source the cap no longer decides:
        // 640x360 times 2 is 1280x720. The numbers match those above, but they come from the zoom
        // this time.
        wheel(c, QPointF(320, 180), -120);
        wheel(c, QPointF(320, 180), -120);
        QCOMPARE(c.output_zoom_factor(), 2);
        thread->setup_scaler(1920, 1080, AV_PIX_FMT_YUV420P);
        QCOMPARE(thread->scaler()->dst_width(), 1280);
        QCOMPARE(thread->scaler()->dst_height(), 720);
    }

    void aZoomedGrabMatchesFfmpegCropAndScale()
    {
        QTemporaryDir dir;
        const QString raw = dir.filePath(QStringLiteral("frame.bgra"));
        // ffmpeg has to be installed and found by name; without it the test fails here and is not
        // skipped.
        QVERIFY(MediaFixtures::run(QStringLiteral("ffmpeg"),
                                   {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=640x360:d=1", "-frames:v",
                                    "1", "-pix_fmt", "bgra", "-f", "rawvideo", raw}));
        QFile in(raw);
        QVERIFY(in.open(QIODevice::ReadOnly));
        const QByteArray bytes = in.readAll();
        QCOMPARE(bytes.size(), 640 * 360 * 4);
        // The image uses the bytes in place without copying them, so the array has to outlive it.
        // Format_RGB32 matches bgra in memory on a little-endian machine.
        const QImage frame(reinterpret_cast<const uchar *>(bytes.constData()), 640, 360, 640 * 4,
                           QImage::Format_RGB32);

        Canvas c;
        c.set_zoom(true);
        show_picture(c, frame, QSize(480, 270));
        wheel(c, QPointF(240, 135), 120);
        QCOMPARE(c.get_digital_zoom_level(), 2);
        // The middle of the 480x270 widget is (320, 180) in the 640x360 frame, and level 2 shows
        // 320x180 around it. The crop given to ffmpeg below repeats these numbers and has to
        // change with them.
        QCOMPARE(c.get_zoom_source_rect(), QRect(160, 90, 320, 180));
        const QImage shown = c.grab().toImage().convertToFormat(QImage::Format_RGB32);

        const QString reference = dir.filePath(QStringLiteral("zoomed.bgra"));
        QVERIFY(MediaFixtures::run(QStringLiteral("ffmpeg"),
                                   {"-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgra", "-s", "640x360", "-i",
                                    raw, "-vf", "crop=320:180:160:90,scale=480:270:flags=bilinear", "-pix_fmt",
                                    "bgra", "-f", "rawvideo", reference}));
        QFile ref(reference);
        QVERIFY(ref.open(QIODevice::ReadOnly));
        const QByteArray expected = ref.readAll();
        QCOMPARE(expected.size(), 480 * 270 * 4);
        QByteArray ours(480 * 270 * 4, 0);
        // Rows are copied one by one, so nothing depends on the image's bytes per line. The loop
        // takes the grab to be 480x270, one image pixel per widget pixel.
        for (int y = 0; y < 270; ++y)
            memcpy(ours.data() + y * 480 * 4, shown.constScanLine(y), 480 * 4);
        // Two bilinear scalers do not agree to the byte, so the comparison has tolerances, and the
        // mean difference is bounded separately.
        const auto cmp = MediaFixtures::compareBgra(ours, expected, 48, 0.08);
        QVERIFY2(cmp.matches, qPrintable(cmp.why));
        QVERIFY2(cmp.meanDifference < 8.0, qPrintable(QString::number(cmp.meanDifference)));
    }
};
OSTREL_TEST(TestCanvasZoom)

class TestFisheye : public QObject
{
    Q_OBJECT
private:
    // A square fisheye picture whose hue is the polar angle around its centre.
    static QImage angle_coded(int size)
    {
        QImage image(size, size, QImage::Format_RGB32);
        const double c = size / 2;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                // y grows downwards in an image, so the angle runs clockwise: 0 is right, 90 is
                // below and 180 is left of the centre. atan2 gives -180 to 180, and the lines
                // below fold the negative half onto 180 to 360.
                double a = std::atan2(y - c, x - c) * 180.0 / M_PI;
                if (a < 0)
                    a += 360.0;
                // The remainder matters when a tiny negative angle plus 360 rounds to exactly 360,
                // which is not a valid hue. Full saturation and value keep picture pixels from
                // being black, so a black output pixel can be taken as unwritten.
                image.setPixelColor(x, y, QColor::fromHsv(int(a) % 360, 255, 255));
            }
        return image;
    }
    // A camera's side x side fisheye shown in a widget, unwrapped from its
    // decoded size.
    static void show_fisheye(Canvas &c, int side, QSize widget)
    {
        c.set_dewarp360(true);
        show_picture(c, angle_coded(side), widget);
        c.setup_scaler_dewrap(side, side);
    }
    static int hue_distance(int a, int b)
    {
        // Hues lie on a circle: 358 and 2 differ by 356, but the short way round is 4.
        const int d = qAbs(a - b) % 360;
        return qMin(d, 360 - d);
    }

private slots:
    void viewGeometryOfTheInitialView()
    {
        FisheyeUnwrap u;
        u.setup(1000, 1000);
        const FisheyeUnwrap::View v = u.compute_unwrap_view(0.0f, 0.0f, 45.0f);
        // The view is centred on its angle: 45 degrees around 0 start at -22.5, and spread over
        // 1000 columns they give 0.045 degrees each.
        QCOMPARE(v.start_angle, -22.5f);
        QCOMPARE(u.angle_step(), 0.045f);
        // Any two rim points 45 degrees apart have the same distance, so -45 and 0 serve to check
        // the chord. It is cut to a whole number before it is divided by the columns.
        const QPoint p1 = u.rim_point(-45.0);
        const QPoint p3 = u.rim_point(0.0);
        QCOMPARE(v.chord, int(std::hypot(p3.x() - p1.x(), p3.y() - p1.y())));
        QCOMPARE(u.offset_step(), float(v.chord) / 1000.0f);
        QCOMPARE(u.depth(), 0);
        u.setup(640, 480);
        QCOMPARE(u.columns(), 640);
        QCOMPARE(u.rows(), 480);
    }

    void everyColumnCarriesTheColourOfItsAngle_data()
    {
        QTest::addColumn<float>("view");
        QTest::addColumn<float>("width");
        QTest::newRow("initial view") << 0.0f << 45.0f;
        QTest::newRow("looking down, wide") << 90.0f << 90.0f;
        QTest::newRow("across 360") << 10.0f << 60.0f;
    }
    void everyColumnCarriesTheColourOfItsAngle()
    {
        QFETCH(float, view);
        QFETCH(float, width);
        const int size = 400;
        const QImage source = angle_coded(size);
        FisheyeUnwrap u;
        u.setup(size, size);
        const FisheyeUnwrap::View v = u.compute_unwrap_view(view, 0.0f, width);
        u.unwrap_frame(source.constBits(), int(source.bytesPerLine()), size, size, v);
        // This image also reads the unwrapper's buffer in place, so it is valid only while u lives
        // and is not set up again.
        const QImage out(u.output(), u.columns(), u.rows(), u.output_line_size(), QImage::Format_RGB32);
        // A few rows in from the rim each column still looks along its angle.
        const int row = u.rows() / 50;
        int checked = 0;
        for (int i = 0; i < u.columns(); i += 7) {
            double theta = v.start_angle + i * u.angle_step();
            // Adding 720 keeps the value positive, since fmod keeps the sign of its argument: a
            // start of -22.5 becomes 697.5 and then 337.5, which can be compared with a hue.
            theta = std::fmod(theta + 720.0, 360.0);
            const QColor got = out.pixelColor(i, row);
            if (got == QColor(0, 0, 0))
                continue; // the source point of this row fell outside the picture
            QVERIFY2(hue_distance(got.hsvHue(), int(theta)) <= 4,
                     qPrintable(QStringLiteral("column %1 angle %2 hue %3").arg(i).arg(theta).arg(got.hsvHue())));
            ++checked;
        }
        // Every seventh of 400 columns is 58 samples. More than 28 must have been compared,
        // otherwise a view that is mostly black would pass through the skip above.
        QVERIFY(checked > u.columns() / 7 / 2);
    }

    void everySetUpStartsFromABlackPicture()
    {
        // Output pixels whose source point falls outside are never written:
        // they must read black after each set-up, also when a buffer of the
        // same size was just filled and released.
        const int size = 96;
        const QImage source = angle_coded(size);
        FisheyeUnwrap u;
        for (int round = 0; round < 3; ++round) {
            u.setup(size, size);
            QVERIFY(u.output() != nullptr);
            // The pointer is fetched again in each round, because a set-up may replace the buffer.
            const auto *out = reinterpret_cast<const uint32_t *>(u.output());
            QVERIFY2(std::all_of(out, out + size * size, [](uint32_t p) { return p == 0; }),
                     qPrintable(QStringLiteral("round %1").arg(round)));
            const FisheyeUnwrap::View v = u.compute_unwrap_view(30.0f * round, 0.0f, 90.0f);
            u.unwrap_frame(source.constBits(), int(source.bytesPerLine()), size, size, v);
            // Proves that this round really wrote into the buffer; without it the next round's
            // check for black would show nothing.
            QVERIFY(std::any_of(out, out + size * size, [](uint32_t p) { return p != 0; }));
        }
        // An empty size leaves no output at all, so callers have to test the pointer before they
        // read it.
        u.setup(0, 0);
        QVERIFY(u.output() == nullptr);
    }

    void readsStayInsideASmallerConvertedPicture()
    {
        // The decoder announced 400x400; the picture converted is 200x200,
        // in rows padded to 256 pixels and followed by as many rows again.
        // Padding and the rows after carry a marker no picture pixel has: a
        // read outside the picture would bring it into the view.
        FisheyeUnwrap u;
        u.setup(400, 400);
        const FisheyeUnwrap::View v = u.compute_unwrap_view(45.0f, 50.0f, 90.0f);
        const int w = 200, h = 200, line = 256 * 4;
        const uint32_t inside = 0xff7f7f7f, marker = 0xffab00cd;
        // The vector holds 402 rows of 256 pixels. Even the corner (399, 399) of the announced
        // size falls inside it, at 399 * 256 + 399 = 102543 of 102912 pixels, so such a read
        // returns the marker and does not leave the memory.
        std::vector<uint32_t> source(size_t(line / 4) * (2 * h + 2), marker);
        for (int y = 0; y < h; ++y)
            std::fill_n(source.begin() + y * (line / 4), w, inside);
        u.unwrap_frame(reinterpret_cast<const uint8_t *>(source.data()), line, w, h, v);
        QVERIFY(u.output() != nullptr);
        int from_picture = 0;
        for (int row = 0; row < u.rows(); ++row) {
            const auto *out = reinterpret_cast<const uint32_t *>(u.output() + size_t(row) * u.output_line_size());
            for (int col = 0; col < u.columns(); ++col) {
                QVERIFY2(out[col] != marker, qPrintable(QStringLiteral("column %1 row %2").arg(col).arg(row)));
                // Output pixels may also be neither colour, because those without a source point
                // stay black. They are tolerated, and the count below demands more than one full
                // row's worth of picture pixels.
                from_picture += out[col] == inside ? 1 : 0;
            }
        }
        // The view does look at the picture it was given.
        QVERIFY(from_picture > u.columns());
    }

    // The click that opens the view aims from the fisheye picture's centre
    // in its own pixels, wherever and however the picture is drawn: a
    // canvas filling a widget wider than the picture is handed the decoded
    // height and the widget's width capped at the decoded one, then
    // stretched; one that keeps the ratio draws it between bars. Each row
    // clicks at the drawn picture's point (50, 100): left of the centre.
    void theOpeningClickAimsInThePictureAsDrawn_data()
    {
        QTest::addColumn<bool>("aspect");
        QTest::addColumn<QSize>("widget");
        QTest::addColumn<QPointF>("click");
        // How the rows reach (50, 100): the first is drawn 1:1; the second is stretched to twice
        // its width, 100 / 2; the third has a bar of 100 columns on the left, 150 - 100.
        QTest::newRow("fill, the widget's shape") << false << QSize(200, 200) << QPointF(50, 100);
        QTest::newRow("fill, wider than the picture") << false << QSize(400, 200) << QPointF(100, 100);
        QTest::newRow("ratio kept, bars at the sides") << true << QSize(400, 200) << QPointF(150, 100);
    }
    void theOpeningClickAimsInThePictureAsDrawn()
    {
        QFETCH(bool, aspect);
        QFETCH(QSize, widget);
        QFETCH(QPointF, click);
        Canvas c;
        c.set_aspect_ratio(aspect);
        show_fisheye(c, 200, widget);
        // The fetched variable is also named click and hides the helper of that name, hence the
        // qualified call.
        canvas_driving::click(c, click);
        QVERIFY(c.is_unwrap_active());
        QVERIFY2(qAbs(c.get_dewarp_start() - 180.0f) < 0.1f, qPrintable(QString::number(c.get_dewarp_start())));
        QVERIFY2(qAbs(c.get_dewarp_translate() - 29.3f) < 0.1f, qPrintable(QString::number(c.get_dewarp_translate())));
    }

    // In the view, a click turns it by how far from the drawn view's centre
    // it is, in halves of the drawn view: a camera's 400x400 fisheye in a
    // 200x200 tile, clicked at the tile's centre, stays; at its right edge,
    // it turns by a whole step (45 degrees, halved below 50 of view).
    void aClickInTheViewTurnsItFromTheDrawnCentre()
    {
        Canvas c;
        show_fisheye(c, 400, QSize(200, 200));
        // A click away from the centre is needed to open the view; the values are then overwritten
        // to give a known start. Their order is start angle, width of the view, shift.
        click(c, QPointF(100, 180));
        QVERIFY(c.is_unwrap_active());
        c.set_dewarp_view_values(90.0f, 45.0f, 50.0f);
        click(c, QPointF(100, 100));
        QCOMPARE(c.get_dewarp_start(), 90.0f);
        QCOMPARE(c.get_dewarp_translate(), 50.0f);
        // The click is at half the height, so only the angle changes: 90 + 45 / 2 = 112.5.
        click(c, QPointF(200, 100));
        QCOMPARE(c.get_dewarp_start(), 112.5f);
        QCOMPARE(c.get_dewarp_translate(), 50.0f);
    }

    void clickOpensTheViewAndWheelNarrowsIt()
    {
        Canvas c;
        show_fisheye(c, 200, QSize(200, 200));
        // The centre gives no direction, so the picture stays as it is. The next click, straight
        // below, opens the view at 90 degrees.
        click(c, QPointF(100, 100));
        QVERIFY(!c.is_unwrap_active());
        click(c, QPointF(100, 180));
        QVERIFY(c.is_unwrap_active());
        QCOMPARE(c.get_dewarp_start(), 90.0f);
        QCOMPARE(c.get_dewarp_fov(), 70.0f);
        // In the view the wheel changes its width, one notch by 5 degrees, and not the digital
        // zoom.
        wheel(c, QPointF(100, 100), 120);
        QCOMPARE(c.get_dewarp_fov(), 65.0f);
        // A drag of 20 pixels right at 45 degrees turns the view by -5.
        c.set_dewarp_view_values(90.0f, 45.0f, 50.0f);
        press(c, QPointF(50, 50));
        move(c, QPointF(70, 50));
        release(c, QPointF(70, 50));
        QCOMPARE(c.get_dewarp_start(), 85.0f);
        // Releasing the right button is what closes the view; no press is sent before it.
        release(c, QPointF(70, 50), Qt::RightButton);
        QVERIFY(!c.is_unwrap_active());
    }
};
OSTREL_TEST(TestFisheye)

class TestCanvasFullScreen : public QObject
{
    Q_OBJECT
private:
    static void ready(Canvas &c)
    {
        show_picture(c, plain(QSize(320, 180), Qt::gray), QSize(320, 180));
        c.set_fullscreen(false);
        // The geometry is set last. The tests below compare with exactly this rectangle after
        // leaving full screen.
        c.setGeometry(20, 30, 320, 180);
    }
    static void escape(Canvas &c)
    {
        // sendEvent delivers directly and returns when the key has been handled, so the result can
        // be checked at once and the canvas needs neither focus nor a visible window.
        QKeyEvent e(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(&c, &e);
    }

private slots:
    void doubleClickInAndOutWithItsDebounce()
    {
        ostrel::test::LogCapture logs;
        Canvas c;
        ready(c);
        QSignalSpy in(&c, &Canvas::entered_fullscreen);
        QSignalSpy out(&c, &Canvas::exited_fullscreen);
        double_click(c, QPointF(100, 100));
        QVERIFY(c.is_fullscreen());
        // (179, 119) is the centre of the rectangle set in ready(): (20 + 339) / 2 and (30 + 209)
        // / 2, rounded down. The canvas has to fill the screen that holds this point.
        QCOMPARE(c.geometry(), QGuiApplication::screenAt(QPoint(179, 119))->geometry());
        QCOMPARE(in.count(), 1);
        // A second double click right after the first is dropped and logged, so it does not toggle
        // back. Escape is not held up by the debounce and works immediately.
        double_click(c, QPointF(100, 100));
        QVERIFY(c.is_fullscreen());
        QVERIFY(logs.count(QStringLiteral("mouse double click ignored (debounce ")) == 1);
        escape(c);
        QVERIFY(!c.is_fullscreen());
        QCOMPARE(c.geometry(), QRect(20, 30, 320, 180));
        QCOMPARE(out.count(), 1);
        escape(c); // not in full screen: nothing
        QCOMPARE(out.count(), 1);
        // Waits for the debounce to run out; without it the next double click would be ignored
        // like the one above.
        QTest::qWait(520);
        double_click(c, QPointF(100, 100));
        QVERIFY(c.is_fullscreen());
        // Leaving this way restores the geometry without emitting exited_fullscreen, so the count
        // stays at the 1 from Escape.
        c.restore_from_fullscreen();
        QVERIFY(!c.is_fullscreen());
        QCOMPARE(c.geometry(), QRect(20, 30, 320, 180));
        QCOMPARE(out.count(), 1);
    }

    void aVisibleCanvasWithoutASourceStartsNoStream()
    {
        Canvas c;
        c.resize(200, 100);
        c.show();
        c.setStream_start(true);
        // The thread object appears some time after show(), hence the wait. It exists without a
        // source, but it is neither started nor given a parser.
        QVERIFY(ostrel::test::waitUntil([&] { return c.get_display_thread() != nullptr; }, 5000));
        QVERIFY(!c.get_display_thread()->isRunning());
        QVERIFY(!c.get_display_thread()->stream_parser());
        // Pictures handed over by the owner are still drawn.
        show_picture(c, plain(QSize(200, 100), Qt::red), QSize(200, 100));
        c.set_fullscreen(false);
        QVERIFY(near(c.grab().toImage().pixelColor(100, 50), QColor(255, 0, 0)));
    }

    void aShadowOnlySaysItLeaves()
    {
        Canvas c;
        ready(c);
        c.set_hd_shadow(true);
        // Sets the state without moving the window, as the geometry at the end shows. For a
        // shadow, Escape emits the signal and leaves both state and geometry alone, so leaving is
        // up to whoever receives it.
        c.set_fullscreen(true);
        QSignalSpy out(&c, &Canvas::exited_fullscreen);
        escape(c);
        QCOMPARE(out.count(), 1);
        QVERIFY(c.is_fullscreen());
        QCOMPARE(c.geometry(), QRect(20, 30, 320, 180));
    }

    void aStripTileNamesItselfInstead()
    {
        Canvas c;
        ready(c);
        // The signal carries the plugin id, "12", and not the label given here. For such a tile
        // the double click replaces going full screen.
        c.set_strip_tile(true, QStringLiteral("Quai"));
        c.set_plugin_id(QStringLiteral("12"));
        QSignalSpy strip(&c, &Canvas::emitBandeau);
        double_click(c, QPointF(100, 100));
        QCOMPARE(strip.count(), 1);
        QCOMPARE(strip.at(0).at(0).toString(), QStringLiteral("12"));
        QVERIFY(!c.is_fullscreen());
    }
};
OSTREL_TEST(TestCanvasFullScreen)

// Which window is on top is the window system's answer: these run on a
// private X display (their own ctest entry) and are skipped offscreen.
class TestVideoWindowStacking : public QObject
{
    Q_OBJECT
    static QWidget *on_top_at(QPoint global) { return QApplication::topLevelAt(global); }
    // A page's video window: a frameless tool window as the plugins make them.
    static std::unique_ptr<Canvas> video_window(const QRect &where, QColor colour)
    {
        auto c = std::make_unique<Canvas>();
        show_picture(*c, plain(QSize(320, 180), colour), QSize(320, 180));
        c->set_fullscreen(false);
        // Changing the flags of a widget hides it, so show() has to come after this.
        c->setWindowFlags(c->windowFlags() | Qt::Tool | Qt::FramelessWindowHint);
        c->setGeometry(where);
        c->show();
        return c;
    }

private slots:
    void initTestCase()
    {
        // A skip in initTestCase skips the whole class, so the tests below can rely on a real
        // stacking order.
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("stacking is decided by an X server: run on a private display");
    }

    // Sixteen tiles: the one put in full screen is seen over the fifteen others.
    void aFullScreenVideoIsAboveTheOtherVideos()
    {
        std::vector<std::unique_ptr<Canvas>> tiles;
        // Tiles of 320x180 are laid out every 330 columns and 190 rows, so they do not overlap.
        // Tile 5 is at (370, 230) and therefore on top at its own middle until something covers
        // it.
        for (int i = 0; i < 16; ++i)
            tiles.push_back(video_window(QRect(40 + (i % 4) * 330, 40 + (i / 4) * 190, 320, 180),
                                         QColor::fromHsv(i * 20, 200, 200)));
        for (auto &t : tiles)
            QVERIFY(QTest::qWaitForWindowExposed(t.get(), 5000));
        Canvas *first = tiles.front().get();
        const QPoint middle_of_another = tiles[5]->geometry().center();
        // Establishes the starting point: tile 5 must be seen there first, otherwise finding the
        // full screen tile later would prove nothing. Both checks poll, because the X server
        // restacks windows in its own time.
        QVERIFY(ostrel::test::waitUntil([&] { return on_top_at(middle_of_another) == tiles[5].get(); }, 5000));
        double_click(*first, QPointF(100, 100));
        QVERIFY(first->is_fullscreen());
        QVERIFY2(ostrel::test::waitUntil([&] { return on_top_at(middle_of_another) == first; }, 5000),
                 qPrintable(QString::number(quintptr(on_top_at(middle_of_another)), 16)));
    }

    // A dialog of the program stays over video windows shown or raised after it.
    void dialogsStayAboveVideoWindows()
    {
        QDialog dialog;
        dialog.setWindowTitle(QStringLiteral("Configuration du bandeau"));
        dialog.setGeometry(200, 200, 400, 300);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, 5000));
        const QPoint middle = dialog.geometry().center();
        // The video covers the dialog completely, 150 to 749 across against 200 to 599, so the
        // dialog's middle shows which of the two is on top.
        auto video = video_window(QRect(150, 150, 600, 400), Qt::red);
        QVERIFY(QTest::qWaitForWindowExposed(video.get(), 5000));
        WindowStacking::raise_video(video.get());
        QVERIFY(ostrel::test::waitUntil([&] { return on_top_at(middle) == &dialog; }, 5000));
        // And when the video goes full screen over everything else.
        double_click(*video, QPointF(100, 100));
        QVERIFY(video->is_fullscreen());
        // A fixed wait, and not waitUntil: the dialog is already on top, so polling for that would
        // succeed before the window system had acted on the change to full screen.
        QTest::qWait(200);
        QCOMPARE(on_top_at(middle), &dialog);
    }
};
// The include below has to stay after the classes. They are declared in a source file with
// Q_OBJECT, so their meta-object code comes from the generated .moc, and without it they would not
// link.
OSTREL_TEST(TestVideoWindowStacking)

#include "tst_canvas_view.moc"
