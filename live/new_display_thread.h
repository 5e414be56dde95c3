#pragma once

#include "live/FrameQueue.h"
#include "live/PictureBudget.h"

#include <QMutex>
#include <QNetworkProxy>
#include <QSize>
#include <QString>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

class Frame;
class KWScaler;
class KWStreamParser;

// Stands between one stream parser and the canvas that shows its video.
// Buffered mode: the parser fills the queue and this thread paces the frames
// on their timestamps, scales them and hands them to the canvas. Direct mode:
// this thread never runs and the parser calls the direct hand-off itself.
class new_display_thread : public QThread
{
    Q_OBJECT
public:
    // Before the stream's frame rate is known the queue still needs a bound.
    static constexpr int kUnknownRateQueueBound = 200;
    static constexpr int kMaxInFlight = 2;

    using Clock = std::function<qint64()>;
    using Sleeper = std::function<void(int ms)>;

    explicit new_display_thread(QObject *parent = nullptr);
    ~new_display_thread() override;

    QString label() const;
    QString name() const { return m_name; }
    void set_name(const QString &name) { m_name = name; }
    int id() const { return m_id; }
    int buffer_ms() const { return m_bufferMs; }
    void set_buffer_ms(int ms) { m_bufferMs = ms; }
    void set_video_quality(int quality);
    int video_quality() const { return m_videoQuality; }
    void set_plugin_size(int width, int height, bool keep_aspect, int zoom);
    // The size it last took to make pictures at (its canvas's, in the
    // canvas's pixels): what the next picture is scaled for.
    QSize plugin_size() const
    {
        const PluginSize size = plugin_setting();
        return QSize(size.width, size.height);
    }
    // Where its lines on being hidden and shown go: its canvas's, which a
    // page laying its windows out again and again says under its own log
    // budget. Without, they go to the log as the others do. GUI thread only.
    void set_window_lines(std::function<void(const QString &line)> say) { m_windowLines = std::move(say); }
    // Strip tiles: the parser converts each picture to this display's size
    // as soon as it is decoded, so only small pictures wait out the buffer
    // and the decoder gets its full-size buffers back at once. The kept last
    // picture is then that small one (a tile takes no full-size snapshot).
    void set_scale_at_decode(bool on) { m_scaleAtDecode = on; }
    bool scale_at_decode() const { return m_scaleAtDecode; }
    // Below this many pixels a display's pictures are made with the fast
    // bilinear conversion; at and above it with the chosen quality.
    static constexpr qint64 kSmallDisplayPixels = 500000;
    // The target and quality the hand-off sets its scaler up with for a
    // w x h picture (display area, zoom, keep-aspect); the quality is returned.
    int scaling_target(int w, int h, int *target_w, int *target_h, bool *keep_aspect) const;
    bool is_destroying() const { return m_stop; }
    int copy_last_frame(AVFrame *destination);
    void keep_last_frame(AVFrame *source);
    void set_first_frame_pending(bool pending) { m_firstFramePending = pending; }
    QString state_summary();
    int last_frame_id() const { return m_lastFrameId; }

    void init_stream_parser(const QString &proto, const QString &ip, const QString &port,
                            const QString &videoport2, const QString &request, bool onlyobjframes,
                            const QString &codec, bool loop, const QString &proxy_host,
                            const QString &proxy_port, bool use_proxy, const QString &token,
                            QNetworkProxy::ProxyType proxy_type = QNetworkProxy::HttpProxy);
    KWStreamParser *stream_parser() const { return m_parser; }
    FrameQueue &frame_queue() { return *m_queue; }
    int max_list_size() const { return m_maxListSize; }
    int send_errors() const { return m_sendErrors; }
    int in_flight() const { return m_inFlight; }
    bool is_display_unlocked() const { return m_displayUnlocked; }
    bool is_hidden() const { return m_hidden; }
    bool is_finished_loop() const { return m_finished; }
    // A start asked for while the parser (or, buffered, this thread) still
    // ran: it happens when that thread has finished.
    bool is_restart_pending() const { return m_parserRestartPending || m_resumePending; }
    qint64 anchor_pts() const { return m_anchorPts; }
    qint64 anchor_wall() const { return m_anchorWall; }
    const KWScaler *scaler() const { return m_scaler; }
    // Frames taken from the queue and deleted unshown, by cause.
    int trimmed_frames() const { return m_trimmed; }
    int late_drops() const { return m_lateDrops; }
    int in_flight_drops() const { return m_inFlightDrops; }
    // Pictures given up to the process's picture budget.
    int budget_drops() const { return m_budgetDrops; }
    bool is_over_budget() const { return m_overBudget; }
    // What one of its decoded pictures weighs in the budget, once one came.
    int64_t budget_picture_bytes() const { return m_budgetPictureBytes; }

    // Past the process's picture budget, a stream that holds more than its
    // own buffer (it fell behind, or a burst came) gives its oldest pictures
    // up, from the front, down to that buffer, and its clock is anchored
    // once on the next picture, shown at once; a stream within its own
    // buffer gives nothing up, however far the others pass the budget. One
    // line when it starts, one when it has kept within the budget for
    // kBudgetCalmMs, and while it stays over one each kBudgetLineHoldMs with
    // what it gave up (a change within kBudgetLineHoldMs of the last line is
    // said when the hold ends, with those held back); the buffering text on
    // its tile meanwhile. Only the pacing loop calls it (the parser never
    // takes a picture out): it owns the queue's front and the clock's
    // anchor. Returns the pictures given up.
    int keep_within_budget();
    // Its own buffer: what it holds while it keeps up, its buffer's length
    // of pictures at its rate and the one on its way to be shown (for 3 s
    // at 25 fps, 76), fewer when the streams' own buffers together would
    // pass the picture budget (its fair part of it). Its clock is anchored
    // so that it holds that many, counting those gathered before.
    int own_buffer_pictures() const;
    // The same, not shortened.
    int full_buffer_pictures() const;
    // A part of the process's picture budget while its pacing loop runs
    // (run() joins it; a test driving pace_step itself may too).
    void join_picture_budget();
    void leave_picture_budget();
    static constexpr int kBudgetCalmMs = 2000;
    // How long the budget counts as passed after it was: a stream looks at
    // it each time it hands a picture over, a tenth of a second apart when
    // its paints lag.
    static constexpr int kBudgetPassedMs = 500;
    static constexpr int kBudgetLineHoldMs = 10000;

    // Pacing, normally run by the thread itself; tests drive them with a
    // clock of their own.
    void set_clock(Clock now, Sleeper sleep);
    void buffer_loop();
    void trim_queue();
    void pace_step();
    void anchor_clock(qint64 pts);
    void restart_parser();
    void flush_queue();
    void send_frame(Frame *frame);
    static int list_size_for(double fps, int buffer_ms);

    // Direct-mode entry: the parser calls it from its own thread. held_buf,
    // when given, keeps the picture alive until the canvas releases it.
    void get_streamparser_frame_decoded_old(uint8_t *_frame, int _linesize, QString _timestamp,
                                            QString _drawoverlay, bool isUnwrapped, int frame_id,
                                            int width, int height, double fps, QString _frametag,
                                            bool is_keyframe, AVBufferRef *held_buf = nullptr);

signals:
    void send_buffering(bool buffering, double percent);
    void set_display_frame(uint8_t *frame, int linesize, int width, int height, QString timestamp,
                           QString drawoverlay, bool isUnwrapped, int frame_id, double fps,
                           bool is_keyframe, AVBufferRef *held_buf);
    void release_display_buf(AVBufferRef *buf);
    void delete_consumed_frame(Frame *f);
    void error();
    void streamparser_stop();
    void set_codec_size(int, int);
    void send_displayError(QString, QString, bool);
    void send_streamparser_speed(double);
    void send_streamparser_scaler_dewrap(int, int);
    void send_streamparser_stop_buffering();
    void send_status_message(QString);
    void can_delete();

public slots:
    void setup_scaler(int w, int h, AVPixelFormat origin_pix_fmt);
    void security_unlock_display();
    void get_duration(qlonglong duration);
    void set_stop();
    void set_pause();
    void start_stream_parser();
    void delete_stream_parser();
    void get_streamparser_codecSize(int w, int h);
    void get_streamparser_displayError(QString error_overlay, QString error_message, bool is_opacity);
    void get_streamparser_speed(double speed);
    void get_streamparser_scaler_dewrap(int w, int h);
    void get_streamparser_stop_buffering();
    void get_display_hidden(bool pause);
    void get_display_show();

private slots:
    void parser_finished();
    void display_finished();

protected:
    void run() override;

private:
    // A picture the parser already converted to this display's current size.
    bool is_converted_for_display(const Frame *frame, const AVFrame *picture) const;
    enum class Removal { Popped, FrontChanged };
    Removal pop_if_front(Frame *frame);
    // The front frame, taken out, while the queue holds more than `keep`; else null.
    Frame *take_front_beyond(int keep);
    void sleep_ms(int ms);
    void note_window(const QString &text) const;
    // Waits up to ms for the queue to hold more than seen frames (-1: more
    // than now), or for a stop or pause.
    void wait_for_frames(int ms, int seen);
    // Waits up to ms for the canvas to report a painted picture.
    void wait_for_paint(int ms);
    void wake();
    // Takes a frame out of the queue for good: a replay marker that goes
    // unshown still releases the parser's replay wait.
    void retire(Frame *frame);
    qint64 now() const;
    int buffering_target(int bound) const;
    // How long the front picture waits from an anchor at pts: its own
    // buffer's length, less what is queued behind it already.
    int buffer_wait(qint64 pts);
    void teardown_parser(KWStreamParser *parser);
    // Runs f on the parser, if any, while the GUI thread cannot delete it.
    template <class F>
    void with_parser(F f)
    {
        QMutexLocker locker(&m_parserLock);
        if (m_parser)
            f(m_parser);
    }

    // pacing state
    std::atomic<int> m_bufferMs{0};
    std::atomic<int> m_maxListSize{-1};
    qint64 m_anchorPts = -1;
    qint64 m_anchorWall = -1;
    qint64 m_lastPts = -1;
    qint64 m_lastProgress = -1;
    qint64 m_lastPicture = 0;
    qint64 m_lastReport = 0;
    bool m_firstPicture = true;
    qint64 m_lastEmit = -1;
    std::atomic<int> m_inFlight{0};
    int m_inFlightWaits = 0;
    int m_lateRun = 0; // late frames dropped in a row
    std::atomic<int> m_sendErrors{0};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_paused{false};
    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_displayUnlocked{true};

    QString m_name;
    int m_id = 0;
    // Guards the parser pointer between the pacing loop and the GUI thread,
    // which deletes the parser when it reports it may go.
    mutable QMutex m_parserLock;
    KWStreamParser *m_parser = nullptr;
    std::atomic<int> m_videoQuality{1024};
    int m_repeatCount = 0;
    std::atomic<double> m_fps{-1.0};
    std::atomic<bool> m_parserRestartPending{false};
    std::atomic<bool> m_resumePending{false};
    std::mutex m_wakeLock;
    std::condition_variable m_wake;
    std::atomic<bool> m_firstFramePending{true};
    std::atomic<bool> m_hidden{false};
    std::atomic<bool> m_parserDeleted{false};
    QMutex m_timestampLock;
    QString m_lastTimestamp;
    QString m_lastKeyframeTimestamp;
    KWScaler *m_scaler = nullptr;
    int m_codecWidth = -1;
    int m_codecHeight = -1;
    int m_sourceFormat = -1;
    // The canvas's size, shape and zoom, set on the GUI thread and read on
    // the threads that scale: one value, so that a picture is never scaled
    // for a new width with the old height or zoom. Packed in one word: the
    // widths and heights of a widget, a zoom of a few times.
    struct PluginSize
    {
        int width = 0;
        int height = 0;
        bool keep_aspect = true;
        int zoom = 0;
    };
    static uint64_t pack(const PluginSize &size);
    static PluginSize unpack(uint64_t packed);
    PluginSize plugin_setting() const { return unpack(m_pluginSize.load(std::memory_order_acquire)); }
    std::atomic<uint64_t> m_pluginSize{pack(PluginSize{})};
    std::atomic<bool> m_rescalePending{false};
    std::atomic<bool> m_scaleAtDecode{false};
    AVFrame *m_lastFrame = nullptr;
    QMutex m_lastFrameLock;
    std::atomic<int> m_lockedDrops{0};
    std::atomic<int> m_lastFrameId{-1};
    std::atomic<int> m_trimmed{0};
    std::atomic<int> m_lateDrops{0};
    std::atomic<int> m_inFlightDrops{0};
    // Budget state, shared by the parser's and the pacing loop's calls.
    std::mutex m_budgetLock;
    std::atomic<int> m_budgetDrops{0};
    std::atomic<bool> m_overBudget{false};
    std::atomic<int64_t> m_budgetPictureBytes{0};
    std::unique_ptr<PictureBudget::Share> m_share; // the pacing loop's
    int m_budgetOwn = -1;         // the own buffer it last held to
    std::atomic<int> m_ownPictures{-1}; // the same, for the state line (-1: not looked yet)
    int m_budgetDropsAtStart = 0;
    qint64 m_lastBudgetDrop = 0;
    int m_budgetPercent = -1;
    // Says the budget's changes not said yet, unless held back (and
    // may_hold). Under m_budgetLock.
    void say_budget_change(qint64 t, int64_t held, int64_t limit, bool may_hold = true);
    // Says a change still held back, at the pacing loop's end and the destroy.
    void say_held_budget_change();
    // The lines said (see say_budget_change): whether one was and when,
    // which way it said, the changes since, and the drops count then.
    bool m_budgetLineSaid = false;
    qint64 m_budgetLineAt = 0;
    bool m_budgetSaidOver = false;
    int m_budgetChangesUnsaid = 0;
    int m_budgetDropsAtLine = 0;

    // Shared with the parser, which may outlive this thread by a little.
    std::shared_ptr<FrameQueue> m_queue = std::make_shared<FrameQueue>();
    Clock m_clock;
    Sleeper m_sleeper;
    std::function<void(const QString &)> m_windowLines;
};
