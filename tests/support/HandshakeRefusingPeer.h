#pragma once

// A TCP peer on 127.0.0.1 where a TLS client's handshake fails with no
// certificate to ask about: it answers the client's first bytes (the TLS
// hello) as a plain web server does, with an HTTP 400, or resets the
// connection as a box dropping TLS does. Lives in the test's thread; the
// network clients' own threads make progress while the test waits.
//
//   HandshakeRefusingPeer peer(HandshakeRefusingPeer::Mode::PlainHttp);
//   QVERIFY(peer.listen());
//   test.urlExists("https://127.0.0.1:" + QString::number(peer.port()), ...);
//   QCOMPARE(peer.connectionCount(), 1);

#include <QTcpServer>

namespace ostrel::test {

class HandshakeRefusingPeer : public QTcpServer
{
public:
    enum class Mode {
        PlainHttp, // "HTTP/1.1 400 Bad Request", then close
        Reset,     // RST as the first bytes arrive
    };

    explicit HandshakeRefusingPeer(Mode mode);

    bool listen() { return QTcpServer::listen(QHostAddress::LocalHost); }
    quint16 port() const { return serverPort(); }
    int connectionCount() const { return m_accepted; }

private:
    Mode m_mode;
    int m_accepted = 0;
};

} // namespace ostrel::test
