#include "player/TreeProxyModel.h"

#include "recordings/RecordingName.h"

#include <QFileSystemModel>

bool TreeProxyModel::filterAcceptsRow(int source_row, const QModelIndex &source_parent) const
{
    // Rows that show the same time are different recordings (other cameras):
    // none is hidden for that, and no row is compared with the others.
    return QSortFilterProxyModel::filterAcceptsRow(source_row, source_parent);
}

qint64 TreeProxyModel::start_of(const QString &file_name) const
{
    const auto known = start_seconds.constFind(file_name);
    if (known != start_seconds.cend())
        return known.value();
    // Bounded: a long browse starts the memo again.
    if (start_seconds.size() >= 100000)
        start_seconds.clear();
    qint64 seconds = -1;
    if (file_name.endsWith(QLatin1String(".kwvideo"))) {
        const RecordingName name = RecordingName::parse(file_name);
        if (name.valid)
            seconds = name.order_key();
    }
    start_seconds.insert(file_name, seconds);
    return seconds;
}

bool TreeProxyModel::lessThan(const QModelIndex &source_left, const QModelIndex &source_right) const
{
    // Sorting a folder of recordings compares each name many times: two
    // recordings are ordered by the time of day in their names (the time
    // the tree shows), the same camera order breaking ties, without a
    // date-time text read per comparison.
    if (qobject_cast<const QFileSystemModel *>(sourceModel()) && sortRole() == Qt::DisplayRole
        && source_left.column() == 0 && source_right.column() == 0) {
        // The names themselves: the display text of a recording is its time.
        const QString left = source_left.data(QFileSystemModel::FileNameRole).toString();
        const QString right = source_right.data(QFileSystemModel::FileNameRole).toString();
        const qint64 a = start_of(left);
        const qint64 b = start_of(right);
        if (a >= 0 && b >= 0) {
            if (a != b)
                return a < b;
            return left < right;
        }
    }
    return QSortFilterProxyModel::lessThan(source_left, source_right);
}
