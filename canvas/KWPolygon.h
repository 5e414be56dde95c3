#pragma once

#include "canvas/Shape.h"

#include <QList>
#include <QPointF>

class KWPolygon : public Shape
{
    Q_OBJECT
public:
    KWPolygon(int id, const QList<QPointF> &points, int camera_id)
        : Shape(id, camera_id), m_points(points) {}

    QString type_name() const override { return QStringLiteral("polygon"); }
    QList<QPointF> points() const { return m_points; }

private:
    QList<QPointF> m_points;
};
