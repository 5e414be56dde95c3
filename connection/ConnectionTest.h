#pragma once

#include <QObject>
#include <QString>

// Tests a server with one request; the outcome comes as one signal.
class ConnectionTest : public QObject
{
    Q_OBJECT
public:
    explicit ConnectionTest(QObject *parent = nullptr);

    void set_ssl_check(bool check) { m_sslCheck = check; }
    bool get_ssl_check() const { return m_sslCheck; }
    void set_urls(const QString &serverBase, const QString &url);
    void urlExists(const QString &serverBase, const QString &path, int timeoutMs, bool https);

    QString url_server() const { return m_urlServer; }
    QString url_auto_connect() const { return m_urlAutoConnect; }

signals:
    void connectError(QString server, QString url, bool https);
    void ssl_error(QString url, bool https);
    void isConnected(QString server, QString url, bool isVpn);
    void isConnected(QString server, QString url, bool isVpn, QString vpnDomain, bool appProtection);

private:
    bool m_sslCheck = true;
    QString m_urlServer;
    QString m_urlAutoConnect;
};
