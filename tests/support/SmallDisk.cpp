#include "support/SmallDisk.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <sched.h>
#include <sys/mount.h>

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

} // namespace ostrel::test
