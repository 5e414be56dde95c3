#include "canvas/OverlayCommands.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPathStroker>
#include <QPen>
#include <QStringList>

#include <cmath>

namespace {

int limit_coordinate(int value, int limit)
{
    return value >= limit ? value - 1 : value;
}

} // namespace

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

} // namespace OverlayCommands

// ---- the scene -----------------------------------------------------------------------

void OverlayScene::set_text(const QString &text)
{
    // Equal texts are most often the very same shared string: a cheap test.
    if (m_parsed && text == m_text)
        return;
    m_text = text;
    m_commands = OverlayCommands::parse(text);
    m_parsed = true;
    m_layer = QImage();
    m_layerParts.clear();
    prepare();
}

void OverlayScene::prepare()
{
    m_prepared.clear();
    m_prepared.resize(size_t(m_commands.size()));
    m_placed = false;
    for (qsizetype i = 0; i < m_commands.size(); ++i) {
        const OverlayCommand &c = m_commands.at(i);
        Prepared &p = m_prepared[size_t(i)];
        if (c.kind == OverlayCommand::Text) {
            p.pen = QPen(c.color);
            p.font = QFont(QStringLiteral("Arial"));
            if (c.font_size > 0)
                p.font.setPointSize(c.font_size);
            p.text.setText(c.value);
            p.text.setTextFormat(Qt::PlainText);
            // Laid out once, when first drawn; kept while the font stays.
            p.text.setPerformanceHint(QStaticText::AggressiveCaching);
        } else {
            p.pen = QPen(QBrush(c.border_color), c.border_size, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin);
            p.outline_brush = p.pen.brush();
            if (c.kind == OverlayCommand::FilledRect) {
                p.fill = c.color;
                p.fill.setAlpha(qBound(0, c.alpha, 255));
            }
        }
    }
}

bool OverlayScene::same_mapping(const OverlayMapping &a, const OverlayMapping &b)
{
    return a.frame_width == b.frame_width && a.frame_height == b.frame_height && a.display_width == b.display_width
        && a.display_height == b.display_height && a.zoomed == b.zoomed && a.zoom_level == b.zoom_level
        && a.zoom_x == b.zoom_x && a.zoom_y == b.zoom_y;
}

void OverlayScene::place(const OverlayMapping &m, int qx, int qy)
{
    const auto mx = [&](double v) { return m.zoomed ? int(v) : int(std::trunc(v / qx)); };
    const auto my = [&](double v) { return m.zoomed ? int(v) : int(std::trunc(v / qy)); };
    for (qsizetype i = 0; i < m_commands.size(); ++i) {
        const OverlayCommand &c = m_commands.at(i);
        Prepared &p = m_prepared[size_t(i)];
        QPainterPath shape;
        switch (c.kind) {
        case OverlayCommand::Line: {
            const int x1 = limit_coordinate(c.x1, m.display_width);
            const int x2 = limit_coordinate(c.x2, m.display_width);
            const int y1 = limit_coordinate(c.y1, m.display_height);
            const int y2 = limit_coordinate(c.y2, m.display_height);
            shape.moveTo(mx(x1), my(y1));
            shape.lineTo(mx(x2), my(y2));
            break;
        }
        case OverlayCommand::Rect:
        case OverlayCommand::FilledRect: {
            if (m.zoomed)
                p.box = QRect(c.x1, c.y1, c.x2 - c.x1, c.y2 - c.y1);
            else
                p.box = QRect(int(std::trunc(double(c.x1) / qx)), int(std::trunc(double(c.y1) / qy)),
                              int(std::trunc(double(c.x2) / qx - double(c.x1) / qx)),
                              int(std::trunc(double(c.y2) / qy - double(c.y1) / qy)));
            shape.addRect(QRectF(p.box));
            break;
        }
        case OverlayCommand::Circle: {
            QRect r;
            if (m.zoomed)
                r = QRect(c.x - c.w / 2, c.y - c.h / 2, c.w, c.h);
            else
                r = QRect(int(std::trunc(double(c.x) / qx - (double(c.w) / qx) / 2)),
                          int(std::trunc(double(c.y) / qy - (double(c.h) / qy) / 2)),
                          int(std::trunc(double(c.w) / qx)), int(std::trunc(double(c.h) / qy)));
            shape.addEllipse(QRectF(r));
            break;
        }
        case OverlayCommand::Text:
            p.at = QPoint(mx(c.x), my(c.y));
            continue;
        }
        // The pen's outline as a filled shape, made once: each paint then
        // only fills it. A hairline pen keeps one pixel whatever the scale,
        // so it is drawn as a line at every paint instead.
        if (p.pen.widthF() > 0) {
            QPainterPathStroker stroker(p.pen);
            p.outline = stroker.createStroke(shape);
            p.shape = QPainterPath();
        } else {
            p.outline = QPainterPath();
            p.shape = shape;
        }
    }
    m_placedFor = m;
    m_placed = true;
}

bool OverlayScene::paint(QPainter *painter, const OverlayMapping &m)
{
    if (!painter || m_commands.isEmpty())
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
    const bool moved = !m_placed || !same_mapping(m, m_placedFor);
    if (moved)
        place(m, qx, qy);
    QPaintDevice *device = painter->device();
    const QSize size = device ? QSize(device->width(), device->height()) : QSize();
    const qreal ratio = device ? device->devicePixelRatioF() : 1.0;
    const QTransform world = painter->worldTransform();
    const bool same_view = !moved && size == m_layerSize && ratio == m_layerRatio && world == m_layerWorld;
    m_layerSize = size;
    m_layerRatio = ratio;
    m_layerWorld = world;
    if (!same_view || size.isEmpty()) {
        // A header or view seen for the first time is painted directly: a
        // header that changes at every frame never pays for a layer.
        m_layer = QImage();
        m_layerParts.clear();
        paint_commands(painter, m);
        return true;
    }
    if (m_layer.isNull()) {
        // The same header painted again: its commands are kept as one
        // transparent layer, laid over the picture at each later paint.
        m_layer = QImage(size * ratio, QImage::Format_ARGB32_Premultiplied);
        m_layer.setDevicePixelRatio(ratio);
        m_layer.fill(Qt::transparent);
        {
            QPainter layer(&m_layer);
            layer.setWorldTransform(world);
            paint_commands(&layer, m);
        }
        find_layer_parts();
    }
    // Only the rows that hold something are laid over the picture.
    painter->save();
    painter->resetTransform();
    const qreal scale = 1.0 / ratio;
    for (const QRect &part : std::as_const(m_layerParts))
        painter->drawImage(QRectF(part.x() * scale, part.y() * scale, part.width() * scale, part.height() * scale),
                           m_layer, QRectF(part));
    painter->restore();
    return true;
}

void OverlayScene::find_layer_parts()
{
    m_layerParts.clear();
    const int w = m_layer.width();
    const int h = m_layer.height();
    QRect run;
    for (int y = 0; y < h; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(m_layer.constScanLine(y));
        int left = 0;
        while (left < w && qAlpha(line[left]) == 0)
            ++left;
        if (left == w) {
            if (!run.isNull())
                m_layerParts.append(run);
            run = QRect();
            continue;
        }
        int right = w - 1;
        while (right > left && qAlpha(line[right]) == 0)
            --right;
        const QRect row(left, y, right - left + 1, 1);
        run = run.isNull() ? row : run.united(row);
    }
    if (!run.isNull())
        m_layerParts.append(run);
}

void OverlayScene::paint_commands(QPainter *painter, const OverlayMapping &m)
{
    painter->save();
    if (m.zoomed) {
        painter->scale(m.zoom_level, m.zoom_level);
        painter->translate(-m.zoom_x, -m.zoom_y);
    }
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setBrush(Qt::NoBrush);
    for (qsizetype i = 0; i < m_commands.size(); ++i) {
        const OverlayCommand &c = m_commands.at(i);
        Prepared &p = m_prepared[size_t(i)];
        if (c.kind == OverlayCommand::Text) {
            painter->setPen(p.pen);
            painter->setFont(p.font);
            // The point given is the baseline's start, as for drawText; a
            // laid-out text is placed by its top-left corner.
            const qreal ascent = QFontMetricsF(painter->font()).ascent();
            painter->drawStaticText(QPointF(p.at.x(), p.at.y() - ascent), p.text);
            continue;
        }
        if (!p.outline.isEmpty()) {
            painter->fillPath(p.outline, p.outline_brush);
        } else if (!p.shape.isEmpty()) {
            painter->setPen(p.pen);
            painter->drawPath(p.shape);
        }
        if (c.kind == OverlayCommand::FilledRect)
            painter->fillRect(p.box, p.fill);
    }
    painter->restore();
}
