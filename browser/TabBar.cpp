/*
 * Turns keys, mouse presses and context menu choices into signals, which the owner of the tabs
 * acts on; the bar itself changes the current tab and the window's full screen state. A menu
 * command finds its tab through the data of the QAction that sent it, so those slots depend on
 * sender() and do little when called directly. The bar also listens to the state changes of the
 * window it sits in, to know what leaving full screen must give back.
 */
#include "browser/TabBar.h"

#include "app/Log.h"

#include <QAction>
#include <QApplication>
#include <QDrag>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QShowEvent>
#include <QShortcut>

TabBar::TabBar(QWidget *parent)
    : QTabBar(parent)
{
    setContextMenuPolicy(Qt::CustomContextMenu);
    setAcceptDrops(true);
    connect(this, &QTabBar::customContextMenuRequested, this, &TabBar::contextMenuRequested);
    setTabsClosable(true);
    connect(this, &QTabBar::tabCloseRequested, this, qOverload<int>(&TabBar::closeTab));
    setSelectionBehaviorOnRemove(QTabBar::SelectPreviousTab);
    setMovable(false);

    // These ten must be added before the other shortcuts: selectTabAction takes a shortcut's place
    // in shortcut_list as the tab index. Ctrl+1 is at place 0 and selects tab 0; i = 10 gives
    // Ctrl+0, at place 9, for the tenth tab.
    for (int i = 1; i <= 10; ++i)
        add_shortcut(QKeySequence(QStringLiteral("Ctrl+%1").arg(i % 10)), &TabBar::selectTabAction);
    add_shortcut(QKeySequence(QStringLiteral("F5")), qOverload<>(&TabBar::reloadTab));
    add_shortcut(QKeySequence(QStringLiteral("F11")), &TabBar::showfullscreen);
    add_shortcut(QKeySequence(QStringLiteral("Ctrl+R")), qOverload<>(&TabBar::reloadTab));
    add_shortcut(QKeySequence(QStringLiteral("Ctrl+Shift+T")), &TabBar::display_toolbar);
    add_shortcut(QKeySequence(QStringLiteral("Ctrl+F")), &TabBar::display_search);
    add_shortcut(QKeySequence(QStringLiteral("Ctrl+P")), &TabBar::print_page);
    add_shortcut(QKeySequence(QStringLiteral("Ctrl+Shift+D")), &TabBar::raw_download);
    add_shortcut(QKeySequence(QStringLiteral("Ctrl+Shift+B")), &TabBar::kw_transcode);
    add_shortcut(QKeySequence(QStringLiteral("Ctrl+Shift+V")), &TabBar::show_kwplayer);
    add_shortcut(QKeySequence(QStringLiteral("Ctrl+Shift+U")), &TabBar::show_hidden_textbox);
    add_shortcut(QKeySequence(QStringLiteral("Ctrl+Shift+F")), &TabBar::register_manual_favoris);
    add_shortcut(QKeySequence(QStringLiteral("Ctrl+Shift+S")), &TabBar::send_kwlog);
    add_shortcut(QKeySequence(QStringLiteral("Ctrl+Shift+A")), &TabBar::analyse_tab);
}

void TabBar::add_shortcut(const QKeySequence &keys, void (TabBar::*slot)())
{
    auto *shortcut = new QShortcut(keys, this);
    // The keys work wherever the focus is in the bar's window, the page included, and not just
    // while the bar has it.
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, slot);
    shortcut_list.append(shortcut);
}

void TabBar::display_search() { emit display_search_toolbar(); }

void TabBar::print_page()
{
    log("[INFO] Tab bar :: print page");
    emit tabbar_print_current_page();
}

void TabBar::raw_download()
{
    log("[INFO] Tab bar :: raw_download");
    emit tabbar_raw_download();
}

void TabBar::kw_transcode()
{
    log("[INFO] Tab bar :: kw_transcode");
    emit tabbar_kw_transcode();
}

void TabBar::show_kwplayer()
{
    log("[INFO] Tab bar :: show_kwplayer");
    emit tabbar_show_kwplayer();
}

void TabBar::show_hidden_textbox()
{
    log("[INFO] Tab bar :: show_hidden_textbox");
    emit tabbar_show_hidden_textbox();
}

void TabBar::register_manual_favoris()
{
    log("[INFO] Tab bar :: register_manual_favoris");
    emit tabbar_register_manual_favoris();
}

void TabBar::send_kwlog()
{
    log("[INFO] Tab bar :: send_kwlog");
    emit tabbar_send_kwlog();
}

void TabBar::analyse_tab()
{
    log("[INFO] Tab bar :: analyse tab");
    emit tabbar_analyse_tab();
}

void TabBar::display_toolbar()
{
    log("[INFO] Tab bar :: display_toolbar");
    emit load_toolbar();
}

void TabBar::selectTabAction()
{
    log("[INFO] Tab bar :: selectTabAction");
    const int index = shortcut_list.indexOf(qobject_cast<QShortcut *>(sender()));
    // A sender that is not in the list gives -1, and places above 9 belong to other commands. A
    // digit beyond the last tab, such as Ctrl+5 with three tabs, is ignored.
    if (index >= 0 && index <= 9 && index < count())
        setCurrentIndex(index);
}

void TabBar::cloneTabinNewWindow()
{
    auto *action = qobject_cast<QAction *>(sender());
    if (!action)
        return;
    const int index = action->data().toInt();
    // Tab 0 cannot be cloned. An action without data also reads as 0 and is dropped by the same
    // test.
    if (index != 0)
        emit cloneTabinNewWindow(index);
}

void TabBar::cloneTabinTab()
{
    auto *action = qobject_cast<QAction *>(sender());
    if (!action)
        return;
    const int index = action->data().toInt();
    if (index != 0)
        emit cloneTabinTab(index);
}

void TabBar::closeTab()
{
    log("[INFO] Tab bar :: closeTab");
    if (auto *action = qobject_cast<QAction *>(sender()))
        emit closeTab(action->data().toInt());
}

void TabBar::closeOtherTabs()
{
    if (auto *action = qobject_cast<QAction *>(sender()))
        emit closeOtherTabs(action->data().toInt());
}

void TabBar::reloadTab()
{
    log("[INFO] Tab bar :: reloadTab");
    // A shortcut is no QAction, so F5 and Ctrl+R send -1, which TabWidget::reloadTab takes as the
    // current tab. The menu entry sends the index of the tab it was opened on.
    int index = -1;
    if (auto *action = qobject_cast<QAction *>(sender())) {
        index = action->data().toInt();
        log("[INFO] Tab bar :: index + " + QString::number(index));
    }
    emit reloadTab(index);
}

void TabBar::showEvent(QShowEvent *event)
{
    QTabBar::showEvent(event);
    // The bar's window once it is in one: its state changes are heard there.
    QWidget *own = window();
    // The bar is shown again many times in the same window, so the filter is put in place once per
    // window. If the bar has moved to another window, the filter leaves the old one first.
    if (own == m_state_watched || !own->isWindow())
        return;
    if (m_state_watched)
        m_state_watched->removeEventFilter(this);
    m_state_watched = own;
    own->installEventFilter(this);
}

bool TabBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_state_watched && event->type() == QEvent::WindowStateChange) {
        const Qt::WindowStates before = static_cast<QWindowStateChangeEvent *>(event)->oldState();
        // Only the step into full screen counts. A change from maximised to full screen keeps
        // true; later changes while the window stays full screen leave the kept value alone, even
        // if the maximised flag is missing from them.
        if (!(before & Qt::WindowFullScreen) && (m_state_watched->windowState() & Qt::WindowFullScreen))
            m_maximised_before_full_screen = before & Qt::WindowMaximized;
    }
    return QTabBar::eventFilter(watched, event);
}

void TabBar::showfullscreen()
{
    log("[INFO] Tab bar :: showfullscreen");
    // The bar's own window: F11 is a shortcut of that window.
    QWidget *own = window();
    if (!own || !own->isWindow())
        return;
    // Full screen is laid over the state the window had, and leaving it
    // gives that state back: a maximised window comes back maximised, not
    // at its normal size (showFullScreen() drops the maximised state,
    // showNormal() both). Kept here too: the window manager may report full
    // screen alone meanwhile, and the desktop's own full screen is heard
    // from the window (eventFilter).
    const Qt::WindowStates state = own->windowState();
    if (state & Qt::WindowFullScreen) {
        // Both flags are cleared before the kept one is put back, so other flags such as minimised
        // pass through. Full screen alone, with a kept true, becomes maximised.
        own->setWindowState((state & ~(Qt::WindowFullScreen | Qt::WindowMaximized))
                            | (m_maximised_before_full_screen ? Qt::WindowMaximized : Qt::WindowNoState));
    } else {
        m_maximised_before_full_screen = state & Qt::WindowMaximized;
        own->setWindowState(state | Qt::WindowFullScreen);
    }
}

void TabBar::contextMenuRequested(const QPoint &position)
{
    QMenu menu;
    const int index = tabAt(position);
    // Tab 0 and the empty part of the bar, where tabAt gives -1, get no commands. For the other
    // tabs the index travels in each action's data, and the slots read it while exec() is still
    // running, before the menu on the stack goes.
    if (index >= 1) {
        auto add = [&](const char *text, void (TabBar::*slot)()) {
            QAction *action = menu.addAction(tr(text), this, slot);
            action->setData(index);
            return action;
        };
        add("Ouvrir une nouvelle fenêtre", qOverload<>(&TabBar::cloneTabinNewWindow));
        add("Ouvrir dans un onglet", qOverload<>(&TabBar::cloneTabinTab));
        add("Fermer l'onglet", qOverload<>(&TabBar::closeTab));
        menu.addSeparator();
        add("Recharger l'onglet", qOverload<>(&TabBar::reloadTab))->setShortcut(QKeySequence::Refresh);
    } else {
        menu.addSeparator();
    }
    menu.exec(QCursor::pos());
}

void TabBar::get_search_text(QString text) { emit tabbar_search(text); }
void TabBar::get_search_previous_text(QString text) { emit tabbar_search_previous(text); }
void TabBar::get_search_next_text(QString text) { emit tabbar_search_next(text); }

void TabBar::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::RightButton) {
        log("[INFO] Tab bar :: mousePressEvent right");
    } else if (event->button() == Qt::LeftButton) {
        log("[INFO] Tab bar :: mousePressEvent");
        drag_start = event->position().toPoint();
    } else if (event->button() == Qt::MiddleButton) {
        log("[INFO] Tab bar :: MidButton");
        emit closeTab(tabAt(event->position().toPoint()));
    }
    QTabBar::mousePressEvent(event);
}

bool TabBar::starts_drag(const QPoint &offset)
{
    const int dx = offset.x();
    const int dy = offset.y();
    // Accepts a nearly vertical pull upwards: at most 2 pixels sideways and at least 11 up. With a
    // start distance of 10, an offset of (1, -15) starts a drag; (5, -20) does not, nor does (0,
    // 15), which goes down.
    return std::abs(dx) + std::abs(dy) > QApplication::startDragDistance() && dx > -3 && dx < 3 && dy < -10;
}

void TabBar::mouseMoveEvent(QMouseEvent *event)
{
    if (event->buttons() == Qt::LeftButton && starts_drag(event->position().toPoint() - drag_start)) {
        auto *drag = new QDrag(this);
        auto *data = new QMimeData;
        const int index = tabAt(event->position().toPoint());
        // The address was stored as tab data by TabWidget when the page's URL changed. The drag
        // takes ownership of the mime data, and exec() returns once the drop is done or given up.
        const QUrl url = tabData(index).toUrl();
        data->setUrls(QList<QUrl>{url});
        data->setText(tabText(index));
        data->setData(QStringLiteral("action"), QByteArrayLiteral("tab-reordering"));
        drag->setMimeData(data);
        drag->exec(Qt::MoveAction);
    }
    QTabBar::mouseMoveEvent(event);
}
