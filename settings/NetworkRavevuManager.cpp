/*
 * Sends network requests with the application's cache, proxy and headers, and decides what happens
 * when a server's certificate raises errors. createRequest() prepares each outgoing request and
 * picks the authorities it trusts; the slots connected in the constructor deal with the replies.
 * sslErrors() tries a remembered acceptance, then the saved certificate, then the appliance rule,
 * and only after these turns to the owner or the user. A yes is kept in m_acceptances, which both
 * later requests and later certificate errors consult.
 */
#include "settings/NetworkRavevuManager.h"

#include "settings/FavorisInfo.h"

#include "BuildSecrets.h"
#include "app/BrowserApplication.h"
#include "app/BuiltinCertificateAuthority.h"
#include "app/Http_singleton.h"
#include "app/Log.h"
#include "app/LogRedaction.h"
#include "app/OwnerOnlyFile.h"
#include "browser/MainWindow.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QNetworkDiskCache>
#include <QPushButton>
#include <QSettings>
#include <QSslCertificateExtension>
#include <QSslConfiguration>
#include <QSslKey>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

namespace {

// One shifted left by 30 is 1,073,741,824 bytes, or 1 GiB.
constexpr qint64 kCacheBytes = qint64(1) << 30;
const char kMakerName[] = "PELBRIN";

// Lets a unique_ptr own an OpenSSL certificate, so the early returns of the appliance check
// release it as well.
struct X509Deleter
{
    void operator()(X509 *x) const { X509_free(x); }
};
// X509_get_pubkey() hands its caller a reference of its own, which has to be given back with
// EVP_PKEY_free().
struct EvpKeyDeleter
{
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using EvpKeyPtr = std::unique_ptr<EVP_PKEY, EvpKeyDeleter>;

// Carries a Qt certificate over to OpenSSL by way of its DER bytes. The result is null when
// OpenSSL cannot parse them, so callers must test it before use.
X509Ptr to_x509(const QSslCertificate &certificate)
{
    const QByteArray der = certificate.toDer();
    // d2i_X509() moves the pointer it is given past the bytes it has read, hence a separate
    // variable instead of the array's own pointer.
    const unsigned char *p = reinterpret_cast<const unsigned char *>(der.constData());
    return X509Ptr(d2i_X509(nullptr, &p, der.size()));
}

// Index of the first authority whose subject key identifier equals the
// server certificate's authority key identifier, or -1.
int matching_authority(const QSslCertificate &server, const QList<QSslCertificate> &authorities)
{
    QVariant identifier;
    bool found = false;
    for (const QSslCertificateExtension &ext : server.extensions()) {
        if (ext.oid() == QLatin1String("2.5.29.35") || ext.name() == QLatin1String("authorityKeyIdentifier")) {
            // The value is either a map holding the key identifier as one entry or the identifier
            // itself. A map with neither spelling of the entry leaves `identifier` invalid, which
            // gives -1 below.
            const QVariant value = ext.value();
            if (value.typeId() == QMetaType::QVariantMap) {
                const QVariantMap map = value.toMap();
                if (map.contains(QStringLiteral("keyid")))
                    identifier = map.value(QStringLiteral("keyid"));
                else if (map.contains(QStringLiteral("keyId")))
                    identifier = map.value(QStringLiteral("keyId"));
            } else {
                identifier = value;
            }
            found = true;
            break;
        }
    }
    if (!found || !identifier.isValid())
        return -1;
    // Both identifiers go through the same conversion, so colon-separated hex text and plain hex
    // text of one identifier compare equal.
    const QByteArray serverBytes = NetworkRavevuManager::extension_value_to_bytes(identifier);
    if (serverBytes.isEmpty())
        return -1;

    for (int i = 0; i < authorities.size(); ++i) {
        for (const QSslCertificateExtension &ext : authorities.at(i).extensions()) {
            if (ext.oid() == QLatin1String("2.5.29.14") || ext.name() == QLatin1String("subjectKeyIdentifier")) {
                const QByteArray bytes = NetworkRavevuManager::extension_value_to_bytes(ext.value());
                if (!bytes.isEmpty() && bytes == serverBytes)
                    return i;
                // Leaves only the inner loop: this authority's identifier did not match, and the
                // search moves on to the next authority.
                break;
            }
        }
    }
    return -1;
}

// Fills in the scheme's usual port, so an https URL without a port and one that names 443 both
// give "host:443" and share one acceptance. Schemes other than https fall back to 80.
QString effective_host_port(const QUrl &url)
{
    const int defaultPort = url.scheme() == QLatin1String("https") ? 443 : 80;
    return url.host(QUrl::FullyDecoded) + QLatin1Char(':') + QString::number(url.port(defaultPort));
}

} // namespace

NetworkRavevuManager::NetworkRavevuManager(QObject *parent)
    : QNetworkAccessManager(parent)
{
    // The manager listens to its own signals, so its replies reach the slots below without their
    // requester connecting anything.
    connect(this, &QNetworkAccessManager::authenticationRequired, this,
            &NetworkRavevuManager::authenticationRequired);
    connect(this, &QNetworkAccessManager::proxyAuthenticationRequired, this,
            &NetworkRavevuManager::proxyAuthenticationRequired);
    connect(this, &QNetworkAccessManager::finished, this, &NetworkRavevuManager::requestFinished);
    connect(this, &QNetworkAccessManager::sslErrors, this, &NetworkRavevuManager::sslErrors);

    loadSettings();

    m_cache = new QNetworkDiskCache(this);
    m_cache->setCacheDirectory(cache_directory());
    // Only raises the limit: a maximum already at 1 GiB or more stays as it is.
    if (m_cache->maximumCacheSize() <= kCacheBytes - 1)
        m_cache->setMaximumCacheSize(kCacheBytes);
    // The manager owns the cache from here on; m_cache is just a pointer for later access.
    setCache(m_cache);
}

// A kiosk with a user path caches below that path; every other case, including a kiosk without
// one, uses the data folder.
QString NetworkRavevuManager::cache_directory()
{
    Http_singleton *hs = Http_singleton::instance();
    // Cached pages may hold session data: they stay in the user's own data
    // folder, readable by the user only, never beside the program.
    const QString folder = hs->get_kiosk() && !hs->get_user_path().isEmpty()
        ? hs->get_user_path() + QStringLiteral("/cache")
        : hs->get_data_dir_path() + QStringLiteral("/cache");
    // A failure is logged with the system's error text, and the path is returned all the same, so
    // a returned name does not prove that the folder was prepared.
    if (const int error = OwnerOnlyFile::make_private_folder(folder))
        log(QStringLiteral("[WARN] NetworkRavevuManager :: cache_directory :: ") + folder + QStringLiteral(" :: ")
            + QString::fromLocal8Bit(std::strerror(error)));
    return folder;
}

void NetworkRavevuManager::set_ssl_accepted(bool accepted)
{
    if (!accepted) {
        m_acceptances.clear();
        return;
    }
    // A bare "accepted" would let any server through; only the recorded
    // server and certificate pairs carry over.
    if (m_acceptances.isEmpty())
        log("[WARN] Network controller :: set ssl accepted :: no certificate named, nothing accepted "
            "(carry get_ssl_acceptances instead)");
}

// An empty fingerprint stands for a missing certificate and must never match, whatever the list
// holds.
bool NetworkRavevuManager::is_accepted(const QString &hostPort, const QString &fingerprint) const
{
    return !fingerprint.isEmpty() && m_acceptances.contains(SslAcceptance{hostPort, fingerprint});
}

// Looks at the server alone, which is enough to choose the TLS configuration in createRequest().
// Letting a certificate through takes is_accepted(), which compares the fingerprint as well.
bool NetworkRavevuManager::is_accepted_server(const QString &hostPort) const
{
    for (const SslAcceptance &a : m_acceptances) {
        if (a.hostPort == hostPort)
            return true;
    }
    return false;
}

// Can be called again after the settings change, because both paths set the proxy and so replace
// the earlier one.
void NetworkRavevuManager::loadSettings()
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("proxy"));
    if (!settings.value(QStringLiteral("enabled"), false).toBool()) {
        settings.endGroup();
        // DefaultProxy makes this manager follow the application-wide proxy, whereas NoProxy would
        // force direct connections.
        setProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
        return;
    }
    QNetworkProxy proxy;
    // A missing type, a stored 0 and text that is no number all end as 0 and select SOCKS5; any
    // other number selects HTTP.
    proxy.setType(settings.value(QStringLiteral("type"), 0).toInt() == 0 ? QNetworkProxy::Socks5Proxy
                                                                          : QNetworkProxy::HttpProxy);
    proxy.setHostName(settings.value(QStringLiteral("hostName")).toString());
    proxy.setPort(quint16(settings.value(QStringLiteral("port"), 1080).toInt()));
    proxy.setUser(settings.value(QStringLiteral("userName")).toString());
    proxy.setPassword(settings.value(QStringLiteral("password")).toString());
    settings.endGroup();
    setProxy(proxy);
}

// Qt calls this for each get, post or other operation, so the settings below reach requests
// however they were started. They are applied to a copy and override the same attributes and
// headers set by the caller.
QNetworkReply *NetworkRavevuManager::createRequest(Operation op, const QNetworkRequest &request,
                                                   QIODevice *outgoingData)
{
    QNetworkRequest req(request);
    req.setAttribute(QNetworkRequest::HttpPipeliningAllowedAttribute, true);
    // PreferCache answers from the disk cache when it has an entry and goes to the network
    // otherwise.
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
    // A server reached through its VPN domain gets the access key computed
    // with that domain.
    req.setRawHeader("User-Agent",
                     Http_singleton::instance()->get_user_agent(Http_singleton::instance()->get_vpn_domain(), vpn_mode)
                         .toLatin1());
    req.setRawHeader("Connection", "keep-alive");

    // A server whose certificate the user accepted keeps the platform's
    // configuration, so that the accepted certificate is met again as the
    // same error and recognised; every other server trusts the built-in CA only.
    if (m_sslCheck && !is_accepted_server(effective_host_port(req.url()))) {
        const QList<QSslCertificate> authorities = BuiltinCertificateAuthority::certificates();
        if (!authorities.isEmpty()) {
            // Starts from the default configuration, not the request's own, so TLS settings the
            // caller put on the request are replaced. setCaCertificates() likewise replaces the
            // authority list instead of adding to it.
            QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
            configuration.setCaCertificates(authorities);
            req.setSslConfiguration(configuration);
            log("[INFO] Network controller :: set SSL certificate");
        } else {
            log("[WARN] Network controller :: no certificat found");
        }
    }
    return QNetworkAccessManager::createRequest(op, req, outgoingData);
}

// Only logs. The reply is not deleted here and stays the responsibility of whoever requested it.
void NetworkRavevuManager::requestFinished(QNetworkReply *reply)
{
    // The reply's own code decides: its text for "no error" is translated
    // ("Erreur inconnue" once the French catalogue is in).
    if (reply->error() == QNetworkReply::NoError || !m_errorsLogged)
        return;
    // Qt's error texts often quote the requested URL, so the text is redacted as well as the URL
    // itself.
    const QString error = reply->errorString();
    log(QStringLiteral("[ERROR] NetworkController :: requestfinished :: ") + LogRedaction::redact_url(reply->url()));
    log(QStringLiteral("[ERROR] NetworkController :: requestfinished error string :: ")
        + LogRedaction::redact_text(error));
}

void NetworkRavevuManager::update()
{
}

void NetworkRavevuManager::onError(QNetworkReply::NetworkError error)
{
    // sender() yields the reply only when one of its signals invoked this slot. Called directly,
    // the slot has no reply to ask and logs the numeric error code.
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    const QString text = reply ? reply->errorString() : QString::number(int(error));
    log(QStringLiteral("[ERROR] Network controller :: error string :: ") + LogRedaction::redact_text(text));
}

// The authenticator is left untouched, so this slot supplies no credentials.
void NetworkRavevuManager::authenticationRequired(QNetworkReply *, QAuthenticator *)
{
}

// Proxy credentials are set on the proxy in loadSettings(), so none are filled in here.
void NetworkRavevuManager::proxyAuthenticationRequired(const QNetworkProxy &, QAuthenticator *)
{
}

// Converting to UTC first gives the same 14 digits in every time zone, which matters because a
// saved text is later compared with the one computed here.
QString NetworkRavevuManager::expiry_text(const QSslCertificate &certificate)
{
    return certificate.expiryDate().toUTC().toString(QStringLiteral("yyyyMMddhhmmss"));
}

// The digest is 32 bytes, so the text has 64 hex digits. A null certificate gives an empty text,
// which sslErrors() does not record and is_accepted() refuses.
QString NetworkRavevuManager::fingerprint(const QSslCertificate &certificate)
{
    if (certificate.isNull())
        return QString();
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex());
}

// Brings the forms of a key identifier to plain bytes for comparison: "AB:CD" loses its colon and
// becomes the two bytes 0xAB and 0xCD. Input of odd length or with a character that is no hex
// digit comes back undecoded, apart from the trimming and the removed colons.
QByteArray NetworkRavevuManager::extension_value_to_bytes(const QVariant &value)
{
    QByteArray raw = value.canConvert<QByteArray>() ? value.toByteArray() : value.toString().toLatin1();
    raw = raw.trimmed();
    raw.replace(':', QByteArray());
    raw = raw.trimmed();
    if (raw.isEmpty() || raw.size() % 2 != 0)
        return raw;
    for (char c : std::as_const(raw)) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex)
            return raw;
    }
    return QByteArray::fromHex(raw);
}

// True means only that an authority carries the key identifier the server certificate names; no
// signature is checked, unlike in is_maker_appliance().
bool NetworkRavevuManager::check_aki_ski_match(const QSslCertificate &server, const QList<QSslCertificate> &authorities)
{
    return matching_authority(server, authorities) >= 0;
}

QString NetworkRavevuManager::ssl_dialog_text(const QString &errorList, const QString &fingerprint)
{
    if (fingerprint.isEmpty())
        return tr("Erreurs SSL :\n\n%1\n\nVoulez vous tout de même vous connecter ?").arg(errorList);
    // Passing both texts to one arg() call fills the places in a single pass, so a "%2" inside an
    // error text is not taken for the fingerprint's place.
    return tr("Erreurs SSL :\n\n%1\n\nSHA256 fingerprint: %2\n\nVoulez vous tout de même vous connecter ?")
        .arg(errorList, fingerprint);
}

// port() gives -1 when the URL names none, so this text suits the log line only; acceptances are
// keyed by effective_host_port().
QString NetworkRavevuManager::ssl_host_text(const QUrl &url)
{
    return url.host(QUrl::FullyDecoded) + QLatin1Char(':') + QString::number(url.port());
}

// Every condition has to hold, and the text tests come before the costlier OpenSSL work. A false
// result is no refusal by itself: sslErrors() carries on with its remaining steps.
bool NetworkRavevuManager::is_maker_appliance(const QSslCertificate &server, const QList<QSslCertificate> &authorities)
{
    if (server.isNull())
        return false;
    if (!server.issuerInfo(QSslCertificate::CommonName).join(QStringLiteral(", ")).contains(QLatin1String(kMakerName)))
        return false;
    const QMultiMap<QSsl::AlternativeNameEntryType, QString> names = server.subjectAlternativeNames();
    if (!QStringList(names.values(QSsl::DnsEntry)).join(QStringLiteral(", ")).contains(
            QString::fromLatin1(BuildSecrets::applianceDnsMarker)))
        return false;
    if (names.contains(QSsl::IpAddressEntry))
        return false;
    const int authority = matching_authority(server, authorities);
    if (authority < 0)
        return false;

    // Matching key identifiers name the issuer but prove nothing: the
    // signature and the validity period are checked for real.
    X509Ptr leaf = to_x509(server);
    X509Ptr ca = to_x509(authorities.at(authority));
    if (!leaf || !ca)
        return false;
    // The leaf is verified with the key of the very authority whose identifier matched, so the
    // order of the authority list decides which one is tried if several share an identifier.
    EvpKeyPtr caKey(X509_get_pubkey(ca.get()));
    // X509_verify() returns 1 for a good signature, 0 for a bad one and a negative number on
    // error, so anything but 1 fails.
    if (!caKey || X509_verify(leaf.get(), caKey.get()) != 1)
        return false;
    // The comparison is negative for a past time, positive for a future one and 0 on error. The
    // start must be past and the end still ahead, and with >= and <= an unreadable time fails as
    // well.
    if (X509_cmp_current_time(X509_get0_notBefore(leaf.get())) >= 0
        || X509_cmp_current_time(X509_get0_notAfter(leaf.get())) <= 0)
        return false;
    return true;
}

// The reply fails unless ignoreSslErrors() is called before this slot returns, which is why the
// question is asked in a blocking dialog. Each path without that call therefore ends the request.
void NetworkRavevuManager::sslErrors(QNetworkReply *reply, const QList<QSslError> &errors)
{
    const QSslCertificate peer = reply->sslConfiguration().peerCertificate();
    const QString peerFingerprint = fingerprint(peer);
    const QString acceptanceKey = effective_host_port(reply->url());

    if (is_accepted(acceptanceKey, peerFingerprint)) {
        // Handing over the list limits the exemption to these errors; the call without arguments
        // would cover others too.
        reply->ignoreSslErrors(errors);
        return;
    }

    if (peer.isNull()) {
        log("[WARN] Network controller :: ssl errors :: reply peer certificate is null");
    } else {
        const QString expiry = expiry_text(peer);
        log(QStringLiteral("[INFO] Network controller :: ssl errors :: certificate expiration date :: ") + expiry);
        log(QStringLiteral("[INFO] Network controller :: ssl errors :: registered  expiration date :: ")
            + m_sslExpirationDate);
        // Every certificate renewed on the same day shares the expiry text;
        // only the saved certificate itself passes.
        if (FavorisInfo::certificate_matches(m_sslExpirationDate, m_sslFingerprint, expiry, peerFingerprint)) {
            reply->ignoreSslErrors(errors);
            return;
        }
        if (is_maker_appliance(peer, BuiltinCertificateAuthority::certificates())) {
            reply->ignoreSslErrors(errors);
            return;
        }
    }

    // With checking off the user is not asked: the owner learns of the failure through
    // ssl_error(), and the request fails because nothing was ignored.
    if (!m_sslCheck) {
        emit ssl_error();
        return;
    }

    log(QStringLiteral("[INFO] Network controller :: ssl errors :: reply Host :: ") + ssl_host_text(reply->url()));
    // Announces the wait before the dialog opens, since the time the user takes to answer would
    // otherwise count against a running deadline.
    emit stop_timer();

    QStringList descriptions;
    for (const QSslError &e : errors)
        descriptions << e.errorString();
    const QString errorList = descriptions.join(QLatin1Char('\n'));
    const QString message = ssl_dialog_text(errorList, peerFingerprint);
    log(QStringLiteral("[INFO] Network controller :: ssl errors :: text errors :: ") + errorList);

    QWidget *parentWindow = nullptr;
    if (BrowserApplication *app = BrowserApplication::instance())
        parentWindow = app->mainWindow();
    QMessageBox box(parentWindow);
    box.setWindowTitle(QCoreApplication::applicationName());
    box.setIcon(QMessageBox::Warning);
    box.setText(message);
    QPushButton *yes = box.addButton(tr("Oui"), QMessageBox::YesRole);
    box.addButton(tr("Non"), QMessageBox::NoRole);
    // Stays null when saving is not allowed, so the later comparisons must cope with a missing
    // button.
    QPushButton *yesAndSave = m_sslSaveAllowed ? box.addButton(tr("Oui et sauvegarder"), QMessageBox::YesRole) : nullptr;
    // The reply may end while the user reads the question (its check let
    // go for a newer one, a time-out, a quit): nothing is asked of it then.
    const QPointer<QNetworkReply> asked(reply);
    box.exec();
    // Sent ahead of every return below, so the pause begun by stop_timer() is ended even when the
    // reply is gone or the answer is no.
    emit ssl_question_answered();
    if (!asked) {
        log("[INFO] Network controller :: sslErrors :: the reply ended during the question");
        return;
    }

    QAbstractButton *answer = box.clickedButton();
    // Only the two yes buttons count as consent; any other way of closing the box ends in
    // ssl_fail(). Testing for null first keeps a missing answer from equalling a null
    // `yesAndSave`.
    if (!answer || (answer != yes && answer != yesAndSave)) {
        log("[INFO] Network controller :: sslErrors :: send ssl_fail");
        emit ssl_fail();
        return;
    }
    reply->ignoreSslErrors(errors);
    // Without a fingerprint the yes holds for this reply alone, because there is no certificate to
    // recognise next time.
    if (!peerFingerprint.isEmpty())
        m_acceptances.append(SslAcceptance{acceptanceKey, peerFingerprint});
    // Saving is left to the receivers of the two signals, which carry the same expiry text. This
    // manager's own saved expiry and fingerprint stay unchanged, and it recognises the certificate
    // through m_acceptances.
    if (answer == yesAndSave) {
        const QString expiry = peer.isNull() ? QString() : expiry_text(peer);
        emit register_ssl_warning(expiry);
        emit register_ssl_certificate(expiry, peerFingerprint);
    }
}
