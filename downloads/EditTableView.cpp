/*
 * With a model set, Delete and Backspace go to removeOne(), which asks the model to drop the
 * current row; other keys keep QTableView's behaviour.
 */
#include "downloads/EditTableView.h"

#include <QKeyEvent>

EditTableView::EditTableView(QWidget *parent) : QTableView(parent) {}

void EditTableView::keyPressEvent(QKeyEvent *event)
{
    if (model() && (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace)) {
        removeOne();
        return;
    }
    QTableView::keyPressEvent(event);
}

void EditTableView::removeOne()
{
    if (!model() || !selectionModel())
        return;
    const int row = currentIndex().row();
    model()->removeRows(row, 1, rootIndex());
    // With three rows, removing row 0 selects the new row 0; removing row 2 falls back to row 1.
    QModelIndex next = model()->index(row, 0, rootIndex());
    if (!next.isValid())
        next = model()->index(row - 1, 0, rootIndex());
    selectionModel()->select(next, QItemSelectionModel::SelectCurrent | QItemSelectionModel::Rows);
}

void EditTableView::removeAll()
{
    if (model())
        model()->removeRows(0, model()->rowCount(rootIndex()), rootIndex());
}
