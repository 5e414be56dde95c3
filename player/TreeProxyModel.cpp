#include "player/TreeProxyModel.h"

#include <QFileSystemModel>

namespace {

// "HHmmss" of "<camera>_<yyyyMMdd>_<HHmmss>.kwvideo": the order of the times
// the tree shows ("HH:mm:ss"); empty for any other name.
QStringView start_digits(QStringView name)
{
    if (!name.endsWith(QLatin1String(".kwvideo")))
        return {};
    const qsizetype first = name.indexOf(QLatin1Char('_'));
    const qsizetype second = first < 0 ? -1 : name.indexOf(QLatin1Char('_'), first + 1);
    if (second < 0 || name.size() < second + 7)
        return {};
    const QStringView digits = name.mid(second + 1, 6);
    for (QChar c : digits) {
        if (!c.isDigit())
            return {};
    }
    return digits;
}

} // namespace

bool TreeProxyModel::filterAcceptsRow(int source_row, const QModelIndex &source_parent) const
{
    // Rows that show the same time are different recordings (other cameras):
    // none is hidden for that, and no row is compared with the others.
    return QSortFilterProxyModel::filterAcceptsRow(source_row, source_parent);
}

bool TreeProxyModel::lessThan(const QModelIndex &source_left, const QModelIndex &source_right) const
{
    // Sorting a folder of recordings compares each name many times: the
    // times are read from the names as they are, the same camera order
    // breaking ties.
    if (const auto *files = qobject_cast<const QFileSystemModel *>(sourceModel());
        files && sortRole() == Qt::DisplayRole && source_left.column() == 0 && source_right.column() == 0) {
        // The names themselves: the display text of a recording is its time.
        const QString left = source_left.data(QFileSystemModel::FileNameRole).toString();
        const QString right = source_right.data(QFileSystemModel::FileNameRole).toString();
        const QStringView a = start_digits(left);
        const QStringView b = start_digits(right);
        if (!a.isEmpty() && !b.isEmpty()) {
            if (a != b)
                return a < b;
            return left < right;
        }
    }
    return QSortFilterProxyModel::lessThan(source_left, source_right);
}
