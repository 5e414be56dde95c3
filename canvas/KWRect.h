/*
 * Keeps a rectangle in floating-point coordinates for one camera.
 */
#pragma once

#include "canvas/Shape.h"

#include <QRectF>

class KWRect : public Shape
{
public:
    KWRect() = default;
    /* The camera id comes before the geometry here, not last as in KWPolygon. */
    KWRect(int id, int camera_id, const QRectF &rect) : Shape(id, camera_id), m_rect(rect) {}

    QString type_name() const override { return QStringLiteral("rect"); }
    int camera_id() const override { return m_cameraId; }
    QRectF rect() const { return m_rect; }

private:
    QRectF m_rect;
};
