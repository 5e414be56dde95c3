#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkReply>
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

// ---- texts shown to the user (boxes, status lines, rows, tool tips) ----
// They go through the same masking as the log, and more: an address is
// reduced to its host, since a user screenshots a box for support and a
// link's query may carry a token shared by every client.

// The host of an address, with its port when one is written; never the user
// info, the path, the query or the fragment. "le serveur" when it has none.
QString shown_host(const QUrl &url);

// A failed request said in French: the reason (refused, no answer, cut,
// HTTP status, ...) and the host. Qt's own text, which is English and holds
// the whole address, is for the log only. `httpStatus` 0 when none came.
QString shown_network_error(QNetworkReply::NetworkError error, int httpStatus, const QUrl &url);
// The same for a finished reply: its error, its status and its address.
QString shown_network_error(const QNetworkReply *reply);

// Free text bound for the user that may hold addresses (a library's error
// text): every address reduced to its host, then redact_shown_text.
QString redact_user_text(const QString &text);

QJsonValue redact_json(const QJsonValue &value);
// JSON document text; text that is not JSON is handled as free text.
QString redact_json_text(const QByteArray &json);
// A message as the log shows it: masked, then compact JSON text.
QString redact_json_text(const QJsonObject &message);

} // namespace LogRedaction
