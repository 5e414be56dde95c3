#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

class QCryptographicHash;

// SHA-256 fingerprint of a folder tree over the relative paths, modification
// times and sizes of its files (contents are never read). Per-folder digests
// are kept in a cache file inside the hashed root, so an unchanged tree costs
// a listing of its root only. One object serves one run on one thread.
class KWDirectorySnapshot
{
public:
    struct CacheEntry
    {
        QByteArray digest;
        qint64 mtimeSecs = 0;
        qint32 fileCount = 0;
        qint32 dirCount = 0;
    };

    static constexpr quint32 kMagic = 0x4B574944; // "KWID"
    static constexpr qint32 kVersion = 1;
    static constexpr const char *kCacheFolder = ".kwindex";
    static constexpr const char *kCacheFileName = "kwindex_cache.v1.bin";

    QString twoPhase(const QString &root, QStringList *changedDirs, bool persistCache);
    QString snapshot(const QString &root, bool useCache, bool persistCache);

    bool openRoot(const QString &root);
    bool loadCache();
    bool saveCache();
    QByteArray hashDirectory(const QString &root, const QString &folder, bool useCache);
    void collectChanged(const QString &folder, QStringList &list);

    bool isSkippedDir(const QString &name) const;
    bool isSkippedFile(const QString &name) const;
    static QString cacheFilePath(const QString &root);

    void clearCache();
    void setExcludedDirNames(const QStringList &names);
    void setExcludedExtensions(const QStringList &extensions);

    static void hashAddText(QCryptographicHash &hash, const QString &text);
    static void hashAddInt64(QCryptographicHash &hash, qint64 value);

    // Public as in the original design: callers assign them directly.
    QHash<QString, CacheEntry> cache;
    QString root;
    QString cacheFile;
    bool dirty = false;
    QStringList excludedDirNames;
    QStringList excludedExtensions;
    const std::atomic<bool> *cancelFlag = nullptr;
    // When set, each folder the run read whole (its entries' types all
    // told), by its clean path, with its names that are links: a reader of
    // the same folders right after need not read them again.
    using FolderLinks = QHash<QString, QSet<QString>>;
    FolderLinks *listedLinks = nullptr;
    std::function<void(const QString &, int, int)> progressCallback;

private:
    bool cancelled() const { return cancelFlag && cancelFlag->load(); }
    QString prepareRoot(const QString &rootArg, bool persistCache, const char *caller);
    QString finishDigest(const QByteArray &digest, bool persistCache, const char *function);
    // The stored digests of the folders holding `folder`, up to the root:
    // they no longer describe what is below them.
    void dropEnclosingDigests(const QString &rootPath, const QString &folder);
};
