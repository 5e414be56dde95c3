#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

class QWebEngineCertificateError;

// The decision rules for a certificate the browser engine could not validate,
// apart from any dialog so they can be checked with real certificates.
// A view keeps what the user accepted, per host and port, as the SHA-256
// fingerprint of the server's own certificate: the same certificate later
// passes silently, another one on the same host and port is treated as a
// possible interception.
class CertificateErrorPolicy
{
public:
    enum class Mode { Warning, Danger };

    struct Assessment
    {
        QString key;            // "host:port"
        QByteArray fingerprint; // empty when the chain is empty
        bool known = false;
        bool rotated = false;
        Mode mode = Mode::Danger;
    };

    // host (fully decoded) and port, 443 when the URL names none.
    static QString key_of(const QUrl &url);
    // SHA-256 of the first certificate of the chain (the server's own).
    static QByteArray fingerprint_of(const QList<QSslCertificate> &chain);
    // Error kinds that usually come from a server configuration left behind.
    static bool is_mild_code(int code);
    static Assessment assess(const QHash<QString, QByteArray> &accepted, const QUrl &url, int code,
                             const QList<QSslCertificate> &chain);
    static QString mode_text(Mode mode);

    // Acceptance stores the fingerprint (a rotated one replaces the old);
    // a certificate without one stores nothing.
    static void remember_acceptance(QHash<QString, QByteArray> &accepted, const QString &key,
                                    const QByteArray &fingerprint);

    // The explanation page shown after a refusal; every value is escaped.
    static QString blocked_detail(int blocked_count);
    static QString blocked_page_html(const QString &host, const QString &reason, const QString &detail);
};

// The French reason for an engine error code.
QString certificate_error_text(int code);
// The detailed text of the dialogs: the engine's description, then the
// server certificate's names, dates, serial number and fingerprint.
QString certificate_details_text(const QString &description, const QList<QSslCertificate> &chain);
QString certificate_details_text(const QWebEngineCertificateError &error);
