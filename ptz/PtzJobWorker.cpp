#include "ptz/PtzJobWorker.h"

#include "app/CurlTrust.h"
#include "app/Log.h"

#include <QMutexLocker>
#include <QTimer>

#include <curl/curl.h>

#include <memory>

namespace {

struct CurlEasyDeleter
{
    void operator()(CURL *h) const { curl_easy_cleanup(h); }
};
struct CurlSlistDeleter
{
    void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;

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

} // namespace

PtzJobWorker::PtzJobWorker(QObject *parent)
    : QObject(parent)
{
    curl_global_init(CURL_GLOBAL_ALL);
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
    abort_now.store(true);
    QMutexLocker lock(&mutex);
    pending.reset();
    pending_stops.clear();
    queue.clear();
}

bool PtzJobWorker::is_stop_command(const QString &command)
{
    for (const QStringView part : QStringView(command).split(QLatin1Char(':')))
        if (part.startsWith(QLatin1String("stop"), Qt::CaseInsensitive))
            return true;
    return false;
}

void PtzJobWorker::enqueueJob(int typeInt, QString url, QByteArray data, QString username,
                              QString password, QString command, QString contentType,
                              PtzHeaders headers)
{
    Job job{typeInt, std::move(url), std::move(data), std::move(username), std::move(password),
            std::move(command), std::move(contentType), std::move(headers)};
    std::optional<QString> dropped;
    bool start = false;
    {
        QMutexLocker lock(&mutex);
        if (busy) {
            if (policy != LatestWins) {
                queue.append(std::move(job));
                if (verbose)
                    log(QStringLiteral("[DEBUG] PTZ JOB WORKER :: enqueueJob: busy → queued, size=%1").arg(queue.size()));
            } else {
                if (pending && is_stop_command(pending->command))
                    pending_stops.append(std::move(*pending));
                else if (pending)
                    dropped = pending->command;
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
    if (dropped)
        emit jobDropped(*dropped);
    if (start)
        QMetaObject::invokeMethod(this, &PtzJobWorker::processActive, Qt::QueuedConnection);
}

void PtzJobWorker::requestCancel()
{
    if (verbose)
        log("[INFO] PTZ JOB WORKER  :: request cancel");
    QMutexLocker lock(&mutex);
    cancel_requested = true;
}

void PtzJobWorker::processActive()
{
    Job job;
    {
        QMutexLocker lock(&mutex);
        job = active;
    }
    const Result result = perform(job);
    if (result.ok)
        emit jobFinished(job.command, result.body, result.http_status);
    else
        emit jobError(job.command, result.error);

    QMutexLocker lock(&mutex);
    cancel_requested = false;
    if (policy != LatestWins && !queue.isEmpty()) {
        active = queue.takeFirst();
        if (verbose)
            log(QStringLiteral("[DEBUG] PTZ JOB WORKER :: processActive: dequeue next, remaining=%1").arg(queue.size()));
    } else if (policy == LatestWins && !pending_stops.isEmpty()) {
        active = pending_stops.takeFirst();
        if (verbose)
            log("[DEBUG] PTZ JOB WORKER :: processActive: waiting stop → active (LatestWins)");
    } else if (policy == LatestWins && pending) {
        active = std::move(*pending);
        pending.reset();
        if (verbose)
            log("[DEBUG] PTZ JOB WORKER :: processActive: pending → active (LatestWins)");
    } else {
        busy = false;
        active = Job();
        return;
    }
    QMetaObject::invokeMethod(this, &PtzJobWorker::processActive, Qt::QueuedConnection);
}

bool PtzJobWorker::cancel_flag_set() const
{
    if (abort_now.load())
        return true;
    QMutexLocker lock(&mutex);
    return cancel_requested;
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

PtzJobWorker::Result PtzJobWorker::perform(const Job &job)
{
    Result result;
    const bool https = job.url.startsWith(QLatin1String("https://"));
    // Over plain http a Basic challenge would put the password on the wire:
    // ask for the safe methods first and give in to Basic only when the camera
    // offers nothing else.
    long auth = https ? long(CURLAUTH_ANY) : long(CURLAUTH_ANYSAFE);

    for (int attempt = 0; attempt < 2; ++attempt) {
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
        if (!job.username.isEmpty()) {
            curl_easy_setopt(h, CURLOPT_HTTPAUTH, auth);
            curl_easy_setopt(h, CURLOPT_USERNAME, user.constData());
            curl_easy_setopt(h, CURLOPT_PASSWORD, pass.constData());
        }
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, kTotalTimeoutMs);
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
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
            curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
        }

        const CURLcode rc = curl_easy_perform(h);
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
        if (status == 401 && !job.username.isEmpty() && auth == long(CURLAUTH_ANYSAFE)
            && only_basic_offered(headers)) {
            auth = long(CURLAUTH_BASIC);
            continue;
        }
        result.ok = true;
        result.body = QString::fromUtf8(body);
        result.http_status = int(status);
        return result;
    }
    result.ok = true;
    return result;
}
