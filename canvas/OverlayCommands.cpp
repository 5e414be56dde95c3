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

// Sizes a picture's arithmetic in ints cannot hold (NaN included), and that
// the painter's rasteriser does not take as they are.
bool beyond(double v)
{
    return !(std::abs(v) < double(1 << 24));
}

// What of the painter's own coordinates can reach its device, a little more.
QRectF reachable_area(const QPainter *painter)
{
    const QPaintDevice *device = painter->device();
    QRectF area = painter->worldTransform().inverted().mapRect(QRectF(0, 0, device->width(), device->height()));
    if (painter->hasClipping())
        area &= painter->clipBoundingRect();
    return area.adjusted(-2, -2, 2, 2);
}

// A pen covers every point within half its width of the shape (a bevel
// cuts a corner's point at a third of the width). One wider than four times
// the span of the shape and of what can be seen covers all that can be seen.
bool covers_all(const QPen &pen, const QPainterPath &shape, const QRectF &reachable)
{
    const QRectF span = shape.boundingRect().united(reachable);
    return !(pen.widthF() < 4 * std::hypot(span.width(), span.height()) + 4);
}

} // namespace

namespace OverlayCommands {

namespace {

int read_int(QStringView value)
{
    // Plain digits, the usual case, read directly; anything else as Qt reads it.
    const qsizetype size = value.size();
    qsizetype i = size > 0 && (value[0] == QLatin1Char('-') || value[0] == QLatin1Char('+')) ? 1 : 0;
    if (size > i && size - i <= 9) {
        int n = 0;
        qsizetype j = i;
        for (; j < size; ++j) {
            const char16_t ch = value[j].unicode();
            if (ch < u'0' || ch > u'9')
                break;
            n = n * 10 + int(ch - u'0');
        }
        if (j == size)
            return value[0] == QLatin1Char('-') ? -n : n;
    }
    bool ok = false;
    const int v = value.toInt(&ok, 10);
    return ok ? v : 0;
}

// A width that is no number, or below zero (which the painter does not
// take), draws as the thinnest line.
float pen_width(float width)
{
    return std::isnan(width) || width < 0 ? 0.0f : width;
}

float read_float(QStringView value)
{
    for (const QChar ch : value)
        if (ch < QLatin1Char('0') || ch > QLatin1Char('9'))
            return value.toFloat();
    return value.isEmpty() || value.size() > 9 ? value.toFloat() : float(read_int(value));
}

// Headers repeat their few colours in every command and every frame.
QColor read_colour(QStringView value)
{
    static thread_local QString last_text;
    static thread_local QColor last_colour;
    if (value != last_text) {
        last_text = value.toString();
        last_colour = QColor::fromString(value);
    }
    return last_colour;
}

bool parse_view(QStringView type, QStringView parameters, OverlayCommand *command)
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
    const bool corners = c.kind == OverlayCommand::Line || c.kind == OverlayCommand::FilledRect
        || c.kind == OverlayCommand::Rect;
    qsizetype from = 0;
    for (;;) {
        qsizetype end = parameters.indexOf(QLatin1Char(';'), from);
        if (end < 0)
            end = parameters.size();
        const QStringView item = parameters.sliced(from, end - from);
        // One item without "=" spoils the whole command; after a second "="
        // the rest of the item is not part of the value.
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        if (eq < 0)
            return false;
        const QStringView key = item.first(eq);
        QStringView value = item.sliced(eq + 1);
        const qsizetype second = value.indexOf(QLatin1Char('='));
        if (second >= 0)
            value = value.first(second);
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
            c.border_size = pen_width(read_float(value));
        else if ((c.kind == OverlayCommand::Text || c.kind == OverlayCommand::FilledRect)
                 && key == QLatin1String("color"))
            c.color = read_colour(value);
        else if (c.kind == OverlayCommand::FilledRect && key == QLatin1String("alpha"))
            c.alpha = read_int(value);
        else if (c.kind == OverlayCommand::Text && key == QLatin1String("value"))
            c.value = value.toString();
        else if (c.kind == OverlayCommand::Text && key == QLatin1String("font-size"))
            c.font_size = read_int(value);
        if (end == parameters.size())
            break;
        from = end + 1;
    }
    *command = c;
    return true;
}

// One part "TYPE{parameters}" (the closing brace may be missing).
void parse_part(QStringView part, QList<OverlayCommand> *commands)
{
    const qsizetype open = part.indexOf(QLatin1Char('{'));
    if (open < 0)
        return;
    const qsizetype close = part.indexOf(QLatin1Char('}'), open + 1);
    const QStringView type = part.first(open);
    const QStringView parameters = close < 0 ? part.sliced(open + 1) : part.sliced(open + 1, close - open - 1);
    OverlayCommand command;
    if (parse_view(type, parameters, &command))
        commands->append(command);
}

} // namespace

bool parse_command(const QString &type, const QString &parameters, OverlayCommand *command)
{
    return parse_view(type, parameters, command);
}

// Read in place, without splitting into lists: a header that follows moving
// objects is new at every frame.
QList<OverlayCommand> parse(const QString &header)
{
    QStringView text = header;
    if (text.size() >= 2 && text.startsWith(QLatin1Char(' ')))
        text = text.sliced(1);
    QList<OverlayCommand> commands;
    const qsizetype separators = text.count(QLatin1Char(':'));
    if (separators == 0) {
        if (text.size() >= 2)
            parse_part(text, &commands);
        return commands;
    }
    commands.reserve(separators + 1);
    qsizetype from = 0;
    for (;;) {
        qsizetype end = text.indexOf(QLatin1Char(':'), from);
        if (end < 0)
            end = text.size();
        parse_part(text.sliced(from, end - from), &commands);
        if (end == text.size())
            break;
        from = end + 1;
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
    m_seen = false;
    m_layer = QImage();
    m_layerParts.clear();
    // Pens, fonts and outlines are made when a paint needs them.
    m_prepared.clear();
    m_placed = false;
}

void OverlayScene::ensure_placed(const OverlayMapping &m, int qx, int qy)
{
    if (m_prepared.size() != size_t(m_commands.size()))
        prepare();
    if (!m_placed || !same_mapping(m, m_placedFor))
        place(m, qx, qy);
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
        // so it is drawn as a line at every paint instead; a pen wider than
        // any device is stroked at each paint within what can be seen.
        if (p.pen.widthF() > 0 && !beyond(p.pen.widthF())) {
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
    const bool moved = !m_seen || !same_mapping(m, m_seenFor);
    m_seen = true;
    m_seenFor = m;
    QPaintDevice *device = painter->device();
    const QSize size = device ? QSize(device->width(), device->height()) : QSize();
    const qreal ratio = device ? device->devicePixelRatioF() : 1.0;
    const QTransform world = painter->worldTransform();
    const bool same_view = !moved && size == m_layerSize && ratio == m_layerRatio && world == m_layerWorld;
    m_layerSize = size;
    m_layerRatio = ratio;
    m_layerWorld = world;
    // Where the view allows, every command is laid from a picture of it,
    // kept from earlier frames: objects followed from frame to frame keep
    // their shape and move, and a header that changes at every frame costs
    // little more than one painted again.
    if (sprites_usable(m, painter)) {
        m_layer = QImage();
        m_layerParts.clear();
        paint_sprites(painter, m, qx, qy);
        return true;
    }
    if (!same_view || size.isEmpty()) {
        // A header or view seen for the first time is painted at once: a
        // header that changes at every frame never pays for a layer.
        m_layer = QImage();
        m_layerParts.clear();
        ensure_placed(m, qx, qy);
        paint_commands(painter, m);
        return true;
    }
    ensure_placed(m, qx, qy);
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

bool OverlayScene::sprites_usable(const OverlayMapping &m, QPainter *painter) const
{
    // Whole-pixel moves only: under the digital zoom, a scaled painter or a
    // high-density screen the commands land between pixels.
    if (!m_cacheEnabled || m.zoomed || !painter->device() || painter->device()->devicePixelRatioF() != 1.0)
        return false;
    const QTransform world = painter->worldTransform();
    return world.type() <= QTransform::TxTranslate && world.dx() == std::floor(world.dx())
        && world.dy() == std::floor(world.dy());
}

qint64 OverlayScene::entry_bytes(const SpriteKey &key)
{
    // The hash's node, key and text, roughly: a bounded count of bytes even
    // for entries without a picture.
    return qint64(sizeof(SpriteKey) + sizeof(Sprite) + 32) + qint64(key.text.size()) * 2;
}

bool OverlayScene::make_room(qint64 bytes)
{
    // The pictures used longest ago go first; none used in this paint.
    while (m_spriteBytes + bytes > kCacheBytes) {
        auto oldest = m_sprites.end();
        for (auto it = m_sprites.begin(); it != m_sprites.end(); ++it)
            if (it->used < m_generation && (oldest == m_sprites.end() || it->used < oldest->used))
                oldest = it;
        if (oldest == m_sprites.end())
            return false;
        m_spriteBytes -= oldest->bytes;
        m_sprites.erase(oldest);
    }
    return true;
}

void OverlayScene::paint_one(QPainter *painter, qsizetype i)
{
    const OverlayCommand &c = m_commands.at(i);
    Prepared &p = m_prepared[size_t(i)];
    if (c.kind == OverlayCommand::Text) {
        painter->setPen(p.pen);
        painter->setFont(p.font);
        // The point given is the baseline's start, as for drawText; a
        // laid-out text is placed by its top-left corner.
        const qreal ascent = QFontMetricsF(painter->font()).ascent();
        painter->drawStaticText(QPointF(p.at.x(), p.at.y() - ascent), p.text);
        return;
    }
    if (!p.shape.isEmpty() && p.pen.widthF() > 0 && beyond(p.pen.widthF())) {
        // The outline of a pen that wide lies far past any device, where the
        // rasteriser loses it (a curve's outline then covers nothing): what
        // it covers is worked out within what can be seen.
        const QRectF reachable = reachable_area(painter);
        if (covers_all(p.pen, p.shape, reachable))
            painter->fillRect(reachable, p.outline_brush);
        else
            painter->fillPath(QPainterPathStroker(p.pen).createStroke(p.shape), p.outline_brush);
    } else if (!p.outline.isEmpty()) {
        painter->fillPath(p.outline, p.outline_brush);
    } else if (!p.shape.isEmpty()) {
        painter->setPen(p.pen);
        painter->drawPath(p.shape);
    }
    if (c.kind == OverlayCommand::FilledRect)
        painter->fillRect(p.box, p.fill);
}

void OverlayScene::paint_sprites(QPainter *painter, const OverlayMapping &m, int qx, int qy)
{
    ++m_generation;
    // Texts are sized for the device's resolution: another one needs new pictures.
    QPaintDevice *device = painter->device();
    if (device->logicalDpiX() != m_spriteDpiX || device->logicalDpiY() != m_spriteDpiY) {
        m_sprites.clear();
        m_spriteBytes = 0;
        m_spriteDpiX = device->logicalDpiX();
        m_spriteDpiY = device->logicalDpiY();
    }
    // What of the painter's coordinates reaches the device.
    const QTransform world = painter->worldTransform();
    QRect visible = QRect(0, 0, device->width(), device->height()).translated(-int(world.dx()), -int(world.dy()));
    if (painter->hasClipping())
        visible &= painter->clipBoundingRect().toAlignedRect();
    const auto mx = [&](double v) { return int(std::trunc(v / qx)); };
    const auto my = [&](double v) { return int(std::trunc(v / qy)); };
    bool placed = false;
    painter->save();
    painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setBrush(Qt::NoBrush);
    for (qsizetype i = 0; i < m_commands.size(); ++i) {
        const OverlayCommand &c = m_commands.at(i);
        SpriteKey key;
        key.kind = int(c.kind);
        key.border = c.border_color.rgba();
        key.border_valid = c.border_color.isValid();
        key.border_size = c.border_size;
        QPoint anchor;
        bool huge = false;
        switch (c.kind) {
        case OverlayCommand::Line: {
            const int x1 = mx(limit_coordinate(c.x1, m.display_width));
            const int x2 = mx(limit_coordinate(c.x2, m.display_width));
            const int y1 = my(limit_coordinate(c.y1, m.display_height));
            const int y2 = my(limit_coordinate(c.y2, m.display_height));
            anchor = QPoint(x1, y1);
            // Ends far apart overflow an int's difference: drawn directly.
            huge = beyond(double(x2) - x1) || beyond(double(y2) - y1);
            key.a = huge ? 0 : x2 - x1;
            key.b = huge ? 0 : y2 - y1;
            break;
        }
        case OverlayCommand::Rect:
        case OverlayCommand::FilledRect: {
            huge = beyond(double(c.x1) / qx) || beyond(double(c.y1) / qy)
                || beyond(double(c.x2) / qx - double(c.x1) / qx) || beyond(double(c.y2) / qy - double(c.y1) / qy);
            if (huge)
                break;
            const QRect box(int(std::trunc(double(c.x1) / qx)), int(std::trunc(double(c.y1) / qy)),
                            int(std::trunc(double(c.x2) / qx - double(c.x1) / qx)),
                            int(std::trunc(double(c.y2) / qy - double(c.y1) / qy)));
            anchor = box.topLeft();
            key.a = box.width();
            key.b = box.height();
            if (c.kind == OverlayCommand::FilledRect) {
                QColor fill = c.color;
                fill.setAlpha(qBound(0, c.alpha, 255));
                key.fill = fill.rgba();
                key.fill_valid = fill.isValid();
            }
            break;
        }
        case OverlayCommand::Circle: {
            huge = beyond(double(c.x) / qx - (double(c.w) / qx) / 2) || beyond(double(c.y) / qy - (double(c.h) / qy) / 2)
                || beyond(double(c.w) / qx) || beyond(double(c.h) / qy);
            if (huge)
                break;
            const QRect r(int(std::trunc(double(c.x) / qx - (double(c.w) / qx) / 2)),
                          int(std::trunc(double(c.y) / qy - (double(c.h) / qy) / 2)), int(std::trunc(double(c.w) / qx)),
                          int(std::trunc(double(c.h) / qy)));
            anchor = r.topLeft();
            key.a = r.width();
            key.b = r.height();
            break;
        }
        case OverlayCommand::Text:
            anchor = QPoint(mx(c.x), my(c.y));
            key.fill = c.color.rgba();
            key.fill_valid = c.color.isValid();
            key.font_size = c.font_size;
            key.text = c.value;
            key.border = 0;
            key.border_valid = false;
            key.border_size = 0;
            break;
        }
        // A pen wider than a picture's arithmetic holds makes bounds that
        // overflow an int whatever the shape's own size.
        if (c.kind != OverlayCommand::Text && beyond(double(c.border_size)))
            huge = true;
        const auto direct = [&] {
            if (!placed) {
                ensure_placed(m, qx, qy);
                placed = true;
            }
            paint_one(painter, i);
        };
        if (huge) {
            direct();
            continue;
        }
        auto it = m_sprites.find(key);
        if (it == m_sprites.end()) {
            // Met for the first time: drawn directly, and remembered so that
            // a second meeting makes its picture.
            const qint64 bytes = entry_bytes(key);
            if (make_room(bytes)) {
                Sprite mark;
                mark.used = m_generation;
                mark.bytes = bytes;
                m_sprites.insert(key, mark);
                m_spriteBytes += bytes;
            }
            direct();
            continue;
        }
        it->used = m_generation;
        if (!it->bounds_known) {
            it->bounds = sprite_drawing(key, c).bounds;
            it->bounds_known = true;
        }
        const QRect needed = it->bounds & visible.translated(-anchor);
        if (needed.isEmpty())
            continue; // nothing of it reaches the device
        if (it->image.isNull() || !it->area.contains(needed)) {
            // A picture of only what is visible here, when it is small enough.
            const qint64 picture = qint64(needed.width()) * needed.height() * 4;
            const qint64 old = it->image.sizeInBytes();
            if (picture > kPictureBytes) {
                direct();
                continue;
            }
            // Room is made without the entry's own picture, let go first.
            it->image = QImage();
            it->area = QRect();
            it->bytes -= old;
            m_spriteBytes -= old;
            if (!make_room(picture)) {
                direct();
                continue;
            }
            it = m_sprites.find(key); // other entries may have gone
            it->image = make_picture(key, c, needed);
            it->area = needed;
            it->bytes += it->image.sizeInBytes();
            m_spriteBytes += it->image.sizeInBytes();
        }
        painter->drawImage(anchor + it->area.topLeft(), it->image);
    }
    painter->restore();
    // Entries of commands gone from the last two frames are let go, when
    // they are many or hold much.
    if (m_sprites.size() > 2 * m_commands.size() + 64 || m_spriteBytes > kCacheBytes / 4) {
        for (auto it = m_sprites.begin(); it != m_sprites.end();) {
            if (it->used + 1 < m_generation) {
                m_spriteBytes -= it->bytes;
                it = m_sprites.erase(it);
            } else {
                ++it;
            }
        }
    }
}

OverlayScene::SpriteDrawing OverlayScene::sprite_drawing(const SpriteKey &key, const OverlayCommand &c) const
{
    SpriteDrawing d;
    d.pen = c.kind == OverlayCommand::Text
        ? QPen(c.color)
        : QPen(QBrush(c.border_color), c.border_size, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin);
    QRectF bounds;
    switch (c.kind) {
    case OverlayCommand::Line:
        d.shape.moveTo(0, 0);
        d.shape.lineTo(key.a, key.b);
        break;
    case OverlayCommand::Rect:
    case OverlayCommand::FilledRect:
    case OverlayCommand::Circle: {
        const QRectF box(0, 0, key.a, key.b);
        if (c.kind == OverlayCommand::Circle)
            d.shape.addEllipse(box);
        else
            d.shape.addRect(box);
        break;
    }
    case OverlayCommand::Text: {
        d.font = QFont(QStringLiteral("Arial"));
        if (c.font_size > 0)
            d.font.setPointSize(c.font_size);
        d.text.setText(c.value);
        d.text.setTextFormat(Qt::PlainText);
        const QFontMetricsF metrics(d.font);
        d.ascent = metrics.ascent();
        bounds = metrics.boundingRect(c.value)
                     .united(QRectF(0, -d.ascent, metrics.horizontalAdvance(c.value), metrics.height()))
                     .adjusted(-2, -2, 2, 2);
        break;
    }
    }
    if (c.kind != OverlayCommand::Text) {
        if (d.pen.widthF() > 0)
            d.outline = QPainterPathStroker(d.pen).createStroke(d.shape);
        // The stroke's outline holds the pen already; a pixel more for the
        // antialiased edge. A hairline is a pixel wide whatever the pen.
        const qreal margin = d.outline.isEmpty() ? 2 : 1;
        bounds = (d.outline.isEmpty() ? d.shape.boundingRect() : d.outline.boundingRect())
                     .adjusted(-margin, -margin, margin, margin);
        if (c.kind == OverlayCommand::FilledRect)
            bounds = bounds.united(QRectF(0, 0, key.a, key.b).normalized().adjusted(-1, -1, 1, 1));
    }
    d.bounds = bounds.toAlignedRect();
    return d;
}

QImage OverlayScene::make_picture(const SpriteKey &key, const OverlayCommand &c, const QRect &area) const
{
    const SpriteDrawing d = sprite_drawing(key, c);
    QImage image(area.size(), QImage::Format_ARGB32_Premultiplied);
    image.setDotsPerMeterX(qRound(m_spriteDpiX / 0.0254));
    image.setDotsPerMeterY(qRound(m_spriteDpiY / 0.0254));
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.translate(-area.left(), -area.top());
    p.setRenderHint(QPainter::Antialiasing, true);
    if (c.kind == OverlayCommand::Text) {
        p.setPen(d.pen);
        p.setFont(d.font);
        p.drawStaticText(QPointF(0, -d.ascent), d.text);
        return image;
    }
    if (!d.outline.isEmpty()) {
        p.fillPath(d.outline, d.pen.brush());
    } else if (!d.shape.isEmpty()) {
        p.setPen(d.pen);
        p.drawPath(d.shape);
    }
    if (c.kind == OverlayCommand::FilledRect) {
        QColor fill = c.color;
        fill.setAlpha(qBound(0, c.alpha, 255));
        p.fillRect(QRect(0, 0, key.a, key.b), fill);
    }
    return image;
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
    for (qsizetype i = 0; i < m_commands.size(); ++i)
        paint_one(painter, i);
    painter->restore();
}
