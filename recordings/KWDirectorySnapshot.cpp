#include "recordings/KWDirectorySnapshot.h"

#include "app/Log.h"
#include "recordings/RecordingFileAccess.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QBuffer>
#include <QSet>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct FileEntry
{
    QString name;
    qint64 mtime = 0;
    qint64 size = 0;
};

struct Listing
{
    std::vector<FileEntry> files;   // only when the files' details were asked for
    int fileCount = 0;
    QStringList dirs;
    qint64 mtime = 0;
    bool typesKnown = true;    // every entry came with its type
    QSet<QString> links;       // every name that is a link, hidden ones too
};

struct DirCloser
{
    void operator()(DIR *d) const { ::closedir(d); }
};

// What a listing of the folder by name in QDir's terms keeps: no dot
// entries, no hidden names, no links, only what this user may read;
// regular files and folders, nothing else (pipes, devices, sockets).
bool readable(int dirfd, const char *name, const struct stat &st)
{
    static const uid_t euid = ::geteuid();
    if (euid == 0)
        return true;
    if (st.st_uid == euid) {
        if (st.st_mode & S_IRUSR)
            return true;
    } else if (st.st_mode & S_IROTH) {
        return true;
    }
    // Groups, access lists: the system's own answer.
    return ::faccessat(dirfd, name, R_OK, AT_EACCESS) == 0;
}

// The files the fingerprint leaves out, judged on the entry's own bytes: a
// day's thousands of plain names are never turned into text just to be
// counted. Names with other than ASCII take the text rule.
bool skipped_file(const KWDirectorySnapshot &s, const char *name)
{
    const size_t len = std::strlen(name);
    for (size_t i = 0; i < len; ++i)
        if (uchar(name[i]) >= 0x80)
            return s.isSkippedFile(QFile::decodeName(name));
    auto ends_with = [&](const char *suffix) {
        const size_t n = std::strlen(suffix);
        return len >= n && qstrnicmp(name + len - n, suffix, n) == 0;
    };
    if (ends_with(".json") || ends_with(".kwnfo"))
        return true;
    if (s.excludedExtensions.isEmpty())
        return false;
    const char *dot = std::strrchr(name, '.');
    return dot && s.excludedExtensions.contains(QString::fromLatin1(dot + 1).toLower());
}

// One pass over the folder: a read of its entries, and a status call only
// where the entry's type is not told or the files' times and sizes (and so
// what this user may read) are wanted. Names are sorted as QDir sorts them
// by name.
Listing list_folder(const KWDirectorySnapshot &s, const QString &folder, bool fileDetails)
{
    Listing l;
    const QByteArray path = QFile::encodeName(folder);
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return l;
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
    if (!dir) {
        ::close(fd);
        return l;
    }
    struct stat self;
    if (::fstat(fd, &self) == 0)
        l.mtime = qint64(self.st_mtim.tv_sec);
    const uid_t euid = ::geteuid();
    while (const struct dirent *e = ::readdir(dir.get())) {
        const char *name = e->d_name;
        if (e->d_type == DT_UNKNOWN)
            l.typesKnown = false;
        else if (e->d_type == DT_LNK && s.listedLinks)
            l.links.insert(QFile::decodeName(name));
        // Hidden names (and "." and "..") are left out, as QDir does.
        if (name[0] == '.')
            continue;
        unsigned char type = e->d_type;
        struct stat st;
        bool haveStat = false;
        // The entry's type comes with the read. A listing that only counts
        // (a folder whose stored digest is being checked) asks nothing
        // more: an entry this user may not read makes its counts differ
        // from the stored ones, and the folder is then listed again in full.
        if (type == DT_UNKNOWN || (fileDetails && (type == DT_REG || (type == DT_DIR && euid != 0)))) {
            if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            haveStat = true;
            type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
        }
        if (type != DT_REG && type != DT_DIR)
            continue;
        if (haveStat && !readable(fd, name, st))
            continue;
        if (type == DT_REG) {
            if (skipped_file(s, name))
                continue;
            ++l.fileCount;
            // Counting needs no names: only a listing that hashes keeps them.
            if (!fileDetails)
                continue;
            FileEntry f;
            f.name = QFile::decodeName(name);
            if (haveStat) {
                f.mtime = qint64(st.st_mtim.tv_sec);
                f.size = qint64(st.st_size);
            }
            l.files.push_back(std::move(f));
        } else {
            const QString text = QFile::decodeName(name);
            if (!s.isSkippedDir(text))
                l.dirs.append(text);
        }
    }
    std::sort(l.files.begin(), l.files.end(), [](const FileEntry &a, const FileEntry &b) { return a.name < b.name; });
    std::sort(l.dirs.begin(), l.dirs.end());
    if (s.listedLinks && l.typesKnown)
        s.listedLinks->insert(folder, l.links);
    return l;
}

// `path` relative to `root`, both clean and absolute.
QString relative_to(const QString &root, const QString &path)
{
    if (root == QLatin1String("/"))
        return path.mid(1);
    if (path.size() > root.size() && path.startsWith(root) && path.at(root.size()) == QLatin1Char('/'))
        return path.mid(root.size() + 1);
    return QDir(root).relativeFilePath(path);
}

QString child_path(const QString &folder, const QString &name)
{
    return folder == QLatin1String("/") ? folder + name : folder + QLatin1Char('/') + name;
}

// Reads the cache file's big-endian fields with every length checked
// against what is left, so a damaged or hostile file cannot make us
// allocate more than its own size.
class CacheReader
{
public:
    explicit CacheReader(const QByteArray &data) : m_data(data) {}
    bool u32(quint32 *v)
    {
        if (left() < 4)
            return fail();
        *v = qFromBigEndian<quint32>(m_data.constData() + m_pos);
        m_pos += 4;
        return true;
    }
    bool i64(qint64 *v)
    {
        if (left() < 8)
            return fail();
        *v = qFromBigEndian<qint64>(m_data.constData() + m_pos);
        m_pos += 8;
        return true;
    }
    bool string(QString *s)
    {
        quint32 len = 0;
        if (!u32(&len))
            return false;
        if (len == 0xFFFFFFFFu) {
            *s = QString();
            return true;
        }
        if ((len & 1u) || len > quint32(left()))
            return fail();
        QString out(int(len / 2), Qt::Uninitialized);
        const uchar *p = reinterpret_cast<const uchar *>(m_data.constData() + m_pos);
        for (quint32 i = 0; i < len / 2; ++i)
            out[int(i)] = QChar(char16_t((p[2 * i] << 8) | p[2 * i + 1]));
        m_pos += len;
        *s = out;
        return true;
    }
    bool bytes(QByteArray *b)
    {
        quint32 len = 0;
        if (!u32(&len))
            return false;
        if (len == 0xFFFFFFFFu) {
            *b = QByteArray();
            return true;
        }
        if (len > quint32(left()))
            return fail();
        *b = m_data.mid(m_pos, len);
        m_pos += len;
        return true;
    }

private:
    qsizetype left() const { return m_data.size() - m_pos; }
    bool fail() { return false; }
    const QByteArray &m_data;
    qsizetype m_pos = 0;
};

} // namespace

void KWDirectorySnapshot::hashAddText(QCryptographicHash &hash, const QString &text)
{
    hash.addData(text.toUtf8());
    const char zero = 0;
    hash.addData(QByteArrayView(&zero, 1));
}

void KWDirectorySnapshot::hashAddInt64(QCryptographicHash &hash, qint64 value)
{
    char buf[8];
    qToBigEndian<qint64>(value, buf);
    hash.addData(QByteArrayView(buf, 8));
}

bool KWDirectorySnapshot::isSkippedDir(const QString &name) const
{
    // Never destroyed: the indexing threads walk folders until the process
    // ends, and may be here when it does.
    static const auto *const fixed = new QStringList{QStringLiteral("."),     QStringLiteral(".."),
                                                     QStringLiteral(".git"),  QStringLiteral(".svn"),
                                                     QStringLiteral(".locks"), QStringLiteral(".kwindex")};
    return fixed->contains(name) || excludedDirNames.contains(name, Qt::CaseInsensitive);
}

bool KWDirectorySnapshot::isSkippedFile(const QString &name) const
{
    if (name.endsWith(QLatin1String(".json"), Qt::CaseInsensitive)
        || name.endsWith(QLatin1String(".kwnfo"), Qt::CaseInsensitive))
        return true;
    if (excludedExtensions.isEmpty())
        return false;
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 && excludedExtensions.contains(name.mid(dot + 1).toLower());
}

QString KWDirectorySnapshot::cacheFilePath(const QString &rootPath)
{
    // The folder is made when the cache is written, never through a link.
    const QString folder = QDir(rootPath).filePath(QLatin1String(kCacheFolder));
    return QDir(folder).filePath(QLatin1String(kCacheFileName));
}

void KWDirectorySnapshot::clearCache()
{
    cache.clear();
    dirty = false;
}

void KWDirectorySnapshot::setExcludedDirNames(const QStringList &names)
{
    excludedDirNames = names;
}

void KWDirectorySnapshot::setExcludedExtensions(const QStringList &extensions)
{
    excludedExtensions.clear();
    for (const QString &e : extensions)
        excludedExtensions.append(e.toLower());
}

QByteArray KWDirectorySnapshot::hashDirectory(const QString &rootPath, const QString &folder, bool useCache)
{
    if (cancelled())
        return QByteArray();
    const QString d = QDir::cleanPath(folder);
    // A folder whose stored digest still holds needs its entries counted,
    // not their times and sizes.
    auto it = useCache ? cache.constFind(d) : cache.constEnd();
    Listing l = list_folder(*this, d, it == cache.constEnd());
    int fileCount = l.fileCount, dirCount = int(l.dirs.size());
    int total = fileCount + dirCount;
    if (progressCallback)
        progressCallback(d, 0, total);

    if (it != cache.constEnd()) {
        if (it->mtimeSecs == l.mtime && it->fileCount == fileCount && it->dirCount == dirCount) {
            // A file added deeper down leaves this folder's own time and
            // counts alone: its digest holds only while every subfolder's
            // does, and a subfolder whose digest changed drops the ones above.
            const QByteArray cached = it->digest;
            for (const QString &sub : std::as_const(l.dirs)) {
                hashDirectory(rootPath, child_path(d, sub), true);
                if (cancelled())
                    return QByteArray();
            }
            if (cache.contains(d)) {
                if (progressCallback)
                    progressCallback(d, total, total);
                return cached;
            }
        }
        // Hashed after all: the files' times and sizes are needed.
        l = list_folder(*this, d, true);
        fileCount = l.fileCount;
        dirCount = int(l.dirs.size());
        total = fileCount + dirCount;
    }

    const QString rootClean = QDir::cleanPath(rootPath);
    const QString prefix = d == rootClean ? QString() : relative_to(rootClean, d) + QLatin1Char('/');
    QCryptographicHash hash(QCryptographicHash::Sha256);
    int done = 0;
    for (const FileEntry &f : l.files) {
        hashAddText(hash, prefix + f.name);
        hashAddInt64(hash, f.mtime);
        hashAddInt64(hash, f.size);
        ++done;
        if (progressCallback)
            progressCallback(d, done, total);
        if (cancelled())
            return QByteArray();
    }
    for (const QString &sub : std::as_const(l.dirs)) {
        const QString abs = child_path(d, sub);
        if (cancelled())
            return QByteArray();
        const QByteArray digest = hashDirectory(rootPath, abs, useCache);
        if (cancelled())
            return QByteArray();
        hashAddText(hash, prefix + sub);
        hash.addData(digest);
        const char zero = 0;
        hash.addData(QByteArrayView(&zero, 1));
        ++done;
        if (progressCallback)
            progressCallback(d, done, total);
    }
    const QByteArray digest = hash.result();
    const auto previous = cache.constFind(d);
    const bool changed = previous == cache.constEnd() || previous->digest != digest;
    cache.insert(d, CacheEntry{digest, l.mtime, fileCount, dirCount});
    if (changed)
        dropEnclosingDigests(rootClean, d);
    dirty = true;
    return digest;
}

void KWDirectorySnapshot::dropEnclosingDigests(const QString &rootPath, const QString &folder)
{
    QString at = folder;
    while (at != rootPath && at.startsWith(rootPath + QLatin1Char('/'))) {
        at = QFileInfo(at).path();
        cache.remove(at);
    }
}

void KWDirectorySnapshot::collectChanged(const QString &folder, QStringList &list)
{
    if (cancelled())
        return;
    const QString d = QDir::cleanPath(folder);
    const Listing l = list_folder(*this, d, false);
    const int fileCount = l.fileCount, dirCount = int(l.dirs.size());
    auto it = cache.constFind(d);
    const bool changed = it == cache.constEnd() || it->mtimeSecs != l.mtime || it->fileCount != fileCount
                         || it->dirCount != dirCount;
    if (progressCallback)
        progressCallback(d, fileCount + dirCount, fileCount + dirCount);
    if (changed)
        list.append(d);
}

bool KWDirectorySnapshot::openRoot(const QString &rootPath)
{
    const QString p = QDir::cleanPath(rootPath);
    if (p == root && !cacheFile.isEmpty())
        return true;
    cache.clear();
    dirty = false;
    root = p;
    cacheFile = cacheFilePath(p);
    return loadCache();
}

bool KWDirectorySnapshot::loadCache()
{
    const QFileInfo info(cacheFile);
    if (!info.exists() && !info.isSymLink())
        return true;
    // A cache reached through a linked folder is not ours to read.
    const QFileInfo folder(info.absolutePath());
    if (folder.isSymLink() || info.isSymLink()) {
        log(QStringLiteral("[WARN] KWDirectorySnapshot :: loadCache :: link in place of the cache, ignored: ") + cacheFile);
        return false;
    }
    QByteArray data;
    if (!RecordingFileAccess::readBounded(cacheFile, RecordingFileAccess::kMaxCacheBytes, &data, "KWDirectorySnapshot"))
        return false;

    CacheReader r(data);
    quint32 magic = 0, version = 0, count = 0;
    if (!r.u32(&magic) || !r.u32(&version) || !r.u32(&count) || magic != kMagic || qint32(version) != kVersion) {
        log("[WARN] KWDirectorySnapshot :: loadCache :: invalid header/version");
        cache.clear();
        return false;
    }
    // The count is only a loop bound: every record is read with its lengths
    // checked, so a huge count in a short file ends as "truncated".
    QHash<QString, CacheEntry> loaded;
    for (quint32 i = 0; i < count; ++i) {
        QString path;
        CacheEntry e;
        quint32 files = 0, dirs = 0;
        if (!r.string(&path) || !r.bytes(&e.digest) || !r.i64(&e.mtimeSecs) || !r.u32(&files) || !r.u32(&dirs)) {
            log("[WARN] KWDirectorySnapshot :: loadCache :: truncated/corrupt");
            cache.clear();
            return false;
        }
        e.fileCount = qint32(files);
        e.dirCount = qint32(dirs);
        loaded.insert(QDir::cleanPath(path), e);
    }
    for (auto it = loaded.cbegin(); it != loaded.cend(); ++it)
        cache.insert(it.key(), it.value());
    return true;
}

bool KWDirectorySnapshot::saveCache()
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QDataStream out(&buffer);
    out.setVersion(QDataStream::Qt_5_15);
    out << quint32(kMagic) << qint32(kVersion) << qint32(cache.size());
    for (auto it = cache.cbegin(); it != cache.cend(); ++it) {
        out << it.key() << it->digest << it->mtimeSecs << it->fileCount << it->dirCount;
        if (out.status() != QDataStream::Ok) {
            log("[WARN] KWDirectorySnapshot :: saveCache :: write error");
            return false;
        }
    }
    // Written inside the hashed root: neither ".kwindex" nor the file may be
    // a link leading elsewhere.
    const QFileInfo file(cacheFile);
    const QFileInfo folder(file.absolutePath());
    const QString relative = folder.fileName() + QLatin1Char('/') + file.fileName();
    const QString rootPath = folder.absolutePath();
    if (!RecordingFileAccess::writeInside(rootPath, relative, bytes, "KWDirectorySnapshot")) {
        log(QStringLiteral("[WARN] KWDirectorySnapshot :: saveCache :: commit failed: ") + cacheFile);
        return false;
    }
    return true;
}

QString KWDirectorySnapshot::prepareRoot(const QString &rootArg, bool persistCache, const char *caller)
{
    const QString r = QDir::cleanPath(QFileInfo(rootArg).absoluteFilePath());
    if (persistCache) {
        if (!openRoot(r))
            log(QStringLiteral("[WARN] KWDirectorySnapshot :: %1 :: cache load failed (will rebuild)")
                    .arg(QLatin1String(caller)));
    } else if (r != root) {
        cache.clear();
        dirty = false;
        root = r;
        cacheFile.clear();
    }
    return r;
}

QString KWDirectorySnapshot::twoPhase(const QString &rootArg, QStringList *changedDirs, bool persistCache)
{
    if (!QFileInfo(rootArg).isDir()) {
        log(QStringLiteral("[WARNING] KWDirectorySnapshot :: twoPhase :: Directory does not exist: ") + rootArg);
        return QString();
    }
    const QString r = prepareRoot(rootArg, persistCache, "twoPhase");
    if (cancelled())
        return QString();

    QStringList changed;
    collectChanged(r, changed);
    if (cancelled())
        return QString();
    QByteArray digest;
    for (const QString &d : std::as_const(changed)) {
        if (cancelled())
            return QString();
        const QByteArray fresh = hashDirectory(r, d, false);
        if (cancelled())
            return QString();
        // The root itself just walked in full: its digest is the answer,
        // and a second walk to check the stored digests would find them as
        // they were just made.
        if (d == r)
            digest = fresh;
    }
    if (changedDirs)
        *changedDirs = changed;
    if (cancelled())
        return QString();

    if (digest.isEmpty())
        digest = hashDirectory(r, r, true);
    return finishDigest(digest, persistCache, "twoPhase");
}

// The digest of a finished walk; the cache is written once the walk is
// known complete, so a cancelled walk never leaves half-updated entries.
QString KWDirectorySnapshot::finishDigest(const QByteArray &digest, bool persistCache, const char *function)
{
    if (cancelled())
        return QString();
    if (persistCache && dirty) {
        if (saveCache())
            dirty = false;
        else
            log(QStringLiteral("[WARN] KWDirectorySnapshot :: %1 :: cache save failed").arg(QLatin1String(function)));
    }
    return QString::fromLatin1(digest.toHex());
}

QString KWDirectorySnapshot::snapshot(const QString &rootArg, bool useCache, bool persistCache)
{
    if (!QFileInfo(rootArg).isDir()) {
        log(QStringLiteral("[WARNING] KWDirectorySnapshot :: snapshot :: Directory does not exist: ") + rootArg);
        return QString();
    }
    const QString r = prepareRoot(rootArg, persistCache, "snapshot");
    if (cancelled())
        return QString();
    const QByteArray digest = hashDirectory(r, r, useCache);
    return finishDigest(digest, persistCache, "snapshot");
}
