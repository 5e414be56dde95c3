#include "app/LogRedaction.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrlQuery>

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
        QStringLiteral("key|token|sess|sid$|^sid|pass|pwd|secret|auth|account|signature|cookie|nonce|credential"),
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

// name=value pairs anywhere in the text, whatever separates them.
QString redact_pairs(const QString &text)
{
    static const QRegularExpression pair(QStringLiteral("([A-Za-z0-9_.%\\[\\]\\-]+)=([^&\\s\"',;]+)"));
    QString out;
    qsizetype last = 0;
    auto it = pair.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        if (!is_sensitive_name(m.captured(1)))
            continue;
        out += QStringView(text).mid(last, m.capturedStart(2) - last);
        out += QLatin1String(kMask);
        last = m.capturedEnd(2);
    }
    if (last == 0)
        return text;
    out += QStringView(text).mid(last);
    return out;
}

// "name": value members of JSON inside free text, also in the escaped form
// a quoted log message gives them (\"name\": \"value\"). Strings and
// numbers are masked; null says nothing and stays.
QString redact_json_members(const QString &text)
{
    static const QRegularExpression member(QStringLiteral(
        "\"([^\"\\\\]{1,128})\"\\s*:\\s*(\"(?:[^\"\\\\]|\\\\.)*\"|[^,}\\]\\s\"\\\\]+)"
        "|\\\\\"([^\"\\\\]{1,128})\\\\\"\\s*:\\s*(\\\\\"[^\"\\\\]*\\\\\"|[^,}\\]\\s\"\\\\]+)"));
    QString out;
    qsizetype last = 0;
    auto it = member.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const bool escaped = m.capturedStart(1) < 0;
        const int name = escaped ? 3 : 1;
        const int value = escaped ? 4 : 2;
        if (!is_sensitive_name(m.captured(name)) || m.captured(value) == QLatin1String("null"))
            continue;
        out += QStringView(text).mid(last, m.capturedStart(value) - last);
        out += escaped ? QStringLiteral("\\\"") + QLatin1String(kMask) + QStringLiteral("\\\"")
                       : QStringLiteral("\"") + QLatin1String(kMask) + QStringLiteral("\"");
        last = m.capturedEnd(value);
    }
    if (last == 0)
        return text;
    out += QStringView(text).mid(last);
    return out;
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
    return out;
}

QString redact_log_line(const QString &text)
{
    // Most lines hold none of these: they pass untouched, without a scan.
    for (const QChar c : text) {
        if (c == QLatin1Char('=') || c == QLatin1Char('"') || c == QLatin1Char('@'))
            return redact_text(text);
    }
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
