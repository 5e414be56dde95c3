/*
 * Paints a round clear button by hand and shows it only while the text last passed to textChanged
 * is non-empty; it starts hidden.
 */
#include "browser/ClearButton.h"

#include <QPainter>

ClearButton::ClearButton(QWidget *parent)
    : QAbstractButton(parent)
{
    setCursor(Qt::ArrowCursor);
    setToolTip(tr("Clear"));
    setVisible(false);
    setFocusPolicy(Qt::NoFocus);
}

void ClearButton::textChanged(const QString &text)
{
    setVisible(!text.isEmpty());
}

void ClearButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const int w = width();
    const int h = height();
    // One fifth of the width is the margin: at 20 pixels the disc runs from 4 to 16 and the cross
    // from 8 to 12.
    const int o = w / 5;
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QColor fill = isDown() ? palette().color(QPalette::Dark) : palette().color(QPalette::Mid);
    painter.setBrush(fill);
    painter.setPen(fill);
    painter.drawEllipse(o, o, w - 2 * o, w - 2 * o);
    painter.setPen(palette().color(QPalette::Base));
    painter.drawLine(2 * o, 2 * o, w - 2 * o, h - 2 * o);
    painter.drawLine(2 * o, h - 2 * o, w - 2 * o, 2 * o);
}
