#include "player/TreeProxyModel.h"

#include "recordings/RecordingName.h"

#include <QFileSystemModel>

TreeProxyModel::TreeProxyModel(QObject *parent) : QSortFilterProxyModel(parent)
{
    // One part a turn: the events waiting run between two parts.
    next_part.setSingleShot(true);
    next_part.setInterval(0);
    connect(&next_part, &QTimer::timeout, this, &TreeProxyModel::show_next_part);
}

void TreeProxyModel::setSourceModel(QAbstractItemModel *source)
{
    // Only this class's own links: the base keeps its own to the source,
    // and the same source set again must keep them.
    for (const QMetaObject::Connection &link : std::as_const(source_links))
        disconnect(link);
    source_links.clear();
    forget_keys();
    held.clear();
    next_part.stop();
    files = qobject_cast<const QFileSystemModel *>(source);
    if (files) {
        // Every way an entry of the source is freed or named anew: removed
        // rows (a folder's removal frees its whole content), a reset, a
        // rename, the model's end. Rows coming in are seen here before the
        // base class (linked after) sorts them in.
        source_links = {
            connect(files, &QAbstractItemModel::rowsAboutToBeRemoved, this, &TreeProxyModel::forget_keys),
            connect(files, &QAbstractItemModel::modelAboutToBeReset, this,
                    [this] {
                        forget_keys();
                        held.clear();
                    }),
            connect(files, &QFileSystemModel::fileRenamed, this, &TreeProxyModel::file_renamed),
            connect(files, &QAbstractItemModel::rowsInserted, this, &TreeProxyModel::hold_batch),
            connect(files, &QObject::destroyed, this,
                    [this] {
                        files = nullptr;
                        forget_keys();
                        held.clear();
                    }),
        };
    }
    QSortFilterProxyModel::setSourceModel(source);
}

void TreeProxyModel::forget_keys()
{
    sort_keys.clear();
    sort_key_bytes = 0;
}

void TreeProxyModel::file_renamed(const QString &path, const QString &old_name, const QString &new_name)
{
    forget_keys();
    for (HeldFolder &h : held) {
        if (files && files->filePath(h.folder) == path && h.names.remove(old_name))
            h.names.insert(new_name);
    }
}

void TreeProxyModel::hold_batch(const QModelIndex &folder, int first, int last)
{
    if (!files || last - first + 1 <= part_rows)
        return;
    HeldFolder *into = nullptr;
    for (HeldFolder &h : held) {
        if (h.folder == folder)
            into = &h;
    }
    if (!into) {
        held.append({QPersistentModelIndex(folder), {}});
        into = &held.last();
    }
    into->names.reserve(into->names.size() + last - first + 1 - part_rows);
    for (int row = first + part_rows; row <= last; ++row)
        into->names.insert(files->index(row, 0, folder).data(QFileSystemModel::FileNameRole).toString());
    next_part.start();
}

void TreeProxyModel::show_next_part()
{
    int left = part_rows;
    for (auto h = held.begin(); h != held.end() && left > 0;) {
        // A folder gone with its files: nothing of it is left to show.
        if (!h->folder.isValid()) {
            h = held.erase(h);
            continue;
        }
        for (auto name = h->names.begin(); name != h->names.end() && left > 0; --left)
            name = h->names.erase(name);
        h = h->names.isEmpty() ? held.erase(h) : h + 1;
    }
    // Only the rows' filtering is done again: those let go are sorted in, the
    // rows shown stay where they are.
    invalidateRowsFilter();
    if (!held.isEmpty())
        next_part.start();
}

bool TreeProxyModel::is_held(int source_row, const QModelIndex &source_parent) const
{
    for (const HeldFolder &h : held) {
        if (h.folder == source_parent)
            return h.names.contains(
                files->index(source_row, 0, source_parent).data(QFileSystemModel::FileNameRole).toString());
    }
    return false;
}

bool TreeProxyModel::filterAcceptsRow(int source_row, const QModelIndex &source_parent) const
{
    if (!held.isEmpty() && files && is_held(source_row, source_parent))
        return false;
    // Rows that show the same time are different recordings (other cameras):
    // none is hidden for that, and no row is compared with the others.
    return QSortFilterProxyModel::filterAcceptsRow(source_row, source_parent);
}

const TreeProxyModel::SortKey &TreeProxyModel::key_of(const QModelIndex &source) const
{
    // The file's own name: the text shown for a recording is its time. The
    // key is the name's alone, so the name itself finds it, whatever the
    // model does with its entries.
    QString name = source.data(QFileSystemModel::FileNameRole).toString();
    const auto known = sort_keys.constFind(name);
    if (known != sort_keys.cend())
        return known.value();
    // Bounded in bytes: a long browse starts the memo again.
    const qint64 cost = qint64(name.size()) * qint64(sizeof(QChar)) * 2 + qint64(sizeof(SortKey)) + 32;
    if (sort_key_bytes + cost > sort_key_budget) {
        sort_keys.clear();
        sort_key_bytes = 0;
    }
    SortKey key;
    if (name.endsWith(QLatin1String(".kwvideo"))) {
        const RecordingName recording = RecordingName::parse(name);
        if (recording.valid)
            key.start = recording.order_key();
    }
    key.name = name;
    sort_key_bytes += cost;
    return sort_keys.insert(std::move(name), key).value();
}

bool TreeProxyModel::lessThan(const QModelIndex &source_left, const QModelIndex &source_right) const
{
    // Sorting a folder of recordings compares each name many times: two
    // recordings are ordered by the time of day in their names (the time
    // the tree shows), the same camera order breaking ties, without a
    // date-time text read per comparison.
    if (files && source_left.model() == files && source_right.model() == files && sortRole() == Qt::DisplayRole
        && source_left.column() == 0 && source_right.column() == 0) {
        // Each key taken before the next is found: finding one may move the
        // other. The names are shared, not copied.
        const SortKey left = key_of(source_left);
        const SortKey &right = key_of(source_right);
        if (left.start >= 0 && right.start >= 0) {
            if (left.start != right.start)
                return left.start < right.start;
            return left.name < right.name;
        }
    }
    return QSortFilterProxyModel::lessThan(source_left, source_right);
}
