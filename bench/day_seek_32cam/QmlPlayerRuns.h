#pragma once

// The same day in the real QML player: its side panel and timeline views
// around the controller, shown in a window, driven as a user drives them (the
// folder chosen, the calendar's day chosen again, another camera in the
// selector, a click on the bar, the play button), each action's GUI-thread
// hold measured while the screens redraw, and the player's close.

#include <QList>
#include <QString>

namespace ostrel::bench {

struct QmlPlayerFigures
{
    QList<double> first_open;   // the folder chosen: its latest day, first camera
    QList<double> open_again;   // the same day chosen again in the calendar
    QList<double> camera_change;
    QList<double> seek;
    QList<double> play;
    QList<double> close;
    QString error; // empty when every run went through
};

// `runs` players, one after the other, each opening `root` and its `date`.
QmlPlayerFigures runQmlPlayer(const QString &root, const QString &date, int runs);

} // namespace ostrel::bench
