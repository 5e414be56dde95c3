/*
 * Each accepted socket waits for its client's first bytes, which are read and dropped, then
 * answers by the mode fixed at construction; all of it runs in slots, so nothing happens until the
 * owning thread's event loop turns.
 */
#include "support/HandshakeRefusingPeer.h"

#include <QTcpSocket>

#include <sys/socket.h>

namespace ostrel::test {

HandshakeRefusingPeer::HandshakeRefusingPeer(Mode mode)
    : m_mode(mode)
{
    connect(this, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = nextPendingConnection()) {
            ++m_accepted;
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                socket->readAll();
                if (m_mode == Mode::PlainHttp) {
                    socket->write("HTTP/1.1 400 Bad Request\r\nContent-Type: text/html\r\nContent-Length: 11\r\n"
                                  "Connection: close\r\n\r\nBad Request");
                    socket->disconnectFromHost();
                } else {
                    // Linger switched on with a time of 0 makes the close send RST and discard
                    // unsent data instead of ending with FIN, so it has to be set before abort().
                    const linger reset{1, 0};
                    ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                    socket->abort();
                }
            });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

} // namespace ostrel::test
