#include "player/TreeProxyModel.h"

#include "recordings/RecordingName.h"

#include <QFileSystemModel>

bool TreeProxyModel::filterAcceptsRow(int source_row, const QModelIndex &source_parent) const
{
    // Rows that show the same time are different recordings (other cameras):
    // none is hidden for that, and no row is compared with the others.
    return QSortFilterProxyModel::filterAcceptsRow(source_row, source_parent);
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
        if (left.endsWith(QLatin1String(".kwvideo")) && right.endsWith(QLatin1String(".kwvideo"))) {
            const RecordingName a = RecordingName::parse(left);
            const RecordingName b = RecordingName::parse(right);
            if (a.valid && b.valid) {
                if (a.time != b.time)
                    return a.time < b.time;
                return left < right;
            }
        }
    }
    return QSortFilterProxyModel::lessThan(source_left, source_right);
}
