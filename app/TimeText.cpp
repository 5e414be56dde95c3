#include "app/TimeText.h"

#include <QTimeZone>

namespace {

// The format's fields when every one is a fixed count of digits (yyyy, MM,
// dd, HH, mm, ss, zzz) between literal characters, read straight into a UTC
// time. The live streams' times come in such formats with every picture, and
// Qt's text parser builds local times while it works: each takes the C
// library's zone lock, shared by the whole process, so the parsers of sixteen
// streams queued on one another at every picture (three sleeps and wake-ups a
// picture each). False for any other format or a text that does not fit it,
// which Qt's parser then decides.
bool read_fixed_utc(QStringView text, QStringView format, QDateTime *out)
{
    int year = -1;
    int month = -1;
    int day = -1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int msec = 0;
    qsizetype at = 0;
    for (qsizetype i = 0; i < format.size();) {
        const QChar c = format.at(i);
        qsizetype run = 1;
        while (i + run < format.size() && format.at(i + run) == c)
            ++run;
        int *field = nullptr;
        qsizetype width = run;
        switch (c.unicode()) {
        case 'y': field = run == 4 ? &year : nullptr; break;
        case 'M': field = run == 2 ? &month : nullptr; break;
        case 'd': field = run == 2 ? &day : nullptr; break;
        case 'H': field = run == 2 ? &hour : nullptr; break;
        case 'm': field = run == 2 ? &minute : nullptr; break;
        case 's': field = run == 2 ? &second : nullptr; break;
        case 'z': field = run == 3 ? &msec : nullptr; break;
        default:
            // Other letters and quotes mean more than a literal to Qt.
            if (c.isLetter() || c == QLatin1Char('\''))
                return false;
            if (at + run > text.size())
                return false;
            for (qsizetype k = 0; k < run; ++k)
                if (text.at(at + k) != c)
                    return false;
            at += run;
            i += run;
            continue;
        }
        if (!field || at + width > text.size())
            return false;
        int value = 0;
        for (qsizetype k = 0; k < width; ++k) {
            const char16_t digit = text.at(at + k).unicode();
            if (digit < u'0' || digit > u'9')
                return false;
            value = value * 10 + (digit - u'0');
        }
        *field = value;
        at += width;
        i += run;
    }
    if (at != text.size() || year < 0 || month < 0 || day < 0)
        return false;
    const QDate date(year, month, day);
    const QTime time(hour, minute, second, msec);
    if (!date.isValid() || !time.isValid())
        return false;
    static const QTimeZone utc = QTimeZone::utc();
    *out = QDateTime(date, time, utc);
    return true;
}

} // namespace

namespace TimeText {

QDateTime read_utc(QStringView text, QStringView format)
{
    QDateTime fixed;
    if (read_fixed_utc(text, format, &fixed))
        return fixed;
    // A zone written into the text makes the parser build a UTC time directly;
    // parsing local and converting would lose the hours a clock change skips.
    const QString zoned = text.toString() + QStringLiteral(" Z");
    const QString zoned_format = format.toString() + QStringLiteral(" t");
    QDateTime time = QDateTime::fromString(zoned, zoned_format);
    if (!time.isValid())
        return QDateTime();
    return time.toTimeZone(QTimeZone::utc());
}

QString write_utc(const QDateTime &time, QStringView format)
{
    if (!time.isValid())
        return QString();
    return time.toUTC().toString(format.toString());
}

QDateTime read_local(QStringView text, QStringView format)
{
    return QDateTime::fromString(text.toString(), format.toString());
}

QString write_local(const QDateTime &time, QStringView format)
{
    if (!time.isValid())
        return QString();
    return time.toLocalTime().toString(format.toString());
}

} // namespace TimeText
