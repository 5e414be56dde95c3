/*
 * Drives one real player window through minimise and restore, twice over, and checks after each
 * restore that the window and its canvas are on screen. The steps depend on their order: a day
 * folder is selected, timelines are filled, and playback must show a picture before the first
 * minimise. Nearly every step is polled against a timeout, because the results arrive through the
 * event loop.
 */
#include "player_controller/SharedDay.h"

#include "canvas/Canvas.h"
#include "player/KWTimeline.h"
#include "player/KWVideoFileSystemModel.h"
#include "player/KW_Player_presentation.h"
#include "player/TreeProxyModel.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"
#include "support/WindowManager.h"

#include <QFileInfo>
#include <QtTest>

using namespace ostrel::test;

// The player window under a real window manager (openbox on a private X
// server): minimised while it plays and brought back from the taskbar, it
// comes back as it was, its picture shown, as often as the user does it.
class TestPlayerUnderWindowManager : public QObject
{
    Q_OBJECT
    SharedDay *m_day = nullptr;

private slots:
    void initTestCase()
    {
        // A skip raised in initTestCase skips the test functions of the whole class, not just this
        // one.
        if (!underWindowManager())
            QSKIP("needs an X server under a window manager (run_on_private_display.sh --window-manager)");
        m_day = SharedDay::get();
        QVERIFY2(m_day->error.isEmpty(), qPrintable(m_day->error));
    }

    void aMinimisedPlayerComesBackWithItsPicture()
    {
        KW_Player_presentation w;
        KWVideoFileSystemModel *model = w.get_file_system_model();
        const QString folder = m_day->dayFolder();
        model->index(folder);
        model->fetchMore(model->index(QFileInfo(folder).path()));
        QVERIFY(waitUntil([&] { return model->index(folder).isValid(); }, 10000));
        // The proxy can map only a valid source index, hence the wait above after fetching the
        // parent's children.
        w.tree_entered(w.get_tree_proxy_model()->mapFromSource(model->index(folder)));
        QVERIFY(waitUntil([&] { return !w.is_filling(); }, 20000));
        w.change_timelines_from_cameraid(3);
        QVERIFY(waitUntil([&] { return !w.is_filling(); }, 20000));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w, 10000));
        w.timeline_send_click(QStringLiteral("09:30:10"), 3);
        QVERIFY(waitUntil([&] { return w.get_player_state() == 1 && !w.get_canvas()->front_picture().isNull(); },
                          15000));
        // Taken once before the loop, so both rounds are compared with the state before any
        // minimising.
        const Qt::WindowStates left = w.windowState();
        for (int round = 1; round <= 2; ++round) {
            QVERIFY(minimiseFromDesktop(&w));
            QVERIFY2(waitUntil([&] { return w.isMinimized(); }, 10000), "never minimised");
            QTest::qWait(300);
            QVERIFY(restoreFromTaskbar(&w));
            QVERIFY2(waitUntil([&] { return onScreen(&w) && onScreen(w.get_canvas()); }, 10000),
                     qPrintable(QStringLiteral("round %1: %2").arg(round).arg(w.isMinimized() ? "minimised" : "not shown")));
            // The wait above ends at the first moment both are on screen; checking again a second
            // later catches a window that appears and then goes away.
            QTest::qWait(1000);
            QVERIFY2(onScreen(&w) && w.windowState() == left && onScreen(w.get_canvas()),
                     qPrintable(QStringLiteral("round %1: taken down again").arg(round)));
        }
        w.stop_button();
    }
};

OSTREL_TEST(TestPlayerUnderWindowManager)
#include "tst_window_manager_player.moc"
