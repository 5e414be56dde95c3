#include "app/LogRedaction.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrlQuery>

#include <functional>

namespace LogRedaction {

namespace {

// Names are matched as the server reads them: "ke%79" is "key".
QString decoded_name(const QString &name)
{
    if (!name.contains(QLatin1Char('%')))
        return name;
    return QUrl::fromPercentEncoding(name.toUtf8());
}

} // namespace

bool is_sensitive_name(const QString &name)
{
    static const QRegularExpression sensitive(
        QStringLiteral("key|token|sess|sid$|^sid|pass|pwd|secret|auth|account|signature|cookie|nonce|credential"
                       "|pincode|(^|[_.\\-])pin($|[_.\\-])"),
        QRegularExpression::CaseInsensitiveOption);
    return sensitive.match(decoded_name(name)).hasMatch();
}

QString redact_query_text(const QString &text)
{
    QStringList parts = text.split(QLatin1Char('&'));
    for (QString &part : parts) {
        const int eq = part.indexOf(QLatin1Char('='));
        if (eq > 0 && is_sensitive_name(part.left(eq)) && eq + 1 < part.size())
            part = part.left(eq + 1) + QLatin1String(kMask);
    }
    return parts.join(QLatin1Char('&'));
}

QString redact_url(const QUrl &url)
{
    if (!url.isValid())
        return redact_text(url.toString());
    QUrl safe(url);
    if (!safe.password().isEmpty())
        safe.setPassword(QLatin1String(kMask));
    if (safe.hasQuery())
        safe.setQuery(redact_query_text(safe.query(QUrl::FullyEncoded)), QUrl::StrictMode);
    if (safe.hasFragment())
        safe.setFragment(redact_query_text(safe.fragment(QUrl::FullyEncoded)), QUrl::StrictMode);
    return safe.toString(QUrl::FullyEncoded);
}

QString redact_url(const QString &url)
{
    return redact_url(QUrl(url));
}

namespace {

// Where a found name's value runs ([start, end)) and what stands in its
// place; a start below 0 leaves the value as it is.
struct MaskedValue
{
    qsizetype start = -1;
    qsizetype end = -1;
    QString mask;
};

// The one scan of every form: `pattern` finds a name, `value_of` says whether
// and where its value goes. Scanning goes on after a masked value, or after
// the match when nothing was masked.
QString mask_values(const QString &text, const QRegularExpression &pattern,
                    const std::function<MaskedValue(const QRegularExpressionMatch &)> &value_of)
{
    QString out;
    qsizetype last = 0;
    qsizetype from = 0;
    while (from < text.size()) {
        const QRegularExpressionMatch m = pattern.match(text, from);
        if (!m.hasMatch())
            break;
        from = m.capturedEnd(0);
        const MaskedValue value = value_of(m);
        if (value.start < 0)
            continue;
        out += QStringView(text).mid(last, value.start - last);
        out += value.mask;
        last = value.end;
        from = value.end;
    }
    if (last == 0)
        return text;
    out += QStringView(text).mid(last);
    return out;
}

// The value of a secret's pair found by `m`: from the match's end to the
// next '&' or blank, and also to an encoded '&' when `encoded`.
MaskedValue pair_value(const QString &text, const QRegularExpressionMatch &m, bool encoded)
{
    MaskedValue value;
    if (!is_sensitive_name(m.captured(1)))
        return value;
    value.start = m.capturedEnd(0);
    value.end = value.start;
    while (value.end < text.size() && text.at(value.end) != QLatin1Char('&') && !text.at(value.end).isSpace()
           && !(encoded && QStringView(text).mid(value.end, 3).compare(QLatin1String("%26"), Qt::CaseInsensitive) == 0))
        ++value.end;
    value.mask = QLatin1String(kMask);
    return value;
}

// name=value pairs anywhere in the text, whatever separates them, blanks
// around the '=' too ("password = pw"). Once the name is a secret's, the
// value runs to the next '&' or blank: "key=k1,k2" or "pin=12;34" must not
// leave a part of it.
QString redact_pairs(const QString &text)
{
    // The name only: a value that is not masked is scanned again, so a pair
    // behind it ("a=b,key=c") is seen too.
    static const QRegularExpression name(
        QStringLiteral("([A-Za-z0-9_.%\\[\\]\\-]+)[ \\t]*=[ \\t]*(?=[^&\\s])"));
    return mask_values(text, name, [&text](const QRegularExpressionMatch &m) { return pair_value(text, m, false); });
}

// Where a JSON value that starts at `at` ends: a string to its closing
// quote, an array or object to its closing bracket (or the end of the text
// when it has none), anything else to the next separator. `escaped`: the
// text is JSON quoted once more, its quotes written \".
qsizetype json_value_end(const QString &text, qsizetype at, bool escaped)
{
    const qsizetype size = text.size();
    const auto quote_at = [&](qsizetype i) {
        if (escaped)
            return i + 1 < size && text.at(i) == QLatin1Char('\\') && text.at(i + 1) == QLatin1Char('"');
        return text.at(i) == QLatin1Char('"');
    };
    const qsizetype quote_size = escaped ? 2 : 1;
    // Past the string that starts at i (its opening quote).
    const auto string_end = [&](qsizetype i) {
        i += quote_size;
        while (i < size) {
            if (quote_at(i))
                return i + quote_size;
            // An escape inside: in the plain form \x, in the quoted one \\x.
            if (!escaped && text.at(i) == QLatin1Char('\\'))
                i += 2;
            else if (escaped && i + 1 < size && text.at(i) == QLatin1Char('\\') && text.at(i + 1) == QLatin1Char('\\'))
                i += 2;
            else
                ++i;
        }
        return size;
    };
    if (at >= size)
        return size;
    if (quote_at(at))
        return string_end(at);
    const QChar first = text.at(at);
    if (first == QLatin1Char('[') || first == QLatin1Char('{')) {
        int depth = 0;
        qsizetype i = at;
        while (i < size) {
            if (quote_at(i)) {
                i = string_end(i);
                continue;
            }
            const QChar c = text.at(i);
            if (c == QLatin1Char('[') || c == QLatin1Char('{')) {
                ++depth;
            } else if (c == QLatin1Char(']') || c == QLatin1Char('}')) {
                if (--depth == 0)
                    return i + 1;
            }
            ++i;
        }
        return size;
    }
    qsizetype i = at;
    while (i < size) {
        const QChar c = text.at(i);
        if (c == QLatin1Char(',') || c == QLatin1Char('}') || c == QLatin1Char(']') || c == QLatin1Char('"')
            || c == QLatin1Char('\\') || c.isSpace())
            break;
        ++i;
    }
    return i;
}

// "name": value members of JSON inside free text, also in the escaped form
// a quoted log message gives them (\"name\": \"value\"). A secret's whole
// value goes, whatever its type (an array of keys as much as one key);
// null says nothing and stays.
QString redact_json_members(const QString &text)
{
    static const QRegularExpression member(
        QStringLiteral("\"([^\"\\\\]{1,128})\"\\s*:\\s*|\\\\\"([^\"\\\\]{1,128})\\\\\"\\s*:\\s*"));
    return mask_values(text, member, [&text](const QRegularExpressionMatch &m) {
        MaskedValue value;
        const bool escaped = m.capturedStart(1) < 0;
        if (!is_sensitive_name(m.captured(escaped ? 2 : 1)))
            return value;
        const qsizetype start = m.capturedEnd(0);
        const qsizetype end = json_value_end(text, start, escaped);
        if (end == start || QStringView(text).mid(start, end - start) == QLatin1String("null"))
            return value;
        value.start = start;
        value.end = end;
        value.mask = escaped ? QStringLiteral("\\\"") + QLatin1String(kMask) + QStringLiteral("\\\"")
                             : QStringLiteral("\"") + QLatin1String(kMask) + QStringLiteral("\"");
        return value;
    });
}

// Pairs whose '=' is percent-encoded, as an address carried in another
// one's value shows them ("REDIRECTION=%2Fmain.php%3FPHPSESSID%3Ds3ss"):
// the value runs to the next '&', encoded '&' or blank.
QString redact_encoded_pairs(const QString &text)
{
    static const QRegularExpression name(
        QStringLiteral("(?:(?<=%[0-9A-Fa-f]{2})|(?<![A-Za-z0-9_.%\\-]))([A-Za-z0-9_.\\-]+)%3[Dd](?=[^&\\s])"));
    return mask_values(text, name, [&text](const QRegularExpressionMatch &m) { return pair_value(text, m, true); });
}

// A camelCase word ("defaultVideoSourceToken") names a function in a log
// line's "[LEVEL] Component :: function: details" form, right after the
// line's first separator; anywhere else it is a header's name
// ("sessionId: ...", "apiKey: ...").
bool is_code_name(const QString &name)
{
    for (qsizetype i = 1; i < name.size(); ++i) {
        if (name.at(i).isUpper() && name.at(i - 1).isLower())
            return true;
    }
    return false;
}

bool in_function_place(const QString &text, qsizetype at)
{
    qsizetype i = at;
    while (i > 0 && (text.at(i - 1) == QLatin1Char(' ') || text.at(i - 1) == QLatin1Char('\t')))
        --i;
    if (i < 2 || text.at(i - 1) != QLatin1Char(':') || text.at(i - 2) != QLatin1Char(':'))
        return false;
    const qsizetype line = text.lastIndexOf(QLatin1Char('\n'), at) + 1;
    return text.at(line) == QLatin1Char('[') && text.indexOf(QLatin1String("::"), line) == i - 2;
}

// "Name: value" header lines (Authorization: Bearer ..., Cookie: ...): once
// the name is a secret's, the rest of the line goes, scheme word included.
// In a log line (log_line) a function named in its place is no header; in
// a shown text (a title, an address) only the word after the name goes, so
// that a sentence keeps its other words.
QString redact_headers(const QString &text, bool log_line)
{
    static const QRegularExpression header(
        QStringLiteral("(?<![A-Za-z0-9_\\-])([A-Za-z][A-Za-z0-9_\\-]*):(?![:/])[ \\t]*"));
    return mask_values(text, header, [&text, log_line](const QRegularExpressionMatch &m) {
        MaskedValue value;
        if (!is_sensitive_name(m.captured(1)))
            return value;
        const qsizetype start = m.capturedEnd(0);
        // A function's details are words ("defaultVideoSourceToken: no
        // valid ..."); a single word there, or a scheme and its word
        // ("Bearer x"), is a header's value.
        if (log_line && is_code_name(m.captured(1)) && in_function_place(text, m.capturedStart(1))) {
            static const QRegularExpression scheme(QStringLiteral("^(Bearer|Basic|Digest|Negotiate|Token)\\b"),
                                                   QRegularExpression::CaseInsensitiveOption);
            qsizetype eol = start;
            while (eol < text.size() && text.at(eol) != QLatin1Char('\r') && text.at(eol) != QLatin1Char('\n'))
                ++eol;
            const QString details = text.mid(start, eol - start).trimmed();
            if (details.contains(QLatin1Char(' ')) && !scheme.match(details).hasMatch())
                return value;
        }
        qsizetype end = start;
        while (end < text.size() && text.at(end) != QLatin1Char('\r') && text.at(end) != QLatin1Char('\n')
               && (log_line || (!text.at(end).isSpace() && text.at(end) != QLatin1Char('&'))))
            ++end;
        if (end == start)
            return value;
        value.start = start;
        value.end = end;
        value.mask = QLatin1String(kMask);
        return value;
    });
}

// A letter or digit right before a ':' that does not start "::": the
// colon of a "Name: value" header rather than of a log line's separators.
bool has_header_colon(QStringView text)
{
    for (qsizetype i = 1; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char(':') && text.at(i - 1).isLetterOrNumber()
            && (i + 1 == text.size() || text.at(i + 1) != QLatin1Char(':')))
            return true;
    }
    return false;
}

} // namespace

QString redact_text(const QString &text)
{
    // user:password@ in URLs.
    static const QRegularExpression userInfo(QStringLiteral("(://[^/\\s:@]+):[^/\\s@]+@"));
    QString out = text;
    if (out.contains(QLatin1Char('"')))
        out = redact_json_members(out);
    if (out.contains(QLatin1Char('=')))
        out = redact_pairs(out);
    if (out.contains(QLatin1Char('@')))
        out.replace(userInfo, QStringLiteral("\\1:") + QLatin1String(kMask) + QStringLiteral("@"));
    if (out.contains(QLatin1String("%3D"), Qt::CaseInsensitive))
        out = redact_encoded_pairs(out);
    if (has_header_colon(out))
        out = redact_headers(out, true);
    return out;
}

QString redact_shown_text(const QString &text)
{
    static const QRegularExpression userInfo(QStringLiteral("(://[^/\\s:@]+):[^/\\s@]+@"));
    QString out = text;
    if (out.contains(QLatin1Char('=')))
        out = redact_pairs(out);
    if (out.contains(QLatin1String("%3D"), Qt::CaseInsensitive))
        out = redact_encoded_pairs(out);
    if (out.contains(QLatin1Char('@')))
        out.replace(userInfo, QStringLiteral("\\1:") + QLatin1String(kMask) + QStringLiteral("@"));
    if (has_header_colon(out))
        out = redact_headers(out, false);
    return out;
}

QString redact_log_line(const QString &text)
{
    // Most lines hold none of these: they pass untouched, without a scan.
    for (const QChar c : text) {
        if (c == QLatin1Char('=') || c == QLatin1Char('"') || c == QLatin1Char('@') || c == QLatin1Char('%'))
            return redact_text(text);
    }
    if (has_header_colon(text))
        return redact_text(text);
    return text;
}

QJsonValue redact_json(const QJsonValue &value)
{
    if (value.isObject()) {
        QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (is_sensitive_name(it.key()) && !it.value().isNull())
                it.value() = QLatin1String(kMask);
            else
                it.value() = redact_json(it.value());
        }
        return object;
    }
    if (value.isArray()) {
        QJsonArray array = value.toArray();
        for (qsizetype i = 0; i < array.size(); ++i)
            array[i] = redact_json(array.at(i));
        return array;
    }
    if (value.isString())
        return redact_text(value.toString());
    return value;
}

QString redact_json_text(const QByteArray &json)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        return redact_text(QString::fromUtf8(json));
    if (doc.isArray())
        return QString::fromUtf8(QJsonDocument(redact_json(doc.array()).toArray()).toJson(QJsonDocument::Compact));
    return QString::fromUtf8(QJsonDocument(redact_json(doc.object()).toObject()).toJson(QJsonDocument::Compact));
}

} // namespace LogRedaction
