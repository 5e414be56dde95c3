#pragma once

#include <QDateTime>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QPixmap>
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

    // The tile's picture at the given size; decoded once per file.
    const QPixmap &thumbnail(const QString &path, const QSize &size) const;

signals:
    void cellDownloadButtonClicked(QModelIndex index);
    void cellButtonClicked(QModelIndex index);

private:
    struct Thumbnail
    {
        QImage picture;
        QPixmap scaled;
        QDateTime modified;
        qint64 bytes = -1;
        bool read = false;
    };
    mutable QHash<QString, Thumbnail> thumbnails;
    QIcon download_icon;
};
