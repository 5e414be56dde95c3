#pragma once

// What the audio tests measure: ADTS frames of a source, and the level and
// length of what reached SDL's disk output, with ffmpeg's astats.

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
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

// Points SDL's output at a file (disk driver) or back at the test default.
bool use_disk_output(const QString &raw_path);
void use_default_output();
// SDL's ALSA output, which reaches the sound server named (the way a
// desktop's ALSA does): "tcp:127.0.0.1:<port>" of a silent peer is a sound
// server that takes the connection and never answers.
bool use_sound_server_output(const QString &pulse_server);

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
