/*
 * Converts local wall-clock times to UTC moments and back to texts that stay distinct when a clock
 * change repeats an hour. moments() is the base: is_second_pass() and moment_of() both rely on its
 * ascending order to tell the first pass from the second. Results follow the system time zone in
 * force at the call.
 */
#include "transmission/LocalMinute.h"

#include <QRegularExpression>

#include <algorithm>

namespace LocalMinute {

namespace {

int offset_at(const QDateTime &utc)
{
    return utc.toLocalTime().offsetFromUtc();
}

} // namespace

QList<QDateTime> moments(const QDate &date, const QTime &time)
{
    QList<QDateTime> found;
    if (!date.isValid() || !time.isValid())
        return found;
    // The wall-clock fields taken as UTC, then moved back by each offset the
    // zone has around that day: a candidate counts when the clock there
    // really shows those fields.
    const QDateTime wall(date, time, Qt::UTC);
    // In a zone going from +0200 to +0100 at 01:00 UTC, 02:30 on that day tries +0200, +0100 and
    // +0100: 00:30 and 01:30 UTC both show 02:30, and the repeat is dropped. In spring neither
    // candidate shows 02:30, so the list stays empty.
    const int offsets[] = {offset_at(wall.addDays(-1)), offset_at(wall), offset_at(wall.addDays(1))};
    for (const int offset : offsets) {
        const QDateTime candidate = wall.addSecs(-offset);
        const QDateTime shown = candidate.toLocalTime();
        if (shown.date() == date && shown.time() == time && !found.contains(candidate))
            found << candidate;
    }
    std::sort(found.begin(), found.end());
    return found;
}

bool is_second_pass(const QDateTime &moment)
{
    if (!moment.isValid())
        return false;
    const QDateTime local = moment.toLocalTime();
    const QList<QDateTime> all = moments(local.date(), local.time());
    return all.size() > 1 && moment.toMSecsSinceEpoch() != all.first().toMSecsSinceEpoch();
}

QString identity(const QDateTime &moment)
{
    if (!moment.isValid())
        return QString();
    const QDateTime local = moment.toLocalTime();
    const int offset = local.offsetFromUtc();
    // The sign is written apart, so the division works on a positive number: -12600 s gives 210
    // minutes, "-0330".
    const int minutes = qAbs(offset) / 60;
    return local.toString(QStringLiteral("yyyyMMddHHmm")) + (offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        + QStringLiteral("%1%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString second_pass_mark()
{
    return QStringLiteral("_2");
}

bool has_second_pass_mark(const QString &base_name)
{
    static const QRegularExpression marked(QStringLiteral("^\\d+_\\d{8}_\\d{6}_2$"));
    return marked.match(base_name).hasMatch();
}

QDateTime moment_of(const QString &text, const QDateTime &after, bool second_pass)
{
    if (text.size() < 12)
        return QDateTime();
    const QDate date = QDate::fromString(text.left(8), QStringLiteral("yyyyMMdd"));
    QString clock = text.mid(8, 9);
    // A text cut at the minute, "0230", becomes "023000000", since the format needs all nine
    // digits.
    while (clock.size() < 9)
        clock += QLatin1Char('0');
    const QTime time = QTime::fromString(clock, QStringLiteral("HHmmsszzz"));
    const QList<QDateTime> all = moments(date, time);
    if (all.isEmpty())
        return QDateTime();
    if (all.size() == 1)
        return all.first();
    if (after.isValid()) {
        for (const QDateTime &candidate : all)
            if (candidate >= after)
                return candidate;
        // Both passes lie before `after`: the later one is the nearest.
        return all.last();
    }
    return second_pass ? all.last() : all.first();
}

} // namespace LocalMinute
