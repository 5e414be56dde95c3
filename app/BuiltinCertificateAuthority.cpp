/*
 * Hands out the authority's certificates, read from the resource at each call unless replace() has
 * put a list in memory. The functions share that list under one mutex, and restore() clears it so
 * that the next call reads the resource again.
 */
#include "app/BuiltinCertificateAuthority.h"

#include <QFile>
#include <QMutex>

#include <optional>

namespace BuiltinCertificateAuthority {

namespace {
// Neither is ever destroyed: a transfer thread may still read the
// authorities when the process ends.
QMutex &lock()
{
    static QMutex *const m = new QMutex;
    return *m;
}
// Optional rather than a bare list: an empty replacement still counts as one and keeps the
// resource from being read.
std::optional<QList<QSslCertificate>> &replacement()
{
    static auto *const r = new std::optional<QList<QSslCertificate>>;
    return *r;
}
} // namespace

QList<QSslCertificate> certificates(bool *opened)
{
    {
        QMutexLocker locker(&lock());
        if (replacement()) {
            if (opened)
                *opened = true;
            return *replacement();
        }
    }
    QFile file(QString::fromLatin1(kResourcePath));
    if (!file.open(QIODevice::ReadOnly)) {
        if (opened)
            *opened = false;
        return {};
    }
    if (opened)
        *opened = true;
    return QSslCertificate::fromDevice(&file, QSsl::Pem);
}

void replace(const QList<QSslCertificate> &certificates)
{
    QMutexLocker locker(&lock());
    replacement() = certificates;
}

void restore()
{
    QMutexLocker locker(&lock());
    replacement().reset();
}

} // namespace BuiltinCertificateAuthority
