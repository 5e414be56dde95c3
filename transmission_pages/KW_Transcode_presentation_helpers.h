#pragma once

// What the transmission page's parts share: its texts and styles, and the
// small rules of names and times every part reads alike.

#include "recordings/RecordingName.h"
#include "transmission/SourceNames.h"

#include <QApplication>
#include <QDate>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QTime>
#include <QTimer>

namespace transcode_page {

// However many sources a card taken out leaves behind (a phone's day, a
// hundred clips), the box fits a screen: the first names and how many more
// the program's log names one by one.
inline constexpr int kMissingSourcesShown = 5;

inline QString few_sources(const QStringList &sources)
{
    QStringList shown;
    for (int i = 0; i < sources.size() && i < kMissingSourcesShown; ++i)
        shown << sources.at(i);
    QString text = shown.join(QStringLiteral(", "));
    if (sources.size() > kMissingSourcesShown)
        text += QStringLiteral(" … et %1 autre(s), nommée(s) dans le journal du programme")
                    .arg(sources.size() - kMissingSourcesShown);
    return text;
}

// Work of a thousand rows or sources goes in slices, each well inside a
// frame: the tiles and the page go on between two. `one` takes each item
// from the front of `pending` until the slice is spent; whether some are
// left.
inline constexpr qint64 kSliceMs = 10;

template <typename Item, typename One>
bool run_slice(QList<Item> &pending, One one)
{
    QElapsedTimer slice;
    slice.start();
    while (!pending.isEmpty() && slice.elapsed() < kSliceMs)
        one(pending.takeFirst());
    return !pending.isEmpty();
}

// Calls `next` at the next turn of the event loop, by a timer made once
// for it (owned by `owner`): a timer, not a posted call, as posted calls go
// before every timer and the slices would follow each other with nothing
// in between.
template <typename Owner, typename Next>
void at_next_turn(QTimer *&timer, Owner *owner, Next next)
{
    if (!timer) {
        timer = new QTimer(owner);
        timer->setSingleShot(true);
        timer->setInterval(0);
        QObject::connect(timer, &QTimer::timeout, owner, next);
    }
    timer->start();
}

inline const QString kListTitle = QStringLiteral("Liste des fichiers");
inline constexpr char kFinishedStyle[] = "QProgressBar::chunk { background-color: gray; width: 20px; }";
inline constexpr char kFailedStyle[] =
    "QProgressBar::chunk { background-color: red; width: 20px; } QProgressBar {background-color: rgba(255,0,0,0.5); }";
inline constexpr char kEndedEarlyStyle[] = "QProgressBar::chunk { background-color: #d08000; width: 20px; } "
                                           "QProgressBar {background-color: rgba(255,160,0,0.4); }";
inline constexpr char kRetriedStyle[] = "QProgressBar::chunk { background-color: gray; width: 20px; } QProgressBar "
                                        "{background-color: rgba(255,255,255,0.2); }";

// Shows the wait cursor while a folder is scanned and its rows are built.
class WaitCursor
{
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};

inline bool is_day_name(const QString &name)
{
    return QDate::fromString(name, QStringLiteral("yyyy-MM-dd")).isValid();
}

// By the file's own extension only: a video in a folder "Export.jpg" is a
// video.
inline bool is_picture(const QString &path)
{
    return SourceNames::is_picture(path);
}

inline QString after_last_slash(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

inline QFileInfoList entries_below(const QString &folder, const QStringList &filters)
{
    QFileInfoList found;
    QDirIterator it(folder, filters, QDir::NoFilter, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (it.fileName() != QLatin1String(".") && it.fileName() != QLatin1String(".."))
            found << it.fileInfo();
    }
    return found;
}

// A recording's start time of day from its name, with or without an alarm part.
inline QTime recording_time(const QString &name)
{
    return RecordingName::parse(name).time;
}

// Starts a queue's head: at once when its thread is free, else once the run
// still ending there (a failed or paused run, a retry at once) has ended,
// if it is still the head then.
template <typename Worker, typename StillHead>
void start_when_idle(QObject *context, Worker *worker, StillHead still_head)
{
    if (!worker->isRunning()) {
        worker->start(QThread::InheritPriority);
        return;
    }
    const QPointer<Worker> guard(worker);
    QObject::connect(
        worker, &QThread::finished, context,
        [guard, still_head] {
            if (guard && !guard->isRunning() && still_head(guard.data()))
                guard->start(QThread::InheritPriority);
        },
        Qt::SingleShotConnection);
}

// Times that do not read are never earlier than anything.
inline bool earlier(const QTime &a, const QTime &b)
{
    return a.isValid() && b.isValid() && a < b;
}

inline QTime time_of_timestamp(const QString &timestamp)
{
    return QTime::fromString(timestamp.mid(8, 6), QStringLiteral("HHmmss"));
}

} // namespace transcode_page
