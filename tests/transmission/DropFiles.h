#pragma once

// A drop from a file manager onto a drop zone, as a window system delivers
// it (the drag enters, then drops): file URLs, blanks percent-encoded, one a
// line. Shared by the page's tests and its drop benchmark.
//   drop_files(page.get_drop_zone(), {"/home/u/DCIM"});

#include <QCoreApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QStringList>
#include <QUrl>
#include <QWidget>

inline void drop_files(QWidget *zone, const QStringList &paths)
{
    QList<QUrl> urls;
    QString text;
    for (const QString &path : paths) {
        urls << QUrl::fromLocalFile(path);
        text += QString::fromLatin1(urls.last().toEncoded()) + QLatin1Char('\n');
    }
    QMimeData data;
    data.setUrls(urls);
    data.setText(text);
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(zone, &enter);
    QDropEvent event(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(zone, &event);
}
