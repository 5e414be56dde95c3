#include "browser/WindowPlaceWrite.h"

#include "app/Log.h"
#include "app/ThreadRelease.h"
#include "settings/Settings.h"

#include <QThread>

#include <atomic>

namespace WindowPlaceWrite {

namespace {
// The writes started and not ended.
std::atomic<int> g_running{0};
} // namespace

void start(const QRect &place, bool maximized)
{
    g_running.fetch_add(1);
    QThread *thread = QThread::create([place, maximized] {
        {
            // One handle, ended with this write: nothing of it is left
            // pending for another handle to write again.
            Settings settings(QString{});
            settings.set_window_geometry(place.x(), place.y(), place.width(), place.height(), maximized);
        }
        g_running.fetch_sub(1);
    });
    thread->setObjectName(QStringLiteral("Main Window place write"));
    thread->start();
    release_thread(thread, ReleasedThreads::NoStop::RunsToItsEnd, ReleasedThreads::AtQuit::WithinBound,
                   ReleasedThreads::Delete::Later);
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
