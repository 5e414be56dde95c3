#pragma once

#include "live/KWMultipartReader.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QMutex>
#include <QNetworkProxy>
#include <QString>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

struct AVFrame;
class Frame;
struct FrameQueue;
class KWScaler;
class VideoDecoder;
class new_display_thread;

// Receives one kwdata stream over HTTP(S) with libcurl, decodes each part
// and hands the pictures to its owning display thread (directly or through
// its queue), or queues them for a recording downloader. run() performs one
// transfer after another until the parser is stopped, paused or deleted.
class KWStreamParser : public QThread
{
    Q_OBJECT
public:
    static constexpr int kMaxErrorCount = 100;
    static constexpr int kBackPressureWaitMs = 50;
    static constexpr int kBackPressureMaxWaits = 40;
    // A failed transfer is tried again soon once, then after a delay that
    // doubles up to the cap: a server that refuses (restarting, upgrading,
    // cut off) is not hammered by every camera, and each camera is back
    // within the cap once it answers again.
    static constexpr int kFirstRetryMs = 100;
    static constexpr int kRetryStepMs = 500;
    static constexpr int kRetryCapMs = 10000;
    // An error reply (a page instead of pictures) is not asked again sooner.
    static constexpr int kErrorReplyRetryMs = 3000;
    // A reply that has begun and then brings no whole picture for this long
    // is a stalled camera (a cable pulled, or a link that only trickles a
    // few bytes): it is ended and begun again, as a buffered stream that
    // makes no progress is. libcurl's low-speed limit alone, averaged, takes
    // about twice as long, and never ends a trickle.
    static constexpr int kStallMs = 10000;
    // The delay before the next attempt after `failures` failed transfers in a row.
    static int retry_delay_ms(int failures);

    KWStreamParser(const QString &protocol, const QString &host, const QString &port,
                   const QString &port2, const QString &request, bool only_object, const QString &codec,
                   bool loop, new_display_thread *owner);
    explicit KWStreamParser(new_display_thread *owner = nullptr);
    ~KWStreamParser() override;

    void set_id(const QString &id) { m_id = id; }
    QString id() const { return m_id; }

    // The scheme of the proxy URL follows the proxy's own type.
    void set_proxy(const QString &host, const QString &port, bool use,
                   QNetworkProxy::ProxyType type = QNetworkProxy::HttpProxy);
    void set_use_proxy(bool use) { m_useProxy = use; }
    void set_auth_token(const QString &token) { m_token = token; }
    QString auth_token() const { return m_token; }
    void set_video_quality(int quality) { m_videoQuality = quality; }
    void set_buffering(bool buffering) { m_buffering = buffering; }
    bool is_buffering() const { return m_buffering; }
    void set_raw_frames(bool raw) { m_rawFrames = raw; }
    void set_queue_output(bool queue_output) { m_queueOutput = queue_output; }
    void set_max_list_size(int size) { m_maxListSize = size; }
    int max_list_size() const { return m_maxListSize; }
    // The queue is shared with its consumer: whichever of the two goes last
    // frees it, so a transfer that outlives its display never writes into
    // freed memory. A plain pointer is for a consumer that outlives the parser.
    void set_frame_queue(std::shared_ptr<FrameQueue> queue);
    void set_frame_queue(FrameQueue *queue);
    FrameQueue *frame_queue() const { return queue().get(); }
    // The owner is going away: no call reaches it from now on. A call in
    // progress on the parser's thread ends before this returns.
    void forget_owner();
    bool has_owner() const;
    QString request() const;
    // The decoder's codec name as given, ".264"/".265" written without the dot.
    QString codec() const { return m_codec; }
    void set_request(const QString &request);
    void set_address(const QString &protocol, const QString &host, const QString &port,
                     const QString &port2, const QString &request);
    bool is_error_reply() const { return m_errorReply; }
    // Status code of the last reply's status line; 0 before any reply.
    int http_status() const { return m_httpStatus; }
    bool is_frametag_shown() const { return m_frametagShown; }
    // Failed transfers since pictures last flowed.
    int failed_attempts() const { return m_failures; }
    // True while the parser's thread waits before its next attempt.
    bool is_waiting_retry() const { return m_waitingRetry; }

    void set_restart_request(bool requested);
    void force_stop();
    void prepare_destroy();
    void clear_replay_wait();
    bool is_replay_pending() const { return m_replayPending; }
    bool is_stopping() const { return m_stop; }
    bool is_paused() const { return m_pause; }
    bool can_delete_emitted() const { return m_canDeleteEmitted; }
    int running_transfers() const { return m_running; }
    void set_libcurl_stop();
    // Wakes every wait of the parser's thread (the transfer's poll, the
    // replay and back-pressure waits) so it looks at its flags again.
    void wake();
    QString state_summary() const;

    int back_pressure_waits() const { return m_waits; }
    int back_pressure_events() const { return m_events; }
    int back_pressure_drops() const { return m_drops; }
    // When the part being handed on was complete (monotonic clock, ns): how
    // long the decoding and the hand-off took, for the latency figures.
    qint64 part_complete_ns() const { return m_partCompleteNs; }

    // The reader entry that libcurl's write callback uses.
    void read_stream(const char *data, qint64 length);
    void append_response_header(const char *data, size_t length);

    static QString format_rate(double bytes);
    // "yyyyMMddHHmmsszzz" read as UTC: milliseconds since the epoch, or -1;
    // display_text gets the time as UTC "yyyy-MM-dd HH:mm:ss.zzz".
    static qint64 timestamp_to_pts(const QString &timestamp, QString *display_text = nullptr);
    // A frame's display text as its tile shows it: in the machine's local
    // time. A text that is no frame time comes back as it is.
    static QString shown_time(const QString &display_text);
    // An ISO 8601 date and time converted to UTC "yyyyMMddHHmmsszzz"; empty when invalid.
    static QString datetime_to_timestamp(const QString &datetime);

public slots:
    void threadStop(bool delete_after_reply);
    void threadPause();
    void self_delete();
    void restart_network_fps(int frame_bytes_received, bool is_keyframe);
    void calc_network_fps();

signals:
    void send_status_message(QString status);
    void set_restart();
    void can_delete();
    void error(QString, QString);
    void error();
    void stop_display_thread();
    void signal_network_fps(int, bool);
    void set_codec_size(int, int);
    void signal_setup_scaler_dewrap(int, int);
    void frame_decoded(Frame *frame);
    void frame_decoded_old(uint8_t *, int, QString, QString, bool, int, int, int, double, QString, bool);
    void speed_send(double);

protected:
    void run() override;

private:
    friend size_t kwparser_write_callback(char *, size_t, size_t, void *);
    friend int kwparser_progress_callback(void *, long long, long long, long long, long long);

    QString prefix(const char *level) const;
    void logp(const char *level, const QString &details) const;
    bool get_stream();
    void end_of_stream();
    void handle_frame();
    void deliver_direct(const QString &display_text);
    void deliver_queued(const QString &display_text, qint64 pts);
    bool wait_for_room();
    // `shown_now`: the picture goes to the display as it is, not into the
    // queue; the display's size then always applies.
    AVFrame *convert_for_display(const AVFrame *picture, bool shown_now);
    bool open_decoder_for_content_type();
    void check_error_reply(const char *data, qint64 length);
    void check_error_count();
    void send_display_error(const QString &overlay, const QString &message);
    void emit_can_delete(const char *context);
    // Runs f(owner) with the owner held, or returns false when there is none.
    template <class F>
    bool with_owner(F f) const
    {
        QMutexLocker locker(&m_ownerLock);
        if (!m_owner)
            return false;
        f(m_owner);
        return true;
    }
    std::shared_ptr<FrameQueue> queue() const;
    // Sleeps up to ms, or less when stop is set.
    void rest(int ms);
    bool abort_requested() const { return m_stop || m_pause || m_restartRequested; }
    bool transfer(void *easy);
    // The page hears of a change of the link's state, not of every attempt.
    void emit_state(const QString &state);
    // Waits before the next attempt; false when a stop or pause ended the wait.
    bool wait_before_retry();
    void note_picture_flow();

    mutable QMutex m_queueLock;
    std::shared_ptr<FrameQueue> m_queue;
    QString m_id;
    mutable QMutex m_ownerLock;
    new_display_thread *m_owner = nullptr;
    std::mutex m_wakeLock;
    std::condition_variable m_wake;
    std::unique_ptr<VideoDecoder> m_decoder;
    // Converts pictures for an owner that wants them at its size on decoding.
    std::unique_ptr<KWScaler> m_displayScaler;
    QString m_protocol;
    QString m_host;
    QString m_port;
    QString m_port2;
    mutable QMutex m_requestLock;
    QString m_request;
    QString m_codec;
    QString m_proxyHost;
    QString m_proxyPort;
    QNetworkProxy::ProxyType m_proxyType = QNetworkProxy::HttpProxy;
    QString m_token;
    std::atomic<bool> m_useProxy{false};
    std::atomic<bool> m_onlyObject{false};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_pause{false};
    std::atomic<bool> m_buffering{false};
    std::atomic<bool> m_loop{false};
    bool m_decoderOpen = false;
    std::atomic<bool> m_replayPending{false};
    std::atomic<bool> m_rawFrames{false};
    std::atomic<bool> m_queueOutput{false};
    bool m_connectedSent = false;
    std::atomic<bool> m_restartRequested{false};
    std::atomic<bool> m_libcurlStopped{false};
    std::atomic<int> m_firstFrame{0};
    qint64 m_speedBytes = 0;
    std::atomic<int> m_videoQuality{-1};
    int m_lastWidth = -1;
    int m_lastHeight = -1;
    std::atomic<int> m_maxListSize{-1};
    std::atomic<int> m_waits{0};
    std::atomic<int> m_events{0};
    std::atomic<int> m_drops{0};
    std::atomic<qint64> m_partCompleteNs{0};
    // When the reply began or last completed a picture (steady clock, ms);
    // 0 before its first byte.
    std::atomic<qint64> m_lastProgressMs{0};
    void note_progress();
    bool stalled() const;
    std::atomic<int> m_running{-1};
    std::atomic<bool> m_removeRequested{false};
    // CURLM*, kept for the parser's life: the parsed trust store lives in it.
    // Other threads only wake its wait, under the lock.
    void *m_multi = nullptr;
    bool m_transferring = false;
    QMutex m_multiLock;
    KWMultipartReader m_reader;
    uint8_t *m_image = nullptr;
    std::atomic<qint64> m_imageCapacity{0};
    std::atomic<bool> m_canDeleteEmitted{false};
    std::atomic<bool> m_deleteRequested{false};
    std::atomic<bool> m_selfDelete{false};
    std::atomic<bool> m_errorReply{false};
    std::atomic<int> m_httpStatus{0};
    bool m_frametagShown = false;
    QByteArray m_responseHeaders;
    qint64 m_bytesSinceLastPart = 0;
    int m_frameId = 1;
    std::atomic<int> m_errorCount{0};
    int m_maxErrorCount = kMaxErrorCount;
    QElapsedTimer m_speedTimer;
    qint64 m_lastReport = 0;
    std::atomic<int> m_failures{0};
    std::atomic<bool> m_waitingRetry{false};
    int m_lastRetryDelayMs = -1;
    // Whether the transfer that just ended handed on pictures, and since when.
    bool m_picturesFlowed = false;
    QElapsedTimer m_flowing;
    // The last state told to the page; only the parser's thread reads it.
    QString m_linkState;
};
