#include "downloads/ArchiveExtractor.h"

#include "app/Digest.h"
#include "app/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <archive.h>
#include <archive_entry.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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

// The folder itself or a path below it.
bool inside(const QString &path, const QString &folder)
{
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

// Where `path` really lands: its deepest existing ancestor with every
// symbolic link resolved, followed by the levels still to be made.
QString real_location(const QString &path)
{
    QString existing = path;
    QString rest;
    while (!existing.isEmpty() && !QFileInfo::exists(existing) && !QFileInfo(existing).isSymLink()) {
        const int slash = existing.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0)
            return QString();
        rest = existing.mid(slash) + rest;
        existing = existing.left(slash);
    }
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    return canonical.isEmpty() ? QString() : canonical + rest;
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

// Hashes the written files on a thread of its own while the extraction goes
// on: the digest costs about what reading and writing cost together, so the
// two overlap instead of adding up. Each block is copied into a buffer of a
// small pool (libarchive reuses its own at the next read), at most
// kAheadBytes ahead of the hashing. Files are hashed in the order given.
class BackgroundDigests
{
public:
    BackgroundDigests() : m_thread([this] { run(); }) {}
    ~BackgroundDigests() { close(); }
    BackgroundDigests(const BackgroundDigests &) = delete;
    BackgroundDigests &operator=(const BackgroundDigests &) = delete;

    // A data block of the current file, at `offset` in it.
    void add(const void *data, size_t size, qint64 offset)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_room.wait(lock, [this] { return m_ahead < kAheadBytes; });
        Job job;
        if (!m_free.empty()) {
            job.data = std::move(m_free.back());
            m_free.pop_back();
        }
        const char *bytes = static_cast<const char *>(data);
        job.data.assign(bytes, bytes + size);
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
        std::vector<char> data;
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
            digest.add(job.data.data(), qint64(job.data.size()), job.offset);
            std::lock_guard<std::mutex> lock(m_lock);
            m_ahead -= job.data.size();
            if (m_free.size() < 8)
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
    // The destination with its links resolved: every check compares real paths.
    QDir().mkpath(m_destinationPath);
    const QString destination = QFileInfo(m_destinationPath).canonicalFilePath();
    if (destination.isEmpty()) {
        m_errorString = QStringLiteral("Dossier de destination introuvable : ") + m_destinationPath;
        return false;
    }

    std::unique_ptr<archive, ReadDeleter> reader(archive_read_new());
    std::unique_ptr<archive, WriteDeleter> writer(archive_write_disk_new());
    if (!reader || !writer) {
        m_errorString = QStringLiteral("libarchive indisponible");
        return false;
    }
    archive_read_support_format_all(reader.get());
    archive_read_support_filter_all(reader.get());
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);

    // Large reads: each data block then comes whole to the one write of it.
    if (archive_read_open_filename(reader.get(), m_archivePath.toUtf8().constData(), kReadBlock) != ARCHIVE_OK) {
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
        const QString full = destination + QLatin1Char('/') + name;
        const QString parent = QFileInfo(QDir::cleanPath(full)).absolutePath();
        const QString real_parent = real_location(parent);
        if (real_parent.isEmpty() || !inside(real_parent, destination)) {
            m_errorString = QStringLiteral("Entrée refusée (lien hors du dossier) : ") + name;
            return false;
        }
        archive_entry_set_pathname_utf8(entry, full.toUtf8().constData());
        if (raw_link) {
            const QString target = destination + QLatin1Char('/') + link;
            const QString real_target = real_location(QFileInfo(QDir::cleanPath(target)).absolutePath());
            if (real_target.isEmpty() || !inside(real_target, destination)) {
                m_errorString = QStringLiteral("Entrée refusée (lien hors du dossier) : ") + name + " -> " + link;
                return false;
            }
            archive_entry_set_hardlink_utf8(entry, target.toUtf8().constData());
        }

        // A symbolic link may point only inside the destination: one leaving
        // it would turn a file already written and reported under that name
        // (an archive can list a name twice) into a door to elsewhere.
        if (archive_entry_filetype(entry) == AE_IFLNK) {
            const char *raw_target = archive_entry_symlink_utf8(entry);
            if (!raw_target)
                raw_target = archive_entry_symlink(entry);
            const QString target = raw_target ? QString::fromUtf8(raw_target) : QString();
            const QString resolved = QDir::cleanPath(parent + QLatin1Char('/') + target);
            const QString real_target = real_location(QFileInfo(resolved).absolutePath());
            if (target.isEmpty() || QDir::isAbsolutePath(target) || !inside(resolved, destination)
                || real_target.isEmpty() || !inside(real_target, destination)) {
                m_errorString = QStringLiteral("Entrée refusée (lien hors du dossier) : ") + name + " -> " + target;
                return false;
            }
        }

        // The server's archives hold whole files. A sparse entry can declare
        // terabytes of holes in a few bytes, written out and hashed as zeros.
        if (archive_entry_sparse_count(entry) > 0) {
            m_errorString = QStringLiteral("Entrée refusée (fichier creux) : ") + name;
            return false;
        }
        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) {
            m_errorString = archive_text(writer.get());
            return false;
        }
        const bool regular = archive_entry_filetype(entry) == AE_IFREG;
        bool has_data = false;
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
            if (archive_write_data_block(writer.get(), block, size, offset) < ARCHIVE_WARN) {
                m_errorString = archive_text(writer.get());
                archive_write_finish_entry(writer.get());
                return false;
            }
            if (regular && digests) {
                digests->add(block, size, offset);
                has_data = true;
            }
        }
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
