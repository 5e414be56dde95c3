#include "onvif/Onvif.h"
#include "ptz/AxisPtz.h"
#include "ptz/Fujiptz.h"
#include "ptz/Hanwhaptz.h"
#include "ptz/HikPtz.h"
#include "ptz/PtzJobWorker.h"

#include "support/FakeOnvifCamera.h"
#include "support/FakePtzCamera.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QRegularExpression>
#include <QtTest>

#include <memory>

using namespace ostrel::test;

namespace {

enum class Driver { Onvif, Axis, Hanwha, Hik, Fuji };

// One driver of the real kind on its camera stand-in, and what that camera
// heard, as one line per request.
class Rig
{
public:
    explicit Rig(Driver kind) : m_kind(kind)
    {
        if (kind == Driver::Onvif) {
            m_onvif = std::make_unique<FakeOnvifCamera>();
            m_started = m_onvif->start();
            auto *onvif = new Onvif("http", m_onvif->host(), m_onvif->port(), "admin", "s3cret", "1", "1", "1", true, false);
            QObject::connect(onvif, &NativePTZInterface::status_message, onvif,
                             [this](int status, QString command) { m_ready |= status == 1 && command == "Init"; });
            m_driver.reset(onvif);
            return;
        }
        const FakePtzCamera::Vendor vendor = kind == Driver::Axis ? FakePtzCamera::Vendor::Axis
            : kind == Driver::Hanwha                              ? FakePtzCamera::Vendor::Hanwha
            : kind == Driver::Hik                                 ? FakePtzCamera::Vendor::Hik
                                                                  : FakePtzCamera::Vendor::Fuji;
        m_camera = std::make_unique<FakePtzCamera>(vendor);
        m_started = m_camera->start();
        const QString host = m_camera->host(), port = m_camera->port();
        switch (kind) {
        case Driver::Axis:
            m_driver = std::make_unique<AxisPtz>("http", host, port, "admin", "s3cret", "1", "1", "1", true, false);
            break;
        case Driver::Hanwha:
            m_driver = std::make_unique<Hanwhaptz>("http", host, port, "admin", "s3cret", "1", "1", "1", true, false);
            break;
        case Driver::Hik:
            m_driver = std::make_unique<HikPtz>("http", host, port, "admin", "s3cret", "1", "1", "1", true, false);
            break;
        default:
            m_driver = std::make_unique<Fujiptz>("http", host, port, "admin", "s3cret", "1", "1", "1", true, false);
            break;
        }
    }

    bool ready()
    {
        if (!m_started)
            return false;
        auto *axis = qobject_cast<AxisPtz *>(m_driver.get());
        return waitUntil([&] {
            return (m_kind != Driver::Onvif || m_ready) && (!axis || axis->is_ready()) && m_driver->is_request_finished();
        }, 10000);
    }

    // One user step, answered before the next: "pan", "zoom" (a continuous
    // zoom), the page's "zoomtele", "zoomwide" and "zoomstop", "stop" (every
    // speed 0), "joystick" (pan and zoom), "focus" and "focusstop".
    // With answered false, the step returns once the camera heard it, its
    // answer still to come.
    bool step(const QString &word, bool answered = true)
    {
        const int before = heard().size();
        NativePTZInterface *d = m_driver.get();
        if (word == "pan")
            d->do_PTZ("ContinuousMove", false, -1, -1, 1, 20, -10, 0, -1, -1);
        else if (word == "zoom")
            d->do_PTZ("ContinuousMove", true, -1, -1, 1, 0, 0, 30, -1, -1);
        else if (word == "zoomstop" || word == "zoomtele" || word == "zoomwide")
            d->do_PTZ(word, true, -1, -1, 1, 0, 0, 0, -1, -1);
        else if (word == "stop")
            d->do_PTZ("ContinuousMove", false, -1, -1, 1, 0, 0, 0, -1, -1);
        else if (word == "joystick")
            d->do_PTZ("Joystick_ContinuousMove", false, -1, -1, 1, 20, 0, 30, -1, -1);
        else if (word == "focus")
            d->focusContinuous(NativePTZInterface::Near, 0.5f);
        else if (word == "focusstop")
            d->focusStop();
        else
            return false;
        return waitUntil([&] { return heard().size() > before && (!answered || d->is_request_finished()); }, 8000);
    }

    // The driver goes, as when the page unloads the video; true once its
    // worker has sent what it had to.
    bool go()
    {
        m_before = heard().size();
        m_driver.reset();
        return waitUntil([] { return NativePTZInterface::departing_workers() == 0; },
                         int(PtzJobWorker::kTeardownStopMs) + 3000);
    }
    QStringList heard_after_going() const { return heard().mid(m_before); }
    NativePTZInterface *driver() const { return m_driver.get(); }

    FakePtzCamera *camera() const { return m_camera.get(); }
    FakeOnvifCamera *onvif() const { return m_onvif.get(); }

    // Every request the camera heard, with what it says of the motion: a
    // Hik body, an ONVIF zoom speed.
    QStringList heard_in_full() const
    {
        QStringList lines;
        if (m_camera) {
            for (const HttpRequest &r : m_camera->commands())
                lines << FakePtzCamera::requestLine(r) + (r.body.isEmpty() ? QString() : " " + QString::fromUtf8(r.body));
            return lines;
        }
        static const QRegularExpression zoom(QStringLiteral("<Zoom x=\"([^\"]*)\""));
        const QStringList plain = heard();
        const QList<FakeOnvifCamera::Call> calls = m_onvif->calls();
        for (qsizetype i = 0; i < calls.size(); ++i) {
            const QRegularExpressionMatch m = zoom.match(QString::fromUtf8(calls.at(i).body));
            lines << plain.at(i) + (calls.at(i).operation == "ContinuousMove" && m.hasMatch() ? " zoom " + m.captured(1) : QString());
        }
        return lines;
    }
    void forget_heard()
    {
        if (m_camera)
            m_camera->clearCommands();
        else
            m_onvif->clearCalls();
    }

private:
    QStringList heard() const
    {
        QStringList lines;
        if (m_camera)
            return m_camera->requestLines();
        for (const FakeOnvifCamera::Call &call : m_onvif->calls()) {
            QString line = call.path.section('/', -1) + " " + call.operation;
            if (call.operation == "Stop" && call.path.endsWith("ptz_service"))
                line += QString(" PanTilt=%1 Zoom=%2")
                            .arg(call.body.contains("<PanTilt>true</PanTilt>") ? "true" : "false",
                                 call.body.contains("<Zoom>true</Zoom>") ? "true" : "false");
            lines << line;
        }
        return lines;
    }

    Driver m_kind;
    std::unique_ptr<FakeOnvifCamera> m_onvif;
    std::unique_ptr<FakePtzCamera> m_camera;
    std::unique_ptr<NativePTZInterface> m_driver;
    bool m_started = false;
    bool m_ready = false;
    qsizetype m_before = 0;
};

const QString kOnvifStop = QStringLiteral("ptz_service Stop PanTilt=true Zoom=true");
const QString kFocusStop = QStringLiteral("imaging_service Stop");

} // namespace

Q_DECLARE_METATYPE(Driver)

// Each axis a driver set moving is tracked apart, whatever else is stopped
// after it: the driver that goes (the page unloads the video) sends a stop
// of every axis that may still move, and nothing to a camera at rest.
class TestMovingAxes : public QObject
{
    Q_OBJECT
private slots:
    // A driver let go sends its camera's last stop from its own thread:
    // the row ends once that thread has.
    void cleanup() { QVERIFY(ostrel::test::releasedThreadsEnded()); }

    void every_axis_still_moving_is_stopped_when_the_driver_goes_data()
    {
        QTest::addColumn<Driver>("driver");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("stops");   // what the camera hears once the driver went
        QTest::addColumn<QString>("moving");      // the axes the driver says may move as it goes

        QTest::newRow("onvif pan, zoom, zoom stopped: the pan runs")
            << Driver::Onvif << QStringList{"pan", "zoom", "zoomstop"} << QStringList{kOnvifStop} << "pan-tilt";
        QTest::newRow("onvif pan and focus moving")
            << Driver::Onvif << QStringList{"pan", "focus"} << QStringList{kOnvifStop, kFocusStop} << "pan-tilt, focus";
        QTest::newRow("onvif focus, then pan") << Driver::Onvif << QStringList{"focus", "pan"}
                                               << QStringList{kOnvifStop, kFocusStop} << "pan-tilt, focus";
        QTest::newRow("onvif pan, focus stopped: the pan runs")
            << Driver::Onvif << QStringList{"pan", "focus", "focusstop"} << QStringList{kOnvifStop} << "pan-tilt";
        QTest::newRow("onvif zoom, pan stopped: the zoom runs")
            << Driver::Onvif << QStringList{"zoom", "pan", "stop"} << QStringList{kOnvifStop} << "zoom";
        QTest::newRow("onvif joystick, zoom stopped: the pan runs")
            << Driver::Onvif << QStringList{"joystick", "zoomstop"} << QStringList{kOnvifStop} << "pan-tilt";
        QTest::newRow("onvif pan stopped") << Driver::Onvif << QStringList{"pan", "stop"} << QStringList{} << "";
        QTest::newRow("onvif zoom stopped") << Driver::Onvif << QStringList{"zoom", "zoomstop"} << QStringList{} << "";
        QTest::newRow("onvif focus stopped") << Driver::Onvif << QStringList{"focus", "focusstop"} << QStringList{} << "";

        const QString hanwha = "GET /stw-cgi/ptzcontrol.cgi?msubmenu=stop&action=control&OperationType=All&Channel=1";
        QTest::newRow("hanwha zoom") << Driver::Hanwha << QStringList{"zoom"} << QStringList{hanwha} << "zoom";
        QTest::newRow("hanwha pan, zoom") << Driver::Hanwha << QStringList{"pan", "zoom"} << QStringList{hanwha}
                                          << "pan-tilt, zoom";
        QTest::newRow("hanwha pan stopped") << Driver::Hanwha << QStringList{"pan", "stop"} << QStringList{} << "";

        const QString hik = "PUT /ISAPI/PTZCtrl/channels/1/continuous";
        QTest::newRow("hik zoom, then pan: the zoom speed 0") << Driver::Hik << QStringList{"zoom", "pan"}
                                                              << QStringList{hik} << "pan-tilt";
        QTest::newRow("hik pan stopped") << Driver::Hik << QStringList{"pan", "stop"} << QStringList{} << "";

        const QString axis = "GET /axis-cgi/com/ptz.cgi?continuouspantiltmove=0,0&continuouszoommove=0&camera=1";
        QTest::newRow("axis pan, then zoom: the pan speed 0") << Driver::Axis << QStringList{"pan", "zoom"}
                                                              << QStringList{axis} << "zoom";
        QTest::newRow("axis zoom stopped") << Driver::Axis << QStringList{"zoom", "stop"} << QStringList{} << "";

        QTest::newRow("fuji zoom") << Driver::Fuji << QStringList{"zoom"}
                                   << QStringList{"GET /xaccma.cgi?cmd=\"SetZoomControl\"&arg=\"10000\""} << "zoom";
        QTest::newRow("fuji zoom stopped") << Driver::Fuji << QStringList{"zoom", "stop"} << QStringList{} << "";
    }
    void every_axis_still_moving_is_stopped_when_the_driver_goes()
    {
        QFETCH(Driver, driver);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, stops);
        QFETCH(QString, moving);
        LogCapture logs;
        Rig rig(driver);
        QVERIFY(rig.ready());
        for (const QString &word : steps)
            QVERIFY2(rig.step(word), qPrintable(word));
        QVERIFY(rig.go());
        // A stop still on its way when the worker went is not counted twice.
        spin(100);
        QCOMPARE(rig.heard_after_going(), stops);
        if (moving.isEmpty())
            QVERIFY(!logs.contains("goes while the camera may move"));
        else
            // Named with its channel: domes behind one recorder share its address.
            QVERIFY2(logs.contains(" channel 1 goes while the camera may move (" + moving + "): stop sent"),
                     qPrintable(logs.lines().filter("goes while").join('\n')));
        QVERIFY(!logs.contains("goes with no stop sent"));
    }

    // The page's zoom buttons: tele zooms in, wide zooms out, and the zoom
    // stop (sent on release, or alone) only ever stops the zoom. The camera
    // hears a stop, never a move, and nothing once the driver goes.
    void a_zoom_stop_never_moves_the_camera_data()
    {
        QTest::addColumn<Driver>("driver");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("heard");

        const QString hik = "PUT /ISAPI/PTZCtrl/channels/1/continuous <PTZData><zoom>%1</zoom></PTZData>";
        QTest::newRow("hik zoom stop alone") << Driver::Hik << QStringList{"zoomstop"} << QStringList{hik.arg(0)};
        QTest::newRow("hik tele, then stop") << Driver::Hik << QStringList{"zoomtele", "zoomstop"}
                                             << QStringList{hik.arg(100), hik.arg(0)};
        QTest::newRow("hik wide, then stop") << Driver::Hik << QStringList{"zoomwide", "zoomstop"}
                                             << QStringList{hik.arg(-100), hik.arg(0)};

        const QString axis = "GET /axis-cgi/com/ptz.cgi?continuouszoommove=%1&camera=1";
        QTest::newRow("axis zoom stop alone") << Driver::Axis << QStringList{"zoomstop"} << QStringList{axis.arg(0)};
        QTest::newRow("axis tele, then stop") << Driver::Axis << QStringList{"zoomtele", "zoomstop"}
                                              << QStringList{axis.arg(100), axis.arg(0)};
        QTest::newRow("axis wide, then stop") << Driver::Axis << QStringList{"zoomwide", "zoomstop"}
                                              << QStringList{axis.arg(-100), axis.arg(0)};

        const QString hanwha_stop = "GET /stw-cgi/ptzcontrol.cgi?msubmenu=stop&action=control&OperationType=Zoom&Channel=1";
        const QString hanwha_zoom = "GET /stw-cgi/ptzcontrol.cgi?msubmenu=continuous&action=control&Zoom=%1&NormalizedSpeed=True&Channel=1";
        QTest::newRow("hanwha zoom stop alone") << Driver::Hanwha << QStringList{"zoomstop"} << QStringList{hanwha_stop};
        QTest::newRow("hanwha tele, then stop") << Driver::Hanwha << QStringList{"zoomtele", "zoomstop"}
                                                << QStringList{hanwha_zoom.arg(100), hanwha_stop};
        QTest::newRow("hanwha wide, then stop") << Driver::Hanwha << QStringList{"zoomwide", "zoomstop"}
                                                << QStringList{hanwha_zoom.arg(-100), hanwha_stop};

        const QString fuji = "GET /xaccma.cgi?cmd=\"SetZoomControl\"&arg=\"%1\"";
        QTest::newRow("fuji zoom stop alone") << Driver::Fuji << QStringList{"zoomstop"} << QStringList{fuji.arg(10000)};
        QTest::newRow("fuji tele, then stop") << Driver::Fuji << QStringList{"zoomtele", "zoomstop"}
                                              << QStringList{fuji.arg(10100), fuji.arg(10000)};

        const QString onvif_stop = "ptz_service Stop PanTilt=false Zoom=true";
        QTest::newRow("onvif tele, then stop") << Driver::Onvif << QStringList{"zoomtele", "zoomstop"}
                                               << QStringList{"ptz_service ContinuousMove zoom 1", onvif_stop};
        QTest::newRow("onvif wide, then stop") << Driver::Onvif << QStringList{"zoomwide", "zoomstop"}
                                               << QStringList{"ptz_service ContinuousMove zoom -1", onvif_stop};
    }
    void a_zoom_stop_never_moves_the_camera()
    {
        QFETCH(Driver, driver);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, heard);
        LogCapture logs;
        Rig rig(driver);
        QVERIFY(rig.ready());
        rig.forget_heard();
        for (const QString &word : steps)
            QVERIFY2(rig.step(word), qPrintable(word));
        QCOMPARE(rig.heard_in_full(), heard);
        QVERIFY(rig.go());
        spin(100);
        QCOMPARE(rig.heard_after_going(), QStringList());
        QVERIFY(!logs.contains("goes while the camera may move"));
    }

    // A stop the camera refuses or never gets (a 503, a cut connection, a
    // refusal under a success status, a redirection, which is not followed,
    // a web page in place of the camera's answer), sent again by the page
    // and refused again: each is told to the page as a failure (which the
    // page retries), the axis still counts as moving, and the driver that
    // goes (the page's close) sends the stop.
    void a_stop_the_camera_did_not_take_is_sent_when_the_driver_goes_data()
    {
        QTest::addColumn<Driver>("driver");
        QTest::addColumn<QString>("path");   // where the stops go
        QTest::addColumn<int>("code");       // the refusal's status
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("onvif");      // FakeOnvifCamera::Failure, for ONVIF
        QTest::addColumn<QString>("stop");   // what the camera hears as the driver goes
        const QString hik = "/ISAPI/PTZCtrl/channels/1/continuous";
        const QString hik_stop = "PUT /ISAPI/PTZCtrl/channels/1/continuous";
        const QString axis = "/axis-cgi/com/ptz.cgi";
        const QString axis_stop = "GET /axis-cgi/com/ptz.cgi?continuouspantiltmove=0,0&continuouszoommove=0&camera=1";
        const QString hanwha = "/stw-cgi/ptzcontrol.cgi";
        const QString hanwha_stop = "GET /stw-cgi/ptzcontrol.cgi?msubmenu=stop&action=control&OperationType=All&Channel=1";
        const QByteArray login = "<!DOCTYPE html><html><body><form action=\"/login\"><input name=\"user\"></form></body></html>";
        const int none = int(FakeOnvifCamera::Failure::None);
        QTest::newRow("hik 503") << Driver::Hik << hik << 503 << QByteArray("busy") << none << hik_stop;
        QTest::newRow("hik 200 status 4")
            << Driver::Hik << hik << 200
            << QByteArray("<ResponseStatus><statusCode>4</statusCode><statusString>Invalid Operation</statusString></ResponseStatus>")
            << none << hik_stop;
        QTest::newRow("hik 302 to a login page") << Driver::Hik << hik << 302 << QByteArray() << none << hik_stop;
        QTest::newRow("hik 200 login page") << Driver::Hik << hik << 200 << login << none << hik_stop;
        const QByteArray xhtml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 "
                                 "Strict//EN\" \"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\n<html "
                                 "xmlns=\"http://www.w3.org/1999/xhtml\"><body><form action=\"/login\"></form></body></html>";
        QTest::newRow("hik 200 XHTML login page") << Driver::Hik << hik << 200 << xhtml << none << hik_stop;
        QTest::newRow("axis 503") << Driver::Axis << axis << 503 << QByteArray("busy") << none << axis_stop;
        QTest::newRow("axis 200 Error") << Driver::Axis << axis << 200
                                        << QByteArray("Error: PTZ driver busy\r\n") << none << axis_stop;
        QTest::newRow("axis 302 to a login page") << Driver::Axis << axis << 302 << QByteArray() << none << axis_stop;
        QTest::newRow("axis 200 login page") << Driver::Axis << axis << 200 << login << none << axis_stop;
        QTest::newRow("hanwha 503") << Driver::Hanwha << hanwha << 503 << QByteArray("busy") << none << hanwha_stop;
        QTest::newRow("hanwha 200 NG") << Driver::Hanwha << hanwha << 200 << QByteArray("NG\r\nError Code: 600\r\n")
                                       << none << hanwha_stop;
        QTest::newRow("hanwha 302 to a login page") << Driver::Hanwha << hanwha << 302 << QByteArray() << none << hanwha_stop;
        // A body the camera's own check reads as a success: the redirection alone refuses it.
        QTest::newRow("hanwha 302 to a login page, with a body")
            << Driver::Hanwha << hanwha << 302 << QByteArray("OK\r\n") << none << hanwha_stop;
        QTest::newRow("hanwha 200 login page") << Driver::Hanwha << hanwha << 200 << login << none << hanwha_stop;
        QTest::newRow("hanwha 200 login page, byte order mark and comment")
            << Driver::Hanwha << hanwha << 200 << QByteArray("\xEF\xBB\xBF<!-- proxy -->\r\n" + login) << none << hanwha_stop;
        QTest::newRow("onvif connection cut") << Driver::Onvif << "" << 0 << QByteArray()
                                              << int(FakeOnvifCamera::Failure::CutConnection) << kOnvifStop;
        QTest::newRow("onvif 200 empty") << Driver::Onvif << "" << 0 << QByteArray()
                                         << int(FakeOnvifCamera::Failure::EmptyBody) << kOnvifStop;
        QTest::newRow("onvif 302 to a login page") << Driver::Onvif << "" << 0 << QByteArray()
                                                   << int(FakeOnvifCamera::Failure::Redirect) << kOnvifStop;
        QTest::newRow("onvif 200 login page") << Driver::Onvif << "" << 0 << QByteArray()
                                              << int(FakeOnvifCamera::Failure::LoginPage) << kOnvifStop;
    }
    void a_stop_the_camera_did_not_take_is_sent_when_the_driver_goes()
    {
        QFETCH(Driver, driver);
        QFETCH(QString, path);
        QFETCH(int, code);
        QFETCH(QByteArray, body);
        QFETCH(int, onvif);
        QFETCH(QString, stop);
        LogCapture logs;
        Rig rig(driver);
        QVERIFY(rig.ready());
        QVERIFY(rig.step("pan"));
        if (rig.camera())
            rig.camera()->overrideReply(path, HttpReply::withStatus(code, body, body.contains("<html") ? "text/html" : "text/plain"), 2);
        else
            rig.onvif()->failOperation("ContinuousMove", FakeOnvifCamera::Failure(onvif), 2);
        QSignalSpy finished(rig.driver(), &NativePTZInterface::send_request_finished);
        QSignalSpy told(rig.driver(), &NativePTZInterface::status_message);
        // The page's stop, and its one retry.
        QVERIFY(rig.step("stop"));
        QVERIFY(rig.step("stop"));
        // Each is a failure to the page, which retries it, and said on its
        // status line.
        // (An ONVIF driver adds its own verdict to the base's report.)
        QVERIFY2(finished.size() >= 2, qPrintable(QString::number(finished.size())));
        for (const QList<QVariant> &f : std::as_const(finished))
            QVERIFY2(f.at(0).toInt() < 0, qPrintable(QString::number(f.at(0).toInt())));
        spin(100);
        int failures = 0;
        for (const QList<QVariant> &m : std::as_const(told))
            failures += m.at(0).toInt() < 0 ? 1 : 0;
        QVERIFY2(failures >= 2, qPrintable(QString::number(failures)));
        QVERIFY(rig.go());
        spin(100);
        QCOMPARE(rig.heard_after_going(), QStringList{stop});
        QVERIFY2(logs.contains("not taken by the camera"), qPrintable(logs.lines().join('\n')));
        QVERIFY(logs.contains(" goes while the camera may move (pan-tilt"));
    }

    // A slow camera (each answer well within the time its stops share, but
    // not two of them) and a move in flight as the driver goes, with pan and
    // focus moving: the stops share the time, and each is sent within it, so
    // the camera hears every axis's stop.
    void a_slow_camera_hears_the_stop_of_every_axis()
    {
        LogCapture logs;
        Rig rig(Driver::Onvif);
        QVERIFY(rig.ready());
        QVERIFY(rig.step("pan"));
        QVERIFY(rig.step("focus"));
        const int slow = int(PtzJobWorker::kTeardownStopMs) * 3 / 5;
        rig.onvif()->delayOperation("ContinuousMove", slow);
        rig.onvif()->delayOperation("Stop", slow);
        QVERIFY(rig.step("pan", false));
        QVERIFY(rig.go());
        spin(100);
        QCOMPARE(rig.heard_after_going(), (QStringList{kOnvifStop, kFocusStop}));
        QVERIFY2(!logs.contains("stop not sent to the camera"), qPrintable(logs.lines().filter("PTZ").join('\n')));
    }
};

OSTREL_TEST(TestMovingAxes)
#include "tst_moving_axes.moc"
