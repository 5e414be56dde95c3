#pragma once

#include "canvas/DisplayInterface.h"
#include "canvas/FisheyeUnwrap.h"
#include "canvas/OverlayCommands.h"
#include "canvas/PictureStretcher.h"
#include "canvas/ViewGeometry.h"
#include "live/new_display_thread.h"

#include <QElapsedTimer>
#include <QGraphicsEllipseItem>
#include <QHash>
#include <QImage>
#include <QPainterPath>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

#include <cstdint>

extern "C" {
struct AVBufferRef;
}

class Frame;
class KWScaler;
class PtzCtrlWeb;
class QGraphicsItem;
class QNetworkAccessManager;
class QPainter;
class QTimer;
class Shape;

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
    QRect picture_rect_for(const QSize &picture) const;
    // The zoom factor the display thread scales for (it never scales beyond
    // the source size).
    int output_zoom_factor() const;
    int scaler_zoom_factor() const { return output_zoom_factor(); }

    static QString format_bitrate(double bytes_per_second);
    static int inside_edge(int value, int size) { return value >= size ? value - 1 : value; }
    void draw_ptz_marker(QPainter *painter);
    static void draw_text_at(QPainter *painter, const QPointF &point, int flags, const QString &text);
    void clear_shape_items();

    // Digital zoom.
    void set_digital_zoom(int level, double x, double y);
    void reset_digital_zoom();
    void update_zoom_source_rect();
    bool is_digital_zoom_active() const { return digital_zoom_active; }
    int get_digital_zoom_level() const { return zoom_level; }
    QRect get_zoom_source_rect() const { return zoom_source_rect; }
    double digital_zoom_x() const { return zoom_origin_x; }
    double digital_zoom_y() const { return zoom_origin_y; }
    QPointF get_zoom_pan_residue() const { return zoom_pan_residue; }
    const QList<ZoomWindow> &get_zoom_windows() const { return zoom_windows; }
    void remove_zoom_windows_in(const QRect &region);
    QRect picture_area() const { return last_picture_rect(); }

    // Fisheye view.
    bool is_unwrap_active() const { return dewarp_view; }
    float get_dewarp_start() const { return dewarp_start; }
    float get_dewarp_fov() const { return dewarp_fov; }
    float get_dewarp_translate() const { return dewarp_translate; }
    void set_dewarp_view_values(float start, float fov, float translate);
    const FisheyeUnwrap &unwrap() const { return fisheye; }

    // A resize still waiting for its debounce is done now: the page's
    // placements size their windows' pictures in the pass that moves them.
    void apply_size();

    // Full screen.
    void set_fullscreen_geometry(const QRect &r) { fullscreen_geometry = r; }
    QRect get_fullscreen_geometry() const { return fullscreen_geometry; }
    void set_hd_shadow(bool value) { hd_shadow = value; }
    bool is_hd_shadow() const { return hd_shadow; }

    // Overlays.
    void set_frame_drawoverlay(const QString &text) { frame_drawoverlay = text; }
    QString get_frame_drawoverlay() const { return frame_drawoverlay; }
    void draw_info_line(QPainter *painter);
    // The frame's time as the user reads it: a live stream's UTC time in the
    // user's zone; a player's recordings carry theirs already.
    const QString &shown_status_text();
    void draw_overlay_commands(QPainter *painter);
    void draw_ptz_gesture(QPainter *painter);
    static void draw_hold_arrow(QPainter *painter, int x, int y, int cx, int cy, bool direct);
    void draw_ptz_status(QPainter *painter);
    void draw_shapes(QPainter *painter);
    int shape_count() const { return int(shapes.size()); }
    QPainterPath get_shape_highlight() const { return shape_highlight; }

    // Snapshots: the picture as shown, or the last decoded frame at full size.
    // Both upload when given a session and an address.
    static QString snapshot_caption(const QString &overlay, const QString &status, bool *timestamp_only);
    void draw_snapshot_band(QPainter *painter, int width);
    void uploadImage_multipart(const QImage &image, QHash<QString, QString> fields, const QString &upload_url,
                               const QString &session_id);
    int uploads_in_flight() const { return active_uploads; }
    static constexpr int kSnapshotUploadTimeoutMs = 30000;

    // Wires the direct driver's reports to this canvas and shows its state;
    // each stream start calls it, once per driver.
    void connect_ptz_driver();
    // Ends a held camera move: one stop now and retries at 150 and 400 ms.
    void send_stop_burst(const QString &reason);

    QImage front_picture() const;
    // What the canvas holds of pictures, in bytes: its two buffers and the
    // front one stretched to the widget while it is painted so.
    qint64 picture_bytes_held() const;
    bool is_hold_drawing() const { return hold_drawing; }
    bool is_area_drawing() const { return area_drawing; }
    QRect get_ptz_area_rect() const { return ptz_area_rect; }
    QPoint get_hold_point() const { return hold_point; }
    int get_ptz_status() const { return ptz_status; }
    QString get_ptz_status_text() const;
    QColor get_ptz_status_colour() const;
    bool is_message_shown() const { return message_shown; }
    QString get_message_text() const { return message_text; }
    bool is_first_frame_shown() const { return first_frame_shown; }
    // Whether the buffering text is drawn over the picture.
    bool is_buffering_shown() const { return buffering_active; }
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
    // A snapshot upload that the server refused or that failed on the way.
    void snapshot_upload_failed(QString reason);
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
    void setup_scaler_dewrap(int width, int height);
    void stop_buffering();
    void buffering(bool active, double percent);
    void onvif_request_finished(int request_code);
    void onvif_request_security();
    void onvif_request_security_stop();
    void get_direct_ptz_message(int status, QString command, QString fault, QString driver);
    void reset_direct_ptz_message();
    void kwptz_request_security_stop();
    QImage get_snapshot(QString session_id = QString(), QString upload_uri = QString());
    QImage get_snapshot_full(QString session_id = QString(), QString upload_uri = QString());
    void snapshot_slot_send();
    void snapshot_slot_uploadProgress(qlonglong sent, qlonglong total);
    void mousehold();
    void mousehold_Stop();
    void setWheelOn();
    void mouse_release_post_event();
    void restore_from_fullscreen();


public:
    // A video window mapped again is never mapped iconic: one the window
    // manager iconified with the main window and that was then withdrawn
    // keeps that state, and a window manager that iconifies a transient's
    // whole group takes the main window down again as it maps.
    void setVisible(bool visible) override;
    // Where the lines on this window's size and visibility go, its display
    // thread's on being hidden and shown too: a page that lays its windows
    // out again and again says them under its own log budget. Without, they
    // go to the log as the others do.
    void set_window_lines(std::function<void(const QString &line)> say) { window_lines = std::move(say); }

protected:
    bool event(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void note(const QString &suffix, const char *level = "INFO") const;
    void note_window(const QString &suffix) const;
    void say_window_line(const QString &line) const;
    void report_timestamp(const QString &previous, const QString &current);
    void draw_message(QPainter *painter);
    void initial_repaint(QPainter &painter);
    void count_out();
    void recreate_stream();
    void start_video_stream();
    void stopAndDeleteDisplayThread();
    void send_direct_ptz(const char *command);
    bool stop_guard() const;
    void ensure_web_ptz();
    void send_web_release();
    bool is_requested(const char *type) const;
    bool inside_picture(const QPointF &p) const;
    bool frame_size_known() const;
    QPointF frame_point(const QPointF &widget_point) const;
    QPoint zoom_frame_point(const QPointF &widget_point) const;
    void tell_display_thread();
    void hold_start(const QPointF &pos);
    void send_hold_vector(int x, int y);
    void ptz_area_move(QMouseEvent *event);
    void ptz_area_end();
    void ptz_click_later(const QPointF &pos);
    void ptz_right_click();
    void ptz_wheel(QWheelEvent *event);
    void ptz_leave();
    void zoom_step(QWheelEvent *event);
    void click_zoom();
    void zoom_pan(const QPointF &pos);
    void window_band_start(const QPointF &pos);
    void window_band_update(const QPointF &pos);
    void window_band_end();
    void window_select(int index, const QPointF &pos);
    void window_view_move(const QPointF &pos);
    void window_magnify(int index, QWheelEvent *event);
    void window_reset(int index);
    void window_remove(int index);
    void dewarp_drag(const QPointF &pos);
    void dewarp_release(QMouseEvent *event);
    void draw_zoom_windows(QPainter *painter, const QImage &picture);
    const QImage &stretched(const QImage &picture, const QSize &size);
    void drop_stretched();
    void drop_pictures();
    // The kept decoded picture as RGB32 at its own size, or at `size` when
    // smaller; null (said under `what`) when there is none.
    QImage kept_picture(const QString &what, const QSize &size = QSize());
    void sharpen_paused_picture();
    void highlight_shapes_at(const QPointF &pos);
    int camera_of_shapes_at(const QPointF &pos) const;
    void enter_fullscreen();
    bool leave_fullscreen(const char *why);
    void render_unwrap();

    QWidget *parent_widget = nullptr;
    QPointer<new_display_thread> display_thread;
    PtzCtrlWeb *web_ptz = nullptr;
    QTimer *resize_timer = nullptr;
    // A page animating its layout resizes each window many times a second:
    // its resize lines are said about once a second, not at every step.
    QElapsedTimer resize_noted;
    bool resize_quiet = false;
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
    // The information line's time as painted (the user's zone), made again
    // only when the frame's UTC time changes, not at every paint.
    QString shown_for_status;
    QString shown_status;
    bool message_opaque = false;
    bool buffering_active = false;
    int32_t buffering_percent = -1;
    bool first_frame_shown = false;
    bool first_image_logged = false;
    bool shape_items_built = false;
    QSize last_image_size{-1, -1};
    int picture_rect[4] = {0, 0, 0, 0};
    QImage images[2];
    int front_image = 0;
    // The front picture stretched to the widget's shape, made once per
    // picture and size (see stretched()).
    PictureStretcher stretcher;
    qint64 stretched_key = 0;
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
    // Safety moves and stops sent again after a failed driver request, in a
    // row: a camera that keeps failing is not asked for ever.
    int native_security_retries = 0;
    bool area_drawing = false;
    bool hold_drawing = false;
    bool native_hold_active = false;
    QPoint hold_point{-9999, -9999};
    QPoint hold_last_sent{-9999, -9999};
    QPoint hold_last_native{-9999, -9999};
    int32_t stop_retry_count = 0;
    int32_t ptz_status = 0;
    QString ptz_status_command, ptz_status_fault, ptz_status_driver;
    // Each hold and each new stop burst opens a generation: retries of an
    // older burst never stop a newer hold.
    int32_t stop_generation = 0;

    // Mouse gestures.
    QTimer *release_timer = nullptr;
    QTimer *pluginptz_timer = nullptr;
    bool wheel_on = true;
    double press_x = 0.0, press_y = 0.0;
    bool mouse_left = false;
    bool area_in_progress = false;
    bool synthetic_release_sent = false;
    QGraphicsEllipseItem centre_circle;
    bool click_zoom_pending = false;
    QPointF click_zoom_press;
    QPoint click_zoom_point;
    int32_t click_zoom_level = 0;
    int32_t drag_threshold = 5;
    QElapsedTimer double_click_timer;
    QRect fullscreen_geometry;
    bool hd_shadow = false;

    // Digital zoom and zoom windows.
    int32_t zoom_level = 0;
    bool digital_zoom_active = false;
    double zoom_origin_x = 0.0, zoom_origin_y = 0.0;
    QRect zoom_source_rect;
    bool zoom_pan_active = false;
    QPointF zoom_pan_origin;
    QPointF zoom_pan_residue;
    QList<ZoomWindow> zoom_windows;
    bool zoom_window_drawing = false;
    QPoint zoom_window_origin, zoom_window_end;
    QRect zoom_window_band;
    int32_t zoom_window_min_size = 10;
    bool zoom_window_selected = false;
    int32_t zoom_window_index = -1;
    QPoint zoom_window_drag_anchor;
    QPointF zoom_window_drag_centre;

    // Fisheye view.
    bool dewarp_dragged = false;
    QPoint dewarp_press;
    float dewarp_start = 0.0f, dewarp_fov = 45.0f, dewarp_translate = 0.0f;
    float applied_start = -1.0f, applied_fov = -1.0f, applied_translate = -1.0f;
    FisheyeUnwrap::View unwrap_view;
    FisheyeUnwrap fisheye;
    std::unique_ptr<KWScaler> dewarp_scaler;
    bool frame_dewarped = false;

    // Overlays and zones.
    QString frame_drawoverlay;
    OverlayScene overlay_scene;
    QPainter *overlay_painter = nullptr;
    bool loading_logged = false;
    // The zones and, in the same order, their hit-test items: each item holds
    // its zone's geometry and camera.
    QList<Shape *> shapes;
    QList<QGraphicsItem *> shape_items;
    QRect shape_items_rect;
    QPainterPath shape_highlight;

    int32_t active_uploads = 0;
    std::function<void(const QString &)> window_lines;
};
