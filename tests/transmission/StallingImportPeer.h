#pragma once

// A loopback HTTPS record import whose first uploads stop being read midway:
// the client's body no longer goes out, as with a server whose disk or
// link hangs. It answers the apicheck and the key check; the first
// `stalled` uploads are left unread after their head (their connection held
// open), every later one is read whole and answered "OK". The socket read
// buffers are small, so an unread body backs up to the client once the
// kernel's buffers are full: bodies of tens of megabytes show it.
//
//   StallingImportPeer peer;
//   QVERIFY(peer.start(1));            // the first upload stalls
//   ... upload to 127.0.0.1:peer.port()
//   QCOMPARE(peer.attempts(), 2);      // heads of uploads seen
//   QCOMPARE(peer.completed(), 1);     // bodies read whole and answered

#include "tests/support/TestCertificates.h"

#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QThread>

#include <atomic>
#include <memory>

class StallingImportCore : public QObject
{
public:
    std::atomic<int> stall_left{0};
    std::atomic<int> attempts{0};
    std::atomic<int> completed{0};

    bool listen(quint16 *port)
    {
        const auto &cert = ostrel::test::TestCertificates::instance().server();
        QFile chain_file(cert.chainPath);
        QFile key_file(cert.keyPath);
        if (!chain_file.open(QIODevice::ReadOnly) || !key_file.open(QIODevice::ReadOnly))
            return false;
        const QList<QSslCertificate> chain = QSslCertificate::fromData(chain_file.readAll(), QSsl::Pem);
        const QByteArray key_pem = key_file.readAll();
        QSslKey key(key_pem, QSsl::Rsa, QSsl::Pem);
        if (key.isNull())
            key = QSslKey(key_pem, QSsl::Ec, QSsl::Pem);
        if (chain.isEmpty() || key.isNull())
            return false;
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(chain.first());
        config.setLocalCertificateChain(chain);
        config.setPrivateKey(key);
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        m_server = new QSslServer(this);
        m_server->setSslConfiguration(config);
        connect(m_server, &QTcpServer::pendingConnectionAvailable, this, [this] { accept(); });
        if (!m_server->listen(QHostAddress::LocalHost, 0))
            return false;
        *port = m_server->serverPort();
        return true;
    }

    void shutdown()
    {
        if (m_server)
            m_server->close();
        for (QSslSocket *socket : findChildren<QSslSocket *>())
            socket->abort();
    }

private:
    struct Request
    {
        QByteArray head;
        QByteArray body;
        qint64 length = -1;
        bool stalled = false;
    };

    void accept()
    {
        while (m_server->hasPendingConnections()) {
            auto *socket = qobject_cast<QSslSocket *>(m_server->nextPendingConnection());
            if (!socket)
                continue;
            socket->setParent(this);
            socket->setReadBufferSize(64 * 1024);
            auto request = std::make_shared<Request>();
            connect(socket, &QIODevice::readyRead, this, [this, socket, request] { read(socket, *request); });
            connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    void read(QSslSocket *socket, Request &request)
    {
        while (!request.stalled) {
            if (request.length < 0) {
                request.head += socket->read(1);
                if (request.head.isEmpty() || !request.head.endsWith("\r\n\r\n")) {
                    if (socket->bytesAvailable() == 0)
                        return;
                    continue;
                }
                request.length = 0;
                for (const QByteArray &line : request.head.split('\n'))
                    if (line.toLower().startsWith("content-length:"))
                        request.length = line.mid(15).trimmed().toLongLong();
                if (request.head.contains("multipart/form-data")) {
                    ++attempts;
                    if (stall_left.fetch_sub(1) > 0) {
                        // Never read again: the body backs up to the client.
                        request.stalled = true;
                        return;
                    }
                }
            }
            request.body += socket->read(request.length - request.body.size());
            if (request.body.size() < request.length)
                return;
            answer(socket, request);
            request = Request();
            if (socket->bytesAvailable() == 0)
                return;
        }
    }

    void answer(QSslSocket *socket, const Request &request)
    {
        QByteArray json = "{}";
        if (request.head.startsWith("POST /cgi-bin/kwrecimport")) {
            json = R"({"KWRETURN_CODE":"OK"})";
            if (request.head.contains("multipart/form-data"))
                ++completed;
        }
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                      + QByteArray::number(json.size()) + "\r\n\r\n" + json);
    }

    QPointer<QSslServer> m_server;
};

class StallingImportPeer
{
public:
    StallingImportPeer() = default;
    ~StallingImportPeer()
    {
        if (!m_thread)
            return;
        StallingImportCore *core = m_core;
        QMetaObject::invokeMethod(m_core, [core] { core->shutdown(); }, Qt::BlockingQueuedConnection);
        m_core->deleteLater();
        m_thread->quit();
        m_thread->wait(10000);
        delete m_thread;
    }
    StallingImportPeer(const StallingImportPeer &) = delete;
    StallingImportPeer &operator=(const StallingImportPeer &) = delete;

    bool start(int stalled_uploads)
    {
        m_thread = new QThread;
        m_core = new StallingImportCore;
        m_core->stall_left = stalled_uploads;
        m_core->moveToThread(m_thread);
        m_thread->start();
        bool ok = false;
        StallingImportCore *core = m_core;
        quint16 *port = &m_port;
        QMetaObject::invokeMethod(m_core, [&ok, core, port] { ok = core->listen(port); },
                                  Qt::BlockingQueuedConnection);
        return ok;
    }

    QString port() const { return QString::number(m_port); }
    int attempts() const { return m_core->attempts.load(); }
    int completed() const { return m_core->completed.load(); }

private:
    QThread *m_thread = nullptr;
    StallingImportCore *m_core = nullptr;
    quint16 m_port = 0;
};
