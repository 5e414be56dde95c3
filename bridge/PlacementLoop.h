#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QtGlobal>

#include <functional>

// The one GUI loop as the pages' placement pacers share it (PlacementPacer):
// the rest every page's next step waits out, whose step is out, and whose
// turn the next step is. The application object owns the GUI thread's; a
// pacer holds it too, so that a page torn down after the application finds
// it still. Used on its thread only.
class PlacementLoop
{
public:
    using Wake = std::function<void()>;

    // A pacer's place on the loop, with how it is woken; its id is never 0.
    quint64 join(Wake wake);
    void leave(quint64 pacer);
    void set_wake(quint64 pacer, Wake wake);

    // From a pass's start to its end (or stop): the pacers in a pass hand
    // the loop to each other; one alone in its pass never waits for a turn.
    void pass_begins(quint64 pacer);
    void pass_over(quint64 pacer);
    // How many pages' passes are under way (at least the asking one's).
    int pages_in_pass() const { return qMax(1, int(in_pass.size())); }

    // Whether `pacer` may start a step now: it is alone in a pass, or no
    // other's step is out and the turn, if one is given, is its own. Not
    // free: it waits for the hand-off.
    bool free_for(quint64 pacer) const;
    void wait_for_turn(quint64 pacer);
    void step_taken(quint64 pacer);
    // The pacer's step was measured, or it gave its turn up (its pass over
    // or stopped, the page gone): the longest waiting page has the turn and
    // is woken.
    void step_done(quint64 pacer);

    // Until when every page's next step waits (a rest after someone's step).
    qint64 rest_until = 0;

private:
    quint64 last_id = 0;
    quint64 step_out = 0; // whose step is out (its loop turn not measured yet)
    quint64 turn = 0;     // who takes the next step, handed over at the last one's end
    QList<quint64> waiting; // oldest first
    QSet<quint64> in_pass;
    QHash<quint64, Wake> wakes;
};

