#include "AudioMeasure.h"
#include "StereoPlayback.h"

#include "audio/SdlAudio.h"
#include "support/HelperProgram.h"
#include "support/TestEnv.h"
#include "support/TestRegistry.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

#include <SDL2/SDL.h>

using namespace ostrel::test;

namespace {

// The next line the helper prints, or an empty text when none came in time.
QByteArray next_line(QProcess &helper, int timeoutMs)
{
    QByteArray line;
    waitUntil([&] {
        if (!helper.canReadLine())
            helper.waitForReadyRead(20);
        if (!helper.canReadLine())
            return false;
        line = helper.readLine().trimmed();
        return true;
    }, timeoutMs);
    return line;
}

// One second's open of SDL's output through SdlAudio; true when it opened.
bool open_and_close(QString *error)
{
    SDL_AudioSpec want = stereo_playback_spec();
    SDL_AudioSpec have{};
    const unsigned device = SdlAudio::open_playback(&want, &have, error);
    SdlAudio::close_playback(device);
    return device != 0;
}

} // namespace

// A wall station's program starts before the desktop's sound server, with
// its own audio set-up (its driver choice, SDL started as it starts it):
// the first play finds no output. Once the server runs, the next play is
// heard on the server's output: the 440 Hz tone played.
class TestAudioStartedAgain : public QObject
{
    Q_OBJECT
private slots:
    void a_sound_server_started_after_the_program_is_heard_on_the_next_play()
    {
        QTemporaryDir dir;
        audiotest::PrivateSoundServer sound(dir.path(), "late");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), dir.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
        // The program's driver choice, not the one the suite sets.
        env.remove(QStringLiteral("SDL_AUDIODRIVER"));
        env.insert(QStringLiteral("PULSE_SERVER"), sound.address());
        QProcess helper;
        QVERIFY(startHelper(helper, QStringLiteral("audio_late_server"), env));
        helper.write("play\n");
        const QByteArray first = next_line(helper, 20000);
        QVERIFY2(first.startsWith("failed"), first.constData());
        QString why;
        if (!sound.start(&why)) {
            quitCleanly(helper);
            QSKIP(qPrintable(why));
        }
        // What the server plays, as it plays it.
        QProcess heard;
        QProcessEnvironment listen = QProcessEnvironment::systemEnvironment();
        listen.insert(QStringLiteral("PULSE_SERVER"), sound.address());
        heard.setProcessEnvironment(listen);
        heard.start(QStringLiteral("parec"), {QStringLiteral("--device=nowhere.monitor"), QStringLiteral("--raw"),
                                              QStringLiteral("--format=s16le"), QStringLiteral("--rate=8000"),
                                              QStringLiteral("--channels=1")});
        QVERIFY(heard.waitForStarted(5000));
        QVERIFY2(waitUntil([&] { return heard.bytesAvailable() > 0 || heard.waitForReadyRead(20); }, 10000),
                 heard.readAllStandardError().constData());
        helper.write("play\n");
        const QByteArray second = next_line(helper, 20000);
        QCOMPARE(second, QByteArray("played"));
        spin(300);
        heard.terminate();
        QVERIFY(heard.waitForFinished(5000));
        const double hz = audiotest::tone_frequency(heard.readAllStandardOutput(), 8000);
        QVERIFY2(hz > 430 && hz < 450, qPrintable(QString::number(hz)));
        const QString fault = quitCleanly(helper);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }
    // The restart after a failed open gives back the one reference to SDL's
    // audio it took, not the others' (the program's start took one too):
    // once they let theirs go, SdlAudio's output still opens.
    void the_restart_after_a_failed_open_gives_back_only_its_own_reference()
    {
        QTemporaryDir dir;
        const auto restore = qScopeGuard([] { audiotest::use_default_output(); });
        QVERIFY(audiotest::use_disk_output(dir.filePath("missing/output.raw")));
        // Another holder, as the program's own start is.
        QCOMPARE(SDL_InitSubSystem(SDL_INIT_AUDIO), 0);
        QString error;
        QVERIFY(!open_and_close(&error));
        qputenv("SDL_DISKAUDIOFILE", QFile::encodeName(dir.filePath("output.raw")));
        QVERIFY2(open_and_close(&error), qPrintable(error));
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        QVERIFY(SDL_WasInit(SDL_INIT_AUDIO) != 0);
        QVERIFY2(open_and_close(&error), qPrintable(error));
    }
    // Two plays during a sound server's outage: one reads the device list
    // for the log while the other's open, after the last one failed, starts
    // SDL's audio again, which frees that list: the list is read under
    // SdlAudio's lock, never beside a restart.
    void the_device_list_is_never_read_beside_a_restart()
    {
        QTemporaryDir dir;
        const auto restore = qScopeGuard([] { audiotest::use_default_output(); });
        // Every open fails: each next one starts the audio again.
        QVERIFY(audiotest::use_disk_output(dir.filePath("missing/output.raw")));
        // Shared with the two threads, which a failure leaves behind: stuck
        // in SDL, on a lock a restart freed under a list being read.
        struct Shared
        {
            std::atomic<bool> done{false};
            std::atomic<int> ended{0}, lists{0}, restarts{0}, opened{0};
        };
        const auto shared = std::make_shared<Shared>();
        std::thread reader([shared] {
            // As a live stream's open does it: the log's list between the
            // start and the open.
            while (!shared->done.load()) {
                SdlAudio::ensure_initialised();
                if (!SdlAudio::playback_device_names().isEmpty())
                    ++shared->lists;
            }
            ++shared->ended;
        });
        std::thread player([shared] {
            // Long enough for the two to meet many times over.
            QElapsedTimer running;
            running.start();
            while (running.elapsed() < 1000 || shared->lists.load() < 1000 || shared->restarts.load() < 1000) {
                QString error;
                shared->opened += open_and_close(&error) ? 1 : 0;
                ++shared->restarts;
            }
            shared->done.store(true);
            ++shared->ended;
        });
        if (!waitUntil([&] { return shared->ended.load() == 2; }, scaled(20000))) {
            reader.detach();
            player.detach();
            QFAIL(qPrintable(QStringLiteral("stuck in SDL after %1 restarts").arg(shared->restarts.load())));
        }
        reader.join();
        player.join();
        QCOMPARE(shared->opened.load(), 0);
        QVERIFY(shared->lists.load() > 0);
    }
};

OSTREL_TEST(TestAudioStartedAgain)
#include "tst_late_sound_server.moc"
