#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>

// The system's time texts, each read and written in the zone it is defined in.
// The server's texts (stream frame times, recording times in requests and
// listings) are UTC: read as local time, an hour that a local clock change
// skips names no moment at all, and one it repeats names two.
namespace TimeText {

// `text` in `format` (QDateTime's format letters, no zone letter) read as UTC.
// Invalid when the text does not match the format.
QDateTime read_utc(QStringView text, QStringView format);

// `time` written in `format` as UTC, whatever zone it was made in. Empty when
// the time is invalid.
QString write_utc(const QDateTime &time, QStringView format);

// `text` in `format` read as the machine's local time: for the texts the
// client writes in the user's zone (names of files it records, times shown to
// the user). Invalid when the text does not match or names a local time that
// a clock change skips.
QDateTime read_local(QStringView text, QStringView format);

// `time` written in `format` in the machine's local time, whatever zone it
// was made in: what the user reads. Empty when the time is invalid.
QString write_local(const QDateTime &time, QStringView format);

} // namespace TimeText
