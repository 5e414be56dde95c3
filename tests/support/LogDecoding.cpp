/*
 * Widens a log line level by level: each text of one level goes through decodings(), and whatever
 * comes out new forms the next level. decodedLogText() joins the line with everything found, and
 * secretsInLog() searches that joined text for plain substrings.
 */
#include "support/LogDecoding.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

namespace ostrel::test {

namespace {

QString readableText(const QByteArray &bytes)
{
    const QString text = QString::fromUtf8(bytes);
    for (const QChar c : text) {
        // One such character rejects the whole text: ordinary words can also pass for Base64, and
        // they mostly decode to bytes that are not text.
        if (c == QChar::ReplacementCharacter || (!c.isPrint() && !c.isSpace()))
            return {};
    }
    return text;
}

QStringList decodings(const QString &text)
{
    QStringList out;
    // Undoes one layer only: %2541 becomes %41 here and A on the next level.
    if (text.contains(QLatin1Char('%')))
        out << QUrl::fromPercentEncoding(text.toUtf8());
    static const QRegularExpression run(QStringLiteral("[A-Za-z0-9+/_\\-]{8,}={0,2}"));
    for (auto it = run.globalMatch(text); it.hasNext();) {
        QByteArray bytes = it.next().captured(0).toLatin1();
        // Strict decoding wants a length divisible by 4, so the padding is taken off and rebuilt:
        // a run of 10 characters gets two '='.
        while (bytes.endsWith('='))
            bytes.chop(1);
        while (bytes.size() % 4 != 0)
            bytes.append('=');
        // The alphabets differ only in two characters, so a run using neither comes out twice; the
        // caller's `seen` set drops the repeat.
        for (const auto alphabet : {QByteArray::Base64Encoding, QByteArray::Base64UrlEncoding}) {
            const auto r = QByteArray::fromBase64Encoding(bytes, alphabet | QByteArray::AbortOnBase64DecodingErrors);
            if (r) {
                const QString decoded = readableText(r.decoded);
                if (!decoded.isEmpty())
                    out << decoded;
            }
        }
    }
    return out;
}

} // namespace

QString decodedLogText(const QString &line)
{
    QStringList all{line};
    QSet<QString> seen{line};
    QStringList level{line};
    for (int depth = 0; depth < 5 && !level.isEmpty(); ++depth) {
        QStringList next;
        for (const QString &text : level) {
            for (const QString &decoded : decodings(text)) {
                if (!seen.contains(decoded)) {
                    seen.insert(decoded);
                    next << decoded;
                }
            }
        }
        all << next;
        level = next;
    }
    // The line break keeps the end of one text and the start of the next from forming a match
    // together.
    return all.join(QLatin1Char('\n'));
}

QStringList secretsInLog(const QStringList &lines, const QStringList &secrets)
{
    QStringList found;
    for (const QString &line : lines) {
        // The report quotes the line as it was logged, cut to 300 characters, so a secret that
        // only decoding brings out is not visible in the quoted part.
        const QString decoded = decodedLogText(line);
        for (const QString &secret : secrets) {
            if (decoded.contains(secret) && !found.contains(secret))
                found << secret + QStringLiteral(" in: ") + line.left(300);
        }
    }
    return found;
}

} // namespace ostrel::test
