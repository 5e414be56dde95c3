#pragma once

#include <QObject>
#include <QString>

// A zone shape drawn over a live picture, in the canvas's pixel space.
class Shape : public QObject
{
    Q_OBJECT
public:
    Shape(int id, int camera_id, QObject *parent = nullptr)
        : QObject(parent), m_id(id), m_cameraId(camera_id) {}

    virtual QString type_name() const = 0;

    int id() const { return m_id; }
    int camera_id() const { return m_cameraId; }

protected:
    int m_id;
    int m_cameraId;
};
