#include "downloads/KWDownload_encode_data.h"

#include <cerrno>
#include <chrono>
#include <mutex>

#include "app/Log.h"
#include "app/TimeText.h"
#include "app/ServerOrigin.h"
#include "downloads/KWDownload_log.h"
#include "downloads/SideFileMark.h"
#include "downloads/export_error.h"
#include "export/FileRate.h"
#include "export/KWStreamEncoder.h"
#include "export/KWStreamRemux.h"
#include "export/WorkingFile.h"
#include "live/Frame.h"
#include "live/FrameQueue.h"
#include "live/KWStreamParser.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QTemporaryFile>
#include <QUrl>

#include <zip.h>

#include <memory>

namespace {

constexpr const char *kPrefix = "Raw data downloader :: ";

void logd(const char *level, const QString &details)
{
    log(QStringLiteral("[%1] ").arg(QLatin1String(level)) + QLatin1String(kPrefix) + details);
}

// Times of the request are the server's texts, in UTC: read as UTC, an hour
// the local clock skips (or repeats) is an hour like any other.
QDateTime wall_time(const QString &text)
{
    return TimeText::read_utc(text, u"yyyyMMddHHmmss");
}

QString encoded(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// A file under a working name that goes with the scope, unless let go.
struct RemovedAtEnd
{
    QString path;
    RemovedAtEnd() = default;
    explicit RemovedAtEnd(QString p) : path(std::move(p)) {}
    RemovedAtEnd(const RemovedAtEnd &) = delete;
    RemovedAtEnd &operator=(const RemovedAtEnd &) = delete;
    ~RemovedAtEnd()
    {
        if (!path.isEmpty() && QFileInfo::exists(path) && !QFile::remove(path))
            log(QStringLiteral("[WARN] ") + QLatin1String(kPrefix) + QStringLiteral("could not remove ") + path);
    }
};

struct ZipDiscard
{
    void operator()(zip_t *archive) const
    {
        if (archive)
            zip_discard(archive);
    }
};

} // namespace

KWDownload_encode_data::KWDownload_encode_data() : QThread(nullptr), frame_queue(std::make_shared<FrameQueue>()) {}

KWDownload_encode_data::KWDownload_encode_data(const QString &url_scheme_, const QString &url_host_,
                                               const QString &url_port_, const QString &session_id,
                                               const QString &start_time, const QString &register_filepath_,
                                               const QString &video_format_, const QString &video_stream_id,
                                               const QString &cam_name_, int cam_id, int pre_export,
                                               int time_overlay_, int export_time_)
    : QThread(nullptr), frame_queue(std::make_shared<FrameQueue>()), m_registerFilepath(register_filepath_),
      video_format(video_format_), cam_name(cam_name_), time_overlay(time_overlay_), export_time(export_time_)
{
    logd("INFO", QStringLiteral("construct with video format ") + video_format);

    // The stream is only ever asked of the connected server, over http or
    // https, at a host that cannot smuggle a path or user part into the URL.
    const QString scheme = url_scheme_.toLower();
    const int port = url_port_.toInt();
    const ServerOrigin origin(scheme, url_host_, port > 0 ? port : -1);
    QUrl check;
    check.setScheme(scheme);
    check.setHost(url_host_, QUrl::StrictMode);
    if ((scheme == QLatin1String("http") || scheme == QLatin1String("https")) && origin.isValid()
        && check.isValid() && !check.host().isEmpty()) {
        url_scheme = origin.scheme();
        url_host = check.host(QUrl::FullyEncoded);
        url_port = QString::number(origin.port());
    } else {
        logd("ERROR", QStringLiteral("construct :: invalid server address"));
    }

    const QDateTime start = wall_time(start_time);
    if (!start.isValid()) {
        logd("ERROR", QStringLiteral("construct :: invalid start time"));
        return;
    }
    m_starttime = pre_export > 0 ? TimeText::write_utc(start.addSecs(-pre_export), u"yyyyMMddHHmmss") : start_time;
    m_endTimestamp = TimeText::write_utc(start.addSecs(export_time), u"yyyy-MM-dd HH:mm:ss.zzz");
    const QString request_end = TimeText::write_utc(start.addSecs(qint64(export_time) + 1), u"yyyyMMddHHmmss");

    if (url_host.isEmpty())
        return;
    QString query;
    if (!session_id.isEmpty())
        query += QStringLiteral("key=") + encoded(session_id);
    if (cam_id >= 0)
        query += QStringLiteral("&id=") + QString::number(cam_id);
    if (!video_stream_id.isEmpty())
        query += QStringLiteral("&resolution=") + encoded(video_stream_id);
    query += QStringLiteral("&starttime=") + m_starttime;
    query += QStringLiteral("&endtime=") + request_end;
    query += QStringLiteral("&kwmultipart=1&fps=0&nofpsctrl=1");
    m_request = QStringLiteral("/cgi-bin/playback?") + query;
}

KWDownload_encode_data::~KWDownload_encode_data()
{
    logd("INFO", QStringLiteral("destruct"));
    const bool was_running = isRunning();
    if (was_running) {
        set_stop();
        wait();
    }
    stop_parser();
    clear_queue();
    logd("INFO", QStringLiteral("destruct :: ") + QString::number(was_running ? 1 : 0));
}

void KWDownload_encode_data::set_archive_file_name(const QString &name)
{
    archive_file_name = name;
}

void KWDownload_encode_data::set_descriptor(const QString &content64, const QString &file_name)
{
    descriptor_file_content64 = content64;
    descriptor_file_name = file_name;
}

bool KWDownload_encode_data::is_remux() const
{
    return video_format.toLower().contains(QLatin1String("raw"));
}

void KWDownload_encode_data::set_stop()
{
    logd("INFO", QStringLiteral("set stop"));
    stop_asked = true;
    stop = true;
    frame_queue->wake_all();
    // The parser is created and deleted by run(); its stop is run()'s job
    // once it sees the flag, so nothing here touches a parser being deleted.
}

void KWDownload_encode_data::set_stop_from_user()
{
    logd("INFO", QStringLiteral("set stop from user"));
    stop_from_user = true;
    set_stop();
}

void KWDownload_encode_data::rearm()
{
    stop = false;
    stop_asked = false;
    stop_from_user = false;
    error_reported = false;
}

void KWDownload_encode_data::get_error()
{
    logd("INFO", QStringLiteral("get error"));
    if (!error_reported.exchange(true))
        emit error(-11);
}

// ---- stream ---------------------------------------------------------------------

void KWDownload_encode_data::start_parser(bool remux)
{
    stream_parser = new KWStreamParser(url_scheme, url_host, url_port, QStringLiteral("-1"), m_request, false,
                                       QString(), false, nullptr);
    stream_parser->set_id(QStringLiteral("RAW DATA"));
    stream_parser->set_queue_output(true);
    if (remux)
        stream_parser->set_raw_frames(true);
    stream_parser->set_frame_queue(frame_queue);
    stream_parser->set_max_list_size(remux ? 60 : 30);
    connect(stream_parser, qOverload<>(&KWStreamParser::error), this, &KWDownload_encode_data::get_error,
            Qt::DirectConnection);
    stream_parser->start();
}

void KWDownload_encode_data::stop_parser()
{
    if (!stream_parser)
        return;
    if (stream_parser->isRunning()) {
        stream_parser->threadStop(false);
        stream_parser->wake();
        frame_queue->wake_all();
        stream_parser->wait();
    }
    delete stream_parser;
    stream_parser = nullptr;
}

int KWDownload_encode_data::refused_code() const
{
    if (!stream_parser)
        return 0;
    const int status = stream_parser->http_status();
    if (status == 0 && stream_parser->isFinished()) {
        logd("ERROR", QStringLiteral("no reply from the server to the playback request"));
        return -12;
    }
    if (status >= 400 || stream_parser->is_error_reply()) {
        logd("ERROR", QStringLiteral("server refused the playback request :: status %1").arg(status));
        return -12;
    }
    return 0;
}

KWDownload_encode_data::Wait KWDownload_encode_data::wait_for_frame(int ms, int *empty_waits)
{
    FrameQueue &q = *frame_queue;
    QDeadlineTimer deadline(ms);
    std::unique_lock<QMutex> locker(q.mutex);
    while (q.frames.empty()) {
        if (stop)
            return Wait::Stopped;
        // A stream that has ended sends nothing more: no point waiting out the silence.
        if (stream_parser && stream_parser->isFinished())
            return Wait::StreamEnded;
        if (deadline.hasExpired()) {
            ++*empty_waits;
            return *empty_waits >= kMaxEmptyWaits ? Wait::Silent : Wait::Empty;
        }
        q.arrived.wait_for(locker, std::chrono::milliseconds(qMin<qint64>(deadline.remainingTime(), 100)));
    }
    return Wait::Frame;
}

Frame *KWDownload_encode_data::head()
{
    QMutexLocker locker(&frame_queue->mutex);
    return frame_queue->frames.empty() ? nullptr : frame_queue->frames.front();
}

void KWDownload_encode_data::drop_head()
{
    Frame *frame = nullptr;
    {
        QMutexLocker locker(&frame_queue->mutex);
        if (frame_queue->frames.empty())
            return;
        frame = frame_queue->frames.front();
        frame_queue->frames.pop_front();
        frame_queue->taken.notify_all();
    }
    delete frame;
}

void KWDownload_encode_data::clear_queue()
{
    QMutexLocker locker(&frame_queue->mutex);
    for (Frame *frame : frame_queue->frames)
        delete frame;
    frame_queue->frames.clear();
    frame_queue->taken.notify_all();
}

void KWDownload_encode_data::remove_file(const QString &path)
{
    if (QFile::exists(path) && !QFile::remove(path))
        logd("WARN", QStringLiteral("raw kwstream :: archive :: Failed to remove file ") + path);
}

// ---- run ------------------------------------------------------------------------

void KWDownload_encode_data::run()
{
    logd("INFO", QStringLiteral("start stream parser :: video format ") + video_format);
    if (!archive_file_name.isEmpty() && QFileInfo::exists(archive_file_name)) {
        logd("ERROR", QStringLiteral("archive file already exist"));
        emit error(-29);
        return;
    }
    if (m_request.isEmpty()) {
        logd("ERROR", QStringLiteral("no playback request :: invalid server address or start time"));
        emit error(m_starttime.isEmpty() ? -1 : -12);
        return;
    }
    if (const int taken = settle_name()) {
        emit error(taken);
        return;
    }
    journal_job();
    if (is_remux())
        run_remux();
    else
        run_encode();
}

int KWDownload_encode_data::settle_name()
{
    // Packed into an archive, the video never stands under its name.
    if (!archive_file_name.isEmpty() || replace_existing)
        return 0;
    // The remux road writes blanks as "_" (as it always has): its names are
    // looked at in that form.
    const bool remux = is_remux();
    const auto form = [remux](const QString &path) { return remux ? KWStreamRemux::road_name(path) : path; };
    const QString chosen = form(m_registerFilepath);
    const QString free = WorkingFile::free_name(chosen, form);
    if (free.isEmpty()) {
        logd("ERROR", QStringLiteral("name already taken, no free name beside it :: ") + chosen);
        return KWStreamRemux::kNameTaken;
    }
    if (free != chosen)
        logd("INFO", QStringLiteral("name already taken, export named ") + free);
    m_registerFilepath = free;
    return 0;
}

void KWDownload_encode_data::journal_job()
{
    journal_key = KWDownload_log::new_work_key(m_registerFilepath);
    // What tells the user which export to ask again; never the session.
    QJsonObject job;
    job.insert(QStringLiteral("is_downloading"), true);
    job.insert(QStringLiteral("path"), m_registerFilepath);
    job.insert(QStringLiteral("file_name"), QFileInfo(m_registerFilepath).fileName());
    job.insert(QStringLiteral("camera"), cam_name);
    job.insert(QStringLiteral("start"), m_starttime);
    job.insert(QStringLiteral("end"), m_endTimestamp);
    job.insert(QStringLiteral("seconds"), export_time);
    job.insert(QStringLiteral("format"), video_format);
    if (!archive_file_name.isEmpty())
        job.insert(QStringLiteral("archive"), archive_file_name);
    if (!descriptor_file_name.isEmpty())
        job.insert(QStringLiteral("descriptor"), descriptor_file_name);
    KWDownload_log::register_work(journal_key, kJournalKind, job);
}

void KWDownload_encode_data::end_job(int outcome)
{
    if (outcome == kInterrupted) {
        logd("WARN", QStringLiteral("export cut short before its end :: nothing kept under its name, not archived, "
                                    "kept in the download journal for the next start :: ")
                         + journal_key);
        return;
    }
    KWDownload_log::remove_work(journal_key);
}

void KWDownload_encode_data::run_encode()
{
    start_parser(false);
    std::unique_ptr<KWStreamEncoder> encoder;
    int empty_waits = 0;
    int encoded_frames = 0;
    int failed_attempts = 0;
    int last_pts = -1;
    int result = 0;
    bool init_failed = false;
    QString codec = video_format.toLower();
    if (codec == QLatin1String("h264"))
        codec = QStringLiteral("libx264");
    else if (codec == QLatin1String("h265"))
        codec = QStringLiteral("hevc");

    while (!stop) {
        const Wait got = wait_for_frame(kEncodeWaitMs, &empty_waits);
        if (got == Wait::Empty || got == Wait::Stopped)
            continue;
        if (got == Wait::Silent || got == Wait::StreamEnded) {
            if (const int refused = refused_code()) {
                result = refused;
            } else {
                logd("ERROR", QStringLiteral("raw kwstream :: frame waited %1 stop encoding.").arg(empty_waits));
                result = -10;
            }
            stop = true;
            break;
        }
        Frame *frame = head();
        if (!encoder) {
            if (frame->width() == -1 || frame->height() == -1 || !frame->avframe()) {
                logd("WARN", QStringLiteral("raw kwstream :: remove frame %1 / invalid size").arg(frame->frame_id()));
                drop_head();
                empty_waits = 0;
                continue;
            }
            encoder = std::make_unique<KWStreamEncoder>();
            encoder->set_existing(replace_existing ? WorkingFile::Existing::Replace : WorkingFile::Existing::Renumber);
            // The stream's own rate, never cut to a whole number: 12.5 a
            // second written as 12 plays the file slow and long.
            const AVRational rate = file_rate(frame->fps());
            encoder->set_frame_rate(rate);
            const int fps = qMax(1, qRound(av_q2d(rate)));
            if (!encoder->init_encoder(m_registerFilepath, codec, 2048, fps, frame->width(), frame->height(),
                                       time_overlay != 0, QStringLiteral("large"), frame->pix_fmt())) {
                logd("ERROR", QStringLiteral("raw kwstream :: failed to init encoder"));
                emit error(-5);
                error_reported = true;
                encoder.reset();
                init_failed = true;
                stop = true;
                break;
            }
        }
        const QString time_text = QString::fromUtf8(frame->timestamp());
        if (time_text > m_endTimestamp) {
            stop = true;
            empty_waits = 0;
            result = 1; // the whole stretch came
            break;
        }
        empty_waits = 0;
        // Frames count up strictly, whatever the stream numbered them.
        const int pts = qMax(frame->frame_id(), last_pts + 1);
        const AVFrame *picture = frame->avframe();
        if (picture
            && encoder->encode_frame(picture, frame->width(), frame->height(), time_text, cam_name, pts, nullptr,
                                     nullptr, nullptr)) {
            last_pts = pts;
            failed_attempts = 0;
            emit frame_downloaded_encoded(time_text, m_endTimestamp);
            drop_head();
            ++encoded_frames;
            continue;
        }
        if (encoder->write_failed()) {
            result = -9;
            stop = true;
            break;
        }
        // A picture the codec refuses is retried a few times, then given up:
        // one bad picture must not hold the whole export.
        if (++failed_attempts >= 5) {
            logd("WARN", QStringLiteral("raw kwstream :: remove frame %1 / not encoded").arg(frame->frame_id()));
            drop_head();
            failed_attempts = 0;
        } else {
            msleep(20);
        }
    }

    // Left by a stop with no end reached (result 0): the user's, or one
    // that is not the end of the work (the row going, a quit).
    const bool cut = result == 0 && !init_failed;
    int outcome = 0; // 0: finished
    if (cut && !stop_from_user) {
        outcome = kInterrupted;
        if (encoder)
            encoder->discard();
    } else if (!encoder) {
        if (init_failed)
            outcome = 1; // already reported
        else if (result < 0)
            outcome = result;
        else if (stop_from_user)
            outcome = -34;
        else
            outcome = -14; // the stretch ended before any picture
    } else {
        const bool ended = encoder->end_encoding();
        if (result == -9 || (!ended && encoder->write_failed())) {
            outcome = encoder->out_of_space() ? export_error::kDiskFull : -9;
        } else if (encoded_frames < kMinEncodedFrames) {
            outcome = stop_from_user ? -34 : (result < 0 && result != -10 ? result : -14);
        } else if (stop_from_user) {
            outcome = -34;
        } else if (result < 0) {
            // Fell silent (or was refused) before the end: what came is kept
            // as evidence, under a name that says it is not the export.
            outcome = result;
            const QString kept = WorkingFile::cut_name(m_registerFilepath);
            if (encoder->commit_as(kept))
                logd("WARN", QStringLiteral("raw kwstream :: export ended before its end, kept as ")
                                 + encoder->committed_name());
        } else if (!ended) {
            outcome = -9;
        } else if (!archive_file_name.isEmpty()) {
            // Never under its own name: packed from its working name.
            outcome = qMin(0, pack(encoder->keep_unnamed()));
        } else if (!encoder->commit()) {
            outcome = encoder->out_of_space() ? export_error::kDiskFull : -9;
        } else {
            m_registerFilepath = encoder->committed_name();
            outcome = qMin(0, name_descriptor());
        }
    }
    // An output not named above goes with its encoder.
    encoder.reset();
    stop = true;
    stop_parser();
    clear_queue();
    end_job(outcome);
    if (outcome == 0) {
        if (!error_reported)
            emit export_finished();
    } else if (outcome < 0 && !error_reported.exchange(true)) {
        emit error(outcome);
    }
}

void KWDownload_encode_data::run_remux()
{
    const QString folder = KWDownload_log::folder_path();
    logd("INFO", QStringLiteral("start kwstream remuxer :: register filepath :: absolute path ")
                     + QFileInfo(m_registerFilepath).absolutePath());
    QDir().mkpath(folder);
    // One work file per export, so two exports never share their bytes;
    // marked with this process, so that one a kill leaves is removed at a
    // later start (sweep_work_files).
    QTemporaryFile raw(folder + QStringLiteral("/") + kWorkPrefix + SideFileMark::own() + QStringLiteral("XXXXXX.raw"));
    raw.setAutoRemove(false);
    if (!raw.open()) {
        logd("ERROR", QStringLiteral("kwstream remuxer :: failed to open temporary file"));
        end_job(-20);
        emit error(-20);
        return;
    }
    QString raw_path = QFileInfo(raw.fileName()).absoluteFilePath();

    logd("INFO", QStringLiteral("start kwstream remuxer"));
    start_parser(true);
    int empty_waits = 0;
    int written = 0;
    double stream_fps = 0;
    int outcome = 0;
    bool reached_end = false;
    while (!stop) {
        const Wait got = wait_for_frame(kRemuxWaitMs, &empty_waits);
        if (got == Wait::Empty || got == Wait::Stopped)
            continue;
        if (got == Wait::Silent || got == Wait::StreamEnded) {
            if (const int refused = refused_code()) {
                outcome = refused;
            } else {
                logd("ERROR", QStringLiteral("kwstream remuxer :: frame waited %1 stop encoding.").arg(empty_waits));
                outcome = -1;
            }
            stop = true;
            break;
        }
        Frame *frame = head();
        const QString time_text = QString::fromUtf8(frame->timestamp());
        if (time_text > m_endTimestamp) {
            stop = true;
            reached_end = true;
            empty_waits = 0;
            break;
        }
        empty_waits = 0;
        if (frame->raw_size() <= 0 || !frame->raw_data()) {
            drop_head();
            continue;
        }
        const qint64 n = raw.write(reinterpret_cast<const char *>(frame->raw_data()), frame->raw_size());
        if (n > 0) {
            ++written;
            if (frame->fps() > 0)
                stream_fps = frame->fps();
            emit frame_downloaded_encoded(time_text, m_endTimestamp);
            drop_head();
        } else {
            const int why = errno;
            logd("ERROR", QStringLiteral("kwstream remuxer :: failed to write temporary file"));
            outcome = WorkingFile::is_out_of_space(why) ? export_error::kDiskFull : -20;
            stop = true;
            break;
        }
    }
    logd("INFO", QStringLiteral("kwstream remuxer :: outfile close"));
    // What the buffer still holds is a write too: a full disk may show here.
    if (!raw.flush() && outcome == 0) {
        const int why = errno;
        logd("ERROR", QStringLiteral("kwstream remuxer :: failed to write temporary file"));
        outcome = WorkingFile::is_out_of_space(why) ? export_error::kDiskFull : -20;
    }
    raw.close();
    stop_parser();
    clear_queue();

    // Stopped before the end: by the user, or by a stop that is not the
    // end of the work (the row going, a quit). Nothing is remuxed, named,
    // described or packed.
    if (outcome == 0 && !reached_end)
        outcome = stop_from_user ? -34 : kInterrupted;
    if (outcome == 0 && written == 0) {
        logd("ERROR", QStringLiteral("kwstream remuxer :: no frame received"));
        outcome = -10;
    }
    if (outcome == 0) {
        // Frames per second over the exported stretch, as a real number; the
        // stream's own rate when the length gives none.
        double fps = export_time > 0 ? double(written) / double(export_time) : 0.0;
        if (!(fps > 0))
            fps = stream_fps > 0 ? stream_fps : 25.0;
        KWStreamRemux remuxer;
        remuxer.set_existing(replace_existing ? WorkingFile::Existing::Replace : WorkingFile::Existing::Renumber);
        const bool packed = !archive_file_name.isEmpty();
        remuxer.set_keep_unnamed(packed);
        QDir().mkpath(QFileInfo(m_registerFilepath).absolutePath());
        int remux_result = 1;
        QString video_working;
        for (int attempt = 0; attempt < kRemuxAttempts && !stop_asked; ++attempt) {
            if (attempt > 0) {
                logd("WARN", QStringLiteral("kwstream remuxer :: retry to remux file"));
                msleep(kRemuxRetryDelayMs);
            }
            QString destination = m_registerFilepath;
            // Written straight into the destination's folder under a working
            // name, whatever file system it is on (a USB stick, a share): a
            // stop (a quit) ends it there, and nothing stands under the name.
            QString working;
            remux_result = remuxer.remux(raw_path, working, destination, fps,
                                         KWStreamRemux::demuxer_for(video_format), &stop_asked);
            if (remux_result == 0) {
                // The name it took, or the one it is packed under (blanks
                // as "_"); packed from its working name, never named.
                m_registerFilepath = destination;
                if (packed)
                    video_working = working;
                break;
            }
            // A name taken, a full disk: asking again changes nothing.
            if (remux_result == KWStreamRemux::kNameTaken || remux_result == KWStreamRemux::kDiskFull)
                break;
        }

        int described = 0;
        // A video that is not there is neither described nor packed.
        if (remux_result == 0)
            described = packed ? pack(video_working) : name_descriptor();
        if (remux_result != 0 && stop_asked)
            outcome = stop_from_user ? -34 : kInterrupted; // stopped while written: nothing named
        else if (described < 0)
            outcome = described;
        else if (remux_result != 0)
            outcome = remux_result > 0 ? -15 : remux_result;
    }
    end_job(outcome);
    if (outcome < 0) {
        remove_file(raw_path);
        if (!error_reported.exchange(true))
            emit error(outcome);
        return;
    }
    if (!error_reported)
        emit export_finished();
}

int KWDownload_encode_data::sweep_work_files()
{
    const QDir folder(KWDownload_log::folder_path());
    int removed = 0;
    const QStringList names = folder.entryList({kWorkPrefix + QStringLiteral("*.raw")}, QDir::Files | QDir::System);
    for (const QString &name : names) {
        // "export-<host>-<pid>-XXXXXX.raw": a live export's, or another
        // machine's sharing this home, stays.
        const auto rest = [](QStringView tail) {
            if (!tail.endsWith(QLatin1String(".raw")) || tail.size() != 6 + 4)
                return false;
            for (const QChar c : tail.chopped(4))
                if (!c.isLetterOrNumber() || c.unicode() > 127)
                    return false;
            return true;
        };
        if (!SideFileMark::of_dead_process(name.mid(kWorkPrefix.size()), rest))
            continue;
        if (QFile::remove(folder.filePath(name))) {
            ++removed;
            logd("INFO", QStringLiteral("work file of an export cut by its process's end removed :: ") + name);
        }
    }
    return removed;
}

// ---- descriptor and archive -------------------------------------------------------

int KWDownload_encode_data::write_descriptor(QString *working)
{
    logd("INFO", QStringLiteral("descriptor"));
    emit generic_message(QStringLiteral("Création du descripteur [") + descriptor_file_name + QStringLiteral("]"));
    const QString text = QString::fromUtf8(QByteArray::fromBase64(descriptor_file_content64.toUtf8()));
    if (text.isEmpty()) {
        logd("ERROR", QStringLiteral("descriptor :: failed to decode data"));
        return -30;
    }
    // Written whole under a name of its own: never appended to an earlier
    // export's descriptor, never cut under its name.
    RemovedAtEnd made(WorkingFile::create_beside(descriptor_file_name));
    if (made.path.isEmpty()) {
        logd("ERROR", QStringLiteral("descriptor :: failed to open file"));
        return -31;
    }
    QFile file(made.path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        logd("ERROR", QStringLiteral("descriptor :: failed to open file"));
        return -31;
    }
    const QByteArray bytes = text.toUtf8() + '\n';
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        logd("ERROR", QStringLiteral("descriptor :: failed to write file"));
        return -31;
    }
    file.close();
    *working = made.path;
    made.path.clear();
    return 1;
}

int KWDownload_encode_data::name_descriptor()
{
    if (descriptor_file_name.isEmpty() || descriptor_file_content64.isEmpty())
        return 1;
    QString working;
    const int written = write_descriptor(&working);
    if (written < 0)
        return written;
    RemovedAtEnd unnamed(working);
    QString named;
    if (!WorkingFile::publish(working, descriptor_file_name, WorkingFile::Existing::Renumber, &named)) {
        logd("ERROR", QStringLiteral("descriptor :: failed to write file"));
        return -31;
    }
    unnamed.path.clear();
    descriptor_file_name = named;
    return 1;
}

int KWDownload_encode_data::pack(const QString &video_working)
{
    RemovedAtEnd video(video_working);
    if (video_working.isEmpty()) {
        logd("ERROR", QStringLiteral("archive :: video file missing"));
        return -27;
    }
    if (descriptor_file_name.isEmpty() || descriptor_file_content64.isEmpty()) {
        logd("ERROR", QStringLiteral("archive :: descriptor file missing"));
        return -26;
    }
    QString working;
    const int written = write_descriptor(&working);
    if (written < 0)
        return written;
    RemovedAtEnd descriptor(working);
    return write_archive(video_working, working);
}

int KWDownload_encode_data::write_archive(const QString &video, const QString &descriptor)
{
    logd("INFO", QStringLiteral("archive data :: ") + archive_file_name);
    logd("INFO", QStringLiteral("archive data :: descriptor :: ") + descriptor_file_name);
    logd("INFO", QStringLiteral("archive data :: video      :: ") + m_registerFilepath);
    emit generic_message(QStringLiteral("Archivage des fichiers en cours ... [") + archive_file_name
                         + QStringLiteral("]"));
    if (!QFileInfo::exists(descriptor)) {
        logd("ERROR", QStringLiteral("archive :: descriptor file missing"));
        return -26;
    }
    if (!QFileInfo::exists(video)) {
        logd("ERROR", QStringLiteral("archive :: video file missing"));
        return -27;
    }
    // Never replaces what stands under the name.
    const QFileInfo target(archive_file_name);
    if (target.exists() || target.isSymLink()) {
        logd("ERROR", QStringLiteral("archive :: Failed to create archive :: already there"));
        return -29;
    }
    // Packed under a working name beside it, then synced and named: a quit,
    // a crash or a power cut never leaves a cut archive under the name.
    // libzip writes its own temporary file beside the working one, which a
    // later start sweeps with it.
    const QString working = WorkingFile::create_beside(archive_file_name);
    if (working.isEmpty())
        return -28;
    RemovedAtEnd unpublished(working);
    const QByteArray archive_path = QFile::encodeName(working);
    int zip_error = 0;
    std::unique_ptr<zip_t, ZipDiscard> archive(zip_open(archive_path.constData(), ZIP_CREATE | ZIP_TRUNCATE, &zip_error));
    if (!archive) {
        logd("ERROR", QStringLiteral("archive :: Failed to create archive"));
        return -28;
    }
    // A stop (the user, a quit) ends the packing of an hour of video too.
    zip_register_cancel_callback_with_state(
        archive.get(), [](zip_t *, void *asked) { return static_cast<std::atomic<bool> *>(asked)->load() ? 1 : 0; },
        nullptr, &stop_asked);
    // Entries under the names chosen for them, read from where they were
    // written.
    const struct
    {
        QString path;
        QString name;
        int code;
    } entries[] = {{descriptor, QFileInfo(descriptor_file_name).fileName(), -22},
                   {video, QFileInfo(m_registerFilepath).fileName(), -23}};
    for (const auto &entry : entries) {
        const QByteArray path = QFile::encodeName(entry.path);
        const QByteArray name = entry.name.toUtf8();
        zip_source_t *source = zip_source_file(archive.get(), path.constData(), 0, -1);
        if (!source) {
            logd("ERROR", QStringLiteral("archive :: Failed to add file to zip : ") + entry.path);
            return entry.code;
        }
        if (zip_file_add(archive.get(), name.constData(), source, ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(source);
            logd("ERROR", QStringLiteral("archive :: Failed to add file to zip : ") + QString::fromUtf8(name));
            return entry.code;
        }
    }
    if (zip_close(archive.get()) != 0) {
        if (stop_asked) {
            logd("INFO", QStringLiteral("archive :: stopped, nothing packed"));
            return stop_from_user ? -34 : kInterrupted;
        }
        // A stick with room for the video but not for its archive beside
        // it: told as a full disk, which asking again does not mend.
        zip_error_t *why = zip_get_error(archive.get());
        const bool full =
            zip_error_system_type(why) == ZIP_ET_SYS && WorkingFile::is_out_of_space(zip_error_code_system(why));
        logd("ERROR", QStringLiteral("archive :: Failed to create archive :: ")
                          + QString::fromUtf8(zip_error_strerror(why)));
        // The discard of the unique_ptr removes libzip's own temporary file.
        return full ? export_error::kDiskFull : -28;
    }
    archive.release();

    zip_t *check = zip_open(archive_path.constData(), ZIP_RDONLY, &zip_error);
    if (!check) {
        logd("ERROR", QStringLiteral("archive :: Failed to open archive : ") + archive_file_name);
        return -33;
    }
    const QByteArray video_name = QFileInfo(m_registerFilepath).fileName().toUtf8();
    const bool found = zip_name_locate(check, video_name.constData(), ZIP_FL_ENC_UTF_8) >= 0;
    zip_discard(check);
    if (!found) {
        logd("ERROR", QStringLiteral("archive :: Failed to read archive : ") + archive_file_name);
        return -32;
    }
    if (!WorkingFile::publish(working, archive_file_name, WorkingFile::Existing::Keep)) {
        // Another export of the same name, run meanwhile, took it first: it
        // stays, and is told as the name taken that it is.
        const int why = errno;
        logd("ERROR", QStringLiteral("archive :: Failed to create archive : ") + archive_file_name);
        return why == EEXIST ? -29 : WorkingFile::is_out_of_space(why) ? export_error::kDiskFull : -28;
    }
    unpublished.path.clear();
    return 1;
}
