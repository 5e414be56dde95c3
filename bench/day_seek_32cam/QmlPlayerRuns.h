#pragma once

// The same day in the real QML player: its side panel and timeline views
// around the controller, shown in a window, driven as a user drives them (the
// folder chosen, the calendar's day chosen again, another camera in the
// selector, a click on the bar, the play button), each action's GUI-thread
// hold measured while the screens redraw, and the player's close.

#include <QList>
#include <QString>

#include <functional>

namespace ostrel::bench {

struct QmlPlayerFigures
{
    QList<double> first_open;   // the folder chosen: its latest day, first camera
    QList<double> open_again;   // the same day chosen again in the calendar
    QList<double> camera_change;
    QList<double> seek;
    QList<double> play;
    QList<double> close;
    // Beside an export (runQmlPlayerBeside): each seek's and camera
    // change's longest gap, and the most the GUI thread itself ran in a gap.
    QList<double> seek_busy;
    QList<double> change_busy;
    QString error; // empty when every run went through
};

// Work the process does beside the player's use (an export, a live wall):
// started once the player shows its first camera, asked at the end whether
// it was still going.
struct WorkBeside
{
    std::function<bool()> start;
    std::function<bool()> running;
};

// `runs` players, one after the other, each opening `root` and its `date`.
QmlPlayerFigures runQmlPlayer(const QString &root, const QString &date, int runs);

// One player over the same day, `beside.start()` called once its first
// camera is chosen, then `changes` seeks and camera changes in it.
QmlPlayerFigures runQmlPlayerBeside(const QString &root, const QString &date, int changes,
                                          const WorkBeside &beside);

} // namespace ostrel::bench
