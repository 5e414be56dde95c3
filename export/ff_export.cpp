#include "export/ff_export.h"

#include "app/FileInfoCopies.h"
#include "app/Log.h"
#include "downloads/InterruptedWork.h"
#include "downloads/KWDownload_log.h"
#include "downloads/export_error.h"
#include "export/FileRate.h"
#include "export/KWStreamEncoder.h"
#include "export/WorkingFile.h"
#include "live/Frame.h"
#include "recordings/KWAudioVideoFileReader.h"
#include "recordings/KWSeekFile.h"
#include "recordings/MinuteBefore.h"

#include <QJsonObject>

#include <chrono>
#include <mutex>

extern "C" {
#include <libavutil/mathematics.h>
}

namespace {

constexpr int kQueueLimit = 30;
// The reader wakes the exporter as it hands a picture over, and a stop or
// the reader's end wake it at once; the bound only keeps a wake-up lost to
// a fault from holding the export for good.
constexpr std::chrono::milliseconds kWorkWaitBound{1000};
// A picture the encoder refuses this many times in a row is dropped.
constexpr int kMaxRefusals = 3;

} // namespace

void ff_export::PictureClock::set_rate(AVRational r)
{
    rate = r;
    // Pictures lost here and there keep their place; a longer pause (the
    // camera offline, a clock change) is not played as a still picture:
    // the hole a lead must not have.
    longest_step_ms = qMax<qint64>(KWSeekFile::kLongestStepMs, 4 * av_rescale_q(1, av_inv_q(rate), AVRational{1, 1000}));
}

int64_t ff_export::PictureClock::pts_of(const QString &time)
{
    const qint64 at = KWSeekFile::clock_ms(time);
    if (last >= 0 && at >= 0 && previous_ms >= 0) {
        if (at == previous_ms) {
            ++run_alike; // decided by the step that ends the run
        } else {
            if (at < previous_ms)
                evened_count += run_alike + 1;
            else
                settle_run(at - previous_ms);
            run_alike = 0;
        }
    }
    int64_t pts = last + 1;
    if (last < 0 || at < 0 || previous_ms < 0 || qAbs(at - previous_ms) > longest_step_ms) {
        // The first picture, or one after a pause or a clock set back: it
        // follows the last one, and the times count from it.
        anchor_ms = at;
        anchor_pts = pts;
        previous_due = pts;
    } else {
        // A picture whose time is ahead of the last one's place takes that
        // place from the next picture on: two times written out of order
        // then cost nothing (taken at once, the earlier one would push every
        // later picture a place on), and a picture lost keeps its hole, one
        // picture later. A time a little back is no new count either.
        const int64_t due = anchor_pts + av_rescale_q(at - anchor_ms, AVRational{1, 1000}, av_inv_q(rate));
        pts = qMax(pts, qMin(due, previous_due + 1));
        previous_due = due;
    }
    previous_ms = at;
    last = pts;
    return pts;
}

void ff_export::PictureClock::settle_run(qint64 step_ms)
{
    if (run_alike == 0)
        return;
    // A clock coarser than the camera stamps a few pictures alike, and its
    // next step covers them at the rate (25 a second on a clock of a second:
    // 25 alike, then 1000 ms): its pictures are where their times say. A
    // clock that stood ends its run with a step too short for it (going on
    // from where it stood) or a pause (set right): those were evened out.
    const double places = double(step_ms) * av_q2d(rate) / 1000.0;
    if (step_ms <= longest_step_ms && 3 * places >= 2 * double(run_alike + 1))
        coarse_run = qMax(coarse_run, run_alike);
    else
        evened_count += run_alike;
}

qint64 ff_export::PictureClock::evened() const
{
    // A run the range's end cut: a clock's coarseness when no longer than
    // a run of it seen before.
    return evened_count + (run_alike > coarse_run ? run_alike : 0);
}

ff_export::ff_export() : QThread(nullptr) {}

ff_export::~ff_export()
{
    log("[INFO] KWPlayer Exporter :: destruct ");
    if (isRunning())
        set_stop();
    while (isRunning()) {
        log("[INFO] KWPlayer Exporter :: is running, waiting... ");
        wait(500);
    }
    clear_queue();
}

void ff_export::set_files(const QList<QFileInfo> &list)
{
    files = FileInfoCopies::paths(list);
}

void ff_export::set_start_time(const QString &hhmmss)
{
    start_time = hhmmss;
}

void ff_export::set_end_time(const QString &hhmmss)
{
    end_time = hhmmss;
}

void ff_export::set_camera_names(const QHash<int, QString> &names)
{
    camera_names = names;
}

void ff_export::set_stream_id(const QString &id)
{
    stream_id = id;
}

int ff_export::set_encode_parameters(const QString &path, const QString &codec, int rate, int, int, bool burn_in,
                                     const QString &size)
{
    output_path = path;
    codec_name = codec;
    bit_rate = rate;
    burn_in_enabled = burn_in;
    burn_in_size = size;
    return 1;
}

void ff_export::set_stop()
{
    // The flag first: a reader that ends on this stop is then never taken
    // for one that read its whole range.
    stop_requested = true;
    {
        QMutexLocker locker(&reader_lock);
        if (reader)
            reader->stop();
    }
    queue.wake_all();
}

void ff_export::set_stop_from_user()
{
    stop_from_user = true;
    set_stop();
}

void ff_export::readerFinished()
{
    log("[INFO] KWPlayer Exporter :: reader finished");
    reader_finished = true;
    queue.wake_all();
}

void ff_export::wait_for_work()
{
    std::unique_lock<QMutex> lock(queue.mutex);
    queue.arrived.wait_for(lock, kWorkWaitBound, [this] {
        return !queue.frames.empty() || stop_requested.load() || reader_finished.load();
    });
}

void ff_export::drop_front()
{
    Frame *front = nullptr;
    {
        QMutexLocker locker(&queue.mutex);
        if (queue.frames.empty())
            return;
        front = queue.frames.front();
        queue.frames.pop_front();
        // Room for the reader, which waits for it.
        queue.taken.notify_all();
    }
    delete front;
}

void ff_export::clear_queue()
{
    QMutexLocker locker(&queue.mutex);
    for (Frame *f : queue.frames)
        delete f;
    queue.frames.clear();
    queue.taken.notify_all();
}

void ff_export::stop_reader()
{
    {
        QMutexLocker locker(&reader_lock);
        if (!reader)
            return;
        reader->stop();
    }
    // A stop wakes the reader's wait for room; a picture under way ends first.
    while (!reader->wait(500))
        log("[INFO] KWPlayer Exporter :: waiting for the reader to stop");
    QMutexLocker locker(&reader_lock);
    reader.reset();
}

ff_export::RangeIndex ff_export::read_range_index() const
{
    // The reader knows the pictures of one recording file at a time; the
    // progress and the rate need the whole range.
    KWAudioVideoFileReader counter(files, stream_id, start_time, end_time);
    counter.set_camera_names(camera_names);
    QString id = stream_id;
    const QList<KWFrame> range = counter.read_seek_file(files, id, start_time, end_time, false);
    return {range.size(), KWSeekFile::steady_rate(range), range.isEmpty() ? QString() : range.first().timestamp_ref()};
}

void ff_export::run()
{
    // Known to the next start while it runs: one cut by a kill or a power
    // cut leaves a working file beside the chosen name, which that start
    // removes. Any end of the run removes its own.
    const QString journal_key = KWDownload_log::new_work_key(output_path);
    KWDownload_log::register_work(journal_key, InterruptedWork::kPlayerExportKind,
                                  QJsonObject{{QStringLiteral("path"), output_path}});
    const bool ended = run_export();
    // Cut short by something else than the user (a quit, a logout): the
    // record stays, and the next start tells it.
    if (m_outcome.load() == Outcome::Stopped && !stop_from_user)
        log(QStringLiteral("[WARN] KWPlayer Exporter :: export cut short before its end :: nothing kept under its "
                           "name, kept in the download journal for the next start :: ")
            + journal_key);
    else
        KWDownload_log::remove_work(journal_key);
    if (!ended)
        return; // the encoder did not open: told by error(-5) alone
    log("[INFO] KWPlayer Exporter :: Encodage terminé");
    emit endingsignal();
}

bool ff_export::run_export()
{
    // The start rarely falls on a key picture: decoded from the one before,
    // encoded from the start itself. A day's first minute has its minute
    // before in the day before, which the day's list lacks: looked for
    // here, before the lock a stop from the GUI thread takes.
    QFileInfo lead = lead_file.isEmpty() ? QFileInfo() : QFileInfo(lead_file);
    if (lead_file.isEmpty() && !files.isEmpty() && !stop_requested)
        lead = MinuteBefore::on_disk_before_day(QFileInfo(files.first()));
    {
        QMutexLocker locker(&reader_lock);
        reader = std::make_unique<KWAudioVideoFileReader>(files, stream_id, start_time, end_time);
        reader->set_camera_names(camera_names);
        reader->set_output(&queue);
        reader->set_queue_limit(kQueueLimit);
        reader->set_lead_in(true, lead);
        connect(reader.get(), &QThread::finished, this, &ff_export::readerFinished, Qt::DirectConnection);
        reader_finished = false;
        if (stop_requested)
            reader->stop();
        reader->start();
    }

    std::unique_ptr<KWStreamEncoder> encoder;
    used_path.clear();
    const End end = export_loop(encoder);
    if (end == End::EncoderNotOpened) {
        encoder.reset();
        stop_reader();
        clear_queue();
        m_outcome = Outcome::Failed;
        return false;
    }
    m_outcome = finish(end, encoder.get());
    encoder.reset(); // anything not named goes with the encoder
    stop_reader();
    clear_queue();
    return true;
}

ff_export::End ff_export::export_loop(std::unique_ptr<KWStreamEncoder> &encoder)
{
    const RangeIndex range = stop_requested ? RangeIndex{} : read_range_index();
    range_first = range.first_time;
    first_written.clear();
    evened = 0;
    dropped = 0;
    dropped_before_first = 0;
    qint64 total = range.pictures;
    qint64 encoded = 0;
    int refusals = 0;
    int percent = -1;
    // A key picture decoded: the pictures after it are whole.
    bool keyed = false;
    PictureClock clock;

    while (!stop_requested) {
        Frame *front = nullptr;
        {
            QMutexLocker locker(&queue.mutex);
            if (!queue.frames.empty())
                front = queue.frames.front();
        }
        if (!front) {
            if (!reader_finished) {
                wait_for_work();
                continue;
            }
            // The reader may have put its last pictures in just before it ended.
            if (queue.size() > 0)
                continue;
            const KWAudioVideoFileReader::Outcome read = reader->outcome();
            if (stop_requested.exchange(true) || read == KWAudioVideoFileReader::Outcome::Stopped)
                return End::Stopped;
            if (read == KWAudioVideoFileReader::Outcome::Empty)
                return End::Empty;
            if (read != KWAudioVideoFileReader::Outcome::Whole)
                return End::ReadShort;
            if (encoded == 0)
                return End::Undecodable;
            // The count of the range is an estimate: the end is 100.
            if (percent >= 0 && percent < 100)
                emit valueChanged(100);
            return End::Whole;
        }
        if (!front->avframe()) {
            log("[WARN] KWPlayer Exporter :: picture without data dropped");
            if (front->frametag() != KWAudioVideoFileReader::kLeadTag)
                ++(encoded == 0 ? dropped_before_first : dropped);
            drop_front();
            continue;
        }

        if (front->is_keyframe())
            keyed = true;
        // Pictures before the first key picture do not decode whole, and
        // those of the lead only led up to the start.
        if (!keyed || front->frametag() == KWAudioVideoFileReader::kLeadTag) {
            if (front->frametag() != KWAudioVideoFileReader::kLeadTag)
                ++dropped_before_first;
            drop_front();
            continue;
        }
        const QString time = QString::fromLatin1(front->timestamp() ? front->timestamp() : "");
        if (!encoder) {
            // The file's clock is the pictures' own: the rate of the range's
            // times, and each picture at its time. A range of one picture
            // has no interval, and any rate places it: the reader's
            // estimate then. Pictures whose times are all alike have none
            // either, and a rate made up (the reader's estimate is a count
            // of pictures a second of the clock, 250 for ten seconds stamped
            // alike) would squeeze or stretch them: no rate.
            double rate = range.rate;
            if (rate <= 0 && range.pictures <= 1)
                rate = reader->fps();
            // No rate places no picture: an end with its reason, never a
            // wait for a rate nothing will bring.
            if (rate <= 0)
                return End::NoRate;
            if (codec_name.compare(QLatin1String("h264"), Qt::CaseInsensitive) == 0)
                codec_name = QStringLiteral("libx264");
            else if (codec_name.compare(QLatin1String("h265"), Qt::CaseInsensitive) == 0)
                codec_name = QStringLiteral("hevc");
            const AVRational exact = file_rate(rate);
            clock.set_rate(exact);
            encoder = std::make_unique<KWStreamEncoder>();
            encoder->set_existing(replace_existing ? WorkingFile::Existing::Replace : WorkingFile::Existing::Renumber);
            encoder->set_frame_rate(exact);
            log(QStringLiteral("[INFO] KWPlayer Exporter :: %1 picture(s) in the range at %2/%3 a second")
                    .arg(range.pictures)
                    .arg(exact.num)
                    .arg(exact.den));
            // The whole rate sets the key picture interval only; cameras
            // below one picture a second have one per picture.
            if (!encoder->init_encoder(output_path, codec_name.toLower(), bit_rate, qMax(1, qRound(av_q2d(exact))),
                                       front->width(), front->height(), burn_in_enabled, burn_in_size,
                                       front->pix_fmt())) {
                log("[ERROR] KWPlayer Exporter :: failed to init encoder");
                emit error(-5);
                return End::EncoderNotOpened;
            }
        }

        // The first picture encoded is the file's 0; a picture left out
        // keeps its place in time.
        if (encoder->encode_frame(front->avframe(), front->width(), front->height(), time, front->drawoverlay(),
                                  int(clock.pts_of(time)), nullptr, nullptr, nullptr)) {
            refusals = 0;
            if (encoded == 0)
                first_written = time;
            ++encoded;
            evened = clock.evened();
            if (total <= 0)
                total = reader->frame_count();
            emit frame_downloaded_encoded(time, end_time);
            // An unknown total gives no percentage rather than a division by it.
            if (total > 0) {
                percent = int(qMin<qint64>(100, encoded * 100 / total));
                emit valueChanged(percent);
            }
            drop_front();
            continue;
        }
        if (encoder->write_failed())
            return End::WriteFailed;
        if (++refusals >= kMaxRefusals) {
            log(QStringLiteral("[WARN] KWPlayer Exporter :: picture refused by the encoder, dropped :: ") + time);
            refusals = 0;
            ++(encoded == 0 ? dropped_before_first : dropped);
            drop_front();
        }
    }
    return End::Stopped;
}

ff_export::Outcome ff_export::finish(End end, KWStreamEncoder *encoder)
{
    if (const int skipped = reader->skipped_pictures())
        log(QStringLiteral("[WARN] KWPlayer Exporter :: %1 picture(s) with a damaged index line left out :: ")
                .arg(skipped)
            + output_path);
    switch (end) {
    case End::Whole:
        // The pictures drained at the end, the trailer and the naming are
        // writes too.
        if (!encoder || !encoder->end_encoding() || !encoder->commit()) {
            log(QStringLiteral("[ERROR] KWPlayer Exporter :: output not completed :: ") + output_path);
            emit error(encoder && encoder->out_of_space() ? export_error::kDiskFull : -9);
            return Outcome::Failed;
        }
        used_path = encoder->committed_name();
        settle_start();
        dropped += reader->skipped_pictures() + reader->undecoded_pictures();
        if (evened > 0)
            log(QStringLiteral("[WARN] KWPlayer Exporter :: %1 picture(s) whose recorded time stood still or ran back "
                               "placed after the one before :: ")
                    .arg(evened)
                + output_path);
        if (dropped > 0)
            log(QStringLiteral("[WARN] KWPlayer Exporter :: %1 picture(s) of the range left out :: ").arg(dropped)
                + output_path);
        return Outcome::Whole;
    case End::Stopped:
        // Stopped (by its row, or by the quit): the cut output goes,
        // nothing stands under the chosen name.
        if (encoder) {
            log(QStringLiteral("[INFO] KWPlayer Exporter :: stopped before the end, unfinished output removed :: ")
                + output_path);
            encoder->discard();
        }
        return Outcome::Stopped;
    case End::Empty:
        // A range in a recording gap (the camera offline) is no export:
        // said with its reason, and no file.
        log(QStringLiteral("[ERROR] KWPlayer Exporter :: no picture in the range %1 - %2, nothing exported :: ")
                .arg(start_time, end_time)
            + output_path);
        emit error(-10);
        return Outcome::Failed;
    case End::Undecodable:
        // Pictures in the range, and none of them could be decoded (no key
        // picture, damaged payloads): no more an export than an empty range.
        log(QStringLiteral("[ERROR] KWPlayer Exporter :: pictures in the range %1 - %2, none decodable, nothing "
                           "exported :: ")
                .arg(start_time, end_time)
            + output_path);
        emit error(-10);
        return Outcome::Failed;
    case End::WriteFailed:
        log(QStringLiteral("[ERROR] KWPlayer Exporter :: output not written, export ends :: ") + output_path);
        emit error(encoder && encoder->out_of_space() ? export_error::kDiskFull : -9);
        return Outcome::Failed;
    case End::ReadShort:
        // A range read short (a file gone, a disk dropped) is not the
        // export: what was encoded is kept under a name that says so.
        log(QStringLiteral("[ERROR] KWPlayer Exporter :: the recordings of the range could not all be read, export "
                           "not complete :: ")
            + output_path);
        emit error(-14);
        if (encoder && encoder->end_encoding() && encoder->commit_as(WorkingFile::cut_name(output_path)))
            log(QStringLiteral("[WARN] KWPlayer Exporter :: export ended before its end, kept as ")
                + encoder->committed_name());
        return Outcome::Failed;
    case End::NoRate:
        log(QStringLiteral("[ERROR] KWPlayer Exporter :: the times of the range %1 - %2 give no picture rate, nothing "
                           "exported :: ")
                .arg(start_time, end_time)
            + output_path);
        emit error(export_error::kNoRate);
        return Outcome::Failed;
    case End::EncoderNotOpened:
        break;
    }
    return Outcome::Failed;
}

void ff_export::settle_start()
{
    late.clear();
    // By the order of the pictures, not by their times: a clock that stood
    // or ran back gives later pictures times the first one's or earlier.
    const qint64 before = dropped_before_first + reader->left_before_key();
    if (before == 0 || range_first.isEmpty() || first_written.isEmpty())
        return;
    // Its first pictures could not be decoded (no readable key picture
    // before them, a lead cut or with a hole): whole from there on, and
    // said where the user reads the outcome, not only in the log.
    const auto clock_text = [](const QString &t) {
        return t.mid(8, 2) + QLatin1Char(':') + t.mid(10, 2) + QLatin1Char(':') + t.mid(12, 2) + QLatin1Char('.')
            + t.mid(14, 3);
    };
    late = {clock_text(range_first), clock_text(first_written), before};
    log(QStringLiteral("[WARN] KWPlayer Exporter :: the export starts at %1, %2 picture(s) after the range's first "
                       "picture %3 :: ")
            .arg(late.written)
            .arg(before)
            .arg(late.wanted)
        + output_path);
}
