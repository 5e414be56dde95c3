#pragma once

// Certificates made at test time with the `openssl` command line, cached per
// test process in a temporary folder (EC P-256 keys: quick to make).
//
//   auto &certs = ostrel::test::TestCertificates::instance();
//   const TestCert &server = certs.server();       // signed by certs.ca(), SAN IP:127.0.0.1
//   TestHttpServer https;
//   QVERIFY(https.listen(QHostAddress::LocalHost, server.chainPath, server.keyPath));
//   QSslConfiguration conf; conf.setCaCertificates({certs.ca().certificate});
//   ... or `curl --cacert certs.ca().certPath ...`
//
// Made to measure (issuer names, SANs, validity):
//
//   const TestCert &maker = certs.makeCa("maker", "PELBRIN Root CA", "PELBRIN");
//   CertRecipe recipe;
//   recipe.issuer = "maker";
//   recipe.dnsSans = {"cam-marker.local"};
//   const TestCert &cam = certs.make("maker-cam", recipe);
//
// Everything returned stays valid (and on disk) until the process ends.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>

class QTemporaryDir;

namespace ostrel::test {

struct TestCert
{
    QString name;
    QString certPath;   // PEM, the certificate alone
    QString keyPath;    // PEM, its private key (PKCS#8)
    QString chainPath;  // PEM, certificate then its issuer (what a server sends)
    QSslCertificate certificate;
    QByteArray sha256;  // lower-case hex, no separators

    bool isNull() const { return certificate.isNull(); }
    QByteArray pem() const { return certificate.toPem(); }
    // "AB:CD:..." as browsers show it.
    QByteArray sha256WithColons() const;
};

struct CertRecipe
{
    QString commonName = QStringLiteral("127.0.0.1");
    QString organization = QStringLiteral("Ostrel Test");
    QStringList ipSans{QStringLiteral("127.0.0.1")};
    QStringList dnsSans;
    QString issuer = QStringLiteral("ca"); // name of a CA made by makeCa(); empty: self-signed
    // Validity relative to now, in days (negative: in the past).
    int notBeforeDays = -1;
    int notAfterDays = 365;
    bool rsa = false; // RSA 2048 instead of EC P-256 (slower to make)
};

class TestCertificates
{
public:
    static TestCertificates &instance();

    QString directory() const;

    // The usual set, made on first use.
    const TestCert &ca();          // "Ostrel Test Root CA"
    const TestCert &secondCa();    // another root, for rotated certificates
    const TestCert &server();      // by ca(), IP:127.0.0.1 and DNS:localhost
    const TestCert &rotated();     // same names as server(), by secondCa()
    const TestCert &expired();     // by ca(), ended yesterday
    const TestCert &notYetValid(); // by ca(), starts in ten days
    const TestCert &selfSigned();  // IP:127.0.0.1, no issuer
    const TestCert &wrongHost();   // by ca(), IP:127.0.0.2 and DNS:wrong-host.invalid

    // A root CA; `name` keys the cache and is what CertRecipe::issuer refers to.
    const TestCert &makeCa(const QString &name, const QString &commonName, const QString &organization = {});
    // A leaf certificate; made once per name.
    const TestCert &make(const QString &name, const CertRecipe &recipe);

    // PEM file holding the given certificates (for curl --cacert / CA bundles).
    QString bundle(const QString &name, const QList<TestCert> &certs);

private:
    TestCertificates();
    ~TestCertificates();
    bool runOpenssl(const QStringList &args, QString *error = nullptr);
    TestCert load(const QString &name, const QString &certPath, const QString &keyPath, const QString &issuerCert);

    mutable QRecursiveMutex m_lock;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::map<QString, std::unique_ptr<TestCert>> m_made;
    TestCert m_null;
};

// A loopback server's TLS set-up from a PEM chain (leaf first) and its RSA or
// EC key, peers not asked for certificates. False, with a warning naming
// `who`, when either file cannot be read.
bool serverTlsConfiguration(const QString &certPemPath, const QString &keyPemPath, const char *who,
                            QSslConfiguration *out);

} // namespace ostrel::test
