#include "bridge/PlacementPacer.h"

#include <QElapsedTimer>

#include <utility>

PlacementPacer::Clock PlacementPacer::steady_clock()
{
    return [] {
        static QElapsedTimer since;
        if (!since.isValid())
            since.start();
        return since.elapsed();
    };
}

PlacementPacer::PlacementPacer(Clock clock, std::shared_ptr<PlacementLoop> shared)
    : now(std::move(clock))
    , loop(std::move(shared))
    , id(loop->join(PlacementLoop::Wake()))
{
}

PlacementPacer::~PlacementPacer()
{
    // A window closed during its step, or with the turn, hands the loop on.
    loop->leave(id);
}

void PlacementPacer::set_wake(PlacementLoop::Wake wake)
{
    loop->set_wake(id, std::move(wake));
}

void PlacementPacer::release_loop()
{
    turn_wait_began = -1;
    loop->step_done(id);
}

qint64 PlacementPacer::pass_wait()
{
    qint64 wait = 0;
    if (retry_ms > 0)
        wait = retry_ms;
    else if (last_pass_end >= 0)
        wait = qMax<qint64>(0, next_gap_ms - (now() - last_pass_end));
    timer_set(wait);
    return wait;
}

void PlacementPacer::timer_set(qint64 ms)
{
    timer_set_at = now();
    timer_set_ms = ms;
}

void PlacementPacer::note_late()
{
    // A timer of ours that comes late found the loop busy with others' work
    // (pictures painted, the web engine): what messages wait for that is not
    // what placing costs, and does not shrink the steps.
    if (timer_set_at < 0)
        return;
    const qint64 late = qMax<qint64>(0, now() - timer_set_at - timer_set_ms);
    timer_set_at = -1;
    others_busy_ms = (others_busy_ms + double(late)) / 2.0;
}

void PlacementPacer::pass_begins(int windows)
{
    note_late();
    loop->pass_begins(id);
    pass_left = windows;
    pass_busy_ms = 0;
    step_began_at = -1;
}

PlacementPacer::Step PlacementPacer::step(const std::function<bool(quint64 id)> &send_probe, bool windows_waiting)
{
    const bool gave_up = std::exchange(held_for_probe, false);
    if (gave_up) {
        // The page's answer is late past any bound worth keeping to: the
        // windows are placed on, a window a step.
        windows_a_step = 1;
    } else if (step_began_at >= 0) {
        // The loop has gone round once since the step began: that is how
        // long a page message that came at its start waited for its answer.
        // The loop then rests as long before the next step (every page's),
        // so a message that needs the web engine to go round a few times is
        // not held up by a step at each turn.
        const qint64 at = now();
        const qint64 waited = at - step_began_at;
        step_began_at = -1;
        release_loop();
        pass_busy_ms += waited;
        const double own = double(waited) - others_busy_ms;
        // Nor while the page's last round trip took longer than the aim.
        const bool over = own > step_aim_ms() || probe_round_trip_ms > kAnswerAimMs;
        windows_a_step = over ? qMax(1, windows_a_step / 2) : qMin(2 * windows_a_step, kMostStepWindows);
        if (pass_left > 0 && windows_waiting) {
            const qint64 rest = qMin<qint64>(waited, step_aim_ms());
            loop->rest_until = qMax(loop->rest_until, at + rest);
            timer_set(rest);
            resting = true;
            return {Step::Wait, 0, rest};
        }
    }
    if (resting) {
        resting = false;
        note_late();
    }
    if (pass_left <= 0 || !windows_waiting)
        return {Step::End, 0, 0};
    // Another page's step is out, or the turn is another's: its end hands
    // the loop over and wakes this page. The loop resting after a step:
    // messages wait for that already.
    const qint64 at = now();
    if (!loop->free_for(id)) {
        if (turn_wait_began < 0)
            turn_wait_began = at;
        if (at - turn_wait_began < kTurnBoundMs) {
            loop->wait_for_turn(id);
            return {Step::Wait, 0, kTurnBoundMs - (at - turn_wait_began)};
        }
    }
    turn_wait_began = -1;
    if (loop->rest_until > at)
        return {Step::Wait, 0, loop->rest_until - at};
    if (!gave_up && probing(send_probe) && at - probe_sent_at >= kAnswerAimMs) {
        // What the page sent meanwhile has waited its share: the loop is its
        // until the round trip is back. The other pages' steps need not
        // wait for this page's answer: the turn goes on.
        held_for_probe = true;
        loop->step_done(id);
        return {Step::Wait, 0, qMax<qint64>(0, kProbeGiveUpMs - (at - probe_sent_at))};
    }
    return {Step::Place, qMin(windows_a_step, pass_left), 0};
}

bool PlacementPacer::probing(const std::function<bool(quint64 id)> &send_probe)
{
    // One never answered (a page that navigated away meanwhile) is given up
    // after a while, or every step would wait for it to the end.
    if (probe_out && now() - probe_sent_at < kProbeLostMs)
        return true;
    if (!send_probe || !send_probe(probes_sent + 1))
        return false;
    ++probes_sent;
    probe_out = true;
    probe_sent_at = now();
    return true;
}

void PlacementPacer::placed(int taken)
{
    pass_left -= taken;
    step_began_at = now();
    turn_wait_began = -1;
    loop->step_taken(id);
}

void PlacementPacer::pass_stopped()
{
    pass_left = 0;
    resting = false;
    held_for_probe = false;
    step_began_at = -1;
    turn_wait_began = -1;
    loop->pass_over(id);
}

void PlacementPacer::end_pass()
{
    pass_stopped();
    // Between passes the loop is free of placements at least half as long
    // as the pass kept it busy: the videos' pictures and the web engine get
    // their share on a slow window system.
    next_gap_ms = qMax<qint64>(kPlacementGapMs, pass_busy_ms / 2);
    pass_busy_ms = 0;
    last_pass_end = now();
}

bool PlacementPacer::probe_answered(quint64 id)
{
    // A late answer of one given up says nothing of the one on its way.
    if (id != probes_sent)
        return false;
    probe_out = false;
    probe_round_trip_ms = now() - probe_sent_at;
    return std::exchange(held_for_probe, false);
}

bool PlacementPacer::origin_unknown()
{
    const bool first = retry_ms == 0;
    retry_ms = first ? kPlacementGapMs : qMin(2 * retry_ms, kRetryCapMs);
    return first;
}
