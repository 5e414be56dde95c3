#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QTimer>

class QScreen;
class QWidget;

// A main window's minimum size: the size its pages are laid out for, as far
// as the available area of the screen the window is on holds it with the
// window manager's frame around it (ScreenPlacement::minimum_on). A 1366×768
// laptop, or a 1920×1080 one at 125 %, takes a smaller window; a window
// moved to another screen, or whose screen's area changes (a panel, a
// resolution), takes that screen's bound. A window larger than its screen
// (placed before its frame was known, or brought from a larger screen) is
// brought inside it, unless maximised or full screen, or stretched over
// monitors side by side that hold it together. After a change of the
// window's state, that check waits a moment: on the way into or out of
// maximised and full screen the window manager reports the normal state
// for a while over the old geometry, and a resize then took the maximise
// (or the full screen) back.
class ScreenBoundMinimum : public QObject
{
public:
    ScreenBoundMinimum(QWidget *window, const QSize &preferred);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void apply(bool refit);
    // The window brought inside its screen's area, if it is a normal window
    // larger than that area and than the screens it covers together.
    void refit_now();

    QWidget *m_window;
    const QSize m_preferred;
    QPointer<QScreen> m_screen;
    QSize m_frame{0, 0};
    bool m_window_followed = false;
    // Runs from each state change for a moment, while the check waits.
    QTimer m_settle;
};
