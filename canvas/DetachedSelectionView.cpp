/*
 * Paints an enlarged part of the latest frame with a one-line text band over it. onFrameUpdated
 * only stores the frame with its overlay state and requests a repaint. paintEvent then works out
 * the source rectangle afresh from the stored frame, selection, zoom, centre and widget size, so a
 * resize or new zoom needs no cached value refreshed.
 */
#include "canvas/DetachedSelectionView.h"

#include <QFontMetrics>
#include <QMetaType>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// Built only through the meta-type system, by name.
const int detached_view_type = qRegisterMetaType<DetachedSelectionView>("DetachedSelectionView");

} // namespace

DetachedSelectionView::DetachedSelectionView(QWidget *parent)
    : QWidget(parent)
{
    // Qt does not erase the background with this attribute, so paintEvent must cover every pixel
    // itself; its black fill does that.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(320, 240);
}

void DetachedSelectionView::onFrameUpdated(QImage frame_, QString timestamp_, bool isBuffering, int bufferingPercent,
                                           QString videoInfos, int overlayPointSize)
{
    frame = frame_;
    timestamp = timestamp_;
    buffering = isBuffering;
    buffering_percent = bufferingPercent;
    video_infos = videoInfos;
    overlay_point_size = overlayPointSize;
    update();
}

// Shrinks one side and never grows the other, so the result stays inside rect around the same
// centre: 400x300 at ratio 1 becomes 300x300.
QRectF DetachedSelectionView::fit_aspect(const QRectF &rect, double ratio)
{
    if (rect.isEmpty() || ratio <= 0)
        return rect;
    double w = rect.width();
    double h = rect.height();
    if (w / h > ratio)
        w = h * ratio;
    else
        h = w / ratio;
    const QPointF centre = rect.center();
    return QRectF(centre.x() - w / 2, centre.y() - h / 2, w, h);
}

QRectF DetachedSelectionView::clip_to_selection(const QRectF &rect, const QRect &selection_rect)
{
    return rect.intersected(QRectF(selection_rect));
}

QRectF DetachedSelectionView::source_rect() const
{
    if (frame.isNull() || !selection.isValid() || zoom <= 0)
        return QRectF();
    const QPointF centre = centre_override ? QPointF(centre_x, centre_y) : QRectF(selection).center();
    // A zoom of 4 on a 400x200 selection takes 100x50 pixels; the floor of 2 keeps a huge zoom
    // from collapsing the source to nothing.
    const double w = std::max(2.0, selection.width() / zoom);
    const double h = std::max(2.0, selection.height() / zoom);
    QRectF source(std::round(centre.x() - w / 2), std::round(centre.y() - h / 2), w, h);
    source = fit_aspect(source, height() > 0 ? double(width()) / height() : 1.0);
    // Clipping comes last, so a centre near the edge or a zoom below 1 cannot show pixels outside
    // the selection.
    return clip_to_selection(source, selection);
}

void DetachedSelectionView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    const QRectF source = source_rect();
    // Without a source the view stays plain black, with no text band either.
    if (source.isEmpty())
        return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(rect()), frame, source);
    draw_overlay(painter);
}

void DetachedSelectionView::draw_overlay(QPainter &painter)
{
    QFont font = painter.font();
    font.setPointSize(overlay_point_size);
    painter.setFont(font);
    const QFontMetrics metrics(font);
    const int line = metrics.height();
    // The band is one and a half lines high, so a quarter line above the text centres it: with a
    // 20-pixel line, the text spans 5 to 25 of 30.
    const QRect band(0, 0, width(), int(line * 1.5));
    painter.setPen(Qt::white);
    // Buffering takes precedence over the timestamp, which may still hold an earlier value.
    if (buffering) {
        painter.fillRect(band, QColor(0, 0, 0, 60));
        painter.drawText(QPoint(2, line), QStringLiteral("Buffering %1 % ...").arg(buffering_percent));
        return;
    }
    painter.fillRect(band, QColor(0, 0, 0, 60));
    if (timestamp.isEmpty()) {
        painter.drawText(QPoint(2, line), QStringLiteral("Loading ..."));
        return;
    }
    painter.drawText(QPoint(2, line / 4 + metrics.ascent()), timestamp);
    painter.drawText(QPoint(width() - metrics.horizontalAdvance(video_infos) - 2, line / 4 + metrics.ascent()),
                     video_infos);
}
