#pragma once

// Drives a canvas as a user and a display thread would: hands it a picture
// without a stream and sends it real pointer, wheel and key events.

#include "canvas/Canvas.h"

#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QWheelEvent>

#include <vector>

namespace canvas_driving {

inline const QString kTime = QStringLiteral("2026-01-01 10:00:00.100");

// Shows `picture` (any format) on a canvas of the given size that draws
// without a stream, with the decoded size the picture's own unless given.
inline void show_picture(Canvas &c, const QImage &picture, QSize widget, QSize decoded = QSize())
{
    c.resize(widget);
    c.set_videobuffer(500);
    c.set_fullscreen(true);
    c.set_player_mode();
    c.grab();
    const QImage bgra = picture.convertToFormat(QImage::Format_RGB32);
    if (decoded.isEmpty())
        decoded = bgra.size();
    c.displayFrame(const_cast<uint8_t *>(bgra.constBits()), int(bgra.bytesPerLine()), bgra.width(), bgra.height(),
                   kTime, QString(), false, 1, 25.0, true);
    // A player's canvas takes the handed size as the decoded one; a camera's
    // is told by its stream, as here.
    c.setup_codecSize(decoded.width(), decoded.height());
    c.grab();
}

inline QImage plain(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

inline void mouse(Canvas &c, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent e(type, at, c.mapToGlobal(at), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(&c, &e);
}
inline void press(Canvas &c, QPointF at, Qt::MouseButton b = Qt::LeftButton)
{
    mouse(c, QEvent::MouseButtonPress, at, b, b);
}
inline void move(Canvas &c, QPointF at, Qt::MouseButtons held = Qt::LeftButton)
{
    mouse(c, QEvent::MouseMove, at, Qt::NoButton, held);
}
inline void release(Canvas &c, QPointF at, Qt::MouseButton b = Qt::LeftButton)
{
    mouse(c, QEvent::MouseButtonRelease, at, b, Qt::NoButton);
}
inline void click(Canvas &c, QPointF at, Qt::MouseButton b = Qt::LeftButton)
{
    press(c, at, b);
    release(c, at, b);
}
inline void double_click(Canvas &c, QPointF at, Qt::MouseButton b = Qt::LeftButton)
{
    mouse(c, QEvent::MouseButtonDblClick, at, b, b);
}
inline void wheel(Canvas &c, QPointF at, int degrees_times_8)
{
    QWheelEvent e(at, c.mapToGlobal(at), QPoint(), QPoint(0, degrees_times_8), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&c, &e);
}

inline bool near(QColor a, QColor b, int tolerance = 24)
{
    return qAbs(a.red() - b.red()) < tolerance && qAbs(a.green() - b.green()) < tolerance
        && qAbs(a.blue() - b.blue()) < tolerance;
}

} // namespace canvas_driving
