/*
 * Builds the address that carries a session to its own server, or leaves a target as it is when
 * that is not possible. destination is the entry point: it checks the session values, then
 * same_server, and then has handover_text put the address together.
 */
#include "browser/SessionHandover.h"

#include "app/ServerOrigin.h"

QString SessionHandover::server_base(const QString &proto, const QString &address, const QString &port)
{
    if (proto.isEmpty() || address.isEmpty() || port.isEmpty())
        return QString();
    return proto + "://" + address + ":" + port;
}

QString SessionHandover::target_text(const QUrl &target)
{
    QString text = target.path(QUrl::FullyDecoded);
    const QString query = target.query();
    if (!query.isEmpty())
        text += "?" + query;
    return text;
}

QString SessionHandover::redirection_of(const QUrl &target)
{
    return QString::fromLatin1(target_text(target).toUtf8().toBase64());
}

QString SessionHandover::handover_text(const QString &base, const QString &session, const QUrl &target)
{
    return handover_text_of_path(base, session, target_text(target));
}

QString SessionHandover::handover_text_of_path(const QString &base, const QString &session, const QString &target_text)
{
    const QString redirection = QString::fromLatin1(target_text.toUtf8().toBase64());
    // With the target text "/a?b=1" the Base64 is "L2E/Yj0x", which goes into the query as
    // "L2E%2FYj0x".
    return base + "/bin/kwredirect.php?PHPSESSID=" + QString::fromLatin1(QUrl::toPercentEncoding(session))
           + "&REDIRECTION=" + QString::fromLatin1(QUrl::toPercentEncoding(redirection));
}

bool SessionHandover::same_server(const QString &base, const QUrl &target)
{
    // Both must be empty: a target with a scheme but no host is still compared with the base.
    if (target.host().isEmpty() && target.scheme().isEmpty())
        return true;
    return ServerOrigin(QUrl(base, QUrl::TolerantMode)).contains(target);
}

SessionHandover::Destination SessionHandover::destination(const QString &base, const QString &session,
                                                          const QUrl &target)
{
    Destination d;
    // Set before the checks, so that each early return hands back the target unchanged with its
    // reason.
    d.url = target;
    if (base.isEmpty() || session.isEmpty()) {
        d.reason = QStringLiteral("no session values");
        return d;
    }
    if (!same_server(base, target)) {
        d.reason = QStringLiteral("another server");
        return d;
    }
    d.url = QUrl(handover_text(base, session, target), QUrl::TolerantMode);
    d.handover = true;
    return d;
}
