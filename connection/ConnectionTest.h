#pragma once

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QStringList>

class QTimer;
class QUrl;
class NetworkRavevuManager;

// Asks a server whether it answers as a server of the system: one check at
// a time, and one outcome per check, reported through `checked` (connected,
// failed with its text, timed out, or its certificate refused). The users
// decide what follows (error text, opening the page).
//
// The check itself decides when it stops: a certificate the platform refuses
// is asked about at most once per check (the check is sent again, once, with
// the question on), and one deadline covers the request, re-test included;
// it is paused only while the user answers the question. A handshake that
// fails for any other reason (a plain-HTTP answer, a TLS version mismatch, a
// reset) is a connection error like any other. A check given a fallback path
// asks that path of the same server when the first answers as no server of
// the system, under a deadline of its own. One network manager serves every
// request of the object, so the certificates accepted stay accepted and no
// cache is opened per request.
class ConnectionTest : public QObject
{
    Q_OBJECT
public:
    explicit ConnectionTest(QObject *parent = nullptr);
    ~ConnectionTest() override;

    void set_ssl_check(bool check) { ssl_check = check; }
    bool get_ssl_check() const { return ssl_check; }
    void set_ssl_expiration_date(const QString &date) { ssl_expiration_date = date; }
    QString get_ssl_expiration_date() const { return ssl_expiration_date; }
    // The SHA-256 fingerprint saved with that expiry: both must match for a
    // saved certificate to pass without a question.
    void set_ssl_fingerprint(const QString &sha256Hex) { ssl_fingerprint = sha256Hex; }
    QString get_ssl_fingerprint() const { return ssl_fingerprint; }
    void set_ssl_save_allowed(bool allowed) { ssl_save_allowed = allowed; }
    bool get_ssl_save_allowed() const { return ssl_save_allowed; }

    void set_urls(const QString &url_server, const QString &url_auto_connect);
    QString url_server() const { return m_url_server; }
    QString url_auto_connect() const { return m_url_auto_connect; }
    enum class Result { Connected, Failed, TimedOut, CertificateRefused };
    struct Outcome
    {
        Result result = Result::Failed;
        QString url_server;
        QString url_auto_connect;
        bool is_https = false;
        bool is_vpn = false;
        // Given by the server (or the one held): the page opens through it.
        QString vpn_domain;
        bool app_protection = false;
        // What the user reads of a failure or a refused certificate.
        QString message;
    };
    // `fallback`: the path asked next when `path` answers as no server of
    // the system (not after a time-out or a refused certificate).
    void urlExists(const QString &url, const QString &path, int timeout_ms, bool is_https,
                   const QString &fallback = QString());
    // Requests sent for the current check: the re-test with the question
    // and the fallback each count one.
    int attempts() const { return m_attempts; }
    // What a login page or driver does with an outcome: the session goes on
    // (`post`), or one error is said: the refused certificate's own text, or
    // the owner's for a server that cannot be reached (`errorsignal`).
    template <class Owner>
    static void hand_to(Owner &owner, const Outcome &outcome)
    {
        switch (outcome.result) {
        case Result::Connected:
            owner.post(outcome.url_server, outcome.url_auto_connect, outcome.is_vpn, outcome.vpn_domain,
                       outcome.app_protection);
            return;
        case Result::CertificateRefused:
            owner.errorsignal(outcome.message);
            return;
        case Result::Failed:
        case Result::TimedOut:
            owner.errorsignal();
            return;
        }
    }

    // Servers that answered the check in this process (scheme, host, port).
    // Only these get the client's automatic client certificate and store check.
    static bool is_tested_server(const QUrl &url);
    // A check is under way: a reply is awaited or its time-out is armed. Once
    // not, no further outcome of the last check can come.
    bool is_running() const { return timer || reply; }
    static void forget_tested_servers();

signals:
    // Once per check, at its end.
    void checked(ConnectionTest::Outcome outcome);
    void register_ssl_warning(QString expiration_date);
    // With register_ssl_warning: what a favourite keeps of the certificate.
    void register_ssl_certificate(QString expiration_date, QString fingerprint);

public slots:
    void get_response(QNetworkReply *reply);
    void timeout();
    void sslFail();
    void stop_timer();
    void resume_timer();
    void do_register_ssl_warning(QString expiration_date);
    void on_error(QAbstractSocket::SocketError error);

private:
    void release_timer();
    void drop_reply();
    NetworkRavevuManager *network();
    void send();
    void begin(const QString &url, const QString &path);
    void finish(Result result, const QString &message = QString(), bool is_vpn = false,
                const QString &vpn_domain = QString(), bool app_protection = false);
    void remember_tested_server(const QUrl &reply_url);
    // A check's lines are kept until its outcome, then logged unless they
    // are the previous check's own (a server that stays down): those are
    // counted, the count said now and then and once the outcome changes.
    void say(const QString &line);
    void report_check();
    void tell_repeats();
    void flush_report();

    QTimer *timer = nullptr;
    // What the deadline had left when a certificate question paused it.
    int paused_remaining_ms = -1;
    bool is_https = false;
    QString m_url_auto_connect;
    QString m_url_server;
    QString ssl_expiration_date;
    QString ssl_fingerprint;
    NetworkRavevuManager *manager = nullptr;
    QNetworkReply *reply = nullptr;
    QNetworkRequest request;
    QByteArray request_body;
    bool ssl_check = false;
    bool ssl_failed = false;
    // This check met certificate errors the manager let fail without asking.
    bool certificate_refused = false;
    // This check was already sent again with the question on; that request
    // asks, whatever the check was set to (a later check is not changed).
    bool retested = false;
    int m_attempts = 0;
    int m_timeout_ms = 0;
    QString m_fallback;
    bool ssl_save_allowed = false;
    QStringList m_report;
    QStringList m_last_report;
    int m_repeats = 0;
};

Q_DECLARE_METATYPE(ConnectionTest::Outcome)
