#include "app/OwnerOnlyFile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OwnerOnlyFile {

int make_private(const QString &path)
{
    if (path.isEmpty())
        return EINVAL;
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, kMode);
    if (fd < 0)
        return errno;
    int result = 0;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        result = errno;
    else if (!S_ISREG(st.st_mode))
        result = EINVAL;
    // Another user's file stays readable by that user whatever its mode:
    // never taken as ours (a program run with another user's home).
    else if (st.st_uid != ::geteuid())
        result = EPERM;
    else if ((st.st_mode & 0077) != 0 && ::fchmod(fd, st.st_mode & 0700) != 0)
        result = errno;
    ::close(fd);
    return result;
}

} // namespace OwnerOnlyFile
