/*
 * Probes the hosts of one network in turn over TLS, asks for the headers of one page, and signals
 * those that answer with status 200. One socket and one single-shot timer serve the current probe.
 * It ends by its timer, by the end of the answer or by an error after the handshake; all three
 * lead to timeout(), which drops the probe and starts the next one or emits finish. Results come
 * from the event loop, so a caller can connect its slots after building a Scan.
 */
#include "connection/Scan.h"

#include "app/Log.h"

#include <QMetaObject>
#include <QNetworkInterface>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

// One set shared by every Scan and handed out by reference: a change counts from the next value
// read, even in the middle of a scan.
Scan::Tuning &Scan::tuning()
{
    static Tuning values;
    return values;
}

Scan::Scan(QObject *parent)
    : QObject(parent)
{
    QString address;
    for (const QHostAddress &each : QNetworkInterface::allAddresses()) {
        if (each.isLoopback() || each.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        log(QStringLiteral("Scanner :: value + ") + each.toString());
        // Each match overwrites the one before, so the last IPv4 address listed is scanned; with
        // none the address stays empty and start_scan() only reports the end.
        address = each.toString();
    }
    start_scan(address);
}

Scan::Scan(const QString &address, QObject *parent)
    : QObject(parent)
{
    start_scan(address);
}

void Scan::start_scan(const QString &address)
{
    release_probe();
    prefix.clear();
    host_counter = 0;
    running = true;
    stopped = false;
    const int dot = address.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0) {
        prefix = address.left(dot + 1);
        log(QStringLiteral("Scanner :: parsed + ") + prefix);
        start_probe(prefix + QLatin1Char('0'), tuning().port, true);
        return;
    }
    running = false;
    // Queued, since a constructor calls this before its caller can connect to finish().
    QMetaObject::invokeMethod(this, &Scan::finish, Qt::QueuedConnection);
}

void Scan::release_probe()
{
    if (probe_timer) {
        probe_timer->stop();
        probe_timer->deleteLater();
        probe_timer = nullptr;
    }
    if (socket) {
        // No late signal of a finished probe may reach the next one.
        socket->disconnect(this);
        socket->abort();
        // Deferred, because this can run inside a slot called by this very socket.
        socket->deleteLater();
        socket = nullptr;
    }
}

void Scan::start_probe(const QString &probeHost, int probePort, bool probeHttps)
{
    https = probeHttps;
    host = probeHost;
    port = probePort;
    release_probe();
    url = QUrl(QStringLiteral("%1://%2:%3/cgi-bin/kwapictrl")
                   .arg(https ? QStringLiteral("https") : QStringLiteral("http"), host, QString::number(port)));

    probe_timer = new QTimer(this);
    probe_timer->setSingleShot(true);
    connect(probe_timer, &QTimer::timeout, this, &Scan::timeout);
    probe_timer->start(tuning().connect_ms);

    socket = new QSslSocket(this);
    connect(socket, &QSslSocket::encrypted, this, &Scan::on_connected);
    connect(socket, &QIODevice::readyRead, this, &Scan::readyRead);
    connect(socket, &QIODevice::readChannelFinished, this, &Scan::readChannelFinished);
    connect(socket, &QAbstractSocket::errorOccurred, this, &Scan::on_error);
    connect(socket, &QSslSocket::sslErrors, this, &Scan::sslErrorOccured);

    // Any server of the network is only listed here; it is checked under the
    // certificate policy before anything opens on it.
    socket->setPeerVerifyMode(QSslSocket::VerifyNone);
    QSslConfiguration config = socket->sslConfiguration();
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    config.setProtocol(QSsl::TlsV1_3);
    socket->setSslConfiguration(config);
    socket->ignoreSslErrors();
    socket->connectToHostEncrypted(host, static_cast<quint16>(port), QIODevice::ReadWrite,
                                   QAbstractSocket::AnyIPProtocol);
}

void Scan::stop()
{
    stopped = true;
    timeout();
}

void Scan::timeout()
{
    release_probe();
    if (!stopped) {
        // With last_host at 253, host 253 is still probed and 254 ends the scan: 254 probes, about
        // 63.5 s at 250 ms each if no host answers.
        ++host_counter;
        if (host_counter <= tuning().last_host) {
            start_probe(prefix + QString::number(host_counter), tuning().port, https);
            return;
        }
    }
    if (running) {
        // Cleared before the signal, so a slot sees is_running() false and a later stop() emits no
        // second finish().
        running = false;
        emit finish();
    }
}

void Scan::on_connected()
{
    log(QStringLiteral("Scanner :: Socket connected + ") + host);
    // A host that completes the handshake and then stays silent must not
    // hold the scan: the answer gets its own limit.
    if (probe_timer)
        probe_timer->start(tuning().answer_ms);
    const QByteArray request = "HEAD " + url.path().toLatin1() + " HTTP/1.0\r\nHost: " + url.host().toLatin1()
        + "\r\n\r\n";
    socket->write(request);
    log("Connect ssl:: Socket Write header");
    socket->flush();
}

void Scan::readyRead()
{
    // The bytes stay in the socket's buffer until check_answer() reads them in one go.
    log("Scanner :: readyRead");
}

void Scan::check_answer()
{
    if (!socket)
        return;
    const QByteArray answer = socket->readAll();
    // Only the status line counts: "200 OK" in a header or a body of
    // another answer is no server of ours.
    const QList<QByteArray> status = answer.left(answer.indexOf('\n')).trimmed().split(' ');
    if (status.size() >= 2 && status.at(0).startsWith("HTTP/") && status.at(1) == "200") {
        log("Connect ssl:: emit isConnected");
        emit emit_ip(host, QString::number(port));
    }
}

void Scan::readChannelFinished()
{
    if (!socket)
        return;
    check_answer();
    // A close can be signalled as an error too; timeout() disconnects the socket, so the host is
    // counted once.
    timeout();
}

void Scan::on_error(QAbstractSocket::SocketError)
{
    if (!socket)
        return;
    log(QStringLiteral("Scanner :: Socket Error ") + socket->errorString());
    if (socket->isEncrypted()) {
        // After the handshake the answer has ended one way or another.
        check_answer();
        timeout();
        return;
    }
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    // Only the socket goes: a host that refuses still uses up the rest of its connect_ms.
    socket = nullptr;
    // The probe timer moves the scan on.
}

void Scan::sslErrorOccured(const QList<QSslError> &errors)
{
    if (socket)
        socket->ignoreSslErrors(errors);
}
