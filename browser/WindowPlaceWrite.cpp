#include "browser/WindowPlaceWrite.h"

#include "app/Log.h"
#include "app/ThreadRelease.h"
#include "settings/Settings.h"

#include <QEvent>
#include <QThread>
#include <QWidget>

#include <atomic>
#include <mutex>
#include <optional>

namespace WindowPlaceWrite {

namespace {
// The writers started and not ended.
std::atomic<int> g_running{0};

struct Place
{
    QRect rect;
    bool maximized = false;
};
// GUI thread: the Together scopes open, and the last place asked in them.
int g_together = 0;
std::optional<Place> g_held;

// One writer at a time: the store is written by one handle at a time, and
// two writers would leave whichever place came last, not the last asked.
// A place asked while one writes is written after it; one asked meanwhile
// replaces it (a window dragged, each settling of its way).
std::mutex g_lock;
std::optional<Place> g_next;
bool g_writer = false;

QString text_of(const Place &place)
{
    return QStringLiteral("%1x%2x%3x%4x%5")
        .arg(place.rect.x())
        .arg(place.rect.y())
        .arg(place.rect.width())
        .arg(place.rect.height())
        .arg(place.maximized ? 1 : 0);
}

void write_places()
{
    for (;;) {
        Place place;
        {
            const std::lock_guard<std::mutex> guard(g_lock);
            if (!g_next) {
                g_writer = false;
                break;
            }
            place = *g_next;
            g_next.reset();
        }
        log(QStringLiteral("[INFO] Main Window :: place write :: ") + text_of(place));
        {
            // One handle, ended with this write: nothing of it is left
            // pending for another handle to write again.
            Settings settings(QString{});
            settings.set_window_geometry(place.rect.x(), place.rect.y(), place.rect.width(), place.rect.height(),
                                         place.maximized);
        }
        log(QStringLiteral("[INFO] Main Window :: place write :: done :: ") + text_of(place));
    }
    g_running.fetch_sub(1);
}

void write_on_a_thread(const Place &place)
{
    {
        const std::lock_guard<std::mutex> guard(g_lock);
        if (g_next)
            log(QStringLiteral("[INFO] Main Window :: place write :: replaced by a newer place :: ")
                + text_of(*g_next));
        g_next = place;
        if (g_writer) {
            log(QStringLiteral("[INFO] Main Window :: place write :: after the one running :: ") + text_of(place));
            return;
        }
        g_writer = true;
        g_running.fetch_add(1);
    }
    QThread *thread = QThread::create(write_places);
    thread->setObjectName(QStringLiteral("Main Window place write"));
    thread->start();
    release_thread(thread, ReleasedThreads::NoStop::RunsToItsEnd, ReleasedThreads::AtQuit::WithinBound,
                   ReleasedThreads::Delete::Later);
}
} // namespace

void start(const QRect &place, bool maximized)
{
    if (g_together > 0) {
        if (g_held)
            log(QStringLiteral("[INFO] Main Window :: place write :: replaced by a window closed after it :: ")
                + text_of(*g_held));
        g_held = Place{place, maximized};
        return;
    }
    write_on_a_thread(Place{place, maximized});
}

Follower::Follower(QWidget *window) : QObject(window), m_window(window)
{
    m_settle.setSingleShot(true);
    m_settle.setInterval(1000);
    connect(&m_settle, &QTimer::timeout, this, [this] {
        if (m_stopped)
            return;
        const Place place{m_window->geometry(), m_window->isMaximized()};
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

bool Follower::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && !m_stopped) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::WindowStateChange:
            m_settle.start();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

Together::Together()
{
    ++g_together;
}

Together::~Together()
{
    if (--g_together > 0 || !g_held)
        return;
    const Place place = *g_held;
    g_held.reset();
    write_on_a_thread(place);
}

bool wait_for_writes(QDeadlineTimer deadline)
{
    while (g_running.load() > 0) {
        if (deadline.hasExpired()) {
            log(QStringLiteral("[WARN] Main Window :: place write :: %1 still running").arg(g_running.load()));
            return false;
        }
        QThread::msleep(5);
    }
    return true;
}

} // namespace WindowPlaceWrite
