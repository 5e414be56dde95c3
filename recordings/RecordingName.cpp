#include "recordings/RecordingName.h"

#include "app/TimeText.h"

#include <QList>

#include <algorithm>
#include <limits>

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

// The number a run of digits already checked writes.
int digits_value(QStringView digits)
{
    int v = 0;
    for (const QChar c : digits)
        v = v * 10 + (c.unicode() - u'0');
    return v;
}

QDate read_date(QStringView text)
{
    if (!all_digits(text, 8))
        return QDate();
    return QDate(digits_value(text.mid(0, 4)), digits_value(text.mid(4, 2)), digits_value(text.mid(6, 2)));
}

} // namespace

RecordingName RecordingName::parse(QStringView file_name)
{
    RecordingName name;
    // Only the first four parts are read: where the first three '_' are,
    // found without splitting the whole name (a day holds thousands).
    qsizetype cut[3] = {-1, -1, -1};
    int cuts = 0;
    for (qsizetype i = 0; i < file_name.size() && cuts < 3; ++i)
        if (file_name.at(i) == QLatin1Char('_'))
            cut[cuts++] = i;
    const int parts = cuts + 1;   // 4: four or more
    auto part = [&](int k) {   // k < 3
        const qsizetype from = k == 0 ? 0 : cut[k - 1] + 1;
        const qsizetype to = k < cuts ? cut[k] : file_name.size();
        return file_name.mid(from, to - from);
    };
    name.camera = part(0).toString();
    bool ok = false;
    const int camera = name.camera.toInt(&ok);
    name.camera_id = ok && camera >= 0 ? camera : -1;
    if (parts < 3)
        return name;
    // The date comes second, or third after an alarm number.
    int at = 1;
    QDate date = read_date(part(1));
    if (!date.isValid() && parts >= 4) {
        date = read_date(part(2));
        if (date.isValid()) {
            const int alarm = part(1).toInt(&ok);
            name.alarm_id = ok && alarm >= 0 ? alarm : -1;
            name.alarm = part(1).toString();
            at = 2;
        }
    }
    if (!date.isValid())
        return name;
    // Six digits of time, then the name's end: ".ext", "-thumb.jpg", "_preview.jpg".
    const QStringView tail = file_name.mid(cut[at] + 1);
    if (tail.size() < 6 || !all_digits(tail.left(6), 6))
        return name;
    const QTime time(digits_value(tail.mid(0, 2)), digits_value(tail.mid(2, 2)), digits_value(tail.mid(4, 2)));
    if (!time.isValid())
        return name;
    const QStringView rest = tail.mid(6);
    if (!rest.isEmpty() && rest.front() != QLatin1Char('.') && rest.front() != QLatin1Char('-')
        && rest.front() != QLatin1Char('_'))
        return name;
    name.date = date;
    name.time = time;
    name.rest = rest.toString();
    // "_<n>" then the extension: the n-th pass over a repeated hour.
    if (rest.size() >= 2 && rest.front() == QLatin1Char('_') && rest.at(1).isDigit()) {
        qsizetype end = 1;
        while (end < rest.size() && rest.at(end).isDigit())
            ++end;
        if (end == rest.size() || rest.at(end) == QLatin1Char('.')) {
            const int n = rest.mid(1, end - 1).toInt(&ok);
            if (ok && n >= 1)
                name.pass = n;
        }
    }
    name.valid = name.camera_id >= 0;
    return name;
}

QDateTime RecordingName::start() const
{
    if (!valid)
        return QDateTime();
    const QDateTime first = TimeText::read_local(time_text(), u"yyyyMMddHHmmss");
    if (pass < 2 || !first.isValid())
        return first;
    // The same clock reading an hour later is the repeated hour's second run.
    const QDateTime again = first.addSecs(3600);
    if (again.date() == first.date() && again.time() == first.time())
        return again;
    return first;
}

qint64 RecordingName::order_key() const
{
    if (!valid)
        return -1;
    // The clock readings themselves, hour by hour, each hour's second run
    // after its first and before the next hour: the order of recording
    // without a time-zone lookup per name (a tree holds thousands).
    const qint64 hours = date.toJulianDay() * 24 + time.hour();
    const qint64 run = qBound(0, pass - 1, 3);
    return ((hours * 4 + run) * 3600 + time.minute() * 60 + time.second()) * 1000 + time.msec();
}

void RecordingName::sort_files(QList<QFileInfo> &files)
{
    // Each name read once: the comparisons use its key.
    struct Keyed
    {
        qint64 key;
        QString camera;
        QFileInfo file;
    };
    QList<Keyed> keyed;
    keyed.reserve(files.size());
    for (const QFileInfo &f : std::as_const(files)) {
        const RecordingName n = parse(f.fileName());
        keyed.append({n.valid ? n.order_key() : std::numeric_limits<qint64>::max(), n.camera, f});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) {
        return a.key != b.key ? a.key < b.key : a.key != std::numeric_limits<qint64>::max() && a.camera < b.camera;
    });
    for (qsizetype i = 0; i < keyed.size(); ++i)
        files[i] = keyed.at(i).file;
}

bool RecordingName::before(const RecordingName &a, const RecordingName &b)
{
    if (a.valid != b.valid)
        return a.valid;
    const qint64 ka = a.order_key(), kb = b.order_key();
    if (ka != kb)
        return ka < kb;
    return a.camera < b.camera;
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
    // The second run of a repeated hour reads as the first: "_2" tells them apart.
    const QDateTime hour_before = local.addSecs(-3600);
    const bool second_run = hour_before.date() == local.date() && hour_before.time() == local.time()
                            && !extension.startsWith(QLatin1Char('_'));
    return camera + QLatin1Char('_') + local.toString(QStringLiteral("yyyyMMdd")) + QLatin1Char('_')
           + local.toString(QStringLiteral("HHmmss")) + (second_run ? QStringLiteral("_2") : QString())
           + extension.toString();
}
