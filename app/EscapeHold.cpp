#include "app/EscapeHold.h"

#include "app/Log.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QObject>

namespace EscapeHold {

namespace {

// A repeat's release and press carry one time stamp (the window system's
// clock); a new press after a real release comes later, a hand being far
// slower than this.
constexpr unsigned long kRepeatSlackMs = 2;

class Follower : public QObject
{
public:
    // The last press the window system sent: its time stamp, and whether
    // it stood for a new press.
    unsigned long last_press_time = 0;
    bool last_press_new = true;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The window's own event, once per key event of the window system,
        // before it is handed to the focus widget.
        if (!watched->isWindowType() || (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease))
            return QObject::eventFilter(watched, event);
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() != Qt::Key_Escape)
            return QObject::eventFilter(watched, event);
        if (event->type() == QEvent::KeyRelease) {
            m_released = true;
            m_release_time = key->timestamp();
        } else {
            const bool repeat = key->isAutoRepeat()
                || (m_down && (!m_released || key->timestamp() - m_release_time <= kRepeatSlackMs));
            last_press_new = !repeat;
            last_press_time = key->timestamp();
            if (repeat && !key->isAutoRepeat())
                log("[INFO] Escape Hold :: a repeat of the held key came unflagged :: taken for a repeat");
            m_down = true;
            m_released = false;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_down = false;
    bool m_released = false;
    unsigned long m_release_time = 0;
};

Follower *g_follower = nullptr; // GUI thread

} // namespace

void follow()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (g_follower || !app)
        return;
    g_follower = new Follower;
    g_follower->setParent(app);
    app->installEventFilter(g_follower);
}

bool is_new_press(const QKeyEvent *event)
{
    if (event->isAutoRepeat())
        return false;
    // The widget's copy of the window's event carries its time stamp; one
    // the program posted has none of the window system's.
    if (!g_follower || event->timestamp() == 0 || event->timestamp() != g_follower->last_press_time)
        return true;
    return g_follower->last_press_new;
}

} // namespace EscapeHold
