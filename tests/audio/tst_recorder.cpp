#include "AudioMeasure.h"

#include "audio/AudioRecorder.h"
#include "support/LogCapture.h"
#include "support/MediaFixtures.h"
#include "support/SilentPeer.h"
#include "support/TempHome.h"
#include "support/TestEnv.h"
#include "support/TestHttpServer.h"
#include "support/TestRegistry.h"

#include <QAudioDevice>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QLocalServer>
#include <QMediaDevices>
#include <QMediaRecorder>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/types.h>

using namespace ostrel::test;

namespace {

// Set in the child processes that run the device-bound classes.
constexpr char kChildFlag[] = "OSTREL_AUDIO_DEVICE_CHILD";
// The reason a child without a usable sound server expects in the log.
constexpr char kWhyVariable[] = "OSTREL_AUDIO_EXPECTED_WHY";
// The folder where a child starts its own sound server late.
constexpr char kLateFolderVariable[] = "OSTREL_AUDIO_LATE_SERVER_FOLDER";
// The process id of the sound server a child is to stop.
constexpr char kServerPidVariable[] = "OSTREL_AUDIO_SERVER_PID";

// pactl against the child's sound server; its output, trimmed, or its
// error text.
QString pactl(const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("pactl", args);
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(2000);
        return QStringLiteral("pactl timed out");
    }
    return QString::fromLocal8Bit(p.readAll()).trimmed();
}

QStringList states_of(const QSignalSpy &spy)
{
    QStringList out;
    for (const QList<QVariant> &args : spy)
        out << args.at(0).toJsonObject().value("state").toString();
    return out;
}

// A multipart/form-data body read as a server would, without Qt's writer.
struct FormPart
{
    QByteArray name;
    QByteArray filename;
    QByteArray contentType;
    QByteArray body;
};

QList<FormPart> parse_form(const QByteArray &contentType, const QByteArray &body)
{
    QList<FormPart> parts;
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("boundary=\"?([^\";]+)\"?")).match(QString::fromLatin1(contentType));
    if (!m.hasMatch())
        return parts;
    const QByteArray delimiter = "--" + m.captured(1).toLatin1();
    int at = body.indexOf(delimiter);
    while (at >= 0) {
        at += delimiter.size();
        if (body.mid(at, 2) == "--")
            break;
        at += 2; // CRLF
        const int next = body.indexOf("\r\n" + delimiter, at);
        if (next < 0)
            break;
        const QByteArray part = body.mid(at, next - at);
        const int split = part.indexOf("\r\n\r\n");
        FormPart p;
        for (const QByteArray &line : part.left(split).split('\n')) {
            const QByteArray l = line.trimmed();
            if (l.toLower().startsWith("content-disposition:")) {
                const QRegularExpressionMatch n =
                    QRegularExpression(QStringLiteral("\\bname=\"([^\"]*)\"")).match(QString::fromLatin1(l));
                const QRegularExpressionMatch f =
                    QRegularExpression(QStringLiteral("filename=\"([^\"]*)\"")).match(QString::fromLatin1(l));
                p.name = n.captured(1).toLatin1();
                p.filename = f.captured(1).toLatin1();
            } else if (l.toLower().startsWith("content-type:")) {
                p.contentType = l.mid(13).trimmed();
            }
        }
        p.body = part.mid(split + 4);
        parts.append(p);
        at = next + 2;
    }
    return parts;
}

// Frequency of a clip's first channel from its zero crossings.
double dominant_frequency(const QString &clip, double *seconds)
{
    QByteArray pcm;
    if (!MediaFixtures::run("ffmpeg", {"-v", "error", "-i", clip, "-ac", "1", "-ar", "48000", "-f", "s16le", "-"}, &pcm))
        return -1;
    const auto *s = reinterpret_cast<const qint16 *>(pcm.constData());
    const int n = int(pcm.size() / 2);
    // Skip the first 0.2 s: an encoder's start-up.
    int crossings = 0;
    for (int i = 9600 + 1; i < n; ++i)
        if ((s[i - 1] < 0) != (s[i] < 0))
            ++crossings;
    *seconds = double(n) / 48000.0;
    const double span = double(n - 9600) / 48000.0;
    return span > 0 ? crossings / 2.0 / span : -1;
}

struct ChildRun
{
    int exitCode = -1;
    QString output;
};

ChildRun run_child(const QString &testClass, const QProcessEnvironment &env, const QString &function = QString())
{
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    QStringList args{testClass};
    if (!function.isEmpty())
        args << function;
    child.start(QCoreApplication::applicationFilePath(), args);
    ChildRun run;
    if (!child.waitForFinished(120000)) {
        child.kill();
        child.waitForFinished(5000);
        run.output = QString::fromLocal8Bit(child.readAll()) + "\n(time-out)";
        return run;
    }
    run.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    run.output = QString::fromLocal8Bit(child.readAll());
    return run;
}

QProcessEnvironment child_env(const QString &pulseServer)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kChildFlag, "1");
    env.insert("PULSE_SERVER", pulseServer);
    env.insert("QT_MEDIA_BACKEND", "ffmpeg");
    // Under the sanitizers: what Qt's media plug-in keeps for the process is
    // told apart by the plug-in's name in the allocation's stack, and only a
    // full unwind reaches it through FFmpeg's libraries, built without frame
    // pointers.
    const QString sanitizer = env.value("ASAN_OPTIONS");
    env.insert("ASAN_OPTIONS", sanitizer + (sanitizer.isEmpty() ? "" : ":") + "fast_unwind_on_malloc=0");
    return env;
}

QString failed_lines(const QString &output)
{
    QStringList keep;
    for (const QString &line : output.split('\n'))
        if (line.startsWith("FAIL") || line.contains("Loc:") || line.startsWith("SKIP") || line.contains("Actual")
            || line.contains("Expected") || line.contains("Totals") || line.contains("(time-out)")
            || line.contains("Sanitizer") || line.contains("runtime error"))
            keep << line;
    return keep.join('\n');
}

} // namespace

// The microphone as the page uses it. Each case runs in a child process
// with its own sound server (or none), because Qt's device list is made
// once per process.
class TestMicrophone : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QProcess m_pulse;
    QString m_server;
    // A second server whose one input the child takes away.
    QProcess m_vanishingPulse;
    QString m_vanishingServer;
    // A third one the child stops (SIGSTOP) between recording and playing.
    QProcess m_stallingPulse;

    // An unprivileged PulseAudio on a private socket: a sink that plays
    // nowhere and the given sine source as the only input. Empty and `why`
    // when it cannot run here.
    QString start_pulse(QProcess &pulse, const QString &name, const QString &source, QString *why)
    {
        const QString exe = QStandardPaths::findExecutable("pulseaudio");
        if (exe.isEmpty()) {
            *why = QStringLiteral("pulseaudio is not installed");
            return QString();
        }
        const QString home = m_dir.filePath(name + "-home");
        QDir().mkpath(home + "/run");
        const QString socket = m_dir.filePath(name + "-native");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home);
        env.insert("XDG_RUNTIME_DIR", home + "/run");
        env.remove("PULSE_SERVER");
        pulse.setProcessEnvironment(env);
        pulse.setProcessChannelMode(QProcess::MergedChannels);
        pulse.start(exe, {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm",
                          "--log-target=stderr",
                          "--load=module-native-protocol-unix socket=" + socket + " auth-anonymous=1",
                          "--load=module-null-sink sink_name=nowhere", "--load=module-sine-source " + source});
        if (!pulse.waitForStarted(5000)) {
            *why = QStringLiteral("pulseaudio did not start: ") + pulse.errorString();
            return QString();
        }
        const QString server = "unix:" + socket;
        QProcessEnvironment ctl = QProcessEnvironment::systemEnvironment();
        ctl.insert("PULSE_SERVER", server);
        const bool up = waitUntil([&] {
            QProcess pactl;
            pactl.setProcessEnvironment(ctl);
            pactl.start("pactl", {"info"});
            return pactl.waitForFinished(3000) && pactl.exitCode() == 0;
        }, 10000);
        if (!up) {
            *why = QStringLiteral("pulseaudio did not answer: ") + QString::fromLocal8Bit(pulse.readAll().right(500));
            return QString();
        }
        return server;
    }

    static void stop_pulse(QProcess &pulse)
    {
        if (pulse.state() == QProcess::NotRunning)
            return;
        pulse.terminate();
        if (!pulse.waitForFinished(5000)) {
            pulse.kill();
            pulse.waitForFinished(5000);
        }
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsSet(kChildFlag))
            QSKIP("runs the child processes, not in one");
        QVERIFY(m_dir.isValid());
    }

    void cleanupTestCase()
    {
        stop_pulse(m_pulse);
        stop_pulse(m_vanishingPulse);
        stop_pulse(m_stallingPulse);
    }

    // Each ends with its reason in the log and "no audio device" for the
    // page; the child's bounded run is the proof that nothing waits on.
    void withoutAnInputDeviceTheFailureIsSaid_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("why");
        QTest::newRow("no sound server") << "none" << "no sound server";
        // A server that takes the connection and never answers: Qt's device
        // list waits for it without end.
        QTest::newRow("a sound server that never answers") << "silent" << "the sound server does not answer";
        QTest::newRow("a sound server over TCP that never answers") << "silent-tcp" << "the sound server does not answer";
    }

    void withoutAnInputDeviceTheFailureIsSaid()
    {
        QFETCH(QString, server);
        QFETCH(QString, why);
        QLocalServer silent; // connections wait in its backlog, unanswered
        QString address = "unix:" + m_dir.filePath("no-server");
        SilentPeer silentTcp;
        if (server == "silent") {
            QVERIFY(silent.listen(m_dir.filePath("silent-server")));
            address = "unix:" + silent.fullServerName();
        } else if (server == "silent-tcp") {
            QVERIFY(silentTcp.listen());
            address = "tcp:" + silentTcp.hostPort();
        }
        QProcessEnvironment env = child_env(address);
        env.insert(kWhyVariable, why);
        const ChildRun run = run_child("TestMicrophoneWithoutDevice", env);
        QVERIFY2(run.exitCode == 0, qPrintable(failed_lines(run.output)));
        QVERIFY2(run.output.contains("PASS   : TestMicrophoneWithoutDevice::startSaysThereIsNoDevice()"),
                 qPrintable(failed_lines(run.output)));
    }

    // The sound server starts only after the page's recorder was made (a
    // desktop session that starts late, or restarts): the next start asks
    // the server again, and records.
    void aServerStartedLateIsUsedByTheNextStart()
    {
        QProcessEnvironment env = child_env("unix:" + m_dir.filePath("late-native"));
        env.insert(kLateFolderVariable, m_dir.path());
        const ChildRun run = run_child("TestMicrophoneServerStartedLate", env);
        QVERIFY2(run.exitCode == 0, qPrintable(failed_lines(run.output)));
        if (run.output.contains("SKIP   : TestMicrophoneServerStartedLate"))
            QSKIP(qPrintable(failed_lines(run.output)));
        QVERIFY2(run.output.contains("PASS   : TestMicrophoneServerStartedLate::theNextStartAsksTheServerAgain()"),
                 qPrintable(failed_lines(run.output)));
    }

    // One recording per process: the media back end's capture of a second
    // recorder in one process does not always start.
    void aClipIsRecordedPlayedAndUploaded_data()
    {
        QTest::addColumn<QString>("function");
        QTest::newRow("record, play, upload") << "recordPlayAndUpload";
        QTest::newRow("upload while recording, refused") << "anUploadWhileRecordingWaitsForTheClipAndAFailureKeepsIt";
        QTest::newRow("clean-up") << "cleanUpRemovesOnlyThisRecordersClips";
    }

    void aClipIsRecordedPlayedAndUploaded()
    {
        QFETCH(QString, function);
        QString why;
        if (m_server.isEmpty())
            m_server = start_pulse(m_pulse, "pulse", "source_name=sine440 frequency=440", &why);
        const QString server = m_server;
        if (server.isEmpty())
            QSKIP(qPrintable(why));
        ChildRun run = run_child("TestMicrophoneRecording", child_env(server), function);
        if (run.output.contains("capture did not start"))
            run = run_child("TestMicrophoneRecording", child_env(server), function);
        QVERIFY2(run.exitCode == 0, qPrintable(failed_lines(run.output)));
        QVERIFY2(run.output.contains("PASS   : TestMicrophoneRecording::" + function), qPrintable(failed_lines(run.output)));
    }

    // The child takes the server's only input away after its recorder chose it.
    void aDeviceGoneSinceItWasListedIsNoDevice()
    {
        QString why;
        if (m_vanishingServer.isEmpty())
            m_vanishingServer = start_pulse(m_vanishingPulse, "vanishing", "source_name=vanishing frequency=300", &why);
        if (m_vanishingServer.isEmpty())
            QSKIP(qPrintable(why));
        const ChildRun run = run_child("TestMicrophoneRecording", child_env(m_vanishingServer),
                                       "aDeviceGoneSinceItWasListedIsNoDevice");
        QVERIFY2(run.exitCode == 0, qPrintable(failed_lines(run.output)));
        QVERIFY2(run.output.contains("PASS   : TestMicrophoneRecording::aDeviceGoneSinceItWasListedIsNoDevice"),
                 qPrintable(failed_lines(run.output)));
    }

    // The child records, stops the server, then plays: the failure is said
    // within the check's bound instead of Qt waiting on the server.
    void aServerStalledAtPlayIsSaid()
    {
        QString why;
        const QString server = start_pulse(m_stallingPulse, "stalling", "source_name=stalling frequency=500", &why);
        if (server.isEmpty())
            QSKIP(qPrintable(why));
        QProcessEnvironment env = child_env(server);
        env.insert(kServerPidVariable, QString::number(m_stallingPulse.processId()));
        ChildRun run = run_child("TestMicrophoneRecording", env, "aServerStalledAtPlayIsSaid");
        if (run.output.contains("capture did not start"))
            run = run_child("TestMicrophoneRecording", env, "aServerStalledAtPlayIsSaid");
        ::kill(pid_t(m_stallingPulse.processId()), SIGCONT); // whatever the child did
        stop_pulse(m_stallingPulse);
        QVERIFY2(run.exitCode == 0, qPrintable(failed_lines(run.output)));
        QVERIFY2(run.output.contains("PASS   : TestMicrophoneRecording::aServerStalledAtPlayIsSaid"),
                 qPrintable(failed_lines(run.output)));
    }
};

// In a child: no sound server, no input device.
class TestMicrophoneWithoutDevice : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (!qEnvironmentVariableIsSet(kChildFlag))
            QSKIP("run by TestMicrophone in a child process");
    }

    void startSaysThereIsNoDevice()
    {
        TempHome home;
        LogCapture logs;
        // The page's first recording, as the page asks for it: the window
        // answers all along, and the page hears why within a few seconds.
        audiotest::GuiPing ping;
        QElapsedTimer asked;
        asked.start();
        AudioRecorder recorder;
        QSignalSpy said(&recorder, &AudioRecorder::send_mesg);
        recorder.start();
        QVERIFY(waitUntil([&] { return said.size() >= 1; }, 10000));
        QVERIFY2(asked.elapsed() < 6000, qPrintable(QString::number(asked.elapsed())));
        QVERIFY2(ping.longest_gap_ms() < 1000, qPrintable(QString::number(ping.longest_gap_ms())));
        QCOMPARE(states_of(said).value(0), QStringLiteral("Failed to start record : no audio device"));
        const QString why = qEnvironmentVariable(kWhyVariable);
        QVERIFY2(logs.contains("[WARN] AudioRecorder :: instance :: " + why), qPrintable(why));
        QVERIFY(logs.contains("[INFO] AudioRecorder :: instance :: default selected device "));
        // Only a missing server can be asked for its devices at all.
        if (why == QLatin1String("no sound server"))
            QVERIFY(QMediaDevices::defaultAudioInput().isNull());
        QVERIFY(!recorder.is_recording());
        QVERIFY(logs.contains("[WARN] AudioRecorder :: start :: Failed to start record : no audio device"));
        recorder.stop_recording();
        recorder.play();
        recorder.upload("http://127.0.0.1:9/upload", "S355");
        QCOMPARE(states_of(said), (QStringList{"Failed to start record : no audio device",
                                               "Failed to play : no audio file",
                                               "Failed to upload : no audio file"}));
        QCOMPARE(said.first().at(0).toJsonObject().value("mesg_type").toString(), QStringLiteral("audio_recording"));
    }
};

// In a child whose sound server is not running when its recorder is made.
class TestMicrophoneServerStartedLate : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (!qEnvironmentVariableIsSet(kChildFlag))
            QSKIP("run by TestMicrophone in a child process");
    }

    void theNextStartAsksTheServerAgain()
    {
        TempHome home;
        LogCapture logs;
        AudioRecorder recorder;
        QSignalSpy said(&recorder, &AudioRecorder::send_mesg);
        recorder.start();
        QVERIFY(waitUntil([&] { return said.size() >= 1; }, 10000));
        QCOMPARE(states_of(said).value(0), QStringLiteral("Failed to start record : no audio device"));
        audiotest::PrivateSoundServer sound(qEnvironmentVariable(kLateFolderVariable), "late");
        QCOMPARE(sound.address(), qEnvironmentVariable("PULSE_SERVER"));
        QString why;
        if (!sound.start(&why, {"module-sine-source source_name=sine440 frequency=440"}))
            QSKIP(qPrintable(why));
        recorder.start();
        QVERIFY2(waitUntil([&] { return said.size() >= 2; }, 15000), qPrintable(states_of(said).join(" | ")));
        QVERIFY2(states_of(said).value(1).startsWith("Audio recording from "), qPrintable(states_of(said).join(" | ")));
        recorder.stop_recording();
        QVERIFY(waitUntil([&] { return !recorder.is_recording(); }, 10000));
    }
};

// In a child whose default input is a 440 Hz sine of a private server.
class TestMicrophoneRecording : public QObject
{
    Q_OBJECT
    TestHttpServer m_server;
    QMutex m_lock;
    QList<QPair<QByteArray, QList<FormPart>>> m_uploads; // Cookie header, parts

    // Qt's capture of the sound server now and then never starts; the
    // parent runs such a case once more.
    bool capture_started(AudioRecorder &r, qint64 ms)
    {
        waitUntil([&] { return r.recorded_ms() >= ms; }, 15000);
        return r.recorded_ms() > 0;
    }

    bool wait_stopped(AudioRecorder &r, int ms = 10000)
    {
        return waitUntil([&] { return !r.is_recording() && QFileInfo::exists(r.clip_path()); }, ms);
    }

private slots:
    void initTestCase()
    {
        if (!qEnvironmentVariableIsSet(kChildFlag))
            QSKIP("run by TestMicrophone in a child process");
        QVERIFY(m_server.listen());
        m_server.onHandler("POST", "/upload/audio", [this](const HttpRequest &r) {
            QMutexLocker locker(&m_lock);
            m_uploads.append({r.header("cookie"), parse_form(r.header("content-type"), r.body)});
            return HttpReply::ok("{\"kwreturncode\":0}", "application/json");
        });
        m_server.on("POST", "/upload/broken", HttpReply::withStatus(500, "panne"));
    }

    void recordPlayAndUpload()
    {
        TempHome home;
        LogCapture logs;
        QVERIFY2(!QMediaDevices::defaultAudioInput().isNull(), "the private server's sine is no input");
        const QString device = QMediaDevices::defaultAudioInput().description();
        AudioRecorder recorder;
        QSignalSpy said(&recorder, &AudioRecorder::send_mesg);

        QElapsedTimer wall;
        wall.start();
        recorder.start();
        QVERIFY(waitUntil([&] { return recorder.is_recording(); }, 10000));
        QCOMPARE(states_of(said).value(0), "Audio recording from " + device + " ...");
        const QString clip = recorder.clip_path();
        QVERIFY2(QFileInfo(clip).absolutePath() == QDir(AudioRecorder::clip_folder()).absolutePath(), qPrintable(clip));
        QVERIFY2(QFileInfo(clip).fileName().contains(
                     QRegularExpression(QStringLiteral("^record_\\d{8}-\\d{6}\\.mp4$"))),
                 qPrintable(clip));
        if (!capture_started(recorder, 2000))
            QSKIP("capture did not start");
        QVERIFY2(recorder.recorded_ms() >= 2000, qPrintable(QString::number(recorder.recorded_ms())));
        recorder.stop_recording();
        const double recorded_for = wall.elapsed() / 1000.0;
        QVERIFY(wait_stopped(recorder));
        QCOMPARE(states_of(said).value(1), QStringLiteral("Recording stopped."));

        // A real clip: AAC in MPEG-4, about 2 s of the 440 Hz input.
        const ProbeInfo info = MediaFixtures::probe(recorder.clip_path());
        QVERIFY2(info.format.contains("mp4"), qPrintable(info.format));
        QCOMPARE(info.codecs, QStringList{"aac"});
        // At least the 2 s the recorder counted; the sound server's own
        // buffer may add what it held when the capture began.
        QVERIFY2(info.duration >= 1.9 && info.duration <= recorded_for + 2.5,
                 qPrintable(QStringLiteral("%1 s, recorded for %2 s").arg(info.duration).arg(recorded_for)));
        double seconds = 0;
        const double hz = dominant_frequency(recorder.clip_path(), &seconds);
        QVERIFY2(qAbs(hz - 440) < 15, qPrintable(QString::number(hz)));

        // Played back on the default output, to its end.
        said.clear();
        recorder.play();
        const QString name = QFileInfo(recorder.clip_path()).fileName();
        QVERIFY(waitUntil([&] { return !said.isEmpty(); }, 10000));
        QVERIFY(states_of(said).value(0).startsWith("Play audio file \"" + name + "\" on "));
        QVERIFY(waitUntil([&] { return states_of(said).contains("Audio play finished."); }, 10000));

        // Uploaded as the server expects; the clip goes once it is accepted.
        said.clear();
        const QByteArray bytes = [&] {
            QFile f(recorder.clip_path());
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        recorder.upload(m_server.urlString("/upload/audio"), "S355-MIC");
        QVERIFY(waitUntil([&] { return states_of(said).contains("Upload finished."); }, 10000));
        QCOMPARE(states_of(said), (QStringList{"Uploading \"" + name + "\"...", "Upload finished."}));
        QVERIFY(!QFile::exists(clip));
        QMutexLocker locker(&m_lock);
        QCOMPARE(m_uploads.size(), 1);
        QCOMPARE(m_uploads.first().first, QByteArray("PHPSESSID=S355-MIC"));
        const QList<FormPart> parts = m_uploads.first().second;
        QCOMPARE(parts.size(), 2);
        QCOMPARE(parts.at(0).name, QByteArray("audiofile"));
        QCOMPARE(parts.at(0).filename, name.toUtf8()); // the name, not where it lay
        QCOMPARE(parts.at(0).contentType, QByteArray("video/mpeg4"));
        QCOMPARE(parts.at(0).body, bytes);
        QCOMPARE(parts.at(1).name, QByteArray("PHPSESSID"));
        QCOMPARE(parts.at(1).body, QByteArray("S355-MIC"));
        // The session id never reaches the log.
        QVERIFY(!logs.contains("S355-MIC"));
    }

    void anUploadWhileRecordingWaitsForTheClipAndAFailureKeepsIt()
    {
        TempHome home;
        AudioRecorder recorder;
        QSignalSpy said(&recorder, &AudioRecorder::send_mesg);
        recorder.start();
        QVERIFY(waitUntil([&] { return recorder.is_recording(); }, 10000));
        if (!capture_started(recorder, 2000))
            QSKIP("capture did not start");
        recorder.upload(m_server.urlString("/upload/broken"), "S355-MIC");
        QVERIFY(waitUntil([&] { return !states_of(said).filter("Failed to upload : ").isEmpty(); }, 15000));
        const QStringList s = states_of(said);
        QVERIFY2(s.contains("Recording stopped."), qPrintable(s.join(" | ")));
        QVERIFY2(!s.contains("Upload finished."), qPrintable(s.join(" | ")));
        QVERIFY(m_server.requestCount("/upload/broken") == 1);
        // The request carried the whole clip, written to its end.
        const HttpRequest sent = m_server.requests("/upload/broken").first();
        const QList<FormPart> parts = parse_form(sent.header("content-type"), sent.body);
        QVERIFY(!parts.isEmpty());
        const double duration = MediaFixtures::probe(recorder.clip_path()).duration;
        QVERIFY2(duration > 1.5, qPrintable(QStringLiteral("%1 s in %2").arg(duration).arg(recorder.clip_path())));
        QCOMPARE(parts.first().body.size(), QFileInfo(recorder.clip_path()).size());
        QVERIFY(QFile::exists(recorder.clip_path()));
    }

    // A microphone unplugged after the recorder took it: Qt's capture of it
    // would wait without end, the recorder says there is no device.
    void aDeviceGoneSinceItWasListedIsNoDevice()
    {
        TempHome home;
        LogCapture logs;
        AudioRecorder recorder;
        QVERIFY(logs.waitFor("[INFO] AudioRecorder :: instance :: default selected device Sine source at 300 Hz", 10000));
        QSignalSpy said(&recorder, &AudioRecorder::send_mesg);
        QCOMPARE(pactl({"unload-module", "module-sine-source"}), QString());
        recorder.start();
        QVERIFY(waitUntil([&] { return !said.isEmpty(); }, 10000));
        QVERIFY(!recorder.is_recording());
        QCOMPARE(states_of(said), QStringList{"Failed to start record : no audio device"});
        QVERIFY(logs.contains("[WARN] AudioRecorder :: start :: no microphone :: Sine source at 300 Hz"));
        QVERIFY(recorder.clip_path().isEmpty());
    }

    void aServerStalledAtPlayIsSaid()
    {
        const pid_t server = pid_t(qEnvironmentVariableIntValue(kServerPidVariable));
        if (server <= 0)
            QSKIP("run by TestMicrophone with the server's process id");
        TempHome home;
        LogCapture logs;
        AudioRecorder recorder;
        QSignalSpy said(&recorder, &AudioRecorder::send_mesg);
        recorder.start();
        QVERIFY(waitUntil([&] { return recorder.is_recording(); }, 10000));
        if (!capture_started(recorder, 500))
            QSKIP("capture did not start");
        recorder.stop_recording();
        QVERIFY(wait_stopped(recorder));
        said.clear();
        QCOMPARE(::kill(server, SIGSTOP), 0);
        audiotest::GuiPing ping;
        recorder.play();
        const bool answered = waitUntil([&] { return !said.isEmpty(); }, 10000);
        ::kill(server, SIGCONT);
        QVERIFY(answered);
        QVERIFY2(ping.longest_gap_ms() < 1000, qPrintable(QString::number(ping.longest_gap_ms())));
        QCOMPARE(states_of(said), QStringList{"Failed to play : the sound server does not answer"});
        QVERIFY(logs.contains("[WARN] AudioRecorder :: play :: the sound server does not answer"));
    }

    void cleanUpRemovesOnlyThisRecordersClips()
    {
        TempHome home;
        AudioRecorder recorder;
        recorder.start();
        QVERIFY(waitUntil([&] { return recorder.is_recording(); }, 10000));
        QTest::qWait(1000);
        recorder.stop_recording();
        QVERIFY(wait_stopped(recorder));
        const QString mine = recorder.clip_path();
        const QString folder = AudioRecorder::clip_folder();
        const QString other = folder + "/record_20200101-101010.mp4";
        const QString unrelated = folder + "/message.mp4";
        for (const QString &path : {other, unrelated}) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("x");
        }
        recorder.stop_and_remove_records();
        QVERIFY(!QFile::exists(mine));
        QVERIFY(QFile::exists(other));
        QVERIFY(QFile::exists(unrelated));
    }
};

OSTREL_TEST(TestMicrophone)
OSTREL_TEST(TestMicrophoneWithoutDevice)
OSTREL_TEST(TestMicrophoneServerStartedLate)
OSTREL_TEST(TestMicrophoneRecording)

#include "tst_recorder.moc"
