#include "downloads/SqueezeLabel.h"

#include <QFontMetrics>

SqueezeLabel::SqueezeLabel(QWidget *parent) : QLabel(parent) {}

void SqueezeLabel::paintEvent(QPaintEvent *event)
{
    const QString whole = text();
    const QFontMetrics metrics(font());
    if (metrics.horizontalAdvance(whole) <= contentsRect().width()) {
        QLabel::paintEvent(event);
        return;
    }
    // setText would repaint and re-lay out: the blocked signals and the
    // restored text keep the swap invisible to everything but this paint.
    const bool blocked = blockSignals(true);
    setText(metrics.elidedText(whole, Qt::ElideMiddle, width()));
    QLabel::paintEvent(event);
    setText(whole);
    blockSignals(blocked);
}
