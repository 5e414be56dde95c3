#pragma once

#include <QList>
#include <QPoint>
#include <QPointer>
#include <QTabBar>

class QShortcut;

// The tab strip of a main window. It carries the window's keyboard shortcuts,
// the tab context menu, middle-click closing and the drag of a tab's address;
// every command leaves as a signal.
class TabBar : public QTabBar
{
    Q_OBJECT
public:
    explicit TabBar(QWidget *parent = nullptr);

    const QList<QShortcut *> &shortcuts() const { return shortcut_list; }
    // Whether a left-button move from the press point starts a drag.
    static bool starts_drag(const QPoint &offset);

signals:
    void newTab();
    void cloneTabinNewWindow(int index);
    void cloneTabinTab(int index);
    void closeTab(int index);
    void closeOtherTabs(int index);
    void reloadTab(int index);
    void reloadAllTabs();
    void tabMoveRequested(int fromIndex, int toIndex);
    void _moveTab(int fromIndex, int toIndex);
    void display_search_toolbar();
    void tabbar_search(QString text);
    void tabbar_search_previous(QString text);
    void tabbar_search_next(QString text);
    void tabbar_print_current_page();
    void tabbar_raw_download();
    void tabbar_kw_transcode();
    void tabbar_show_kwplayer();
    void tabbar_show_hidden_textbox();
    void load_toolbar();
    void tabbar_register_manual_favoris();
    void tabbar_send_kwlog();
    void tabbar_analyse_tab();

public slots:
    void display_search();
    void print_page();
    void raw_download();
    void kw_transcode();
    void show_kwplayer();
    void show_hidden_textbox();
    void register_manual_favoris();
    void send_kwlog();
    void analyse_tab();
    void selectTabAction();
    void cloneTabinNewWindow();
    void cloneTabinTab();
    void closeTab();
    void closeOtherTabs();
    void reloadTab();
    void showfullscreen();
    void contextMenuRequested(const QPoint &position);
    void display_toolbar();
    void get_search_text(QString text);
    void get_search_previous_text(QString text);
    void get_search_next_text(QString text);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void add_shortcut(const QKeySequence &keys, void (TabBar::*slot)());

    QList<QShortcut *> shortcut_list;
    QPoint drag_start;
    // Whether the window was maximised when it last went full screen, by
    // F11 or by the desktop's own full screen (its key or menu): heard from
    // the window's state changes, so that F11 leaving it gives back that.
    bool m_maximised_before_full_screen = false;
    QPointer<QWidget> m_state_watched;
};
