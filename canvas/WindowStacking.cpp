#include "canvas/WindowStacking.h"

#include <QApplication>
#include <QDialog>
#include <QWidget>

namespace WindowStacking {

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

void raise_dialogs()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        if (!window->isVisible())
            continue;
        if (qobject_cast<QDialog *>(window) || window->isModal())
            window->raise();
    }
}

} // namespace WindowStacking
