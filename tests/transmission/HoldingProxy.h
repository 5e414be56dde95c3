#pragma once

// A loopback TCP relay in front of a server that holds one chosen
// connection: it is accepted and read, never relayed nor answered, so a TLS
// client waits in its handshake there while every other connection reaches
// the server. A middlebox that swallows one connection, a server whose
// accept queue hangs on one socket.
//
//   HoldingProxy proxy(server.port(), 2);   // the second connection is held
//   QVERIFY(proxy.start());
//   ... connect to 127.0.0.1:proxy.port()
//   QVERIFY(ostrel::test::waitUntil([&] { return proxy.held_open() == 0; }));
//
// With a second target the chosen connection is relayed there instead: a
// server whose certificate changed for that one connection.

#include <QHostAddress>
#include <QMetaObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <atomic>

class HoldingProxyCore : public QObject
{
public:
    HoldingProxyCore(quint16 target, int held, quint16 diverted)
        : m_target(target)
        , m_held(held)
        , m_diverted(diverted)
    {
    }

    std::atomic<int> accepted{0};
    std::atomic<int> held_open{0};
    std::atomic<int> port{0};

    void listen()
    {
        m_server = new QTcpServer(this);
        connect(m_server, &QTcpServer::newConnection, this, [this] { accept(); });
        if (m_server->listen(QHostAddress::LocalHost, 0))
            port = m_server->serverPort();
    }

    void shutdown()
    {
        if (m_server)
            m_server->close();
        for (QTcpSocket *socket : findChildren<QTcpSocket *>())
            socket->abort();
    }

private:
    void accept()
    {
        while (QTcpSocket *client = m_server->nextPendingConnection()) {
            client->setParent(this);
            const bool chosen = ++accepted == m_held;
            if (chosen && m_diverted == 0) {
                ++held_open;
                connect(client, &QIODevice::readyRead, client, [client] { client->readAll(); });
                connect(client, &QAbstractSocket::disconnected, this, [this, client] {
                    --held_open;
                    client->deleteLater();
                });
                continue;
            }
            auto *upstream = new QTcpSocket(client);
            connect(client, &QIODevice::readyRead, upstream, [client, upstream] { upstream->write(client->readAll()); });
            connect(upstream, &QIODevice::readyRead, client, [client, upstream] { client->write(upstream->readAll()); });
            connect(upstream, &QAbstractSocket::connected, upstream, [client, upstream] {
                upstream->write(client->readAll());
            });
            connect(upstream, &QAbstractSocket::disconnected, client, [client] { client->disconnectFromHost(); });
            connect(client, &QAbstractSocket::disconnected, client, [client, upstream] {
                upstream->disconnectFromHost();
                client->deleteLater();
            });
            upstream->connectToHost(QHostAddress::LocalHost, chosen ? m_diverted : m_target);
        }
    }

    quint16 m_target;
    int m_held;
    quint16 m_diverted;
    QTcpServer *m_server = nullptr;
};

class HoldingProxy
{
public:
    HoldingProxy(quint16 target, int held, quint16 diverted = 0)
        : m_core(new HoldingProxyCore(target, held, diverted))
    {
        m_core->moveToThread(&m_thread);
        m_thread.start();
    }
    ~HoldingProxy()
    {
        QMetaObject::invokeMethod(m_core, [this] { m_core->shutdown(); delete m_core; },
                                  Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    HoldingProxy(const HoldingProxy &) = delete;
    HoldingProxy &operator=(const HoldingProxy &) = delete;

    bool start()
    {
        QMetaObject::invokeMethod(m_core, [this] { m_core->listen(); }, Qt::BlockingQueuedConnection);
        return m_core->port.load() != 0;
    }
    quint16 port() const { return quint16(m_core->port.load()); }
    int accepted() const { return m_core->accepted.load(); }
    int held_open() const { return m_core->held_open.load(); }

private:
    QThread m_thread;
    HoldingProxyCore *m_core;
};
