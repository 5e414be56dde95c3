#pragma once

#include "live/Frame.h"
#include "live/new_display_thread.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

// Stands in for the canvas in these tests: the same slots and signals, wired
// to a display thread as the canvas wires them, recording what arrives.
class FrameSink : public QObject
{
    Q_OBJECT
public:
    struct Picture
    {
        int width = 0;
        int height = 0;
        QString timestamp;
        QString drawoverlay;
        int frame_id = 0;
        double fps = 0;
        bool keyframe = false;
        QByteArray bgra; // packed copy, when keep_pixels is on
    };

    bool keep_pixels = false;
    bool confirm_paint = true; // answer each picture with send_duration, as a painted canvas does
    QList<Picture> pictures;
    int start_markers = 0;
    QList<QPair<QString, QString>> errors; // (overlay, message)
    QList<QString> statuses;
    QList<QPair<bool, double>> buffering_reports;
    int consumed_frames = 0;
    int widest_consumed_picture = 0; // the pictures the queue carried
    int released_buffers = 0;
    int stop_buffering_count = 0;
    QList<QPair<int, int>> codec_sizes;
    QList<double> speeds;

    void attach(new_display_thread *thread);
    // Takes what is still queued to it, as the canvas does: the calls carry
    // frames and buffer references that are freed only when they arrive.
    ~FrameSink() override;

signals:
    void send_duration(qlonglong);
    void replay_frame_displayed();
    void display_pause();
    void display_start();
    void display_stop();
    void display_show();
    void display_hidden(bool);

public slots:
    void displayFrame(uint8_t *data, int linesize, int width, int height, QString timestamp, QString drawoverlay,
                      bool is_unwrapped, int frame_id, double fps, bool is_keyframe, AVBufferRef *held_buffer);
    void onReleaseDisplayBuf(AVBufferRef *buffer);
    void onDeleteConsumedFrame(Frame *frame);
    void displayError(QString overlay, QString message, bool opacity);
    void setup_codecSize(int w, int h) { codec_sizes.append({w, h}); }
    void speed_receive(double speed) { speeds.append(speed); }
    void setup_scaler_dewrap(int, int) {}
    void stop_buffering() { ++stop_buffering_count; }
    void buffering(bool on, double percent) { buffering_reports.append({on, percent}); }
    void status(QString text) { statuses.append(text); }
};
