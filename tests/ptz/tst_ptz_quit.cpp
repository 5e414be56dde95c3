#include "app/Main.h"
#include "ptz/PtzJobWorker.h"

#include "support/FakeOnvifCamera.h"
#include "support/FakePtzCamera.h"
#include "support/HelperProgram.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace ostrel::test;

namespace {

// The helper program with the page's driver for the camera at host:port,
// and what it printed so far.
struct QuitHelper
{
    QTemporaryDir home;
    QProcess process;
    QByteArray out;

    bool start(const QString &host, const QString &port, const QStringList &more = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
        process.setArguments(QStringList{host, port} + more);
        return startHelper(process, QStringLiteral("ptz_quit_helper"), env);
    }
    bool said(const char *word, int timeoutMs)
    {
        return waitUntil([&] {
            process.waitForReadyRead(20);
            out += process.readAllStandardOutput();
            return out.contains(word);
        }, timeoutMs);
    }
    // Quits and waits for the end: the time it took, -1 when it did not end.
    qint64 quit()
    {
        QElapsedTimer clock;
        clock.start();
        process.write("quit\n");
        process.closeWriteChannel();
        if (!process.waitForFinished(Startup::kQuitBoundMs + 5000))
            return -1;
        const qint64 took = clock.elapsed();
        qInfo("the quit took %lld ms", static_cast<long long>(took));
        out += process.readAllStandardOutput();
        return took;
    }
    QString failure(qint64 took)
    {
        return QStringLiteral("code %1 after %2 ms\n%3")
            .arg(process.exitCode())
            .arg(took)
            .arg(QString::fromLocal8Bit(process.readAllStandardError().right(4000)));
    }
};

} // namespace

// The program quits while a camera that went silent mid-zoom holds the zoom's
// stop: the page's own stop and the driver's teardown stop queue behind it.
// All that the camera is still sent shares the teardown's one deadline, so
// the process ends well inside the quit's bound, with status 0.
class TestPtzQuit : public QObject
{
    Q_OBJECT
private slots:
    void a_quit_with_a_silent_camera_mid_zoom_ends_cleanly_within_the_bound()
    {
        FakeOnvifCamera cam;
        QVERIFY(cam.start());
        QuitHelper helper;
        QVERIFY(helper.start(cam.host(), cam.port()));
        QVERIFY2(helper.said("READY", 15000), helper.process.readAllStandardError().constData());
        helper.process.write("zoom\n");
        QVERIFY(helper.said("MOVED", 8000));
        // The camera stops answering while it zooms.
        cam.delayOperation(QStringLiteral("Stop"), 60000);
        cam.delayOperation(QStringLiteral("ContinuousMove"), 60000);
        helper.process.write("zoomstop\n");
        QVERIFY(cam.waitForOperation(QStringLiteral("Stop"), 1, 8000));
        const qint64 took = helper.quit();
        QVERIFY2(took >= 0, "the process did not end");
        QCOMPARE(helper.process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(helper.process.exitCode() == 0, qPrintable(helper.failure(took)));
        QVERIFY(helper.out.contains("ENDED"));
        // The teardown's one deadline, the cut of the transfer in flight
        // and the process's own end, with
        // the headroom of a loaded machine: still short of two deadlines one
        // after the other, as a stop in flight and the teardown's stop each
        // with its own would take.
        QVERIFY2(took < 2 * PtzJobWorker::kTeardownStopMs - 200, qPrintable(QStringLiteral("%1 ms").arg(took)));
        QVERIFY(took < Startup::kQuitBoundMs);
    }

    // A slow camera behind Digest credentials (a cellular link, say) is
    // moving, and the program quits while the move is still unanswered: the
    // move is cut at once, so the stop, challenge round trip included, still
    // reaches the camera within the quit's bound, and the process ends with
    // status 0.
    void a_quit_mid_move_stops_a_slow_digest_camera()
    {
        FakePtzCamera cam(FakePtzCamera::Vendor::Hik);
        QVERIFY(cam.start());
        cam.setReplyDelay(1200);
        cam.setChallengeDelay(1200);
        QuitHelper helper;
        QVERIFY(helper.start(cam.host(), cam.port(), {QStringLiteral("hik")}));
        QVERIFY2(helper.said("READY", 15000), helper.process.readAllStandardError().constData());
        helper.process.write("pan\n");
        // The move's challenge is on its way when the quit comes.
        QVERIFY(waitUntil([&] { return cam.challengeCount() >= 1; }, 8000));
        spin(300);
        const qint64 took = helper.quit();
        QVERIFY2(took >= 0, "the process did not end");
        QCOMPARE(helper.process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(helper.process.exitCode() == 0, qPrintable(helper.failure(took)));
        QVERIFY(helper.out.contains("ENDED"));
        QVERIFY(took < Startup::kQuitBoundMs);
        // The camera's last word is a stop, whether or not the move reached it.
        const QList<HttpRequest> heard = cam.commands();
        QVERIFY2(!heard.isEmpty(), qPrintable(helper.failure(took)));
        QCOMPARE(FakePtzCamera::requestLine(heard.last()), QStringLiteral("PUT /ISAPI/PTZCtrl/channels/1/continuous"));
        QCOMPARE(heard.last().body, QByteArray("<PTZData><pan>0</pan><tilt>0</tilt><zoom>0</zoom></PTZData>"));
    }
};

OSTREL_TEST(TestPtzQuit)
#include "tst_ptz_quit.moc"
