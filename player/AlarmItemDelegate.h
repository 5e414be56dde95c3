#pragma once

#include <QStyledItemDelegate>

// Paints an alarm vignette as a tile (time, picture, download button at the
// top-right corner) and turns presses into the two signals: the 24 x 24
// square of the button opens the alarm, the rest of the tile seeks to it.
class AlarmItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit AlarmItemDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

signals:
    void cellDownloadButtonClicked(QModelIndex index);
    void cellButtonClicked(QModelIndex index);
};
