#pragma once

#include <QList>

class QWidget;

// Video windows are top-level tool windows laid over the page. Raised on
// their own they cover whatever the program shows above them, and a dialog
// under a video window takes no clicks: a video window is raised through
// here, and the program's windows that sit over the page are raised back
// over it.
namespace WindowStacking {

void raise_video(QWidget *video);
// Shows a video window (mapped, it lands on top of every window) and puts
// the program's windows back over it.
void show_video(QWidget *video);
// Video windows just shown or brought forward, many at once: each raised,
// then the program's windows over them once, not once per video.
void raise_videos(const QList<QWidget *> &videos);
// Every shown window of the program that sits over the page, above the
// video windows: dialogs, modal and stay-on-top windows always; the
// program's other windows (the player, the raw downloads) while the user
// works in one of them rather than in a main window, the active one last.
void raise_dialogs();

} // namespace WindowStacking
