#include "app/ScreenPlacement.h"

#include "app/Log.h"

#include <QGuiApplication>
#include <QRegion>
#include <QScreen>

QSize ScreenPlacement::minimum_on(const QSize &preferred, const QRect &available, const QSize &frame)
{
    if (!available.isValid())
        return preferred;
    const QSize room = (available.size() - frame).expandedTo(QSize(1, 1));
    return preferred.boundedTo(room);
}

QRect ScreenPlacement::fit(const QRect &asked, const QList<QRect> &available, const QRect &primary,
                           const QSize &minimum)
{
    // What the window will be once shown: its minimum raises a smaller
    // saved size, and the screen it lands on bounds both below.
    const QRect wanted = asked.isValid() && minimum.isValid()
                             ? QRect(asked.topLeft(), asked.size().expandedTo(minimum))
                             : asked;
    QRegion shown;
    for (const QRect &area : available)
        shown += area;
    // Wholly visible, on one screen or across several: the user's choice stands.
    if (wanted.isValid() && !available.isEmpty() && QRegion(wanted).subtracted(shown).isEmpty())
        return wanted;
    // The screen showing the largest part of the window as it was saved
    // takes it: raised to its minimum, it stays on the screen it was on.
    QRect target;
    qint64 best = 0;
    if (wanted.isValid()) {
        for (const QRect &area : available) {
            const QRect part = area.intersected(asked);
            const qint64 size = qint64(part.width()) * part.height();
            if (part.isValid() && size > best) {
                best = size;
                target = area;
            }
        }
    }
    if (!target.isValid())
        target = primary.isValid() ? primary : (available.isEmpty() ? QRect() : available.first());
    // No screen at all (a display going away) leaves nothing better to offer.
    if (!target.isValid())
        return asked;
    // A rectangle with no size of its own takes the whole area.
    if (!wanted.isValid())
        return target;
    QRect placed(wanted.topLeft(), wanted.size().boundedTo(target.size()));
    placed.moveLeft(qBound(target.left(), placed.left(), target.right() - placed.width() + 1));
    placed.moveTop(qBound(target.top(), placed.top(), target.bottom() - placed.height() + 1));
    return placed;
}

QRect ScreenPlacement::fit_to_screens(const QRect &wanted, const QString &component, const QSize &minimum)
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
    const QRect placed = fit(wanted, areas, primary ? primary->availableGeometry() : QRect(), minimum);
    if (placed != wanted)
        log(QStringLiteral("[INFO] %1 :: %2,%3 // %4x%5 is not wholly on the screens, placed at %6,%7 // %8x%9")
                .arg(component)
                .arg(wanted.x())
                .arg(wanted.y())
                .arg(wanted.width())
                .arg(wanted.height())
                .arg(placed.x())
                .arg(placed.y())
                .arg(placed.width())
                .arg(placed.height()));
    return placed;
}
