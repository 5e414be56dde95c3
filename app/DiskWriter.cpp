#include "app/DiskWriter.h"

#include "app/Log.h"
#include "app/ThreadRelease.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

// Every writer made, for the wait of a test's home: never destroyed, as
// their owners are not.
std::mutex &writers_lock()
{
    static std::mutex *lock = new std::mutex;
    return *lock;
}

std::vector<DiskWriter *> &writers()
{
    static std::vector<DiskWriter *> *list = new std::vector<DiskWriter *>;
    return *list;
}

} // namespace

DiskWriter::DiskWriter(QString name) : m_name(std::move(name))
{
    const std::lock_guard<std::mutex> guard(writers_lock());
    writers().push_back(this);
}

DiskWriter::~DiskWriter()
{
    {
        const std::lock_guard<std::mutex> guard(writers_lock());
        auto &list = writers();
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    // An owner that goes: what it handed is written before it does.
    stop();
    QPointer<QThread> thread;
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        thread = m_thread;
    }
    if (thread)
        thread->wait();
}

void DiskWriter::post(const QString &what, std::function<void()> write)
{
    bool start = false;
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        const auto waiting =
            std::find_if(m_jobs.begin(), m_jobs.end(), [&](const Job &job) { return job.what == what; });
        if (waiting != m_jobs.end()) {
            log(QStringLiteral("[INFO] Disk Writer :: ") + m_name + QStringLiteral(" :: replaced while waiting :: ")
                + what);
            waiting->write = std::move(write);
        } else {
            m_jobs.push_back({what, std::move(write)});
        }
        start = !m_running;
        m_running = true;
        m_work.notify_one();
    }
    // Outside the lock: made known while the quit runs, it is told to stop
    // at once, which takes the lock.
    if (start)
        start_worker();
}

void DiskWriter::start_worker()
{
    QThread *thread = QThread::create([this] { run(); });
    thread->setObjectName(m_name);
    // Deleted from the GUI thread's loop once it ends, whoever handed the
    // write (an export's thread has no loop).
    if (const QCoreApplication *app = QCoreApplication::instance())
        thread->moveToThread(app->thread());
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        m_thread = thread;
    }
    thread->start();
    // Lives until the quit, which asks it to end once nothing is left and
    // gives it the disk's share of its bound.
    release_thread(thread, [this] { stop(); }, ReleasedThreads::AtQuit::WithinBound,
                   ReleasedThreads::Delete::Later);
}

void DiskWriter::stop()
{
    const std::lock_guard<std::mutex> guard(m_lock);
    m_stopping = true;
    m_work.notify_all();
}

void DiskWriter::run()
{
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        // A burst of writes (a drag's settlings, a download's rows) shares
        // one worker; one left idle a while ends, and the next write starts
        // another: no thread waits on nothing for the life of the process.
        m_work.wait_for(lock, std::chrono::milliseconds(kIdleMs), [this] { return !m_jobs.empty() || m_stopping; });
        if (m_jobs.empty()) {
            // Asked to stop, or idle, with nothing left: a write handed
            // later starts a worker of its own.
            m_running = false;
            m_done.notify_all();
            return;
        }
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_busy = true;
        lock.unlock();
        job.write();
        lock.lock();
        m_busy = false;
        m_done.notify_all();
    }
}

bool DiskWriter::idle() const
{
    const std::lock_guard<std::mutex> guard(m_lock);
    return m_jobs.empty() && !m_busy;
}

bool DiskWriter::wait_idle(QDeadlineTimer deadline)
{
    std::unique_lock<std::mutex> lock(m_lock);
    const auto done = [this] { return m_jobs.empty() && !m_busy; };
    if (deadline.isForever()) {
        m_done.wait(lock, done);
        return true;
    }
    return m_done.wait_until(lock, deadline.deadline<std::chrono::steady_clock>(), done);
}

bool DiskWriter::wait_all_idle(QDeadlineTimer deadline)
{
    std::vector<DiskWriter *> list;
    {
        const std::lock_guard<std::mutex> guard(writers_lock());
        list = writers();
    }
    bool all = true;
    for (DiskWriter *writer : list) {
        if (writer->wait_idle(deadline))
            continue;
        all = false;
        log(QStringLiteral("[WARN] Disk Writer :: ") + writer->m_name + QStringLiteral(" :: still writing"));
    }
    return all;
}
