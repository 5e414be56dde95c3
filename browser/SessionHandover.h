#pragma once

#include <QString>
#include <QUrl>

// The server's session hand-over address, which lets a fresh browser profile
// take up a logged-in session: the server answers
// "<base>/bin/kwredirect.php?PHPSESSID=<session>&REDIRECTION=<target>" by
// taking the session and leading on to the target (its decoded path and
// query, in Base64).
//
// The session id goes only to the server it belongs to (same scheme, host and
// port); a target elsewhere, or a session not known yet, is loaded as it is.
class SessionHandover
{
public:
    // What a tab or window loads for a target.
    struct Destination
    {
        QUrl url;
        bool handover = false;
        QString reason; // why the target is loaded as it is; empty for a hand-over
    };

    // scheme://address:port of a view's published session, empty when a piece is missing.
    static QString server_base(const QString &proto, const QString &address, const QString &port);
    // The target's decoded path, then "?" and its query when it has one.
    static QString target_text(const QUrl &target);
    // Base64 of the target text's UTF-8 bytes (standard alphabet, padded).
    static QString redirection_of(const QUrl &target);
    // The hand-over address. Values go into the query percent-encoded: a raw
    // "+" of the Base64 text would reach the server as a space.
    static QString handover_text(const QString &base, const QString &session, const QUrl &target);
    // The same for a target already in text form (a path and its query).
    static QString handover_text_of_path(const QString &base, const QString &session, const QString &target_text);
    // True when the target names the base's scheme, host and port (the
    // default port of the scheme when it names none). A target without a host
    // is a path on the base's own server.
    static bool same_server(const QString &base, const QUrl &target);
    // The hand-over when base and session are known and the target is on that
    // server; otherwise the target itself, with the reason.
    static Destination destination(const QString &base, const QString &session, const QUrl &target);
};
