/*
 * Reduces typed address fields to one URL, has an owned ConnectionTest check it, and turns the
 * outcome into signals. goConnect stores the cleaned server, port and login before the check
 * starts, and checked() passes the outcome on through ConnectionTest::hand_to. post() and the
 * errorsignal slots close the attempt.
 */
#pragma once

#include "connection/ConnectionTest.h"

#include <QObject>
#include <QString>

// Turns a typed address into a tested server: first path, one fallback path,
// and a second try with certificate checking when the handshake fails.
class Connect : public QObject
{
    Q_OBJECT
public:
    explicit Connect(QObject *parent = nullptr);

    // Returns a summary once the check is started, or an empty string when the address is refused;
    // error() has then already been emitted, so connect to it first.
    Q_INVOKABLE QString goConnect(QString _serveur, QString _port, QString _login, QString _password, bool isHttps);
    Q_INVOKABLE void goTest() {}

    QString getServeur() const { return serveur; }
    QString getPort() const { return port; }
    QString getLogin() const { return login; }
    QString getErrorMessage() const { return error_message; }
    ConnectionTest *connection_test() const { return test; }

signals:
    void server_connection(QString url_server, QString url_auto_connect, bool is_vpn);
    void server_connection(QString url_server, QString url_auto_connect, bool is_vpn, QString vpn_domain, bool app_protection);
    void error();
    void trigger();

public slots:
    void setServeur(QString value) { serveur = value; }
    void setPort(QString value) { port = value; }
    void setLogin(QString value) { login = value; }
    void setHttps(bool value) { https = value; }
    void checkConnect(QString url, bool is_https);
    // The check's one outcome, its fallback included.
    void checked(ConnectionTest::Outcome outcome);
    // Without a vpn_domain the three-argument signal is emitted and app_protection is dropped.
    void post(QString url_server, QString url_auto_connect, bool is_vpn, QString vpn_domain = QString(), bool app_protection = false);
    void errorsignal();
    void errorsignal(QString message);
    void getResponse();

private:
    void unwire();
    void finish_with_error(const QString &message);

    ConnectionTest *test = nullptr;
    QString serveur;
    QString port;
    QString login;
    // Set before error() is emitted, so its slots can read it.
    QString error_message;
    bool https = false;
    // While true, errorsignal(message) logs a late text instead of showing it; goConnect clears
    // it.
    bool attempt_over = false;
};
