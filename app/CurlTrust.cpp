#include "app/CurlTrust.h"

#include "app/BuiltinCertificateAuthority.h"
#include "app/Digest.h"
#include "app/Log.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QSslCertificate>

#include <curl/curl.h>

#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

namespace CurlTrust {

namespace {

// What follows is never destroyed: transfer threads (a camera's last stop,
// a download) may still set up a transfer, or wait in the bundle's write,
// when the process ends, and would meet freed memory or unlock a mutex
// destroyed under them.
QByteArray system_bundle()
{
    static const QByteArray *const pem = new QByteArray([] {
        for (const char *path : {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt"}) {
            QFile file(QString::fromLatin1(path));
            if (file.open(QIODevice::ReadOnly))
                return file.readAll();
        }
        return QByteArray();
    }());
    return *pem;
}

QMutex &lock()
{
    static QMutex *const m = new QMutex;
    return *m;
}

// Digest of the bundle -> written file; never shrinks, a test run makes a few.
QHash<QString, QString> &written()
{
    static auto *const w = new QHash<QString, QString>;
    return *w;
}

// A private folder of this user's: created 0700, refused when it is a link or
// belongs to someone else.
QString private_folder()
{
    const QString base = QDir::tempPath() + QStringLiteral("/ostrel-trust-") + QString::number(::getuid());
    const QByteArray native = base.toLocal8Bit();
    ::mkdir(native.constData(), 0700);
    struct stat st;
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()
        || (st.st_mode & 0077) != 0)
        return {};
    return base;
}

} // namespace

QByteArray bundle()
{
    QByteArray pem = system_bundle();
    for (const QSslCertificate &certificate : BuiltinCertificateAuthority::certificates())
        pem += "\n" + certificate.toPem();
    return pem;
}

QString bundle_path()
{
    const QByteArray pem = bundle();
    const QString key = Digest::hexHash(pem);
    QMutexLocker locker(&lock());
    const auto it = written().constFind(key);
    if (it != written().constEnd())
        return it.value();
    const QString folder = private_folder();
    if (folder.isEmpty()) {
        log(QStringLiteral("[ERROR] CurlTrust :: bundle_path :: no private folder for the trust bundle"));
        return {};
    }
    const QString path = folder + QStringLiteral("/bundle-") + key.left(16) + QStringLiteral(".pem");
    const QString temp = path + QStringLiteral(".tmp-") + QString::number(::getpid());
    const QByteArray native_temp = temp.toLocal8Bit();
    const int fd = ::open(native_temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        log(QStringLiteral("[ERROR] CurlTrust :: bundle_path :: cannot write the trust bundle"));
        return {};
    }
    qint64 done = 0;
    while (done < pem.size()) {
        const ssize_t n = ::write(fd, pem.constData() + done, size_t(pem.size() - done));
        if (n <= 0)
            break;
        done += n;
    }
    const bool ok = done == pem.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(native_temp.constData(), path.toLocal8Bit().constData()) != 0) {
        ::unlink(native_temp.constData());
        log(QStringLiteral("[ERROR] CurlTrust :: bundle_path :: cannot write the trust bundle"));
        return {};
    }
    written().insert(key, path);
    return path;
}

void apply(CURL *easy)
{
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    const QString path = bundle_path();
    if (!path.isEmpty()) {
        const QByteArray native = path.toLocal8Bit();
        // libcurl copies string options.
        curl_easy_setopt(easy, CURLOPT_CAINFO, native.constData());
        curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 86400L);
        return;
    }
    const QByteArray pem = bundle();
    curl_blob blob{const_cast<char *>(pem.constData()), size_t(pem.size()), CURL_BLOB_COPY};
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
}

void restrict_to_web(CURL *easy)
{
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
}

} // namespace CurlTrust
