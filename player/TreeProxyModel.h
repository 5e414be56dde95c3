#pragma once

#include <QHash>
#include <QList>
#include <QPersistentModelIndex>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QString>
#include <QTimer>

class QFileSystemModel;

// The recordings tree's proxy. Every recording of a day folder is listed,
// each camera's own: files that lie directly in a day folder show only their
// start time, and the files of several cameras of the same minute show the
// same time. Filtering looks at the row alone, and recordings are ordered by
// the start time in their names without reading a date per comparison, so a
// folder of thousands of files is listed in one pass.
//
// The file model hands a folder's files over in one batch (thousands for a
// day folder), and sorting them all in with the model's insert holds the GUI
// thread for one long event. Past the first rows_per_turn() rows, the files
// of such a batch are held back and shown a part per turn of the event loop,
// in their sorted places, until the whole batch is listed.
class TreeProxyModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit TreeProxyModel(QObject *parent = nullptr);

    void setSourceModel(QAbstractItemModel *source) override;

    // The most rows a batch of the source shows in one turn of the event loop.
    int rows_per_turn() const { return part_rows; }
    void set_rows_per_turn(int rows) { part_rows = qMax(1, rows); }
    // Files of the source received but not shown yet.
    bool is_filling() const { return !held.isEmpty(); }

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
    // found. Found by the file's name: a sort compares each row many times,
    // and finding the key then parses no name again.
    const SortKey &key_of(const QModelIndex &source) const;
    // Rows leaving the source: the keys of files gone are let go with their
    // names, and those still there are read again.
    void forget_keys();
    // A batch of rows came into a folder of the source: those past the first
    // part are held back, before the base class sorts any of them in.
    void hold_batch(const QModelIndex &folder, int first, int last);
    // The next part of the held files is shown; more turns follow while any
    // is left.
    void show_next_part();
    void file_renamed(const QString &path, const QString &old_name, const QString &new_name);
    bool is_held(int source_row, const QModelIndex &source_parent) const;

    // Held files by name: a name stays the file's own while it is held,
    // where the model's entries may be freed and taken again.
    struct HeldFolder
    {
        QPersistentModelIndex folder;
        QSet<QString> names;
    };

    const QFileSystemModel *files = nullptr;
    QList<QMetaObject::Connection> source_links;
    mutable QHash<QString, SortKey> sort_keys;
    // What the keys hold, names counted twice (key and value), at most 8 MB.
    mutable qint64 sort_key_bytes = 0;
    static constexpr qint64 sort_key_budget = 8 * 1024 * 1024;
    QList<HeldFolder> held;
    QTimer next_part;
    int part_rows = 1000;
};
