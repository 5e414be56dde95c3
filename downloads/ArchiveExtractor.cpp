#include "downloads/ArchiveExtractor.h"

#include "app/Digest.h"
#include "app/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStorageInfo>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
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
// Without a size from the listing an archive may unpack at most this ratio
// of its own size: recordings hardly compress, a bomb compresses a thousandfold.
constexpr qint64 kMaxRatio = 100;
// ... and at least this much, for small archives of well-compressed index files.
constexpr qint64 kFloorBytes = 64 * kMiB;
// With a size from the listing: room for a compressed archive whose index
// and text files shrink well, far below what a bomb needs.
constexpr qint64 kDeclaredSlack = 16;
constexpr qint64 kDeclaredFloor = 16 * kMiB;
// Left free on the folder's file system, for the journal and the next files.
constexpr qint64 kFreeReserve = 16 * kMiB;

qint64 saturated_product(qint64 a, qint64 b)
{
    return a > std::numeric_limits<qint64>::max() / b ? std::numeric_limits<qint64>::max() : a * b;
}

// What a path below the folder is on disk, walked from the folder one
// component at a time without following any link.
enum class OnDisk { Missing, Directory, Regular, Link, Other, Unreachable };

OnDisk on_disk(int folder, const QString &relative)
{
    QStringList parts;
    for (const QString &part : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (part != QLatin1String("."))
            parts.append(part);
    int dir = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (dir < 0)
        return OnDisk::Unreachable;
    OnDisk kind = OnDisk::Directory;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QByteArray name = QFile::encodeName(parts.at(i));
        struct stat st = {};
        if (::fstatat(dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            kind = errno == ENOENT ? OnDisk::Missing : OnDisk::Unreachable;
            break;
        }
        kind = S_ISLNK(st.st_mode) ? OnDisk::Link
            : S_ISDIR(st.st_mode)  ? OnDisk::Directory
            : S_ISREG(st.st_mode)  ? OnDisk::Regular
                                   : OnDisk::Other;
        if (i + 1 == parts.size())
            break;
        if (kind != OnDisk::Directory) {
            if (kind == OnDisk::Regular)
                kind = OnDisk::Other; // a file where a folder should be
            break;
        }
        const int next = ::openat(dir, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            kind = OnDisk::Unreachable;
            break;
        }
        ::close(dir);
        dir = next;
    }
    ::close(dir);
    return kind;
}

struct FolderHandle
{
    int fd = -1;
    ~FolderHandle()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

QString mib_text(qint64 bytes)
{
    return QString::number((bytes + kMiB - 1) / kMiB) + QStringLiteral(" Mio");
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
    archive_size = qMax<qint64>(0, archive_size);
    qint64 budget = declared_size > 0
        ? qMin(saturated_product(qMax(declared_size, archive_size), kDeclaredSlack),
               std::numeric_limits<qint64>::max() - kDeclaredFloor)
            + kDeclaredFloor
        : qMax(kFloorBytes, saturated_product(archive_size, kMaxRatio));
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
    QList<QPair<QString, QString>> hashed;
    bool result = extract(&hashed);
    if (result && m_removeArchive && !QFile::remove(m_archivePath)) {
        m_errorString = QStringLiteral("Extraction réussie, mais suppression de l’archive échouée.");
        result = false;
    }
    if (result && m_hashFiles) {
        for (const auto &file : hashed) {
            if (!file.first.contains(QLatin1String(".kwtar")))
                emit fileHashed(file.first, file.second);
        }
    }
    emit extractionFinished(result);
}

bool ArchiveExtractor::extract(QList<QPair<QString, QString>> *hashed)
{
    // The destination with its links resolved: every entry is walked from it.
    QDir().mkpath(m_destinationPath);
    const QString destination = QFileInfo(m_destinationPath).canonicalFilePath();
    FolderHandle folder;
    if (!destination.isEmpty())
        folder.fd = ::open(QFile::encodeName(destination).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (destination.isEmpty() || folder.fd < 0) {
        m_errorString = QStringLiteral("Dossier de destination introuvable : ") + m_destinationPath;
        return false;
    }

    // What the archive may unpack, and why that much.
    const qint64 archive_size = QFileInfo(m_archivePath).size();
    qint64 free_space = m_freeSpace;
    if (free_space < 0) {
        const QStorageInfo storage(destination);
        free_space = storage.isValid() ? storage.bytesAvailable() : -1;
    }
    const qint64 size_budget = extraction_budget(archive_size, m_declaredSize, -1);
    const qint64 budget = extraction_budget(archive_size, m_declaredSize, free_space);
    const auto over_budget = [&](const QString &name) {
        m_errorString = budget < size_budget
            ? QStringLiteral("Archive refusée (espace disque insuffisant, %1 disponibles) : %2").arg(mib_text(budget), name)
            : QStringLiteral("Archive refusée (contenu au-delà de %1) : %2").arg(mib_text(budget), name);
        return false;
    };
    qint64 unpacked = 0;

    std::unique_ptr<archive, ReadDeleter> reader(archive_read_new());
    std::unique_ptr<archive, WriteDeleter> writer(archive_write_disk_new());
    if (!reader || !writer) {
        m_errorString = QStringLiteral("libarchive indisponible");
        return false;
    }
    archive_read_support_format_all(reader.get());
    archive_read_support_filter_all(reader.get());
    // Besides the checks below: libarchive itself never writes through a
    // link or "..", and replaces (never opens) what already has the name.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);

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
    // archive, for the hard links that point at them; read once every file
    // is hashed.
    QHash<QString, int> by_name;
    QList<QPair<QString, int>> tickets;
    std::unique_ptr<BackgroundDigests> digests;
    if (m_hashFiles)
        digests = std::make_unique<BackgroundDigests>();
    for (;;) {
        archive_entry *entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status < ARCHIVE_WARN) {
            m_errorString = archive_text(reader.get());
            return false;
        }
        const char *raw_name = archive_entry_pathname_utf8(entry);
        if (!raw_name)
            raw_name = archive_entry_pathname(entry);
        const QString name = raw_name ? QString::fromUtf8(raw_name) : QString();
        const char *raw_link = archive_entry_hardlink_utf8(entry);
        if (!raw_link)
            raw_link = archive_entry_hardlink(entry);
        const QString link = raw_link ? QString::fromUtf8(raw_link) : QString();
        if (!acceptable_name(name) || (raw_link && !acceptable_name(link))) {
            m_errorString = QStringLiteral("Entrée refusée (chemin hors du dossier) : ") + name
                + (raw_link ? QStringLiteral(" -> ") + link : QString());
            return false;
        }

        // Recordings, their index files and folders: nothing else. A link
        // read lexically can look inside and lead elsewhere once earlier
        // entries are on disk; a FIFO blocks whoever opens it.
        const mode_t type = archive_entry_filetype(entry);
        if (!raw_link && type == AE_IFLNK) {
            const char *raw_target = archive_entry_symlink_utf8(entry);
            if (!raw_target)
                raw_target = archive_entry_symlink(entry);
            m_errorString = QStringLiteral("Entrée refusée (lien symbolique) : ") + name + QStringLiteral(" -> ")
                + (raw_target ? QString::fromUtf8(raw_target) : QString());
            return false;
        }
        if (!raw_link && type != AE_IFREG && type != AE_IFDIR) {
            m_errorString = QStringLiteral("Entrée refusée (fichier spécial) : ") + name;
            return false;
        }

        // Where the entry goes, walked on disk from the folder: no link on
        // the way, whatever put it there.
        const QString parent_part = name.contains(QLatin1Char('/')) ? name.section(QLatin1Char('/'), 0, -2) : QString();
        const OnDisk parent = on_disk(folder.fd, parent_part);
        if (parent != OnDisk::Directory && parent != OnDisk::Missing) {
            m_errorString = QStringLiteral("Entrée refusée (lien hors du dossier) : ") + name;
            return false;
        }
        const QString full = destination + QLatin1Char('/') + name;
        archive_entry_set_pathname_utf8(entry, full.toUtf8().constData());
        if (raw_link) {
            // A hard link shares a file already unpacked here, never one elsewhere.
            if (on_disk(folder.fd, link) != OnDisk::Regular) {
                m_errorString = QStringLiteral("Entrée refusée (lien hors du dossier) : ") + name + QStringLiteral(" -> ")
                    + link;
                return false;
            }
            archive_entry_set_hardlink_utf8(entry, (destination + QLatin1Char('/') + link).toUtf8().constData());
        }

        // The server's archives hold whole files. A sparse entry can declare
        // terabytes of holes in a few bytes, written out and hashed as zeros.
        if (archive_entry_sparse_count(entry) > 0) {
            m_errorString = QStringLiteral("Entrée refusée (fichier creux) : ") + name;
            return false;
        }
        const bool regular = type == AE_IFREG;
        if (regular && archive_entry_size_is_set(entry) && archive_entry_size(entry) > budget - unpacked)
            return over_budget(name);
        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) {
            m_errorString = archive_text(writer.get());
            return false;
        }
        bool has_data = false;
        qint64 entry_end = 0;
        for (;;) {
            const void *block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            const int read = archive_read_data_block(reader.get(), &block, &size, &offset);
            if (read == ARCHIVE_EOF)
                break;
            if (read < ARCHIVE_WARN) {
                m_errorString = archive_text(reader.get());
                return false;
            }
            // Sizes come from what is produced: a header may say less.
            entry_end = qMax<qint64>(entry_end, qint64(offset) + qint64(size));
            if (entry_end > budget - unpacked) {
                archive_write_finish_entry(writer.get());
                // A cut file is no recording: it does not stay under the name.
                ::unlinkat(folder.fd, QFile::encodeName(name).constData(), 0);
                return over_budget(name);
            }
            if (archive_write_data_block(writer.get(), block, size, offset) < ARCHIVE_WARN) {
                m_errorString = archive_text(writer.get());
                archive_write_finish_entry(writer.get());
                return false;
            }
            if (regular && digests) {
                digests->add(block, size, offset, file.holding(block, size));
                has_data = true;
            }
        }
        unpacked += entry_end;
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) {
            m_errorString = archive_text(writer.get());
            return false;
        }
        if (!digests)
            continue;
        if (raw_link && !has_data) {
            const auto known = by_name.constFind(link);
            if (known != by_name.constEnd()) {
                tickets.append({full, known.value()});
                by_name.insert(name, known.value());
            }
        } else if (regular) {
            const int ticket = digests->finish(archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0);
            tickets.append({full, ticket});
            by_name.insert(name, ticket);
        }
    }
    if (archive_write_close(writer.get()) < ARCHIVE_WARN) {
        m_errorString = archive_text(writer.get());
        return false;
    }
    if (digests) {
        digests->close();
        for (const auto &file : tickets)
            hashed->append({file.first, digests->result(file.second)});
    }
    return true;
}
