/*
 * Passes a shapes text and its picture rectangle to a local JSONparser and returns the shapes it
 * builds.
 */
#include "canvas/Shapes_Overlay.h"

#include "app/JSONparser.h"
#include "canvas/Shape.h"

Shapes_Overlay::Shapes_Overlay(QObject *) : QObject(nullptr) {}

QList<Shape *> Shapes_Overlay::build_shapes(const QString &text, int left, int top, int width, int height) const
{
    JSONparser parser;
    return parser.parse_kwshapes(text, left, top, width, height);
}
