// The picture side of the older display: fitting the picture into the
// widget, painting it with its time band, wheel and mouse zoom, and the
// still images.
#include "player/SdlCanvas.h"

#include "app/Log.h"
#include "player/Ff_init.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QTimer>
#include <QWheelEvent>

#include <cmath>

namespace {

constexpr int kResizeSettleMs = 150;
constexpr int kBandHeight = 32;
const QColor kBandColour(105, 105, 105, 128);

// lround rounds halves away from zero, so 2.5 gives 3 and -2.5 gives -3, where a plain int() would
// cut both towards zero.
int rounded(double v)
{
    return int(std::lround(v));
}

} // namespace

// The zoom size starts equal to the frame size, because the choice of zoom factor and clamp_view()
// measure against the zoom size.
void SdlCanvas::set_frame_size(int w, int h)
{
    frame_width = w;
    frame_height = h;
    zoom_width = w;
    zoom_height = h;
}

// The view position is left alone, since zoom_in_at() sets it anew when zoom starts. A factor of 0
// means no zoom, hence the qMax(1, zoom_factor) before divisions.
void SdlCanvas::reset_zoom()
{
    zoomed = false;
    zoom_factor = 0;
}

// Fits the frame into wt x ht with its aspect kept, then centres it. 1920x1080 in 800x600 gives a
// = 450, so 800x450 at offset (0, 75). An empty frame size takes the whole box and skips the
// divisions.
void SdlCanvas::setup_resize(int wt, int ht)
{
    log(QStringLiteral("[INFO] KWPlayer Canvas ::setup_resize + %1x%2").arg(wt).arg(ht));
    zoom_width = frame_width;
    zoom_height = frame_height;
    const float fw = float(frame_width), fh = float(frame_height);
    const float W = float(wt), H = float(ht);
    float w = W, h = H;
    if (fw > 0 && fh > 0) {
        const float a = fh / fw * W;
        const float b = fw * H / fh;
        if (H < W) {
            w = W;
            h = a;
            // Full width can be too tall for the box: 1920x1080 in 1000x400 gives a = 562.5, so
            // the height becomes 400 and the width b, about 711.
            if (H < a) {
                w = b;
                h = H;
                if (W < b)
                    w = W;
            }
        } else {
            // An upright or square box tries the full height first. In 400x600, b is about 1067
            // and too wide, so the result is 400x225, cut to 224 below.
            w = b;
            h = H;
            if (W < b) {
                w = W;
                h = a;
                if (H < a)
                    h = H;
            }
        }
    }
    // Even sizes; the fraction stays.
    if (int(w) % 2 != 0)
        w -= 1;
    if (int(h) % 2 != 0)
        h -= 1;
    display_size = QSizeF(w, h);
    display_offset = QPointF((W - w) * 0.5f, (H - h) * 0.5f);
    log(QStringLiteral("[INFO] KWPlayer Canvas ::setup_resize Done + ") + QString::number(display_offset.x(), 'g', 6)
        + QLatin1Char('x') + QString::number(display_offset.y(), 'g', 6));
}

void SdlCanvas::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    log("[INFO] KWPlayer Canvas ::resize");
    // Starting a running timer begins its wait again, so a stream of resize events gives no
    // timeout until the size has been still for the whole delay.
    resize_timer->start(kResizeSettleMs);
}

void SdlCanvas::resizeDone()
{
    log(QStringLiteral("Canvas :: Resize Done %1x%2").arg(width()).arg(height()));
    log(QStringLiteral("Canvas :: Resize Done codec %1x%2").arg(frame_width).arg(frame_height));
    if (frame_width <= 0 || frame_height <= 0)
        return;
    // Clears the lowest bit, so an odd size drops by one: 801 becomes 800.
    target_width = width() & ~1;
    target_height = height() & ~1;
    zoomed = false;
    emit emitPause();
    // This is the class's own resize(), which takes the picture's size and hides
    // QWidget::resize(). The widget's geometry does not change, so no further resize event follows
    // from it.
    resize(frame_width, frame_height);
    update();
}

void SdlCanvas::resize(int w, int h)
{
    log(QStringLiteral("Canvas :: Resize %1x%2").arg(w).arg(h));
    set_frame_size(w, h);
    log("Canvas :: Resize");
    if (fill_widget) {
        display_size = QSizeF(width(), height());
        emit emitResizeDisplay(width(), height());
        return;
    }
    // Fits into the target size that resizeDone() stored, not into the widget's size at this
    // moment.
    setup_resize(target_width, target_height);
    emit emitResizeDisplay(int(display_size.width()), int(display_size.height()));
}

QImage SdlCanvas::picture_image() const
{
    // The picture's own size, row length and format: never assumed from
    // the fit.
    if (!picture || !frame_data || picture->width <= 0 || picture->height <= 0)
        return QImage();
    // The image wraps frame_data without copying, so it must not outlive that buffer. The row
    // length is passed because rows may be padded beyond four bytes a pixel.
    return QImage(frame_data, picture->width, picture->height, picture->linesize[0], QImage::Format_RGB32);
}

void SdlCanvas::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    // A plain QWidget subclass has to draw its style sheet background itself. It comes first so
    // that the picture covers it.
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    if (frame_data && !ending) {
        draw_frame(painter);
        draw_info(painter);
    }
}

void SdlCanvas::draw_frame(QPainter &painter)
{
    const QImage image = picture_image();
    if (image.isNull())
        return;
    const int W = width(), H = height();
    if (fill_widget) {
        draw_width = W - 2;
        draw_height = H - 2;
    } else if (zoom_width > display_size.width() && zoom_height > display_size.height()) {
        draw_width = frame_width;
        draw_height = frame_height;
    } else {
        draw_width = int(display_size.width());
        draw_height = int(display_size.height());
    }
    if (!zoomed) {
        if (fill_widget) {
            painter.drawImage(QRect(1, 1, W - 2, H - 2), image);
        } else {
            const QSize box(int(display_size.width()), int(display_size.height()));
            // Fits the picture's real size once more, as it may differ from the announced frame
            // size: a 640x480 picture in an 800x450 box is drawn at 600x450.
            const QSize fitted = image.size().scaled(box, Qt::KeepAspectRatio);
            painter.drawImage(QRect(QPoint(int(display_offset.x() + 1), int(display_offset.y() + 1)), fitted), image);
        }
    } else {
        // The region is in picture pixels, with the view position as its top-left corner. Its size
        // is the draw size chosen above.
        const QRect region(int(view_x), int(view_y), draw_width, draw_height);
        if (zoom_factor == 1) {
            painter.drawImage(QPoint(0, 0), image, region);
        } else {
            // With factor 2 a picture pixel covers 2x2 widget pixels. Restoring the painter keeps
            // draw_info() from being scaled too.
            painter.save();
            painter.scale(zoom_factor, zoom_factor);
            painter.drawImage(QPoint(0, 0), image, region);
            painter.restore();
        }
    }
    // From here on the zoom size is that of the picture really drawn; the next click, wheel step
    // or banner_snapshot() works from it.
    zoom_width = image.width();
    zoom_height = image.height();
}

void SdlCanvas::draw_info(QPainter &painter)
{
    if (!show_info)
        return;
    const int W = width();
    // A filling or zoomed picture starts at the widget's corner, so the band goes there instead of
    // to the fitted picture's offset.
    const bool corner = fill_widget || zoomed;
    if (corner)
        painter.fillRect(QRect(1, 1, W - 2, kBandHeight), kBandColour);
    else
        painter.fillRect(QRect(int(display_offset.x()), int(display_offset.y()), W - 2, kBandHeight), kBandColour);
    QFont font = painter.font();
    font.setPointSize(16);
    painter.setFont(font);
    painter.setPen(Qt::white);
    const QRect offset_box(int(display_offset.x() + 2), int(display_offset.y() + 2), int(display_size.width()),
                           kBandHeight);
    if (!info_text.isEmpty()) {
        const QString text = info_prefix.isEmpty() ? info_text : info_prefix + QStringLiteral(" | ") + info_text;
        painter.drawText(corner ? QRect(2, 0, W - 1, kBandHeight) : offset_box, 0, text);
    } else {
        painter.drawText(zoomed ? QRect(2, 2, W, kBandHeight) : offset_box, 0, QStringLiteral("Loading ..."));
    }
}

// ---------------------------------------------------------------- zoom

void SdlCanvas::clamp_view()
{
    const int W = width(), H = height();
    const int z = qMax(1, zoom_factor);
    // W / z is the stretch of picture in sight: a 1920 wide picture in 800 at factor 2 allows
    // view_x up to 1520. The test against zero comes last, so a picture smaller than that stretch
    // ends at 0.
    if (view_x >= zoom_width - (W / z))
        view_x = zoom_width - (W / z);
    if (view_x < 0)
        view_x = 0;
    if (view_y >= zoom_height - (H / z))
        view_y = zoom_height - (H / z);
    if (view_y < 0)
        view_y = 0;
}

void SdlCanvas::zoom_in_at(double px, double py, bool integer)
{
    const int W = width(), H = height();
    // A picture larger than the widget both ways starts at its own pixels, factor 1. In an 800x600
    // widget, 640x480 starts at 2, as its double covers the widget, and 320x240 at 4.
    if (zoom_width > W && zoom_height > H) {
        zoom_factor = 1;
        view_x = (frame_width / W) * px - (W / 4);
        view_y = (frame_height / H) * py - (H / 4);
    } else {
        zoom_factor = zoom_width * 2 > W && zoom_height * 2 > H ? 2 : 4;
        if (integer) {
            view_x = int(px) / zoom_factor;
            view_y = int(py) / zoom_factor;
        } else {
            view_x = px / zoom_factor;
            view_y = py / zoom_factor;
        }
    }
    zoomed = true;
    // Must precede clamp_view(), which takes its limits from the zoom size.
    zoom_width = frame_width;
    zoom_height = frame_height;
    clamp_view();
}

void SdlCanvas::wheelEvent(QWheelEvent *event)
{
    if (!zoom_enabled)
        return;
    // zoom_in_at() divides by the width and height, so an empty widget must stop here.
    if (width() <= 0 || height() <= 0)
        return;
    const int dy = event->angleDelta().y();
    const double px = event->position().x(), py = event->position().y();
    const int W = width(), H = height();
    if (!zoomed) {
        if (dy > 0)
            zoom_in_at(px, py, false);
    } else if (dy > 0) {
        if (zoom_factor >= 1 && zoom_factor <= 7) {
            if (zoom_factor == 1 || zoom_factor == 2 || zoom_factor == 4)
                zoom_factor *= 2;
            // The factor is at least 2 by now, even when it came in as 1, so half is never zero.
            const int half = zoom_factor / 2;
            view_x += (px - (W / 4)) / half;
            view_y += (py - (H / 4)) / half;
            clamp_view();
        }
    } else if (dy < 0) {
        if (zoom_factor == 1) {
            zoomed = false;
            zoom_factor = 0;
        } else if (zoom_factor == 2) {
            // Factor 1 is used when the picture exceeds the widget in at least one direction;
            // otherwise the step from 2 leaves the zoom.
            if (zoom_width > W || zoom_height > H) {
                zoom_factor = 1;
            } else {
                zoomed = false;
                zoom_factor = 0;
            }
        } else if (zoom_factor == 4 || zoom_factor == 8) {
            zoom_factor /= 2;
        }
        // The factor is already halved here, so going from 4 to 2 divides by 2, as going from 2 to
        // 4 did. With the pointer unmoved, the shift is the same size the other way, apart from
        // clamping.
        if (zoomed && zoom_factor >= 1) {
            view_x -= (px - (W / 4)) / zoom_factor;
            view_y -= (py - (H / 4)) / zoom_factor;
            clamp_view();
        }
    }
    update();
}

void SdlCanvas::mousePressEvent(QMouseEvent *event)
{
    QWidget::mousePressEvent(event);
    if (width() <= 0 || height() <= 0)
        return;
    const double px = event->position().x(), py = event->position().y();
    if (event->button() == Qt::LeftButton && zoom_enabled) {
        if (zoomed) {
            const int z = qMax(1, zoom_factor);
            last_x = rounded(px) / z;
            last_y = rounded(py) / z;
            mouse_pressed = true;
        } else {
            // mouse_pressed stays unset for the press that starts the zoom, so its own release
            // does not move the view again.
            zoom_in_at(rounded(px), rounded(py), true);
        }
    } else if (event->button() == Qt::RightButton && zoomed) {
        zoomed = false;
        mouse_pressed = false;
        dragged = false;
        zoom_factor = 0;
        zoom_width = frame_width;
        zoom_height = frame_height;
    }
    update();
}

void SdlCanvas::mouseMoveEvent(QMouseEvent *event)
{
    if (!zoomed || !mouse_pressed)
        return;
    zoom_width = frame_width;
    zoom_height = frame_height;
    // Set on the first move event, however small, so that the release ends a drag instead of
    // recentring the view.
    dragged = true;
    const int z = qMax(1, zoom_factor);
    const int bx = rounded(event->position().x()) / z;
    const int by = rounded(event->position().y()) / z;
    // The view moves against the pointer, so the picture follows the hand. At factor 4, going from
    // 400 to 420 is 100 to 105 in picture pixels, and view_x falls by 5.
    view_x -= bx - last_x;
    view_y -= by - last_y;
    last_x = bx;
    last_y = by;
    clamp_view();
    update();
}

void SdlCanvas::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !zoomed || !mouse_pressed)
        return;
    if (dragged) {
        dragged = false;
    } else {
        // A click without a drag centres the point clicked. In an 800 wide widget at factor 2, x =
        // 600 adds 100, which brings that picture pixel to the middle.
        const int z = qMax(1, zoom_factor);
        view_x += (rounded(event->position().x()) - (width() / 2)) / z;
        view_y += (rounded(event->position().y()) - (height() / 2)) / z;
        clamp_view();
        update();
    }
    mouse_pressed = false;
}

// ---------------------------------------------------------------- still images

QImage SdlCanvas::getImage()
{
    log("[INFO] KWPlayer Canvas ::getImage(){");
    if (!decoder) {
        log("[WARN] KWPlayer Canvas :: getImage :: no decoder");
        return QImage();
    }
    snapshot_image = decoder->rgb_image();
    // A deep copy, so the caller's image shares no pixels with the member.
    return snapshot_image.copy();
}

void SdlCanvas::draw_banner(QPainter &painter, int band_width)
{
    painter.fillRect(QRect(1, 1, band_width, kBandHeight), kBandColour);
    QFont font = painter.font();
    font.setPointSize(16);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(2, 2, band_width, kBandHeight), 0, info_text);
}

QImage SdlCanvas::banner_snapshot()
{
    if (zoom_width <= 0 || zoom_height <= 0)
        return QImage();
    QImage image(zoom_width, zoom_height, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    const QImage shown = picture_image();
    // Drawn one pixel in from the corner, leaving a black line at the top and left.
    if (!shown.isNull())
        painter.drawImage(QPoint(1, 1), shown);
    draw_banner(painter, zoom_width);
    painter.end();
    return image;
}
