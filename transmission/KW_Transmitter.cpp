#include "transmission/KW_Transmitter.h"

#include "app/Http_singleton.h"
#include "app/Log.h"
#include "app/LogRedaction.h"
#include "settings/NetworkRavevuManager.h"
#include "transmission/KW_RecordImport.h"
#include "transmission/KW_Transcode_log.h"
#include "transmission/KW_Transcode_test_connection.h"
#include "transmission/LocalMinute.h"
#include "transmission/MinuteDigest.h"
#include "transmission/RecordImportBody.h"
#include "transmission/SourceNames.h"
#include "recordings/RecordingName.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProgressBar>
#include <QSslConfiguration>
#include <QTime>
#include <QTimer>
#include <QMutexLocker>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <memory>
#include <mutex>

#include <malloc.h>

namespace {

constexpr int kMappedBlockBytes = 1024 * 1024;

const char kTimeFormat[] = "yyyyMMddHHmmsszzz";

QString file_name_of(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString general_error()
{
    return QString::fromLatin1(KW_Transcode_test_connection::general_error());
}

// A minute's body is tens of megabytes, built in a pool thread and freed in
// another. The C library would raise its threshold for mapping large blocks
// after the first one is freed, and keep the next ones in the building
// thread's arena: a session would hold a hundred megabytes it no longer
// uses. Large blocks are mapped for themselves instead, so a freed body goes
// back to the system. Set once, when the transmission engine first starts.
void map_large_blocks()
{
    static std::once_flag once;
    std::call_once(once, [] { mallopt(M_MMAP_THRESHOLD, kMappedBlockBytes); });
}

} // namespace

KW_Transmitter::KW_Transmitter()
    : QThread(nullptr)
{
    map_large_blocks();
}

KW_Transmitter::~KW_Transmitter()
{
    log("[INFO] KW_Transmitter :: destroy");
    forget_prebuilt();
    // The owner normally waits for the thread; never leave it running on a
    // destroyed object.
    if (isRunning()) {
        stop_requested.store(true);
        exit(0);
        wait();
    }
    close_media();
}

void KW_Transmitter::set_destination(const QString &server_, const QString &port_, const QString &key)
{
    server = server_;
    port = port_;
    transmission_key = key;
}

void KW_Transmitter::set_files(const QString &video, const QString &seek, const QString &picture)
{
    video_path = video;
    seek_path = seek;
    picture_path = picture;
}

void KW_Transmitter::set_progress_widgets(QProgressBar *bar, QWidget *row)
{
    row_progress_bar = bar;
    row_widget = row;
}

void KW_Transmitter::set_watchdog(int interval_ms, int reposts_allowed, int answer_ms)
{
    watchdog_ms = interval_ms;
    max_reposts = reposts_allowed;
    answer_wait_ms = answer_ms > 0 ? answer_ms : interval_ms * kAnswerWaitFactor;
}

QProgressBar *KW_Transmitter::progress_bar() const
{
    return row_progress_bar.data();
}

// ---- texts ----

QString KW_Transmitter::speed_text(bool bits, double value)
{
    if (bits)
        value *= 8;
    const char *unit;
    if (value < 1024) {
        unit = bits ? "bits" : "octets";
    } else if (value < 1048576) {
        value /= 1024;
        unit = bits ? "Kbits" : "Ko";
    } else {
        value /= 1048576;
        unit = bits ? "Mbits" : "Mo";
    }
    return QStringLiteral("%1 %2").arg(QString::number(value, 'f', 2), tr(unit));
}

QString KW_Transmitter::duration_text(qint64 ms)
{
    return QTime(0, 0).addMSecs(ms).toString(QStringLiteral("hh:mm:ss"));
}

QString KW_Transmitter::remaining_text(qint64 sent, qint64 total, qint64 elapsed_ms)
{
    // Nothing sent yet, or no time measured: no speed, so no estimate.
    if (sent <= 0 || elapsed_ms <= 0)
        return QString();
    const double speed = double(sent) * 1000.0 / double(elapsed_ms);
    double left = double(total - sent) / speed;
    QString unit = tr("secondes");
    if (left > 60) {
        left /= 60;
        unit = tr("minutes");
    }
    qint64 shown = qint64(std::floor(left));
    if (shown <= 0)
        shown = 1;
    return tr(" - %2 %3 restant").arg(QString::number(shown), unit);
}

QString KW_Transmitter::progress_text(int percent, const QString &file_name, qint64 sent, qint64 total,
                                      qint64 elapsed_ms)
{
    const double speed = elapsed_ms > 0 ? double(sent) * 1000.0 / double(elapsed_ms) : 0;
    return QString::number(percent) + QStringLiteral(" % effectué - ") + file_name
        + remaining_text(sent, total, elapsed_ms) + tr(" - %1/s ").arg(speed_text(false, speed))
        + tr(" - %1/s ").arg(speed_text(true, speed));
}

QString KW_Transmitter::shown_name() const
{
    return file_name_of(video_path.isEmpty() ? picture_path : video_path);
}

void KW_Transmitter::show_text(const QString &text, bool error_style)
{
    // Widgets belong to the GUI thread: from the worker the change is queued.
    auto apply = [this, text, error_style]() {
        if (!row_progress_bar)
            return;
        row_progress_bar->setFormat(text);
        if (error_style)
            row_progress_bar->setStyleSheet(QStringLiteral("QProgressBar { background-color: red; }"));
    };
    if (QThread::currentThread() == thread())
        apply();
    else
        QMetaObject::invokeMethod(this, apply, Qt::QueuedConnection);
}

QString KW_Transmitter::resolve_work_folder() const
{
    // The folder of the work file itself when it lies in the transmission
    // folder (its text log sits beside it), else the source's folder there.
    const QString root = KW_Transcode_log::transmission_folder();
    const QString file = video_path.isEmpty() ? picture_path : video_path;
    const QFileInfo info(file);
    if (!file.isEmpty() && QDir(info.absolutePath() + QStringLiteral("/..")).canonicalPath() == QDir(root).canonicalPath())
        return info.absolutePath() + QLatin1Char('/');
    return root + KW_Transcode_log::work_folder_name(server, port, transmission_key, log_key) + QLatin1Char('/');
}

// ---- thread ----

void KW_Transmitter::run()
{
    running.store(true);
    pause_requested.store(false);
    ended_unreachable.store(false);
    post_timer.start();
    run_timer.start();
    // The check goes to the destination on record when the page named none
    // (a resumed file): never to an empty server.
    complete_destination();
    work_folder = resolve_work_folder();
    // The upload's own connection is opened now, its handshake made while
    // the index is read and the check runs. Not the check's: a bulk post on
    // a connection that has just carried small questions and answers went
    // out slower than on a fresh one.
    if (!video_path.isEmpty() || !picture_path.isEmpty())
        QMetaObject::invokeMethod(this, [this] { open_connection(); }, Qt::QueuedConnection);
    std::unique_ptr<KW_Transcode_test_connection> check;
    auto make_check = [&] {
        check = std::make_unique<KW_Transcode_test_connection>(server, port, transmission_key);
        // Read in the check's thread before its failure is handled in ours.
        KW_Transcode_test_connection *asked = check.get();
        connect(asked, &KW_Transcode_test_connection::test_error, asked,
                [this, asked] { ended_unreachable.store(asked->server_unreachable()); });
        connect(check.get(), &KW_Transcode_test_connection::test_ok, this, &KW_Transmitter::transmit_data);
        connect(check.get(), &KW_Transcode_test_connection::test_error, this, &KW_Transmitter::display_error_message);
    };

    if (!video_path.isEmpty() && !seek_path.isEmpty()) {
        log(QStringLiteral("[INFO] KW_Transmitter :: Start transmitter kwvideo file : ") + video_path);
        if (!read_seek(seek_path, QStringLiteral("-1")))
            return;
        // The text's own minute: a time the clock skips still names one.
        const QString first_minute = frames.first().timestamp().left(12);
        make_check();
        check->test_connection_at(first_minute + QStringLiteral("00"), seek_path);
        // The first minute's body is built while the check's two round trips
        // are under way: its answers wait in this thread's queue meanwhile.
        prebuild_first_minute();
    } else if (!picture_path.isEmpty()) {
        log(QStringLiteral("[INFO] KW_Transmitter :: Start transmitter image file : ") + picture_path);
        // Decoded, turned and encoded here, never in the GUI thread (a
        // 200 MP photo takes seconds); one that cannot be is told on its
        // row, why in French, before anything is asked of the server.
        QString failure;
        picture_body = KW_RecordImport::picture_jpeg(picture_path, &failure);
        if (picture_body.isEmpty()) {
            log(QStringLiteral("[ERROR] KW_Transmitter :: picture cannot be decoded :: ") + picture_path
                + QStringLiteral(" :: ") + failure);
            show_text(QStringLiteral("[") + shown_name() + QStringLiteral("] - Image non transmise : ") + failure);
            running.store(false);
            emit error(log_key, picture_path, row_widget);
            return;
        }
        check_picture_datetime();
        // Its body and digest are made here too: a 30 MB photo's took the
        // GUI thread 73 ms.
        picture_import = std::make_shared<KW_RecordImport>(QString::fromLatin1(KW_RecordImport::kPictureFileName));
        picture_import->append_picture(picture_body, picture_datetime);
        picture_body = QByteArray(); // the body holds it now
        picture_import->finish(transmission_key, picture_datetime, QStringLiteral("JPEG"));
        const QDateTime precise = QDateTime::fromString(picture_datetime, QLatin1String(kTimeFormat));
        const QString start = precise.isValid() ? precise.toString(QStringLiteral("yyyyMMddHHmmss")) : picture_datetime;
        make_check();
        check->test_connection_at(start, picture_path);
    } else {
        log("[ERROR] KW_Transmitter :: nothing to transmit");
        running.store(false);
        emit error(log_key, QString(), row_widget);
        return;
    }
    if (stop_requested.load()) {
        forget_prebuilt();
        return;
    }
    exec();
}

namespace {

// "yyyyMMddHHmmsszzz" naming a day of the calendar and a time of day (a
// local time the clock skips still names one).
bool is_time_text(const QString &text)
{
    if (text.size() != 17)
        return false;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return QDate::fromString(text.left(8), QStringLiteral("yyyyMMdd")).isValid()
        && QTime::fromString(text.mid(8), QStringLiteral("HHmmsszzz")).isValid();
}

enum class SeekLine { Frame, Skipped, Damaged };

SeekLine read_seek_line(const QByteArray &line, KWFrame &frame)
{
    const QStringList parts = QString::fromUtf8(line).trimmed().split(QLatin1Char(':'));
    if (parts.size() < 5)
        return SeekLine::Skipped;
    // A size that is no number counts 0; a missing one makes no frame.
    qint32 size = -1;
    if (parts.size() >= 6 && !parts.at(5).isEmpty()) {
        bool fits = false;
        size = parts.at(5).toInt(&fits);
        if (!fits)
            size = 0;
    }
    bool complete = size != -1;
    for (int i = 0; i < 5; ++i)
        complete = complete && !parts.at(i).isEmpty();
    if (!complete)
        return SeekLine::Skipped;
    // A whole line whose time is no time: the index is damaged, and what
    // follows it cannot be trusted to match the payload.
    if (!is_time_text(parts.at(0)))
        return SeekLine::Damaged;
    frame.set_timestamp(parts.at(0));
    frame.set_stream_id(parts.at(1));
    frame.set_codec(parts.at(2));
    frame.set_resolution(parts.at(3));
    frame.set_key_frame(parts.at(4));
    frame.set_size(size);
    return SeekLine::Frame;
}

} // namespace

bool KW_Transmitter::parse_seek_line(const QByteArray &line, KWFrame &frame)
{
    return read_seek_line(line, frame) == SeekLine::Frame;
}

QList<KWFrame> KW_Transmitter::parse_seek(QIODevice &file, const QString &stream, const std::function<bool()> &go_on)
{
    QList<KWFrame> found;
    qint64 offset = 0;
    bool first = true;
    while (first || (go_on() && file.bytesAvailable() > 0)) {
        first = false;
        char buffer[512];
        const qint64 n = file.readLine(buffer, sizeof buffer);
        if (n <= 0)
            continue;
        KWFrame frame;
        const SeekLine read = read_seek_line(QByteArray::fromRawData(buffer, int(n)), frame);
        if (read == SeekLine::Damaged) {
            log("[ERROR] KW_Transmitter :: parse seek :: a line's time is no time: damaged index");
            return QList<KWFrame>();
        }
        if (read == SeekLine::Skipped)
            continue;
        frame.set_offset(offset);
        offset += qMax<qint32>(frame.size(), 0);
        if (stream == QLatin1String("-1") || frame.stream_id().contains(stream))
            found.append(frame);
    }
    return found;
}

bool KW_Transmitter::read_seek(const QString &path, const QString &stream)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        log(QStringLiteral("[INFO] KW_Transmitter :: readSeek :: Error Opening Seek File ") + path);
        show_text(QStringLiteral("[") + file_name_of(video_path) + QStringLiteral("] - ERROR_IO_FILE"));
        running.store(false);
        emit error(log_key, video_path, row_widget);
        return false;
    }
    frames = parse_seek(file, stream, [this] { return !stop_requested.load() && !pause_requested.load(); });
    if (!frames.isEmpty())
        return true;
    // An index without a usable line cannot be sent: said, not left waiting.
    log(QStringLiteral("[ERROR] KW_Transmitter :: readSeek :: no frame in seek file ") + path);
    if (!stop_requested.load()) {
        show_text(QStringLiteral("[") + file_name_of(video_path) + QStringLiteral("] - ERROR_IO_FILE"));
        running.store(false);
        emit error(log_key, video_path, row_widget);
    }
    return false;
}

void KW_Transmitter::check_picture_datetime()
{
    const QString name = QFileInfo(picture_path).fileName();
    log(QStringLiteral("[INFO] KW_Transmitter :: check datetime for kwalarm :: filepath ") + picture_path);
    log(QStringLiteral("[INFO] KW_Transmitter :: check datetime for kwalarm :: datetime ") + picture_datetime);
    log(QStringLiteral("[INFO] KW_Transmitter :: check datetime for kwalarm :: filename ") + name);
    if (!picture_datetime.isEmpty())
        return;
    // Only the file's own extension goes: the rest of the name is read.
    const QString base = SourceNames::is_picture(name) ? SourceNames::base_name(name) : name;
    if (base.contains(QLatin1Char('_'))) {
        // A recording's picture, with or without an alarm number, a
        // vignette's "-thumb" included, as the one parser reads it.
        const RecordingName parsed = RecordingName::parse(name);
        QString candidate;
        if (parsed.valid) {
            candidate = parsed.time_text() + QStringLiteral("000");
        } else {
            // Any other picture named "<x>_<day>_<time>" or "<x>_<y>_<day>_<time>"
            // (a camera or phone name, milliseconds after the seconds): the
            // day and the time are read from their places.
            const QStringList parts = base.split(QLatin1Char('_'));
            if (parts.size() < 3)
                return;
            const QString day = parts.size() == 4 ? parts.at(2) : parts.at(1);
            QString time = parts.size() == 4 ? parts.at(3) : parts.at(2);
            if (time.size() <= 6)
                time += QStringLiteral("000");
            candidate = day + time;
        }
        log(QStringLiteral("[INFO] KW_Transmitter :: check datetime for kwalarm :: jpeg datetime ") + candidate);
        if (QDateTime::fromString(candidate, QLatin1String(kTimeFormat)).isValid()) {
            picture_datetime = candidate;
            log(QStringLiteral("[INFO] KW_Transmitter :: check datetime for kwalarm :: set new datetime for JPEG ")
                + candidate);
        } else {
            log(QStringLiteral("[ERROR] KW_Transmitter :: check datetime for kwalarm :: datetime ") + candidate
                + QStringLiteral(" not valid"));
        }
        return;
    }
    picture_datetime = QFileInfo(picture_path).lastModified().toString(QLatin1String(kTimeFormat));
    log(QStringLiteral("[INFO] KW_Transmitter :: check datetime for kwalarm :: set new datetime for non KWJPEG ")
        + picture_datetime);
}

// ---- control ----

void KW_Transmitter::stop()
{
    stop_requested.store(true);
    running.store(false);
    // The request in flight is aborted now, not at its next report.
    QMetaObject::invokeMethod(this, [this] { abort_now(); },
                              QThread::currentThread() == thread() ? Qt::DirectConnection : Qt::QueuedConnection);
}

void KW_Transmitter::pause()
{
    // The watchdog keeps running: the minute in flight must still get its
    // answer, which is where the pause takes effect.
    pause_requested.store(true);
}

void KW_Transmitter::abort_now()
{
    end_loop();
}

// Every end of an upload comes here (success, failure, pause, stop, close):
// the one place where the request, the file, the watchdog and every body
// built for it are let go, before anyone hears of the end.
void KW_Transmitter::end_loop()
{
    release_work();
    exit(0);
}

void KW_Transmitter::forget_body()
{
    // Tens of megabytes a minute: kept for the re-posts only.
    current_import.reset();
    current_digest = QFuture<void>();
    request = QNetworkRequest();
}

void KW_Transmitter::close_media()
{
    if (!media_file)
        return;
    media_file->close();
    media_file.reset();
}

QNetworkReply *KW_Transmitter::take_reply()
{
    QNetworkReply *r = reply.data();
    reply.clear();
    if (r)
        r->disconnect(this);
    return r;
}

// One manager, so one kept-alive connection, for every minute of the file.
void KW_Transmitter::new_manager()
{
    if (!manager)
        manager = new NetworkRavevuManager(this);
    // A server reached through its VPN domain wants the access key computed
    // for it on every request, as the pre-flight found.
    manager->vpn_mode = use_vpn_domain;
}

void KW_Transmitter::open_connection()
{
    if (!running.load() || stop_requested.load())
        return;
    new_manager();
    bool known = false;
    const quint16 number = quint16(port.toUInt(&known));
    if (!known || server.isEmpty())
        return;
    // Its end (handshake made or failed) is the preconnect reply's: the
    // first minute waits for it, else the post may open a second connection
    // beside it.
    early_pending = true;
    NetworkRavevuManager *own = manager.data();
    connect(own, &QNetworkAccessManager::finished, this, [this, own](QNetworkReply *done) {
        // A manager let go (its aborted handshake ending late) speaks for nothing.
        if (own == manager.data() && done->url().scheme().startsWith(QLatin1String("preconnect")))
            early_connection_done();
    });
    // Offered the protocols a request offers by default: the connection is
    // then the one the first post finds in the manager's cache.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setAllowedNextProtocols({QSslConfiguration::ALPNProtocolHTTP2, QSslConfiguration::NextProtocolHttp1_1});
    manager->connectToHostEncrypted(server, number, tls);
}

// ---- pre-flight outcome ----

void KW_Transmitter::early_connection_done()
{
    early_pending = false;
    if (!start_waiting)
        return;
    start_waiting = false;
    transmit_data(use_vpn_domain);
}

void KW_Transmitter::transmit_data(bool flag)
{
    if (stop_requested.load()) {
        end_loop();
        return;
    }
    use_vpn_domain = flag;
    if (early_pending) {
        // The check is done before the early connection's handshake: a
        // moment more for it, then a connection of its own (a handshake
        // still going after the check's round trips is one the server is
        // not answering).
        start_waiting = true;
        const int run = run_number;
        QTimer::singleShot(qMin(watchdog_ms, kEarlyWaitMs), this, [this, run] {
            if (run != run_number || !start_waiting)
                return;
            log("[WARN] KW_Transmitter :: early connection not ready, a new one is opened");
            start_waiting = false;
            early_pending = false;
            drop_manager();
            transmit_data(use_vpn_domain);
        });
        return;
    }
    start_waiting = false;
    close_media();
    const bool video = !video_path.isEmpty() && !seek_path.isEmpty();
    const QString path = video ? video_path : picture_path;
    media_file = std::make_unique<QFile>(path);
    if (!media_file->open(QIODevice::ReadOnly)) {
        log(QStringLiteral("[INFO] KW_Transmitter :: Error Opening Video File ") + path);
        close_media();
        fail(path, QStringLiteral("[") + file_name_of(path) + QStringLiteral("] - ERROR_IO_FILE"), QString());
        return;
    }
    if (video) {
        KW_Transcode_log::write_log(work_folder, QStringLiteral("Transmit video file :: ") + video_path);
        frames_sent = 0;
        frames_done = 0;
        minutes_accepted = 0;
        minutes_skipped = 0;
        last_percent = 0;
        previous_moment = QDateTime();
        send_next_minute();
    } else {
        close_media(); // the picture is only proved readable here
        send_jpeg();
    }
}

void KW_Transmitter::display_error_message(const QString &message, const QString &file_name)
{
    log(QStringLiteral("[INFO] KW_Transmitter :: display error :: message : ") + message);
    log(QStringLiteral("[INFO] KW_Transmitter :: display error :: filename : ") + file_name);
    if (stop_requested.load()) {
        end_loop();
        return;
    }
    running.store(false);
    const QString path = video_path.isEmpty() ? picture_path : video_path;
    if (row_progress_bar && row_widget) {
        show_text(shown_name() + QStringLiteral(" - ") + (message.isEmpty() ? general_error() : message), true);
    }
    end_loop();
    // The page hears of every failure, with or without a row.
    emit error(log_key, path, row_widget);
}

// Ends the upload as failed: the bar's text, a text-log line, the signal.
void KW_Transmitter::fail(const QString &file, const QString &bar_text, const QString &log_line)
{
    show_text(bar_text);
    // The bar stays where the server stopped taking minutes, not where the
    // refused one had got to.
    if (!frames.isEmpty() && !posting_picture) {
        last_percent = int(frames_done * 100 / frames.size());
        if (row_progress_bar)
            row_progress_bar->setValue(last_percent);
    }
    end_loop();
    if (!log_line.isEmpty())
        KW_Transcode_log::write_log(work_folder, log_line);
    running.store(false);
    emit error(log_key, file, row_widget);
}

bool KW_Transmitter::complete_destination()
{
    if (!server.isEmpty() && !port.isEmpty() && !transmission_key.isEmpty())
        return true;
    const QHash<QString, QString> destination =
        KW_Transcode_log::json_destination(log_key, video_path.isEmpty() ? picture_path : video_path);
    server = destination.value(QStringLiteral("server"));
    port = destination.value(QStringLiteral("port"));
    transmission_key = destination.value(QStringLiteral("transmission_key"));
    return !server.isEmpty() && !port.isEmpty() && !transmission_key.isEmpty();
}

// ---- minutes ----

void KW_Transmitter::send_next_minute()
{
    new_manager();
    if (row_progress_bar)
        row_progress_bar->setMaximum(100);
    if (!media_file || !media_file->isOpen() || stop_requested.load() || pause_requested.load())
        return;
    // The next minute is the one of the next frame not yet sent: a minute
    // without frames is skipped, never taken for the end of the file.
    while (frames_sent < frames.size()) {
        const QString minute = frames.at(frames_sent).timestamp().left(12);
        qsizetype count = 0;
        while (frames_sent + count < frames.size() && frames.at(frames_sent + count).timestamp().startsWith(minute))
            ++count;
        // The same local minute comes twice when the clock goes back: its
        // identity is the moment it names, which follows the file's order
        // (or, for a pair of its own, the pair's name).
        const QDateTime moment = LocalMinute::moment_of(
            frames.at(frames_sent).timestamp(), previous_moment,
            LocalMinute::has_second_pass_mark(QFileInfo(video_path).completeBaseName()));
        if (moment.isValid())
            previous_moment = moment;
        const QString identity = moment.isValid() ? LocalMinute::identity(moment) : minute;
        if (already_accepted(identity)) {
            log(QStringLiteral("[INFO] KW_Transmitter :: minute already accepted :: ") + identity);
            frames_sent += count;
            frames_done = frames_sent;
            ++minutes_skipped;
            continue;
        }
        current_identity = identity;
        send_frames(frames_sent, count, minute);
        return;
    }
    log("[INFO] KW_Transmitter :: FINISH TRANSMIT");
    complete_video();
}

// A minute's body, built on a pool thread from the file opened there: the
// frames read in, the boundary checked; its digest is then worked out on
// another pool thread while the body goes out. Null when the file does not
// hold what the index promises.
QFuture<KW_Transmitter::BuiltMinute> KW_Transmitter::start_build(qsizetype first, qsizetype count,
                                                                 const QString &minute)
{
    return QtConcurrent::run([path = video_path, seek = seek_path, list = frames, first, count,
                              key = transmission_key, minute] {
        BuiltMinute built;
        QFile video(path);
        if (!video.open(QIODevice::ReadOnly))
            return built;
        auto made = std::make_shared<KW_RecordImport>(QString::fromLatin1(KW_RecordImport::kMinuteFileName));
        if (!made->append_minute(list, first, count, video))
            return built;
        made->finish_without_digest(key, minute + QStringLiteral("00"));
        // A pair of one minute whose digest was kept when it was written
        // (and is unchanged since) is not hashed again.
        if (first == 0 && count == list.size())
            made->use_digest(MinuteDigest::read(path, seek, count, made->payload_size()));
        if (!made->digest_filled())
            built.digest = QtConcurrent::run([made] { made->fill_digest(); });
        built.import = made;
        return built;
    });
}

// In the uploader's thread, before its event loop: the body of the file's
// first minute is built while the check's round trips run, and taken by
// the first send. A minute already accepted is left to the usual path.
void KW_Transmitter::prebuild_first_minute()
{
    forget_prebuilt();
    if (frames.isEmpty() || stop_requested.load())
        return;
    const QString minute = frames.first().timestamp().left(12);
    qsizetype count = 0;
    while (count < frames.size() && frames.at(count).timestamp().startsWith(minute))
        ++count;
    const QDateTime moment = LocalMinute::moment_of(frames.first().timestamp(), QDateTime(),
                                                    LocalMinute::has_second_pass_mark(QFileInfo(video_path).completeBaseName()));
    const QString identity = moment.isValid() ? LocalMinute::identity(moment) : minute;
    if (already_accepted(identity))
        return;
    QMutexLocker locker(&prebuilt_lock);
    if (stop_requested.load())
        return;
    prebuilt_first = 0;
    prebuilt_count = count;
    prebuilt_key = transmission_key;
    prebuilt = start_build(0, count, minute);
}

bool KW_Transmitter::already_accepted(const QString &identity) const
{
    return accepted_minutes.contains(identity)
        || KW_Transcode_log::json_is_minute_accepted(log_key, destination_name(), identity);
}

QString KW_Transmitter::destination_name() const
{
    // What one server accepted says nothing of another: minutes are kept
    // per source and destination, as the work folders are.
    return KW_Transcode_log::work_folder_name(server, port, transmission_key, log_key);
}

void KW_Transmitter::forget_prebuilt()
{
    // Never waited for: a build still running finishes on its pool thread
    // and its body goes with the last reference to its result.
    QMutexLocker locker(&prebuilt_lock);
    if (prebuilt_watcher) {
        prebuilt_watcher->disconnect(this);
        prebuilt_watcher->deleteLater();
        prebuilt_watcher.clear();
    }
    prebuilt = QFuture<BuiltMinute>();
    prebuilt_first = -1;
    prebuilt_count = 0;
    prebuilt_key.clear();
}

void KW_Transmitter::release_work()
{
    release_watchdog();
    if (QNetworkReply *r = take_reply()) {
        r->abort();
        r->deleteLater();
    }
    forget_prebuilt();
    close_media();
    forget_body();
    early_pending = false;
    start_waiting = false;
    ++run_number;
    // Its connection, and what the network stack still buffers for it, go
    // with it: a finished uploader stays on the page.
    drop_manager();
}

void KW_Transmitter::drop_manager()
{
    if (manager) {
        manager->deleteLater();
        manager.clear();
    }
}

void KW_Transmitter::send_frames(qsizetype first, qsizetype count, const QString &minute)
{
    log(QStringLiteral("[INFO] KW_Transmitter :: send frame :: server        :: ") + server);
    log(QStringLiteral("[INFO] KW_Transmitter :: send frame :: port          :: ") + port);
    if (!complete_destination()) {
        log("[INFO] KW_Transmitter :: ERROR SERVER PARAMS");
        fail(video_path, shown_name() + QStringLiteral(" - ") + general_error(), QString());
        return;
    }
    current_minute = minute;
    BuiltMinute built;
    {
        QMutexLocker locker(&prebuilt_lock);
        const bool same = prebuilt.isValid() && prebuilt_first == first && prebuilt_count == count
            && prebuilt_key == transmission_key;
        if (!same) {
            if (prebuilt_watcher) {
                prebuilt_watcher->disconnect(this);
                prebuilt_watcher->deleteLater();
                prebuilt_watcher.clear();
            }
            prebuilt_first = first;
            prebuilt_count = count;
            prebuilt_key = transmission_key;
            prebuilt = start_build(first, count, minute);
        }
        if (!prebuilt.isFinished()) {
            // Still being built: taken when its watcher (on this side) says
            // it is done, never waited for here.
            if (!prebuilt_watcher) {
                prebuilt_watcher = new QFutureWatcher<BuiltMinute>(this);
                connect(prebuilt_watcher, &QFutureWatcherBase::finished, this, [this, first, count, minute] {
                    if (!running.load() || stop_requested.load())
                        return;
                    send_frames(first, count, minute);
                });
                prebuilt_watcher->setFuture(prebuilt);
            }
            return;
        }
        built = prebuilt.result();
    }
    forget_prebuilt();
    if (!built.import) {
        // The index promises bytes the file does not hold: this minute
        // would reach the server damaged.
        log(QStringLiteral("[ERROR] KW_Transmitter :: send frame :: short read in ") + video_path);
        fail(video_path, QStringLiteral("[") + shown_name() + QStringLiteral("] - ERROR_IO_FILE"),
             QStringLiteral("Video file ") + video_path + QStringLiteral(" transmit ERROR :: ERROR_IO_FILE"));
        return;
    }
    frames_sent = first + count;
    prepare_request(built.import, built.digest);
    log(QStringLiteral("[INFO] KW_Transmitter :: send frame :: data size ")
        + QString::number(built.import->body().size()));
    post(false);
}

// The request of a new body; kept with it for the watchdog's re-posts.
void KW_Transmitter::prepare_request(const std::shared_ptr<KW_RecordImport> &import, const QFuture<void> &digest)
{
    current_import = import;
    current_digest = digest;
    const QString base = QStringLiteral("https://") + server + QLatin1Char(':') + port;
    request = QNetworkRequest(QUrl(base + QStringLiteral("/cgi-bin/kwrecimport")));
    request.setRawHeader("Referer", base.toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, import->content_type());
    request.setHeader(QNetworkRequest::ContentLengthHeader, import->body().size());
    reposts = 0;
}

void KW_Transmitter::post(bool picture)
{
    posting_picture = picture;
    timed_out = false;
    failed = false;
    body_sent = false;
    post_timer.restart();
    // Each post reads the body afresh through a device of its own, which
    // goes with its reply.
    auto *device = new RecordImportBody(current_import, current_digest);
    reply = manager->post(request, device);
    device->setParent(reply);
    if (picture) {
        connect(reply, &QNetworkReply::finished, this, &KW_Transmitter::slot_jpeg_finished);
        connect(reply, &QNetworkReply::uploadProgress, this, &KW_Transmitter::slot_jpeg_uploadProgress);
    } else {
        connect(reply, &QNetworkReply::finished, this, &KW_Transmitter::send_frames_finished);
        connect(reply, &QNetworkReply::uploadProgress, this, &KW_Transmitter::slot_uploadProgress);
    }
    connect(reply, &QNetworkReply::errorOccurred, this, &KW_Transmitter::slot_error);
    arm_watchdog();
}

void KW_Transmitter::arm_watchdog()
{
    // Every progress report re-arms it: restarting the running timer does
    // that without a new object per report. Once the whole body is out, the
    // server is working on it: the wait is for its answer, and longer.
    const int delay = body_sent ? answer_wait_ms : watchdog_ms;
    if (watchdog) {
        watchdog->start(delay);
        return;
    }
    watchdog = new QTimer(this);
    watchdog->setSingleShot(true);
    connect(watchdog, &QTimer::timeout, this, &KW_Transmitter::slot_transfer_timeout);
    watchdog->start(delay);
}

void KW_Transmitter::release_watchdog()
{
    if (!watchdog)
        return;
    watchdog->stop();
    watchdog->disconnect(this);
    watchdog->deleteLater();
    watchdog.clear();
}

void KW_Transmitter::send_frames_finished()
{
    QNetworkReply *answered = qobject_cast<QNetworkReply *>(sender());
    if (!answered || answered != reply)
        return; // a request the watchdog or a stop already closed
    take_reply();
    answered->deleteLater();
    const QString code = KW_RecordImport::reply_code(answered->readAll(), false, QString());
    const QNetworkReply::NetworkError network = answered->error();
    release_watchdog();
    log(QStringLiteral("[INFO] KW_Transmitter :: send frames finished :: JSON ") + code);
    if (!running.load() || stop_requested.load()) {
        close_media();
        end_loop();
        return;
    }
    if (!code.contains(QLatin1String("OK"))) {
        ended_unreachable.store(code.isEmpty() && KW_Transcode_test_connection::unreachable(answered));
        fail(video_path,
             shown_name() + QStringLiteral(" - ")
                 // A server that echoes the request can put a secret in its code: it
                 // is shown masked, as it is logged.
                 + (code.isEmpty() ? KW_Transcode_test_connection::failure_text(answered) : LogRedaction::redact_text(code)),
             QStringLiteral("Video file ") + video_path + QStringLiteral(" transmit ERROR :: ") + code);
        return;
    }
    // Only an answer "OK" records the minute as accepted.
    accepted_minutes.insert(current_identity);
    ++minutes_accepted;
    frames_done = frames_sent;
    const bool recorded = KW_Transcode_log::json_add_accepted_minute(log_key, destination_name(), current_identity);
    // The next minute goes once this one's acceptance is on disk: a
    // program killed in between never sends it again. The GUI thread does
    // not wait for it meanwhile.
    const int run = run_number;
    KW_Transcode_log::when_written(this, [this, run, recorded](bool written) {
        if (run != run_number || stop_requested.load())
            return;
        if (!recorded || !written)
            emit not_on_record(row_widget);
        after_accepted_minute();
    });
}

void KW_Transmitter::after_accepted_minute()
{
    if (frames_sent < frames.size()) {
        log(QStringLiteral("[INFO] KW_Transmitter :: send frames finished :: current_listindex ")
            + QString::number(frames_sent) + QStringLiteral(" / ") + QString::number(frames.size()));
        if (pause_requested.load()) {
            KW_Transcode_log::write_log(work_folder, QStringLiteral("Video file transmit paused :: ") + video_path);
            show_text(shown_name() + QStringLiteral(" - Transfert en pause..."));
            end_loop();
            return;
        }
        send_next_minute();
        return;
    }
    complete_video();
}

void KW_Transmitter::complete_video()
{
    release_watchdog();
    const double average = progress_count > 0 ? speed_sum / progress_count : 0;
    const QString duration = duration_text(run_timer.elapsed());
    KW_Transcode_log::write_log(work_folder, QStringLiteral("Video file transmit finished :: ") + video_path
                                    + QStringLiteral(" - ") + speed_text(false, double(bytes_total))
                                    + QStringLiteral(" in ") + duration + QStringLiteral(" - average speed ")
                                    + speed_text(false, average) + QStringLiteral("/s") + QStringLiteral(" - ")
                                    + speed_text(true, average) + QStringLiteral("/s"));
    show_text(shown_name() + finished_text(minutes_accepted, minutes_skipped, double(bytes_total), duration, average));
    end_loop();
    // The kept digest first: a work file is known as one while it exists.
    if (KW_Transcode_log::is_work_file(video_path))
        QFile::remove(MinuteDigest::note_path(video_path));
    remove_work_file(video_path, false);
    remove_work_file(seek_path, true);
    // A finished uploader stays on the page with its row: it keeps only what
    // the row shows, not the index of a minute that is on the server (a new
    // run reads the index again).
    frames = QList<KWFrame>();
    accepted_minutes = QSet<QString>();
    frames_sent = 0;
    frames_done = 0;
    running.store(false);
    emit finished(log_key, video_path, row_widget);
}

QString KW_Transmitter::finished_text(int sent, int skipped, double bytes, const QString &duration, double average)
{
    // Nothing went out because the server had it all: said so, rather than
    // a transfer of no bytes in no time.
    if (sent == 0 && skipped > 0)
        return tr(" - Transfert terminé - déjà reçu par le serveur");
    QString text = QStringLiteral(" - Transfert terminé - ") + speed_text(false, bytes) + QStringLiteral(" en ")
        + duration + QStringLiteral(" - ") + speed_text(false, average) + tr("/s") + QStringLiteral(" - ")
        + speed_text(true, average) + tr("/s");
    if (skipped > 0)
        text += tr(" - %1 minute(s) déjà reçue(s) par le serveur").arg(skipped);
    return text;
}

void KW_Transmitter::remove_work_file(const QString &path, bool seek)
{
    if (!KW_Transcode_log::is_work_file(path))
        return;
    const QString kind = seek ? QStringLiteral("seek") : QStringLiteral("video");
    if (QFile::remove(path))
        KW_Transcode_log::write_log(work_folder, QStringLiteral("Remove ") + kind + QStringLiteral(" file :: ") + path);
    else
        KW_Transcode_log::write_log(work_folder,
                                    QStringLiteral("Error on remove ") + kind + QStringLiteral(" file :: ") + path);
}

// ---- pictures ----

void KW_Transmitter::send_jpeg()
{
    new_manager();
    log(QStringLiteral("[INFO] KW_Transmitter :: send jpeg file :: server        :: ") + server);
    log(QStringLiteral("[INFO] KW_Transmitter :: send jpeg file :: port          :: ") + port);
    if (!complete_destination()) {
        log("[INFO] KW_Transmitter :: ERROR SERVER PARAMS");
        fail(picture_path, shown_name() + QStringLiteral(" - ") + general_error(), QString());
        return;
    }
    log(QStringLiteral("[INFO] KW_Transmitter :: send jpeg file ") + picture_path);
    // Made by the run (an undecodable picture never gets here): never sent
    // as an empty one the server would take for the photo.
    std::shared_ptr<KW_RecordImport> import = std::exchange(picture_import, nullptr);
    if (!import) {
        fail(picture_path, QStringLiteral("[") + shown_name() + QStringLiteral("] - Image non transmise : image non préparée"),
             QStringLiteral("Picture file ") + picture_path + QStringLiteral(" transmit ERROR :: no picture"));
        return;
    }
    prepare_request(import, QFuture<void>());
    log(QStringLiteral("[INFO] KW_Transmitter :: send_jpeg :: SENDING DATA SIZE ")
        + QString::number(import->body().size()));
    log(QStringLiteral("[INFO] KW_Transmitter :: send_jpeg :: manager->post to ") + request.url().toString());
    post(true);
}

void KW_Transmitter::slot_jpeg_finished()
{
    QNetworkReply *answered = qobject_cast<QNetworkReply *>(sender());
    if (!answered || answered != reply)
        return;
    take_reply();
    answered->deleteLater();
    const QByteArray answer = answered->readAll();
    QString error_text;
    const QString url = answered->url().toString();
    const QString code = KW_RecordImport::reply_code(answer, true, url, &error_text);
    const QNetworkReply::NetworkError network = answered->error();
    log(QStringLiteral("[INFO] KW_Transmitter :: send jpeg finished :: reply url :: ") + url);
    log(QStringLiteral("[INFO] KW_Transmitter :: send jpeg finished :: reply :: ") + QString::fromUtf8(answer));
    release_watchdog();
    log(QStringLiteral("[INFO] KW_Transmitter :: send jpeg finished :: ") + code);
    if (!running.load() || stop_requested.load()) {
        close_media();
        end_loop();
        return;
    }
    if (!code.contains(QLatin1String("OK"))) {
        ended_unreachable.store(error_text.isEmpty() && KW_Transcode_test_connection::unreachable(answered));
        fail(picture_path,
             file_name_of(picture_path) + QStringLiteral(" - ")
                 + (error_text.isEmpty() ? KW_Transcode_test_connection::failure_text(answered) : LogRedaction::redact_text(error_text)),
             QStringLiteral("Jpeg file ") + picture_path + QStringLiteral(" transmit ERROR :: ") + error_text);
        return;
    }
    const qint64 ms = post_timer.elapsed();
    const double speed = ms > 0 ? double(bytes_total) * 1000.0 / double(ms) : 0;
    speed_sum += speed;
    log(QStringLiteral("[INFO] KW_Transmitter ::speed index     ") + QStringLiteral("(") + speed_text(true, speed)
        + QStringLiteral("/sec)"));
    log(QStringLiteral("[INFO] KW_Transmitter ::time elapsed    ") + QString::number(ms));
    const QString duration = duration_text(run_timer.elapsed());
    KW_Transcode_log::write_log(work_folder, QStringLiteral("Video file transmit finished :: ") + picture_path
                                    + QStringLiteral(" in ") + duration + QStringLiteral(" - average speed ")
                                    + QStringLiteral("(") + speed_text(true, speed) + QStringLiteral("/sec)"));
    show_text(QFileInfo(picture_path).fileName() + QStringLiteral(" - Transfert terminé ") + duration
              + tr(" (%1/sec)").arg(speed_text(true, speed)));
    close_media();
    remove_work_file(picture_path, false);
    running.store(false);
    emit finished(log_key, picture_path, row_widget);
    end_loop();
}

// ---- progress, errors, watchdog ----

void KW_Transmitter::progress(qint64 sent, qint64 total, bool picture)
{
    if (sender() != reply)
        return;
    if (!running.load() || stop_requested.load()) {
        abort_now();
        return;
    }
    bytes_sent = sent;
    if (total > 0 && sent >= total)
        body_sent = true;
    if (total != 0) {
        bytes_total = total;
        ++progress_count;
        const qint64 ms = post_timer.elapsed();
        const double speed = ms > 0 ? double(sent) * 1000.0 / double(ms) : 0;
        speed_sum += speed;
        if (!picture && !frames.isEmpty()) {
            const int q = int(frames_sent * 100 / frames.size());
            const float p = float(q) * float(sent) / float(total);
            if (p >= float(last_percent)) {
                last_percent = int(p);
                emit set_progress(last_percent);
            }
            if (row_progress_bar)
                row_progress_bar->setFormat(progress_text(last_percent, file_name_of(video_path), sent, total, ms));
        }
    }
    arm_watchdog();
}

void KW_Transmitter::slot_uploadProgress(qint64 sent, qint64 total)
{
    progress(sent, total, false);
}

void KW_Transmitter::slot_jpeg_uploadProgress(qint64 sent, qint64 total)
{
    progress(sent, total, true);
}

void KW_Transmitter::slot_finished()
{
    log("[INFO] KW_Transmitter :: slot_finished");
}

void KW_Transmitter::slot_error(QNetworkReply::NetworkError code)
{
    if (sender() != reply)
        return;
    log(QStringLiteral("[ERROR] KW_Transmitter :: Network error ") + QString::number(int(code)));
    failed = true;
}

void KW_Transmitter::slot_transfer_timeout()
{
    log("[INFO] KW_Transmitter :: slot_transfer_timeout");
    timed_out = true;
    failed = false;
    const bool answer_awaited = body_sent;
    release_watchdog();
    if (QNetworkReply *stalled = take_reply()) {
        stalled->abort();
        stalled->deleteLater();
    }
    if (!running.load() || stop_requested.load()) {
        close_media();
        end_loop();
        return;
    }
    // A body the server received whole is never posted again: a slow
    // server would get the minute twice. A server that never answers is not
    // waited for forever: the minute fails and its row says so.
    if (answer_awaited || ++reposts > max_reposts) {
        log(answer_awaited ? "[ERROR] KW_Transmitter :: slot_transfer_timeout :: no answer to the whole request"
                           : "[ERROR] KW_Transmitter :: slot_transfer_timeout :: no answer after the re-posts");
        const QString file = posting_picture ? picture_path : video_path;
        fail(file, file_name_of(file) + QStringLiteral(" - ") + general_error(),
             (posting_picture ? QStringLiteral("Jpeg file ") : QStringLiteral("Video file ")) + file
                 + QStringLiteral(" transmit ERROR :: ") + general_error());
        return;
    }
    // The kept connection is what stalled (or the early one, still in a
    // handshake the server never answers, which every request of the
    // manager waits behind): the repost goes on a connection of its own.
    drop_manager();
    new_manager();
    post(posting_picture);
}
