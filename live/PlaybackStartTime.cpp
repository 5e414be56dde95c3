/*
 * Turns the time of the last shown picture into a playback request that starts there. moved_to
 * converts the time through request_time first, so a bad time gives an empty result before the
 * request is looked at.
 */
#include "live/PlaybackStartTime.h"

#include "app/TimeText.h"

#include <QStringList>

namespace PlaybackStartTime {

QString request_time(const QString &shown_time)
{
    // Checks only the length and the separating space; the milliseconds must be there though the
    // result drops them.
    if (shown_time.size() != 23 || shown_time.at(10) != QLatin1Char(' '))
        return QString();
    return TimeText::write_utc(TimeText::read_utc(shown_time, u"yyyy-MM-dd HH:mm:ss.zzz"), u"yyyyMMddHHmmss");
}

QString moved_to(const QString &request, const QString &shown_time)
{
    const QString text = request_time(shown_time);
    if (text.isEmpty())
        return QString();
    QStringList pieces = request.split(QLatin1Char('&'), Qt::KeepEmptyParts);
    // Searched from the back, so with two "starttime" items the first match is the last one and
    // the earlier stays untouched.
    for (qsizetype i = pieces.size() - 1; i >= 0; --i) {
        const QString &piece = pieces.at(i);
        // The first piece also holds the path and the "?" before its item.
        qsizetype start = 0;
        if (i == 0) {
            const qsizetype question = piece.indexOf(QLatin1Char('?'));
            if (question < 0)
                continue;
            start = question + 1;
        }
        const qsizetype equals = piece.indexOf(QLatin1Char('='), start);
        // An item without "=" is taken whole as the name, so a bare "starttime" matches too and
        // gains a value.
        const QStringView name = QStringView(piece).mid(start, equals < 0 ? -1 : equals - start);
        if (name != QLatin1String("starttime"))
            continue;
        pieces[i] = piece.left(start) + QStringLiteral("starttime=") + text;
        return pieces.join(QLatin1Char('&'));
    }
    return QString();
}

} // namespace PlaybackStartTime
