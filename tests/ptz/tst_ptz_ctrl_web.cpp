/*
 * Runs PtzCtrlWeb against an HTTP server on the local machine and checks the requests that arrive,
 * the results handed back and the log lines written. The usual path is that a send call builds an
 * address from the page's event URL, the request goes out, and send_request_finished later reports
 * 1 or -1 through the event loop. One request at a time may be in flight, so a test waits for that
 * signal before it sends again, unless a blocked call is what it checks. The server's origin has
 * to be set before a send for the session to be added.
 */
#include "ptz/PtzCtrlWeb.h"

#include "app/Http_singleton.h"

#include "support/LogCapture.h"
#include "support/TempHome.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"

#include <QSignalSpy>
#include <QtTest>

using namespace ostrel::test;

namespace {

// The server's event URL as a page gives it, and a server that records it.
struct EventServer
{
    TestHttpServer server;
    QString eventurl;

    // A delay holds back the reply, which keeps a request in flight while a test makes further
    // calls against it.
    explicit EventServer(int delayMs = 0)
    {
        // Listening comes first, so that the address built below can carry the port in use.
        server.listen();
        HttpReply reply = HttpReply::ok("ok");
        reply.delayMs = delayMs;
        server.onPrefix("GET", "/bin/ptz", reply);
        eventurl = server.urlString("/bin/ptz.php?cam=3&type=ptz");
    }
    // The target as it was received, path and query still percent-encoded, so a test can compare
    // the encoding byte by byte.
    QByteArray lastTarget() const { return server.lastRequest().rawTarget; }
};

} // namespace

class TestPtzCtrlWeb : public QObject
{
    Q_OBJECT
private:
    // Qt Test runs init() and cleanup() around every data row, so no row sees files left by the
    // one before.
    TempHome *home = nullptr;

private slots:
    void init() { home = new TempHome; }
    void cleanup() { delete home; }

    // op picks the call in the switch below, and appended is the exact text that must follow the
    // event URL, order of parameters included.
    void event_urls_data()
    {
        QTest::addColumn<int>("op");
        QTest::addColumn<QString>("session");
        QTest::addColumn<QByteArray>("appended");
        // 12.9 and -0.7 become 12 and 0: the fraction is cut towards zero. Rounding would give 13
        // and -1.
        QTest::newRow("clic truncates") << 0 << "abc" << QByteArray("&clic=12,0&resolution=1920x1080&PHPSESSID=abc");
        // The corners are (10,20) and (109,69). QRect counts both edges, so the width is 109 - 10
        // + 1 = 100 and the height 69 - 20 + 1 = 50.
        QTest::newRow("area inclusive") << 1 << "abc" << QByteArray("&area=10,20,100,50&resolution=1920x1080&PHPSESSID=abc");
        QTest::newRow("zoom") << 2 << "abc" << QByteArray("&zoom=1,0&resolution=1920x1080&PHPSESSID=abc");
        QTest::newRow("right click") << 3 << "abc" << QByteArray("&rightclic=1&resolution=1920x1080&PHPSESSID=abc");
        QTest::newRow("hold") << 4 << "abc" << QByteArray("&holdclic=-5,7&resolution=1920x1080&PHPSESSID=abc");
        QTest::newRow("release") << 5 << "abc" << QByteArray("&releaseclic=0,0&resolution=1920x1080&PHPSESSID=abc");
        // A joystick request carries no resolution. An empty session still gives the PHPSESSID
        // name, with nothing after it.
        QTest::newRow("joystick, empty session") << 6 << "" << QByteArray("&joystick=50,-12,0&PHPSESSID=");
        // The & and = of the session are percent-encoded, so they stay part of its value and admin
        // does not become a parameter of its own.
        QTest::newRow("session cannot add parameters") << 0 << "a b&admin=1" << QByteArray("&clic=12,0&resolution=1920x1080&PHPSESSID=a%20b%26admin%3D1");
    }
    void event_urls()
    {
        QFETCH(int, op);
        QFETCH(QString, session);
        QFETCH(QByteArray, appended);
        EventServer s;
        PtzCtrlWeb web;
        // Without an origin that matches the event URL the session would be left out, and the
        // expected PHPSESSID ending would be missing.
        web.set_server_origin(ServerOrigin(QUrl(s.eventurl)));
        QSignalSpy finished(&web, &PtzCtrlWeb::send_request_finished);
        switch (op) {
        case 0: web.send_clic(s.eventurl, 1920, 1080, session, 12.9, -0.7); break;
        case 1: web.send_area(s.eventurl, QRect(QPoint(10, 20), QPoint(109, 69)), 1920, 1080, session); break;
        case 2: web.send_zoom(s.eventurl, "1", "0", 1920, 1080, session); break;
        case 3: web.send_rightclic(s.eventurl, 1920, 1080, session); break;
        // A result of 1 says that the request was started. How it ended comes later, with the
        // signal.
        case 4: QCOMPARE(web.send_holdclic(s.eventurl, true, 1920, 1080, session, -5.9, 7.2), 1); break;
        case 5: QCOMPARE(web.send_holdclic(s.eventurl, false, 1920, 1080, session, 0, 0), 1); break;
        case 6: web.send_joystick(s.eventurl, session, 50.4, -12.5, 0); break;
        }
        QVERIFY(finished.wait(5000));
        QCOMPARE(finished.first().first().toInt(), 1);
        QCOMPARE(s.lastTarget(), QByteArray("/bin/ptz.php?cam=3&type=ptz") + appended);
        const HttpRequest r = s.server.lastRequest();
        QCOMPARE(r.method, QByteArray("GET"));
        QCOMPARE(r.header("content-type"), QByteArray("application/x-www-form-urlencoded"));
        QVERIFY(!r.header("user-agent").isEmpty());
    }

    // The session goes to the server it belongs to and nowhere else; an
    // event address that is not a web address is not even asked.
    void the_session_stays_with_its_server_data()
    {
        QTest::addColumn<QString>("origin"); // the session's server; %1 is the event server's port
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<bool>("session");
        QTest::newRow("its own server") << "http://127.0.0.1:%1" << "http" << true << true;
        // Upper case in the scheme must make no difference when the two origins are compared.
        QTest::newRow("upper-case scheme and host, same server") << "HTTP://127.0.0.1:%1" << "HTTP" << true << true;
        // A web address on a different origin is still asked, but without the session. Host, port
        // and scheme each count: the next two rows change one of the others.
        QTest::newRow("another host") << "http://127.0.0.2:%1" << "http" << true << false;
        QTest::newRow("another port") << "http://127.0.0.1:1" << "http" << true << false;
        QTest::newRow("https server, http event") << "https://127.0.0.1:%1" << "http" << true << false;
        QTest::newRow("no server known") << "" << "http" << true << false;
        // Host and port match here, so the scheme alone is the reason for the refusal.
        QTest::newRow("ftp") << "http://127.0.0.1:%1" << "ftp" << false << false;
        QTest::newRow("gopher") << "http://127.0.0.1:%1" << "gopher" << false << false;
        QTest::newRow("file") << "http://127.0.0.1:%1" << "file" << false << false;
    }
    void the_session_stays_with_its_server()
    {
        QFETCH(QString, origin);
        QFETCH(QString, scheme);
        QFETCH(bool, sent);
        QFETCH(bool, session);
        EventServer s;
        LogCapture logs;
        PtzCtrlWeb web;
        // An empty origin means that set_server_origin() is not called at all, which is the state
        // of a new object.
        if (!origin.isEmpty())
            web.set_server_origin(ServerOrigin(QUrl(origin.arg(s.server.port()))));
        QSignalSpy finished(&web, &PtzCtrlWeb::send_request_finished);
        QString event = s.eventurl;
        event.replace(0, 4, scheme);
        const int result = web.send_holdclic(event, true, 640, 480, "secret-session-42", 10, 20);
        QCOMPARE(result, sent ? 1 : -1);
        if (sent) {
            QVERIFY(finished.wait(5000));
            const QByteArray target = s.lastTarget();
            QVERIFY(target.contains("&holdclic=10,20&resolution=640x480"));
            QCOMPARE(target.contains("PHPSESSID"), session);
            QCOMPARE(target.contains("secret-session-42"), session);
        } else {
            // Reported as a failed request, so callers waiting for the end of
            // one (a joystick's quit) go on; nothing reached any server.
            QVERIFY(logs.contains("[ERROR] PTZ Ctrl Web :: refused event address"));
            // The refusal must leave the gate open at once, yet its signal comes only after the
            // call has returned. The empty check therefore has to stand before the wait.
            QVERIFY(web.is_can_send());
            QVERIFY(finished.isEmpty());
            QVERIFY(finished.wait(5000));
            QCOMPARE(finished.first().first().toInt(), -1);
            QCOMPARE(s.server.requestCount(), 0);
        }
        // Holds for sent and refused addresses alike: the session value must not reach the log.
        QVERIFY(!logs.contains("secret-session-42"));
    }

    void one_request_at_a_time()
    {
        // The 300 ms delay keeps the first click in flight while the next two calls are made.
        EventServer s(300);
        LogCapture logs;
        PtzCtrlWeb web;
        QSignalSpy finished(&web, &PtzCtrlWeb::send_request_finished);
        web.send_clic(s.eventurl, 640, 480, "s", 1, 1);
        // A blocked call is dropped, not kept for later: the point (2,2) must not turn up at the
        // server.
        web.send_clic(s.eventurl, 640, 480, "s", 2, 2);
        QVERIFY(logs.contains("[WARN] PTZ Ctrl Web :: clic :: previous request not finished"));
        web.send_area(s.eventurl, QRect(0, 0, 10, 10), 640, 480, "s");
        QVERIFY(logs.contains("[WARN] PTZ Ctrl Web :: previous request not finished"));
        QVERIFY(finished.wait(5000));
        web.send_clic(s.eventurl, 640, 480, "s", 3, 3);
        // Exactly two signals are expected, for clicks 1 and 3, so the two blocked calls must not
        // add their own.
        QVERIFY(waitUntil([&] { return finished.size() == 2; }));
        QCOMPARE(s.server.requestCount(), 2);
        QVERIFY(s.lastTarget().contains("&clic=3,3"));
    }

    void blocked_stops_arm_the_retry_timer_data()
    {
        QTest::addColumn<int>("inFlight"); // 0 hold, 1 click, 2 joystick
        QTest::addColumn<int>("blocked");  // 0 release at (0,0), 1 release elsewhere, 2 joystick (0,0,40), 3 joystick (0,5,0)
        QTest::addColumn<int>("stops");
        // The loop below tries each blocked call twice, but the retry timer must give one stop,
        // not two.
        QTest::newRow("release during hold") << 0 << 0 << 1;
        // A click starts no movement that needs stopping, so a release blocked by one arms
        // nothing.
        QTest::newRow("release during click") << 1 << 0 << 0;
        QTest::newRow("release elsewhere during hold") << 0 << 1 << 0;
        // Pan and tilt at 0 make this a stop even though zoom is 40. In the next row a tilt of 5
        // means that the camera still moves, so no stop is armed.
        QTest::newRow("joystick stop with zoom") << 2 << 2 << 1;
        QTest::newRow("joystick tilt") << 2 << 3 << 0;
    }
    void blocked_stops_arm_the_retry_timer()
    {
        QFETCH(int, inFlight);
        QFETCH(int, blocked);
        QFETCH(int, stops);
        // 2500 ms keeps the first request in flight while both rounds of the loop are blocked.
        EventServer s(2500);
        LogCapture logs;
        PtzCtrlWeb web;
        QSignalSpy securityStop(&web, &PtzCtrlWeb::security_stop);
        if (inFlight == 0)
            QCOMPARE(web.send_holdclic(s.eventurl, true, 640, 480, "s", 100, 50), 1);
        else if (inFlight == 1)
            web.send_clic(s.eventurl, 640, 480, "s", 100, 50);
        else
            web.send_joystick(s.eventurl, "s", 40, 0, 0);
        for (int i = 0; i < 2; ++i) {
            if (blocked == 0)
                QCOMPARE(web.send_holdclic(s.eventurl, false, 640, 480, "s", 0, 0), -1);
            else if (blocked == 1)
                QCOMPARE(web.send_holdclic(s.eventurl, false, 640, 480, "s", 3, 0), -1);
            else if (blocked == 2)
                web.send_joystick(s.eventurl, "s", 0, 0, 40);
            else
                web.send_joystick(s.eventurl, "s", 0, 5, 0);
        }
        // The retry timer's stop, when armed, comes (the timer fires whether
        // or not the held request has ended: the bound is only a bound); then
        // no other comes.
        QVERIFY(waitUntil([&] { return securityStop.size() >= stops; }, 10000));
        // With stops at 0 the wait above returns at once, so this spin is what gives an unwanted
        // signal time to show.
        spin(700);
        QCOMPARE(securityStop.size(), stops);
        if (blocked == 3)
            QVERIFY(logs.contains("joystick :: previous request not finished. Not sending 0x5x0"));
        if (blocked == 2)
            QVERIFY(logs.contains("[INFO] PTZ Ctrl Web :: send joystick security stop"));
    }

    void hold_logs_hide_the_session()
    {
        EventServer s;
        LogCapture logs;
        PtzCtrlWeb web;
        QSignalSpy finished(&web, &PtzCtrlWeb::send_request_finished);
        web.send_holdclic(s.eventurl, true, 640, 480, "secret-session-42", 1, 1);
        QVERIFY(finished.wait(5000));
        // Checked before the absence of the session, to show that the hold was logged at all.
        QVERIFY(logs.contains("[INFO] PTZ Ctrl Web :: post continuous :: "));
        QVERIFY(!logs.contains("secret-session-42"));
    }

    // One PtzCtrlWeb goes through a refused connection, a silent server and a 404. Each later send
    // depends on the failure before it having freed the gate, otherwise no further signal would
    // come.
    void failed_and_silent_servers_free_the_gate()
    {
        PtzCtrlWeb web;
        // Kept well under the 5000 ms waits below, so that the silent server ends by this timeout
        // and not by the test giving up.
        web.set_transfer_timeout(400);
        QSignalSpy finished(&web, &PtzCtrlWeb::send_request_finished);
        web.send_clic(QString("http://127.0.0.1:%1/bin/ptz.php?cam=1").arg(TestHttpServer::unusedPort()), 640, 480, "s", 1, 1);
        QVERIFY(finished.wait(5000));
        QCOMPARE(finished.last().first().toInt(), -1);

        TestHttpServer silent;
        QVERIFY(silent.listen());
        silent.onPrefix("GET", "/", HttpReply::stalled());
        web.send_clic(silent.urlString("/bin/ptz.php?cam=1"), 640, 480, "s", 1, 1);
        QVERIFY(finished.wait(5000));
        QCOMPARE(finished.last().first().toInt(), -1);
        QVERIFY(web.is_can_send());

        TestHttpServer missing;
        QVERIFY(missing.listen());
        web.send_clic(missing.urlString("/bin/ptz.php?cam=1"), 640, 480, "s", 1, 1);
        QVERIFY(finished.wait(5000));
        QCOMPARE(finished.last().first().toInt(), -1); // 404
    }

    void repeated_events_always_reach_the_server()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        // The reply permits reuse for an hour. If a cache answered the second or third send of the
        // same address, the server would count fewer than three requests.
        HttpReply cacheable = HttpReply::ok("ok");
        cacheable.setHeader("Cache-Control", "public, max-age=3600");
        server.onPrefix("GET", "/", cacheable);
        PtzCtrlWeb web;
        QSignalSpy finished(&web, &PtzCtrlWeb::send_request_finished);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(web.send_holdclic(server.urlString("/ev?c=1"), false, 640, 480, "s", 0, 0), 1);
            // The next round must not start before this request has ended, or the gate would block
            // it and the result would be -1.
            QVERIFY(waitUntil([&] { return finished.size() == i + 1; }));
        }
        QCOMPARE(server.requestCount(), 3);
    }
};

// The class uses Q_OBJECT inside a .cpp file, so the moc code for it has to be included here,
// after the class.
OSTREL_TEST(TestPtzCtrlWeb)
#include "tst_ptz_ctrl_web.moc"
