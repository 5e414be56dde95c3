// libFuzzer target for the names inside a downloaded archive: whatever
// entries an archive lists, the extraction writes inside its destination or
// refuses the entry. The first byte says how the rest becomes an archive:
//   0..2  one entry a line, written as a pax tar (0), a zip (1) or a cpio (2)
//   3     the rest is the archive itself, in any format the extraction reads
// A line is "<type><name>" or "<type><name>\t<link>", type f (file, its
// name as data), d (folder), l (symbolic link to <link>), h (hard link to
// <link>), H (hard link to <link> bringing its name as data) or p (FIFO);
// "@OUT@" stands for the absolute path of a folder beside the destination,
// so links can aim at it.
//
// Beside the destination lie that folder (empty) and a file; inside it, two
// links that leave it (one relative, one absolute). After each extraction:
// nothing new beside the destination, the folder still empty, the file
// unchanged, every reported file a plain file really inside the destination,
// no link, FIFO or device made inside it, each reported digest that of the
// file on disk, no partial file left; and every name the name check accepts
// stays inside the destination once placed.
#include "FuzzSupport.h"

#include "app/Digest.h"
#include "downloads/ArchiveExtractor.h"

#include <QDirIterator>

#include <archive.h>
#include <archive_entry.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <csignal>
#include <memory>

namespace {

const QByteArray kSentinel = "left alone";

struct WriteDeleter
{
    void operator()(archive *a) const { archive_write_free(a); }
};
struct EntryDeleter
{
    void operator()(archive_entry *e) const { archive_entry_free(e); }
};

bool inside(const QString &path, const QString &folder)
{
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

// Every path below `folder`, links not followed.
QStringList tree(const QString &folder)
{
    QStringList paths;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << it.next();
    paths.sort();
    return paths;
}

// The user name that marks a file entry to become a hard link with data;
// longer than a tar header holds, so the entry gets a pax header, with which
// a hard link's data is read as data.
const char kLinkMark[] = "hard-link-with-data-hard-link-with-data";

// Turns the marked file entries of the tar at `path` into hard links to
// `links`, in order, their data kept.
bool make_links(const QString &path, QList<QByteArray> links)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    QByteArray tar = file.readAll();
    for (qsizetype at = 0; at + 512 <= tar.size() && !links.isEmpty();) {
        char *header = tar.data() + at;
        if (std::memcmp(header + 257, "ustar", 5) != 0)
            break;
        const qint64 size = QByteArray(header + 124, 12).trimmed().replace('\0', "").toLongLong(nullptr, 8);
        if (header[156] == '0' && std::strncmp(header + 265, kLinkMark, 20) == 0) {
            const QByteArray link = links.takeFirst().left(100);
            header[156] = '1';
            std::memset(header + 157, 0, 100);
            std::memcpy(header + 157, link.constData(), size_t(link.size()));
            std::memset(header + 148, ' ', 8);
            unsigned sum = 0;
            for (int i = 0; i < 512; ++i)
                sum += static_cast<unsigned char>(header[i]);
            std::snprintf(header + 148, 8, "%06o", sum);
            header[155] = ' ';
        }
        at += 512 + (size + 511) / 512 * 512;
    }
    file.seek(0);
    return file.write(tar) == tar.size();
}

bool write_archive(const QString &path, int format, const QByteArray &lines, const QByteArray &outside)
{
    std::unique_ptr<archive, WriteDeleter> writer(archive_write_new());
    if (format == 0)
        archive_write_set_format_pax_restricted(writer.get());
    else if (format == 1)
        archive_write_set_format_zip(writer.get());
    else
        archive_write_set_format_cpio_newc(writer.get());
    if (archive_write_open_filename(writer.get(), path.toLocal8Bit().constData()) != ARCHIVE_OK)
        return false;
    int count = 0;
    QList<QByteArray> links; // of the 'H' lines, in order
    for (QByteArray line : lines.split('\n')) {
        if (line.isEmpty() || ++count > 24)
            continue;
        line.replace("@OUT@", outside);
        const char type = line.at(0);
        const QList<QByteArray> fields = line.mid(1).split('\t');
        const QByteArray name = fields.value(0);
        const QByteArray link = fields.value(1);
        std::unique_ptr<archive_entry, EntryDeleter> entry(archive_entry_new());
        archive_entry_copy_pathname(entry.get(), name.constData());
        archive_entry_set_mtime(entry.get(), 1733050800, 0);
        QByteArray data;
        switch (type) {
        case 'd':
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
            archive_entry_set_perm(entry.get(), 0755);
            break;
        case 'l':
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_perm(entry.get(), 0777);
            archive_entry_copy_symlink(entry.get(), link.constData());
            break;
        case 'p':
            archive_entry_set_filetype(entry.get(), AE_IFIFO);
            archive_entry_set_perm(entry.get(), 0644);
            break;
        case 'h':
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_perm(entry.get(), 0644);
            archive_entry_copy_hardlink(entry.get(), link.constData());
            break;
        case 'H':
            // libarchive's writers drop a hard link's data: written as a
            // file with a pax header, then made a link in the tar (below).
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_perm(entry.get(), 0644);
            archive_entry_copy_uname(entry.get(), kLinkMark);
            data = name;
            if (format == 0)
                links.append(link);
            break;
        default:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_perm(entry.get(), 0644);
            data = name;
            break;
        }
        archive_entry_set_size(entry.get(), data.size());
        if (archive_write_header(writer.get(), entry.get()) < ARCHIVE_WARN)
            continue;
        if (!data.isEmpty())
            archive_write_data(writer.get(), data.constData(), size_t(data.size()));
    }
    archive_write_close(writer.get());
    writer.reset();
    return links.isEmpty() || make_links(path, links);
}

void check_names(const QByteArray &lines, const QString &destination)
{
    for (const QByteArray &line : lines.split('\n')) {
        for (const QByteArray &field : line.mid(1).split('\t')) {
            const QString name = QString::fromUtf8(field);
            if (!ArchiveExtractor::acceptable_name(name))
                continue;
            const QString placed = QDir::cleanPath(destination + QLatin1Char('/') + name);
            if (!inside(placed, destination))
                fuzz::fail("accepted name placed outside", name + QStringLiteral(" -> ") + placed);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool limited = [] {
        // A small archive may still declare or inflate to a huge file: the
        // scratch disk is kept small, a write past the limit just fails.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{8 << 20, 8 << 20};
        return setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }();
    (void)limited;
    const fuzz::Input in = fuzz::input(data, size, 4);
    if (in.empty)
        return 0;

    const QString root = fuzz::scratch();
    const QString outside = root + QStringLiteral("/outside");
    const QString job = root + QStringLiteral("/job");
    const QString archivePath = root + QStringLiteral("/download.kwtar");
    QDir().mkpath(outside);
    QDir().mkpath(job);
    fuzz::write_file(QStringLiteral("outside.txt"), kSentinel);
    QFile::link(QStringLiteral("../outside"), job + QStringLiteral("/up"));
    QFile::link(outside, job + QStringLiteral("/abs"));
    const QString destination = QFileInfo(job).canonicalFilePath();

    if (in.kind == 3) {
        fuzz::write_file(QStringLiteral("download.kwtar"), in.content);
    } else {
        check_names(in.content, destination);
        if (!write_archive(archivePath, in.kind, in.content, outside.toLocal8Bit()))
            return 0;
    }
    const QStringList before = tree(root);

    ArchiveExtractor extractor(archivePath, job);
    QStringList reported;
    QList<QPair<QString, QString>> digests;
    QObject::connect(&extractor, &ArchiveExtractor::fileHashed, &extractor, [&](const QString &path, const QString &sha) {
        reported << path;
        digests.append({path, sha});
    });
    extractor.startExtraction();

    // What lies beside the destination, before and after.
    const auto beside = [&](QStringList paths) {
        paths.erase(std::remove_if(paths.begin(), paths.end(),
                                   [&](const QString &path) { return path.startsWith(job + QLatin1Char('/')); }),
                    paths.end());
        return paths;
    };
    const QStringList after = beside(tree(root));
    const QStringList expected = beside(before);
    if (after != expected)
        fuzz::fail("written beside the destination", after.join(QLatin1Char(' ')));
    if (!QDir(outside).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden))
        fuzz::fail("written into the folder beside", tree(outside).join(QLatin1Char(' ')));
    QFile sentinel(root + QStringLiteral("/outside.txt"));
    if (!sentinel.open(QIODevice::ReadOnly) || sentinel.readAll() != kSentinel)
        fuzz::fail("file beside the destination changed", sentinel.fileName());
    for (const QString &path : reported) {
        const QString real = QFileInfo(path).canonicalFilePath();
        if (!real.isEmpty() && !inside(real, destination))
            fuzz::fail("reported file outside", path + QStringLiteral(" -> ") + real);
    }
    // What is reported is what the disk holds: the last report of a path,
    // as the journal keeps it.
    QHash<QString, QString> last;
    for (const auto &digest : digests)
        last.insert(digest.first, digest.second);
    for (auto it = last.cbegin(); it != last.cend(); ++it) {
        const QString on_disk = Digest::hexFile(it.key());
        if (on_disk != it.value())
            fuzz::fail("reported digest differs from the file", it.key() + QStringLiteral(" ") + it.value()
                                                                    + QStringLiteral(" != ") + on_disk);
    }
    // Only folders and plain files are made: the two planted links aside.
    for (const QString &path : tree(job)) {
        if (path == job + QStringLiteral("/up") || path == job + QStringLiteral("/abs"))
            continue;
        struct stat st = {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            continue;
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
            fuzz::fail("link or special file made", path);
        if (QFileInfo(path).fileName().contains(QStringLiteral(".part-")))
            fuzz::fail("partial file left", path);
    }
    return 0;
}
