#include "browser/WindowPlaceWrite.h"

#include "app/Log.h"
#include "app/DiskWriter.h"
#include "settings/Settings.h"
#include "settings/StoreHeld.h"

#include <QEvent>
#include <QWindowStateChangeEvent>
#include <QWidget>

#include <optional>

namespace WindowPlaceWrite {

namespace {

struct Place
{
    QRect rect;
    bool maximized = false;
};

// GUI thread only: the Together scopes open, and the last place asked in
// them.
struct Gathering
{
    int open = 0;
    std::optional<Place> held;
};

Gathering &gathering()
{
    static Gathering one;
    return one;
}

QString text_of(const Place &place)
{
    return QStringLiteral("%1x%2x%3x%4x%5")
        .arg(place.rect.x())
        .arg(place.rect.y())
        .arg(place.rect.width())
        .arg(place.rect.height())
        .arg(place.maximized ? 1 : 0);
}

// In the store held in memory at once (the next window opens there), and
// handed to the store's one writer, which owns the file: a place asked
// while one is written is written after it, and one still waiting gives way
// to a newer one (a window dragged, each settling of its way).
void hand_to_writer(const Place &place)
{
    if (!Settings::hold_window_place(place.rect, place.maximized)) {
        log(QStringLiteral("[INFO] Main Window :: place write :: already in the store :: ") + text_of(place));
        return;
    }
    Settings::store_writer().post(QStringLiteral("window place"), [place] {
        log(QStringLiteral("[INFO] Main Window :: place write :: ") + text_of(place));
        switch (StoreHeld::write_held()) {
        case StoreHeld::Written::Whole:
            log(QStringLiteral("[INFO] Main Window :: place write :: done :: ") + text_of(place));
            break;
        case StoreHeld::Written::Kept:
            log(QStringLiteral("[WARN] Main Window :: place write :: not written, kept for a later write :: ")
                + text_of(place));
            break;
        case StoreHeld::Written::Nothing:
            // A write handed meanwhile (the render mode, a strip) took it.
            log(QStringLiteral("[INFO] Main Window :: place write :: nothing left, handed with an earlier write :: ")
                + text_of(place));
            break;
        }
    });
}

} // namespace

void start(const QRect &place, bool maximized)
{
    Gathering &g = gathering();
    if (g.open > 0) {
        if (g.held)
            log(QStringLiteral("[INFO] Main Window :: place write :: replaced by a window closed after it :: ")
                + text_of(*g.held));
        g.held = Place{place, maximized};
        return;
    }
    hand_to_writer(Place{place, maximized});
}

Follower::Follower(QWidget *window) : QObject(window), m_window(window)
{
    m_settle.setSingleShot(true);
    m_settle.setInterval(1000);
    connect(&m_settle, &QTimer::timeout, this, [this] {
        if (m_stopped)
            return;
        const Place place{kept_rect(), kept_maximized()};
        log(QStringLiteral("[INFO] Main Window :: place settled :: ") + text_of(place));
        start(place.rect, place.maximized);
    });
    window->installEventFilter(this);
}

void Follower::stop()
{
    m_stopped = true;
    m_settle.stop();
}

QRect Follower::kept_rect() const
{
    return m_full_screen ? m_before_rect : m_window->geometry();
}

bool Follower::kept_maximized() const
{
    return m_full_screen ? m_before_maximized : m_window->isMaximized();
}

bool Follower::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && !m_stopped) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
            if (!m_window->isFullScreen() && !m_window->isMaximized())
                m_normal_rect = m_window->geometry();
            m_settle.start();
            break;
        case QEvent::WindowStateChange: {
            const Qt::WindowStates old = static_cast<QWindowStateChangeEvent *>(event)->oldState();
            const bool full = m_window->isFullScreen();
            if (full && !m_full_screen) {
                // Qt keeps the normal place apart while the window is
                // maximised or full screen.
                m_before_maximized = old.testFlag(Qt::WindowMaximized);
                const QRect normal = m_window->normalGeometry();
                m_before_rect = normal.isValid() ? normal : m_normal_rect;
            }
            m_full_screen = full;
            m_settle.start();
            break;
        }
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

Together::Together()
{
    ++gathering().open;
}

Together::~Together()
{
    Gathering &g = gathering();
    if (--g.open > 0 || !g.held)
        return;
    const Place place = *g.held;
    g.held.reset();
    hand_to_writer(place);
}

bool wait_for_writes(QDeadlineTimer deadline)
{
    if (Settings::store_writer().wait_idle(deadline))
        return true;
    log(QStringLiteral("[WARN] Main Window :: place write :: still running"));
    return false;
}

} // namespace WindowPlaceWrite
