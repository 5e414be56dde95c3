#pragma once

#include <QString>
#include <QUrl>

// Which server a URL belongs to: scheme and host in lower case, the port
// written or the scheme's default. Every "same server" rule of the program
// (session hand-over, workspaces, certificate answers, connection test, the
// page bridge's sender check, uploads and downloads) compares these values,
// so "HTTPS://Host" and "https://host:443" are one server and
// "https://host:8443" is another.
class ServerOrigin
{
public:
    ServerOrigin() = default;
    explicit ServerOrigin(const QUrl &url);
    // `scheme` may be given with or without "://"; an empty one means https.
    ServerOrigin(const QString &scheme, const QString &host, int port = -1);

    // A URL, or a bare "host:port" / "host" text (taken as https).
    static ServerOrigin fromText(const QString &text);
    // A TLS peer: the engine's client certificate request names it by host
    // and port without a scheme, which is an https peer.
    static ServerOrigin fromPeer(const QUrl &peer);

    bool isValid() const { return !m_host.isEmpty() && m_port > 0; }
    QString scheme() const { return m_scheme; }
    QString host() const { return m_host; }
    int port() const { return m_port; }

    // "https://host:443": the canonical text, also a map key.
    QString toString() const;
    // "host:443": how TLS layers name a peer (no scheme).
    QString hostAndPort() const;

    bool contains(const QUrl &url) const { return isValid() && ServerOrigin(url) == *this; }

    // The absolute URL of a server path on this origin. The path must start
    // with a single "/" (a page cannot name another host with "//evil/x" or
    // "http://evil/"); otherwise the result is invalid. A query in `path` is kept.
    QUrl resolved(const QString &path) const;

    bool operator==(const ServerOrigin &other) const
    {
        return m_scheme == other.m_scheme && m_host == other.m_host && m_port == other.m_port;
    }
    bool operator!=(const ServerOrigin &other) const { return !(*this == other); }

    static int defaultPort(const QString &scheme);

    // An http or https address with a host: the only kind a page may send
    // out of the program (nothing handed to another program by scheme:
    // file:, mailto:, custom schemes).
    static bool isWebAddress(const QUrl &url);

private:
    QString m_scheme;
    QString m_host;
    int m_port = -1;
};
