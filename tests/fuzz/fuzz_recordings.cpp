// libFuzzer target for the files of a recording tree, which may come on
// removable media from anywhere. The first byte says what the rest is:
//   0  a video seek file (".kwseek")          1  an audio seek file
//   2  the deciphered text of a tag (".kwtag") 3  that of a camera file (".kwnfo")
//   4  raw bytes as a tag or camera file (cipher errors, older line form)
//   5  a day index ("kwvideoindex.json")      6  the folder snapshot cache
// Enciphered files are written with the build's own key, so the fuzzer
// reaches the readers of their text.
#include "FuzzSupport.h"

#include "app/Encrypt.h"
#include "recordings/KWDirectorySnapshot.h"
#include "recordings/KWFile.h"
#include "recordings/KWIndexManager.h"
#include "recordings/KWSeekFile.h"
#include "recordings/KWTag.h"

namespace {

void seek_file(const QByteArray &content, const char *name)
{
    const QString path = fuzz::write_file(QString::fromLatin1(name), content);
    const KWSeekFile::Paths paths = KWSeekFile::classify(path);
    const KWSeekFile::Parsed parsed = KWSeekFile::parse(paths, path, QStringLiteral("Entrée"), true);
    for (const QString &stream : parsed.streams)
        (void)KWSeekFile::estimate_fps(KWSeekFile::of_stream(parsed.frames, stream, true));
    (void)KWSeekFile::estimate_fps(parsed.frames);
}

void tag_and_camera_files(const QString &tagPath, const QString &nfoPath)
{
    delete KWFile::read_tag_file(QFileInfo(tagPath));
    (void)KWFile::check_and_parse_nfo_file(QFileInfo(nfoPath), {{1, QStringLiteral("Quai")}});
    (void)KWFile::hash_cameras_list(QFileInfo(nfoPath).absolutePath());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const fuzz::Input in = fuzz::input(data, size, 7);
    if (in.empty)
        return 0;
    const int kind = in.kind;
    const QByteArray &content = in.content;

    switch (kind) {
    case 0:
        seek_file(content, "3_1_20261201100000.kwseek");
        break;
    case 1:
        seek_file(content, "3_1_20261201100000.kwaudioseek");
        break;
    case 2:
    case 3: {
        QDir().mkpath(fuzz::scratch() + QStringLiteral("/nfo"));
        const QString tag = fuzz::scratch() + QStringLiteral("/3_20261201100000.kwtag");
        const QString nfo = fuzz::scratch() + QStringLiteral("/nfo/3_index.kwnfo");
        Encrypt().encrypt_to_file(content, kind == 2 ? tag : nfo);
        tag_and_camera_files(tag, nfo);
        break;
    }
    case 4: {
        const QString tag = fuzz::write_file(QStringLiteral("4_20261201100000.kwtag"), content);
        const QString nfo = fuzz::write_file(QStringLiteral("4.kwnfo"), content);
        tag_and_camera_files(tag, nfo);
        delete KWFile::check_and_parse_tag_file_old_format(QFileInfo(tag));
        (void)KWFile::check_and_parse_nfo_file_old_format(QFileInfo(nfo), {});
        break;
    }
    case 5: {
        const QString root = fuzz::scratch() + QStringLiteral("/rec");
        const QString day = root + QStringLiteral("/2026-12-01");
        QDir().mkpath(day + QStringLiteral("/10"));
        fuzz::write_file(QStringLiteral("rec/2026-12-01/10/3_1_20261201100000.kwvideo"), "x");
        QDir().mkpath(root + QStringLiteral("/.kwindex/2026-12-01"));
        fuzz::write_file(QStringLiteral("rec/.kwindex/2026-12-01/kwvideoindex.json"), content);
        KWIndexManager index;
        QFileInfoList videos, alarms, tags, audios, previews;
        index.get_value_from_indexfile(day, &videos, &alarms, &tags, &audios, &previews);
        (void)index.get_kwvideo_indexfile_lastmodified_hash(QFileInfo(day));
        (void)index.get_available_dates_from_index(QFileInfo(day));
        break;
    }
    case 6: {
        const QString root = fuzz::scratch() + QStringLiteral("/rec");
        QDir().mkpath(root + QStringLiteral("/2026-12-01/10"));
        QDir().mkpath(root + QStringLiteral("/.kwindex"));
        fuzz::write_file(QStringLiteral("rec/2026-12-01/10/3_1_20261201100000.kwvideo"), "x");
        fuzz::write_file(QStringLiteral("rec/.kwindex/kwindex_cache.v1.bin"), content);
        KWDirectorySnapshot snapshot;
        QStringList changed;
        (void)snapshot.twoPhase(root, &changed, false);
        KWDirectorySnapshot again;
        (void)again.snapshot(root, true, false);
        break;
    }
    }
    return 0;
}
