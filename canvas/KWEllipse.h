/*
 * Describes an ellipse by whole-pixel centre and radii, tied to a camera, and works out its
 * enclosing rectangle afresh at each call.
 */
#pragma once

#include "canvas/Shape.h"

#include <QPoint>
#include <QRect>

class KWEllipse : public Shape
{
public:
    KWEllipse() = default;
    KWEllipse(int id, const QPoint &centre, int radius_x, int radius_y, int camera_id)
        : Shape(id, camera_id), m_centre(centre), m_radiusX(radius_x), m_radiusY(radius_y) {}

    QString type_name() const override { return QStringLiteral("ellipse"); }
    int camera_id() const override { return m_cameraId; }
    QPoint centre() const { return m_centre; }
    int radius_x() const { return m_radiusX; }
    int radius_y() const { return m_radiusY; }
    // The rectangle the ellipse is drawn in, in whole pixels.
    QRect bounds() const { return QRect(m_centre.x() - m_radiusX, m_centre.y() - m_radiusY, 2 * m_radiusX, 2 * m_radiusY); }

private:
    QPoint m_centre;
    // Half the width, not all of it: centre (50, 40) with radii 10 and 5 gives bounds() from (40,
    // 35), 20 by 10.
    int m_radiusX = 0;
    int m_radiusY = 0;
};
