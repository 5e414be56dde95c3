#include "canvas/Canvas.h"

#include "app/Log.h"
#include "live/Frame.h"

#include <QDateTime>
#include <QMutexLocker>
#include <QPainter>
#include <QPaintEvent>

extern "C" {
#include <libavutil/buffer.h>
}

#include <cmath>
#include <cstring>

namespace {

const char kTimeFormat[] = "yyyy-MM-dd HH:mm:ss.zzz";
constexpr int64_t kStatsPeriodNs = 1101000000;

int64_t now_ns()
{
    return QDateTime::currentMSecsSinceEpoch() * 1000000;
}

QString address_of(const void *p)
{
    return QStringLiteral("0x") + QString::number(reinterpret_cast<quintptr>(p), 16);
}

// The stream reports bytes per second; the page shows kbit/s below 1 Mbit/s
// and bit/s elsewhere, as it always has.
qint64 bitrate_of(const QString &network_speed)
{
    double bits = network_speed.toDouble() * 8.0;
    if (bits >= 1024.0 && bits < 1048576.0)
        bits /= 1024.0;
    return static_cast<qint64>(bits);
}

} // namespace

Canvas::Canvas(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

Canvas::~Canvas()
{
    if (fullscreen)
        emit ending_done();
}

QString Canvas::log_prefix() const
{
    return QStringLiteral("[INFO] Plugin [") + plugin_id;
}

void Canvas::set_shapes(const QString &base64_json)
{
    if (base64_json.isEmpty())
        return;
    shapes_text = QString::fromUtf8(QByteArray::fromBase64(base64_json.toLatin1()));
    eventtype_enabled = false;
    dewarp360 = false;
}

void Canvas::set_video_id(const QString &id)
{
    if (!id.isEmpty())
        video_id = id.toInt();
}

void Canvas::set_videoquality(int quality)
{
    if (quality >= 0)
        videoquality = quality;
}

void Canvas::setStream_start(bool start)
{
    stream_start = start;
    if (start)
        initial_paint = true;
}

void Canvas::set_ending()
{
    ending = true;
    emit display_stop();
    update();
}

void Canvas::set_disconnecting(bool disconnecting)
{
    ending = disconnecting;
    if (ending) {
        emit send_status_message(QStringLiteral("disconnecting"));
        set_ending();
    }
}

void Canvas::displayFrame(uint8_t *_frame, int _linesize, int w, int h, QString _timestamp,
                          QString _drawoverlay, bool isUnwrapped, int frame_id, double fps,
                          bool is_keyframe)
{
    displayFrame(_frame, _linesize, w, h, _timestamp, _drawoverlay, isUnwrapped, frame_id, fps,
                 is_keyframe, nullptr);
}

void Canvas::displayFrame(uint8_t *_frame, int _linesize, int w, int h, QString _timestamp,
                          QString _drawoverlay, bool, int frame_id, double fps, bool is_keyframe,
                          AVBufferRef *)
{
    if (paused || ending) {
        log(QStringLiteral("[WARN] Plugin [") + plugin_id
            + QStringLiteral("] :: get display frame :: is pause or ending "));
        return;
    }
    if (!first_frame_shown) {
        log(log_prefix() + QStringLiteral("] :: get display frame :: %1 :: frame size %2x%3 timestamp %4")
                               .arg(frame_id).arg(w).arg(h).arg(_timestamp));
        if (w == -99 && h == -99) {
            log(log_prefix() + QStringLiteral("] :: get display frame :: force update detected"));
            update();
            return;
        }
    } else if (w == -99 && h == -99) {
        return;
    }
    if (w <= 0 || h <= 0)
        return;

    frame_received_at = now_ns();
    buffering_active = false;
    if (ending)
        return;
    if (!_frame) {
        log(QStringLiteral("[ERROR] Plugin [") + plugin_id
            + QStringLiteral("] :: frame display data is NULL"));
        emit send_duration(0);
        return;
    }
    setFrameForDisplay(_frame, _linesize, w, h);
    message_shown = false;

    if (text_overlay && send_timestamp)
        report_timestamp(status_text, _timestamp);
    status_text = _timestamp;
    if (is_keyframe)
        timestamp = _timestamp;
    Q_UNUSED(_drawoverlay);

    if (!first_frame_shown) {
        log(log_prefix() + QStringLiteral("] :: get display frame :: update displayer with frame %1 timestamp : %2")
                               .arg(frame_id).arg(_timestamp));
        first_frame_shown = true;
        emit stream_ready();
    }
    if (fps > 0)
        stream_fps = fps;
    if (frame_id > last_frame_id)
        last_frame_id = frame_id;
    update();
}

void Canvas::report_timestamp(const QString &previous, const QString &current)
{
    const QDateTime before = QDateTime::fromString(previous, QLatin1String(kTimeFormat));
    const QDateTime now = QDateTime::fromString(current, QLatin1String(kTimeFormat));
    const QTime a = before.time();
    const QTime b = now.time();
    if (before.isValid() && a.hour() == b.hour() && a.minute() == b.minute()
        && a.second() == b.second())
        return;
    emit onchange_timestamp(now.toString(QStringLiteral("yyyyMMddHHmmsszzz")),
                            QString::number(shown_fps, 'g', 6),
                            QString::number(bitrate_of(network_speed)));
}

void Canvas::setFrameForDisplay(const uint8_t *data, int linesize, int width, int height)
{
    if (width <= 0 || height <= 0 || !data) {
        log(QStringLiteral("[ERROR] Plugin [%1] :: setFrameForDisplay invalid args data=%2 w=%3 h=%4 linesize=%5")
                .arg(plugin_id, address_of(data)).arg(width).arg(height).arg(linesize));
    } else if (4 * width > linesize) {
        log(QStringLiteral("[ERROR] Plugin [%1] :: setFrameForDisplay bad linesize=%2 (< %3) w=%4 h=%5 data=%6")
                .arg(plugin_id).arg(linesize).arg(4 * width).arg(width).arg(height)
                .arg(address_of(data)));
    } else {
        QMutexLocker lock(&frame_lock);
        QImage &back = images[1 - front_image];
        if (back.width() != width || back.height() != height)
            back = QImage(width, height, QImage::Format_RGB32);
        for (int row = 0; row < height; ++row)
            std::memcpy(back.scanLine(row), data + static_cast<qint64>(row) * linesize,
                        static_cast<size_t>(4 * width));
        front_image = 1 - front_image;
        return;
    }
    QMutexLocker lock(&frame_lock);
    images[0] = QImage();
    images[1] = QImage();
    front_image = 0;
}

QImage Canvas::front_picture() const
{
    QMutexLocker lock(const_cast<QMutex *>(&frame_lock));
    return images[front_image];
}

QRect Canvas::last_picture_rect() const
{
    return QRect(picture_rect[0], picture_rect[1], picture_rect[2], picture_rect[3]);
}

void Canvas::onReleaseDisplayBuf(AVBufferRef *buf)
{
    if (!buf)
        return;
    ++buffers_released;
    av_buffer_unref(&buf);
}

void Canvas::onDeleteConsumedFrame(Frame *frame)
{
    ++frames_consumed;
    delete frame;
}

void Canvas::displayError(QString error, QString error_message, bool is_opacity)
{
    message_shown = true;
    message_text = error_message;
    message_opaque = !is_opacity;
    if (!error.isEmpty())
        status_text = error;
    update();
}

void Canvas::speed_receive(double speed)
{
    network_speed = QString::number(speed, 'g', 15);
}

void Canvas::buffering(bool active, double percent)
{
    const int p = static_cast<int>(percent);
    if (active == buffering_active && p == buffering_percent)
        return;
    buffering_active = active;
    buffering_percent = p;
    update();
}

void Canvas::display_update()
{
    ++update_requests;
    update();
}

QRect Canvas::picture_target_rect(const QSize &picture) const
{
    const int W = width();
    const int H = height();
    if (!aspect_ratio || picture.isEmpty())
        return QRect(0, 0, W, H);
    if (!fullscreen && picture.width() < W && picture.height() < H)
        return QRect((W - picture.width()) / 2, (H - picture.height()) / 2, picture.width(),
                     picture.height());
    const double scale = qMin(double(W) / picture.width(), double(H) / picture.height());
    const int w = qRound(picture.width() * scale);
    const int h = qRound(picture.height() * scale);
    return QRect((W - w) / 2, (H - h) / 2, w, h);
}

void Canvas::draw_image(QPainter *painter)
{
    if (message_shown)
        painter->setOpacity(0.3);
    const auto restore = [&] {
        if (message_shown)
            painter->setOpacity(1.0);
    };
    QImage picture;
    if (message_shown && message_opaque) {
        picture = QImage(size(), QImage::Format_RGB32);
        picture.fill(Qt::black);
    } else {
        if (!first_image_logged)
            log(log_prefix() + QStringLiteral("] :: draw image :: create image :: %1 size : %2x%3")
                                   .arg(last_frame_id).arg(codec_width).arg(codec_height));
        picture = front_picture();
        if (picture.isNull()) {
            restore();
            return;
        }
    }
    last_image_size = picture.size();
    if (!display_thread && !fullscreen) {
        painter->setPen(Qt::white);
        painter->drawText(QRect(QPoint(width() / 2 - 20, height() / 2 - 20),
                                QPoint(width() / 2 + 59, height() / 2 - 6)),
                          Qt::TextDontClip, QStringLiteral("No Video"));
        restore();
        return;
    }
    const QRect target = picture_target_rect(picture.size());
    const QRect source = picture.rect();
    picture_rect[0] = target.left();
    picture_rect[1] = target.top();
    picture_rect[2] = target.width();
    picture_rect[3] = target.height();
    painter->setPen(Qt::white);
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter->drawImage(target, picture, source);
    if (is_strip_tile && text_overlay) {
        painter->fillRect(QRect(target.topLeft(), QSize(target.width(), 20)), QColor(0, 0, 0, 60));
        painter->drawText(QRect(target.topLeft() + QPoint(2, 2), QSize(width(), 20)),
                          Qt::TextDontClip, tile_name);
    }
    restore();
    if (!first_image_logged) {
        log(log_prefix() + QStringLiteral("] :: draw image :: finished"));
        first_image_logged = true;
    }
    picture_target = target;
    picture_source = source;
}

void Canvas::draw_message(QPainter *painter)
{
    QFont font = painter->font();
    font.setPointSize(20);
    painter->setFont(font);
    painter->setPen(Qt::white);
    painter->drawText(rect(), Qt::AlignHCenter | Qt::AlignVCenter, message_text);
}

void Canvas::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (ending)
        return;
    paint_started_at = now_ns();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    if (paint_started_at - stats_reset_at >= kStatsPeriodNs && !paused) {
        shown_fps = stream_fps;
        update_requests = 0;
        stats_reset_at = paint_started_at;
    }
    if (initial_paint) {
        // The stream itself is started from here once the display thread is
        // wired in; until then the first paint only arms the normal path.
        initial_paint = false;
        return;
    }
    const bool has_message = message_shown && !message_text.isEmpty();
    if (videobuffer <= 0) {
        if (display_thread)
            draw_image(&painter);
    } else {
        const bool ready = first_frame_shown || !buffering_active || buffering_percent == 100;
        if ((ready && (display_thread || fullscreen)
             && !status_text.contains(QLatin1String("No Frame")))
            || has_message)
            draw_image(&painter);
    }
    if (has_message)
        draw_message(&painter);
    if (videobuffer > 0) {
        last_paint_duration_us = (now_ns() - frame_received_at) / 1000;
        emit send_duration(last_paint_duration_us);
    }
}
