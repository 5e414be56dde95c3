/*
 * Gives a test a small file system that it can fill up and empty again. The constructor moves the
 * calling thread into its own mount namespace, then mounts a size-limited tmpfs over a temporary
 * folder; if a step fails, the reason is kept and nothing is mounted. Filling and releasing work
 * through one hidden file in that folder.
 */
#include "support/PrivateTmpfs.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace ostrel::test {

namespace {

QString filler(const QString &folder)
{
    return folder + QStringLiteral("/.filler");
}

// Once per thread: its own mount namespace, whose mounts go nowhere else.
bool enter_private_namespace(QString &why)
{
    thread_local bool entered = false;
    thread_local QString failed;
    if (entered)
        return true;
    if (!failed.isEmpty()) {
        why = failed;
        return false;
    }
    // A new namespace inherits shared propagation from the old one, so without the recursive
    // MS_PRIVATE later mounts could still spread out of it.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        failed = QStringLiteral("no private mount namespace (needs root): ") + QString::fromLocal8Bit(std::strerror(errno));
        why = failed;
        return false;
    }
    entered = true;
    return true;
}

} // namespace

PrivateTmpfs::PrivateTmpfs(qint64 bytes)
{
    if (!m_dir.isValid()) {
        m_why = QStringLiteral("no temporary folder");
        return;
    }
    if (!enter_private_namespace(m_why))
        return;
    const QByteArray options = "size=" + QByteArray::number(bytes);
    if (::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                options.constData())
        != 0) {
        m_why = QStringLiteral("tmpfs not mounted: ") + QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    m_mounted = true;
}

PrivateTmpfs::~PrivateTmpfs()
{
    // Runs before m_dir is destroyed, so the folder is no longer a mount point when it is removed;
    // MNT_DETACH works even with files still open.
    if (m_mounted)
        ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
}

bool PrivateTmpfs::fill()
{
    if (!m_mounted)
        return false;
    // O_APPEND lets a repeated call continue after the bytes already there.
    const int fd = ::open(QFile::encodeName(filler(path())).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC,
                          0600);
    if (fd < 0)
        return false;
    std::vector<char> block(64 * 1024, 'x');
    bool full = false;
    // Large blocks first, then single bytes for the last partial page.
    for (size_t size = block.size(); size > 0 && !full; size /= 2) {
        for (;;) {
            const ssize_t written = ::write(fd, block.data(), size);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                // A larger block that fails only leads to half its size, from 65536 down to 1;
                // ENOSPC counts as full at one byte alone.
                full = size == 1 && errno == ENOSPC;
                break;
            }
        }
    }
    ::close(fd);
    return full;
}

void PrivateTmpfs::release()
{
    QFile::remove(filler(path()));
}

} // namespace ostrel::test
