#pragma once

#include "canvas/DisplayInterface.h"
#include "live/new_display_thread.h"

#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <cstdint>

extern "C" {
struct AVBufferRef;
}

class Frame;
class PtzCtrlWeb;
class QPainter;
class QTimer;

// The native widget that shows one live or recorded video. It starts its
// display thread at its first paint, restarts it only when the stream source
// changes, and stops it when the stream ends or the widget goes. Pictures
// arrive already scaled, as BGRA rows, through displayFrame; they are copied
// into one of two buffers and painted from the other, so the sender's buffer
// is never kept past the call.
class Canvas : public QWidget, public DisplayInterface
{
    Q_OBJECT
public:
    explicit Canvas(QWidget *parent = nullptr);
    ~Canvas() override;

    void set_shapes(const QString &base64_json) override;
    void set_video_id(const QString &id) override;
    void set_videoquality(int quality) override;

    void setStream_start(bool start);
    bool is_stream_start() const { return stream_start; }
    bool is_decoding_started() const { return stream_start; }
    void force_start_stream();
    void set_ending();
    void set_disconnecting(bool disconnecting);
    // Full-screen state as the full-screen handling sets it; full screen also
    // lets a picture be drawn without a running stream.
    void set_fullscreen(bool value) { fullscreen = value; }
    void set_player_mode() { player_mode = true; }
    bool is_player_mode() const { return player_mode; }
    void set_hidden(bool value);

    void setFrameForDisplay(const uint8_t *data, int linesize, int width, int height);
    void draw_image(QPainter *painter);

    // Where a picture of this size goes in the widget: native size centred
    // when it fits and the ratio is kept outside full screen, else the
    // largest rectangle of its ratio, or the whole widget.
    QRect picture_target_rect(const QSize &picture) const;
    int scaler_zoom_factor() const { return 0; }

    static QString format_bitrate(double bytes_per_second);
    static int inside_edge(int value, int size) { return value >= size ? value - 1 : value; }
    void draw_ptz_marker(QPainter *painter);
    static void draw_text_at(QPainter *painter, const QPointF &point, int flags, const QString &text);
    void clear_shapes() { shapes_built = false; }

    // Ends a held camera move: one stop now and retries at 150 and 400 ms.
    void send_stop_burst(const QString &reason);

    QImage front_picture() const;
    bool is_message_shown() const { return message_shown; }
    QString get_message_text() const { return message_text; }
    bool is_first_frame_shown() const { return first_frame_shown; }
    QRect last_picture_rect() const;
    int get_frames_consumed() const { return frames_consumed; }
    int get_buffers_released() const { return buffers_released; }
    double get_stream_fps() const { return stream_fps; }
    int get_last_frame_id() const { return last_frame_id; }
    new_display_thread *get_display_thread() const { return display_thread; }
    bool is_initial_paint() const { return initial_paint; }
    int get_limit_retries() const { return limit_retries; }
    int get_streams_created() const { return streams_created; }
    int get_recreates_skipped() const { return recreates_skipped; }
    QString get_source_key() const { return source_key; }
    bool is_counted() const { return counted; }
    PtzCtrlWeb *get_web_ptz() const { return web_ptz; }
    QTimer *get_hold_timer() const { return hold_timer; }
    int get_stop_retries() const { return stop_retry_count; }
    QPoint get_pending_vector() const { return hold_last_sent; }
    bool is_native_request_ready() const { return native_request_ready; }
    int get_native_busy_ticks() const { return native_busy_ticks; }
    QString get_stream_source_key() const;

signals:
    void emitBandeau(QString);
    void ending_done();
    void onchange_timestamp(QString timestamp, QString fps, QString bitrate);
    void send_duration(qlonglong);
    void replay_frame_displayed();
    void display_stop();
    void display_start();
    void display_pause();
    void display_hidden(bool paused);
    void display_show();
    void change_camera_id(int, int);
    void send_clic_event(QString, int, int, int);
    void send_status_message(QString);
    void stream_ready();
    void entered_fullscreen();
    void exited_fullscreen();
    void send_snapshot(QString, QImage);
    void hide_all_plugins();
    void show_all_plugins();

public slots:
    void timerEnding();
    void codec_resize(int width, int height);
    void resizeDone();
    void display_update();
    void delete_display_thread();
    void displayFrame(uint8_t *_frame, int _linesize, int frame_width, int frame_height,
                      QString _timestamp, QString _drawoverlay, bool isUnwrapped, int frame_id,
                      double fps, bool is_keyframe, AVBufferRef *held_buf);
    void displayFrame(uint8_t *_frame, int _linesize, int frame_width, int frame_height,
                      QString _timestamp, QString _drawoverlay, bool isUnwrapped, int frame_id,
                      double fps, bool is_keyframe);
    void onReleaseDisplayBuf(AVBufferRef *buf);
    void onDeleteConsumedFrame(Frame *frame);
    void displayError(QString error, QString error_message, bool is_opacity);
    void checkEnding();
    void setPause();
    void setStart();
    void go();
    void pluginptz(QString action, QString type, QString sensibility);
    void speed_receive(double speed);
    void setup_codecSize(int width, int height);
    void setup_scaler_dewrap(int, int) {}
    void stop_buffering();
    void buffering(bool active, double percent);
    void onvif_request_finished(int request_code);
    void onvif_request_security();
    void onvif_request_security_stop();
    void get_direct_ptz_message(int status, QString command, QString fault, QString driver);
    void reset_direct_ptz_message();
    void kwptz_request_security_stop();

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void note(const QString &suffix, const char *level = "INFO") const;
    void report_timestamp(const QString &previous, const QString &current);
    void draw_message(QPainter *painter);
    void initial_repaint(QPainter &painter);
    void count_out();
    void recreate_stream();
    void start_video_stream();
    void stopAndDeleteDisplayThread();
    void connect_ptz_driver();
    void send_direct_ptz(const char *command);
    bool stop_guard() const;
    void ensure_web_ptz();
    void send_web_release();

    QWidget *parent_widget = nullptr;
    QPointer<new_display_thread> display_thread;
    PtzCtrlWeb *web_ptz = nullptr;
    QTimer *resize_timer = nullptr;
    QTimer *hold_timer = nullptr;
    QTimer *wheel_timer = nullptr;
    bool stream_start = true;
    bool player_mode = false;
    bool counted = false;
    bool recreate_pending = false;
    QString source_key;
    int32_t streams_created = 0;
    int32_t recreates_skipped = 0;
    bool message_shown = false;
    QString message_text;
    bool message_opaque = false;
    bool buffering_active = false;
    int32_t buffering_percent = -1;
    bool first_frame_shown = false;
    bool first_image_logged = false;
    bool shapes_built = false;
    QSize last_image_size{-1, -1};
    int picture_rect[4] = {0, 0, 0, 0};
    QImage images[2];
    int front_image = 0;
    int32_t frames_consumed = 0;
    int32_t buffers_released = 0;
    double shown_fps = 0.0;
    double stream_fps = 0.0;
    int64_t update_requests = 0;
    QRect picture_target;
    QRect picture_source;

    // Camera moves and their stop.
    bool native_request_ready = true;
    int32_t native_busy_ticks = 0;
    bool area_drawing = false;
    bool hold_drawing = false;
    bool native_hold_active = false;
    QPoint hold_point{-9999, -9999};
    QPoint hold_last_sent{-9999, -9999};
    QPoint hold_last_native{-9999, -9999};
    int32_t stop_retry_count = 0;
    int32_t ptz_status = 0;
    QString ptz_status_command, ptz_status_fault, ptz_status_driver;
};
