#pragma once

#include "canvas/DisplayInterface.h"

#include <QImage>
#include <QWidget>

#include <cstdint>

extern "C" {
struct AVBufferRef;
}

class Frame;
class QPainter;
class new_display_thread;

// The native widget that shows one live or recorded video. Pictures arrive
// already scaled, as BGRA rows, through displayFrame; they are copied into
// one of two buffers and painted from the other, so the sender's buffer is
// never kept past the call.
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
    void set_ending();
    void set_disconnecting(bool disconnecting);
    // Full-screen state as the full-screen handling sets it; full screen also
    // lets a picture be drawn without a running stream.
    void set_fullscreen(bool value) { fullscreen = value; }

    void setFrameForDisplay(const uint8_t *data, int linesize, int width, int height);
    void draw_image(QPainter *painter);

    // Where a picture of this size goes in the widget: native size centred
    // when it fits and the ratio is kept outside full screen, else the
    // largest rectangle of its ratio, or the whole widget.
    QRect picture_target_rect(const QSize &picture) const;

    QImage front_picture() const;
    bool is_message_shown() const { return message_shown; }
    QString get_message_text() const { return message_text; }
    bool is_first_frame_shown() const { return first_frame_shown; }
    QRect last_picture_rect() const;
    int get_frames_consumed() const { return frames_consumed; }
    int get_buffers_released() const { return buffers_released; }
    double get_stream_fps() const { return stream_fps; }
    int get_last_frame_id() const { return last_frame_id; }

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
    void hide_all_plugins();
    void show_all_plugins();

public slots:
    void displayFrame(uint8_t *_frame, int _linesize, int frame_width, int frame_height,
                      QString _timestamp, QString _drawoverlay, bool isUnwrapped, int frame_id,
                      double fps, bool is_keyframe, AVBufferRef *held_buf);
    void displayFrame(uint8_t *_frame, int _linesize, int frame_width, int frame_height,
                      QString _timestamp, QString _drawoverlay, bool isUnwrapped, int frame_id,
                      double fps, bool is_keyframe);
    void onReleaseDisplayBuf(AVBufferRef *buf);
    void onDeleteConsumedFrame(Frame *frame);
    void displayError(QString error, QString error_message, bool is_opacity);
    void speed_receive(double speed);
    void buffering(bool active, double percent);
    void display_update();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString log_prefix() const;
    void report_timestamp(const QString &previous, const QString &current);
    void draw_message(QPainter *painter);

    new_display_thread *display_thread = nullptr;
    bool stream_start = true;
    bool message_shown = false;
    QString message_text;
    bool message_opaque = false;
    bool buffering_active = false;
    int32_t buffering_percent = -1;
    bool first_frame_shown = false;
    bool first_image_logged = false;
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
};
