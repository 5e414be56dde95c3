/*
 * Takes the group's and others' rights away from files and folders, and creates a missing one
 * already private. Both open_private and make_private_folder open first and then judge the open
 * descriptor, so the object checked is the one whose mode changes, even if the path is renamed
 * meanwhile. make_private is open_private followed by a close, and tighten_tree walks a folder and
 * passes its entries to make_private or make_private_folder. Failures come back as errno values or
 * a count.
 */
#include "app/OwnerOnlyFile.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OwnerOnlyFile {

int open_private(const QString &path, int flags, int *error)
{
    const auto fail = [error](int code) {
        if (error)
            *error = code;
        return -1;
    };
    if (path.isEmpty())
        return fail(EINVAL);
    const QByteArray native = QFile::encodeName(path);
    // O_NOFOLLOW refuses a link as the last part of the path, and O_NONBLOCK keeps the open of a
    // fifo from waiting for its other end before the type check can refuse it.
    const int fd = ::open(native.constData(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, kMode);
    if (fd < 0)
        return fail(errno);
    struct stat st {};
    int result = 0;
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
    // The cause is already kept in result, so close() may change errno without altering what the
    // caller is told.
    if (result != 0) {
        ::close(fd);
        return fail(result);
    }
    // Opened without waiting on a fifo; reads and writes of a regular file
    // do not heed the flag, but later ones are plain blocking ones.
    const int fileFlags = ::fcntl(fd, F_GETFL);
    if (fileFlags >= 0)
        ::fcntl(fd, F_SETFL, fileFlags & ~O_NONBLOCK);
    if (error)
        *error = 0;
    return fd;
}

int make_private(const QString &path)
{
    int error = 0;
    const int fd = open_private(path, O_RDONLY | O_CREAT, &error);
    if (fd < 0)
        return error;
    ::close(fd);
    return 0;
}

// Neither the owner nor the file type is checked here, unlike in open_private, and the descriptor
// stays open for the caller. Masking with 0700 keeps the owner's bits: 0644 becomes 0600.
int make_open_file_private(int fd)
{
    struct stat st {};
    if (fd < 0)
        return EBADF;
    if (::fstat(fd, &st) != 0)
        return errno;
    if ((st.st_mode & 0077) != 0 && ::fchmod(fd, st.st_mode & 0700) != 0)
        return errno;
    return 0;
}

int make_private_folder(const QString &path)
{
    if (path.isEmpty())
        return EINVAL;
    // A trailing slash has to go: with it, absolutePath() would name the folder itself instead of
    // its parent, and O_NOFOLLOW would not stop at a link.
    QString clean = QDir::cleanPath(path);
    const QString parent = QFileInfo(clean).absolutePath();
    if (!QDir().mkpath(parent))
        return errno != 0 ? errno : EACCES;
    const QByteArray native = QFile::encodeName(clean);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return errno;
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int result = 0;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        result = errno;
    else if (st.st_uid != ::geteuid())
        result = EPERM;
    else if ((st.st_mode & 0077) != 0 && ::fchmod(fd, st.st_mode & 0700) != 0)
        result = errno;
    ::close(fd);
    return result;
}

int tighten_tree(const QString &folder, int limit, int *failures)
{
    int tightened = 0;
    int failed = 0;
    // An entry already private, or gone since it was listed, counts neither as tightened nor as
    // failed.
    const auto tighten = [&](const QString &path, bool isFolder) {
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || (st.st_mode & 0077) == 0)
            return;
        const int error = isFolder ? make_private_folder(path) : make_private(path);
        if (error == 0)
            ++tightened;
        else
            ++failed;
    };
    const QFileInfo top(folder);
    if (top.isSymLink() || !top.isDir()) {
        if (failures)
            *failures = 0;
        return 0;
    }
    tighten(folder, true);
    // Links are listed but never followed: a link to a folder elsewhere
    // does not take the walk out of the folder.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    // Links and already private entries use up the limit too; the top folder, handled above, does
    // not.
    int seen = 0;
    while (it.hasNext() && seen < limit) {
        it.next();
        ++seen;
        const QFileInfo entry = it.fileInfo();
        if (entry.isSymLink())
            continue;
        if (entry.isDir())
            tighten(entry.filePath(), true);
        else if (entry.isFile())
            tighten(entry.filePath(), false);
    }
    if (failures)
        *failures = failed;
    return tightened;
}

} // namespace OwnerOnlyFile
