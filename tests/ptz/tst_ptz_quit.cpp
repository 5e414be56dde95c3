#include "app/Main.h"
#include "ptz/PtzJobWorker.h"

#include "support/FakeOnvifCamera.h"
#include "support/HelperProgram.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace ostrel::test;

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
        QTemporaryDir home;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
        QProcess helper;
        helper.setArguments({cam.host(), cam.port()});
        QVERIFY(startHelper(helper, QStringLiteral("ptz_quit_helper"), env));
        const auto said = [&](const char *word, int timeoutMs) {
            QByteArray out;
            return waitUntil([&] {
                helper.waitForReadyRead(20);
                out += helper.readAllStandardOutput();
                return out.contains(word);
            }, timeoutMs);
        };
        QVERIFY2(said("READY", 15000), helper.readAllStandardError().constData());
        helper.write("zoom\n");
        QVERIFY(said("MOVED", 8000));
        // The camera stops answering while it zooms.
        cam.delayOperation(QStringLiteral("Stop"), 60000);
        cam.delayOperation(QStringLiteral("ContinuousMove"), 60000);
        helper.write("zoomstop\n");
        QVERIFY(cam.waitForOperation(QStringLiteral("Stop"), 1, 8000));
        QElapsedTimer clock;
        clock.start();
        helper.write("quit\n");
        helper.closeWriteChannel();
        QVERIFY2(helper.waitForFinished(Startup::kQuitBoundMs + 5000), "the process did not end");
        const qint64 took = clock.elapsed();
        qInfo("the quit took %lld ms", static_cast<long long>(took));
        const QString err = QString::fromLocal8Bit(helper.readAllStandardError());
        QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
        QVERIFY2(helper.exitCode() == 0, qPrintable(QStringLiteral("code %1 after %2 ms\n%3").arg(helper.exitCode()).arg(took).arg(err)));
        QVERIFY(helper.readAllStandardOutput().contains("ENDED"));
        // The teardown's one deadline, the cut of the transfer in flight
        // (at libcurl's next progress check) and the process's own end, with
        // the headroom of a loaded machine: still short of two deadlines one
        // after the other, as a stop in flight and the teardown's stop each
        // with its own would take.
        QVERIFY2(took < 2 * PtzJobWorker::kTeardownStopMs - 200, qPrintable(QStringLiteral("%1 ms").arg(took)));
        QVERIFY(took < Startup::kQuitBoundMs);
    }
};

OSTREL_TEST(TestPtzQuit)
#include "tst_ptz_quit.moc"
