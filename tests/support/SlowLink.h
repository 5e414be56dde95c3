#pragma once

// A link with a long round trip between a client and a loopback server (a
// VPN, a cellular line), as far as a new TCP connection goes: each
// connection the client opens reaches the server only a round trip later,
// the handshake's cost; what the client sent meanwhile follows then, and a
// client that gives up before goes nowhere. Once through, bytes pass both
// ways at once. A client that opens a new connection per request (or per
// leg of one) pays the round trip each time; server think time alone cannot
// show that.
//
//   ostrel::test::SlowLink link(800);
//   QVERIFY(link.start(QHostAddress::LocalHost, server.port()));
//   client.get("http://127.0.0.1:" + QString::number(link.port()) + "/...");
//
// The link runs in its own thread: a client blocking the test's thread is fine.

#include <QHostAddress>

class QThread;

namespace ostrel::test {

class SlowLink
{
public:
    explicit SlowLink(int roundTripMs);
    ~SlowLink();
    SlowLink(const SlowLink &) = delete;
    SlowLink &operator=(const SlowLink &) = delete;

    // Listens on `address`, port 0, and leads to `target_port` there.
    bool start(const QHostAddress &address, quint16 target_port);
    void close();
    quint16 port() const { return m_port; }
    int connectionCount() const; // accepted from clients so far

private:
    int m_roundTripMs;
    QThread *m_thread = nullptr;
    class SlowLinkCore *m_core = nullptr;
    quint16 m_port = 0;
};

} // namespace ostrel::test
