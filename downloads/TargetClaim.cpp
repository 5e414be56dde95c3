/*
 * Keeps one process-wide set of claimed paths behind a mutex, so that "/a/../b" and "/b" count as
 * the same target.
 */
#include "downloads/TargetClaim.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QSet>

namespace {

QMutex &claims_lock()
{
    static QMutex lock;
    return lock;
}

QSet<QString> &claims()
{
    static QSet<QString> held;
    return held;
}

} // namespace

TargetClaim::TargetClaim(const QString &path)
{
    if (path.isEmpty())
        return;
    const QString key = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QMutexLocker locker(&claims_lock());
    if (claims().contains(key))
        return;
    claims().insert(key);
    m_key = key;
}

TargetClaim::~TargetClaim()
{
    release();
}

void TargetClaim::release()
{
    // A refused or already released claim has no key, so it cannot remove another object's claim.
    if (m_key.isEmpty())
        return;
    QMutexLocker locker(&claims_lock());
    claims().remove(m_key);
    m_key.clear();
}
