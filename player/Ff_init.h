#pragma once

#include "recordings/KWFrame.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QRecursiveMutex>
#include <QString>
#include <QTime>

#include <atomic>
#include <memory>

extern "C" {
#include <libavutil/frame.h>
}

class KWAudioVideoFileReader;
class QFile;
class QTimer;
class VideoDecoder;
class ff_audio_decoder_sdl_player;
struct AVBufferPool;
struct SwsContext;

// The decoding and stepping engine of the older player display: one
// recorded video stream, its frame list read from a seek file, each payload
// read from the open data file and decoded, paced by a play timer at any
// rate in either direction, with the matching recorded audio beside it.
//
// After set-up it lives in a thread of its own. The display still calls a
// few operations directly from its own thread; one lock serialises those
// with the slots and timer ticks. Every picture handed out with download()
// is a deep copy that stays valid after later steps: shown_picture() gives
// shared ownership of it.
class Ff_init : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit Ff_init(QObject *parent = nullptr);
    ~Ff_init() override;

    // Direct calls of the display.
    void set_filename(const QString &path);
    void load_camera_names(const QString &root);
    bool init_displayer(const QString &stream_id);
    bool check_audio(const QFileInfo &seek_file);
    bool continue_display(const QString &stream_id, bool flag, const QString &direction);
    // RGB24 copy of the picture last handed out; owned by the decoder and
    // replaced by the next call. Null before the first picture.
    AVFrame *get_rgb_frame();
    // The same picture as an RGB32 image of its own (0xFFRRGGBB).
    QImage rgb_image();
    int width() const;
    int height() const;
    QString video_stream_id() const;
    QString audio_stream_id() const;
    bool is_stopped() const { return stopped.load(); }

    // The picture handed out with download(); a later step never writes
    // into it. `expected` (optional) must be the pointer that download()
    // carried: a different one means a newer picture is on its way and
    // null is returned.
    std::shared_ptr<const AVFrame> shown_picture(const AVFrame *expected = nullptr) const;

    // State, for the display and for tests.
    int index() const;
    int frame_count() const;
    bool key_frame_mode() const;
    double rate() const;
    double frame_rate() const;
    double effective_rate() const;
    QString codec_name() const;
    // Interval of the running play timer in ms; -1 when none runs.
    int play_interval() const;
    bool is_paused() const { return paused.load(); }
    bool is_closed() const;
    ff_audio_decoder_sdl_player *audio_player() const;
    // Times the data file was opened: the file stays open between frames.
    int data_file_opens() const;

    // "yyyyMMddHHmmsszzz" read without the local time zone (a recorded time
    // inside a clock change stays valid); invalid when malformed.
    static QDateTime frame_time(const QString &text);
    static QTime timestamp_to_time(const QString &text);
    static QTime duration_between(const QString &a, const QString &b);

signals:
    void download(AVFrame *frame, QString time, QString camera);
    void download_error(QString text);
    void isResizing(int width, int height);
    void isEnding();
    void goRefresh();
    void slidervalue(int index, QString time);
    void rangevalue(int first, int size);
    void setDuration(QTime time);
    void setTime(QTime time);
    void parsing_finished();
    void backward_parsing_finished();
    void set_id_stream(QString id);
    void send_frame_timestamp(QString time);
    void send_start_framereader();
    void send_stop_framereader();

public slots:
    void resizeDisplay(int width, int height);
    void set_pause();
    void go_forward();
    void go_backward();
    void closeAll();
    void threadStop();
    void threadPause();
    void threadStart();
    void setrate(double rate);
    void forward();
    void backward();
    void displayNextFrame();
    void displayPreviousKeyFrame();
    void displayPreviousFrame();
    void setindex(int index);
    void settimestamp(QString time);

private:
    bool readSeek(const QFileInfo &seek_file, const QString &stream_id);
    bool init_decoder(const QString &stream_id);
    bool read_video_file(const QString &path, bool probe, const QString &stream_id);
    bool read_frame(bool probe, int index, const QString &stream_id);
    void set_fps(double fps);
    double get_fps() const;

    static QFileInfo seek_file_for(const QString &file_name);
    // Reads the payload of frame i from the open data file; false when the
    // file cannot be read or the frame's place lies outside it.
    bool read_payload(const QString &data_path, const KWFrame &frame, int i, int *got);
    bool open_data_file(const QString &data_path);
    // Deep copy of a decoded picture as BGRA of its own size.
    AVFrame *copy_picture(const AVFrame *src);
    void start_play_timer(bool forward_direction);
    void stop_play_timer();
    void drop_play_timer();
    void service_resize_request();
    // Runs a slot of the recorded-audio player in the player's own thread.
    void audio_call(const char *slot);
    bool is_key(int i) const { return frames[i].is_key_loose(); }

    mutable QRecursiveMutex state_lock;

    std::unique_ptr<VideoDecoder> decoder;
    mutable QMutex picture_lock;             // guards shown
    std::shared_ptr<AVFrame> shown;          // the current picture: what download() carried last
    AVFrame *rgb_picture = nullptr;
    uint8_t *rgb_buffer = nullptr;
    SwsContext *sws_context = nullptr;       // rgb conversion
    SwsContext *copy_context = nullptr;      // decoded pictures into BGRA copies
    AVBufferPool *picture_pool = nullptr;    // buffers of those copies
    int pool_size = 0;
    QString m_video_stream_id;
    QString m_audio_stream_id;
    int resize_requested = 0;
    int hold_requested = 0;
    int m_width = -1;
    int m_height = -1;
    double m_effective_rate = -1.0;
    QString m_codec_name;
    int first_picture = 0;
    std::atomic<bool> stopped{false};
    std::atomic<bool> paused{false};
    bool closed = false;
    QString file_name;
    int rgb_format = 2; // AV_PIX_FMT_RGB24
    int source_format = -1;
    int scale_flags = 1024; // SWS_SPLINE
    QList<KWFrame> frames;
    QPointer<QTimer> play_timer;
    int m_index = 0;
    bool keyframe_mode = true;
    double m_frame_rate = 0;
    double m_rate = 1.0;
    QHash<int, QString> camera_names;
    ff_audio_decoder_sdl_player *audio = nullptr;
    std::unique_ptr<KWAudioVideoFileReader> reader;
    QTime last_frame_time;
    QString last_second;

    std::unique_ptr<QFile> data_file;
    int opens = 0;
    QByteArray payload;
};
