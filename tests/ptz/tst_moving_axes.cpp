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
    // zoom), "zoomstop", "stop" (every speed 0), "joystick" (pan and zoom),
    // "focus" and "focusstop".
    bool step(const QString &word)
    {
        const int before = heard().size();
        NativePTZInterface *d = m_driver.get();
        if (word == "pan")
            d->do_PTZ("ContinuousMove", false, -1, -1, 1, 20, -10, 0, -1, -1);
        else if (word == "zoom")
            d->do_PTZ("ContinuousMove", true, -1, -1, 1, 0, 0, 30, -1, -1);
        else if (word == "zoomstop")
            d->do_PTZ("zoomstop", true, -1, -1, 1, 0, 0, 0, -1, -1);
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
        return waitUntil([&] { return heard().size() > before && d->is_request_finished(); }, 8000);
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
            QVERIFY2(logs.contains(" goes while the camera may move (" + moving + "): stop sent"),
                     qPrintable(logs.lines().filter("goes while").join('\n')));
        QVERIFY(!logs.contains("goes with no stop sent"));
    }
};

OSTREL_TEST(TestMovingAxes)
#include "tst_moving_axes.moc"
