/*
 * Exercises the request handling of NativePTZInterface through two small drivers that send plain
 * GET requests to servers run inside the test. A test scripts the server's replies, hands the
 * driver one or more requests and then lets the event loop run, since results come back later as
 * signals. What happened is read from signal spies, from the requests the server recorded, from
 * captured log lines and from the count of workers still winding down. Spies and log capture have
 * to exist before the request is given, or early reports would be missed. The later tests delete
 * the driver while a request or a movement is outstanding, and check what is still sent and how
 * long the deletion takes.
 */
#include "ptz/NativePTZInterface.h"

#include "ptz/PtzJobWorker.h"

#include "support/LogCapture.h"
#include "support/SilentPeer.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

using namespace ostrel::test;

namespace {

// The least driver: every move is a GET of the type as path, named by the
// command the test sets.
class PlainDriver : public NativePTZInterface
{
public:
    PlainDriver(const QString &host, const QString &port, bool validate = false)
        : NativePTZInterface("http", host, port, "admin", "pw", "1", "1", "1", true, false)
        , validate(validate)
    {
        // Comes back as the last argument of status_message and inside the text about the
        // unsupported focus mode, so the tests compare against this exact word.
        driver_name = "PLAIN";
    }
    int do_PTZ(QString type, bool, int, int, int, float, float, float, int, int) override
    {
        // PtzMotion::none() marks the request as neither starting nor stopping an axis, so these
        // tests stay clear of the movement bookkeeping that AxesDriver is there to exercise.
        send_get_request(QString("http://%1:%2/%3").arg(ip, port, type), PtzMotion::none());
        return 1;
    }
    QString get_supported_commands() override { return "clic"; }
    // Without validation the driver hands in an empty set of rules, so a reply is judged by the
    // base class alone. With it, check_text also looks at the body, and an "NG" under HTTP 200
    // turns into status -2.
    ReplyRules reply_rules() const override { return validate ? ReplyRules{&check_text, nullptr} : ReplyRules{}; }
    void set_command(const QString &c) { current_command = c; }
    bool validate;
};

// A driver whose requests move or stop the axes the test asks; its own stop
// as it goes is GET /stop-all.
class AxesDriver : public PlainDriver
{
public:
    using PlainDriver::PlainDriver;
    // The call belongs in this destructor: once it has finished, the object is no longer an
    // AxesDriver, and a virtual call made from a base destructor could not reach the
    // send_teardown_stop below.
    ~AxesDriver() override { stop_before_going(); }
    bool may_move() const { return camera_may_move(); }
    void send(PtzMotion motion, const QString &path)
    {
        send_get_request(QString("http://%1:%2/%3").arg(ip, port, path), motion);
    }

protected:
    // The stop names the axes that may still be moving at the moment of the call. After a finished
    // pan move and an unanswered zoom stop, for instance, pan has to be among them.
    void send_teardown_stop() override
    {
        send_get_request(QString("http://%1:%2/stop-all").arg(ip, port), PtzMotion::stop(axes_that_may_move()));
    }
};

} // namespace

// Qt Test runs each private slot as a test, and a slot whose name ends in _data fills the table
// for the test of the same name. Every test builds its own driver, so routes, commands and queued
// requests do not carry over; the count of departing workers is static and does, which is why some
// tests wait for it to fall to zero.
class TestNativePtzInterface : public QObject
{
    Q_OBJECT
private slots:
    // A completed transfer is judged by its HTTP status and by what came in
    // place of the camera's answer: from 400 on, the camera refused the
    // command; a redirection is not followed, so the command never reached
    // it; a web page under a success status (a proxy's login form) is no
    // camera's answer.
    void a_completed_transfer_is_judged_by_its_status_data()
    {
        QTest::addColumn<int>("http");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("fault");
        QTest::newRow("ok") << 200 << QByteArray("OK") << "Move" << 1 << QString();
        // An empty body passes here because the driver gives no reply rules. The same emptiness is
        // a fault for checkResponse, as the response_check rows show.
        QTest::newRow("no content") << 204 << QByteArray() << "Move" << 1 << QString();
        QTest::newRow("a login page under 200") << 200 << QByteArray("<html>200 page</html>") << "Move" << -2
                                                << "HTTP 200: a web page, not the camera's answer";
        QTest::newRow("redirection") << 302 << QByteArray() << "Move" << -2 << "HTTP 302: redirection not followed";
        // From 400 on the status code decides before the body is looked at: the page is HTML as in
        // the 200 row above, yet the fault reads "HTTP 401" and does not mention a web page.
        QTest::newRow("refused credentials") << 401 << QByteArray("<html>401 page</html>") << "Move" << -2 << "HTTP 401";
        QTest::newRow("bad request") << 400 << QByteArray("<html>400 page</html>") << "Move" << -2 << "HTTP 400";
        QTest::newRow("server error") << 500 << QByteArray("<html>500 page</html>") << "Move" << -2 << "HTTP 500";
        // The transfer still ends with -2, but the command starts with "Probe", so no
        // status_message is expected; the empty fault text selects that branch in the test.
        QTest::newRow("refused probe, not reported") << 404 << QByteArray("<html>404 page</html>") << "Probe:Position"
                                                     << -2 << QString();
    }
    void a_completed_transfer_is_judged_by_its_status()
    {
        QFETCH(int, http);
        QFETCH(QByteArray, body);
        QFETCH(QString, command);
        QFETCH(int, status);
        QFETCH(QString, fault);
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("GET", "/move", http == 302 ? HttpReply::redirect("/login") : HttpReply::html(body, http));
        PlainDriver driver(server.address().toString(), QString::number(server.port()));
        QSignalSpy finished(&driver, &NativePTZInterface::send_request_finished);
        QSignalSpy finishedEx(&driver, &NativePTZInterface::send_request_finished_ex);
        QSignalSpy messages(&driver, &NativePTZInterface::status_message);
        driver.set_command(command);
        driver.do_PTZ("move", false, 0, 0, 1, 0, 0, 0, -1, -1);
        // The request must still be open here, because the result is delivered through the event
        // loop, which first runs in the wait below. QSignalSpy::wait counts emissions made after
        // it is called, so a signal sent from within do_PTZ would make it time out.
        QVERIFY(!driver.is_request_finished());
        QVERIFY(finished.wait(8000));
        QVERIFY(driver.is_request_finished());
        QCOMPARE(finished.first().first().toInt(), status);
        // Checked without a further wait, so the _ex signal and any status_message have to follow
        // send_request_finished before control returns to the event loop.
        QCOMPARE(finishedEx.first().at(0).toInt(), status);
        QCOMPARE(finishedEx.first().at(1).toString(), command);
        // The raw body is passed on even for a refused command: with 401 this argument holds the
        // HTML page, while the short fault text travels in status_message.
        QCOMPARE(finishedEx.first().at(2).toString(), QString::fromLatin1(body));
        if (fault.isEmpty()) {
            QCOMPARE(messages.size(), 0);
        } else {
            QCOMPARE(messages.size(), 1);
            QCOMPARE(messages.first().at(0).toInt(), -2);
            QCOMPARE(messages.first().at(1).toString(), command);
            QCOMPARE(messages.first().at(2).toString(), fault);
        }
    }

    void failed_transfers_report_by_probe_prefix_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("probe");
        QTest::newRow("probe") << "ProbeCapabilities" << true;
        // The prefix is matched without regard to case, and the first row shows that no colon has
        // to follow it.
        QTest::newRow("probe any case") << "pRoBe:GetNodes" << true;
        QTest::newRow("command") << "ContinuousMove" << false;
    }
    void failed_transfers_report_by_probe_prefix()
    {
        QFETCH(QString, command);
        QFETCH(bool, probe);
        LogCapture logs;
        // Nobody listens on this port, so the transfer fails before any HTTP status exists. That
        // gives -1, as opposed to the -2 of an answer that came but was refused.
        PlainDriver driver("127.0.0.1", QString::number(TestHttpServer::unusedPort()));
        QSignalSpy finished(&driver, &NativePTZInterface::send_request_finished);
        QSignalSpy finishedEx(&driver, &NativePTZInterface::send_request_finished_ex);
        QSignalSpy status(&driver, &NativePTZInterface::status_message);
        driver.set_command(command);
        driver.do_PTZ("x", false, 0, 0, 1, 0, 0, 0, -1, -1);
        QVERIFY(finished.wait(8000));
        // Leaves time for a late or repeated status_message, so that the counts of 0 and 1 below
        // mean something.
        spin(50);
        QCOMPARE(finished.first().first().toInt(), -1);
        QCOMPARE(finishedEx.first().at(0).toInt(), -1);
        QCOMPARE(finishedEx.first().at(1).toString(), command);
        if (probe) {
            QCOMPARE(status.size(), 0);
            QVERIFY(logs.contains("[INFO] Native PTZ interface :: probe failed :: "));
        } else {
            QCOMPARE(status.size(), 1);
            // The two signals differ on purpose of the check: the finished signals carry -1 for
            // the failed transfer, whereas status_message reports -2 with the same error text.
            QCOMPARE(status.first().at(0).toInt(), -2);
            QCOMPARE(status.first().at(1).toString(), command);
            QCOMPARE(status.first().at(2).toString(), finishedEx.first().at(2).toString());
            QCOMPARE(status.first().at(3).toString(), QString("PLAIN"));
            QVERIFY(logs.contains("[ERROR] Native PTZ interface :: error :: "));
        }
    }

    void each_request_carries_the_command_of_its_submission()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        HttpReply slow = HttpReply::ok("1");
        // The delay keeps the first request open while the command is changed to "Second". If the
        // name were read when the reply arrives, both results would be called "Second".
        slow.delayMs = 200;
        server.on("GET", "/one", slow);
        server.on("GET", "/two", HttpReply::ok("2"));
        PlainDriver driver(server.address().toString(), QString::number(server.port()));
        QSignalSpy finishedEx(&driver, &NativePTZInterface::send_request_finished_ex);
        driver.set_command("First");
        driver.do_PTZ("one", false, 0, 0, 1, 0, 0, 0, -1, -1);
        driver.set_command("Second");
        // One waiting request is not dropped even without set_queue_all, since nothing newer
        // replaces it; both results are therefore due.
        driver.do_PTZ("two", false, 0, 0, 1, 0, 0, 0, -1, -1);
        QVERIFY(waitUntil([&] { return finishedEx.size() == 2; }, 8000));
        QCOMPARE(finishedEx.at(0).at(1).toString(), QString("First"));
        QCOMPARE(finishedEx.at(1).at(1).toString(), QString("Second"));
    }

    void queue_all_sends_every_request_latest_wins_only_the_newest_data()
    {
        QTest::addColumn<bool>("queueAll");
        QTest::addColumn<QStringList>("expected");
        // While /a is under way, /b waits; /c then takes its place, leaving /a and /c. With
        // queueing on, all three go out in the order given.
        QTest::newRow("latest wins") << false << QStringList{"/a", "/c"};
        QTest::newRow("queue all") << true << QStringList{"/a", "/b", "/c"};
    }
    void queue_all_sends_every_request_latest_wins_only_the_newest()
    {
        QFETCH(bool, queueAll);
        QFETCH(QStringList, expected);
        TestHttpServer server;
        QVERIFY(server.listen());
        HttpReply slow = HttpReply::ok("a");
        slow.delayMs = 1000;
        server.onPrefix("GET", "/", HttpReply::ok("x"));
        server.on("GET", "/a", slow);
        PlainDriver driver(server.address().toString(), QString::number(server.port()));
        if (queueAll)
            driver.set_queue_all();
        QSignalSpy finished(&driver, &NativePTZInterface::send_request_finished);
        driver.do_PTZ("a", false, 0, 0, 1, 0, 0, 0, -1, -1);
        // Once the server has seen /a, its reply is still held back for 1000 ms, so b and c are
        // sure to meet a busy driver. Without this wait the test would depend on timing.
        QVERIFY(server.waitForRequests(1));
        driver.do_PTZ("b", false, 0, 0, 1, 0, 0, 0, -1, -1);
        driver.do_PTZ("c", false, 0, 0, 1, 0, 0, 0, -1, -1);
        // The expected number of results equals the number of requests sent: in the latest-wins
        // row two finished signals are awaited for three calls.
        QVERIFY(waitUntil([&] { return finished.size() == expected.size(); }, 8000));
        // Gives a dropped request time to turn up at the server after all, before the recorded
        // paths are compared.
        spin(200);
        QStringList paths;
        for (const HttpRequest &r : server.requests())
            paths << r.path;
        QCOMPARE(paths, expected);
    }

    void response_check_data()
    {
        QTest::addColumn<QString>("response");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("fault");
        QTest::newRow("empty") << "  " << -2 << "Empty response";
        // The surrounding blanks and the newline are trimmed from the reported fault, and "ng"
        // keeps its own case.
        QTest::newRow("ng any case") << " ng \n" << -2 << "ng";
        QTest::newRow("error anywhere") << "Result: error 5" << -2 << "Result: error 5";
        // The reply is 6 + 694 = 700 characters long; the fault keeps the first 500, that is
        // "Error " and 494 times x.
        QTest::newRow("long error cut to 500") << QString("Error ") + QString(694, 'x') << -2 << (QString("Error ") + QString(694, 'x')).left(500);
        QTest::newRow("ok") << "OK" << 1 << "";
    }
    void response_check()
    {
        QFETCH(QString, response);
        QFETCH(int, status);
        QFETCH(QString, fault);
        PlainDriver driver("127.0.0.1", "1");
        // Starts out filled to show that the call overwrites it: in the "ok" row it has to end up
        // empty, not keep the old text.
        QString error = "stale";
        QCOMPARE(driver.checkResponse("cmd", response, &error), status);
        QCOMPARE(error, fault);
        // The error pointer may be left out; the verdict must be the same.
        QCOMPARE(driver.checkResponse("cmd", response), status);
    }

    void a_validating_driver_reports_rejected_replies()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("GET", "/bad", HttpReply::ok("NG"));
        PlainDriver driver(server.address().toString(), QString::number(server.port()), true);
        QSignalSpy status(&driver, &NativePTZInterface::status_message);
        QSignalSpy finished(&driver, &NativePTZInterface::send_request_finished);
        driver.set_command("Goto");
        driver.do_PTZ("bad", false, 0, 0, 1, 0, 0, 0, -1, -1);
        QVERIFY(finished.wait(8000));
        // The server answered with a success status, so this -2 comes from the body check alone,
        // and the rejected text itself becomes the fault.
        QCOMPARE(finished.first().first().toInt(), -2);
        QCOMPARE(status.size(), 1);
        QCOMPARE(status.first().at(2).toString(), QString("NG"));
    }

    void unsupported_focus_reports_in_order()
    {
        PlainDriver driver("127.0.0.1", "1");
        // One list shared by the three handlers records the order between different signals, which
        // separate spies would not show.
        QList<QString> order;
        connect(&driver, &NativePTZInterface::send_request_finished, this, [&](int s) { order << QString("finished %1").arg(s); });
        connect(&driver, &NativePTZInterface::send_request_finished_ex, this,
                [&](int s, QString c, QString m) { order << QString("ex %1 %2 %3").arg(s).arg(c, m); });
        connect(&driver, &NativePTZInterface::status_message, this,
                [&](int s, QString c, QString f, QString d) { order << QString("status %1 %2 %3 %4").arg(s).arg(c, f, d); });
        // No event loop runs before the comparison, so the three signals must be emitted inside
        // setFocusMode itself. The finished signals carry 0 here, while status_message carries -2.
        QVERIFY(!driver.setFocusMode(NativePTZInterface::Manual));
        QCOMPARE(order, (QList<QString>{
                            "finished 0",
                            "ex 0 Focus:SetMode Focus mode not supported by PLAIN driver",
                            "status -2 Focus:SetMode Focus mode not supported by PLAIN driver PLAIN"}));
        QCOMPARE(driver.do_Preset("GotoPreset", "1", ""), -1);
        QString error;
        QVERIFY(!driver.loadProbeCache(QJsonObject{{"a", 1}}, error));
        QCOMPARE(error, QString("Probe cache not supported for this driver"));
        QVERIFY(driver.exportProbeCache().isEmpty());
        QVERIFY(driver.is_enabled());
        QVERIFY(driver.is_ptz_available());
        driver.set_ptz_available(false);
        QVERIFY(!driver.is_ptz_available());
    }

    // A stop of the zoom hangs on a camera that never answers while the pan
    // may still run: the driver that goes sends its full stop within the
    // teardown bound, not once the hanging stop's whole time-out is spent.
    void a_stop_behind_a_hanging_stop_goes_within_the_teardown_bound()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.setDefaultReply(HttpReply::ok("OK"));
        HttpReply hang;
        hang.stall = true;
        server.on("GET", "/stop-2", hang);
        auto *driver = new AxesDriver(server.address().toString(), QString::number(server.port()));
        driver->send(PtzMotion::move(PtzAxis::PanTilt), "move-1");
        QVERIFY(server.waitForRequests("/move-1", 1));
        // The move has to be completed before the zoom stop is sent. Its end does not bring the
        // axis to rest: the camera took the move, so pan and tilt count as moving until a stop for
        // them is accepted.
        QVERIFY(waitUntil([&] { return driver->is_request_finished(); }, 5000));
        driver->send(PtzMotion::stop(PtzAxis::Zoom), "stop-2");
        QVERIFY(server.waitForRequests("/stop-2", 1));
        // The unanswered stop concerns the zoom, so it cannot clear pan and tilt; this is the
        // state in which the deletion owes a full stop.
        QVERIFY(driver->may_move());
        QElapsedTimer clock;
        clock.start();
        delete driver;
        // The wait allows 1500 ms on top of the teardown bound. The condition looks at the server
        // alone, as the driver is already gone.
        QVERIFY2(waitUntil([&] { return server.requestCount("/stop-all") == 1; },
                           int(PtzJobWorker::kTeardownStopMs) + 1500),
                 qPrintable(QString("after %1 ms").arg(clock.elapsed())));
        // The worker outlives the driver, so the test waits for it while the server it talks to
        // still exists.
        QVERIFY(waitUntil([] { return NativePTZInterface::departing_workers() == 0; }, 8000));
    }

    // The same stop given twice while the move is still under way: the
    // second is the stop already waiting, so it is dropped, and that says
    // nothing of an axis left moving (the first one carries it). Once the
    // camera took it the axis is at rest, and the driver that goes sends
    // nothing.
    void the_same_stop_twice_goes_once_and_is_not_said_lost()
    {
        LogCapture logs;
        TestHttpServer server;
        QVERIFY(server.listen());
        server.setDefaultReply(HttpReply::ok("OK"));
        HttpReply slow = HttpReply::ok("OK");
        // Holds the move open for 300 ms, long enough for both stops to be given while it is under
        // way.
        slow.delayMs = 300;
        server.on("GET", "/move-1", slow);
        auto *driver = new AxesDriver(server.address().toString(), QString::number(server.port()));
        // The move is under way as soon as it is given: the stops wait behind it.
        driver->send(PtzMotion::move(PtzAxis::PanTilt), "move-1");
        driver->send(PtzMotion::stop(PtzAxis::PanTilt), "stop-2");
        driver->send(PtzMotion::stop(PtzAxis::PanTilt), "stop-2");
        QVERIFY(server.waitForRequests("/stop-2", 1));
        // Both conditions are needed: an idle driver could still count the axis as moving if the
        // stop had not been accepted.
        QVERIFY(waitUntil([&] { return driver->is_request_finished() && !driver->may_move(); }, 5000));
        spin(100);
        QCOMPARE(server.requestCount("/stop-2"), 1);
        QVERIFY2(!logs.contains("still counted as moving"), qPrintable(logs.lines().filter("PLAIN").join('\n')));
        delete driver;
        // The worker must have ended before the count is read; a zero taken right after the
        // deletion could merely mean that a stop had not arrived yet.
        QVERIFY(waitUntil([] { return NativePTZInterface::departing_workers() == 0; }, 8000));
        QCOMPARE(server.requestCount("/stop-all"), 0);
    }

    void destroying_a_driver_with_a_hanging_transfer_is_quick()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.on("GET", "/hang", HttpReply::stalled());
        auto *driver = new PlainDriver(server.address().toString(), QString::number(server.port()));
        driver->do_PTZ("hang", false, 0, 0, 1, 0, 0, 0, -1, -1);
        // Makes sure the request has reached the server, so that the deletion meets a transfer in
        // progress and not one still waiting to start.
        QVERIFY(server.waitForRequests(1));
        QElapsedTimer t;
        t.start();
        delete driver; // the transfer is aborted, never the thread
        QVERIFY2(t.elapsed() < 4000, qPrintable(QString::number(t.elapsed())));
    }

    // A camera that accepts and never answers: the driver's deletion does not
    // wait for it (the GUI thread goes on at once), and the worker it leaves
    // behind ends by itself within its bound.
    void deleting_a_driver_never_waits_for_a_silent_camera()
    {
        SilentPeer peer;
        QVERIFY(peer.listen());
        auto *driver = new PlainDriver("127.0.0.1", QString::number(peer.port()));
        driver->do_PTZ("move", false, 0, 0, 1, 0, 0, 0, -1, -1);
        QVERIFY(peer.waitForConnections(1, 5000));
        spin(50); // the request is written and waits for its answer
        QElapsedTimer t;
        t.start();
        delete driver;
        const qint64 held = t.elapsed();
        // Measures the destructor alone: 100 ms is far below the worker's own bound, so a deletion
        // that waited for the camera would show.
        QVERIFY2(held < 100, qPrintable(QString::number(held)));
        // Shows that the unfinished request was left to a worker and not cut short by the
        // deletion. The next check then gives that worker the teardown bound plus 3000 ms to end.
        QVERIFY(NativePTZInterface::departing_workers() >= 1);
        QVERIFY(waitUntil([] { return NativePTZInterface::departing_workers() == 0; },
                          int(PtzJobWorker::kTeardownStopMs) + 3000));
        // The peer must also see its connection closed, which shows that the worker's end released
        // the socket.
        QVERIFY(peer.waitForClientsGone(2000));
    }
};

// The moc file included after this line holds the meta-object code of the test class. It has to be
// included here because the Q_OBJECT class is declared in a .cpp file and not in a header.
OSTREL_TEST(TestNativePtzInterface)
#include "tst_native_ptz.moc"
