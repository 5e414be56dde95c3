/*
 * Keeps a polygon's points for one camera, stored as given; polygon() returns a copy, so editing
 * that leaves the shape unchanged.
 */
#pragma once

#include "canvas/Shape.h"

#include <QPolygonF>

class KWPolygon : public Shape
{
public:
    KWPolygon() = default;
    KWPolygon(int id, const QPolygonF &points, int camera_id) : Shape(id, camera_id), m_polygon(points) {}

    QString type_name() const override { return QStringLiteral("polygon"); }
    int camera_id() const override { return m_cameraId; }
    QPolygonF polygon() const { return m_polygon; }

private:
    QPolygonF m_polygon;
};
