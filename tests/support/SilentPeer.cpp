/*
 * Runs a TCP or TLS server on a thread of its own that reads from its clients and writes no reply.
 * listen() makes the thread and a core object, then starts the server inside that thread with a
 * blocking call; close() takes them down in the reverse order. The test's thread reads the counts
 * through atomics and the received bytes under a mutex, so it need not enter the peer's thread for
 * them.
 */
#include "support/SilentPeer.h"

#include "support/TestCertificates.h"
#include "support/TestEnv.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <atomic>

namespace ostrel::test {

// Lives in the peer's thread. start() and shutdown() must run there because they create and touch
// sockets; accepted, open and received() can be read from the test's thread.
class SilentPeerCore : public QObject
{
public:
    bool start(const QHostAddress &address, quint16 port, const QString &certPath, const QString &keyPath,
               bool tls, quint16 *bound)
    {
        if (tls) {
            QSslConfiguration config;
            if (!serverTlsConfiguration(certPath, keyPath, "SilentPeer", &config))
                return false;
            auto *ssl = new QSslServer(this);
            ssl->setSslConfiguration(config);
            m_server = ssl;
        } else {
            m_server = new QTcpServer(this);
        }
        m_server->setMaxPendingConnections(1000);
        // Under TLS this signal comes only after the handshake, so a client that fails it is not
        // counted in accepted.
        connect(m_server, &QTcpServer::pendingConnectionAvailable, this, [this] { accept(); });
        if (!m_server->listen(address, port)) {
            qWarning("SilentPeer: cannot listen: %s", qPrintable(m_server->errorString()));
            return false;
        }
        *bound = m_server->serverPort();
        return true;
    }

    void shutdown()
    {
        if (m_server)
            m_server->close();
        const auto sockets = findChildren<QTcpSocket *>();
        // abort() fires disconnected, which lowers open and calls deleteLater(); the deletion is
        // deferred, so the pointers in this list stay valid through the loop.
        for (QTcpSocket *socket : sockets)
            socket->abort();
    }

    std::atomic<int> accepted{0};
    std::atomic<int> open{0};
    QByteArray received() const
    {
        QMutexLocker lock(&m_lock);
        return m_received;
    }

private:
    void accept()
    {
        while (m_server && m_server->hasPendingConnections()) {
            QTcpSocket *socket = m_server->nextPendingConnection();
            if (!socket)
                break;
            socket->setParent(this);
            ++accepted;
            ++open;
            connect(socket, &QIODevice::readyRead, this, [this, socket] {
                const QByteArray bytes = socket->readAll();
                // Guards against received() copying the array from the test's thread during the
                // append.
                QMutexLocker lock(&m_lock);
                m_received += bytes;
            });
            connect(socket, &QAbstractSocket::disconnected, this, [this, socket] {
                --open;
                socket->deleteLater();
            });
        }
    }

    QTcpServer *m_server = nullptr;
    mutable QMutex m_lock;
    QByteArray m_received;
};

SilentPeer::SilentPeer(Mode mode) : m_mode(mode) {}

SilentPeer::~SilentPeer()
{
    close();
}

bool SilentPeer::listen(const QHostAddress &address, const QString &certPemPath, const QString &keyPemPath,
                        quint16 port)
{
    // Listening again drops the earlier peer; the new core starts with its counts and bytes empty.
    close();
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("SilentPeer"));
    m_core = new SilentPeerCore;
    m_core->moveToThread(m_thread);
    m_thread->start();
    bool ok = false;
    quint16 bound = 0;
    SilentPeerCore *core = m_core;
    const bool tls = m_mode == Mode::TlsSilent;
    // The lambda writes to this function's locals by reference, which holds only because the call
    // blocks until it has run. Calling listen() from the peer's own thread would deadlock.
    QMetaObject::invokeMethod(
        m_core, [&] { ok = core->start(address, port, certPemPath, keyPemPath, tls, &bound); },
        Qt::BlockingQueuedConnection);
    if (!ok) {
        close();
        return false;
    }
    m_address = address;
    m_port = bound;
    return true;
}

void SilentPeer::close()
{
    if (!m_thread)
        return;
    SilentPeerCore *core = m_core;
    QMetaObject::invokeMethod(m_core, [core] { core->shutdown(); }, Qt::BlockingQueuedConnection);
    // Posted before quit(): the core is deleted in its own thread, at the latest as that thread
    // finishes.
    m_core->deleteLater();
    m_thread->quit();
    // A QThread destroyed while running aborts the process, so one that has not stopped after 10 s
    // is left undeleted.
    if (!m_thread->wait(10000))
        qWarning("SilentPeer: thread did not stop");
    else
        delete m_thread;
    m_thread = nullptr;
    m_core = nullptr;
    m_port = 0;
}

QString SilentPeer::hostPort() const
{
    return QStringLiteral("%1:%2").arg(m_address.toString()).arg(m_port);
}

QUrl SilentPeer::url(const QString &pathAndQuery) const
{
    const QString scheme = m_mode == Mode::TlsSilent ? QStringLiteral("https") : QStringLiteral("http");
    // One arg() call with three values substitutes in a single pass, so a "%20" in the path is not
    // taken for a place marker.
    return QUrl(QStringLiteral("%1://%2%3").arg(scheme, hostPort(), pathAndQuery));
}

int SilentPeer::connectionCount() const
{
    return m_core ? m_core->accepted.load() : 0;
}

int SilentPeer::openConnectionCount() const
{
    return m_core ? m_core->open.load() : 0;
}

QByteArray SilentPeer::received() const
{
    return m_core ? m_core->received() : QByteArray();
}

bool SilentPeer::waitForConnections(int count, int timeoutMs) const
{
    return waitUntil([&] { return connectionCount() >= count; }, timeoutMs);
}

bool SilentPeer::waitForClientsGone(int timeoutMs) const
{
    // Needs one accepted connection first, or it would succeed before a client had arrived. After
    // close() both counts read 0, so it times out.
    return waitUntil([&] { return connectionCount() > 0 && openConnectionCount() == 0; }, timeoutMs);
}

} // namespace ostrel::test
