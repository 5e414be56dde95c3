#pragma once

#include <QAbstractSocket>
#include <QList>
#include <QObject>
#include <QSslError>
#include <QString>
#include <QUrl>

class QSslSocket;
class QTimer;

// Walks the addresses 0 to 253 of one /24 network, one at a time, and
// reports each one whose server answers the product's control page over TLS.
class Scan : public QObject
{
    Q_OBJECT
public:
    // Probe settings. The defaults are the product's; tests move them onto
    // loopback servers and keep a scan short.
    struct Tuning
    {
        int port = 443;
        int connect_ms = 250;  // for the TCP connection and the handshake
        int answer_ms = 3000;  // after the handshake, for the whole answer
        int last_host = 253;
    };
    static Tuning &tuning();

    explicit Scan(QObject *parent = nullptr);
    Scan(const QString &address, QObject *parent);

    void start_scan(const QString &address);
    void start_probe(const QString &host, int port, bool https);
    void stop();
    bool is_running() const { return running; }

signals:
    void emit_ip(const QString &address, const QString &port);
    void finish();

private slots:
    void timeout();
    void on_connected();
    void readyRead();
    void readChannelFinished();
    void on_error(QAbstractSocket::SocketError error);
    void sslErrorOccured(const QList<QSslError> &errors);

private:
    void release_probe();
    void check_answer();

    QUrl url;
    bool https = true;
    int host_counter = 0;
    QString prefix;
    QTimer *probe_timer = nullptr;
    QSslSocket *socket = nullptr;
    QString host;
    int port = 443;
    bool running = false;
    bool stopped = false;
};
