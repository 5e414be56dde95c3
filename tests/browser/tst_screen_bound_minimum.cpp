#include "browser/ScreenBoundMinimum.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QtTest>

using namespace ostrel::test;

namespace {

// What the widget hears when the window manager reports a state: Qt sets
// the state first, then tells the widget.
void reported(QWidget *window, Qt::WindowStates state)
{
    const Qt::WindowStates old = window->windowState();
    window->overrideWindowState(state);
    QWindowStateChangeEvent event(old);
    QCoreApplication::sendEvent(window, &event);
}

} // namespace

// The check that brings a window larger than its screen inside it, against
// the window manager's steps into and out of maximised and full screen: on
// the way it reports the normal state for a moment over a geometry that is
// not the window's own yet, and a resize then took the maximise back.
class TestScreenBoundMinimum : public QObject
{
    Q_OBJECT
private slots:
    void a_state_on_its_way_is_not_refitted_data()
    {
        QTest::addColumn<bool>("settles_normal"); // the state the manager lands on
        QTest::newRow("lands maximised: left alone") << false;
        QTest::newRow("lands normal, too large: brought inside") << true;
    }
    void a_state_on_its_way_is_not_refitted()
    {
        QFETCH(bool, settles_normal);
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        QWidget window;
        new ScreenBoundMinimum(&window, QSize(200, 150));
        window.setGeometry(QRect(area.topLeft() + QPoint(10, 10), QSize(400, 300)));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        LogCapture logs;

        // Maximised, then on its way out: the normal state over a geometry
        // larger than the screen, within one moment, then the state it lands on.
        reported(&window, Qt::WindowMaximized);
        reported(&window, Qt::WindowNoState);
        window.resize(area.size() + QSize(100, 100));
        if (!settles_normal)
            reported(&window, Qt::WindowMaximized);
        const QSize stale = window.size();

        const QString line = QStringLiteral("[INFO] Main Window :: larger than its screen");
        if (settles_normal) {
            QVERIFY(waitUntil([&] { return logs.count(line) > 0; }, scaled(5000)));
            QCOMPARE(logs.count(line), 1);
            QVERIFY(window.width() <= area.width() && window.height() <= area.height());
        } else {
            // Past the settling moment (200 ms), with room for a loaded machine.
            spin(scaled(800));
            QCOMPARE(logs.count(line), 0);
            QCOMPARE(window.size(), stale);
        }
    }

    // Two monitors side by side (tst_browser_two_screens lays them out): a
    // window the user stretched over both is wider than either, and was
    // shrunk to the one it is on at its next move or resize. One both show
    // whole, or partly off them, keeps its size; one wider than both
    // together is still brought inside its screen.
    void a_window_over_two_screens_is_left_as_the_user_made_it_data()
    {
        QTest::addColumn<QRect>("placed");
        QTest::addColumn<bool>("kept");
        QTest::newRow("over both") << QRect(200, 100, 2000, 600) << true;
        QTest::newRow("over both, its right edge off them") << QRect(1000, 100, 2000, 600) << true;
        QTest::newRow("mostly on the right one") << QRect(1300, 100, 1420, 600) << true;
        QTest::newRow("wider than both") << QRect(100, 100, 2900, 600) << false;
    }
    void a_window_over_two_screens_is_left_as_the_user_made_it()
    {
        QFETCH(QRect, placed);
        QFETCH(bool, kept);
        const QList<QScreen *> screens = QGuiApplication::screens();
        if (screens.size() != 2 || screens.at(0)->geometry().right() + 1 != screens.at(1)->geometry().left())
            QSKIP("needs two screens side by side (tst_browser_two_screens)");
        QWidget window;
        new ScreenBoundMinimum(&window, QSize(200, 150));
        window.setGeometry(placed);
        LogCapture logs;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // A move as the user's next drag makes it, then a moment past the
        // check's settling.
        window.move(window.pos() + QPoint(4, 0));
        spin(scaled(400));
        const QString line = QStringLiteral("[INFO] Main Window :: larger than its screen");
        if (kept) {
            QCOMPARE(logs.count(line), 0);
            QCOMPARE(window.size(), placed.size());
        } else {
            QCOMPARE(logs.count(line), 1);
            const QSize area = window.screen()->availableGeometry().size();
            const QSize frame = window.frameGeometry().size();
            QVERIFY2(frame.width() <= area.width() && frame.height() <= area.height(),
                     qPrintable(QStringLiteral("%1x%2 on %3x%4").arg(frame.width()).arg(frame.height())
                                    .arg(area.width()).arg(area.height())));
        }
    }
};

OSTREL_TEST(TestScreenBoundMinimum)
#include "tst_screen_bound_minimum.moc"
