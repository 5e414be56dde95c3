#pragma once

#include <QFileInfo>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

class KWTag;

// Readers and writers of the small enciphered JSON files of a recording
// tree: camera-info files (".kwnfo", with the day's "index.kwnfo") and tag
// files (".kwtag"), plus the older scrambled-line form of both.
// Camera tables only grow: an id already present keeps its first name.
class KWFile : public QObject
{
    Q_OBJECT
public:
    using CameraTable = QHash<int, QString>;

    static QString read_encrypted_text(const QFileInfo &file);
    // Every tag a tag file holds: its one flat object, or each object of its
    // "tags" array. Empty for a file that cannot be read or holds no tag.
    static QList<QJsonObject> read_tag_objects(const QFileInfo &file);
    // The first tag of a tag file as a record, or none.
    static KWTag *read_tag_file(const QFileInfo &file);
    // What both players list: every tag of a tag file whose time can be
    // read, that time given as "yyyyMMddHHmmss"; the others are logged and
    // left out. The caller owns the records.
    static QList<QJsonObject> read_day_tag_objects(const QFileInfo &file);
    static QList<KWTag *> read_day_tags(const QFileInfo &file);
    static void create_kwnfo_index_file(const QFileInfo &file, CameraTable names);
    static CameraTable check_and_parse_nfo_file(const QFileInfo &file, CameraTable names);
    static CameraTable hash_cameras_list(const QString &root, CameraTable names = {});
    static CameraTable check_and_parse_nfo_file_old_format(const QFileInfo &file, CameraTable names);
    static KWTag *check_and_parse_tag_file_old_format(const QFileInfo &file);

    // The older form: a line's payload (after the first '_') is Base64 text,
    // reversed and passed through the build's scramble table.
    static QString decode_old_format_line(const QString &line);
    static QString encode_old_format_payload(const QString &fields);
};
