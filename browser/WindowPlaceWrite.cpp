#include "browser/WindowPlaceWrite.h"

#include "app/Log.h"
#include "app/ThreadRelease.h"
#include "settings/Settings.h"

#include <QThread>

#include <atomic>
#include <optional>

namespace WindowPlaceWrite {

namespace {
// The writes started and not ended.
std::atomic<int> g_running{0};

struct Place
{
    QRect rect;
    bool maximized = false;
};
// GUI thread: the Together scopes open, and the last place asked in them.
int g_together = 0;
std::optional<Place> g_held;

QString text_of(const Place &place)
{
    return QStringLiteral("%1x%2x%3x%4x%5")
        .arg(place.rect.x())
        .arg(place.rect.y())
        .arg(place.rect.width())
        .arg(place.rect.height())
        .arg(place.maximized ? 1 : 0);
}

void write_on_a_thread(const Place &place)
{
    g_running.fetch_add(1);
    QThread *thread = QThread::create([place] {
        log(QStringLiteral("[INFO] Main Window :: place write :: ") + text_of(place));
        {
            // One handle, ended with this write: nothing of it is left
            // pending for another handle to write again.
            Settings settings(QString{});
            settings.set_window_geometry(place.rect.x(), place.rect.y(), place.rect.width(), place.rect.height(),
                                         place.maximized);
        }
        g_running.fetch_sub(1);
    });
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
