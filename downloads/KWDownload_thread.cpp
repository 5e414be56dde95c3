/*
 * Fetches one URL with libcurl into a hidden side file beside the target, and renames it over the
 * target once the bytes are synced and match the digests given. get_stream() drives the transfer;
 * libcurl passes headers to header_callback() and body blocks through write_callback() to
 * read_stream(), which judges the reply, opens the output, writes and hashes. finish_output() then
 * drops the side file or gives it the target's name. stop_requested ends a transfer from outside
 * or after a refusal, in_error marks a failure, and result_lock guards the digest and byte count
 * that other threads ask for.
 */
#include "downloads/KWDownload_thread.h"

#include "app/CurlTrust.h"
#include "app/Http_singleton.h"
#include "app/Log.h"
#include "app/LogRedaction.h"
#include "app/WriteFailure.h"
#include "downloads/DownloadMultiItems_Presentation.h"
#include "downloads/FreeSpaceReserve.h"
#include "downloads/SideFileMark.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSysInfo>

#include <curl/curl.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

#include <signal.h>
#include <unistd.h>

namespace {

// Lets a unique_ptr own the handle, so that get_stream()'s return after a failed init frees
// whichever of the two handles was made.
struct EasyDeleter
{
    void operator()(CURL *easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter
{
    void operator()(CURLM *multi) const { curl_multi_cleanup(multi); }
};

void logt(const QString &text)
{
    log(QStringLiteral("[INFO] KWDownload thread :: ") + text);
}

// Milliseconds since the process started, for spacing progress reports.
qint64 now_ms()
{
    // The clock starts at the first call, by whichever transfer thread makes it, so a difference
    // between two values is what counts. call_once keeps transfers starting together from
    // restarting it.
    static QElapsedTimer clock;
    static std::once_flag started;
    std::call_once(started, [] { clock.start(); });
    return clock.elapsed();
}

// A name cut to what leaves room for the side file's mark and ending within
// the 255 bytes a file system takes for a name; cut between characters.
QString short_stem(const QString &name)
{
    constexpr int kStemBytes = 160;
    QString stem = name;
    // The limit is in UTF-8 bytes while chop() counts UTF-16 units: a name of 100 "é" is 200 bytes
    // and loses 20 characters to reach 160. A low surrogate at the end goes together with its high
    // one, or half a character would be left.
    while (stem.toUtf8().size() > kStemBytes)
        stem.chop(stem.size() >= 2 && stem.at(stem.size() - 1).isLowSurrogate() ? 2 : 1);
    return stem;
}

QString partial_prefix(const QString &target)
{
    // The side file lies in the target's own folder because rename(2) cannot cross file systems.
    // "/v/a.mp4" gives "/v/.a.mp4.", the leading dot hiding it from plain listings.
    const QFileInfo info(target);
    return info.absolutePath() + QStringLiteral("/.") + short_stem(info.fileName()) + QLatin1Char('.');
}

// What follows the mark in a transfer's side file: "<transfer>.part".
bool transfer_tail(QStringView rest)
{
    // ".part" is 5 characters, so a size of 5 means that no number precedes it. "12.part" passes;
    // ".part" and "1x.part" do not.
    if (!rest.endsWith(QLatin1String(".part")) || rest.size() == 5)
        return false;
    for (const QChar c : rest.chopped(5))
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

} // namespace

QString KWDownload_thread::new_partial_path(const QString &target)
{
    // Shared by every transfer of the process and raised atomically: two downloads to the same
    // target, or to long names cut to the same stem, still write to different side files. The
    // first transfer gets 1.
    static std::atomic<quint64> transfers{0};
    if (target.isEmpty())
        return QString();
    return partial_prefix(target) + SideFileMark::own() + QString::number(++transfers) + QStringLiteral(".part");
}

// The row may be null: the target and the side path are then empty and open_output() refuses to
// open. m_partial is built from the member m_target, so the class must declare m_target before it.
KWDownload_thread::KWDownload_thread(DownloadMultiItems_Presentation *row, const QString &url)
    : item(row), m_url(url), m_target(row ? row->fileName() : QString()), m_partial(new_partial_path(m_target))
{
}

KWDownload_thread::KWDownload_thread(const QString &target, const QString &url, QObject *parent)
    : QThread(parent), m_url(url), m_target(target), m_partial(new_partial_path(target))
{
}

// run() works on this object's members, so the thread has to be over before they are destroyed.
// The flag comes first, or wait() would last for the whole download.
KWDownload_thread::~KWDownload_thread()
{
    set_stop();
    wait();
}

// Just raises a flag and returns at once, from any thread; progress_callback() and read_stream()
// act on it. Once finish_output() has made its check, a stop no longer keeps the file from taking
// its name.
void KWDownload_thread::set_stop()
{
    stop_requested.store(true);
}

// Empty while the transfer runs. finish_output() fills it before comparing digests, and
// get_stream() fills it after a failure with the digest of what was written until then.
QString KWDownload_thread::written_sha256() const
{
    QMutexLocker locker(&result_lock);
    return written_hex;
}

// Counts whole blocks: read_stream() adds a block's size once all of it has been written and
// hashed.
qint64 KWDownload_thread::bytes_written() const
{
    QMutexLocker locker(&result_lock);
    return written;
}

QStringList KWDownload_thread::stale_partials(const QString &target)
{
    QStringList stale;
    const QString prefix = partial_prefix(target);
    const QFileInfo info(prefix);
    // Hidden is needed since the side files' names start with a dot. The pattern is a first sieve:
    // for a target "a" it also lists side files of "a.b", so the decision rests on the tail after
    // the prefix.
    const QStringList names = QDir(info.path()).entryList({info.fileName() + QStringLiteral("*.part")},
                                                         QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        // "<host>-<pid>-<transfer>.part" after the prefix; a live process's
        // side files, or another machine's, are their own business.
        const QString tail = name.mid(info.fileName().size());
        if (SideFileMark::of_dead_process(tail, &transfer_tail))
            stale.append(info.path() + QLatin1Char('/') + name);
    }
    return stale;
}

// An empty result means that no sha-256 was announced. "Content-Digest: md5=x, sha-256=AB12" gives
// "ab12".
QString KWDownload_thread::digest_from_header(const QByteArray &line)
{
    // "Content-Digest: sha-256=<hex>" as the server sends it, or the standard
    // "sha-256=:<base64>:"; other algorithms of the same header are skipped.
    const int colon = line.indexOf(':');
    const QByteArray value = line.mid(colon + 1).trimmed();
    for (const QByteArray &member : value.split(',')) {
        const QByteArray item = member.trimmed();
        // The first '=' separates name and value; those that pad a base64 value come later and
        // stay in it.
        const int equal = item.indexOf('=');
        if (equal < 0 || item.left(equal).trimmed().toLower() != "sha-256")
            continue;
        QByteArray digest = item.mid(equal + 1).trimmed();
        // The size test keeps out a lone ":", which both starts and ends with a colon and would
        // make the length given to mid() negative.
        if (digest.size() >= 2 && digest.startsWith(':') && digest.endsWith(':'))
            digest = QByteArray::fromBase64(digest.mid(1, digest.size() - 2)).toHex();
        return QString::fromLatin1(digest).toLower();
    }
    return QString();
}

// Sorts an errno into faults that concern the whole destination. None stands for an error of this
// one file, or one that tells nothing about the disk or folder.
KWDownload_thread::LocalFault KWDownload_thread::fault_of(int error, const QString &target)
{
    switch (error) {
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
        return LocalFault::DiskFull;
    // The target folder is gone: a stick pulled, a share unmounted, the
    // folder removed. Every file of the job lies below it.
    case ENOENT:
    case ENOTDIR:
        // The same errno has two meanings: with the folder still there, something about this file
        // alone is missing, and the other files can still be written.
        return QFileInfo(QFileInfo(target).absolutePath()).isDir() ? LocalFault::None : LocalFault::FolderGone;
    // A FAT stick the kernel remounted read-only after an error, a folder
    // the user may not write to.
    case EROFS:
    case EACCES:
    case EPERM:
        return LocalFault::ReadOnly;
    // The device or the share behind the folder no longer answers.
    case EIO:
    case ENXIO:
    case ENODEV:
    case ESTALE:
    case ENOTCONN:
    case EHOSTDOWN:
    case ENOMEDIUM:
        return LocalFault::DiskError;
    default:
        return LocalFault::None;
    }
}

QString KWDownload_thread::fault_text(LocalFault fault)
{
    // There is no default label, so a compiler that checks enum switches can point out a value
    // added later without its text.
    switch (fault) {
    case LocalFault::DiskFull:
        return tr("Disque plein");
    case LocalFault::FolderGone:
        return tr("Dossier de destination introuvable (disque retiré ?)");
    case LocalFault::ReadOnly:
        return tr("Dossier de destination en lecture seule");
    case LocalFault::DiskError:
        return tr("Erreur du disque de destination");
    case LocalFault::None:
        break;
    }
    return QString();
}

void KWDownload_thread::note_fault(int error)
{
    const LocalFault met = fault_of(error, m_target);
    if (met == LocalFault::None)
        return;
    int none = int(LocalFault::None);
    // The first fault met stays: the exchange succeeds only while the field still holds None.
    // Later errors are often mere consequences of the first.
    fault.compare_exchange_strong(none, int(met));
}

void KWDownload_thread::run()
{
    get_stream();
}

// Always claims the whole block, even one that read_stream() refused: a smaller count would make
// libcurl end with its own write error. A refusal stops the transfer through stop_requested and
// progress_callback() instead.
size_t KWDownload_thread::write_callback(char *data, size_t size, size_t count, void *user)
{
    const size_t total = size * count;
    auto *self = static_cast<KWDownload_thread *>(user);
    if (!data) {
        log("[ERROR] KWDownload thread :: get stream :: buffer curl is null");
        return total;
    }
    self->read_stream(data, qint64(total));
    return total;
}

size_t KWDownload_thread::header_callback(char *data, size_t size, size_t count, void *user)
{
    const size_t total = size * count;
    auto *self = static_cast<KWDownload_thread *>(user);
    // libcurl hands over one header line per call without a terminating zero, so its length must
    // come from the arguments.
    const QByteArray line(data, qsizetype(total));
    self->header_text.append(line);
    if (line.startsWith("HTTP/")) {
        // A new reply (after an interim one): only its own headers count.
        const QList<QByteArray> parts = line.simplified().split(' ');
        // "HTTP/1.1 200 OK" splits into three parts, the second giving 200. A line without a
        // readable code gives 0, which the later checks take as status unknown and let pass.
        self->http_status = parts.size() > 1 ? parts.at(1).toInt() : 0;
        self->content_type.clear();
        self->file_sha.clear();
        return total;
    }
    const QByteArray lower = line.toLower();
    // The lowered copy serves to recognise the name, 13 being the length of "content-type:".
    // Values are taken from the original line, since a base64 digest depends on its case.
    if (lower.startsWith("content-type:"))
        self->content_type = QString::fromUtf8(line.mid(13)).trimmed();
    else if (lower.startsWith("content-digest:"))
        self->file_sha = digest_from_header(line);
    return total;
}

int KWDownload_thread::progress_callback(void *user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t)
{
    auto *self = static_cast<KWDownload_thread *>(user);
    // A non-zero return makes libcurl abort the transfer, which get_stream() then reads as a
    // failed result. This is how both set_stop() and refuse() take effect on the connection.
    if (self->stop_requested.load()) {
        logt(QStringLiteral("progress_callback :: stop thread detected"));
        return 1;
    }
    // libcurl calls this for every block: a report every 100 ms is enough
    // for a progress bar and keeps the row's thread free.
    const qint64 now = now_ms();
    // A negative time sends the first report at once, and the last one goes out whatever the delay
    // so that the bar reaches its end. libcurl gives a total of 0 while the size is unknown;
    // without the test for it, 0 of 0 would look complete.
    if (self->last_progress_ms < 0 || now - self->last_progress_ms >= 100 || (dltotal > 0 && dlnow == dltotal)) {
        self->last_progress_ms = now;
        emit self->downloadProgress(qint64(dlnow), qint64(dltotal));
    }
    return 0;
}

// May be called several times in a run: the exchange lets the first message out and drops the
// rest, so the cause is not replaced by the abort that follows from it.
void KWDownload_thread::fail(const QString &error_message)
{
    in_error.store(true);
    if (!error_sent.exchange(true))
        emit download_error(m_url, error_message);
}

void KWDownload_thread::refuse(const QString &status, const QString &error_message)
{
    // Without this libcurl would go on receiving a body nobody wants, as write_callback() accepts
    // every block.
    stop_requested.store(true);
    if (!status.isEmpty())
        emit show_status(status);
    fail(error_message);
    emit statusChanged();
}

// Called for each block but opens once. Opening waits for an accepted block, so a refused reply
// creates no side file. An empty target returns false without a message, and finish_output()
// reports the missing output.
bool KWDownload_thread::open_output()
{
    if (output.isOpen())
        return true;
    if (m_target.isEmpty())
        return false;
    logt(QStringLiteral("read stream :: output set filename : ") + m_target);
    emit show_file_name(QFileInfo(m_target).fileName());
    // What a killed earlier run left of this file goes; a live one's stays.
    for (const QString &stale : stale_partials(m_target))
        QFile::remove(stale);
    // Unbuffered below, so that a failed write shows in the block being written and not in a later
    // flush.
    output.setFileName(m_partial);
    // Truncated: a side file left by an earlier attempt is written afresh.
    if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        // Saved at once, before the logging and file calls that follow can change errno.
        const int error = errno;
        note_fault(error);
        log("[ERROR] KWDownload thread :: output ERROR opening :: " + m_partial + " :: "
            + QString::fromLocal8Bit(std::strerror(error)));
        refuse(tr("Erreur à l'ouverture du fichier : %1").arg(output.errorString()), output.errorString());
        return false;
    }
    emit statusChanged();
    return true;
}

void KWDownload_thread::read_stream(const char *data, qint64 size)
{
    // Blocks may still arrive between a refusal and libcurl's abort; they are dropped here.
    if (stop_requested.load() || in_error.load())
        return;
    // The reply is judged once, on its first block, when its headers have all been received.
    if (!body_checked) {
        body_checked = true;
        if (http_status != 0 && (http_status < 200 || http_status >= 300)) {
            log(QStringLiteral("[WARN] KWDownload thread :: read stream :: http status :: %1").arg(http_status));
            refuse(tr("Erreur de téléchargement - %1").arg(QStringLiteral("HTTP %1").arg(http_status)),
                   QStringLiteral("HTTP %1").arg(http_status));
            return;
        }
        const QString type = content_type.toLower();
        if (type.contains(QLatin1String("html"))) {
            log("[WARN] KWDownload thread :: read stream :: content type :: " + content_type);
            const QString text = QString::fromUtf8(data, int(qMin<qint64>(size, 4096)));
            const QString line = text.section(QLatin1Char('\n'), 0, 0);
            logt(QStringLiteral("read stream :: contain HTML :: data :: ") + LogRedaction::redact_text(line));
            refuse(QString(), line.contains(QLatin1String("500 Internal Server Error"))
                                  ? QStringLiteral("Server error 500")
                                  : QStringLiteral("IO FAILED"));
            return;
        }
        if (type.contains(QLatin1String("json"))) {
            // A server error in its JSON form: never the file.
            log("[WARN] KWDownload thread :: read stream :: content type :: " + content_type);
            const QByteArray body(data, qsizetype(size));
            logt(QStringLiteral("contain JSON  :: ") + LogRedaction::redact_json_text(body));
            // The code is found only if it is a string and this first block holds the complete
            // JSON; otherwise text stays empty and the error is sent as "JSON reply".
            const QJsonValue code = QJsonDocument::fromJson(body).object().value(QLatin1String("KWRETURN_CODE"));
            const QString text = code.isString() ? code.toString() : QString();
            logt(QStringLiteral("KWRETURN_CODE + ") + text);
            emit offer_retry();
            refuse(tr("Erreur de téléchargement - %1").arg(text),
                   text.isEmpty() ? QStringLiteral("JSON reply") : text);
            return;
        }
        // The JSON test has to come before this one, since "application/json" contains
        // "application" too. A reply without a type is accepted as data.
        const bool data_type = type.isEmpty() || type.contains(QLatin1String("force-download"))
            || type.contains(QLatin1String("application")) || type.startsWith(QLatin1String("video/"))
            || type.startsWith(QLatin1String("image/")) || type.startsWith(QLatin1String("audio/"))
            || type.startsWith(QLatin1String("binary/"));
        if (!data_type) {
            log("[WARN] KWDownload thread :: read stream :: content type :: " + content_type);
            refuse(tr("Erreur de téléchargement"), tr("Erreur de téléchargement"));
            return;
        }
    }
    // Gathers at most 256 bytes for the test in finish_output(). Blocks of 100 and 300 bytes
    // without a newline give 100, then 156.
    if (first_line.size() < 256 && !first_line.contains('\n'))
        first_line.append(data, qsizetype(qMin<qint64>(size, 256 - first_line.size())));
    if (!open_output())
        return;
    // Room kept for the day's journal (FreeSpaceReserve), which must still
    // be written once the recordings are.
    if (written >= next_room_check) {
        const qint64 room = m_journal.isEmpty() ? FreeSpaceReserve::room_above(output.handle())
                                                : FreeSpaceReserve::room_above(output.handle(), m_journal, m_records);
        if (room < size) {
            note_fault(ENOSPC);
            log("[ERROR] KWDownload thread :: read stream :: disk full (free space reserve reached) :: " + m_target);
            refuse(tr("Espace disque insuffisant"), QStringLiteral("Espace disque insuffisant"));
            return;
        }
        // The next check comes after half of the room left at most, so checks get closer as the
        // disk fills. With 1100 bytes of room and a block of 100, it is due 500 bytes on, or
        // sooner if kRoomCheckBytes is smaller.
        next_room_check = written + qMin(kRoomCheckBytes, (room - size) / 2);
    }
    qint64 done = 0;
    while (done < size) {
        // Cleared so that a failure Qt reports without a system call is not explained by an older
        // errno.
        errno = 0;
        const qint64 n = output.write(data + done, size - done);
        // Zero counts as a failure too, or the loop would never end. A short write is no failure:
        // the next round continues after the bytes taken.
        if (n <= 0) {
            const int error = errno;
            // Qt tells a full disk as a resource error whatever errno holds by then.
            const int fault = output.error() == QFileDevice::ResourceError && fault_of(error, m_target) == LocalFault::None
                                  ? ENOSPC
                                  : error;
            note_fault(fault);
            log("[ERROR] KWDownload thread :: read stream :: cannot write " + m_partial + " :: "
                + QString::fromLocal8Bit(std::strerror(fault)));
            refuse(tr("Erreur à l'enregistrement : %1").arg(WriteFailure::reason(fault)), output.errorString());
            return;
        }
        done += n;
    }
    // Hashed after the whole block is written, so the digest covers the same bytes as the count.
    digest.add(data, size);
    // The lock is for bytes_written() on other threads. This thread reads the count without it,
    // being the one that changes it.
    QMutexLocker locker(&result_lock);
    written += size;
}

void KWDownload_thread::finish_output()
{
    const QString partial = m_partial;
    // Read once, so that a stop arriving during the steps below cannot leave them half decided.
    const bool failed_now = stop_requested.load() || in_error.load();
    if (failed_now) {
        logt(QStringLiteral("item finished :: file in error, delete it :: ") + m_target);
        output.close();
        const bool removed = !QFile::exists(partial) || QFile::remove(partial);
        logt(QStringLiteral("item finished :: file in error, delete :: ") + (removed ? "1" : "0"));
        // A bare stop has sent no message yet; a refusal or a curl error has set in_error and sent
        // its own.
        if (stop_requested.load() && !in_error.load())
            fail(QStringLiteral("Transfert interrompu"));
        return;
    }
    // Only the server's header counts here. A digest known beforehand, in m_expected, is compared
    // further down but does not make an empty reply acceptable.
    const bool announced = !file_sha.isEmpty();
    if (!output.isOpen() && announced) {
        // An empty file with a digest: the check decides whether it is right.
        open_output();
    }
    if (!output.isOpen()) {
        log("[WARN] KWDownload thread :: item finished :: output not open");
        emit show_status(tr("Erreur de téléchargement - %1").arg(QStringLiteral("Fichier non lisible")));
        emit hide_open_folder();
        fail(QStringLiteral("Fichier non lisible"));
        return;
    }
    // With an announced digest this test is skipped: the comparison below decides, and a file
    // whose first line happens to contain "Error" can be kept.
    if (!announced) {
        const QByteArray line = first_line.left(first_line.indexOf('\n'));
        if (line.isEmpty())
            log("[WARN] KWDownload thread :: item finished :: line is empty");
        if (line.contains("Error")) {
            logt(QStringLiteral("item finished :: file in error, delete it"));
            output.close();
            QFile::remove(partial);
            emit show_status(tr("Erreur de téléchargement - %1").arg(QStringLiteral("Fichier vide")));
            emit hide_open_folder();
            fail(QStringLiteral("Fichier vide"));
            return;
        }
    }
    // On disk before it takes the name: after a power cut the name holds the
    // older copy or the whole new one, never a file the journal contradicts.
    bool flushed = output.flush();
    // Must run before close(), as it needs the handle. A failure does not return here: flushed
    // keeps the rename from running and leads to the removal at the end.
    if (flushed && output.isOpen() && ::fsync(output.handle()) != 0) {
        const int error = errno;
        flushed = false;
        note_fault(error);
        log("[ERROR] KWDownload thread :: item finished :: cannot sync " + m_target + " :: "
            + QString::fromLocal8Bit(std::strerror(error)));
    }
    output.close();
    // Checked here, before the name is taken: bytes that are not what the
    // server holds never replace the copy already there. The row reports it.
    const QString hex = digest.hexResult();
    {
        // Published before the comparison, so that the digest can be asked for after a mismatch as
        // well.
        QMutexLocker locker(&result_lock);
        written_hex = hex;
    }
    // An empty digest counts as not given. When both are known, both have to agree with the bytes
    // written.
    if ((!file_sha.isEmpty() && !Digest::sameHex(file_sha, hex))
        || (!m_expected.isEmpty() && !Digest::sameHex(m_expected, hex))) {
        // in_error stays clear, so get_stream() still emits download_finished(). A listener must
        // not take that signal alone as proof that the target was replaced.
        mismatch.store(true);
        QFile::remove(partial);
        return;
    }
    // rename(2) replaces the old copy in one step: there is always one of the two.
    if (!flushed || ::rename(QFile::encodeName(partial).constData(), QFile::encodeName(m_target).constData()) != 0) {
        // errno belongs to rename() only if the flush succeeded; a failed fsync() has already
        // noted its own fault.
        if (flushed)
            note_fault(errno);
        log("[ERROR] KWDownload thread :: item finished :: cannot name the file " + m_target);
        QFile::remove(partial);
        emit show_status(tr("Erreur à l'enregistrement : %1").arg(m_target));
        fail(QStringLiteral("Fichier non enregistré"));
    }
}

void KWDownload_thread::get_stream()
{
    logt(QStringLiteral("get data with libcurl :: ") + LogRedaction::redact_url(m_url));
    header_text.clear();
    // Stopped before it began: no handle or side file exists yet, so the message is all there is
    // to do.
    if (stop_requested.load()) {
        fail(QStringLiteral("Transfert interrompu"));
        return;
    }

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) {
        log("[ERROR] KWDownload thread :: get stream :: curl init failed");
        fail(QStringLiteral("curl init failed"));
        return;
    }
    CURL *e = easy.get();
    const QByteArray url_bytes = m_url.toUtf8();
    curl_easy_setopt(e, CURLOPT_URL, url_bytes.constData());
    CurlTrust::restrict_to_web(e);
    if (m_url.contains(QLatin1String("https://")))
        CurlTrust::apply(e);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, write_callback);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, header_callback);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    // libcurl leaves the progress callback off by default, and without it a stop would not reach
    // the transfer.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, progress_callback);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, 60L);
    // No limit on the total time, as a large file may take hours. The next two options end a
    // stalled transfer instead: less than 1 byte per second during 30 seconds.
    curl_easy_setopt(e, CURLOPT_TIMEOUT, 0L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, 30L);
    // Keeps libcurl from using signals for its timeouts, which is unsuitable in a process with
    // several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // Larger blocks: fewer writes and hash calls for files of gigabytes.
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 512L * 1024L);
    const QString version = Http_singleton::instance()->get_version();
    const bool verbose = version.contains(QLatin1String(".DEV")) || version.contains(QLatin1String(".patch"));
    curl_easy_setopt(e, CURLOPT_VERBOSE, verbose ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_0));

    curl_multi_add_handle(multi.get(), e);
    logt(QStringLiteral("get stream :: get data"));
    int still_running = 1;
    while (still_running != 0) {
        CURLMcode mc = curl_multi_perform(multi.get(), &still_running);
        // Sleeps until a socket is ready or one second has passed, so the loop does not spin. It
        // is skipped when the transfer has just ended, to read its result at once.
        if (mc == CURLM_OK && still_running)
            mc = curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
        if (mc != CURLM_OK) {
            logt(QStringLiteral("get stream :: break after mc"));
            fail(QString::fromUtf8(curl_multi_strerror(mc)));
            break;
        }
        int queued = 0;
        while (CURLMsg *message = curl_multi_info_read(multi.get(), &queued)) {
            const QString text = QString::fromUtf8(curl_easy_strerror(message->data.result));
            if (message->msg != CURLMSG_DONE) {
                log("[WARN] KWDownload thread :: get stream :: transfer not completed :: " + text);
            } else if (message->data.result == CURLE_OK) {
                logt(QStringLiteral("get stream :: transfer completed :: ") + text);
            } else {
                log("[ERROR] KWDownload thread :: get stream :: transfer not completed :: " + text);
                // An abort caused by refuse() arrives here too, but its message was sent first and
                // this one is dropped.
                fail(text);
                break;
            }
        }
    }
    logt(QStringLiteral("get stream :: curl handle cleanup :: ") + QString::number(still_running));
    // The easy handle must leave the multi handle before either is freed. With both gone, no
    // callback can touch the output while finish_output() works on it.
    curl_multi_remove_handle(multi.get(), e);
    easy.reset();
    multi.reset();

    // A reply without a body never reached the content checks.
    if (!body_checked && !in_error.load() && !stop_requested.load()
        && http_status != 0 && (http_status < 200 || http_status >= 300)) {
        log(QStringLiteral("[WARN] KWDownload thread :: read stream :: http status :: %1").arg(http_status));
        refuse(tr("Erreur de téléchargement - %1").arg(QStringLiteral("HTTP %1").arg(http_status)),
               QStringLiteral("HTTP %1").arg(http_status));
    }
    // Runs after failures as well, since it is what closes and removes the side file.
    finish_output();
    {
        QMutexLocker locker(&result_lock);
        if (written_hex.isEmpty())
            written_hex = digest.hexResult();
    }
    // A run ends with download_error or download_finished, not both. file_sha is the digest the
    // server announced, empty if none, and not the computed one.
    if (!in_error.load())
        emit download_finished(file_sha);
}
