// What is painted over the picture: the information line, the frame's drawing
// commands, the camera-control gesture, the zones, and the fisheye view.
#include "canvas/Canvas.h"

#include "app/Log.h"
#include "canvas/KWEllipse.h"
#include "canvas/KWGraphicsItem.h"
#include "canvas/KWPolygon.h"
#include "canvas/KWRect.h"
#include "canvas/Shapes_Overlay.h"
#include "canvas/OverlayCommands.h"
#include "live/KWScaler.h"
#include "live/KWStreamParser.h"
#include "live/new_display_thread.h"
#include "ptz/NativePTZInterface.h"

#include <QFontMetrics>
#include <QMutexLocker>
#include <QPainter>

extern "C" {
#include <libavutil/frame.h>
}

#include <cmath>

// ---- information line ------------------------------------------------------------------

void Canvas::draw_info_line(QPainter *painter)
{
    // Three states share this one line, tested in order: buffering, then no status text yet, then
    // the time with the optional rate. The first two return early, so the rate is only drawn
    // beside a time. Every offset below is derived from this font's height.
    QFont font = painter->font();
    font.setPointSize(text_overlay_size);
    painter->setFont(font);
    painter->setPen(Qt::white);
    const int h = QFontMetrics(font).height();
    const int px = picture_rect[0];
    const int py = picture_rect[1];
    const int pw = picture_rect[2];
    const int W = width();
    const QColor band(0, 0, 0, 60);
    // The band is half a line taller than the text, and the text starts a quarter line down, which
    // centres it. With h = 16 the band covers 24 pixels and the text runs from 4 to 20.
    const int band_h = int(1.5 * h);
    const QRect line(px + 2, py + h / 4, W, h);
    if (!status_text.isEmpty())
        painter->fillRect(QRect(px, py, pw, band_h), band);
    if (videobuffer >= 1 && buffering_active && !only_object_frames) {
        painter->fillRect(QRect(px, py, W, band_h), band);
        painter->drawText(line, QStringLiteral("Buffering %1 % ...").arg(buffering_percent));
        return;
    }
    if (status_text.isEmpty()) {
        painter->fillRect(QRect(px, py, W, band_h), band);
        // Once on entering the state: a canvas waiting for its first picture
        // paints many times a second.
        if (!loading_logged) {
            note(QStringLiteral("draw overlay :: Loading ..."));
            loading_logged = true;
        }
        painter->drawText(line, QStringLiteral("Loading ..."));
        return;
    }
    // Arms the log line again, so the next time the status text becomes empty it is noted once
    // more.
    loading_logged = false;
    const QString shown = shown_status_text();
    painter->drawText(line, shown);
    if (videoinfos) {
        const QFontMetrics metrics(font);
        const QString info = QStringLiteral("FPS ") + QString::number(shown_fps, 'f', 2) + QStringLiteral(" - ")
            + QStringLiteral("%1/s").arg(format_bitrate(network_speed.toDouble()));
        const int a = metrics.horizontalAdvance(info);
        // Ends at the picture's right edge, after the time; where the window
        // is too narrow for both on one line the rate goes on a second line
        // under the time rather than over it.
        const int time_end = line.left() + metrics.horizontalAdvance(shown);
        const int gap = metrics.horizontalAdvance(QLatin1Char(' '));
        // W - a - px mirrors the picture's left margin, so it meets the right edge of a centred
        // picture. With W = 800, px = 100 and a = 150 the rate spans 550 to 700; it stays on this
        // line if the time ends at least one space before 550.
        if (W - a - px >= time_end + gap) {
            painter->drawText(QRect(W - a - px, py + h / 4, W, h), info);
        } else {
            painter->fillRect(QRect(px, py + band_h, pw, h), band);
            painter->drawText(QRect(line.left(), py + h / 4 + h, W, h), info);
        }
    }
}

// Returns a reference to a member, not a copy; what it refers to changes with the next status
// text, so a caller that keeps the value must copy it.
const QString &Canvas::shown_status_text()
{
    if (player_mode)
        return status_text;
    // Both cache strings start empty, so an empty status text gives an empty result without a
    // conversion.
    if (shown_for_status != status_text) {
        shown_for_status = status_text;
        shown_status = KWStreamParser::shown_time(status_text);
    }
    return shown_status;
}

// ---- drawing commands ----------------------------------------------------------------

void Canvas::draw_overlay_commands(QPainter *painter)
{
    // Parsed, with its pens and texts, only when the frame's header changes.
    overlay_scene.set_text(frame_drawoverlay);
    if (overlay_scene.commands().isEmpty())
        return;
    // The commands paint with this paint's painter only, never a stored one.
    overlay_painter = painter;
    // Filled again at each paint, because the zoom and display size can change while the parsed
    // commands stay the same.
    OverlayMapping m;
    m.frame_width = frame_width;
    m.frame_height = frame_height;
    m.display_width = display_width;
    m.display_height = display_height;
    m.zoomed = digital_zoom_active;
    m.zoom_level = zoom_level;
    m.zoom_x = zoom_origin_x;
    m.zoom_y = zoom_origin_y;
    overlay_scene.paint(overlay_painter, m);
    overlay_painter = nullptr;
}

// ---- camera-control gesture --------------------------------------------------------------

void Canvas::draw_ptz_gesture(QPainter *painter)
{
    painter->setRenderHint(QPainter::Antialiasing, true);
    if (hold_drawing) {
        painter->setPen(QPen(QBrush(QColor(255, 0, 0, 150)), 2, Qt::DashDotLine, Qt::RoundCap, Qt::BevelJoin));
        const bool direct = is_direct_ptz_usable();
        // Inside the centre circle the direct driver's hold gets no arrow; without that driver the
        // arrow is drawn from any hold point but the centre itself.
        if (direct && centre_circle.contains(hold_point))
            return;
        draw_hold_arrow(painter, hold_point.x(), hold_point.y(), width() / 2, height() / 2, direct);
        return;
    }
    painter->setPen(QPen(QBrush(Qt::green), 3, Qt::DashDotLine, Qt::RoundCap, Qt::BevelJoin));
    painter->drawRect(ptz_area_rect);
}

// Draws a line between the pointer (x, y) and the centre (cx, cy), with the arrow head's tip on
// the pointer, so it points away from the centre. The caller's pen is used for the outlines.
void Canvas::draw_hold_arrow(QPainter *painter, int x, int y, int cx, int cy, bool direct)
{
    const QPointF S(x, y);
    QPointF E(cx, cy);
    const double length = std::hypot(E.x() - S.x(), E.y() - S.y());
    // A pointer exactly on the centre has no direction, and the division below would be by zero.
    if (length <= 0)
        return;
    // The arrow's own constants, rounded as the operators have always seen it.
    double a = std::acos((E.x() - S.x()) / length);
    // acos only gives angles from 0 to half a turn. Screen y grows downwards, so a centre level
    // with or below the pointer takes the other half of the turn.
    if (E.y() - S.y() >= 0)
        a = 6.28 - a;
    const double third = 1.0466666666666666;
    // The head is a triangle with 12-pixel sides, opening about 30 degrees to either side of the
    // line. For a = 0 the two corners lie near (+10.4, +6) and (+10.4, -6) from the tip.
    const QPointF p1 = S + 12.0 * QPointF(std::sin(a + third), std::cos(a + third));
    const QPointF p2 = S + 12.0 * QPointF(std::sin(a + 3.14 - third), std::cos(a + 3.14 - third));
    // Adding a quarter turn makes this vector point from the pointer to the centre, so the line
    // stops 21 pixels short of it. From (100, 200) to (300, 200) it ends near (279, 200).
    if (direct)
        E -= 21.0 * QPointF(std::sin(a + 1.57), std::cos(a + 1.57));
    painter->drawLine(S, E);
    QPolygonF head;
    head << S << p1 << p2;
    painter->drawPolygon(head, Qt::WindingFill);
    QPainterPath path;
    path.addPolygon(head);
    painter->fillPath(path, QBrush(QColor(255, 0, 0, 150)));
}

// ---- zones -----------------------------------------------------------------------------

void Canvas::clear_shape_items()
{
    // The canvas owns both lists. Resetting the flag makes the next draw_shapes build them again
    // from shapes_text.
    qDeleteAll(shape_items);
    shape_items.clear();
    qDeleteAll(shapes);
    shapes.clear();
    shape_items_built = false;
    shape_items_rect = QRect();
}

void Canvas::draw_shapes(QPainter *painter)
{
    QRect R;
    if (last_image_size.width() > 0 && last_image_size.height() > 0)
        R = picture_rect_for(last_image_size);
    else if (codec_width >= 1 && codec_height >= 1)
        R = picture_rect_for(QSize(codec_width, codec_height));
    else
        R = rect();
    // The zones are stored in widget coordinates for one rectangle, so a moved or resized picture
    // needs them built anew.
    if (shape_items_built && R != shape_items_rect)
        clear_shape_items();
    painter->save();
    painter->setClipRect(R);
    if (!shape_items_built) {
        clear_shape_items();
        // Runs once per build, even if no zone results, so a changed shapes_text shows only after
        // clear_shape_items or a change of rectangle.
        shapes = Shapes_Overlay().build_shapes(shapes_text, R.left(), R.top(), R.width(), R.height());
        for (Shape *shape : std::as_const(shapes)) {
            const QString type = shape->type_name();
            QGraphicsItem *item = nullptr;
            if (type == QLatin1String("polygon"))
                item = new KWGraphicsPolygonItem(static_cast<KWPolygon *>(shape)->polygon(), shape->camera_id());
            else if (type == QLatin1String("rect"))
                item = new KWGraphicsRectItem(static_cast<KWRect *>(shape)->rect(), shape->camera_id());
            else if (type == QLatin1String("ellipse"))
                item = new KWGraphicsEllipseItem(QRectF(static_cast<KWEllipse *>(shape)->bounds()), shape->camera_id());
            // A zone of another type stays in shapes without an item and is not drawn either;
            // indexes of the two lists agree only while every type is one of these three.
            if (item)
                shape_items.append(item);
        }
        shape_items_rect = R;
        shape_items_built = true;
    }
    painter->setPen(QPen(QColor(67, 155, 214, 200), 3, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter->setBrush(Qt::NoBrush);
    for (Shape *shape : std::as_const(shapes)) {
        const QString type = shape->type_name();
        if (type == QLatin1String("polygon"))
            painter->drawPolygon(static_cast<KWPolygon *>(shape)->polygon(), Qt::WindingFill);
        else if (type == QLatin1String("rect"))
            painter->drawRect(static_cast<KWRect *>(shape)->rect());
        else if (type == QLatin1String("ellipse"))
            painter->drawEllipse(static_cast<KWEllipse *>(shape)->bounds());
    }
    // Painted last, over the outlines but still inside the clip; an empty path paints nothing.
    painter->fillPath(shape_highlight, QBrush(QColor(65, 105, 225, 110)));
    painter->restore();
}

// ---- fisheye view ------------------------------------------------------------------------

void Canvas::setup_scaler_dewrap(int width, int height)
{
    QMutexLocker lock(&frame_lock);
    fisheye.setup(width, height);
    // Makes the comparison in render_unwrap fail, so the view is computed again for the new size
    // even if the user's values have not moved.
    applied_start = applied_fov = applied_translate = -1.0f;
}

// Unwraps the source picture the display thread kept for this frame. The
// source is converted to BGRA at its own size; reads stay inside the picture
// as converted, whatever size the decoder announced.
void Canvas::render_unwrap()
{
    if (dewarp_start != applied_start || dewarp_fov != applied_fov || dewarp_translate != applied_translate) {
        // The argument order is start, translate, fov, unlike the order of the comparison above.
        unwrap_view = fisheye.compute_unwrap_view(dewarp_start, dewarp_translate, dewarp_fov);
        applied_start = dewarp_start;
        applied_fov = dewarp_fov;
        applied_translate = dewarp_translate;
    }
    if (!display_thread)
        return;
    AVFrame *source = av_frame_alloc();
    if (!source)
        return;
    if (display_thread->copy_last_frame(source) >= 0 && source->data[0] && source->width > 0 && source->height > 0) {
        if (!dewarp_scaler) {
            dewarp_scaler = std::make_unique<KWScaler>();
            dewarp_scaler->set_name(plugin_id);
            dewarp_scaler->set_video_quality(16);
        }
        // Input and output sizes are equal, so only the pixel format changes. The scaler is set up
        // again only when the source's size or format differs from the last one.
        if (!dewarp_scaler->is_ready() || dewarp_scaler->src_width() != source->width
            || dewarp_scaler->src_height() != source->height || dewarp_scaler->src_format() != source->format)
            dewarp_scaler->setup_scaler(source->width, source->height, source->width, source->height, false,
                                        AVPixelFormat(source->format), AV_PIX_FMT_BGRA);
        const AVFrame *bgra = dewarp_scaler->scale_frame(source);
        if (bgra && bgra->data[0]) {
            // Taken after the conversion, so frame_lock is held only while the fisheye object is
            // used, the same one setup_scaler_dewrap changes under this lock.
            QMutexLocker lock(&frame_lock);
            fisheye.unwrap_frame(bgra->data[0], bgra->linesize[0], bgra->width, bgra->height, unwrap_view);
        }
    }
    // Reached whether or not the copy or the conversion succeeded; it drops the frame's references
    // along with the frame.
    av_frame_free(&source);
}
