#pragma once

#include <QImage>
#include <QList>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QTime>
#include <QWidget>

#include <memory>

extern "C" {
#include <libavutil/frame.h>
}

class Ff_init;
class QThread;
class QTimer;

// The display of the older player: plays one recording file of one stream
// through its own decoder (Ff_init, in a thread of its own), paints each
// picture fitted into the widget under a band with the frame's time, zooms
// and pans it with the wheel and the mouse, relays position and time, and
// stops the decoder and its thread at the end.
class SdlCanvas : public QWidget
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit SdlCanvas(QWidget *parent = nullptr);
    ~SdlCanvas() override;

    bool initDecoder(const QString &file, const QString &stream_id, const QString &root);
    bool continue_decoding(const QString &file, const QString &stream_id, bool play, const QString &direction);
    void setup_resize(int width, int height);
    void set_ending(bool on);
    void setPause();
    void set_frame_size(int width, int height);

    int get_frame_width() const { return frame_width; }
    int get_frame_height() const { return frame_height; }
    QString get_info_text() const { return info_text; }
    QString get_frame_timestamp() const { return frame_timestamp; }

    void set_fullscreen(bool on) { fullscreen = on; }
    void set_fullscreen_allowed(bool on) { fullscreen_allowed = on; }
    void set_show_info(bool on) { show_info = on; }
    void set_zoom_enabled(bool on) { zoom_enabled = on; }
    void set_fill_widget() { fill_widget = true; }
    void reset_zoom();
    // Stored for callers that set them; nothing reads them.
    void set_view_number(int number) { view_number = number; }
    void set_view_name(const QString &name) { view_name = name; }

    QImage getImage();
    QImage banner_snapshot();
    QString stream_id_text() const;

    // What the fit, the zoom and the decoder stand at, for the owner and tests.
    Ff_init *get_decoder() const { return decoder; }
    QThread *get_decoder_thread() const { return decoder_thread; }
    bool is_ending() const { return ending; }
    QSizeF fitted_size() const { return display_size; }
    QPointF fitted_offset() const { return display_offset; }
    QSize target_size() const { return QSize(target_width, target_height); }
    QSize drawn_size() const { return QSize(draw_width, draw_height); }
    bool is_zoomed() const { return zoomed; }
    int get_zoom_factor() const { return zoom_factor; }
    QPointF view_origin() const { return QPointF(view_x, view_y); }
    bool is_dragging() const { return mouse_pressed; }
    int get_retry_count() const { return retry_count; }
    bool has_picture() const { return picture != nullptr; }

signals:
    void emitBandeau(int value);
    void emitResizeDisplay(int width, int height);
    void emitPause();
    void ff_stop();
    void ff_closeall();
    void ff_start();
    void ff_pause();
    void ff_setindex(int index);
    void ff_rate(double rate);
    void ff_forward();
    void ff_backward();
    void ff_timestamp(QString time);
    void slidervalue(int index, QString time);
    void rangevalue(int first, int size);
    void setDuration(QTime time);
    void setTime(QTime time);
    void endingsignal();
    void set_next_file();
    void set_previous_file();
    void set_control_state(bool enabled);
    void set_id_stream(QString id);
    void close_fullscreen();
    void ending_done(QString time, QString file, QString stream_id);
    void show_fullscreen(QString time, QString file, QString stream_id);

public slots:
    void displayFrame(AVFrame *frame, QString time, QString prefix);
    void displayError(QString text);
    void checkEnding();
    void reload();
    void resize(int width, int height);
    void resizeDone();
    void checkend();
    void opened();
    void setFrame(AVFrame *frame, QString time);
    void getslidervalue(int index, QString time);
    void getrangevalue(int first, int size);
    void getTimestamp(QString time);
    void change_id_stream(QString id);
    void slider_pressed();
    void slider_released();
    void slider_changed(int value);
    void getDuration(QTime time);
    void getTime(QTime time);
    void change_rate(double rate);
    void getmove_backward();
    void getmove_forward();
    void backward_parsing_finished();
    void parsing_finished();
    void setStart();
    void setStart(QString time, QString file, QString stream_id);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void run_ending();
    // Stops the decoder's thread and waits for it; a thread that still runs
    // is left to finish and is released after its end, never under it.
    void release_decoder(int waits, int wait_ms, bool force_close);
    QString time_without_ms() const;
    QImage picture_image() const;
    void draw_frame(class QPainter &painter);
    void draw_info(QPainter &painter);
    void draw_banner(QPainter &painter, int width);
    void zoom_in_at(double px, double py, bool integer);
    void clamp_view();
    static QString seek_file_for(const QString &file);

    bool is_opened = false;
    Ff_init *decoder = nullptr;
    bool ending = false;
    int frame_width = 0;
    int frame_height = 0;
    QSizeF display_size;
    int target_width = 0;
    int target_height = 0;
    int draw_width = 0;
    int draw_height = 0;
    int retry_count = 0;
    QString info_text;
    QString info_prefix;
    QString frame_timestamp;
    bool show_info = true;
    QTimer *reload_timer = nullptr;
    bool show_error = false;
    bool zoom_enabled = false;
    bool zoomed = false;
    double view_x = 0;
    double view_y = 0;
    int zoom_factor = 0;
    int zoom_width = 0;
    int zoom_height = 0;
    QThread *decoder_thread = nullptr;
    QImage snapshot_image;
    // The picture on screen: a copy of its own, shared with the decoder
    // until the decoder's next step.
    std::shared_ptr<const AVFrame> picture;
    const uint8_t *frame_data = nullptr;
    QPointF display_offset;
    QTimer *resize_timer = nullptr;
    bool fill_widget = false;
    bool slider_held = false;
    bool mouse_pressed = false;
    bool dragged = false;
    int last_x = 0;
    int last_y = 0;
    QString shown_stream_id;
    QString shown_file;
    int play_rate = 1;
    bool fullscreen_allowed = true;
    bool fullscreen = false;
    int view_number = -1;
    QString view_name;
};
