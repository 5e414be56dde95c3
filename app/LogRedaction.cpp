#include "app/LogRedaction.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrlQuery>

#include <functional>

namespace LogRedaction {

namespace {

// Half of a character written as two (a lone surrogate, which a page's
// script makes as easily as any text) makes the whole text invalid for the
// patterns: each of them then finds nothing in it, and every secret around
// it would pass. Such a half stands as the replacement character instead.
QString valid_text(const QString &text)
{
    QString out;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        if (!c.isSurrogate())
            continue;
        if (out.isNull())
            out = text;
        out[i] = QChar::ReplacementCharacter;
    }
    return out.isNull() ? text : out;
}

// Names are matched as the server reads them: "ke%79" is "key".
QString decoded_name(const QString &name)
{
    if (!name.contains(QLatin1Char('%')))
        return valid_text(name);
    return valid_text(QUrl::fromPercentEncoding(name.toUtf8()));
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
    // The first match checks the whole text once; checking it again at
    // every match made a long line's scan quadratic.
    QRegularExpression::MatchOptions options = QRegularExpression::NoMatchOption;
    while (from < text.size()) {
        const QRegularExpressionMatch m = pattern.match(text, from, QRegularExpression::NormalMatch, options);
        options = QRegularExpression::DontCheckSubjectStringMatchOption;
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

// Length of a percent-encoded `ch` at `at`, once or more times encoded
// ("%26", "%2526", "%252526"); 0 when there is none.
qsizetype encoded_char_at(QStringView text, qsizetype at, char ch)
{
    const QString hex = QString::number(uchar(ch), 16);
    qsizetype i = at;
    if (i >= text.size() || text.at(i) != QLatin1Char('%'))
        return 0;
    ++i;
    while (text.mid(i, 2) == QLatin1String("25") && text.mid(i + 2, 2).size() == 2)
        i += 2;
    if (text.mid(i, 2).compare(hex, Qt::CaseInsensitive) != 0)
        return 0;
    return i + 2 - at;
}

// True when a position sits inside a quoted string of its line: an odd
// number of quotes stands before it. A pair inside a JSON string
// ("/x?key=k","a":1) ends at the string's closing quote. Positions are asked
// in rising order during one scan: the count goes on from the last one
// instead of starting again at the line's start.
class QuoteParity
{
public:
    explicit QuoteParity(const QString &text) : m_text(text) {}
    bool inside(qsizetype at)
    {
        if (at < m_pos) {
            m_pos = 0;
            m_odd = false;
        }
        for (; m_pos < at && m_pos < m_text.size(); ++m_pos) {
            const QChar c = m_text.at(m_pos);
            if (c == QLatin1Char('\n'))
                m_odd = false;
            else if (c == QLatin1Char('"'))
                m_odd = !m_odd;
        }
        return m_odd;
    }

private:
    const QString &m_text;
    qsizetype m_pos = 0;
    bool m_odd = false;
};

// The value of a secret's pair found by `m`: a quoted value to its closing
// quote ("two words" goes whole); otherwise from the match's end to the
// next '&' or blank, to an encoded '&' (once or more encoded) when
// `encoded`, and to the closing quote of the string it sits in.
MaskedValue pair_value(const QString &text, const QRegularExpressionMatch &m, bool encoded, QuoteParity &quotes)
{
    MaskedValue value;
    if (!is_sensitive_name(m.captured(1)))
        return value;
    value.start = m.capturedEnd(0);
    value.end = value.start;
    value.mask = QLatin1String(kMask);
    const QChar first = value.start < text.size() ? text.at(value.start) : QChar();
    if (first == QLatin1Char('"') || first == QLatin1Char('\'')) {
        const qsizetype close = text.indexOf(first, value.start + 1);
        if (close > value.start) {
            value.end = close + 1;
            value.mask = QString(first) + QLatin1String(kMask) + QString(first);
            return value;
        }
    }
    const bool quoted = quotes.inside(value.start);
    while (value.end < text.size()) {
        const QChar c = text.at(value.end);
        if (c == QLatin1Char('&') || c.isSpace())
            break;
        if (quoted && (c == QLatin1Char('"') || (c == QLatin1Char('\\') && value.end + 1 < text.size()
                                                 && text.at(value.end + 1) == QLatin1Char('"'))))
            break;
        if (encoded && encoded_char_at(text, value.end, '&') > 0)
            break;
        ++value.end;
    }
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
    QuoteParity quotes(text);
    return mask_values(text, name,
                       [&text, &quotes](const QRegularExpressionMatch &m) { return pair_value(text, m, false, quotes); });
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
// one's value shows them ("REDIRECTION=%2Fmain.php%3FPHPSESSID%3Ds3ss"),
// also once more encoded (%253D) when that address was carried again:
// the value runs to the next '&', encoded '&' or blank.
QString redact_encoded_pairs(const QString &text)
{
    static const QRegularExpression name(
        QStringLiteral("(?:(?<=%[0-9A-Fa-f]{2})(?:(?<=%25)(?:25)*[0-9A-Fa-f]{2})?|(?<![A-Za-z0-9_.%\\-]))"
                       "([A-Za-z0-9_.\\-]+)%(?:25)*3[Dd](?=[^&\\s])"));
    QuoteParity quotes(text);
    return mask_values(text, name,
                       [&text, &quotes](const QRegularExpressionMatch &m) { return pair_value(text, m, true, quotes); });
}

// The program's own "Component :: function" places whose function name
// reads like a secret header's: there the word before the colon names code
// and the details stay. Anywhere else such a name is a header's
// ("[INFO] Store :: accessToken: X expires 3600").
const QStringList &function_places()
{
    static const QStringList places{
        QStringLiteral("ONVIF :: defaultVideoSourceToken"),
    };
    return places;
}

// True when the name ending at `end` is one of function_places() in its
// line's function place: right after the line's "[LEVEL] Component :: ".
bool is_function_place(const QString &text, qsizetype end)
{
    // Looked at backwards from the name, a few characters only: a long line
    // holding many headers is not read again from its start for each.
    constexpr qsizetype kMaxLevel = 16;
    for (const QString &known : function_places()) {
        const qsizetype place = end - known.size();
        if (place < 2 || QStringView(text).mid(place, known.size()) != known
            || QStringView(text).mid(place - 2, 2) != QLatin1String("] "))
            continue;
        for (qsizetype i = place - 3; i >= 0 && i >= place - 3 - kMaxLevel; --i) {
            const QChar c = text.at(i);
            if (c == QLatin1Char(']') || c == QLatin1Char('\n'))
                break;
            if (c == QLatin1Char('[') && (i == 0 || text.at(i - 1) == QLatin1Char('\n')))
                return true;
        }
    }
    return false;
}

// The end of a header's value starting at `start`: a quoted value to its
// closing quote, an authorisation scheme with its word ("Bearer x"),
// otherwise one word. Only the value goes: the rest of the line is kept
// for diagnostics. In a shown text a '&' ends the word too.
qsizetype header_value_end(const QString &text, qsizetype start, bool log_line)
{
    const qsizetype size = text.size();
    if (start < size && (text.at(start) == QLatin1Char('"') || text.at(start) == QLatin1Char('\''))) {
        const qsizetype close = text.indexOf(text.at(start), start + 1);
        if (close > start && !QStringView(text).mid(start, close - start).contains(QLatin1Char('\n')))
            return close + 1;
    }
    const auto word_end = [&](qsizetype i) {
        while (i < size && !text.at(i).isSpace() && (log_line || text.at(i) != QLatin1Char('&')))
            ++i;
        return i;
    };
    static const QRegularExpression scheme(QStringLiteral("\\G(Bearer|Basic|Digest|Negotiate|Token)[ \\t]+(?=\\S)"),
                                           QRegularExpression::CaseInsensitiveOption);
    // The text was checked by the scan that found the header.
    const QRegularExpressionMatch m =
        scheme.match(text, start, QRegularExpression::NormalMatch, QRegularExpression::DontCheckSubjectStringMatchOption);
    if (m.hasMatch())
        return word_end(m.capturedEnd(0));
    return word_end(start);
}

// "Name: value" headers (Authorization: Bearer ..., Cookie: ...): once the
// name is a secret's, its value goes (see header_value_end). In a log line
// a function of the program named in its place is no header.
QString redact_headers(const QString &text, bool log_line)
{
    static const QRegularExpression header(
        QStringLiteral("(?<![A-Za-z0-9_\\-])([A-Za-z][A-Za-z0-9_\\-]*):(?![:/])[ \\t]*"));
    return mask_values(text, header, [&text, log_line](const QRegularExpressionMatch &m) {
        MaskedValue value;
        if (!is_sensitive_name(m.captured(1)))
            return value;
        if (log_line && is_function_place(text, m.capturedEnd(1)))
            return value;
        const qsizetype start = m.capturedEnd(0);
        const qsizetype end = header_value_end(text, start, log_line);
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

namespace {

// Every form but the encoded documents.
QString redact_plain(const QString &text)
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
    if (out.contains(QLatin1Char('%')) && out.contains(QLatin1String("3D"), Qt::CaseInsensitive))
        out = redact_encoded_pairs(out);
    if (has_header_colon(out))
        out = redact_headers(out, true);
    return out;
}

constexpr int kMinEncodedRun = 16;
constexpr int kMaxDecodeDepth = 3;

bool is_base64_char(QChar c)
{
    return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
           || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('+') || c == QLatin1Char('/')
           || c == QLatin1Char('-') || c == QLatin1Char('_');
}

// Percent-decoded as often as it is encoded (a value carried in a value
// carried in an address), a few times at most.
QString percent_decoded(QString text)
{
    static const QRegularExpression escape(QStringLiteral("%[0-9A-Fa-f]{2}"));
    for (int i = 0; i < kMaxDecodeDepth && text.contains(escape); ++i)
        text = QUrl::fromPercentEncoding(text.toUtf8());
    return text;
}

// The text a Base64 run (either alphabet, padding optional) stands for,
// or a null string when it does not decode to readable text.
QString base64_text(QStringView run)
{
    QByteArray bytes = run.toLatin1();
    while (bytes.endsWith('='))
        bytes.chop(1);
    if (bytes.size() % 4 == 1)
        return {};
    const bool url = bytes.contains('-') || bytes.contains('_');
    if (url && (bytes.contains('+') || bytes.contains('/')))
        return {};
    while (bytes.size() % 4 != 0)
        bytes.append('=');
    const auto result = QByteArray::fromBase64Encoding(
        bytes, (url ? QByteArray::Base64UrlEncoding : QByteArray::Base64Encoding)
                   | QByteArray::AbortOnBase64DecodingErrors);
    if (!result || result.decoded.isEmpty())
        return {};
    const QString text = QString::fromUtf8(result.decoded);
    for (const QChar c : text) {
        if (c == QChar::ReplacementCharacter || (!c.isPrint() && c != QLatin1Char('\n') && c != QLatin1Char('\r')
                                                 && c != QLatin1Char('\t')))
            return {};
    }
    return text;
}

bool holds_secret(const QString &text, int depth);

// True when a Base64 run inside `text` decodes to text holding a secret.
bool encoded_run_holds_secret(const QString &text, int depth)
{
    static const QRegularExpression run(QStringLiteral("[A-Za-z0-9+/_\\-]{16,}={0,2}"));
    for (auto it = run.globalMatch(text); it.hasNext();) {
        const QStringView found = it.next().capturedView(0);
        const QString decoded = base64_text(found);
        if (!decoded.isNull() && holds_secret(decoded, depth + 1))
            return true;
        // A document at the end of a path ("/bin/x/<Base64>") runs on from
        // the path's letters: read again from after each of its first
        // slashes. A few tries at the outer level only, so the cost stays
        // a small multiple of the line's length.
        constexpr int kPathTries = 4;
        if (depth > 0)
            continue;
        qsizetype slash = -1;
        for (int i = 0; i < kPathTries; ++i) {
            slash = found.indexOf(QLatin1Char('/'), slash + 1);
            if (slash < 0 || found.size() - slash - 1 < kMinEncodedRun)
                break;
            const QString rest = base64_text(found.mid(slash + 1));
            if (!rest.isNull() && holds_secret(rest, depth + 1))
                return true;
        }
    }
    return false;
}

// Whether decoded text says anything the log must not: after its
// percent-encoding is undone, redaction would change it, or a Base64 run
// inside it does.
bool holds_secret(const QString &text, int depth)
{
    if (depth > kMaxDecodeDepth)
        return false;
    const QString plain = percent_decoded(text);
    if (redact_plain(plain) != plain || redact_plain(text) != text)
        return true;
    return encoded_run_holds_secret(plain, depth);
}

// Base64 documents (a workspace's position, an account's "kwaccount64"),
// plain or percent-encoded, that decode to text holding a secret go whole:
// nothing in the log decodes to a password.
QString redact_encoded_documents(const QString &text)
{
    static const QRegularExpression token(
        QStringLiteral("(?<![A-Za-z0-9+/_\\-])(?:[A-Za-z0-9+/_\\-]|%2[BbFf]|%3[Dd]|%25(?:25)*(?:2[BbFf]|3[Dd]))"
                       "{16,}={0,2}"));
    return mask_values(text, token, [](const QRegularExpressionMatch &m) {
        MaskedValue value;
        if (!encoded_run_holds_secret(percent_decoded(m.captured(0)), 0))
            return value;
        value.start = m.capturedStart(0);
        value.end = m.capturedEnd(0);
        value.mask = QLatin1String(kMask);
        return value;
    });
}

bool has_encoded_run(QStringView text)
{
    int run = 0;
    for (const QChar c : text) {
        run = is_base64_char(c) ? run + 1 : 0;
        if (run >= kMinEncodedRun)
            return true;
    }
    return false;
}

} // namespace

QString redact_text(const QString &text)
{
    const QString out = redact_plain(valid_text(text));
    return has_encoded_run(out) ? redact_encoded_documents(out) : out;
}

QString redact_shown_text(const QString &text)
{
    static const QRegularExpression userInfo(QStringLiteral("(://[^/\\s:@]+):[^/\\s@]+@"));
    QString out = valid_text(text);
    if (out.contains(QLatin1Char('=')))
        out = redact_pairs(out);
    if (out.contains(QLatin1Char('%')) && out.contains(QLatin1String("3D"), Qt::CaseInsensitive))
        out = redact_encoded_pairs(out);
    if (out.contains(QLatin1Char('@')))
        out.replace(userInfo, QStringLiteral("\\1:") + QLatin1String(kMask) + QStringLiteral("@"));
    if (has_header_colon(out))
        out = redact_headers(out, false);
    return out;
}

QString shown_host(const QUrl &url)
{
    QString host = url.host(QUrl::FullyDecoded);
    if (host.isEmpty())
        return QStringLiteral("le serveur");
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    if (url.port() >= 0)
        host += QLatin1Char(':') + QString::number(url.port());
    return host;
}

namespace {

// What an HTTP status says, for the statuses a user meets.
QString http_status_words(int status)
{
    switch (status) {
    case 400: return QStringLiteral("requête refusée");
    case 401: return QStringLiteral("authentification requise");
    case 403: return QStringLiteral("accès refusé");
    case 404: return QStringLiteral("introuvable");
    case 408: return QStringLiteral("délai dépassé");
    case 410: return QStringLiteral("supprimé");
    case 413: return QStringLiteral("envoi trop volumineux");
    case 429: return QStringLiteral("trop de requêtes");
    case 500: return QStringLiteral("erreur interne du serveur");
    case 502: return QStringLiteral("passerelle en erreur");
    case 503: return QStringLiteral("service indisponible");
    case 504: return QStringLiteral("la passerelle n'a pas eu de réponse");
    default: break;
    }
    if (status >= 500)
        return QStringLiteral("erreur du serveur");
    if (status >= 400)
        return QStringLiteral("requête refusée");
    return QString();
}

} // namespace

QString shown_network_error(QNetworkReply::NetworkError error, int httpStatus, const QUrl &url)
{
    const QString host = shown_host(url);
    // An error status is the server's answer, whatever name Qt gives it.
    if (httpStatus >= 400) {
        const QString words = http_status_words(httpStatus);
        return words.isEmpty() ? QStringLiteral("%1 a répondu HTTP %2").arg(host).arg(httpStatus)
                               : QStringLiteral("%1 a répondu HTTP %2 (%3)").arg(host).arg(httpStatus).arg(words);
    }
    switch (error) {
    case QNetworkReply::NoError:
        return QString();
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("connexion refusée par %1").arg(host);
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("connexion coupée par %1").arg(host);
    case QNetworkReply::HostNotFoundError:
        return url.host().isEmpty() ? QStringLiteral("serveur introuvable")
                                    : QStringLiteral("serveur %1 introuvable").arg(host);
    case QNetworkReply::TimeoutError:
        return QStringLiteral("pas de réponse de %1").arg(host);
    // Qt ends a transfer that stayed silent past its time-out as cancelled.
    case QNetworkReply::OperationCanceledError:
        return QStringLiteral("transfert avec %1 interrompu").arg(host);
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("connexion sécurisée avec %1 impossible").arg(host);
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
        return QStringLiteral("réseau indisponible pour joindre %1").arg(host);
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
        return QStringLiteral("redirection de %1 refusée").arg(host);
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::UnknownProxyError:
        return QStringLiteral("proxy injoignable pour %1").arg(host);
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return QStringLiteral("le proxy demande une authentification pour %1").arg(host);
    case QNetworkReply::ContentAccessDenied:
        return QStringLiteral("%1 : accès refusé").arg(host);
    case QNetworkReply::ContentNotFoundError:
        return QStringLiteral("%1 : introuvable").arg(host);
    case QNetworkReply::AuthenticationRequiredError:
        return QStringLiteral("%1 : authentification requise").arg(host);
    case QNetworkReply::ProtocolFailure:
        return QStringLiteral("réponse illisible de %1").arg(host);
    case QNetworkReply::ProtocolUnknownError:
        return QStringLiteral("adresse de %1 non prise en charge").arg(host);
    default:
        break;
    }
    if (error >= QNetworkReply::InternalServerError)
        return QStringLiteral("erreur du serveur %1").arg(host);
    return QStringLiteral("erreur réseau avec %1 (code %2)").arg(host).arg(int(error));
}

QString shown_network_error(const QNetworkReply *reply)
{
    if (!reply)
        return QStringLiteral("erreur réseau");
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The address asked for: a redirect's target may be a place the user never chose.
    const QUrl asked = reply->request().url().isEmpty() ? reply->url() : reply->request().url();
    return shown_network_error(reply->error(), status, asked);
}

QString redact_user_text(const QString &given)
{
    static const QRegularExpression address(QStringLiteral("\\b[A-Za-z][A-Za-z0-9+.\\-]*://[^\\s\"'<>]*"));
    const QString text = valid_text(given);
    QString out;
    qsizetype last = 0;
    for (auto it = address.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(text).mid(last, m.capturedStart(0) - last);
        out += shown_host(QUrl(m.captured(0), QUrl::TolerantMode));
        last = m.capturedEnd(0);
    }
    out += QStringView(text).mid(last);
    return redact_shown_text(out);
}

QString redact_log_line(const QString &text)
{
    // Most lines hold none of these: they pass untouched, without a scan.
    for (const QChar c : text) {
        if (c == QLatin1Char('=') || c == QLatin1Char('"') || c == QLatin1Char('@') || c == QLatin1Char('%'))
            return redact_text(text);
    }
    if (has_header_colon(text) || has_encoded_run(text))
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

QString redact_json_text(const QJsonObject &message)
{
    return QString::fromUtf8(QJsonDocument(redact_json(message).toObject()).toJson(QJsonDocument::Compact));
}

QString redact_json_text(const QByteArray &json)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        return redact_text(QString::fromUtf8(json));
    if (doc.isArray())
        return QString::fromUtf8(QJsonDocument(redact_json(doc.array()).toArray()).toJson(QJsonDocument::Compact));
    return redact_json_text(doc.object());
}

} // namespace LogRedaction
