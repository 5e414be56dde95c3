#pragma once

#include <QList>
#include <QRect>
#include <QSize>

// Where a window whose rectangle was saved earlier may open. The rectangle
// may come from another desk (a monitor since unplugged, a wider screen, a
// panel added since): one the screens show whole is kept as it is, even
// across two of them; else the window goes onto the screen holding most of
// it (the primary one when none does), keeping its size as far as that
// screen's available area allows and moving no further than needed.
//
// A window with a minimum size of its own (the main window's pages are laid
// out for 1600×900) is placed at the size it will take: the saved one
// raised to that minimum, as far as the screen it lands on holds it. The
// window bounds its own minimum by the same rule (minimum_on), so the two
// agree and the minimum never pushes a placed window past its screen.
class ScreenPlacement
{
public:
    static QRect fit(const QRect &wanted, const QList<QRect> &available, const QRect &primary,
                     const QSize &minimum = QSize());
    // The same against the screens attached now; `component` names the
    // caller in the log lines.
    static QRect fit_to_screens(const QRect &wanted, const QString &component, const QSize &minimum = QSize());
    // `preferred` as far as `available` holds it with the window manager's
    // `frame` (title bar and borders) around it: a laptop's screen takes a
    // smaller window than the pages are laid out for, never one it cannot show.
    static QSize minimum_on(const QSize &preferred, const QRect &available, const QSize &frame = QSize(0, 0));
};
