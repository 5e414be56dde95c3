#pragma once

#include <QHash>
#include <QSortFilterProxyModel>
#include <QString>

// The recordings tree's proxy. Every recording of a day folder is listed,
// each camera's own: files that lie directly in a day folder show only their
// start time, and the files of several cameras of the same minute show the
// same time. Filtering looks at the row alone, and recordings are ordered by
// the start time in their names without reading a date per comparison, so a
// folder of thousands of files is listed in one pass.
class TreeProxyModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
    bool filterAcceptsRow(int source_row, const QModelIndex &source_parent) const override;
    bool lessThan(const QModelIndex &source_left, const QModelIndex &source_right) const override;

private:
    // The place of a recording's name in the order recordings were made
    // (the second run of a repeated hour after the first), -1 for any other
    // name: each name is read once, not at each of its comparisons.
    qint64 start_of(const QString &file_name) const;
    mutable QHash<QString, qint64> start_seconds;
};
