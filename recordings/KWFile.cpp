/*
 * Turns camera-info and tag files into camera tables and tag records, and writes the day's camera
 * list. Reads first pass a check on file type and size; the current form is then deciphered
 * through Encrypt and parsed as JSON, while the older form is unscrambled line by line into
 * "key=value" fields split at '|'. Camera tables travel by value, so a caller must keep the
 * returned table to see what was added. Tag readers share one path from text to JSON objects, and
 * the day readers further drop tags without a readable time. No state is held between calls.
 */
#include "recordings/KWFile.h"

#include "BuildSecrets.h"
#include "app/Encrypt.h"
#include "app/Log.h"
#include "app/TimeText.h"
#include "recordings/KWTag.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

namespace {

// The 62 letters and digits of Base64 in their usual order. A character's position here pairs it
// with the one at the same position in the scramble table, so both must keep equal length and
// order.
const QString &ordinary_alphabet()
{
    static const QString a = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
    return a;
}

// Never destroyed: the indexing threads read camera files with it until
// the process ends.
const QString &scramble_table()
{
    static const auto *const t = new QString(QString::fromLatin1(BuildSecrets::kwfileScrambleTable));
    return *t;
}

// Characters outside the tables ('+', '/', '=') pass unchanged: they are
// Base64 characters the scramble never touched.
QString translate(const QString &text, const QString &from, const QString &to)
{
    // Each character is looked up once by its original value, so a replacement is never translated
    // again. The text to map to must be at least as long as the one mapped from, because the found
    // position indexes it directly.
    QString out = text;
    for (QChar &c : out) {
        const int i = from.indexOf(c);
        if (i >= 0)
            c = to.at(i);
    }
    return out;
}

// Malformed text, or JSON whose top level is an array, gives an empty object. Lookups in it yield
// undefined values, which the helpers below turn into their fallbacks, so callers need no separate
// error path.
QJsonObject parse_object(const QString &text)
{
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    return doc.isObject() ? doc.object() : QJsonObject();
}

// A whole number within 32 bits, else the fallback.
int json_int(const QJsonValue &v, int fallback)
{
    if (!v.isDouble())
        return fallback;
    // 7.0 gives 7, while 7.5 and 3000000000 give the fallback. The range test is written as a
    // negation so that a NaN, for which both comparisons are false, is refused too.
    const double d = v.toDouble();
    // The range first: a number no 64-bit integer holds must not be cast.
    if (!(d >= std::numeric_limits<qint32>::min() && d <= std::numeric_limits<qint32>::max()) || d != double(qint64(d)))
        return fallback;
    return int(d);
}

// Tag and camera files hold a few hundred bytes and are read whole, on the
// window's thread too. One far larger, or a pipe or device under such a
// name (whose open would wait for a writer), is refused before any open.
constexpr qint64 kMaxSmallFileBytes = 1024 * 1024;

bool small_file_readable(const QString &path)
{
    const QFileInfo f(path);  // a link is followed
    if (!f.exists())
        return true;  // the reader says it is missing
    if (!f.isFile()) {
        log(QStringLiteral("[ERROR] KWFile :: read :: not a regular file, refused: ") + path);
        return false;
    }
    // A file of exactly 1048576 bytes still passes. The size is asked only once the path is known
    // to be a regular file.
    if (f.size() > kMaxSmallFileBytes) {
        log(QStringLiteral("[ERROR] KWFile :: read :: file of %1 bytes over the %2-byte limit, refused: ")
                .arg(f.size())
                .arg(kMaxSmallFileBytes)
            + path);
        return false;
    }
    return true;
}

// No conversion is made: a number or boolean where text is expected reads as empty, the same as a
// missing field.
QString json_text(const QJsonValue &v)
{
    return v.isString() ? v.toString() : QString();
}

// Camera id text of a per-camera file name; empty for the day's list and
// for names without a usable "<id>_" prefix.
QString file_camera_id(const QString &fileName)
{
    if (fileName.contains(QLatin1String("index")))
        return {};
    // "12_x.kwnfo" gives "12". Position 0 is refused along with "not found", since a name starting
    // with '_' has nothing before it.
    const int us = fileName.indexOf(QLatin1Char('_'));
    if (us <= 0)
        return {};
    return fileName.left(us);
}

} // namespace

QString KWFile::decode_old_format_line(const QString &line)
{
    const int first = line.indexOf(QLatin1Char('_'));
    if (first < 0)
        return {};
    const int next = line.indexOf(QLatin1Char('_'), first + 1);
    // The payload ends at the second '_' if there is one, so "a_PAYLOAD_b" yields "PAYLOAD";
    // without it, the length -1 takes the rest of the line. The trim removes line-end blanks,
    // which the strict Base64 decoding below would reject.
    QString payload = line.mid(first + 1, next < 0 ? -1 : next - first - 1).trimmed();
    payload = translate(payload, scramble_table(), ordinary_alphabet());
    std::reverse(payload.begin(), payload.end());
    // Strict decoding comes first so that damage is noticed rather than silently skipped. An empty
    // payload counts as a success and gives empty text.
    const auto decoded = QByteArray::fromBase64Encoding(payload.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (decoded)
        return QString::fromUtf8(*decoded);
    // Damaged lines: keep what the Base64 alphabet still makes of them.
    QByteArray clean;
    for (QChar c : payload)
        if (c.isLetterOrNumber() || c == QLatin1Char('+') || c == QLatin1Char('/') || c == QLatin1Char('='))
            clean.append(char(c.unicode()));
    return QString::fromUtf8(QByteArray::fromBase64(clean));
}

// The inverse of decode_old_format_line for the payload alone: the caller adds the prefix and '_'.
// For "id=3" the Base64 is "aWQ9Mw==", reversed "==wM9QWa", and then the letters and digits are
// swapped while "==" stays in front. Swapping works character by character, so its order relative
// to the reversal does not matter; only the Base64 step must be outermost.
QString KWFile::encode_old_format_payload(const QString &fields)
{
    QString s = QString::fromLatin1(fields.toUtf8().toBase64());
    std::reverse(s.begin(), s.end());
    return translate(s, ordinary_alphabet(), scramble_table());
}

// A refused file gives the same empty text as an empty one, and read_tag_objects takes that as no
// tags at all.
QString KWFile::read_encrypted_text(const QFileInfo &file)
{
    if (!small_file_readable(file.filePath()))
        return QString();
    return QString::fromUtf8(Encrypt().decrypt_file(file.filePath()));
}

QList<QJsonObject> KWFile::read_tag_objects(const QFileInfo &file)
{
    QList<QJsonObject> out;
    const QString text = read_encrypted_text(file);
    if (text.isEmpty())
        return out;
    // A deciphered text that is no JSON object reads as one tag without a
    // field, which no camera claims.
    const QJsonObject o = parse_object(text);
    // The tags sit at the top level, or in a "tags" array; an empty array
    // leaves the flat form.
    const QJsonArray tags = o.value(QLatin1String("tags")).toArray();
    // A missing "tags" key, or one that is not an array, also arrives here as an empty array, so
    // the whole object is taken as the single tag.
    if (tags.isEmpty()) {
        out.append(o);
        return out;
    }
    for (const QJsonValue &t : tags)
        if (t.isObject())
            out.append(t.toObject());
    if (out.isEmpty())
        log(QStringLiteral("[ERROR] KWFile :: read tag file :: tags array without a tag object in ") + file.fileName());
    else if (out.size() < tags.size())
        log(QStringLiteral("[WARN] KWFile :: read tag file :: entries of the tags array that are no tag in ")
            + file.fileName());
    return out;
}

namespace {

// Makes a new record that nothing here frees, so it belongs to whoever receives it. Missing texts
// become empty, and a camera id that is missing or not a whole number becomes "-1".
KWTag *tag_of(const QJsonObject &o)
{
    auto *tag = new KWTag;
    tag->set_tag_id(json_text(o.value(QLatin1String("tag_id"))));
    tag->set_datetime(json_text(o.value(QLatin1String("tag_datetime"))));
    tag->set_user_id(json_text(o.value(QLatin1String("tag_user_id"))));
    tag->set_name(json_text(o.value(QLatin1String("tag_name"))));
    tag->set_created_at(json_text(o.value(QLatin1String("tag_created_at"))));
    tag->set_description(json_text(o.value(QLatin1String("tag_description"))));
    tag->set_file_encoded_at(json_text(o.value(QLatin1String("file_encoded_at"))));
    tag->set_cam_id(QString::number(json_int(o.value(QLatin1String("tag_cam_id")), -1)));
    return tag;
}

} // namespace

QList<QJsonObject> KWFile::read_day_tag_objects(const QFileInfo &file)
{
    QList<QJsonObject> out;
    // Taken by value because the time is rewritten in the copy. A time that is not a JSON string
    // becomes empty text and drops the tag, as does the field-less object that stands for text
    // that is no JSON.
    for (QJsonObject o : read_tag_objects(file)) {
        const QString when = KWTag::time_text(o.value(QLatin1String("tag_datetime")).toString());
        if (when.isEmpty()) {
            log(QStringLiteral("[WARN] KWFile :: read tag file :: a tag without a readable time in ") + file.fileName());
            continue;
        }
        // Replaces the value under the existing key, so later steps see one time form whichever of
        // the two accepted forms the file used.
        o.insert(QStringLiteral("tag_datetime"), when);
        out.append(o);
    }
    return out;
}

QList<KWTag *> KWFile::read_day_tags(const QFileInfo &file)
{
    QList<KWTag *> out;
    for (const QJsonObject &o : read_day_tag_objects(file))
        out.append(tag_of(o));
    return out;
}

// Unlike the day readers, this does not check or rewrite the time: the tag is returned even if its
// time cannot be read. Null means that no tag object was found.
KWTag *KWFile::read_tag_file(const QFileInfo &file)
{
    const QList<QJsonObject> tags = read_tag_objects(file);
    if (tags.isEmpty())
        return nullptr;
    if (tags.size() > 1)
        log(QStringLiteral("[WARN] KWFile :: read tag file :: %1 tags in %2, the first is read")
                .arg(tags.size())
                .arg(file.fileName()));
    return tag_of(tags.first());
}

QDateTime KWTag::read_time(QStringView text)
{
    // Blanks are trimmed before the length picks the pattern: 19 characters for the dashed form,
    // 14 for the compact one. Another length gives an invalid time without a parse attempt.
    const QStringView t = text.trimmed();
    if (t.size() == 19)
        return TimeText::read_local(t, u"yyyy-MM-dd HH:mm:ss");
    if (t.size() == 14)
        return TimeText::read_local(t, u"yyyyMMddHHmmss");
    return QDateTime();
}

// Empty text is the sign of an unreadable time. The result has fixed-width fields from year down
// to second, so comparing two results as text also orders them by time.
QString KWTag::time_text(QStringView text)
{
    const QDateTime t = read_time(text);
    return t.isValid() ? t.toString(QStringLiteral("yyyyMMddHHmmss")) : QString();
}

void KWFile::create_kwnfo_index_file(const QFileInfo &file, CameraTable names)
{
    QJsonArray cameras;
    // The table is a hash, so the order of cameras in the written list is unspecified and may
    // differ between runs. An empty table writes an empty array, which check_and_parse_nfo_file
    // reads back as no camera.
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        log(QStringLiteral("[INFO] KWFile :: create kwnfo index file :: camera  %1 - %2").arg(it.key()).arg(it.value()));
        cameras.append(QJsonObject{{QStringLiteral("cam_id"), it.key()}, {QStringLiteral("cam_name"), it.value()}});
    }
    const QByteArray json = QJsonDocument(QJsonObject{{QStringLiteral("cameras"), cameras}}).toJson(QJsonDocument::Compact);
    log(QStringLiteral("[INFO] KWFile :: create kwnfo index file :: path    ") + file.filePath());
    log(QStringLiteral("[INFO] KWFile :: create kwnfo index file :: value  ") + QString::fromUtf8(json));
    // A link planted under the list's name is removed, not written through:
    // the file it points to is not ours.
    const QFileInfo target(file.filePath());
    if (target.isSymLink()) {
        log(QStringLiteral("[WARN] KWFile :: create kwnfo index file :: link in place of the list removed: ") + file.filePath());
        // QFile::remove deletes the link itself, not its target. If that fails, nothing is
        // written, since writing would go through the link.
        if (!QFile::remove(file.filePath()))
            return;
    }
    Encrypt().encrypt_to_file(json, file.filePath());
}

// Adds the cameras of one file to the table and returns it, accepting either a "cameras" array or
// a single camera at the top level. An unreadable or empty file returns the table as it came.
KWFile::CameraTable KWFile::check_and_parse_nfo_file(const QFileInfo &file, CameraTable names)
{
    const QString idText = file_camera_id(file.fileName());
    if (!small_file_readable(file.absoluteFilePath()))
        return names;
    const QString text = QString::fromUtf8(Encrypt().decrypt_file(file.absoluteFilePath()));
    if (text.isEmpty())
        return names;
    const QJsonObject o = parse_object(text);
    const QJsonValue list = o.value(QLatin1String("cameras"));
    if (list.isArray() && !list.toArray().isEmpty()) {
        for (const QJsonValue &e : list.toArray()) {
            const QJsonObject c = e.toObject();
            const int id = json_int(c.value(QLatin1String("cam_id")), 0);
            const QString name = json_text(c.value(QLatin1String("cam_name")));
            if (id == -1 || name.isEmpty())
                continue;
            // The first name seen for an id wins, within this list and over files read earlier, so
            // the order in which files are parsed decides the names.
            if (!names.contains(id))
                names.insert(id, name);
        }
        return names;
    }
    int id = json_int(o.value(QLatin1String("cam_id")), 0);
    QString name = json_text(o.value(QLatin1String("cam_name")));
    if (id == -1 || name.isEmpty())
        return names;
    // The id in the file name outranks the one inside. A file "3_x.kwnfo" holding camera 5 named
    // "Gate" is entered as 3 with the name "CAMERA 3", because the stored name goes with the other
    // id. The day's list has no id in its name and skips this check.
    if (!idText.isEmpty() && idText.toInt() != id) {
        log("[WARN] KWFile :: check and parse nfo file :: different camid in nfo. Set NFO filename camid");
        id = idText.toInt();
        name = QStringLiteral("CAMERA ") + idText;
    }
    if (!names.contains(id))
        names.insert(id, name);
    return names;
}

KWFile::CameraTable KWFile::hash_cameras_list(const QString &root, CameraTable names)
{
    if (root.isEmpty()) {
        log("[ERROR] KWFile :: hash cameras list :: root directory is empty");
        return names;
    }
    QDir dir(root);
    dir.setNameFilters({QStringLiteral("*.kwnfo")});
    // Sorted by name so that, with the first name kept, the outcome does not depend on the order
    // the file system lists entries.
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo &fi : entries) {
        if (!fi.fileName().contains(QLatin1String("index")))
            continue;
        log(QStringLiteral("[INFO] KWFile :: hash cameras list :: kwnfo filename :: ") + fi.filePath());
        names = check_and_parse_nfo_file(fi, names);
    }
    // Per-camera files are only a fallback for when the index files gave nothing. Names passed in
    // by the caller count too: with a table that already holds one camera, the second pass never
    // runs.
    if (!names.isEmpty())
        return names;
    for (const QFileInfo &fi : entries) {
        log(QStringLiteral("[INFO] KWFile :: hash cameras list :: kwnfo filename :: ") + fi.filePath());
        names = check_and_parse_nfo_file(fi, names);
    }
    return names;
}

KWFile::CameraTable KWFile::check_and_parse_nfo_file_old_format(const QFileInfo &file, CameraTable names)
{
    QFile f(file.filePath());
    if (!f.exists() || !small_file_readable(file.filePath()) || !f.open(QIODevice::ReadOnly | QIODevice::Text))
        return names;
    QTextStream in(&f);
    QString line;
    while (in.readLineInto(&line)) {
        // Both texts start empty on each line, so an id and a name must stand on the same line to
        // form a camera. A line decoding to "id=3|name=Gate" adds camera 3 as "Gate"; one that
        // decodes to nothing adds none.
        QString idText, name;
        for (QString field : decode_old_format_line(line).split(QLatin1Char('|'))) {
            if (field.contains(QLatin1String("id="))) {
                field.remove(QLatin1String("id="));
                idText = field;
            }
            if (field.contains(QLatin1String("name="))) {
                field.remove(QLatin1String("name="));
                name = field;
            }
        }
        if (!idText.isEmpty() && !name.isEmpty() && !names.contains(idText.toInt()))
            names.insert(idText.toInt(), name);
    }
    return names;
}

// Returns a new record in every case, never null: a missing or refused file gives one with no
// field set, so callers cannot test the pointer for failure. All lines fill the same record, and a
// later line overwrites fields set by an earlier one.
KWTag *KWFile::check_and_parse_tag_file_old_format(const QFileInfo &file)
{
    log(QStringLiteral("[INFO] KWFile :: check_and_parse_tag_file_old_format ") + file.filePath());
    auto *tag = new KWTag;
    QFile f(file.filePath());
    if (!f.exists()) {
        log(QStringLiteral("[ERROR] KWFile :: check_and_parse_tag_file_old_format ") + file.filePath() + " do not exist.");
        return tag;
    }
    if (!small_file_readable(file.filePath()) || !f.open(QIODevice::ReadOnly | QIODevice::Text))
        return tag;
    QTextStream in(&f);
    QString line;
    while (in.readLineInto(&line)) {
        log(QStringLiteral("[INFO] KWFile :: check_and_parse_tag_file_old_format :: line      ") + line);
        const QString decoded = decode_old_format_line(line);
        log(QStringLiteral("[INFO] KWFile :: check_and_parse_tag_file_old_format :: decoded_line   ") + decoded);
        for (QString field : decoded.split(QLatin1Char('|'))) {
            // Strips the key from the field when present, leaving only the value for the setter,
            // and reports whether it was there.
            auto take = [&field](const char *key) {
                if (!field.contains(QLatin1String(key)))
                    return false;
                field.remove(QLatin1String(key));
                return true;
            };
            const QString raw = field;
            // The longer keys are tested first because "cam_id=" and "user_id=" both contain
            // "id=". Thus "cam_id=3" sets the camera id to "3" and never reaches the tag id
            // branch.
            if (raw.contains(QLatin1String("cam_id="))) {
                take("cam_id=");
                tag->set_cam_id(field);
            } else if (raw.contains(QLatin1String("user_id="))) {
                take("user_id=");
                tag->set_user_id(field);
            } else if (raw.contains(QLatin1String("id="))) {
                take("id=");
                tag->set_tag_id(field);
            }
            if (take("datetime="))
                tag->set_datetime(field);
            if (take("name="))
                tag->set_name(field);
            if (take("created_at="))
                tag->set_created_at(field);
            if (take("description="))
                tag->set_description(field);
            if (take("encoded_at="))
                tag->set_file_encoded_at(field);
        }
    }
    return tag;
}
