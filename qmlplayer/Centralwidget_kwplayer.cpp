/*
 * Stops the players it was given when the page closes, and draws the widget's styled background.
 */
#include "qmlplayer/Centralwidget_kwplayer.h"

#include "player/KW_Player_presentation.h"
#include "qmlplayer/KW_Player_qmlpresentation.h"

#include <QPainter>
#include <QStyleOption>

Centralwidget_kwplayer::Centralwidget_kwplayer(QWidget *parent)
    : QWidget(parent)
{
}

void Centralwidget_kwplayer::close_page()
{
    // Both members are QPointers, so a player that was deleted earlier reads as null and is
    // skipped.
    if (m_qmlPlayer)
        m_qmlPlayer->close();
    if (m_widgetPlayer)
        m_widgetPlayer->stop_player();
}

// A plain QWidget subclass paints its style sheet only through this.
void Centralwidget_kwplayer::paintEvent(QPaintEvent *)
{
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
