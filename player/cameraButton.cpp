/*
 * Shows a short text on the button and, as soon as the mouse goes down, logs that text and emits
 * send with m_value.
 */
#include "player/cameraButton.h"

#include "app/Log.h"

#include <QPainter>

cameraButton::cameraButton(const QString &text) : QPushButton(nullptr), m_text(text) {}

void cameraButton::mousePressEvent(QMouseEvent *)
{
    log(QStringLiteral("cameraButton:: mousePressEvent ") + m_text);
    emit send(m_value);
}

void cameraButton::paintEvent(QPaintEvent *event)
{
    // The base class paints first, or its background would cover the text.
    QPushButton::paintEvent(event);
    QPainter painter(this);
    painter.save();
    painter.drawText(QRect(6, 5, 20, 20), 0, m_text);
    painter.restore();
}
