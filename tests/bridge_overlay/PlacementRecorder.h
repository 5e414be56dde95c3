#pragma once

#include "canvas/Canvas.h"
#include "live/new_display_thread.h"

#include <QDateTime>
#include <QEvent>
#include <QList>
#include <QPair>
#include <QRect>
#include <QSize>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <vector>

// Where a video window was put and when (milliseconds since the epoch, the
// page's Date.now() clock too), and when it was shown; on request each move
// costs more, the cost coming in the event loop after the move, as an X
// server's answer and the repaint do. At its first paint at each new size,
// the size its display thread was then asked to make pictures at: what
// reaches the screen next.
struct PlacementRecorder : QObject
{
    explicit PlacementRecorder(int cost_ms) : cost_ms(cost_ms) {}
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if (type == QEvent::Move || type == QEvent::Resize) {
            const QRect now = static_cast<QWidget *>(watched)->geometry();
            if (placed.isEmpty() || placed.last().second != now) {
                placed.append({QDateTime::currentMSecsSinceEpoch(), now});
                if (cost_ms > 0)
                    QTimer::singleShot(0, [cost = cost_ms] { QThread::msleep(cost); });
            }
        } else if (type == QEvent::Show) {
            shown.append(QDateTime::currentMSecsSinceEpoch());
        } else if (type == QEvent::Hide) {
            hidden.append(QDateTime::currentMSecsSinceEpoch());
        } else if (type == QEvent::Paint) {
            auto *canvas = qobject_cast<Canvas *>(watched);
            new_display_thread *thread = canvas ? canvas->get_display_thread() : nullptr;
            if (thread && (painted.isEmpty() || painted.last().first != canvas->size()))
                painted.append({canvas->size(), thread->plugin_size()});
        }
        return false;
    }
    int cost_ms = 0;
    QList<QPair<qint64, QRect>> placed;
    QList<qint64> shown;
    QList<qint64> hidden;
    QList<QPair<QSize, QSize>> painted; // the window's size, its pictures'
    // When the window last changed (placed, shown or hidden), 0 when never.
    qint64 last_change() const
    {
        qint64 last = placed.isEmpty() ? 0 : placed.last().first;
        for (const QList<qint64> *times : {&shown, &hidden})
            if (!times->isEmpty())
                last = qMax(last, times->last());
        return last;
    }
    // The sizes painted at whose pictures were asked at another (the
    // display thread takes a size within 3 pixels of its own as the same),
    // as "window: pictures; ...", or that it was never painted.
    QString painted_at_another_size() const
    {
        if (painted.isEmpty())
            return QStringLiteral("never painted");
        QString out;
        for (const auto &[window, pictures] : painted)
            if (qAbs(window.width() - pictures.width()) > 3 || qAbs(window.height() - pictures.height()) > 3)
                out += QStringLiteral("%1x%2: %3x%4; ")
                           .arg(window.width())
                           .arg(window.height())
                           .arg(pictures.width())
                           .arg(pictures.height());
        return out;
    }
};

// Each window painted at its size at least once, and at every size it took,
// with its pictures asked at that size.
inline bool pictures_at_window_sizes(const std::vector<std::unique_ptr<PlacementRecorder>> &recorders, QString *why)
{
    why->clear();
    for (size_t w = 0; w < recorders.size(); ++w) {
        const QString wrong = recorders[w]->painted_at_another_size();
        if (!wrong.isEmpty())
            *why += QStringLiteral("window %1: %2\n").arg(w + 1).arg(wrong);
    }
    return why->isEmpty();
}
