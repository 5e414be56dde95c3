#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace ostrel::test {

// A private X server under openbox (run_on_private_display.sh
// --window-manager): what a desktop does to windows, done as it does it.
bool underWindowManager();
// Minimised from its button, brought back from the taskbar
// (_NET_ACTIVE_WINDOW): what xdotool sends, as a desktop would.
bool minimiseFromDesktop(QWidget *window);
bool restoreFromTaskbar(QWidget *window);
// Mapped, exposed and not iconic: the user sees it.
bool onScreen(QWidget *window);
// The state the window manager keeps of the window on the X server
// (WM_STATE): "Normal", "Iconic" or "Withdrawn", empty when unreadable.
// What the desktop shows, whatever Qt still believes.
QString windowManagerState(QWidget *window);

} // namespace ostrel::test
