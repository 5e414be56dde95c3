#include "ptz/PtzJobWorker.h"

#include "app/CurlTrust.h"
#include "app/Digest.h"
#include "app/Log.h"
#include "app/ThreadRelease.h"
#include "ptz/NativePTZInterface.h"

#include <QHash>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QTimer>

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

namespace {

struct CurlEasyDeleter
{
    void operator()(CURL *h) const { curl_easy_cleanup(h); }
};
struct CurlSlistDeleter
{
    void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};
// Its cleanup closes the connections it holds.
struct CurlShareDeleter
{
    void operator()(CURLSH *s) const { curl_share_cleanup(s); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;
using CurlShare = std::unique_ptr<CURLSH, CurlShareDeleter>;

CurlSlist build_headers(const PtzJobWorker::Job &job)
{
    QString type = job.contentType;
    if (type.isEmpty()) {
        if (job.typeInt == 2)
            type = QStringLiteral("application/json");
        else if (job.typeInt == 1)
            type = QStringLiteral("application/xml");
    }
    curl_slist *list = nullptr;
    if (!type.isEmpty())
        list = curl_slist_append(list, ("Content-Type: " + type).toUtf8().constData());
    for (const auto &h : job.headers)
        list = curl_slist_append(list, (h.first + ": " + h.second).toUtf8().constData());
    return CurlSlist(list);
}

bool only_basic_offered(const QByteArray &headers)
{
    bool basic = false;
    bool other = false;
    for (const QByteArray &line : headers.split('\n')) {
        const QByteArray l = line.trimmed().toLower();
        if (!l.startsWith("www-authenticate:"))
            continue;
        const QByteArray scheme = l.mid(17).trimmed();
        if (scheme.startsWith("basic"))
            basic = true;
        else
            other = true;
    }
    return basic && !other;
}

bool is_https(const QString &url)
{
    return url.trimmed().startsWith(QLatin1String("https:"), Qt::CaseInsensitive);
}

bool needs_own_digest(const QString &url)
{
    return url.contains(QLatin1Char('"')) || url.contains(QLatin1Char('\\'));
}

// The request target as libcurl sends it: everything from the first '/'
// after the authority.
QByteArray request_target(const QString &url)
{
    const QByteArray bytes = url.toUtf8();
    const int authority = bytes.indexOf("://");
    const int slash = bytes.indexOf('/', authority < 0 ? 0 : authority + 3);
    if (slash < 0)
        return "/";
    QByteArray target = bytes.mid(slash);
    const int fragment = target.indexOf('#');
    if (fragment >= 0)
        target.truncate(fragment);
    return target;
}

QByteArray quoted(const QByteArray &value)
{
    QByteArray out = "\"";
    for (const char c : value) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

// Name and value pairs of a "Digest a=b, c=\"d\"" challenge; names in lower case.
QHash<QByteArray, QByteArray> digest_parameters(const QByteArray &challenge)
{
    QHash<QByteArray, QByteArray> out;
    int i = 0;
    const int n = int(challenge.size());
    while (i < n) {
        while (i < n && (challenge[i] == ' ' || challenge[i] == ',' || challenge[i] == '\t'))
            ++i;
        const int eq = challenge.indexOf('=', i);
        if (eq < 0)
            break;
        const QByteArray name = challenge.mid(i, eq - i).trimmed().toLower();
        i = eq + 1;
        QByteArray value;
        if (i < n && challenge[i] == '"') {
            ++i;
            while (i < n && challenge[i] != '"') {
                if (challenge[i] == '\\' && i + 1 < n)
                    ++i;
                value += challenge[i++];
            }
            ++i;
        } else {
            const int comma = challenge.indexOf(',', i);
            const int end = comma < 0 ? n : comma;
            value = challenge.mid(i, end - i).trimmed();
            i = end;
        }
        out.insert(name, value);
    }
    return out;
}

qint64 steady_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// The Authorization value answering the Digest challenge among the reply's
// headers (MD5 or SHA-256, plain or "-sess", qop "auth" or none); empty when
// there is none this can answer.
QByteArray PtzJobWorker::digest_authorization(const QByteArray &headers, const Job &job)
{
    QByteArray challenge;
    for (const QByteArray &line : headers.split('\n')) {
        const QByteArray l = line.trimmed();
        if (!l.toLower().startsWith("www-authenticate:"))
            continue;
        const QByteArray value = l.mid(17).trimmed();
        if (value.left(7).compare("digest ", Qt::CaseInsensitive) == 0) {
            challenge = value.mid(7);
            break;
        }
    }
    if (challenge.isEmpty())
        return QByteArray();
    const QHash<QByteArray, QByteArray> p = digest_parameters(challenge);
    QByteArray algorithm = p.value("algorithm", "MD5");
    const QByteArray upper = algorithm.toUpper();
    const bool session = upper.endsWith("-SESS");
    const QByteArray base = session ? upper.chopped(5) : upper;
    Digest::Algorithm kind;
    if (base == "MD5")
        kind = Digest::Md5;
    else if (base == "SHA-256")
        kind = Digest::Sha256;
    else
        return QByteArray();
    bool auth_qop = false;
    for (const QByteArray &q : p.value("qop").split(','))
        auth_qop = auth_qop || q.trimmed().compare("auth", Qt::CaseInsensitive) == 0;
    if (p.contains("qop") && !auth_qop)
        return QByteArray();
    const auto hex = [kind](const QByteArray &text) { return Digest::hexHash(text, kind).toLatin1(); };
    const QByteArray realm = p.value("realm");
    const QByteArray nonce = p.value("nonce");
    const QByteArray uri = request_target(job.url);
    const QByteArray method = job.typeInt == 1 ? "PUT" : job.typeInt == 2 ? "POST" : "GET";
    QByteArray cnonce(8, '\0');
    for (char &c : cnonce)
        c = char(QRandomGenerator::system()->bounded(256));
    cnonce = cnonce.toHex();
    const QByteArray nc = "00000001";
    QByteArray ha1 = hex(job.username.toUtf8() + ':' + realm + ':' + job.password.toUtf8());
    if (session)
        ha1 = hex(ha1 + ':' + nonce + ':' + cnonce);
    const QByteArray ha2 = hex(method + ':' + uri);
    const QByteArray response = auth_qop ? hex(ha1 + ':' + nonce + ':' + nc + ':' + cnonce + ":auth:" + ha2)
                                         : hex(ha1 + ':' + nonce + ':' + ha2);
    QByteArray out = "Digest username=" + quoted(job.username.toUtf8()) + ", realm=" + quoted(realm)
        + ", nonce=" + quoted(nonce) + ", uri=" + quoted(uri) + ", response=" + quoted(response)
        + ", algorithm=" + algorithm;
    if (auth_qop)
        out += ", qop=auth, nc=" + nc + ", cnonce=" + quoted(cnonce);
    if (p.contains("opaque"))
        out += ", opaque=" + quoted(p.value("opaque"));
    return out;
}

PtzJobWorker::Bell::Bell()
{
    // Its own hold on libcurl: the bell may outlive its worker.
    curl_global_init(CURL_GLOBAL_ALL);
    handle = curl_multi_init();
    if (!handle)
        log("[ERROR] PTZ JOB WORKER :: libcurl multi handle not made: a cut is seen at the next progress check only");
}

PtzJobWorker::Bell::~Bell()
{
    if (handle)
        curl_multi_cleanup(static_cast<CURLM *>(handle));
    curl_global_cleanup();
}

void PtzJobWorker::Bell::ring()
{
    if (handle)
        curl_multi_wakeup(static_cast<CURLM *>(handle));
}

void PtzJobWorker::Bell::quit()
{
    // The quit's bound, not a time of its own: a camera a few seconds a
    // reply away still hears its stop when the quit has that time to give.
    const QDeadlineTimer bound = ReleasedThreads::quit_deadline();
    const qint64 now = steady_ms();
    const qint64 at = bound.isForever() ? now + kTeardownStopMs
                                        : now + std::max<qint64>(0, bound.remainingTime() - kQuitAfterStopsMs);
    // 0 is "no quit".
    qint64 none = 0;
    quit_deadline.compare_exchange_strong(none, std::max<qint64>(at, 1));
    ring();
}

PtzJobWorker::PtzJobWorker(QObject *parent)
    : QObject(parent)
{
    curl_global_init(CURL_GLOBAL_ALL);
    bell_ = std::make_shared<Bell>();
}

PtzJobWorker::~PtzJobWorker()
{
    curl_global_cleanup();
}

void PtzJobWorker::set_policy(QueuePolicy p)
{
    QMutexLocker lock(&mutex);
    policy = p;
}

PtzJobWorker::QueuePolicy PtzJobWorker::get_policy() const
{
    QMutexLocker lock(&mutex);
    return policy;
}

void PtzJobWorker::abortNow()
{
    QList<Job> dropped;
    {
        QMutexLocker lock(&mutex);
        // The job running, or taken to run next, alone: it is cleared when that
        // job ends, so an abort of an idle worker fails nothing given later.
        if (busy) {
            abort_now.store(true);
            bell_->ring();
        }
        if (pending)
            dropped << *pending;
        pending.reset();
        dropped << pending_stops << queue;
        pending_stops.clear();
        queue.clear();
    }
    emit_dropped(dropped);
}

bool PtzJobWorker::Job::same_request(const Job &other) const
{
    return typeInt == other.typeInt && url == other.url && data == other.data && contentType == other.contentType
        && headers == other.headers && username == other.username && password == other.password;
}

bool PtzJobWorker::stops_lost_without(const Job &older, const Job &later)
{
    return (older.stop_axes & ~(later.stop_axes | later.move_axes)) != 0;
}

// A stop already waiting is not sent twice. When too many wait, the oldest
// whose every axis a later one stops or moves again gives way: first one a
// later request to the same address covers (another channel's stop does not
// stand for it), else one any later request covers. A camera has three axes,
// so one always does: no axis is left without its last stop.
void PtzJobWorker::add_waiting_stop_locked(Job &&job, QList<Job> &dropped)
{
    for (const Job &waiting : std::as_const(pending_stops)) {
        if (waiting.same_request(job)) {
            dropped << job;
            return;
        }
    }
    job.stop = true;
    pending_stops.append(std::move(job));
    const auto covered = [this](qsizetype i, bool same_address) {
        const Job &older = pending_stops.at(i);
        int later = 0;
        for (qsizetype j = i + 1; j < pending_stops.size(); ++j) {
            const Job &next = pending_stops.at(j);
            if (!same_address || (next.typeInt == older.typeInt && next.url == older.url))
                later |= next.stop_axes | next.move_axes;
        }
        return (older.stop_axes & ~later) == 0;
    };
    while (pending_stops.size() > kMaxWaitingStops) {
        qsizetype gone = -1;
        for (int pass = 0; pass < 2 && gone < 0; ++pass) {
            for (qsizetype i = 0; i + 1 < pending_stops.size() && gone < 0; ++i) {
                if (covered(i, pass == 0))
                    gone = i;
            }
        }
        if (gone < 0)
            break;
        dropped << pending_stops.takeAt(gone);
    }
}

void PtzJobWorker::enqueueJob(int typeInt, QString url, QByteArray data, QString username,
                              QString password, QString command, QString contentType,
                              PtzHeaders headers, bool stop, int stop_axes, int move_axes, quint64 id)
{
    Job job{typeInt,    std::move(url), std::move(data), std::move(username), std::move(password),
            std::move(command), std::move(contentType), std::move(headers), stop, stop_axes, move_axes, id};
    QList<Job> dropped;
    bool start = false;
    {
        QMutexLocker lock(&mutex);
        if (quitting || (finishing && !job.stop)) {
            dropped << job;
        } else if (busy) {
            if (policy != LatestWins) {
                queue.append(std::move(job));
                if (verbose)
                    log(QStringLiteral("[DEBUG] PTZ JOB WORKER :: enqueueJob: busy → queued, size=%1").arg(queue.size()));
            } else if (job.stop) {
                // The move still waiting is older than the stop: it would
                // only start the camera again, unless it also stops an axis
                // this stop leaves alone.
                if (pending && stops_lost_without(*pending, job))
                    add_waiting_stop_locked(std::move(*pending), dropped);
                else if (pending)
                    dropped << *pending;
                pending.reset();
                add_waiting_stop_locked(std::move(job), dropped);
                if (verbose)
                    log("[DEBUG] PTZ JOB WORKER :: enqueueJob: busy → stop waits");
            } else {
                // A later move replaces the waiting one, but not the stop of
                // an axis it carries (a joystick's zero zoom under a pan)
                // when the later one does not set that axis: it waits as a
                // stop.
                if (pending && stops_lost_without(*pending, job))
                    add_waiting_stop_locked(std::move(*pending), dropped);
                else if (pending)
                    dropped << *pending;
                pending = std::move(job);
                if (verbose)
                    log("[DEBUG] PTZ JOB WORKER :: enqueueJob: busy → pending replaced");
            }
        } else {
            busy = true;
            active = std::move(job);
            start = true;
        }
    }
    emit_dropped(dropped);
    if (start)
        QMetaObject::invokeMethod(this, &PtzJobWorker::processActive, Qt::QueuedConnection);
}

void PtzJobWorker::emit_dropped(const QList<Job> &dropped, const char *lost_because)
{
    QString name;
    {
        QMutexLocker lock(&mutex);
        name = camera;
    }
    for (const Job &job : dropped) {
        // Its driver no longer hears of it: a stop that never goes out is
        // said here.
        if (lost_because && job.stop)
            log("[WARN] PTZ JOB WORKER :: " + name + " :: stop not sent to the camera (" + job.command + "): "
                + QLatin1String(lost_because) + ", the camera may still be moving");
        emit jobDropped(job.command, job.id);
    }
}

void PtzJobWorker::set_camera(const QString &name, Judgement judge)
{
    QMutexLocker lock(&mutex);
    camera = name;
    judgement = std::move(judge);
}

void PtzJobWorker::log_teardown_stop(const Job &job, const Result &result)
{
    QString name;
    Judgement judge;
    {
        QMutexLocker lock(&mutex);
        name = camera;
        judge = judgement;
    }
    const QString head = "PTZ JOB WORKER :: " + name + " :: stop ";
    const QString what = " (" + job.command + ")";
    if (!result.ok) {
        // Cut, failed or timed out: it may have reached the camera, but
        // nothing says the camera took it.
        log("[WARN] " + head + "unanswered" + what + " :: " + result.error + ": the camera may still be moving");
        return;
    }
    // The driver's own rules (status, a web page, a refusal in the
    // camera's words), as for the stops it heard the answer of.
    const QString refusal = judge ? judge(job.command, result.http_status, result.body)
                                  : NativePTZInterface::refusal_of({}, job.command, result.http_status, result.body);
    if (refusal.isEmpty())
        log("[INFO] " + head + "taken by the camera" + what);
    else
        log("[WARN] " + head + "not taken by the camera" + what + " :: " + refusal + ": the camera may still be moving");
}

// A move under way as its driver goes is cut at once: it would only start
// the camera again. As a page closes, each stop sent from then on has the
// time of any request, within what is left of the teardown: a slow camera
// takes it, its Digest round trip included. A request already under way
// then, and everything at a quit, shares one short deadline with the stops
// waiting behind it, the last one all of what is left: a camera that
// answers slowly, but answers, then hears every stop, where a stop that
// hangs would leave the later ones never sent. A probe or a query has half
// of its part at most.
qint64 PtzJobWorker::teardown_share_locked(const Job &job, bool in_flight) const
{
    if (!job.stop && job.move_axes != 0)
        return 0;
    const qint64 left = teardown_time_left();
    const bool program_quits = bell_->quit_deadline_ms() != 0;
    if (!program_quits && !in_flight)
        return job.stop ? std::min<qint64>(kTotalTimeoutMs, left) : std::min<qint64>(kTeardownStopMs, left) / 2;
    const qint64 window = program_quits ? left : std::min<qint64>(kTeardownStopMs, left);
    const qint64 share = window / (1 + pending_stops.size() + queue.size());
    return job.stop ? share : std::min(share, window / 2);
}

qint64 PtzJobWorker::teardown_time_left() const
{
    qint64 deadline = teardown_deadline_ms.load();
    const qint64 quit = bell_->quit_deadline_ms();
    if (deadline != 0 && quit != 0)
        deadline = std::min(deadline, quit);
    return deadline == 0 ? kTotalTimeoutMs : std::max<qint64>(0, deadline - steady_ms());
}

void PtzJobWorker::finishStopsThenQuit()
{
    QList<Job> dropped;
    bool start = false;
    {
        QMutexLocker lock(&mutex);
        if (finishing)
            return;
        finishing = true;
        ++finishing_callers;
        const qint64 now = steady_ms();
        // At a quit, the quit's deadline is the nearer one.
        teardown_deadline_ms.store(now + kClosedStopsMs);
        if (pending)
            dropped << *pending;
        pending.reset();
        QList<Job> kept;
        for (Job &job : queue) {
            if (job.stop)
                kept.append(std::move(job));
            else
                dropped << job;
        }
        queue = std::move(kept);
        if (busy) {
            // The transfer under way has its part of a short deadline,
            // beside the stops waiting behind it; a move none.
            cut_at_ms.store(now + teardown_share_locked(active, true));
            cut_is_quit_share = bell_->quit_deadline_ms() != 0;
            bell_->ring();
        } else if (take_next_locked()) {
            busy = start = true;
        }
    }
    emit_dropped(dropped, "its driver went");
    if (start)
        QMetaObject::invokeMethod(this, &PtzJobWorker::processActive, Qt::QueuedConnection);
    // The transfer under way may have ended meanwhile and found the worker
    // idle: its quit was held while this thread still used the worker. Asked
    // under the lock, the last thing done here: from the worker's own thread,
    // after whatever was queued before, so a stop given right after this call
    // still goes.
    QMutexLocker lock(&mutex);
    --finishing_callers;
    if (!busy && !quitting)
        QMetaObject::invokeMethod(this, &PtzJobWorker::quit_if_gone_and_idle, Qt::QueuedConnection);
}

bool PtzJobWorker::is_finishing() const
{
    QMutexLocker lock(&mutex);
    return finishing;
}

void PtzJobWorker::requestCancel()
{
    if (verbose)
        log("[INFO] PTZ JOB WORKER  :: request cancel");
    QMutexLocker lock(&mutex);
    cancel_requested = true;
    bell_->ring();
}

bool PtzJobWorker::take_next_locked()
{
    if (policy != LatestWins && !queue.isEmpty()) {
        active = queue.takeFirst();
        if (verbose)
            log(QStringLiteral("[DEBUG] PTZ JOB WORKER :: processActive: dequeue next, remaining=%1").arg(queue.size()));
    } else if (!pending_stops.isEmpty()) {
        active = pending_stops.takeFirst();
        if (verbose)
            log("[DEBUG] PTZ JOB WORKER :: processActive: waiting stop → active (LatestWins)");
    } else if (pending) {
        active = std::move(*pending);
        pending.reset();
        if (verbose)
            log("[DEBUG] PTZ JOB WORKER :: processActive: pending → active (LatestWins)");
    } else {
        return false;
    }
    return true;
}

bool PtzJobWorker::end_active_locked()
{
    // What was asked of the job that ends (cancel, abort, cut) is its own.
    cancel_requested = false;
    cut_at_ms.store(0);
    cut_is_quit_share = false;
    abort_now.store(false);
    if (take_next_locked())
        return true;
    busy = false;
    active = Job();
    return false;
}

void PtzJobWorker::processActive()
{
    Job job;
    QList<Job> dropped;
    bool running = true;
    bool gone = false;
    {
        QMutexLocker lock(&mutex);
        // Taken to run next before the driver went, not started yet: only
        // stops go now, and the cut set for it is no other job's.
        while (running && finishing && (!active.stop || teardown_time_left() <= 0)) {
            dropped << active;
            running = end_active_locked();
        }
        job = active;
        gone = finishing;
    }
    emit_dropped(dropped, "its driver went, and the time its stops share is spent");
    if (!running) {
        quit_if_gone_and_idle();
        return;
    }
    const Result result = perform(job);
    {
        QMutexLocker lock(&mutex);
        gone = gone || finishing;
    }
    // Its driver no longer hears the outcome: it is said here.
    if (gone && job.stop)
        log_teardown_stop(job, result);
    // The worker says it is free before it tells the result: a command sent
    // on hearing the answer finds it idle and runs, rather than waiting as
    // the pending one that its own next command replaces.
    bool next = false;
    {
        QMutexLocker lock(&mutex);
        next = end_active_locked();
    }
    if (result.ok)
        emit jobFinished(job.command, result.body, result.http_status, job.id);
    else
        emit jobError(job.command, result.error, job.id);
    if (next)
        QMetaObject::invokeMethod(this, &PtzJobWorker::processActive, Qt::QueuedConnection);
    else
        quit_if_gone_and_idle();
}

// Looked at only once the result is told: a stop its hearer sent meanwhile
// made the worker busy again, and goes before the thread quits.
void PtzJobWorker::quit_if_gone_and_idle()
{
    {
        QMutexLocker lock(&mutex);
        if (!finishing || busy || quitting || finishing_callers > 0)
            return;
        // From here on nothing is taken: it would never run.
        quitting = true;
    }
    thread()->quit();
}

bool PtzJobWorker::cancel_flag_set()
{
    if (abort_now.load())
        return true;
    QMutexLocker lock(&mutex);
    // A quit that came after the transfer started: it has its part of the
    // quit's deadline from now, beside the stops waiting behind it.
    if (finishing && busy && !cut_is_quit_share && bell_->quit_deadline_ms() != 0) {
        cut_is_quit_share = true;
        const qint64 share_end = steady_ms() + teardown_share_locked(active, true);
        const qint64 cut = cut_at_ms.load();
        cut_at_ms.store(cut == 0 ? share_end : std::min(cut, share_end));
    }
    const qint64 cut = cut_at_ms.load();
    if (cut != 0 && steady_ms() >= cut)
        return true;
    return cancel_requested || (finishing && teardown_time_left() <= 0);
}

size_t PtzJobWorker::write_callback(char *ptr, size_t size, size_t count, void *buffer)
{
    static_cast<QByteArray *>(buffer)->append(ptr, qsizetype(size * count));
    return size * count;
}

size_t PtzJobWorker::header_callback(char *ptr, size_t size, size_t count, void *buffer)
{
    static_cast<QByteArray *>(buffer)->append(ptr, qsizetype(size * count));
    return size * count;
}

int PtzJobWorker::progress_callback(void *worker, long long, long long, long long, long long)
{
    if (!worker)
        return 0;
    return static_cast<PtzJobWorker *>(worker)->cancel_flag_set() ? 1 : 0;
}

long PtzJobWorker::wait_ms() const
{
    // Without a wake-up (no multi handle, a wake-up lost) the transfer still
    // looks once a second.
    qint64 wait = 1000;
    const qint64 now = steady_ms();
    for (const qint64 at : {cut_at_ms.load(), teardown_deadline_ms.load(), bell_->quit_deadline_ms()})
        if (at != 0)
            wait = std::min(wait, std::max<qint64>(0, at - now) + 1);
    return long(wait);
}

// The transfer waits in the bell's multi handle: a cut, an abort or a quit
// rings it, and the transfer ends at once rather than at libcurl's next
// progress check, about a second later while it waits for the camera.
int PtzJobWorker::run_transfer(void *easy)
{
    CURL *h = static_cast<CURL *>(easy);
    auto *multi = static_cast<CURLM *>(bell_->multi());
    if (!multi || curl_multi_add_handle(multi, h) != CURLM_OK)
        return curl_easy_perform(h);
    CURLcode rc = CURLE_OK;
    for (;;) {
        int running = 0;
        const CURLMcode mc = curl_multi_perform(multi, &running);
        bool done = false;
        int left = 0;
        while (CURLMsg *msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) {
                rc = msg->data.result;
                done = true;
            }
        }
        if (done)
            break;
        if (mc != CURLM_OK) {
            log(QStringLiteral("[ERROR] PTZ JOB WORKER :: transfer :: %1").arg(QString::fromUtf8(curl_multi_strerror(mc))));
            rc = CURLE_FAILED_INIT;
            break;
        }
        if (cancel_flag_set()) {
            rc = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        curl_multi_poll(multi, nullptr, 0, int(wait_ms()), nullptr);
        if (cancel_flag_set()) {
            rc = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
    }
    curl_multi_remove_handle(multi, h);
    return int(rc);
}

PtzJobWorker::Result PtzJobWorker::perform(const Job &job)
{
    Result result;
    const bool https = is_https(job.url);
    // Over plain http a Basic challenge would put the password on the wire:
    // ask for the safe methods first and give in to Basic only when the camera
    // offers nothing else.
    long auth = https ? long(CURLAUTH_ANY) : long(CURLAUTH_ANYSAFE);
    // libcurl writes a Digest "uri" without escaping its quotes: for such a
    // target the challenge is answered here instead.
    const bool own_digest = !job.username.isEmpty() && needs_own_digest(job.url);
    if (own_digest)
        auth = 0;
    QByteArray authorization;
    // Started after the driver went: this request's part of the teardown's
    // deadline (one in flight as it went has its cut already).
    qint64 share_end = 0;
    {
        QMutexLocker lock(&mutex);
        if (finishing && cut_at_ms.load() == 0) {
            share_end = steady_ms() + teardown_share_locked(job, false);
            cut_at_ms.store(share_end);
            cut_is_quit_share = bell_->quit_deadline_ms() != 0;
        }
    }

    // The connections of this job alone: they close with it, so the next
    // job opens its own (the multi handle the transfer waits in keeps none).
    CurlShare share(curl_share_init());
    if (share && curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK)
        share.reset();
    if (!share)
        log("[WARN] PTZ JOB WORKER :: perform :: libcurl share not made: each leg of the request opens its connection");

    for (int attempt = 0; attempt < 2; ++attempt) {
        // After the driver went, each try has what is left of the
        // teardown's one deadline, and of this request's part of it.
        qint64 left = std::min<qint64>(kTotalTimeoutMs, teardown_time_left());
        if (share_end != 0)
            left = std::min(left, share_end - steady_ms());
        const long total_ms = long(left);
        if (total_ms <= 0) {
            result.error = QStringLiteral("Request cancelled");
            return result;
        }
        CurlEasy handle(curl_easy_init());
        if (!handle) {
            result.error = QStringLiteral("Échec d'initialisation de libcurl");
            return result;
        }
        CURL *h = handle.get();
        if (verbose)
            log("[INFO] PTZ JOB WORKER :: perform :: " + job.url);

        const QByteArray url = job.url.toUtf8();
        curl_easy_setopt(h, CURLOPT_URL, url.constData());
        // Cameras speak http or https only, redirects included.
        CurlTrust::restrict_to_web(h);
        if (https)
            CurlTrust::apply(h);
        const QByteArray user = job.username.toUtf8();
        const QByteArray pass = job.password.toUtf8();
        if (!job.username.isEmpty() && auth != 0) {
            curl_easy_setopt(h, CURLOPT_HTTPAUTH, auth);
            curl_easy_setopt(h, CURLOPT_USERNAME, user.constData());
            curl_easy_setopt(h, CURLOPT_PASSWORD, pass.constData());
        }
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, std::min(kConnectTimeoutMs, total_ms));
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, total_ms);
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        // The legs of this request (a challenge and its answer, a second
        // try) keep the connection they opened: on a link with a long round
        // trip each new one costs a handshake more, and a stop at a quit may
        // not have it.
        if (share)
            curl_easy_setopt(h, CURLOPT_SHARE, share.get());
        else
            curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &PtzJobWorker::progress_callback);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        QByteArray body;
        QByteArray headers;
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &PtzJobWorker::write_callback);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &PtzJobWorker::header_callback);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &headers);
        switch (job.typeInt) {
        case 0:
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
            break;
        case 1:
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PUT");
            break;
        case 2:
            curl_easy_setopt(h, CURLOPT_POST, 1L);
            break;
        default:
            break;
        }
        CurlSlist header_list;
        if (job.typeInt == 1 || job.typeInt == 2) {
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, job.data.constData());
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, long(job.data.size()));
            header_list = build_headers(job);
        }
        if (!authorization.isEmpty())
            header_list = CurlSlist(curl_slist_append(header_list.release(), ("Authorization: " + authorization).constData()));
        if (header_list)
            curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());

        const CURLcode rc = CURLcode(run_transfer(h));
        if (rc == CURLE_ABORTED_BY_CALLBACK) {
            result.error = QStringLiteral("Request cancelled");
            return result;
        }
        if (rc != CURLE_OK) {
            result.error = QString::fromUtf8(curl_easy_strerror(rc));
            return result;
        }
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        if (attempt == 0 && status == 401 && !job.username.isEmpty()) {
            if (own_digest) {
                authorization = digest_authorization(headers, job);
                if (!authorization.isEmpty())
                    continue;
            }
            if (auth != long(CURLAUTH_ANY) && only_basic_offered(headers)) {
                auth = long(CURLAUTH_BASIC);
                continue;
            }
        }
        result.ok = true;
        result.body = QString::fromUtf8(body);
        result.http_status = int(status);
        return result;
    }
    result.ok = true;
    return result;
}
