/*
 * Shows one list of favourites as cards and lets them be dragged within it or to another table.
 * The dragged key travels through the page that the tables share, not through the drag's mime
 * data: startDrag() puts it there, dragEnterEvent() of the table under the pointer copies it, and
 * dropEvent() uses the copy. A drop only computes a position and emits change_favoris_group;
 * neither the model nor the store is changed here.
 */
#include "connection/FavorisTableView.h"

#include "connection/FavorisModel.h"
#include "connection/MainConnectionWidget.h"
#include "settings/Settings.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHeaderView>

namespace {
// Gives nullptr for a null page or one of another class; the drag handlers then leave the page
// alone or refuse the event.
MainConnectionWidget *as_page(QWidget *page)
{
    return qobject_cast<MainConnectionWidget *>(page);
}
} // namespace

FavorisTableView::FavorisTableView(QWidget *page)
    : QTableView(page)
    , page(page)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDragDropOverwriteMode(true);
    setContextMenuPolicy(Qt::CustomContextMenu);
    // No scroll bars are needed when the table gets the height from sizeHint(), which covers all
    // rows.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setShowGrid(false);
    horizontalHeader()->hide();
    verticalHeader()->hide();
    horizontalHeader()->setDefaultSectionSize(260);
    verticalHeader()->setDefaultSectionSize(100);
}

void FavorisTableView::set_dragged_name(const QString &key)
{
    m_dragged_name = key;
    if (MainConnectionWidget *owner = as_page(page))
        owner->set_dragged_name(key);
}

QSize FavorisTableView::sizeHint() const
{
    const int rows = model() ? model()->rowCount() : 0;
    // Three rows of 100 pixels with a frame of 1 give 302. Without a model only the frame is
    // counted.
    int height = rows * verticalHeader()->defaultSectionSize() + 2 * frameWidth();
    if (!horizontalHeader()->isHidden())
        height += horizontalHeader()->height();
    return QSize(QAbstractScrollArea::sizeHint().width(), height);
}

void FavorisTableView::dragEnterEvent(QDragEnterEvent *event)
{
    MainConnectionWidget *owner = as_page(page);
    if (!owner) {
        event->ignore();
        return;
    }
    // Taken on entry because the drag may have started in another table, whose own copy this one
    // cannot see.
    m_dragged_name = owner->dragged_name();
    event->acceptProposedAction();
}

void FavorisTableView::dragMoveEvent(QDragMoveEvent *event)
{
    // Accepted at every point, without asking the base class about the cell, because dropEvent()
    // also handles a drop on a blank cell or below the cards.
    event->acceptProposedAction();
}

void FavorisTableView::dragLeaveEvent(QDragLeaveEvent *event)
{
    if (MainConnectionWidget *owner = as_page(page))
        owner->set_dragged_name(m_dragged_name);
    event->accept();
}

void FavorisTableView::dropEvent(QDropEvent *event)
{
    auto *favorites = qobject_cast<FavorisModel *>(model());
    // An empty key means the drag began on a blank cell or did not come from a favourite, so there
    // is nothing to move.
    if (!as_page(page) || !favorites || m_dragged_name.isEmpty()) {
        event->ignore();
        return;
    }

    Settings store;
    // Dropped on a favourite: it goes before that one. Dropped on a blank
    // cell or below the cards: at the end of the list.
    int position = -1;
    const QModelIndex under = indexAt(event->position().toPoint());
    const QString underKey = under.isValid() ? favorites->favorite_key(under) : QString();
    if (!underKey.isEmpty())
        position = store.get_favoris_id(underKey);
    // A negative position means no card was hit or the store does not know its key. The count is
    // one past the last place: with 4 favourites in the list the position is 4.
    if (position < 0)
        position = store.count_favoris_in_group(group);

    // Within its own list the favourite leaves its place first, which shifts
    // every later place by one.
    const QString draggedList = store.get_serv_group(m_dragged_name);
    const int draggedId = store.get_favoris_id(m_dragged_name);
    if (draggedList == group && draggedId >= 0 && position > draggedId)
        ++position;

    event->acceptProposedAction();
    emit change_favoris_group(m_dragged_name, group, position);
}

void FavorisTableView::startDrag(Qt::DropActions supportedActions)
{
    const QModelIndex current = currentIndex();
    auto *favorites = qobject_cast<FavorisModel *>(model());
    if (!current.isValid() || !favorites)
        return;
    // The key must be set before the base call, which runs the whole drag and returns only after
    // the drop; dropEvent() is called within it.
    set_dragged_name(favorites->favorite_key(current));
    QTableView::startDrag(supportedActions);
}
