/*
 * Draws a magnifier as a flat button and opens a menu below the search field on a left press. The
 * menu pointer is read afresh at each press and each paint: while it is null the button shows no
 * arrow and a press does nothing more than a plain button's.
 */
#include "browser/SearchButton.h"

#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

SearchButton::SearchButton(QWidget *parent)
    : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("SearchButton"));
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::NoFocus);
}

void SearchButton::mousePressEvent(QMouseEvent *event)
{
    if (m_menu && event->button() == Qt::LeftButton) {
        QWidget *field = parentWidget();
        if (field) {
            QPoint position = field->mapToGlobal(QPoint(0, field->height()));
            // The menu opens at the field's bottom left corner, moved right by half the button's
            // height: 12 pixels for a height of 24.
            position.rx() += height() / 2;
            m_menu->exec(position);
        }
        event->accept();
    }
    QAbstractButton::mousePressEvent(event);
}

void SearchButton::paintEvent(QPaintEvent *)
{
    QPainterPath lens;
    const int h = height();
    const int w = width();
    // Integer division throughout: a height of 24 gives a circle 8 pixels wide at x 7, y 6. The
    // handle starts at 300 degrees, which is the lower right, since y grows downwards and the sine
    // is subtracted.
    const int diameter = (h / 5) * 2;
    const QRectF circle(h / 3 - 1, h / 4, diameter, diameter);
    lens.addEllipse(circle);
    const qreal angle = qDegreesToRadians(300.0);
    const QPointF start(circle.center().x() + diameter / 2.0 * qCos(angle),
                        circle.center().y() - diameter / 2.0 * qSin(angle));
    lens.moveTo(start);
    lens.lineTo(qMin<qreal>(w - 2, start.x() + h / 7), start.y() + h / 7);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(Qt::darkGray, 2));
    painter.drawPath(lens);
    if (m_menu) {
        const qreal a = qDegreesToRadians(320.0);
        const QPointF tip(circle.center().x() + diameter / 2.0 * qCos(a) + 3.5,
                          circle.center().y() - diameter / 2.0 * qSin(a) + 0.5);
        QPainterPath arrow;
        arrow.moveTo(tip);
        arrow.lineTo(tip.x() + 4, tip.y());
        arrow.lineTo(tip.x() + 2, tip.y() + 2);
        arrow.closeSubpath();
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.fillPath(arrow, Qt::darkGray);
    }
}
