/*
 * Draws a row straight from the model's roles and finds out what was pressed by comparing the
 * pointer with the row's rectangle. Column 1 also has a button as its editor, whose data_value
 * property carries the cell's value: setEditorData() puts it there and setModelData() writes it
 * back. Other columns leave editing to the base class.
 */
#include "player/TagItemDelegate.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyle>

#include <cmath>

TagItemDelegate::TagItemDelegate(QObject *parent)
    : QStyledItemDelegate(parent), icon(QStringLiteral(":/imgs/tag.png"))
{
}

void TagItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QRect r = option.rect;
    // QRect::right() is left + width - 1, so the 1 is added back: a row 200 wide at 0 has right()
    // 199.
    const int width = r.right() - r.left() + 1;
    const int height = r.bottom() - r.top() + 1;
    const QStringList texts = index.data(Qt::DisplayRole).toStringList();
    const QString picture = index.data(Qt::BackgroundRole).toString();

    painter->save();
    painter->setPen(Qt::white);
    painter->setFont(QFont(QStringLiteral("DejaVu Sans Condensed"), 10));
    // Centres the 32 pixel icon: in a row 50 high it starts 9 below the top.
    painter->drawImage(QRect(r.left(), r.top() + height / 2 - 16, 32, 32), icon);
    // value() gives an empty text for a missing entry, so a short list does no harm.
    painter->drawText(QRectF(r.left() + 40, r.top() + 5, width, 15), texts.value(0), QTextOption());
    painter->drawText(QRectF(r.left() + 40, r.top() + 25, width, 15),
                      texts.value(1) + QStringLiteral(" - ") + texts.value(2), QTextOption());
    painter->drawLine(QPoint(r.left(), r.bottom() + 1), QPoint(r.right() + 1, r.bottom() + 1));
    if (!picture.isNull() && !picture.isEmpty())
        painter->drawImage(QRect(r.left(), r.top() + 25, width, height - 25), QImage(picture));
    // Painted last and half transparent, so the tint lies over the whole row.
    if (option.state & QStyle::State_MouseOver)
        painter->fillRect(r, QColor(204, 204, 204, 80));
    painter->restore();
}

QWidget *TagItemDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    if (index.column() != 1)
        return QStyledItemDelegate::createEditor(parent, option, index);
    auto *button = new QPushButton(parent);
    button->setText(index.data(Qt::DisplayRole).toString());
    return button;
}

void TagItemDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    if (index.column() != 1) {
        QStyledItemDelegate::setEditorData(editor, index);
        return;
    }
    editor->setProperty("data_value", index.data(Qt::DisplayRole));
}

void TagItemDelegate::setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const
{
    if (index.column() != 1) {
        QStyledItemDelegate::setModelData(editor, model, index);
        return;
    }
    model->setData(index, editor->property("data_value"), Qt::EditRole);
}

bool TagItemDelegate::editorEvent(QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option,
                                  const QModelIndex &index)
{
    if (event->type() != QEvent::MouseButtonPress)
        return false;
    const auto *mouse = static_cast<QMouseEvent *>(event);
    const int x = int(std::lround(mouse->position().x()));
    const int y = int(std::lround(mouse->position().y()));
    const QRect r = option.rect;
    // In a row at (0, 0) and 200 wide this accepts x from 176 to 199 and y from 1 to 24.
    if (r.right() - 24 < x && x < r.right() + 1 && r.top() < y && y < r.top() + 25) {
        emit cellDownloadButtonClicked(index);
        return true;
    }
    emit cellButtonClicked(index);
    // False leaves the press open to further handling by the view, unlike the corner square above.
    return false;
}
