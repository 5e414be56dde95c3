#include "app/HashJournalLock.h"

#include "app/Log.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

HashJournalLock::HashJournalLock(const QString &journal_path)
    : m_path(lock_file_path(journal_path))
{
}

HashJournalLock::~HashJournalLock()
{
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
    if (m_fd < 0) {
        // Read access is enough for flock, so a lock file another user made
        // stays usable; a link planted in its place is never followed.
        m_fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (m_fd < 0) {
            log(QStringLiteral("[ERROR] HashJournalLock :: acquire :: cannot open lock file ") + m_path
                + QStringLiteral(" : ") + QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
    }
    for (;;) {
        if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
            m_held = true;
            break;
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
