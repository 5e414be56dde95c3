#include "player/TreeProxyModel.h"

#include <QDate>

bool TreeProxyModel::filterAcceptsRow(int source_row, const QModelIndex &source_parent) const
{
    const QAbstractItemModel *source = sourceModel();
    if (source && source_parent.isValid()
        && QDate::fromString(source->data(source_parent).toString(), QStringLiteral("yyyy-MM-dd")).isValid()) {
        const QString value = source->data(source->index(source_row, 0, source_parent)).toString();
        for (int row = 0; row < source_row; ++row) {
            if (source->data(source->index(row, 0, source_parent)).toString() == value)
                return false;
        }
    }
    return QSortFilterProxyModel::filterAcceptsRow(source_row, source_parent);
}
