#pragma once

#include <QHash>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>

class NetworkRavevuManager;

// Checks a destination before anything is sent to its record import: first
// that the server accepts this client application (apicheck), then that its
// record import accepts the transmission key, for a start time when one is
// given. A run ends with exactly one of test_ok or test_error.
//
// The object works in the thread that created it, through that thread's
// event loop; one run at a time per object. Its network managers and replies
// are its children and go when the next run starts or with the object.
class KW_Transcode_test_connection : public QObject
{
    Q_OBJECT
public:
    KW_Transcode_test_connection();
    KW_Transcode_test_connection(const QString &server, const QString &port, const QString &transmission_key);
    ~KW_Transcode_test_connection() override;

    void test_connection();
    // start_time "yyyyMMddHHmmss" (empty: none sent); file_name is handed
    // back with test_error.
    void test_connection_at(const QString &start_time, const QString &file_name);

    // The user's French text for a server code, empty when it has none.
    QString error_message(const QString &code) const { return error_table.value(code); }
    int error_count() const { return int(error_table.size()); }
    // The two form bodies, values percent-encoded.
    QByteArray api_check_body() const;
    QByteArray check_key_body() const;

    // Each of the two requests ends with test_error once no byte moved for
    // this long: a server that accepts and never answers gives the send
    // button back. The connection check's bound.
    static constexpr int kReplyTimeoutMs = 15000;
    void set_reply_timeout_ms(int ms) { reply_timeout_ms = ms; }

    static const char *general_error() { return "ERREUR DE TRANSMISSION"; }
    // The text of a failure that ended a reply: a refused server
    // certificate is named, anything else is the general error.
    static QString failure_text(QNetworkReply::NetworkError error);
    // The same for an ended reply without the server's own code: an HTTP
    // error is told with its status and reason (a server at fault, a proxy
    // in the way), else the network's failure.
    static QString failure_text(const QNetworkReply *reply);
    // Nothing answers at the server's address and port (a server being
    // restarted, a link down): worth trying again later, unlike a refusal.
    static bool unreachable(QNetworkReply::NetworkError error);
    // The same for an ended reply: a gateway whose server is down or being
    // restarted (502), or a server that says it is out of service for now
    // (503), is worth trying again later too.
    static bool unreachable(const QNetworkReply *reply);
    // Whether the run's test_error came of such a failure.
    bool server_unreachable() const { return ended_unreachable; }
    static QString certificate_error();

signals:
    void test_ok(bool use_vpn_domain);
    void test_error(const QString &message, const QString &file_name);

public slots:
    void get_response(QNetworkReply *reply);
    void request_finished();

private:
    void build_error_table();
    void api_check();
    void check_key(bool flag);
    void release_network();
    QString base_url() const;

    QPointer<QNetworkReply> reply;
    QHash<QString, QString> error_table;
    QString server;
    QString port;
    QString transmission_key;
    QString start_time;
    QString file_name;
    bool use_vpn_domain = false;
    bool ended_unreachable = false;
    int reply_timeout_ms = kReplyTimeoutMs;
    QPointer<NetworkRavevuManager> check_manager;
    QPointer<NetworkRavevuManager> key_manager;
};
