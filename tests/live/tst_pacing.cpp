#include "live/Frame.h"
#include "live/KWScaler.h"
#include "live/KWStreamParser.h"
#include "live/PictureBudget.h"
#include "live/new_display_thread.h"
#include "support/LogCapture.h"
#include "support/TestRegistry.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

#include <ctime>
#include <thread>
#include <optional>
#include <memory>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

using ostrel::test::LogCapture;

namespace {

// A display thread driven step by step on a clock that only moves when it sleeps.
struct PacedDisplay
{
    new_display_thread thread;
    qint64 clock = 1'000'000;
    QList<int> sleeps;
    QList<int> shown;        // frame ids handed to the canvas
    QList<qint64> shown_at;  // and the clock then
    QList<int> consumed;     // frame ids passed back for deletion
    int deleted_by_thread = 0;
    QList<QPair<bool, double>> buffering;
    QList<qint64> buffering_at;
    QList<QString> errors;

    explicit PacedDisplay(int buffer_ms)
    {
        thread.set_name("paced");
        thread.set_buffer_ms(buffer_ms);
        thread.set_clock([this] { return clock; }, [this](int ms) {
            sleeps.append(ms);
            clock += ms;
        });
        QObject::connect(&thread, &new_display_thread::set_display_frame, &thread,
                         [this](uint8_t *, int, int, int, QString, QString, bool, int id, double, bool, AVBufferRef *held) {
                             shown.append(id);
                             shown_at.append(clock);
                             av_buffer_unref(&held);
                         }, Qt::DirectConnection);
        QObject::connect(&thread, &new_display_thread::release_display_buf, &thread, [](AVBufferRef *) {},
                         Qt::DirectConnection);
        QObject::connect(&thread, &new_display_thread::delete_consumed_frame, &thread, [this](Frame *f) {
            consumed.append(f->frame_id());
            delete f;
        }, Qt::DirectConnection);
        QObject::connect(&thread, &new_display_thread::send_buffering, &thread,
                         [this](bool on, double p) {
                             buffering.append({on, p});
                             buffering_at.append(clock);
                         }, Qt::DirectConnection);
        QObject::connect(&thread, &new_display_thread::send_displayError, &thread,
                         [this](QString, QString m, bool) { errors.append(m); }, Qt::DirectConnection);
    }
    ~PacedDisplay() { thread.flush_queue(); }

    void push(Frame *f)
    {
        QMutexLocker locker(&thread.frame_queue().mutex);
        thread.frame_queue().frames.push_back(f);
    }
    int queued() { return thread.frame_queue().size(); }
    void steps(int n)
    {
        for (int i = 0; i < n; ++i)
            thread.pace_step();
    }
    // Steps until the queue is empty (bounded).
    void drain(int max_steps = 2000)
    {
        for (int i = 0; i < max_steps && queued() > 0; ++i)
            thread.pace_step();
    }
};

Frame *make_frame(int id, qint64 pts, bool picture = true, const QString &tag = QString(), double fps = 25,
                  int width = 32, int height = 16)
{
    auto *f = new Frame;
    f->set_frame_id(id);
    f->set_pts(pts);
    f->set_frametag(tag);
    f->set_fps(fps);
    f->set_timestamp(QByteArray::number(pts == -1 ? id : pts).constData());
    if (picture) {
        AVFrame *p = av_frame_alloc();
        p->width = width;
        p->height = height;
        p->format = AV_PIX_FMT_YUV420P;
        av_frame_get_buffer(p, 32);
        av_frame_make_writable(p);
        memset(p->data[0], 100, size_t(p->linesize[0]) * height);
        f->set_avframe(p);
        f->set_codec_width(width);
        f->set_codec_height(height);
        av_frame_free(&p);
    }
    return f;
}

// Queues `count` pictures held in the picture budget, as the parser does:
// ids from `first_id`, 40 ms apart from `first_pts`. Returns what one weighs.
int64_t push_held(PacedDisplay &d, int first_id, qint64 first_pts, int count)
{
    int64_t picture = 0;
    for (int i = 0; i < count; ++i) {
        Frame *f = make_frame(first_id + i, first_pts + 40 * i);
        f->hold_in_budget();
        picture = f->budget_bytes();
        d.push(f);
    }
    return picture;
}

// A paced stream driven over the picture budget and back: over() queues
// more than its own buffer's pictures under a budget of one byte, within()
// gives the machine's budget back and lets kBudgetCalmMs pass.
struct HoveringStream
{
    PacedDisplay &d;
    int id = 10;
    std::optional<PictureBudget::Scope> budget;
    void over()
    {
        const int count = d.thread.own_buffer_pictures() + 1;
        push_held(d, id, 1000 + 40 * id, count);
        id += count;
        budget.emplace(1);
        QVERIFY(d.thread.keep_within_budget() > 0);
        QVERIFY(d.thread.is_over_budget());
        QCOMPARE(d.buffering.last().first, true);
    }
    void within()
    {
        budget.reset();
        d.clock += new_display_thread::kBudgetCalmMs;
        QCOMPARE(d.thread.keep_within_budget(), 0);
        QVERIFY(!d.thread.is_over_budget());
        QCOMPARE(d.buffering.last(), qMakePair(false, 100.0));
    }
};

} // namespace

class TestDisplayPacing : public QObject
{
    Q_OBJECT
private slots:
    void queue_bound_from_rate_and_buffer_data()
    {
        QTest::addColumn<double>("fps");
        QTest::addColumn<int>("buffer");
        QTest::addColumn<int>("bound");
        QTest::newRow("25 fps 500 ms") << 25.0 << 500 << 24;
        QTest::newRow("12.5 fps truncated") << 12.5 << 500 << 12;
        QTest::newRow("10 fps 100 ms") << 10.0 << 100 << 3;
        QTest::newRow("30 fps 3000 ms") << 30.0 << 3000 << 180;
        QTest::newRow("50 fps 3000 ms capped") << 50.0 << 3000 << 200;
        QTest::newRow("no rate") << -1.0 << 3000 << 3;
    }
    void queue_bound_from_rate_and_buffer()
    {
        QFETCH(double, fps);
        QFETCH(int, buffer);
        QFETCH(int, bound);
        QCOMPARE(new_display_thread::list_size_for(fps, buffer), bound);
    }

    void empty_queue_never_anchors_and_reports_zero()
    {
        PacedDisplay d(3000);
        d.steps(30);
        QCOMPARE(d.thread.anchor_pts(), qint64(-1));
        QVERIFY(d.sleeps.count(20) == 30);
        QCOMPARE(d.buffering.size(), 3); // every 200 ms of the 600 ms slept
        for (const auto &b : d.buffering)
            QCOMPARE(b, qMakePair(true, 0.0));
    }

    void first_frame_anchors_at_once_and_shows_after_the_buffer()
    {
        PacedDisplay d(3000);
        LogCapture logs;
        d.push(make_frame(1, 5000));
        const qint64 start = d.clock;
        d.steps(1);
        QCOMPARE(d.shown, QList<int>{1});
        // Anchored on the future frame, then held for the whole buffer: on
        // purpose, not a future frame to anchor on again.
        QVERIFY(d.clock - start >= 3000 && d.clock - start < 3100);
        QCOMPARE(logs.count("re-anchor on future frame"), 0);
        QCOMPARE(d.thread.max_list_size(), 150);
        QCOMPARE(d.buffering.last(), qMakePair(false, 100.0));
    }

    void buffering_waits_for_the_target_and_caps_percent()
    {
        PacedDisplay d(3000);
        d.push(make_frame(1, 1000, true, QString(), 50)); // sets the bound to 200, target 40
        d.steps(1);
        QCOMPARE(d.thread.max_list_size(), 200);
        d.thread.restart_parser(); // back to buffering
        for (int i = 0; i < 39; ++i)
            d.push(make_frame(2 + i, 1020 + 20 * i));
        d.steps(15);
        QCOMPARE(d.shown.size(), 1); // 39 queued: still buffering
        QCOMPARE(d.buffering.last(), qMakePair(true, 97.0));
        d.push(make_frame(41, 1800));
        for (int i = 0; i < 200; ++i)
            d.push(make_frame(100 + i, 2000 + 20 * i));
        d.steps(3);
        QVERIFY(d.shown.size() > 1);
        for (const auto &b : d.buffering)
            QVERIFY(b.second <= 99.0 || !b.first);
    }

    void frames_without_time_pass_at_once()
    {
        PacedDisplay d(3000);
        d.push(make_frame(1, -1));
        d.push(make_frame(2, -1, false));
        d.steps(2);
        QCOMPARE(d.shown, QList<int>{1});
        QCOMPARE(d.consumed, (QList<int>{1, 2}));
        QVERIFY(d.clock - 1'000'000 < 100);
    }

    void pts_gap_reanchors_only_beyond_5000_ms_data()
    {
        QTest::addColumn<qint64>("gap");
        QTest::addColumn<bool>("reanchored");
        QTest::newRow("5000 keeps anchor") << qint64(5000) << false;
        QTest::newRow("6000 re-anchors") << qint64(6000) << true;
    }
    void pts_gap_reanchors_only_beyond_5000_ms()
    {
        QFETCH(qint64, gap);
        QFETCH(bool, reanchored);
        PacedDisplay d(500);
        d.push(make_frame(1, 10000));
        d.steps(1);
        const qint64 anchor = d.thread.anchor_pts();
        QCOMPARE(anchor, qint64(10000));
        d.clock = d.thread.anchor_wall() + gap; // frame 2 is due now
        d.push(make_frame(2, 10000 + gap));
        d.steps(1);
        QCOMPARE(d.thread.anchor_pts() != anchor, reanchored);
    }

    void late_frames_are_dropped_beyond_twice_the_buffer_data()
    {
        QTest::addColumn<qint64>("late");
        QTest::addColumn<bool>("shown");
        QTest::newRow("exactly twice") << qint64(1000) << true;
        QTest::newRow("one ms more") << qint64(1001) << false;
    }
    void late_frames_are_dropped_beyond_twice_the_buffer()
    {
        QFETCH(qint64, late);
        QFETCH(bool, shown);
        PacedDisplay d(500);
        d.push(make_frame(1, 10000));
        d.steps(1); // shown at anchor_wall
        const qint64 due = d.thread.anchor_wall() + 40;
        d.clock = due + late;
        d.push(make_frame(2, 10040));
        d.steps(1);
        QCOMPARE(d.shown.contains(2), shown);
        QCOMPARE(d.queued(), 0);
        QCOMPARE(d.thread.late_drops(), shown ? 0 : 1);
    }

    // A stream that fell seconds behind (a stalled machine) is shown again
    // after one buffer of late frames, not only at the no-picture restart.
    void a_buffer_of_late_frames_in_a_row_buffers_again_data()
    {
        QTest::addColumn<int>("late");
        QTest::addColumn<bool>("buffers_again");
        // 25 fps and 500 ms: a bound of 24, one buffer is 12 frames.
        QTest::newRow("12 late frames") << 12 << true;
        QTest::newRow("11 late frames, then one on time") << 11 << false;
    }
    void a_buffer_of_late_frames_in_a_row_buffers_again()
    {
        QFETCH(int, late);
        QFETCH(bool, buffers_again);
        PacedDisplay d(500);
        d.push(make_frame(1, 10000));
        d.steps(1);
        QCOMPARE(d.thread.max_list_size(), 24);
        const qint64 anchor_wall = d.thread.anchor_wall();
        d.clock = anchor_wall + 5000; // frames from 10000 + 4000 on are more than 1000 ms late
        for (int i = 0; i < late; ++i)
            d.push(make_frame(2 + i, 10040 + 40 * i));
        d.steps(late);
        QCOMPARE(d.thread.late_drops(), late);
        QCOMPARE(d.thread.anchor_pts() < 0, buffers_again);
        // The next frames: due now on the old anchor, or anchored afresh
        // once the buffering target (4 frames) is queued and shown so that
        // it holds one buffer (500 ms less the 120 ms gathered), with the
        // end of buffering reported.
        const qint64 pts = 10000 + (d.clock - anchor_wall);
        for (int i = 0; i < 4; ++i)
            d.push(make_frame(100 + i, pts + 40 * i));
        const qint64 before = d.clock;
        const int reports = d.buffering.size();
        for (int i = 0; i < 10 && !d.shown.contains(100); ++i)
            d.steps(1);
        QVERIFY(d.shown.contains(100));
        QCOMPARE(d.thread.anchor_pts(), buffers_again ? pts : qint64(10000));
        QCOMPARE(d.clock - before >= 380, buffers_again);
        QVERIFY(d.clock - before < 500);
        QCOMPARE(d.buffering.size() > reports && d.buffering.last() == qMakePair(false, 100.0), buffers_again);
        d.drain();
        // The run starts over: one more late frame keeps the anchor.
        const qint64 anchor = d.thread.anchor_pts();
        d.clock += 5000;
        d.push(make_frame(200, pts + 160));
        d.steps(1);
        QCOMPARE(d.thread.late_drops(), late + 1);
        QCOMPARE(d.thread.anchor_pts(), anchor);
    }

    void in_flight_limit_waits_then_drops()
    {
        PacedDisplay d(100);
        for (int i = 0; i < 4; ++i)
            d.push(make_frame(i + 1, 1000 + 40 * i));
        d.steps(3);
        QCOMPARE(d.shown.size(), 3);
        QCOMPARE(d.thread.in_flight(), 3);
        d.steps(20);
        QCOMPARE(d.sleeps.count(5), 20);
        QCOMPARE(d.queued(), 1);
        d.steps(1);
        QCOMPARE(d.queued(), 0);
        QVERIFY(!d.shown.contains(4));
        QCOMPARE(d.thread.in_flight_drops(), 1);
        QCOMPARE(d.thread.late_drops(), 0);
        // A confirmation from the canvas frees a slot.
        d.thread.get_duration(0);
        QCOMPARE(d.thread.in_flight(), 2);
    }

    // Past the process's picture budget, a stream that keeps up (within its
    // own buffer's pictures) gives nothing up; one that holds more gives its
    // oldest up, from the front, down to its own buffer, whoever holds the
    // rest; one line when it starts, one
    // when it has kept within the budget for 2 s. 200 ms at 25 fps: 6
    // pictures of its own.
    void picture_budget_takes_only_from_a_stream_behind_data()
    {
        QTest::addColumn<int>("queued");    // this stream's pictures
        QTest::addColumn<int>("elsewhere"); // the other streams' pictures
        QTest::addColumn<int>("streams");   // sharing the budget of 8 pictures
        QTest::addColumn<int>("kept");
        QTest::newRow("within the budget") << 8 << 0 << 1 << 8;
        QTest::newRow("keeps up while another stream is over") << 6 << 20 << 2 << 6;
        QTest::newRow("fallen behind: trimmed to its own buffer") << 11 << 1 << 1 << 6;
        QTest::newRow("fallen behind, just over: to its own buffer all the same") << 11 << 0 << 1 << 6;
        QTest::newRow("others over too: never below its own buffer") << 11 << 6 << 2 << 6;
        QTest::newRow("others far over: never below its own buffer") << 9 << 20 << 8 << 6;
    }
    void picture_budget_takes_only_from_a_stream_behind()
    {
        QFETCH(int, queued);
        QFETCH(int, elsewhere);
        QFETCH(int, streams);
        QFETCH(int, kept);
        PacedDisplay d(200);
        // The first picture makes the stream's rate known, and its bound.
        d.push(make_frame(1, 1000));
        d.steps(3);
        QCOMPARE(d.shown, QList<int>{1});
        QCOMPARE(d.thread.own_buffer_pictures(), 6);
        std::vector<std::unique_ptr<PictureBudget::Share>> shares;
        for (int i = 0; i < streams; ++i)
            shares.push_back(std::make_unique<PictureBudget::Share>());
        std::vector<std::unique_ptr<Frame>> others;
        for (int i = 0; i < elsewhere; ++i) {
            others.emplace_back(make_frame(100 + i, 1000));
            others.back()->hold_in_budget();
        }
        const int64_t before = PictureBudget::held() - int64_t(elsewhere) * (others.empty() ? 0 : others[0]->budget_bytes());
        const int64_t picture = push_held(d, 2, 1040, queued);
        QVERIFY(picture > 0);
        const PictureBudget::Scope budget(before + 8 * picture);
        LogCapture logs;
        const int given = d.thread.keep_within_budget();
        QCOMPARE(d.queued(), kept);
        QCOMPARE(given, queued - kept);
        QCOMPARE(d.thread.budget_drops(), queued - kept);
        {
            QMutexLocker locker(&d.thread.frame_queue().mutex);
            // From the front: what is shown next follows what was shown.
            QCOMPARE(d.thread.frame_queue().frames.front()->frame_id(), 2 + given);
        }
        const int lines = given > 0 ? 1 : 0;
        QCOMPARE(logs.count("over the budget"), lines);
        QCOMPARE(d.thread.is_over_budget(), given > 0);
        if (given > 0)
            QCOMPARE(d.buffering.last().first, true);
        // Again at once: still giving up or not, no second line.
        d.thread.keep_within_budget();
        QCOMPARE(logs.count("over the budget"), lines);
        // The others gone and 2 s without giving anything up: within it again.
        others.clear();
        d.clock += new_display_thread::kBudgetCalmMs;
        d.thread.keep_within_budget();
        QCOMPARE(logs.count("within the budget again"), lines);
        QVERIFY(!d.thread.is_over_budget());
        if (given > 0)
            QCOMPARE(d.buffering.last(), qMakePair(false, 100.0));
        d.thread.keep_within_budget();
        QCOMPARE(logs.count("within the budget again"), lines);
    }

    // A stream held at its queue's bound adds a picture only as it hands
    // one over: it never adds the one that passes the budget. Another
    // stream's picture does, and that stream gives its own up at once; the
    // first, looking a moment later within the budget, still pays for what
    // it holds beyond its own buffer. It looked within, gave nothing up, and
    // on a wall fallen behind three streams held their bound for good while
    // thirteen paid for them. A stream that keeps up holds one picture more
    // whenever the next comes a little early: that is no falling behind, and
    // another stream's burst a moment ago gave it the buffering text for 2 s
    // and a picture skipped. Passed long enough ago counts no more.
    void picture_budget_passed_a_moment_ago_is_paid_for_by_every_stream_beyond_its_own_data()
    {
        QTest::addColumn<int>("queued");
        QTest::addColumn<int>("kept");
        // 200 ms at 25 fps: a bound of 10, 6 pictures of its own.
        QTest::newRow("held at its queue's bound") << 10 << 7;
        QTest::newRow("keeps up, the next a little early") << 7 << 7;
        QTest::newRow("keeps up") << 6 << 6;
    }
    void picture_budget_passed_a_moment_ago_is_paid_for_by_every_stream_beyond_its_own()
    {
        QFETCH(int, queued);
        QFETCH(int, kept);
        PacedDisplay d(200);
        d.push(make_frame(1, 1000));
        d.steps(3);
        QCOMPARE(d.thread.own_buffer_pictures(), 6);
        const int64_t before = PictureBudget::held();
        const int64_t picture = push_held(d, 2, 1040, queued);
        const PictureBudget::Scope budget(before + (queued + 2) * picture);
        LogCapture logs;
        QCOMPARE(d.thread.keep_within_budget(), 0);
        {
            // The other stream's pictures pass the budget; it gives them up.
            std::vector<std::unique_ptr<Frame>> others;
            for (int i = 0; i < 3; ++i) {
                others.emplace_back(make_frame(100 + i, 1000));
                others.back()->hold_in_budget();
            }
            QVERIFY(PictureBudget::is_over());
        }
        QVERIFY(!PictureBudget::is_over());
        const int given = queued - kept;
        QCOMPARE(d.thread.keep_within_budget(), given);
        QCOMPARE(d.queued(), kept);
        QCOMPARE(d.thread.is_over_budget(), given > 0);
        QCOMPARE(logs.count("over the budget"), given > 0 ? 1 : 0);
        QCOMPARE(d.buffering.isEmpty() || !d.buffering.last().first, given == 0);
        // Passed long ago: a stream beyond its own buffer within the budget
        // keeps what it holds (once: the wait is long).
        if (given == 0)
            return;
        push_held(d, 20, 1040 + 40 * queued, 2);
        QVERIFY(!PictureBudget::is_over());
        QTest::qSleep(new_display_thread::kBudgetPassedMs + 100);
        QCOMPARE(d.thread.keep_within_budget(), 0);
        QCOMPARE(d.queued(), kept + 2);
    }

    // A wall that keeps up while holding more than the budget (sixteen
    // 1080p streams of 3 s on an 8 GB machine pass its half) meets a burst:
    // the whole client paused 20 s, then the parser queues the seconds it
    // missed as fast as its queue takes them. The stream gives its oldest
    // pictures up, never leaving a gap behind the one it shows, and within
    // 3 s shows 25 pictures a second again, the buffering text on its tile
    // until then; its log says once that it went over and once that it came
    // back. It was emptied down to its front picture at every look, then
    // re-anchored "on future frame" and showed one picture in 3 s for good.
    void picture_budget_a_burst_over_a_wall_that_keeps_up_recovers_within_3_s()
    {
        PacedDisplay d(3000);
        // A canvas that keeps up: each picture painted at once.
        QObject::connect(&d.thread, &new_display_thread::set_display_frame, &d.thread,
                         [&d](uint8_t *, int, int, int, QString, QString, bool, int, double, bool, AVBufferRef *) {
                             d.thread.get_duration(0);
                         }, Qt::DirectConnection);
        // The three other streams of the wall, keeping up: 76 pictures each
        // (3 s at 25 fps, and the one on its way to be shown).
        std::vector<std::unique_ptr<PictureBudget::Share>> shares;
        for (int i = 0; i < 4; ++i)
            shares.push_back(std::make_unique<PictureBudget::Share>());
        std::vector<std::unique_ptr<Frame>> others;
        for (int i = 0; i < 3 * 76; ++i) {
            others.emplace_back(make_frame(10000 + i, 1000));
            others.back()->hold_in_budget();
        }
        const int64_t picture = others[0]->budget_bytes();
        const int64_t before = PictureBudget::held() - 3 * 76 * picture;
        // The four streams' 304 pictures pass it.
        const PictureBudget::Scope budget(before + 250 * picture);
        LogCapture logs;
        const qint64 start = d.clock;
        int sent = 0;
        // The parser queues what the camera has sent, while its queue has room.
        auto receive = [&] {
            const int bound = d.thread.max_list_size() > 0 ? d.thread.max_list_size() : 200;
            while (start + 40 * qint64(sent) <= d.clock && d.queued() <= bound) {
                Frame *f = make_frame(sent + 1, 1000 + 40 * qint64(sent));
                f->hold_in_budget();
                d.push(f);
                ++sent;
            }
        };
        qint64 last_drop_at = -1;
        auto run_until = [&](qint64 until) {
            while (d.clock < until) {
                receive();
                const int drops = d.thread.budget_drops();
                d.thread.trim_queue();
                d.thread.pace_step();
                if (d.thread.budget_drops() != drops)
                    last_drop_at = d.clock;
            }
        };
        run_until(start + 10000);
        QCOMPARE(d.thread.budget_drops(), 0);
        QVERIFY(!d.thread.is_over_budget());
        QVERIFY2(PictureBudget::held() - before > 290 * picture,
                 qPrintable(QString::number((PictureBudget::held() - before) / picture)));
        QCOMPARE(logs.count("picture budget ::"), 0);

        d.clock += 20000;
        const qint64 back = d.clock;
        const int shown_before = d.shown.size();
        const int reports_before = d.buffering.size();
        run_until(back + 6000);
        QVERIFY(d.thread.budget_drops() > 0);
        // Every picture from 3 s on, one each 40 ms.
        QList<int> late_ids;
        for (int i = shown_before; i < d.shown.size(); ++i)
            if (d.shown_at[i] >= back + 3000)
                late_ids.append(d.shown[i]);
        QVERIFY2(late_ids.size() >= 70, qPrintable(QStringLiteral("%1 pictures shown from 3 s to 6 s after the burst")
                                                         .arg(late_ids.size())));
        for (int i = 1; i < late_ids.size(); ++i)
            QCOMPARE(late_ids[i], late_ids[i - 1] + 1);
        // The buffering text from the first picture given up, cleared once,
        // after the last one, and within those 3 s.
        QList<QPair<bool, double>> reports = d.buffering.mid(reports_before);
        QList<qint64> reports_at = d.buffering_at.mid(reports_before);
        QVERIFY(!reports.isEmpty());
        QVERIFY(reports.first().first);
        int cleared = 0;
        for (int i = 0; i < reports.size(); ++i) {
            if (reports[i].first)
                continue;
            ++cleared;
            QCOMPARE(reports[i], qMakePair(false, 100.0));
            QVERIFY(reports_at[i] >= last_drop_at);
            QVERIFY2(reports_at[i] <= back + 3000, qPrintable(QString::number(reports_at[i] - back)));
        }
        QCOMPARE(cleared, 1);
        QVERIFY(!reports.last().first);
        QCOMPARE(logs.count("over the budget"), 1);
        QCOMPARE(logs.count("within the budget again"), 1);
        QCOMPARE(logs.count("re-anchor on future frame"), 0);
    }

    // Sixteen streams of 3 s that keep up, whose own buffers together (16 x
    // 76 pictures) would pass the budget (16 x 50): each is shortened to its
    // part, said once in the log, and the budget holds; each still shows
    // every picture, and none says it falls behind or shows the buffering
    // text for it. What was held was the larger of the budget and the sum of
    // the own buffers: 1,216 pictures against 800.
    void picture_budget_holds_for_a_wall_whose_own_buffers_pass_it()
    {
        constexpr int kWall = 16;
        LogCapture logs;
        std::vector<std::unique_ptr<PacedDisplay>> wall;
        for (int i = 0; i < kWall; ++i) {
            wall.push_back(std::make_unique<PacedDisplay>(3000));
            PacedDisplay *d = wall.back().get();
            QObject::connect(&d->thread, &new_display_thread::set_display_frame, &d->thread,
                             [d](uint8_t *, int, int, int, QString, QString, bool, int, double, bool, AVBufferRef *) {
                                 d->thread.get_duration(0);
                             }, Qt::DirectConnection);
            d->thread.join_picture_budget();
        }
        int64_t picture = 0;
        {
            std::unique_ptr<Frame> f(make_frame(1, 0));
            f->hold_in_budget();
            picture = f->budget_bytes();
        }
        const int64_t before = PictureBudget::held();
        const int64_t limit = kWall * 50 * picture;
        const PictureBudget::Scope budget(before + limit);
        std::vector<int> sent(kWall, 0);
        const qint64 start = wall[0]->clock;
        qint64 tick = start;
        auto run_until = [&](qint64 until) {
            for (; tick < until; tick += 40)
                for (int k = 0; k < kWall; ++k) {
                    PacedDisplay &d = *wall[size_t(k)];
                    while (d.clock < tick) {
                        const int bound = d.thread.max_list_size() > 0 ? d.thread.max_list_size() : 200;
                        while (start + 40 * qint64(sent[size_t(k)]) <= d.clock && d.queued() <= bound) {
                            Frame *f = make_frame(sent[size_t(k)] + 1, 1000 + 40 * qint64(sent[size_t(k)]));
                            f->hold_in_budget();
                            d.push(f);
                            ++sent[size_t(k)];
                        }
                        d.thread.trim_queue();
                        d.thread.pace_step();
                    }
                }
        };
        run_until(start + 10000);
        PictureBudget::reset_peak();
        std::vector<int> shown;
        std::vector<int> drops;
        for (const auto &d : wall) {
            shown.push_back(d->shown.size());
            drops.push_back(d->thread.budget_drops());
            QCOMPARE(d->thread.own_buffer_pictures(), 50);
            // Its state line gives the part beside the whole buffer.
            QVERIFY2(d->thread.state_summary().contains(" own=50/76 "), qPrintable(d->thread.state_summary()));
        }
        run_until(start + 20000);
        QVERIFY2(PictureBudget::peak() - before <= limit + kWall * picture,
                 qPrintable(QStringLiteral("%1 pictures held at most against %2")
                                .arg((PictureBudget::peak() - before) / picture)
                                .arg(limit / picture)));
        for (int k = 0; k < kWall; ++k) {
            const PacedDisplay &d = *wall[size_t(k)];
            QVERIFY2(d.shown.size() - shown[size_t(k)] >= 249,
                     qPrintable(QStringLiteral("stream %1: %2 pictures in 10 s").arg(k).arg(d.shown.size() - shown[size_t(k)])));
            QCOMPARE(d.thread.budget_drops(), drops[size_t(k)]);
            QVERIFY(!d.thread.is_over_budget());
            for (const auto &report : d.buffering.mid(1))
                QVERIFY(!report.first);
        }
        QCOMPARE(logs.count("over the budget of"), 0);
        QCOMPARE(logs.count("each is shortened to its part of it"), 1);
    }

    // A stream that hovers about the budget, over it and back every 5 s:
    // its first time over and back is said at once; the changes in the next
    // kBudgetLineHoldMs wait for the hold to end and are then said, with
    // their count, whichever way the stream then is (still over: the log's
    // last line must not say it is within). The tile's text follows every
    // change at once.
    void picture_budget_lines_of_a_hovering_stream_say_every_change()
    {
        PacedDisplay d(200);
        d.push(make_frame(1, 1000));
        d.steps(3);
        LogCapture logs;
        HoveringStream stream{d};
        auto over = [&] { stream.over(); };
        auto within = [&] { stream.within(); };
        auto lines = [&](const char *what) { return logs.count(QString::fromLatin1(what)); };
        over();
        within();
        QCOMPARE(lines("over the budget"), 1);
        QCOMPARE(lines("within the budget again"), 1);
        // Over, back and over again within the hold: nothing said yet.
        d.clock += 3000;
        over();
        within();
        d.clock += 3000;
        over();
        QCOMPARE(lines("over the budget"), 1);
        QCOMPARE(lines("within the budget again"), 1);
        // The hold ends with the stream over: said so, with the time over
        // and back before it.
        d.clock += new_display_thread::kBudgetLineHoldMs;
        over();
        QCOMPARE(lines("over the budget"), 2);
        QCOMPARE(logs.matching("over the budget").last().contains("over it and back 1 times before"), true);
        // Its way back is said at once, counting what was given up since
        // that line (none: those before were in it).
        within();
        QCOMPARE(lines("within the budget again"), 2);
        QVERIFY2(logs.matching("within the budget again").last().contains(", 0 pictures given up meanwhile"),
                 qPrintable(logs.matching("within the budget again").last()));
        // Over and back within the hold, then the hold ends with the stream
        // within: one line, with the count, at the next look.
        d.clock += 3000;
        over();
        within();
        QCOMPARE(lines("over the budget"), 2);
        QCOMPARE(lines("within the budget again"), 2);
        d.clock += new_display_thread::kBudgetLineHoldMs;
        d.thread.keep_within_budget();
        QCOMPARE(lines("within the budget again"), 3);
        QCOMPARE(logs.matching("within the budget again").last().contains("over it and back 1 times before"), true);
        d.clock += new_display_thread::kBudgetLineHoldMs;
        d.thread.keep_within_budget();
        // Nothing more, whatever the clock: five changes, five lines.
        QCOMPARE(lines("] :: picture budget ::"), 5);
    }

    // A change held back waits for the next look at the budget, which a
    // stream that stops, pauses or goes no longer makes: its pacing loop's
    // end, or its destroy, says it, so the log's last line says where the
    // stream was and how often it changed. Once, not again at the destroy.
    void picture_budget_change_held_back_is_said_at_the_end_data()
    {
        QTest::addColumn<QString>("end");
        QTest::addColumn<bool>("back"); // back within after the held time over
        QTest::addColumn<QString>("said");
        QTest::newRow("stopped while over again") << "stop" << false << "over the budget of";
        QTest::newRow("stopped back within") << "stop" << true
                                             << "within the budget again (over it and back 1 times before";
        QTest::newRow("paused while over again") << "pause" << false << "over the budget of";
        QTest::newRow("destroyed back within") << "destroy" << true
                                               << "within the budget again (over it and back 1 times before";
    }
    void picture_budget_change_held_back_is_said_at_the_end()
    {
        QFETCH(QString, end);
        QFETCH(bool, back);
        QFETCH(QString, said);
        LogCapture logs;
        auto d = std::make_unique<PacedDisplay>(200);
        d->push(make_frame(1, 1000));
        d->steps(3);
        HoveringStream stream{*d};
        stream.over();
        stream.within();
        d->clock += 3000;
        stream.over();
        if (back)
            stream.within();
        const QString line = QStringLiteral("] :: picture budget ::");
        QCOMPARE(logs.count(line), 2);
        if (end == "stop")
            d->thread.set_stop();
        else if (end == "pause")
            d->thread.set_pause();
        if (end == "destroy") {
            // Its clock read at the destroy outlives the display's own.
            d->thread.set_clock([t = d->clock] { return t; }, {});
        } else {
            d->thread.buffer_loop();
            QVERIFY(d->thread.is_finished_loop());
            QCOMPARE(logs.count(line), 3);
        }
        d.reset();
        QCOMPARE(logs.count(line), 3);
        QVERIFY2(logs.matching(line).last().contains(said), qPrintable(logs.matching(line).last()));
    }

    // The canvas sets its size, shape and zoom on the GUI thread while the
    // display thread scales each picture for them: every picture is made
    // for one setting whole, never for a new width with the old height or
    // zoom (four values written and read one by one made torn sizes).
    void the_display_size_is_read_whole_while_it_changes()
    {
        new_display_thread thread;
        thread.set_plugin_size(160, 90, true, 0);
        std::atomic<bool> stop{false};
        std::thread resizer([&] {
            for (int i = 0; !stop; ++i) {
                if (i % 2)
                    thread.set_plugin_size(160, 90, true, 0);
                else
                    thread.set_plugin_size(640, 360, false, 2);
            }
        });
        int torn = 0;
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < 2000000 && timer.elapsed() < 2000; ++i) {
            int w = 0;
            int h = 0;
            bool keep = true;
            thread.scaling_target(1920, 1080, &w, &h, &keep);
            const bool small = w == 160 && h == 90 && keep;
            const bool zoomed = w == 1280 && h == 720 && !keep;
            torn += small || zoomed ? 0 : 1;
        }
        stop = true;
        resizer.join();
        QCOMPARE(torn, 0);
    }

    void stuck_in_flight_count_resets_after_5_s()
    {
        PacedDisplay d(100);
        for (int i = 0; i < 3; ++i)
            d.push(make_frame(i + 1, 1000 + 40 * i));
        d.steps(3);
        d.clock += 6000;
        d.push(make_frame(4, 1120 + 6000));
        d.steps(2);
        QVERIFY(d.shown.contains(4));
    }

    void pause_frame_holds_until_trimmed()
    {
        PacedDisplay d(100);
        d.push(make_frame(1, 1000, true, QString(), 10)); // bound 3
        d.steps(1);
        QCOMPARE(d.thread.max_list_size(), 3);
        d.push(make_frame(2, -1, false, "PAUSE"));
        d.push(make_frame(3, 1700));
        const int before = d.sleeps.count(100);
        d.steps(5);
        QCOMPARE(d.shown, QList<int>{1});
        QCOMPARE(d.sleeps.count(100) - before, 5);
        QVERIFY(!d.thread.is_display_unlocked());
        d.push(make_frame(4, 1740));
        d.push(make_frame(5, 1780));
        d.thread.trim_queue(); // 4 > 3: the pause frame goes
        QCOMPARE(d.thread.trimmed_frames(), 1);
        d.drain();
        QVERIFY(d.shown.contains(3));
    }

    void repeated_timestamps_are_shown_once()
    {
        PacedDisplay d(100);
        Frame *a = make_frame(1, 1000);
        a->set_timestamp("same");
        d.thread.send_frame(a);
        for (int i = 0; i < 11; ++i) {
            Frame *b = make_frame(2 + i, 1000);
            b->set_timestamp("same");
            d.thread.send_frame(b);
            delete b;
        }
        delete a;
        QCOMPARE(d.shown, QList<int>{1});
        QCOMPARE(d.sleeps.count(100), 1); // the 11th repeat in a row
    }

    void picture_of_zero_width_is_a_failed_hand_off()
    {
        PacedDisplay d(100);
        Frame *f = make_frame(1, 1000, true, QString(), 25, 32, 16);
        f->avframe()->width = 0;
        d.thread.send_frame(f);
        delete f;
        QCOMPARE(d.errors, QStringList{"Decoded frame size 0x16"});
        QCOMPARE(d.thread.send_errors(), 1);
        QVERIFY(d.shown.isEmpty());
    }

    void display_area_and_zoom_set_the_scaler_data()
    {
        QTest::addColumn<QSize>("area");
        QTest::addColumn<int>("zoom");
        QTest::addColumn<bool>("keep_aspect");
        QTest::addColumn<QSize>("scaled");
        QTest::addColumn<int>("quality");
        QTest::newRow("zoom 2 of 640x360") << QSize(640, 360) << 2 << true << QSize(1280, 720) << int(SWS_SPLINE);
        QTest::newRow("under 500000 pixels bilinear") << QSize(700, 700) << 0 << true << QSize(700, 393)
                                                      << int(SWS_BILINEAR);
        QTest::newRow("500000 pixels keeps quality") << QSize(800, 625) << 0 << true << QSize(800, 450)
                                                     << int(SWS_SPLINE);
        // A canvas that stretches the picture over itself has it made at its
        // own size, so that its paint copies it as it is.
        QTest::newRow("stretched into a square tile") << QSize(160, 160) << 0 << false << QSize(160, 160)
                                                      << int(SWS_BILINEAR);
        QTest::newRow("stretched, never beyond the decoded size") << QSize(2560, 900) << 0 << false
                                                                  << QSize(1920, 900) << int(SWS_SPLINE);
    }
    void display_area_and_zoom_set_the_scaler()
    {
        QFETCH(QSize, area);
        QFETCH(int, zoom);
        QFETCH(bool, keep_aspect);
        QFETCH(QSize, scaled);
        QFETCH(int, quality);
        PacedDisplay d(100);
        d.thread.set_plugin_size(area.width(), area.height(), keep_aspect, zoom);
        Frame *f = make_frame(1, 1000, true, QString(), 25, 1920, 1080);
        d.thread.send_frame(f);
        delete f;
        QCOMPARE(QSize(d.thread.scaler()->dst_width(), d.thread.scaler()->dst_height()), scaled);
        QCOMPARE(d.thread.scaler()->video_quality(), quality);
    }

    void picture_converted_on_decoding_is_handed_as_it_is()
    {
        // As a strip tile's parser queues them: converted to the display's
        // size, the decoded picture's size and format kept beside.
        const auto converted = [](int id, qint64 pts, int w, int h) {
            Frame *f = make_frame(id, pts, false);
            AVFrame *p = av_frame_alloc();
            p->width = w;
            p->height = h;
            p->format = AV_PIX_FMT_BGRA;
            av_frame_get_buffer(p, 32);
            memset(p->data[0], 90, size_t(p->linesize[0]) * h);
            f->set_avframe(p);
            av_frame_free(&p);
            f->set_width(1920);
            f->set_height(1080);
            f->set_pix_fmt(AV_PIX_FMT_YUV420P);
            f->set_codec_width(1920);
            f->set_codec_height(1080);
            return f;
        };
        PacedDisplay d(100);
        const uint8_t *handed = nullptr;
        QSize handed_size;
        QObject::connect(&d.thread, &new_display_thread::set_display_frame, &d.thread,
                         [&](uint8_t *data, int, int w, int h, QString, QString, bool, int, double, bool, AVBufferRef *) {
                             handed = data;
                             handed_size = QSize(w, h);
                         }, Qt::DirectConnection);
        d.thread.set_plugin_size(160, 160, false, 0);
        Frame *f = converted(1, 1000, 160, 160);
        d.thread.send_frame(f);
        QCOMPARE(handed, f->avframe()->data[0]);
        QCOMPARE(handed_size, QSize(160, 160));
        QVERIFY(!d.thread.scaler()->is_ready());
        delete f;
        // One converted before the tile changed size is converted again;
        // those converted after the change are handed as they are.
        d.thread.set_plugin_size(320, 180, true, 0);
        Frame *stale = converted(2, 1040, 160, 160);
        d.thread.send_frame(stale);
        QVERIFY(handed && handed != stale->avframe()->data[0]);
        QVERIFY(d.thread.scaler()->is_ready());
        QCOMPARE(handed_size, QSize(160, 160));
        delete stale;
        Frame *fresh = converted(3, 1080, 320, 180);
        d.thread.send_frame(fresh);
        QCOMPARE(handed, fresh->avframe()->data[0]);
        QCOMPARE(handed_size, QSize(320, 180));
        delete fresh;
        QCOMPARE(d.shown, QList<int>({1, 2, 3}));
    }

    void small_area_changes_are_ignored()
    {
        PacedDisplay d(100);
        d.thread.set_plugin_size(640, 360, true, 0);
        Frame *f = make_frame(1, 1000, true, QString(), 25, 1280, 720);
        d.thread.send_frame(f);
        delete f;
        d.thread.set_plugin_size(643, 362, true, 0);
        Frame *g = make_frame(2, 1040, true, QString(), 25, 1280, 720);
        d.thread.send_frame(g);
        delete g;
        QCOMPARE(d.thread.scaler()->dst_width(), 640);
        d.thread.set_plugin_size(644, 400, true, 0);
        Frame *h = make_frame(3, 1080, true, QString(), 25, 1280, 720);
        d.thread.send_frame(h);
        delete h;
        QCOMPARE(d.thread.scaler()->dst_width(), 644);
    }

    void pausing_ends_the_loop_and_returns_every_frame()
    {
        PacedDisplay d(3000);
        for (int i = 0; i < 5; ++i)
            d.push(make_frame(i + 1, 1000 + 40 * i));
        d.thread.set_pause();
        d.thread.buffer_loop();
        QCOMPARE(d.consumed.size(), 5);
        QVERIFY(d.thread.is_finished_loop());
    }

    void direct_hand_off_drops_while_locked()
    {
        PacedDisplay d(0);
        uint8_t pixels[16 * 4] = {};
        d.thread.get_streamparser_frame_decoded_old(nullptr, 0, "t0", "", false, 0, -99, -99, 0, "", false);
        QVERIFY(d.thread.is_display_unlocked()); // the start marker never locks
        d.thread.get_streamparser_frame_decoded_old(pixels, 16, "t1", "", false, 1, 4, 4, 25, "", true);
        QVERIFY(!d.thread.is_display_unlocked());
        for (int i = 0; i < 30; ++i)
            d.thread.get_streamparser_frame_decoded_old(pixels, 16, "tx", "", false, 2 + i, 4, 4, 25, "", false);
        QCOMPARE(d.shown, (QList<int>{0, 1}));
        d.thread.get_streamparser_frame_decoded_old(pixels, 16, "t32", "", false, 32, 4, 4, 25, "noobjects", false);
        QCOMPARE(d.shown.last(), 32);
        QCOMPARE(d.errors, QStringList{"NO ACTIVITY"});
    }

    // A canvas whose paint comes before the hand-off has returned (the
    // parser's thread preempted right after the emit): its unlock must count.
    void direct_hand_off_keeps_an_unlock_made_during_the_hand_off()
    {
        PacedDisplay d(0);
        QObject::connect(&d.thread, &new_display_thread::set_display_frame, &d.thread,
                         [&d](uint8_t *, int, int, int, QString, QString, bool, int, double, bool, AVBufferRef *) {
                             d.thread.security_unlock_display();
                         }, Qt::DirectConnection);
        uint8_t pixels[16 * 4] = {};
        for (int id = 1; id <= 5; ++id)
            d.thread.get_streamparser_frame_decoded_old(pixels, 16, "t" + QString::number(id), "", false, id, 4, 4, 25,
                                                        "", false);
        QCOMPARE(d.shown, (QList<int>{1, 2, 3, 4, 5}));
        QVERIFY(d.thread.is_display_unlocked());
    }

    void last_picture_is_kept_for_snapshots()
    {
        PacedDisplay d(100);
        AVFrame *copy = av_frame_alloc();
        QCOMPARE(d.thread.copy_last_frame(copy), -1);
        QCOMPARE(d.thread.copy_last_frame(nullptr), -1);
        Frame *f = make_frame(1, 1000);
        d.thread.send_frame(f);
        delete f;
        QCOMPARE(d.thread.copy_last_frame(copy), 0);
        QCOMPARE(copy->width, 32);
        av_frame_free(&copy);
    }

    void playback_restart_resumes_at_last_key_picture_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("rewritten");
        const QString key = QStringLiteral("2026-01-05 12:34:56.789");
        QTest::newRow("starttime after &") << "/playback?cam=1&starttime=20260101000000&speed=1" << key
                                           << "/playback?cam=1&starttime=20260105123456&speed=1";
        QTest::newRow("starttime opens the query") << "/playback?starttime=20260101000000&cam=1" << key
                                                   << "/playback?starttime=20260105123456&cam=1";
        QTest::newRow("other items stay byte for byte")
            << "/playbacksync?a=%20&&xstarttime=1&note=starttime=2&starttime=20260101000000" << key
            << "/playbacksync?a=%20&&xstarttime=1&note=starttime=2&starttime=20260105123456";
        // Server times are UTC: inside the local clock change they still name one moment.
        QTest::newRow("time inside the spring-forward gap") << "/playback?cam=1&starttime=1"
                                                           << "2026-03-29 02:30:00.000"
                                                           << "/playback?cam=1&starttime=20260329023000";
        QTest::newRow("time inside the repeated autumn hour") << "/playback?cam=1&starttime=1"
                                                             << "2026-10-25 02:30:00.000"
                                                             << "/playback?cam=1&starttime=20261025023000";
        QTest::newRow("no starttime") << "/playback?cam=1" << key << "/playback?cam=1";
        QTest::newRow("live stream untouched") << "/live?starttime=20260101000000" << key
                                               << "/live?starttime=20260101000000";
    }
    void playback_restart_resumes_at_last_key_picture()
    {
        QFETCH(QString, request);
        QFETCH(QString, shown);
        QFETCH(QString, rewritten);
        const QByteArray zone = qgetenv("TZ");
        qputenv("TZ", "Europe/Paris");
        tzset();
        auto restore = qScopeGuard([&] {
            if (zone.isEmpty())
                qunsetenv("TZ");
            else
                qputenv("TZ", zone);
            tzset();
        });
        new_display_thread thread;
        thread.set_name("pb");
        // No host: the parser's start fails at once and it asks to be deleted.
        thread.init_stream_parser("http", "", "80", "", request, false, "h264", false, "", "", false, "");
        uint8_t pixels[16] = {};
        thread.get_streamparser_frame_decoded_old(pixels, 16, shown, "", false, 1, 2, 2, 25, "", true);
        thread.security_unlock_display();
        thread.get_streamparser_frame_decoded_old(pixels, 16, "2026-01-05 12:35:10.000", "", false, 2, 2, 2, 25, "",
                                                  false);
        thread.start_stream_parser();
        QCOMPARE(thread.stream_parser()->request(), rewritten);
        thread.stream_parser()->wait(5000);
    }

    void hiding_a_playback_stream_never_pauses_it_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<bool>("paused");
        QTest::newRow("playback") << "/x?playback=1" << false;
        QTest::newRow("playbacksync") << "/playbacksync?cam=2" << false;
        QTest::newRow("kwstreammptvideo") << "/kwstreammptvideo?cam=3" << false;
        QTest::newRow("live is paused") << "/live?cam=4" << true;
    }
    void hiding_a_playback_stream_never_pauses_it()
    {
        QFETCH(QString, request);
        QFETCH(bool, paused);
        LogCapture logs;
        new_display_thread thread;
        thread.set_name("pb");
        thread.init_stream_parser("http", "", "80", "", request, false, "h264", false, "", "", false, "");
        thread.get_display_hidden(true);
        QVERIFY(thread.is_hidden());
        QCOMPARE(thread.stream_parser()->is_paused(), paused);
        QCOMPARE(logs.contains(QStringLiteral("Display is hidden :: pause %1").arg(paused ? 1 : 0)), true);
        logs.clear();
        thread.get_display_show();
        QVERIFY(!thread.is_hidden());
        // A playback stream is only marked shown again; anything else restarts.
        QCOMPARE(logs.contains("start stream parser"), !request.contains("playback"));
        if (thread.stream_parser())
            thread.stream_parser()->wait(5000);
    }

    void start_after_stop_starts_nothing()
    {
        LogCapture logs;
        new_display_thread thread;
        thread.set_name("s");
        thread.set_buffer_ms(100);
        thread.init_stream_parser("http", "127.0.0.1", "9", "", "/live", false, "h264", false, "", "", false, "");
        QPointer<KWStreamParser> parser = thread.stream_parser();
        thread.set_stop();
        // The parser was not running: it reports at once and is deleted.
        QVERIFY(parser.isNull());
        // A parser made after the stop is there to be started, and is not.
        thread.init_stream_parser("http", "127.0.0.1", "9", "", "/live", false, "h264", false, "", "", false, "");
        QVERIFY(thread.stream_parser());
        logs.clear();
        thread.start_stream_parser();
        QVERIFY(logs.contains("start stream parser :: stop thread detected"));
        QVERIFY(!thread.stream_parser()->isRunning());
        QVERIFY(!thread.stream_parser()->isFinished());
    }
};

OSTREL_TEST(TestDisplayPacing)
#include "tst_pacing.moc"
