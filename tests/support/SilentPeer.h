#pragma once

// A peer that accepts connections and never answers: a camera rebooting, a
// sound server hung, a firewall that drops after the handshake. Every client
// of the network gets a row with it.
//
//   ostrel::test::SilentPeer peer;                       // plain TCP on 127.0.0.1
//   QVERIFY(peer.listen());
//   client.get(peer.url("/axis-cgi/com/ptz.cgi"));     // ... the client must give up on its own
//   QVERIFY(peer.waitForConnections(1, 5000));
//
//   SilentPeer tls(SilentPeer::Mode::TlsSilent);         // TLS handshake done, then silence
//   QVERIFY(tls.listen(QHostAddress::LocalHost, certs.server().certPath, certs.server().keyPath));
//
// In the plain mode a TLS client waits in its handshake (the server's hello
// never comes); a sound server's client (PULSE_SERVER=tcp:127.0.0.1:<port>)
// waits for the protocol's first reply. Bytes the clients send are read and
// kept, so a client's writes never block. The peer runs in its own thread: a
// client blocking the test's thread is fine.

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QUrl>

class QThread;

namespace ostrel::test {

class SilentPeer
{
public:
    enum class Mode {
        Plain,     // accept, read, never write
        TlsSilent, // accept, finish the TLS handshake, read, never write
    };

    explicit SilentPeer(Mode mode = Mode::Plain);
    ~SilentPeer();
    SilentPeer(const SilentPeer &) = delete;
    SilentPeer &operator=(const SilentPeer &) = delete;

    // Listens on the address (any 127.0.0.x), port 0 = ephemeral. TlsSilent
    // needs a PEM certificate (leaf first) and its key.
    bool listen(const QHostAddress &address = QHostAddress::LocalHost, const QString &certPemPath = {},
                const QString &keyPemPath = {}, quint16 port = 0);
    // Drops every connection and stops listening.
    void close();

    quint16 port() const { return m_port; }
    QString hostPort() const;                                           // "127.0.0.1:54321"
    QUrl url(const QString &pathAndQuery = QStringLiteral("/")) const; // http:// or https://

    int connectionCount() const;     // accepted so far (TlsSilent: handshake done)
    int openConnectionCount() const; // still held open (clients that gave up are gone)
    QByteArray received() const;     // every byte the clients sent (decrypted under TLS)

    // Spin the calling thread's event loop, bounded.
    bool waitForConnections(int count, int timeoutMs = 5000) const;
    bool waitForClientsGone(int timeoutMs = 5000) const; // every accepted connection closed by its client

private:
    Mode m_mode;
    QThread *m_thread = nullptr;
    class SilentPeerCore *m_core = nullptr;
    QHostAddress m_address;
    quint16 m_port = 0;
};

} // namespace ostrel::test
