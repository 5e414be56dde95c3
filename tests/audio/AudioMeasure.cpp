/*
 * Measures sound for the audio tests and switches where SDL sends it. Levels come from ffmpeg's
 * astats report, lengths from sample counts and pitch from zero crossings. The use_ functions set
 * environment variables first and then restart SDL through restart_output, because SDL reads them
 * as it starts; no device may be open at that moment. PrivateSoundServer runs a PulseAudio child
 * process whose address can be handed to those functions.
 */
#include "AudioMeasure.h"

#include "audio/SdlAudio.h"
#include "support/MediaFixtures.h"

#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <SDL2/SDL.h>

#include <cstdlib>

#include <signal.h>

namespace audiotest {

// Walks from header to header and stops at the first place without the 12-bit sync word, so stray
// bytes before the first header give an empty list.
QList<QByteArray> adts_frames(const QByteArray &bytes)
{
    QList<QByteArray> frames;
    int at = 0;
    while (at + 7 <= bytes.size()) {
        const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData() + at);
        if (p[0] != 0xFF || (p[1] & 0xF0) != 0xF0)
            break;
        // The 13-bit frame length counts the header too. Low bits 00 in p[3], 0x2F in p[4] and
        // 0xFC in p[5] give 0 + 376 + 7 = 383 bytes.
        const int length = ((p[3] & 0x03) << 11) | (p[4] << 3) | (p[5] >> 5);
        // A length of 0 would keep the walk on the same spot for good, and a frame cut off by the
        // end of the data is left out.
        if (length < 7 || at + length > bytes.size())
            break;
        frames.append(bytes.mid(at, length));
        at += length;
    }
    return frames;
}

namespace {

// ffmpeg writes the astats report to its error stream, so the numbers are read from err. On
// failure ok stays false and why holds the end of that text.
Level astats(const QStringList &input_args)
{
    Level level;
    QByteArray out, err;
    QStringList args{"-hide_banner", "-nostats"};
    args << input_args << QStringList{"-af", "astats=measure_perchannel=none", "-f", "null", "-"};
    if (!ostrel::test::MediaFixtures::run("ffmpeg", args, &out, &err)) {
        level.why = QString::fromUtf8(err.right(400));
        return level;
    }
    const QString text = QString::fromUtf8(err);
    // Digital silence is reported as -inf, which this pattern does not match, so it ends as a
    // failure and not as a level.
    const QRegularExpression rms(QStringLiteral("RMS level dB:\\s*(-?[0-9.]+)"));
    const QRegularExpressionMatch m = rms.match(text);
    if (!m.hasMatch()) {
        level.why = QStringLiteral("no RMS in ") + text.right(400);
        return level;
    }
    level.rms_db = m.captured(1).toDouble();
    const QRegularExpression samples(QStringLiteral("Number of samples:\\s*([0-9]+)"));
    const QRegularExpressionMatch s = samples.match(text);
    const QRegularExpression rate(QStringLiteral("(\\d+) Hz"));
    const QRegularExpressionMatch r = rate.match(text);
    // The sample count is per channel, so 64000 samples at 16000 Hz are 4 s. The rate is the first
    // one ffmpeg prints. Without either number seconds stays 0 while ok is still set.
    if (s.hasMatch() && r.hasMatch())
        level.seconds = s.captured(1).toDouble() / r.captured(1).toDouble();
    level.ok = true;
    return level;
}

} // namespace

Level measure_file(const QString &path)
{
    return astats({"-i", path});
}

Level measure_disk_output(const QString &raw_path, int rate)
{
    Level level;
    QFile raw(raw_path);
    if (!raw.open(QIODevice::ReadOnly)) {
        level.why = QStringLiteral("no output file ") + raw_path;
        return level;
    }
    const QByteArray bytes = raw.readAll();
    const auto *samples = reinterpret_cast<const qint16 *>(bytes.constData());
    const qint64 frames = bytes.size() / 4;
    qint64 first = -1, last = -1;
    for (qint64 i = 0; i < frames; ++i) {
        // One channel above 64 is enough to count as sound. Quiet frames between the first and the
        // last loud one stay in the measurement.
        if (std::abs(samples[2 * i]) > 64 || std::abs(samples[2 * i + 1]) > 64) {
            if (first < 0)
                first = i;
            last = i;
        }
    }
    if (first < 0) {
        level.why = QStringLiteral("only silence in %1 bytes").arg(bytes.size());
        return level;
    }
    QTemporaryFile trimmed;
    trimmed.setAutoRemove(true);
    if (!trimmed.open()) {
        level.why = QStringLiteral("no temporary file");
        return level;
    }
    trimmed.write(bytes.mid(int(first * 4), int((last - first + 1) * 4)));
    // ffmpeg opens the file by name, so the buffered bytes have to reach it first, and trimmed has
    // to live until astats returns.
    trimmed.flush();
    level = astats({"-f", "s16le", "-ar", QString::number(rate), "-ac", "2", "-i", trimmed.fileName()});
    // Replaces the length astats worked out: frames 4800 to 196799 are 192000 frames, 4 s at
    // 48000.
    level.seconds = double(last - first + 1) / rate;
    return level;
}

double tone_frequency(const QByteArray &raw, int rate)
{
    const auto *samples = reinterpret_cast<const qint16 *>(raw.constData());
    const qsizetype count = raw.size() / 2;
    qsizetype first = -1, last = -1;
    for (qsizetype i = 0; i < count; ++i) {
        if (qAbs(int(samples[i])) > 2000) {
            if (first < 0)
                first = i;
            last = i;
        }
    }
    if (first < 0 || last <= first)
        return 0;
    int crossings = 0;
    for (qsizetype i = first + 1; i <= last; ++i)
        crossings += (samples[i - 1] < 0) != (samples[i] < 0) ? 1 : 0;
    // A period crosses zero twice: 880 crossings in one second are 440 Hz. The check above has
    // ruled out a length of zero.
    return crossings / 2.0 / (double(last - first) / rate);
}

namespace {

// SDL reads its output from the environment as it starts: with no device
// open (between tests), it is shut down the way the quit does it and
// started again. Only the test's own thread touches SDL meanwhile.
bool restart_output(const char *driver)
{
    // Unless the quit is done within 2 s, SDL keeps the driver it has and the new variables are
    // not read, so the restart is given up.
    if (SdlAudio::quit_when_idle(2000) != SdlAudio::QuitResult::Done || !SdlAudio::ensure_initialised())
        return false;
    const char *current = SDL_GetCurrentAudioDriver();
    return current && qstrcmp(current, driver) == 0;
}

} // namespace

bool use_disk_output(const QString &raw_path)
{
    qputenv("SDL_AUDIODRIVER", "disk");
    qputenv("SDL_DISKAUDIOFILE", raw_path.toLocal8Bit());
    return restart_output("disk");
}

void use_default_output()
{
    qputenv("SDL_AUDIODRIVER", "dummy");
    restart_output("dummy");
}

bool use_sound_server_output(const QString &pulse_server)
{
    qputenv("SDL_AUDIODRIVER", "alsa");
    qputenv("PULSE_SERVER", pulse_server.toLocal8Bit());
    return restart_output("alsa");
}

bool use_output_drivers(const char *drivers, const QString &pulse_server, const char *expected)
{
    qputenv("SDL_AUDIODRIVER", drivers);
    qputenv("PULSE_SERVER", pulse_server.toLocal8Bit());
    return restart_output(expected);
}

PrivateSoundServer::PrivateSoundServer(const QString &folder, const QString &name)
    : m_home(folder + QLatin1Char('/') + name + QStringLiteral("-home"))
    , m_socket(folder + QLatin1Char('/') + name + QStringLiteral("-native"))
{
}

PrivateSoundServer::~PrivateSoundServer()
{
    stop();
}

bool PrivateSoundServer::start(QString *why, const QStringList &modules)
{
    const QString exe = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
    if (exe.isEmpty()) {
        *why = QStringLiteral("pulseaudio is not installed");
        return false;
    }
    // A private home and runtime directory keep the server away from the files of the user's own
    // PulseAudio.
    QDir().mkpath(m_home + QStringLiteral("/run"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), m_home);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home + QStringLiteral("/run"));
    env.remove(QStringLiteral("PULSE_SERVER"));
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // Staying in the foreground keeps processId() the server's own, which hold(), release() and
    // stop() signal. The idle time of -1 keeps it alive with no client.
    QStringList args{QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                     QStringLiteral("--use-pid-file=no"), QStringLiteral("--disable-shm"),
                     QStringLiteral("--log-target=stderr"),
                     QStringLiteral("--load=module-native-protocol-unix socket=") + m_socket
                         + QStringLiteral(" auth-anonymous=1"),
                     QStringLiteral("--load=module-null-sink sink_name=nowhere")};
    for (const QString &module : modules)
        args << QStringLiteral("--load=") + module;
    m_process.start(exe, args);
    if (!m_process.waitForStarted(5000)) {
        *why = QStringLiteral("pulseaudio did not start: ") + m_process.errorString();
        return false;
    }
    QProcessEnvironment ctl = QProcessEnvironment::systemEnvironment();
    ctl.insert(QStringLiteral("PULSE_SERVER"), address());
    // A started process may not have its socket ready, so pactl asks until it gets an answer, for
    // up to 10 s. After a timeout the child runs on until stop() or the destructor.
    const bool up = ostrel::test::waitUntil([&] {
        QProcess pactl;
        pactl.setProcessEnvironment(ctl);
        pactl.start(QStringLiteral("pactl"), {QStringLiteral("info")});
        return pactl.waitForFinished(3000) && pactl.exitCode() == 0;
    }, 10000);
    if (!up) {
        *why = QStringLiteral("pulseaudio did not answer: ") + QString::fromLocal8Bit(m_process.readAll().right(500));
        return false;
    }
    return true;
}

void PrivateSoundServer::hold()
{
    if (m_process.state() == QProcess::Running && !m_held) {
        ::kill(pid_t(m_process.processId()), SIGSTOP);
        m_held = true;
    }
}

void PrivateSoundServer::release()
{
    if (m_process.state() == QProcess::Running && m_held) {
        ::kill(pid_t(m_process.processId()), SIGCONT);
        m_held = false;
    }
}

void PrivateSoundServer::stop()
{
    // A stopped process does not act on SIGTERM until it is continued; without this the terminate
    // would run into its 5 s limit.
    release();
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

} // namespace audiotest
