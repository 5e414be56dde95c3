#include "support/StandInServer.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"
#include "support/RunningProgram.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace ostrel::test;

// The built program as an operator starts it: pointed at a server with
// --url=, it checks the server, shows its page, lays two live videos over it
// that report their state and times back to the page, and leaves promptly
// and cleanly on SIGTERM.
class TestSmoke : public QObject
{
    Q_OBJECT
private slots:
    void theProgramShowsLiveVideoAndQuitsOnSigterm()
    {
        StandInServer server;
        QVERIFY2(server.start(2, 0), "stand-in server (ffmpeg needed)");
        QTemporaryDir home;
        RunningProgram program(home.path(),
                               {QStringLiteral("--url=") + server.pageUrl().toString(),
                                QStringLiteral("--disable_autoupdate")},
                               {{QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1")}});
        const auto diagnosis = [&] {
            return QString(program.logText().right(3000) + "\n"
                           + QString::fromUtf8(program.process().readAllStandardError().right(2000)));
        };

        // The connection check, as the client sends it, then the page.
        QVERIFY2(server.waitForCheck(30000), qPrintable(diagnosis()));
        const HttpRequest check = server.http().requests(server.checkPath()).first();
        QVERIFY2(QRegularExpression("^key=[0-9a-f]{32}&kwctrl=apicheck$").match(QString::fromUtf8(check.body)).hasMatch(),
                 check.body.constData());
        QVERIFY2(server.waitForPage(30000), qPrintable(diagnosis()));

        // Both videos connect and report the times of the camera's pictures.
        QVERIFY2(waitUntil([&] {
                     const StandInServer::PageReport r = server.report();
                     return r.connected == QSet<int>({1, 2}) && r.timestamps.value(1) > 2 && r.timestamps.value(2) > 2;
                 }, 60000),
                 qPrintable(diagnosis()));
        const StandInServer::PageReport report = server.report();
        for (int id : {1, 2}) {
            // The stream's own picture time, as the camera stamped it (UTC).
            QDateTime shown = QDateTime::fromString(report.lastTime.value(id), QStringLiteral("yyyyMMddHHmmsszzz"));
            shown.setTimeSpec(Qt::UTC);
            QVERIFY2(shown.isValid(), qPrintable(report.lastTime.value(id)));
            const qint64 offset = shown.toMSecsSinceEpoch() - server.camera().first_timestamp_ms();
            QVERIFY2(offset >= 0 && offset % 40 == 0, qPrintable(report.lastTime.value(id)));
        }

        // SIGTERM: gone within 5 s, with its quit line and code 0.
        QElapsedTimer quitting;
        quitting.start();
        QCOMPARE(::kill(pid_t(program.process().processId()), SIGTERM), 0);
        QVERIFY2(program.process().waitForFinished(5000), qPrintable(diagnosis()));
        QVERIFY(quitting.elapsed() < 5000);
        QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.process().exitCode(), 0);
        const QString log = program.logText();
        QVERIFY2(log.contains(QStringLiteral("[INFO] MAIN :: signal %1 :: quit").arg(SIGTERM)), qPrintable(log.right(2000)));
        QVERIFY2(log.trimmed().endsWith(QStringLiteral("[INFO] MAIN :: Quit\"")), qPrintable(log.right(400)));
    }
};

OSTREL_TEST(TestSmoke)
#include "tst_smoke.moc"
