#include "app/FileInfoCopies.h"

namespace FileInfoCopies {

QFileInfo own(const QFileInfo &file)
{
    // filePath() reads what the copy was made from, never its cache.
    const QString path = file.filePath();
    return path.isEmpty() ? QFileInfo() : QFileInfo(path);
}

QList<QFileInfo> own(const QList<QFileInfo> &files)
{
    QList<QFileInfo> copies;
    copies.reserve(files.size());
    for (const QFileInfo &f : files)
        copies.append(own(f));
    return copies;
}

QStringList paths(const QList<QFileInfo> &files)
{
    QStringList list;
    list.reserve(files.size());
    for (const QFileInfo &f : files)
        list.append(f.filePath());
    return list;
}

} // namespace FileInfoCopies
