/*
 * Works out where pictures, zoom areas and selections lie, and carries points and rectangles
 * between widget pixels and source pixels. The functions keep no state; what must last between
 * calls, such as the residue of pan_step, belongs to the caller. A QRect's right and bottom are
 * its last pixels, left + width - 1, which is where the ones added and taken away come from.
 * Unusable sizes mostly give an empty rectangle or a neutral value, so callers should test the
 * result.
 */
#include "canvas/ViewGeometry.h"

#include <algorithm>
#include <cmath>

namespace ViewGeometry {

// Steps along 0, 2, 4, 8, and a level in between moves to its neighbour: 3 goes up to 4 or down to
// 2. At 8 a step up changes nothing, and 2 goes down to 0, no zoom.
int zoom_level_after_step(int level, bool up)
{
    if (up) {
        if (level <= 1)
            return 2;
        if (level <= 3)
            return 4;
        return 8;
    }
    if (level >= 9)
        return 8;
    if (level >= 5)
        return 4;
    if (level >= 3)
        return 2;
    return 0;
}

// Shrinks first, then moves: a 20x20 rectangle at x 90 in a width of 100 keeps its size and lands
// at x 80. Shrinking first also keeps the upper clamp bounds from going below 0.
QRect fit_rect_into(const QRect &rect, int width, int height)
{
    if (width <= 0 || height <= 0 || !rect.isValid())
        return QRect();
    const int w = std::min(rect.width(), width);
    const int h = std::min(rect.height(), height);
    const int x = std::clamp(rect.left(), 0, width - w);
    const int y = std::clamp(rect.top(), 0, height - h);
    return QRect(x, y, w, h);
}

QRect zoom_source_rect_for(const QPoint &centre, int source_w, int source_h, int view_w, int view_h,
                           int level)
{
    if (source_w <= 0 || source_h <= 0 || view_w <= 0 || view_h <= 0)
        return QRect();
    if (level <= 0)
        level = 1;
    const double r = double(view_w) / double(view_h);
    int w;
    int h;
    // Takes the largest area of the view's shape that the source holds, then divides it by the
    // level. A 1920x1080 source in a square view gives 1080x1080, and 540x540 at level 2.
    if (double(source_w) / double(source_h) > r) {
        w = std::max(1, int(std::lround(source_h * r)));
        h = source_h;
    } else {
        w = source_w;
        h = std::max(1, int(std::lround(source_w / r)));
    }
    w = std::max(1, w / level);
    h = std::max(1, h / level);
    const QRect placed(int(std::lround(centre.x() - w * 0.5)), int(std::lround(centre.y() - h * 0.5)), w, h);
    // Near an edge the area is pushed back inside, so the given centre is then no longer its
    // middle: 540 wide around x 100 would start at -170 and starts at 0.
    return fit_rect_into(placed, source_w, source_h);
}

namespace {

// One axis of the rubber band's minimum extent: 10 pixels either way.
void widen(int first, int &last)
{
    // last is inclusive, so 0 to 8 means 1 to 9 pixels and grows to 10. A difference of -1 is an
    // empty extent and stays empty, so a click without movement selects nothing.
    const int d = last - first;
    if (d >= 0 && d <= 8)
        last = first + 9;
    else if (d >= -10 && d <= -2)
        last = first - 11;
}

int signed_extent(int first, int last)
{
    // Counts pixels with the direction as sign: 100 to 109 is 10, 100 to 89 is -10.
    const int d = last - first;
    if (d == 9)
        return 10;
    if (d == -11)
        return -10;
    return d + 1;
}

} // namespace

QRect selection_rect_from_drag(const QPointF &press, const QPointF &point, int widget_w, int widget_h)
{
    const double dx = point.x() - press.x();
    const double dy = point.y() - press.y();
    int x1, y1, x2, y2;
    // The first three cases turn the drag so that x1, y1 is its top-left corner: from (50, 50) to
    // (20, 30) gives 20 to 49 across and 30 to 49 down. The last one also takes drags along a
    // single axis, where an extent can be empty or negative.
    if (dx < 0 && dy < 0) {
        x1 = int(point.x());
        y1 = int(point.y());
        x2 = x1 + int(-dx) - 1;
        y2 = y1 + int(-dy) - 1;
    } else if (dx < 0 && dy > 0) {
        x1 = int(point.x());
        y1 = int(press.y());
        x2 = x1 + int(-dx) - 1;
        y2 = y1 + int(dy) - 1;
    } else if (dx > 0 && dy < 0) {
        x1 = int(press.x());
        y1 = int(point.y());
        x2 = x1 + int(dx) - 1;
        y2 = y1 + int(-dy) - 1;
    } else {
        x1 = int(press.x());
        y1 = int(press.y());
        x2 = x1 + int(dx) - 1;
        y2 = y1 + int(dy) - 1;
    }
    widen(x1, x2);
    widen(y1, y2);
    // Runs after the widening, which may have pushed the far edge out: in a width of 100, 95 to
    // 104 is cut to 95 to 99, so a selection at the border can be narrower than 10.
    if (x1 + signed_extent(x1, x2) > widget_w)
        x2 = widget_w - 1;
    if (y1 + signed_extent(y1, y2) > widget_h)
        y2 = widget_h - 1;
    x1 = std::max(0, x1);
    y1 = std::max(0, y1);
    return QRect(QPoint(x1, y1), QPoint(x2, y2));
}

QRect picture_rect_for(const QSize &picture, const QSize &widget, bool keep_aspect, bool fullscreen)
{
    const int W = widget.width();
    const int H = widget.height();
    if (!keep_aspect || picture.isEmpty())
        return QRect(0, 0, W, H);
    // A picture smaller than the widget both ways is centred at its own size; only fullscreen
    // enlarges it.
    if (!fullscreen && picture.width() < W && picture.height() < H)
        return QRect((W - picture.width()) / 2, (H - picture.height()) / 2, picture.width(), picture.height());
    // The smaller ratio makes both sides fit: 640x480 in 1920x1080 fullscreen scales by 2.25 to
    // 1440x1080, with 240 pixels free on either side.
    const double s = std::min(double(H) / picture.height(), double(W) / picture.width());
    const int w = int(std::lround(picture.width() * s));
    const int h = int(std::lround(picture.height() * s));
    return QRect((W - w) / 2, (H - h) / 2, w, h);
}

QPoint map_point_to_source(const QPointF &point, const QRect &target, const QRect &source)
{
    if (!target.isValid())
        return source.topLeft();
    // Points outside the target count as lying on its edge. The far edge gives 1.0 and so
    // source.left() + source.width(), one past the last pixel.
    const double fx = std::clamp((point.x() - target.left()) / target.width(), 0.0, 1.0);
    const double fy = std::clamp((point.y() - target.top()) / target.height(), 0.0, 1.0);
    return QPoint(source.left() + int(std::lround(source.width() * fx)),
                  source.top() + int(std::lround(source.height() * fy)));
}

QPoint clamp_to_picture(const QPoint &point, const QRect &picture)
{
    if (!picture.isValid())
        return point;
    return QPoint(std::clamp(point.x(), picture.left(), picture.right()),
                  std::clamp(point.y(), picture.top(), picture.bottom()));
}

int zoom_window_at(const QList<ZoomWindow> &windows, const QPoint &point)
{
    // Searched from the end, so where areas overlap the window later in the list wins.
    for (int i = int(windows.size()) - 1; i >= 0; --i)
        if (windows.at(i).area.contains(point))
            return i;
    return -1;
}

QRect map_rect_to_source(const QRect &rect, const QRect &target, const QRect &source)
{
    if (!target.isValid() || !source.isValid())
        return QRect();
    const QRect i = rect.normalized() & target;
    if (!i.isValid())
        return QRect();
    const double sx = double(source.width()) / target.width();
    const double sy = double(source.height()) / target.height();
    // Maps the two corner pixels, not the size, and rounds down: with a scale of 2, pixels 100 to
    // 199 become 200 to 398.
    const QPoint a(source.left() + int((i.left() - target.left()) * sx),
                   source.top() + int((i.top() - target.top()) * sy));
    const QPoint b(source.left() + int((i.right() - target.left()) * sx),
                   source.top() + int((i.bottom() - target.top()) * sy));
    return QRect(a, b).normalized();
}

QRect map_rect_to_widget(const QRect &rect, const QRect &target, const QRect &source)
{
    if (!target.isValid() || !source.isValid())
        return QRect();
    // Only the part inside the source is mapped; a rectangle wholly outside gives an empty one.
    const QRect i = rect.normalized() & source;
    if (!i.isValid())
        return QRect();
    const double sx = double(target.width()) / source.width();
    const double sy = double(target.height()) / source.height();
    // Rounds to the nearest pixel where the way to the source rounds down; 200 to 398 at half
    // scale returns to 100 to 199.
    const QPoint a(target.left() + int(std::lround((i.left() - source.left()) * sx)),
                   target.top() + int(std::lround((i.top() - source.top()) * sy)));
    const QPoint b(target.left() + int(std::lround((i.right() - source.left()) * sx)),
                   target.top() + int(std::lround((i.bottom() - source.top()) * sy)));
    return QRect(a, b).normalized();
}

QRect clip_rect_to_size(const QRect &rect, int width, int height)
{
    if (width <= 0 || height <= 0)
        return QRect();
    // Normalizing first lets a rectangle drawn from right to left or upwards be clipped like any
    // other.
    return rect.normalized() & QRect(0, 0, width, height);
}

QRect fit_rect_to_aspect(const QRect &rect, double ratio)
{
    if (!rect.isValid() || rect.width() <= 1 || rect.height() <= 1 || ratio <= 0)
        return rect;
    const double own = double(rect.width()) / rect.height();
    QRect r = rect;
    // Only the side that is too long shrinks, around the middle: 200x100 at ratio 1 becomes
    // 100x100. The result never grows beyond the given rectangle.
    if (ratio < own) {
        const int w = int(rect.height() * ratio);
        const int cx = (rect.left() + rect.right()) / 2;
        r = QRect(cx - w / 2, rect.top(), w, rect.height());
    } else if (ratio > own) {
        const int h = int(rect.width() / ratio);
        const int cy = (rect.top() + rect.bottom()) / 2;
        r = QRect(rect.left(), cy - h / 2, rect.width(), h);
    }
    return r.normalized();
}

QRect zoom_window_view(const ZoomWindow &window, const QRect &target, double cx, double cy, int codec_w,
                       int codec_h)
{
    const QRect &region = window.region;
    if (!target.isValid() || !region.isValid())
        return QRect();
    // A factor below 1 would show more than the region, so it counts as 1. A region of 400x300 at
    // factor 2 gives a view of 200x150 before its shape is fitted to the target.
    const double f = std::max(window.factor, 1.0);
    const int w = std::max(2, int(std::lround(region.width() / f)));
    const int h = std::max(2, int(std::lround(region.height() / f)));
    QRect view(int(std::lround(cx - w * 0.5)), int(std::lround(cy - h * 0.5)), w, h);
    view = fit_rect_into(fit_rect_to_aspect(view, double(target.width()) / target.height()), codec_w, codec_h);
    if (!view.isValid())
        return view;
    // From here on only the view's size counts; its place is worked out again from the centre.
    const double C = view.width() / 2.0;
    const double Hh = view.height() / 2.0;
    double x;
    double y;
    // Without room to move on either axis the view sits in the middle of the region: a view as
    // wide as a region of 400 from 0 compares 200 with 199. The test also keeps the bounds of the
    // clamps below in order.
    if (region.left() + C > region.right() - C || region.top() + Hh > region.bottom() - Hh) {
        x = (region.left() + region.right()) / 2;
        y = (region.top() + region.bottom()) / 2;
    } else {
        x = std::clamp(cx, region.left() + C, region.right() - C);
        y = std::clamp(cy, region.top() + Hh, region.bottom() - Hh);
    }
    const QRect placed(int(std::lround(x)) - (view.width() - 1) / 2, int(std::lround(y)) - (view.height() - 1) / 2,
                       view.width(), view.height());
    return fit_rect_into(placed, codec_w, codec_h);
}

double suggested_zoom_factor(const QRect &rect, const QRect &picture)
{
    if (rect.width() <= 1 || rect.height() <= 1)
        return 4.0;
    const double pw = picture.isValid() ? picture.width() : 1.0;
    const double ph = picture.isValid() ? picture.height() : 1.0;
    // The factor at which the rectangle would fill 85 percent of the picture on its tighter side:
    // 480x270 in 1920x1080 gives 3.4. The result is kept between 1.5 and 4 and rounded to a tenth.
    const double g = std::min(ph * 0.85 / rect.height(), pw * 0.85 / rect.width());
    if (g < 1.5)
        return 1.5;
    if (g <= 4.0)
        return std::round(g * 10.0) / 10.0;
    return 4.0;
}

int output_zoom_factor(int level, const QList<ZoomWindow> &windows)
{
    int factor = level;
    for (const ZoomWindow &w : windows)
        if (w.factor > kMagnifiedAbove)
            factor = std::max(factor, int(std::ceil(w.factor)));
    return factor;
}

double magnified(double factor, int degrees)
{
    // Each 15 degrees multiply by 1.15, so equal turns feel equal at any factor: 2.0 becomes 2.3,
    // and turning back returns to 2.0 unless a limit was met.
    return std::clamp(factor * std::pow(1.15, degrees / 15.0), kMagnifyMin, kMagnifyMax);
}

QPoint pan_step(QPointF &residue, double dx, double dy, int codec_w, int codec_h, int level, int picture_w,
                int picture_h)
{
    if (picture_w < 1 || picture_h < 1 || codec_w <= 0 || codec_h <= 0)
        return QPoint();
    const int L = std::max(1, level);
    const double sx = (double(codec_w) / L) / picture_w;
    const double sy = (double(codec_h) / L) / picture_h;
    // Subtracted because the view moves against the drag. Fractions wait in the residue, without
    // which slow drags would be lost: at 0.5 source pixels per widget pixel, the first pixel to
    // the right gives no step and the second gives -1.
    residue -= QPointF(sx * dx, sy * dy);
    const int ix = int(std::trunc(residue.x()));
    const int iy = int(std::trunc(residue.y()));
    if (ix == 0 && iy == 0)
        return QPoint();
    residue -= QPointF(ix, iy);
    return QPoint(ix, iy);
}

QPointF widget_to_frame(const QPointF &point, const QSize &widget, const QRect &picture, int codec_w,
                        int codec_h, bool keep_aspect)
{
    double w = widget.width();
    double h = widget.height();
    double x = point.x();
    double y = point.y();
    if (keep_aspect) {
        // Takes the left margin off twice, which holds for a centred picture as picture_rect_for
        // places it. With a widget of 800, a margin of 100 and a codec width of 1200, x 250
        // becomes 150 * 1200 / 600 = 300. Points in the margins are not clamped.
        w -= 2.0 * picture.left();
        h -= 2.0 * picture.top();
        x -= picture.left();
        y -= picture.top();
    }
    if (w <= 0 || h <= 0)
        return QPointF(-1, -1);
    return QPointF(x * codec_w / w, y * codec_h / h);
}

QPoint hold_vector(double fx, double fy, int codec_w, int codec_h)
{
    const int m = std::min(codec_w, codec_h);
    if (m <= 0)
        return QPoint();
    // Small offsets of 1 to 4 become the least step of 1 in their direction; 0 stays 0.
    auto least_step = [](long v) {
        if (v > 0 && v < 5)
            return 1L;
        if (v < 0 && v > -5)
            return -1L;
        return v;
    };
    // Offsets from the centre in percent of the shorter side, with up as positive: in 1920x1080
    // the point (1500, 270) gives (50, 25).
    const long hx = std::lround((fx - codec_w / 2) * 100.0 / m);
    const long hy = -std::lround((fy - codec_h / 2) * 100.0 / m);
    return QPoint(int(least_step(hx)), int(least_step(hy)));
}

int area_zoom_percent(int codec_w, int codec_h, int area_w, int area_h)
{
    double r;
    if (area_w == 0 && area_h == 0)
        return 0;
    // A side of 0 is left out and the other alone decides, which also avoids dividing by zero.
    if (area_w == 0)
        r = double(codec_h) / area_h;
    else if (area_h == 0)
        r = double(codec_w) / area_w;
    else
        r = std::min(double(codec_h) / area_h, double(codec_w) / area_w);
    return int(r * 100.0);
}

float wrap_degrees(float angle)
{
    // fmod keeps the sign, so -30 stays -30 and needs the full turn added to become 330.
    angle = std::fmod(angle, 360.0f);
    if (angle < 0)
        angle += 360.0f;
    return angle;
}

float clamp_translate(float translate)
{
    if (translate >= 100.0f)
        return 100.0f;
    // Zero and below become 0.1, so the result is never 0.
    if (translate <= 0.0f)
        return 0.1f;
    return translate;
}

float fov_after_wheel(float fov, bool narrower)
{
    // Steps of 5 that stop at 15 and 90: 88 widened gives 93 and is held at 90.
    fov += narrower ? -5.0f : 5.0f;
    if (fov >= 90.0f)
        return 90.0f;
    if (fov <= 15.0f)
        return 15.0f;
    return fov;
}

bool dewarp_aim(double x, double y, double picture_w, double picture_h, float *start, float *translate)
{
    const double dx = x - picture_w * 0.5;
    const double dy = y - picture_h * 0.5;
    const double r = std::hypot(dx, dy);
    const double R = std::hypot(picture_w * 0.5, picture_h * 0.5);
    // At the very centre there is no direction to aim at; start and translate are then left as
    // they were.
    if (r <= 0.000001 || R <= 0.000001)
        return false;
    // 57.3 rather than 180/pi: the angles the operators know come from it.
    const double a = std::acos(std::clamp(dy / r, -1.0, 1.0)) * 57.3;
    *start = wrap_degrees(float(dx <= 0 ? a + 90.0 : 90.0 - a));
    *translate = clamp_translate(float(100.0 - r * 100.0 / (R * 0.5)));
    // The angle runs clockwise on screen from the right, so straight down is 90. The translate
    // falls from 100 at the centre to its least value at half the half-diagonal: in 800x600, 125
    // pixels below the centre give 90 and 50.
    return true;
}

} // namespace ViewGeometry
