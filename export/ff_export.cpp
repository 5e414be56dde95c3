#include "export/ff_export.h"

#include "app/Log.h"
#include "downloads/InterruptedWork.h"
#include "downloads/KWDownload_log.h"
#include "downloads/export_error.h"
#include "export/KWStreamEncoder.h"
#include "export/WorkingFile.h"
#include "live/Frame.h"
#include "recordings/KWAudioVideoFileReader.h"

#include <QJsonObject>

namespace {

constexpr int kQueueLimit = 30;
// The reader does not announce new pictures: an empty queue is looked at
// again after this long. Stops and the reader's end wake the wait at once.
constexpr int kEmptyQueueWaitMs = 20;
// A picture the encoder refuses this many times in a row is dropped.
constexpr int kMaxRefusals = 3;

} // namespace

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
    files = list;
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
    QMutexLocker locker(&wake_lock);
    wake.wakeAll();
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
    QMutexLocker locker(&wake_lock);
    wake.wakeAll();
}

void ff_export::wait_for_work()
{
    QMutexLocker locker(&wake_lock);
    if (!stop_requested && !reader_finished)
        wake.wait(&wake_lock, kEmptyQueueWaitMs);
}

bool ff_export::before_start(const Frame *frame) const
{
    // The reader's own test of the range: the picture's HHmmss.
    const char *stamp = frame->timestamp();
    return stamp && QLatin1String(stamp).mid(8, 6) < start_time;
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
    }
    delete front;
}

void ff_export::clear_queue()
{
    QMutexLocker locker(&queue.mutex);
    for (Frame *f : queue.frames)
        delete f;
    queue.frames.clear();
}

void ff_export::stop_reader()
{
    {
        QMutexLocker locker(&reader_lock);
        if (!reader)
            return;
        reader->stop();
    }
    // The reader waits at most one back-pressure step before it sees the stop.
    while (!reader->wait(500))
        log("[INFO] KWPlayer Exporter :: waiting for the reader to stop");
    QMutexLocker locker(&reader_lock);
    reader.reset();
}

qint64 ff_export::frames_in_range() const
{
    // The reader knows the pictures of one recording file at a time; the
    // progress needs the whole range.
    KWAudioVideoFileReader counter(files, stream_id, start_time, end_time);
    counter.set_camera_names(camera_names);
    QString id = stream_id;
    return counter.read_seek_file(files, id, start_time, end_time, false).size();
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
    {
        QMutexLocker locker(&reader_lock);
        reader = std::make_unique<KWAudioVideoFileReader>(files, stream_id, start_time, end_time);
        reader->set_camera_names(camera_names);
        reader->set_output(&queue);
        reader->set_queue_limit(kQueueLimit);
        // The start rarely falls on a key picture: decoded from the one
        // before, encoded from the start itself.
        reader->set_lead_in(true, lead_file);
        connect(reader.get(), &QThread::finished, this, &ff_export::readerFinished, Qt::DirectConnection);
        reader_finished = false;
        if (stop_requested)
            reader->stop();
        reader->start();
    }

    std::unique_ptr<KWStreamEncoder> encoder;
    qint64 encoded = 0;
    qint64 total = stop_requested ? -1 : frames_in_range();
    int refusals = 0;
    int percent = -1;
    bool write_error = false;
    bool empty = false;
    // A key picture decoded: the pictures after it are whole.
    bool keyed = false;
    // The reader's number of the first picture encoded: the file's time 0.
    qint64 first_id = -1;
    used_path.clear();
    // Whole only when the reader says it gave its whole range: any other
    // end of the loop is a stop or a failure, and what was cut is not the
    // export.
    Outcome ended = Outcome::Stopped;

    while (!stop_requested) {
        Frame *front = nullptr;
        {
            QMutexLocker locker(&queue.mutex);
            if (!queue.frames.empty())
                front = queue.frames.front();
        }
        if (!front) {
            if (reader_finished) {
                // The reader may have put its last pictures in just before it ended.
                if (queue.size() > 0)
                    continue;
                const KWAudioVideoFileReader::Outcome read = reader->outcome();
                if (stop_requested.exchange(true) || read == KWAudioVideoFileReader::Outcome::Stopped)
                    break; // stopped: the reader ended on it
                if (read == KWAudioVideoFileReader::Outcome::Empty
                    || (read == KWAudioVideoFileReader::Outcome::Whole && encoded == 0)) {
                    // A range in a recording gap (the camera offline) is no
                    // export: said with its reason, and no file.
                    log(QStringLiteral("[ERROR] KWPlayer Exporter :: no picture in the range %1 - %2, nothing "
                                       "exported :: ")
                            .arg(start_time, end_time)
                        + output_path);
                    emit error(-10);
                    empty = true;
                    ended = Outcome::Failed;
                    break;
                }
                if (read != KWAudioVideoFileReader::Outcome::Whole) {
                    log(QStringLiteral("[ERROR] KWPlayer Exporter :: the recordings of the range could not all be "
                                       "read, export not complete :: ")
                        + output_path);
                    ended = Outcome::Failed;
                    break;
                }
                ended = Outcome::Whole;
                // The count of the range is an estimate: the end is 100.
                if (encoded > 0 && percent >= 0 && percent < 100)
                    emit valueChanged(100);
                break;
            }
            wait_for_work();
            continue;
        }
        if (!front->avframe()) {
            log("[WARN] KWPlayer Exporter :: picture without data dropped");
            drop_front();
            continue;
        }

        if (front->is_keyframe())
            keyed = true;
        // Pictures before the first key picture do not decode whole, and
        // those before the start only led up to it.
        if (!keyed || before_start(front)) {
            drop_front();
            continue;
        }
        if (!encoder) {
            const double fps = reader->fps();
            if (fps <= 0) {
                wait_for_work();
                continue;
            }
            if (codec_name.compare(QLatin1String("h264"), Qt::CaseInsensitive) == 0)
                codec_name = QStringLiteral("libx264");
            else if (codec_name.compare(QLatin1String("h265"), Qt::CaseInsensitive) == 0)
                codec_name = QStringLiteral("hevc");
            encoder = std::make_unique<KWStreamEncoder>();
            encoder->set_existing(replace_existing ? WorkingFile::Existing::Replace : WorkingFile::Existing::Renumber);
            first_id = front->frame_id();
            // Cameras below one picture a second still export, at one.
            const int rate = qMax(1, int(fps));
            if (!encoder->init_encoder(output_path, codec_name.toLower(), bit_rate, rate, front->width(),
                                       front->height(), burn_in_enabled, burn_in_size, front->pix_fmt())) {
                log("[ERROR] KWPlayer Exporter :: failed to init encoder");
                emit error(-5);
                encoder.reset();
                stop_reader();
                clear_queue();
                m_outcome = Outcome::Failed;
                return false;
            }
        }

        const QString time = QString::fromLatin1(front->timestamp() ? front->timestamp() : "");
        // Counted from the first picture encoded: the file starts at 0, and a
        // picture left out keeps its place in time.
        if (encoder->encode_frame(front->avframe(), front->width(), front->height(), time, front->drawoverlay(),
                                  int(front->frame_id() - first_id), nullptr, nullptr, nullptr)) {
            refusals = 0;
            ++encoded;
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
        if (encoder->write_failed()) {
            log(QStringLiteral("[ERROR] KWPlayer Exporter :: output not written, export ends :: ") + output_path);
            emit error(encoder->out_of_space() ? export_error::kDiskFull : -9);
            write_error = true;
            ended = Outcome::Failed;
            break;
        }
        if (++refusals >= kMaxRefusals) {
            log(QStringLiteral("[WARN] KWPlayer Exporter :: picture refused by the encoder, dropped :: ") + time);
            refusals = 0;
            drop_front();
        }
    }

    if (ended == Outcome::Failed && !write_error && !empty) {
        // A range read short (a file gone, a disk dropped) is not the
        // export: what was encoded is kept under a name that says so.
        emit error(-14);
        if (encoder && encoder->end_encoding()) {
            const QString kept = WorkingFile::cut_name(output_path);
            if (encoder->commit_as(kept))
                log(QStringLiteral("[WARN] KWPlayer Exporter :: export ended before its end, kept as ")
                    + encoder->committed_name());
        }
    }
    if (const int skipped = reader->skipped_pictures())
        log(QStringLiteral("[WARN] KWPlayer Exporter :: %1 picture(s) with a damaged index line left out :: ")
                .arg(skipped)
            + output_path);
    if (encoder) {
        if (ended == Outcome::Stopped) {
            // Stopped (by its row, or by the quit): the cut output goes,
            // nothing stands under the chosen name.
            log(QStringLiteral("[INFO] KWPlayer Exporter :: stopped before the end, unfinished output removed :: ")
                + output_path);
            encoder->discard();
        } else if (ended == Outcome::Whole && (!encoder->end_encoding() || !encoder->commit())) {
            // The pictures drained at the end, the trailer and the naming are
            // writes too.
            log(QStringLiteral("[ERROR] KWPlayer Exporter :: output not completed :: ") + output_path);
            emit error(encoder->out_of_space() ? export_error::kDiskFull : -9);
            ended = Outcome::Failed;
        } else if (ended == Outcome::Whole) {
            used_path = encoder->committed_name();
        }
        // Anything not named above goes with the encoder.
        encoder.reset();
    }
    m_outcome = ended;
    stop_reader();
    clear_queue();
    return true;
}
