#pragma once

#include <QColor>
#include <QList>
#include <QString>

class QPainter;

// The drawing commands a frame carries in its "KwDrawoverlay" header:
// commands separated by ":", each TYPE{key=value;...}, in the decoded
// picture's pixels. Parsing is pure; painting maps the picture's pixels onto
// the widget as the digital zoom asks.
struct OverlayCommand
{
    enum Kind { Line, Text, FilledRect, Rect, Circle };
    Kind kind = Line;
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    int x = 0, y = 0, w = 0, h = 0;
    QColor border_color;
    float border_size = 0.0f;
    QColor color;
    int alpha = 0;
    QString value;
    int font_size = 0;
};

// How the picture's pixels land in the widget: without digital zoom the
// integer quotients of the frame size over the display size; with it the
// zoom level and the zoomed area's top-left corner.
struct OverlayMapping
{
    int frame_width = 0;
    int frame_height = 0;
    int display_width = 0;
    int display_height = 0;
    bool zoomed = false;
    int zoom_level = 0;
    double zoom_x = 0.0;
    double zoom_y = 0.0;
};

namespace OverlayCommands {

// Commands of a header text in order; malformed ones are left out.
QList<OverlayCommand> parse(const QString &text);

// One command from its type and parameter texts; false when it draws nothing.
bool parse_command(const QString &type, const QString &parameters, OverlayCommand *command);

// Paints the commands on the paint's own painter. Returns false, painting
// nothing, when the mapping gives no usable scale.
bool paint(QPainter *painter, const QList<OverlayCommand> &commands, const OverlayMapping &mapping);

} // namespace OverlayCommands
