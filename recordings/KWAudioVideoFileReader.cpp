#include "recordings/KWAudioVideoFileReader.h"

#include "app/FileInfoCopies.h"
#include "app/Log.h"
#include "live/Frame.h"
#include "live/FrameQueue.h"
#include "live/VideoDecoder.h"
#include "recordings/KWSeekFile.h"
#include "recordings/RecordingName.h"

#include <QDateTime>
#include <QFile>

#include <chrono>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

// The consumer wakes the reader as it takes a picture and a stop wakes it
// at once; the bound only keeps a wake-up lost to a fault from holding the
// reader for good.
constexpr std::chrono::milliseconds kRoomWaitBound{1000};
// Pictures read before a range's start to reach its key picture: a minute
// at 25 pictures a second, beyond any camera's key picture interval.
constexpr qsizetype kMaxLeadFrames = 1500;

QString reader_camera_name(const QString &index_path, const QHash<int, QString> &names)
{
    const QString id = KWSeekFile::camera_id_text(index_path);
    if (id.isEmpty())
        return QString();
    const QString name = names.value(id.toInt());
    return name.isEmpty() ? QStringLiteral("CAMERA ") + id : name;
}

QString second_key(const QString &time)
{
    QDateTime t = QDateTime::fromString(time, QStringLiteral("yyyyMMddHHmmss"));
    if (!t.isValid())
        t = QDateTime::fromString(time, QStringLiteral("yyyyMMddHHmmsszzz"));
    return t.isValid() ? t.toString(QStringLiteral("yyyyMMddHHmmss")) : QString();
}

} // namespace

KWAudioVideoFileReader::KWAudioVideoFileReader() : QThread(nullptr) {}

KWAudioVideoFileReader::KWAudioVideoFileReader(const QFileInfoList &files, const QString &stream_id)
    : QThread(nullptr), files(FileInfoCopies::paths(files)), current_stream(stream_id)
{
}

KWAudioVideoFileReader::KWAudioVideoFileReader(const QFileInfoList &files, const QString &stream_id,
                                               const QString &start, const QString &end)
    : QThread(nullptr), files(FileInfoCopies::paths(files)), current_stream(stream_id), start_time(start),
      end_time(end)
{
}

KWAudioVideoFileReader::KWAudioVideoFileReader(const QStringList &paths, const QString &stream_id,
                                               const QString &start, const QString &end)
    : QThread(nullptr), files(paths), current_stream(stream_id), start_time(start), end_time(end)
{
}

KWAudioVideoFileReader::~KWAudioVideoFileReader()
{
    log("[INFO] KWAudioVideo file reader :: destruct");
    decoder.reset();
}

void KWAudioVideoFileReader::set_output(FrameQueue *queue)
{
    output = queue;
    output_mutex = queue ? &queue->mutex : nullptr;
}

KWFrame KWAudioVideoFileReader::frame_at(int index) const
{
    if (index < 0 || index >= frames.size())
        return KWFrame();
    return frames[index];
}

void KWAudioVideoFileReader::stop()
{
    log("[INFO] KWAudioVideo file reader :: stop");
    stop_flag = true;
    // A reader waiting for room sees the stop now.
    if (output)
        output->wake_all();
}

void KWAudioVideoFileReader::wait_for_room()
{
    std::unique_lock<QMutex> lock(*output_mutex);
    output->taken.wait_for(lock, kRoomWaitBound,
                           [this] { return stop_flag.load() || qsizetype(output->frames.size()) < queue_limit; });
}

double KWAudioVideoFileReader::compute_fps()
{
    const double f = KWSeekFile::estimate_fps(frames);
    log(QStringLiteral("[INFO] KWAudioVideo file reader :: Get FPS :: ") + QString::number(f, 'f', 2));
    return f;
}

QList<KWFrame> KWAudioVideoFileReader::read_seek_file(const QFileInfoList &list, QString &stream_id,
                                                      const QString &start, const QString &end, bool init)
{
    return read_seek_file(FileInfoCopies::paths(list), stream_id, start, end, init);
}

QList<KWFrame> KWAudioVideoFileReader::read_seek_file(const QStringList &list, QString &stream_id,
                                                      const QString &start, const QString &end, bool init)
{
    frames.clear();
    bool inside = false;
    // With lead_in, the pictures before the start from the last key picture
    // on: a list of their own, read ahead of the range's and with their own
    // failure rule.
    const auto lead_up = [&](const KWFrame &f) {
        if (!lead_in || range_started || !KWSeekFile::stream_matches(f.stream_id(), stream_id))
            return;
        if (f.is_key_loose()) {
            lead_frames.clear();
            lead_keyed = true;
        }
        if (lead_keyed)
            lead_frames.append(f);
        // A key picture that far back costs more to decode than it gives:
        // the range then starts at its own.
        if (lead_frames.size() > kMaxLeadFrames) {
            lead_frames.clear();
            lead_keyed = false;
        }
    };
    // A minute need not begin on a key picture: the one a start early in
    // the first file follows may be in the minute before. That file only
    // leads up to the range; one that cannot be read costs the lead alone.
    if (lead_in && !lead_file_read && !lead_file.isEmpty() && !start.isEmpty() && !end.isEmpty()) {
        lead_file_read = true;
        // Whole date-times: the minute before a start at 00:00:03 is 23:59
        // of the day before, whose clock readings are all above the start's.
        const RecordingName first =
            list.isEmpty() ? RecordingName() : RecordingName::parse(QFileInfo(list.first()).fileName());
        const QString start_key = first.valid ? first.date.toString(QStringLiteral("yyyyMMdd")) + start : QString();
        const KWSeekFile::Paths paths = KWSeekFile::classify(lead_file);
        const KWSeekFile::Parsed parsed = KWSeekFile::parse(
            paths, lead_file, reader_camera_name(paths.index_path, camera_names), false, &stop_flag);
        if (!parsed.opened)
            log(QStringLiteral("[WARN] KWAudioVideo file reader :: Read Seek File :: the minute before the range "
                               "cannot be read, no key picture from it :: ")
                + paths.index_path);
        const qsizetype whole = parsed.frames.size() - (parsed.last_line_cut ? 1 : 0);
        for (qsizetype i = 0; i < whole; ++i) {
            const QString &t = parsed.frames[i].timestamp_ref();
            if (start_key.isEmpty() ? t.mid(8, 6) < start : QStringView(t).left(14) < start_key)
                lead_up(parsed.frames[i]);
        }
    }
    for (const QString &file : list) {
        if (processed.contains(file))
            continue;
        log(QStringLiteral("[INFO] KWAudioVideo file reader :: Read Seek File :: file :: ") + file);
        const KWSeekFile::Paths paths = KWSeekFile::classify(file);
        log(QStringLiteral("[INFO] KWAudioVideo file reader :: Read Seek File :: seek :: ") + paths.index_path);
        const KWSeekFile::Parsed parsed = KWSeekFile::parse(
            paths, file, reader_camera_name(paths.index_path, camera_names), false, &stop_flag);
        if (!parsed.opened) {
            log(QStringLiteral("[INFO] KWAudioVideo file reader :: Read Seek File :: Error Opening Seek File ")
                + paths.index_path);
            index_unreadable = true;
            return frames;
        }
        if (!stream_id.isEmpty() && !parsed.streams.contains(stream_id) && !parsed.streams.isEmpty()) {
            stream_id = parsed.streams.first();
            current_stream = stream_id;
            log(QStringLiteral("[INFO] KWAudioVideo file reader :: Read Seek File :: ID STREAM NOT FOUND set it to ")
                + stream_id);
        }
        // A last line without its line end is still being written (or was
        // cut when its writer stopped): no frame, never packed as whole.
        const qsizetype whole = parsed.frames.size() - (parsed.last_line_cut ? 1 : 0);
        if (parsed.last_line_cut)
            log(QStringLiteral("[INFO] KWAudioVideo file reader :: Read Seek File :: index line not ended, not read :: ")
                + paths.index_path);
        for (qsizetype i = 0; i < whole; ++i) {
            KWFrame f = parsed.frames[i];
            if (start.isEmpty() || end.isEmpty()) {
                f.set_in_range(1);
            } else {
                // The range is [start, end): a picture at its end is the
                // next range's first.
                const QString t = f.timestamp_ref().mid(8, 6);
                if (inside) {
                    inside = t < end;
                    f.set_in_range(inside ? 1 : 0);
                } else if (t < start) {
                    f.set_in_range(0);
                    lead_up(f);
                } else if (t >= end) {
                    f.set_in_range(0);
                } else {
                    f.set_in_range(1);
                    inside = true;
                    // The lead is the pictures from a key picture up to the
                    // start: those of a minute whose index was cut short, or
                    // with minutes missing, do not lead up to it, and the
                    // decoder would build the range's first pictures on
                    // references they were not made from.
                    if (lead_in && !range_started && !lead_frames.isEmpty()
                        && !KWSeekFile::runs_without_gap(lead_frames, f.timestamp_ref()))
                        drop_lead(QStringLiteral("its pictures from %1 to %2 do not run without a gap up to the "
                                                 "range's first picture %3")
                                      .arg(lead_frames.first().timestamp_ref(), lead_frames.last().timestamp_ref(),
                                           f.timestamp_ref()));
                    // Nothing to decode the range's first pictures from:
                    // they cannot be shown, and the export starts late. Told
                    // once for the export, not for each of its files.
                    if (lead_in && !range_started && lead_frames.isEmpty() && !lead_lost && !f.is_key_loose())
                        log(QStringLiteral("[WARN] KWAudioVideo file reader :: Read Seek File :: no key picture "
                                           "before the start %1 in the files read, the range starts at its first "
                                           "key picture :: ")
                                .arg(start)
                            + file);
                    range_started = true;
                }
            }
            if (f.in_range() == 1 && KWSeekFile::stream_matches(f.stream_id(), stream_id))
                frames.append(f);
        }
        log(QStringLiteral("[INFO] KWAudioVideo file reader :: Read Seek File :: readed file ") + file);
        processed.insert(file);
        if (init && !frames.isEmpty()) {
            log(QStringLiteral("[INFO] KWAudioVideo file reader :: Read Seek File :: used for init & framelist size %1")
                    .arg(frames.size()));
            break;
        }
    }
    if (frames.isEmpty())
        emit error(-10);
    else
        m_fps = compute_fps();
    return frames;
}

KWFrame KWAudioVideoFileReader::seek_reader_first_frame(const QString &path, const QString &wanted)
{
    KWSeekFile::Paths paths = KWSeekFile::classify(path);
    if (!paths.matched)
        paths = {true, QStringLiteral("video"), path, path};
    KWFrame record;
    record.set_size(-1);
    record.set_offset(-1);
    record.set_media_kind(paths.media_kind);
    const KWSeekFile::Parsed parsed = KWSeekFile::parse(paths, path, reader_camera_name(paths.index_path, camera_names),
                                                        false, &stop_flag);
    if (!parsed.opened) {
        log(QStringLiteral("[ERROR] KWAudioVideo file reader :: seek reader first frame :: Error Opening Seek File ")
            + paths.index_path);
        return record;
    }
    for (const KWFrame &f : parsed.frames) {
        record = f;
        record.set_offset(-1);
        if (KWSeekFile::stream_matches(f.stream_id(), wanted))
            break;
    }
    return record;
}

bool KWAudioVideoFileReader::init_decoder_for_stream(const QString &stream_id)
{
    log(QStringLiteral("[INFO] KWAudioVideo file reader :: init decoder for stream ") + stream_id);
    decoder = std::make_unique<VideoDecoder>();
    if (stop_flag || frames.isEmpty())
        return false;
    const KWFrame &first = frames.first();
    if (!KWSeekFile::stream_matches(first.stream_id(), stream_id))
        return false;
    const std::string name = KWSeekFile::normalise_codec(first.codec()).toStdString();
    if (decoder->open(name))
        return true;
    return decoder->open(name);
}

bool KWAudioVideoFileReader::read_frame(bool probe, int index, const QString &stream_id)
{
    if (index < 0) {
        log("[WARN] KWAudioVideo file reader :: read frame :: invalid index");
        return false;
    }
    if (frames.isEmpty()) {
        log("[WARN] KWAudioVideo file reader :: read frame :: framelist empty");
        return false;
    }
    if (index >= frames.size()) {
        log("[WARN] KWAudioVideo file reader :: read frame :: index out of bounds");
        return false;
    }
    const KWFrame f = frames[index];
    if (!KWSeekFile::stream_matches(f.stream_id(), stream_id))
        return false;
    return read_picture(f, index, probe, QString());
}

bool KWAudioVideoFileReader::read_picture(const KWFrame &f, int index, bool probe, const QString &tag)
{
    QFile file(f.file_path());
    if (!file.open(QIODevice::ReadOnly)) {
        log(QStringLiteral("[WARN] KWAudioVideo file reader :: read frame :: Error Opening Video File ") + f.file_path());
        return false;
    }
    // The index line is outside input: read only what lies inside the file.
    const qint64 fileSize = file.size();
    const qint64 offset = f.offset();
    qint64 size = f.size();
    // One bad line costs its own frame only: the frame is skipped (true, and
    // nothing handed out), counted, and the reader goes on with the next one.
    if (offset < 0 || size < 0 || size > KWSeekFile::kMaxPayloadBytes) {
        log(QStringLiteral("[WARN] KWAudioVideo file reader :: read frame :: bad index line %1 + %2, frame %3 skipped")
                .arg(offset).arg(size).arg(index));
        raw_payload.clear();
        ++m_skipped;
        return true;
    }
    // A payload past the end of its file is a data file shorter than its
    // index (copied short, cut by a power loss): what it names cannot be
    // read, and the range is not whole.
    if (offset > fileSize - size) {
        log(QStringLiteral("[ERROR] KWAudioVideo file reader :: read frame :: payload past the end of %1 :: %2 + %3 / %4, frame %5")
                .arg(f.file_path()).arg(offset).arg(size).arg(fileSize).arg(index));
        raw_payload.clear();
        return false;
    }
    const qsizetype needed = qsizetype(size) + AV_INPUT_BUFFER_PADDING_SIZE;
    if (read_buffer.size() < needed)
        read_buffer.resize(needed);
    // A read that fails or comes short (an I/O error of a failing disk) is
    // not a damaged picture: the recording could not be read.
    const qint64 got = file.seek(offset) ? file.read(read_buffer.data(), size) : -1;
    if (got != size) {
        log(QStringLiteral("[ERROR] KWAudioVideo file reader :: read frame :: read error in %1 at %2 (%3 of %4 bytes) :: %5")
                .arg(f.file_path()).arg(offset).arg(got).arg(size).arg(file.errorString()));
        raw_payload.clear();
        return false;
    }
    std::memset(read_buffer.data() + got, 0, AV_INPUT_BUFFER_PADDING_SIZE);

    if (raw_mode) {
        raw_payload = QByteArray(read_buffer.constData(), got);
        return true;
    }
    if (!decoder || !decoder->is_open() || got <= 0)
        return true;
    AVFrame *pic = decoder->decode(reinterpret_cast<const uint8_t *>(read_buffer.constData()), int(got), false);
    if (!pic) {
        // A picture of the range that does not decode (nothing before it to
        // decode it from, a damaged payload) is one its consumer never sees:
        // counted, before the range's first picture handed out or after it.
        if (!probe && tag != kLeadTag)
            ++(range_handed ? m_undecoded : m_left_before_key);
        return true;
    }
    if (probe) {
        log(QStringLiteral("[INFO] KWAudioVideo file reader :: read frame :: codecsize :%1x%2")
                .arg(decoder->width()).arg(decoder->height()));
        return true;
    }
    auto *frame = new Frame;
    frame->set_frame_id(frame_counter);
    frame->set_avframe(pic);
    frame->set_height(decoder->height());
    frame->set_width(decoder->width());
    frame->set_pix_fmt(decoder->pix_fmt());
    frame->set_keyframe(decoder->is_keyframe());
    frame->set_timestamp(f.timestamp_ref().toUtf8().constData());
    frame->set_drawoverlay(f.camera_name());
    frame->set_fps(-1.0);
    frame->set_frametag(tag);
    if (!output) {
        delete frame;
        return true;
    }
    if (tag != kLeadTag)
        range_handed = true;
    output->push(frame);
    return true;
}

bool KWAudioVideoFileReader::init_displayer_for_stream(const QString &stream_id)
{
    log(QStringLiteral("[INFO] KWAudioVideo file reader :: init displayer for stream %1 :: list size %2 :: interval %3 - %4")
            .arg(stream_id).arg(files.size()).arg(start_time, end_time));
    current_stream = stream_id;
    QString s = current_stream;
    read_seek_file(files, s, start_time, end_time, true);
    if (frames.isEmpty()) {
        log("[ERROR] KWAudioVideo file reader :: init displayer for stream :: failed to read SEEK file");
        return false;
    }
    if (!init_decoder_for_stream(current_stream)) {
        log("[ERROR] KWAudioVideo file reader :: init displayer for stream :: failed to init decoder");
        return false;
    }
    // Probed on the first picture that is decoded first: the lead's key
    // picture when there is one.
    if (!lead_frames.isEmpty() && read_picture(lead_frames.first(), 0, true, QString()))
        return true;
    if (!lead_frames.isEmpty())
        drop_lead(QStringLiteral("its key picture cannot be read"));
    for (int i = 0; i < frames.size(); ++i)
        if (read_frame(true, i, current_stream))
            return true;
    log("[ERROR] KWAudioVideo file reader :: init displayer for stream :: failed to read first frame");
    return false;
}

bool KWAudioVideoFileReader::init_displayer_for_file(const QFileInfo &file, const QString &stream_id)
{
    log(QStringLiteral("[INFO] KWAudioVideo file reader :: init displayer for stream ") + stream_id + " with "
        + file.fileName());
    files = QStringList{file.filePath()};
    return init_displayer_for_stream(stream_id);
}

bool KWAudioVideoFileReader::queue_full()
{
    if (!output)
        return true;
    if (queue_limit <= 0)
        return false;
    return output->size() >= queue_limit;
}

int KWAudioVideoFileReader::read_all_frames()
{
    log("[INFO] KWAudioVideo file reader :: read all frames");
    if (!output && !raw_mode) {
        log("[ERROR] KWAudioVideo file reader :: read all frames :: buffer is null");
        return 0;
    }
    if (stop_flag)
        return 1;
    // The lead only leads up to the range: a picture of it that cannot be
    // read costs the lead alone, and the range then starts at its own first
    // key picture.
    for (qsizetype l = 0; l < lead_frames.size() && !stop_flag;) {
        if (!raw_mode && queue_full()) {
            wait_for_room();
            continue;
        }
        if (!read_picture(lead_frames.at(l), int(l), false, kLeadTag)) {
            drop_lead(QStringLiteral("picture %1 of %2 cannot be read").arg(l).arg(lead_frames.size()));
            break;
        }
        ++frame_counter;
        ++l;
    }
    lead_frames.clear();
    int i = 0;
    while (!stop_flag) {
        if (!raw_mode && queue_full()) {
            wait_for_room();
            continue;
        }
        if (i < frames.size() && lead_lost && !frames[i].is_key_loose()) {
            ++i; // not decodable without the lead
            ++m_left_before_key;
        } else if (i < frames.size()) {
            lead_lost = false;
            if (!read_frame(false, i, current_stream)) {
                log(QStringLiteral("[ERROR] KWAudioVideo file reader :: read all frames :: failed to read frame %1").arg(i));
                return -1;
            }
            ++frame_counter;
            ++i;
        }
        if (i == frames.size()) {
            bool allDone = true;
            for (const QString &f : std::as_const(files))
                allDone = allDone && processed.contains(f);
            if (allDone)
                return 1;
            QString s = current_stream;
            if (read_seek_file(files, s, start_time, end_time, true).isEmpty()) {
                // The rest of the list holds nothing of the range, or a file
                // of it cannot be read: only the first is the range's end.
                if (index_unreadable) {
                    log("[ERROR] KWAudioVideo file reader :: read all frames :: index file of the range unreadable");
                    return -1;
                }
                log("[WARN] KWAudioVideo file reader :: read all frames :: failed to read seek & get frames");
                return 1;
            }
            i = 0;
        }
        if (i > frames.size())
            return 1;
    }
    return 1;
}

void KWAudioVideoFileReader::drop_lead(const QString &why)
{
    log(QStringLiteral("[WARN] KWAudioVideo file reader :: read all frames :: the pictures leading up to the start "
                       "%1 cannot be read (%2), the range starts at its first key picture")
            .arg(start_time, why));
    lead_frames.clear();
    lead_lost = true;
}

void KWAudioVideoFileReader::run()
{
    m_outcome = Outcome::Running;
    index_unreadable = false;
    m_skipped = 0;
    m_left_before_key = 0;
    m_undecoded = 0;
    range_handed = false;
    Outcome outcome = Outcome::Whole;
    if (!init_displayer_for_stream(current_stream)) {
        // A range with nothing in it (a recording gap) is empty, which no
        // consumer may take for a whole read; one whose files cannot be
        // read or decoded failed.
        if (stop_flag)
            outcome = Outcome::Stopped;
        else if (index_unreadable || !frames.isEmpty())
            outcome = Outcome::Failed;
        else
            outcome = Outcome::Empty;
    } else {
        const int read = read_all_frames();
        if (read < 0)
            outcome = Outcome::Failed;
        else if (stop_flag)
            outcome = Outcome::Stopped;
    }
    m_outcome = outcome;
}

int KWAudioVideoFileReader::get_frame_index_for_timestamp(const QString &time) const
{
    if (frames.isEmpty()) {
        log("[WARN] KWAudioVideo file reader :: get frame index for timestamp :: frame list is empty ");
        return -1;
    }
    const QString key = second_key(time);
    for (int i = 0; i < frames.size(); ++i)
        if (frames[i].timestamp_ref().contains(key))
            return i;
    return -1;
}

double KWAudioVideoFileReader::frames_in_second(const QString &second, int from) const
{
    double count = 0;
    for (int i = qMax(0, from); i < frames.size(); ++i) {
        const QString key = second_key(frames[i].timestamp_ref());
        if (key.isEmpty())
            continue;
        if (key != second)
            break;
        ++count;
    }
    return count;
}
