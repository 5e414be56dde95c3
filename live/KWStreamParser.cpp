/*
 * Fetches a multipart video stream with libcurl in its own thread, decodes each part and hands the
 * picture to a display owner directly or through a frame queue. run() enters get_stream, which
 * prepares a request and drives it in transfer; received bytes go through read_stream to the
 * multipart reader, whose part handler is handle_frame. Other threads steer by setting flags and
 * calling wake(), which ends the poll, retry or queue wait the parser may be in. When a transfer
 * is over, end_of_stream chooses between retry, pause and deletion, and loop mode starts another
 * pass instead.
 */
#include "live/KWStreamParser.h"

#include "app/CurlTrust.h"
#include "app/Http_singleton.h"
#include "app/Log.h"
#include "app/TimeText.h"
#include "live/Frame.h"
#include "live/FrameQueue.h"
#include "live/KWScaler.h"
#include "live/ThreadPriority.h"
#include "live/VideoDecoder.h"
#include "live/new_display_thread.h"

#include <chrono>
#include <QDateTime>
#include <QMetaType>
#include <QRegularExpression>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

// Owning the curl objects through these deleters lets get_stream return early at several points
// without its own cleanup code.
struct EasyDeleter
{
    void operator()(CURL *easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter
{
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};

// libcurl takes a count different from the one it passed as an error and ends the transfer, so the
// full size is returned whatever the line held.
size_t header_callback(char *data, size_t size, size_t count, void *user)
{
    const size_t bytes = size * count;
    static_cast<KWStreamParser *>(user)->append_response_header(data, bytes);
    return bytes;
}

} // namespace

// The chunk is parsed before the flags are looked at, so parts it completes are still handled.
// Returning 0 for a chunk with bytes makes libcurl end the transfer with a write error. A stop is
// not tested here; the progress callback does that.
size_t kwparser_write_callback(char *data, size_t size, size_t count, void *user)
{
    auto *parser = static_cast<KWStreamParser *>(user);
    const size_t bytes = size * count;
    parser->read_stream(data, qint64(bytes));
    if (parser->m_pause) {
        parser->logp("INFO", QStringLiteral("WriteMemoryCallback :: pause thread detected"));
        return 0;
    }
    if (parser->m_restartRequested) {
        parser->logp("INFO", QStringLiteral("WriteMemoryCallback :: stream error detected"));
        return 0;
    }
    return bytes;
}

// A nonzero return makes libcurl abort the transfer. It is called regularly even when no data
// arrives, provided CURLOPT_NOPROGRESS is 0, as get_stream sets it.
int kwparser_progress_callback(void *user, long long, long long, long long, long long)
{
    auto *parser = static_cast<KWStreamParser *>(user);
    if (parser->m_stop) {
        parser->logp("INFO", QStringLiteral("progress_callback :: stop thread detected"));
        return 1;
    }
    // A silent server never calls the write callback: a pause or a restart
    // must end the transfer from here as well.
    if (parser->m_pause) {
        parser->logp("INFO", QStringLiteral("progress_callback :: pause thread detected"));
        return 1;
    }
    if (parser->m_restartRequested) {
        parser->logp("INFO", QStringLiteral("progress_callback :: stream error detected"));
        return 1;
    }
    // A buffered stream's stall is seen by its display thread (no progress);
    // a direct one has only this.
    if (!parser->m_buffering && parser->stalled()) {
        parser->logp("WARN", QStringLiteral("progress_callback :: no picture for %1 ms, stream stalled")
                                 .arg(KWStreamParser::kStallMs));
        return 1;
    }
    return 0;
}

namespace {

// The steady clock is used so that a change of the system time can neither fake a stall nor hide
// one.
qint64 steady_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

void KWStreamParser::note_progress()
{
    // Called when the reply's first header line arrives and again for every complete part;
    // stalled() measures from the latest of these.
    m_lastProgressMs = steady_ms();
}

bool KWStreamParser::stalled() const
{
    // Zero means that no reply has begun: transfer() sets it before connecting, so a slow
    // connection does not count as a stall.
    const qint64 last = m_lastProgressMs;
    return last > 0 && steady_ms() - last >= kStallMs;
}

// The dotted codec spelling is normalised for the decoder: "h.264" becomes "h264" and "h.265"
// becomes "h265". An empty codec is allowed; the decoder is then opened from the first part's
// content type.
KWStreamParser::KWStreamParser(const QString &protocol, const QString &host, const QString &port,
                               const QString &port2, const QString &request, bool only_object,
                               const QString &codec, bool loop, new_display_thread *owner)
    : KWStreamParser(owner)
{
    m_protocol = protocol;
    m_host = host;
    m_port = port;
    m_port2 = port2;
    m_request = request;
    m_onlyObject = only_object;
    m_codec = codec;
    if (m_codec.contains(QLatin1String(".264")))
        m_codec.replace(QLatin1String(".264"), QLatin1String("264"));
    if (m_codec.contains(QLatin1String(".265")))
        m_codec.replace(QLatin1String(".265"), QLatin1String("265"));
    m_loop = loop;
}

namespace {

// The type can be built by name through the meta-type system (by the owner-only
// constructor); nothing in the program builds one that way.
const int stream_parser_type = qRegisterMetaType<KWStreamParser>("KWStreamParser");

} // namespace

KWStreamParser::KWStreamParser(new_display_thread *owner)
    : m_owner(owner)
{
    qRegisterMetaType<AVPixelFormat>("AVPixelFormat");
    m_lastReport = QDateTime::currentMSecsSinceEpoch();
    m_speedTimer.start();
    // The reader calls back into this object: a complete part goes to handle_frame, the check
    // reports a stop or pause, and a dropped part is only logged.
    m_reader.set_part_handler([this] { handle_frame(); });
    m_reader.set_stop_check([this] { return m_stop.load() || m_pause.load(); });
    m_reader.set_drop_handler([this](const QString &reason) {
        logp("ERROR", QStringLiteral("read stream :: part dropped :: ") + reason);
    });
}

KWStreamParser::~KWStreamParser()
{
    if (isRunning())
        logp("ERROR", QStringLiteral("destruction :: still running"));
    if (m_events > 0 || m_drops > 0)
        logp("WARN", QStringLiteral("back-pressure : %1 × 50ms waits sur %2 events, %3 frames droppées (timeout 2s)")
                         .arg(m_waits.load())
                         .arg(m_events.load())
                         .arg(m_drops.load()));
    // A thread that did not stop in time must not outlive its decoder.
    if (isRunning()) {
        // force_stop() does nothing outside a running transfer, so the stop flag and wake() are
        // needed too, for a thread that is in a retry or queue wait. The wait is limited to five
        // seconds.
        m_stop = true;
        force_stop();
        wake();
        wait(5000);
    }
    // Freed only once the thread has ended, because transfer() polls this handle without holding
    // m_multiLock.
    if (!isRunning() && m_multi) {
        curl_multi_cleanup(static_cast<CURLM *>(m_multi));
        m_multi = nullptr;
    }
    m_decoder.reset();
    m_displayScaler.reset();
    m_reader.release();
    std::free(m_image);
    m_image = nullptr;
    logp("INFO", QStringLiteral("destruction done"));
}

QString KWStreamParser::prefix(const char *level) const
{
    return QStringLiteral("[%1] Stream parser [%2] :: ").arg(QLatin1String(level), m_id);
}

void KWStreamParser::logp(const char *level, const QString &details) const
{
    log(prefix(level) + details);
}

void KWStreamParser::set_proxy(const QString &host, const QString &port, bool use, QNetworkProxy::ProxyType type)
{
    m_proxyHost = host;
    m_proxyPort = port;
    m_useProxy = use;
    m_proxyType = type;
}

QString KWStreamParser::request() const
{
    // get_stream reads the request in the parser thread at the start of each pass, while another
    // thread may replace it. A new request therefore takes effect with the next pass, not in the
    // running transfer.
    QMutexLocker locker(&m_requestLock);
    return m_request;
}

void KWStreamParser::set_request(const QString &request)
{
    QMutexLocker locker(&m_requestLock);
    m_request = request;
}

void KWStreamParser::set_address(const QString &protocol, const QString &host, const QString &port,
                                 const QString &port2, const QString &request)
{
    // Only the request has a lock. The other fields are read unlocked while get_stream builds the
    // URL, so they should not be changed while the thread may be doing that.
    m_protocol = protocol;
    m_host = host;
    m_port = port;
    m_port2 = port2;
    set_request(request);
}

void KWStreamParser::set_libcurl_stop()
{
    logp("INFO", QStringLiteral("set libcurl stop thread detected"));
    // From here force_stop() returns without acting, until run() clears the flag.
    m_libcurlStopped = true;
}

QString KWStreamParser::state_summary() const
{
    return QStringLiteral("byte_cap=%1 img_cap=%2 firstframe=%3 stop=%4 pause=%5 err_count=%6")
        .arg(m_reader.body_capacity())
        .arg(m_imageCapacity.load())
        .arg(m_firstFrame.load())
        .arg(m_stop ? 1 : 0)
        .arg(m_pause ? 1 : 0)
        .arg(m_errorCount.load());
}

// Takes bytes, shows bits, in steps of 1024: 250000 bytes are 2000000 bits, then 1953.1 kb, then
// 1.907 Mb, printed as "1.91 Mb". Beyond Gb the number just grows.
QString KWStreamParser::format_rate(double bytes)
{
    double value = bytes * 8.0;
    static const char *units[] = {"b", "kb", "Mb", "Gb"};
    int unit = 0;
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    // With three digits the 'g' format would print 1010 as "1.01e+03"; four digits keep values
    // from 1000 to 1023 in plain form.
    const int digits = (value >= 1000.0 && value < 1024.0) ? 4 : 3;
    return QStringLiteral("%1 %2").arg(QString::number(value, 'g', digits), QLatin1String(units[unit]));
}

qint64 KWStreamParser::timestamp_to_pts(const QString &timestamp, QString *display_text)
{
    // UTC: read as local time, an hour a clock change skips would name no
    // moment. Exactly 17 digits, so that no field borrows from the next.
    const QDateTime time = timestamp.size() == 17 ? TimeText::read_utc(timestamp, u"yyyyMMddHHmmsszzz") : QDateTime();
    // Returns milliseconds since the epoch, so one and a half seconds after it gives 1500. Text
    // that is no valid time gives -1 and an empty display text.
    if (!time.isValid()) {
        if (display_text)
            display_text->clear();
        return -1;
    }
    if (display_text)
        *display_text = TimeText::write_utc(time, u"yyyy-MM-dd HH:mm:ss.zzz");
    return time.toMSecsSinceEpoch();
}

QString KWStreamParser::shown_time(const QString &display_text)
{
    // The frame's time is UTC for the page and the playback's restart; the
    // tile shows it as the players, exports and file names do, in the
    // user's zone. Any other text (a message) is shown as it is.
    const QDateTime time = TimeText::read_utc(display_text, u"yyyy-MM-dd HH:mm:ss.zzz");
    return time.isValid() ? TimeText::write_local(time, u"yyyy-MM-dd HH:mm:ss.zzz") : display_text;
}

QString KWStreamParser::datetime_to_timestamp(const QString &datetime)
{
    // A camera's time without an offset is UTC, like every time the server
    // sends; read as local it would shift with the machine's zone.
    static const QRegularExpression zoned(QStringLiteral("(Z|[+-]\\d{2}(:?\\d{2})?)$"));
    const QString time_part = datetime.mid(10); // after yyyy-MM-dd, whose dashes are no offset
    // A time with an offset keeps it, so 10:00 at +02:00 comes out as 08:00 UTC. A bare date has
    // no time part and is left without a "Z".
    const QString text = !time_part.isEmpty() && !zoned.match(time_part).hasMatch() ? datetime + QLatin1Char('Z')
                                                                                       : datetime;
    // Tries the form with milliseconds first, then the plain ISO form. If both fail the result is
    // empty, and handle_frame keeps the part's own timestamp.
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid())
        time = QDateTime::fromString(text, Qt::ISODate);
    if (!time.isValid())
        return QString();
    return TimeText::write_utc(time, u"yyyyMMddHHmmsszzz");
}

// ---- control ---------------------------------------------------------------

void KWStreamParser::threadStop(bool delete_after_reply)
{
    m_stop = true;
    m_deleteRequested = delete_after_reply;
    // end_of_stream takes its quit branch only for a stop without a pause; a pause left set would
    // skip both branches and can_delete would not be emitted there.
    m_pause = false;
    wake();
}

void KWStreamParser::threadPause()
{
    // Outside loop mode a pause ends the transfer and then the run itself. The thread has to be
    // started again to resume, and run() clears the flag.
    m_pause = true;
    wake();
}

void KWStreamParser::set_restart_request(bool requested)
{
    m_restartRequested = requested;
    if (requested)
        wake();
}

void KWStreamParser::clear_replay_wait()
{
    // Counterpart of the replay wait in get_stream. The flag changes before wake(), so the waiting
    // thread finds it cleared when it tests its condition again.
    m_replayPending = false;
    wake();
}

void KWStreamParser::set_frame_queue(std::shared_ptr<FrameQueue> queue)
{
    // Users take a copy of the pointer through queue(), so a queue replaced here stays alive until
    // they have finished with their copy.
    QMutexLocker locker(&m_queueLock);
    m_queue = std::move(queue);
}

void KWStreamParser::set_frame_queue(FrameQueue *queue)
{
    // Not owned: the consumer keeps it until the parser has ended.
    set_frame_queue(std::shared_ptr<FrameQueue>(queue, [](FrameQueue *) {}));
}

std::shared_ptr<FrameQueue> KWStreamParser::queue() const
{
    QMutexLocker locker(&m_queueLock);
    return m_queue;
}

void KWStreamParser::forget_owner()
{
    QMutexLocker locker(&m_ownerLock);
    m_owner = nullptr;
}

bool KWStreamParser::has_owner() const
{
    QMutexLocker locker(&m_ownerLock);
    return m_owner != nullptr;
}

// The parser thread can sleep in three places, and each needs its own signal: the libcurl poll,
// the m_wake condition (rest, retry delay, replay wait) and the queue's back-pressure wait.
// Callers set their flag first, as the sleepers test the flags on waking.
void KWStreamParser::wake()
{
    {
        // The lock keeps the handle and m_transferring consistent while another thread looks at
        // them. curl_multi_wakeup is the multi call that libcurl allows from a different thread
        // during a poll.
        QMutexLocker locker(&m_multiLock);
        if (m_multi && m_transferring)
            curl_multi_wakeup(static_cast<CURLM *>(m_multi));
    }
    {
        // Taking the lock closes a gap: a waiter that has tested its condition but is not asleep
        // yet still holds it, so the notification cannot fall between the two.
        std::lock_guard<std::mutex> locker(m_wakeLock);
        m_wake.notify_all();
    }
    if (const std::shared_ptr<FrameQueue> q = queue())
        q->wake_all();
}

void KWStreamParser::rest(int ms)
{
    std::unique_lock<std::mutex> locker(m_wakeLock);
    // Only a stop cuts this short; a pause or a restart request wakes the thread, but the
    // condition then sends it back to sleep.
    m_wake.wait_for(locker, std::chrono::milliseconds(ms), [this] { return m_stop.load(); });
}

void KWStreamParser::self_delete()
{
    // Makes end_of_stream call deleteLater() in place of can_delete when a deletion was requested.
    m_selfDelete = true;
}

void KWStreamParser::force_stop()
{
    // m_running is 1 while the single transfer is active. Outside that there is nothing to remove,
    // and transfer() clears an old request when it starts.
    if (m_running.load() != 1 || m_libcurlStopped)
        return;
    logp("INFO", QStringLiteral("force libcurl stop"));
    m_removeRequested = true;
    wake();
}

void KWStreamParser::emit_can_delete(const char *context)
{
    logp("INFO", QString::fromLatin1(context));
    // Remembered so that run() does not emit the signal again when get_stream fails after this.
    m_canDeleteEmitted = true;
    emit can_delete();
}

void KWStreamParser::prepare_destroy()
{
    logp("INFO", QStringLiteral("Destroy :: running handles :: %1").arg(m_running.load()));
    // The owner is dropped first, so the parser no longer has it to report to while it winds down.
    // Then a pending replay wait is released and the stop is set.
    forget_owner();
    m_replayPending = false;
    wake();
    if (!m_stop)
        threadStop(true);
    // With no transfer active the signal goes out at once; otherwise it is left to end_of_stream,
    // once the transfer has ended.
    if (m_running.load() == 0 || m_running.load() == -1) {
        emit_can_delete("Destroy :: emit can delete");
    } else {
        logp("WARN", QStringLiteral("Destroy :: reply not finished yet"));
        // threadStop(true) is skipped when a stop was set earlier, possibly without asking for
        // deletion, so the request is recorded here as well.
        m_deleteRequested = true;
    }
}

void KWStreamParser::restart_network_fps(int frame_bytes_received, bool is_keyframe)
{
    // handle_frame passes "no picture delivered yet" as is_keyframe. Until the first picture each
    // part therefore triggers a report, made before its own bytes are added; later reports come
    // from read_stream's interval.
    if (is_keyframe) {
        m_lastReport = QDateTime::currentMSecsSinceEpoch();
        calc_network_fps();
    }
    m_speedBytes += frame_bytes_received;
}

void KWStreamParser::calc_network_fps()
{
    const qint64 elapsed = m_speedTimer.elapsed();
    // The first part can arrive within the timer's first millisecond.
    const double speed = elapsed > 0 ? double(m_speedBytes) * 1000.0 / double(elapsed) : 0.0;
    with_owner([speed](new_display_thread *o) { o->get_streamparser_speed(speed); });
    m_lastReport = QDateTime::currentMSecsSinceEpoch();
    m_speedTimer.restart();
    m_speedBytes = 0;
}

void KWStreamParser::send_display_error(const QString &overlay, const QString &message)
{
    if (!with_owner([&](new_display_thread *o) { o->get_streamparser_displayError(overlay, message, true); }))
        logp("ERROR", QStringLiteral("failed to send error"));
}

// ---- transfer ----------------------------------------------------------------

void KWStreamParser::run()
{
    if (m_failures <= 1)
        logp("INFO", QStringLiteral("start "));
    if (m_buffering)
        ThreadPriority::lower_current_thread(ThreadPriority::kBufferedSteps);
    // The same object is started again after a retry or a pause, so what the previous run left in
    // these flags has to be cleared before get_stream.
    m_stop = false;
    m_libcurlStopped = false;
    // The decoder survives restarts and is created only once here. Without a configured codec it
    // stays closed until open_decoder_for_content_type sees the first part.
    if (!m_decoder) {
        m_decoder = std::make_unique<VideoDecoder>();
        m_decoder->set_id(m_id.toStdString());
        m_decoder->set_video_quality(m_videoQuality);
        if (!m_codec.isEmpty())
            m_decoderOpen = m_decoder->open(m_codec.toUtf8().toStdString());
    } else if (m_failures <= 1) {
        logp("INFO", QStringLiteral("start :: decoder already created"));
    }
    m_canDeleteEmitted = false;
    m_restartRequested = false;
    m_pause = false;
    // A false result means get_stream returned without passing through end_of_stream, so the
    // can_delete signal has to come from here unless it was already emitted during this run.
    if (!get_stream()) {
        logp("ERROR", QStringLiteral("start :: failed to get stream"));
        if (!m_canDeleteEmitted)
            emit_can_delete("start :: emit can delete");
    }
}

void KWStreamParser::append_response_header(const char *data, size_t length)
{
    // The reply has begun: from here a picture is due.
    if (m_lastProgressMs == 0)
        note_progress();
    // A status line starts each reply's headers (and each one of a redirect chain).
    if (length > 9 && std::memcmp(data, "HTTP/", 5) == 0) {
        // "HTTP/1.1 200 OK" splits into three fields and the second gives 200. In a redirect chain
        // the last reply's status remains, while the header text of all replies is collected.
        const QList<QByteArray> fields = QByteArray(data, qsizetype(length)).trimmed().split(' ');
        if (fields.size() >= 2)
            m_httpStatus = fields.at(1).toInt();
    }
    m_responseHeaders.append(data, qsizetype(length));
}

// Each turn of the loop is one request. It returns false when a request could not be started and
// true after end_of_stream; only loop mode goes round again.
bool KWStreamParser::get_stream()
{
    for (;;) {
        const QString request_text = request();
        const QString log_request = QUrl(request_text).toString(QUrl::RemoveQuery);
        // While the back-off runs, its own line says each step: the lines of
        // every attempt would crowd out the rest of the log.
        const bool quiet = m_failures > 1;
        if (!quiet)
            logp("INFO", QStringLiteral("get stream :: ") + log_request);
        if (m_deleteRequested) {
            logp("WARN", QStringLiteral("get stream :: could not get new stream, will be deleted"));
            return false;
        }
        if (request_text.contains(QLatin1String("onlyobjframes=1")))
            m_onlyObject = true;
        m_connectedSent = false;
        // Cleared for each pass, because check_error_reply scans everything collected and would
        // otherwise judge the new reply by old headers.
        m_responseHeaders.clear();
        m_httpStatus = 0;

        const QString url = m_protocol + QStringLiteral("://") + QString::fromLatin1(m_host.toLatin1()) + QLatin1Char(':')
            + m_port + request_text;
        if (!quiet)
            logp("INFO", QStringLiteral("get stream :: create url full :: ") + QUrl(url).toString(QUrl::RemoveQuery));
        if (m_host.isEmpty() || request_text.isEmpty()) {
            logp("ERROR", QStringLiteral("get stream :: url is empty"));
            return false;
        }

        // Set before the handle exists, so that force_stop and prepare_destroy already see work in
        // progress. Each failure exit below has to put it back to 0.
        m_running = 1;
        std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
        std::unique_ptr<curl_slist, SlistDeleter> headers;
        if (!easy) {
            logp("ERROR", QStringLiteral("get stream :: curl_easy_init failed"));
            m_running = 0;
            return false;
        }
        CURL *e = easy.get();
        const QByteArray url_bytes = url.toUtf8();
        curl_easy_setopt(e, CURLOPT_URL, url_bytes.constData());
        CurlTrust::restrict_to_web(e);
        if (m_protocol.contains(QLatin1String("https")))
            CurlTrust::apply(e);
        if (!m_token.isEmpty()) {
            const QByteArray line = "x-auth-token: " + m_token.toUtf8();
            headers.reset(curl_slist_append(nullptr, line.constData()));
            curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
        }
        QByteArray proxy_bytes;
        if (m_useProxy) {
            // With "socks5h" the proxy resolves the host name, not this machine.
            const char *scheme = m_proxyType == QNetworkProxy::Socks5Proxy ? "socks5h" : "http";
            const QString proxy = QString::fromLatin1(scheme) + QStringLiteral("://")
                + QString::fromLatin1(m_proxyHost.toLatin1()) + QLatin1Char(':') + m_proxyPort;
            logp("INFO", QStringLiteral("get stream :: create proxy url :: ") + proxy);
            proxy_bytes = proxy.toUtf8();
            curl_easy_setopt(e, CURLOPT_PROXY, proxy_bytes.constData());
        }
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, kwparser_write_callback);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, header_callback);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, kwparser_progress_callback);
        curl_easy_setopt(e, CURLOPT_XFERINFODATA, this);
        curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
        // Connecting may take 60 seconds, but the transfer as a whole has no limit, since a live
        // stream has no natural end. Instead, less than 1 byte per second for 15 seconds ends it.
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, 60L);
        curl_easy_setopt(e, CURLOPT_TIMEOUT, 0L);
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, 15L);
        // Keeps libcurl from using signals for timeouts, which is needed in a program with several
        // threads.
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        // Verbose output would print the token header; never with a token.
        const QString version = Http_singleton::instance()->get_version();
        const bool verbose = (version.contains(QLatin1String(".DEV")) || version.contains(QLatin1String(".patch")))
            && m_token.isEmpty();
        curl_easy_setopt(e, CURLOPT_VERBOSE, verbose ? 1L : 0L);
        curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_0));

        // Each transfer starts with a fresh reader: the rest of a part cut
        // by the last one never comes, and bytes of the new reply taken to
        // complete it would cost the first key frame after the reconnect.
        if (m_reader.state() != KWMultipartReader::BoundarySearch)
            logp("WARN", QStringLiteral("get stream :: part cut by the previous transfer dropped"));
        m_reader.reset();
        if (!transfer(e)) {
            m_running = 0;
            return false;
        }
        // The easy handle goes first: libcurl does not copy the header list, so the list must live
        // as long as the handle that refers to it.
        easy.reset();
        headers.reset();
        m_running = 0;

        // A replay starts the next pass here, as a loop rather than nested calls.
        if (!quiet)
            logp("INFO", QStringLiteral("stream parsing finished"));
        // Without loop mode, or once stopped, the pass ends here and end_of_stream decides what
        // follows.
        if (!(m_loop && !m_stop)) {
            end_of_stream();
            return true;
        }
        // A direct stream shows a message and pauses for a second. A buffered one still has
        // pictures waiting, so a marker frame is queued behind them and the next pass starts only
        // when the display releases it.
        if (!m_buffering) {
            send_display_error(QStringLiteral("REPLAY..."), QString());
            rest(1000);
        } else {
            auto *marker = new Frame;
            marker->set_frame_id(-99);
            marker->set_timestamp("REPLAY");
            marker->set_fps(-1);
            if (const std::shared_ptr<FrameQueue> q = queue()) {
                // Set before the push: the display may take the marker at once and clear the flag,
                // and setting it afterwards would undo that and leave the wait below without its
                // release.
                m_replayPending = true;
                q->push(marker);
            } else {
                delete marker;
            }
            // Released by the display (clear_replay_wait), prepare_destroy or a stop.
            std::unique_lock<std::mutex> locker(m_wakeLock);
            // The condition is tested before sleeping, so with no queue, where nothing was marked
            // pending, the wait returns immediately.
            m_wake.wait(locker, [this] { return !m_replayPending || m_stop; });
        }
        // A pause that ended this pass must not abort the next one right away.
        m_pause = false;
    }
}

bool KWStreamParser::transfer(void *easy)
{
    CURL *e = static_cast<CURL *>(easy);
    // One multi handle for the parser's life: libcurl keeps the parsed trust
    // store in it, so a restart does not read and parse the bundle again.
    if (!m_multi) {
        CURLM *multi = curl_multi_init();
        if (!multi) {
            logp("ERROR", QStringLiteral("get stream :: curl_multi_init failed"));
            return false;
        }
        // wake() reads m_multi from other threads under this lock, so the pointer is published
        // under it too.
        QMutexLocker locker(&m_multiLock);
        m_multi = multi;
    }
    CURLM *multi = static_cast<CURLM *>(m_multi);
    // Back to "no reply yet", so that the stall check stays off while connecting.
    m_lastProgressMs = 0;
    curl_multi_add_handle(multi, e);
    {
        QMutexLocker locker(&m_multiLock);
        m_transferring = true;
    }
    // Drops a forced stop meant for an earlier transfer.
    m_removeRequested = false;
    const bool quiet = m_failures > 1;
    if (!quiet)
        logp("INFO", QStringLiteral("get stream :: get data"));
    bool attached = true;
    while (m_running.load() != 0) {
        int still = 0;
        CURLMcode mc = curl_multi_perform(multi, &still);
        // curl_multi_perform reports how many handles are still active. With one handle that is 1
        // during the transfer and 0 at its end, which also ends the loop.
        m_running = still;
        // Sleeps until there is socket activity, a wake-up from wake(), or one second has passed,
        // so the flags below are looked at even on a silent connection.
        if (mc == CURLM_OK && still)
            mc = curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        if (mc != CURLM_OK) {
            logp("INFO", QStringLiteral("get stream :: break after mc"));
            break;
        }
        // A forced stop, or a stop, pause or restart whose wake-up ended the
        // poll while the server sends nothing: the transfer ends here.
        if ((m_removeRequested.exchange(false) || abort_requested()) && attached) {
            // Removing the handle ends the transfer without waiting for the server. Clearing
            // attached prevents a second removal after the loop.
            curl_multi_remove_handle(multi, e);
            attached = false;
            m_running = 0;
        }
        int queued = 0;
        // The message queue is emptied and the result only logged. A failed transfer still makes
        // this function return true, and end_of_stream goes by the flags, not by the curl result.
        while (CURLMsg *message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE && !quiet)
                logp("INFO", QStringLiteral("get stream :: transfer completed :: %1").arg(int(message->data.result)));
        }
    }
    // Skipped for a connection that never completed a part, since "connected" was not announced
    // for it either.
    if (m_connectedSent)
        emit_state(QStringLiteral("disconnecting"));
    if (!quiet)
        logp("INFO", QStringLiteral("get stream :: curl handle cleanup :: %1").arg(m_running.load()));
    {
        QMutexLocker locker(&m_multiLock);
        m_transferring = false;
    }
    // After a normal end or an error the handle is still attached, and it must be detached before
    // get_stream frees it.
    if (attached)
        curl_multi_remove_handle(multi, e);
    return true;
}

int KWStreamParser::retry_delay_ms(int failures)
{
    // The first failure waits kFirstRetryMs, the second kRetryStepMs, the third twice that, the
    // fourth four times, up to kRetryCapMs. The loop stops doubling at the cap, so a large failure
    // count cannot overflow the delay.
    if (failures <= 1)
        return kFirstRetryMs;
    int delay = kRetryStepMs;
    for (int step = 2; step < failures && delay < kRetryCapMs; ++step)
        delay *= 2;
    return std::min(delay, kRetryCapMs);
}

void KWStreamParser::emit_state(const QString &state)
{
    // Passes on changes only: end_of_stream can ask for "disconnected" twice, before and after the
    // retry wait, and listeners get it once.
    if (state == m_linkState)
        return;
    m_linkState = state;
    logp("INFO", QStringLiteral("link :: ") + state);
    emit send_status_message(state);
}

bool KWStreamParser::wait_before_retry()
{
    // Pictures that flowed for a while mean the server is back to normal:
    // the next failure starts the series again. A server that accepts, sends
    // a picture and drops the link at once stays on the back-off.
    if (m_picturesFlowed && m_flowing.isValid() && m_flowing.elapsed() >= kRetryCapMs)
        m_failures = 0;
    m_picturesFlowed = false;
    // The delay last waited, as waited: an error reply's longer one included.
    const int previous = m_failures > 0 ? m_lastRetryDelayMs : -1;
    const int failures = ++m_failures;
    int delay = retry_delay_ms(failures);
    // The server answered with text instead of video, so the wait is at least kErrorReplyRetryMs,
    // even for the first failure.
    if (m_errorReply)
        delay = std::max(delay, int(kErrorReplyRetryMs));
    m_lastRetryDelayMs = delay;
    // Logged only when the delay changes, so a long outage at the capped delay adds one line and
    // not one per attempt.
    if (delay != previous)
        logp("INFO", QStringLiteral("stream parsing finished :: Stream Error :: attempt %1 failed, next attempt in %2 ms")
                         .arg(failures)
                         .arg(delay));
    // A condition wait, not a sleep: a stop, a pause or a deletion ends it at once.
    m_waitingRetry = true;
    {
        std::unique_lock<std::mutex> locker(m_wakeLock);
        // A restart request also wakes this wait, but it is not part of the condition, so the
        // delay still runs to its end.
        m_wake.wait_for(locker, std::chrono::milliseconds(delay),
                        [this] { return m_stop.load() || m_pause.load() || m_deleteRequested.load(); });
    }
    m_waitingRetry = false;
    // True only if no stop, pause or deletion is set, which is the case where end_of_stream may
    // ask for a restart.
    return !(m_stop || m_pause || m_deleteRequested);
}

void KWStreamParser::note_picture_flow()
{
    // Only the first picture after a failure starts the timer. The failure count is not cleared
    // here; wait_before_retry does that once the pictures have lasted for kRetryCapMs.
    if (m_picturesFlowed)
        return;
    m_picturesFlowed = true;
    m_flowing.start();
    if (m_failures > 0)
        logp("INFO", QStringLiteral("get stream :: pictures again after %1 failed attempts").arg(m_failures.load()));
}

void KWStreamParser::end_of_stream()
{
    // Neither stopped nor paused means the link was lost. After the delay set_restart is emitted
    // and the run ends, leaving the new start to the receiver. A stop or pause during the delay
    // falls through to the branches below.
    if (!m_loop && !m_pause && !m_stop) {
        if (m_failures == 0)
            logp("INFO", QStringLiteral("stream parsing finished :: Stream Error"));
        emit_state(QStringLiteral("disconnected"));
        if (wait_before_retry()) {
            if (m_failures <= 1)
                logp("INFO", QStringLiteral("stream parsing finished :: set restart parser"));
            emit set_restart();
            return;
        }
        logp("INFO", QStringLiteral("stream parsing finished :: waiting retry ended by a stop or pause"));
    }
    if (!m_loop && m_pause && !m_stop) {
        logp("INFO", QStringLiteral("stream parsing finished :: pause active :: running handles :: %1").arg(m_running.load()));
        // A paused parser gives back its part and picture buffers; handle_frame allocates again
        // when pictures return.
        m_reader.release();
        std::free(m_image);
        m_image = nullptr;
        // Must go to zero with the pointer, or handle_frame would take the buffer as large enough
        // and copy into null.
        m_imageCapacity = 0;
        m_bytesSinceLastPart = 0;
        m_maxErrorCount = kMaxErrorCount;
        m_frameId = 1;
        m_errorCount = 0;
    } else if (m_stop && !m_pause) {
        logp("INFO", QStringLiteral("stream parsing finished :: quit :: running handles :: %1").arg(m_running.load()));
        if (m_deleteRequested) {
            // Deletion has two forms: by default the signal leaves it to the receiver, while
            // self-deletion goes through the event loop. A stop without a deletion request does
            // neither.
            if (!m_selfDelete) {
                emit_can_delete("stream parsing finished :: emit can delete");
            } else {
                logp("INFO", QStringLiteral("stream parsing finished :: self delete"));
                deleteLater();
            }
        }
    }
    emit_state(QStringLiteral("disconnected"));
}

// ---- reader --------------------------------------------------------------------

void KWStreamParser::check_error_reply(const char *data, qint64 length)
{
    // Runs for each chunk, as the headers stay until the next pass. With several Content-Type
    // lines, as after a redirect, the last one decides m_errorReply.
    const QList<QByteArray> lines = m_responseHeaders.split('\n');
    for (QByteArray line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        const QString text = QString::fromLatin1(line);
        if (!text.contains(QLatin1String("Content-Type:"), Qt::CaseInsensitive))
            continue;
        if (text.contains(QLatin1String("text/html"), Qt::CaseInsensitive)
            || text.contains(QLatin1String("text/plain"), Qt::CaseInsensitive)) {
            m_errorReply = true;
            // The chunk is not null-terminated, so the search is bounded by its length. Only the
            // first line is shown: "Error : no camera" becomes " no camera".
            const char *newline = static_cast<const char *>(std::memchr(data, '\n', size_t(length)));
            QString first = QString::fromLatin1(data, newline ? qsizetype(newline - data) : qsizetype(length));
            first.remove(QLatin1String("Error :"));
            with_owner([&](new_display_thread *o) { o->get_streamparser_displayError(QString(), first, true); });
        } else {
            m_errorReply = false;
        }
    }
}

void KWStreamParser::read_stream(const char *data, qint64 length)
{
    if (!data) {
        logp("ERROR", QStringLiteral("get stream :: buffer curl is null"));
        return;
    }
    if (!m_responseHeaders.isEmpty() && length > 0)
        check_error_reply(data, length);
    // Bytes that arrive after the transfer was marked as ended are dropped.
    if (m_running.load() <= 0)
        return;
    // Counted per chunk, headers and boundaries included, but added to the speed total only when a
    // part is complete, in handle_frame.
    m_bytesSinceLastPart += length;
    // Tested only when data arrives, so a silent stream sends no speed report.
    if (QDateTime::currentMSecsSinceEpoch() - m_lastReport >= 5500)
        calc_network_fps();
    if (length <= 0) {
        rest(100);
        return;
    }
    m_reader.feed(data, length);
}

void KWStreamParser::check_error_count()
{
    // deliver_direct clears the count with each good picture, so the limit is reached by failures
    // in a row. The count then starts again from zero, and the message returns only after another
    // full series.
    if (m_errorCount < m_maxErrorCount)
        return;
    logp("INFO", QStringLiteral("read stream :: Too Much errors"));
    m_reader.set_value(KWMultipartReader::KwTextoverlay, QStringLiteral("ERROR :: Corrupted frames"));
    send_display_error(QStringLiteral("ERROR :: Corrupted frames"), QStringLiteral("NO VIDEO"));
    m_errorCount = 0;
}

// ---- part delivery ---------------------------------------------------------------

bool KWStreamParser::open_decoder_for_content_type()
{
    QString type = m_reader.value(KWMultipartReader::ContentType);
    if (!m_decoderOpen) {
        logp("INFO", QStringLiteral("decoder not open, try with content type ") + type);
        // A content type of "frame/h264" is reduced to "h264", the name the decoder is opened
        // with, and stored back in that form.
        type.remove(QLatin1String("frame/"));
        m_reader.set_value(KWMultipartReader::ContentType, type);
        m_decoderOpen = m_decoder->open(type.toUtf8().toStdString());
    } else if (!type.isEmpty()) {
        type.remove(QLatin1String("frame/"));
        m_reader.set_value(KWMultipartReader::ContentType, type);
        const QString current = QString::fromStdString(m_decoder->codec_name());
        // The stream may change codec midway. A new decoder replaces the old one, whose reference
        // pictures mean nothing to the other codec. A part without a content type keeps the
        // current decoder.
        if (type != current) {
            logp("INFO", QStringLiteral("current decoder codec %1 different from content type %2").arg(current, type));
            m_decoder = std::make_unique<VideoDecoder>();
            m_decoder->set_id(m_id.toStdString());
            m_decoder->set_video_quality(m_videoQuality);
            m_decoderOpen = m_decoder->open(type.toUtf8().toStdString());
        }
    }
    if (m_decoderOpen)
        return true;
    logp("ERROR", QStringLiteral("decoder failed to open"));
    m_reader.set_value(KWMultipartReader::KwTextoverlay, QStringLiteral("failed to open decoder"));
    send_display_error(QStringLiteral("failed to open decoder"), QStringLiteral("NO VIDEO"));
    // Stops the thread, because the following parts would fail in the same way; no deletion is
    // requested.
    threadStop(false);
    return false;
}

void KWStreamParser::handle_frame()
{
    // Noted before any decoding, so parts that only carry a tag, or whose picture fails, also
    // count as a sign of life for the stall check.
    note_progress();
    m_partCompleteNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    KWMultipartReader &r = m_reader;
    const qint64 size = r.body_size();
    // The decoder reads the picture buffer with FFmpeg's zeroed padding.
    if (m_imageCapacity < size + AV_INPUT_BUFFER_PADDING_SIZE) {
        // The result goes to a separate pointer because realloc leaves the old buffer valid on
        // failure. This part is then skipped and m_image stays usable.
        void *grown = std::realloc(m_image, size_t(size + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!grown) {
            logp("ERROR", QStringLiteral("read stream :: realloc m_buffer_image failed for size %1").arg(size));
            return;
        }
        m_image = static_cast<uint8_t *>(grown);
        m_imageCapacity = size + AV_INPUT_BUFFER_PADDING_SIZE;
    }
    if (m_firstFrame == 0)
        logp("INFO", QStringLiteral("read stream :: get data for first frame finished :: %1 / %1").arg(size));
    std::memcpy(m_image, r.body(), size_t(size));
    std::memset(m_image + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);

    const QString datetime = r.value(KWMultipartReader::Datetime);
    // A readable Datetime header replaces the part's Timestamp; an unreadable one leaves it alone.
    if (!datetime.isEmpty()) {
        const QString converted = datetime_to_timestamp(datetime);
        if (!converted.isEmpty())
            r.set_value(KWMultipartReader::Timestamp, converted);
    }
    // A two-byte body whose Framesize is "null" and which has no tag is marked as a pause, which
    // keeps it from being shown as a message below and from being counted as a decoding error.
    if (size == 2 && r.value(KWMultipartReader::Framesize) == QLatin1String("null")
        && r.value(KWMultipartReader::Frametag).isEmpty())
        r.set_value(KWMultipartReader::Frametag, QStringLiteral("PAUSE"));

    QString display_text;
    const qint64 pts = timestamp_to_pts(r.value(KWMultipartReader::Timestamp), &display_text);
    const QString frametag = r.value(KWMultipartReader::Frametag);
    if (!frametag.isEmpty() && !frametag.contains(QLatin1String("PAUSE"))) {
        const QString message = frametag.toLower() == QLatin1String("noobjects") ? QStringLiteral("NO ACTIVITY") : frametag;
        m_frametagShown = true;
        send_display_error(display_text, message);
    }
    const QString fps_text = r.value(KWMultipartReader::Fps);
    // A buffered stream whose first part gives no frame rate is switched to direct delivery for
    // good. The comparison is with the exact text, leading space included.
    if (m_buffering && m_firstFrame == 0 && (fps_text.isEmpty() || fps_text == QLatin1String(" 0.00"))) {
        logp("INFO", QStringLiteral("send stop display thread ") + fps_text);
        if (!with_owner([](new_display_thread *o) { o->get_streamparser_stop_buffering(); }))
            logp("ERROR", QStringLiteral("failed to stop display thread"));
        m_buffering = false;
    }
    // "connected" is announced with the first complete part of a pass, not when the HTTP
    // connection opens.
    if (!m_connectedSent) {
        m_connectedSent = true;
        emit_state(QStringLiteral("connected"));
    }
    // The byte count is 64 bits wide and the parameter an int, so it is clamped rather than
    // wrapped.
    restart_network_fps(int(std::min<qint64>(m_bytesSinceLastPart, INT_MAX)), m_firstFrame == 0);
    m_bytesSinceLastPart = 0;

    if (!m_decoder) {
        m_decoder = std::make_unique<VideoDecoder>();
        m_decoder->set_id(m_id.toStdString());
        m_decoder->set_video_quality(m_videoQuality);
    }
    if (!open_decoder_for_content_type())
        return;

    // Direct delivery needs both buffering and queue output to be off; either one sends the part
    // through the queue.
    if (!m_buffering && !m_queueOutput)
        deliver_direct(display_text);
    else
        deliver_queued(display_text, pts);

    // Cleared so that the next part does not inherit this tag when it brings none of its own.
    r.set_value(KWMultipartReader::Frametag, QString());
    // The id runs up to 999999 and then continues at 0.
    m_frameId = m_frameId >= 999999 ? 0 : m_frameId + 1;
    check_error_count();
}

void KWStreamParser::deliver_direct(const QString &display_text)
{
    KWMultipartReader &r = m_reader;
    const QString overlay = r.value(KWMultipartReader::KwDrawoverlay);
    const QString frametag = r.value(KWMultipartReader::Frametag);
    // Until a first picture exists, the owner gets the texts with a null picture and -99 as its
    // sizes.
    if (m_firstFrame == 0)
        with_owner([&](new_display_thread *o) {
            o->get_streamparser_frame_decoded_old(nullptr, 0, display_text, overlay, false, m_frameId, -99, -99, 0.0,
                                                  frametag, false);
        });
    AVFrame *decoded = m_decoder->decode(m_image, int(r.body_size()), false);
    const bool key = m_decoder->is_keyframe();
    const double fps = r.value(KWMultipartReader::Fps).toDouble();
    AVFrame *picture = nullptr;
    if (decoded) {
        // The display-size conversion is tried first. It gives null for a large display or on
        // failure, and the decoder's full-size conversion then takes over.
        picture = convert_for_display(decoded, true);
        if (!picture)
            picture = m_decoder->scale_last_picture();
    }
    if (!picture) {
        // A part with a tag is not expected to hold a picture, so only an untagged one without a
        // picture counts as an error.
        if (frametag.isEmpty())
            ++m_errorCount;
        else
            m_errorCount = 0;
        return;
    }
    // The stream's size is the decoded one; the picture may be smaller.
    const int w = decoded->width;
    const int h = decoded->height;
    if (m_lastWidth < 0) {
        m_lastWidth = w;
        m_lastHeight = h;
    }
    // The owner hears about the size with the first picture and then only on a change, such as
    // from 1920x1080 to 1280x720.
    if (m_firstFrame == 0 || (w > 0 && h > 0 && (w != m_lastWidth || h != m_lastHeight))) {
        if (!with_owner([w, h](new_display_thread *o) {
                o->get_streamparser_codecSize(w, h);
                o->get_streamparser_scaler_dewrap(w, h);
            }))
            logp("ERROR", QStringLiteral("failed to setup codec size"));
        if (m_firstFrame == 0)
            logp("INFO", QStringLiteral("read stream :: send frame to display :: ") + r.value(KWMultipartReader::Timestamp));
    }
    const bool sent = with_owner([&](new_display_thread *o) {
        // The canvas gets its own reference: the decoder's converter writes
        // the next picture into fresh memory while this one is held.
        AVBufferRef *held = picture->buf[0] ? av_buffer_ref(picture->buf[0]) : nullptr;
        // The extra buffer reference is handed over with the call and not released here, so it
        // becomes the receiver's to drop.
        o->get_streamparser_frame_decoded_old(picture->data[0], picture->linesize[0], display_text, overlay, false,
                                              m_frameId, picture->width, picture->height, fps, frametag, key, held);
        o->set_first_frame_pending(false);
        o->keep_last_frame(m_decoder->last_picture());
    });
    if (!sent)
        logp("ERROR", QStringLiteral("failed to send decoded frame"));
    note_picture_flow();
    m_firstFrame = 1;
    m_lastWidth = w;
    m_lastHeight = h;
    m_errorCount = 0;
}

bool KWStreamParser::wait_for_room()
{
    const std::shared_ptr<FrameQueue> q = queue();
    const int bound = m_maxListSize;
    // Key frames neither wait nor get dropped, because the pictures after them depend on them. A
    // bound of zero or less switches back-pressure off.
    if (m_reader.value(KWMultipartReader::Keyframe) == QLatin1String("1") || bound <= 0 || !q)
        return true;
    // Woken as soon as the consumer takes a frame; only waits that run their
    // whole 50 ms count towards the 2 s limit.
    int waits = 0;
    bool waited = false;
    bool full = false;
    {
        std::unique_lock<QMutex> locker(q->mutex);
        // Waiting starts above the bound, not at it: with a bound of 50, a queue of 51 waits and
        // one of 50 accepts another frame. The wait gives up the queue's mutex while it sleeps, so
        // the consumer can take frames.
        while (int(q->frames.size()) > bound && !abort_requested() && waits < kBackPressureMaxWaits) {
            waited = true;
            if (q->taken.wait_for(locker, std::chrono::milliseconds(kBackPressureWaitMs)) == std::cv_status::timeout) {
                ++waits;
                ++m_waits;
            }
        }
        full = int(q->frames.size()) > bound;
    }
    if (waited)
        ++m_events;
    // A drop needs both the full waiting time and a queue that is still too long. A wait ended by
    // a stop, pause or restart returns true.
    if (waits >= kBackPressureMaxWaits && full) {
        ++m_drops;
        return false;
    }
    return true;
}

// Converted here while the decoded picture is still in the cache: the queue
// then holds only pictures of the display's size, and the decoder's
// full-size buffers come back at once instead of after the whole buffer.
// A picture shown at once is converted here for a small display: converted
// at its full size instead, a 1080p camera in a small tile handed the GUI
// thread 8 MB to copy and to scale down at every paint (sixteen such tiles
// kept it busy half the time, and a page moving them waited over 100 ms for
// each answer). A large display (full screen, a large tile, a zoom) keeps
// the full-size picture: there the chosen quality's conversion costs 10 ms
// a picture from 1080p and 28 ms from 4K, on the thread that decodes, which
// a 4K camera at 25 pictures a second cannot spare. Null when the owner
// does not ask for it, the display is large, or the conversion failed (the
// picture is then converted at its full size).
AVFrame *KWStreamParser::convert_for_display(const AVFrame *picture, bool shown_now)
{
    int target_w = 0;
    int target_h = 0;
    bool keep_aspect = true;
    int quality = -1;
    // quality stays -1 if the owner is gone or wants no conversion, and the function then returns
    // null. A queued picture is converted only when the owner asks for it at decode time.
    with_owner([&](new_display_thread *o) {
        if (shown_now || o->scale_at_decode())
            quality = o->scaling_target(picture->width, picture->height, &target_w, &target_h, &keep_aspect);
    });
    // The size limit applies only to pictures shown at once. The product is taken in 64 bits so
    // that large targets cannot overflow.
    if (quality < 0 || (shown_now && qint64(target_w) * target_h >= new_display_thread::kSmallDisplayPixels))
        return nullptr;
    if (!m_displayScaler) {
        m_displayScaler = std::make_unique<KWScaler>();
        m_displayScaler->set_name(m_id);
    }
    // Set up again only when something changed; a context keeps its flags
    // until then, as the display thread's own does.
    m_displayScaler->set_video_quality(quality);
    // Called for each picture, but it returns early while size and formats are unchanged, so the
    // context is normally reused.
    m_displayScaler->setup_scaler(picture->width, picture->height, target_w, target_h, keep_aspect, picture->format,
                                  AV_PIX_FMT_BGRA);
    // The result belongs to m_displayScaler and is overwritten by the next conversion unless its
    // buffer is still referenced.
    AVFrame *out = m_displayScaler->scale_frame(picture);
    if (!out || !out->data[0]) {
        logp("WARN", QStringLiteral("decode :: conversion to the display size failed"));
        return nullptr;
    }
    return out;
}

void KWStreamParser::deliver_queued(const QString &display_text, qint64 pts)
{
    KWMultipartReader &r = m_reader;
    // Waits before decoding, so a full queue slows down the reading of the stream as well. Even
    // when the answer is to drop, the part is decoded below, since later pictures may refer to it.
    const bool keep = wait_for_room();
    auto frame = std::make_unique<Frame>();
    const QString frametag = r.value(KWMultipartReader::Frametag);
    const QString overlay = r.value(KWMultipartReader::KwDrawoverlay);
    // Raw mode skips the decoder and passes the encoded bytes on to the consumer.
    if (!(m_queueOutput && m_rawFrames)) {
        if (m_firstFrame == 0)
            with_owner([&](new_display_thread *o) {
                o->get_streamparser_frame_decoded_old(nullptr, 0, display_text, overlay, false, m_frameId, -99, -99,
                                                      0.0, frametag, false);
            });
        AVFrame *picture = m_decoder->decode(m_image, int(r.body_size()), false);
        frame->set_codec_width(m_decoder->width());
        frame->set_codec_height(m_decoder->height());
        frame->set_keyframe(m_decoder->is_keyframe());
        if (picture) {
            const AVFrame *converted = convert_for_display(picture, false);
            // The frame may carry the display-size picture, but the width, height and format set
            // below are those of the decoded one.
            frame->set_avframe(const_cast<AVFrame *>(converted ? converted : picture));
            frame->set_width(picture->width);
            frame->set_height(picture->height);
            frame->set_pix_fmt(picture->format);
        }
        // A first part with this timestamp is also shown at once, in addition to being queued.
        if (m_firstFrame == 0 && r.value(KWMultipartReader::Timestamp) == QLatin1String("00000000000000000")) {
            const bool sent = with_owner([&](new_display_thread *o) {
                // Converted from the picture just decoded: sending the same
                // packet to the decoder twice would corrupt its references.
                AVFrame *bgra = picture ? m_decoder->scale_last_picture() : nullptr;
                if (!bgra)
                    return;
                AVBufferRef *held = bgra->buf[0] ? av_buffer_ref(bgra->buf[0]) : nullptr;
                o->get_streamparser_frame_decoded_old(bgra->data[0], bgra->linesize[0], display_text, overlay, false,
                                                      m_frameId, bgra->width, bgra->height,
                                                      r.value(KWMultipartReader::Fps).toDouble(), frametag,
                                                      m_decoder->is_keyframe(), held);
            });
            if (!sent)
                logp("ERROR", QStringLiteral("failed to setup codec size"));
        }
    } else {
        frame->set_raw_data(m_image, int(r.body_size()));
    }
    frame->set_frame_id(m_frameId);
    frame->set_timestamp(display_text.toUtf8().constData());
    frame->set_pts(pts);
    frame->set_drawoverlay(overlay);
    frame->set_fps(r.value(KWMultipartReader::Fps).toDouble());
    frame->set_frametag(frametag);
    const std::shared_ptr<FrameQueue> q = queue();
    // Returning here frees the frame through its unique_ptr. m_firstFrame is then not set, so the
    // first-frame steps are repeated with the next part.
    if (!keep || !q)
        return;
    if (m_buffering)
        frame->hold_in_budget();
    // release() gives the frame up to the queue, so it must not be touched after this line.
    q->push(frame.release());
    note_picture_flow();
    m_firstFrame = 1;
}
