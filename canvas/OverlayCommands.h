#pragma once

#include <QColor>
#include <QHash>
#include <QFont>
#include <QImage>
#include <QList>
#include <QPainterPath>
#include <QPen>
#include <QStaticText>
#include <QString>
#include <QTransform>

#include <vector>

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

// The commands of one header made ready to paint: parsed once per header,
// then painted at every repaint of the frames that carry it. A header may
// follow moving objects and change at every frame: each command is then laid
// from a small picture of it kept from earlier frames, at its new place.
// Under the digital zoom, where commands land between pixels, they are drawn
// with their pens, and an unchanged header is kept as one layer.
class OverlayScene
{
public:
    // Takes a frame's header text; parses it again only when it changed.
    void set_text(const QString &text);
    const QList<OverlayCommand> &commands() const { return m_commands; }

    // Paints on the paint's own painter. Returns false, painting nothing,
    // when there is nothing to paint or the mapping gives no usable scale.
    bool paint(QPainter *painter, const OverlayMapping &mapping);

    // What the pictures of commands kept from earlier frames hold, in bytes;
    // never more than kCacheBytes.
    qint64 cache_bytes() const { return m_spriteBytes; }
    static constexpr qint64 kCacheBytes = 16 * 1024 * 1024;
    // A command whose visible part would take more is always drawn directly.
    static constexpr qint64 kPictureBytes = 2 * 1024 * 1024;
    // Without the pictures every command is drawn directly, at every paint.
    void set_cache_enabled(bool enabled) { m_cacheEnabled = enabled; }

private:
    // One command painted alone, for commands met again at another place:
    // objects followed from frame to frame keep their shape and move. The
    // picture is laid at the command's anchor, a whole pixel, so it is the
    // very picture the command would paint there. A command met for the
    // first time is drawn directly: boxes that change size or text at every
    // frame would otherwise pay for a picture never used again.
    struct SpriteKey
    {
        int kind = 0;
        int a = 0, b = 0; // extent from the anchor (pixels)
        QRgb border = 0, fill = 0;
        bool border_valid = false, fill_valid = false;
        float border_size = 0.0f;
        int font_size = 0;
        QString text;
        bool operator==(const SpriteKey &o) const
        {
            return kind == o.kind && a == o.a && b == o.b && border == o.border && fill == o.fill
                && border_valid == o.border_valid && fill_valid == o.fill_valid && border_size == o.border_size
                && font_size == o.font_size && text == o.text;
        }
        friend size_t qHash(const SpriteKey &k, size_t seed = 0)
        {
            return qHashMulti(seed, k.kind, k.a, k.b, k.border, k.fill, k.font_size, k.text);
        }
    };
    struct Sprite
    {
        QImage image;  // only the part of the command that was visible
        QRect area;    // what the picture holds, from the anchor
        QRect bounds;  // all the command covers, from the anchor
        bool bounds_known = false;
        quint64 used = 0;
        qint64 bytes = 0; // what the entry holds, picture included
    };
    // The command drawn with its anchor at (0, 0), as paint_commands draws it.
    struct SpriteDrawing
    {
        QPen pen;
        QPainterPath shape;
        QPainterPath outline;
        QFont font;
        QStaticText text;
        qreal ascent = 0;
        QRect bounds;
    };
    bool sprites_usable(const OverlayMapping &mapping, QPainter *painter) const;
    void paint_sprites(QPainter *painter, const OverlayMapping &mapping, int qx, int qy);
    SpriteDrawing sprite_drawing(const SpriteKey &key, const OverlayCommand &command) const;
    QImage make_picture(const SpriteKey &key, const OverlayCommand &command, const QRect &area) const;
    bool make_room(qint64 bytes);
    void paint_one(QPainter *painter, qsizetype index);
    static qint64 entry_bytes(const SpriteKey &key);
    bool m_cacheEnabled = true;
    qint64 m_spriteBytes = 0;
    int m_spriteDpiX = 0;
    int m_spriteDpiY = 0;
    void ensure_placed(const OverlayMapping &mapping, int qx, int qy);

    struct Prepared
    {
        QPen pen;
        QBrush outline_brush;
        QColor fill;
        QFont font;
        QStaticText text;
        // Placed for the last mapping: where the text starts, the rectangle
        // to fill, and the pen's outline (or, for a hairline or a pen wider
        // than any device, the shape: see paint_one).
        QPoint at;
        QRect box;
        QPainterPath outline;
        QPainterPath shape;
    };
    void prepare();
    void place(const OverlayMapping &mapping, int qx, int qy);
    void paint_commands(QPainter *painter, const OverlayMapping &mapping);
    void find_layer_parts();
    static bool same_mapping(const OverlayMapping &a, const OverlayMapping &b);

    QString m_text;
    bool m_parsed = false;
    bool m_seen = false; // painted once for m_seenFor
    OverlayMapping m_seenFor;
    QHash<SpriteKey, Sprite> m_sprites;
    quint64 m_generation = 0;
    bool m_placed = false;
    OverlayMapping m_placedFor;
    // The commands painted once more for an unchanged header and view.
    QImage m_layer;
    QList<QRect> m_layerParts; // runs of rows holding something, device pixels
    QSize m_layerSize;
    qreal m_layerRatio = 1.0;
    QTransform m_layerWorld;
    QList<OverlayCommand> m_commands;
    std::vector<Prepared> m_prepared;
};

namespace OverlayCommands {

// Commands of a header text in order; malformed ones are left out.
QList<OverlayCommand> parse(const QString &text);

// One command from its type and parameter texts; false when it draws nothing.
bool parse_command(const QString &type, const QString &parameters, OverlayCommand *command);

} // namespace OverlayCommands
