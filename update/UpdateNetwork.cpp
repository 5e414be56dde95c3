#include "update/UpdateNetwork.h"

#include "app/BuiltinCertificateAuthority.h"

#include <QSslCertificate>

namespace UpdateNetwork {

QSslConfiguration tlsConfiguration()
{
    // The system store is read once; the built-in authority is asked each
    // time (tests put their own in its place).
    static const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(system + BuiltinCertificateAuthority::certificates());
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return configuration;
}

QNetworkRequest request(const QUrl &url, const QByteArray &userAgent, int timeoutMs)
{
    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", userAgent);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(timeoutMs);
    // Also for http: a redirect to https keeps the same trust.
    request.setSslConfiguration(tlsConfiguration());
    return request;
}

} // namespace UpdateNetwork
