#include "live/new_display_thread.h"

#include "app/Log.h"
#include "app/ThreadRelease.h"
#include "live/Frame.h"
#include "live/KWScaler.h"
#include "live/KWStreamParser.h"
#include "live/PictureBudget.h"

#include "live/PlaybackStartTime.h"

#include <QDateTime>
#include <QMetaType>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <vector>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace {

std::atomic<int> g_nextId{0};

void nanosleep_ms(int ms)
{
    if (ms <= 0)
        return;
    timespec request{ms / 1000, long(ms % 1000) * 1000000L};
    timespec remaining{};
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR)
        request = remaining;
}

// A parser that never ends its transfer must not hold the GUI thread for ever.
constexpr int kDestroyParserPolls = 50;

// A parser left to delete itself once its transfer ends: the quit knows it,
// cuts its transfer and waits for it, so it never outlives `main`.
void leave_to_delete_itself(KWStreamParser *parser)
{
    parser->self_delete();
    ReleasedThreads::add(parser, [parser] {
        parser->threadStop(true);
        parser->force_stop();
    });
}

} // namespace

new_display_thread::new_display_thread(QObject *parent)
    : QThread(parent)
    , m_id(g_nextId.fetch_add(1))
    , m_scaler(new KWScaler)
    , m_lastFrame(av_frame_alloc())
{
    static const bool registered = [] {
        qRegisterMetaType<Frame *>("Frame*");
        qRegisterMetaType<AVBufferRef *>("AVBufferRef*");
        return true;
    }();
    Q_UNUSED(registered);
    connect(this, &QThread::finished, this, &new_display_thread::display_finished);
}

QString new_display_thread::label() const
{
    return m_name + QLatin1Char('#') + QString::number(m_id);
}

#define DLOG(level, text) log(QStringLiteral("[" level "] Display [") + label() + QStringLiteral("] :: ") + (text))

void new_display_thread::note_window(const QString &text) const
{
    const QString line = QStringLiteral("[INFO] Display [") + label() + QStringLiteral("] :: ") + text;
    if (m_windowLines)
        m_windowLines(line);
    else
        log(line);
}

void new_display_thread::set_clock(Clock now, Sleeper sleep)
{
    m_clock = std::move(now);
    m_sleeper = std::move(sleep);
}

qint64 new_display_thread::now() const
{
    return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
}

void new_display_thread::sleep_ms(int ms)
{
    if (m_sleeper) {
        m_sleeper(ms);
        return;
    }
    // A stop or a pause ends the sleep at once.
    std::unique_lock<std::mutex> locker(m_wakeLock);
    m_wake.wait_for(locker, std::chrono::milliseconds(ms), [this] { return m_stop || m_paused; });
}

void new_display_thread::wait_for_frames(int ms, int seen)
{
    if (m_sleeper) {
        m_sleeper(ms);
        return;
    }
    // Woken by the parser's push; the time-out only paces the buffering
    // report and the stale-stream checks of an idle stream.
    std::unique_lock<QMutex> locker(m_queue->mutex);
    const int now_queued = int(m_queue->frames.size());
    if (!m_stop && !m_paused && (seen < 0 || now_queued <= seen))
        m_queue->arrived.wait_for(locker, std::chrono::milliseconds(std::max(ms, 200)));
}

void new_display_thread::wait_for_paint(int ms)
{
    if (m_sleeper) {
        m_sleeper(ms);
        return;
    }
    std::unique_lock<std::mutex> locker(m_wakeLock);
    m_wake.wait_for(locker, std::chrono::milliseconds(ms),
                    [this] { return m_stop || m_paused || m_inFlight <= kMaxInFlight; });
}

void new_display_thread::wake()
{
    {
        std::lock_guard<std::mutex> locker(m_wakeLock);
        m_wake.notify_all();
    }
    m_queue->wake_all();
}

void new_display_thread::retire(Frame *frame)
{
    if (frame && frame->frame_id() == -99) {
        with_parser([](KWStreamParser *p) { p->clear_replay_wait(); });
    }
}

void new_display_thread::set_video_quality(int quality)
{
    if (quality != -1)
        m_videoQuality = quality;
}

void new_display_thread::set_plugin_size(int width, int height, bool keep_aspect, int zoom)
{
    // A picture of the kept shape is fitted inside the display: a few pixels
    // either way change nothing worth a new scaler. One made to the
    // display's size that is a few pixels off would be stretched again on
    // the GUI thread at every paint: that display follows every change.
    const int slack = keep_aspect ? 3 : 0;
    const PluginSize now = plugin_setting();
    const PluginSize asked = unpack(pack(PluginSize{width, height, keep_aspect, zoom}));
    if (std::abs(asked.width - now.width) <= slack && std::abs(asked.height - now.height) <= slack
        && asked.keep_aspect == now.keep_aspect && asked.zoom == now.zoom)
        return;
    m_pluginSize.store(pack(asked), std::memory_order_release);
    m_rescalePending = true;
}

namespace {
constexpr int kSizeBits = 24;
constexpr int kZoomBits = 15;
constexpr uint64_t kSizeMask = (uint64_t(1) << kSizeBits) - 1;
constexpr uint64_t kZoomMask = (uint64_t(1) << kZoomBits) - 1;
} // namespace

uint64_t new_display_thread::pack(const PluginSize &size)
{
    auto field = [](int value, uint64_t mask) { return uint64_t(std::clamp<int64_t>(value, 0, int64_t(mask))); };
    return field(size.width, kSizeMask) | field(size.height, kSizeMask) << kSizeBits
        | uint64_t(size.keep_aspect ? 1 : 0) << (2 * kSizeBits) | field(size.zoom, kZoomMask) << (2 * kSizeBits + 1);
}

new_display_thread::PluginSize new_display_thread::unpack(uint64_t packed)
{
    PluginSize size;
    size.width = int(packed & kSizeMask);
    size.height = int(packed >> kSizeBits & kSizeMask);
    size.keep_aspect = (packed >> (2 * kSizeBits) & 1) != 0;
    size.zoom = int(packed >> (2 * kSizeBits + 1) & kZoomMask);
    return size;
}

int new_display_thread::copy_last_frame(AVFrame *destination)
{
    if (!destination)
        return -1;
    QMutexLocker locker(&m_lastFrameLock);
    if (!m_lastFrame || !m_lastFrame->data[0])
        return -1;
    return av_frame_ref(destination, m_lastFrame);
}

void new_display_thread::keep_last_frame(AVFrame *source)
{
    if (!source || !source->data[0])
        return;
    QMutexLocker locker(&m_lastFrameLock);
    av_frame_unref(m_lastFrame);
    av_frame_ref(m_lastFrame, source);
}

QString new_display_thread::state_summary()
{
    QString line = QStringLiteral("buf=%1/%2 own=%12/%13 plugin=%3x%4 scaler=%5x%6->%7x%8 netfps=%9 errs=%10 hidden=%11")
                       .arg(m_queue->size())
                       .arg(m_maxListSize.load())
                       .arg(plugin_setting().width)
                       .arg(plugin_setting().height)
                       .arg(m_scaler ? m_scaler->src_width() : 0)
                       .arg(m_scaler ? m_scaler->src_height() : 0)
                       .arg(m_scaler ? m_scaler->dst_width() : 0)
                       .arg(m_scaler ? m_scaler->dst_height() : 0)
                       .arg(QString::number(m_fps.load(), 'f', 1))
                       .arg(m_sendErrors.load())
                       .arg(m_hidden ? 1 : 0)
                       .arg(m_ownPictures.load())
                       .arg(full_buffer_pictures());
    QMutexLocker locker(&m_parserLock);
    if (m_parser)
        line += QStringLiteral(" parser{") + m_parser->state_summary() + QLatin1Char('}');
    else
        line += QStringLiteral(" parser=null");
    return line;
}

// ---- relays from the parser's thread ------------------------------------------

void new_display_thread::get_streamparser_codecSize(int w, int h) { emit set_codec_size(w, h); }
void new_display_thread::get_streamparser_speed(double speed) { emit send_streamparser_speed(speed); }
void new_display_thread::get_streamparser_scaler_dewrap(int w, int h) { emit send_streamparser_scaler_dewrap(w, h); }
void new_display_thread::get_streamparser_stop_buffering() { emit send_streamparser_stop_buffering(); }
void new_display_thread::get_streamparser_displayError(QString error_overlay, QString error_message, bool is_opacity)
{
    emit send_displayError(error_overlay, error_message, is_opacity);
}

// ---- canvas feedback -----------------------------------------------------------

void new_display_thread::security_unlock_display()
{
    m_displayUnlocked = true;
}

void new_display_thread::get_duration(qlonglong)
{
    m_displayUnlocked = true;
    int current = m_inFlight.load();
    while (!m_inFlight.compare_exchange_weak(current, current > 0 ? current - 1 : 0)) {
    }
    if (current > kMaxInFlight) {
        std::lock_guard<std::mutex> locker(m_wakeLock);
        m_wake.notify_all();
    }
}

// ---- pacing ---------------------------------------------------------------------

void new_display_thread::run()
{
    DLOG("INFO", QStringLiteral("run display & buffer thread"));
    m_resumePending = false;
    join_picture_budget();
    start_stream_parser();
    buffer_loop();
    leave_picture_budget();
}

void new_display_thread::join_picture_budget()
{
    if (!m_share)
        m_share = std::make_unique<PictureBudget::Share>();
}

void new_display_thread::leave_picture_budget() { m_share.reset(); }

void new_display_thread::buffer_loop()
{
    if (!m_stop && !m_paused) {
        while (!m_stop && !m_paused) {
            trim_queue();
            pace_step();
            if (m_sendErrors > 50) {
                DLOG("INFO", QStringLiteral("buffer calculation :: send frame ERROR [%1]").arg(m_sendErrors.load()));
                restart_parser();
                m_displayUnlocked = true;
            }
        }
    }
    DLOG("INFO", QStringLiteral("buffering calculation :: out"));
    say_held_budget_change();
    flush_queue();
    if (!m_paused) {
        QMutexLocker locker(&m_parserLock);
        if (m_parser && m_parserDeleted) {
            DLOG("WARN", QStringLiteral("buffering calculation :: parser is currently deleted"));
        } else if (m_parser) {
            DLOG("INFO", QStringLiteral("buffering calculation :: send stop signal to parser"));
            m_parser->threadStop(true);
        }
    }
    m_finished = true;
    DLOG("INFO", QStringLiteral("buffering calculation :: quit"));
}

Frame *new_display_thread::take_front_beyond(int keep)
{
    QMutexLocker locker(&m_queue->mutex);
    if (int(m_queue->frames.size()) <= keep)
        return nullptr;
    Frame *frame = m_queue->frames.front();
    m_queue->frames.pop_front();
    m_queue->taken.notify_all();
    return frame;
}

void new_display_thread::trim_queue()
{
    const int bound = m_maxListSize > 0 ? m_maxListSize.load() : kUnknownRateQueueBound;
    while (Frame *frame = take_front_beyond(bound)) {
        ++m_trimmed;
        retire(frame);
        delete frame;
    }
    keep_within_budget();
}

int new_display_thread::full_buffer_pictures() const
{
    const int bound = m_maxListSize > 0 ? m_maxListSize.load() : kUnknownRateQueueBound;
    return std::max(2, bound / 2 + 1);
}

int new_display_thread::own_buffer_pictures() const
{
    const int full = full_buffer_pictures();
    return m_share ? m_share->allowed_pictures(full) : full;
}

int new_display_thread::keep_within_budget()
{
    std::lock_guard<std::mutex> guard(m_budgetLock);
    const int64_t limit = PictureBudget::limit();
    int64_t held = PictureBudget::held();
    // Passed a moment ago counts as passed: the streams that add the
    // pictures passing it would otherwise pay for those held at their bound.
    int64_t held_then = 0;
    const bool passed_before = held <= limit && PictureBudget::passed_within(kBudgetPassedMs, &held_then);
    if (passed_before)
        held = std::max(held, held_then);
    const int own = own_buffer_pictures();
    m_ownPictures.store(own, std::memory_order_relaxed);
    std::vector<Frame *> given_up;
    int queued = 0;
    qint64 next_pts = -1;
    // A stream whose own buffer was shortened for the budget since it last
    // held to it (a wall that has just started, a stream more), and that
    // holds no more than its buffer before, comes down to it once without a
    // word: the budget's line said so, and it falls behind nothing.
    bool quiet = false;
    if (held > limit) {
        QMutexLocker locker(&m_queue->mutex);
        std::deque<Frame *> &frames = m_queue->frames;
        // What a stream holds beyond its own buffer, whoever holds the
        // excess: a stream that keeps up holds its buffer, however far the
        // others pass the budget, and every stream beyond its own pays for
        // its own part (stopping once the budget was met let the streams
        // that looked first pay for those that did not). From the front, so
        // that what is shown next follows what was shown: taken from behind
        // it, the next picture was seconds ahead, the clock was anchored on
        // it a whole buffer later, the queue filled past its buffer meanwhile
        // and was emptied again: one picture in a buffer's length, for good.
        // Only pictures: a marker or a tagged part says something to this
        // loop.
        const int full = full_buffer_pictures();
        quiet = own < m_budgetOwn && own < full && int(frames.size()) <= std::min(m_budgetOwn, full) + 1;
        m_budgetOwn = own;
        // A shortened buffer's parts add up to the budget itself: a stream
        // that keeps up holds one picture more whenever the next comes a
        // little early, and that is no falling behind. Nor is it when the
        // budget was passed a moment ago and is met now: another stream's
        // burst took that picture from a stream that keeps up, with the
        // buffering text for 2 s.
        const int keep = own < full || passed_before ? own + 1 : own;
        while (int(frames.size()) > keep) {
            Frame *f = frames.front();
            if (f->budget_bytes() <= 0 || f->pts() < 0 || f->frame_id() == -99 || !f->frametag().isEmpty())
                break;
            frames.pop_front();
            given_up.push_back(f);
        }
        if (!given_up.empty()) {
            m_queue->taken.notify_all();
            if (!frames.empty())
                next_pts = frames.front()->pts();
        }
        queued = int(frames.size());
    }
    else
        m_budgetOwn = std::max(m_budgetOwn, own);
    const int count = int(given_up.size());
    for (Frame *f : given_up)
        delete f;
    if (count == 0 && !m_overBudget && m_budgetChangesUnsaid == 0)
        return 0;
    const qint64 t = now();
    if (count > 0) {
        if (next_pts >= 0) {
            // Once: the next picture now, the rest on their times from it.
            // The stream then holds its own buffer and shows every picture
            // as it comes.
            m_anchorPts = next_pts;
            m_anchorWall = t;
            m_lastPts = next_pts;
            m_lastProgress = t;
            m_lateRun = 0;
        }
        m_budgetDrops += count;
        if (quiet && !m_overBudget) {
            say_budget_change(t, held, limit);
            return count;
        }
        m_lastBudgetDrop = t;
        const int percent = std::min(99, queued * 100 / own);
        if (!m_overBudget) {
            m_overBudget = true;
            m_budgetDropsAtStart = m_budgetDrops - count;
            ++m_budgetChangesUnsaid;
        }
        if (percent != m_budgetPercent) {
            m_budgetPercent = percent;
            emit send_buffering(true, double(percent));
        }
    } else if (m_overBudget && t - m_lastBudgetDrop >= kBudgetCalmMs) {
        m_overBudget = false;
        m_budgetPercent = -1;
        ++m_budgetChangesUnsaid;
        emit send_buffering(false, 100.0);
    }
    say_budget_change(t, held, limit);
    return count;
}

// A stream that hovers about the budget goes over and back every few
// seconds. Every change is said, but a change within kBudgetLineHoldMs of the
// last line waits for the hold to end and is then said with the count of
// those held back: the log's last line says where the stream is, at most
// kBudgetLineHoldMs late, and the pacing loop's end or the destroy says what
// is still held (say_held_budget_change). The way back from a time over that
// was said is said at once. A stream that stays over says so again once a
// hold, with what it gave up meanwhile: a line said once and then held for a
// minute told nothing of a stream that kept giving pictures up.
void new_display_thread::say_budget_change(qint64 t, int64_t held, int64_t limit, bool may_hold)
{
    const bool hold = may_hold && m_budgetLineSaid && t - m_budgetLineAt < kBudgetLineHoldMs;
    if (m_budgetChangesUnsaid == 0) {
        if (hold || !m_overBudget || !m_budgetSaidOver || m_budgetDrops == m_budgetDropsAtLine)
            return;
        DLOG("WARN", QStringLiteral("picture budget :: still over, %1 pictures given up in the last %2 s (%3 MiB "
                                    "held, %4 MiB allowed)")
                         .arg(m_budgetDrops - m_budgetDropsAtLine)
                         .arg((t - m_budgetLineAt) / 1000)
                         .arg(held >> 20)
                         .arg(limit >> 20));
        m_budgetLineAt = t;
        m_budgetDropsAtLine = m_budgetDrops;
        return;
    }
    if (hold && !(m_budgetSaidOver && !m_overBudget))
        return;
    // Over and back counts two changes: held back over and back N times,
    // the stream is where it was; once more, and it changed.
    const QString more = m_budgetChangesUnsaid > 1
        ? QStringLiteral(" (over it and back %1 times before in the last %2 s, %3 pictures given up)")
              .arg(m_budgetChangesUnsaid / 2)
              .arg((t - m_budgetLineAt) / 1000)
              .arg(m_budgetDrops - m_budgetDropsAtLine)
        : QString();
    if (m_overBudget) {
        const int bound = m_maxListSize > 0 ? m_maxListSize.load() : kUnknownRateQueueBound;
        const int full = std::max(2, bound / 2 + 1);
        const int own = own_buffer_pictures();
        DLOG("WARN", QStringLiteral("picture budget :: %1 MiB of decoded pictures held, over the budget of %2 "
                                    "MiB: this stream holds more than its own buffer of %3 pictures%4 and gives its "
                                    "oldest up%5")
                         .arg(held >> 20)
                         .arg(limit >> 20)
                         .arg(own)
                         .arg(own < full ? QStringLiteral(" (%1 shortened for the budget)").arg(full) : QString())
                         .arg(more));
    } else if (more.isEmpty()) {
        DLOG("INFO", QStringLiteral("picture budget :: within the budget again, %1 pictures given up meanwhile")
                         .arg(m_budgetDrops - m_budgetDropsAtStart));
    } else {
        DLOG("INFO", QStringLiteral("picture budget :: within the budget again%1").arg(more));
    }
    // The way back's count starts at a line that gave one.
    if (m_overBudget && !more.isEmpty())
        m_budgetDropsAtStart = m_budgetDrops;
    m_budgetLineSaid = true;
    m_budgetLineAt = t;
    m_budgetSaidOver = m_overBudget;
    m_budgetChangesUnsaid = 0;
    m_budgetDropsAtLine = m_budgetDrops;
}

// A change held back waits for the next look, which the pacing loop makes:
// a stream that stops, pauses or goes meanwhile
// makes none, and its last changes would go unsaid for good.
void new_display_thread::say_held_budget_change()
{
    std::lock_guard<std::mutex> guard(m_budgetLock);
    say_budget_change(now(), PictureBudget::held(), PictureBudget::limit(), false);
}

int new_display_thread::buffer_wait(qint64 pts)
{
    qint64 wait = m_bufferMs;
    const int bound = m_maxListSize;
    if (bound > 1) {
        const int full = std::max(2, bound / 2 + 1);
        const int own = own_buffer_pictures();
        if (own < full)
            wait = wait * (own - 1) / (full - 1);
    }
    // Those gathered before count in it: waiting the whole buffer after
    // them held 4.2 s of pictures for a buffer of 3.
    qint64 newest = -1;
    {
        QMutexLocker locker(&m_queue->mutex);
        if (!m_queue->frames.empty())
            newest = m_queue->frames.back()->pts();
    }
    if (newest > pts)
        wait -= newest - pts;
    return int(std::max<qint64>(0, wait));
}

void new_display_thread::anchor_clock(qint64 pts)
{
    const qint64 wait = buffer_wait(pts);
    const qint64 t = now();
    m_anchorPts = pts;
    m_anchorWall = t + wait;
    m_lastPts = pts;
    m_lastProgress = t;
}

void new_display_thread::restart_parser()
{
    DLOG("INFO", QStringLiteral("set stop and restart parser"));
    m_anchorPts = -1;
    m_firstPicture = true;
    m_lastPicture = 0;
    m_sendErrors = 0;
    with_parser([](KWStreamParser *p) { p->set_restart_request(true); });
}

void new_display_thread::flush_queue()
{
    while (Frame *frame = take_front_beyond(0)) {
        retire(frame);
        emit delete_consumed_frame(frame);
    }
}

new_display_thread::Removal new_display_thread::pop_if_front(Frame *frame)
{
    QMutexLocker locker(&m_queue->mutex);
    if (m_queue->frames.empty() || m_queue->frames.front() != frame)
        return Removal::FrontChanged;
    m_queue->frames.pop_front();
    m_queue->taken.notify_all();
    return Removal::Popped;
}

int new_display_thread::buffering_target(int bound) const
{
    return bound < 10 ? 1 : bound / 5;
}

void new_display_thread::pace_step()
{
    if (m_bufferMs <= 0) {
        sleep_ms(50);
        return;
    }
    qint64 t = now();
    if (m_anchorPts < 0 && t - m_lastReport >= 200) {
        m_lastReport = t;
        const int size = m_queue->size();
        const int bound = m_maxListSize;
        double percent = 0.0;
        if (bound > 1)
            percent = double(std::min(size * 100 / buffering_target(bound), 99));
        emit send_buffering(true, percent);
    }
    if (m_lastProgress > 0 && t - m_lastProgress > 10000) {
        DLOG("WARN", QStringLiteral("wallclock :: stale stream (no PTS progress %1ms), restart parser").arg(t - m_lastProgress));
        m_lastProgress = t;
        restart_parser();
        return;
    }
    if (m_lastPicture > 0 && t - m_lastPicture > 30000) {
        DLOG("WARN", QStringLiteral("wallclock :: no real image displayed for %1ms, restart parser").arg(t - m_lastPicture));
        restart_parser();
        return;
    }
    Frame *frame = nullptr;
    {
        QMutexLocker locker(&m_queue->mutex);
        if (!m_queue->frames.empty())
            frame = m_queue->frames.front();
    }
    if (!frame) {
        wait_for_frames(20, 0);
        return;
    }
    const QString tag = frame->frametag();
    if (tag == QLatin1String("PAUSE")) {
        m_displayUnlocked = false;
        wait_for_frames(100, -1);
        return;
    }
    if (tag.contains(QLatin1String("noobjects"))) {
        if (pop_if_front(frame) != Removal::Popped)
            return;
        send_frame(frame);
        emit delete_consumed_frame(frame);
        m_lastProgress = now();
        return;
    }
    const qint64 pts = frame->pts();
    if (pts < 0) {
        if (pop_if_front(frame) != Removal::Popped)
            return;
        // The replay marker: the parser waits for it to be consumed.
        retire(frame);
        if (frame->avframe())
            send_frame(frame);
        emit delete_consumed_frame(frame);
        m_lastProgress = now();
        return;
    }
    // Anchored here, the picture waits its buffer on purpose: not a future
    // frame to anchor on again (every start said it did).
    bool anchored = false;
    if (m_anchorPts < 0) {
        const int bound = m_maxListSize;
        const int queued = m_queue->size();
        if (bound > 1 && queued < buffering_target(bound)) {
            wait_for_frames(20, queued);
            return;
        }
        anchor_clock(pts);
        anchored = true;
    }
    if (m_lastPts > 0 && pts > m_lastPts && pts - m_lastPts > 5000) {
        DLOG("INFO", QStringLiteral("wallclock :: re-anchor on PTS gap %1ms").arg(pts - m_lastPts));
        anchor_clock(pts);
        anchored = true;
    }
    t = now();
    qint64 lateness = t - (pts - m_anchorPts + m_anchorWall);
    if (!anchored && lateness < -1000) {
        DLOG("INFO", QStringLiteral("wallclock :: re-anchor on future frame, lateness=%1ms").arg(lateness));
        anchor_clock(pts);
        lateness = t - m_anchorWall;
    }
    if (pts > m_lastPts)
        m_lastProgress = t;
    m_lastPts = pts;
    if (lateness > 2 * qint64(m_bufferMs)) {
        if (pop_if_front(frame) == Removal::Popped) {
            ++m_lateDrops;
            retire(frame);
            delete frame;
            // Once the stream has fallen that far behind, every later frame
            // is late too and nothing would be shown until the no-picture
            // restart: after a whole buffer of late frames in a row, buffer
            // again from where the stream now is.
            const int limit = std::max(1, m_maxListSize.load() / 2);
            if (++m_lateRun >= limit) {
                DLOG("WARN", QStringLiteral("wallclock :: %1 late frames in a row, buffering again").arg(m_lateRun));
                m_lateRun = 0;
                m_anchorPts = -1;
                m_firstPicture = true;
            }
        }
        return;
    }
    m_lateRun = 0;
    if (lateness < 0)
        sleep_ms(int(-lateness));
    if (m_inFlight > kMaxInFlight) {
        const qint64 t2 = now();
        if (m_lastEmit > 0 && t2 - m_lastEmit > 5000) {
            DLOG("WARN", QStringLiteral("wallclock :: inflight stuck (no emit progress %1ms), force reset").arg(t2 - m_lastEmit));
            m_inFlight = 0;
        } else if (m_inFlightWaits <= 19) {
            wait_for_paint(5);
            ++m_inFlightWaits;
            return;
        } else {
            m_inFlightWaits = 0;
            if (pop_if_front(frame) == Removal::Popped) {
                ++m_inFlightDrops;
                retire(frame);
                delete frame;
            }
            return;
        }
    }
    m_inFlightWaits = 0;
    if (pop_if_front(frame) != Removal::Popped)
        return;
    if (frame->avframe()) {
        send_frame(frame);
        m_lastPicture = now();
    }
    emit delete_consumed_frame(frame);
}

int new_display_thread::list_size_for(double fps, int buffer_ms)
{
    const int n = int(fps) * buffer_ms / 1000;
    const int bound = 2 * n;
    return bound <= 2 ? 3 : std::min(bound, 200);
}

// ---- hand-off ---------------------------------------------------------------------

int new_display_thread::scaling_target(int w, int h, int *target_w, int *target_h, bool *keep_aspect) const
{
    const PluginSize size = plugin_setting();
    int tw = size.width > 0 ? size.width : w;
    int th = size.height > 0 ? size.height : h;
    const int zoom = size.zoom;
    if (zoom > 1) {
        tw = std::min(tw * zoom, w);
        th = std::min(th * zoom, h);
    }
    // Stretched to the display's shape, but never made larger than decoded:
    // the paint enlarges what is smaller, as it does a picture whose shape
    // is kept.
    if (!size.keep_aspect) {
        tw = std::min(tw, w);
        th = std::min(th, h);
    }
    int quality = m_videoQuality == -1 ? 1024 : m_videoQuality.load();
    if (qint64(tw) * th < kSmallDisplayPixels)
        quality = 2;
    *target_w = tw;
    *target_h = th;
    *keep_aspect = size.keep_aspect;
    return quality;
}

void new_display_thread::setup_scaler(int w, int h, AVPixelFormat origin_pix_fmt)
{
    if (!m_scaler) {
        DLOG("ERROR", QStringLiteral("setup_scaler :: m_scaler is NULL"));
        return;
    }
    int target_w = 0;
    int target_h = 0;
    bool keep_aspect = true;
    const int quality = scaling_target(w, h, &target_w, &target_h, &keep_aspect);
    const char *format_name = av_get_pix_fmt_name(origin_pix_fmt);
    DLOG("INFO", QStringLiteral("setup scaler :: src %1x%2 -> dst %3x%4 ar=%5 q=%6 fmt=%7")
                     .arg(w)
                     .arg(h)
                     .arg(target_w)
                     .arg(target_h)
                     .arg(keep_aspect ? 1 : 0)
                     .arg(quality)
                     .arg(format_name ? QString::fromLatin1(format_name) : QStringLiteral("unknown")));
    m_scaler->set_name(m_name);
    m_scaler->set_video_quality(quality);
    m_scaler->setup_scaler(w, h, target_w, target_h, keep_aspect, origin_pix_fmt, AV_PIX_FMT_BGRA);
    m_sourceFormat = origin_pix_fmt;
    m_rescalePending = false;
}

bool new_display_thread::is_converted_for_display(const Frame *frame, const AVFrame *picture) const
{
    // The frame keeps the decoded picture's size and format beside the
    // converted picture it carries.
    if (picture->format != AV_PIX_FMT_BGRA || frame->pix_fmt() == AV_PIX_FMT_BGRA || !picture->buf[0]
        || picture->buf[1] || frame->width() < 1 || frame->height() < 1)
        return false;
    int target_w = 0;
    int target_h = 0;
    bool keep_aspect = true;
    scaling_target(frame->width(), frame->height(), &target_w, &target_h, &keep_aspect);
    int out_w = 0;
    int out_h = 0;
    // A picture converted before the display's size changed is converted again.
    return KWScaler::output_size(frame->width(), frame->height(), target_w, target_h, keep_aspect, &out_w, &out_h)
        && out_w == picture->width && out_h == picture->height;
}

void new_display_thread::send_frame(Frame *frame)
{
    AVFrame *picture = frame ? frame->avframe() : nullptr;
    if (!picture) {
        DLOG("ERROR", QStringLiteral("frame is NULL"));
        ++m_sendErrors;
        return;
    }
    const int frame_id = frame->frame_id();
    const QString timestamp = frame->timestamp() ? QString::fromUtf8(frame->timestamp()) : QStringLiteral("ERROR");
    const QString overlay = frame->drawoverlay();
    const QString tag = frame->frametag();
    const int width = picture->width;
    const int height = picture->height;
    if (width < 1 || width > 999999999 || height < 1 || height > 999999999) {
        emit send_displayError(timestamp, QStringLiteral("Decoded frame size %1x%2").arg(width).arg(height), true);
        ++m_sendErrors;
        return;
    }
    uint8_t *data = nullptr;
    int linesize = 0;
    int out_w = width;
    int out_h = height;
    AVBufferRef *held = nullptr;
    bool failed = false;
    if (!picture->data[0]) {
        if (m_firstFramePending)
            DLOG("WARN", QStringLiteral("send frame :: frame data is NULL"));
        ++m_sendErrors;
        failed = true;
    } else {
        const int fmt = frame->pix_fmt();
        AVFrame *scaled = nullptr;
        if (is_converted_for_display(frame, picture)) {
            // Converted at decoding for this very size: converting it again
            // here would only copy it.
            scaled = picture;
        } else {
            if (!m_scaler->is_ready() || m_scaler->src_width() != width || m_scaler->src_height() != height
                || fmt != m_sourceFormat || m_rescalePending)
                setup_scaler(width, height, AVPixelFormat(fmt));
            scaled = m_scaler->scale_frame(picture);
        }
        if (!scaled || !scaled->data[0]) {
            if (m_firstFramePending)
                DLOG("WARN", QStringLiteral("send frame :: scale_frame returned null"));
            ++m_sendErrors;
            failed = true;
        } else {
            data = scaled->data[0];
            linesize = scaled->linesize[0];
            out_w = scaled->width;
            out_h = scaled->height;
            if (scaled->buf[0])
                held = av_buffer_ref(scaled->buf[0]);
            QMutexLocker locker(&m_lastFrameLock);
            av_frame_unref(m_lastFrame);
            av_frame_ref(m_lastFrame, picture);
        }
    }
    if (m_firstFramePending || frame->codec_width() != m_codecWidth || frame->codec_height() != m_codecHeight) {
        if (frame->codec_width() > 0 && frame->codec_height() > 0) {
            emit set_codec_size(frame->codec_width(), frame->codec_height());
            emit send_streamparser_scaler_dewrap(frame->codec_width(), frame->codec_height());
        }
        m_codecWidth = frame->codec_width();
        m_codecHeight = frame->codec_height();
        m_sourceFormat = frame->pix_fmt();
        m_fps = frame->fps();
        const int bound = list_size_for(m_fps.load(), m_bufferMs.load());
        m_maxListSize = bound;
        with_parser([bound](KWStreamParser *p) { p->set_max_list_size(bound); });
        if (frame->budget_bytes() > 0)
            m_budgetPictureBytes = frame->budget_bytes();
        if (m_share && frame->budget_bytes() > 0)
            m_share->set_own_buffer(std::max(2, bound / 2 + 1), frame->budget_bytes());
    }
    if (m_firstFramePending)
        DLOG("INFO", QStringLiteral("send frame :: send to display frame %1 :: codec %2x%3 :: scaled=%4x%5")
                         .arg(frame_id)
                         .arg(m_codecWidth)
                         .arg(m_codecHeight)
                         .arg(out_w)
                         .arg(out_h));
    m_firstFramePending = false;
    m_displayUnlocked = false;
    if (!failed && !m_hidden) {
        QMutexLocker locker(&m_timestampLock);
        if (timestamp == m_lastTimestamp) {
            locker.unlock();
            m_displayUnlocked = true;
            if (++m_repeatCount > 10)
                sleep_ms(100);
        } else {
            m_lastTimestamp = timestamp;
            if (frame->is_keyframe())
                m_lastKeyframeTimestamp = timestamp;
            locker.unlock();
            m_repeatCount = 0;
            ++m_inFlight;
            m_lastEmit = now();
            m_lastFrameId = frame_id;
            emit set_display_frame(data, linesize, out_w, out_h, timestamp, overlay, false, frame_id, m_fps.load(),
                                   frame->is_keyframe(), held);
            emit release_display_buf(held);
            held = nullptr;
            // A good hand-off ends a run of failures.
            m_sendErrors = 0;
            if (m_firstPicture) {
                m_firstPicture = false;
                // A stream giving pictures up to the budget keeps the
                // buffering text until it is within it again. Under the
                // budget's lock: the parser's push may be setting it over
                // now, and its text must not arrive before this one.
                std::lock_guard<std::mutex> guard(m_budgetLock);
                if (!m_overBudget)
                    emit send_buffering(false, 100.0);
            }
        }
    }
    if (!tag.isEmpty())
        emit send_displayError(timestamp,
                               tag.contains(QLatin1String("noobjects")) ? QStringLiteral("NO ACTIVITY") : tag, true);
    if (held)
        av_buffer_unref(&held);
}

void new_display_thread::get_streamparser_frame_decoded_old(uint8_t *_frame, int _linesize, QString _timestamp,
                                                            QString _drawoverlay, bool isUnwrapped, int frame_id,
                                                            int width, int height, double fps, QString _frametag,
                                                            bool is_keyframe, AVBufferRef *held_buf)
{
    if (!m_displayUnlocked) {
        if (++m_lockedDrops <= 30) {
            av_buffer_unref(&held_buf);
            return;
        }
        m_displayUnlocked = true;
    }
    m_lockedDrops = 0;
    const bool start_marker = width == -99 && height == -99;
    if (!start_marker) {
        // The start marker carries the first part's time but no picture: kept
        // as the last shown time, it would hide that first picture.
        QMutexLocker locker(&m_timestampLock);
        m_lastTimestamp = _timestamp;
        if (is_keyframe)
            m_lastKeyframeTimestamp = _timestamp;
    }
    m_lastFrameId = frame_id;
    // Locked before the hand-off: the canvas may paint and unlock before
    // the emit returns, and an unlock overwritten here would cost the next
    // 30 pictures.
    m_displayUnlocked = start_marker;
    emit set_display_frame(_frame, _linesize, width, height, _timestamp, _drawoverlay, isUnwrapped, frame_id, fps,
                           is_keyframe, held_buf);
    if (held_buf)
        emit release_display_buf(held_buf);
    if (!_frametag.isEmpty())
        emit send_displayError(_timestamp,
                               _frametag.toLower() == QLatin1String("noobjects") ? QStringLiteral("NO ACTIVITY")
                                                                                 : _frametag,
                               true);
}

// ---- parser control ------------------------------------------------------------------

void new_display_thread::teardown_parser(KWStreamParser *parser)
{
    disconnect(parser, nullptr, this, nullptr);
    parser->forget_owner();
    if (parser->isRunning()) {
        parser->threadStop(true);
        for (int i = 0; i < 20 && parser->isRunning(); ++i) {
            if (i >= 11)
                parser->force_stop();
            parser->wait(100);
        }
    }
    if (parser->isRunning()) {
        // It keeps its share of the queue, so its last pushes are harmless.
        DLOG("ERROR", QStringLiteral("init stream parser :: previous parser thread stuck, using deleteLater"));
        leave_to_delete_itself(parser);
    } else {
        delete parser;
    }
}

void new_display_thread::init_stream_parser(const QString &proto, const QString &ip, const QString &port,
                                            const QString &videoport2, const QString &request, bool onlyobjframes,
                                            const QString &codec, bool loop, const QString &proxy_host,
                                            const QString &proxy_port, bool use_proxy, const QString &token,
                                            QNetworkProxy::ProxyType proxy_type)
{
    DLOG("INFO", QStringLiteral("init stream parser :: create stream parser"));
    KWStreamParser *old = nullptr;
    {
        QMutexLocker locker(&m_parserLock);
        old = m_parser;
        m_parser = nullptr;
    }
    if (old) {
        DLOG("WARN", QStringLiteral("init stream parser :: existing parser detected, tearing down to avoid DPB leak"));
        teardown_parser(old);
    }
    auto *parser = new KWStreamParser(proto, ip, port, videoport2, request, onlyobjframes, codec, loop, this);
    parser->set_proxy(proxy_host, proxy_port, use_proxy, proxy_type);
    parser->set_id(m_name);
    parser->set_video_quality(m_videoQuality);
    parser->set_auth_token(token);
    connect(parser, &KWStreamParser::send_status_message, this, &new_display_thread::send_status_message);
    connect(parser, &KWStreamParser::can_delete, this, &new_display_thread::delete_stream_parser);
    connect(parser, &KWStreamParser::set_restart, this, &new_display_thread::start_stream_parser);
    connect(parser, &KWStreamParser::stop_display_thread, this, &new_display_thread::set_stop);
    connect(parser, &QThread::finished, this, &new_display_thread::parser_finished);
    DLOG("INFO", QStringLiteral("init stream parser :: codec value ") + codec);
    if (m_bufferMs > 0) {
        parser->set_buffering(true);
        parser->set_frame_queue(m_queue);
    }
    m_parserDeleted = false;
    QMutexLocker locker(&m_parserLock);
    m_parser = parser;
}

void new_display_thread::start_stream_parser()
{
    // While the parser's back-off runs, its own line says each step.
    bool retrying = false;
    with_parser([&retrying](KWStreamParser *p) { retrying = p->failed_attempts() > 1; });
    if (!retrying)
        DLOG("INFO", QStringLiteral("start stream parser"));
    if (m_stop) {
        DLOG("WARN", QStringLiteral("start stream parser :: stop thread detected"));
        return;
    }
    m_paused = false;
    m_finished = false;
    m_displayUnlocked = true;
    QMutexLocker locker(&m_parserLock);
    KWStreamParser *parser = m_parser;
    if (!parser)
        return;
    const QString request = parser->request();
    if (request.contains(QLatin1String("playback")) || request.contains(QLatin1String("playbacksync"))) {
        QString ts;
        {
            QMutexLocker stamp(&m_timestampLock);
            ts = m_lastKeyframeTimestamp;
            if (ts.isEmpty() && !m_lastTimestamp.isEmpty()) {
                ts = m_lastTimestamp;
                stamp.unlock();
                DLOG("WARN", QStringLiteral("start stream parser :: in playback with timestamp, but not a keyframe"));
            } else {
                stamp.unlock();
                DLOG("INFO", QStringLiteral("start stream parser :: in playback with keyframe timestamp :: ") + ts);
            }
        }
        if (!ts.isEmpty()) {
            const QString rewritten = PlaybackStartTime::moved_to(request, ts);
            if (!rewritten.isEmpty())
                parser->set_request(rewritten);
        }
    }
    // Never waits for a running parser (this may be the GUI thread, and a
    // paused transfer on a silent server takes its time to end): the start
    // is kept and made by parser_finished when that thread ends.
    m_parserRestartPending = true;
    if (parser->isRunning()) {
        if (!retrying)
            DLOG("INFO", QStringLiteral("start stream parser :: stream parser still running, started when it ends"));
        return;
    }
    if (m_parserRestartPending.exchange(false))
        parser->start(QThread::InheritPriority);
}

void new_display_thread::parser_finished()
{
    if (!m_parserRestartPending.exchange(false))
        return;
    if (m_stop) {
        DLOG("WARN", QStringLiteral("start stream parser :: stop thread detected"));
        return;
    }
    QMutexLocker locker(&m_parserLock);
    if (!m_parser)
        return;
    if (m_parser->failed_attempts() <= 1)
        DLOG("INFO", QStringLiteral("start stream parser :: stream parser ended, started again"));
    // QThread::start waits for a thread still inside its finishing steps.
    m_parser->start(QThread::InheritPriority);
}

void new_display_thread::display_finished()
{
    if (!m_resumePending.exchange(false) || m_stop)
        return;
    note_window(QStringLiteral("Display is visible :: pacing loop ended, started again"));
    start(QThread::InheritPriority);
}

void new_display_thread::set_pause()
{
    DLOG("INFO", QStringLiteral("set_pause"));
    // The parser hears of the pause before this loop can flush its queue: a
    // flushed replay marker releases the parser into its next pass, which must
    // not then meet a pause that arrived behind it and end before asking.
    with_parser([](KWStreamParser *p) { p->threadPause(); });
    m_paused = true;
    m_parserRestartPending = false;
    m_resumePending = false;
    wake();
}

void new_display_thread::set_stop()
{
    DLOG("INFO", QStringLiteral("set stop"));
    m_stop = true;
    wake();
    // Only this (GUI) thread deletes the parser, and prepare_destroy may do
    // so at once through can_delete: no lock is held across these calls.
    if (m_parser && m_parser->isRunning()) {
        DLOG("INFO", QStringLiteral("set stop :: stream parser is running. Set Stop"));
        m_parser->threadStop(true);
    }
    if (m_parser && !m_parser->isRunning()) {
        DLOG("INFO", QStringLiteral("set stop :: stream parser is not running. Send delete"));
        m_parser->prepare_destroy();
    }
    if (m_bufferMs == 0) {
        DLOG("INFO", QStringLiteral("set stop :: self async delete"));
        deleteLater();
    }
}

void new_display_thread::delete_stream_parser()
{
    DLOG("INFO", QStringLiteral("delete stream parser"));
    KWStreamParser *to_delete = nullptr;
    // can_delete is the parser's last act before its run() returns.
    if (m_parser)
        m_parser->wait(500);
    {
        QMutexLocker locker(&m_parserLock);
        if (m_parser && m_parser->isRunning()) {
            DLOG("WARN", QStringLiteral("delete stream parser :: stream parser is running, could not delete"));
            m_parser->threadStop(true);
            leave_to_delete_itself(m_parser);
        } else if (m_parser) {
            m_parserDeleted = true;
            to_delete = m_parser;
            m_parser = nullptr;
        }
    }
    delete to_delete;
    // A pause keeps the thread for the next show; a stop while paused must
    // not keep it for ever.
    if (!m_paused || m_stop) {
        DLOG("INFO", QStringLiteral("delete stream parser :: self async delete"));
        deleteLater();
    }
}

void new_display_thread::get_display_hidden(bool pause)
{
    m_hidden = true;
    {
        if (m_parser) {
            const QString request = m_parser->request();
            if (request.contains(QLatin1String("playback")) || request.contains(QLatin1String("playbacksync"))
                || request.contains(QLatin1String("kwstreammptvideo")))
                pause = false;
        }
    }
    note_window(QStringLiteral("Display is hidden :: pause %1").arg(pause ? 1 : 0));
    if (pause)
        set_pause();
}

void new_display_thread::get_display_show()
{
    note_window(QStringLiteral("Display is visible"));
    m_hidden = false;
    {
        if (m_parser && m_parser->request().contains(QLatin1String("playback")))
            return;
    }
    if (m_bufferMs < 1) {
        // A direct stream that was never paused still runs: nothing to start.
        bool running = false;
        {
            QMutexLocker locker(&m_parserLock);
            running = m_parser && m_parser->isRunning();
        }
        if (running && !m_paused) {
            note_window(QStringLiteral("Display is visible :: stream goes on"));
            return;
        }
        start_stream_parser();
    } else if (isRunning() && m_paused) {
        // The pacing loop is still on its way out: start it again once ended.
        m_resumePending = true;
    } else {
        start(QThread::InheritPriority);
    }
}

new_display_thread::~new_display_thread()
{
    DLOG("INFO", QStringLiteral("Destroy "));
    if (!m_stop) {
        // set_stop would hand this thread to deleteLater again in direct mode.
        const int buffer = m_bufferMs;
        m_bufferMs = std::max(buffer, 1);
        set_stop();
        m_bufferMs = buffer;
    }
    DLOG("INFO", QStringLiteral("Destroy :: is running %1").arg(isRunning() ? 1 : 0));
    for (int i = 0; i < 20 && isRunning(); ++i) {
        DLOG("INFO", QStringLiteral("Destroy :: wait display %1").arg(i));
        wait(1000);
        m_stop = true;
        m_displayUnlocked = true;
        DLOG("INFO", QStringLiteral("Destroy :: unwait display %1").arg(i));
    }
    DLOG("INFO", QStringLiteral("Destroy :: is running after wait %1").arg(isRunning() ? 1 : 0));
    KWStreamParser *parser = nullptr;
    {
        QMutexLocker locker(&m_parserLock);
        parser = m_parser;
        m_parser = nullptr;
    }
    if (parser) {
        disconnect(parser, nullptr, this, nullptr);
        parser->forget_owner();
        if (parser->isRunning()) {
            DLOG("WARN", QStringLiteral("Destroy :: stream parser is running, could not delete"));
            for (int attempt = 0; parser->isRunning() && attempt < kDestroyParserPolls; ++attempt) {
                DLOG("INFO", QStringLiteral("Destroy :: wait parser to finish :: try %1").arg(attempt));
                if (parser->is_stopping())
                    parser->threadStop(true);
                if (attempt >= 11)
                    parser->force_stop();
                parser->wait(100);
            }
        }
        if (parser->isRunning()) {
            // Left to finish on its own: it no longer knows this thread, and
            // holds its own share of the queue.
            DLOG("ERROR", QStringLiteral("Destroy :: stream parser still running, left to delete itself"));
            parser->threadStop(true);
            leave_to_delete_itself(parser);
        } else {
            DLOG("INFO", QStringLiteral("Destroy :: delete stream parser"));
            delete parser;
        }
    }
    DLOG("INFO", QStringLiteral("Destroy :: uninit_frames"));
    say_held_budget_change();
    flush_queue();
    delete m_scaler;
    m_scaler = nullptr;
    av_frame_free(&m_lastFrame);
    DLOG("INFO", QStringLiteral("Destroy done"));
}
