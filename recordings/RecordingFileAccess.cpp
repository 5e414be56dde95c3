/*
 * Reads whole files under a size cap and writes files below a root folder, through POSIX calls on
 * open descriptors. A read opens first and then examines the opened file itself, so what was
 * checked is what gets read. A write goes down one folder at a time, each opened relative to the
 * one before, and ends with a rename inside the last. Failures of both are logged through one
 * helper and return false, while the containment test only compares resolved paths and logs
 * nothing.
 */
#include "recordings/RecordingFileAccess.h"

#include "app/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringList>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RecordingFileAccess {

namespace {

// Closes its descriptor on every return path.
class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Takes ownership of the new descriptor after closing the old one, which lets a walk hand over
    // from folder to folder with one object.
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

void refuse(const char *who, const char *function, const QString &what)
{
    log(QStringLiteral("[WARN] %1 :: %2 :: ").arg(QLatin1String(who), QLatin1String(function)) + what);
}

QString error_text()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// One write may take fewer bytes than asked, so this goes on from the first unwritten byte until
// all are out, and retries after a signal. Empty data succeeds without any call.
bool write_all(int fd, const QByteArray &data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

bool readBounded(const QString &path, qint64 maxBytes, QByteArray *out, const char *who)
{
    // Cleared before the first check, so that every refusal below leaves the caller no bytes of an
    // earlier read.
    out->clear();
    const QByteArray native = QFile::encodeName(path);
    // Non-blocking open: a pipe planted under a file's name must not hang us.
    Descriptor fd(::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        refuse(who, "read", QStringLiteral("cannot open ") + path + QStringLiteral(": ") + error_text());
        return false;
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        refuse(who, "read", QStringLiteral("not a regular file, refused: ") + path);
        return false;
    }
    if (st.st_size > maxBytes) {
        refuse(who, "read", QStringLiteral("file of %1 bytes over the %2-byte limit, refused: ")
                                .arg(qint64(st.st_size)).arg(maxBytes) + path);
        return false;
    }
    // Non-blocking mode was wanted for the open alone; the reads below go back to ordinary
    // blocking ones.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0)
        ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    // The file may grow while it is read (a recording in progress): never
    // past the limit.
    QByteArray data(qsizetype(st.st_size), Qt::Uninitialized);
    qsizetype done = 0;
    // Ends at end of file or at the cap. With a large cap, a 100-byte file fills its buffer in one
    // read, the buffer grows to 65636, and the next read returns 0; the resize after the loop then
    // cuts it back to 100. Without that further read, bytes appended since fstat would be missed.
    for (;;) {
        if (done == data.size()) {
            if (data.size() >= maxBytes)
                break;
            data.resize(qMin<qint64>(maxBytes, qint64(data.size()) + 65536));
        }
        const ssize_t n = ::read(fd.get(), data.data() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            refuse(who, "read", QStringLiteral("read error on ") + path + QStringLiteral(": ") + error_text());
            return false;
        }
        if (n == 0)
            break;
        done += n;
    }
    data.resize(done);
    *out = std::move(data);
    return true;
}

bool writeInside(const QString &root, const QString &relative, const QByteArray &data, const char *who)
{
    // Empty parts and "." drop out, so "a//./b" gives a and b, and a leading '/' still means below
    // root. A ".." is refused even where the path would stay inside.
    QStringList parts;
    for (const QString &p : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (p == QLatin1String("."))
            continue;
        if (p == QLatin1String("..")) {
            refuse(who, "write", QStringLiteral("path leaves its folder, refused: ") + relative);
            return false;
        }
        parts.append(p);
    }
    if (parts.isEmpty()) {
        refuse(who, "write", QStringLiteral("no file name in ") + relative);
        return false;
    }
    const QString name = parts.takeLast();

    Descriptor dir(::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) {
        refuse(who, "write", QStringLiteral("cannot open the folder ") + root + QStringLiteral(": ") + error_text());
        return false;
    }
    QString reached = root;
    for (const QString &part : std::as_const(parts)) {
        const QByteArray native = QFile::encodeName(part);
        // An entry that already exists passes here whatever its kind; the open below decides
        // whether it is a real folder.
        if (::mkdirat(dir.get(), native.constData(), 0777) != 0 && errno != EEXIST) {
            refuse(who, "write", QStringLiteral("cannot create ") + reached + QLatin1Char('/') + part
                                     + QStringLiteral(": ") + error_text());
            return false;
        }
        // O_NOFOLLOW: a link in place of one of our folders is refused, so
        // nothing is ever written where the link points.
        const int next = ::openat(dir.get(), native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        reached += QLatin1Char('/') + part;
        if (next < 0) {
            refuse(who, "write", QStringLiteral("not a real folder (a link?), refused: ") + reached);
            return false;
        }
        dir.reset(next);
    }

    const QByteArray target = QFile::encodeName(name);
    // The temporary file lies in the target's own folder because a rename cannot cross file
    // systems. Process id and random number keep writers apart, and O_EXCL makes a name clash fail
    // instead of reusing a file.
    const QByteArray temp = QFile::encodeName(QStringLiteral(".%1.tmp-%2-%3")
                                                  .arg(name)
                                                  .arg(::getpid())
                                                  .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
    Descriptor file(::openat(dir.get(), temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file.valid()) {
        refuse(who, "write", QStringLiteral("cannot create a file in ") + reached + QStringLiteral(": ") + error_text());
        return false;
    }
    // Flushed before the rename, so that the target's name does not move to content the disk has
    // not yet received.
    const bool written = write_all(file.get(), data) && ::fsync(file.get()) == 0;
    file.reset();
    // rename replaces a link at the target's name with our file; the file the
    // link pointed to is left alone.
    if (!written || ::renameat(dir.get(), temp.constData(), dir.get(), target.constData()) != 0) {
        refuse(who, "write", QStringLiteral("cannot write ") + reached + QLatin1Char('/') + name + QStringLiteral(": ")
                                 + error_text());
        ::unlinkat(dir.get(), temp.constData(), 0);
        return false;
    }
    return true;
}

bool realPathInside(const QString &path, const QString &root)
{
    const QString p = QFileInfo(path).canonicalFilePath();
    const QString r = QFileInfo(root).canonicalFilePath();
    if (p.isEmpty() || r.isEmpty())
        return false;
    // The separator joins the prefix so that root /rec holds /rec/a but not /rec2/a; a root of "/"
    // already ends in one.
    return p == r || p.startsWith(r == QLatin1String("/") ? r : r + QLatin1Char('/'));
}

} // namespace RecordingFileAccess
