#pragma once

#include "recordings/KWFrame.h"

#include <QByteArray>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QStringList>
#include <QString>
#include <QThread>

#include <atomic>
#include <memory>

class VideoDecoder;
struct FrameQueue;

// Reads one stream of one camera from a list of recording files, one index
// file at a time: each payload is read by offset and size, decoded and
// pushed as a Frame into a consumer's queue, waiting on the queue's
// condition while it is full. Callers may also drive it frame by frame without starting it, and
// in raw mode it hands out the undecoded payloads.
class KWAudioVideoFileReader : public QThread
{
    Q_OBJECT
public:
    KWAudioVideoFileReader();
    KWAudioVideoFileReader(const QFileInfoList &files, const QString &stream_id);
    // The range [start, end) of "HHmmss" times: a picture at the end is the
    // next range's first.
    KWAudioVideoFileReader(const QFileInfoList &files, const QString &stream_id, const QString &start, const QString &end);
    // The same from the files' paths.
    KWAudioVideoFileReader(const QStringList &paths, const QString &stream_id, const QString &start, const QString &end);
    ~KWAudioVideoFileReader() override;

    // The consumer's queue; its mutex becomes output_mutex.
    void set_output(FrameQueue *queue);
    // Pictures allowed in the queue before the reader waits; 0 or less: no limit.
    void set_queue_limit(int limit) { queue_limit = limit; }
    void set_camera_names(const QHash<int, QString> &names) { camera_names = names; }
    void set_raw_mode(bool raw) { raw_mode = raw; }
    void set_stream_id(const QString &id) { current_stream = id; }
    void set_note(const QString &note) { this->note = note; }
    // A range read from the key picture before its start, so that the
    // pictures from the start on decode whole. Those before the start (the
    // lead) are a list of their own, handed out first with kLeadTag as
    // their frame tag for the caller to leave out; one of them that cannot
    // be read costs the lead alone (logged), and the range then starts at
    // its own first key picture.
    // `before`: the recording file before the list's first, read (when its
    // index opens) only for the key picture a start early in the first
    // minute follows; nothing of it is in the range. Its times are compared
    // as whole date-times (23:59 of the day before leads up to 00:00).
    void set_lead_in(bool lead, const QFileInfo &before = QFileInfo())
    {
        lead_in = lead;
        lead_file = before.filePath();
    }

    // How the thread's read of the range ended: whole (every picture of the
    // range handed out), empty (the files hold no picture of the range: a
    // recording gap), stopped, or failed (a file of the range could not be
    // read: gone, moved, unreadable, shorter than its index). Running until
    // then.
    enum class Outcome { Running, Whole, Empty, Stopped, Failed };
    Outcome outcome() const { return m_outcome.load(); }
    // Pictures of the range left out because their index line is damaged
    // (one bad line inside a readable file).
    int skipped_pictures() const { return m_skipped.load(); }
    // Pictures of the range not handed out before its first one handed
    // out: the lead that led up to them was given up, or they do not decode
    // (no key picture before them in the files read).
    int left_before_key() const { return m_left_before_key.load(); }
    // Pictures of the range after its first one handed out that did not
    // decode (a damaged payload): never handed out.
    int undecoded_pictures() const { return m_undecoded.load(); }

    // The frame tag of the pictures handed out only to lead up to the
    // range's start; the range's own have none.
    static inline const QString kLeadTag = QStringLiteral("lead");

    double fps() const { return m_fps.load(); }
    qint64 frame_count() const { return frames.isEmpty() ? -1 : frames.size(); }
    KWFrame frame_at(int index) const;
    QString stream_id() const { return current_stream; }
    int get_frame_index_for_timestamp(const QString &time) const;
    double frames_in_second(const QString &second, int from) const;

    QList<KWFrame> read_seek_file(const QFileInfoList &files, QString &stream_id, const QString &start,
                                  const QString &end, bool init);
    // The same from the files' paths.
    QList<KWFrame> read_seek_file(const QStringList &paths, QString &stream_id, const QString &start,
                                  const QString &end, bool init);
    KWFrame seek_reader_first_frame(const QString &path, const QString &wanted);
    bool init_decoder_for_stream(const QString &stream_id);
    bool read_frame(bool probe, int index, const QString &stream_id);
    bool init_displayer_for_stream(const QString &stream_id);
    bool init_displayer_for_file(const QFileInfo &file, const QString &stream_id);
    int read_all_frames();
    double compute_fps();
    void stop();

    QMutex *output_mutex = nullptr;
    QByteArray raw_payload;

signals:
    void valueChanged(int value);
    void endingsignal();
    void error(int code);

protected:
    void run() override;

private:
    bool queue_full();
    // Until the consumer takes a picture from its full queue, or a stop.
    void wait_for_room();
    // Reads, decodes and hands out one picture, with that frame tag; `index`
    // is its place in its list, for the log.
    bool read_picture(const KWFrame &f, int index, bool probe, const QString &tag);
    // The lead is given up: logged, and the range's pictures before its
    // first key picture are not decodable either.
    void drop_lead(const QString &why);

    FrameQueue *output = nullptr;
    bool raw_mode = false;
    // Paths, never the caller's QFileInfos: an export reads its range with
    // two readers on two threads from one list, and QFileInfo copies share
    // a cache they fill unlocked (see app/FileInfoCopies.h).
    QStringList files;
    QSet<QString> processed;
    QList<KWFrame> frames;
    QHash<int, QString> camera_names;
    std::unique_ptr<VideoDecoder> decoder;
    QString current_stream;
    QString start_time, end_time;
    QString note;
    int queue_limit = -1;
    std::atomic<bool> stop_flag{false};
    std::atomic<Outcome> m_outcome{Outcome::Running};
    bool index_unreadable = false; // an index file of the list could not be opened
    bool lead_in = false;
    QString lead_file;
    bool lead_file_read = false;
    // The pictures from the last key picture before the start up to it.
    QList<KWFrame> lead_frames;
    bool lead_keyed = false;
    bool range_started = false; // the range's first picture was met
    bool lead_lost = false;     // skip the range's pictures up to a key picture
    std::atomic<int> m_skipped{0};
    std::atomic<int> m_left_before_key{0};
    std::atomic<int> m_undecoded{0};
    bool range_handed = false; // a picture of the range (not the lead's) was handed out
    std::atomic<double> m_fps{-1.0};
    int frame_counter = 0;
    QByteArray read_buffer;
};
