#include "player/TreeProxyModel.h"

#include "recordings/RecordingName.h"

#include <QFileSystemModel>

void TreeProxyModel::setSourceModel(QAbstractItemModel *source)
{
    // Only this class's own links: the base keeps its own to the source,
    // and the same source set again must keep them.
    for (const QMetaObject::Connection &link : std::as_const(source_links))
        disconnect(link);
    source_links.clear();
    forget_keys();
    files = qobject_cast<const QFileSystemModel *>(source);
    if (files) {
        // Every way an entry of the source is freed or named anew: removed
        // rows (a folder's removal frees its whole content), a reset, a
        // rename, the model's end.
        source_links = {
            connect(files, &QAbstractItemModel::rowsAboutToBeRemoved, this, &TreeProxyModel::forget_keys),
            connect(files, &QAbstractItemModel::modelAboutToBeReset, this, &TreeProxyModel::forget_keys),
            connect(files, &QFileSystemModel::fileRenamed, this, &TreeProxyModel::forget_keys),
            connect(files, &QObject::destroyed, this,
                    [this] {
                        files = nullptr;
                        forget_keys();
                    }),
        };
    }
    QSortFilterProxyModel::setSourceModel(source);
}

void TreeProxyModel::forget_keys()
{
    sort_keys.clear();
}

bool TreeProxyModel::filterAcceptsRow(int source_row, const QModelIndex &source_parent) const
{
    // Rows that show the same time are different recordings (other cameras):
    // none is hidden for that, and no row is compared with the others.
    return QSortFilterProxyModel::filterAcceptsRow(source_row, source_parent);
}

const TreeProxyModel::SortKey &TreeProxyModel::key_of(const QModelIndex &source) const
{
    // The file's own name: the text shown for a recording is its time.
    QString name = source.data(QFileSystemModel::FileNameRole).toString();
    const void *entry = source.internalPointer();
    const auto known = sort_keys.constFind(entry);
    // The key holds the entry's name text, so that text stays where it is:
    // the same text is the same entry. The model frees an entry without a
    // word when its file goes while filters hide it, and another file's
    // entry may then take its memory: its name is another text.
    if (known != sort_keys.cend() && known->name.constData() == name.constData())
        return known.value();
    // Bounded: a long browse starts the memo again.
    if (sort_keys.size() >= 100000)
        sort_keys.clear();
    SortKey key;
    if (name.endsWith(QLatin1String(".kwvideo"))) {
        const RecordingName recording = RecordingName::parse(name);
        if (recording.valid)
            key.start = recording.order_key();
    }
    key.name = std::move(name);
    return sort_keys.insert(entry, key).value();
}

bool TreeProxyModel::lessThan(const QModelIndex &source_left, const QModelIndex &source_right) const
{
    // Sorting a folder of recordings compares each name many times: two
    // recordings are ordered by the time of day in their names (the time
    // the tree shows), the same camera order breaking ties, without a
    // date-time text read per comparison.
    if (files && source_left.model() == files && source_right.model() == files && sortRole() == Qt::DisplayRole
        && source_left.column() == 0 && source_right.column() == 0) {
        // Each key read on its own: finding one may move the other.
        const qint64 a = key_of(source_left).start;
        const qint64 b = key_of(source_right).start;
        if (a >= 0 && b >= 0) {
            if (a != b)
                return a < b;
            const QString left = key_of(source_left).name;
            return left < key_of(source_right).name;
        }
    }
    return QSortFilterProxyModel::lessThan(source_left, source_right);
}
