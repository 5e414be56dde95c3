#include "export/WorkingFile.h"

#include "app/Log.h"
#include "downloads/SideFileMark.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace WorkingFile {

namespace {

// A name taken by another export is drawn again; more than this many in a
// row is a folder that refuses, not bad luck.
constexpr int kDraws = 16;
// Bytes of the chosen name kept in the hidden one, so that it fits any file
// system's 255 bytes with a host name of 64, the pid, the random part and
// libzip's own tail: counted in the encoded name's bytes, since an accented
// letter takes two of them.
constexpr int kNameBytesKept = 140;
// Numbered names tried beside a taken one before giving up.
constexpr int kMaxNumbered = 999;
// Read and written at a time: a stop is heard within one block, even on a
// USB 2 stick.
constexpr qint64 kCopyBlock = 1024 * 1024;

QString error_text()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

class Fd
{
public:
    explicit Fd(int fd) : fd(fd) {}
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd; }
    bool valid() const { return fd >= 0; }
    // close(2) reports a write the file system could not keep (NFS, FUSE).
    bool close_checked()
    {
        const int f = fd;
        fd = -1;
        return f < 0 || ::close(f) == 0;
    }

private:
    int fd;
};

bool sync_path(const QString &path, bool folder)
{
    Fd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0)));
    if (!fd.valid())
        return false;
    // Some file systems (a few network shares) cannot sync a folder: the
    // rename is then as safe as they make it.
    return ::fsync(fd.get()) == 0 || (folder && (errno == EINVAL || errno == ENOTSUP));
}

bool rename_keeping(const QByteArray &from, const QByteArray &to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return false;
    // A file system without that rename: a link never replaces either.
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return true;
    }
    if (errno == EEXIST)
        return false;
    // Nor links (FAT): the last resort looks first.
    struct stat st = {};
    if (::lstat(to.constData(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return std::rename(from.constData(), to.constData()) == 0;
}

// libzip packs into a temporary file of its own beside the one it was given,
// "<that name>.XXXXXX", and renames it over it once whole.
constexpr int kLibraryTail = 6;

// What follows the mark: "<16 hex or fewer>.part", or that with libzip's
// own tail after it.
bool random_tail(QStringView rest)
{
    const qsizetype part = rest.indexOf(QLatin1String(".part"));
    if (part < 1 || part > 16)
        return false;
    for (const QChar c : rest.left(part))
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    const QStringView after = rest.mid(part + 5);
    if (after.isEmpty())
        return true;
    if (after.size() != 1 + kLibraryTail || after.front() != QLatin1Char('.'))
        return false;
    for (const QChar c : after.mid(1))
        if (c.unicode() > 127 || !c.isLetterOrNumber())
            return false;
    return true;
}

// `name` cut, between two characters, to what encodes in `bytes` bytes.
QString cut_to_bytes(QString name, int bytes)
{
    while (!name.isEmpty() && QFile::encodeName(name).size() > bytes) {
        name.chop(1);
        if (!name.isEmpty() && name.back().isHighSurrogate())
            name.chop(1);
    }
    return name;
}

// `base` + `tail`, the base cut (between two characters) so that the whole
// still fits a file system's 255 bytes: a name the user chose near that
// length is not lost for the few bytes a mark adds to it.
QString fitted(const QString &base, const QString &tail)
{
    constexpr int kNameBytes = 255;
    const int room = kNameBytes - int(QFile::encodeName(tail).size());
    return (QFile::encodeName(base + tail).size() > kNameBytes ? cut_to_bytes(base, qMax(1, room)) : base) + tail;
}

} // namespace

QString create_beside(const QString &target)
{
    const QFileInfo info(target);
    const QString prefix = info.absolutePath() + QStringLiteral("/.") + cut_to_bytes(info.fileName(), kNameBytesKept)
                           + QLatin1Char('.') + SideFileMark::own();
    for (int i = 0; i < kDraws; ++i) {
        const QString path = prefix + QString::number(QRandomGenerator::global()->generate64(), 16)
                             + QStringLiteral(".part");
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST) {
            const int why = errno;
            log(QStringLiteral("[ERROR] Export working file :: cannot create ") + path + QStringLiteral(" :: ")
                + error_text());
            errno = why;
            return QString();
        }
    }
    log(QStringLiteral("[ERROR] Export working file :: no free name beside ") + target);
    return QString();
}

bool sync(const QString &path)
{
    if (sync_path(path, false))
        return true;
    const int why = errno;
    log(QStringLiteral("[ERROR] Export working file :: cannot sync ") + path + QStringLiteral(" :: ") + error_text());
    errno = why;
    return false;
}

QString numbered_name(const QString &target, int n)
{
    const QFileInfo info(target);
    const QString name = info.fileName();
    // The number goes before the last suffix; a name without one (or a
    // hidden name's only point) takes it at its end.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString tail = QStringLiteral(" (%1)").arg(n) + (dot > 0 ? name.mid(dot) : QString());
    return info.dir().filePath(fitted(dot > 0 ? name.left(dot) : name, tail));
}

QString first_free(const QString &target, const std::function<NameTry(const QString &)> &attempt,
                   const std::function<QString(const QString &)> &form)
{
    for (int n = 1; n <= kMaxNumbered; ++n) {
        QString candidate = target;
        if (n > 1)
            candidate = form ? form(numbered_name(target, n)) : numbered_name(target, n);
        switch (attempt(candidate)) {
        case NameTry::Done:
            return candidate;
        case NameTry::Failed:
            return QString();
        case NameTry::Taken:
            break;
        }
    }
    errno = EEXIST;
    return QString();
}

QString free_name(const QString &target, const std::function<QString(const QString &)> &form)
{
    return first_free(
        target,
        [](const QString &path) {
            const QFileInfo info(path);
            return info.exists() || info.isSymLink() ? NameTry::Taken : NameTry::Done;
        },
        form);
}

bool is_out_of_space(int error_number)
{
    return error_number == ENOSPC || error_number == EDQUOT || error_number == EFBIG;
}

bool publish(const QString &working, const QString &target, Existing existing, QString *named)
{
    if (!sync_path(working, false)) {
        const int why = errno;
        log(QStringLiteral("[ERROR] Export working file :: cannot sync ") + working + QStringLiteral(" :: ")
            + error_text());
        errno = why;
        return false;
    }
    const QByteArray from = QFile::encodeName(working);
    QString name = target;
    bool renamed = false;
    if (existing == Existing::Replace) {
        renamed = std::rename(from.constData(), QFile::encodeName(name).constData()) == 0;
    } else if (existing == Existing::Keep) {
        renamed = rename_keeping(from, QFile::encodeName(name));
    } else {
        // Another name each time it is taken, never the one there replaced:
        // a name that another export takes meanwhile is simply the next one.
        name = first_free(target, [&from](const QString &candidate) {
            if (rename_keeping(from, QFile::encodeName(candidate)))
                return NameTry::Done;
            return errno == EEXIST ? NameTry::Taken : NameTry::Failed;
        });
        renamed = !name.isEmpty();
        if (!renamed)
            name = target;
    }
    if (!renamed) {
        const int why = errno;
        log(QStringLiteral("[ERROR] Export working file :: cannot name ") + target + QStringLiteral(" :: ")
            + error_text());
        errno = why;
        return false;
    }
    if (name != target)
        log(QStringLiteral("[INFO] Export working file :: ") + target + QStringLiteral(" already there, named ")
            + name);
    if (named)
        *named = name;
    // The name itself is in the folder: synced too, or a power cut may
    // still take it back.
    if (!sync_path(QFileInfo(name).absolutePath(), true))
        log(QStringLiteral("[WARN] Export working file :: folder not synced :: ") + QFileInfo(name).absolutePath()
            + QStringLiteral(" :: ") + error_text());
    return true;
}

Copied copy_into(const QString &source, const QString &working, const std::atomic<bool> &stop)
{
    Fd in(::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) {
        log(QStringLiteral("[ERROR] Export working file :: cannot open ") + source + QStringLiteral(" :: ")
            + error_text());
        return Copied::Failed;
    }
    Fd out(::open(QFile::encodeName(working).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (!out.valid()) {
        log(QStringLiteral("[ERROR] Export working file :: cannot open ") + working + QStringLiteral(" :: ")
            + error_text());
        return Copied::Failed;
    }
    QByteArray block(kCopyBlock, Qt::Uninitialized);
    for (;;) {
        if (stop)
            return Copied::Stopped;
        const ssize_t n = ::read(in.get(), block.data(), size_t(block.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            log(QStringLiteral("[ERROR] Export working file :: cannot read ") + source + QStringLiteral(" :: ")
                + error_text());
            return Copied::Failed;
        }
        if (n == 0)
            break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out.get(), block.constData() + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                log(QStringLiteral("[ERROR] Export working file :: cannot write ") + working
                    + QStringLiteral(" :: ") + error_text());
                return Copied::Failed;
            }
            done += w;
        }
    }
    if (!out.close_checked()) {
        log(QStringLiteral("[ERROR] Export working file :: cannot write ") + working + QStringLiteral(" :: ")
            + error_text());
        return Copied::Failed;
    }
    return Copied::Whole;
}

QString cut_name(const QString &path)
{
    const QFileInfo info(path);
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    return info.dir().filePath(fitted(info.completeBaseName(), QStringLiteral("_INCOMPLET") + suffix));
}

bool of_dead_process(const QString &name)
{
    if (!name.startsWith(QLatin1Char('.')))
        return false;
    const QString mark = QLatin1Char('.') + SideFileMark::host() + QLatin1Char('-');
    const qsizetype at = name.lastIndexOf(mark);
    if (at <= 1)
        return false;
    return SideFileMark::of_dead_process(name.mid(at + 1), &random_tail);
}

int sweep(const QString &folder, const std::atomic<bool> &stop)
{
    const QDir dir(folder);
    const QStringList names = dir.entryList({QStringLiteral(".*.part"), QStringLiteral(".*.part.??????")}, QDir::Files | QDir::Hidden | QDir::System);
    int removed = 0;
    for (const QString &name : names) {
        if (stop)
            break;
        if (!of_dead_process(name))
            continue;
        const QString path = dir.filePath(name);
        // A file only: never a link that would take the removal elsewhere.
        if (QFileInfo(path).isSymLink())
            continue;
        if (QFile::remove(path)) {
            ++removed;
            log(QStringLiteral("[INFO] Export working file :: left by a process that is gone, removed :: ") + path);
        } else {
            log(QStringLiteral("[WARN] Export working file :: cannot remove ") + path);
        }
    }
    return removed;
}

} // namespace WorkingFile
