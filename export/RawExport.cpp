#include "export/RawExport.h"

#include "app/Log.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

namespace {

const QString kTreeMark = QStringLiteral("/ostrel_");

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

bool RawExport::copy(const QString &source, const QString &target)
{
    log(QStringLiteral("[INFO] KWPlayer Raw Exporter :: copy File ") + source + QStringLiteral(" to ") + target);
    if (!QFile::exists(source)) {
        log(QStringLiteral("[ERROR] KWPlayer Raw Exporter :: copy File :: ") + source + QStringLiteral(" missing."));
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
    if (!QFile::copy(source, target)) {
        log(QStringLiteral("[ERROR] KWPlayer Raw Exporter :: copy File :: failed to copy ") + source
            + QStringLiteral(" to ") + target);
        return false;
    }
    return true;
}

void RawExport::copy_or_note(const QString &source, const QString &target)
{
    if (!copy(source, target))
        failed.append(source);
}

void RawExport::run()
{
    failed.clear();
    const QString base = destination.path();
    log(QStringLiteral("[INFO] KWPlayer Raw Exporter :: export path ") + base);
    const int n = int(files.size());
    int v = 200;
    for (const QFileInfo &file : std::as_const(files)) {
        const QString data = file.absoluteFilePath();
        copy_or_note(data, base + tree_part(data));
        emit valueChanged((v - 100) / (2 * n));
        QString index = data;
        index.replace(QLatin1String(".kwvideo"), QLatin1String(".kwseek"));
        copy_or_note(index, base + tree_part(index));
        emit valueChanged(v / (2 * n));
        v += 200;
    }

    if (!files.isEmpty()) {
        const QString first = files.first().absoluteFilePath();
        const int at = first.indexOf(kTreeMark, 0, Qt::CaseInsensitive);
        if (at >= 0) {
            const int end = first.indexOf(QLatin1Char('/'), at + 1);
            const QString root = end < 0 ? first : first.left(end);
            QDirIterator it(root, {QStringLiteral("*.kwnfo")}, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString info = it.next();
                copy_or_note(info, base + info.mid(at));
            }
        } else {
            log(QStringLiteral("[WARN] KWPlayer Raw Exporter :: no recording tree above ") + first
                + QStringLiteral(", camera files not copied"));
        }
    }

    if (!failed.isEmpty()) {
        log(QStringLiteral("[ERROR] KWPlayer Raw Exporter :: %1 file(s) not copied").arg(failed.size()));
        emit error(-9);
    }
    emit endingsignal();
}
