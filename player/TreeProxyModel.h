#pragma once

#include <QSortFilterProxyModel>

// The recordings tree's proxy: inside a day folder, a row whose shown text
// (a start time) repeats the text of an earlier row is hidden, so two
// cameras recorded at the same second show one time. The first row stays.
class TreeProxyModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
    bool filterAcceptsRow(int source_row, const QModelIndex &source_parent) const override;
};
