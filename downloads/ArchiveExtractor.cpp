#include "downloads/ArchiveExtractor.h"

#include "app/Digest.h"
#include "app/Log.h"
#include "downloads/FreeSpaceReserve.h"
#include "downloads/SideFileMark.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>
#include <QSet>
#include <QRandomGenerator>
#include <QStringDecoder>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

constexpr size_t kReadBlock = 1u << 20;

struct ReadDeleter
{
    void operator()(archive *a) const { archive_read_free(a); }
};
struct WriteDeleter
{
    void operator()(archive *a) const { archive_write_free(a); }
};

QString archive_text(archive *a)
{
    const char *text = archive_error_string(a);
    return text ? QString::fromUtf8(text) : QStringLiteral("erreur inconnue");
}

constexpr qint64 kMiB = 1024 * 1024;
// An archive may unpack at most this ratio of its own size, a bound no real
// content reaches under any one compression: deflate (gzip, zip) stops near
// 1032:1, xz near 6,900:1 and zstd near 33,000:1 even on zeros, and a
// camera's night of identical black pictures comes to about 6,600:1 under
// xz, 11,000:1 under zstd and 21,000:1 under bzip2 (less with its seek files).
// Beyond it are bzip2 bombs (zeros pass a million to one) and filters
// stacked on filters. What guards the disk below it is the free space.
constexpr qint64 kMaxRatio = 65536;
// ... and at least this much, whatever the archive's size.
constexpr qint64 kFloorBytes = 64 * kMiB;
// Left free on the folder's file system, for the journal and the next files:
// a share of the medium (FreeSpaceReserve::room_above, the extraction
// recording its entries once it has them all); a free space given without
// the medium's size keeps the largest share.
constexpr qint64 kFreeReserve = FreeSpaceReserve::kMaxBytes;
// What each name the extraction makes (folder, file, link) counts for besides
// its data: a block of the disk, which a folder takes with no data at all.
constexpr qint64 kNameCost = 4096;

qint64 saturated_product(qint64 a, qint64 b)
{
    return a > std::numeric_limits<qint64>::max() / b ? std::numeric_limits<qint64>::max() : a * b;
}

// A descriptor closed when it goes out of scope.
class UniqueFd
{
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd &&other) noexcept : m_fd(other.release()) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = other.release();
        }
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

// The components of a relative name, "." and empty ones left out.
QStringList components(const QString &relative)
{
    QStringList parts;
    for (const QString &part : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (part != QLatin1String("."))
            parts.append(part);
    return parts;
}

// How walking down to a folder below the destination ended.
enum class Walk { Folder, Missing, Link, File, Full, Failed };

// Opens the folder `parts` below `root`, one component at a time and never
// through a link, so what is checked is what is written into; with `room`
// the missing levels are made on the way, each taking kNameCost of it. The
// folder's descriptor goes to `out` when the walk ends at a folder. Each
// folder a new level was made in goes to `made_in`, when given.
Walk walk_folder(int root, const QStringList &parts, qint64 *room, UniqueFd *out,
                 const std::function<void(int)> &made_in = {})
{
    const bool create = room != nullptr;
    UniqueFd dir(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (!dir.valid())
        return Walk::Failed;
    for (const QString &part : parts) {
        const QByteArray name = QFile::encodeName(part);
        int next = ::openat(dir.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && create) {
            if (*room < kNameCost)
                return Walk::Full;
            if (::mkdirat(dir.get(), name.constData(), 0777) == 0) {
                *room -= kNameCost;
                if (made_in)
                    made_in(dir.get());
            } else if (errno != EEXIST)
                return Walk::Failed;
            next = ::openat(dir.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            struct stat st = {};
            if (::fstatat(dir.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                return errno == ENOENT ? Walk::Missing : Walk::Failed;
            if (S_ISLNK(st.st_mode))
                return Walk::Link;
            return S_ISDIR(st.st_mode) ? Walk::Failed : Walk::File;
        }
        dir = UniqueFd(next);
    }
    *out = std::move(dir);
    return Walk::Folder;
}

// What a name in a folder is, the name itself not followed.
enum class OnDisk { Missing, Directory, Regular, Link, Other, Unreachable };

OnDisk kind_of(int folder, const QByteArray &name)
{
    struct stat st = {};
    if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? OnDisk::Missing : OnDisk::Unreachable;
    return S_ISLNK(st.st_mode) ? OnDisk::Link
        : S_ISDIR(st.st_mode)  ? OnDisk::Directory
        : S_ISREG(st.st_mode)  ? OnDisk::Regular
                               : OnDisk::Other;
}

// A name of an entry as text: the archive's own conversion to UTF-8, else
// its bytes when they are UTF-8 already. False, with the bytes made readable
// in `text`, when they are neither. `*raw` is null when the entry has none.
bool entry_text(archive_entry *entry, const char *(*as_utf8)(archive_entry *),
                const char *(*as_bytes)(archive_entry *), const char **raw, QString *text)
{
    *raw = as_utf8(entry);
    if (*raw) {
        *text = QString::fromUtf8(*raw);
        return true;
    }
    *raw = as_bytes(entry);
    if (!*raw) {
        text->clear();
        return true;
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    *text = utf8(QByteArrayView(*raw));
    return !utf8.hasError();
}

// What follows an entry's name in the hidden name of its new file.
constexpr char kPartInfix[] = ".part-";

// What follows the mark in an entry's new file: the random number of
// reserve_name(), in lower-case hex.
bool random_tail(QStringView rest)
{
    if (rest.isEmpty() || rest.size() > 16)
        return false;
    for (const QChar c : rest)
        if (!(c >= QLatin1Char('0') && c <= QLatin1Char('9')) && !(c >= QLatin1Char('a') && c <= QLatin1Char('f')))
            return false;
    return true;
}

// Removes from `folder` the new files of entries that processes of this
// machine now gone left there: a kill, a power cut or a quit that could not
// wait for the entry under way. Those of a live process (another extraction
// into the same folder) or of another machine stay.
void remove_dead_parts(int folder)
{
    UniqueFd listing(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing.valid())
        return;
    DIR *dir = ::fdopendir(listing.get());
    if (!dir)
        return;
    listing.release();
    std::unique_ptr<DIR, int (*)(DIR *)> closing(dir, &::closedir);
    QList<QByteArray> dead;
    while (const dirent *item = ::readdir(dir)) {
        const QByteArray name(item->d_name);
        if (!name.startsWith('.'))
            continue;
        const qsizetype infix = name.lastIndexOf(kPartInfix);
        if (infix <= 0)
            continue;
        if (SideFileMark::of_dead_process(QFile::decodeName(name.mid(infix + qsizetype(sizeof(kPartInfix)) - 1)),
                                          &random_tail))
            dead.append(name);
    }
    for (const QByteArray &name : std::as_const(dead)) {
        struct stat st = {};
        if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (::unlinkat(folder, name.constData(), 0) == 0)
            log(QStringLiteral("[INFO] ArchiveExtractor :: fichier partiel d’un processus disparu supprimé : ")
                + QFile::decodeName(name));
    }
}

// An entry on its way to its name: a new file beside it, made exclusively
// in the walked folder, that takes the name only once it is whole. Until
// then any way out of the entry (a read, write or size failure, a refusal)
// removes it, and whatever had the name before is left as it was.
class PendingEntry
{
public:
    PendingEntry(int folder, const QByteArray &name) : m_folder(folder), m_name(name) {}
    PendingEntry(const PendingEntry &) = delete;
    PendingEntry &operator=(const PendingEntry &) = delete;
    ~PendingEntry()
    {
        m_file.reset();
        if (!m_temporary.isEmpty())
            ::unlinkat(m_folder, m_temporary.constData(), 0);
    }

    // A hidden name beside the entry's, short enough for any file system
    // (a host name has at most 64 bytes), marked with this process so that
    // one left by a kill or a power cut is removed at a later extraction.
    void reserve_name()
    {
        m_temporary = "." + m_name.left(150) + kPartInfix + QFile::encodeName(SideFileMark::own())
            + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    }

    // Runs `make` under new hidden names until one is free; errno tells why not.
    template <typename Make>
    bool under_fresh_name(Make make)
    {
        for (int attempt = 0; attempt < 32; ++attempt) {
            reserve_name();
            if (make())
                return true;
            m_temporary.clear();
            if (errno != EEXIST)
                return false;
        }
        errno = EEXIST;
        return false;
    }

    // Creates the new file; errno tells why not.
    bool create(mode_t mode)
    {
        return under_fresh_name([&] {
            const int fd = ::openat(m_folder, m_temporary.constData(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            if (fd < 0)
                return false;
            m_file = UniqueFd(fd);
            return true;
        });
    }

    // A second name for `target` (a file in the folder `target_folder`) in
    // place of the new file; errno tells why not.
    bool link_to(int target_folder, const QByteArray &target)
    {
        return under_fresh_name([&] {
            return ::linkat(target_folder, target.constData(), m_folder, m_temporary.constData(), 0) == 0;
        });
    }

    // Writes all of [data, data + size) at `offset`; errno tells why not.
    bool write(const char *data, size_t size, qint64 offset)
    {
        while (size > 0) {
            const ssize_t n = ::pwrite(m_file.get(), data, size, off_t(offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                if (n == 0)
                    errno = EIO;
                return false;
            }
            data += n;
            size -= size_t(n);
            offset += n;
        }
        return true;
    }

    // Closes the new file, checking it holds `size` bytes; errno tells why not.
    bool close(qint64 size)
    {
        struct stat st = {};
        if (::fstat(m_file.get(), &st) != 0)
            return false;
        if (qint64(st.st_size) != size) {
            errno = EIO;
            return false;
        }
        m_device = quint64(st.st_dev);
        m_inode = quint64(st.st_ino);
        // On disk before it takes the name: after a power cut the name holds
        // the older file or the whole new one, never a file cut short.
        if (::fdatasync(m_file.get()) != 0)
            return false;
        if (::close(m_file.release()) != 0)
            return false;
        return true;
    }

    // The file written, once closed: another extraction may rename its own
    // over the name later, and the journal records only the file still there.
    quint64 device() const { return m_device; }
    quint64 inode() const { return m_inode; }

    // The whole entry takes its name, replacing what had it.
    bool commit()
    {
        if (::renameat(m_folder, m_temporary.constData(), m_folder, m_name.constData()) != 0)
            return false;
        // Renaming a link over another name of the same file leaves both.
        ::unlinkat(m_folder, m_temporary.constData(), 0);
        m_temporary.clear();
        return true;
    }

private:
    int m_folder;
    QByteArray m_name;
    QByteArray m_temporary;
    UniqueFd m_file;
    quint64 m_device = 0;
    quint64 m_inode = 0;
};

// The folders an extraction put names in, synced once it ends so that the
// names survive a power cut with the files' data, itself synced before each
// took its name. Only these folders: a sync of the whole volume would wait
// for every other program's writes too. Past kOpenFolders folders, those
// held are synced at once and let go, so no archive holds descriptors
// without bound.
class FolderSync
{
public:
    FolderSync() = default;
    FolderSync(const FolderSync &) = delete;
    FolderSync &operator=(const FolderSync &) = delete;
    // Whatever the end, what was named is synced.
    ~FolderSync() { sync(); }

    // A name was made or replaced in `folder`.
    void note(int folder)
    {
        struct stat st = {};
        if (::fstat(folder, &st) != 0) {
            remember_failure(errno);
            return;
        }
        const Key key{quint64(st.st_dev), quint64(st.st_ino)};
        if (m_folders.count(key))
            return;
        if (m_folders.size() >= kOpenFolders && !sync())
            return;
        UniqueFd held(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
        if (!held.valid()) {
            remember_failure(errno);
            return;
        }
        m_folders.emplace(key, std::move(held));
    }

    // Syncs the folders noted since the last call. False, errno set, when
    // one of them could not be synced now or before.
    bool sync()
    {
        for (auto &folder : m_folders) {
            // A file system that cannot sync a folder says so with EINVAL.
            if (::fsync(folder.second.get()) != 0 && errno != EINVAL)
                remember_failure(errno);
        }
        m_folders.clear();
        if (m_error == 0)
            return true;
        errno = m_error;
        return false;
    }

private:
    static constexpr size_t kOpenFolders = 256;
    using Key = std::pair<quint64, quint64>; // device, inode

    void remember_failure(int error)
    {
        if (m_error == 0)
            m_error = error;
    }

    std::map<Key, UniqueFd> m_folders;
    int m_error = 0;
};

// The files on disk that the archive's regular files and hard links would
// replace below `destination`, listed from its headers before anything is
// written (a compressed archive is read through once more for it). The
// listing ends where the extraction would stop: at a header it cannot read
// or a name it refuses.
QStringList replaced_paths(const QString &archive_path, const QString &destination,
                           const std::function<bool()> &stopped)
{
    QStringList paths;
    std::unique_ptr<archive, ReadDeleter> reader(archive_read_new());
    if (!reader)
        return paths;
    archive_read_support_format_all(reader.get());
    archive_read_support_filter_all(reader.get());
    if (archive_read_open_filename(reader.get(), QFile::encodeName(archive_path).constData(), kReadBlock)
        != ARCHIVE_OK)
        return paths;
    QSet<QString> seen;
    archive_entry *entry = nullptr;
    for (;;) {
        if (stopped())
            return paths;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF || status == ARCHIVE_RETRY || status < ARCHIVE_WARN)
            return paths;
        QString name;
        const char *raw_name = nullptr;
        if (!entry_text(entry, &archive_entry_pathname_utf8, &archive_entry_pathname, &raw_name, &name)
            || !ArchiveExtractor::acceptable_name(name))
            return paths;
        const mode_t type = archive_entry_filetype(entry);
        if (!archive_entry_hardlink(entry) && type != AE_IFREG)
            continue;
        const QStringList parts = components(name);
        if (parts.isEmpty())
            continue;
        const QString full = destination + QLatin1Char('/') + parts.join(QLatin1Char('/'));
        struct stat st = {};
        if (!seen.contains(full)
            && ::fstatat(AT_FDCWD, QFile::encodeName(full).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            seen.insert(full);
            paths.append(full);
        }
    }
}

QString mib_text(qint64 bytes)
{
    return QString::number((bytes + kMiB - 1) / kMiB) + QStringLiteral(" Mio");
}

// What the folder's volume has free above the reserve, asked of the file
// system before each entry: it sees what this extraction wrote, the older
// files its entries replaced given back, and whatever else writes there.
// With a free space given for tests, followed from it instead by what the
// extraction took and gave back.
class FreeRoom
{
public:
    FreeRoom(int folder, qint64 assumed) : m_folder(folder), m_assumed(assumed) {}

    // < 0 when already under the reserve; unbounded when the volume cannot tell.
    qint64 now() const
    {
        if (m_assumed >= 0)
            return m_assumed - kFreeReserve - m_taken + m_given;
        return FreeSpaceReserve::room_above(m_folder);
    }
    void take(qint64 bytes) { m_taken += bytes; }
    void give_back(qint64 bytes) { m_given += bytes; }

private:
    int m_folder;
    qint64 m_assumed;
    qint64 m_taken = 0;
    qint64 m_given = 0;
};

// The disk a regular file under `name` gives back once another takes its
// name: its blocks, unless another name keeps them.
qint64 freed_by_replacing(int folder, const QByteArray &name)
{
    struct stat st = {};
    if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1)
        return 0;
    return qint64(st.st_blocks) * 512;
}

// Feeds a file's data blocks to a digest, zeros for the holes of a sparse entry.
class EntryDigest
{
public:
    void add(const char *data, qint64 size, qint64 offset)
    {
        fill_to(offset);
        m_digest.add(data, size);
        m_at = offset + size;
    }
    QString finish(qint64 size)
    {
        fill_to(size);
        m_at = 0;
        return m_digest.hexResult();
    }

private:
    void fill_to(qint64 offset)
    {
        static const QByteArray zeros(64 * 1024, '\0');
        while (m_at < offset) {
            const qint64 n = qMin<qint64>(zeros.size(), offset - m_at);
            m_digest.add(zeros.constData(), n);
            m_at += n;
        }
    }
    Digest m_digest;
    qint64 m_at = 0;
};

// The archive's read buffers. libarchive needs a buffer only until its next
// read; a data block inside one (an uncompressed tar hands out such blocks)
// can then go to the hashing as it is, no copy, the buffer coming back here
// once hashed.
using ReadBuffer = std::shared_ptr<std::vector<char>>;

class ReadBuffers : public std::enable_shared_from_this<ReadBuffers>
{
public:
    ReadBuffer take()
    {
        std::vector<char> *buffer = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (!m_free.empty()) {
                buffer = m_free.back().release();
                m_free.pop_back();
            }
        }
        if (!buffer)
            buffer = new std::vector<char>(kReadBlock);
        std::shared_ptr<ReadBuffers> pool = shared_from_this();
        return ReadBuffer(buffer, [pool](std::vector<char> *done) { pool->give_back(done); });
    }

private:
    void give_back(std::vector<char> *buffer)
    {
        std::unique_ptr<std::vector<char>> owned(buffer);
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_free.size() < 16)
            m_free.push_back(std::move(owned));
    }

    std::mutex m_lock;
    std::vector<std::unique_ptr<std::vector<char>>> m_free;
};

// The archive file as libarchive reads it, through the buffers above.
struct ArchiveFile
{
    int fd = -1;
    std::shared_ptr<ReadBuffers> buffers = std::make_shared<ReadBuffers>();
    ReadBuffer current; // the one libarchive reads now

    ~ArchiveFile()
    {
        if (fd >= 0)
            ::close(fd);
    }

    static la_ssize_t read(archive *a, void *client, const void **data)
    {
        auto *file = static_cast<ArchiveFile *>(client);
        file->current = file->buffers->take();
        ssize_t n = 0;
        do
            n = ::read(file->fd, file->current->data(), file->current->size());
        while (n < 0 && errno == EINTR);
        if (n < 0) {
            archive_set_error(a, errno, "%s", std::strerror(errno));
            return -1;
        }
        *data = file->current->data();
        return la_ssize_t(n);
    }

    // Zip and a few other formats read their index at the end first.
    static la_int64_t seek(archive *, void *client, la_int64_t offset, int whence)
    {
        const off_t at = ::lseek(static_cast<ArchiveFile *>(client)->fd, off_t(offset), whence);
        return at < 0 ? la_int64_t(ARCHIVE_FATAL) : la_int64_t(at);
    }

    // The buffer holding [data, data + size), when it is the current one.
    ReadBuffer holding(const void *data, size_t size) const
    {
        const char *begin = current ? current->data() : nullptr;
        const char *at = static_cast<const char *>(data);
        if (begin && at >= begin && at + size <= begin + current->size())
            return current;
        return ReadBuffer();
    }
};

// Hashes the written files on a thread of its own while the extraction goes
// on: the digest costs about what reading and writing cost together, so the
// two overlap instead of adding up. A block inside a read buffer is hashed
// there; any other is copied into a buffer of a small pool (libarchive
// reuses its own at the next read). At most kAheadBytes wait for the
// hashing. Files are hashed in the order given.
class BackgroundDigests
{
public:
    BackgroundDigests() : m_thread([this] { run(); }) {}
    ~BackgroundDigests() { close(); }
    BackgroundDigests(const BackgroundDigests &) = delete;
    BackgroundDigests &operator=(const BackgroundDigests &) = delete;

    // A data block of the current file, at `offset` in it; `owner` is the
    // read buffer holding it, if any.
    void add(const void *data, size_t size, qint64 offset, ReadBuffer owner)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_room.wait(lock, [this] { return m_ahead < kAheadBytes; });
        Job job;
        if (owner) {
            job.owner = std::move(owner);
            job.bytes = static_cast<const char *>(data);
        } else {
            if (!m_free.empty()) {
                job.data = std::move(m_free.back());
                m_free.pop_back();
            }
            const char *bytes = static_cast<const char *>(data);
            job.data.assign(bytes, bytes + size);
            job.bytes = job.data.data();
        }
        job.size = size;
        job.offset = offset;
        m_ahead += size;
        m_jobs.push_back(std::move(job));
        m_work.notify_one();
    }

    // The current file ends at `size` bytes; its digest becomes result(ticket).
    int finish(qint64 size)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const int ticket = int(m_results.size());
        m_results.emplace_back();
        Job job;
        job.end = size;
        job.ticket = ticket;
        m_jobs.push_back(std::move(job));
        m_work.notify_one();
        return ticket;
    }

    // Waits until every file given is hashed.
    void close()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_closing = true;
            m_work.notify_one();
        }
        if (m_thread.joinable())
            m_thread.join();
    }

    // After close().
    QString result(int ticket) const { return m_results.at(size_t(ticket)); }

private:
    static constexpr size_t kAheadBytes = 8u << 20;

    struct Job
    {
        std::vector<char> data; // a copy, when the block had no read buffer
        ReadBuffer owner;       // else the read buffer holding it
        const char *bytes = nullptr;
        size_t size = 0;
        qint64 offset = 0;
        qint64 end = -1; // >= 0: the file ends here
        int ticket = -1;
    };

    void run()
    {
        EntryDigest digest;
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> lock(m_lock);
                m_work.wait(lock, [this] { return !m_jobs.empty() || m_closing; });
                if (m_jobs.empty())
                    return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            if (job.end >= 0) {
                const QString hex = digest.finish(job.end);
                std::lock_guard<std::mutex> lock(m_lock);
                m_results[size_t(job.ticket)] = hex;
                continue;
            }
            digest.add(job.bytes, qint64(job.size), job.offset);
            job.owner.reset(); // the read buffer goes back to its pool
            std::lock_guard<std::mutex> lock(m_lock);
            m_ahead -= job.size;
            if (!job.data.empty() && m_free.size() < 8)
                m_free.push_back(std::move(job.data));
            m_room.notify_one();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_work;
    std::condition_variable m_room;
    std::deque<Job> m_jobs;
    std::vector<std::vector<char>> m_free;
    std::vector<QString> m_results;
    size_t m_ahead = 0;
    bool m_closing = false;
    std::thread m_thread; // last: started once the rest is built
};

} // namespace

ArchiveExtractor::ArchiveExtractor(const QString &archivePath, const QString &destinationPath, QObject *parent)
    : QObject(parent), m_archivePath(archivePath), m_destinationPath(destinationPath)
{
}

qint64 ArchiveExtractor::extraction_budget(qint64 archive_size, qint64 declared_size, qint64 free_space)
{
    // The bound follows the archive on disk, what was received: a listing
    // that undersells it refuses nothing, and one that oversells it (it comes
    // from the same server) lets no bomb through.
    Q_UNUSED(declared_size);
    qint64 budget = qMax(kFloorBytes, saturated_product(qMax<qint64>(0, archive_size), kMaxRatio));
    if (free_space >= 0)
        budget = qMin(budget, qMax<qint64>(0, free_space - kFreeReserve));
    return budget;
}

bool ArchiveExtractor::acceptable_name(const QString &name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')))
        return false;
    const QStringList parts = name.split(QLatin1Char('/'));
    return !parts.contains(QStringLiteral(".."));
}

void ArchiveExtractor::startExtraction()
{
    m_errorString.clear();
    QList<HashedFile> hashed;
    bool result = extract(&hashed);
    // The files written whole are reported whatever the end, so that what
    // records them never keeps a digest of a file they replaced. A stop
    // reports nothing: the archive stays for the next start, which unpacks
    // it again and records it.
    bool reported = !stopped();
    if (reported && m_hashFiles) {
        for (const HashedFile &file : hashed) {
            if (stopped()) {
                reported = false;
                break;
            }
            if (!file.path.contains(QLatin1String(".kwtar")))
                emit fileHashed(file.path, file.sha256, file.device, file.inode);
        }
    }
    if (!reported && !m_errorString.startsWith(QLatin1String("Extraction interrompue"))) {
        m_errorString = QStringLiteral("Extraction interrompue");
        result = false;
    }
    // The record comes before the archive goes: a failed record, or a crash
    // before it, leaves the archive for the files to be recorded from again.
    if (reported && m_recorder) {
        const QString unrecorded = m_recorder();
        if (!unrecorded.isEmpty()) {
            m_errorString = result ? unrecorded : m_errorString + QStringLiteral(" ; ") + unrecorded;
            result = false;
        }
    }
    // An archive already gone (the same one unpacked at once by another
    // extraction that ended first) is removed as asked.
    if (result && m_removeArchive && !QFile::remove(m_archivePath) && QFileInfo::exists(m_archivePath)) {
        m_errorString = QStringLiteral("Extraction réussie, mais suppression de l’archive échouée.");
        result = false;
    }
    emit extractionFinished(result);
}

bool ArchiveExtractor::extract(QList<HashedFile> *hashed)
{
    // The destination with its links resolved: every entry is walked from it.
    // Made only for an archive that is there: one whose disk went (a stick
    // pulled) has its folders made again nowhere, under the empty mount
    // point least of all.
    if (QFileInfo::exists(m_archivePath))
        QDir().mkpath(m_destinationPath);
    const QString destination = QFileInfo(m_destinationPath).canonicalFilePath();
    UniqueFd folder;
    if (!destination.isEmpty())
        folder = UniqueFd(::open(QFile::encodeName(destination).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (destination.isEmpty() || !folder.valid()) {
        m_errorString = QStringLiteral("Dossier de destination introuvable : ") + m_destinationPath;
        return false;
    }

    // What the archive may unpack (its ratio), and what the disk has room
    // for, asked again before each entry: an entry needs room for itself
    // while the file it replaces is still there, and gives that file's
    // room back once it has the name.
    // The records of the files this archive replaces go before the first
    // of them does: cut short by a stop, a quit or a kill, the extraction
    // leaves files the journal does not describe yet, never a digest the
    // disk contradicts. Not forgotten, nothing is replaced.
    if (m_forgetter) {
        const QStringList replaced = replaced_paths(m_archivePath, destination, [this] { return stopped(); });
        if (stopped()) {
            m_errorString = QStringLiteral("Extraction interrompue");
            return false;
        }
        if (!replaced.isEmpty()) {
            const QString unforgotten = m_forgetter(replaced);
            if (!unforgotten.isEmpty()) {
                m_errorString = unforgotten;
                return false;
            }
        }
    }

    const qint64 archive_size = QFileInfo(m_archivePath).size();
    const qint64 budget = extraction_budget(archive_size, m_declaredSize, -1);
    FreeRoom free_room(folder.get(), m_freeSpace);
    qint64 room_at_entry = 0;
    bool disk_bound = false;
    const auto over_budget = [&](const QString &name) {
        m_errorString = disk_bound
            ? QStringLiteral("Archive refusée (espace disque insuffisant, %1 disponibles) : %2")
                  .arg(mib_text(qMax<qint64>(0, room_at_entry)), name)
            : QStringLiteral("Archive refusée (contenu au-delà de %1) : %2").arg(mib_text(budget), name);
        return false;
    };
    const auto refused = [&](const QString &why, const QString &name) {
        m_errorString = QStringLiteral("Entrée refusée (") + why + QStringLiteral(") : ") + name;
        return false;
    };
    const auto system_error = [&](const QString &what, const QString &name) {
        const int error = errno;
        m_errorString = what + QStringLiteral(" : ") + name + QStringLiteral(" : ")
            + QString::fromLocal8Bit(std::strerror(error));
        return false;
    };
    // Why the folder of an entry cannot be had.
    const auto no_folder = [&](Walk walk, const QString &name) {
        switch (walk) {
        case Walk::Link:
            return refused(QStringLiteral("lien hors du dossier"), name);
        case Walk::File:
            return refused(QStringLiteral("fichier à la place d’un dossier"), name);
        case Walk::Full:
            return over_budget(name);
        default:
            return system_error(QStringLiteral("Dossier impossible à créer"), name);
        }
    };
    qint64 unpacked = 0;
    // What the current entry may take: the rest of the budget or the room
    // on the disk, whichever is less.
    const auto entry_room = [&] {
        const qint64 disk = free_room.now();
        disk_bound = disk < budget - unpacked;
        room_at_entry = disk_bound ? disk : budget - unpacked;
        return qMax<qint64>(0, room_at_entry);
    };
    // Bytes and names taken, from the budget and from the disk.
    const auto took = [&](qint64 bytes) {
        unpacked += bytes;
        free_room.take(bytes);
    };
    // The folders that got names are synced at the end, whatever the end:
    // the entries whole before a failure stay too.
    FolderSync named;
    const auto made_in = [&named](int parent) { named.note(parent); };

    std::unique_ptr<archive, ReadDeleter> reader(archive_read_new());
    if (!reader) {
        m_errorString = QStringLiteral("libarchive indisponible");
        return false;
    }
    archive_read_support_format_all(reader.get());
    archive_read_support_filter_all(reader.get());

    // Large reads: each data block then comes whole to the one write of it.
    ArchiveFile file;
    file.fd = ::open(QFile::encodeName(m_archivePath).constData(), O_RDONLY | O_CLOEXEC);
    if (file.fd < 0) {
        m_errorString = QStringLiteral("Archive illisible : ") + m_archivePath + QStringLiteral(" : ")
            + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    archive_read_set_read_callback(reader.get(), &ArchiveFile::read);
    archive_read_set_seek_callback(reader.get(), &ArchiveFile::seek);
    archive_read_set_callback_data(reader.get(), &file);
    if (archive_read_open1(reader.get()) != ARCHIVE_OK) {
        m_errorString = archive_text(reader.get());
        return false;
    }

    // Digest tickets of the regular files written, by their name in the
    // archive, for the hard links that point at them, and by their path on
    // disk (a later entry of the same name replaces the earlier one); read
    // once every file is hashed.
    QHash<QString, int> by_name;
    QHash<QString, int> by_path;
    QHash<int, QPair<quint64, quint64>> written; // device and inode, by ticket
    QStringList paths; // in the order first written
    std::unique_ptr<BackgroundDigests> digests;
    if (m_hashFiles)
        digests = std::make_unique<BackgroundDigests>();
    // The folders cleared of dead processes' new files, once each.
    std::set<std::pair<dev_t, ino_t>> swept;
    // Whatever the end, the files written whole are reported: those the
    // extraction put under a name replaced what the journal said of it.
    // An entry cut short never got a name, nor a digest.
    const auto report = qScopeGuard([&] {
        named.sync();
        if (!digests)
            return;
        digests->close();
        for (const QString &path : std::as_const(paths)) {
            const auto ticket = by_path.constFind(path);
            if (ticket != by_path.constEnd()) {
                const QPair<quint64, quint64> file = written.value(ticket.value());
                hashed->append({path, digests->result(ticket.value()), file.first, file.second});
            }
        }
    });
    const auto interrupted = [&] {
        m_errorString = QStringLiteral("Extraction interrompue");
        return false;
    };
    for (;;) {
        if (stopped())
            return interrupted();
        archive_entry *entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        // A header libarchive could not make sense of; reading on would
        // take whatever follows for the next entry.
        if (status == ARCHIVE_RETRY) {
            m_errorString = QStringLiteral("En-tête d’entrée endommagé : ") + archive_text(reader.get());
            return false;
        }
        if (status < ARCHIVE_WARN) {
            m_errorString = archive_text(reader.get());
            return false;
        }
        if (status == ARCHIVE_WARN)
            log(QStringLiteral("[WARN] ArchiveExtractor :: en-tête : ") + archive_text(reader.get()));
        // A name that does not convert would come out with its odd bytes
        // replaced, the same for two different names: the second would
        // silently take the first one's place.
        QString name;
        QString link;
        const char *raw_name = nullptr;
        const char *raw_link = nullptr;
        if (!entry_text(entry, &archive_entry_pathname_utf8, &archive_entry_pathname, &raw_name, &name))
            return refused(QStringLiteral("nom non convertible"), name);
        if (!entry_text(entry, &archive_entry_hardlink_utf8, &archive_entry_hardlink, &raw_link, &link))
            return refused(QStringLiteral("nom non convertible"), name + QStringLiteral(" -> ") + link);
        if (!acceptable_name(name) || (raw_link && !acceptable_name(link)))
            return refused(QStringLiteral("chemin hors du dossier"),
                           name + (raw_link ? QStringLiteral(" -> ") + link : QString()));

        // Recordings, their index files and folders: nothing else. A link
        // read lexically can look inside and lead elsewhere once earlier
        // entries are on disk; a FIFO blocks whoever opens it.
        const mode_t type = archive_entry_filetype(entry);
        if (!raw_link && type == AE_IFLNK) {
            const char *raw_target = archive_entry_symlink_utf8(entry);
            if (!raw_target)
                raw_target = archive_entry_symlink(entry);
            return refused(QStringLiteral("lien symbolique"),
                           name + QStringLiteral(" -> ") + (raw_target ? QString::fromUtf8(raw_target) : QString()));
        }
        if (!raw_link && type != AE_IFREG && type != AE_IFDIR)
            return refused(QStringLiteral("fichier spécial"), name);
        // A hard link that brings data writes it into the file it names,
        // after that file was written and hashed, and into a file that was
        // there before when it names one. Recordings have no use for it.
        if (raw_link && archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0)
            return refused(QStringLiteral("lien physique avec données"), name + QStringLiteral(" -> ") + link);

        // The server's archives hold whole files. A sparse entry can declare
        // terabytes of holes in a few bytes, written out and hashed as zeros.
        if (archive_entry_sparse_count(entry) > 0)
            return refused(QStringLiteral("fichier creux"), name);

        // Where the entry goes, walked on disk from the folder and made on
        // the way: no link on the way, whatever put it there.
        QStringList parts = components(name);
        if (parts.isEmpty()) {
            if (type == AE_IFDIR)
                continue; // the destination itself
            return refused(QStringLiteral("chemin hors du dossier"), name);
        }
        const QString full = destination + QLatin1Char('/') + parts.join(QLatin1Char('/'));
        // What this entry may take; folders made on the way take from it.
        const qint64 entry_start = entry_room();
        qint64 room = entry_start;
        if (type == AE_IFDIR && !raw_link) {
            UniqueFd made;
            const Walk walk = walk_folder(folder.get(), parts, &room, &made, made_in);
            took(entry_start - room);
            if (walk != Walk::Folder)
                return no_folder(walk, name);
            continue;
        }
        // A hard link shares a file already unpacked here, never one elsewhere.
        QByteArray target;
        UniqueFd target_folder;
        if (raw_link) {
            QStringList target_parts = components(link);
            if (!target_parts.isEmpty())
                target = QFile::encodeName(target_parts.takeLast());
            if (target.isEmpty() || walk_folder(folder.get(), target_parts, nullptr, &target_folder) != Walk::Folder
                || kind_of(target_folder.get(), target) != OnDisk::Regular)
                return refused(QStringLiteral("lien hors du dossier"), name + QStringLiteral(" -> ") + link);
        }
        const QByteArray base = QFile::encodeName(parts.takeLast());
        UniqueFd parent;
        const Walk walk = walk_folder(folder.get(), parts, &room, &parent, made_in);
        took(entry_start - room);
        if (walk != Walk::Folder)
            return no_folder(walk, name);
        struct stat parent_stat = {};
        if (::fstat(parent.get(), &parent_stat) == 0 && swept.insert({parent_stat.st_dev, parent_stat.st_ino}).second)
            remove_dead_parts(parent.get());
        if (kind_of(parent.get(), base) == OnDisk::Directory)
            return refused(QStringLiteral("un dossier porte ce nom"), name);
        if (kNameCost > room)
            return over_budget(name);
        room -= kNameCost;
        took(kNameCost);
        PendingEntry pending(parent.get(), base);

        if (raw_link) {
            const qint64 freed = freed_by_replacing(parent.get(), base);
            if (!pending.link_to(target_folder.get(), target) || !pending.commit())
                return system_error(QStringLiteral("Lien impossible à créer"), name);
            named.note(parent.get());
            free_room.give_back(freed);
            if (digests) {
                const QString key = components(name).join(QLatin1Char('/'));
                const auto known = by_name.constFind(components(link).join(QLatin1Char('/')));
                if (known != by_name.constEnd()) {
                    const int ticket = known.value();
                    if (!by_path.contains(full))
                        paths.append(full);
                    by_path.insert(full, ticket);
                    by_name.insert(key, ticket);
                } else {
                    // A file that was there before: not this archive's to report.
                    by_path.remove(full);
                    by_name.remove(key);
                }
            }
            continue;
        }

        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > room)
            return over_budget(name);
        // Permissions as the archive gives them, less the user's mask, with
        // the owner always able to read and write what he downloaded.
        const mode_t mode = (mode_t(archive_entry_perm(entry)) & 0777) | 0600;
        if (!pending.create(mode))
            return system_error(QStringLiteral("Fichier impossible à créer"), name);
        qint64 entry_end = 0;
        for (;;) {
            if (stopped())
                return interrupted();
            const void *block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            const int read = archive_read_data_block(reader.get(), &block, &size, &offset);
            if (read == ARCHIVE_EOF)
                break;
            // A warning here says the entry's data is not what the archive
            // holds (a zip's CRC or size that does not match): not whole.
            if (read != ARCHIVE_OK) {
                m_errorString = archive_text(reader.get());
                return false;
            }
            if (size == 0)
                continue;
            // Sizes come from what is produced: a header may say less.
            if (offset < 0 || qint64(offset) > room || qint64(size) > room - qint64(offset))
                return over_budget(name);
            if (!pending.write(static_cast<const char *>(block), size, qint64(offset)))
                return system_error(QStringLiteral("Écriture impossible"), name);
            entry_end = qMax<qint64>(entry_end, qint64(offset) + qint64(size));
            // What is hashed is what was just written.
            if (digests)
                digests->add(block, size, offset, file.holding(block, size));
        }
        if (!pending.close(entry_end))
            return system_error(QStringLiteral("Écriture impossible"), name);
        const qint64 freed = freed_by_replacing(parent.get(), base);
        if (!pending.commit())
            return system_error(QStringLiteral("Fichier impossible à nommer"), name);
        named.note(parent.get());
        took(entry_end);
        free_room.give_back(freed);
        if (digests) {
            const int ticket = digests->finish(entry_end);
            if (!by_path.contains(full))
                paths.append(full);
            by_path.insert(full, ticket);
            by_name.insert(components(name).join(QLatin1Char('/')), ticket);
            written.insert(ticket, {pending.device(), pending.inode()});
        }
    }
    if (!named.sync())
        return system_error(QStringLiteral("Synchronisation impossible"), destination);
    return true;
}
