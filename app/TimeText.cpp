#include "app/TimeText.h"

#include <QTimeZone>

namespace TimeText {

QDateTime read_utc(QStringView text, QStringView format)
{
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
