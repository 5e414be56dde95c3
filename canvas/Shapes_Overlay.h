#pragma once

#include <QList>
#include <QObject>
#include <QString>

class Shape;

// Builds the zones of a shapes text for a picture rectangle; keeps nothing.
class Shapes_Overlay : public QObject
{
    Q_OBJECT
public:
    // The parent is not taken: a builder is a short-lived local.
    explicit Shapes_Overlay(QObject *parent = nullptr);

    // New zones in widget pixels, without parent, owned by the caller. The
    // text's coordinates are thousandths of the rectangle (left, top, width,
    // height).
    QList<Shape *> build_shapes(const QString &text, int left, int top, int width, int height) const;
};
