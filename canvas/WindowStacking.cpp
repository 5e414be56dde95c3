#include "canvas/WindowStacking.h"

#include "canvas/Canvas.h"

#include <QApplication>
#include <QDialog>
#include <QMainWindow>
#include <QWidget>

namespace WindowStacking {

namespace {

// Menus, tool tips and the like go by themselves; the main windows hold the
// page the videos lie on; the videos are what the others go over.
bool stays_where_it_is(const QWidget *window)
{
    const Qt::WindowType type = window->windowType();
    return type == Qt::Popup || type == Qt::ToolTip || type == Qt::SplashScreen || type == Qt::Desktop
           || qobject_cast<const QMainWindow *>(window) || qobject_cast<const Canvas *>(window);
}

} // namespace

void raise_video(QWidget *video)
{
    if (!video)
        return;
    video->raise();
    raise_dialogs();
}

void show_video(QWidget *video)
{
    if (!video)
        return;
    video->show();
    raise_video(video);
}

void raise_videos(const QList<QWidget *> &videos)
{
    bool any = false;
    for (QWidget *video : videos) {
        if (!video)
            continue;
        video->raise();
        any = true;
    }
    if (any)
        raise_dialogs();
}

void raise_dialogs()
{
    QWidget *active = QApplication::activeWindow();
    // Plain windows first, then the stay-on-top ones, then dialogs and
    // modal windows: each stays over the ones it was over.
    QList<QWidget *> plain, on_top, dialogs;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        if (!window->isVisible() || window->isMinimized() || stays_where_it_is(window))
            continue;
        if (qobject_cast<QDialog *>(window) || window->isModal())
            dialogs << window;
        else if (window->windowFlags() & Qt::WindowStaysOnTopHint)
            on_top << window;
    }
    // A window of its own that the user works in is over the page; the
    // others of its kind may be behind the main window, where they stay.
    if (active && active->isVisible() && !stays_where_it_is(active) && !dialogs.contains(active)
        && !on_top.contains(active))
        plain << active;
    for (const QList<QWidget *> &group : {plain, on_top, dialogs})
        for (QWidget *window : group)
            window->raise();
}

} // namespace WindowStacking
