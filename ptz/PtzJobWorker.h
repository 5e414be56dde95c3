#pragma once

#include "ptz/PtzHeaders.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// Runs the HTTP requests of one camera driver, one at a time, with libcurl,
// in the driver's own worker thread. While a request runs, newer ones wait
// under the queue policy; LatestWins keeps only the newest waiting one.
class PtzJobWorker : public QObject
{
    Q_OBJECT
public:
    enum QueuePolicy { LatestWins = 0, QueueAll = 1 };
    Q_ENUM(QueuePolicy)

    struct Job
    {
        int typeInt = 0; // 0 GET, 1 PUT, 2 POST
        QString url;
        QByteArray data;
        QString username;
        QString password;
        QString command;
        QString contentType;
        PtzHeaders headers;
        // Set by the driver: this request stops the camera. A stop is never
        // replaced by a later request, whatever its command label says.
        bool stop = false;
        // The axes (PtzAxes bits) the request stops and those it sets
        // moving. A request that stops an axis is dropped only once a later
        // one stops or moves that same axis: the later one then carries that
        // axis to the camera. Its driver counts the axis as stopped only once
        // the camera took a stop of it.
        int stop_axes = 0;
        int move_axes = 0;
        // The driver's number for the request, given back with its outcome.
        quint64 id = 0;

        bool same_request(const Job &other) const;
    };

    struct Result
    {
        bool ok = false;
        QString body;
        QString error;
        int http_status = 0; // of a completed transfer; 0 when the reply had none
    };

    explicit PtzJobWorker(QObject *parent = nullptr);
    ~PtzJobWorker() override;

    void set_verbose(bool v) { verbose = v; }
    void set_policy(QueuePolicy p);
    QueuePolicy get_policy() const;

    // What a departing worker's owners can reach from any thread, even once
    // the worker is gone: it wakes the transfer waiting on the camera, so a
    // cut or an abort is seen at once, and it tells the worker the program
    // quits.
    class Bell
    {
    public:
        Bell();
        ~Bell();
        Bell(const Bell &) = delete;
        Bell &operator=(const Bell &) = delete;
        // Thread-safe, never blocks: the transfer waiting now looks at once
        // at what it was asked.
        void ring();
        // Thread-safe, never blocks, may come more than once: the program
        // quits, so everything still sent shares one deadline, set at the
        // first call: what the quit's bound leaves (the deadline the quit
        // gives its released threads, less kQuitAfterStopsMs), or
        // kTeardownStopMs when the quit gives none.
        void quit();
        // Steady-clock time (ms) of the quit's deadline; 0 before a quit.
        qint64 quit_deadline_ms() const { return quit_deadline.load(); }
        void *multi() const { return handle; }

    private:
        void *handle = nullptr; // the libcurl multi handle the transfers wait in
        std::atomic<qint64> quit_deadline{0};
    };
    std::shared_ptr<Bell> bell() const { return bell_; }

    // Thread-safe: aborts the transfer that is running now (at once) and
    // drops the waiting jobs; jobs given later run.
    void abortNow();

    // Thread-safe, for a driver that goes away: waiting jobs that are not
    // stops are dropped (one taken to run next but not started too), and a
    // move under way is cut at once: only stops reach the camera from here
    // on. As a page closes each stop sent from then on has the time of any
    // request, its Digest round trip included, all of them kClosedStopsMs at
    // most; a request already under way shares kTeardownStopMs with the
    // stops waiting behind it (a probe or a query has half of its part at
    // most), so a stop that hangs does not hold the others back. Once the
    // program quits (Bell::quit, before or after this call) everything still
    // sent shares the quit's one deadline: each stop in turn takes its part
    // of what is left, so a slow camera still hears every stop; one that
    // finds nothing left (a stop given later) is not sent. Each stop's
    // outcome is logged with the camera's name, judged as its driver judges
    // (set_camera): taken, or not taken, unanswered or never sent, the
    // camera then possibly still moving. Then the worker's thread quits.
    // Nobody waits for it.
    // Whether the camera took a completed request, as its driver judges it
    // (status, body): the reason when it did not, empty when it did. It
    // holds nothing of the driver, which is gone when the last stops end.
    using Judgement = std::function<QString(const QString &command, int http_status, const QString &body)>;
    // Thread-safe: what the worker's teardown lines call the camera (its
    // driver and address) and how they judge its answers.
    void set_camera(const QString &name, Judgement judgement);
    void finishStopsThenQuit();
    bool is_finishing() const;

    // Connect and total time-outs of one transfer, in milliseconds.
    static constexpr long kConnectTimeoutMs = 2000;
    static constexpr long kTotalTimeoutMs = 8000;
    // A request under way as its page closes has this with the stops
    // behind it, and the stops at a quit that gives no deadline of its own:
    // long enough for a busy camera to take one.
    static constexpr long kTeardownStopMs = 2000;
    // What the quit does once its released threads ended (the pool, the
    // application and its web engine, the audio devices' close) keeps this
    // much of the quit's bound: the stops at a quit have the rest.
    static constexpr long kQuitAfterStopsMs = 1000;
    // What the stops sent as a page closes have, all together: a silent
    // camera's worker does not outlive its page for long.
    static constexpr long kClosedStopsMs = 2 * kTotalTimeoutMs;
    // Distinct stops a driver sends (pan-tilt, zoom, focus, a few channels):
    // more waiting at once are repeats of older ones. Only a stop whose axes
    // the later ones all stop (or move) again gives way, so more may wait
    // when each stops an axis of its own.
    static constexpr int kMaxWaitingStops = 4;

public slots:
    // enqueueJob and requestCancel are thread-safe: the driver calls them
    // directly, so a job or a cancel given during a transfer is seen at once
    // (the waiting job is replaced; the running transfer aborts) rather than
    // after the transfer has ended. The job itself always starts later, from
    // the worker thread's event loop.
    void enqueueJob(int typeInt, QString url, QByteArray data, QString username, QString password,
                    QString command, QString contentType, PtzHeaders headers, bool stop, int stop_axes,
                    int move_axes, quint64 id = 0);
    void requestCancel();
    void processActive();

signals:
    // httpStatus: the reply's HTTP status, for the drivers that judge it.
    // id: the number the driver gave the job (enqueueJob).
    void jobFinished(QString command, QString response, int httpStatus, quint64 id);
    void jobError(QString command, QString errorMessage, quint64 id);
    // A waiting job replaced under LatestWins: it never runs, so its owner can
    // forget what it was waiting for.
    void jobDropped(QString command, quint64 id);

private:
    Result perform(const Job &job);
    static QByteArray digest_authorization(const QByteArray &headers, const Job &job);
    // Whether the transfer running now is to end (cancel, abort, cut, a
    // spent teardown); takes the lock.
    bool cancel_flag_set();
    // Under the lock: the next job to run, if any; false when none is left.
    bool take_next_locked();
    // Under the lock: the active job ended (or was dropped unstarted); the
    // next is taken, else the worker is idle. True when one was taken.
    bool end_active_locked();
    void add_waiting_stop_locked(Job &&job, QList<Job> &dropped);
    // Under the lock: `older` is to give way to `later`; true when a stop it
    // carries would then never reach the camera, so it must wait instead.
    static bool stops_lost_without(const Job &older, const Job &later);
    // The driver went and nothing is left to run: the thread quits.
    void quit_if_gone_and_idle();
    // Tells the owner of jobs that will never run; a stop among them is
    // logged with the reason when one is given.
    void emit_dropped(const QList<Job> &dropped, const char *lost_because = nullptr);
    // The outcome of a stop whose driver went, judged by the driver's rules,
    // with the camera's name.
    void log_teardown_stop(const Job &job, const Result &result);
    // What is left of the teardown's deadline, in ms (0 when it is spent).
    qint64 teardown_time_left() const;
    // Under the lock: the part of it `job` has beside the stops waiting
    // behind it, starting now or (in_flight) under way as its driver goes.
    qint64 teardown_share_locked(const Job &job, bool in_flight) const;
    // Runs one transfer in the bell's multi handle, waking when it is rung.
    int run_transfer(void *easy);
    // How long the transfer may wait for the camera before it looks again.
    long wait_ms() const;

    static size_t write_callback(char *ptr, size_t size, size_t count, void *buffer);
    static size_t header_callback(char *ptr, size_t size, size_t count, void *buffer);
    static int progress_callback(void *worker, long long, long long, long long, long long);

    mutable QMutex mutex;
    bool busy = false;
    bool cancel_requested = false;
    Job active;
    std::optional<Job> pending;
    // Stops that were waiting when a later job came: they run, in order,
    // before the pending job.
    QList<Job> pending_stops;
    QList<Job> queue;
    QueuePolicy policy = LatestWins;
    bool verbose = false;
    // Under the lock: see set_camera.
    QString camera = QStringLiteral("camera");
    Judgement judgement;
    std::shared_ptr<Bell> bell_;
    // Read by the waiting transfer without the lock, so a cancel from the
    // owner's thread reaches a transfer that is already running.
    std::atomic<bool> abort_now{false};
    // The driver went: only stops run, each with its part of the teardown.
    bool finishing = false;
    // The thread was told to quit: a job taken now would never run.
    bool quitting = false;
    // The driver's thread is still inside finishStopsThenQuit: the worker
    // (deleted as its thread ends) must not quit under it.
    int finishing_callers = 0;
    // Steady-clock time (ms) at which the transfer in flight when the driver
    // went is cut; 0 when none is. It belongs to that transfer alone: it is
    // cleared when it ends, and a stop's is its whole teardown time-out.
    std::atomic<qint64> cut_at_ms{0};
    // Under the lock: that cut is the transfer's part of the quit's
    // deadline, set at the quit or after it.
    bool cut_is_quit_share = false;
    // Steady-clock time (ms) by which everything sent after the driver went
    // has to be done; 0 while the driver is there.
    std::atomic<qint64> teardown_deadline_ms{0};
};

