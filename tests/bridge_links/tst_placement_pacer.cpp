#include "bridge/PlacementPacer.h"
#include "support/TestRegistry.h"

#include <QtTest>

#include <memory>

namespace {

using Step = PlacementPacer::Step;

// A clock the test moves, and a page whose round trips are kept, not sent.
struct Bench
{
    qint64 ms = 1000;
    std::shared_ptr<PlacementLoop> loop = std::make_shared<PlacementLoop>();
    QList<quint64> probes;
    PlacementPacer::Clock clock()
    {
        return [this] { return ms; };
    }
    std::function<bool(quint64)> page()
    {
        return [this](quint64 id) {
            probes << id;
            return true;
        };
    }
};

// One step of a pass as the bridge drives it: place what the pacer says,
// the loop going round `turn_ms` later. Rests and waits pass on the clock.
// The windows placed, 0 when the step was a wait, -1 at the pass's end.
int drive(PlacementPacer &pacer, Bench &bench, int waiting, qint64 turn_ms)
{
    const Step step = pacer.step(bench.page(), waiting > 0);
    if (step.kind == Step::End) {
        pacer.end_pass();
        return -1;
    }
    if (step.kind == Step::Wait) {
        bench.ms += step.wait_ms;
        return 0;
    }
    pacer.placed(step.windows);
    bench.ms += turn_ms;
    return step.windows;
}

} // namespace

// The pacing of video window placements against the page's messages, on a
// clock the test moves: what a step may make a message wait, the rest after
// it, the round trip to the page, and the one loop every window shares.
class TestPlacementPacer : public QObject
{
    Q_OBJECT
private slots:
    // Steps grow while the loop comes back within the aim and shrink when a
    // window costs more; every step is followed by a rest as long as its
    // loop turn (at most the aim), so messages get the loop between steps.
    void stepsFollowWhatAWindowCosts_data()
    {
        QTest::addColumn<int>("window_ms");
        QTest::addColumn<int>("largest"); // the largest step once the first pass measured them
        QTest::newRow("cheap windows") << 0 << PlacementPacer::kMostStepWindows;
        // One window (26 ms) is within the aim, two (51 ms) are not.
        QTest::newRow("25 ms a window") << 25 << 2;
    }
    void stepsFollowWhatAWindowCosts()
    {
        QFETCH(int, window_ms);
        QFETCH(int, largest);
        Bench bench;
        PlacementPacer pacer(bench.clock(), bench.loop);
        int largest_seen = 0;
        for (int pass = 0; pass < 12; ++pass) {
            bench.ms += pacer.pass_wait();
            int waiting = 300;
            pacer.pass_begins(waiting);
            qint64 step_end = -1;
            for (int turn = 0; turn < 1000; ++turn) {
                const qint64 before = bench.ms;
                const Step peek = pacer.step(bench.page(), waiting > 0);
                if (peek.kind == Step::End) {
                    pacer.end_pass();
                    break;
                }
                if (peek.kind == Step::Wait) {
                    // No step begins within its predecessor's rest.
                    bench.ms += peek.wait_ms;
                    continue;
                }
                QVERIFY2(step_end < 0 || before >= step_end, "a step in the rest of the one before");
                pacer.placed(peek.windows);
                waiting -= peek.windows;
                if (pass > 0)
                    largest_seen = qMax(largest_seen, peek.windows);
                const qint64 turn_ms = qint64(window_ms) * peek.windows + 1;
                bench.ms += turn_ms;
                step_end = bench.ms + qMin<qint64>(turn_ms, PlacementPacer::kAnswerAimMs);
                // The page answers its round trip at once.
                for (quint64 id : std::as_const(bench.probes))
                    pacer.probe_answered(id);
                bench.probes.clear();
            }
            QCOMPARE(waiting, 0);
        }
        QCOMPARE(largest_seen, largest);
        // A pass that kept the loop long leaves it free half as long after.
        QVERIFY(pacer.gap_ms() >= PlacementPacer::kPlacementGapMs);
    }

    // A round trip to the page out for the aim holds the next step until it
    // is back; one never answered holds it kProbeGiveUpMs at most, then the
    // windows go on a window a step; an answer of one given up says nothing.
    void aRoundTripOutPastTheAimHoldsTheNextStep()
    {
        Bench bench;
        PlacementPacer pacer(bench.clock(), bench.loop);
        bench.ms += pacer.pass_wait();
        pacer.pass_begins(40);
        QCOMPARE(drive(pacer, bench, 40, 5), PlacementPacer::kFirstStepWindows);
        QCOMPARE(bench.probes.size(), 1);
        QCOMPARE(drive(pacer, bench, 36, 5), 0); // the rest
        // The page has not answered for the aim: held.
        bench.ms += PlacementPacer::kAnswerAimMs;
        const Step held = pacer.step(bench.page(), true);
        QCOMPARE(int(held.kind), int(Step::Wait));
        QVERIFY(held.wait_ms > 0 && held.wait_ms <= PlacementPacer::kProbeGiveUpMs);
        // Its answer lets the step come at once.
        QVERIFY(pacer.probe_answered(bench.probes.last()));
        QVERIFY(!pacer.probe_answered(bench.probes.last()));
        const Step go = pacer.step(bench.page(), true);
        QCOMPARE(int(go.kind), int(Step::Place));
        pacer.placed(go.windows);
        // The round trip took longer than the aim: steps do not grow.
        bench.ms += 5;
        QCOMPARE(drive(pacer, bench, 30, 5), 0);
        QVERIFY(pacer.step_windows() <= PlacementPacer::kFirstStepWindows);

        // Never answered: held, then given up, a window a step.
        Bench lost;
        PlacementPacer silent(lost.clock(), lost.loop);
        silent.pass_wait();
        silent.pass_begins(10);
        QCOMPARE(drive(silent, lost, 10, 5), PlacementPacer::kFirstStepWindows);
        QCOMPARE(drive(silent, lost, 6, 5), 0); // the rest
        lost.ms += PlacementPacer::kAnswerAimMs;
        const Step hold = silent.step(lost.page(), true);
        QCOMPARE(int(hold.kind), int(Step::Wait));
        QCOMPARE(hold.wait_ms, qint64(PlacementPacer::kProbeGiveUpMs - 10 - PlacementPacer::kAnswerAimMs));
        lost.ms += hold.wait_ms;
        const Step one = silent.step(lost.page(), true);
        QCOMPARE(int(one.kind), int(Step::Place));
        QCOMPARE(one.windows, 1);
        QCOMPARE(lost.probes.size(), 1);
        // Its answer, come at last, holds nothing.
        QVERIFY(!silent.probe_answered(lost.probes.last()));
    }

    // Two pages on the one loop: a step of one and the loop turn after it
    // are followed by a rest the other's steps wait out too, and neither
    // starts a step while the other's is out. Each page's own pacing alone
    // let the second fill the first's rests, and a message waited for both.
    void twoPagesShareTheLoopsRests()
    {
        Bench bench;
        PlacementPacer first(bench.clock(), bench.loop), second(bench.clock(), bench.loop);
        for (PlacementPacer *pacer : {&first, &second}) {
            pacer->pass_wait();
            pacer->pass_begins(100);
        }
        const Step a = first.step(bench.page(), true);
        QCOMPARE(int(a.kind), int(Step::Place));
        first.placed(a.windows);
        // The first's step is out: the second waits.
        QCOMPARE(int(second.step(bench.page(), true).kind), int(Step::Wait));
        // A step within the two pages' share of the aim.
        bench.ms += 20;
        const Step rest = first.step(bench.page(), true);
        QCOMPARE(int(rest.kind), int(Step::Wait));
        QCOMPARE(rest.wait_ms, qint64(20));
        // The second's step waits out the first's rest.
        const Step b = second.step(bench.page(), true);
        QCOMPARE(int(b.kind), int(Step::Wait));
        QCOMPARE(b.wait_ms, qint64(20));
        bench.ms += 20;
        // The first's rest is over, but the loop was handed to the second:
        // the first waits for the second's step, woken at its end, not
        // asking again every millisecond.
        int first_woken = 0;
        first.set_wake([&] { ++first_woken; });
        const Step handed = first.step(bench.page(), true);
        QCOMPARE(int(handed.kind), int(Step::Wait));
        QCOMPARE(handed.wait_ms, qint64(PlacementPacer::kTurnBoundMs));
        const Step second_step = second.step(bench.page(), true);
        QCOMPARE(int(second_step.kind), int(Step::Place));
        second.placed(second_step.windows);
        QCOMPARE(first_woken, 0);
        bench.ms += 20;
        QCOMPARE(int(second.step(bench.page(), true).kind), int(Step::Wait)); // its rest
        QCOMPARE(first_woken, 1);
        // The turn is the first's: the second, its rest over, waits for it.
        bench.ms += 20;
        QCOMPARE(int(second.step(bench.page(), true).kind), int(Step::Wait));
        // (The pages' round trips are back.)
        QVERIFY(!first.probe_answered(1));
        QVERIFY(!second.probe_answered(1));
        const Step first_again = first.step(bench.page(), true);
        QCOMPARE(int(first_again.kind), int(Step::Place));
        first.placed(first_again.windows);
        // A step whose end never comes holds the other no longer than the bound.
        const Step held = second.step(bench.page(), true);
        QCOMPARE(int(held.kind), int(Step::Wait));
        bench.ms += held.wait_ms;
        QCOMPARE(int(second.step(bench.page(), true).kind), int(Step::Place));

        // A page closed during its step leaves the other free.
        Bench other;
        auto gone = std::make_unique<PlacementPacer>(other.clock(), other.loop);
        PlacementPacer left(other.clock(), other.loop);
        for (PlacementPacer *pacer : {gone.get(), &left}) {
            pacer->pass_wait();
            pacer->pass_begins(10);
        }
        gone->placed(gone->step(other.page(), true).windows);
        gone.reset();
        QCOMPARE(int(left.step(other.page(), true).kind), int(Step::Place));
    }

    // Three pages in a pass, two waiting for the first: the page closed
    // with the step out, or with the turn just handed to it, hands the loop
    // on at once to the page waiting longest, the other waiting still. The
    // two left are both in a pass, so a page pacing alone (which never
    // waits) does not hide a hand-off that never came: that one was woken
    // only by its own bound, 250 ms later.
    void aPageClosedWithTheLoopWakesThePageWaitingLongest_data()
    {
        QTest::addColumn<bool>("with_the_turn"); // not the step out: the turn handed to it
        QTest::newRow("closed with its step out") << false;
        QTest::newRow("closed with the turn") << true;
    }
    void aPageClosedWithTheLoopWakesThePageWaitingLongest()
    {
        QFETCH(bool, with_the_turn);
        Bench bench;
        auto first = std::make_unique<PlacementPacer>(bench.clock(), bench.loop);
        auto second = std::make_unique<PlacementPacer>(bench.clock(), bench.loop);
        PlacementPacer third(bench.clock(), bench.loop);
        int second_woken = 0, third_woken = 0;
        second->set_wake([&] { ++second_woken; });
        third.set_wake([&] { ++third_woken; });
        for (PlacementPacer *pacer : {first.get(), second.get(), &third}) {
            pacer->pass_wait();
            pacer->pass_begins(100);
        }
        const Step a = first->step(bench.page(), true);
        QCOMPARE(int(a.kind), int(Step::Place));
        first->placed(a.windows);
        QCOMPARE(int(second->step(bench.page(), true).kind), int(Step::Wait));
        bench.ms += 1;
        QCOMPARE(int(third.step(bench.page(), true).kind), int(Step::Wait));
        PlacementPacer *left = second.get();
        if (with_the_turn) {
            // The first's step measured (it rests, in its pass still): the
            // turn is the second's, the third waiting on.
            bench.ms += 10;
            QCOMPARE(int(first->step(bench.page(), true).kind), int(Step::Wait));
            QCOMPARE(second_woken, 1);
            QCOMPARE(third_woken, 0);
            second.reset();
            left = &third;
            QCOMPARE(third_woken, 1);
        } else {
            first.reset();
            QCOMPARE(second_woken, 1);
            QCOMPARE(third_woken, 0);
        }
        bench.ms = qMax(bench.ms, bench.loop->rest_until);
        const Step next = left->step(bench.page(), true);
        QCOMPARE(int(next.kind), int(Step::Place));
    }

    // A page whose own round trip is out past the aim waits for its answer,
    // but not with the turn: the other page, handed the loop, steps
    // meanwhile instead of waiting for an answer that is not its own.
    void aPageHeldForItsRoundTripLeavesTheTurn()
    {
        Bench bench;
        PlacementPacer first(bench.clock(), bench.loop), second(bench.clock(), bench.loop);
        for (PlacementPacer *pacer : {&first, &second}) {
            pacer->pass_wait();
            pacer->pass_begins(100);
        }
        int second_woken = 0;
        second.set_wake([&] { ++second_woken; });
        // The first's step (its round trip sent, never answered), then the
        // second's, handed the loop, while the first waits for its turn.
        const Step a = first.step(bench.page(), true);
        QCOMPARE(int(a.kind), int(Step::Place));
        first.placed(a.windows);
        QCOMPARE(int(second.step(bench.page(), true).kind), int(Step::Wait));
        bench.ms += 10;
        QCOMPARE(int(first.step(bench.page(), true).kind), int(Step::Wait)); // its rest
        bench.ms += 10;
        const Step b = second.step(bench.page(), true);
        QCOMPARE(int(b.kind), int(Step::Place));
        second.placed(b.windows);
        QCOMPARE(int(first.step(bench.page(), true).kind), int(Step::Wait)); // the second's step is out
        QVERIFY(!second.probe_answered(1));
        bench.ms += 10;
        QCOMPARE(int(second.step(bench.page(), true).kind), int(Step::Wait)); // its rest, the turn the first's
        bench.ms += 10;
        QCOMPARE(int(second.step(bench.page(), true).kind), int(Step::Wait)); // the first's turn
        QCOMPARE(second_woken, 1); // at the first's first step's end
        // The first's page has not answered for the aim: held for it, the
        // turn handed on to the second, which is woken and steps.
        const Step held = first.step(bench.page(), true);
        QCOMPARE(int(held.kind), int(Step::Wait));
        QCOMPARE(held.wait_ms, qint64(PlacementPacer::kProbeGiveUpMs - 40));
        QCOMPARE(second_woken, 2);
        QCOMPARE(int(second.step(bench.page(), true).kind), int(Step::Place));
    }

    // Pages placing at once take turns on the loop, and a message may wait
    // for a step of each: their steps share the aim. A 30 ms step is within
    // one page's aim (its steps grow, its rest as long as the step) and past
    // two pages' share (their steps shrink, the rest bounded by the share);
    // the other's pass over, the whole aim is the page's again.
    void pagesPlacingAtOnceShareTheAim_data()
    {
        QTest::addColumn<int>("pages");
        QTest::addColumn<int>("windows_next");
        QTest::addColumn<qint64>("rest_ms");
        QTest::newRow("one page") << 1 << 2 * PlacementPacer::kFirstStepWindows << qint64(30);
        QTest::newRow("two pages") << 2 << PlacementPacer::kFirstStepWindows / 2
                                   << qint64(PlacementPacer::kAnswerAimMs / 2);
    }
    void pagesPlacingAtOnceShareTheAim()
    {
        QFETCH(int, pages);
        QFETCH(int, windows_next);
        QFETCH(qint64, rest_ms);
        Bench bench;
        PlacementPacer first(bench.clock(), bench.loop), second(bench.clock(), bench.loop);
        first.pass_wait();
        first.pass_begins(100);
        if (pages == 2) {
            second.pass_wait();
            second.pass_begins(100);
        }
        QCOMPARE(first.step_aim_ms(), PlacementPacer::kAnswerAimMs / pages);
        const Step a = first.step(bench.page(), true);
        QCOMPARE(int(a.kind), int(Step::Place));
        QCOMPARE(a.windows, PlacementPacer::kFirstStepWindows);
        first.placed(a.windows);
        bench.ms += 30;
        const Step rest = first.step(bench.page(), true);
        QCOMPARE(int(rest.kind), int(Step::Wait));
        QCOMPARE(rest.wait_ms, rest_ms);
        QCOMPARE(first.step_windows(), windows_next);
        second.pass_stopped();
        QCOMPARE(first.step_aim_ms(), PlacementPacer::kAnswerAimMs);
    }

    // While the page's origin is unknown the passes back off, doubling to
    // a cap, said once; known again, the next pass waits only its gap.
    void anUnknownOriginBacksOffToACap()
    {
        Bench bench;
        PlacementPacer pacer(bench.clock(), bench.loop);
        QVERIFY(pacer.origin_unknown());
        QCOMPARE(pacer.pass_wait(), qint64(PlacementPacer::kPlacementGapMs));
        for (int i = 0; i < 10; ++i)
            QVERIFY(!pacer.origin_unknown());
        QCOMPARE(pacer.pass_wait(), qint64(PlacementPacer::kRetryCapMs));
        pacer.origin_known();
        QCOMPARE(pacer.pass_wait(), qint64(0));
    }
};

OSTREL_TEST(TestPlacementPacer)
#include "tst_placement_pacer.moc"
