#include "connection/DropableScrollArea.h"

#include "connection/MainConnectionWidget.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>

DropableScrollArea::DropableScrollArea(QWidget *parent)
    : QScrollArea(parent)
{
    // A drag over the free space reaches the viewport first: the area's own
    // handlers see it only when the viewport takes drops.
    viewport()->setAcceptDrops(true);
}

void DropableScrollArea::set_dragged_name(const QString &key)
{
    m_dragged_name = key;
    if (auto *owner = qobject_cast<MainConnectionWidget *>(m_page))
        owner->set_dragged_name(key);
}

void DropableScrollArea::dragEnterEvent(QDragEnterEvent *event)
{
    if (auto *owner = qobject_cast<MainConnectionWidget *>(m_page))
        m_dragged_name = owner->dragged_name();
    event->acceptProposedAction();
}

void DropableScrollArea::dragMoveEvent(QDragMoveEvent *event)
{
    event->acceptProposedAction();
}

void DropableScrollArea::dragLeaveEvent(QDragLeaveEvent *event)
{
    event->accept();
}

void DropableScrollArea::dropEvent(QDropEvent *event)
{
    event->acceptProposedAction();
    emit change_favoris_group(m_dragged_name, QString(), 0);
}
