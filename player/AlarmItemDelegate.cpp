#include "player/AlarmItemDelegate.h"

#include "app/Log.h"
#include "player/AlarmModel.h"

#include <QApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

#include <cmath>

namespace {

// Known by name from the start: it can be made from its type name alone.
const int alarm_item_delegate_type = qRegisterMetaType<AlarmItemDelegate *>("AlarmItemDelegate*");

} // namespace

AlarmItemDelegate::AlarmItemDelegate(QObject *parent)
    : QStyledItemDelegate(parent), download_icon(QStringLiteral(":/imgs/download_white.png"))
{
    Q_UNUSED(alarm_item_delegate_type);
}

const QPixmap &AlarmItemDelegate::thumbnail(const QString &path, const QSize &size) const
{
    // Decoded once per file (a file rewritten since is read again) and kept
    // scaled to the tile, so a repaint of the list only draws pixmaps.
    const QFileInfo file(path);
    Thumbnail &entry = thumbnails[path];
    const QDateTime modified = file.lastModified();
    const qint64 bytes = file.size();
    if (!entry.read || entry.modified != modified || entry.bytes != bytes) {
        QImageReader reader(path);
        reader.setDecideFormatFromContent(true);
        entry.picture = reader.read();
        entry.modified = modified;
        entry.bytes = bytes;
        entry.read = true;
        entry.scaled = QPixmap();
        if (entry.picture.isNull())
            log(QStringLiteral("[WARN] AlarmItemDelegate :: thumbnail :: unreadable picture :: ") + path);
    }
    if (!entry.picture.isNull() && entry.scaled.size() != size)
        entry.scaled = QPixmap::fromImage(entry.picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    return entry.scaled;
}

void AlarmItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QRect r = option.rect;
    const int width = r.right() - r.left() + 1;
    const QString text = index.data(Qt::DisplayRole).toString();
    const QString picture = index.data(AlarmModel::PicturePathRole).toString();

    painter->save();
    if (!picture.isNull()) {
        painter->setPen(Qt::white);
        painter->setFont(QFont(QStringLiteral("DejaVu Sans Condensed"), 10));
        painter->drawText(QRectF(r.left(), r.top() + 5, width, 15), text, QTextOption());
        const QRect target(r.left(), r.top() + 25, width, r.bottom() - (r.top() + 25) + 1);
        const QPixmap &image = thumbnail(picture, target.size());
        if (!image.isNull())
            painter->drawPixmap(target, image);
    }

    QStyleOptionButton button;
    button.state = QStyle::State_Enabled;
    button.rect = QRect(QPoint(r.right() - 24, r.top()), QPoint(r.right(), r.top() + 24));
    button.icon = download_icon;
    button.iconSize = QSize(15, 15);
    QApplication::style()->drawControl(QStyle::CE_PushButtonLabel, &button, painter);

    if (option.state & QStyle::State_MouseOver)
        painter->fillRect(r, QColor(204, 204, 204, 80));
    painter->restore();
}

QWidget *AlarmItemDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                         const QModelIndex &index) const
{
    if (index.column() != 1)
        return QStyledItemDelegate::createEditor(parent, option, index);
    auto *button = new QPushButton(parent);
    button->setText(index.model() ? index.data(Qt::DisplayRole).toString() : QString());
    return button;
}

void AlarmItemDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    if (index.column() != 1) {
        QStyledItemDelegate::setEditorData(editor, index);
        return;
    }
    editor->setProperty("data_value", index.data(Qt::DisplayRole));
}

void AlarmItemDelegate::setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const
{
    if (index.column() != 1) {
        QStyledItemDelegate::setModelData(editor, model, index);
        return;
    }
    model->setData(index, editor->property("data_value"), Qt::EditRole);
}

bool AlarmItemDelegate::editorEvent(QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option,
                                    const QModelIndex &index)
{
    if (event->type() != QEvent::MouseButtonPress)
        return false;
    log("[INFO] AlarmItemDelegate :: Mouse MouseButtonPress");
    const QPointF p = static_cast<QMouseEvent *>(event)->position();
    const long x = std::lround(p.x());
    const long y = std::lround(p.y());
    const QRect &r = option.rect;
    if (r.right() - 24 < x && x < r.right() + 1 && r.top() < y && y < r.top() + 25) {
        emit cellDownloadButtonClicked(index);
        return true;
    }
    emit cellButtonClicked(index);
    return false;
}
