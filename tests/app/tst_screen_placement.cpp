#include "app/ScreenPlacement.h"
#include "support/TestRegistry.h"

#include <QGuiApplication>
#include <QScreen>
#include <QtTest>

// A window rectangle saved on another desk opens where the user can reach it.
class TestScreenPlacement : public QObject
{
    Q_OBJECT
private slots:
    void a_saved_rectangle_lands_on_a_screen_data()
    {
        QTest::addColumn<QList<QRect>>("screens");
        QTest::addColumn<QRect>("primary");
        QTest::addColumn<QRect>("wanted");
        QTest::addColumn<QRect>("placed");
        const QRect laptop(0, 0, 1600, 870);        // its panel left out
        const QRect external(1600, 0, 1920, 1080);  // right of it, taller
        const QRect paneled(0, 0, 1920, 1040);      // a 1080 screen with a 40 px panel
        const QList<QRect> desk{laptop, external};
        QTest::newRow("inside the primary") << QList<QRect>{laptop} << laptop << QRect(100, 80, 800, 600)
                                            << QRect(100, 80, 800, 600);
        QTest::newRow("inside the second screen") << desk << laptop << QRect(1920, 80, 1600, 900)
                                                  << QRect(1920, 80, 1600, 900);
        QTest::newRow("exactly the screen") << QList<QRect>{laptop} << laptop << laptop << laptop;
        // Wholly shown across the two screens: left as the user put it.
        QTest::newRow("across two screens") << desk << laptop << QRect(1200, 0, 800, 600) << QRect(1200, 0, 800, 600);
        // Across two, its lower part under the shorter screen: it goes onto
        // the screen holding most of it, its size kept.
        QTest::newRow("across two, partly below the shorter") << desk << laptop << QRect(1500, 300, 800, 700)
                                                              << QRect(1600, 300, 800, 700);
        // Saved maximised, or a little larger than the area a panel leaves:
        // the window keeps its place and loses only what does not fit.
        QTest::newRow("saved maximised, a panel added since") << QList<QRect>{paneled} << paneled
                                                              << QRect(0, 0, 1920, 1080) << paneled;
        QTest::newRow("a little wider than the screen") << QList<QRect>{paneled} << paneled
                                                        << QRect(-4, 100, 1928, 700) << QRect(0, 100, 1920, 700);
        QTest::newRow("under the panel") << QList<QRect>{QRect(0, 32, 1920, 1048)} << QRect(0, 32, 1920, 1048)
                                         << QRect(200, 0, 800, 600) << QRect(200, 32, 800, 600);
        // Mostly on a screen, its edge past it: moved back, same size.
        QTest::newRow("mostly on the second, past its right edge") << desk << laptop << QRect(3000, 200, 800, 600)
                                                                   << QRect(2720, 200, 800, 600);
        QTest::newRow("mostly on the primary, past its bottom") << desk << laptop << QRect(100, 500, 800, 600)
                                                                << QRect(100, 270, 800, 600);
        // On no screen: onto the primary, as near as it can be, its size kept.
        QTest::newRow("saved on a monitor since unplugged") << QList<QRect>{laptop} << laptop
                                                            << QRect(1920, 80, 1200, 700) << QRect(400, 80, 1200, 700);
        QTest::newRow("unplugged monitor larger than the primary") << QList<QRect>{laptop} << laptop
                                                                   << QRect(1920, 80, 1600, 900) << laptop;
        QTest::newRow("above every screen") << QList<QRect>{laptop} << laptop << QRect(10, -500, 400, 300)
                                            << QRect(10, 0, 400, 300);
        QTest::newRow("primary listed second") << QList<QRect>{external, laptop} << laptop
                                               << QRect(-3000, 50, 400, 300) << QRect(0, 50, 400, 300);
        QTest::newRow("no size saved") << desk << laptop << QRect(10, 10, -1, -1) << laptop;
    }
    void a_saved_rectangle_lands_on_a_screen()
    {
        QFETCH(QList<QRect>, screens);
        QFETCH(QRect, primary);
        QFETCH(QRect, wanted);
        QFETCH(QRect, placed);
        QCOMPARE(ScreenPlacement::fit(wanted, screens, primary), placed);
    }

    // The main window's minimum (the size its pages are laid out for) and
    // its placement agree: the minimum is what the screen holds of it with
    // the window's frame, and a smaller saved size is placed at the size
    // the window will take, whole on its screen.
    void the_minimum_is_what_the_screen_holds_data()
    {
        QTest::addColumn<QRect>("area");
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<QSize>("minimum");
        QTest::newRow("a 1920x1080 screen keeps 1600x900") << QRect(0, 0, 1920, 1040) << QSize(2, 25) << QSize(1600, 900);
        QTest::newRow("a 1366x768 laptop") << QRect(0, 0, 1366, 768) << QSize(2, 25) << QSize(1364, 743);
        QTest::newRow("1920x1080 at 125 %") << QRect(0, 0, 1536, 864) << QSize(2, 25) << QSize(1534, 839);
        QTest::newRow("just wide enough, too short") << QRect(0, 0, 1602, 800) << QSize(2, 25) << QSize(1600, 775);
        QTest::newRow("frame not known yet") << QRect(0, 0, 1366, 768) << QSize(0, 0) << QSize(1366, 768);
    }
    void the_minimum_is_what_the_screen_holds()
    {
        QFETCH(QRect, area);
        QFETCH(QSize, frame);
        QFETCH(QSize, minimum);
        QCOMPARE(ScreenPlacement::minimum_on(QSize(1600, 900), area, frame), minimum);
    }

    void a_saved_size_is_placed_at_the_size_the_window_takes_data()
    {
        QTest::addColumn<QRect>("wanted");
        QTest::addColumn<QRect>("placed");
        // Saved small near the laptop's corner: raised to the screen, not past it.
        QTest::newRow("small on a laptop") << QRect(600, 400, 800, 600) << QRect(0, 0, 1366, 768);
        QTest::newRow("saved on a larger desk") << QRect(100, 50, 1600, 900) << QRect(0, 0, 1366, 768);
        // On the external screen, which holds 1600x900: raised and kept on it.
        QTest::newRow("small on the external screen") << QRect(1500, 300, 800, 600) << QRect(1500, 180, 1600, 900);
    }
    void a_saved_size_is_placed_at_the_size_the_window_takes()
    {
        QFETCH(QRect, wanted);
        QFETCH(QRect, placed);
        const QRect laptop(0, 0, 1366, 768);
        const QRect external(1366, 0, 1920, 1080);
        QCOMPARE(ScreenPlacement::fit(wanted, {laptop, external}, laptop, QSize(1600, 900)), placed);
    }

    void without_any_screen_the_rectangle_stays()
    {
        QCOMPARE(ScreenPlacement::fit(QRect(5, 5, 300, 200), {}, QRect()), QRect(5, 5, 300, 200));
    }

    void the_screens_attached_now_are_the_ones_asked()
    {
        QScreen *primary = QGuiApplication::primaryScreen();
        if (!primary)
            QSKIP("needs a screen");
        const QRect area = primary->availableGeometry();
        const QRect inside(area.x() + 1, area.y() + 1, area.width() / 2, area.height() / 2);
        QCOMPARE(ScreenPlacement::fit_to_screens(inside, QStringLiteral("Test")), inside);
        const QRect beyond(primary->virtualGeometry().right() + 100, area.y(), area.width() / 2, area.height() / 2);
        const QRect placed = ScreenPlacement::fit_to_screens(beyond, QStringLiteral("Test"));
        QVERIFY(area.contains(placed));
        QCOMPARE(placed.size(), beyond.size());
    }
};

OSTREL_TEST(TestScreenPlacement)
#include "tst_screen_placement.moc"
