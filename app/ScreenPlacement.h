#pragma once

#include <QList>
#include <QRect>

// Where a window whose rectangle was saved earlier may open. The rectangle
// may come from another desk (a monitor since unplugged, a wider screen):
// it is kept when one available screen area holds it whole, else the window
// takes the primary screen's available area, so it can always be reached.
class ScreenPlacement
{
public:
    static QRect fit(const QRect &wanted, const QList<QRect> &available, const QRect &primary);
    // The same against the screens attached now; `component` names the
    // caller in the log lines.
    static QRect fit_to_screens(const QRect &wanted, const QString &component);
};
