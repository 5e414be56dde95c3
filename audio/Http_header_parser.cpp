/*
 * Picks the content type and the date out of reply header lines handed over one at a time. What is
 * found stays in the members between calls, so the lines may come in whatever order; once a
 * status, a type and a date have all been seen the result is complete and stays so.
 */
#include "audio/Http_header_parser.h"

#include "app/Log.h"

void Http_header_parser::parse_line(const char *data, int length)
{
    // Qt takes a negative size as a request to measure the string itself, so it is raised to 0 and
    // gives an empty line.
    const QString line = QString::fromLatin1(data, qMax(0, length));
    log(QStringLiteral("[INFO] HTTP header parser :: header data :: ") + line.trimmed());
    if (!line.isEmpty()) {
        if (line.contains(QLatin1String("200")))
            status_seen = true;
        const QString lower = line.toLower();
        if (lower.contains(QLatin1String("content-type: "))) {
            // The value is cut from the lowered copy: "Content-Type: Audio/MPEG" is kept as
            // "audio/mpeg".
            content_type = lower;
            content_type.remove(QStringLiteral("content-type: ")).remove(QStringLiteral("\r\n"));
            log(QStringLiteral("[INFO] HTTP header parser :: content type found ") + content_type);
        }
        if (lower.contains(QLatin1String("date: "))) {
            date = lower;
            date.remove(QStringLiteral("date: ")).remove(QStringLiteral("\r\n"));
            log(QStringLiteral("[INFO] HTTP header parser :: date found ") + date);
        }
    }
    if (status_seen && !content_type.isEmpty() && !date.isEmpty()) {
        log("[INFO] HTTP header parser :: set header found ");
        complete = true;
    }
}
