#pragma once

#include "bridge/PlacementLoop.h"

#include <QtGlobal>

#include <functional>
#include <memory>

// How one page's video window placements share the GUI loop with the page
// messages that loop answers (a PTZ stop, a pause, a snapshot).
//
// A page that animates or scrolls sends positions faster than windows can be
// moved: only the latest rectangle of each window waits (the bridge keeps
// them), and a pass places every window waiting when it begins, in steps:
// between two steps the loop answers what came meanwhile. On an X server
// most of a move's cost (the server's reply, the resize and repaint events)
// comes in the loop after setGeometry has returned, so the next step comes
// once the loop has gone round: the time since the step began is then the
// age of the oldest page message that came during the step when it is
// answered. Steps grow while that age, less what others' work adds to it
// (how late our own timers come), stays under kAnswerAimMs and shrink when
// it goes over, and the loop rests as long after each; a new pass comes
// kPlacementGapMs after the last one ended, or half as long as its steps
// kept the loop busy when that is longer.
//
// What a page message waits for is not one loop turn: its answer goes
// through the web engine, a few turns each way, and an X server's part of a
// move comes turns later. So while a pass runs, a small script goes to the
// page and back over the same path, a new one at the first step after the
// last came back: no step starts while the one on its way has waited
// kAnswerAimMs, and steps grow only while the last came back within it. A
// page that never answers (a hung renderer) holds a step kProbeGiveUpMs at
// most.
//
// Every page of the process shares the one GUI loop: its rests and steps are
// paced against one PlacementLoop, so one window's step never fills another's
// rest (two windows animating made each other's messages wait over a second).
// A page whose step waits for another's is woken when that step's loop turn
// has been measured, and takes the next step before the page whose step it
// was: the loop goes round the pages in turn, none polling for it. A page
// pacing alone never waits for a turn: the hand-off is between pages both
// in a pass.
class PlacementPacer
{
public:
    using Clock = std::function<qint64()>; // milliseconds, steady

    static constexpr int kPlacementGapMs = 50;  // at most 20 passes a second
    static constexpr int kAnswerAimMs = 40;     // what a step may make a message wait
    static constexpr int kFirstStepWindows = 4; // until a step was measured
    static constexpr int kMostStepWindows = 64;
    static constexpr int kRetryCapMs = 1000;    // while the page's origin is unknown
    static constexpr int kProbeGiveUpMs = 250;
    static constexpr int kProbeLostMs = 2000;
    // A hand-off that never came (a step whose end was never measured) is
    // not waited for longer.
    static constexpr int kTurnBoundMs = 250;

    static Clock steady_clock();

    // `loop`: the one its thread's pages share (the application's for the
    // GUI thread's pages).
    PlacementPacer(Clock clock, std::shared_ptr<PlacementLoop> loop);
    ~PlacementPacer();
    PlacementPacer(const PlacementPacer &) = delete;
    PlacementPacer &operator=(const PlacementPacer &) = delete;
    // How the bridge's next step is brought on when another page hands the
    // loop over (its step timer started at once).
    void set_wake(PlacementLoop::Wake wake);

    // How long the timer of the next pass waits: the gap since the last
    // pass, or the back-off while the page's origin is unknown.
    qint64 pass_wait();
    // That timer came: a pass of `windows` begins.
    void pass_begins(int windows);
    bool in_pass() const { return pass_left > 0; }

    struct Step
    {
        enum Kind { Place, Wait, End };
        Kind kind = End;
        int windows = 0;  // Place: how many
        qint64 wait_ms = 0; // Wait: the step timer's interval
    };
    // At each step of the pass: place windows now, wait (a rest, another
    // page's step, the page's round trip), or end the pass. `send_probe`
    // sends the page a round trip under that id; false when there is no page.
    Step step(const std::function<bool(quint64 id)> &send_probe, bool windows_waiting);
    // The windows a Place took; the step's loop turn is measured from now.
    void placed(int taken);
    // The pass ends short (nothing could be placed, or all was placed at
    // once): its step and rests are over.
    void pass_stopped();
    // The pass is over: the gap before the next one is set from its cost.
    void end_pass();
    // The round trip under that id came back: true when the step held for
    // it is to come now.
    bool probe_answered(quint64 id);

    // The page's origin is unknown: the back-off grows (capped); true the
    // first time, the one to say so.
    bool origin_unknown();
    void origin_known() { retry_ms = 0; }

    // What one step may cost the loop: kAnswerAimMs shared by the pages
    // placing at once, whose steps take turns, so that a message waits for
    // no more placing than with one window.
    int step_aim_ms() const { return kAnswerAimMs / loop->pages_in_pass(); }
    int step_windows() const { return windows_a_step; }
    qint64 gap_ms() const { return next_gap_ms; }

private:
    void timer_set(qint64 ms);
    void note_late();
    bool probing(const std::function<bool(quint64 id)> &send_probe);
    void release_loop();

    Clock now;
    std::shared_ptr<PlacementLoop> loop;
    quint64 id = 0;             // on the loop
    qint64 turn_wait_began = -1; // waiting for another page's hand-off since
    qint64 last_pass_end = -1;  // when the last pass placed its last window
    qint64 step_began_at = -1;  // the step whose loop turn is not measured yet
    qint64 next_gap_ms = kPlacementGapMs;
    qint64 pass_busy_ms = 0;    // what the pass's steps made messages wait
    qint64 timer_set_at = -1;   // our timer, set for timer_set_ms
    qint64 timer_set_ms = 0;
    bool resting = false;       // the step timer is the rest after a step
    double others_busy_ms = 0;  // how late our timers come: others' work
    int pass_left = 0;          // windows of the pass under way still to place
    int windows_a_step = kFirstStepWindows;
    int retry_ms = 0;
    bool probe_out = false;
    quint64 probes_sent = 0;
    bool held_for_probe = false; // the next step waits for its answer
    qint64 probe_sent_at = -1;
    qint64 probe_round_trip_ms = 0; // the last one's
};
