/*
 * Carries a camera driver's HTTP requests on a worker thread and keeps account of which axes may
 * still be moving. A request goes through submit to the worker; its outcome comes back to
 * handle_job_finished, handle_job_error or the dropped-job handler, which settle the stops it
 * carried. Finished and failed requests are then announced by signals. The account lives in the
 * driver's own thread, as the outcomes arrive by queued connections. When the driver goes,
 * stop_before_going sends a last stop and release_worker lets the worker finish alone; the
 * program's end waits for such workers for a limited time.
 */
#include "ptz/NativePTZInterface.h"

#include "app/Log.h"
#include "app/ThreadRelease.h"
#include "ptz/PtzJobWorker.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

NativePTZInterface::NativePTZInterface(QString proto_, QString ip_, QString port_, QString user_,
                                       QString password_, QString speed_ratio_,
                                       QString zoomspeed_ratio_, QString channel_, bool /*probe*/,
                                       bool verbose_)
    : QObject(nullptr)
    , proto(std::move(proto_))
    , ip(std::move(ip_))
    , port(std::move(port_))
    , user(std::move(user_))
    , password(std::move(password_))
    , speed_ratio(std::move(speed_ratio_))
    , zoomspeed_ratio(std::move(zoomspeed_ratio_))
    , channel(std::move(channel_))
    , verbose(verbose_)
{
    // Queued signals copy their arguments by type name, so these types must be registered before
    // the first one is delivered.
    qRegisterMetaType<PtzHeaders>("PtzHeaders");
    qRegisterMetaType<NativePTZInterface::PresetInfo>("NativePTZInterface::PresetInfo");
    qRegisterMetaType<QVector<NativePTZInterface::PresetInfo>>("QVector<NativePTZInterface::PresetInfo>");
    ensure_worker();
}

NativePTZInterface::~NativePTZInterface()
{
    // Only lets the worker go. The last stop is the task of stop_before_going, which has to run
    // earlier; after it, this call finds no thread left.
    release_worker();
}

namespace {

// The threads of workers whose drivers went; they delete themselves when done.
// Their bells outlive them: the program's end tells each that it quits.
QMutex departing_lock;
// Guarded and weak pointers, because the threads delete themselves and the bells belong to others:
// an entry whose object is gone reads as null or expired instead of dangling.
QList<QPointer<QThread>> departing;
QList<std::weak_ptr<PtzJobWorker::Bell>> departing_bells;

void wait_for_departing_at_exit()
{
    QList<std::weak_ptr<PtzJobWorker::Bell>> bells;
    {
        // The list is taken out under the lock and used after it, so the lock is not held while
        // the bells are rung.
        QMutexLocker lock(&departing_lock);
        bells = std::exchange(departing_bells, {});
    }
    // As long as the last of their stops may take, and the threads' end.
    qint64 last = 0;
    // All the bells are rung before the wait starts, so the workers finish side by side and the
    // latest deadline covers them together.
    for (const std::weak_ptr<PtzJobWorker::Bell> &weak : std::as_const(bells)) {
        if (const std::shared_ptr<PtzJobWorker::Bell> bell = weak.lock()) {
            bell->quit();
            last = std::max(last, bell->quit_deadline_ms());
        }
    }
    const qint64 now = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now().time_since_epoch()).count();
    // With the last deadline 2000 ms ahead the wait is at most 3500 ms; with it already past, the
    // negative rest counts as 0 and 1500 ms remain for the threads to end.
    NativePTZInterface::wait_for_departing_workers(int(std::max<qint64>(0, last - now)) + 1500);
}

} // namespace

int NativePTZInterface::departing_workers()
{
    // Counts the threads still running; those listed but finished or already deleted add nothing.
    QMutexLocker lock(&departing_lock);
    int running = 0;
    for (const QPointer<QThread> &thread : std::as_const(departing))
        running += thread && thread->isRunning() ? 1 : 0;
    return running;
}

bool NativePTZInterface::wait_for_departing_workers(int timeout_ms)
{
    // Waits on a copy, so that a driver going meanwhile can still take the lock and add its
    // thread.
    QList<QPointer<QThread>> threads;
    {
        QMutexLocker lock(&departing_lock);
        threads = departing;
    }
    // One deadline shared by the threads: three of them with 3000 ms take at most about 3000 ms
    // together, not 9000. After a timeout the loop still looks at the rest, and the result is
    // false if one did not end.
    const QDeadlineTimer deadline(timeout_ms);
    bool all = true;
    for (const QPointer<QThread> &thread : std::as_const(threads))
        if (thread && !thread->wait(deadline))
            all = false;
    return all;
}

QString NativePTZInterface::axes_text(PtzAxes axes)
{
    // Pan-tilt and zoom together give "pan-tilt, zoom"; no axis gives an empty text.
    QStringList names;
    if (axes & PtzAxis::PanTilt)
        names << QStringLiteral("pan-tilt");
    if (axes & PtzAxis::Zoom)
        names << QStringLiteral("zoom");
    if (axes & PtzAxis::Focus)
        names << QStringLiteral("focus");
    return names.join(QStringLiteral(", "));
}

void NativePTZInterface::stop_before_going()
{
    // A second call does nothing: release_worker has set the flag by then.
    if (going)
        return;
    if (camera_may_move() && worker_thread) {
        log("[INFO] Native PTZ interface :: " + camera_name() + " goes while the camera may move ("
            + axes_text(moving_axes) + "): stop sent");
        // Must come before release_worker, after which submit refuses requests. Handing the stop
        // over does not clear moving_axes, so the warning below asks which axes have no stop on
        // its way.
        send_teardown_stop();
        const PtzAxes unstopped = axes_without_stop_given();
        if (unstopped.toInt() != 0)
            log("[WARN] Native PTZ interface :: " + camera_name() + " goes with no stop sent for " + axes_text(unstopped)
                + ": the camera may still be moving");
    }
    release_worker();
}

// The worker goes on alone: it sends the stops it holds, within its
// deadline, then its thread quits and both are deleted. The GUI thread never
// waits for a camera here.
void NativePTZInterface::release_worker()
{
    // Set first, so that ensure_worker does not start a new thread for a driver that is going. The
    // members are nulled as well, which makes a second call return early.
    going = true;
    QThread *thread = worker_thread;
    PtzJobWorker *w = worker;
    worker_thread = nullptr;
    worker = nullptr;
    if (!thread)
        return;
    // Answers still to come, and the thread's end, must no longer reach a driver that may be
    // deleted by then.
    if (w)
        QObject::disconnect(w, nullptr, this, nullptr);
    QObject::disconnect(thread, nullptr, this, nullptr);
    // As a child, the thread would be destroyed with the driver while still running, which Qt
    // treats as a fatal error. Without a parent, it deletes itself once finished.
    thread->setParent(nullptr);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // Taken while the worker surely exists; the shared pointer keeps the bell usable after the
    // worker deleted itself.
    const std::shared_ptr<PtzJobWorker::Bell> bell = w ? w->bell() : nullptr;
    {
        static bool exit_wait_added = false;
        QMutexLocker lock(&departing_lock);
        // Entries of threads already deleted compare equal to a null pointer and are removed here,
        // as are expired bells below, so the lists do not grow with each driver that went.
        departing.removeAll(QPointer<QThread>());
        departing.append(thread);
        departing_bells.erase(std::remove_if(departing_bells.begin(), departing_bells.end(),
                                             [](const std::weak_ptr<PtzJobWorker::Bell> &b) { return b.expired(); }),
                              departing_bells.end());
        if (bell)
            departing_bells.append(bell);
        // The flag is read and set under the lock, so the exit routine is added once however many
        // drivers go.
        if (!exit_wait_added) {
            exit_wait_added = true;
            qAddPostRoutine(wait_for_departing_at_exit);
        }
    }
    // The quit waits for its stops too, and names it if they outlast it:
    // told of the quit (at once when it runs already), the stops still to go
    // share the quit's short deadline rather than each having its own time.
    if (bell)
        ReleasedThreads::add(thread, [bell] { bell->quit(); });
    else
        ReleasedThreads::add(thread, ReleasedThreads::NoStop::RunsToItsEnd);
    if (w) {
        // Judged as the driver judges, once it is gone: the rules are the
        // driver's functions, not the driver.
        const ReplyRules rules = reply_rules();
        w->set_camera(camera_name(), [rules](const QString &command, int http_status, const QString &body) {
            return refusal_of(rules, command, http_status, body);
        });
        w->finishStopsThenQuit();
    } else {
        // Without a worker there are no stops to send, so the thread's event loop is simply told
        // to end.
        thread->quit();
    }
}

void NativePTZInterface::ensure_worker()
{
    // Can be called before each use: it does nothing when both parts exist, and it does not revive
    // a driver that is going.
    if ((worker_thread && worker) || going)
        return;
    worker_thread = new QThread(this);
    // Made without a parent, because Qt does not move an object that has one to another thread.
    auto *w = new PtzJobWorker();
    worker = w;
    w->set_verbose(verbose);
    w->moveToThread(worker_thread);
    // Queued, so that the handlers run in the driver's thread and its account of moves needs no
    // lock.
    connect(w, &PtzJobWorker::jobFinished, this, &NativePTZInterface::handle_job_finished, Qt::QueuedConnection);
    connect(w, &PtzJobWorker::jobError, this, &NativePTZInterface::handle_job_error, Qt::QueuedConnection);
    connect(w, &PtzJobWorker::jobDropped, this,
            [this](QString command, quint64 id) {
                // A job dropped from the queue never reached the camera, so a stop it carried must
                // not clear its axes.
                settle_stops(id, Settled::NotSent);
                request_dropped(command);
            },
            Qt::QueuedConnection);
    // The worker lives in that thread; Qt still carries out its deferred deletion as the thread
    // finishes.
    connect(worker_thread, &QThread::finished, w, &QObject::deleteLater);
    QThread *thread = worker_thread;
    connect(worker_thread, &QThread::finished, this, [this, thread] {
        // The end of an earlier thread may be delivered after a newer one took its place; it must
        // not clear the newer pointers.
        if (worker_thread != thread)
            return;
        worker = nullptr;
        thread->deleteLater();
        worker_thread = nullptr;
    });
    worker_thread->start(QThread::InheritPriority);
}

void NativePTZInterface::set_queue_all()
{
    ensure_worker();
    worker->set_policy(PtzJobWorker::QueueAll);
}

void NativePTZInterface::submit(int kind, const QString &url, const QByteArray &data,
                                const QString &contentType, const PtzHeaders &headers, PtzMotion motion)
{
    // After the driver let its worker go, a request is logged and dropped instead of starting a
    // new thread.
    if (going && !worker) {
        log("[WARN] Native PTZ interface :: " + camera_name() + " is going, request not sent :: " + current_command);
        return;
    }
    ensure_worker();
    request_finished = false;
    // Ids only grow, so comparing two of them tells which request was given later. The account of
    // moves and stops rests on that.
    const quint64 id = ++last_request_id;
    // A move counts at once: sent, it may reach the camera whatever its
    // answer. A stop counts once the camera took it (settle_stops).
    moving_axes |= motion.moves();
    // Bits 0 to 2 stand for the three axes, and each remembers its own last move: a new zoom move
    // does not make an earlier pan-tilt stop look outdated.
    for (int bit = 0; bit < 3; ++bit)
        if (motion.moves().testFlag(PtzAxis(1u << bit)))
            last_move_id[bit] = id;
    // A move can also carry a stop, for an axis whose speed it sets to zero. Such an entry is kept
    // too, with is_stop false.
    if (motion.stops().toInt() != 0)
        unanswered_stops.insert(id, UnansweredStop{motion.stops(), motion.is_stop()});
    worker->enqueueJob(kind, url, data, user, password, current_command, contentType, headers, motion.is_stop(),
                       int(motion.stops().toInt()), int(motion.moves().toInt()), id);
}

PtzAxes NativePTZInterface::axes_without_stop_given() const
{
    // Starts from the moving axes and takes out those with an unanswered stop given after their
    // last move. With move 5 and stop 6 of zoom, zoom is left out; a further zoom move 7 brings it
    // back.
    PtzAxes out = moving_axes;
    for (auto it = unanswered_stops.cbegin(); it != unanswered_stops.cend(); ++it)
        for (int bit = 0; bit < 3; ++bit)
            if (it.value().axes.testFlag(PtzAxis(1u << bit)) && last_move_id[bit] < it.key())
                out &= ~PtzAxes(PtzAxis(1u << bit));
    return out;
}

void NativePTZInterface::settle_stops(quint64 id, Settled outcome)
{
    // Most plainly a move without a stop: it has no entry here, and there is nothing to settle.
    const auto it = unanswered_stops.constFind(id);
    if (it == unanswered_stops.cend())
        return;
    const UnansweredStop stop = it.value();
    // Removed before the search below, so that the request is not taken for another stop still on
    // its way.
    unanswered_stops.erase(it);
    if (outcome == Settled::Taken) {
        for (int bit = 0; bit < 3; ++bit) {
            const PtzAxis axis = PtzAxis(1u << bit);
            // Stop 6 taken after move 5 clears the axis. If move 7 was given before the answer
            // came, the axis stays counted as moving, since the stop came before that move.
            if (stop.axes.testFlag(axis) && last_move_id[bit] < id)
                moving_axes &= ~PtzAxes(axis);
        }
        return;
    }
    // The axes this request left moving that nothing else carries: a newer
    // move of the axis, or another stop of it given after its last move and
    // not answered yet (a later one, or the same stop already waiting, for
    // which this one was dropped). Such a request says nothing: the other
    // one tells its own outcome.
    PtzAxes left = stop.axes & moving_axes;
    for (int bit = 0; bit < 3; ++bit) {
        const PtzAxis axis = PtzAxis(1u << bit);
        // With stops 6 and 8 given after move 5, a dropped stop 6 says nothing while 8 is
        // unanswered. If 8 then fails too, no other request covers the axis and the warning is
        // written.
        bool later = last_move_id[bit] > id;
        for (auto other = unanswered_stops.cbegin(); !later && other != unanswered_stops.cend(); ++other)
            later = other.key() > last_move_id[bit] && other.value().axes.testFlag(axis);
        if (later)
            left &= ~PtzAxes(axis);
    }
    if (left.toInt() == 0)
        return;
    const QString what = stop.is_stop ? QStringLiteral("stop") : QStringLiteral("zero speed of a move");
    const QString how = outcome == Settled::NotSent ? QStringLiteral("never sent to the camera")
                                                    : QStringLiteral("not taken by the camera");
    log("[WARN] Native PTZ interface :: " + camera_name() + " :: " + what + " " + how + " (" + axes_text(left)
        + "): still counted as moving");
}

void NativePTZInterface::send_get_request(const QString &url, PtzMotion motion)
{
    // The first argument tells the worker the method: 0 for GET, 1 for PUT and 2 for POST.
    submit(0, url, QByteArray(), QString(), PtzHeaders(), motion);
}

void NativePTZInterface::send_put_request(const QString &url, const QByteArray &data,
                                          const QString &contentType, const PtzHeaders &headers, PtzMotion motion)
{
    submit(1, url, data, contentType, headers, motion);
}

void NativePTZInterface::send_post_request(const QString &url, const QByteArray &data,
                                           const QString &contentType, const PtzHeaders &headers, PtzMotion motion)
{
    submit(2, url, data, contentType, headers, motion);
}

QTimer *NativePTZInterface::make_security_timer(const std::function<void()> &security_stop)
{
    // Returned without being started. Once the driver starts it, the stop is sent at the timeout
    // or as soon as a request finishes, whichever comes first.
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, security_stop);
    connect(this, &NativePTZInterface::send_request_finished, timer, [timer, security_stop] {
        if (!timer->isActive())
            return;
        // Stopped before the call, so that neither the timeout nor the next finished request sends
        // the same stop again.
        timer->stop();
        security_stop();
    });
    return timer;
}

float NativePTZInterface::ratio_value(const QString &text)
{
    // Text that is not a number, an empty one included, gives 0 rather than an error: "0.5" gives
    // 0.5 and "fast" gives 0.
    bool ok = false;
    const float value = text.toFloat(&ok);
    return ok ? value : 0.0f;
}

bool NativePTZInterface::is_probe_command(const QString &command)
{
    // Probes may fail as part of finding out what a camera can do, so the handlers do not raise
    // status_message for them.
    return command.startsWith(QLatin1String("Probe"), Qt::CaseInsensitive);
}

bool NativePTZInterface::is_web_page(const QString &response)
{
    // What may come before the page's first tag: a byte order mark, an XML
    // declaration (an XHTML page, as older camera and proxy web servers
    // send) and comments.
    QStringView head = QStringView(response).left(1024);
    // Each turn takes one leading piece off, in whatever order they come, until none matches. A
    // declaration or comment not closed within the first 1024 characters ends the loop, and the
    // text does not count as a page.
    for (;;) {
        head = head.trimmed();
        if (head.startsWith(QChar(0xFEFF)))
            head = head.mid(1);
        else if (head.startsWith(QLatin1String("<?xml"), Qt::CaseInsensitive) && head.indexOf(QLatin1String("?>")) >= 0)
            head = head.mid(head.indexOf(QLatin1String("?>")) + 2);
        else if (head.startsWith(QLatin1String("<!--")) && head.indexOf(QLatin1String("-->")) >= 0)
            head = head.mid(head.indexOf(QLatin1String("-->")) + 3);
        else
            break;
    }
    return head.startsWith(QLatin1String("<!DOCTYPE HTML"), Qt::CaseInsensitive)
        || head.startsWith(QLatin1String("<html"), Qt::CaseInsensitive);
}

QString NativePTZInterface::refusal_of(const ReplyRules &rules, const QString &command, int http_status,
                                       const QString &response, bool *by_check)
{
    // An empty result means that the camera took the command. by_check tells whether a refusal
    // came from the driver's own check, and is set to false first so that it also holds when
    // nothing was refused.
    if (by_check)
        *by_check = false;
    // Asked before the HTTP status, so that a camera's own error text is preferred to a bare "HTTP
    // 400". A result below 1 is a refusal, even when the check gives no text.
    if (rules.check) {
        QString error;
        if (rules.check(command, response, http_status, &error) < 1) {
            if (by_check)
                *by_check = true;
            return error.isEmpty() ? QStringLiteral("refused") : error;
        }
    }
    if (http_status >= 300 && http_status < 400)
        return QStringLiteral("HTTP %1: redirection not followed").arg(http_status);
    if (http_status < 200 || http_status >= 300)
        return QStringLiteral("HTTP %1").arg(http_status);
    // A login or proxy page can come with status 200, so success by status alone is not enough.
    if (is_web_page(response))
        return QStringLiteral("HTTP %1: a web page, not the camera's answer").arg(http_status);
    // The last test, and only for drivers that can recognise a good answer: here a reply that is
    // not recognised counts as refused and is quoted, cut to 500 characters.
    if (rules.taken && !rules.taken(response)) {
        const QString text = response.trimmed().left(500);
        return text.isEmpty() ? QStringLiteral("Empty response") : text;
    }
    return QString();
}

int NativePTZInterface::check_text(const QString &command, const QString &response, int, QString *error)
{
    // Fits checkResponse to the form a check has in the reply rules; the HTTP status is left to
    // refusal_of.
    return checkResponse(command, response, error);
}

QString NativePTZInterface::camera_name() const
{
    // Domes behind one recorder share its address: the channel tells them apart.
    QString name = driver_name + QLatin1Char(' ') + ip + QLatin1Char(':') + port;
    if (!channel.isEmpty())
        name += QStringLiteral(" channel ") + channel;
    return name;
}

void NativePTZInterface::handle_job_finished(QString command, QString response, int http_status, quint64 id)
{
    last_http_status = http_status;
    if (verbose)
        log("[INFO] Native PTZ interface :: response :: " + response);
    request_finished = true;
    // One judgement of "the camera took it", for the page's status (which
    // retries what failed), for the axes still counted as moving and for
    // the stops its worker sends once the driver went.
    bool by_check = false;
    const QString refusal = refusal_of(reply_rules(), command, http_status, response, &by_check);
    int status = 1;
    QString error;
    bool refused = false;
    if (!refusal.isEmpty()) {
        status = -2;
        error = refusal;
        // A driver's check tells its refusals itself.
        refused = !by_check;
        if (refused)
            log("[ERROR] Native PTZ interface :: " + camera_name() + " :: " + command + " refused :: " + error);
    }
    // Settled before the signals, since a slot may send the next request at once or ask whether
    // the camera may still move.
    settle_stops(id, status > 0 ? Settled::Taken : Settled::Refused);
    emit send_request_finished(status);
    emit send_request_finished_ex(status, command, response);
    // The page is not told of probes, nor of refusals found here when the driver reports such
    // refusals itself. Those found by the driver's check are passed on.
    if (status < 0 && !is_probe_command(command) && !(refused && reportsRefusals()))
        emit status_message(status, command, error, driver_name);
}

void NativePTZInterface::handle_job_error(QString command, QString errorMessage, quint64 id)
{
    if (is_probe_command(command))
        log("[INFO] Native PTZ interface :: probe failed :: " + errorMessage);
    else
        log("[ERROR] Native PTZ interface :: error :: " + errorMessage);
    request_finished = true;
    // A transport error does not show whether the camera got the stop, so the axes stay counted as
    // moving.
    settle_stops(id, Settled::Refused);
    emit send_request_finished(-1);
    emit send_request_finished_ex(-1, command, errorMessage);
    // The signals above carry -1 for a failed transfer, but the page gets -2, the same status as
    // for a refused command.
    if (!is_probe_command(command))
        emit status_message(-2, command, errorMessage, driver_name);
}

int NativePTZInterface::checkResponse(const QString &, const QString &response, QString *error)
{
    if (error)
        error->clear();
    // An empty or blank answer counts as a failure. "NG" is looked for at the start only, while
    // the word "error" counts wherever it stands, in upper or lower case.
    const QString trimmed = response.trimmed();
    if (trimmed.isEmpty()) {
        if (error)
            *error = QStringLiteral("Empty response");
        return -2;
    }
    const bool is_error = trimmed.startsWith(QLatin1String("NG"), Qt::CaseInsensitive)
        || trimmed.contains(QLatin1String("Error Code"), Qt::CaseInsensitive)
        || trimmed.contains(QLatin1String("Invalid Parameter"), Qt::CaseInsensitive)
        || trimmed.contains(QLatin1String("Error"), Qt::CaseInsensitive)
        || trimmed.contains(QLatin1String("\"error\""), Qt::CaseInsensitive);
    if (is_error) {
        if (error)
            *error = trimmed.left(500);
        return -2;
    }
    return 1;
}

int NativePTZInterface::do_Preset(QString action, QString, QString)
{
    const QString message = QStringLiteral("Presets not supported by %1 driver").arg(driver_name);
    log("[WARN] " + message);
    // Status 0 ends the wait of whoever listens for a finished request, although none was sent;
    // the -1 returned tells the caller directly.
    emit send_request_finished(0);
    emit send_request_finished_ex(0, QStringLiteral("Preset:%1").arg(action), message);
    return -1;
}

bool NativePTZInterface::report_unsupported_focus(const QString &command, const char *message)
{
    const QString text = QString::fromLatin1(message).arg(driver_name);
    log("[WARN] " + text);
    emit send_request_finished(0);
    emit send_request_finished_ex(0, command, text);
    // Reported with the status of a refused command, so the page can show the text. The result is
    // always false, which lets the focus methods return it as their own.
    emit status_message(-2, command, text, driver_name);
    return false;
}

bool NativePTZInterface::setFocusMode(FocusMode)
{
    // This and the focus methods below send nothing to the camera; they stand for drivers that do
    // not provide the function themselves.
    return report_unsupported_focus(QStringLiteral("Focus:SetMode"), "Focus mode not supported by %1 driver");
}

bool NativePTZInterface::focusOnePush()
{
    return report_unsupported_focus(QStringLiteral("Focus:OnePush"), "Focus one-push not supported by %1 driver");
}

bool NativePTZInterface::focusContinuous(FocusDirection, float)
{
    return report_unsupported_focus(QStringLiteral("Focus:Continuous"), "Continuous focus not supported by %1 driver");
}

bool NativePTZInterface::focusStop()
{
    return report_unsupported_focus(QStringLiteral("Focus:Stop"), "Focus stop not supported by %1 driver");
}

bool NativePTZInterface::focusStep(FocusDirection, float)
{
    return report_unsupported_focus(QStringLiteral("Focus:Step"), "Focus step not supported by %1 driver");
}

bool NativePTZInterface::getFocusStatus()
{
    return report_unsupported_focus(QStringLiteral("Focus:GetStatus"), "Focus status not supported by %1 driver");
}

bool NativePTZInterface::loadProbeCache(const QJsonObject &, QString &error)
{
    // The reason goes to the caller alone: no signal is raised and nothing is logged.
    error = QStringLiteral("Probe cache not supported for this driver");
    return false;
}
