/*
 * Supplies a file tree and decides which of its rows a view may see. The source model passes
 * requests on to QFileSystemModel, apart from check marks. The proxy starts from the base class's
 * pattern test, lets a search for repeated names decide inside folders named as a date, and last
 * drops rows by parts of their file name.
 */
#include "transmission_pages/Kw_transcode_presentation_model.h"

#include "app/Log.h"

#include <QDate>

QVariant Kw_transcode_presentation_model::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    return QFileSystemModel::data(index, role);
}

bool Kw_transcode_presentation_model::setData(const QModelIndex &index, const QVariant &value, int role)
{
    log(QStringLiteral("Model:: Set data ") + value.toString());
    // Returning true tells the view that the edit was taken. Other roles, such as a rename under
    // Qt::EditRole, go on to the file system model.
    if (role == Qt::CheckStateRole) {
        log(QStringLiteral("Model:: Set data ") + value.toString());
        emit dataChanged(index, index);
        return true;
    }
    return QFileSystemModel::setData(index, value, role);
}

int Kw_transcode_presentation_model::rowCount(const QModelIndex &parent) const
{
    return QFileSystemModel::rowCount(parent);
}

Kw_transcode_presentation_treeproxy_model::Kw_transcode_presentation_treeproxy_model(QObject *parent)
    : QSortFilterProxyModel(parent)
{
    // Affects only the base class's pattern test; the name comparisons in filterAcceptsRow and
    // find_named stay case-sensitive.
    setFilterCaseSensitivity(Qt::CaseInsensitive);
}

namespace {

// Depth-first search below `parent` of loaded entries named `name`, up to
// two hits.
void find_named(const QAbstractItemModel *model, const QModelIndex &parent, const QString &name,
                QList<QModelIndex> &hits)
{
    const int rows = model->rowCount(parent);
    for (int row = 0; row < rows && hits.size() < 2; ++row) {
        const QModelIndex child = model->index(row, 0, parent);
        if (child.data(Qt::DisplayRole).toString() == name)
            hits.append(child);
        // Two hits already prove a repeat, so neither the loop nor the descent goes on after the
        // second. An entry is tested before its children, which fixes which hit is first.
        if (hits.size() < 2 && model->hasChildren(child))
            find_named(model, child, name, hits);
    }
}

} // namespace

bool Kw_transcode_presentation_treeproxy_model::filterAcceptsRow(int source_row, const QModelIndex &source_parent) const
{
    bool accepted = QSortFilterProxyModel::filterAcceptsRow(source_row, source_parent);
    const QAbstractItemModel *model = sourceModel();
    if (!model)
        return accepted;
    const QModelIndex row = model->index(source_row, 0, source_parent);
    const QString name = row.data(Qt::DisplayRole).toString();
    if (QDate::fromString(source_parent.data(Qt::DisplayRole).toString(), QStringLiteral("yyyy-MM-dd")).isValid()) {
        QList<QModelIndex> hits;
        find_named(model, source_parent, name, hits);
        // The walk also meets the row itself, so one hit means a unique name. With two, only the
        // first in walk order stays: if folder "cam" comes before "x.mp4" and holds another
        // "x.mp4", the outer one is hidden.
        if (hits.size() == 2)
            accepted = hits.first() == row;
    }
    if (!accepted)
        return false;
    const QString file_name = row.data(QFileSystemModel::FileNameRole).toString();
    return !file_name.contains(QLatin1String("kwseek")) && !file_name.contains(QLatin1String("-thumb"));
}
