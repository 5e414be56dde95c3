#pragma once

#include <QImage>
#include <QStyledItemDelegate>

// Paints a tag row (tag icon, time, "name - description") and turns presses
// into two signals: the 24 x 24 square at the row's top-right corner asks
// for the tag's picture, the rest of the row seeks to the tag.
class TagItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit TagItemDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

signals:
    void cellDownloadButtonClicked(QModelIndex index);
    void cellButtonClicked(QModelIndex index);

private:
    QImage icon;
};
