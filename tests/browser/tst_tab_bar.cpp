/*
 * Exercises the tab bar apart from the pages it normally fronts: keys, context menu, middle click,
 * the upward pull that starts a drag, and full screen. Many tests build a small window around a
 * bar, send synthetic input and read the outcome from signal spies. Menus and drags need helpers,
 * because a modal menu blocks the caller and a drag object lives briefly: a timer answers the menu
 * from inside its own loop, and an event filter notes the drag as it is created. Table rows hold
 * signal signatures as bytes, so one test body can spy on a different signal per row.
 */
#include "BrowserKit.h"

#include "app/BrowserApplication.h"
#include "browser/MainWindow.h"
#include "browser/TabBar.h"
#include "browser/TabWidget.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QAction>
#include <QApplication>
#include <QChildEvent>
#include <QDrag>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QShortcut>
#include <QSignalSpy>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>

#include <functional>
#include <memory>

using namespace ostrel::test;

namespace {

// A shown window holding one tab bar with the given number of tabs.
struct BarWindow
{
    // Tab i gets the title "onglet i" and an address naming page i, so a test can tell from a
    // title or address which tab it came from. The first tab added becomes the current one.
    explicit BarWindow(int tabs)
    {
        auto *layout = new QVBoxLayout(&window);
        bar = new TabBar(&window);
        layout->addWidget(bar);
        // The stretch takes the spare height, so the bar keeps to the top of the window at its own
        // height.
        layout->addStretch();
        for (int i = 0; i < tabs; ++i) {
            bar->addTab(QStringLiteral("onglet %1").arg(i));
            // The address is stored as tab data; the drag test expects to find it again among the
            // dragged URLs.
            bar->setTabData(i, QUrl(QStringLiteral("http://127.0.0.1:8080/page%1.php?session=x").arg(i)));
        }
        window.resize(800, 200);
        window.show();
        // Window shortcuts fire in the active window. Activation arrives later through the event
        // loop, so tests that send keys still wait for it.
        window.activateWindow();
    }
    QWidget window;
    TabBar *bar = nullptr;
};

// What a popup menu offered: "text|data|shortcut" per entry, "-" per separator.
struct MenuRecord
{
    QStringList entries;
};

// Runs `open` (which shows a modal menu), records the menu and triggers the
// entry with `choose` as text (none when empty), then closes the menu.
MenuRecord run_menu(const std::function<void()> &open, const QString &choose = QString())
{
    // The timer's slot writes here by reference while open() blocks. That holds because the timer
    // is deleted before this function returns.
    MenuRecord record;
    auto *timer = new QTimer;
    timer->setInterval(20);
    int tries = 0;
    QObject::connect(timer, &QTimer::timeout, [&, timer] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu) {
            // At 20 ms a tick, the search for a popup gives up on the 251st empty tick, about 5
            // seconds after the start.
            if (++tries > 250)
                timer->stop();
            return;
        }
        // Stopped before the menu is read, so a later tick cannot record the same entries twice.
        timer->stop();
        QAction *chosen = nullptr;
        for (QAction *action : menu->actions()) {
            if (action->isSeparator()) {
                record.entries << QStringLiteral("-");
                continue;
            }
            // Empty parts keep their separators: an entry with data 2 and no shortcut reads
            // "Fermer l'onglet|2|".
            record.entries << action->text() + "|" + action->data().toString() + "|" + action->shortcut().toString();
            if (action->text() == choose)
                chosen = action;
        }
        // The menu closes first, so the chosen command runs without the popup being open.
        menu->close();
        if (chosen)
            chosen->trigger();
    });
    timer->start();
    open();
    delete timer;
    return record;
}

// Catches the drag a widget starts: offscreen, the drag ends at once, and the
// drag object stays readable until the event loop deletes it.
class DragCatcher : public QObject
{
public:
    // Qt drops the filter by itself when either object is destroyed, so there is no matching
    // removal.
    explicit DragCatcher(QObject *source) { source->installEventFilter(this); }
    // The last child the source made: a drag is still a plain QObject while
    // its parent hears of it, so it is told apart when read.
    QDrag *drag() const { return qobject_cast<QDrag *>(child.data()); }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // A later child replaces an earlier one, so drag() must be read before the source gains
        // another child.
        if (event->type() == QEvent::ChildAdded)
            child = static_cast<QChildEvent *>(event)->child();
        // False lets the event go on to the source, which behaves as if it were not watched.
        return false;
    }

private:
    // Becomes null when the event loop deletes the drag, so drag() then returns null instead of a
    // dangling pointer.
    QPointer<QObject> child;
};

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per row.
class TestTabBar : public QObject
{
    Q_OBJECT
private slots:
    void the_window_shortcuts_are_set_up()
    {
        TabBar bar;
        const QList<QShortcut *> &shortcuts = bar.shortcuts();
        // Checked ahead of the loop: a failed comparison leaves the test, so at(i) cannot run past
        // the end. Ten digits and thirteen other keys make 23.
        QCOMPARE(shortcuts.size(), 23);
        // The order counts too, since entry i is compared with shortcut i.
        const QStringList expected{"Ctrl+1", "Ctrl+2", "Ctrl+3", "Ctrl+4", "Ctrl+5", "Ctrl+6", "Ctrl+7", "Ctrl+8",
                                   "Ctrl+9", "Ctrl+0", "F5", "F11", "Ctrl+R", "Ctrl+Shift+T", "Ctrl+F", "Ctrl+P",
                                   "Ctrl+Shift+D", "Ctrl+Shift+B", "Ctrl+Shift+V", "Ctrl+Shift+U", "Ctrl+Shift+F",
                                   "Ctrl+Shift+S", "Ctrl+Shift+A"};
        for (int i = 0; i < expected.size(); ++i) {
            QCOMPARE(shortcuts.at(i)->key().toString(), expected.at(i));
            QCOMPARE(shortcuts.at(i)->context(), Qt::WindowShortcut);
        }
        QVERIFY(bar.tabsClosable());
        QVERIFY(!bar.isMovable());
        QVERIFY(bar.acceptDrops());
        // On removal of the current tab, this behaviour goes back to the tab that was selected
        // before it, which need not be its neighbour.
        QCOMPARE(bar.selectionBehaviorOnRemove(), QTabBar::SelectPreviousTab);
    }

    void keys_give_their_commands_data()
    {
        QTest::addColumn<QKeySequence>("keys");
        QTest::addColumn<QByteArray>("signal");
        // Read back for signals taking an int; -1 is what reloadTab sends for the current tab. The
        // 0 in the other rows is a filler that is not compared.
        QTest::addColumn<int>("index");
        QTest::newRow("F5 reloads the current tab") << QKeySequence("F5") << QByteArray(SIGNAL(reloadTab(int))) << -1;
        QTest::newRow("Ctrl+R reloads the current tab") << QKeySequence("Ctrl+R") << QByteArray(SIGNAL(reloadTab(int))) << -1;
        QTest::newRow("address bar") << QKeySequence("Ctrl+Shift+T") << QByteArray(SIGNAL(load_toolbar())) << 0;
        QTest::newRow("search bar") << QKeySequence("Ctrl+F") << QByteArray(SIGNAL(display_search_toolbar())) << 0;
        QTest::newRow("print") << QKeySequence("Ctrl+P") << QByteArray(SIGNAL(tabbar_print_current_page())) << 0;
        QTest::newRow("raw download") << QKeySequence("Ctrl+Shift+D") << QByteArray(SIGNAL(tabbar_raw_download())) << 0;
        QTest::newRow("transmission") << QKeySequence("Ctrl+Shift+B") << QByteArray(SIGNAL(tabbar_kw_transcode())) << 0;
        QTest::newRow("player") << QKeySequence("Ctrl+Shift+V") << QByteArray(SIGNAL(tabbar_show_kwplayer())) << 0;
        QTest::newRow("hidden box") << QKeySequence("Ctrl+Shift+U") << QByteArray(SIGNAL(tabbar_show_hidden_textbox())) << 0;
        QTest::newRow("manual favourite")
            << QKeySequence("Ctrl+Shift+F") << QByteArray(SIGNAL(tabbar_register_manual_favoris())) << 0;
        QTest::newRow("send the log") << QKeySequence("Ctrl+Shift+S") << QByteArray(SIGNAL(tabbar_send_kwlog())) << 0;
        QTest::newRow("analysis") << QKeySequence("Ctrl+Shift+A") << QByteArray(SIGNAL(tabbar_analyse_tab())) << 0;
    }

    void keys_give_their_commands()
    {
        QFETCH(QKeySequence, keys);
        QFETCH(QByteArray, signal);
        QFETCH(int, index);
        BarWindow w(3);
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        QSignalSpy spy(w.bar, signal.constData());
        // The keys go to the window, not to the bar, so the commands must work without the bar
        // being the target.
        QTest::keySequence(&w.window, keys);
        // Exactly one emission: a key bound twice would be ambiguous to Qt and would not fire
        // normally.
        QCOMPARE(spy.count(), 1);
        if (signal.contains("(int)"))
            QCOMPARE(spy.first().first().toInt(), index);
    }

    void control_digits_select_a_tab_by_position()
    {
        {
            BarWindow w(3);
            QVERIFY(QTest::qWaitForWindowActive(&w.window));
            QTest::keySequence(&w.window, QKeySequence("Ctrl+2"));
            QCOMPARE(w.bar->currentIndex(), 1);
            QTest::keySequence(&w.window, QKeySequence("Ctrl+3"));
            QCOMPARE(w.bar->currentIndex(), 2);
            // Ctrl+1 comes last because a new bar starts on tab 0; from tab 2 the move back is a
            // visible change.
            QTest::keySequence(&w.window, QKeySequence("Ctrl+1"));
            QCOMPARE(w.bar->currentIndex(), 0);
        }
        {
            BarWindow w(5);
            QVERIFY(QTest::qWaitForWindowActive(&w.window));
            // Starting from tab 3 shows that Ctrl+0 neither jumps to index 0 nor to the last of
            // the five tabs.
            w.bar->setCurrentIndex(3);
            QTest::keySequence(&w.window, QKeySequence("Ctrl+0"));
            QCOMPARE(w.bar->currentIndex(), 3);
        }
    }

    void the_context_menu_offers_nothing_on_the_main_view()
    {
        BarWindow w(3);
        const QPoint first = w.bar->tabRect(0).center();
        const MenuRecord record = run_menu([&] { w.bar->contextMenuRequested(first); });
        // Only the separator remains over tab 0, so none of the tab commands can be started from
        // there.
        QCOMPARE(record.entries, QStringList{"-"});
    }

    void the_context_menu_commands_carry_the_tab_index_data()
    {
        // The text both picks the entry in run_menu and must match the menu exactly, or nothing is
        // triggered and the spy stays empty.
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QByteArray>("signal");
        QTest::newRow("new window") << QString::fromUtf8("Ouvrir une nouvelle fenêtre") << QByteArray(SIGNAL(cloneTabinNewWindow(int)));
        QTest::newRow("in a tab") << "Ouvrir dans un onglet" << QByteArray(SIGNAL(cloneTabinTab(int)));
        QTest::newRow("close") << "Fermer l'onglet" << QByteArray(SIGNAL(closeTab(int)));
        QTest::newRow("reload") << "Recharger l'onglet" << QByteArray(SIGNAL(reloadTab(int)));
    }

    void the_context_menu_commands_carry_the_tab_index()
    {
        QFETCH(QString, entry);
        QFETCH(QByteArray, signal);
        BarWindow w(4);
        QSignalSpy spy(w.bar, signal.constData());
        LogCapture logs;
        const QPoint third = w.bar->tabRect(2).center();
        const MenuRecord record = run_menu([&] { w.bar->contextMenuRequested(third); }, entry);
        // The refresh key differs between platforms, so the expected text is taken from Qt rather
        // than written out.
        const QString refresh = QKeySequence(QKeySequence::Refresh).toString();
        QCOMPARE(record.entries,
                 (QStringList{QString::fromUtf8("Ouvrir une nouvelle fenêtre|2|"), "Ouvrir dans un onglet|2|",
                              "Fermer l'onglet|2|", "-", "Recharger l'onglet|2|" + refresh}));
        QCOMPARE(spy.count(), 1);
        // Tab 0 is still the current one, so the 2 proves that the command carries the tab under
        // the pointer.
        QCOMPARE(spy.first().first().toInt(), 2);
        if (entry == "Recharger l'onglet")
            QVERIFY(logs.contains("[INFO] Tab bar :: index + 2"));
    }

    void a_middle_click_closes_the_tab_under_the_pointer()
    {
        BarWindow w(3);
        QSignalSpy closes(w.bar, SIGNAL(closeTab(int)));
        QTest::mouseClick(w.bar, Qt::MiddleButton, {}, w.bar->tabRect(2).center());
        // Forty pixels past the last tab is still on the bar but over no tab, which the next check
        // confirms.
        const QPoint empty(w.bar->tabRect(2).right() + 40, w.bar->tabRect(2).center().y());
        QCOMPARE(w.bar->tabAt(empty), -1);
        QTest::mouseClick(w.bar, Qt::MiddleButton, {}, empty);
        QCOMPARE(closes.count(), 2);
        QCOMPARE(closes.at(0).first().toInt(), 2);
        // A click beside the tabs is reported as well, with -1, the value TabWidget::closeTab
        // takes for the current tab.
        QCOMPARE(closes.at(1).first().toInt(), -1);
    }

    void a_nearly_straight_upward_move_starts_a_drag_data()
    {
        QTest::addColumn<QPoint>("offset");
        QTest::addColumn<bool>("drags");
        // Up is negative y. At 12 pixels up, 2 pixels aside still drags and 3 does not; straight
        // up, 11 pixels drags and 10 does not.
        QTest::newRow("12 up, 2 aside") << QPoint(2, -12) << true;
        QTest::newRow("12 up, 2 to the other side") << QPoint(-2, -12) << true;
        QTest::newRow("12 up, 3 aside") << QPoint(3, -12) << false;
        QTest::newRow("10 up") << QPoint(0, -10) << false;
        QTest::newRow("11 up") << QPoint(0, -11) << true;
        QTest::newRow("downward") << QPoint(0, 30) << false;
        QTest::newRow("sideways") << QPoint(30, 0) << false;
    }

    void a_nearly_straight_upward_move_starts_a_drag()
    {
        QFETCH(QPoint, offset);
        QFETCH(bool, drags);
        // The 11 pixel row makes sense only where the platform's own drag distance is shorter, so
        // that is checked first.
        QVERIFY(QApplication::startDragDistance() < 11);
        QCOMPARE(TabBar::starts_drag(offset), drags);
    }

    void a_dragged_tab_carries_its_address_and_title()
    {
        BarWindow w(3);
        w.bar->setMinimumHeight(60);
        w.window.resize(800, 200);
        // The new height arrives through the layout. Above 30 pixels, a pull of 14 from near the
        // bottom stays inside the tab: with a bottom at 30, it goes from 28 to 14.
        QVERIFY(waitUntil([&] { return w.bar->tabRect(1).height() > 30; }, 3000));
        const QRect tab = w.bar->tabRect(1);
        const QPoint start(tab.center().x(), tab.bottom() - 2);
        DragCatcher catcher(w.bar);
        QTest::mousePress(w.bar, Qt::LeftButton, {}, start);
        // Built by hand so that it reports the left button as held: a move has no button of its
        // own, but its button state must show the press.
        QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(1, -14)), w.bar->mapToGlobal(QPointF(start + QPoint(1, -14))),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        // Delivered directly, so the drag has started and ended when this returns and no event
        // loop has deleted it yet.
        QApplication::sendEvent(w.bar, &move);
        QVERIFY(catcher.drag());
        const QMimeData *data = catcher.drag()->mimeData();
        QCOMPARE(data->urls(), QList<QUrl>{QUrl("http://127.0.0.1:8080/page1.php?session=x")});
        QCOMPARE(data->text(), QString("onglet 1"));
        QCOMPARE(data->data("action"), QByteArray("tab-reordering"));
        QTest::mouseRelease(w.bar, Qt::LeftButton, {}, start);

        // Leaving the tabs before the drag starts carries nothing.
        DragCatcher outside(w.bar);
        // Pressed 13 pixels below the tab's top and moved 14 up, the pointer ends one pixel above
        // the tab.
        const QPoint top(tab.center().x(), tab.top() + 13);
        QTest::mousePress(w.bar, Qt::LeftButton, {}, top);
        const QPoint above = top + QPoint(0, -14);
        QMouseEvent away(QEvent::MouseMove, QPointF(above), w.bar->mapToGlobal(QPointF(above)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w.bar, &away);
        QVERIFY(outside.drag());
        QCOMPARE(w.bar->tabAt(above), -1);
        // A drag still starts, with one empty URL rather than an empty list. The press was on tab
        // 1, so the content is looked up where the pointer is at the move, not where it was
        // pressed.
        QCOMPARE(outside.drag()->mimeData()->urls(), QList<QUrl>{QUrl()});
        QCOMPARE(outside.drag()->mimeData()->text(), QString());
        QTest::mouseRelease(w.bar, Qt::LeftButton, {}, top);
    }

    void F11_toggles_full_screen_of_the_active_window()
    {
        BrowserApplication *app = BrowserApplication::instance();
        ShellFolder folder;
        MainWindow *window = app->newMainWindow(false);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        TabBar *bar = window->tab_widget()->tab_bar();
        bar->showfullscreen();
        // The window system applies state changes later, so each switch is polled for.
        QVERIFY(waitUntil([&] { return window->isFullScreen(); }, 3000));
        bar->showfullscreen();
        QVERIFY(waitUntil([&] { return !window->isFullScreen(); }, 3000));
        // The window was shown at normal size, so leaving full screen must not leave it maximized.
        QVERIFY(!window->isMaximized());
        bar->showfullscreen();
        QVERIFY(waitUntil([&] { return window->isFullScreen(); }, 3000));
        delete window;
        app->prune_windows();
    }
};

OSTREL_TEST(TestTabBar)
#include "tst_tab_bar.moc"
