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
        case QEvent::Show:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::ScreenChangeInternal:
        case QEvent::WindowStateChange:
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
    const bool normal = m_window->isVisible() && m_window->windowState() == Qt::WindowNoState;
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
    // A window that fits is left where the user put it, partly off screen
    // or not; only one larger than its screen's area is brought inside it.
    if (!refit || !normal)
        return;
    const QRect frame_rect = m_window->frameGeometry();
    if (frame_rect.width() <= available.width() && frame_rect.height() <= available.height())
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
