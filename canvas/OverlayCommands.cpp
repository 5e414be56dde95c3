#include "canvas/OverlayCommands.h"

#include <QFont>
#include <QPainter>
#include <QPen>
#include <QStringList>

#include <cmath>

namespace OverlayCommands {

namespace {

int read_int(const QString &value)
{
    bool ok = false;
    const int v = value.toInt(&ok, 10);
    return ok ? v : 0;
}

QColor read_colour(const QString &value)
{
    return QColor::fromString(value);
}

int limit_coordinate(int value, int limit)
{
    return value >= limit ? value - 1 : value;
}

QPen outline_pen(const OverlayCommand &c)
{
    return QPen(QBrush(c.border_color), c.border_size, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin);
}

} // namespace

bool parse_command(const QString &type, const QString &parameters, OverlayCommand *command)
{
    OverlayCommand c;
    if (type == QLatin1String("LINE"))
        c.kind = OverlayCommand::Line;
    else if (type == QLatin1String("TEXT"))
        c.kind = OverlayCommand::Text;
    else if (type == QLatin1String("F_RECT"))
        c.kind = OverlayCommand::FilledRect;
    else if (type == QLatin1String("L_RECT"))
        c.kind = OverlayCommand::Rect;
    else if (type == QLatin1String("L_CIRC"))
        c.kind = OverlayCommand::Circle;
    else
        return false;
    const bool outline = c.kind != OverlayCommand::Text;
    const QStringList items = parameters.split(QLatin1Char(';'), Qt::KeepEmptyParts);
    for (const QString &item : items) {
        const QStringList kv = item.split(QLatin1Char('='), Qt::KeepEmptyParts);
        // One item without "=" spoils the whole command.
        if (kv.size() < 2)
            return false;
        const QString &key = kv.at(0);
        const QString &value = kv.at(1);
        const bool corners = c.kind == OverlayCommand::Line || c.kind == OverlayCommand::FilledRect
            || c.kind == OverlayCommand::Rect;
        if (corners && key == QLatin1String("x1"))
            c.x1 = read_int(value);
        else if (corners && key == QLatin1String("y1"))
            c.y1 = read_int(value);
        else if (corners && key == QLatin1String("x2"))
            c.x2 = read_int(value);
        else if (corners && key == QLatin1String("y2"))
            c.y2 = read_int(value);
        else if (!corners && key == QLatin1String("x"))
            c.x = read_int(value);
        else if (!corners && key == QLatin1String("y"))
            c.y = read_int(value);
        else if (c.kind == OverlayCommand::Circle && key == QLatin1String("w"))
            c.w = read_int(value);
        else if (c.kind == OverlayCommand::Circle && key == QLatin1String("h"))
            c.h = read_int(value);
        else if (outline && key == QLatin1String("border-color"))
            c.border_color = read_colour(value);
        else if (outline && key == QLatin1String("border-size"))
            c.border_size = value.toFloat();
        else if ((c.kind == OverlayCommand::Text || c.kind == OverlayCommand::FilledRect)
                 && key == QLatin1String("color"))
            c.color = read_colour(value);
        else if (c.kind == OverlayCommand::FilledRect && key == QLatin1String("alpha"))
            c.alpha = read_int(value);
        else if (c.kind == OverlayCommand::Text && key == QLatin1String("value"))
            c.value = value;
        else if (c.kind == OverlayCommand::Text && key == QLatin1String("font-size"))
            c.font_size = read_int(value);
    }
    *command = c;
    return true;
}

QList<OverlayCommand> parse(const QString &header)
{
    QString text = header;
    if (text.size() >= 2 && text.startsWith(QLatin1Char(' ')))
        text.remove(0, 1);
    QStringList parts;
    if (!text.contains(QLatin1Char(':'))) {
        if (text.size() >= 2)
            parts = (text + QLatin1Char(':')).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    } else {
        parts = text.split(QLatin1Char(':'), Qt::KeepEmptyParts);
    }
    QList<OverlayCommand> commands;
    for (const QString &part : parts) {
        const int open = part.indexOf(QLatin1Char('{'));
        if (open < 0)
            continue;
        const int close = part.indexOf(QLatin1Char('}'), open + 1);
        const QString type = part.left(open);
        const QString parameters = close < 0 ? part.mid(open + 1) : part.mid(open + 1, close - open - 1);
        OverlayCommand command;
        if (parse_command(type, parameters, &command))
            commands.append(command);
    }
    return commands;
}

bool paint(QPainter *painter, const QList<OverlayCommand> &commands, const OverlayMapping &m)
{
    if (!painter || commands.isEmpty())
        return false;
    int qx = 1;
    int qy = 1;
    if (!m.zoomed) {
        // A frame smaller than the display gives a quotient of 0: there is no
        // scale to map with, so nothing is drawn rather than a division by 0.
        if (m.display_width <= 0 || m.display_height <= 0)
            return false;
        qx = m.frame_width / m.display_width;
        qy = m.frame_height / m.display_height;
        if (qx <= 0 || qy <= 0)
            return false;
    }
    const auto mx = [&](double v) { return m.zoomed ? int(v) : int(std::trunc(v / qx)); };
    const auto my = [&](double v) { return m.zoomed ? int(v) : int(std::trunc(v / qy)); };
    if (m.zoomed) {
        painter->save();
        painter->scale(m.zoom_level, m.zoom_level);
        painter->translate(-m.zoom_x, -m.zoom_y);
    }
    painter->setRenderHint(QPainter::Antialiasing, true);
    for (const OverlayCommand &c : commands) {
        switch (c.kind) {
        case OverlayCommand::Line: {
            painter->setPen(outline_pen(c));
            const int x1 = limit_coordinate(c.x1, m.display_width);
            const int x2 = limit_coordinate(c.x2, m.display_width);
            const int y1 = limit_coordinate(c.y1, m.display_height);
            const int y2 = limit_coordinate(c.y2, m.display_height);
            painter->drawLine(QPoint(mx(x1), my(y1)), QPoint(mx(x2), my(y2)));
            break;
        }
        case OverlayCommand::Rect:
        case OverlayCommand::FilledRect: {
            painter->setPen(outline_pen(c));
            QRect r;
            if (m.zoomed)
                r = QRect(c.x1, c.y1, c.x2 - c.x1, c.y2 - c.y1);
            else
                r = QRect(int(std::trunc(double(c.x1) / qx)), int(std::trunc(double(c.y1) / qy)),
                          int(std::trunc(double(c.x2) / qx - double(c.x1) / qx)),
                          int(std::trunc(double(c.y2) / qy - double(c.y1) / qy)));
            painter->drawRect(r);
            if (c.kind == OverlayCommand::FilledRect) {
                QColor fill = c.color;
                fill.setAlpha(qBound(0, c.alpha, 255));
                painter->fillRect(r, fill);
            }
            break;
        }
        case OverlayCommand::Circle: {
            painter->setPen(outline_pen(c));
            QRect r;
            if (m.zoomed)
                r = QRect(c.x - c.w / 2, c.y - c.h / 2, c.w, c.h);
            else
                r = QRect(int(std::trunc(double(c.x) / qx - (double(c.w) / qx) / 2)),
                          int(std::trunc(double(c.y) / qy - (double(c.h) / qy) / 2)),
                          int(std::trunc(double(c.w) / qx)), int(std::trunc(double(c.h) / qy)));
            painter->drawEllipse(r);
            break;
        }
        case OverlayCommand::Text: {
            painter->setPen(QPen(c.color));
            QFont font(QStringLiteral("Arial"));
            if (c.font_size > 0)
                font.setPointSize(c.font_size);
            painter->setFont(font);
            painter->drawText(QPoint(mx(c.x), my(c.y)), c.value);
            break;
        }
        }
    }
    if (m.zoomed)
        painter->restore();
    return true;
}

} // namespace OverlayCommands
