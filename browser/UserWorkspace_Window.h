#pragma once

#include "browser/UserWorkspace_Tab.h"

#include <QList>
#include <QObject>

// One saved main window: its place on the desktop (client area), whether
// it was maximized, and its pages in tab order. Owns its tabs.
class UserWorkspace_Window : public QObject
{
    Q_OBJECT
public:
    UserWorkspace_Window(int window_id, int x, int y, int width, int height, int maximized)
        : window_id(window_id)
        , x(x)
        , y(y)
        , width(width)
        , height(height)
        , maximized(maximized)
    {
    }

    void append_tab(UserWorkspace_Tab *tab)
    {
        tab->setParent(this);
        tabs.append(tab);
    }

    QList<UserWorkspace_Tab *> get_tabs() const { return tabs; }
    int get_window_id() const { return window_id; }
    int get_x() const { return x; }
    int get_y() const { return y; }
    int get_width() const { return width; }
    int get_height() const { return height; }
    int get_maximized() const { return maximized; }

private:
    QList<UserWorkspace_Tab *> tabs;
    int window_id;
    int x;
    int y;
    int width;
    int height;
    int maximized;
};
