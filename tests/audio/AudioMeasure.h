#pragma once

// What the audio tests measure: ADTS frames of a source, and the level and
// length of what reached SDL's disk output, with ffmpeg's astats.

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

namespace audiotest {

// The ADTS frames of an AAC file, in order.
QList<QByteArray> adts_frames(const QByteArray &bytes);

struct Level
{
    bool ok = false;
    double rms_db = 0;     // overall RMS level
    double seconds = 0;    // length measured
    QString why;
};

// An encoded file as ffmpeg decodes it.
Level measure_file(const QString &path);
// Raw s16le stereo at `rate` as SDL's disk driver writes it, with the
// silence before the first and after the last sound left out.
Level measure_disk_output(const QString &raw_path, int rate);

// The pitch (Hz) of the sound in raw s16le mono at `rate`, from the zero
// crossings of its loud part; 0 when it is all silence.
double tone_frequency(const QByteArray &raw, int rate);

// Points SDL's output at a file (disk driver) or back at the test default.
bool use_disk_output(const QString &raw_path);
void use_default_output();
// SDL's ALSA output, which reaches the sound server named (the way a
// desktop's ALSA does): "tcp:127.0.0.1:<port>" of a silent peer is a sound
// server that takes the connection and never answers.
bool use_sound_server_output(const QString &pulse_server);
// SDL's output from a list of drivers tried in order ("pulseaudio,disk"),
// as a desktop's environment may name them, with the sound server named;
// true once SDL started again with `expected` chosen.
bool use_output_drivers(const char *drivers, const QString &pulse_server, const char *expected);

// An unprivileged PulseAudio of the test's own, on a private socket under
// `folder`, with a sink that plays nowhere (and the modules given): a
// desktop's sound server the test starts late, holds (stopped, as a server
// that does not answer for a while) and stops.
//   PrivateSoundServer sound(dir.path(), "late");
//   QString why;
//   if (!sound.start(&why)) QSKIP(qPrintable(why));
class PrivateSoundServer
{
public:
    PrivateSoundServer(const QString &folder, const QString &name);
    ~PrivateSoundServer();
    // "unix:<socket>": known before the server runs.
    QString address() const { return QStringLiteral("unix:") + m_socket; }
    // Starts it and waits until it answers; false, and why, when it cannot
    // run here.
    bool start(QString *why, const QStringList &modules = {});
    void hold();    // SIGSTOP
    void release(); // SIGCONT
    void stop();
    QProcess &process() { return m_process; }

private:
    QString m_home;
    QString m_socket;
    QProcess m_process;
    bool m_held = false;
};

// Pings the GUI thread every few milliseconds while it lives and keeps the
// longest time it went unanswered: a thread held by a wait shows there.
//   GuiPing ping; ...; QVERIFY2(ping.longest_gap_ms() < 1000, ...);
class GuiPing
{
public:
    GuiPing()
    {
        m_clock.start();
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_timer.start(10);
    }
    qint64 longest_gap_ms()
    {
        tick();
        return m_longest;
    }

private:
    void tick()
    {
        const qint64 now = m_clock.elapsed();
        m_longest = qMax(m_longest, now - m_last);
        m_last = now;
    }
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

} // namespace audiotest
