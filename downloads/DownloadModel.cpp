/*
 * Feeds the dialog's list view straight from the manager's rows: a model row number is a position
 * in DownloadManager::items(), and no copy is kept here. A change to that list therefore has to
 * sit between the model's begin and end calls, as removeRows does around take_item().
 */
#include "downloads/DownloadModel.h"

#include "app/Log.h"
#include "downloads/DownloadItem.h"
#include "downloads/DownloadManager.h"
#include "downloads/SqueezeLabel.h"

#include <QPushButton>

DownloadModel::DownloadModel(DownloadManager *manager, QObject *parent)
    : QAbstractListModel(parent), m_manager(manager)
{
    log("[INFO] DownloadModel:: Create instance");
}

int DownloadModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_manager->items().size());
}

QVariant DownloadModel::data(const QModelIndex &index, int role) const
{
    if (index.row() < 0 || index.row() >= rowCount(index.parent()))
        return QVariant();
    if (role == Qt::ToolTipRole) {
        log("[INFO] DownloadModel::Data -- ToolTipRole");
        const DownloadItem *item = m_manager->items().at(index.row());
        if (!item->downloadedSuccessfully())
            return item->downloadInfoLabel->text();
    }
    return QVariant();
}

bool DownloadModel::removeRows(int row, int count, const QModelIndex &parent)
{
    log("[INFO] DownloadModel::removeRows");
    if (parent.isValid())
        return false;
    // Going from last to first keeps the numbers still to visit valid: with rows 1 to 3, removing
    // 3 leaves 1 and 2 in place.
    for (int i = row + count - 1; i >= row; --i) {
        if (i < 0 || i >= rowCount())
            continue;
        DownloadItem *item = m_manager->items().at(i);
        if (!item->downloadedSuccessfully() && !item->tryAgainButton->isEnabled())
            continue;
        beginRemoveRows(parent, i, i);
        m_manager->take_item(i)->deleteLater();
        endRemoveRows();
    }
    return true;
}
