#pragma once

#include <QWidget>

// How the user sees a main window, which is all its video windows follow:
// shown, they lie over their tiles; minimised, the window manager takes them
// down and brings them back with the window (they are its transients), so
// nothing withdraws or maps them meanwhile; hidden, they are hidden too.
enum class WindowExposure { Shown, Minimised, Hidden };

inline WindowExposure exposure_of(const QWidget *window)
{
    if (!window || !window->isVisible())
        return WindowExposure::Hidden;
    return window->isMinimized() ? WindowExposure::Minimised : WindowExposure::Shown;
}

class QDialog;

// Opens a box over its window, modal to it. Over a minimised window it waits
// for the restore: mapped meanwhile, the window manager has a modal box on
// screen for an iconic window, and brings the box forward instead of the
// window at every restore from the taskbar, which then never comes back.
void open_over_window(QDialog *box);
