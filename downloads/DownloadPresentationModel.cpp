/*
 * Gives one list of the downloads panel to a Qt view, reading the owner's list afresh on each call
 * so that the row count and the tool tips follow it. Insertion is split: the panel appends to the
 * list itself between two notifications, while removal is done wholly here, with the list edit and
 * the deletion of the row widget. A kind that the owner does not know has no list, and each method
 * handles that null.
 */
#include "downloads/DownloadPresentationModel.h"

#include "app/Log.h"
#include "downloads/Download_presentation.h"
#include "downloads/Presentation_Interface.h"
#include "downloads/SqueezeLabel.h"

#include <QPushButton>

DownloadPresentationModel::DownloadPresentationModel(Download_presentation *owner, const QString &kind,
                                                     QObject *parent)
    : QAbstractListModel(parent), owner(owner), kind(kind)
{
}

int DownloadPresentationModel::rowCount(const QModelIndex &parent) const
{
    const QList<Presentation_Interface *> *rows = owner->list_of(kind);
    if (!rows)
        return -1;
    return parent.isValid() ? 0 : int(rows->size());
}

QVariant DownloadPresentationModel::data(const QModelIndex &index, int role) const
{
    // With an unknown kind rowCount() gives -1, so any row is refused here and the list below is
    // never null.
    if (role != Qt::ToolTipRole || index.row() < 0 || index.row() >= rowCount(index.parent()))
        return QVariant();
    log("[INFO] DownloadPresentationModel::Data -- ToolTipRole");
    const Presentation_Interface *row = owner->list_of(kind)->at(index.row());
    if (row && !row->downloadedSuccessfully())
        return row->downloadInfoLabel->text();
    return QVariant();
}

bool DownloadPresentationModel::removeRows(int row, int count, const QModelIndex &parent)
{
    if (parent.isValid())
        return false;
    const int last = row + count - 1;
    if (last < row)
        return true;
    QList<Presentation_Interface *> *rows = owner->list_of(kind);
    if (!rows)
        return true;
    // Going from the last row down keeps the lower indexes valid after each removal: for row 3 and
    // count 2 it visits 4, then 3.
    for (int i = last; i >= row; --i) {
        if (i < 0 || i >= rows->size())
            continue;
        if (kind == QLatin1String("download"))
            log("[INFO] DownloadPresentationModel::removeRows -- download + " + QString::number(rows->size()));
        else if (kind == QLatin1String("success"))
            log("[INFO] DownloadPresentationModel::removeRows -- success");
        Presentation_Interface *item = rows->at(i);
        if (item && !item->downloadedSuccessfully() && !item->tryAgainButton->isEnabled())
            continue;
        beginRemoveRows(QModelIndex(), i, i);
        rows->removeAt(i);
        // Deletion waits for the event loop because the row is often the sender of the signal
        // being handled, and the panel still reads its labels after this call.
        if (item)
            item->deleteLater();
        endRemoveRows();
    }
    return true;
}
