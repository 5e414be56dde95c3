#include "canvas/Canvas.h"

#include "app/Http_singleton.h"
#include "app/Log.h"
#include "app/LogRedaction.h"
#include "app/TimeText.h"
#include "live/Frame.h"
#include "live/KWScaler.h"
#include "live/new_display_thread.h"
#include "ptz/NativePTZInterface.h"
#include "ptz/PtzCtrlWeb.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QHideEvent>
#include <QKeyEvent>
#include <QMutexLocker>
#include <QPainter>
#include <QPaintEvent>
#include <QShowEvent>
#include <QTimer>

extern "C" {
#include <libavutil/buffer.h>
}

#include <cmath>
#include <cstring>

namespace {

// The stream's frame times, UTC as the parser writes them; the page gets
// them back in UTC too.
constexpr QStringView kTimeFormat = u"yyyy-MM-dd HH:mm:ss.zzz";
constexpr QStringView kReportFormat = u"yyyyMMddHHmmsszzz";
constexpr int64_t kStatsPeriodNs = 1101000000;
constexpr int kKioskRetries = 3;
constexpr int kKioskRetryMs = 1000;
constexpr int kThreadStopWaitMs = 2000;
// A thread asked to stop while it was about to pause never deletes itself;
// past this the canvas deletes it to go on with the restart.
constexpr int kRecreateFallbackMs = 3000;
constexpr int kResizeDebounceMs = 150;
constexpr int kResizeNoteMs = 1000;
constexpr int kStopRetryShortMs = 150;
constexpr int kStopRetryLongMs = 400;
constexpr int kStopRetries = 9;
constexpr int kDriverRetryMs = 500;
constexpr int kDriverRetries = 5;
constexpr int kRelativeMoveStopMs = 750;
// Qt 6.4's private splitting rule (qSmoothScaleImage, qimagescale.cpp): a
// smooth scale of this many source pixels or more is split over Qt's pool
// threads, one share per 65536 pixels from two shares; below it Qt scales
// on the calling thread. Not public API: a later Qt may split otherwise.
// Grown, a stretch costs per pixel of what it makes: a small picture grown
// to a large window (a camera's small stream full screen, 352x288 to
// 1920x1080) costs the painting thread 6 ms a picture, under 1 ms drawn
// scaled by Qt's raster engine over its threads (bench_canvas).
constexpr qint64 kQt64SmoothScaleSplitPixels = qint64(2) << 16;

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

QString flag(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

Http_singleton *state()
{
    return Http_singleton::instance();
}

} // namespace

Canvas::Canvas(QWidget *parent)
    : QWidget(parent)
{
    note(QStringLiteral("Construct"));
    parent_widget = parent;
    hold_timer = new QTimer;
    wheel_timer = new QTimer;
    resize_timer = new QTimer(this);
    resize_timer->setSingleShot(true);
    connect(resize_timer, &QTimer::timeout, this, &Canvas::resizeDone);
    state()->set_instance_count(state()->get_instance_count() + 1);
    counted = true;
    setAttribute(Qt::WA_OpaquePaintEvent);
    setStyleSheet(QStringLiteral("background-color: black;"));
}

Canvas::~Canvas()
{
    note(QStringLiteral("Destroy"));
    // An owner that already disconnected the canvas told the page so; the
    // page hears "disconnecting" from the owner, not a third time from here.
    if (!ending)
        set_disconnecting(true);
    else
        count_out();
    for (QTimer **timer : {&resize_timer, &hold_timer, &wheel_timer, &release_timer, &pluginptz_timer}) {
        if (*timer) {
            (*timer)->stop();
            delete *timer;
            *timer = nullptr;
        }
    }
    if (native_ptz) {
        note(QStringLiteral("Destroy :: Destroy native PTZ "));
        // The driver sends the stop of a move still under way as it goes, on
        // its own thread; nothing of it comes back to this canvas.
        native_ptz->disconnect(this);
        delete native_ptz;
        native_ptz = nullptr;
    }
    delete web_ptz;
    web_ptz = nullptr;
    if (fullscreen) {
        note(QStringLiteral("Destroy :: Destroy fullscreen "));
        note(QStringLiteral("Destroy :: Destroy fullscreen ending_done "));
        emit ending_done();
    }
    if (display_thread)
        stopAndDeleteDisplayThread();
    else
        // A display thread that deleted itself may have left pictures and
        // buffer references in calls queued to this canvas: they are taken,
        // and freed, now instead of going with it.
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    clear_shape_items();
    note(QStringLiteral("Destroy finished"));
}

void Canvas::note(const QString &suffix, const char *level) const
{
    log(QStringLiteral("[") + QLatin1String(level) + QStringLiteral("] Plugin [") + plugin_id
        + QStringLiteral("] :: ") + suffix);
}

void Canvas::note_window(const QString &suffix) const
{
    say_window_line(QStringLiteral("[INFO] Plugin [") + plugin_id + QStringLiteral("] :: ") + suffix);
}

void Canvas::say_window_line(const QString &line) const
{
    if (window_lines)
        window_lines(line);
    else
        log(line);
}

void Canvas::set_shapes(const QString &base64_json)
{
    if (base64_json.isEmpty())
        return;
    const QByteArray decoded = QByteArray::fromBase64(base64_json.toUtf8());
    shapes_text = decoded.isEmpty() ? QString() : QString::fromUtf8(decoded);
    eventtype_enabled = false;
    dewarp360 = false;
    clear_shape_items();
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

void Canvas::set_hidden(bool value)
{
    paused = value;
    hide();
}

// ---- instance count ------------------------------------------------------------

// A canvas leaves the count of running videos once, however often it ends;
// a new start counts it in again.
void Canvas::count_out()
{
    if (!counted)
        return;
    counted = false;
    state()->set_instance_count(state()->get_instance_count() - 1);
}

// ---- stream life ---------------------------------------------------------------

void Canvas::setStream_start(bool start)
{
    note(QStringLiteral("set stream start :: ") + flag(start));
    stream_start = start;
    if (!start)
        return;
    if (!counted) {
        counted = true;
        state()->set_instance_count(state()->get_instance_count() + 1);
    }
    ending = false;
    last_frame_id = -1;
    initial_paint = true;
    first_frame_shown = false;
    first_image_logged = false;
    note(QStringLiteral("set stream start :: send update to display"));
    update();
}

void Canvas::force_start_stream()
{
    if (!stream_start) {
        note(QStringLiteral("force_start_stream :: stream_start not set (call setStream_start(true) first)"),
             "WARN");
        return;
    }
    if (!initial_paint) {
        note(QStringLiteral("force_start_stream :: already initialized, skipping"));
        return;
    }
    note(QStringLiteral("force_start_stream :: start decoding (bypass paintEvent)"));
    drop_pictures();
    recreate_stream();
    initial_paint = false;
}

QString Canvas::get_stream_source_key() const
{
    return QStringLiteral("%1://%2:%3/%4|codec=%5|loop=%6|motion=%7|buf=%8")
        .arg(proto, ip, port, request, codec.toLower(), flag(videoloop), flag(only_object_frames))
        .arg(videobuffer);
}

void Canvas::recreate_stream()
{
    const QString key = get_stream_source_key();
    // A thread told to stop is on its way out: it is never taken for the new stream.
    const bool reusable = display_thread && display_thread->isRunning()
        && !display_thread->is_destroying() && !recreate_pending;
    if (reusable && !source_key.isEmpty() && source_key == key) {
        ++recreates_skipped;
        note(QStringLiteral("recreate SKIPPED (source unchanged) :: skipped=%1 / created=%2 :: ~%3 MB DPB saved :: new_size=%4x%5 zoom=%6")
                 .arg(recreates_skipped).arg(streams_created).arg(100 * recreates_skipped)
                 .arg(width()).arg(height()).arg(scaler_zoom_factor()));
        tell_display_thread();
        return;
    }
    note(QStringLiteral("recreate NEEDED :: old=[") + (source_key.isEmpty() ? QStringLiteral("<first>")
                                                                           : LogRedaction::redact_text(source_key))
         + QStringLiteral("] new=[") + LogRedaction::redact_text(key) + QStringLiteral("]")
         + QStringLiteral(" :: total_created=%1 / total_skipped=%2").arg(streams_created + 1).arg(recreates_skipped));
    source_key = key;
    ++streams_created;

    if (display_thread && display_thread->isRunning()) {
        new_display_thread *old = display_thread;
        if (!recreate_pending) {
            recreate_pending = true;
            note(QStringLiteral("recreate async :: wait for finished"));
            connect(old, &QObject::destroyed, this, [this] {
                if (!recreate_pending)
                    return;
                recreate_pending = false;
                display_thread = nullptr;
                note(QStringLiteral("recreate async :: start"));
                start_video_stream();
            });
            QPointer<new_display_thread> watch = old;
            QTimer::singleShot(kRecreateFallbackMs, this, [this, watch] {
                if (recreate_pending && watch && watch == display_thread && !watch->isRunning()) {
                    note(QStringLiteral("recreate async :: old display thread kept itself, delete it"), "WARN");
                    stopAndDeleteDisplayThread();
                }
            });
        }
        QMetaObject::invokeMethod(old, "set_stop", Qt::QueuedConnection);
        return;
    }
    if (display_thread)
        stopAndDeleteDisplayThread();
    start_video_stream();
}

void Canvas::start_video_stream()
{
    note(QStringLiteral("Start video stream"));
    emit send_status_message(QStringLiteral("connecting"));

    const bool was_fullscreen_copy = !plugin_id.isEmpty() && plugin_id.contains(QLatin1String("fullscreen"));
    // Only the item named "id": its value starts every log line of the stream.
    plugin_id.clear();
    const QString id = plugin_id_of(request);
    if (!id.isEmpty())
        plugin_id = id + (was_fullscreen_copy ? QStringLiteral(" - fullscreen") : QString());

    note(QStringLiteral("Go() :: buffer_size_in_ms > 0 : %1").arg(videobuffer));
    frame_received_at = paint_started_at = stats_reset_at = now_ns();
    if (request.contains(QLatin1String("onlyobjframes=1")))
        only_object_frames = true;

    auto *thread = new new_display_thread;
    display_thread = thread;
    if (player_mode)
        return;
    // Without a source nothing can be read: the thread stays an idle object,
    // as a player's does, so pictures handed over by the owner still show.
    if (ip.isEmpty() && request.isEmpty()) {
        note(QStringLiteral("Start video stream :: no stream source, nothing started"), "WARN");
        return;
    }

    thread->set_buffer_ms(videobuffer);
    // A strip tile shows small pictures only: they are made small as soon as
    // they are decoded.
    thread->set_scale_at_decode(is_strip_tile);
    // Its first pictures are made for this widget too, not at full size only
    // to be converted again once the first one is shown.
    tell_display_thread();
    thread->set_name(plugin_id);
    // Its hides and shows follow this window's: said on the same path.
    thread->set_window_lines([canvas = QPointer<Canvas>(this)](const QString &line) {
        if (canvas)
            canvas->say_window_line(line);
        else
            log(line);
    });
    thread->set_video_quality(videoquality);
    connect(thread, &new_display_thread::set_codec_size, this, &Canvas::setup_codecSize);
    connect(thread, &new_display_thread::send_displayError, this, &Canvas::displayError);
    connect(thread, &new_display_thread::send_streamparser_speed, this, &Canvas::speed_receive);
    connect(thread, &new_display_thread::send_streamparser_scaler_dewrap, this, &Canvas::setup_scaler_dewrap);
    connect(thread, &new_display_thread::send_streamparser_stop_buffering, this, &Canvas::stop_buffering);
    connect(thread, &new_display_thread::set_display_frame, this,
            qOverload<uint8_t *, int, int, int, QString, QString, bool, int, double, bool, AVBufferRef *>(
                &Canvas::displayFrame));
    connect(thread, &new_display_thread::release_display_buf, this, &Canvas::onReleaseDisplayBuf);
    connect(thread, &new_display_thread::delete_consumed_frame, this, &Canvas::onDeleteConsumedFrame);
    connect(thread, &new_display_thread::send_status_message, this, &Canvas::send_status_message);
    connect(thread, &new_display_thread::send_buffering, this, &Canvas::buffering);
    connect(thread, &new_display_thread::error, this, &Canvas::checkEnding);
    connect(this, &Canvas::send_duration, thread, &new_display_thread::get_duration, Qt::DirectConnection);
    connect(this, &Canvas::display_pause, thread, &new_display_thread::set_pause);
    connect(this, &Canvas::display_start, thread, [thread] { thread->start(QThread::InheritPriority); });
    connect(this, &Canvas::display_stop, thread, &new_display_thread::set_stop);
    connect(this, &Canvas::display_show, thread, &new_display_thread::get_display_show);
    connect(this, &Canvas::display_hidden, thread, &new_display_thread::get_display_hidden);
    connect(thread, &new_display_thread::can_delete, this, &Canvas::delete_display_thread);
    connect(thread, &QObject::destroyed, this, [this, thread] {
        log(QStringLiteral("[INFO] Display [") + plugin_id
            + QStringLiteral("] :: destroyed :: send status message disconnected"));
        emit send_status_message(QStringLiteral("disconnected"));
        if (display_thread == thread || display_thread.isNull())
            display_thread = nullptr;
    });

    connect_ptz_driver();

    const QString lower_codec = codec.toLower();
    const auto init = [&] {
        thread->init_stream_parser(proto, ip, port, videoport2, request, only_object_frames, lower_codec,
                                   videoloop, proxy_host, proxy_port, proxy_enabled, stream_token, proxy_type);
    };
    if (videobuffer > 0 && !lower_codec.contains(QLatin1String("mjpeg"))) {
        init();
        thread->start(QThread::InheritPriority);
    } else {
        // Still pictures need no pacing: the parser hands each one over at once.
        thread->set_buffer_ms(0);
        videobuffer = 0;
        note(QStringLiteral("set buffer size to %1").arg(videobuffer));
        init();
        thread->start_stream_parser();
    }
}

void Canvas::stopAndDeleteDisplayThread()
{
    if (!display_thread)
        return;
    new_display_thread *thread = display_thread;
    if (!thread->is_destroying())
        thread->set_stop();
    if (thread->isRunning())
        thread->wait(kThreadStopWaitMs);
    const int frames0 = frames_consumed;
    const int bufs0 = buffers_released;
    QCoreApplication::sendPostedEvents(this, 0);
    const int frames1 = frames_consumed;
    const int bufs1 = buffers_released;
    if (display_thread)
        delete display_thread.data();
    display_thread = nullptr;
    QCoreApplication::sendPostedEvents(this, 0);
    // Without its thread, the canvas paints "No Video" (full screen, its
    // last picture, stretched again if it is painted again).
    drop_stretched();
    note(QStringLiteral("stopAndDeleteDisplayThread done :: drain1(frames=%1, bufs=%2) drain2(frames=%3, bufs=%4) totals(frames=%5, bufs=%6)")
             .arg(frames1 - frames0).arg(bufs1 - bufs0).arg(frames_consumed - frames1)
             .arg(buffers_released - bufs1).arg(frames_consumed).arg(buffers_released));
}

void Canvas::delete_display_thread()
{
    note(QStringLiteral("delete display thread"));
    if (display_thread)
        stopAndDeleteDisplayThread();
    else
        note(QStringLiteral("delete display thread :: display thread already deleted"), "WARN");
}

void Canvas::set_ending()
{
    note(QStringLiteral("set ending"));
    ending = true;
    emit display_stop();
    count_out();
    update();
}

void Canvas::set_disconnecting(bool disconnecting)
{
    set_disconnect_flag(disconnecting);
    if (!ending)
        return;
    emit send_status_message(QStringLiteral("disconnecting"));
    update();
    set_ending();
}

void Canvas::timerEnding()
{
    checkEnding();
}

void Canvas::checkEnding()
{
    note(QStringLiteral("Check Ending"));
    if (display_thread)
        emit display_stop();
    note(QStringLiteral("Check Ending :: value :: ") + flag(ending));
    if (ending)
        return;
    initial_paint = true;
    note(QStringLiteral("checkEnding :: set displayError :: No Frame ... Retrying ..."));
    displayError(QStringLiteral("No Frame ... Retrying ..."), QStringLiteral("NO VIDEO"), true);
}

void Canvas::setStart()
{
    note(QStringLiteral("setStart"));
    paused = false;
    emit display_start();
}

void Canvas::setPause()
{
    note(QStringLiteral("setPause"));
    paused = true;
    emit display_pause();
}

void Canvas::stop_buffering()
{
    note(QStringLiteral("stop_buffering"));
    videobuffer = 0;
}

void Canvas::go()
{
    note(QStringLiteral("Go instance    %1").arg(state()->get_instance_count()));
    note(QStringLiteral("Go initial     ") + flag(initial_paint));
}

// ---- sizes and visibility --------------------------------------------------------

void Canvas::setup_codecSize(int width, int height)
{
    // Said when the pictures' size changes: each resize of the window hands
    // the same size again, at every step of a page animating its layout.
    if (width != codec_width || height != codec_height)
        note_window(QStringLiteral("setup_codecSize %1x%2").arg(width).arg(height));
    codec_height = height;
    codec_width = width;
    frame_width = width;
    frame_height = height;
}

void Canvas::codec_resize(int width, int height)
{
    setup_codecSize(width, height);
}

void Canvas::resizeEvent(QResizeEvent *event)
{
    // The size it takes is said once it is done ("Resize Done"): a layout
    // change resizes every window, and four lines each for it would be most
    // of what a page touring its layouts writes.
    resize_quiet = resize_noted.isValid() && resize_noted.elapsed() < kResizeNoteMs;
    if (!resize_quiet)
        resize_noted.start();
    clear_shape_items();
    if (resize_timer) {
        resize_timer->stop();
        resize_timer->start(kResizeDebounceMs);
    } else {
        note_window(QStringLiteral("resizeEvent :: no event to start"));
    }
    QWidget::resizeEvent(event);
}

void Canvas::apply_size()
{
    if (resize_timer && resize_timer->isActive()) {
        resize_timer->stop();
        resizeDone();
    }
}

void Canvas::resizeDone()
{
    if (!resize_quiet)
        note_window(QStringLiteral("Resize Done %1x%2").arg(width()).arg(height()));
    tell_display_thread();
    if (codec_width > 0 && codec_height > 0)
        codec_resize(codec_width, codec_height);
    update();
}

void Canvas::closeEvent(QCloseEvent *event)
{
    // Only its owner closes a canvas, by deleting it.
    event->ignore();
}

void Canvas::setVisible(bool visible)
{
    if (visible && isWindow() && (windowState() & Qt::WindowMinimized))
        setWindowState(windowState() & ~Qt::WindowMinimized);
    QWidget::setVisible(visible);
}

void Canvas::showEvent(QShowEvent *event)
{
    note_window(QStringLiteral("showEvent"));
    if (event->type() == QEvent::Show) {
        paused = false;
        emit display_show();
    }
    QWidget::showEvent(event);
}

void Canvas::hideEvent(QHideEvent *event)
{
    drop_stretched();
    if (is_strip_tile) {
        note_window(QStringLiteral("hide event :: ignore event, is bandeau"));
        return;
    }
    if (event->type() == QEvent::Hide && !fullscreen && !ending) {
        note_window(QStringLiteral("hide event :: emit display hidden :: with pause ") + flag(paused));
        emit display_hidden(paused);
    } else {
        note_window(QStringLiteral("hide event"));
    }
    QWidget::hideEvent(event);
}

bool Canvas::event(QEvent *e)
{
    // Keys typed on a video also reach the page beside it.
    if ((e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) && parent_widget) {
        const QObjectList children = parent_widget->children();
        for (QObject *child : children) {
            if (child == this || qobject_cast<Canvas *>(child))
                continue;
            auto *key = static_cast<QKeyEvent *>(e);
            QKeyEvent copy(key->type(), key->key(), key->modifiers(), key->text(), key->isAutoRepeat(),
                           ushort(key->count()));
            QCoreApplication::sendEvent(child, &copy);
        }
    }
    return QWidget::event(e);
}

// ---- pictures ----------------------------------------------------------------------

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
        note(QStringLiteral("get display frame :: is pause or ending "), "WARN");
        return;
    }
    // Pictures still queued by a thread on its way out belong to the old
    // source: they would pass for the first picture of the new one.
    if (recreate_pending && qobject_cast<new_display_thread *>(sender()))
        return;
    if (!first_frame_shown) {
        note(QStringLiteral("get display frame :: %1 :: frame size %2x%3 timestamp %4")
                 .arg(frame_id).arg(w).arg(h).arg(_timestamp));
        if (w == -99 && h == -99) {
            note(QStringLiteral("get display frame :: force update detected"));
            update();
            return;
        }
    } else if (w == -99 && h == -99) {
        return;
    }
    if (w <= 0 || h <= 0)
        return;
    if (player_mode && (w != codec_width || h != codec_height))
        setup_codecSize(w, h);
    tell_display_thread();

    frame_received_at = now_ns();
    // A stream giving pictures up to the picture budget keeps its text
    // until it holds its buffer again (its display thread then says so):
    // cleared by every picture, it was never seen.
    if (!display_thread || !display_thread->is_over_budget())
        buffering_active = false;
    if (ending)
        return;
    if (!_frame) {
        note(QStringLiteral("frame display data is NULL"), "ERROR");
        emit send_duration(0);
        return;
    }
    setFrameForDisplay(_frame, _linesize, w, h);
    if (dewarp_view)
        render_unwrap();
    frame_dewarped = dewarp_view;
    message_shown = false;

    if (text_overlay && send_timestamp)
        report_timestamp(status_text, _timestamp);
    status_text = _timestamp;
    if (is_keyframe)
        timestamp = _timestamp;
    if (drawoverlay)
        frame_drawoverlay = _drawoverlay;

    if (!first_frame_shown) {
        note(QStringLiteral("get display frame :: update displayer with frame %1 timestamp : %2")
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
    const QDateTime before = TimeText::read_utc(previous, kTimeFormat);
    const QDateTime now = TimeText::read_utc(current, kTimeFormat);
    const QTime a = before.time();
    const QTime b = now.time();
    if (before.isValid() && a.hour() == b.hour() && a.minute() == b.minute()
        && a.second() == b.second())
        return;
    emit onchange_timestamp(TimeText::write_utc(now, kReportFormat),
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
    drop_pictures();
}

void Canvas::drop_pictures()
{
    {
        QMutexLocker lock(&frame_lock);
        images[0] = QImage();
        images[1] = QImage();
        front_image = 0;
    }
    drop_stretched();
}

// The stretch is remade at the next paint that needs it: one kept beside a
// hidden window, a stopped stream or a paint that draws the picture another
// way is a small widget's worth of memory for nothing (up to 512 KB each).
void Canvas::drop_stretched()
{
    stretcher.clear();
    stretched_key = 0;
}

qint64 Canvas::picture_bytes_held() const
{
    qint64 bytes = stretcher.picture().sizeInBytes();
    QMutexLocker lock(&frame_lock);
    for (const QImage &image : images)
        bytes += image.sizeInBytes();
    return bytes;
}

QImage Canvas::front_picture() const
{
    QMutexLocker lock(&frame_lock);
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
    if (!error.isEmpty()) {
        const QDateTime time = TimeText::read_utc(error, kTimeFormat);
        if (send_timestamp && time.isValid())
            emit onchange_timestamp(TimeText::write_utc(time, kReportFormat),
                                    QString::number(shown_fps, 'g', 6),
                                    QString::number(bitrate_of(network_speed)));
        status_text = error;
    }
    message_shown = true;
    message_text = error_message;
    message_opaque = !is_opacity;
    update();
}

void Canvas::speed_receive(double speed)
{
    network_speed = QString::number(speed, 'g', 6);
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

QString Canvas::format_bitrate(double bytes_per_second)
{
    double v = bytes_per_second * 8.0;
    QString unit = QStringLiteral("b");
    if (v >= 1048576.0) {
        unit = QStringLiteral("Mb");
        v /= 1048576.0;
    } else if (v >= 1024.0) {
        unit = QStringLiteral("kb");
        v /= 1024.0;
    }
    const int digits = (v > 1000.0 && v < 1024.0) ? 4 : 3;
    return QStringLiteral("%1 %2").arg(QString::number(v, 'g', digits), unit);
}

// ---- painting ----------------------------------------------------------------------

QRect Canvas::picture_rect_for(const QSize &picture) const
{
    return ViewGeometry::picture_rect_for(picture, size(), aspect_ratio, fullscreen);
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
        if (front_picture().isNull()) {
            restore();
            return;
        }
        if (dewarp360 && frame_dewarped) {
            QMutexLocker lock(&frame_lock);
            if (!fisheye.output()) {
                lock.unlock();
                note(QStringLiteral("draw image :: dewarp :: frame data is null"));
                restore();
                return;
            }
            // A deep copy: the next frame rewrites the unwrap buffer.
            picture = QImage(fisheye.output(), fisheye.columns(), fisheye.rows(), fisheye.output_line_size(),
                             QImage::Format_RGB32)
                          .copy();
        } else {
            if (!first_image_logged)
                note(QStringLiteral("draw image :: create image :: %1 size : %2x%3")
                         .arg(last_frame_id).arg(codec_width).arg(codec_height));
            picture = front_picture();
        }
    }
    if (picture.isNull()) {
        note(QStringLiteral("draw image :: image is null"));
        restore();
        return;
    }
    last_image_size = picture.size();
    if ((!display_thread || display_thread->is_destroying()) && !fullscreen) {
        painter->setPen(Qt::white);
        painter->drawText(QRect(QPoint(width() / 2 - 20, height() / 2 - 20),
                                QPoint(width() / 2 + 59, height() / 2 - 6)),
                          Qt::TextDontClip, QStringLiteral("No Video"));
        restore();
        return;
    }
    QRect target;
    QRect source = picture.rect();
    digital_zoom_active = zoom_level > 0;
    if (zoom_level <= 0) {
        target = picture_rect_for(picture.size());
        zoom_source_rect = QRect();
        zoom_origin_x = zoom_origin_y = 0.0;
    } else {
        const bool codec_known = codec_width > 0 && codec_height > 0;
        const double fx = codec_known ? double(picture.width()) / codec_width : 1.0;
        const double fy = codec_known ? double(picture.height()) / codec_height : 1.0;
        const int cw = codec_known ? codec_width : picture.width();
        const int ch = codec_known ? codec_height : picture.height();
        if (!zoom_source_rect.isValid())
            zoom_source_rect = ViewGeometry::zoom_source_rect_for(QPoint(cw / 2, ch / 2), cw, ch, width(), height(),
                                                                  zoom_level);
        zoom_source_rect = ViewGeometry::fit_rect_into(zoom_source_rect, cw, ch);
        zoom_origin_x = zoom_source_rect.left();
        zoom_origin_y = zoom_source_rect.top();
        if (zoom_level == 1) {
            // Pixels one to one: centred where the widget is larger, from the
            // edge where it is smaller.
            const int tw = std::min(width(), picture.width());
            const int th = std::min(height(), picture.height());
            target = QRect(width() > picture.width() ? (width() - tw) / 2 : 0,
                           height() > picture.height() ? (height() - th) / 2 : 0, tw, th);
            if (target.size() != picture.size())
                source = ViewGeometry::fit_rect_into(QRect(QPoint(0, 0), target.size()), picture.width(),
                                                     picture.height());
        } else {
            const QRect scaled(int(std::lround(zoom_source_rect.left() * fx)),
                               int(std::lround(zoom_source_rect.top() * fy)),
                               std::max(1, int(std::lround(zoom_source_rect.width() * fx))),
                               std::max(1, int(std::lround(zoom_source_rect.height() * fy))));
            source = ViewGeometry::fit_rect_into(scaled, picture.width(), picture.height());
            target = rect();
        }
    }
    picture_rect[0] = target.left();
    picture_rect[1] = target.top();
    picture_rect[2] = target.width();
    picture_rect[3] = target.height();
    painter->setPen(Qt::white);
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    if (zoom_level <= 0 && target.size() != picture.size()
        && qint64(picture.width()) * picture.height() < kQt64SmoothScaleSplitPixels
        && qint64(target.width()) * target.height() < kQt64SmoothScaleSplitPixels) {
        painter->drawImage(target.topLeft(), stretched(picture, target.size()));
    } else {
        drop_stretched();
        painter->drawImage(target, picture, source);
    }
    if (is_strip_tile && text_overlay) {
        painter->fillRect(QRect(target.topLeft(), QSize(target.width(), 20)), QColor(0, 0, 0, 60));
        painter->drawText(QRect(target.topLeft() + QPoint(2, 2), QSize(width(), 20)),
                          Qt::TextDontClip, tile_name);
    }
    restore();
    if (!first_image_logged) {
        note(QStringLiteral("draw image :: finished"));
        first_image_logged = true;
    }
    picture_target = target;
    picture_source = source;
    draw_zoom_windows(painter, picture);
}

// The display thread keeps the picture's shape; a canvas that fills its
// widget stretches it. Painted stretched, Qt's raster engine splits every
// paint of a picture over three of its pool threads and waits for them: six
// sleeps and wake-ups a picture for a 160x160 strip tile, more than the
// stretch itself costs. Stretched here on the painting thread, once per
// picture and size, into the one picture the stretcher keeps, the paint is a
// plain copy. Only small pictures to small sizes, below the size Qt's own
// smooth scaling splits over its pool threads (kQt64SmoothScaleSplitPixels):
// a larger size costs more here than drawn scaled, and there the threads pay
// for themselves.
const QImage &Canvas::stretched(const QImage &picture, const QSize &size)
{
    // The key is the picture's serial and its count of writes: the canvas
    // rewrites its two buffers in turn, so the buffer painted last holds
    // another picture once two were handed over between paints.
    if (stretched_key != picture.cacheKey() || stretcher.picture().size() != size) {
        stretched_key = stretcher.stretch(picture, size).isNull() ? 0 : picture.cacheKey();
    }
    return stretcher.picture();
}

void Canvas::draw_text_at(QPainter *painter, const QPointF &point, int flags, const QString &text)
{
    const qreal size = 32767.0;
    QPointF corner(point.x(), point.y() - size);
    if (flags & Qt::AlignHCenter)
        corner.rx() -= size / 2.0;
    else if (flags & Qt::AlignRight)
        corner.rx() -= size;
    if (flags & Qt::AlignVCenter)
        corner.ry() += size / 2.0;
    else if (flags & Qt::AlignTop)
        corner.ry() += size;
    else
        flags |= Qt::AlignBottom;
    painter->drawText(QRectF(corner, QSizeF(size, size)), flags, text);
}

void Canvas::draw_message(QPainter *painter)
{
    QFont font = painter->font();
    font.setPointSize(20);
    painter->setFont(font);
    painter->setPen(Qt::white);
    draw_text_at(painter, QPointF(width() / 2.0, height() / 2.0), Qt::AlignHCenter | Qt::AlignVCenter,
                 message_text);
}

void Canvas::draw_ptz_marker(QPainter *painter)
{
    if (!eventtype_enabled)
        return;
    const int cx = width() / 2;
    const int cy = height() / 2;
    if (!is_direct_ptz_usable()) {
        const QColor colour = hold_drawing ? QColor(255, 0, 0) : QColor(0, 255, 0, 150);
        painter->setPen(QPen(colour, 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter->drawLine(cx - 10, cy, cx + 10, cy);
        painter->drawLine(cx, cy - 10, cx, cy + 10);
    } else {
        painter->setPen(QPen(QColor(0, 255, 0, 150), 2));
        painter->drawEllipse(QRect(QPoint(cx - 20, cy - 20), QPoint(cx + 19, cy + 19)));
        centre_circle.setRect(cx - 20, cy - 20, 40, 40);
    }
}

void Canvas::initial_repaint(QPainter &painter)
{
    note(QStringLiteral("paint event :: initial repaint"));
    note(QStringLiteral("paint event :: initial repaint :: check instance :: %1")
             .arg(state()->get_instance_count()));
    message_shown = false;
    drop_pictures();
    note(QStringLiteral("paint event :: initial repaint :: draw black image"));
    painter.fillRect(rect(), Qt::black);

    const int limit = state()->get_cameras_limit();
    if (state()->get_kiosk() && limit > 0 && state()->get_instance_count() > limit) {
        if (limit_retries > kKioskRetries) {
            displayError(QStringLiteral("NO VIDEO"), QStringLiteral("VIDEO DISPLAY LIMITED"), true);
            count_out();
            initial_paint = false;
        } else {
            ++limit_retries;
            // go() alone only logs: the repaint after it is what checks the
            // limit again.
            QTimer::singleShot(kKioskRetryMs, this, [this] {
                go();
                update();
            });
        }
        return;
    }
    if (stream_start) {
        note(QStringLiteral("paint event :: start decoding"));
        recreate_stream();
        initial_paint = false;
    } else {
        note(QStringLiteral("paint event :: start stream not set"));
    }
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
        initial_repaint(painter);
        return;
    }
    const bool has_message = message_shown && !message_text.isEmpty();
    const auto marks = [&] {
        if (!first_frame_shown)
            return;
        draw_ptz_marker(&painter);
        if (!shapes_text.isEmpty() && !digital_zoom_active)
            draw_shapes(&painter);
    };
    const auto last_layers = [&] {
        if (!ptz_status_command.isEmpty() && !ptz_status_fault.isEmpty())
            draw_ptz_status(&painter);
        if (drawoverlay)
            draw_overlay_commands(&painter);
        if (area_drawing || hold_drawing)
            draw_ptz_gesture(&painter);
    };
    if (videobuffer <= 0) {
        if (display_thread)
            draw_image(&painter);
        marks();
        if (has_message)
            draw_message(&painter);
        if (text_overlay && !is_strip_tile)
            draw_info_line(&painter);
        last_layers();
        if (display_thread)
            display_thread->security_unlock_display();
        return;
    }
    const bool ready = first_frame_shown || !buffering_active || buffering_percent == 100;
    if ((ready && (display_thread || fullscreen) && !status_text.contains(QLatin1String("No Frame")))
        || has_message)
        draw_image(&painter);
    marks();
    if (has_message)
        draw_message(&painter);
    if (text_overlay && !is_strip_tile) {
        draw_info_line(&painter);
        if (status_text.contains(QLatin1String("REPLAY"))) {
            note(QStringLiteral("paint event :: juste draw REPLAY"));
            emit replay_frame_displayed();
        }
    }
    last_layers();
    last_paint_duration_us = (now_ns() - frame_received_at) / 1000;
    emit send_duration(last_paint_duration_us);
}

// ---- camera moves: the page's command and the stop ---------------------------------

void Canvas::connect_ptz_driver()
{
    if (!native_ptz)
        return;
    note(QStringLiteral("connect ptz driver"));
    // A restart wires the same driver again: one connection each, not one per start.
    connect(native_ptz, &NativePTZInterface::send_request_finished, this, &Canvas::onvif_request_finished,
            Qt::UniqueConnection);
    connect(native_ptz, &NativePTZInterface::status_message, this, &Canvas::get_direct_ptz_message,
            Qt::UniqueConnection);
    const QString driver = native_ptz->get_driver_name().toUpper();
    get_direct_ptz_message(1, QStringLiteral("starting"), QStringLiteral("starting"), driver);
    // An ONVIF driver reports its own state as the camera answers.
    if (!driver.contains(QLatin1String("ONVIF")))
        get_direct_ptz_message(1, QStringLiteral("ON"), native_ptz->get_supported_commands(), driver);
}

void Canvas::pluginptz(QString action, QString type, QString sensibility)
{
    if (!is_direct_ptz_usable())
        return;
    note(QStringLiteral("pluginptz : ") + action + QStringLiteral(" / ") + type + QStringLiteral(" / ")
         + sensibility);
    if (action.isEmpty() || type.isEmpty())
        return;
    const int channel = ptz_channel_number();
    if (action.contains(QLatin1String("zoom"))) {
        native_ptz->do_PTZ(action, true, codec_width, codec_height, channel, 0, 0, 0, -1, -1);
        return;
    }
    if (!action.contains(QLatin1Char(',')))
        return;
    const QStringList parts = action.split(QLatin1Char(','), Qt::KeepEmptyParts);
    double x = 0, y = 0, z = 0;
    if (parts.size() > 2) {
        x = parts.at(0).toDouble();
        y = parts.at(1).toDouble();
        z = parts.at(2).toDouble();
    }
    note(QStringLiteral("pluginptz :: ContinuousMove :: %1 / %2 / %3")
             .arg(QString::number(x, 'g', 6), QString::number(y, 'g', 6), QString::number(z, 'g', 6)));
    const bool zoom_only = x == 0 && y == 0 && z != 0;
    native_ptz->do_PTZ(QStringLiteral("ContinuousMove"), zoom_only, codec_width, codec_height, channel,
                       float(x), float(y), float(z), -1, -1);
    if (type.contains(QLatin1String("relative"))
        && !native_ptz->get_supported_commands().contains(QLatin1String("opticszoom"))) {
        // A relative move is stopped shortly after the last one.
        if (!pluginptz_timer) {
            pluginptz_timer = new QTimer(this);
            pluginptz_timer->setSingleShot(true);
            connect(pluginptz_timer, &QTimer::timeout, this, &Canvas::onvif_request_security_stop);
        }
        pluginptz_timer->stop();
        pluginptz_timer->start(kRelativeMoveStopMs);
    }
}

// The user is still moving the camera while either timer runs: no stop then.
bool Canvas::stop_guard() const
{
    return hold_timer && wheel_timer && !hold_timer->isActive() && !wheel_timer->isActive();
}

void Canvas::send_direct_ptz(const char *command)
{
    native_ptz->do_PTZ(QString::fromLatin1(command), false, codec_width, codec_height, ptz_channel_number(),
                       0.0f, 0.0f, 0.0f, -1, -1);
}

void Canvas::onvif_request_finished(int request_code)
{
    native_request_ready = true;
    native_busy_ticks = 0;
    if (!stop_guard())
        return;
    if (request_code >= 0 && request_code != 2) {
        native_security_retries = 0;
        return;
    }
    // Each retry's own end comes back here: bounded, or a dead camera is
    // asked twice a second for as long as the view lives.
    if (++native_security_retries > kDriverRetries) {
        if (native_security_retries == kDriverRetries + 1)
            note(QStringLiteral("security request :: the camera keeps failing, not sent again"));
        return;
    }
    if (request_code < 0)
        QTimer::singleShot(kDriverRetryMs, this, &Canvas::onvif_request_security);
    else
        QTimer::singleShot(kDriverRetryMs, this, &Canvas::onvif_request_security_stop);
}

void Canvas::onvif_request_security()
{
    if (!stop_guard())
        return;
    if (hold_last_sent.x() < 0 && hold_last_sent.y() < 0 && is_direct_ptz_usable()) {
        native_request_ready = false;
        send_direct_ptz("PanTilt_ContinuousMove");
        native_hold_active = false;
        hold_last_sent = QPoint(-9999, -9999);
    }
}

void Canvas::onvif_request_security_stop()
{
    if (!stop_guard() || !is_direct_ptz_usable())
        return;
    note(QStringLiteral("send security stop"));
    send_direct_ptz("STOP_PanTilt_ContinuousMove");
    native_request_ready = false;
    native_hold_active = false;
    hold_last_sent = QPoint(-9999, -9999);
}

void Canvas::ensure_web_ptz()
{
    if (web_ptz)
        return;
    web_ptz = new PtzCtrlWeb;
    connect(web_ptz, &PtzCtrlWeb::security_stop, this, &Canvas::kwptz_request_security_stop);
}

void Canvas::send_web_release()
{
    ensure_web_ptz();
    if (web_ptz->send_holdclic(eventurl, false, codec_width, codec_height, session_id, 0.0, 0.0) > 0)
        hold_last_sent = QPoint(0, 0);
}

void Canvas::kwptz_request_security_stop()
{
    send_web_release();
}

void Canvas::send_stop_burst(const QString &reason)
{
    const bool retry = reason.startsWith(QLatin1String("retry"));
    if (retry && stop_retry_count > kStopRetries)
        return;
    stop_retry_count = retry ? stop_retry_count + 1 : 0;
    if (!retry)
        ++stop_generation;
    const int generation = stop_generation;
    if (hold_timer)
        hold_timer->stop();
    area_drawing = false;
    hold_drawing = false;
    native_hold_active = false;
    ptz_area_rect = QRect();
    hold_point = hold_last_sent = hold_last_native = QPoint(-9999, -9999);
    native_request_ready = true;
    native_busy_ticks = 0;
    if (is_direct_ptz_usable()) {
        send_direct_ptz("ContinuousMove");
    } else {
        ensure_web_ptz();
        web_ptz->send_holdclic(eventurl, false, codec_width, codec_height, session_id, 0.0, 0.0);
    }
    // A retry of a burst that a newer hold or burst replaced sends nothing:
    // it would stop the camera the user is moving now.
    QTimer::singleShot(kStopRetryShortMs, this, [this, generation] {
        if (generation == stop_generation)
            send_stop_burst(QStringLiteral("retry150ms"));
    });
    QTimer::singleShot(kStopRetryLongMs, this, [this, generation] {
        if (generation == stop_generation)
            send_stop_burst(QStringLiteral("retry400ms"));
    });
}

void Canvas::get_direct_ptz_message(int status, QString command, QString fault, QString driver)
{
    note(QStringLiteral("get direct PTZ message { ") + driver + QStringLiteral("} ") + command + QStringLiteral(" / ")
         + fault + QStringLiteral(" / ") + QString::number(status));
    ptz_status = status;
    ptz_status_command = command;
    ptz_status_fault = fault;
    ptz_status_driver = driver;
    if (status == -99 || fault.contains(QLatin1String("no-ptz"))) {
        eventtype_enabled = false;
        if (native_ptz)
            native_ptz->set_ptz_available(false);
        // PTZ is off now: the line says so in the words of the -1 status.
        ptz_status = -1;
    }
    QTimer::singleShot(3000, this, &Canvas::reset_direct_ptz_message);
    update();
}

void Canvas::reset_direct_ptz_message()
{
    ptz_status_command.clear();
    ptz_status_fault.clear();
    update();
}
