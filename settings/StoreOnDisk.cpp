#include "settings/StoreOnDisk.h"

#include "app/Log.h"

#include <QFile>
#include <QSettings>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct OwnedFd
{
    int fd = -1;
    ~OwnedFd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

QString error_text()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

StoreOnDisk::StoreOnDisk(const QString &fileName)
{
    QFile file(fileName);
    if (!file.exists()) {
        m_state = State::Absent;
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        log(QStringLiteral("[ERROR] StoreOnDisk :: StoreOnDisk :: cannot read ") + fileName + QStringLiteral(" :: ")
            + file.errorString());
        return;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        log(QStringLiteral("[ERROR] StoreOnDisk :: StoreOnDisk :: cannot read ") + fileName + QStringLiteral(" :: ")
            + file.errorString());
        return;
    }
    file.close();
    // A file in memory only, parsed by Qt's own reader of the store's form
    // (both stores are INI text on this platform): what it reads is what
    // the program's handles read.
    OwnedFd memory{::memfd_create("ostrel-store-reading", MFD_CLOEXEC)};
    bool copied = false;
    if (memory.fd >= 0) {
        QFile into;
        copied = into.open(memory.fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle)
                 && into.write(bytes) == bytes.size();
    }
    if (!copied) {
        log(QStringLiteral("[ERROR] StoreOnDisk :: StoreOnDisk :: no room in memory for ") + fileName
            + QStringLiteral(" :: ") + error_text());
        return;
    }
    // Qt keeps its last reading of a path and takes it again while the
    // file's size and time are those it read: each reading here goes by the
    // same kind of path, so each gets a time of its own.
    static std::atomic<qint64> readings{0};
    const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(1000000000 + readings.fetch_add(1)), 0}};
    if (::futimens(memory.fd, times) != 0) {
        log(QStringLiteral("[ERROR] StoreOnDisk :: StoreOnDisk :: reading not stamped :: ") + error_text());
        return;
    }
    {
        const QSettings handle(QStringLiteral("/proc/self/fd/") + QString::number(memory.fd), QSettings::IniFormat);
        if (handle.status() != QSettings::NoError) {
            log(QStringLiteral("[ERROR] StoreOnDisk :: StoreOnDisk :: unreadable ") + fileName);
            return;
        }
        m_keys = handle.allKeys();
        for (const QString &key : std::as_const(m_keys))
            m_values.insert(key, handle.value(key));
    }
    m_state = State::Read;
}
