#pragma once

class QWidget;

// Video windows are top-level tool windows laid over the page. Raised on
// their own they cover whatever the program shows above them, and a dialog
// under a video window takes no clicks: a video window is raised through
// here, and the program's shown dialogs are raised back over it.
namespace WindowStacking {

void raise_video(QWidget *video);
// Shows a video window (mapped, it lands on top of every window) and puts
// the program's dialogs back over it.
void show_video(QWidget *video);
// Every shown dialog of the program, above the video windows.
void raise_dialogs();

} // namespace WindowStacking
