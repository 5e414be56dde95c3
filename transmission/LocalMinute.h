#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

// Minutes of the local clock, which a clock change can show twice (autumn)
// or skip (spring). The texts sent to a record import and written in index
// files are local wall-clock times; a minute's identity in real time is that
// text with its UTC offset.
namespace LocalMinute {

// The moments (UTC) at which the local clock shows `date` `time`, earliest
// first: one normally, two in an hour a clock change repeats, none in an
// hour one skips.
QList<QDateTime> moments(const QDate &date, const QTime &time);

// Whether the local clock already showed the time of `moment` once before:
// `moment` lies in the second pass through a repeated hour.
bool is_second_pass(const QDateTime &moment);

// "yyyyMMddHHmm" of the local minute at `moment` followed by its UTC offset,
// "+0200": unique in real time.
QString identity(const QDateTime &moment);

// The mark a minute pair's base name carries in the second pass through a
// repeated hour ("1_20241027_020000_2"): the first pass keeps the usual name.
QString second_pass_mark();
bool has_second_pass_mark(const QString &base_name);

// The moment of a wall-clock text "yyyyMMddHHmmsszzz" (or a prefix of at
// least "yyyyMMddHHmm"): when the clock shows it twice, the first moment not
// before `after` (when valid), else the second pass when `second_pass` is
// set, else the first. Invalid for a time the clock skips or no time at all.
QDateTime moment_of(const QString &text, const QDateTime &after, bool second_pass);

} // namespace LocalMinute
