#pragma once

#include <QElapsedTimer>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QTime>
#include <QUrl>
#include <QWaitCondition>

#include <atomic>
#include <memory>

class AudioSourceDecoder;
class Http_header_parser;
class KWAudioVideoFileReader;
class QTimer;
class RecordedPayload;

// Plays one audio source through an SDL playback device, decoding in a
// thread of its own: a camera's live audio (scheme, host, port, path), a
// sound clip (one URL) or the audio track of a recording (a ".kwaudio"
// file, paced by the video's time). Its state goes out as short status
// texts with a colour name ("ORANGE", "GREEN", "WHITE", "RED").
class ff_audio_decoder_sdl_player : public QThread
{
    Q_OBJECT
public:
    // Live mode.
    ff_audio_decoder_sdl_player(const QString &scheme, const QString &host, const QString &path, const QString &port,
                                const QString &codec);
    // URL mode (sound clips).
    explicit ff_audio_decoder_sdl_player(const QUrl &url);
    // Recorded mode: a ".kwaudio" payload file beside its ".kwaudioseek".
    explicit ff_audio_decoder_sdl_player(const QString &file_path);
    ~ff_audio_decoder_sdl_player() override;

    void stop(bool silent);
    bool is_stop_requested() const { return stop_requested.load(); }
    QString stream_url() const { return url; }

    // Content-type probe over libcurl before FFmpeg opens the same URL.
    int get_stream_with_libcurl(const QString &scheme, const QString &host, const QString &path, const QString &port);
    Http_header_parser *header_parser() const { return parser.get(); }

    // "%1 %2/s" for a rate in bytes per second.
    static QString bandwidth_text(qint64 bytes_per_second);

    // What the output saw, for the status widgets, tests and benchmarks.
    qint64 max_queued_bytes() const { return max_queued.load(); }
    qint64 queued_bytes_total() const { return queued_total.load(); }
    qint64 dropped_bytes_total() const { return dropped_total.load(); }
    // Milliseconds from the thread's start to the first buffer queued; -1 before.
    qint64 first_buffer_ms() const { return first_buffer_after_ms.load(); }
    int output_rate() const { return out_rate.load(); }
    // Recorded mode, GUI thread.
    int current_index() const { return index; }
    bool is_waiting() const { return waiting; }
    // Frames of the recorded file once the play loop has opened it; -1 before.
    int recorded_frame_count() const;
    // Recorded mode: the play loop has its input and device open, has
    // decoded what it read while opening and waits for the next frame.
    bool awaiting_frame() const { return device_open.load() && !data_ready.load(); }
    QTimer *frame_timer() const { return audio_framerate; }

    // Queued audio is capped at this much play time.
    static constexpr int kMaxQueuedMs = 1000;

signals:
    void send_message(QString colour, QString text);
    void send_buffer_level(int channel_count, int level_id, double level_value);
    void stopped();
    void stop_timer();
    void send_slidervalue(int index, QString timestamp);
    void send_settime(QTime time);
    void send_parsing_finished();

public slots:
    int read_stream(char *buffer_curl, int array_size);
    void begin_stream();
    void stop_stream();
    void get_video_frame_timestamp(QString time);
    void set_stop_framereader_timer();
    void set_start_framereader_timer();
    void calculate_bandwidth();
    void stop_and_delete_timer();
    void read_next_audio_frame();
    void set_new_timestamp(QString audio_time, QString video_time);
    void change_kwaudio_file(QString path);

protected:
    void run() override;

private:
    static size_t header_callback(char *data, size_t size, size_t count, void *decoder);
    static size_t WriteMemoryCallback(char *buffer, size_t size, size_t count, void *decoder);

    bool open_and_play(bool clip);
    bool decode_and_play_data();
    bool open_recorded_input();
    void queue_pcm(const QByteArray &pcm);
    bool wait_for_room(qint64 bytes);
    void close();
    void fail(const QString &text);
    bool read_timeout_check();
    // Recorded mode: reads frame i into the payload the decoder reads next.
    bool load_payload(int i);
    void set_data_ready(bool ready);

    QString scheme, host, port, path, codec;
    QString url;
    QString file_path;

    std::unique_ptr<AudioSourceDecoder> decoder;
    std::unique_ptr<Http_header_parser> parser;
    unsigned device = 0;

    std::atomic<bool> stop_requested{false};
    std::atomic<bool> decoder_started{false};
    std::atomic<bool> device_open{false};
    std::atomic<bool> data_ready{false};
    std::atomic<bool> read_timeout{false};
    std::atomic<bool> probe_accepted{false};
    bool recorded_mode = false;
    bool clip_mode = false;
    bool skip_first_frame = false;

    // Wakes the play loop and a wait for room on stop or new data.
    QMutex wake_lock;
    QWaitCondition wake;

    QTimer *bandwidth_timer = nullptr;
    QElapsedTimer bandwidth_clock;
    std::atomic<qint64> byte_counter{0};
    std::atomic<qint64> last_packet_ms{0};
    QElapsedTimer clock;

    std::atomic<qint64> max_queued{0};
    std::atomic<qint64> queued_total{0};
    std::atomic<qint64> dropped_total{0};
    std::atomic<qint64> first_buffer_after_ms{-1};
    std::atomic<int> out_rate{0};
    QElapsedTimer run_clock;

    // Recorded mode. The reader and the payload are shared by the slots (the
    // owner's thread) and the play loop: payload_lock guards both.
    mutable QMutex payload_lock;
    std::unique_ptr<KWAudioVideoFileReader> reader;
    std::unique_ptr<RecordedPayload> payload;
    QString recorded_codec;
    int index = -1;
    QString video_time;
    QString requested_audio_time;
    QString last_played_time;
    QTimer *audio_framerate = nullptr;
    bool index_ready = true;
    bool framereader_stopped = false;
    bool waiting = false;
};
