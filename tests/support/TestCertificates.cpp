/*
 * Makes keys and certificates for TLS tests by running the openssl program in a temporary folder,
 * and loads them as Qt objects. makeCa() creates an authority with the configuration it needs for
 * signing; make() then writes a request and has it signed by such an authority or by its own key.
 * Both keep their results by name in m_made under m_lock, so a certificate is made once per
 * process and an issuer must exist before what it signs. The named methods at the end are recipes
 * over these two, and serverTlsConfiguration() turns the resulting files into a server's settings.
 */
#include "support/TestCertificates.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslKey>
#include <QSslSocket>
#include <QTemporaryDir>

namespace ostrel::test {

namespace {

// The limit for one openssl run; a certificate from make() takes two, a request and a signing.
constexpr int kOpensslTimeoutMs = 30000;

// Counts from now in UTC, negative for the past, in the form openssl reads: -1 at noon on 5 March
// 2030 gives 20300304120000Z.
QString opensslDate(int days)
{
    return QDateTime::currentDateTimeUtc().addDays(days).toString(QStringLiteral("yyyyMMddHHmmss")) + 'Z';
}

// "localhost" and "Test" give /CN=localhost/O=Test. An empty organization is left out, not written
// as an empty field.
QString subjectOf(const QString &cn, const QString &org)
{
    // '/' and '\' would split or escape the subject: test names never need them.
    QString subject = QStringLiteral("/CN=") + QString(cn).remove('/').remove('\\');
    if (!org.isEmpty())
        subject += QStringLiteral("/O=") + QString(org).remove('/').remove('\\');
    return subject;
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// A file that cannot be opened reads as an empty one; load() then finds no certificate in it.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What a failed make leaves: the paths, and a null certificate.
TestCert unmade(const QString &name, const QString &cert, const QString &key)
{
    TestCert c;
    c.name = name;
    c.certPath = cert;
    c.keyPath = key;
    return c;
}

} // namespace

// Two hex digits per byte, in capitals: "ab12cd" becomes "AB:12:CD". An empty digest, as after a
// failed make, stays empty.
QByteArray TestCert::sha256WithColons() const
{
    QByteArray out;
    const QByteArray upper = sha256.toUpper();
    for (int i = 0; i < upper.size(); i += 2) {
        if (!out.isEmpty())
            out += ':';
        out += upper.mid(i, 2);
    }
    return out;
}

TestCertificates &TestCertificates::instance()
{
    static TestCertificates certs;
    return certs;
}

TestCertificates::TestCertificates()
    : m_dir(std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/ostrel-certs-XXXXXX")))
{
}

TestCertificates::~TestCertificates() = default;

QString TestCertificates::directory() const
{
    return m_dir->path();
}

// Runs openssl to its end, blocking the caller. On failure `error`, when given, holds the reason.
bool TestCertificates::runOpenssl(const QStringList &args, QString *error)
{
    QProcess p;
    p.setWorkingDirectory(m_dir->path());
    // openssl writes its complaints to stderr; merged, they are found by the readAll() below.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), args);
    // Also false when the program could not be started at all, so a machine without openssl gets
    // this same message.
    if (!p.waitForFinished(kOpensslTimeoutMs)) {
        p.kill();
        p.waitForFinished(1000);
        if (error)
            *error = QStringLiteral("openssl did not finish");
        return false;
    }
    // The exit code has a meaning only after a normal exit, so a crash is tested for first.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (error)
            *error = QString::fromLocal8Bit(p.readAll());
        return false;
    }
    return true;
}

// Fills a TestCert from files already written, and writes the chain file beside them. If the PEM
// cannot be read, the certificate stays null and chainPath empty, with the other two paths kept
// for messages.
TestCert TestCertificates::load(const QString &name, const QString &certPath, const QString &keyPath,
                                const QString &issuerCert)
{
    TestCert c;
    c.name = name;
    c.certPath = certPath;
    c.keyPath = keyPath;
    const QByteArray pem = readFile(certPath);
    const QList<QSslCertificate> certs = QSslCertificate::fromData(pem, QSsl::Pem);
    if (certs.isEmpty())
        return c;
    c.certificate = certs.first();
    c.sha256 = c.certificate.digest(QCryptographicHash::Sha256).toHex();
    c.chainPath = m_dir->filePath(name + QStringLiteral("-chain.pem"));
    // The certificate comes first and its issuer after it, the order TLS sends them in and the one
    // serverTlsConfiguration() counts on when it takes the first as the server's own.
    QByteArray chain = c.certificate.toPem();
    if (!issuerCert.isEmpty())
        chain += readFile(issuerCert);
    writeFile(c.chainPath, chain);
    return c;
}

// A name already known returns what was made before, whatever the other arguments say. A failure
// is kept too: it is not tried again, and callers see it as a null certificate.
const TestCert &TestCertificates::makeCa(const QString &name, const QString &commonName, const QString &organization)
{
    // Held through the openssl run, so two threads asking for the same name do not both write its
    // files.
    QMutexLocker locker(&m_lock);
    auto found = m_made.find(name);
    if (found != m_made.end())
        return *found->second;

    const QString dir = m_dir->filePath(name);
    QDir().mkpath(dir + QStringLiteral("/issued"));
    // The database of `openssl ca`, which must exist, even empty, before the first signing.
    writeFile(dir + QStringLiteral("/index.txt"), {});
    writeFile(dir + QStringLiteral("/serial"), "01\n");
    const QString cert = dir + QStringLiteral("/ca.pem");
    const QString key = dir + QStringLiteral("/ca.key");
    QString error;
    // -nodes leaves the key without a passphrase, so neither a later signing nor QSslKey has to
    // ask for one. CA:TRUE and keyCertSign are what let a verifier accept this certificate as an
    // issuer.
    const bool ok = runOpenssl({"req", "-x509", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                "-nodes", "-keyout", key, "-out", cert, "-sha256", "-days", "3650",
                                "-subj", subjectOf(commonName, organization),
                                "-addext", "basicConstraints=critical,CA:TRUE",
                                "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
                               &error);
    if (!ok)
        qWarning("TestCertificates: cannot make CA %s: %s", qPrintable(name), qPrintable(error));

    // The minimal configuration `openssl ca` needs to sign with chosen dates.
    const QByteArray config = QStringLiteral(
        "[ca]\ndefault_ca = signer\n"
        "[signer]\ndatabase = %1/index.txt\nnew_certs_dir = %1/issued\nserial = %1/serial\n"
        "certificate = %2\nprivate_key = %3\ndefault_md = sha256\npolicy = any\n"
        "unique_subject = no\ncopy_extensions = none\ndefault_days = 365\n"
        "[any]\ncommonName = supplied\norganizationName = optional\n"
        "organizationalUnitName = optional\ncountryName = optional\n")
                                  .arg(dir, cert, key)
                                  .toUtf8();
    // make() finds this file again by the authority's name alone, as <name>/ca.cnf.
    writeFile(dir + QStringLiteral("/ca.cnf"), config);

    // The map holds pointers, so the reference returned stays good while later certificates are
    // added.
    auto made = std::make_unique<TestCert>(ok ? load(name, cert, key, {}) : unmade(name, cert, key));
    return *m_made.emplace(name, std::move(made)).first->second;
}

// Works in two steps, a key with its request and then the signing, because `openssl ca` can set
// both the start and the end date. As in makeCa(), a known name returns the earlier result and the
// recipe is not looked at.
const TestCert &TestCertificates::make(const QString &name, const CertRecipe &recipe)
{
    QMutexLocker locker(&m_lock);
    auto found = m_made.find(name);
    if (found != m_made.end())
        return *found->second;

    const QString cert = m_dir->filePath(name + QStringLiteral(".pem"));
    const QString key = m_dir->filePath(name + QStringLiteral(".key"));
    QStringList sans;
    for (const QString &ip : recipe.ipSans)
        sans << QStringLiteral("IP:") + ip;
    for (const QString &dns : recipe.dnsSans)
        sans << QStringLiteral("DNS:") + dns;
    // The signing step reads the extensions from this text; the request carries none of them.
    QByteArray extensions = "[leaf]\nbasicConstraints = CA:FALSE\n"
                            "keyUsage = critical,digitalSignature,keyEncipherment\n"
                            "extendedKeyUsage = serverAuth,clientAuth\n"
                            "subjectKeyIdentifier = hash\n";
    if (!sans.isEmpty())
        extensions += "subjectAltName = " + sans.join(',').toUtf8() + '\n';
    const QString extFile = m_dir->filePath(name + QStringLiteral(".ext"));

    QString issuerCert;
    QString caConfig;
    QStringList signArgs;
    if (recipe.issuer.isEmpty()) {
        // keyCertSign lets the certificate verify its own signature (what "self-signed" checks look at).
        extensions.replace("digitalSignature,keyEncipherment", "digitalSignature,keyEncipherment,keyCertSign");
        // Self-signed with chosen dates: sign our own request with `openssl ca -selfsign`.
        const QString caDir = m_dir->filePath(name + QStringLiteral("-self"));
        // A folder of its own for the signing records, so that self-signed certificates do not
        // share a database with an authority or each other.
        QDir().mkpath(caDir + QStringLiteral("/issued"));
        writeFile(caDir + QStringLiteral("/index.txt"), {});
        writeFile(caDir + QStringLiteral("/serial"), "01\n");
        caConfig = caDir + QStringLiteral("/ca.cnf");
        writeFile(caConfig,
                  QStringLiteral("[ca]\ndefault_ca = signer\n"
                                 "[signer]\ndatabase = %1/index.txt\nnew_certs_dir = %1/issued\nserial = %1/serial\n"
                                 "private_key = %2\ndefault_md = sha256\npolicy = any\nunique_subject = no\n"
                                 "[any]\ncommonName = supplied\norganizationName = optional\n")
                      .arg(caDir, key)
                      .toUtf8());
        // The same key file that the request below creates: signing with any other would not be
        // self-signing.
        signArgs = {"-selfsign", "-keyfile", key};
    } else {
        // Looked up only, never created here: m_made must hold the authority already.
        auto issuer = m_made.find(recipe.issuer);
        if (issuer == m_made.end()) {
            qWarning("TestCertificates: unknown issuer %s (make it with makeCa first)", qPrintable(recipe.issuer));
            // An empty TestCert is kept under this name, so making the authority afterwards and
            // calling again with the same name does not help.
            return *m_made.emplace(name, std::make_unique<TestCert>()).first->second;
        }
        issuerCert = issuer->second->certPath;
        extensions += "authorityKeyIdentifier = keyid,issuer\n";
        caConfig = m_dir->filePath(recipe.issuer) + QStringLiteral("/ca.cnf");
    }
    // Written only now, since both branches above still change the text.
    writeFile(extFile, extensions);

    const QString csr = m_dir->filePath(name + QStringLiteral(".csr"));
    const QStringList keyArgs = recipe.rsa ? QStringList{"-newkey", "rsa:2048"}
                                         : QStringList{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"};
    QString error;
    // If the request fails, the signing is not run and `error` keeps the first reason. -batch
    // keeps openssl from waiting for a confirmation nobody would type, and -rand_serial gives each
    // certificate a random serial number instead of the next one in the file.
    const bool ok = runOpenssl(QStringList{"req", "-new"} + keyArgs
                                   + QStringList{"-nodes", "-keyout", key, "-out", csr, "-subj",
                                                 subjectOf(recipe.commonName, recipe.organization)},
                               &error)
        && runOpenssl(QStringList{"ca", "-batch", "-notext", "-rand_serial", "-config", caConfig} + signArgs
                          + QStringList{"-in", csr, "-out", cert, "-startdate", opensslDate(recipe.notBeforeDays),
                                        "-enddate", opensslDate(recipe.notAfterDays), "-extfile", extFile,
                                        "-extensions", "leaf"},
                      &error);
    if (!ok)
        qWarning("TestCertificates: cannot make %s: %s", qPrintable(name), qPrintable(error));
    // For a self-signed certificate issuerCert is empty, so its chain file holds that certificate
    // alone.
    auto made = std::make_unique<TestCert>(ok ? load(name, cert, key, issuerCert) : unmade(name, cert, key));
    return *m_made.emplace(name, std::move(made)).first->second;
}

// Joins the certificates in the order given, without their keys. A second call with the same name
// overwrites the file.
QString TestCertificates::bundle(const QString &name, const QList<TestCert> &certs)
{
    QByteArray pem;
    for (const TestCert &c : certs)
        pem += c.certificate.toPem();
    const QString path = m_dir->filePath(name + QStringLiteral("-bundle.pem"));
    writeFile(path, pem);
    return path;
}

const TestCert &TestCertificates::ca()
{
    return makeCa(QStringLiteral("ca"), QStringLiteral("Ostrel Test Root CA"), QStringLiteral("Ostrel Test"));
}

const TestCert &TestCertificates::secondCa()
{
    return makeCa(QStringLiteral("ca2"), QStringLiteral("Ostrel Second Test CA"), QStringLiteral("Ostrel Test"));
}

const TestCert &TestCertificates::server()
{
    // make() does not create a missing issuer, so the authority is made first; once it exists this
    // call costs only a lookup.
    ca();
    CertRecipe recipe;
    recipe.dnsSans = {QStringLiteral("localhost")};
    return make(QStringLiteral("server"), recipe);
}

// For the same host name as server(), but signed by "ca2": a client that trusts only "ca" finds no
// path to it.
const TestCert &TestCertificates::rotated()
{
    secondCa();
    CertRecipe recipe;
    recipe.dnsSans = {QStringLiteral("localhost")};
    recipe.issuer = QStringLiteral("ca2");
    return make(QStringLiteral("rotated"), recipe);
}

// Valid for 29 days, up to one day ago: a whole day of margin, so a slightly wrong clock does not
// make it valid.
const TestCert &TestCertificates::expired()
{
    ca();
    CertRecipe recipe;
    recipe.notBeforeDays = -30;
    recipe.notAfterDays = -1;
    return make(QStringLiteral("expired"), recipe);
}

// Its 30 days begin 10 days from now, so it stays too early during a test run.
const TestCert &TestCertificates::notYetValid()
{
    ca();
    CertRecipe recipe;
    recipe.notBeforeDays = 10;
    recipe.notAfterDays = 40;
    return make(QStringLiteral("not-yet-valid"), recipe);
}

const TestCert &TestCertificates::selfSigned()
{
    CertRecipe recipe;
    // An empty issuer is what sends make() down its self-signing branch, so no authority is needed
    // beforehand.
    recipe.issuer.clear();
    return make(QStringLiteral("self-signed"), recipe);
}

const TestCert &TestCertificates::wrongHost()
{
    ca();
    CertRecipe recipe;
    recipe.commonName = QStringLiteral("wrong-host.invalid");
    recipe.ipSans = {QStringLiteral("127.0.0.2")};
    recipe.dnsSans = {QStringLiteral("wrong-host.invalid")};
    return make(QStringLiteral("wrong-host"), recipe);
}

// Builds a server's TLS settings from two PEM files. `out` is written only on success; on failure
// it keeps what it held, and `who` names the caller in the warning.
bool serverTlsConfiguration(const QString &certPemPath, const QString &keyPemPath, const char *who,
                            QSslConfiguration *out)
{
    QFile certFile(certPemPath);
    QFile keyFile(keyPemPath);
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
        qWarning("%s: cannot read %s or %s", who, qPrintable(certPemPath), qPrintable(keyPemPath));
        return false;
    }
    const QList<QSslCertificate> chain = QSslCertificate::fromData(certFile.readAll(), QSsl::Pem);
    const QByteArray keyPem = keyFile.readAll();
    // QSslKey must be told the algorithm and is null when the file holds another, so RSA is tried
    // first and then EC, the two kinds make() can produce.
    QSslKey key(keyPem, QSsl::Rsa, QSsl::Pem);
    if (key.isNull())
        key = QSslKey(keyPem, QSsl::Ec, QSsl::Pem);
    if (chain.isEmpty() || key.isNull()) {
        qWarning("%s: bad certificate or key (%s, %s)", who, qPrintable(certPemPath), qPrintable(keyPemPath));
        return false;
    }
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(chain.first());
    // A chain file with the certificate and its issuer holds two, and both are sent to the client.
    // With one there is nothing to add.
    if (chain.size() > 1)
        config.setLocalCertificateChain(chain);
    config.setPrivateKey(key);
    // The server asks its clients for no certificate.
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    *out = config;
    return true;
}

} // namespace ostrel::test
