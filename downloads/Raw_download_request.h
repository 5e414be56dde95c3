#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QPair>
#include <QString>
#include <QUrl>

class NetworkRavevuManager;
class QNetworkReply;

// The three requests of the raw download (a system's day list, one day's file
// list, one file) share one address rule, one request form and one way of
// judging what came back. The server names only the host: every request stays
// on it, and the values sent (key, day, file entry) are percent-encoded, so a
// day or an entry from one listing cannot add parameters to the next request.
class Raw_download_request
{
public:
    using Params = QList<QPair<QString, QString>>;

    static QString day_list_path() { return QStringLiteral("/cgi-bin/kwapictrl"); }
    static QString file_path() { return QStringLiteral("/cgi-bin/kwdownload"); }
    static Params day_list_params();
    static Params file_list_params(const QString &day);
    static Params file_params(const QString &entry);

    // The VPN form ("kwvpndomain" then "key") is used while the application
    // has a VPN domain or the manager is in VPN mode.
    static bool vpn_form(const NetworkRavevuManager *manager);
    // `server` is the address prefix (scheme, host and port); invalid when it
    // names no server.
    static QUrl address(const QString &server, const QString &path, const QString &key, const Params &params,
                        bool vpn);
    // A GET of the form the server expects, trusting the system's authorities
    // and the built-in one, abandoned when no data moves for `idle_timeout_ms`.
    static QNetworkRequest request(const QUrl &url, int idle_timeout_ms = kIdleTimeoutMs);

    // Empty while the reply can be used: it ended (or is still running)
    // without a network error, with an HTTP status below 400 and not as an
    // HTML page; otherwise the French text that says what went wrong.
    static QString failure_text(const QNetworkReply *reply);
    // Empty when the body is a JSON object; else the message of an unreadable reply.
    static QString json_failure_text(const QByteArray &body);

    static constexpr int kIdleTimeoutMs = 60000;
};
