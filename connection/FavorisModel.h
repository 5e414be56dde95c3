#pragma once

#include "settings/FavorisInfo.h"

#include <QAbstractTableModel>
#include <QList>
#include <QString>

// The read-only grid of cards behind one favourites table: the favourites of
// one list of the current global favourites group, row by row in the order
// of their stored positions. Every load is a full reset.
class FavorisModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit FavorisModel(QObject *parent = nullptr);

    void set_grid_size(int columns, int rows);
    void load_group(const QString &list);
    QString group_name() const { return group; }
    void set_group_name(const QString &name) { group = name; }

    int cell_index(const QModelIndex &index) const;
    QString favorite_key(const QModelIndex &index) const;
    QString favorite_id_text(const QModelIndex &index) const;
    QString favorite_url(const QModelIndex &index) const;
    FavorisInfo auto_connect_favorite() const;
    void move_favorite(const QModelIndex &from, const QModelIndex &to);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                      const QModelIndex &parent) override;
    Qt::DropActions supportedDropActions() const override;
    Qt::DropActions supportedDragActions() const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    // The record of a cell, or nullptr for an invalid index or a blank cell.
    const FavorisInfo *record(const QModelIndex &index) const;

    int column_count = 0;
    int row_count = 0;
    QString group;
    QList<FavorisInfo> favorites;
};
