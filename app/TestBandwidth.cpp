/*
 * Measures download speed by fetching one file on a worker thread and reporting back to the
 * object's own thread. run_test starts the worker, which throws the data away, reads curl's
 * figures and queues finish; finish writes the entry, frees the object for another run and emits
 * the signal. Worker and owner meet only in the Shared block, kept alive by whichever holds it
 * last. The destructor raises its abort flag and clears its owner pointer, so a late worker has
 * nobody to report to.
 */
#include "app/TestBandwidth.h"

#include "app/AnalyseTools.h"
#include "app/CurlTrust.h"
#include "app/Log.h"
#include "app/ThreadRelease.h"
#include "app/LogRedaction.h"

#include <QMetaObject>
#include <QMutex>
#include <QThread>

#include <curl/curl.h>

#include <atomic>
#include <cstdio>

// What the worker shares with its owner: the owner may go while a transfer
// runs, and the worker must then neither touch it nor outlive the process
// with a transfer of unbounded length.
struct TestBandwidth::Shared
{
    // Guards the owner pointer; the abort flag is atomic and needs no lock.
    QMutex lock;
    TestBandwidth *owner = nullptr;
    std::atomic<bool> abort{false};
};

namespace {

struct CurlDeleter
{
    void operator()(CURL *handle) const { curl_easy_cleanup(handle); }
};

// Must return the full size: curl takes a smaller count for a write error and ends the transfer.
size_t discard(char *, size_t size, size_t count, void *)
{
    return size * count;
}

// A value other than 0 makes curl abort, and curl_easy_perform then returns an error.
int progress(void *abortFlag, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<std::atomic<bool> *>(abortFlag)->load() ? 1 : 0;
}

} // namespace

// The owner is kept as a plain pointer that finish writes through, so it must live as long as a
// result can still arrive.
TestBandwidth::TestBandwidth(AnalyseTools *owner)
    : QObject(nullptr)
    , m_owner(owner)
    , m_shared(std::make_shared<Shared>())
{
    m_shared->owner = this;
}

TestBandwidth::~TestBandwidth()
{
    m_shared->abort = true;
    {
        // The worker posts its result under this lock. Either it posted before, and Qt drops the
        // queued call with this object, or it finds no owner.
        QMutexLocker locker(&m_shared->lock);
        m_shared->owner = nullptr;
    }
    // The abort is seen within about a second by the transfer's progress
    // check; a worker still running after that finishes on its own.
    if (m_worker)
        m_worker->wait(3000);
    log("[INFO] Test Bandwidth :: destroy ");
}

// The six-digit padding keeps the fraction right: 2050000 microseconds give "2.050000", not
// "2.50000". Speed is divided by 1024 and cut to a whole number, so 262144 gives "256" and 1023
// gives "0".
QString TestBandwidth::usage_entry(qint64 bytes, qint64 total_time_us, qint64 speed_bytes_per_second)
{
    const QString data = bytes > 0 ? QString::number(bytes) : QString();
    QString time;
    if (total_time_us > 0)
        time = QStringLiteral("%1.%2").arg(total_time_us / 1000000).arg(total_time_us % 1000000, 6, 10, QLatin1Char('0'));
    const QString speed = speed_bytes_per_second > 0 ? QString::number(speed_bytes_per_second / 1024) : QString();
    return QStringLiteral("[INFO] Bandwidth Usage [ DATA ") + data + QStringLiteral(" bytes / TIME ") + time
        + QStringLiteral(" sec / SPEED ") + speed + QStringLiteral(" kbyte/sec. ]");
}

void TestBandwidth::run_test()
{
    if (m_url.isEmpty() || m_busy)
        return;
    m_busy = true;

    const QByteArray url = (m_url + QStringLiteral("/lib/256k.bytes")).toUtf8();
    // The worker captures copies of the address and of this pointer, never this object, which may
    // be gone before the transfer ends.
    std::shared_ptr<Shared> shared = m_shared;
    QThread *worker = QThread::create([url, shared] {
        std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
        bool success = false;
        QString entry;
        if (curl) {
            char error[CURL_ERROR_SIZE] = {};
            curl_easy_setopt(curl.get(), CURLOPT_URL, url.constData());
            curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
            // The servers' certificates come from the built-in authority as
            // often as from a public one.
            CurlTrust::apply(curl.get());
            CurlTrust::restrict_to_web(curl.get());
            curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, discard);
            // Keeps curl from using signals for its time-outs, which is not workable off the main
            // thread.
            curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
            curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, kTotalTimeoutSeconds);
            // curl leaves the progress function uncalled by default; without this line the abort
            // flag would go unseen.
            curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, progress);
            curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &shared->abort);
            const CURLcode result = curl_easy_perform(curl.get());
            if (result != CURLE_OK) {
                const QByteArray shown = LogRedaction::redact_url(QString::fromUtf8(url)).toUtf8();
                std::fprintf(stderr, "Error while fetching '%s' : %s\n", shown.constData(),
                             error[0] ? error : curl_easy_strerror(result));
            } else {
                // A figure curl cannot give becomes 0, which usage_entry shows as an empty field.
                curl_off_t bytes = 0, time = 0, speed = 0;
                if (curl_easy_getinfo(curl.get(), CURLINFO_SIZE_DOWNLOAD_T, &bytes) != CURLE_OK)
                    bytes = 0;
                if (curl_easy_getinfo(curl.get(), CURLINFO_TOTAL_TIME_T, &time) != CURLE_OK)
                    time = 0;
                if (curl_easy_getinfo(curl.get(), CURLINFO_SPEED_DOWNLOAD_T, &speed) != CURLE_OK)
                    speed = 0;
                entry = usage_entry(bytes, time, speed);
                success = true;
            }
        }
        // Reached after a failure too, even when curl gave no handle, so that finish can clear the
        // busy flag. The lock is held until the call is queued, so the owner cannot go in between.
        QMutexLocker locker(&shared->lock);
        if (TestBandwidth *owner = shared->owner) {
            QMetaObject::invokeMethod(owner, [owner, success, entry] { owner->finish(success, entry); },
                                      Qt::QueuedConnection);
        }
    });
    worker->setObjectName(QStringLiteral("TestBandwidth"));
    // The thread object deletes itself once ended; m_worker then turns null, and the destructor
    // has nothing to wait for.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    m_worker = worker;
    worker->start();
    // A transfer outliving its owner still ends before the process does.
    ReleasedThreads::add(worker, [shared] { shared->abort = true; });
}

void TestBandwidth::finish(bool success, const QString &entry)
{
    if (success && m_owner)
        m_owner->write_line(entry);
    // Cleared before the signal, so that a directly connected slot can start the next run at once.
    m_busy = false;
    emit test_finished(success);
}
