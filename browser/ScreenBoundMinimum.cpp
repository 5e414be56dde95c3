#include "browser/ScreenBoundMinimum.h"

#include "app/Log.h"
#include "app/ScreenPlacement.h"

#include <QEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>

ScreenBoundMinimum::ScreenBoundMinimum(QWidget *window, const QSize &preferred)
    : QObject(window), m_window(window), m_preferred(preferred)
{
    // Long enough for the window manager's second step of a state change
    // (the state, then the geometry), short enough not to be seen.
    m_settle.setSingleShot(true);
    m_settle.setInterval(200);
    connect(&m_settle, &QTimer::timeout, this, &ScreenBoundMinimum::refit_now);
    window->installEventFilter(this);
    apply(false);
}

bool ScreenBoundMinimum::eventFilter(QObject *watched, QEvent *event)
{
    // The window manager frames the window before its first exposure, and
    // tells Qt of the frame in no event a widget hears: a window placed
    // where it asked is neither moved nor resized by it.
    if (event->type() == QEvent::Expose && watched == m_window->windowHandle()) {
        apply(true);
        return false;
    }
    if (event->type() == QEvent::Show && watched == m_window && m_window->windowHandle()
        && !m_window_followed) {
        m_window_followed = true;
        m_window->windowHandle()->installEventFilter(this);
    }
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::WindowStateChange:
            // The check waits for the state to settle (see the class).
            m_settle.start();
            apply(true);
            break;
        case QEvent::Show:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::ScreenChangeInternal:
            apply(true);
            break;
        default:
            break;
        }
    }
    return false;
}

void ScreenBoundMinimum::apply(bool refit)
{
    QScreen *screen = m_window->screen();
    if (!screen)
        return;
    if (screen != m_screen) {
        if (m_screen)
            disconnect(m_screen, nullptr, this, nullptr);
        m_screen = screen;
        connect(screen, &QScreen::availableGeometryChanged, this, [this] { apply(true); });
    }
    const QRect available = screen->availableGeometry();
    // The frame is known once the window manager has framed the shown
    // window; the largest seen is kept (a maximised window keeps only its
    // title bar, and between full screen and maximised Qt tells no frame at
    // all for a moment): a minimum raised meanwhile would stretch the
    // maximised window past its screen.
    if (m_window->isVisible() && !m_window->isFullScreen() && !m_window->isMinimized())
        m_frame = m_frame.expandedTo(m_window->frameGeometry().size() - m_window->size());
    const QSize minimum = ScreenPlacement::minimum_on(m_preferred, available, m_frame);
    if (minimum != m_window->minimumSize()) {
        log(QStringLiteral("[INFO] Main Window :: minimum size :: %1x%2 on a screen area of %3x%4, frame %5x%6")
                .arg(minimum.width())
                .arg(minimum.height())
                .arg(available.width())
                .arg(available.height())
                .arg(m_frame.width())
                .arg(m_frame.height()));
        m_window->setMinimumSize(minimum);
    }
    if (refit && !m_settle.isActive())
        refit_now();
}

void ScreenBoundMinimum::refit_now()
{
    QScreen *screen = m_window->screen();
    if (!screen || !m_window->isVisible() || m_window->windowState() != Qt::WindowNoState)
        return;
    const QRect available = screen->availableGeometry();
    const QSize minimum = m_window->minimumSize();
    // A window that fits is left where the user put it, partly off screen
    // or not; only one larger than its screen's area is brought inside it.
    // A window stretched over two monitors is wider than either: it fits
    // the screens it covers together, as a saved place across them is kept
    // at the start (ScreenPlacement::fit).
    const QRect frame_rect = m_window->frameGeometry();
    QRect covered = available;
    for (const QScreen *other : screen->virtualSiblings())
        if (other->geometry().intersects(frame_rect))
            covered |= other->availableGeometry();
    if (frame_rect.width() <= covered.width() && frame_rect.height() <= covered.height())
        return;
    const QSize size = m_window->size().boundedTo(available.size() - m_frame).expandedTo(minimum);
    const QRect placed = ScreenPlacement::fit(QRect(frame_rect.topLeft(), size + m_frame), {available}, available);
    log(QStringLiteral("[INFO] Main Window :: larger than its screen :: %1x%2 brought inside at %3,%4")
            .arg(size.width())
            .arg(size.height())
            .arg(placed.x())
            .arg(placed.y()));
    m_window->resize(size);
    m_window->move(placed.topLeft());
}
