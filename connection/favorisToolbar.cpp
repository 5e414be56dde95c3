/*
 * Paints one favourite as a fixed-hint tile and turns mouse presses into signals. A right press
 * opens a menu that can delete the favourite from the store, then asks listeners to reload. Other
 * buttons connect, by URL when there is one, else with the separate address and login fields.
 */
#include "connection/favorisToolbar.h"

#include "app/Log.h"
#include "browser/UrlForLog.h"
#include "settings/Settings.h"

#include <QAction>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

favorisToolbar::favorisToolbar() = default;

// The https test is case-sensitive: "true" gives true, while "True" or a missing sixth element
// gives false.
favorisToolbar::favorisToolbar(const QStringList &info)
    : ip(info.value(2))
    , port(info.value(3))
    , login(info.value(0))
    , password(info.value(1))
    , hostname(info.value(4))
    , url(info.value(6))
    , https(info.value(5).contains(QLatin1String("true")))
{
    // A short list is read with its missing elements empty rather than read
    // past its end.
    if (info.size() < 6)
        log("[WARN] Main Windows::favorisToolbar :: " + QString::number(info.size()) + " values for 6 or 7");
}

QSize favorisToolbar::sizeHint() const
{
    return QSize(130, 110);
}

void favorisToolbar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(QColor(QStringLiteral("white")));
    // Drawn before the font changes, so the 11-point size applies to the name alone.
    painter.drawText(QPoint(15, 40), login);
    QFont font = painter.font();
    font.setPointSize(11);
    painter.setFont(font);
    painter.drawText(QPoint(10, 20), hostname.isEmpty() ? ip : hostname);
}

void favorisToolbar::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::RightButton) {
        QMenu menu;
        QAction *remove = menu.addAction(QStringLiteral("Supprimer"));
        // Dismissing the menu returns null, which differs from the action, so nothing is deleted.
        if (menu.exec(event->globalPosition().toPoint()) == remove) {
            Settings store;
            store.remove_favoris(ip, login);
            emit reloadfavoris();
        }
        return;
    }
    log("Main Windows::url_auto_connect + " + url_for_log(url));
    if (!url.isEmpty()) {
        emit favorisconnect(url);
        return;
    }
    log("Main Windows::_old_favorisconnect");
    emit _old_favorisconnect(ip, port, login, password, https);
}
