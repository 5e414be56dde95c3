#pragma once

class QKeyEvent;

// Whether a press of Escape is a new press of the key, or the key still held
// since an earlier one. A held key's repeats are not all flagged as such:
// the window system sends each as a release and a press at one instant, and
// Qt flags the pair only when both reach the same window; the moment a
// question opened by the key takes the focus, the pair is split between two
// windows and comes as a plain release and a plain press. Followed on every
// window of the process (an application-wide filter on the windows' own key
// events, before any widget), a release is real only when no press of the
// key comes at its instant.
namespace EscapeHold {

// Follows the key from now on; once, from the application's start.
void follow();
// A press of Escape that stands for a new press: neither flagged as a
// repeat nor the key held since the press before. An event the program
// posted itself (not the window system's last press) is told by its flag
// alone.
bool is_new_press(const QKeyEvent *event);

} // namespace EscapeHold
