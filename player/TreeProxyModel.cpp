#include "player/TreeProxyModel.h"

bool TreeProxyModel::filterAcceptsRow(int source_row, const QModelIndex &source_parent) const
{
    // Rows that show the same time are different recordings (other cameras):
    // none is hidden for that, and no row is compared with the others.
    return QSortFilterProxyModel::filterAcceptsRow(source_row, source_parent);
}
