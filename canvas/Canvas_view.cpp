// The pointer and the keyboard on a canvas: which gesture belongs to camera
// control, the digital zoom, the zoom windows, the fisheye view, the zones or
// full screen, and the view operations themselves.
#include "canvas/Canvas.h"

#include "app/Log.h"
#include "canvas/KWGraphicsItem.h"
#include "canvas/WindowStacking.h"
#include "live/new_display_thread.h"

#include <QCursor>
#include <QDateTime>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QMutexLocker>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWheelEvent>

#include <cmath>

namespace {

// Counted from the last double click that was let through: an ignored one does not restart the
// timer, so a run of quick double clicks cannot push the window further out.
constexpr int kDoubleClickDebounceMs = 500;

QString geometry_text(const QRect &r)
{
    return QStringLiteral("%1x%2 - %3x%4").arg(r.left()).arg(r.top()).arg(r.width()).arg(r.height());
}

// Rounds to the closest pixel, where a plain int cast would cut towards zero: 10.6 becomes 11, not
// 10. Positions that are compared or subtracted later go through here so that they round alike.
QPoint nearest(const QPointF &p)
{
    return QPoint(int(std::lround(p.x())), int(std::lround(p.y())));
}

} // namespace

// Worked out on demand from the zoom level and the zoom windows, not stored. Code that changes
// either calls tell_display_thread() so that the display thread hears of the new value.
int Canvas::output_zoom_factor() const
{
    return ViewGeometry::output_zoom_factor(zoom_level, zoom_windows);
}

// A canvas that keeps the picture's shape is given pictures of that shape;
// one that fills its widget is given pictures of the widget's size, made by
// the display thread (or the parser) in the conversion it does anyway,
// instead of stretched again on the GUI thread at every paint.
void Canvas::tell_display_thread()
{
    // An empty widget has no usable size to announce, so nothing is sent then. The paused picture
    // is still looked after below, whether or not there is a display thread.
    if (display_thread && !rect().isEmpty())
        display_thread->set_plugin_size(width(), height(), aspect_ratio, output_zoom_factor());
    sharpen_paused_picture();
}

// Tells the picture from the bars around it. The first two entries of picture_rect are the left
// and top margins, taken as equal on both sides: a canvas 800 wide with a margin of 100 has its
// picture from x 100 to 699. Without aspect_ratio there are no bars and every position counts as
// inside.
bool Canvas::inside_picture(const QPointF &p) const
{
    if (!aspect_ratio)
        return true;
    const QRect r(picture_rect[0], picture_rect[1], width() - 2 * picture_rect[0], height() - 2 * picture_rect[1]);
    return !r.isEmpty() && r.contains(p.toPoint());
}

// The decoded-picture point under a widget point, through the zoomed area
// when a zoom is on.
QPoint Canvas::zoom_frame_point(const QPointF &p) const
{
    // The corner of the whole frame is codec_width - 1 because a QRect built from two points
    // includes both, which makes it codec_width wide. A valid zoom_source_rect is ignored while
    // the level is 0.
    const QRect frame = zoom_level >= 1 && zoom_source_rect.isValid()
        ? zoom_source_rect
        : QRect(QPoint(0, 0), QPoint(codec_width - 1, codec_height - 1));
    const QRect picture = last_picture_rect();
    // Nothing has been drawn to measure against yet, and the divisions below need a width and a
    // height.
    if (picture.width() < 1 || picture.height() < 1)
        return frame.topLeft();
    const double gx = std::clamp((p.x() - picture.left()) / picture.width(), 0.0, 1.0);
    const double gy = std::clamp((p.y() - picture.top()) / picture.height(), 0.0, 1.0);
    // The position inside the drawn picture becomes a fraction, which is then applied to the area
    // shown. With an area 960 wide starting at 480, a pointer a quarter of the way across gives
    // 480 + 240 = 720. A fraction of 1 gives left + width, one past the last column, so callers
    // fit the rectangle they build around this point into the frame.
    return QPoint(frame.left() + int(std::lround(frame.width() * gx)),
                  frame.top() + int(std::lround(frame.height() * gy)));
}

// ---- digital zoom ---------------------------------------------------------------------

void Canvas::set_digital_zoom(int level, double x, double y)
{
    // Zero and negative levels both mean off, and also end a drag in progress. Only the level and
    // the origin are set here; zoom_source_rect keeps its value.
    if (level <= 0) {
        digital_zoom_active = false;
        zoom_pan_active = false;
        dewarp_dragged = false;
        zoom_level = 0;
        frame_width = codec_width;
        frame_height = codec_height;
    } else {
        zoom_level = level;
        digital_zoom_active = true;
        zoom_origin_x = x;
        zoom_origin_y = y;
    }
    // Must follow the change of zoom_level, which output_zoom_factor() reads.
    tell_display_thread();
    update();
}

// Rebuilds the zoomed area for the widget's present size and the current level, keeping its
// centre. With no valid area yet it starts from the middle of the decoded picture. Without a zoom
// or a known picture size it leaves everything alone.
void Canvas::update_zoom_source_rect()
{
    if (zoom_level <= 0 || codec_width <= 0 || codec_height <= 0)
        return;
    const QPoint centre = zoom_source_rect.isValid()
        ? QPoint((zoom_source_rect.left() + zoom_source_rect.right()) / 2,
                 (zoom_source_rect.top() + zoom_source_rect.bottom()) / 2)
        : QPoint(codec_width / 2, codec_height / 2);
    zoom_source_rect = ViewGeometry::fit_rect_into(
        ViewGeometry::zoom_source_rect_for(centre, codec_width, codec_height, width(), height(), zoom_level),
        codec_width, codec_height);
    zoom_origin_x = zoom_source_rect.left();
    zoom_origin_y = zoom_source_rect.top();
}

// Clears the whole zoom state, including the leftover of a pan, and reports zoom_out even if no
// zoom was on. It does not ask for a repaint itself; the full screen paths call update() right
// after it.
void Canvas::reset_digital_zoom()
{
    zoom_pan_active = false;
    digital_zoom_active = false;
    zoom_level = 0;
    zoom_source_rect = QRect();
    zoom_pan_residue = QPointF();
    zoom_origin_x = zoom_origin_y = 0.0;
    tell_display_thread();
    emit send_clic_event(QStringLiteral("zoom_out"), 0, 0, 1);
}

// One wheel notch in or out around the pointer. The direction is read from the sign alone, so a
// vertical delta of 0 would count as a step out; wheelEvent() keeps such events away from here.
void Canvas::zoom_step(QWheelEvent *event)
{
    const QRect picture = last_picture_rect();
    if (picture.width() < 1 || picture.height() < 1 || codec_width <= 0 || codec_height <= 0)
        return;
    const QPointF pos = event->position();
    // Read before the level and the source rectangle change, because the conversion goes through
    // the area that is on screen now.
    const QPoint p = zoom_frame_point(pos);
    const int level = ViewGeometry::zoom_level_after_step(zoom_level, event->angleDelta().y() > 0);
    // Stepping out of the last level ends the zoom. The source rectangle is cleared with it, so
    // the next step in starts from the whole frame and update_zoom_source_rect() finds no old
    // centre.
    if (level == 0) {
        zoom_level = 0;
        zoom_source_rect = QRect();
        digital_zoom_active = false;
        zoom_origin_x = zoom_origin_y = 0.0;
        tell_display_thread();
        emit send_clic_event(QStringLiteral("zoom_out"), 0, 0, 1);
        update();
        event->accept();
        return;
    }
    zoom_level = level;
    digital_zoom_active = true;
    tell_display_thread();
    QRect r = ViewGeometry::zoom_source_rect_for(p, codec_width, codec_height, width(), height(), level);
    // The frame point under the pointer stays under it.
    const double fx = std::clamp((pos.x() - picture.left()) / picture.width(), 0.0, 1.0);
    const double fy = std::clamp((pos.y() - picture.top()) / picture.height(), 0.0, 1.0);
    // If the pointer is a quarter of the way across and rests on frame column 960, a new area 960
    // wide gets its left edge at 960 - 240 = 720, and its own quarter point is again 960.
    r.moveTo(int(std::lround(p.x() - r.width() * fx)), int(std::lround(p.y() - r.height() * fy)));
    // Fitting comes after placing, so near the border the bounds of the picture win over keeping
    // the point still.
    r = ViewGeometry::fit_rect_into(r, codec_width, codec_height);
    zoom_source_rect = r;
    zoom_origin_x = r.left();
    zoom_origin_y = r.top();
    emit send_clic_event(QStringLiteral("zoom_in"), r.left(), r.top(), level);
    update();
    event->accept();
}

// Called on the release of a press that never became a drag. It works from click_zoom_point,
// stored at the press in decoded pixels, so a small movement of the pointer before the release
// does not shift the target. The first click turns the zoom on; later ones move the area to the
// new point at the same level.
void Canvas::click_zoom()
{
    // Cleared before the size checks, so a click that cannot be served is dropped instead of
    // waiting for a later release.
    click_zoom_pending = false;
    const QRect picture = last_picture_rect();
    if (picture.width() < 1 || picture.height() < 1 || codec_width <= 0 || codec_height <= 0)
        return;
    const bool starting = zoom_level == 0 || !digital_zoom_active;
    if (starting) {
        zoom_level = click_zoom_level > 0 ? click_zoom_level : 2;
        digital_zoom_active = true;
    }
    QRect r = ViewGeometry::zoom_source_rect_for(click_zoom_point, codec_width, codec_height, width(), height(),
                                                 zoom_level);
    r = starting ? ViewGeometry::fit_rect_into(r, codec_width, codec_height)
                 : ViewGeometry::clip_rect_to_size(r, codec_width, codec_height);
    zoom_source_rect = r;
    zoom_pan_active = false;
    dewarp_dragged = false;
    zoom_pan_residue = QPointF();
    zoom_origin_x = r.left();
    zoom_origin_y = r.top();
    // Moving the area at an unchanged level leaves the output zoom factor as it was, so the
    // display thread only has to be told when the zoom starts.
    if (starting)
        tell_display_thread();
    emit send_clic_event(QStringLiteral("zoom_in"), r.left(), r.top(), zoom_level);
    update();
}

void Canvas::zoom_pan(const QPointF &pos)
{
    const double dx = pos.x() - zoom_pan_origin.x();
    const double dy = pos.y() - zoom_pan_origin.y();
    // The origin moves along with every event, so dx and dy are the step since the previous one
    // and not the distance from the press. It is updated before the early returns so that a
    // skipped event is not counted again in the next.
    zoom_pan_origin = pos;
    if (!zoom_source_rect.isValid())
        return;
    const QPoint shift = ViewGeometry::pan_step(zoom_pan_residue, dx, dy, codec_width, codec_height, zoom_level,
                                                picture_rect[2], picture_rect[3]);
    // The movement did not come to a step in the source, so there is nothing to report or repaint.
    if (shift.isNull())
        return;
    zoom_source_rect = ViewGeometry::fit_rect_into(zoom_source_rect.translated(shift), codec_width, codec_height);
    zoom_origin_x = zoom_source_rect.left();
    zoom_origin_y = zoom_source_rect.top();
    emit send_clic_event(QStringLiteral("zoom_pan"), zoom_source_rect.left(), zoom_source_rect.top(), zoom_level);
    update();
}

// ---- zoom windows -------------------------------------------------------------------

void Canvas::remove_zoom_windows_in(const QRect &region)
{
    // Negative sides count as 0, so an empty intersection has no area, and the product is 64 bits
    // wide so that large rectangles cannot overflow it.
    const auto area = [](const QRect &r) { return qint64(std::max(0, r.width())) * std::max(0, r.height()); };
    // Runs backwards because window_remove() closes the gap in the list: the entries that shift
    // down have already been looked at.
    for (int i = int(zoom_windows.size()) - 1; i >= 0; --i) {
        const QRect &source = zoom_windows.at(i).region;
        if (!source.intersects(region) && !(source.height() <= 0 && region.contains(source.topLeft())))
            continue;
        const qint64 smaller = std::min(area(region), area(source));
        const QRect common = source & region;
        // The overlap is measured against the smaller of the two. For a region of 100x100 and a
        // window of 200x200, a common part of 10x20 is 200 / 10000 = 0.02 and removes the window,
        // while 10x19 leaves it. Empty sources are removed without a division. As source refers
        // into the list, nothing may read it after the removal.
        const bool covered = source.height() <= 0 || smaller == 0 || double(area(common)) / smaller >= 0.02;
        if (covered)
            window_remove(i);
    }
}

// Takes one window out and keeps the selection pointing at the same window as before. An index out
// of range is ignored.
void Canvas::window_remove(int index)
{
    if (index < 0 || index >= zoom_windows.size())
        return;
    zoom_windows[index].widget.clear();
    zoom_windows.removeAt(index);
    // With window 3 selected, removing window 1 makes the selection 2, removing window 3 ends it,
    // and removing window 5 does not touch it.
    if (index == zoom_window_index) {
        zoom_window_selected = false;
        zoom_window_index = -1;
    } else if (index < zoom_window_index) {
        --zoom_window_index;
    }
    // The list of windows feeds the output zoom factor, so the display thread needs the new value.
    tell_display_thread();
    update();
}

// A magnified window returns to factor 1 centred on its region; one that is not magnified is
// removed. The index is not checked here, so the caller must pass one that exists. After
// window_remove() the reference w is no longer valid, which is why the other changes to it sit in
// the else branch.
void Canvas::window_reset(int index)
{
    ZoomWindow &w = zoom_windows[index];
    if (w.factor <= ViewGeometry::kMagnifiedAbove) {
        window_remove(index);
    } else {
        w.factor = 1.0;
        w.custom_centre = true;
        w.centre_x = (w.region.left() + w.region.right()) / 2;
        w.centre_y = (w.region.top() + w.region.bottom()) / 2;
    }
    zoom_window_selected = false;
    zoom_window_index = -1;
    update();
}

// Both corners start on the same point, pulled into the picture, which gives a band of one pixel.
// It grows with window_band_update(), and window_band_end() drops it if it is still too small.
void Canvas::window_band_start(const QPointF &pos)
{
    zoom_window_drawing = true;
    zoom_window_origin = zoom_window_end = ViewGeometry::clamp_to_picture(nearest(pos), picture_area());
    zoom_window_band = QRect(zoom_window_origin, zoom_window_end).normalized();
    update();
}

void Canvas::window_band_update(const QPointF &pos)
{
    QPoint p = nearest(pos);
    // A drag can go on outside the widget, with negative or oversized coordinates. The upper bound
    // is kept at 0 or more because std::clamp needs its bounds in order even when the widget has
    // no size.
    p.setX(std::clamp(p.x(), 0, std::max(0, width() - 1)));
    p.setY(std::clamp(p.y(), 0, std::max(0, height() - 1)));
    zoom_window_end = ViewGeometry::clamp_to_picture(p, picture_area());
    zoom_window_band = QRect(zoom_window_origin, zoom_window_end).normalized() & picture_area();
    update();
}

// Turns the finished band into a zoom window. The drawing state is cleared first, so a band that
// is too small or falls outside the picture simply disappears.
void Canvas::window_band_end()
{
    zoom_window_drawing = false;
    QRect band = zoom_window_band;
    zoom_window_band = QRect();
    if (band.width() >= zoom_window_min_size && band.height() >= zoom_window_min_size) {
        band &= picture_area();
        if (band.isValid()) {
            // This gives the band in pixels of the picture handed over for drawing, which need not
            // be of the decoded size. Zoom windows keep their region in decoded pixels, so it is
            // scaled below: with a picture 960 wide from a frame of 1920, a left edge of 100
            // becomes 200.
            QRect source = ViewGeometry::map_rect_to_source(band, picture_target, picture_source);
            QSize shown;
            {
                // The front image is read under frame_lock, and only its size is copied. The block
                // ends the lock before the window list is changed and the display thread is told.
                QMutexLocker lock(&frame_lock);
                shown = images[front_image].size();
            }
            if (!shown.isEmpty() && codec_width > 0 && codec_height > 0)
                source = QRect(int(double(source.left()) * codec_width / shown.width()),
                               int(double(source.top()) * codec_height / shown.height()),
                               int(double(source.width()) * codec_width / shown.width()),
                               int(double(source.height()) * codec_height / shown.height()));
            source = ViewGeometry::clip_rect_to_size(source, codec_width, codec_height);
            if (source.isValid()) {
                // Older windows are cleared away before the new one is appended; the other way
                // round the new window would overlap its own region and be removed too.
                remove_zoom_windows_in(source);
                ZoomWindow w;
                w.area = band;
                w.region = source;
                w.factor = ViewGeometry::kMagnifyStart;
                w.custom_centre = true;
                w.centre_x = (source.left() + source.right()) / 2;
                w.centre_y = (source.top() + source.bottom()) / 2;
                zoom_windows.append(w);
                tell_display_thread();
            }
        }
    }
    update();
}

// Starts a drag inside a window. The pointer position and the centre at this moment are kept, and
// window_view_move() works from those two each time, so rounding does not build up over a long
// drag. A window without a centre of its own is first given the middle of its region. The index
// must exist.
void Canvas::window_select(int index, const QPointF &pos)
{
    ZoomWindow &w = zoom_windows[index];
    if (!w.custom_centre) {
        w.centre_x = (w.region.left() + w.region.right()) / 2;
        w.centre_y = (w.region.top() + w.region.bottom()) / 2;
        w.custom_centre = true;
    }
    zoom_window_selected = true;
    zoom_window_index = index;
    zoom_window_drag_anchor = nearest(pos);
    zoom_window_drag_centre = QPointF(w.centre_x, w.centre_y);
}

// Moves the magnified view inside its window while the region and the frame on screen stay put.
void Canvas::window_view_move(const QPointF &pos)
{
    ZoomWindow &w = zoom_windows[zoom_window_index];
    const QRect visible = w.area & picture_target;
    if (visible.isEmpty())
        return;
    const double f = std::max(w.factor, 1.0);
    // A region of 400x300 at factor 2 is seen through a view of 200x150. The floor of 2 keeps a
    // tiny region or a high factor from giving an empty view.
    QRect view(0, 0, std::max(2, int(w.region.width() / f)), std::max(2, int(w.region.height() / f)));
    view.moveCenter(zoom_window_drag_centre.toPoint());
    view = ViewGeometry::clip_rect_to_size(
        ViewGeometry::fit_rect_to_aspect(view, double(visible.width()) / visible.height()), codec_width,
        codec_height);
    const double vw = view.width();
    const double vh = view.height();
    const QPoint moved = nearest(pos) - zoom_window_drag_anchor;
    // Pointer pixels are converted to source pixels, and the sign makes the content follow the
    // pointer. With a view 200 wide shown over 400 pixels, dragging 40 to the right moves the
    // centre 20 to the left.
    double cx = zoom_window_drag_centre.x() - moved.x() * (vw / visible.width());
    double cy = zoom_window_drag_centre.y() - moved.y() * (vh / visible.height());
    const int mid_x = (w.region.left() + w.region.right()) / 2;
    const int mid_y = (w.region.top() + w.region.bottom()) / 2;
    // Fitting the view to the shape of the visible part can make it larger than the region on one
    // side; no position would then keep it inside, so it is centred.
    if (w.region.width() < vw || w.region.height() < vh) {
        cx = mid_x;
        cy = mid_y;
    } else {
        // A view as wide as the region has no room to move (and its bounds
        // cross by the inclusive right edge): it stays centred.
        const double lo_x = w.region.left() + vw / 2, hi_x = w.region.right() - vw / 2;
        const double lo_y = w.region.top() + vh / 2, hi_y = w.region.bottom() - vh / 2;
        // For a region from 0 to 399 and a view 400 wide, lo_x is 200 and hi_x is 199. std::clamp
        // is undefined with crossed bounds, hence the comparison first.
        cx = lo_x <= hi_x ? std::clamp(cx, lo_x, hi_x) : mid_x;
        cy = lo_y <= hi_y ? std::clamp(cy, lo_y, hi_y) : mid_y;
    }
    w.custom_centre = true;
    w.centre_x = cx;
    w.centre_y = cy;
    update();
}

void Canvas::window_magnify(int index, QWheelEvent *event)
{
    // Qt gives the wheel angle in eighths of a degree, so an ordinary notch of 120 becomes 15.
    // Movements that round to 0 on both axes are ignored.
    const int s = int(std::lround(event->angleDelta().y() / 8.0));
    if (s == 0 && std::lround(event->angleDelta().x() / 8.0) == 0)
        return;
    ZoomWindow &w = zoom_windows[index];
    const QRect visible = w.area & picture_target;
    if (visible.isEmpty())
        return;
    // The flag custom_centre is left alone until the end, so an event that changes nothing does
    // not pin the window to a centre.
    if (!w.custom_centre) {
        w.centre_x = (w.region.left() + w.region.right()) / 2;
        w.centre_y = (w.region.top() + w.region.bottom()) / 2;
    }
    const double factor = ViewGeometry::magnified(w.factor, s);
    if (std::abs(factor - w.factor) < 0.000001)
        return;
    // The view is computed with the old factor and, on a copy, with the new one. The factor of the
    // window itself is only changed once the new view is known to be valid.
    const QRect before = ViewGeometry::zoom_window_view(w, visible, w.centre_x, w.centre_y, codec_width, codec_height);
    ZoomWindow next = w;
    next.factor = factor;
    const QRect after = ViewGeometry::zoom_window_view(next, visible, w.centre_x, w.centre_y, codec_width,
                                                       codec_height);
    if (!after.isValid())
        return;
    // The source point under the pointer stays under it.
    const QPointF pos = event->position();
    const double gx = std::clamp((pos.x() - visible.left()) / visible.width(), 0.0, 1.0);
    const double gy = std::clamp((pos.y() - visible.top()) / visible.height(), 0.0, 1.0);
    double cx = w.centre_x;
    double cy = w.centre_y;
    if (before.isValid()) {
        const double px = before.left() + gx * before.width();
        const double py = before.top() + gy * before.height();
        // With the old view starting at 100 and 200 wide, a pointer a quarter across is on source
        // column 150. A new view 100 wide then needs its centre at 150 - 25 + 50 = 175: it starts
        // at 125, and its quarter point is 150 again.
        cx = px - gx * after.width() + after.width() / 2.0;
        cy = py - gy * after.height() + after.height() / 2.0;
    }
    w.factor = factor;
    const QRect placed = ViewGeometry::zoom_window_view(w, visible, cx, cy, codec_width, codec_height);
    if (placed.isValid()) {
        // The centre is taken back from the view as it was really placed, so a later drag or wheel
        // step starts from what is on screen and not from the position asked for.
        cx = (placed.left() + placed.right()) / 2;
        cy = (placed.top() + placed.bottom()) / 2;
    }
    w.custom_centre = true;
    w.centre_x = cx;
    w.centre_y = cy;
    tell_display_thread();
    update();
}

// Called while painting, with the picture about to be shown. Regions are stored in decoded pixels,
// whereas drawing needs pixels of this picture, so fx and fy convert between them; a picture 960
// wide from a frame of 1920 gives 0.5.
void Canvas::draw_zoom_windows(QPainter *painter, const QImage &picture)
{
    const bool sized = codec_width > 0 && codec_height > 0 && !picture.isNull();
    const double fx = sized ? double(picture.width()) / codec_width : 1.0;
    const double fy = sized ? double(picture.height()) / codec_height : 1.0;
    const auto scaled = [&](const QRect &r) {
        return sized ? QRect(int(r.left() * fx), int(r.top() * fy), int(r.width() * fx), int(r.height() * fy)) : r;
    };
    // The place of each window in the widget is worked out again at every paint, so it follows
    // resizing. window_view_move() and window_magnify() use the value left by the last paint.
    for (ZoomWindow &w : zoom_windows)
        w.area = ViewGeometry::map_rect_to_widget(scaled(w.region), picture_target, picture_source);
    if (zoom_windows.isEmpty() && !(zoom_window_drawing && zoom_window_band.isValid()))
        return;
    painter->save();
    painter->setClipRect(picture_area());
    for (const ZoomWindow &w : zoom_windows) {
        painter->setPen(QPen(Qt::yellow, 2.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(w.area);
        if (w.factor <= ViewGeometry::kMagnifiedAbove || !w.area.intersects(picture_target))
            continue;
        const QRect visible = w.area & picture_target;
        // A copy is used so that the region, the centre and the picture size given to
        // zoom_window_view() are all in pixels of this picture, while the stored window stays in
        // decoded pixels.
        ZoomWindow in_picture = w;
        in_picture.region = scaled(w.region);
        const double cx = w.custom_centre ? w.centre_x * fx
                                          : (in_picture.region.left() + in_picture.region.right()) / 2;
        const double cy = w.custom_centre ? w.centre_y * fy
                                          : (in_picture.region.top() + in_picture.region.bottom()) / 2;
        const QRect view = ViewGeometry::zoom_window_view(in_picture, visible, cx, cy, picture.width(),
                                                          picture.height());
        if (!view.isValid())
            continue;
        painter->save();
        // The outline is 2 pixels wide and already drawn along the edge. Clipping the magnified
        // picture one pixel further in keeps it from covering the inner half.
        painter->setClipRect(visible.adjusted(1, 1, -1, -1));
        painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter->drawImage(visible, picture, view);
        painter->restore();
    }
    if (zoom_window_drawing && zoom_window_band.isValid()) {
        painter->setPen(QPen(Qt::white, 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter->setBrush(QColor(255, 255, 255, 20));
        painter->drawRect(zoom_window_band);
    }
    painter->restore();
}

// ---- fisheye view --------------------------------------------------------------------

void Canvas::set_dewarp_view_values(float start, float fov, float translate)
{
    // The start angle goes round, so it is wrapped, while the field of view stops at 15 and 90 and
    // the translation at its own limits. No repaint is requested here.
    dewarp_start = ViewGeometry::wrap_degrees(start);
    dewarp_fov = std::clamp(fov, 15.0f, 90.0f);
    dewarp_translate = ViewGeometry::clamp_translate(translate);
}

// Turns the fisheye view with the pointer. Each call uses the step since the last one, which is
// why dewarp_press is moved along at the end. The flag set first tells dewarp_release() that this
// was a drag and not a click to aim at.
void Canvas::dewarp_drag(const QPointF &pos)
{
    dewarp_dragged = true;
    const QPoint p = nearest(pos);
    frame_width = last_image_size.width();
    frame_height = last_image_size.height();
    float ds = -(p.x() - dewarp_press.x()) * 0.5f;
    float dt = -(p.y() - dewarp_press.y()) * 0.5f;
    // Narrow views move more slowly, so that a drag stays controllable. Forty pixels to the right
    // change the start by -20 in a wide view, by -10 below 50 and by -5 below 30, where both
    // halvings apply.
    if (dewarp_fov < 50) {
        ds *= 0.5f;
        dt *= 0.5f;
    }
    if (dewarp_fov < 30) {
        ds *= 0.5f;
        dt *= 0.5f;
    }
    dewarp_start = ViewGeometry::wrap_degrees(dewarp_start + ds);
    dewarp_translate = ViewGeometry::clamp_translate(dewarp_translate + dt);
    dewarp_press = p;
    // Milliseconds times a million: the value is kept in nanoseconds.
    stats_reset_at = QDateTime::currentMSecsSinceEpoch() * 1000000;
    update();
}

// A right release closes the fisheye view. A left release inside it turns the view towards the
// point, unless a drag has just done the turning. A left release with the view closed opens it on
// the point clicked.
void Canvas::dewarp_release(QMouseEvent *event)
{
    const QPointF pos = event->position();
    const double pw = last_image_size.width();
    const double ph = last_image_size.height();
    if (event->button() == Qt::RightButton && dewarp_view) {
        log(QStringLiteral("[INFO] Plugin::mouseReleaseEvent Unwrapp false"));
        dewarp_view = false;
        update();
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    frame_width = int(pw);
    frame_height = int(ph);
    if (dewarp_view) {
        // The press sets this flag only when the view was already open, so a release without such
        // a press does not turn it.
        if (!zoom_pan_active)
            return;
        if (!dewarp_dragged) {
            // From the view as drawn: it is made at the decoded size and
            // drawn scaled to the widget.
            const QRect drawn = last_picture_rect().isEmpty() ? QRect(0, 0, int(pw), int(ph)) : last_picture_rect();
            const double half_w = drawn.width() * 0.5;
            const double half_h = drawn.height() * 0.5;
            const double cx = drawn.left() + half_w;
            const double cy = drawn.top() + half_h;
            const double perc_x = half_w != 0 ? (pos.x() - cx) * 100.0 / half_w : 0.0;
            const double perc_y = half_h != 0 ? (pos.y() - cy) * 100.0 / half_h : 0.0;
            // A click at the edge of the drawn picture turns the start by 45 and shifts the
            // translation by 50, and one in the centre changes nothing. Halfway to the right edge
            // is 50 percent, a change of 22.5, which becomes 11.25 at a field of view of 40.
            double start_change = perc_x / 100.0 * 45.0;
            double translate_change = perc_y / 100.0 * 50.0;
            const auto line = [](const char *label, double v) {
                log(QStringLiteral("[INFO] Plugin::mouseReleaseEvent ") + QLatin1String(label) + QLatin1Char(' ')
                    + QString::number(v, 'g', 6));
            };
            line("center_x", cx);
            line("center_y", cy);
            line("event_position.x()", pos.x());
            line("event_position.y()", pos.y());
            line("X", pos.x() - cx);
            line("Y", pos.y() - cy);
            line("perc_X", perc_x);
            line("perc_Y", perc_y);
            line("start_change", start_change);
            line("translate_change", translate_change);
            // The same two limits as in dewarp_drag(), so clicks and drags slow down together as
            // the view narrows.
            for (const float limit : {50.0f, 30.0f})
                if (dewarp_fov < limit) {
                    start_change *= 0.5;
                    translate_change *= 0.5;
                }
            line("translate_change prorata", translate_change);
            line("start", dewarp_start);
            line("zoom", dewarp_fov);
            line("translate", dewarp_translate);
            dewarp_start = ViewGeometry::wrap_degrees(float(dewarp_start + start_change));
            dewarp_translate = ViewGeometry::clamp_translate(float(dewarp_translate + translate_change));
            line("after start", dewarp_start);
            line("after translate", dewarp_translate);
            update();
        } else {
            dewarp_dragged = false;
        }
        zoom_pan_active = false;
        return;
    }
    // Aimed in the decoded picture's pixels: the picture handed over is not
    // the drawn one (between bars, or stretched from a width capped at the
    // decoded one when the canvas fills its widget).
    const bool framed = frame_size_known();
    const QPointF aim = framed ? frame_point(pos) : pos;
    float start = 0;
    float translate = 0;
    // The point and the size must be in the same pixels: both decoded when the frame size is
    // known, otherwise the widget position with the size of the last image. If no aim can be
    // found, the view stays closed.
    if (!ViewGeometry::dewarp_aim(aim.x(), aim.y(), framed ? codec_width : pw, framed ? codec_height : ph, &start,
                                  &translate))
        return;
    dewarp_start = start;
    dewarp_translate = translate;
    dewarp_fov = 70.0f;
    dewarp_view = true;
    update();
}

// ---- zones under the pointer -----------------------------------------------------------

namespace {

// The outline of the zone an item stands for.
QPainterPath zone_outline(const QGraphicsItem *item)
{
    // Other kinds of item give an empty path. The outline is in the item's own coordinates and its
    // position is not added, so zones are expected to carry widget coordinates in their shape.
    QPainterPath path;
    if (auto *polygon = dynamic_cast<const KWGraphicsPolygonItem *>(item))
        path.addPolygon(polygon->polygon());
    else if (auto *box = dynamic_cast<const KWGraphicsRectItem *>(item))
        path.addRect(box->rect());
    else if (auto *ellipse = dynamic_cast<const KWGraphicsEllipseItem *>(item))
        path.addEllipse(ellipse->rect());
    return path;
}

} // namespace

// Builds the highlight from nothing each time, so moving off a zone removes it, and overlapping
// zones are all included. mousePressEvent() also uses the result as a test: an empty path means
// that no zone was hit.
void Canvas::highlight_shapes_at(const QPointF &pos)
{
    shape_highlight = QPainterPath();
    for (QGraphicsItem *item : std::as_const(shape_items))
        if (item->contains(pos))
            shape_highlight.addPath(zone_outline(item));
    update();
}

int Canvas::camera_of_shapes_at(const QPointF &pos) const
{
    // The last zone in the list wins where zones overlap.
    int camera = -1;
    for (QGraphicsItem *item : std::as_const(shape_items))
        if (item->contains(pos))
            if (auto *zone = dynamic_cast<const KWGraphicsItem *>(item))
                camera = zone->camera_id();
    // Stays at -1 when no zone lies under the point, which the release handler takes as no change
    // of camera.
    return camera;
}

// ---- the pointer ---------------------------------------------------------------------

void Canvas::mousePressEvent(QMouseEvent *event)
{
    const QPointF pos = event->position();
    // Presses on the bars, before the first picture, under a message or while the hold timer runs
    // are dropped before any gesture state is changed.
    if (!first_frame_shown || (hold_timer && hold_timer->isActive()) || message_shown || !inside_picture(pos))
        return;
    // A press shows that the pointer is back on the canvas. Without this reset, the flag from
    // leaveEvent() would make the move and release handlers ignore the gesture that starts here.
    mouse_left = false;
    synthetic_release_sent = false;
    if (event->button() == Qt::LeftButton) {
        press_x = pos.x();
        press_y = pos.y();
        if (eventtype_enabled)
            hold_start(pos);
        if (dewarp360 && dewarp_view) {
            dewarp_press = nearest(pos);
            zoom_pan_active = true;
            log(QStringLiteral("[INFO] Plugin:: DEWARP mousePressEvent :: %1x%2").arg(dewarp_press.x()).arg(dewarp_press.y()));
        }
        bool hit = false;
        // A zone under the pointer takes the click, since the release there selects its camera;
        // hit therefore keeps the click zoom below from starting. Zones are not tested while a
        // digital zoom is on.
        if (!shapes_text.isEmpty() && !digital_zoom_active) {
            highlight_shapes_at(pos);
            hit = !shape_highlight.isEmpty();
        }
        const QRect picture = last_picture_rect();
        if (!eventtype_enabled && !dewarp360 && zoom && !hit && picture.width() >= 1 && picture.height() >= 1
            && codec_width > 0 && codec_height > 0) {
            // The press only records where it happened. A release without a drag becomes
            // click_zoom(), while a move beyond the threshold becomes a pan, a drag inside a
            // window or a new band.
            click_zoom_point = zoom_frame_point(pos);
            click_zoom_pending = true;
            click_zoom_level = 2;
            click_zoom_press = pos;
            if (digital_zoom_active && zoom_level >= 1) {
                zoom_pan_origin = pos;
                zoom_pan_residue = QPointF();
                zoom_pan_active = true;
            } else {
                zoom_pan_active = false;
            }
            event->accept();
            return;
        }
    } else if (event->button() == Qt::RightButton) {
        if (eventtype_enabled && !paused)
            ptz_right_click();
        if (zoom) {
            if (!eventtype_enabled && digital_zoom_active) {
                digital_zoom_active = false;
                zoom_pan_active = false;
                dewarp_dragged = false;
                zoom_level = 0;
                frame_width = codec_width;
                frame_height = codec_height;
            }
            // Sent on each right press for which zoom is allowed, even when no digital zoom was
            // on, and before a zoom window under the pointer is looked for.
            emit send_clic_event(QStringLiteral("zoom_out"), 0, 0, 1);
            const int index = ViewGeometry::zoom_window_at(zoom_windows, nearest(pos));
            if (index >= 0) {
                window_reset(index);
                return;
            }
        }
    }
    QWidget::mousePressEvent(event);
    update();
}

void Canvas::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF pos = event->position();
    // Gestures that have begun must go on when the pointer crosses the bars or leaves the canvas,
    // so they are exempt from the two position checks below.
    const bool carried = zoom_window_drawing || zoom_window_selected || (digital_zoom_active && zoom_pan_active);
    if (!first_frame_shown || (mouse_left && !carried) || synthetic_release_sent || message_shown
        || (!inside_picture(pos) && !carried))
        return;
    if (dewarp360) {
        if ((event->buttons() & Qt::LeftButton) && dewarp_view && zoom_pan_active)
            dewarp_drag(pos);
        return;
    }
    // Each axis is compared on its own, and a movement equal to the threshold is still a click.
    if (click_zoom_pending
        && (std::abs(pos.x() - click_zoom_press.x()) > drag_threshold
            || std::abs(pos.y() - click_zoom_press.y()) > drag_threshold)) {
        click_zoom_pending = false;
        // Without a digital zoom, a drag that starts on a zoom window moves the view inside it,
        // and one elsewhere on the picture draws a new band. With a zoom on, the event carries on
        // to the pan further down.
        if (!(digital_zoom_active && zoom_level >= 1)) {
            zoom_pan_active = false;
            const int index = ViewGeometry::zoom_window_at(zoom_windows, nearest(pos));
            if (index >= 0)
                window_select(index, pos);
            else if (picture_area().contains(nearest(pos)))
                window_band_start(pos);
            return;
        }
    }
    // window_view_move() indexes the list unchecked, so the index is tested here.
    if (zoom_window_selected && zoom_window_index >= 0 && zoom_window_index < zoom_windows.size()) {
        window_view_move(pos);
        return;
    }
    if (zoom_window_drawing) {
        window_band_update(pos);
        return;
    }
    if (ptz_adaptative_vector && native_hold_active) {
        if (is_requested("holdclic") && hold_timer && hold_timer->isActive() && is_direct_ptz_usable()) {
            hold_point = QPoint(int(pos.x()), int(pos.y()));
            if (pos.x() > width() || pos.y() > height() || pos.x() < 0 || pos.y() < 0) {
                // While a button is held, Qt keeps sending moves from outside the widget and holds
                // back the leave event, so one is made here to end the hold in the usual way.
                QEvent leave(QEvent::Leave);
                leaveEvent(&leave);
                area_drawing = false;
                hold_drawing = false;
            } else if (centre_circle.contains(pos)) {
                // Anywhere in the central circle counts as the exact middle of the canvas.
                hold_point = QPoint(int(width() * 0.5), int(height() * 0.5));
            }
        }
        return;
    }
    if (eventtype_enabled) {
        ptz_area_move(event);
        if (area_in_progress || synthetic_release_sent)
            return;
    }
    if (!eventtype_enabled && digital_zoom_active) {
        if (zoom_pan_active)
            zoom_pan(pos);
        return;
    }
    if (!shapes_text.isEmpty())
        highlight_shapes_at(pos);
}

void Canvas::mouseReleaseEvent(QMouseEvent *event)
{
    const QPointF pos = event->position();
    // Once the pointer has left, a release is ignored, except for a band: that must be finished,
    // or it would stay on screen. For the same reason the band is handled before the test for
    // being inside the picture.
    if (!first_frame_shown || (mouse_left && !zoom_window_drawing) || synthetic_release_sent || message_shown)
        return;
    if (zoom_window_drawing) {
        window_band_end();
        return;
    }
    if (!inside_picture(pos))
        return;
    if (dewarp360) {
        dewarp_release(event);
        return;
    }
    if (event->button() == Qt::LeftButton) {
        if (hold_timer && hold_timer->isActive()) {
            // With hold_drawing set, the release sends the stop burst and goes no further.
            // Otherwise the timer is only stopped and the release is treated as a click.
            if (hold_drawing) {
                send_stop_burst(QStringLiteral("mouseRelease"));
                return;
            }
            hold_timer->stop();
        }
        // A click zooms only while there are no zoom windows; with any open, clicks and drags are
        // left to them.
        if (click_zoom_pending && !eventtype_enabled && !dewarp360 && zoom && zoom_windows.isEmpty()) {
            click_zoom();
            event->accept();
            return;
        }
        click_zoom_pending = false;
        // Ends a drag inside a window. The centre set by the last move is kept.
        if (zoom_window_selected) {
            zoom_window_selected = false;
            zoom_window_index = -1;
            return;
        }
        if (eventtype_enabled && !hold_drawing) {
            if (area_in_progress)
                ptz_area_end();
            else
                ptz_click_later(pos);
        } else if (!eventtype_enabled && digital_zoom_active && zoom_pan_active) {
            zoom_pan_active = false;
            QWidget::mouseReleaseEvent(event);
        }
        if (!shapes_text.isEmpty() && !digital_zoom_active) {
            shape_highlight = QPainterPath();
            const int camera = camera_of_shapes_at(pos);
            if (camera != -1) {
                emit change_camera_id(video_id, camera);
                log(QStringLiteral("[INFO] Plugin::mouse release event :: send id ") + QString::number(camera));
            }
        }
    }
    hold_drawing = false;
    update();
}

void Canvas::wheelEvent(QWheelEvent *event)
{
    if (!inside_picture(event->position()) || !first_frame_shown || message_shown)
        return;
    if (dewarp360) {
        // The flag is true only for an upward wheel in an open, running view. Everything else,
        // including a sideways wheel, passes false.
        const bool narrower = dewarp_view && event->angleDelta().y() >= 1 && !paused;
        dewarp_fov = ViewGeometry::fov_after_wheel(dewarp_fov, narrower);
        update();
        return;
    }
    if (eventtype_enabled) {
        ptz_wheel(event);
        return;
    }
    if (!zoom)
        return;
    // Zoom windows come first: over one, the wheel changes its own factor and leaves the digital
    // zoom of the whole picture alone.
    const int index = ViewGeometry::zoom_window_at(zoom_windows, nearest(event->position()));
    if (index >= 0) {
        window_magnify(index, event);
        return;
    }
    if (event->angleDelta().y() == 0) {
        QWidget::wheelEvent(event);
        return;
    }
    zoom_step(event);
}

// Marks the pointer as gone, so that later moves are ignored unless a gesture is being carried. A
// fast pointer can jump past the edge between two moves, so a band is stretched to where the
// cursor is now; window_band_update() limits it to the picture.
void Canvas::leaveEvent(QEvent *event)
{
    mouse_left = true;
    ptz_leave();
    if (zoom_window_drawing)
        window_band_update(mapFromGlobal(QCursor::pos()));
    QWidget::leaveEvent(event);
}

// ---- full screen ---------------------------------------------------------------------

void Canvas::enter_fullscreen()
{
    log(QStringLiteral("[INFO] Plugin [") + plugin_id + QStringLiteral("] :: mouse double click event :: show fullscreen"));
    // Saved before anything moves, as this is what leave_fullscreen() and
    // restore_from_fullscreen() put back.
    fullscreen_geometry = geometry();
    // The geometry of a child is in its parent's coordinates: the screen is
    // found at the centre in global ones.
    const QPoint centre((fullscreen_geometry.left() + fullscreen_geometry.right()) / 2,
                        (fullscreen_geometry.top() + fullscreen_geometry.bottom()) / 2);
    const QPoint global = parentWidget() && !isWindow() ? parentWidget()->mapToGlobal(centre) : centre;
    QScreen *screen = QGuiApplication::screenAt(global);
    if (!screen) {
        log(QStringLiteral("[WARN] Plugin [") + plugin_id
            + QStringLiteral("] :: mouse double click event :: set fullscreen :: could not find screen"));
        return;
    }
    // Set before the resize, so that a resize event sent from within setGeometry() already finds
    // the canvas in full screen.
    fullscreen = true;
    const QRect target = screen->geometry();
    setGeometry(target);
    // Over the other video windows of the page, which would cover it; and
    // active, or Escape goes to the main window the double click left
    // active until the user clicks the video once more.
    WindowStacking::raise_video(this);
    activateWindow();
    setFocus(Qt::OtherFocusReason);
    log(QStringLiteral("[INFO] Plugin [") + plugin_id
        + QStringLiteral("] :: mouse double click event :: show fullscreen :: set screen geometry :: ")
        + geometry_text(target));
    emit entered_fullscreen();
}

// Puts the saved geometry back and returns true, or returns false and changes nothing if none is
// saved. The text in why starts the log line and the geometry is added to it. The saved value is
// cleared after use, so a second call does nothing, and the signal goes out last, when the canvas
// has its old size again.
bool Canvas::leave_fullscreen(const char *why)
{
    if (!fullscreen_geometry.isNull() && fullscreen_geometry.isValid()) {
        fullscreen = false;
        setGeometry(fullscreen_geometry);
        log(QStringLiteral("[INFO] Plugin [") + plugin_id + QStringLiteral("] :: ") + QLatin1String(why)
            + geometry_text(fullscreen_geometry));
        fullscreen_geometry = QRect();
        emit exited_fullscreen();
        return true;
    }
    return false;
}

void Canvas::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (message_shown)
        return;
    // The validity test lets the first double click through, when the timer has never been
    // started.
    if (double_click_timer.isValid() && double_click_timer.elapsed() < kDoubleClickDebounceMs) {
        log(QStringLiteral("[INFO] Plugin [") + plugin_id + QStringLiteral("] :: mouse double click ignored (debounce ")
            + QString::number(double_click_timer.elapsed()) + QStringLiteral("ms)"));
        event->accept();
        return;
    }
    // Restarted before the position is checked, so a double click on the bars also starts the
    // waiting time.
    double_click_timer.restart();
    const QPointF pos = event->position();
    if (!inside_picture(pos))
        return;
    int button = -1;
    if (event->button() == Qt::LeftButton)
        button = 0;
    else if (event->button() == Qt::RightButton)
        button = 1;
    else if (event->button() == Qt::MiddleButton)
        button = 2;
    const QPoint p = nearest(pos);
    // Reported before any local decision, so listeners hear of double clicks that do nothing here,
    // such as those on a canvas with zones. Buttons are sent as 0 for left, 1 for right, 2 for
    // middle and -1 for others.
    emit send_clic_event(QStringLiteral("double_clic"), p.x(), p.y(), button);
    if (!first_frame_shown || !shapes_text.isEmpty())
        return;
    if (release_timer) {
        // Stopped first because deleteLater() waits for the event loop and the timer could still
        // fire until then. The pointer is cleared so that a later double click does not touch the
        // deleted object.
        release_timer->stop();
        release_timer->deleteLater();
        release_timer = nullptr;
    }
    log(QStringLiteral("[INFO] Plugin [") + plugin_id + QStringLiteral("] :: mouse double click event"));
    if (event->button() == Qt::RightButton) {
        // Where a right press resets a window or removes it if it is not magnified, a right double
        // click removes it whatever its factor.
        const int index = ViewGeometry::zoom_window_at(zoom_windows, p);
        if (index >= 0)
            window_remove(index);
        return;
    }
    // While the camera is being controlled, only the central circle of one that can be driven
    // directly leads on to full screen; double clicks elsewhere stop here.
    if (eventtype_enabled && !(is_direct_ptz_usable() && centre_circle.contains(pos)))
        return;
    if (event->button() != Qt::LeftButton)
        return;
    if (is_strip_tile) {
        emit emitBandeau(plugin_id);
        return;
    }
    if (!fullscreen_enable)
        return;
    if (!fullscreen && !dewarp360) {
        enter_fullscreen();
    } else if (fullscreen) {
        log(QStringLiteral("[INFO] Plugin [") + plugin_id + QStringLiteral("] :: mouse double click event :: show normal display"));
        // For such a canvas only the signal is sent: its flag and its geometry are not changed
        // here.
        if (hd_shadow) {
            emit exited_fullscreen();
            event->accept();
            return;
        }
        leave_fullscreen("mouse double click event :: show normal display :: set geometry :: ");
    } else {
        return;
    }
    update_zoom_source_rect();
    // Entering and leaving both end without a digital zoom, since its area was computed for the
    // previous widget size.
    reset_digital_zoom();
    update();
    event->accept();
}

// Only Escape in full screen has an effect. As with the double click, an hd_shadow canvas just
// sends the signal, and any other puts its geometry back itself.
void Canvas::keyPressEvent(QKeyEvent *event)
{
    if (event->key() != Qt::Key_Escape || !fullscreen)
        return;
    if (hd_shadow) {
        emit exited_fullscreen();
        event->accept();
        return;
    }
    leave_fullscreen("key press :: escape :: show normal display :: set previous geometry :: ");
}

// Leaves full screen at the request of the program. Unlike leave_fullscreen() it sends no
// exited_fullscreen, and it clears the flag even when there is no saved geometry to return to.
// When not in full screen it does nothing, so it can be called at any time.
void Canvas::restore_from_fullscreen()
{
    if (!fullscreen)
        return;
    log(QStringLiteral("[INFO] Plugin [") + plugin_id + QStringLiteral("] :: restore_from_fullscreen :: programmatic exit"));
    fullscreen = false;
    if (fullscreen_geometry.isValid()) {
        setGeometry(fullscreen_geometry);
        fullscreen_geometry = QRect();
    }
    update_zoom_source_rect();
    reset_digital_zoom();
    update();
}
