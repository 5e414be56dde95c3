/*
 * Reduces an address, given as a QUrl, as text or as separate parts, to a scheme, a host and a
 * port in one spelling, so that different ways of writing the same server end up with the same
 * parts. fromText and fromPeer choose the constructor that suits their input, and the text
 * functions build from the stored parts. resolved() turns a path into a full URL and passes the
 * result back through the constructor to confirm that it still belongs to this server.
 */
#include "app/ServerOrigin.h"

namespace {
// "[::1]" becomes "::1" and "Example.COM." becomes "example.com".
QString canonical_host(QString host)
{
    host = host.trimmed().toLower();
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    while (host.endsWith(QLatin1Char('.')))
        host.chop(1);
    return host;
}
} // namespace

int ServerOrigin::defaultPort(const QString &scheme)
{
    const QString s = scheme.toLower();
    if (s == QLatin1String("https") || s == QLatin1String("wss"))
        return 443;
    if (s == QLatin1String("http") || s == QLatin1String("ws"))
        return 80;
    return -1;
}

ServerOrigin::ServerOrigin(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return;
    m_scheme = url.scheme().toLower();
    m_host = canonical_host(url.host());
    m_port = url.port(defaultPort(m_scheme));
}

ServerOrigin::ServerOrigin(const QString &scheme, const QString &host, int port)
{
    QString s = scheme.trimmed().toLower();
    if (s.endsWith(QLatin1String("://")))
        s.chop(3);
    if (s.isEmpty())
        s = QStringLiteral("https");
    m_scheme = s;
    m_host = canonical_host(host);
    // QUrl::port() gives -1 when no port is written, which becomes the scheme's default here; a
    // scheme unknown to defaultPort leaves -1.
    m_port = port > 0 && port <= 65535 ? port : defaultPort(s);
}

ServerOrigin ServerOrigin::fromText(const QString &text)
{
    const QString t = text.trimmed();
    if (t.contains(QLatin1String("://")))
        return ServerOrigin(QUrl(t));
    // Without the prefix, QUrl would take the "host" of "host:8443" for a scheme.
    return ServerOrigin(QUrl(QStringLiteral("https://") + t));
}

ServerOrigin ServerOrigin::fromPeer(const QUrl &peer)
{
    if (!peer.scheme().isEmpty())
        return ServerOrigin(peer);
    if (peer.host().isEmpty())
        return fromText(peer.toString());
    return ServerOrigin(QStringLiteral("https"), peer.host(), peer.port());
}

QString ServerOrigin::toString() const
{
    if (!isValid())
        return {};
    return m_scheme + QStringLiteral("://") + hostAndPort();
}

QString ServerOrigin::hostAndPort() const
{
    if (!isValid())
        return {};
    // The brackets removed by canonical_host come back, since the colons of "::1" would otherwise
    // run into the port: "[::1]:443".
    const QString host = m_host.contains(QLatin1Char(':')) ? QLatin1Char('[') + m_host + QLatin1Char(']') : m_host;
    return host + QLatin1Char(':') + QString::number(m_port);
}

QUrl ServerOrigin::resolved(const QString &path) const
{
    // A path starting with "//" would name another host when resolved, so exactly one leading
    // slash is required.
    if (!isValid() || !path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1String("//"))
        || path.contains(QLatin1Char('\\')))
        return {};
    QUrl base;
    base.setScheme(m_scheme);
    base.setHost(m_host);
    if (m_port != defaultPort(m_scheme))
        base.setPort(m_port);
    base.setPath(QStringLiteral("/"));
    const QUrl url = base.resolved(QUrl(path, QUrl::StrictMode));
    if (!url.isValid() || ServerOrigin(url) != *this)
        return {};
    return url;
}

bool ServerOrigin::isWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
           && !url.host().isEmpty();
}
