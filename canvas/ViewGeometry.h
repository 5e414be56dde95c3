#pragma once

#include <QList>
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>

// One magnifier window laid over the video.
struct ZoomWindow
{
    QRect area;            // where it is drawn, widget pixels (recomputed at every draw)
    QRect region;          // the part of the picture it covers, decoded-picture pixels
    double factor = 1.0;   // above 1.0001 the region is shown magnified
    bool custom_centre = false;
    double centre_x = 0.0; // centre of the magnified part, decoded-picture pixels
    double centre_y = 0.0;
    QPointer<QWidget> widget;
};

// The pure geometry of the canvas: letterboxing, the digital zoom ladder and
// its source area, mapping points and rectangles between the widget, the
// drawn picture and the decoded picture, the rubber band, the zoom windows
// and the camera-control vectors. Rectangles follow QRect's inclusive corners.
namespace ViewGeometry {

constexpr double kMagnifyMin = 1.0;
constexpr double kMagnifyMax = 12.0;
constexpr double kMagnifyStart = 1.5;
constexpr double kMagnifiedAbove = 1.0001;

// Zoom ladder of the wheel: 0 -> 2 -> 4 -> 8 up; 8 -> 4 -> 2 -> 0 down.
int zoom_level_after_step(int level, bool up);

// The rectangle capped to width x height and moved (not cropped) inside it.
QRect fit_rect_into(const QRect &rect, int width, int height);

// The source area a zoom level shows around a centre: the largest area of
// the view's shape inside the source, divided by the level, fitted inside.
QRect zoom_source_rect_for(const QPoint &centre, int source_w, int source_h, int view_w, int view_h,
                           int level);

// Rubber band from a press to a pointer: at least 10 pixels each way, inside
// the widget. May run backwards; users normalise it.
QRect selection_rect_from_drag(const QPointF &press, const QPointF &point, int widget_w, int widget_h);

// Where a picture of this size is drawn in a widget.
QRect picture_rect_for(const QSize &picture, const QSize &widget, bool keep_aspect, bool fullscreen);

// A widget point to a point of `source` through the drawn `target`.
QPoint map_point_to_source(const QPointF &point, const QRect &target, const QRect &source);

QPoint clamp_to_picture(const QPoint &point, const QRect &picture);

int zoom_window_at(const QList<ZoomWindow> &windows, const QPoint &point);

QRect map_rect_to_source(const QRect &rect, const QRect &target, const QRect &source);
QRect map_rect_to_widget(const QRect &rect, const QRect &target, const QRect &source);

QRect clip_rect_to_size(const QRect &rect, int width, int height);

// Shrinks the rectangle around its centre to the ratio width / height.
QRect fit_rect_to_aspect(const QRect &rect, double ratio);

// The source area a zoom window shows centred on (cx, cy), drawn into target.
QRect zoom_window_view(const ZoomWindow &window, const QRect &target, double cx, double cy, int codec_w,
                       int codec_h);

double suggested_zoom_factor(const QRect &rect, const QRect &picture);

// The zoom factor the display thread scales for: the level, or a magnified
// window's factor rounded up, whichever is larger.
int output_zoom_factor(int level, const QList<ZoomWindow> &windows);

// A window's magnification after a wheel turn of `degrees`.
double magnified(double factor, int degrees);

// Zoom pan: the pointer moved (dx, dy) widget pixels; `residue` carries the
// frame-pixel fractions not applied yet. Returns the whole frame pixels to
// shift the zoom area by.
QPoint pan_step(QPointF &residue, double dx, double dy, int codec_w, int codec_h, int level,
                int picture_w, int picture_h);

// A widget point in decoded-picture pixels for the camera's click and area.
// With the ratio kept the borders of the letterbox are taken away.
QPointF widget_to_frame(const QPointF &point, const QSize &widget, const QRect &picture, int codec_w,
                        int codec_h, bool keep_aspect);

// Hold vector towards a frame point: percent of the half frame, at least 1
// away from 0 in each direction that moves.
QPoint hold_vector(double fx, double fy, int codec_w, int codec_h);

// Camera zoom asked by a dragged area: codec size over area size, in percent.
int area_zoom_percent(int codec_w, int codec_h, int area_w, int area_h);

// Fisheye navigation.
float wrap_degrees(float angle);
float clamp_translate(float translate);
float fov_after_wheel(float fov, bool narrower);
// Opening the unwrapped view at a click: start angle and translate; false when
// the click is at the centre or the picture has no size.
bool dewarp_aim(double x, double y, double picture_w, double picture_h, float *start, float *translate);

} // namespace ViewGeometry
