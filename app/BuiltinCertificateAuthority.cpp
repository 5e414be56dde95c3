#include "app/BuiltinCertificateAuthority.h"

#include <QFile>
#include <QMutex>

#include <optional>

namespace BuiltinCertificateAuthority {

namespace {
QMutex &lock()
{
    static QMutex m;
    return m;
}
std::optional<QList<QSslCertificate>> &replacement()
{
    static std::optional<QList<QSslCertificate>> r;
    return r;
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
