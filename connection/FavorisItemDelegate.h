#pragma once

#include "connection/FavorisModel.h"
#include "connection/FavorisTableView.h"

#include <QFont>
#include <QModelIndex>
#include <QPoint>
#include <QRect>
#include <QStyledItemDelegate>

class QPainter;

// Paints the card of one favourite and turns clicks on it into a
// connection request, or a request for its menu when the click is on the
// card's menu mark.
class FavorisItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    FavorisItemDelegate(FavorisModel *model, FavorisTableView *view);
    FavorisItemDelegate();

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

    // The largest size, not above the font's own and not below 5 points, at
    // which `text` fits `rect`; the font is left set on the painter.
    static QFont fit_font(QFont font, const QString &text, const QRect &rect, QPainter *painter);

    // Parts of the card of a cell, as inclusive pixel rectangles.
    static QRect title_rect(const QRect &cell);
    static QRect login_rect(const QRect &cell);
    static QRect menu_image_rect(const QRect &cell);
    static QRect menu_click_rect(const QRect &cell);

signals:
    void connect(QModelIndex index, FavorisModel *model);
    void option_menu(QPoint position, FavorisModel *model, FavorisTableView *view);

private:
    FavorisModel *model = nullptr;
    FavorisTableView *view = nullptr;
};
