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
        QTest::addColumn<QRect>("wanted");
        QTest::addColumn<QRect>("placed");
        const QRect laptop(0, 0, 1600, 870);  // the primary, its panel left out
        const QRect external(1600, 0, 1920, 1080);
        QTest::newRow("inside the primary") << QList<QRect>{laptop} << QRect(100, 80, 800, 600) << QRect(100, 80, 800, 600);
        QTest::newRow("inside the second screen") << QList<QRect>{laptop, external} << QRect(1920, 80, 1600, 900)
                                                  << QRect(1920, 80, 1600, 900);
        QTest::newRow("saved on a monitor since unplugged") << QList<QRect>{laptop} << QRect(1920, 80, 1600, 900)
                                                            << laptop;
        QTest::newRow("across two screens") << QList<QRect>{laptop, external} << QRect(1200, 0, 800, 600) << laptop;
        QTest::newRow("larger than the screen") << QList<QRect>{laptop} << QRect(0, 0, 1920, 1080) << laptop;
        QTest::newRow("above the screen") << QList<QRect>{laptop} << QRect(10, -500, 400, 300) << laptop;
        QTest::newRow("exactly the screen") << QList<QRect>{laptop} << laptop << laptop;
    }
    void a_saved_rectangle_lands_on_a_screen()
    {
        QFETCH(QList<QRect>, screens);
        QFETCH(QRect, wanted);
        QFETCH(QRect, placed);
        QCOMPARE(ScreenPlacement::fit(wanted, screens, screens.first()), placed);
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
        QCOMPARE(ScreenPlacement::fit_to_screens(beyond, QStringLiteral("Test")), area);
    }
};

OSTREL_TEST(TestScreenPlacement)
#include "tst_screen_placement.moc"
