/*
 * Relays TCP connections to a server on the same address, holding each new one for the round trip
 * before it opens the server side. accept() takes the client and sets a timer, and join() then
 * makes the second socket and wires the two together. All of this runs in the link's own thread,
 * entered through blocking calls from start() and close(); only the atomic count is read from
 * outside.
 */
#include "support/SlowLink.h"

#include "support/TestEnv.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <atomic>

namespace ostrel::test {

// Its sockets and timers belong to the link's thread, so start() and shutdown() must be invoked
// there.
class SlowLinkCore : public QObject
{
public:
    SlowLinkCore(int round_trip_ms) : m_round_trip_ms(round_trip_ms) {}

    bool start(const QHostAddress &address, quint16 target_port, quint16 *bound)
    {
        m_address = address;
        m_target_port = target_port;
        m_server = new QTcpServer(this);
        m_server->setMaxPendingConnections(1000);
        connect(m_server, &QTcpServer::pendingConnectionAvailable, this, [this] { accept(); });
        if (!m_server->listen(address, 0))
            return false;
        *bound = m_server->serverPort();
        return true;
    }

    void shutdown()
    {
        if (m_server)
            m_server->close();
        const auto sockets = findChildren<QTcpSocket *>();
        for (QTcpSocket *socket : sockets)
            socket->abort();
    }

    std::atomic<int> accepted{0};

private:
    void accept()
    {
        while (m_server && m_server->hasPendingConnections()) {
            QTcpSocket *client = m_server->nextPendingConnection();
            if (!client)
                break;
            client->setParent(this);
            // Counted before the delay, so a client that gives up early is included although the
            // server never sees it.
            ++accepted;
            // Held unread until the round trip passed: nothing reaches the
            // server before, and a client gone by then reached nothing.
            QPointer<QTcpSocket> held(client);
            // Connected ahead of the timer: a client that leaves early is deleted, and the
            // QPointer held by the timer turns null.
            connect(client, &QAbstractSocket::disconnected, client, &QObject::deleteLater);
            // With 800 ms, a client accepted at 0 that sends at 10 has its request forwarded after
            // 800; one that disconnects at 500 fails the check below and no server socket is
            // opened.
            QTimer::singleShot(m_round_trip_ms, this, [this, held] {
                if (!held || held->state() != QAbstractSocket::ConnectedState)
                    return;
                join(held);
            });
        }
    }

    void join(QTcpSocket *client)
    {
        auto *server = new QTcpSocket(this);
        // Either socket can be deleted while the other still emits signals, so the lambdas hold
        // QPointers and test them.
        QPointer<QTcpSocket> c(client), s(server);
        // Sends what the client wrote during the delay. Those bytes raised readyRead before join()
        // was connected to it, so without this step a client that waits for its reply would hang.
        connect(server, &QAbstractSocket::connected, this, [c, s] {
            if (c && s && c->bytesAvailable() > 0)
                s->write(c->readAll());
        });
        connect(client, &QIODevice::readyRead, this, [c, s] {
            // Until the server side is connected the bytes stay in the client's buffer, for the
            // handler above to send.
            if (c && s && s->state() == QAbstractSocket::ConnectedState)
                s->write(c->readAll());
        });
        connect(server, &QIODevice::readyRead, this, [c, s] {
            if (c && s)
                c->write(s->readAll());
        });
        // Either end's close closes the other, once what it sent is passed on.
        connect(client, &QAbstractSocket::disconnected, this, [s] {
            // disconnectFromHost() lets pending writes go out before it closes, where abort()
            // would drop them.
            if (s)
                s->disconnectFromHost();
        });
        connect(server, &QAbstractSocket::disconnected, this, [c, s] {
            // Picks up the last bytes of a reply, so that they are queued before the client's side
            // is closed.
            if (c && s)
                c->write(s->readAll());
            if (c)
                c->disconnectFromHost();
            if (s)
                s->deleteLater();
        });
        server->connectToHost(m_address, m_target_port);
    }

    int m_round_trip_ms;
    QHostAddress m_address;
    quint16 m_target_port = 0;
    QTcpServer *m_server = nullptr;
};

SlowLink::SlowLink(int roundTripMs) : m_roundTripMs(roundTripMs) {}

SlowLink::~SlowLink()
{
    close();
}

bool SlowLink::start(const QHostAddress &address, quint16 target_port)
{
    close();
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("SlowLink"));
    // A property of the link, not of the code's pace: never stretched.
    m_core = new SlowLinkCore(m_roundTripMs);
    m_core->moveToThread(m_thread);
    m_thread->start();
    bool ok = false;
    quint16 bound = 0;
    SlowLinkCore *core = m_core;
    // Blocks until the lambda has run, as it fills ok and bound on this stack; it must not be
    // called from the link's own thread.
    QMetaObject::invokeMethod(m_core, [&] { ok = core->start(address, target_port, &bound); },
                              Qt::BlockingQueuedConnection);
    if (!ok) {
        close();
        return false;
    }
    m_port = bound;
    return true;
}

void SlowLink::close()
{
    if (!m_thread)
        return;
    SlowLinkCore *core = m_core;
    QMetaObject::invokeMethod(m_core, [core] { core->shutdown(); }, Qt::BlockingQueuedConnection);
    // The core's deletion is posted to its own thread before quit(), and the thread object is
    // deleted only once it has stopped.
    m_core->deleteLater();
    m_thread->quit();
    if (!m_thread->wait(10000))
        qWarning("SlowLink: thread did not stop");
    else
        delete m_thread;
    m_thread = nullptr;
    m_core = nullptr;
    m_port = 0;
}

int SlowLink::connectionCount() const
{
    // Reads 0 after close(), and start() begins a new count.
    return m_core ? m_core->accepted.load() : 0;
}

} // namespace ostrel::test
