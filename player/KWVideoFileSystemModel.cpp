/*
 * Feeds the recordings tree with readable times in place of recording names, colours entries named
 * after a date or a time, and passes a sort to the base only when it can change something. The
 * three filter setters raise a flag that lets the next sort through; otherwise sort compares the
 * request and the base's current filters with what was last applied. Apart from that, the sizes of
 * the files under the root are collected into a hash, from which the set of paths leading to
 * larger files is built.
 */
#include "player/KWVideoFileSystemModel.h"

#include "app/Log.h"
#include "recordings/RecordingName.h"

#include <QColor>
#include <QDate>
#include <QDateTime>
#include <QDirIterator>
#include <QFileInfo>

KWVideoFileSystemModel::KWVideoFileSystemModel(QObject *) : QFileSystemModel(nullptr) {}

QVariant KWVideoFileSystemModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.column() < 0 || !index.model())
        return {};
    if (role == Qt::BackgroundRole || role == Qt::ForegroundRole) {
        // The file's own name is tested, not the text shown, so a recording listed under its start
        // time gets no colour.
        const QString name = QFileSystemModel::data(index, QFileSystemModel::FileNameRole).toString();
        if (QDate::fromString(name, QStringLiteral("yyyy-MM-dd")).isValid()
            || QTime::fromString(name, QStringLiteral("HH:mm:ss")).isValid())
            return QColor(Qt::magenta);
        return QFileSystemModel::data(index, role);
    }
    if (role == Qt::DisplayRole || role == DateTimeRole) {
        QString text = QFileSystemModel::data(index, Qt::DisplayRole).toString();
        if (!text.contains(QLatin1String(".kwvideo")))
            return text;
        const RecordingName name = RecordingName::parse(text);
        // A name that does not parse is shown as it is with fewer than two underscores, and as an
        // empty text with more: "a_b.kwvideo" stays, "a_b_c.kwvideo" goes blank.
        if (!name.valid)
            return text.count(QLatin1Char('_')) < 2 ? text : QString();
        return role == Qt::DisplayRole ? name.time.toString(QStringLiteral("HH:mm:ss"))
                                       : QDateTime(name.date, name.time).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    return QFileSystemModel::data(index, role);
}

bool KWVideoFileSystemModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    log(QStringLiteral("KWVideoFileSystemModel:: Set data ") + value.toString());
    if (role == Qt::CheckStateRole) {
        log(QStringLiteral("KWVideoFileSystemModel:: Set data ") + value.toString());
        emit dataChanged(index, index);
        return true;
    }
    return QFileSystemModel::setData(index, value, role);
}

void KWVideoFileSystemModel::sort(int column, Qt::SortOrder order)
{
    // Until a first sort is recorded, m_sorted is empty and equals no request, so that sort runs.
    const Sorted now{column, order, filter(), nameFilters(), nameFilterDisables()};
    // Only the sort by name that follows a batch of files is skipped.
    if (!m_filters_changed && m_sorted == now && column == 0 && order == Qt::AscendingOrder)
        return;
    m_filters_changed = false;
    m_sorted = now;
    QFileSystemModel::sort(column, order);
}

void KWVideoFileSystemModel::setFilter(QDir::Filters filters)
{
    m_filters_changed = true;
    QFileSystemModel::setFilter(filters);
}

void KWVideoFileSystemModel::setNameFilters(const QStringList &filters)
{
    m_filters_changed = true;
    QFileSystemModel::setNameFilters(filters);
}

void KWVideoFileSystemModel::setNameFilterDisables(bool enable)
{
    m_filters_changed = true;
    QFileSystemModel::setNameFilterDisables(enable);
}

void KWVideoFileSystemModel::populateFileToSizeHash()
{
    QDirIterator it(rootDirectory().absolutePath(), filter(), QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        if (!info.isFile())
            continue;
        log(QStringLiteral("KWVideoFileSystemModel:: + populateFileToSizeHash :: ") + info.absolutePath());
        m_file_sizes.insert(path, info.size());
    }
}

void KWVideoFileSystemModel::identifyPathsOfSize(int)
{
    if (m_file_sizes.isEmpty())
        populateFileToSizeHash();
    m_paths_of_size.clear();
    const QString root = rootPath();
    for (auto it = m_file_sizes.cbegin(); it != m_file_sizes.cend(); ++it) {
        // A file of exactly 51200 bytes is left out, one of 51201 is taken.
        if (it.value() <= 51200)
            continue;
        QString path = it.key();
        // Bounded: each round removes one path component.
        for (int guard = 0; guard < 4096; ++guard) {
            // A path already in the set brought its parents with it. Under the root "/r", "/r/a/b"
            // adds itself and "/r/a"; a second file in "/r/a" adds only itself.
            if (path == root || m_paths_of_size.contains(path))
                break;
            m_paths_of_size.insert(path);
            // Under the root "/" the walk ends at the empty text left of the first slash, which
            // goes into the set too.
            if (path.isEmpty())
                break;
            const int slash = path.lastIndexOf(QLatin1Char('/'));
            path = slash < 0 ? QString() : path.left(slash);
        }
    }
    emit dataChanged(QModelIndex(), QModelIndex());
}
