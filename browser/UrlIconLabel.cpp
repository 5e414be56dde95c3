/*
 * Turns a left-button drag on the label into a system drag of the view's address: the press stores
 * the start point, and later moves are measured against it.
 */
#include "browser/UrlIconLabel.h"

#include "browser/WebView.h"

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>

UrlIconLabel::UrlIconLabel(QWidget *parent)
    : QLabel(parent)
{
    setMinimumSize(16, 16);
}

void UrlIconLabel::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        drag_start = event->position().toPoint();
    QLabel::mousePressEvent(event);
}

void UrlIconLabel::mouseMoveEvent(QMouseEvent *event)
{
    // The distance is horizontal plus vertical: 6 right and 5 down count as 11, over a start
    // distance of 10. Without a view nothing starts.
    if (event->buttons() == Qt::LeftButton
        && (event->position().toPoint() - drag_start).manhattanLength() > QApplication::startDragDistance()
        && web_view) {
        auto *drag = new QDrag(this);
        auto *data = new QMimeData;
        const QUrl url = web_view->url();
        data->setText(QString::fromUtf8(url.toEncoded()));
        data->setUrls(QList<QUrl>{url});
        drag->setMimeData(data);
        drag->exec(Qt::MoveAction);
    }
}
