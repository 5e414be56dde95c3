/*
 * Accepts a drag while the connection page reports a non-blank dragged favourite name, and
 * otherwise ignores it. The name comes from the page, not the event's mime data, and is read
 * afresh at each step. Entering turns the border on, leaving or dropping turns it off, and a valid
 * drop emits the name with this row's group.
 */
#include "connection/TitleDropWidget.h"

#include "connection/MainConnectionWidget.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>

TitleDropWidget::TitleDropWidget(QObject *page, const QString &list, QWidget *parent)
    : QWidget(parent)
    , page(page)
    , group(list)
{
    setAcceptDrops(true);
}

QString TitleDropWidget::page_dragged_name() const
{
    auto *owner = qobject_cast<MainConnectionWidget *>(page);
    return owner ? owner->dragged_name().trimmed() : QString();
}

bool TitleDropWidget::has_dragged_name() const
{
    return !page_dragged_name().isEmpty();
}

void TitleDropWidget::set_highlight(bool on)
{
    // Without this guard, a second "on" would save the bordered style as the plain one, and the
    // border would stay.
    if (on == highlighted)
        return;
    if (on) {
        plain_style = styleSheet();
        setStyleSheet(plain_style + QStringLiteral(" border: 1px solid rgba(255,255,255,120);"));
    } else {
        setStyleSheet(plain_style);
    }
    highlighted = on;
}

void TitleDropWidget::dragEnterEvent(QDragEnterEvent *event)
{
    if (!has_dragged_name()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    set_highlight(true);
}

void TitleDropWidget::dragMoveEvent(QDragMoveEvent *event)
{
    if (has_dragged_name())
        event->acceptProposedAction();
    else
        event->ignore();
}

void TitleDropWidget::dragLeaveEvent(QDragLeaveEvent *)
{
    set_highlight(false);
}

void TitleDropWidget::dropEvent(QDropEvent *event)
{
    // Qt sends no leave event after a drop, so the border is cleared here.
    set_highlight(false);
    const QString key = page_dragged_name();
    if (key.isEmpty()) {
        event->ignore();
        return;
    }
    emit dropOnTitle(key, group);
    event->acceptProposedAction();
}
