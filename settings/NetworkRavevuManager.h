#pragma once

#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslError>
#include <QString>
#include <QUrl>
#include <QVariant>

class QAuthenticator;
class QNetworkDiskCache;

// One certificate the user accepted for one server.
struct SslAcceptance
{
    QString hostPort;    // "host:port" as the reply URL names them
    QString fingerprint; // SHA-256 of the certificate, lower-case hex
    bool operator==(const SslAcceptance &other) const
    {
        return hostPort == other.hostPort && fingerprint == other.fingerprint;
    }
};

// The configured network access manager: disk cache, proxy, fixed headers with
// the User-Agent, the built-in authority while checking is on, logging of
// failed replies and the certificate error policy. Components create their
// own, often one per operation; none is shared.
class NetworkRavevuManager : public QNetworkAccessManager
{
    Q_OBJECT
public:
    explicit NetworkRavevuManager(QObject *parent = nullptr);

    // Requests through a VPN-reached server carry its "kwvpndomain" first.
    bool vpn_mode = false;

    // false: a failed request is not logged here; its owner says the
    // failure itself (the connection check, once per change of outcome).
    void set_errors_logged(bool logged) { m_errorsLogged = logged; }

    bool get_ssl_check() const { return m_sslCheck; }
    void set_ssl_check(bool check) { m_sslCheck = check; }
    // True once the user accepted a certificate through this manager. An
    // acceptance covers that certificate on that server only; carry it to a
    // new manager with set_ssl_acceptances(old->get_ssl_acceptances()).
    bool get_ssl_accepted() const { return !m_acceptances.isEmpty(); }
    // false forgets every acceptance; true alone names no certificate and
    // therefore accepts nothing.
    void set_ssl_accepted(bool accepted);
    QList<SslAcceptance> get_ssl_acceptances() const { return m_acceptances; }
    void set_ssl_acceptances(const QList<SslAcceptance> &acceptances) { m_acceptances = acceptances; }
    bool get_ssl_save_allowed() const { return m_sslSaveAllowed; }
    void set_ssl_save_allowed(bool allowed) { m_sslSaveAllowed = allowed; }
    QString get_ssl_expiration_date() const { return m_sslExpirationDate; }
    void set_ssl_expiration_date(const QString &date) { m_sslExpirationDate = date; }
    // The SHA-256 fingerprint saved with that expiry: a registered expiry
    // lets a certificate through only when its fingerprint matches too.
    QString get_ssl_fingerprint() const { return m_sslFingerprint; }
    void set_ssl_fingerprint(const QString &sha256Hex) { m_sslFingerprint = sha256Hex; }

    QNetworkDiskCache *disk_cache() const { return m_cache; }
    // The folder every manager's cache uses.
    static QString cache_directory();

    // Certificate helpers of the policy.
    static QString expiry_text(const QSslCertificate &certificate);
    static QString fingerprint(const QSslCertificate &certificate);
    static bool check_aki_ski_match(const QSslCertificate &server, const QList<QSslCertificate> &authorities);
    static QByteArray extension_value_to_bytes(const QVariant &value);
    // The maker's appliance rule: issuer, DNS marker, no IP name, key
    // identifiers, and a signature and validity period that really verify.
    // The dialog's question and the host line of the log.
    static QString ssl_dialog_text(const QString &errorList, const QString &fingerprint);
    static QString ssl_host_text(const QUrl &url);
    static bool is_maker_appliance(const QSslCertificate &server, const QList<QSslCertificate> &authorities);

signals:
    void uploadProgress(int percent);
    void ssl_error();
    void ssl_fail();
    // Around the certificate question: a deadline waits while the user answers.
    void stop_timer();
    void ssl_question_answered();
    void register_ssl_warning(QString expirationDate);
    // Emitted with register_ssl_warning: what Settings::set_serv_ssl_certificate keeps.
    void register_ssl_certificate(QString expirationDate, QString fingerprint);

public slots:
    void loadSettings();
    void requestFinished(QNetworkReply *reply);
    void update();
    void onError(QNetworkReply::NetworkError error);
    void authenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator);
    void proxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *authenticator);
    void sslErrors(QNetworkReply *reply, const QList<QSslError> &errors);

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override;

private:
    bool is_accepted(const QString &hostPort, const QString &fingerprint) const;
    bool is_accepted_server(const QString &hostPort) const;

    QNetworkDiskCache *m_cache = nullptr;
    bool m_sslCheck = false;
    bool m_errorsLogged = true;
    QList<SslAcceptance> m_acceptances;
    bool m_sslSaveAllowed = false;
    QString m_sslExpirationDate;
    QString m_sslFingerprint;
};
