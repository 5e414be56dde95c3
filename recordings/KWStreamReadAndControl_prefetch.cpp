#include "recordings/KWStreamReadAndControl.h"

#include "app/FileInfoCopies.h"
#include "app/Log.h"
#include "recordings/KWSeekFile.h"

#include <QtConcurrent>

// The next and previous minutes' files, read ahead on the pool while the
// current one plays, so that a step across a minute does not wait for the disk.

void KWStreamReadAndControl::start_prefetch(Prefetch &p, const QFileInfo &target, const QString &stream)
{
    p.target = target;
    p.stream = stream;
    p.valid = true;
    const QHash<int, QString> names = camera_names;
    prefetch_tasks.removeIf([](const QFuture<PrefetchResult> &f) { return f.isFinished(); });
    // The task touches nothing of this object: it parses its own copies and
    // hands everything back with its result; its file too, as a QFileInfo
    // of its own (the caller's shares its cache with the list it came from).
    p.future = QtConcurrent::run([own = FileInfoCopies::own(target), stream, names] {
        PrefetchResult r;
        const QList<KWFrame> all = parse_all(own, names, &r.streams, &r.opened);
        if (r.opened)
            r.frames = KWSeekFile::of_stream(all, stream);
        return r;
    });
    prefetch_tasks.append(p.future);
    auto *watcher = new QFutureWatcher<PrefetchResult>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        const PrefetchResult r = watcher->result();
        watcher->deleteLater();
        if (r.opened)
            emit send_available_videostream(r.streams);
    });
    watcher->setFuture(p.future);
}

void KWStreamReadAndControl::triggerPrefetch(const QString &stream)
{
    const int i = index_of_current(true);
    if (i < 0 || i + 1 >= file_list.size())
        return;
    log(QStringLiteral("[DEBUG] Triggering prefetch for: ") + file_list[i + 1].fileName());
    start_prefetch(next_prefetch, file_list[i + 1], stream);
}

void KWStreamReadAndControl::triggerPrefetchPrev(const QString &stream)
{
    const int i = index_of_current(false);
    if (i <= 0)
        return;
    start_prefetch(prev_prefetch, file_list[i - 1], stream);
}

void KWStreamReadAndControl::reset_forward_prefetch()
{
    log("[INFO] KWStream read & control :: reset Forward Prefetch");
    next_prefetch = Prefetch();
}

void KWStreamReadAndControl::reset_backward_prefetch()
{
    log("[INFO] KWStream read & control :: reset backward Prefetch");
    prev_prefetch = Prefetch();
}
