#pragma once

#include "player/Vignette.h"

#include <QAbstractListModel>
#include <QList>

// The tags of the widget player's tag list, one entry per row: the display
// role gives three texts (time "yyyy-MM-dd HH:mm:ss", name, description),
// the background role the entry's picture path.
class TagsModel : public QAbstractListModel
{
    Q_OBJECT
public:
    explicit TagsModel(const QList<Vignette> &entries, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // A row outside the list gives an empty entry.
    Vignette vignette_at(int row) const { return entries.value(row); }
    Vignette vignette_at(const QModelIndex &index) const { return vignette_at(index.row()); }

private:
    const QList<Vignette> entries;
};
