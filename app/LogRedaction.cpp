#include "app/LogRedaction.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrlQuery>

namespace LogRedaction {

bool is_sensitive_name(const QString &name)
{
    static const QRegularExpression sensitive(
        QStringLiteral("key|token|sess|sid$|^sid|pass|pwd|secret|auth|account|signature|cookie|nonce|credential"),
        QRegularExpression::CaseInsensitiveOption);
    return sensitive.match(name).hasMatch();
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

QString redact_text(const QString &text)
{
    // name=value pairs anywhere in the text, whatever separates them.
    static const QRegularExpression pair(QStringLiteral("([A-Za-z0-9_.\\-]+)=([^&\\s\"',;]+)"));
    // user:password@ in URLs.
    static const QRegularExpression userInfo(QStringLiteral("(://[^/\\s:@]+):[^/\\s@]+@"));
    QString out;
    int last = 0;
    auto it = pair.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += text.mid(last, m.capturedStart() - last);
        if (is_sensitive_name(m.captured(1)))
            out += m.captured(1) + QLatin1Char('=') + QLatin1String(kMask);
        else
            out += m.captured(0);
        last = m.capturedEnd();
    }
    out += text.mid(last);
    out.replace(userInfo, QStringLiteral("\\1:") + QLatin1String(kMask) + QStringLiteral("@"));
    return out;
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
