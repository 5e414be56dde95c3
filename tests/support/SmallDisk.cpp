#include "support/SmallDisk.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace ostrel::test {

namespace {

// 0, or why the process has no mount namespace of its own.
int enter_private_mounts()
{
    if (::unshare(CLONE_NEWNS) != 0)
        return errno;
    // Mounts made here never reach the machine's namespace.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return errno;
    return 0;
}

// The bytes an ordinary user may still write there, or -1.
qint64 free_bytes(const QString &path)
{
    struct statvfs fs = {};
    if (::statvfs(QFile::encodeName(path).constData(), &fs) != 0)
        return -1;
    return qint64(fs.f_bavail) * qint64(fs.f_frsize);
}

// One write of `size` bytes, again after a signal; what write() returned.
ssize_t write_once(int fd, const char *data, size_t size)
{
    for (;;) {
        const ssize_t written = ::write(fd, data, size);
        if (written >= 0 || errno != EINTR)
            return written;
    }
}

// Static: runs as the executable starts, while it has one thread. Only an
// executable that uses this helper links it.
const int g_private_mounts = enter_private_mounts();

} // namespace

SmallDisk::SmallDisk(qint64 bytes, const QString &over)
{
    if (g_private_mounts != 0) {
        m_why = QStringLiteral("no private mount namespace (needs root): ")
            + QString::fromLocal8Bit(std::strerror(g_private_mounts));
        return;
    }
    if (over.isEmpty()) {
        m_dir = std::make_unique<QTemporaryDir>();
        if (!m_dir->isValid()) {
            m_why = QStringLiteral("no temporary folder");
            return;
        }
        m_path = m_dir->path();
    } else {
        m_path = QDir(over).absolutePath();
        if (!QDir().mkpath(m_path)) {
            m_why = QStringLiteral("no folder ") + m_path;
            return;
        }
    }
    m_options = QStringLiteral("size=%1k,mode=0777").arg(qMax<qint64>(4, bytes / 1024));
    if (::mount("tmpfs", QFile::encodeName(m_path).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                m_options.toLatin1().constData())
        != 0) {
        m_why = QStringLiteral("tmpfs not mounted: ") + QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    m_mounted = true;
}

SmallDisk::~SmallDisk()
{
    pull();
}

bool SmallDisk::set_read_only(bool read_only)
{
    if (!m_mounted)
        return false;
    const unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (read_only ? MS_RDONLY : 0);
    return ::mount(nullptr, QFile::encodeName(m_path).constData(), nullptr, flags, m_options.toLatin1().constData())
        == 0;
}

bool SmallDisk::pull()
{
    if (!m_mounted)
        return false;
    m_mounted = ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH) != 0;
    return !m_mounted;
}

QString SmallDisk::filler_name()
{
    return QStringLiteral("earlier files");
}

QStringList SmallDisk::names() const
{
    return QDir(m_path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

bool SmallDisk::fill(qint64 room)
{
    if (!m_mounted)
        return false;
    const QString filler = file_path(filler_name());
    const int fd = ::open(QFile::encodeName(filler).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool filled = false;
    if (room > 0) {
        // The free room is counted in whole pages: one page at a time, so
        // that no more is taken than asked.
        const std::vector<char> page(4096, 'x');
        qint64 left = free_bytes(m_path);
        while (left > room + qint64(page.size())) {
            if (write_once(fd, page.data(), page.size()) != ssize_t(page.size()))
                break;
            left = free_bytes(m_path);
        }
        filled = left >= 0 && left <= room + qint64(page.size());
    } else {
        // Large blocks first, then single bytes for the last partial page.
        const std::vector<char> block(64 * 1024, 'x');
        for (size_t size = block.size(); size > 0 && !filled; size /= 2) {
            for (;;) {
                if (write_once(fd, block.data(), size) <= 0) {
                    filled = size == 1 && errno == ENOSPC;
                    break;
                }
            }
        }
    }
    ::close(fd);
    return filled;
}

void SmallDisk::release()
{
    QFile::remove(file_path(filler_name()));
}

} // namespace ostrel::test
