#include "bridge/PlacementLoop.h"

#include <utility>

quint64 PlacementLoop::join(Wake wake)
{
    const quint64 pacer = ++last_id;
    wakes.insert(pacer, std::move(wake));
    return pacer;
}

void PlacementLoop::leave(quint64 pacer)
{
    pass_over(pacer);
    waiting.removeAll(pacer);
    wakes.remove(pacer);
}

void PlacementLoop::set_wake(quint64 pacer, Wake wake)
{
    wakes.insert(pacer, std::move(wake));
}

void PlacementLoop::pass_begins(quint64 pacer)
{
    in_pass.insert(pacer);
}

void PlacementLoop::pass_over(quint64 pacer)
{
    step_done(pacer);
    in_pass.remove(pacer);
}

bool PlacementLoop::free_for(quint64 pacer) const
{
    // Whatever another page left behind (a step whose end it never
    // measured, a turn it never took), a page pacing alone does not wait
    // for it: the common case of one window keeps its own pace.
    if (in_pass.size() == 1 && in_pass.contains(pacer))
        return true;
    return (step_out == 0 || step_out == pacer) && (turn == 0 || turn == pacer);
}

void PlacementLoop::wait_for_turn(quint64 pacer)
{
    if (!waiting.contains(pacer))
        waiting.append(pacer);
}

void PlacementLoop::step_taken(quint64 pacer)
{
    step_out = pacer;
    if (turn == pacer)
        turn = 0;
    waiting.removeAll(pacer);
}

void PlacementLoop::step_done(quint64 pacer)
{
    // A pass that ended or stopped waits for no turn any more.
    waiting.removeAll(pacer);
    if (step_out == pacer)
        step_out = 0;
    else if (turn != pacer)
        return;
    turn = 0;
    if (waiting.isEmpty())
        return;
    turn = waiting.takeFirst();
    // Woken through its own timer: the hand-off never runs a page's step
    // inside another's.
    const Wake wake = wakes.value(turn);
    if (wake)
        wake();
}

