#include "export/RawExport.h"

#include "app/Log.h"
#include "downloads/KWDownload_log.h"
#include "export/WorkingFile.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

namespace {

const QString kTreeMark = QStringLiteral("/ostrel_");
// Read and written at a time: a stop is heard within one block.
constexpr int kCopyBlock = 4 * 1024 * 1024;

} // namespace

RawExport::RawExport() : QThread(nullptr) {}

void RawExport::set_destination(const QFileInfo &info)
{
    destination = info;
}

void RawExport::set_files(const QList<QFileInfo> &list)
{
    files = list;
}

QString RawExport::tree_part(const QString &path) const
{
    const int at = path.indexOf(kTreeMark, 0, Qt::CaseInsensitive);
    if (at >= 0)
        return path.mid(at);
    // Outside a recording tree: kept under its own folder's name.
    const QFileInfo info(path);
    return QLatin1Char('/') + info.dir().dirName() + QLatin1Char('/') + info.fileName();
}

void RawExport::set_stop()
{
    stop_asked = true;
}

bool RawExport::copy(const QString &source, const QString &target)
{
    log(QStringLiteral("[INFO] KWPlayer Raw Exporter :: copy File ") + source + QStringLiteral(" to ") + target);
    QFile in(source);
    if (!in.exists()) {
        log(QStringLiteral("[ERROR] KWPlayer Raw Exporter :: copy File :: ") + source + QStringLiteral(" missing."));
        return false;
    }
    if (QFileInfo::exists(target)) {
        log(QStringLiteral("[ERROR] KWPlayer Raw Exporter :: copy File :: failed to copy ") + source
            + QStringLiteral(" to ") + target + QStringLiteral(" :: already there"));
        return false;
    }
    const QString folder = QFileInfo(target).absolutePath();
    if (!QDir(folder).exists()) {
        log(QStringLiteral("[INFO] KWPlayer Raw Exporter :: copy File :: create dir ") + folder);
        if (!QDir().mkpath(folder)) {
            log(QStringLiteral("[ERROR] KWPlayer Raw Exporter :: copy File :: failed to create ") + folder);
            return false;
        }
    }
    // Hidden until whole: a copy cut short (a stop, a full disk) never
    // stands under a recording's name. Its own name: another export into
    // this folder never writes into, nor removes, this one's.
    if (!in.open(QIODevice::ReadOnly)) {
        log(QStringLiteral("[ERROR] KWPlayer Raw Exporter :: copy File :: failed to open ") + source);
        return false;
    }
    const QString working = WorkingFile::create_beside(target);
    if (working.isEmpty())
        return false;
    QFile out(working);
    if (!out.open(QIODevice::WriteOnly)) {
        log(QStringLiteral("[ERROR] KWPlayer Raw Exporter :: copy File :: failed to open ") + working);
        QFile::remove(working);
        return false;
    }
    QByteArray block(kCopyBlock, Qt::Uninitialized);
    bool whole = true;
    for (;;) {
        if (stop_asked) {
            whole = false;
            break;
        }
        const qint64 n = in.read(block.data(), block.size());
        if (n == 0)
            break;
        if (n < 0 || out.write(block.constData(), n) != n) {
            log(QStringLiteral("[ERROR] KWPlayer Raw Exporter :: copy File :: failed to copy ") + source
                + QStringLiteral(" to ") + target);
            whole = false;
            break;
        }
    }
    if (whole && !out.flush()) {
        log(QStringLiteral("[ERROR] KWPlayer Raw Exporter :: copy File :: failed to write ") + working);
        whole = false;
    }
    out.close();
    // QFile::rename never replaces: a target that appeared meanwhile stays.
    if (whole && !QFile::rename(working, target)) {
        log(QStringLiteral("[ERROR] KWPlayer Raw Exporter :: copy File :: failed to name ") + target);
        whole = false;
    }
    if (!whole)
        QFile::remove(working);
    return whole;
}

void RawExport::copy_or_note(const QString &source, const QString &target)
{
    if (!copy(source, target) && !stop_asked)
        failed.append(source);
}

QList<QPair<QString, QString>> RawExport::plan() const
{
    const QString base = destination.path();
    QList<QPair<QString, QString>> copies;
    for (const QFileInfo &file : std::as_const(files)) {
        const QString data = file.absoluteFilePath();
        copies.append({data, base + tree_part(data)});
        QString index = data;
        index.replace(QLatin1String(".kwvideo"), QLatin1String(".kwseek"));
        copies.append({index, base + tree_part(index)});
    }
    return copies;
}

void RawExport::journal(const QList<QPair<QString, QString>> &left) const
{
    QJsonArray names;
    for (const auto &copy : left)
        names.append(copy.second);
    KWDownload_log::register_work(journal_key, kJournalKind,
                                  QJsonObject{{QStringLiteral("is_downloading"), true},
                                              {QStringLiteral("folder"), destination.path()},
                                              {QStringLiteral("not_exported"), names}});
}

void RawExport::run()
{
    failed.clear();
    const QString base = destination.path();
    log(QStringLiteral("[INFO] KWPlayer Raw Exporter :: export path ") + base);
    const QList<QPair<QString, QString>> copies = plan();
    journal_key = KWDownload_log::new_work_key(destination.absoluteFilePath());
    // Kept while it runs: an export cut by a quit (or a crash) is told at
    // the next start with what it did not copy.
    journal(copies);
    const int n = int(files.size());
    int done = 0;
    for (; done < copies.size() && !stop_asked; ++done) {
        copy_or_note(copies.at(done).first, copies.at(done).second);
        // A copy cut by the stop is still to make; one whole before it is done.
        if (stop_asked && !QFileInfo::exists(copies.at(done).second))
            break;
        // Two copies per file, a data file and its index.
        const int file = done / 2;
        emit valueChanged(done % 2 == 0 ? (200 * file + 100) / (2 * n) : (200 * (file + 1)) / (2 * n));
    }

    if (!stop_asked && !files.isEmpty()) {
        const QString first = files.first().absoluteFilePath();
        const int at = first.indexOf(kTreeMark, 0, Qt::CaseInsensitive);
        if (at >= 0) {
            const int end = first.indexOf(QLatin1Char('/'), at + 1);
            const QString root = end < 0 ? first : first.left(end);
            QDirIterator it(root, {QStringLiteral("*.kwnfo")}, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext() && !stop_asked) {
                const QString info = it.next();
                copy_or_note(info, base + info.mid(at));
            }
        } else {
            log(QStringLiteral("[WARN] KWPlayer Raw Exporter :: no recording tree above ") + first
                + QStringLiteral(", camera files not copied"));
        }
    }

    if (stop_asked) {
        QList<QPair<QString, QString>> left = copies.mid(done);
        if (left.isEmpty()) // stopped among the camera files
            left.append({QString(), base + QStringLiteral("/…/*.kwnfo")});
        log(QStringLiteral("[WARN] KWPlayer Raw Exporter :: stopped before its end :: %1 file(s) not exported, "
                           "told at the next start")
                .arg(left.size()));
        journal(left);
        emit error(kInterrupted);
        emit endingsignal();
        return;
    }
    KWDownload_log::remove_work(journal_key);
    if (!failed.isEmpty()) {
        log(QStringLiteral("[ERROR] KWPlayer Raw Exporter :: %1 file(s) not copied").arg(failed.size()));
        emit error(-9);
    }
    emit endingsignal();
}
