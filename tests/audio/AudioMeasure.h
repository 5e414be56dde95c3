#pragma once

// What the audio tests measure: ADTS frames of a source, and the level and
// length of what reached SDL's disk output, with ffmpeg's astats.

#include <QByteArray>
#include <QList>
#include <QString>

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

} // namespace audiotest
