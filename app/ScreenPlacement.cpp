#include "app/ScreenPlacement.h"

#include "app/Log.h"

#include <QGuiApplication>
#include <QScreen>

QRect ScreenPlacement::fit(const QRect &wanted, const QList<QRect> &available, const QRect &primary)
{
    for (const QRect &area : available)
        if (area.contains(wanted))
            return wanted;
    // No screen at all (a display going away) leaves nothing better to offer.
    return primary.isValid() ? primary : wanted;
}

QRect ScreenPlacement::fit_to_screens(const QRect &wanted, const QString &component)
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    log(QStringLiteral("[INFO] ") + component + QStringLiteral(" :: screen available ") + QString::number(screens.size()));
    QList<QRect> areas;
    for (int i = 0; i < screens.size(); ++i) {
        const QRect area = screens.at(i)->availableGeometry();
        log(QStringLiteral("[INFO] %1 :: screen %2 :: geometry %3x%4 - %5x%6")
                .arg(component)
                .arg(i)
                .arg(area.x())
                .arg(area.y())
                .arg(area.width())
                .arg(area.height()));
        areas << area;
    }
    const QScreen *primary = QGuiApplication::primaryScreen();
    const QRect placed = fit(wanted, areas, primary ? primary->availableGeometry() : QRect());
    if (placed != wanted)
        log(QStringLiteral("[INFO] %1 :: %2,%3 // %4x%5 is on no screen, set primary screen geometry")
                .arg(component)
                .arg(wanted.x())
                .arg(wanted.y())
                .arg(wanted.width())
                .arg(wanted.height()));
    return placed;
}
