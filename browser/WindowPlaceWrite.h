#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <QRect>
#include <QTimer>

class QWidget;

// A main window's place, held in the settings store in memory at once (the
// next window opens there) and written to the file by the store's one
// writer (Settings::store_writer) once it settles after a move or a resize,
// and as the window closes. The store's write costs two syncs (its lock
// file, then the file), seconds each on an SD card or a disk busy with
// recordings: neither the GUI thread nor a quit waits for them, and the
// GUI thread's reads of the place, the render mode and the camera strips
// come from memory meanwhile (StoreHeld). Written when it settles, the
// place is in the store before the quit, whose write then finds it there
// and costs no sync. A quit gives a write still running what its share for
// the disk leaves; cut short there, the store stays as it was, whole (it is
// replaced by a rename), and the quit's log names the writer still running.
namespace WindowPlaceWrite {

// In the store held in memory now, and on disk after the writes handed to
// the store's writer before it: a place asked while one is written is
// written after it, and replaces one still waiting.
void start(const QRect &place, bool maximized);

// Follows a window's moves, resizes and changes of state, and starts the
// write of its place once it has stood still a second: one write for a
// drag, not one per step. Written when it settles, the place is in the
// store at the quit, whose own write then costs no sync (two of them, of
// seconds each on a slow disk, would not fit the quit's bound). A child of
// the window.
class Follower : public QObject
{
public:
    explicit Follower(QWidget *window);
    // The window closes: its close writes its place, nothing settles after.
    void stop();
    // The place to keep: the window's, or in full screen (F11) the one it
    // had before, so that the next start opens there and not at the
    // screen's size as a normal window.
    QRect kept_rect() const;
    bool kept_maximized() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_window;
    QTimer m_settle;
    bool m_stopped = false;
    QRect m_normal_rect; // its last place neither maximised nor full screen
    // Taken as the window went full screen.
    bool m_full_screen = false;
    QRect m_before_rect;
    bool m_before_maximized = false;
};

// While one lives (the windows closed together at a quit), the places asked
// are not written each: the store holds one place for all windows, so only
// the last one asked is, once, as the last of these ends. Each write would
// cost the store's two syncs, one after the other (the store is written by
// one handle at a time), past the quit's share on a slow disk, and the
// place kept would be whichever write came last, not the last window's.
// GUI thread only.
class Together
{
public:
    Together();
    ~Together();
    Together(const Together &) = delete;
    Together &operator=(const Together &) = delete;
};

// Waits until every write handed to the store's writer has ended, or
// `deadline` has passed; false then. For what removes the store's folder (a test's home): a write
// still running would make it again, or fail, and tell the next user of the
// store that the disk refused it.
bool wait_for_writes(QDeadlineTimer deadline);

} // namespace WindowPlaceWrite
