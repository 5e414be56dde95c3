#include "support/HelperProgram.h"
#include "support/SilentPeer.h"
#include "support/TestRegistry.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// A quit while a device open waits on a sound server that took the
// connection and never answers: the process ends with the open still under
// way in its thread, and nothing that thread holds is destroyed under it.
class TestOpenAtExit : public QObject
{
    Q_OBJECT
private slots:
    void a_process_ending_during_a_hung_open_destroys_nothing_held()
    {
        ostrel::test::SilentPeer sound;
        QVERIFY(sound.listen());
        QTemporaryDir home;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
        env.insert(QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("alsa"));
        env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("tcp:") + sound.hostPort());
        QProcess helper;
        QVERIFY(ostrel::test::startHelper(helper, QStringLiteral("audio_open_at_exit"), env));
        if (!sound.waitForConnections(1, 20000)) {
            helper.kill();
            helper.waitForFinished(5000);
            QSKIP("this machine's ALSA does not reach a sound server");
        }
        const QString fault = ostrel::test::quitCleanly(helper);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        // The open was still waiting: the process did not wait for it.
        QVERIFY(!helper.readAllStandardOutput().contains("open ended"));
    }
};

OSTREL_TEST(TestOpenAtExit)
#include "tst_open_at_exit.moc"
