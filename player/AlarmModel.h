#pragma once

#include "player/Vignette.h"

#include <QAbstractListModel>
#include <QList>

// Read-only list of alarm vignettes: the display role is the vignette's
// time "yyyy-MM-dd HH:mm:ss", role 8 the vignette picture's path.
class AlarmModel : public QAbstractListModel
{
    Q_OBJECT
public:
    static constexpr int PicturePathRole = 8;

    explicit AlarmModel(const QList<Vignette> &vignettes, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // Callers pass rows the list shows; a row outside gives an empty vignette.
    Vignette vignette_at(const QModelIndex &index) const;

private:
    const QList<Vignette> vignettes;
};
