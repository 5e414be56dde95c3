#pragma once

#include "recordings/KWFrame.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QTime>

#include <cstdint>
#include <memory>

class QTimer;
class VideoDecoder;
class ff_audio_decoder_sdl_player;

// Plays one camera's recorded video: the frames of the current seek file
// for one stream, read one payload at a time, decoded and handed out
// through set_display_frame. A timer drives playback at a rate; single
// steps, seeks and chaining to the neighbouring minute files (with one
// background prefetch per direction) sit beside it.
// A QThread by inheritance only: it is never started, everything runs in
// the caller's (GUI) thread except the prefetch parses on the global pool.
class KWStreamReadAndControl : public QThread
{
    Q_OBJECT
public:
    KWStreamReadAndControl();
    ~KWStreamReadAndControl() override;

    void toggle_pause();
    void stop();
    void read_forward();
    void read_backward();
    double get_fps();
    QString stream_id() const { return current_stream; }
    QList<QFileInfo> get_file_list() const { return file_list; }
    QFileInfo get_current_file() const { return current_file; }

    bool init_displayer_for_stream(const QFileInfo &seek_file, const QString &stream, const QList<QFileInfo> &data_files);
    bool init_displayer(const QString &stream);
    QList<KWFrame> load_stream_frames(const QList<QFileInfo> &files, QString &stream);
    bool continue_read(const QString &file_name, const QString &stream, bool start, const QString &direction);
    void set_index(int index);
    bool read_frame(bool probe, int index, const QString &stream);
    bool open_data_file(const QString &path);
    bool init_decoder(const QString &codec);
    bool init_audio_and_start(const QFileInfo &seek);
    // The recorded audio track; the engine owns it from then on.
    void attach_audio_player(ff_audio_decoder_sdl_player *player);
    ff_audio_decoder_sdl_player *get_audio_player() const { return audio_player; }

    QList<KWFrame> parse_seek_file(const QFileInfo &file, const QString &wanted, QString &fallback);
    KWFrame seek_reader_first_frame(const QString &path, const QString &wanted);

    void triggerPrefetch(const QString &stream);
    void triggerPrefetchPrev(const QString &stream);
    void reset_forward_prefetch();
    void reset_backward_prefetch();
    bool check_next_prefetch(const QFileInfo &expected);
    bool check_prev_prefetch(const QFileInfo &expected);
    void switch_to_next_file();
    void switch_to_previous_file();
    QFileInfo next_file() const;
    QFileInfo previous_file() const;
    static QTime time_of(const QString &time_text);

    void set_camera_names(const QHash<int, QString> &names) { camera_names = names; }

    // Read-only views for the players, tools and tests.
    const QList<KWFrame> &frames() const { return frame_list; }
    int position() const { return read_position; }
    int last_read() const { return last_read_index; }
    int current_rate() const { return rate; }
    double current_display_fps() const { return display_fps; }
    bool is_paused() const { return paused; }
    QTimer *timer() const { return read_timer; }
    int backward_timer_interval() const { return backward_interval; }
    // True once play has run out of frames: forward past the last file it
    // could play (later files without a usable frame count as absent),
    // backward before the first, or its recordings gone from the disk.
    bool at_end() const { return ended; }

signals:
    void error(int code);
    void parsing_finished();
    void slidervalue(int index, QString time);
    void setTime(QTime time);
    void set_next_file();
    void set_previous_file();
    void set_display_frame(uint8_t *frame, int linesize, int width, int height, QString timestamp,
                           QString drawoverlay, bool isUnwrapped, int frame_id, double fps, bool is_keyframe);
    void send_available_videostream(QStringList streams);
    // Play has run out of frames (no later file holds one forward, no
    // earlier one backward) or stopped on recordings gone from the disk.
    void playback_ended();
    // Play met a frame whose payload cannot be read (a cut or damaged
    // file) and went on at once with the neighbouring file in its direction.
    void damaged_file_skipped(QString file);
    // Play (either way) found the recordings of the minute it played, or of
    // the next ones it would play, gone from the disk (a day deleted, a
    // mount lost while it played): that file. Playback stops with it.
    void recordings_gone(QString file);

public slots:
    void set_read_timestamp(QString time);
    void read_and_display_next_frame(bool step = false);
    void read_and_display_previous_frame(bool step = false);
    void change_rate(double r);
    void setup_fps(double f);
    void slider_pressed();

private:
    // What a prefetch task hands back; the streams it found are announced
    // from this object's own thread once it is done.
    struct PrefetchResult
    {
        QList<KWFrame> frames;
        QStringList streams;
        bool opened = false;
    };
    struct Prefetch
    {
        QFuture<PrefetchResult> future;
        QFileInfo target;
        QString stream;
        bool valid = false;
        bool finished() const { return valid && future.isFinished(); }
        QList<KWFrame> frames() const { return future.result().frames; }
    };

    static QList<KWFrame> parse_all(const QFileInfo &file, const QHash<int, QString> &names,
                                    QStringList *streams, bool *opened);
    void start_prefetch(Prefetch &p, const QFileInfo &target, const QString &stream);
    static bool prefetch_matches(const Prefetch &p, const QFileInfo &expected, const char *step);
    void replace_timer(const char *slot);
    void backward_tick(int frame_count);
    void remember_backward_position();
    void end_timer();
    void end_playback(const char *why);
    void show_frame(int i);
    void switch_to(const QFileInfo &file, const QList<KWFrame> &frames);
    bool decode_run(int from, int target);
    void invoke_step(const char *slot, bool step);
    void release_decoder();
    enum class Direction { Forward, Backward };
    bool skip_unreadable_file(Direction direction, bool step = false);
    void stop_for_gone(const QString &file, const char *why);
    QString first_gone(int from, int to) const;
    bool is_latest_minute() const;
    bool minute_still_written() const;
    bool reload_growing_minute();
    bool wait_for_growing_minute();
    int index_of_current(bool canonical) const;

    QList<QFileInfo> file_list;
    QFileInfo current_file;
    QList<KWFrame> frame_list;
    QHash<int, QString> camera_names;
    QByteArray raw_payload;
    QTimer *read_timer = nullptr;
    std::unique_ptr<VideoDecoder> decoder;
    ff_audio_decoder_sdl_player *audio_player = nullptr;
    Prefetch next_prefetch;
    Prefetch prev_prefetch;
    // Every task ever started, so that destruction can wait for them all.
    QList<QFuture<PrefetchResult>> prefetch_tasks;
    bool stop_requested = false;
    bool ended = false;
    bool paused = false;
    bool raw_mode = false;
    bool wait_key_frame = true;
    bool decoder_open = false;
    QString current_stream;
    double display_fps = -1.0;
    double fps = -1.0;
    int read_position = 0;
    int last_read_index = 0;
    int rate = 1;
    bool busy = false;
    // The last read_frame failed on the payload file itself (missing, cut,
    // or an index line pointing outside it), not on the decoder.
    bool payload_unreadable = false;
    // The last read_frame met a payload the index lists beyond what is on
    // disk yet, in a minute still being written: it waits, not damaged.
    bool payload_pending = false;
    // Play waits at the end of what is written of the minute (logged once).
    bool waiting_for_minute = false;
    // Payloads decoded in a row without a picture coming out.
    int decode_misses = 0;
    // The last read_frame decoded its payload and no picture came out.
    bool picture_missing = false;
    static constexpr int kMaxDecodeMisses = 8;
    QFile data_file;
    QString data_path;
    qint64 data_size = 0;
    // Size of the playing minute's index file when its frames were read:
    // a minute still being written is read again once it has grown.
    qint64 loaded_index_size = -1;
    QByteArray read_buffer;
    qint64 last_backward_tick = 0;
    int backward_interval = 40;
    // Backward play's clock: the picture time to show (milliseconds of
    // stamp_ms), and where the last tick left the position, so that a move
    // by anything else starts the time again from there.
    double backward_target_ms = 0;
    bool backward_anchored = false;
    // The position is a minute's last picture, not shown yet.
    bool backward_fresh = false;
    int backward_anchor_position = -1;
    QFileInfo backward_anchor_file;
    // The same clock for forward play over key pictures; a position of -1
    // is a switch to the next minute that goes on with the time.
    qint64 last_forward_tick = 0;
    double forward_target_ms = 0;
    bool forward_anchored = false;
    int forward_anchor_position = -1;
    QFileInfo forward_anchor_file;
};
