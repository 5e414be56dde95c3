#pragma once

#include <QDateTime>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <memory>
#include <QStyledItemDelegate>

// Paints an alarm vignette as a tile (time, picture, download button at the
// top-right corner) and turns presses into the two signals: the 24 x 24
// square of the button opens the alarm, the rest of the tile seeks to it.
class AlarmItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit AlarmItemDelegate(QObject *parent = nullptr);
    ~AlarmItemDelegate() override;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

    // The tile's picture at the given size, once decoded; null until then.
    // Pictures are decoded off the GUI thread at the size shown; `view` is
    // repainted when its picture is ready.
    const QPixmap &thumbnail(const QString &path, const QSize &size, const QWidget *view = nullptr) const;
    // Pictures being decoded now.
    int decoding() const { return int(pending); }
    // Bytes the decoded tiles hold, and at most.
    qint64 cached_bytes() const { return bytes_held; }
    static constexpr qint64 cache_budget = 64 * 1024 * 1024;

signals:
    void cellDownloadButtonClicked(QModelIndex index);
    void cellButtonClicked(QModelIndex index);
    // A tile's picture was decoded (or found unreadable).
    void thumbnailReady(QString path);

private:
    struct Thumbnail
    {
        QPixmap scaled;
        QSize size;
        QDateTime modified;
        qint64 bytes = -1;
        bool read = false;
        bool decoding = false;
        QList<QPointer<QWidget>> views;
    };
    void decoded(const QString &path, const QImage &picture, const QSize &size, const QDateTime &modified,
                 qint64 bytes);
    mutable QHash<QString, Thumbnail> thumbnails;
    mutable qint64 pending = 0;
    mutable qint64 bytes_held = 0;
    // Told to decodes still running when the delegate goes: their result is dropped.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
    QIcon download_icon;
};
