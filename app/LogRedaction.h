#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUrl>

// The one place that decides what outside text may reach the log. URLs keep
// scheme, host, port and path, but the values of query items that carry keys,
// tokens, sessions or passwords (and any user info) are masked; JSON keeps its
// shape but the values of such members are masked.
namespace LogRedaction {

inline constexpr char kMask[] = "***";

// True for names like key, user_key, PHPSESSID, x-auth-token, passwd, secret,
// pin, pincode, Authorization,
// percent-encoded ones ("ke%79") included.
bool is_sensitive_name(const QString &name);

QString redact_url(const QUrl &url);
QString redact_url(const QString &url);

// "a=1&key=2" form texts (post bodies, bare queries).
QString redact_query_text(const QString &text);

// Free text that may hold URLs, name=value pairs or JSON members, e.g. an
// error string or a reply body.
QString redact_text(const QString &text);

// Text shown to the user (a tab's title, a tool tip, an address field): the
// values of secret name=value pairs (their '=' written plainly or as %3D),
// the word after a secret's "Name:" and URL passwords masked, nothing else
// touched, so ordinary titles read as the page wrote them.
QString redact_shown_text(const QString &text);

// What log() applies to every line: redact_text, skipped for the many lines
// that hold no '=', '"' or '@' and so nothing to mask.
QString redact_log_line(const QString &text);

QJsonValue redact_json(const QJsonValue &value);
// JSON document text; text that is not JSON is handled as free text.
QString redact_json_text(const QByteArray &json);
// A message as the log shows it: masked, then compact JSON text.
QString redact_json_text(const QJsonObject &message);

} // namespace LogRedaction
