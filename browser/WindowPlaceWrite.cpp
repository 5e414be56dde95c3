#include "browser/WindowPlaceWrite.h"

#include "app/Log.h"
#include "app/ThreadRelease.h"
#include "settings/Settings.h"

#include <QThread>

namespace WindowPlaceWrite {

void start(const QRect &place, bool maximized)
{
    QThread *thread = QThread::create([place, maximized] {
        // One handle, ended with this write: nothing of it is left pending
        // for another handle to write again.
        Settings settings(QString{});
        settings.set_window_geometry(place.x(), place.y(), place.width(), place.height(), maximized);
    });
    thread->setObjectName(QStringLiteral("Main Window place write"));
    thread->start();
    release_thread(thread, ReleasedThreads::NoStop::RunsToItsEnd, ReleasedThreads::AtQuit::WithinBound,
                   ReleasedThreads::Delete::Later);
}

} // namespace WindowPlaceWrite
