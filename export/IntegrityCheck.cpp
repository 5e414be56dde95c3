/*
 * Decides, on a worker thread, whether a day folder still matches its enciphered journal. The run
 * goes from coarse to fine: it counts the recordings on disk, reads the journal, compares the
 * recorded and present files as two sets, and computes digests only when those agree. One flag
 * carries the verdict: it starts true, any failure or a stop lowers it, and nothing raises it
 * again, so an object serves one run. Progress leaves by signals alone, and a stop request comes
 * in through an atomic flag.
 */
#include "export/IntegrityCheck.h"

#include "app/Digest.h"
#include "app/Encrypt.h"
#include "app/Log.h"
#include "app/ThreadRelease.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace {

// Names of the day's own bookkeeping files, never recordings.
bool is_bookkeeping(const QString &name, bool with_cache)
{
    // Matched anywhere in the name, so a prefixed or suffixed variant such as "hash.json.bak" is
    // bookkeeping too. The index cache is left out only on request: the count ignores it, while
    // the listing keeps it.
    return name.contains(QLatin1String("index.kwnfo")) || name.contains(QLatin1String("hash.json"))
        || name.contains(QLatin1String("kwvideoindex.json"))
        || (with_cache && name.contains(QLatin1String("kwindex_cache")));
}

// Subfolders reached through links are not entered: a link to a parent
// would walk forever.
constexpr QDir::Filters kFolders = QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks;

// An absent key and a value that is not a string both give an empty string, so callers need only
// test isEmpty().
QString text_of(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString() : QString();
}

} // namespace

// No parent: the object may have to outlive its owner, since release() can let it go while the
// thread still runs.
IntegrityCheck::IntegrityCheck(QString day_folder) : QThread(nullptr), folder(std::move(day_folder)) {}

void IntegrityCheck::release(IntegrityCheck *check)
{
    if (!check)
        return;
    if (check->isRunning()) {
        check->user_stop();
        log("[INFO] Integrity check :: released while running, ends on its own");
    }
    release_thread(check, ReleasedThreads::NoStop::AlreadyToldToStop);
}

void IntegrityCheck::user_stop()
{
    log("[INFO] Integrity check :: stopped by user");
    // Atomic because the caller's thread sets it while the worker reads it. The worker looks only
    // between two entries, so a digest under way is finished first.
    stop_requested = true;
}

// Recursive, with the index cache left out, since the total is compared with the number of journal
// entries.
int IntegrityCheck::count_files(const QString &path)
{
    const QDir dir(path);
    int n = 0;
    for (const QFileInfo &f : dir.entryInfoList(QDir::Files, QDir::NoSort))
        n += is_bookkeeping(f.fileName(), true) ? 0 : 1;
    for (const QFileInfo &d : dir.entryInfoList(kFolders, QDir::NoSort))
        n += count_files(d.absoluteFilePath());
    return n;
}

// Unlike the count, this keeps index cache files; same_files() sorts them out itself, so that it
// can tell a file absent from disk from one that is merely not counted.
QList<QFileInfo> IntegrityCheck::list_files(const QString &path)
{
    const QDir dir(path);
    QList<QFileInfo> out;
    for (const QFileInfo &f : dir.entryInfoList(QDir::Files, QDir::NoSort))
        if (!is_bookkeeping(f.fileName(), false))
            out.append(f);
    for (const QFileInfo &d : dir.entryInfoList(kFolders, QDir::NoSort))
        out += list_files(d.absoluteFilePath());
    return out;
}

// A missing journal, one that cannot be deciphered and one that is not a JSON array all end as an
// empty array, which check_integrity() treats as a failure.
QJsonArray IntegrityCheck::get_json_array(const QString &hash_path) const
{
    if (!QFile::exists(hash_path))
        return {};
    const QByteArray plain = Encrypt().decrypt_file(hash_path.toUtf8().constData());
    if (plain.isEmpty()) {
        log(QStringLiteral("[ERROR] Integrity check :: get json array :: faild to openfile READ :: ") + hash_path);
        return {};
    }
    const QJsonDocument doc = QJsonDocument::fromJson(plain);
    return doc.isArray() ? doc.array() : QJsonArray();
}

// Files found are returned in canonical form, because same_files() compares strings and the same
// file reached by two spellings must give one key. A path not found inside the folder comes back
// as recorded, matches nothing listed there, and so ends up reported as missing.
QString IntegrityCheck::recorded_path(const QJsonObject &entry, const QString &canonical_folder) const
{
    const QString absolute = text_of(entry, "absolutepath");
    const QString relative = text_of(entry, "path");
    // As the check itself finds it: where it was written, or where the day
    // lies now (a day moved or copied keeps its relative paths).
    if (!absolute.isEmpty() && QFile::exists(absolute) && inside_folder(absolute, canonical_folder))
        return QFileInfo(absolute).canonicalFilePath();
    const QString joined = relative.isEmpty() ? QString() : folder + QLatin1Char('/') + relative;
    if (!joined.isEmpty() && QFile::exists(joined) && inside_folder(joined, canonical_folder))
        return QFileInfo(joined).canonicalFilePath();
    return absolute.isEmpty() ? joined : absolute;
}

bool IntegrityCheck::same_files(const QJsonArray &entries, const QList<QFileInfo> &files,
                                const QString &canonical_folder, QStringList *differences) const
{
    // Named as the user finds them: inside the day folder.
    const auto shown = [this, &canonical_folder](const QString &path) {
        // A path outside the folder would come out as "../..", so it is shown in full instead.
        const QString inside = QDir(canonical_folder.isEmpty() ? folder : canonical_folder).relativeFilePath(path);
        return inside.startsWith(QLatin1String("..")) ? path : inside;
    };
    bool same = true;
    QSet<QString> recorded;
    for (const QJsonValue &v : entries) {
        if (!v.isObject())
            continue;
        const QString path = recorded_path(v.toObject(), canonical_folder);
        if (path.isEmpty())
            continue;
        // A file recorded twice stands in for one never recorded: the
        // counts agree while a recording goes unverified.
        if (recorded.contains(path)) {
            // For example, entries A, A against files A, B: both counts are 2, yet B has no digest
            // to be checked against.
            log(QStringLiteral("[ERROR] Integrity check :: invalid integrity :: file recorded twice :: ") + path);
            differences->append(QStringLiteral("Fichier enregistré deux fois : ") + shown(path));
            same = false;
        }
        recorded.insert(path);
    }
    QSet<QString> present;
    QSet<QString> counted;
    for (const QFileInfo &f : files) {
        // The canonical path is empty when the file no longer resolves, as with a broken link; the
        // absolute path then keeps it from becoming an empty key.
        const QString canonical = f.canonicalFilePath().isEmpty() ? f.absoluteFilePath() : f.canonicalFilePath();
        present.insert(canonical);
        if (!is_bookkeeping(f.fileName(), true))
            counted.insert(canonical);
    }
    // Both directions are needed: this loop catches recorded files that are not counted on disk,
    // the next one recordings on disk that no entry names.
    for (const QString &p : std::as_const(recorded))
        if (!counted.contains(p))
            same = false;
    for (const QString &p : std::as_const(counted))
        if (!recorded.contains(p))
            same = false;
    if (same)
        return true;
    // Tested against everything present, not just what is counted, so a recorded cache file lying
    // on disk is not called missing.
    for (const QString &p : std::as_const(recorded))
        if (!present.contains(p)) {
            log(QStringLiteral("[ERROR] Integrity check :: invalid integrity :: file missing :: ") + p);
            differences->append(QStringLiteral("Fichier manquant : ") + shown(p));
        }
    for (const QFileInfo &f : files) {
        const QString canonical = f.canonicalFilePath().isEmpty() ? f.absoluteFilePath() : f.canonicalFilePath();
        if (recorded.contains(canonical))
            continue;
        log(QStringLiteral("[ERROR] Integrity check :: invalid integrity :: file added :: ") + f.absoluteFilePath());
        // An unrecorded cache file goes to the log but is not named to the user, as it does not
        // make the sets differ.
        if (!is_bookkeeping(f.fileName(), true))
            differences->append(QStringLiteral("Fichier ajouté : ") + shown(canonical));
    }
    return false;
}

bool IntegrityCheck::inside_folder(const QString &path, const QString &canonical_folder) const
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    // The added slash stops a sibling from passing: "/days/10/a" begins with "/days/1" but not
    // with "/days/1/". Canonical paths have links and ".." resolved, so neither leads out of the
    // folder unnoticed.
    return !canonical.isEmpty() && !canonical_folder.isEmpty()
        && canonical.startsWith(canonical_folder + QLatin1Char('/'));
}

// Tries the absolute path first, then the relative one joined to the folder, which still works
// after the day has been moved.
QString IntegrityCheck::locate(const QString &absolute_path, const QString &relative_path, const QString &name,
                               const QString &canonical_folder) const
{
    // The journal is outside input: a path naming a file elsewhere on the
    // machine is treated as not found, never read.
    if (!absolute_path.isEmpty() && QFile::exists(absolute_path)) {
        if (inside_folder(absolute_path, canonical_folder))
            return absolute_path;
        log(QStringLiteral("[WARN] Integrity check :: check integrity :: outside the day folder :: ") + absolute_path);
    }
    if (relative_path.isEmpty()) {
        log(QStringLiteral("[ERROR] Integrity check :: check integrity :: couldn't find file :: ") + name);
        return QString();
    }
    const QString joined = folder + QLatin1Char('/') + relative_path;
    if (!QFile::exists(joined) || !inside_folder(joined, canonical_folder)) {
        log(QStringLiteral("[ERROR] Integrity check :: check integrity :: couldn't find file :: ") + name);
        return QString();
    }
    log(QStringLiteral("[INFO] Integrity check :: check integrity :: path file :: ") + joined + QStringLiteral(" exist"));
    return joined;
}

void IntegrityCheck::check_integrity()
{
    log(QStringLiteral("[INFO] Integrity check :: check integrity in directory ") + folder);
    // The run's own: the thread object, owned by the GUI thread, keeps only
    // what it was given.
    const QString canonical_folder = QFileInfo(folder).canonicalFilePath();
    const int n = count_files(folder);
    log(QStringLiteral("[INFO] Integrity check :: files count in root directory ") + folder + QStringLiteral(" : ")
        + QString::number(n));

    const QString hash_path = folder + QStringLiteral("/hash.json");
    const QJsonArray entries = get_json_array(hash_path);
    // Does not return yet: the remaining signals up to file_count_check are still sent, and the
    // files on disk get listed as unrecorded.
    if (entries.isEmpty()) {
        log(QStringLiteral("[ERROR] Integrity check :: check integrity :: array empty :: ") + hash_path);
        valid = false;
        emit hash_file_found(false);
    } else {
        emit hash_file_found(true);
    }
    const int size = int(entries.size());
    emit file_count(size);
    emit start_check();

    // The counts may agree while the files do not (one recorded twice, one
    // never): the two sets are compared every time.
    QStringList differences;
    const bool same = same_files(entries, list_files(folder), canonical_folder, &differences);
    // The count still matters when the sets agree: same_files() skips elements that are not
    // objects, while size includes them.
    if (n == size && same) {
        emit file_count_check(true);
    } else {
        if (n != size)
            log(QStringLiteral("[ERROR] Integrity check :: check integrity :: size not valid :: %1(size) != %2(count)")
                    .arg(size)
                    .arg(n));
        else
            log(QStringLiteral("[ERROR] Integrity check :: check integrity :: recorded files differ from the files on disk"));
        valid = false;
        // With 27 differences, 20 are kept and a 21st line says 7 more. The remainder is taken
        // before the list is cut; same_files() has already logged each one.
        if (differences.size() > kMaxDifferencesNamed) {
            const qsizetype more = differences.size() - kMaxDifferencesNamed;
            differences = differences.mid(0, kMaxDifferencesNamed);
            differences.append(QStringLiteral("… et %1 autre(s), nommé(s) dans le journal du programme.").arg(more));
        }
        emit file_count_differences(differences);
        emit file_count_check(false);
    }
    // No digest is computed once the lists disagree.
    if (!valid)
        return;

    for (const QJsonValue &value : entries) {
        // A stopped run counts as not confirmed, since the remaining files were never examined.
        if (stop_requested) {
            valid = false;
            return;
        }
        const QJsonObject entry = value.toObject();
        const QString absolute = text_of(entry, "absolutepath");
        const QString relative = text_of(entry, "path");
        const QString digest = text_of(entry, "sha256");
        QString file = text_of(entry, "file");
        // Falls back on the last part of a path: "cam1/a.mp4" gives "a.mp4".
        if (file.isEmpty())
            file = QFileInfo(absolute.isEmpty() ? relative : absolute).fileName();
        // An entry naming no file at all has nothing to examine.
        if (file.isEmpty())
            continue;

        emit begin_check_file(file);
        // Stays false on every branch but a matching digest, so a file not found, unreadable or
        // without a recorded digest fails.
        bool ok = false;
        const QString path = locate(absolute, relative, file, canonical_folder);
        if (!path.isEmpty()) {
            QFile probe(path);
            if (!probe.open(QIODevice::ReadOnly)) {
                log(path == absolute
                        ? QStringLiteral("[ERROR] Integrity check :: check integrity :: faile do open file :: ") + path
                        : QStringLiteral("[ERROR] Integrity check :: check integrity :: failed to open file :: ") + path);
            } else if (digest.isEmpty()) {
                log(QStringLiteral("[ERROR] Integrity check :: check integrity :: no hash log for file ") + path);
            } else {
                probe.close();
                const QString computed = Digest::hexFile(path);
                if (computed.isEmpty())
                    log(QStringLiteral("[ERROR] Integrity check :: check integrity :: failed to read file :: ") + path);
                // Exact comparison: the journal writes lower case.
                else if (computed != digest)
                    log(QStringLiteral("[ERROR] Integrity check :: check integrity :: failed ") + digest
                        + QStringLiteral(" != ") + computed);
                else
                    ok = true;
            }
        }
        // Sent before the early return, so each begin_check_file gets its end.
        emit end_check_file(file, ok);
        if (!ok) {
            valid = false;
            return;
        }
    }
}

void IntegrityCheck::run()
{
    log("[INFO] Integrity check :: start");
    check_integrity();
    if (valid)
        log("[INFO] Integrity check :: INTEGRITY OK");
    else
        log("[ERROR] Integrity check :: INTEGRITY NOT CONFIRMED");
    // Sent on every outcome, a stop included, because check_integrity() returns here whichever way
    // it ends.
    emit end_check(valid);
}
