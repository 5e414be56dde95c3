#pragma once

#include <QObject>
#include <QString>

// A zone shape drawn over a live picture, in the canvas's pixel space. The
// kinds share this meta-object: callers tell them apart by `type_name`.
class Shape : public QObject
{
    Q_OBJECT
public:
    ~Shape() override = default;

    virtual QString type_name() const = 0;
    virtual int camera_id() const = 0;

    int id() const { return m_id; }

protected:
    // A shape never has a parent: its list's owner deletes it.
    Shape() = default;
    Shape(int id, int camera_id) : m_id(id), m_cameraId(camera_id) {}

    int m_id = 0;
    int m_cameraId = -1;
};
