/*
 * Draws a tab bar whose tabs carry pictures instead of text. The constructor keeps a copy of the
 * picture table keyed by tab index, and each paint looks the pictures up again by the tab's
 * current position. The other overrides log, and a resize is also handed on to the base class.
 */
#include "player/KWPlayer_TabBar.h"

#include "app/Log.h"

#include <QPainter>
#include <QStyle>

KWPlayer_TabBar::KWPlayer_TabBar(const QHash<int, QPixmap> &pictures, QWidget *parent)
    : QTabBar(parent), m_pictures(pictures)
{
    resize(40, 40);
}

void KWPlayer_TabBar::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (int i = 0; i < count(); ++i) {
        // A position without an entry yields a null pixmap, so that tab gets no picture.
        const QPixmap picture = m_pictures.value(i);
        if (picture.isNull())
            continue;
        const QPixmap scaled = picture.scaled(36, 36, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        style()->drawItemPixmap(&painter, tabRect(i), Qt::AlignCenter, scaled);
    }
    painter.end();
    // The base class opens its own painter on this widget, so ours has to be ended first. Its tabs
    // then go over the pictures.
    QTabBar::paintEvent(event);
}

void KWPlayer_TabBar::resizeEvent(QResizeEvent *event)
{
    log("[INFO] KWPlayer Tab :: resize event");
    // The bar lays its tabs out again: without it, a bar resized after its
    // first layout scrolls the first tab out of sight.
    QTabBar::resizeEvent(event);
}

void KWPlayer_TabBar::tabInserted(int index)
{
    log(QStringLiteral("[INFO] KWPlayer Tab :: tab inserted :: ") + QString::number(index));
}

void KWPlayer_TabBar::tabRemoved(int index)
{
    log(QStringLiteral("[INFO] KWPlayer Tab :: tab removed ::  ") + QString::number(index));
}
