#include "recordings/RecordingName.h"

#include "app/TimeText.h"

#include <QList>

namespace {

bool all_digits(QStringView text, qsizetype count)
{
    if (text.size() != count)
        return false;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

QDate read_date(QStringView text)
{
    if (!all_digits(text, 8))
        return QDate();
    return QDate(text.mid(0, 4).toInt(), text.mid(4, 2).toInt(), text.mid(6, 2).toInt());
}

} // namespace

RecordingName RecordingName::parse(QStringView file_name)
{
    RecordingName name;
    const QList<QStringView> parts = file_name.split(QLatin1Char('_'));
    name.camera = parts.first().toString();
    bool ok = false;
    const int camera = name.camera.toInt(&ok);
    name.camera_id = ok && camera >= 0 ? camera : -1;
    if (parts.size() < 3)
        return name;
    // The date comes second, or third after an alarm number.
    qsizetype at = 1;
    QDate date = read_date(parts.at(1));
    if (!date.isValid() && parts.size() >= 4) {
        date = read_date(parts.at(2));
        if (date.isValid()) {
            const int alarm = parts.at(1).toInt(&ok);
            name.alarm_id = ok && alarm >= 0 ? alarm : -1;
            at = 2;
        }
    }
    if (!date.isValid())
        return name;
    // Six digits of time, then the name's end: ".ext", "-thumb.jpg", "_preview.jpg".
    const QStringView tail = file_name.mid(parts.at(at + 1).data() - file_name.data());
    if (tail.size() < 6 || !all_digits(tail.left(6), 6))
        return name;
    const QTime time(tail.mid(0, 2).toInt(), tail.mid(2, 2).toInt(), tail.mid(4, 2).toInt());
    if (!time.isValid())
        return name;
    const QStringView rest = tail.mid(6);
    if (!rest.isEmpty() && rest.front() != QLatin1Char('.') && rest.front() != QLatin1Char('-')
        && rest.front() != QLatin1Char('_'))
        return name;
    name.date = date;
    name.time = time;
    name.rest = rest.toString();
    name.valid = name.camera_id >= 0;
    return name;
}

QDateTime RecordingName::start() const
{
    if (!valid)
        return QDateTime();
    return TimeText::read_local(time_text(), u"yyyyMMddHHmmss");
}

QString RecordingName::time_text() const
{
    if (!valid)
        return QString();
    return date.toString(QStringLiteral("yyyyMMdd")) + time.toString(QStringLiteral("HHmmss"));
}

qint64 RecordingName::ms_of_day() const
{
    return valid ? time.msecsSinceStartOfDay() : -1;
}

QString RecordingName::file_name(const QString &camera, const QDateTime &start, QStringView extension)
{
    const QDateTime local = start.toLocalTime();
    return camera + QLatin1Char('_') + local.toString(QStringLiteral("yyyyMMdd")) + QLatin1Char('_')
           + local.toString(QStringLiteral("HHmmss")) + extension.toString();
}
