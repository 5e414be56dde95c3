#pragma once

#include <QHash>
#include <QList>
#include <QSortFilterProxyModel>
#include <QString>

class QFileSystemModel;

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

    void setSourceModel(QAbstractItemModel *source) override;

protected:
    bool filterAcceptsRow(int source_row, const QModelIndex &source_parent) const override;
    bool lessThan(const QModelIndex &source_left, const QModelIndex &source_right) const override;

private:
    // What ordering needs of one file of the tree, read from its name once:
    // its place in the order recordings were made (the second run of a
    // repeated hour after the first), -1 for a name that is no recording,
    // and the name itself for recordings of the same moment.
    struct SortKey
    {
        qint64 start = -1;
        QString name;
    };
    // The key of a file of the source tree, valid until the next key is
    // found. Found by the file's entry in the source (its index's pointer)
    // and checked against the entry's name text: a sort compares each row
    // many times, and finding the key then parses no name nor hashes it.
    const SortKey &key_of(const QModelIndex &source) const;
    // Rows leaving the source: the keys of files gone are let go with their
    // names, and those still there are read again.
    void forget_keys();

    const QFileSystemModel *files = nullptr;
    QList<QMetaObject::Connection> source_links;
    mutable QHash<const void *, SortKey> sort_keys;
};
