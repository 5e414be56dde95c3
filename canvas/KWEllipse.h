#pragma once

#include "canvas/Shape.h"

#include <QPoint>

class KWEllipse : public Shape
{
    Q_OBJECT
public:
    KWEllipse(int id, const QPoint &center, int x_radius, int y_radius, int camera_id)
        : Shape(id, camera_id), m_center(center), m_xRadius(x_radius), m_yRadius(y_radius) {}

    QString type_name() const override { return QStringLiteral("ellipse"); }
    QPoint center() const { return m_center; }
    int x_radius() const { return m_xRadius; }
    int y_radius() const { return m_yRadius; }

private:
    QPoint m_center;
    int m_xRadius;
    int m_yRadius;
};
