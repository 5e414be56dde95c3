/*
 * Draws a favourite as a card (box, title, login, menu mark) and turns mouse events on it into
 * signals. Painting and hit testing both derive their rectangles from the cell through the static
 * functions, so a change of layout has to keep the drawn mark and its click band together. A press
 * hands the favourite's key to the view for a possible drag; a release asks for the menu or the
 * connection, then clears that key.
 */
#include "connection/FavorisItemDelegate.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QStyle>

FavorisItemDelegate::FavorisItemDelegate(FavorisModel *model, FavorisTableView *view)
    : model(model)
    , view(view)
{
}

FavorisItemDelegate::FavorisItemDelegate() = default;

QRect FavorisItemDelegate::title_rect(const QRect &cell)
{
    const int right = cell.x() + cell.width();
    // QRect built from two points includes both corners, while right is one past the cell. A cell
    // 300 wide at 0,0 gives x 30 to 259 and y 10 to 59, so 230 by 50.
    return QRect(QPoint(cell.x() + 30, cell.y() + 10), QPoint(right - 41, cell.y() + 59));
}

QRect FavorisItemDelegate::login_rect(const QRect &cell)
{
    const int right = cell.x() + cell.width();
    // Starts at y 43, inside the title's rectangle, which runs to 59. Both texts are aligned to
    // the top, which is what keeps them apart; centring the title would bring them together.
    return QRect(QPoint(cell.x() + 30, cell.y() + 43), QPoint(right - 21, cell.y() + 67));
}

QRect FavorisItemDelegate::menu_image_rect(const QRect &cell)
{
    const int right = cell.x() + cell.width();
    const int bottom = cell.y() + cell.height() - 1;
    // Anchored to the bottom right, unlike the texts: a 300 by 100 cell gives x 230 to 259 and y
    // 54 to 88.
    return QRect(QPoint(right - 70, bottom - 45), QPoint(right - 41, bottom - 11));
}

QRect FavorisItemDelegate::menu_click_rect(const QRect &cell)
{
    // A band inside the image: the mark itself, not the margins around it.
    const int right = cell.x() + cell.width();
    const int bottom = cell.y() + cell.height() - 1;
    // Same columns as the image, fewer rows: in a 300 by 100 cell, y 56 to 77 against 54 to 88.
    // Move both when the mark moves.
    return QRect(QPoint(right - 70, bottom - 43), QPoint(right - 41, bottom - 22));
}

void FavorisItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                const QModelIndex &index) const
{
    const QAbstractItemModel *source = index.model();
    if (!source)
        return;
    const QString hostname = source->data(index, Qt::DisplayRole).toString();
    // The model passes its own texts through standard roles: the login under BackgroundRole, the
    // automatic connection under WhatsThisRole. They are not a brush or a help text here.
    const QString login = source->data(index, Qt::BackgroundRole).toString();
    const QString autoConnect = source->data(index, Qt::WhatsThisRole).toString();
    // A null name means the model gave no text, and the cell stays blank; an empty but non-null
    // name is still drawn. Leaving before save() keeps the painter's save and restore paired.
    if (hostname.isNull() || !painter->isActive())
        return;

    const QRect cell = option.rect;
    const qreal x = cell.x();
    const qreal y = cell.y();
    const qreal w = cell.width();
    const qreal h = cell.height();

    painter->save();
    painter->setPen(Qt::white);
    painter->setRenderHint(QPainter::Antialiasing, true);

    const QColor fill = option.state.testFlag(QStyle::State_MouseOver) ? QColor(204, 204, 204, 80)
                                                                       : QColor(0, 0, 0, 80);
    painter->fillRect(QRectF(x + 20, y + 5, w - 50, h - 20), fill);

    // Any text containing "true" in lower case counts. The inner save and restore keep the green
    // pen from the drawing that follows.
    if (autoConnect.contains(QLatin1String("true"))) {
        painter->save();
        painter->setPen(QPen(QBrush(Qt::green, Qt::SolidPattern), 0.5, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(QRectF(x + 21, y + 6, w - 50, h - 20));
        painter->restore();
    }

    const QRect title = title_rect(cell);
    QFont titleFont = painter->font();
    titleFont.setPointSize(12);
    titleFont.setWeight(QFont::Normal);
    titleFont.setStyle(QFont::StyleNormal);
    titleFont = fit_font(titleFont, hostname, title, painter);
    painter->setFont(titleFont);
    painter->setPen(Qt::white);
    // fit_font stops shrinking at 5 points, so a very long name can still be too wide and is cut
    // with an ellipsis here.
    const QString shown = QFontMetrics(titleFont).elidedText(hostname, Qt::ElideRight, title.width());
    painter->drawText(title, Qt::TextSingleLine | Qt::AlignTop | Qt::AlignLeft, shown);

    if (!login.isEmpty()) {
        // The painter still holds the fitted title font, so the size is set back to 12; otherwise
        // a long title would shrink the login too.
        QFont loginFont = painter->font();
        loginFont.setPointSize(12);
        loginFont.setWeight(QFont::Normal);
        loginFont.setStyle(QFont::StyleOblique);
        painter->setFont(loginFont);
        painter->drawText(login_rect(cell), Qt::TextSingleLine | Qt::AlignTop | Qt::AlignLeft, login);
    }

    const QPixmap menu = QPixmap(QStringLiteral(":/imgs/menu-alt.png"))
                             .scaled(30, 30, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    QApplication::style()->drawItemPixmap(painter, menu_image_rect(cell), 0, menu);

    painter->restore();
}

QFont FavorisItemDelegate::fit_font(QFont font, const QString &text, const QRect &rect, QPainter *painter)
{
    // pointSize() is -1 for a font sized in pixels, hence the fallback of 10.
    int size = font.pointSize() > 0 ? font.pointSize() : 10;
    const int flags = Qt::AlignLeft | Qt::AlignVCenter;
    font.setPointSize(size);
    painter->setFont(font);
    QRect bounds = painter->boundingRect(rect, flags, text);
    // Goes down one point at a time: a text that first fits at 9 is measured at 12, 11, 10 and 9,
    // and one that never fits comes back at 5. The painter is left with the last font tried.
    while ((bounds.width() > rect.width() || bounds.height() > rect.height()) && size > 5) {
        --size;
        font.setPointSize(size);
        painter->setFont(font);
        bounds = painter->boundingRect(rect, flags, text);
    }
    return font;
}

QSize FavorisItemDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    return QSize(500, 500);
}

bool FavorisItemDelegate::editorEvent(QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option,
                                      const QModelIndex &index)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        // In a 300 by 100 cell at 0,0, a release at 240,60 opens the menu, while one at 240,80,
        // below the band, connects.
        const QPoint position = static_cast<QMouseEvent *>(event)->position().toPoint();
        if (menu_click_rect(option.rect).contains(position))
            emit option_menu(position, model, view);
        else
            emit connect(index, model);
        // A click is no drag: a key left from its press would otherwise be
        // moved by the next drop of anything else (a link, a file) on the page.
        if (view)
            view->set_dragged_name(QString());
    } else if (event->type() == QEvent::MouseButtonPress) {
        // The key is taken at the press because a drag has to know its favourite before it begins
        // moving.
        const QPoint position = static_cast<QMouseEvent *>(event)->position().toPoint();
        if (view && model)
            view->set_dragged_name(model->favorite_key(view->indexAt(position)));
    }
    // False leaves the event to the view, which goes on with its own handling of the press or
    // release.
    return false;
}
