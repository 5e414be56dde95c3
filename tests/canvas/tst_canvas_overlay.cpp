/*
 * Checks what is drawn over a video picture: commands sent as text with a frame, the status and
 * rate lines, and clickable zones that switch the camera. The first class works below the widget:
 * it parses command text, then paints OverlayScene objects into images and compares them with
 * plain QPainter drawing or with a second scene whose cache is off. The second class drives a
 * whole Canvas, feeds it a frame, grabs it as an image and probes pixels, signals and log lines.
 * Pixel checks mostly go through near() with a leeway, since antialiased edges rarely match
 * exactly. The scenes under test outlive the frame loops, because pictures kept from one frame
 * must be met again in the next.
 */
#include "canvas/Canvas.h"
#include "canvas/OverlayCommands.h"
#include "support/LogCapture.h"
#include "support/TestRegistry.h"
#include "tests/canvas/CanvasDriving.h"

#include <QFontMetrics>
#include <QPainter>
#include <QSignalSpy>
#include <QtTest>

using namespace canvas_driving;

Q_DECLARE_METATYPE(OverlayCommand::Kind)

class TestOverlayCommands : public QObject
{
    Q_OBJECT
private slots:
    // Each row gives a header text, how many commands must come out of it, and the first of them
    // written in the short form that grammar() builds. Rows with a count of 0 leave that form
    // empty, because there is no command to describe.
    void grammar_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("first");
        QTest::newRow("one line after a blank, no colon")
            << " LINE{x1=0;y1=0;x2=100;y2=100;border-color=#ff0000;border-size=2}" << 1
            << "line 0,0-100,100 #ff0000 2";
        // The text ends in ';' just before the brace, and that alone drops the whole command,
        // although its four coordinates are well formed.
        QTest::newRow("trailing ';' spoils the command") << "LINE{x1=0;y1=0;x2=100;y2=100;}" << 0 << "";
        QTest::newRow("lower-case type") << "line{x1=0;y1=0;x2=1;y2=1}" << 0 << "";
        QTest::newRow("no brace") << "LINE x1=0" << 0 << "";
        // The value is cut at its own '=', so "A=B" arrives as "A". The command itself is kept.
        QTest::newRow("text value stops at the second '='") << "TEXT{x=10;y=20;value=A=B}" << 1 << "text 10,20 A";
        // Without an alpha key the fill's alpha is 0, not opaque. A sender who wants a visible
        // fill has to give one.
        QTest::newRow("filled rectangle without alpha") << "F_RECT{x1=0;y1=0;x2=50;y2=50;color=#ff0000}" << 1
                                                        << "frect 0,0-50,50 alpha 0";
        // The gap between the two colons is skipped and does not count, so two commands remain.
        // The first has no border keys: its colour stays invalid, written "#", and its size is 0.
        QTest::newRow("empty command between '::'") << "LINE{x1=1;y1=1;x2=2;y2=2}::L_RECT{x1=0;y1=0;x2=5;y2=5}" << 2
                                                    << "line 1,1-2,2 # 0";
        QTest::newRow("two with a blank in front")
            << " TEXT{x=12;y=40;value=Zone1;color=#ffffff;font-size=14}:L_CIRC{x=320;y=240;w=80;h=60;border-color=#00ff00;border-size=3}"
            << 2 << "text 12,40 Zone1";
        // A number that can't be read becomes 0 and does not drop the command: "abc" is no number,
        // and 99999999999 is past the 2147483647 a 32-bit int holds.
        QTest::newRow("numbers that are not") << "TEXT{x=abc;y=99999999999;value=v}" << 1 << "text 0,0 v";
        // x1 is given twice, as 5 and then 7, and 7 is kept. The keys may come in any order: y2 is
        // first here and y1 last.
        QTest::newRow("last value wins, any order") << "L_RECT{y2=9;x1=5;x1=7;x2=8;y1=1}" << 1 << "rect 7,1-8,9";
        // The text simply ends after h=6, and the command still counts with that last value read
        // in full.
        QTest::newRow("missing closing brace") << "L_CIRC{x=3;y=4;w=5;h=6" << 1 << "circle 3,4 5x6";
        QTest::newRow("empty") << "" << 0 << "";
        QTest::newRow("one letter") << "A" << 0 << "";
        // Only the unknown command is dropped. The one after the ':' still parses, so the count is
        // 1 and the first command is the text.
        QTest::newRow("unknown type among good ones") << "ARROW{x=1}:TEXT{x=1;y=1;value=ok}" << 1 << "text 1,1 ok";
    }
    // Turns the first parsed command back into a short string, so that one column can hold the
    // expected fields of five different kinds. Commands after the first are checked through the
    // count alone.
    void grammar()
    {
        QFETCH(QString, text);
        QFETCH(int, count);
        QFETCH(QString, first);
        const QList<OverlayCommand> commands = OverlayCommands::parse(text);
        QCOMPARE(commands.size(), count);
        // first() needs a list that is not empty, so rows expecting nothing end here.
        if (count == 0)
            return;
        const OverlayCommand &c = commands.first();
        QString got;
        // There is no default case: a kind not listed leaves the string empty, and the comparison
        // below then fails, since each row that gets this far expects some text.
        switch (c.kind) {
        case OverlayCommand::Line:
            // An invalid QColor gives "#000000" as its name, the same as real black. The isValid()
            // test writes "#" instead, so a missing colour can be told from a black one.
            got = QStringLiteral("line %1,%2-%3,%4 %5 %6")
                      .arg(c.x1).arg(c.y1).arg(c.x2).arg(c.y2)
                      .arg(c.border_color.isValid() ? c.border_color.name() : QStringLiteral("#"))
                      .arg(double(c.border_size));
            break;
        case OverlayCommand::Text:
            got = QStringLiteral("text %1,%2 %3").arg(c.x).arg(c.y).arg(c.value);
            break;
        case OverlayCommand::FilledRect:
            got = QStringLiteral("frect %1,%2-%3,%4 alpha %5").arg(c.x1).arg(c.y1).arg(c.x2).arg(c.y2).arg(c.alpha);
            break;
        case OverlayCommand::Rect:
            got = QStringLiteral("rect %1,%2-%3,%4").arg(c.x1).arg(c.y1).arg(c.x2).arg(c.y2);
            break;
        case OverlayCommand::Circle:
            got = QStringLiteral("circle %1,%2 %3x%4").arg(c.x).arg(c.y).arg(c.w).arg(c.h);
            break;
        }
        QCOMPARE(got, first);
    }

    // Commands laid from pictures kept from earlier frames land where the
    // painter alone would draw them, frame after frame as the objects move.
    void movingCommandsLandWhereThePainterDrawsThem()
    {
        // One scene serves all four steps. A new one for each step would have no pictures from
        // earlier frames to lay.
        OverlayScene scene;
        OverlayMapping m;
        // The frame is twice the display on both axes, so header coordinates are halved: x = 100
        // lands at 50.
        m.frame_width = 1280;
        m.frame_height = 720;
        m.display_width = 640;
        m.display_height = 360;
        for (int step = 0; step < 4; ++step) {
            // 37 is odd, so steps 1 and 3 give odd coordinates and test the rounding: at step 1
            // the line starts at 137, and 137 / 2 is 68 in whole pixels.
            const int d = step * 37;
            const QString header = QStringLiteral(
                "LINE{x1=%1;y1=40;x2=%2;y2=200;border-color=#ff0000;border-size=3}:"
                "L_RECT{x1=%3;y1=300;x2=%4;y2=420;border-color=#ffff00;border-size=2}:"
                "F_RECT{x1=%5;y1=500;x2=%6;y2=600;border-color=#00ff00;border-size=2;color=#0000ff;alpha=120}:"
                "L_CIRC{x=%7;y=200;w=160;h=100;border-color=#00ffff;border-size=4}")
                                       .arg(100 + d).arg(400 + d).arg(600 - d).arg(840 - d).arg(200 + 2 * d)
                                       .arg(500 + 2 * d).arg(1000 - d);
            QImage laid(640, 360, QImage::Format_ARGB32_Premultiplied);
            laid.fill(Qt::black);
            {
                // The inner block ends the painter before the image is read for the comparison.
                QPainter p(&laid);
                scene.set_text(header);
                QVERIFY(scene.paint(&p, m));
            }
            QImage drawn(640, 360, QImage::Format_ARGB32_Premultiplied);
            drawn.fill(Qt::black);
            {
                QPainter p(&drawn);
                p.setRenderHint(QPainter::Antialiasing, true);
                const auto pen = [](const char *colour, qreal width) {
                    return QPen(QBrush(QColor(colour)), width, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin);
                };
                p.setPen(pen("#ff0000", 3));
                // The halving is done on ints before QPointF sees them, so the fraction is dropped
                // just as the scene is expected to drop it. Writing 2.0 here would move the
                // expected line by half a pixel at the odd steps.
                p.drawLine(QPointF((100 + d) / 2, 20), QPointF((400 + d) / 2, 100));
                p.setPen(pen("#ffff00", 2));
                // The width is the difference of the two halved ends: at step 1, 803 / 2 - 563 / 2
                // = 401 - 281 = 120.
                p.drawRect(QRectF((600 - d) / 2, 150, (840 - d) / 2 - (600 - d) / 2, 60));
                p.setPen(pen("#00ff00", 2));
                // The outline goes first and the fill second, so the half-transparent blue also
                // tints the inner half of the green outline. Swapping the two would change those
                // pixels.
                p.drawRect(QRectF((200 + 2 * d) / 2, 250, (500 + 2 * d) / 2 - (200 + 2 * d) / 2, 50));
                p.fillRect(QRect((200 + 2 * d) / 2, 250, (500 + 2 * d) / 2 - (200 + 2 * d) / 2, 50),
                           QColor(0, 0, 255, 120));
                p.setPen(pen("#00ffff", 4));
                // A circle command gives its centre and its full width and height. Here 160 x 100
                // becomes 80 x 50, so the box starts 40 left of the centre and at y = 100 - 25 =
                // 75.
                p.drawEllipse(QRectF((1000 - d) / 2 - 40, 75, 80, 50));
            }
            int differing = 0;
            for (int y = 0; y < 360; ++y)
                for (int x = 0; x < 640; ++x)
                    differing += near(laid.pixelColor(x, y), drawn.pixelColor(x, y), 40) ? 0 : 1;
            // Fewer than 40 of the 230400 pixels may fall outside the leeway. That leaves room for
            // stray edge pixels but not for a shape that is missing or shifted.
            QVERIFY2(differing < 40, qPrintable(QStringLiteral("step %1: %2 pixels differ").arg(step).arg(differing)));
        }
    }

    // Headers whose objects move, grow, change text or reach far past the
    // widget: the paint shows what drawing every command directly shows,
    // and the pictures kept for later frames stay small.
    void keptPicturesAreBoundedAndNothingIsLeftOut_data()
    {
        // {g} grows 2 pixels a frame from 200; {m}, {n}, {p}, {c} move 9 a frame.
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<int>("frames");
        // A pen that wide covers the whole widget: what it shows is its
        // colour, and the fill's (blended over it) within a filled box.
        // Such rows are drawn directly by both scenes, so comparing them
        // alone would prove nothing. Empty: compared with the direct scene.
        QTest::addColumn<QString>("covering");
        QTest::addColumn<QString>("fill");
        // In the first frame the box runs from -11800 to 200, so just its right and bottom edges
        // cross the widget. Its size changes with each frame, so a picture of the earlier size no
        // longer fits.
        QTest::newRow("a box of 12000 pixels growing 2 a frame")
            << "L_RECT{x1=-11800;y1=-11800;x2={g};y2={g};border-color=#ffff00;border-size=3}" << 12 << QString() << QString();
        QTest::newRow("a filled box of 4000 pixels growing 2 a frame")
            << "F_RECT{x1=-3800;y1=-3800;x2={g};y2={g};border-color=#00ff00;border-size=2;color=#0000ff;alpha=120}"
            << 12 << QString() << QString();
        QTest::newRow("a line to x=20000") << "LINE{x1=10;y1=10;x2=20000;y2={m};border-color=#ff0000;border-size=2}" << 6 << QString() << QString();
        // The ends are 4000000000 apart, more than a 32-bit int can hold, so a length worked out
        // in int would overflow.
        QTest::newRow("a line longer than an int reaches")
            << "LINE{x1=-2000000000;y1=100;x2=2000000000;y2=120;border-color=#ff0000;border-size=2}" << 4 << QString() << QString();
        // Here both differences are 4294967294, so neither axis can be subtracted in a 32-bit int.
        QTest::newRow("a line from corner to corner of the int range")
            << "LINE{x1=-2147483647;y1=-2147483647;x2=2147483647;y2=2147483647;border-color=#ff0000;border-size=2}" << 3 << QString() << QString();
        QTest::newRow("a box drawn with a pen wider than any picture")
            << "L_RECT{x1={m};y1=100;x2={n};y2=200;border-color=#ffff00;border-size=1e10}" << 3 << "#ffff00" << QString();
        QTest::newRow("a box drawn with an endless pen")
            << "L_RECT{x1={m};y1=100;x2={n};y2=200;border-color=#ffff00;border-size=inf}" << 2 << "#ffff00" << QString();
        // No covering colour can be named for a pen of width nan, so this row rests on the
        // comparison with the direct scene and on more than 100 pixels being drawn.
        QTest::newRow("a box drawn with a pen of no width")
            << "L_RECT{x1={m};y1=100;x2={n};y2=200;border-color=#ffff00;border-size=nan}" << 2 << QString() << QString();
        QTest::newRow("a line drawn with a pen wider than any picture")
            << "LINE{x1={m};y1=10;x2=300;y2=20;border-color=#ff0000;border-size=1e10}" << 3 << "#ff0000" << QString();
        QTest::newRow("a circle drawn with a pen wider than an int")
            << "L_CIRC{x={n};y=180;w=90;h=90;border-color=#00ffff;border-size=3e9}" << 3 << "#00ffff" << QString();
        // The expected fill is the blue at alpha 120 over the green pen: green 255 * 135 / 255 =
        // 135 = 0x87 and blue 255 * 120 / 255 = 120 = 0x78, hence #008778.
        QTest::newRow("a filled box with a pen wider than any picture")
            << "F_RECT{x1={m};y1=100;x2={n};y2=200;border-color=#00ff00;border-size=1e10;color=#0000ff;alpha=120}" << 2 << "#00ff00" << "#008778";
        QTest::newRow("a filled box with a pen of no width")
            << "F_RECT{x1={m};y1=100;x2={n};y2=200;border-color=#00ff00;border-size=nan;color=#0000ff;alpha=120}" << 2 << QString() << QString();
        QTest::newRow("a box drawn with a pen hugely negative")
            << "L_RECT{x1={m};y1=100;x2={n};y2=200;border-color=#ffff00;border-size=-1e10}" << 2 << QString() << QString();
        QTest::newRow("a line drawn with an endless pen")
            << "LINE{x1={m};y1=10;x2=300;y2=20;border-color=#ff0000;border-size=inf}" << 2 << "#ff0000" << QString();
        QTest::newRow("a line drawn with a pen of no width")
            << "LINE{x1={m};y1=10;x2=300;y2=20;border-color=#ff0000;border-size=nan}" << 2 << QString() << QString();
        QTest::newRow("a circle drawn with a pen hugely negative")
            << "L_CIRC{x={n};y=180;w=90;h=90;border-color=#00ffff;border-size=-3e9}" << 2 << QString() << QString();
        QTest::newRow("a circle drawn with an endless pen")
            << "L_CIRC{x={n};y=180;w=90;h=90;border-color=#00ffff;border-size=inf}" << 2 << "#00ffff" << QString();
        QTest::newRow("a huge circle drawn with a pen wider than any picture")
            << "L_CIRC{x={c};y=180;w=2000000000;h=2000000000;border-color=#00ffff;border-size=1e12}" << 2 << "#00ffff" << QString();
        // The radius is 1000000000, so the right edge of the circle lies at -999999680 +
        // 1000000000 = 320, the middle of the widget. Half the pen, 10000000, reaches far past
        // both sides.
        QTest::newRow("a huge circle drawn with a pen just wider than a picture's arithmetic")
            << "L_CIRC{x=-999999680;y={m};w=2000000000;h=2000000000;border-color=#00ffff;border-size=2e7}" << 2 << "#00ffff" << QString();
        QTest::newRow("a text with a pen wider than any picture")
            << "TEXT{x={m};y=100;value=abcdef;font-size=40;border-size=1e10;color=#ffffff}" << 2 << QString() << QString();
        // With a radius of 4500 around x = -4400 the right edge starts at 100 and moves 9 a frame,
        // up to 199 in the twelfth. The rest of the circle stays outside the widget.
        QTest::newRow("a circle past the widget, moving")
            << "L_CIRC{x={c};y=180;w=9000;h=9000;border-color=#00ffff;border-size=4}" << 12 << QString() << QString();
        // Both the text and its height change with {m}, so no frame repeats the wording of the one
        // before.
        QTest::newRow("a text changing every frame")
            << "TEXT{x=20;y={m};value=Objet {m};color=#ffffff;font-size=14}" << 8 << QString() << QString();
        // The sizes stay at 240 x 120 and 120 x 100 while the boxes move. The first hangs over the
        // bottom edge, at 420 against a height of 360, and the second over the top, at -40.
        QTest::newRow("same boxes moving, partly off the widget")
            << "L_RECT{x1={m};y1=300;x2={n};y2=420;border-color=#ffff00;border-size=2}:"
               "F_RECT{x1={n};y1=-40;x2={p};y2=60;border-color=#00ff00;border-size=2;color=#0000ff;alpha=120}"
            << 12 << QString() << QString();
    }
    // Feeds the same header to two scenes, one that keeps pictures and one that draws directly,
    // and compares their images frame by frame. Rows with a covering colour are also held against
    // that colour, because there two equal images could both be wrong.
    void keptPicturesAreBoundedAndNothingIsLeftOut()
    {
        QFETCH(QString, pattern);
        QFETCH(int, frames);
        QFETCH(QString, covering);
        QFETCH(QString, fill);
        OverlayMapping m;
        // Frame and display are the same size, so header coordinates are widget pixels and the
        // numbers in the rows can be read directly.
        m.frame_width = 640;
        m.frame_height = 360;
        m.display_width = 640;
        m.display_height = 360;
        // Both scenes live across the frames; for the first that is what lets its cache fill and
        // be used again.
        OverlayScene kept;
        OverlayScene direct;
        direct.set_cache_enabled(false);
        for (int frame = 0; frame < frames; ++frame) {
            QString header = pattern;
            // Fills in the row's moving numbers: in frame 3, {g} is 206, {c} is -4373, {m} is 87,
            // {n} is 327 and {p} is 447.
            header.replace(QLatin1String("{g}"), QString::number(200 + 2 * frame))
                .replace(QLatin1String("{c}"), QString::number(-4400 + 9 * frame))
                .replace(QLatin1String("{m}"), QString::number(60 + 9 * frame))
                .replace(QLatin1String("{n}"), QString::number(300 + 9 * frame))
                .replace(QLatin1String("{p}"), QString::number(420 + 9 * frame));
            QImage a(640, 360, QImage::Format_ARGB32_Premultiplied);
            QImage b(640, 360, QImage::Format_ARGB32_Premultiplied);
            a.fill(Qt::black);
            b.fill(Qt::black);
            {
                QPainter p(&a);
                kept.set_text(header);
                QVERIFY(kept.paint(&p, m));
            }
            {
                QPainter p(&b);
                direct.set_text(header);
                QVERIFY(direct.paint(&p, m));
            }
            int differing = 0;
            int shown = 0;
            int other = 0;
            int filled = 0;
            for (int y = 0; y < 360; ++y)
                for (int x = 0; x < 640; ++x) {
                    differing += near(a.pixelColor(x, y), b.pixelColor(x, y), 40) ? 0 : 1;
                    // Counts pixels that are no longer the black background. Without this count
                    // two scenes that draw nothing would agree and pass.
                    shown += a.pixel(x, y) != qRgb(0, 0, 0) ? 1 : 0;
                    if (covering.isEmpty())
                        continue;
                    // The fill is tried first, so each pixel of a covered row is the fill, the
                    // pen's colour or a stray counted in other. In rows without a fill, the pen's
                    // colour alone is accepted.
                    if (!fill.isEmpty() && near(a.pixelColor(x, y), QColor(fill), 40))
                        ++filled;
                    else if (!near(a.pixelColor(x, y), QColor(covering), 40))
                        ++other;
                }
            QVERIFY2(shown > 100, qPrintable(QStringLiteral("frame %1: %2 pixels drawn").arg(frame).arg(shown)));
            QVERIFY2(differing < 40, qPrintable(QStringLiteral("frame %1: %2 pixels differ").arg(frame).arg(differing)));
            if (!covering.isEmpty()) {
                // The filled box is 300 - 60 = 240 wide and 100 high. Asking for more than 230 *
                // 95 = 21850 of its 24000 pixels leaves some room at the edges.
                QVERIFY2(other < 40, qPrintable(QStringLiteral("frame %1: %2 pixels not covered").arg(frame).arg(other)));
                // The filled box, 240 x 100 pixels, shows its fill.
                if (!fill.isEmpty())
                    QVERIFY2(filled > 230 * 95, qPrintable(QStringLiteral("frame %1: %2 pixels filled").arg(frame).arg(filled)));
            }
            // No kept picture holds more than the widget shows of it, and
            // all of them together stay within the cache's bound.
            QVERIFY2(kept.cache_bytes() <= 2 * (640 * 360 * 4 + 4096),
                     qPrintable(QStringLiteral("frame %1: %2 bytes kept").arg(frame).arg(kept.cache_bytes())));
            // The limit just above is 2 * (921600 + 4096) = 1851392 bytes: two widget-sized
            // pictures at 4 bytes a pixel, with a little over for each. This one ties the same
            // figure to the cache's own constant.
            QVERIFY(kept.cache_bytes() <= OverlayScene::kCacheBytes);
            // The direct scene must keep nothing, or it would be no independent reference.
            QCOMPARE(direct.cache_bytes(), 0);
        }
    }

    // Many objects, each a picture kept: the bytes kept never pass the bound
    // and the paint still shows every object.
    void theCacheIsBoundedInBytes()
    {
        // The mapping is one to one again, so the box sizes below are also their sizes on the
        // widget.
        OverlayMapping m;
        m.frame_width = 640;
        m.frame_height = 360;
        m.display_width = 640;
        m.display_height = 360;
        OverlayScene kept;
        OverlayScene direct;
        direct.set_cache_enabled(false);
        // 60 boxes of their own sizes, each a big part of the widget, for
        // long enough that all of them are met again; then 60 others.
        for (int frame = 0; frame < 6; ++frame) {
            QString header;
            // Frames 0 to 2 use the first set and 3 to 5 the second. Widths run from 600 down to
            // 541 in the first and from 500 down to 441 in the second, so no picture of the first
            // fits a box of the second.
            const int set = frame < 3 ? 0 : 1;
            // The frame number modulo 2 shifts all boxes sideways by one pixel and leaves their
            // sizes alone, so a set comes back moved but otherwise the same. The largest box, 600
            // x 348, takes 835200 bytes at 4 bytes a pixel.
            for (int i = 0; i < 60; ++i)
                header += QStringLiteral("F_RECT{x1=%1;y1=2;x2=%2;y2=%3;border-color=#00ff00;border-size=1;"
                                         "color=#0000ff;alpha=3}:")
                              .arg(frame % 2).arg(600 - i - 100 * set + frame % 2).arg(350 - i);
            QImage a(640, 360, QImage::Format_ARGB32_Premultiplied);
            QImage b(640, 360, QImage::Format_ARGB32_Premultiplied);
            a.fill(Qt::black);
            b.fill(Qt::black);
            {
                QPainter p(&a);
                kept.set_text(header);
                QVERIFY(kept.paint(&p, m));
            }
            {
                QPainter p(&b);
                direct.set_text(header);
                QVERIFY(direct.paint(&p, m));
            }
            QVERIFY2(kept.cache_bytes() <= OverlayScene::kCacheBytes,
                     qPrintable(QStringLiteral("frame %1: %2 bytes kept").arg(frame).arg(kept.cache_bytes())));
            int differing = 0;
            // Every second pixel both ways is enough here: 57600 samples a frame, of which fewer
            // than 20 may differ.
            for (int y = 0; y < 360; y += 2)
                for (int x = 0; x < 640; x += 2)
                    differing += near(a.pixelColor(x, y), b.pixelColor(x, y), 40) ? 0 : 1;
            QVERIFY2(differing < 20, qPrintable(QStringLiteral("frame %1: %2 pixels differ").arg(frame).arg(differing)));
        }
        // A cache that stayed empty would meet the bound above without testing it, so something
        // must still be kept at the end.
        QVERIFY(kept.cache_bytes() > 0);
    }
};
OSTREL_TEST(TestOverlayCommands)

namespace {

// A 1920x1080 camera shown as 640x360 in a 640x360 display, commands on.
void overlay_canvas(Canvas &c, const QString &commands, QSize frame = QSize(1920, 1080))
{
    c.set_drawoverlay(true);
    show_picture(c, plain(QSize(640, 360), Qt::black), QSize(640, 360), frame);
    // displayFrame takes a plain pointer to the pixels, so the image is held in a variable that
    // lives through the call. The cast is there because the parameter is not const.
    const QImage black = plain(QSize(640, 360), Qt::black);
    c.displayFrame(const_cast<uint8_t *>(black.constBits()), int(black.bytesPerLine()), 640, 360, kTime, commands,
                   false, 2, 25.0, false);
    // These two sizes set the divisor for header coordinates. With the default frame it is 1920 /
    // 640 = 3, so x = 300 is painted at 100.
    c.setup_codecSize(frame.width(), frame.height());
    c.setup_resize(640, 360);
}

} // namespace

class TestCanvasOverlays : public QObject
{
    Q_OBJECT
private slots:
    // Divided by 3, the rectangle covers (100, 100) to (300, 200), and the circle has its centre
    // at (500, 100) and a radius of 50. The probes are chosen from these numbers.
    void commandsArePaintedInWidgetPixels()
    {
        Canvas c;
        overlay_canvas(c, QStringLiteral("F_RECT{x1=300;y1=300;x2=900;y2=600;border-color=#00ff00;border-size=4;"
                                         "color=#ff0000;alpha=255}:LINE{x1=960;y1=540;x2=1500;y2=540;"
                                         "border-color=#0000ff;border-size=3}:L_CIRC{x=1500;y=300;w=300;h=300;"
                                         "border-color=#ffff00;border-size=3}"));
        const QImage shown = c.grab().toImage();
        QVERIFY(near(shown.pixelColor(200, 150), QColor(255, 0, 0)));  // inside the filled rectangle
        // x = 99 lies just left of the fill, which starts at 100, so only the outer half of the 4
        // pixel outline can colour it. Edge probes get the wider leeway of 90, as antialiasing may
        // blend them.
        QVERIFY(near(shown.pixelColor(99, 150), QColor(0, 255, 0), 90)); // its outline, left edge
        // The line's ends lie beyond the display: one pixel less, so y 539 -> 179.
        QVERIFY(near(shown.pixelColor(400, 179), QColor(0, 0, 255), 90));
        QVERIFY(near(shown.pixelColor(500, 50), QColor(255, 255, 0), 90)); // top of the circle
        QVERIFY(near(shown.pixelColor(500, 100), QColor(0, 0, 0)));       // its inside stays clear
        // Later paints of the same header show the very same commands, and
        // follow a change of the mapping.
        for (int paint = 0; paint < 3; ++paint) {
            const QImage again = c.grab().toImage();
            int differing = 0;
            for (int y = 0; y < shown.height(); ++y)
                for (int x = 0; x < shown.width(); ++x)
                    differing += near(again.pixelColor(x, y), shown.pixelColor(x, y), 3) ? 0 : 1;
            // Repeated paints must agree at each pixel, within a leeway of only 3, so laying a
            // kept picture may not look different from the first paint.
            QCOMPARE(differing, 0);
        }
        // Only the display size changes and no new header is sent, so the canvas has to place the
        // same commands again. (200, 150), red before, now lies outside the rectangle.
        c.setup_resize(320, 180); // a quotient of 6: the rectangle at (50, 50) 100x50
        for (int paint = 0; paint < 2; ++paint) {
            const QImage small = c.grab().toImage();
            QVERIFY(near(small.pixelColor(100, 75), QColor(255, 0, 0)));
            QVERIFY(near(small.pixelColor(200, 150), QColor(0, 0, 0)));
        }
        c.setup_resize(640, 360);
        QVERIFY(near(c.grab().toImage().pixelColor(200, 150), QColor(255, 0, 0)));
        // The next frame without commands clears them.
        const QImage black = plain(QSize(640, 360), Qt::black);
        // An empty command text replaces the earlier one: commands belong to the frame they came
        // with and do not stay on for the next.
        c.displayFrame(const_cast<uint8_t *>(black.constBits()), int(black.bytesPerLine()), 640, 360, kTime,
                       QString(), false, 3, 25.0, false);
        QVERIFY(near(c.grab().toImage().pixelColor(200, 150), QColor(0, 0, 0)));
    }

    // The frame is 320x180 in a 640x360 display, so the divisor would be below 1, and nothing is
    // painted. (50, 50) would be red if the header were taken one to one.
    void aFrameSmallerThanTheDisplayDrawsNothing()
    {
        Canvas c;
        overlay_canvas(c, QStringLiteral("F_RECT{x1=0;y1=0;x2=300;y2=300;border-color=#00ff00;border-size=4;"
                                         "color=#ff0000;alpha=255}"),
                       QSize(320, 180));
        const QImage shown = c.grab().toImage();
        QVERIFY(near(shown.pixelColor(50, 50), QColor(0, 0, 0)));
    }

    void loadingIsLoggedOnceAndBufferingIsShown()
    {
        // Created before the canvas, so that messages from its setup and first paints are caught
        // too.
        ostrel::test::LogCapture logs;
        Canvas c;
        c.set_text_overlay(true);
        show_picture(c, plain(QSize(320, 180), Qt::black), QSize(320, 180));
        // With an empty status text the canvas logs that it is loading. Five paints follow, and
        // the message must appear just once.
        c.set_status_text(QString());
        for (int i = 0; i < 5; ++i)
            c.grab();
        QCOMPARE(logs.count(QStringLiteral("draw overlay :: Loading ...")), 1);

        // The buffering text over the band, as the painter draws it.
        c.set_status_text(QStringLiteral("2026-01-01 10:00:00.100"));
        c.buffering(true, 40.0);
        const QImage shown = c.grab().toImage();
        QImage expected(c.size(), QImage::Format_ARGB32_Premultiplied);
        expected.fill(Qt::black);
        {
            QPainter p(&expected);
            QFont f = p.font();
            f.setPointSize(c.get_text_overlay_size());
            p.setFont(f);
            const int h = QFontMetrics(f).height();
            // Both fills are black on a black picture, so they change no pixel here. What the
            // comparison really tests is the white text, its position and its font.
            p.fillRect(QRect(0, 0, 320, int(1.5 * h)), QColor(0, 0, 0, 60));
            p.fillRect(QRect(0, 0, 320, int(1.5 * h)), QColor(0, 0, 0, 60));
            p.setPen(Qt::white);
            p.drawText(QRect(2, h / 4, 320, h), QStringLiteral("Buffering 40 % ..."));
        }
        const QRect band(0, 0, 320, 30);
        // The images are compared exactly, with no leeway. QImage equality takes the format into
        // account, so both are first brought to RGB32.
        QCOMPARE(shown.copy(band).convertToFormat(QImage::Format_RGB32),
                 expected.copy(band).convertToFormat(QImage::Format_RGB32));
    }

    // The time at the left, the frame and bit rates ending at the right; a
    // window too narrow for both puts the rates on a line of their own.
    void timeAndRatesNeverOverlap_data()
    {
        // one_line tells where the rates must appear: beside the time if true, on the line below
        // it if false.
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("one_line");
        QTest::newRow("wide window") << 960 << true;
        QTest::newRow("tile-sized window") << 320 << false;
        QTest::newRow("narrower than the time") << 200 << false;
    }
    void timeAndRatesNeverOverlap()
    {
        QFETCH(int, width);
        QFETCH(bool, one_line);
        // Builds a new canvas for each call, so the two images can differ only through the rates
        // being switched on or off.
        const auto shown = [&](bool rates) {
            Canvas c;
            c.set_text_overlay(true);
            c.set_videoinfos(rates);
            c.speed_receive(250000.0);
            show_picture(c, plain(QSize(width, width * 9 / 16), Qt::black), QSize(width, width * 9 / 16));
            return c.grab().toImage().convertToFormat(QImage::Format_RGB32);
        };
        const QImage time_only = shown(false);
        const QImage both = shown(true);
        QFont font;
        // The size is written out here, not asked from the canvas, so the areas below are right
        // only while the canvas draws its text at 16 points by default.
        font.setPointSize(16);
        const QFontMetrics metrics(font);
        const int h = metrics.height();
        const int time_end = 2 + metrics.horizontalAdvance(kTime);
        // Where the time is drawn, nothing else is.
        const QRect time_area(0, 0, qMin(time_end + 1, width), h / 4 + h);
        QCOMPARE(both.copy(time_area), time_only.copy(time_area));
        // The rates are drawn: beside the time, or on the line under it.
        const QRect beside(time_end + 1, 0, qMax(0, width - time_end - 1), h / 4 + h);
        const QRect below(0, h / 4 + h, width, h);
        // The two checks are opposite on purpose: the rates must show in exactly one of the two
        // areas, so rates that are missing or drawn in both fail as well.
        QCOMPARE(both.copy(beside) != time_only.copy(beside), one_line);
        QCOMPARE(both.copy(below) != time_only.copy(below), !one_line);
    }

    void zonesAreOutlinedHighlightedAndSwitchTheCamera()
    {
        Canvas c;
        c.set_aspect_ratio(true);
        c.set_video_id(QStringLiteral("5"));
        // A rectangle with a camera and, over its lower right, one without.
        const QByteArray json = R"({"kwshapes":[
            {"id":"1","type":"rect","camId":7,"coord":{"x":0,"y":0,"width":500,"height":500}},
            {"id":"2","type":"circle","camId":8,"coord":{"cx":500,"cy":500,"r":10}},
            {"id":"3","type":"rect","coord":{"x":400,"y":400,"width":200,"height":200}}]})";
        // Zones arrive as base64 of JSON. Their coordinates are thousandths of the picture, not of
        // the widget: on a 480x360 picture, 500 stands for 240 across and 180 down.
        c.set_shapes(QString::fromLatin1(json.toBase64()));
        // A 480 pixel wide picture in a 640 pixel wide display leaves (640 - 480) / 2 = 80 pixels
        // on each side, so zones start at x = 80.
        show_picture(c, plain(QSize(480, 360), Qt::black), QSize(640, 360));
        c.set_fullscreen(false);
        const QImage shown = c.grab().toImage();
        // Three shapes were sent, but the "circle" kind is not taken up, so it isn't counted.
        QCOMPARE(c.shape_count(), 2);
        // The first zone is (80, 0, 240, 180) in the widget: its outline.
        QVERIFY(near(shown.pixelColor(200, 179), QColor(67, 155, 214), 90));
        QVERIFY(near(shown.pixelColor(200, 90), QColor(0, 0, 0)));
        QSignalSpy switched(&c, &Canvas::change_camera_id);
        press(c, QPointF(200, 90));
        const QImage lit = c.grab().toImage();
        // The inside was black before the press, so a clear blue part means that the zone under
        // the pointer is now highlighted.
        QVERIFY(lit.pixelColor(200, 90).blue() > 80);
        release(c, QPointF(200, 90));
        QCOMPARE(switched.count(), 1);
        // The signal carries the canvas's own id first, the "5" set above as a number, and then
        // the camera of the zone.
        QCOMPARE(switched.at(0).at(0).toInt(), 5);
        QCOMPARE(switched.at(0).at(1).toInt(), 7);
        // In both: the later zone has no camera, so nothing is sent.
        press(c, QPointF(300, 160));
        release(c, QPointF(300, 160));
        QCOMPARE(switched.count(), 1);
    }

    // Each kind of zone answers for its own area and its own camera, with an
    // unknown kind between them in the list.
    void eachZoneAnswersForItsCamera_data()
    {
        QTest::addColumn<QPointF>("at");
        // -1 marks a point where no zone answers: nothing is lit and no signal is sent.
        QTest::addColumn<int>("camera");
        QTest::newRow("in the triangle") << QPointF(100, 20) << 11;
        // At y = 90 the slanted side of the triangle is at x = 224 - 144 * 90 / 108 = 104, so 200
        // is outside although the bounding box reaches to 224.
        QTest::newRow("beside the triangle, inside its box") << QPointF(200, 90) << -1;
        QTest::newRow("ellipse centre") << QPointF(440, 90) << 12;
        // The point is 44 left of the centre and 32 above it. (44 / 48)² + (32 / 36)² is about
        // 1.63, more than 1, so it is outside the ellipse but within its box.
        QTest::newRow("ellipse box corner") << QPointF(396, 58) << -1;
        QTest::newRow("in the rectangle") << QPointF(400, 260) << 13;
        QTest::newRow("on the picture, in no zone") << QPointF(540, 180) << -1;
    }
    void eachZoneAnswersForItsCamera()
    {
        QFETCH(QPointF, at);
        QFETCH(int, camera);
        Canvas c;
        c.set_aspect_ratio(true);
        c.set_video_id(QStringLiteral("5"));
        // On a picture drawn at (80, 0, 480, 360): the triangle (80,0) (224,0)
        // (80,108), the ellipse about (440, 90) with radii 48 and 36, the
        // rectangle (320, 216, 192, 108).
        const QByteArray json = R"({"kwshapes":[
            {"id":"1","type":"polygon","camId":11,"coord":{"points":"0,0 300,0 0,300"}},
            {"id":"2","type":"circle","camId":99,"coord":{"cx":500,"cy":500,"r":10}},
            {"id":"3","type":"ellipse","camId":12,"coord":{"cx":750,"cy":250,"rx":100,"ry":100}},
            {"id":"4","type":"rect","camId":13,"coord":{"x":500,"y":600,"width":400,"height":300}}]})";
        c.set_shapes(QString::fromLatin1(json.toBase64()));
        show_picture(c, plain(QSize(480, 360), Qt::black), QSize(640, 360));
        c.set_fullscreen(false);
        c.grab();
        // The circle in second place is left out of the count. The ellipse and the rectangle after
        // it must still answer with 12 and 13, so a skipped shape may not shift the cameras of
        // later ones.
        QCOMPARE(c.shape_count(), 3);
        QSignalSpy switched(&c, &Canvas::change_camera_id);
        press(c, at);
        // The zone under the pointer is filled, and only it.
        const QImage lit = c.grab().toImage();
        // Lit and answering go together: the pressed point turns blue exactly when the row names a
        // camera.
        QCOMPARE(lit.pixelColor(at.toPoint()).blue() > 80, camera != -1);
        release(c, at);
        QCOMPARE(switched.count(), camera == -1 ? 0 : 1);
        if (camera != -1)
            QCOMPARE(switched.at(0).at(1).toInt(), camera);
        // The highlight lasts only while the button is down; after the release none may be left,
        // whether or not a zone was hit.
        QVERIFY(c.get_shape_highlight().isEmpty());
    }
};
OSTREL_TEST(TestCanvasOverlays)

#include "tst_canvas_overlay.moc"
