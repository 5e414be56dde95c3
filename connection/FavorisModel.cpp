/*
 * Loads one named list from the settings store and serves it to a view as a grid. A cell maps to a
 * list position by row times columns plus column, and the lookups by index go through record(), so
 * a blank cell or a foreign index gives an empty answer. Grid size and list are set by separate
 * calls: favourites beyond rows times columns stay in memory without a cell. Views, tooltips and
 * drag payloads read through data(), while the connection address with its query comes from
 * favorite_url().
 */
#include "connection/FavorisModel.h"

#include "app/LogRedaction.h"
#include "settings/Settings.h"

#include <QRegularExpression>
#include <QSize>

#include <algorithm>

FavorisModel::FavorisModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

void FavorisModel::set_grid_size(int columns, int rows)
{
    // An unchanged size skips the reset, which would cost attached views their selection and
    // current cell.
    if (columns == column_count && rows == row_count)
        return;
    beginResetModel();
    column_count = columns;
    row_count = rows;
    endResetModel();
}

void FavorisModel::load_group(const QString &list)
{
    beginResetModel();
    // Favourites an earlier version stored in the plain form were rewritten
    // at start-up (prepareUserFiles), in one write of the store.
    Settings store;
    group = list;
    favorites.clear();
    for (const QString &key : store.get_favoris_list_for_group(list)) {
        FavorisInfo info = store.get_favoris(key);
        if (!info.url.isEmpty())
            favorites.append(info);
    }
    // The sort is stable, so favourites with equal stored positions keep the order in which the
    // store listed them.
    std::stable_sort(favorites.begin(), favorites.end(), [](const FavorisInfo &a, const FavorisInfo &b) {
        return a.group_position < b.group_position;
    });
    endResetModel();
}

int FavorisModel::cell_index(const QModelIndex &index) const
{
    // With 3 columns, row 1 column 2 is position 5. The result is not checked against the list;
    // record() does that.
    return index.row() * columnCount() + index.column();
}

// The pointer goes into the list itself and holds only until the next load_group() or
// move_favorite(), so use it at once and do not keep it.
const FavorisInfo *FavorisModel::record(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != this)
        return nullptr;
    // The column test matters on its own: with 3 columns, row 0 column 3 would otherwise compute
    // to 3 and return the first card of the next row.
    if (index.row() < 0 || index.column() < 0 || index.row() >= row_count || index.column() >= column_count)
        return nullptr;
    const int at = cell_index(index);
    if (at < 0 || at >= favorites.size())
        return nullptr;
    return &favorites.at(at);
}

QString FavorisModel::favorite_key(const QModelIndex &index) const
{
    const FavorisInfo *info = record(index);
    // A record whose id is -99 answers like a blank cell, so callers need only test for an empty
    // key.
    if (!info || info->id == -99)
        return QString();
    return info->key;
}

QString FavorisModel::favorite_id_text(const QModelIndex &index) const
{
    const FavorisInfo *info = record(index);
    return info ? QString::number(info->id) : QString();
}

QString FavorisModel::favorite_url(const QModelIndex &index) const
{
    const FavorisInfo *info = record(index);
    if (!info)
        return QString();
    if (!info->url.isEmpty())
        return info->url;
    return (info->https ? QStringLiteral("https://") : QStringLiteral("http://")) + info->ip + QLatin1Char(':')
        + info->port + QLatin1Char('/');
}

FavorisInfo FavorisModel::auto_connect_favorite() const
{
    // The whole list is searched in its current order, including favourites that have no cell; the
    // first match wins. Without a match the caller gets a record with id 0.
    for (const FavorisInfo &info : favorites) {
        if (info.auto_connect.contains(QLatin1String("true")))
            return info;
    }
    FavorisInfo none;
    none.id = 0;
    none.group_position = 0;
    return none;
}

void FavorisModel::move_favorite(const QModelIndex &from, const QModelIndex &to)
{
    if (!record(from) || !record(to))
        return;
    const int source = cell_index(from);
    const int target = cell_index(to);
    if (source == target)
        return;
    // The others close up around the moved card: moving 0 to 2 turns A, B, C into B, C, A. Only
    // memory changes, so the next load_group() brings back the stored order.
    favorites.move(source, target);
    emit layoutChanged();
}

int FavorisModel::rowCount(const QModelIndex &) const
{
    return row_count;
}

int FavorisModel::columnCount(const QModelIndex &) const
{
    return column_count;
}

QVariant FavorisModel::data(const QModelIndex &index, int role) const
{
    const FavorisInfo *info = record(index);
    if (!info)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        return info->hostname;
    case Qt::ToolTipRole:
        return (info->https ? QStringLiteral("https://") : QStringLiteral("http://")) + info->ip;
    case Qt::StatusTipRole:
    {
        // Shown in the status bar and carried in every drag payload: the
        // query (account keys, encoded passwords) stays out of both.
        QString address = info->url;
        const int query = address.indexOf(QRegularExpression(QStringLiteral("[?#]")));
        if (query >= 0)
            address.truncate(query);
        return LogRedaction::redact_url(address);
    }
    case Qt::WhatsThisRole:
        return info->auto_connect;
    // This role carries the login as text, not a brush, so whatever paints the card has to read it
    // as a string.
    case Qt::BackgroundRole:
        return info->login;
    default:
        return QVariant();
    }
}

QVariant FavorisModel::headerData(int, Qt::Orientation, int role) const
{
    if (role == Qt::SizeHintRole)
        return QSize(250, 140);
    return QVariant();
}

QStringList FavorisModel::mimeTypes() const
{
    return QAbstractTableModel::mimeTypes();
}

QMimeData *FavorisModel::mimeData(const QModelIndexList &indexes) const
{
    // The default payload is built from data() for the roles below Qt::UserRole, so anything added
    // there also leaves with a drag.
    return QAbstractTableModel::mimeData(indexes);
}

bool FavorisModel::dropMimeData(const QMimeData *, Qt::DropAction, int, int, const QModelIndex &)
{
    // Drops are decided by the tables, which know the dragged favourite.
    return false;
}

Qt::DropActions FavorisModel::supportedDropActions() const
{
    return Qt::CopyAction | Qt::MoveAction;
}

Qt::DropActions FavorisModel::supportedDragActions() const
{
    return Qt::CopyAction | Qt::MoveAction;
}

Qt::ItemFlags FavorisModel::flags(const QModelIndex &index) const
{
    // Blank cells accept drops too, which lets a favourite be dropped after the last card; only a
    // cell with a record can be dragged.
    Qt::ItemFlags result = Qt::ItemIsSelectable | Qt::ItemIsDropEnabled | Qt::ItemIsEnabled;
    if (record(index))
        result |= Qt::ItemIsDragEnabled;
    return result;
}
