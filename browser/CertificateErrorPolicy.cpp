/*
 * Judges certificate errors against the certificates already accepted and writes the French texts
 * shown about them. The accepted set belongs to the caller and maps a host and port to a SHA-256
 * fingerprint: assess() reads it, and remember_acceptance() updates it once a certificate is
 * accepted. The key and fingerprint returned by assess() are the ones to store, so that the next
 * assessment finds them.
 */
#include "browser/CertificateErrorPolicy.h"

#include "app/ServerOrigin.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QWebEngineCertificateError>

namespace {

// The empty list is tested first because first() needs an entry; an empty first value is also
// shown as not provided.
QString first_or_unknown(const QStringList &values)
{
    return values.isEmpty() || values.first().isEmpty() ? QStringLiteral("(non renseigné)") : values.first();
}

QString colon_hex(const QByteArray &digest)
{
    QStringList pairs;
    pairs.reserve(digest.size());
    // Read as unsigned so that a byte such as 0xFF counts as 255. The width of 2 with a zero fill
    // keeps small bytes aligned: 0x0A and 0xFF give "0A:FF".
    for (unsigned char byte : digest)
        pairs << QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
    return pairs.join(QLatin1Char(':'));
}

// The markers %1, %2 and %3 stand for host, reason and detail. Another percent sign followed by a
// digit, for instance in the style rules, would be taken as a marker by arg().
const char kBlockedPage[] =
    "<!DOCTYPE html><html lang=\"fr\"><head><meta charset=\"utf-8\"><title>Connexion bloquée</title><style>"
    "body{font-family:-apple-system,BlinkMacSystemFont,'Segoe UI',Roboto,sans-serif;max-width:600px;margin:4rem auto;"
    "padding:0 2rem;color:#333;line-height:1.6;}h1{color:#d32f2f;border-bottom:2px solid #d32f2f;padding-bottom:0.5rem;}"
    ".info{background:#fff3cd;border-left:4px solid #ffc107;padding:1rem;margin:1.5rem 0;}code{background:#f5f5f5;"
    "padding:0.2em 0.4em;border-radius:3px;font-family:monospace;}</style></head><body><h1>Connexion bloquée</h1>"
    "<p>Vous avez refusé le certificat de sécurité du serveur <code>%1</code>.</p><div class=\"info\">"
    "<strong>Raison :</strong> %2<br><strong>Détail :</strong> %3</div><p>Pour accéder à ce serveur, vous devrez "
    "accepter le certificat lors d'une nouvelle tentative.</p></body></html>";

} // namespace

QString CertificateErrorPolicy::key_of(const QUrl &url)
{
    // Certificates belong to TLS peers: the key is the https origin's "host:port", whatever scheme the page used.
    return ServerOrigin(QStringLiteral("https"), url.host(QUrl::FullyDecoded), url.port()).hostAndPort();
}

// The chain starts with the server's own certificate, and only that one is hashed. The digest
// covers the whole certificate, so a renewed one has a new fingerprint even with the same key. An
// empty result means that nothing can be compared or remembered.
QByteArray CertificateErrorPolicy::fingerprint_of(const QList<QSslCertificate> &chain)
{
    if (chain.isEmpty() || chain.first().isNull())
        return QByteArray();
    return chain.first().digest(QCryptographicHash::Sha256);
}

// These are the codes certificate_error_text() describes as obsolete TLS version, weak key, weak
// signature algorithm and validity dates. Others, such as a wrong name (-200) or an unrecognised
// authority (-202), are not mild.
bool CertificateErrorPolicy::is_mild_code(int code)
{
    return code == -218 || code == -211 || code == -208 || code == -201;
}

CertificateErrorPolicy::Assessment CertificateErrorPolicy::assess(const QHash<QString, QByteArray> &accepted,
                                                                  const QUrl &url, int code,
                                                                  const QList<QSslCertificate> &chain)
{
    Assessment a;
    a.key = key_of(url);
    a.fingerprint = fingerprint_of(chain);
    const auto stored = accepted.constFind(a.key);
    // Known or rotated is decided only when there is both a stored fingerprint and a current one.
    // A host without an entry is thus not mistaken for one whose certificate changed.
    if (stored != accepted.constEnd() && !a.fingerprint.isEmpty()) {
        a.known = stored.value() == a.fingerprint;
        a.rotated = !a.known;
    }
    // A changed certificate overrides a mild code: -201 with a matching fingerprint gives Warning,
    // with a different one Danger. Code -202 gives Danger even when the certificate is known.
    a.mode = (is_mild_code(code) && !a.rotated) ? Mode::Warning : Mode::Danger;
    return a;
}

QString CertificateErrorPolicy::mode_text(Mode mode)
{
    return mode == Mode::Warning ? QStringLiteral("warning") : QStringLiteral("danger");
}

void CertificateErrorPolicy::remember_acceptance(QHash<QString, QByteArray> &accepted, const QString &key,
                                                 const QByteArray &fingerprint)
{
    // An empty fingerprint is not stored, as it could not tell one certificate from another.
    // insert() replaces an earlier entry, so a rotated certificate, once accepted, is known at the
    // next assessment.
    if (!fingerprint.isEmpty())
        accepted.insert(key, fingerprint);
}

QString CertificateErrorPolicy::blocked_detail(int blocked_count)
{
    // Counts of one or less get the singular sentence without a number; 3 gives "3 ressources ont
    // été bloquées sur cette page."
    if (blocked_count > 1)
        return QStringLiteral("%1 ressources ont été bloquées sur cette page.").arg(blocked_count);
    return QStringLiteral("La connexion à cette ressource a été bloquée.");
}

// The three texts are escaped here, so callers pass them plain; escaping them beforehand would
// show the entities on the page.
QString CertificateErrorPolicy::blocked_page_html(const QString &host, const QString &reason, const QString &detail)
{
    // One pass: a value holding "%2" must not pull in the next value.
    return QString::fromUtf8(kBlockedPage).arg(host.toHtmlEscaped(), reason.toHtmlEscaped(), detail.toHtmlEscaped());
}

QString certificate_error_text(int code)
{
    switch (code) {
    case -200:
        return QStringLiteral("Le nom du certificat ne correspond pas au site.");
    case -201:
        return QStringLiteral("Le certificat est expiré ou pas encore valide.");
    case -202:
        return QStringLiteral("L'autorité de certification n'est pas reconnue.");
    case -203:
        return QStringLiteral("Le certificat contient des erreurs.");
    case -206:
        return QStringLiteral("Le certificat a été révoqué.");
    case -207:
        return QStringLiteral("Le certificat est invalide.");
    case -208:
        return QStringLiteral("Algorithme de signature trop faible.");
    case -211:
        return QStringLiteral("Clé de chiffrement trop faible.");
    case -218:
        return QStringLiteral("Version SSL/TLS obsolète.");
    // Codes without their own sentence get a general one, so the dialog's reason is never empty.
    default:
        return QStringLiteral("Le certificat de sécurité n'a pas pu être validé.");
    }
}

QString certificate_details_text(const QString &description, const QList<QSslCertificate> &chain)
{
    QString text = QStringLiteral("Détail technique : %1").arg(description);
    // The same condition as in fingerprint_of(): without a usable first certificate only the
    // description is shown.
    if (chain.isEmpty() || chain.first().isNull()) {
        text += QStringLiteral("\n\nInformations du certificat indisponibles.");
        return text;
    }
    const QSslCertificate &c = chain.first();
    // All eight values are filled in by one arg() call, so a certificate field containing "%3"
    // stays as written. The description was added earlier and is not scanned again. The
    // fingerprint shown is the same digest that fingerprint_of() returns, here in readable form.
    text += QStringLiteral("\n\n--- Certificat ---\nÉmis pour : %1 (%2)\nÉmis par : %3 (%4)\nValide du : %5\n"
                           "Valide jusqu'au : %6\nN° de série : %7\nEmpreinte SHA-256 :\n%8")
                .arg(first_or_unknown(c.subjectInfo(QSslCertificate::CommonName)),
                     first_or_unknown(c.subjectInfo(QSslCertificate::Organization)),
                     first_or_unknown(c.issuerInfo(QSslCertificate::CommonName)),
                     first_or_unknown(c.issuerInfo(QSslCertificate::Organization)),
                     c.effectiveDate().toString(Qt::ISODate), c.expiryDate().toString(Qt::ISODate),
                     QString::fromLatin1(c.serialNumber()), colon_hex(c.digest(QCryptographicHash::Sha256)));
    return text;
}

QString certificate_details_text(const QWebEngineCertificateError &error)
{
    return certificate_details_text(error.description(), error.certificateChain());
}
