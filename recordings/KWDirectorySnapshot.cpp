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
#include <QtEndian>

namespace {

struct Listing
{
    QFileInfoList files;
    QFileInfoList dirs;
    qint64 mtime = 0;
};

Listing list_folder(const KWDirectorySnapshot &s, const QString &folder)
{
    Listing l;
    QDir dir(folder);
    const QDir::Filters common = QDir::NoSymLinks | QDir::Readable | QDir::NoDotAndDotDot;
    for (const QFileInfo &fi : dir.entryInfoList(QDir::Files | common, QDir::Name))
        if (!s.isSkippedFile(fi.fileName()))
            l.files.append(fi);
    for (const QFileInfo &fi : dir.entryInfoList(QDir::Dirs | common, QDir::Name))
        if (!s.isSkippedDir(fi.fileName()))
            l.dirs.append(fi);
    l.mtime = QFileInfo(folder).lastModified().toSecsSinceEpoch();
    return l;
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
    static const QStringList fixed = {QStringLiteral("."), QStringLiteral(".."), QStringLiteral(".git"),
                                      QStringLiteral(".svn"), QStringLiteral(".locks"), QStringLiteral(".kwindex")};
    return fixed.contains(name) || excludedDirNames.contains(name, Qt::CaseInsensitive);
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
    const Listing l = list_folder(*this, d);
    const int fileCount = int(l.files.size()), dirCount = int(l.dirs.size());
    const int total = fileCount + dirCount;
    if (progressCallback)
        progressCallback(d, 0, total);

    if (useCache) {
        auto it = cache.constFind(d);
        if (it != cache.constEnd() && it->mtimeSecs == l.mtime && it->fileCount == fileCount
            && it->dirCount == dirCount) {
            // A file added deeper down leaves this folder's own time and
            // counts alone: its digest holds only while every subfolder's
            // does, and a subfolder whose digest changed drops the ones above.
            const QByteArray cached = it->digest;
            for (const QFileInfo &fi : l.dirs) {
                hashDirectory(rootPath, fi.absoluteFilePath(), true);
                if (cancelled())
                    return QByteArray();
            }
            if (cache.contains(d)) {
                if (progressCallback)
                    progressCallback(d, total, total);
                return cached;
            }
        }
    }

    const QDir rootDir(rootPath);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    int done = 0;
    for (const QFileInfo &fi : l.files) {
        hashAddText(hash, rootDir.relativeFilePath(fi.absoluteFilePath()));
        hashAddInt64(hash, fi.lastModified().toSecsSinceEpoch());
        hashAddInt64(hash, fi.size());
        ++done;
        if (progressCallback)
            progressCallback(d, done, total);
        if (cancelled())
            return QByteArray();
    }
    for (const QFileInfo &fi : l.dirs) {
        const QString abs = fi.absoluteFilePath();
        if (cancelled())
            return QByteArray();
        const QByteArray sub = hashDirectory(rootPath, abs, useCache);
        if (cancelled())
            return QByteArray();
        hashAddText(hash, rootDir.relativeFilePath(abs));
        hash.addData(sub);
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
        dropEnclosingDigests(QDir::cleanPath(rootPath), d);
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
    const Listing l = list_folder(*this, d);
    const int fileCount = int(l.files.size()), dirCount = int(l.dirs.size());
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
    for (const QString &d : std::as_const(changed)) {
        if (cancelled())
            return QString();
        hashDirectory(r, d, false);
        if (cancelled())
            return QString();
    }
    if (changedDirs)
        *changedDirs = changed;
    if (cancelled())
        return QString();

    const QByteArray digest = hashDirectory(r, r, true);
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
