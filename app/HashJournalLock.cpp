#include "app/HashJournalLock.h"

#include "app/Log.h"
#include "app/OwnerOnlyFile.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

HashJournalLock::HashJournalLock(const QString &journal_path)
    : m_path(lock_file_path(journal_path))
{
}

HashJournalLock::~HashJournalLock()
{
    if (m_held) {
        // Removed while still held: a writer waiting on this file then finds
        // it gone from the name and takes the next one.
        if (::unlink(QFile::encodeName(m_path).constData()) != 0 && errno != ENOENT)
            log(QStringLiteral("[WARN] HashJournalLock :: release :: cannot remove lock file ") + m_path
                + QStringLiteral(" : ") + QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (m_fd >= 0)
        ::close(m_fd); // closing the last descriptor drops the flock
}

QString HashJournalLock::lock_file_path(const QString &journal_path)
{
    const QFileInfo journal(journal_path);
    return journal.path() + QStringLiteral("/.") + journal.fileName() + QStringLiteral(".lock");
}

bool HashJournalLock::acquire(int timeout_ms, int retry_ms)
{
    if (m_held)
        return true;
    QElapsedTimer waited;
    waited.start();
    int superseded = 0;
    for (;;) {
        if (m_fd < 0) {
            // Read access is enough for flock, so a lock file another user
            // made stays usable; a link planted in its place is never followed.
            m_fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, OwnerOnlyFile::kMode);
            if (m_fd < 0) {
                log(QStringLiteral("[ERROR] HashJournalLock :: acquire :: cannot open lock file ") + m_path
                    + QStringLiteral(" : ") + QString::fromLocal8Bit(std::strerror(errno)));
                break;
            }
        }
        if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
            // Held, but on the file under the name? Its holder may have
            // removed it between our open and our lock.
            struct stat held = {};
            struct stat named = {};
            if (::fstat(m_fd, &held) == 0 && ::lstat(QFile::encodeName(m_path).constData(), &named) == 0
                && held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
                m_held = true;
                break;
            }
            ::close(m_fd);
            m_fd = -1;
            // Each time means another writer held and let go: a few more
            // tries even past the time-out.
            if (++superseded > 3 && waited.elapsed() >= timeout_ms)
                break;
            continue;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            log(QStringLiteral("[ERROR] HashJournalLock :: acquire :: cannot lock ") + m_path + QStringLiteral(" : ")
                + QString::fromLocal8Bit(std::strerror(errno)));
            break;
        }
        if (waited.elapsed() >= timeout_ms)
            break;
        QThread::msleep(static_cast<unsigned long>(retry_ms));
    }
    m_waited = waited.elapsed();
    return m_held;
}
