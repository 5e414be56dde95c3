#include "ptz/PtzJobWorker.h"

#include "ptz/Hanwhaptz.h"
#include "ptz/NativePTZInterface.h"
#include "ptz/PtzMotion.h"

#include "app/BuiltinCertificateAuthority.h"

#include "support/LogCapture.h"
#include "support/TestCertificates.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

using namespace ostrel::test;

namespace {

// A worker in a thread of its own, fed through queued calls as a driver does.
struct WorkerRig
{
    QThread thread;
    // Gone once its thread ended (a departing worker's thread ends by itself).
    QPointer<PtzJobWorker> worker = new PtzJobWorker;
    QList<QPair<QString, QString>> finished; // command, body
    QList<QPair<QString, QString>> errors;   // command, error
    QStringList dropped;
    // Reports are handed over through this object: those still queued when
    // the rig goes are dropped with it, not delivered to a rig that is gone.
    QObject context;

    explicit WorkerRig(bool verbose = false, PtzJobWorker::QueuePolicy policy = PtzJobWorker::LatestWins)
    {
        qRegisterMetaType<PtzHeaders>("PtzHeaders");
        worker->set_verbose(verbose);
        worker->set_policy(policy);
        worker->moveToThread(&thread);
        QObject::connect(worker.data(), &PtzJobWorker::jobFinished, worker.data(),
                         [this](QString c, QString b) { QMetaObject::invokeMethod(&context, [this, c, b] { finished.append({c, b}); }); },
                         Qt::DirectConnection);
        QObject::connect(worker.data(), &PtzJobWorker::jobError, worker.data(),
                         [this](QString c, QString e) { QMetaObject::invokeMethod(&context, [this, c, e] { errors.append({c, e}); }); },
                         Qt::DirectConnection);
        QObject::connect(worker.data(), &PtzJobWorker::jobDropped, worker.data(),
                         [this](QString c) { QMetaObject::invokeMethod(&context, [this, c] { dropped.append(c); }); },
                         Qt::DirectConnection);
        QObject::connect(&thread, &QThread::finished, worker.data(), &QObject::deleteLater);
        thread.start();
    }
    ~WorkerRig()
    {
        if (worker && !thread.isFinished())
            worker->abortNow();
        thread.quit();
        thread.wait(15000);
    }
    void enqueue(int kind, const QString &url, const QString &command, const QByteArray &data = {},
                 const QString &user = {}, const QString &password = {}, const QString &contentType = {},
                 const PtzHeaders &headers = {}, bool stop = false, int stopAxes = 0, int moveAxes = 0)
    {
        worker->enqueueJob(kind, url, data, user, password, command, contentType, headers, stop, stopAxes, moveAxes);
    }
    void enqueue_stop(const QString &url, const QString &command) { enqueue(0, url, command, {}, {}, {}, {}, {}, true); }
    QStringList ran() const
    {
        QStringList out;
        for (const auto &f : finished)
            out << f.first;
        return out;
    }
    int reports() const { return int(finished.size() + errors.size()); }
};

// `path` answers "moving" after `delay_ms`, every other path "done" at once:
// a move the camera takes its time over, and the commands behind it.
void answer_slowly(TestHttpServer &server, const QString &path, int delay_ms)
{
    HttpReply slow = HttpReply::ok("moving");
    slow.delayMs = delay_ms;
    server.on("GET", path, slow);
    server.setDefaultReply(HttpReply::ok("done"));
}

// The slow job A, and a move M given while it runs, whose driver goes on
// A's answer (as the caller's handlers say) and sends the stop S: A and S
// run, M is dropped unsent, and the worker's thread ends.
void a_runs_then_the_move_is_dropped_and_the_stop_goes(WorkerRig &rig, TestHttpServer &server)
{
    rig.enqueue(0, server.urlString("/a"), "A");
    QVERIFY(server.waitForRequests("/a", 1));
    rig.enqueue(0, server.urlString("/m"), "M");
    QVERIFY(waitUntil([&] { return rig.thread.isFinished(); }, 8000));
    waitUntil([&] { return rig.reports() >= 2 && !rig.dropped.isEmpty(); }, 2000);
    spin(100);
    QCOMPARE(rig.ran(), (QStringList{"A", "S"}));
    QCOMPARE(rig.dropped, QStringList{"M"});
    QCOMPARE(server.requestCount("/m"), 0);
    QCOMPARE(server.requestCount("/stop"), 1);
}

} // namespace

class TestPtzJobWorker : public QObject
{
    Q_OBJECT
private slots:
    void latest_wins_runs_the_first_and_the_newest_job()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        HttpReply slow = HttpReply::ok("A-done");
        slow.delayMs = 1000;
        server.on("GET", "/a", slow);
        server.on("GET", "/b", HttpReply::ok("B-done"));
        server.on("GET", "/c", HttpReply::ok("C-done"));
        WorkerRig rig;
        rig.enqueue(0, server.urlString("/a"), "A");
        QVERIFY(server.waitForRequests("/a", 1));
        rig.enqueue(0, server.urlString("/b"), "B");
        rig.enqueue(0, server.urlString("/c"), "C");
        QVERIFY(waitUntil([&] { return rig.reports() >= 2; }, 8000));
        spin(200);
        QCOMPARE(rig.finished.size(), 2);
        QCOMPARE(rig.finished.at(0), qMakePair(QString("A"), QString("A-done")));
        QCOMPARE(rig.finished.at(1), qMakePair(QString("C"), QString("C-done")));
        QCOMPARE(server.requestCount("/b"), 0);
    }

    // Commands sent on hearing an answer (a driver's next step, asking first
    // what it needs) find the worker free: the first runs, the second waits
    // behind it, neither replaces the other.
    void commands_sent_on_an_answer_all_run()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.setDefaultReply(HttpReply::ok("done"));
        WorkerRig rig;
        const QString options = server.urlString("/options");
        const QString step = server.urlString("/step");
        // Sent from the very emission of the answer, as early as any receiver
        // of it can send.
        QObject::connect(rig.worker.data(), &PtzJobWorker::jobFinished, rig.worker.data(),
                         [&rig, options, step](QString command) {
                             if (command != "Focus:Step:FAR")
                                 return;
                             rig.enqueue(0, options, "Focus:GetMoveOptions");
                             rig.enqueue(0, step, "Focus:Step:NEAR");
                         },
                         Qt::DirectConnection);
        rig.enqueue(0, server.urlString("/first"), "Focus:Step:FAR");
        QVERIFY(waitUntil([&] { return rig.reports() >= 3; }, 8000));
        spin(200);
        QCOMPARE(rig.ran(), (QStringList{"Focus:Step:FAR", "Focus:GetMoveOptions", "Focus:Step:NEAR"}));
        QVERIFY(rig.dropped.isEmpty());
    }

    // A waiting stop is never replaced: the camera would go on moving. Later
    // requests still replace one another behind it.
    void latest_wins_never_replaces_a_waiting_stop()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        answer_slowly(server, "/move", 1000);
        WorkerRig rig;
        rig.enqueue(0, server.urlString("/move"), "PTZ:PanTilt_ContinuousMove");
        QVERIFY(server.waitForRequests("/move", 1));
        rig.enqueue_stop(server.urlString("/stop"), "PTZ:STOP_PanTilt_ContinuousMove");
        rig.enqueue_stop(server.urlString("/focus-stop"), "Focus:Stop");
        rig.enqueue(0, server.urlString("/step1"), "Focus:Step:NEAR");
        rig.enqueue(0, server.urlString("/step2"), "Focus:Step:FAR");
        QVERIFY(waitUntil([&] { return rig.reports() >= 4; }, 8000));
        spin(200);
        QStringList ran;
        for (const auto &f : rig.finished)
            ran << f.first;
        QCOMPARE(ran, (QStringList{"PTZ:PanTilt_ContinuousMove", "PTZ:STOP_PanTilt_ContinuousMove", "Focus:Stop",
                                   "Focus:Step:FAR"}));
        QCOMPARE(server.requestCount("/step1"), 0);
        QCOMPARE(rig.dropped, QStringList{"Focus:Step:NEAR"});
    }

    // What makes a stop is the driver's word for it, not its label: a
    // zero-speed move the driver calls a stop waits behind the move in flight
    // and is never replaced; a stop already waiting is not queued twice; and
    // only a few distinct stops wait, the oldest giving way.
    void a_stop_is_what_the_driver_says_data()
    {
        QTest::addColumn<QStringList>("jobs"); // path|command|stop, given while /move is in flight
        QTest::addColumn<QStringList>("ran");
        QTest::addColumn<QStringList>("dropped");
        QTest::newRow("zero-speed move called a stop")
            << QStringList{"/zero|PTZ:PanTilt_ContinuousMove|1", "/next|PTZ:PanTilt_ContinuousMove|0"}
            << QStringList{"move", "PTZ:PanTilt_ContinuousMove", "PTZ:PanTilt_ContinuousMove"} << QStringList();
        QTest::newRow("a stop label alone is replaced")
            << QStringList{"/stop|PTZ:STOP_PanTilt_ContinuousMove|0", "/next|PTZ:Joystick_ContinuousMove|0"}
            << QStringList{"move", "PTZ:Joystick_ContinuousMove"} << QStringList{"PTZ:STOP_PanTilt_ContinuousMove"};
        QTest::newRow("the same stop twice goes once")
            << QStringList{"/stop|S1|1", "/next|M|0", "/stop|S2|1"} << QStringList{"move", "S1"}
            << QStringList{"M", "S2"};
        QTest::newRow("a few distinct stops wait")
            << QStringList{"/s1|S1|1", "/s2|S2|1", "/s3|S3|1", "/s4|S4|1", "/s5|S5|1", "/s6|S6|1"}
            << QStringList{"move", "S3", "S4", "S5", "S6"} << QStringList{"S1", "S2"};
        QTest::newRow("each axis's stop waits, repeated pan stops give way")
            << QStringList{"/z|Z|1|2|0", "/f|F|1|4|0", "/p1|P1|1|1|0", "/p2|P2|1|1|0", "/p3|P3|1|1|0", "/p4|P4|1|1|0"}
            << QStringList{"move", "Z", "F", "P3", "P4"} << QStringList{"P1", "P2"};
        QTest::newRow("a stop gives way to a later one at its address first")
            << QStringList{"/x|X|1|1|0", "/a|A1|1|1|0|1", "/y|Y|1|1|0", "/a|A2|1|1|0|2", "/z|Z|1|1|0"}
            << QStringList{"move", "X", "Y", "A2", "Z"} << QStringList{"A1"};
        QTest::newRow("a move's zero zoom is kept under a pan alone")
            << QStringList{"/joy|J|0|2|1", "/pan|P|0|0|1"} << QStringList{"move", "J", "P"} << QStringList();
        QTest::newRow("a move's zero zoom is kept under a focus stop")
            << QStringList{"/joy|J|0|2|1", "/fstop|FS|1|4|0"} << QStringList{"move", "J", "FS"} << QStringList();
        QTest::newRow("a move's zero zoom gives way to a full stop")
            << QStringList{"/joy|J|0|2|1", "/stop|S|1|3|0"} << QStringList{"move", "S"} << QStringList{"J"};
        QTest::newRow("a move's zero zoom gives way to the same move")
            << QStringList{"/joy1|J1|0|2|1", "/joy2|J2|0|2|1"} << QStringList{"move", "J2"} << QStringList{"J1"};
    }
    void a_stop_is_what_the_driver_says()
    {
        QFETCH(QStringList, jobs);
        QFETCH(QStringList, ran);
        QFETCH(QStringList, dropped);
        TestHttpServer server;
        QVERIFY(server.listen());
        answer_slowly(server, "/move", 800);
        WorkerRig rig;
        rig.enqueue(0, server.urlString("/move"), "move");
        QVERIFY(server.waitForRequests("/move", 1));
        for (const QString &job : jobs) {
            const QStringList f = job.split('|');
            const int stopAxes = f.size() > 3 ? f.at(3).toInt() : 0, moveAxes = f.size() > 4 ? f.at(4).toInt() : 0;
            rig.enqueue(0, server.urlString(f.at(0)), f.at(1), f.value(5).toUtf8(), {}, {}, {}, {}, f.at(2) == "1", stopAxes,
                        moveAxes);
        }
        QVERIFY(waitUntil([&] { return rig.reports() >= ran.size(); }, 10000));
        // Nothing else runs: the worker is idle once the last report came.
        QVERIFY(waitUntil([&] { return server.requests().size() == ran.size(); }, 2000));
        QCOMPARE(rig.ran(), ran);
        QVERIFY(waitUntil([&] { return rig.dropped.size() >= dropped.size(); }, 2000));
        QCOMPARE(rig.dropped, dropped);
        QCOMPARE(int(server.requests().size()), int(ran.size()));
    }

    // The driver went: the move in flight ends, the waiting move never goes,
    // the waiting stop does, and the thread ends on its own.
    void a_departing_worker_sends_its_stops_and_quits_data()
    {
        QTest::addColumn<bool>("silentMove");
        QTest::newRow("busy camera") << false;
        QTest::newRow("move never answered") << true;
    }
    void a_departing_worker_sends_its_stops_and_quits()
    {
        QFETCH(bool, silentMove);
        TestHttpServer server;
        QVERIFY(server.listen());
        HttpReply slow = HttpReply::ok("moving");
        slow.delayMs = 800;
        server.on("GET", "/move", silentMove ? HttpReply::stalled() : slow);
        server.setDefaultReply(HttpReply::ok("done"));
        WorkerRig rig;
        rig.enqueue(0, server.urlString("/move"), "move");
        QVERIFY(server.waitForRequests("/move", 1));
        rig.enqueue(0, server.urlString("/later"), "later");
        rig.enqueue_stop(server.urlString("/stop"), "stop");
        QElapsedTimer t;
        t.start();
        rig.worker->finishStopsThenQuit();
        QVERIFY(rig.worker->is_finishing());
        // A move given now is refused; a stop is still taken.
        rig.enqueue(0, server.urlString("/after"), "after");
        QVERIFY(server.waitForRequests("/stop", 1, 6000));
        const qint64 stop_at = t.elapsed();
        QVERIFY(waitUntil([&] { return rig.thread.isFinished(); }, 6000));
        // The move's report (a failure when it was cut) and the stop's.
        QVERIFY(waitUntil([&] { return rig.reports() == 2; }, 2000));
        QVERIFY2(stop_at <= PtzJobWorker::kTeardownStopMs + 1200, qPrintable(QString::number(stop_at)));
        QCOMPARE(server.requestCount("/later"), 0);
        QCOMPARE(server.requestCount("/after"), 0);
        QVERIFY(rig.dropped.contains("later"));
        QVERIFY(rig.dropped.contains("after"));
        // A move answered in time is waited for: the stop never overtakes it.
        if (!silentMove)
            QCOMPARE(rig.ran(), (QStringList{"move", "stop"}));
        else
            QCOMPARE(rig.errors.first(), qMakePair(QString("move"), QString("Request cancelled")));
    }

    // The driver goes just as a job ends: before its answer is told, or from
    // the very emission of it (the earliest any receiver can act). Whichever
    // comes first, a move taken to run next never goes, a stop given on
    // hearing the answer still goes, and the thread ends on its own.
    void going_as_a_job_ends_data()
    {
        QTest::addColumn<bool>("queueAll");
        QTest::addColumn<bool>("goOnAnswer"); // else gone while the first job runs
        QTest::addColumn<QStringList>("waiting"); // path|command|stop given while it runs
        QTest::addColumn<QString>("onAnswer");    // path|command|stop given on hearing it
        QTest::addColumn<QStringList>("ran");
        QTest::addColumn<QStringList>("dropped");
        QTest::newRow("move waiting, gone on the answer")
            << false << true << QStringList{"/m|M|0"} << "" << QStringList{"A"} << QStringList{"M"};
        QTest::newRow("stop waiting, gone on the answer")
            << false << true << QStringList{"/s|S|1"} << "" << QStringList{"A", "S"} << QStringList();
        QTest::newRow("stop on the answer, gone before")
            << false << false << QStringList() << "/s|S|1" << QStringList{"A", "S"} << QStringList();
        QTest::newRow("move on the answer, gone before")
            << false << false << QStringList() << "/m|M|0" << QStringList{"A"} << QStringList{"M"};
        QTest::newRow("stop waiting and one on the answer, gone before")
            << false << false << QStringList{"/s|S|1"} << "/t|T|1" << QStringList{"A", "S", "T"} << QStringList();
        QTest::newRow("all queued: move then stop waiting, gone on the answer")
            << true << true << QStringList{"/m|M|0", "/s|S|1"} << "" << QStringList{"A", "S"} << QStringList{"M"};
    }
    void going_as_a_job_ends()
    {
        QFETCH(bool, queueAll);
        QFETCH(bool, goOnAnswer);
        QFETCH(QStringList, waiting);
        QFETCH(QString, onAnswer);
        QFETCH(QStringList, ran);
        QFETCH(QStringList, dropped);
        TestHttpServer server;
        QVERIFY(server.listen());
        answer_slowly(server, "/a", 600);
        WorkerRig rig(false, queueAll ? PtzJobWorker::QueueAll : PtzJobWorker::LatestWins);
        const auto give = [&rig, &server](const QString &job) {
            if (job.isEmpty())
                return;
            const QStringList f = job.split('|');
            const int stopAxes = f.size() > 3 ? f.at(3).toInt() : 0, moveAxes = f.size() > 4 ? f.at(4).toInt() : 0;
            rig.enqueue(0, server.urlString(f.at(0)), f.at(1), f.value(5).toUtf8(), {}, {}, {}, {}, f.at(2) == "1", stopAxes,
                        moveAxes);
        };
        QObject::connect(rig.worker.data(), &PtzJobWorker::jobFinished, rig.worker.data(),
                         [&rig, &give, goOnAnswer, onAnswer](QString command) {
                             if (command != "A")
                                 return;
                             if (goOnAnswer)
                                 rig.worker->finishStopsThenQuit();
                             give(onAnswer);
                         },
                         Qt::DirectConnection);
        rig.enqueue(0, server.urlString("/a"), "A");
        QVERIFY(server.waitForRequests("/a", 1));
        for (const QString &job : std::as_const(waiting))
            give(job);
        if (!goOnAnswer)
            rig.worker->finishStopsThenQuit();
        QVERIFY(waitUntil([&] { return rig.thread.isFinished(); }, 8000));
        // What is awaited may never come: the comparisons below tell what did.
        waitUntil([&] { return rig.reports() >= ran.size() && rig.dropped.size() >= dropped.size(); }, 2000);
        spin(100);
        QCOMPARE(rig.ran(), ran);
        QCOMPARE(rig.errors.size(), 0);
        QCOMPARE(rig.dropped, dropped);
        QCOMPARE(int(server.requests().size()), int(ran.size()));
    }

    // A move is taken to run next as the one before it is answered; on that
    // answer its driver cancels or aborts it, goes, and sends a stop. The
    // move never goes, and what was asked of it is its own: the stop behind
    // it is neither cancelled nor aborted.
    void what_a_dropped_move_was_asked_spares_the_stop_data()
    {
        QTest::addColumn<bool>("queueAll");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<bool>("abort");
        QTest::newRow("cancelled") << false << true << false;
        QTest::newRow("aborted") << false << false << true;
        QTest::newRow("cancelled and aborted") << false << true << true;
        QTest::newRow("all queued, cancelled") << true << true << false;
    }
    void what_a_dropped_move_was_asked_spares_the_stop()
    {
        QFETCH(bool, queueAll);
        QFETCH(bool, cancel);
        QFETCH(bool, abort);
        TestHttpServer server;
        QVERIFY(server.listen());
        answer_slowly(server, "/a", 600);
        WorkerRig rig(false, queueAll ? PtzJobWorker::QueueAll : PtzJobWorker::LatestWins);
        const QString stop = server.urlString("/stop");
        // From the very emission of the answer: the move is taken, not started.
        QObject::connect(rig.worker.data(), &PtzJobWorker::jobFinished, rig.worker.data(),
                         [&rig, stop, cancel, abort](QString command) {
                             if (command != "A")
                                 return;
                             if (cancel)
                                 rig.worker->requestCancel();
                             if (abort)
                                 rig.worker->abortNow();
                             rig.worker->finishStopsThenQuit();
                             rig.enqueue_stop(stop, "S");
                         },
                         Qt::DirectConnection);
        a_runs_then_the_move_is_dropped_and_the_stop_goes(rig, server);
        QCOMPARE(rig.errors, (QList<QPair<QString, QString>>()));
    }

    // The move taken to run next is dropped as its driver goes, with nothing
    // behind it; on hearing of the drop the driver says it goes once more and
    // sends a stop. The stop goes before the thread ends.
    void a_stop_sent_on_hearing_of_a_drop_goes()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        answer_slowly(server, "/a", 600);
        WorkerRig rig;
        const QString stop = server.urlString("/stop");
        QObject::connect(rig.worker.data(), &PtzJobWorker::jobFinished, rig.worker.data(),
                         [&rig](QString command) {
                             if (command == "A")
                                 rig.worker->finishStopsThenQuit();
                         },
                         Qt::DirectConnection);
        QObject::connect(rig.worker.data(), &PtzJobWorker::jobDropped, rig.worker.data(),
                         [&rig, stop](QString command) {
                             if (command != "M")
                                 return;
                             rig.worker->finishStopsThenQuit();
                             rig.enqueue_stop(stop, "S");
                         },
                         Qt::DirectConnection);
        a_runs_then_the_move_is_dropped_and_the_stop_goes(rig, server);
    }

    // A stop given just after an idle worker was told its driver went still
    // goes; the thread ends once it has.
    void a_stop_given_to_an_idle_departing_worker_goes()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.setDefaultReply(HttpReply::ok("done"));
        WorkerRig rig;
        // "Just after": both calls are made before the worker's thread turns
        // once more, as a driver makes them from one slot. Without the hold a
        // loaded machine may let the thread take its quit between the two.
        QSemaphore held, release;
        QMetaObject::invokeMethod(rig.worker.data(), [&] { held.release(); release.acquire(); }, Qt::QueuedConnection);
        QVERIFY(held.tryAcquire(1, 4000));
        rig.worker->finishStopsThenQuit();
        rig.enqueue_stop(server.urlString("/stop"), "stop");
        release.release();
        QVERIFY(waitUntil([&] { return rig.thread.isFinished(); }, 4000));
        waitUntil([&] { return rig.reports() == 1; }, 2000);
        QCOMPARE(rig.ran(), QStringList{"stop"});
        QCOMPARE(server.requestCount("/stop"), 1);
    }

    // Idle when the driver goes: nothing to send, the thread ends at once.
    void an_idle_departing_worker_quits_at_once()
    {
        WorkerRig rig;
        rig.worker->finishStopsThenQuit();
        QVERIFY(waitUntil([&] { return rig.thread.isFinished(); }, 2000));
        QCOMPARE(rig.reports(), 0);
    }

    // https goes through the program's one trust set-up (the tests' authority
    // included) and nothing but http and https is spoken.
    void trust_and_protocols_are_the_programs_own()
    {
        auto &certs = TestCertificates::instance();
        const TestCert &cert = certs.server();
        QVERIFY(!cert.isNull());
        TestHttpServer server;
        QVERIFY(server.listenTls(cert.chainPath, cert.keyPath));
        server.setDefaultReply(HttpReply::ok("trusted"));
        WorkerRig rig;
        rig.enqueue(0, server.urlString("/x"), "untrusted");
        QVERIFY(waitUntil([&] { return rig.reports() == 1; }, 8000));
        QCOMPARE(rig.errors.size(), 1);

        BuiltinCertificateAuthority::replace({certs.ca().certificate});
        rig.enqueue(0, server.urlString("/x"), "trusted");
        const bool done = waitUntil([&] { return rig.reports() == 2; }, 8000);
        BuiltinCertificateAuthority::restore();
        QVERIFY(done);
        QCOMPARE(rig.finished, (QList<QPair<QString, QString>>{{"trusted", "trusted"}}));

        rig.enqueue(0, "file:///etc/hostname", "file");
        QVERIFY(waitUntil([&] { return rig.reports() == 3; }, 8000));
        QCOMPARE(rig.errors.size(), 2);
        QCOMPARE(rig.errors.last().first, QString("file"));

        // The scheme's letter case changes nothing: the trust set-up is the same.
        BuiltinCertificateAuthority::replace({certs.ca().certificate});
        QString upper = server.urlString("/x");
        upper.replace(0, 5, "HTTPS");
        rig.enqueue(0, upper, "upper case");
        const bool upper_done = waitUntil([&] { return rig.reports() == 4; }, 8000);
        BuiltinCertificateAuthority::restore();
        QVERIFY(upper_done);
        QCOMPARE(rig.finished.last(), qMakePair(QString("upper case"), QString("trusted")));
    }

    void queue_all_runs_every_job_in_order()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        HttpReply slow = HttpReply::ok("A");
        slow.delayMs = 1000;
        server.on("GET", "/a", slow);
        server.on("GET", "/b", HttpReply::ok("B"));
        server.on("GET", "/c", HttpReply::ok("C"));
        LogCapture logs;
        WorkerRig rig(true, PtzJobWorker::QueueAll);
        rig.enqueue(0, server.urlString("/a"), "A");
        QVERIFY(server.waitForRequests("/a", 1));
        rig.enqueue(0, server.urlString("/b"), "B");
        rig.enqueue(0, server.urlString("/c"), "C");
        QVERIFY(waitUntil([&] { return rig.reports() >= 3; }, 8000));
        QCOMPARE(rig.finished.size(), 3);
        QCOMPARE(rig.finished.at(1).first, QString("B"));
        QCOMPARE(rig.finished.at(2).first, QString("C"));
        QVERIFY(logs.contains("enqueueJob: busy → queued, size=1"));
        QVERIFY(logs.contains("enqueueJob: busy → queued, size=2"));
        QVERIFY(logs.contains("processActive: dequeue next, remaining=1"));
        QVERIFY(logs.contains("processActive: dequeue next, remaining=0"));
    }

    void content_type_and_extra_headers_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("post default") << 2 << QString() << QByteArray("application/json");
        QTest::newRow("put default") << 1 << QString() << QByteArray("application/xml");
        QTest::newRow("post given") << 2 << QString("application/soap+xml; charset=utf-8") << QByteArray("application/soap+xml; charset=utf-8");
        QTest::newRow("get none") << 0 << QString() << QByteArray();
    }
    void content_type_and_extra_headers()
    {
        QFETCH(int, kind);
        QFETCH(QString, contentType);
        QFETCH(QByteArray, expected);
        TestHttpServer server;
        QVERIFY(server.listen());
        server.onPrefix("", "/", HttpReply::ok("ok"));
        WorkerRig rig;
        rig.enqueue(kind, server.urlString("/x"), "cmd", "{\"a\":1}", {}, {}, contentType,
                    PtzHeaders{{"Accept", "application/json"}});
        QVERIFY(waitUntil([&] { return rig.reports() == 1; }, 8000));
        const HttpRequest r = server.lastRequest();
        QCOMPARE(r.method, QByteArray(kind == 0 ? "GET" : kind == 1 ? "PUT" : "POST"));
        QCOMPARE(r.header("content-type"), expected);
        if (kind != 0) {
            QCOMPARE(r.body, QByteArray("{\"a\":1}"));
            QCOMPARE(r.header("accept"), QByteArray("application/json"));
            // The extra header follows the content type.
            int ct = -1, accept = -1;
            for (int i = 0; i < r.headers.size(); ++i) {
                if (r.headers.at(i).first.compare("content-type", Qt::CaseInsensitive) == 0)
                    ct = i;
                if (r.headers.at(i).first.compare("accept", Qt::CaseInsensitive) == 0)
                    accept = i;
            }
            QVERIFY(ct >= 0 && accept > ct);
        } else {
            QVERIFY(r.header("accept") != "application/json");
        }
    }

    void authentication_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("expectOk");
        QTest::newRow("digest") << "digest" << "admin" << true;
        QTest::newRow("basic only") << "basic" << "admin" << true;
        QTest::newRow("no user, no credentials") << "digest" << "" << false;
    }
    void authentication()
    {
        QFETCH(QString, scheme);
        QFETCH(QString, user);
        QFETCH(bool, expectOk);
        TestHttpServer server;
        QVERIFY(server.listen());
        const HttpReply ok = HttpReply::ok("authorised");
        server.onHandler("POST", "/ptz",
                         scheme == "digest" ? HttpAuth::requireDigest("cam", "admin", "pw", ok)
                                            : HttpAuth::requireBasic("cam", "admin", "pw", ok));
        WorkerRig rig;
        rig.enqueue(2, server.urlString("/ptz"), "cmd", "body", user, "pw");
        QVERIFY(waitUntil([&] { return rig.reports() == 1; }, 8000));
        QCOMPARE(rig.finished.size(), 1); // any HTTP status is a finished transfer
        QCOMPARE(rig.finished.first().second == "authorised", expectOk);
        for (const HttpRequest &r : server.requests()) {
            const QByteArray auth = r.header("authorization");
            if (user.isEmpty())
                QVERIFY(auth.isEmpty());
            // Over plain http a camera that offers Digest never sees Basic.
            if (scheme == "digest")
                QVERIFY(!auth.startsWith("Basic"));
        }
    }

    void basic_is_not_sent_when_digest_is_offered_too()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.onHandler("GET", "/ptz", [](const HttpRequest &r) {
            if (HttpAuth::checkDigest(r, "admin", "pw"))
                return HttpReply::ok("digest");
            if (HttpAuth::checkBasic(r, "admin", "pw"))
                return HttpReply::ok("basic");
            HttpReply challenge = HttpAuth::digestChallenge("cam", "n0nce");
            challenge.headers.prepend({"WWW-Authenticate", "Basic realm=\"cam\""});
            return challenge;
        });
        WorkerRig rig;
        rig.enqueue(0, server.urlString("/ptz"), "cmd", {}, "admin", "pw");
        QVERIFY(waitUntil([&] { return rig.reports() == 1; }, 8000));
        QCOMPARE(rig.finished.first().second, QString("digest"));
    }

    void error_pages_and_empty_bodies_are_finished_transfers()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("GET", "/401", HttpReply::html("<html>401 Unauthorized</html>", 401));
        server.on("GET", "/empty", HttpReply::ok(QByteArray()));
        WorkerRig rig;
        rig.enqueue(0, server.urlString("/401"), "a");
        QVERIFY(waitUntil([&] { return rig.reports() == 1; }, 8000));
        rig.enqueue(0, server.urlString("/empty"), "b");
        QVERIFY(waitUntil([&] { return rig.reports() == 2; }, 8000));
        QCOMPARE(rig.finished.at(0).second, QString("<html>401 Unauthorized</html>"));
        QCOMPARE(rig.finished.at(1), qMakePair(QString("b"), QString()));
    }

    void cancel_while_idle_fails_only_the_next_job()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.onPrefix("GET", "/", HttpReply::ok("ok"));
        WorkerRig rig;
        QMetaObject::invokeMethod(rig.worker, "requestCancel", Qt::QueuedConnection);
        rig.enqueue(0, server.urlString("/1"), "first");
        QVERIFY(waitUntil([&] { return rig.reports() == 1; }, 8000));
        rig.enqueue(0, server.urlString("/2"), "second");
        QVERIFY(waitUntil([&] { return rig.reports() == 2; }, 8000));
        QCOMPARE(rig.errors.size(), 1);
        QCOMPARE(rig.errors.first(), qMakePair(QString("first"), QString("Request cancelled")));
        QCOMPARE(rig.finished.first().first, QString("second"));
    }

    void cancel_reaches_a_running_transfer()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("GET", "/hang", HttpReply::stalled());
        WorkerRig rig;
        rig.enqueue(0, server.urlString("/hang"), "hang");
        QVERIFY(server.waitForRequests(1));
        QElapsedTimer t;
        t.start();
        // Straight from this thread: the worker thread is blocked in the transfer.
        rig.worker->requestCancel();
        QVERIFY(waitUntil([&] { return rig.reports() == 1; }, 8000));
        QVERIFY2(t.elapsed() < 4000, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(rig.errors.first().second, QString("Request cancelled"));
    }

    // An abort cuts what runs and drops what waits, nothing more: a job given
    // afterwards, or after an abort of an idle worker, runs.
    void abort_ends_only_what_runs_and_waits()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("GET", "/hang", HttpReply::stalled());
        server.setDefaultReply(HttpReply::ok("done"));
        WorkerRig rig;
        rig.enqueue(0, server.urlString("/hang"), "hang");
        QVERIFY(server.waitForRequests("/hang", 1));
        rig.enqueue(0, server.urlString("/waiting"), "waiting");
        rig.worker->abortNow();
        QVERIFY(waitUntil([&] { return rig.reports() == 1; }, 4000));
        QCOMPARE(rig.errors.first(), qMakePair(QString("hang"), QString("Request cancelled")));
        rig.enqueue(0, server.urlString("/after"), "after");
        QVERIFY(waitUntil([&] { return rig.reports() == 2; }, 4000));
        rig.worker->abortNow();
        rig.enqueue(0, server.urlString("/after-idle"), "after idle");
        QVERIFY(waitUntil([&] { return rig.reports() == 3; }, 4000));
        QCOMPARE(rig.ran(), (QStringList{"after", "after idle"}));
        QCOMPARE(server.requestCount("/waiting"), 0);
    }

    void silent_camera_times_out()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("GET", "/hang", HttpReply::stalled());
        WorkerRig rig;
        rig.enqueue(0, server.urlString("/hang"), "hang");
        QVERIFY(waitUntil([&] { return rig.reports() == 1; }, 12000));
        QCOMPARE(rig.errors.size(), 1);
        QVERIFY(rig.errors.first().second.contains("Timeout", Qt::CaseInsensitive));
    }

    // A request's legs (the Digest challenge and its answer, the Basic retry
    // after a Basic-only challenge) go on the connection the request
    // opened: on a link where each connection costs a round trip, a second
    // one costs a stop at a quit its time. The next job opens its own.
    void the_legs_of_a_request_share_its_connection_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QString>("target");
        QTest::newRow("digest") << "digest" << false << "/ptz";
        QTest::newRow("basic only") << "basic" << false << "/ptz";
        // The challenge answered here, on a second handle: the connection is
        // the request's, not the handle's.
        QTest::newRow("digest, quoted target") << "digest" << false << "/ptz?cmd=\"Move\"";
        // Two legs on one TLS connection: one handshake, not two.
        QTest::newRow("digest over TLS") << "digest" << true << "/ptz";
        QTest::newRow("digest over TLS, quoted target") << "digest" << true << "/ptz?cmd=\"Move\"";
    }
    void the_legs_of_a_request_share_its_connection()
    {
        QFETCH(QString, scheme);
        QFETCH(bool, tls);
        QFETCH(QString, target);
        TestHttpServer server;
        auto &certs = TestCertificates::instance();
        if (tls) {
            QVERIFY(!certs.server().isNull());
            QVERIFY(server.listenTls(certs.server().chainPath, certs.server().keyPath));
            BuiltinCertificateAuthority::replace({certs.ca().certificate});
        } else {
            QVERIFY(server.listen());
        }
        const auto trusted = qScopeGuard([tls] {
            if (tls)
                BuiltinCertificateAuthority::restore();
        });
        const HttpReply ok = HttpReply::ok("authorised");
        server.onHandler("GET", "/ptz",
                         scheme == "digest" ? HttpAuth::requireDigest("cam", "admin", "pw", ok)
                                            : HttpAuth::requireBasic("cam", "admin", "pw", ok));
        WorkerRig rig;
        const QString url = server.urlString("/") + target.mid(1);
        rig.enqueue(0, url, "first", {}, "admin", "pw");
        QVERIFY(waitUntil([&] { return rig.reports() == 1; }, 8000));
        rig.enqueue(0, url, "second", {}, "admin", "pw");
        QVERIFY(waitUntil([&] { return rig.reports() == 2; }, 8000));
        QCOMPARE(rig.ran(), (QStringList{"first", "second"}));
        QCOMPARE(rig.finished.at(1).second, QString("authorised"));
        const QList<HttpRequest> heard = server.requests();
        QCOMPARE(heard.size(), 4);
        QCOMPARE(heard.at(1).connectionId, heard.at(0).connectionId);
        QCOMPARE(heard.at(3).connectionId, heard.at(2).connectionId);
        QVERIFY(heard.at(2).connectionId != heard.at(0).connectionId);
        QCOMPARE(server.connectionCount(), 2);
    }

    // An abort, a cancel, or the driver's going with a move in flight ends
    // the transfer waiting on a silent camera at once: its wait is woken,
    // not left to its next look a second later.
    void a_cut_takes_effect_at_once_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("abort") << "abort";
        QTest::newRow("cancel") << "cancel";
        QTest::newRow("driver goes mid-move") << "goes";
    }
    void a_cut_takes_effect_at_once()
    {
        QFETCH(QString, how);
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("GET", "/hang", HttpReply::stalled());
        server.on("GET", "/at-once", HttpReply::ok("done"));
        WorkerRig rig;
        // What this machine takes, as it is now, to hand a job to the worker
        // and hear its end: the bound below is the wake-up's, not its pace.
        qint64 at_rest = 0;
        for (int i = 0; i < 3; ++i) {
            QElapsedTimer once;
            once.start();
            rig.enqueue(0, server.urlString("/at-once"), "at once");
            QVERIFY(waitUntil([&] { return rig.reports() == i + 1; }, 4000));
            at_rest = qMax(at_rest, once.elapsed());
        }
        rig.enqueue(0, server.urlString("/hang"), "move", {}, {}, {}, {}, {}, false, 0, int(PtzAxis::PanTilt));
        QVERIFY(server.waitForRequests("/hang", 1));
        // Well inside the transfer's wait.
        spin(300);
        QElapsedTimer t;
        t.start();
        if (how == "abort")
            rig.worker->abortNow();
        else if (how == "cancel")
            rig.worker->requestCancel();
        else
            rig.worker->finishStopsThenQuit();
        QVERIFY(waitUntil([&] { return rig.reports() == 4; }, 4000));
        const qint64 took = t.elapsed();
        QCOMPARE(rig.errors.size(), 1);
        QCOMPARE(rig.errors.first(), qMakePair(QString("move"), QString("Request cancelled")));
        // A lost wake-up leaves the cut to the transfer's next look, up to a
        // second later. How soon is the plain build's to say, against what
        // the machine took at rest; a machine too busy to tell them apart
        // says nothing.
        const qint64 bound = 200 + 2 * at_rest;
        const QString seen = QStringLiteral("cut in %1 ms; a job at rest in %2 ms").arg(took).arg(at_rest);
        if (kSlowdown == 1 && bound < 600)
            QVERIFY2(took < bound, qPrintable(seen));
        else
            qInfo().noquote() << seen << "(not a bound here)";
    }

    // As its driver went, the worker tells each stop's outcome itself, by
    // the driver's own rules and naming the camera: a refusal in the
    // camera's words under a success status and a redirection are not
    // taken, a plain answer is, and a stop the quit's deadline cut may have
    // reached the camera: it may still be moving.
    void a_departing_workers_stops_are_judged_as_the_driver_judges_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<QString>("said");
        QTest::newRow("taken") << 200 << QByteArray("OK\r\n") << false << "stop taken by the camera (stop)";
        QTest::newRow("refused in the camera's words")
            << 200 << QByteArray("NG\r\nError Code: 600\r\n") << false
            << "stop not taken by the camera (stop) :: NG";
        QTest::newRow("redirection to a login page")
            << 302 << QByteArray("OK\r\n") << false
            << "stop not taken by the camera (stop) :: HTTP 302: redirection not followed: the camera may still be moving";
        QTest::newRow("cut by the quit") << 0 << QByteArray() << true
                                         << "stop unanswered (stop) :: Request cancelled: the camera may still be moving";
    }
    void a_departing_workers_stops_are_judged_as_the_driver_judges()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, silent);
        QFETCH(QString, said);
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("GET", "/stop", silent ? HttpReply::stalled() : HttpReply::withStatus(status, body));
        LogCapture logs;
        WorkerRig rig;
        const QString camera = "HANWHA " + server.hostPort();
        const NativePTZInterface::ReplyRules rules{&Hanwhaptz::check_reply, nullptr};
        rig.worker->set_camera(camera, [rules](const QString &command, int http_status, const QString &reply) {
            return NativePTZInterface::refusal_of(rules, command, http_status, reply);
        });
        const std::shared_ptr<PtzJobWorker::Bell> bell = rig.worker->bell();
        rig.enqueue_stop(server.urlString("/stop"), "stop");
        rig.worker->finishStopsThenQuit();
        if (silent) {
            QVERIFY(server.waitForRequests("/stop", 1));
            bell->quit();
        }
        QVERIFY(waitUntil([&] { return rig.thread.isFinished(); }, 8000));
        const QString line = "PTZ JOB WORKER :: " + camera + " :: " + said;
        QVERIFY2(logs.contains(line), qPrintable(logs.lines().filter("PTZ").join('\n')));
        QCOMPARE(logs.lines().filter("PTZ JOB WORKER :: ").size(), 1);
    }

    // The connections a job opened close with it: a day of moves, each
    // with its challenge, leaves no descriptor behind (the camera's ends
    // are this process's too).
    void a_jobs_connections_close_with_it()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.onHandler("GET", "/ptz", HttpAuth::requireDigest("cam", "admin", "pw", HttpReply::ok("authorised")));
        WorkerRig rig;
        const auto open_descriptors = [] {
            return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size();
        };
        rig.enqueue(0, server.urlString("/ptz"), "first", {}, "admin", "pw");
        QVERIFY(waitUntil([&] { return rig.reports() == 1; }, 8000));
        const int before = open_descriptors();
        constexpr int kJobs = 100;
        for (int i = 0; i < kJobs; ++i) {
            rig.enqueue(0, server.urlString("/ptz"), "move", {}, "admin", "pw");
            QVERIFY(waitUntil([&] { return rig.reports() == i + 2; }, 8000));
        }
        QCOMPARE(rig.errors.size(), 0);
        QCOMPARE(server.connectionCount(), kJobs + 1);
        // The server's ends close as it hears the client's.
        waitUntil([&] { return open_descriptors() <= before; }, 5000);
        QVERIFY2(open_descriptors() <= before + 2,
                 qPrintable(QStringLiteral("%1 descriptors before, %2 after").arg(before).arg(open_descriptors())));
    }

    void refused_connection_reports_libcurl_text()
    {
        WorkerRig rig;
        rig.enqueue(0, QString("http://127.0.0.1:%1/x").arg(TestHttpServer::unusedPort()), "c");
        QVERIFY(waitUntil([&] { return rig.reports() == 1; }, 8000));
        QCOMPARE(rig.errors.size(), 1);
        QVERIFY(!rig.errors.first().second.isEmpty());
    }
};

OSTREL_TEST(TestPtzJobWorker)
#include "tst_job_worker.moc"
