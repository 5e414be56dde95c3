#include "recordings/KWIndexManager.h"

#include "app/Log.h"
#include "recordings/KWDirectorySnapshot.h"
#include "recordings/KWFile.h"
#include "recordings/RecordingFileAccess.h"
#include "recordings/RecordingName.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QtEndian>

#include <algorithm>
#include <map>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct DayLockEntry
{
    QMutex mutex;
    int users = 0;
};

// Neither is ever destroyed: an indexing thread may still hold a day's lock
// when the process ends, and would unlock a mutex destroyed under it.
QMutex &day_lock_registry_mutex()
{
    static QMutex *const m = new QMutex;
    return *m;
}

std::map<QString, std::unique_ptr<DayLockEntry>> &day_lock_registry()
{
    static auto *const entries = new std::map<QString, std::unique_ptr<DayLockEntry>>;
    return *entries;
}

} // namespace

namespace {

// The folder itself, whatever road leads to it (a link to the media, a
// trailing "/"); a folder not there (yet) by its clean absolute path.
QString day_lock_key(const QString &day_folder)
{
    const QFileInfo f(day_folder);
    const QString real = f.canonicalFilePath();
    return real.isEmpty() ? QDir::cleanPath(f.absoluteFilePath()) : real;
}

// Day indexes built but not saved, by day folder: the document and the
// digest of the folder it was built from. Bounded in bytes; the oldest go.
struct UnsavedIndex
{
    QByteArray document;
    QString digest;
    quint64 age = 0;
};

struct UnsavedIndexes
{
    QMutex mutex;
    std::map<QString, UnsavedIndex> days;
    qint64 bytes = 0;
    quint64 clock = 0;
    qint64 budget = KWIndexManager::unsaved_budget;
    // Days whose unsaved index is not held (too large, or let go for newer
    // ones): read from the folder as it stands. Only their names, bounded.
    QSet<QString> dropped;
    qint64 dropped_bytes = 0;
};

void forget_dropped(UnsavedIndexes &store, const QString &key)
{
    if (store.dropped.remove(key))
        store.dropped_bytes -= qint64(key.size()) * 2 + 32;
}

void remember_dropped(UnsavedIndexes &store, const QString &key)
{
    if (store.dropped.contains(key))
        return;
    // A name per day the session met; past a megabyte (thousands of days)
    // the oldest knowledge goes and those days are rebuilt once more.
    if (store.dropped_bytes > 1024 * 1024) {
        store.dropped.clear();
        store.dropped_bytes = 0;
    }
    store.dropped.insert(key);
    store.dropped_bytes += qint64(key.size()) * 2 + 32;
}

// Never destroyed, as the day locks: an indexing thread still running when
// the process ends may be keeping its day's index here.
UnsavedIndexes &unsaved_indexes()
{
    static auto *const store = new UnsavedIndexes;
    return *store;
}

} // namespace

KWDayLock::KWDayLock(const QString &day_folder)
    : key(day_lock_key(day_folder))
{
    {
        QMutexLocker guard(&day_lock_registry_mutex());
        std::unique_ptr<DayLockEntry> &entry = day_lock_registry()[key];
        if (!entry)
            entry = std::make_unique<DayLockEntry>();
        ++entry->users;
        mutex = &entry->mutex;
    }
    mutex->lock();
}

KWDayLock::~KWDayLock()
{
    mutex->unlock();
    QMutexLocker guard(&day_lock_registry_mutex());
    auto &entries = day_lock_registry();
    const auto it = entries.find(key);
    if (it != entries.end() && --it->second->users == 0)
        entries.erase(it);
}

int KWDayLock::folders_in_use()
{
    QMutexLocker guard(&day_lock_registry_mutex());
    return int(day_lock_registry().size());
}

namespace {

// Never destroyed, as the day locks: the indexing threads that use them may
// still run when the process ends.
const QRegularExpression &day_name_rx()
{
    static const auto *const rx = new QRegularExpression(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    return *rx;
}

const QRegularExpression &date_in_path_rx()
{
    static const auto *const rx = new QRegularExpression(QStringLiteral("(\\d{4}-\\d{2}-\\d{2})"));
    return *rx;
}

const QRegularExpression &tree_rx()
{
    static const auto *const rx = new QRegularExpression(
        QStringLiteral("ostrel_[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}"), QRegularExpression::CaseInsensitiveOption);
    return *rx;
}

const QRegularExpression &tree_day_rx()
{
    static const auto *const rx = new QRegularExpression(
        QStringLiteral("ostrel_[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}/\\d{4}-\\d{2}-\\d{2}"),
        QRegularExpression::CaseInsensitiveOption);
    return *rx;
}

QString normalised(const QString &path)
{
    QString p = QDir::cleanPath(path);
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return p;
}

bool is_absolute_text(const QString &e, const QString &n)
{
    if (e.startsWith(QLatin1Char('/')) || n.startsWith(QLatin1String("//")))
        return true;
    return n.size() >= 3 && n.at(0).isLetter() && n.at(1) == QLatin1Char(':') && n.at(2) == QLatin1Char('/');
}

QJsonArray to_array(const QFileInfoList &list)
{
    QJsonArray a;
    for (const QFileInfo &fi : list)
        a.append(fi.absoluteFilePath());
    return a;
}

// The day's index file read whole, within the cap; an empty result for a
// missing, special or oversized file.
QByteArray read_index(const QString &path)
{
    QByteArray data;
    if (path.isEmpty() || !QFileInfo::exists(path))
        return data;
    RecordingFileAccess::readBounded(path, RecordingFileAccess::kMaxIndexBytes, &data, "KWIndex Manager");
    return data;
}

// An existing entry (or, when it is missing, its folder) must really lie in
// the recording root, links resolved.
bool real_place_inside(const QString &entry, const QString &root)
{
    const QFileInfo fi(entry);
    if (fi.exists() || fi.isSymLink())
        return RecordingFileAccess::realPathInside(entry, root);
    const QFileInfo folder(fi.absolutePath());
    if (folder.exists() || folder.isSymLink())
        return RecordingFileAccess::realPathInside(folder.absoluteFilePath(), root);
    return true;
}

// Where the entries of an index really lie, for many entries of a few
// folders: each folder's real path is resolved once and its names read once;
// only the names that are links are resolved one by one. The answer is the
// one real_place_inside gives.
class RealPlaces
{
public:
    // `listed`: folders read just before, with their link names, that are
    // not read again.
    explicit RealPlaces(const QString &root, const KWDirectorySnapshot::FolderLinks *listed = nullptr)
        : m_root(root), m_realRoot(QFileInfo(root).canonicalFilePath()), m_listed(listed)
    {
    }

    // `clean_already`: the caller knows the entry is a clean path.
    bool inside(const QString &entry, bool clean_already = false)
    {
        // A path with "." or ".." parts is resolved on disk as it stands.
        const QString clean = clean_already ? entry : QDir::cleanPath(entry);
        const qsizetype cut = clean.lastIndexOf(QLatin1Char('/'));
        if (cut < 0 || m_realRoot.isEmpty() || clean != entry)
            return real_place_inside(entry, m_root);
        const QStringView name = QStringView(clean).mid(cut + 1);
        if (name.isEmpty() || name == QLatin1String("..") || name == QLatin1String("."))
            return real_place_inside(entry, m_root);
        const Folder &folder = folder_of(cut == 0 ? QStringView(u"/") : QStringView(clean).left(cut));
        if (!folder.listed)
            return real_place_inside(entry, m_root);
        if (!folder.links.isEmpty() && folder.links.contains(name.toString()))
            return RecordingFileAccess::realPathInside(entry, m_root);
        // A name that is no link, or a missing one: its folder's place decides.
        return folder.inside;
    }

private:
    struct Folder
    {
        bool listed = false;
        bool inside = false;
        // The names that are links (or whose kind could not be read): only
        // they are resolved one by one.
        QSet<QString> links;
    };

    // An index lists a folder's entries one after another: the folder of
    // the last entry is asked first.
    const Folder &folder_of(QStringView folder)
    {
        if (m_last && folder == m_lastPath)
            return *m_last;
        const QString path = folder.toString();
        auto it = m_folders.find(path);
        if (it == m_folders.end())
            it = m_folders.emplace(path, read_folder(path)).first;
        m_lastPath = it->first;
        m_last = &it->second;
        return *m_last;
    }

    Folder read_folder(const QString &path) const
    {
        Folder f;
        const QString real = QFileInfo(path).canonicalFilePath();
        f.inside = !real.isEmpty()
                   && (real == m_realRoot
                       || real.startsWith(m_realRoot == QLatin1String("/") ? m_realRoot : m_realRoot + QLatin1Char('/')));
        if (!real.isEmpty() && m_listed) {
            const auto known = m_listed->constFind(path);
            if (known != m_listed->constEnd()) {
                f.listed = true;
                f.links = known.value();
                return f;
            }
        }
        if (!real.isEmpty()) {
            if (DIR *dir = ::opendir(QFile::encodeName(path).constData())) {
                const int fd = ::dirfd(dir);
                f.listed = true;
                while (const struct dirent *e = ::readdir(dir)) {
                    bool link = e->d_type == DT_LNK;
                    if (e->d_type == DT_UNKNOWN) {
                        struct stat st;
                        link = ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode);
                    }
                    if (link)
                        f.links.insert(QFile::decodeName(e->d_name));
                }
                ::closedir(dir);
            }
        }
        return f;
    }

    const QString m_root;
    const QString m_realRoot;
    const KWDirectorySnapshot::FolderLinks *const m_listed;
    std::map<QString, Folder> m_folders;   // nodes stay put: m_last points into it
    QString m_lastPath;
    const Folder *m_last = nullptr;
};

} // namespace

namespace {

// lies_under for paths that are clean already.
bool under_clean(const QString &p, const QString &r)
{
    if (r == QLatin1String("/"))
        return p.startsWith(QLatin1Char('/'));
    return p == r || (p.size() > r.size() && p.startsWith(r) && p.at(r.size()) == QLatin1Char('/'));
}

} // namespace

bool KWIndexManager::lies_under(const QString &path, const QString &root)
{
    return under_clean(QDir::cleanPath(path), QDir::cleanPath(root));
}

bool KWIndexManager::get_root_and_date_from_path(const QFileInfo &entry, QString &root, QString &day)
{
    const QString f = entry.isDir() ? entry.absoluteFilePath() : entry.absolutePath();
    const QFileInfo fi(QDir::cleanPath(f));
    if (!day_name_rx().match(fi.fileName()).hasMatch())
        return false;
    const QFileInfo parent(fi.absolutePath());
    if (!parent.exists())
        return false;
    root = QDir::cleanPath(parent.absoluteFilePath());
    day = fi.fileName();
    return true;
}

QString KWIndexManager::get_kwvideo_indexfile_path(const QFileInfo &entry)
{
    QString root, day;
    if (!get_root_and_date_from_path(entry, root, day))
        return {};
    return root + QStringLiteral("/.kwindex/") + day + QStringLiteral("/kwvideoindex.json");
}

namespace {

// The day index parsed, or why not in *why; an empty object then.
QJsonObject parse_index(const QByteArray &text, QString *why)
{
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) {
        *why = err.error != QJsonParseError::NoError ? err.errorString() : QStringLiteral("not an object");
        return QJsonObject();
    }
    return doc.object();
}

} // namespace

bool KWIndexManager::create_kwindexfile(const QString &day_path, const QFileInfoList &videos,
                                        const QFileInfoList &alarms, const QFileInfoList &tags,
                                        const QFileInfoList &audios, const QFileInfoList &previews)
{
    QJsonArray dates;
    const QFileInfo dayInfo(day_path);
    if (dayInfo.isDir()) {
        const QFileInfoList subs = QDir(day_path).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot,
                                                                 QDir::Name | QDir::IgnoreCase);
        for (const QFileInfo &s : subs)
            if (QDate::fromString(s.fileName(), QStringLiteral("yyyy-MM-dd")).isValid())
                dates.append(s.absoluteFilePath());
    } else {
        log(QStringLiteral("[WARN] KWIndex Manager :: create kwindexfile :: get available days :: ") + day_path
            + QStringLiteral("is not a directory"));
    }

    // A day with a repeated hour recorded twice lists the hour's second run
    // after its first, not between its minutes as the names sort.
    const auto in_recording_order = [](QFileInfoList files) {
        const bool second_run = std::any_of(files.cbegin(), files.cend(), [](const QFileInfo &f) {
            return RecordingName::parse(f.fileName()).pass > 1;
        });
        if (second_run)
            RecordingName::sort_files(files);
        return files;
    };
    QJsonObject o;
    o.insert(QStringLiteral("kwvideo_files"), to_array(in_recording_order(videos)));
    o.insert(QStringLiteral("kwalarm_files"), to_array(alarms));
    o.insert(QStringLiteral("kwtag_files"), to_array(tags));
    o.insert(QStringLiteral("kwaudio_files"), to_array(in_recording_order(audios)));
    o.insert(QStringLiteral("kwpreview_files"), to_array(previews));

    QStringList deep;
    KWDirectorySnapshot snap;
    const QString digest = snap.twoPhase(day_path, &deep, true);
    if (!deep.isEmpty())
        log(QStringLiteral("[INFO] Snapshot: deep verified subtrees = ") + deep.join(QStringLiteral(", ")));

    QString rootText = QDir(day_path).absolutePath();
    if (day_path.endsWith(QLatin1Char('/')))
        rootText += QLatin1Char('/');
    o.insert(QStringLiteral("root_directory"), rootText);
    o.insert(QStringLiteral("date_directory"), dates);
    o.insert(QStringLiteral("last_modified"), digest);
    log(QStringLiteral("[INFO] KWIndex Manager :: create kwindexfile :: last modified value ") + digest);

    QString written;
    const QByteArray document = QJsonDocument(o).toJson(QJsonDocument::Compact);
    const QString key = day_lock_key(day_path);
    UnsavedIndexes &store = unsaved_indexes();
    if (writeDayIndexJson(dayInfo, document, &written)) {
        log(QStringLiteral("[INFO] KWIndex Manager :: create kwindexfile :: index written at ") + written);
        QMutexLocker guard(&store.mutex);
        const auto it = store.days.find(key);
        if (it != store.days.end()) {
            store.bytes -= it->second.document.size();
            store.days.erase(it);
        }
        forget_dropped(store, key);
        return true;
    }
    log("[ERROR] KWIndex Manager :: create kwindexfile :: writeDayIndexJson failed");
    // The day is still listed, from this index, for as long as the session
    // lasts or until the index can be saved.
    QMutexLocker guard(&store.mutex);
    const auto old = store.days.find(key);
    if (old != store.days.end()) {
        store.bytes -= old->second.document.size();
        store.days.erase(old);
    }
    if (document.size() > store.budget) {
        log(QStringLiteral("[WARN] KWIndex Manager :: create kwindexfile :: index too large to keep in memory, the day is read from its folder: ") + day_path);
        remember_dropped(store, key);
        return false;
    }
    while (!store.days.empty() && store.bytes + document.size() > store.budget) {
        auto oldest = store.days.begin();
        for (auto it = store.days.begin(); it != store.days.end(); ++it)
            if (it->second.age < oldest->second.age)
                oldest = it;
        store.bytes -= oldest->second.document.size();
        // Let go, not forgotten: that day is read from its folder from now on.
        remember_dropped(store, oldest->first);
        store.days.erase(oldest);
    }
    forget_dropped(store, key);
    store.days[key] = UnsavedIndex{document, digest, ++store.clock};
    store.bytes += document.size();
    return false;
}

bool KWIndexManager::unsaved_values(const QString &day_path, const QString &digest, bool *current,
                                    QFileInfoList *videos, QFileInfoList *alarms, QFileInfoList *tags,
                                    QFileInfoList *audios, QFileInfoList *previews,
                                    const KWDirectorySnapshot::FolderLinks *listed)
{
    if (!videos || !alarms || !tags || !audios || !previews)
        return false;
    QByteArray document;
    QString built_from;
    bool from_folder = false;
    {
        UnsavedIndexes &store = unsaved_indexes();
        QMutexLocker guard(&store.mutex);
        const QString key = day_lock_key(day_path);
        const auto it = store.days.find(key);
        if (it == store.days.end()) {
            if (!store.dropped.contains(key))
                return false;
            from_folder = true;
        } else {
            document = it->second.document;
            built_from = it->second.digest;
        }
    }
    if (from_folder) {
        // Its index could not be saved nor kept: the folder as it stands,
        // read as a rebuild would, and no rebuild asked for (it would fail
        // the same way, once per reading).
        log(QStringLiteral("[INFO] KWIndex Manager :: unsaved values :: day read from its folder :: ") + day_path);
        QFileInfoList infos;
        parse_informations_with_multiple_directory(day_path, videos, alarms, tags, audios, previews, &infos);
        if (current)
            *current = true;
        return true;
    }
    if (current)
        *current = built_from == digest;
    log(QStringLiteral("[INFO] KWIndex Manager :: unsaved values :: day read from its index kept in memory :: ")
        + day_path);
    QString why;
    QJsonObject o = parse_index(document, &why);
    // Never written back from here: the folder is the one that refused it.
    o.remove(QStringLiteral("root_directory"));
    take_values(day_path, o, videos, alarms, tags, audios, previews, listed);
    return true;
}

namespace {
const QString unsaved_head = QStringLiteral("L'index du dossier ");
const QString unsaved_tail = QStringLiteral(" n'a pas pu être enregistré : le jour est lu sans index enregistré.");
} // namespace

QString KWIndexManager::unsaved_index_text(const QString &day_path)
{
    return unsaved_head + QDir::cleanPath(day_path) + unsaved_tail;
}

void KWIndexManager::set_unsaved_budget(qint64 bytes)
{
    UnsavedIndexes &store = unsaved_indexes();
    QMutexLocker guard(&store.mutex);
    store.budget = bytes;
}

qint64 KWIndexManager::unsaved_bytes()
{
    UnsavedIndexes &store = unsaved_indexes();
    QMutexLocker guard(&store.mutex);
    return store.bytes;
}

bool KWIndexManager::writeDayIndexJson(const QFileInfo &day, const QByteArray &document, QString *written_path)
{
    QString root, dayName;
    if (!get_root_and_date_from_path(day, root, dayName))
        return false;
    // ".kwindex" and the day's folder in it are ours: a link in their place
    // (removable media can hold anything) is refused, never written through.
    const QString relative = QStringLiteral(".kwindex/") + dayName + QStringLiteral("/kwvideoindex.json");
    if (!RecordingFileAccess::writeInside(root, relative, document, "KWIndex Manager"))
        return false;
    const QString path = root + QLatin1Char('/') + relative;
    if (written_path)
        *written_path = path;
    return true;
}

QString KWIndexManager::get_kwvideo_indexfile_lastmodified_hash(const QFileInfo &day)
{
    const QString path = get_kwvideo_indexfile_path(day);
    log(QStringLiteral("[INFO] KWIndex Manager :: get_kwvideo_indexfile_lastmodified_hash :: kwvideoindex.json path :: ")
        + path);
    const QJsonValue v = QJsonDocument::fromJson(read_index(path)).object().value(QLatin1String("last_modified"));
    return v.isString() ? v.toString() : QString();
}


void KWIndexManager::get_value_from_indexfile(const QString &day_path, QFileInfoList *videos, QFileInfoList *alarms,
                                              QFileInfoList *tags, QFileInfoList *audios, QFileInfoList *previews)
{
    if (!videos || !alarms || !tags || !audios || !previews) {
        log("[ERROR] KWIndex Manager :: get_value_from_indexfile :: null output list");
        return;
    }
    const QString path = get_kwvideo_indexfile_path(QFileInfo(day_path));
    log(QStringLiteral("[INFO] KWIndex Manager :: get_value_from_indexfile :: kwvideoindex.json path :: ") + path);
    if (path.isEmpty()) {
        log("[WARN] KWIndex Manager :: get_value_from_indexfile :: empty index path (bad root?)");
        return;
    }
    QByteArray text;
    if (!RecordingFileAccess::readBounded(path, RecordingFileAccess::kMaxIndexBytes, &text, "KWIndex Manager")) {
        log("[WARN] KWIndex Manager :: get_value_from_indexfile :: failed to open index file");
        return;
    }
    QString why;
    const QJsonObject o = parse_index(text, &why);
    if (!why.isEmpty()) {
        log(QStringLiteral("[WARN] KWIndex Manager :: get_value_from_indexfile :: invalid JSON: ") + why);
        return;
    }
    take_values(day_path, o, videos, alarms, tags, audios, previews);
}

bool KWIndexManager::get_values_if_current(const QString &day_path, const QString &digest, QString *stored,
                                           QFileInfoList *videos, QFileInfoList *alarms, QFileInfoList *tags,
                                           QFileInfoList *audios, QFileInfoList *previews,
                                           const KWDirectorySnapshot::FolderLinks *listed)
{
    stored->clear();
    if (!videos || !alarms || !tags || !audios || !previews) {
        log("[ERROR] KWIndex Manager :: get_values_if_current :: null output list");
        return false;
    }
    const QString path = get_kwvideo_indexfile_path(QFileInfo(day_path));
    log(QStringLiteral("[INFO] KWIndex Manager :: get_values_if_current :: kwvideoindex.json path :: ") + path);
    // One read and one parse give both the stored digest and the lists.
    QString why;
    const QJsonObject o = parse_index(read_index(path), &why);
    const QJsonValue v = o.value(QLatin1String("last_modified"));
    if (v.isString())
        *stored = v.toString();
    if (*stored != digest)
        return false;
    if (!why.isEmpty()) {
        log(QStringLiteral("[WARN] KWIndex Manager :: get_values_if_current :: invalid JSON: ") + why);
        return true;
    }
    take_values(day_path, o, videos, alarms, tags, audios, previews, listed);
    return true;
}

void KWIndexManager::take_values(const QString &day_path, QJsonObject o, QFileInfoList *videos, QFileInfoList *alarms,
                                 QFileInfoList *tags, QFileInfoList *audios, QFileInfoList *previews,
                                 const KWDirectorySnapshot::FolderLinks *listed)
{
    const QString c = normalised(QFileInfo(day_path).absoluteFilePath());
    const QString p = normalised(QFileInfo(c).absolutePath());
    const QString s = o.contains(QLatin1String("root_directory"))
                          ? normalised(o.value(QLatin1String("root_directory")).toString())
                          : QString();

    // A day folder reached through a link that leaves the recording tree
    // (removable media can hold anything) is not read at all.
    const QString canonDay = QFileInfo(c).canonicalFilePath();
    const QString canonRoot = QFileInfo(p).canonicalFilePath();
    if (!canonDay.isEmpty() && !canonRoot.isEmpty() && !lies_under(canonDay, canonRoot)) {
        log(QStringLiteral("[WARN] KWIndex Manager :: get_value_from_indexfile :: day folder leads outside the recording root: ")
            + day_path);
        return;
    }

    const struct
    {
        const char *key;
        QFileInfoList *list;
    } keys[] = {{"kwvideo_files", videos},
                {"kwalarm_files", alarms},
                {"kwtag_files", tags},
                {"kwaudio_files", audios},
                {"kwpreview_files", previews}};

    // An index holds thousands of entries of one form: cleaned once, the
    // paths below are compared without cleaning them again.
    const QString cleanP = QDir::cleanPath(p), cleanS = QDir::cleanPath(s);
    // A stored entry moved under this day folder is clean when both parts
    // are. A clean root made only of steps up ("/..", which cleaning keeps)
    // leaves steps up in what follows it: those entries are cleaned.
    const bool movesClean = QDir::cleanPath(c) == c && c != QLatin1String("/") && s == cleanS
                            && s != QLatin1String("/") && !s.endsWith(QLatin1String("/.."));
    bool anyChanged = false;
    int refused = 0;
    RealPlaces places(p, listed);
    for (const auto &k : keys) {
        const QJsonArray arr = o.value(QLatin1String(k.key)).toArray();
        // The texts the index would hold rewritten; made into an array only
        // when the index is rewritten.
        QStringList rewritten;
        rewritten.reserve(arr.size());
        k.list->reserve(k.list->size() + arr.size());
        for (const QJsonValue &v : arr) {
            const QString e = v.isString() ? v.toString() : QString();
            if (e.isEmpty()) {
                rewritten.append(e);
                continue;
            }
            const QString n = normalised(e);
            // Without a backslash, normalised() leaves a clean path.
            const bool nIsClean = !e.contains(QLatin1Char('\\'));
            QString entry = e;
            QString stored = e;
            bool entryIsClean = false;
            if (!is_absolute_text(e, n)) {
                entry = c + QLatin1Char('/') + e;
            } else if (!s.isEmpty() && (nIsClean ? under_clean(n, cleanS) : lies_under(n, s)) && n != s) {
                const QString tail = n.mid(s.size() + 1);
                entry = stored = tail.isEmpty() ? c : c + QLatin1Char('/') + tail;
                entryIsClean = nIsClean && movesClean;
            } else if (!s.isEmpty() && n == s) {
                entry = stored = n;
            } else if (lies_under(n, p)) {
                // already under the current root
            } else if (const auto m = date_in_path_rx().match(e); m.hasMatch()) {
                QString tail = e.mid(m.capturedEnd(1));
                if (tail.startsWith(QLatin1Char('/')) || tail.startsWith(QLatin1Char('\\')))
                    tail.remove(0, 1);
                entry = stored = tail.isEmpty() ? c : c + QLatin1Char('/') + tail;
            }
            rewritten.append(stored);
            if (stored != e)
                anyChanged = true;
            // Only files inside the recording tree are handed out, by their
            // text and by their real place (an hour folder may be a link).
            const QString comparable = entryIsClean ? entry : QDir::cleanPath(normalised(entry));
            if (!under_clean(comparable, cleanP) || !places.inside(entry, entryIsClean)) {
                ++refused;
                continue;
            }
            k.list->append(QFileInfo(entry));
        }
        if (anyChanged)
            o.insert(QLatin1String(k.key), QJsonArray::fromStringList(rewritten));
    }
    if (refused)
        log(QStringLiteral("[WARN] KWIndex Manager :: get_value_from_indexfile :: %1 entr%2 outside the recording root ignored")
                .arg(refused)
                .arg(refused == 1 ? QStringLiteral("y") : QStringLiteral("ies")));
    if (!anyChanged)
        return;

    o.insert(QStringLiteral("root_directory"), c);
    log(QStringLiteral("[INFO] KWIndex Manager :: get_value_from_indexfile :: root moved — rewriting index"));
    if (!writeDayIndexJson(QFileInfo(day_path), QJsonDocument(o).toJson(QJsonDocument::Compact)))
        log("[WARN] KWIndex Manager :: get_value_from_indexfile :: cannot rewrite index");
}

QFileInfoList KWIndexManager::get_available_dates_from_index(const QFileInfo &day)
{
    const QString path = get_kwvideo_indexfile_path(day);
    log(QStringLiteral("[INFO] KWIndex Manager :: get_available_dates_from_index :: kwvideoindex.json path :: ") + path);
    QFileInfoList out;
    const QJsonArray arr = QJsonDocument::fromJson(read_index(path)).object().value(QLatin1String("date_directory")).toArray();
    for (const QJsonValue &v : arr)
        if (v.isString())
            out.append(QFileInfo(v.toString()));
    return out;
}

void KWIndexManager::parse_informations_with_multiple_directory(const QString &day_path, QFileInfoList *videos,
                                                                QFileInfoList *alarms, QFileInfoList *tags,
                                                                QFileInfoList *audios, QFileInfoList *previews,
                                                                QFileInfoList *infos)
{
    if (!videos || !alarms || !tags || !audios || !previews || !infos) {
        log("[ERROR] KWIndex Manager :: parse_informations_with_multiple_directory :: null output list");
        return;
    }
    if (day_path.isEmpty()) {
        log("[WARN] KWIndex Manager :: parse_informations_with_multiple_directory :: empty root");
        return;
    }
    const QDir day(day_path);
    if (!day.exists()) {
        log(QStringLiteral("[WARN] KWIndex Manager :: parse_informations_with_multiple_directory :: root not found: ")
            + day_path);
        return;
    }
    const QString canonDay = QFileInfo(day.absolutePath()).canonicalFilePath();
    const QFileInfoList hours = day.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    log(QStringLiteral("[INFO] KWIndex Manager :: videolist with multiple directory :: dir list count : %1")
            .arg(hours.size()));

    QFileInfoList v, al, t, au, pr, in;
    const QStringList patterns{QStringLiteral("*.kwvideo"), QStringLiteral("*.kwaudio"), QStringLiteral("*.jpg"),
                               QStringLiteral("*.kwtag"), QStringLiteral("*.kwnfo")};
    for (const QFileInfo &hour : hours) {
        if (stopped())
            break;
        // Removable media may hold links: an hour folder must stay inside its day.
        if (hour.isSymLink() && !lies_under(hour.canonicalFilePath(), canonDay)) {
            log(QStringLiteral("[WARN] KWIndex Manager :: parse_informations_with_multiple_directory :: link leaves the day folder: ")
                + hour.absoluteFilePath());
            continue;
        }
        QDir hd(hour.absoluteFilePath());
        hd.setNameFilters(patterns);
        for (const QFileInfo &fi : hd.entryInfoList(QDir::Files, QDir::Name)) {
            // A file link is followed only when it stays inside the day.
            if (fi.isSymLink() && !RecordingFileAccess::realPathInside(fi.absoluteFilePath(), canonDay)) {
                log(QStringLiteral("[WARN] KWIndex Manager :: parse_informations_with_multiple_directory :: link leaves the day folder: ")
                    + fi.absoluteFilePath());
                continue;
            }
            const QString name = fi.fileName();
            const int dot = name.lastIndexOf(QLatin1Char('.'));
            const QString suffix = name.mid(dot + 1).toLower();
            const QString base = name.left(dot);
            if (suffix == QLatin1String("kwvideo")) {
                const QFileInfo seek(hd.filePath(base + QStringLiteral(".kwseek")));
                if (seek.exists() && seek.size() > 0 && fi.size() > 0)
                    v.append(fi);
            } else if (suffix == QLatin1String("kwaudio")) {
                const QFileInfo seek(hd.filePath(base + QStringLiteral(".kwaudioseek")));
                if (seek.exists() && seek.size() > 0 && fi.size() > 0)
                    au.append(fi);
            } else if (suffix == QLatin1String("jpg")) {
                if (name.endsWith(QLatin1String("_preview.jpg"), Qt::CaseInsensitive)
                    || name.endsWith(QLatin1String("_videopreview.jpg"), Qt::CaseInsensitive))
                    pr.append(fi);
                else
                    al.append(fi);
            } else if (suffix == QLatin1String("kwtag")) {
                t.append(fi);
            } else if (suffix == QLatin1String("kwnfo")) {
                in.append(fi);
            }
        }
    }
    *videos = v;
    *alarms = al;
    *tags = t;
    *audios = au;
    *previews = pr;
    *infos = in;
}

QFileInfoList KWIndexManager::kwnfo_with_multiple_directory(const QString &path)
{
    QFileInfoList out;
    if (path.isEmpty())
        return out;
    const QFileInfoList subs = QDir(path).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    log(QStringLiteral("[INFO] KWIndex Manager :: kwnfo with multiple directory :: dir list count :: %1").arg(subs.size()));
    for (const QFileInfo &s : subs) {
        if (!s.isDir()) {
            log(QStringLiteral("[WARN] KWIndex Manager :: kwnfo with multiple directory :: invalid dir :: ")
                + s.absoluteFilePath());
            continue;
        }
        QDir d(s.absoluteFilePath());
        d.setNameFilters({QStringLiteral("*.kwnfo")});
        out += d.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    }
    return out;
}

QString KWIndexManager::snapshot(const QString &path)
{
    const QDir start(path);
    if (!start.exists()) {
        log(QStringLiteral("[WARNING] KWIndex Manager :: snapshot :: Directory does not exist: ") + path);
        return {};
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::function<void(const QString &)> walk = [&](const QString &folder) {
        QDir d(folder);
        for (const QFileInfo &fi : d.entryInfoList(QDir::Files, QDir::Name)) {
            if (fi.fileName().endsWith(QLatin1String(".json"), Qt::CaseInsensitive)
                || fi.fileName().endsWith(QLatin1String(".kwnfo"), Qt::CaseInsensitive))
                continue;
            QString rel = start.relativeFilePath(fi.absoluteFilePath());
            rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
            KWDirectorySnapshot::hashAddText(hash, rel);
            KWDirectorySnapshot::hashAddInt64(hash, fi.lastModified().toSecsSinceEpoch());
            KWDirectorySnapshot::hashAddInt64(hash, fi.size());
        }
        for (const QFileInfo &sub : d.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            const QString n = sub.fileName();
            if (n == QLatin1String(".locks") || n == QLatin1String(".git") || n == QLatin1String(".svn"))
                continue;
            walk(sub.absoluteFilePath());
        }
    };
    walk(start.absolutePath());
    return QString::fromLatin1(hash.result().toHex());
}

void KWIndexManager::rebuild_camera_list(const QString &day_path, const QFileInfoList &infos, const char *what)
{
    // The players read and rewrite this file too: one at a time.
    const KWDayLock lock(day_path);
    KWFile::CameraTable table;
    for (const QFileInfo &fi : infos) {
        if (stopped())
            return; // half a list would hide cameras: the old one stays
        log(QStringLiteral("[INFO] KWIndex Manager :: %1 :: kwnfo path ").arg(QLatin1String(what)) + fi.absoluteFilePath());
        table = KWFile::check_and_parse_nfo_file(fi, table);
    }
    if (table.isEmpty())
        for (const QFileInfo &fi : infos) {
            if (stopped())
                return;
            table = KWFile::check_and_parse_nfo_file_old_format(fi, table);
        }
    if (table.isEmpty() || stopped())
        return;
    KWFile::create_kwnfo_index_file(QFileInfo(QDir(day_path).absolutePath() + QStringLiteral("/index.kwnfo")), table);
}

void KWIndexManager::regenerate_kwnfo_index_with_filelist(const QString &day_path, const QFileInfoList &infos)
{
    rebuild_camera_list(day_path, infos, "regenerate kwnfo index with filelist");
}

void KWIndexManager::regenerate_kwnfo_index_for_directory(const QString &path)
{
    if (!QFileInfo::exists(path)) {
        log(QStringLiteral("[ERROR] KWIndex Manager :: Le chemin n'existe pas : ") + path);
        return;
    }
    const QString abs = QFileInfo(path).absoluteFilePath();
    rebuild_camera_list(abs, kwnfo_with_multiple_directory(abs), "regenerate kwnfo index for directory");
}

void KWIndexManager::background_generation(QString root_directory)
{
    QString path = root_directory;
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    QString message;
    Failure why = Failure::NoRecordings;
    if (!tree_rx().match(path).hasMatch()) {
        log(QStringLiteral("[WARN] KWIndex Manager :: failed to start background generation in :: ") + path);
        message = QStringLiteral("Le dossier ") + path + QStringLiteral(" n'est pas un dossier ostrel.");
        why = Failure::NotRecordingFolder;
    } else if (!QFileInfo(path).isDir()) {
        log(QStringLiteral("[WARN] KWIndex Manager :: failed to start background generation in directory :: ") + path);
        message = QStringLiteral("Le dossier ") + path + QStringLiteral(" n'existe pas.");
        why = Failure::Missing;
    } else if (!tree_day_rx().match(path).hasMatch()) {
        log(QStringLiteral("[INFO] KWIndex Manager :: base ostrel directory :: ") + path);
        emit success();
    } else {
        log(QStringLiteral("[INFO] KWIndex Manager :: start background generation in :: ") + path);
        QElapsedTimer timer;
        timer.start();
        QFileInfoList videos, alarms, tags, audios, previews, infos;
        parse_informations_with_multiple_directory(path, &videos, &alarms, &tags, &audios, &previews, &infos);
        if (!stopped())
            regenerate_kwnfo_index_with_filelist(path, infos);
        const bool saved = !stopped() && create_kwindexfile(path, videos, alarms, tags, audios, previews);
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        if (stopped()) {
            log(QStringLiteral("[INFO] KWIndex Manager :: background generation :: stopped, the day stays to rebuild :: ")
                + path);
        } else if (!videos.isEmpty() && !saved) {
            // Not a rebuild: the day is listed from the index kept in memory.
            log(QStringLiteral("[ERROR] KWIndex Manager :: background generation :: index not saved for ") + path);
            message = unsaved_index_text(path);
            why = Failure::NotSaved;
        } else if (!videos.isEmpty()) {
            log(QStringLiteral("[INFO] KWIndex Manager :: background generation :: regenerated index for ") + path
                + QStringLiteral(" in ") + QString::number(ms, 'g', 6) + QStringLiteral(" ms"));
            emit success();
        } else {
            log(QStringLiteral("[WARN] KWIndex Manager :: background generation :: no video data found in ") + path);
            message = QStringLiteral("Aucun enregistrement trouvé dans le dossier ") + path;
        }
    }
    if (!message.isEmpty()) {
        log(QStringLiteral("[INFO] KWIndex Manager :: error Occurred :: ") + message);
        emit errorOccurred(message);
        emit failed(root_directory, why, message);
    }
    emit finished();
}
