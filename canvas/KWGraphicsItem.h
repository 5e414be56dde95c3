#pragma once

#include <QGraphicsEllipseItem>
#include <QGraphicsPolygonItem>
#include <QGraphicsRectItem>

// The camera a zone's hit-test item stands for. The items are never put in
// a scene: they only answer QGraphicsItem::contains for the pointer.
class KWGraphicsItem
{
public:
    explicit KWGraphicsItem(int camera_id = -1) : m_cameraId(camera_id) {}
    int camera_id() const { return m_cameraId; }

private:
    qint32 m_cameraId;
};

class KWGraphicsPolygonItem : public QGraphicsPolygonItem, public KWGraphicsItem
{
public:
    KWGraphicsPolygonItem(const QPolygonF &polygon, int camera_id)
        : QGraphicsPolygonItem(polygon), KWGraphicsItem(camera_id) {}
};

class KWGraphicsRectItem : public QGraphicsRectItem, public KWGraphicsItem
{
public:
    KWGraphicsRectItem(const QRectF &rect, int camera_id) : QGraphicsRectItem(rect), KWGraphicsItem(camera_id) {}
};

class KWGraphicsEllipseItem : public QGraphicsEllipseItem, public KWGraphicsItem
{
public:
    KWGraphicsEllipseItem(const QRectF &rect, int camera_id) : QGraphicsEllipseItem(rect), KWGraphicsItem(camera_id) {}
};
