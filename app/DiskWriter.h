#pragma once

#include <QDeadlineTimer>
#include <QPointer>
#include <QString>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

// One thread that owns the writes of one file (the settings store, a
// journal): the GUI thread hands it a write and goes on, whatever the disk
// (a synced write costs seconds on an SD card or a disk busy with
// recordings, and a disk that drops never returns one). Writes run one at a
// time in the order handed; one handed under the name of a write still
// waiting replaces it (the newest state of a file is the one worth its
// syncs). The quit gives the worker what its bound leaves for the disk
// (ReleasedThreads, WithinBound): cut there, the file is the one before the
// write, whole, since every write here replaces its file by a rename.
// One worker at a time, started by the first write of a burst and ended
// once idle a second. Process-wide owners keep theirs to the end: a write
// may be handed while the process ends.
class DiskWriter
{
public:
    // `name` names the worker thread, in the quit's log among others.
    explicit DiskWriter(QString name);
    ~DiskWriter();
    DiskWriter(const DiskWriter &) = delete;
    DiskWriter &operator=(const DiskWriter &) = delete;

    // Runs `write` on the worker; a write still waiting under `what` gives
    // way to it.
    void post(const QString &what, std::function<void()> write);
    // True once every write handed before has ended, false when `deadline`
    // passed first.
    bool wait_idle(QDeadlineTimer deadline);
    bool idle() const;
    // Every writer of the process idle, or false at `deadline` (for what
    // removes the folders they write: a test's home).
    static bool wait_all_idle(QDeadlineTimer deadline);

private:
    // How long a worker with nothing to write waits for more before it ends.
    static constexpr int kIdleMs = 1000;
    struct Job
    {
        QString what;
        std::function<void()> write;
    };
    void run();
    void start_worker(); // under m_lock
    void stop();

    const QString m_name;
    mutable std::mutex m_lock;
    std::condition_variable m_work; // a job handed, or the stop
    std::condition_variable m_done; // a job ended
    std::deque<Job> m_jobs;
    bool m_busy = false;      // a job runs
    bool m_stopping = false;  // the quit asked: ends once nothing is left
    bool m_running = false;   // a worker runs (or is starting)
    QPointer<QThread> m_thread; // the last worker started, under m_lock
};
