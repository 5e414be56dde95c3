/*
 * Installs the picture tab bar with images keyed 0 to 3, which have to match the order in which
 * the tabs are added.
 */
#include "player/KWPlayer_TabWidget.h"

#include "app/Log.h"
#include "player/KWPlayer_TabBar.h"

KWPlayer_TabWidget::KWPlayer_TabWidget(QWidget *parent) : QTabWidget(parent)
{
    log("[INFO] KWPlayer Tab :: construct");
    QHash<int, QPixmap> pictures;
    pictures.insert(0, QPixmap(QStringLiteral(":/imgs/directory.png")));
    pictures.insert(1, QPixmap(QStringLiteral(":/imgs/playback.png")));
    pictures.insert(2, QPixmap(QStringLiteral(":/imgs/alarms.png")));
    pictures.insert(3, QPixmap(QStringLiteral(":/imgs/tag.png")));
    // Qt wants the bar set before the first tab is added; the tab widget then owns it.
    setTabBar(new KWPlayer_TabBar(pictures));
}
