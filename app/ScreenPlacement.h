#pragma once

#include <QList>
#include <QRect>

// Where a window whose rectangle was saved earlier may open. The rectangle
// may come from another desk (a monitor since unplugged, a wider screen, a
// panel added since): one the screens show whole is kept as it is, even
// across two of them; else the window goes onto the screen holding most of
// it (the primary one when none does), keeping its size as far as that
// screen's available area allows and moving no further than needed.
class ScreenPlacement
{
public:
    static QRect fit(const QRect &wanted, const QList<QRect> &available, const QRect &primary);
    // The same against the screens attached now; `component` names the
    // caller in the log lines.
    static QRect fit_to_screens(const QRect &wanted, const QString &component);
};
