#pragma once

#include "live/FrameQueue.h"

#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>

extern "C" {
#include <libavutil/rational.h>
}

#include <atomic>
#include <memory>

class KWAudioVideoFileReader;
class KWStreamEncoder;
class Frame;

// Re-encodes a time range [start, end) of one camera's recordings into one
// video file. Its thread starts a recording reader that decodes the range
// into a queue of at most 30 pictures from the key picture before the
// range's start (the lead, from the minute before when it is there), and
// encodes every picture from the start on (the file's time 0), with the
// camera name and time burnt in if asked. The file's clock is the
// pictures' own: its rate is read from the intervals of the range's index
// times (not cut to a whole number), and each picture is placed at its
// time; a pause (the camera offline, a clock change) is not played as a
// still picture. A lead that cannot be read, or whose pictures do not run
// up to the range's first without a hole, costs the lead alone: the export
// then starts at the range's first key picture, told by late_start().
// Whatever way it ends, it stops its reader and waits for it first.
//
// The export stands under its name only when the reader read its whole
// range and the output was written whole (outcome() Whole). A stop removes
// what was written. A range read short (a recording file gone, moved or
// unreadable during the export) is a failure: error(-14), and what was
// encoded is kept under the "_INCOMPLET" name, never under the chosen one.
//
// Signals: valueChanged(percent) and frame_downloaded_encoded(picture time,
// end time) per picture; error(-5) when the encoder does not open (then no
// endingsignal), error(-9) when the output can no longer be written,
// error(-14) when the range was read short, error(-10) when the range holds
// no picture or none that decodes (no file then), export_error::kNoRate
// when the range's times give no rate (no file), export_error::kDiskFull
// when its disk is full; endingsignal() once at the end of the work,
// whatever its outcome.
class ff_export : public QThread
{
    Q_OBJECT
public:
    ff_export();
    ~ff_export() override;

    // Kept as paths: the export's two readers run on two threads, and the
    // caller's QFileInfos share their cache with the caller's list.
    void set_files(const QList<QFileInfo> &files);
    void set_start_time(const QString &hhmmss);
    // "HHmmss", after the range's last picture; "240000" is the end of the day.
    void set_end_time(const QString &hhmmss);
    void set_camera_names(const QHash<int, QString> &names);
    void set_stream_id(const QString &id);
    enum class Outcome { Whole, Stopped, Failed };
    // How the last run ended; read after endingsignal.
    Outcome outcome() const { return m_outcome.load(); }

    // The 4th and 5th arguments are not used. Returns 1.
    int set_encode_parameters(const QString &output_path, const QString &codec_name, int bit_rate, int, int,
                              bool burn_in, const QString &burn_in_size);
    // The user confirmed, in a save dialog, that a file under the output's
    // name may be replaced. Without it a taken name is kept and the export
    // takes a free one beside it ("<base> (2).<suffix>").
    void set_replace_existing(bool replace) { replace_existing = replace; }
    // The camera's recording file just before the range's first (the minute
    // before), where the key picture a start early in that minute follows
    // may be; only read for it.
    void set_lead_file(const QFileInfo &file) { lead_file = file.filePath(); }
    // The name the whole export took; read after endingsignal.
    QString used_output_path() const { return used_path; }
    // A whole export whose first pictures could not be decoded begins later
    // than its range: the range's first picture and the file's first, as
    // "HH:mm:ss.zzz" of the recordings' clock; both empty when it begins
    // on time. Read after endingsignal.
    // The range's pictures before the file's first are counted too: under a
    // clock that stood, both pictures may read the same time.
    struct LateStart
    {
        QString wanted;
        QString written;
        qint64 pictures_before = 0;
        bool isEmpty() const { return written.isEmpty(); }
        // The two times alone do not tell the late start.
        bool same_time() const { return !isEmpty() && wanted == written; }
        void clear() { *this = LateStart(); }
    };
    LateStart late_start() const { return late; }
    // Pictures of a whole export whose recorded time stood still or ran
    // back from the one recorded before (a recorder's clock stepped): each
    // was placed after that one at the export's rate, not at its time. Read
    // after endingsignal.
    qint64 evened_pictures() const { return evened; }
    // Pictures of the range the export left out after its first (no data,
    // a damaged index line, refused by the encoder). Read after endingsignal.
    qint64 dropped_pictures() const { return dropped; }

public slots:
    void set_stop();
    // The user's own stop (the row's button): told now, not at the next start.
    void set_stop_from_user();
    void readerFinished();

signals:
    void valueChanged(int percent);
    void endingsignal();
    void error(int code);
    void frame_downloaded_encoded(QString frame_time, QString end_time);

protected:
    void run() override;

private:
    // Why the export ended, decided once where its loop leaves; the
    // outcome, the error told and what stays on disk follow from it alone.
    enum class End { Whole, Stopped, Empty, Undecodable, NoRate, ReadShort, WriteFailed, EncoderNotOpened };
    // The places of the pictures in the file, from their own times.
    class PictureClock
    {
    public:
        void set_rate(AVRational rate);
        // The picture's pts in 1/rate: its time from the first picture's,
        // after the last one's.
        int64_t pts_of(const QString &time);
        // The pictures whose time stood still (longer than the clock's
        // coarseness) or ran back from the one before.
        qint64 evened() const;

    private:
        AVRational rate{25, 1};
        qint64 longest_step_ms = 2000; // set_rate's floor
        qint64 anchor_ms = -1;
        int64_t anchor_pts = 0;
        int64_t previous_due = 0; // the place the last picture's time asked for
        qint64 previous_ms = -1;
        int64_t last = -1;
        qint64 evened_count = 0;
        qint64 run_alike = 0;  // pictures of the last one's time, after it
        qint64 coarse_run = 0; // the longest such run a coarse clock's
        void settle_run(qint64 step_ms);
    };
    struct RangeIndex
    {
        qint64 pictures = -1;
        double rate = 0; // pictures a second, 0 unknown
        QString first_time; // the range's first picture, yyyyMMddHHmmsszzz
    };

    // False when it ended without its endingsignal (the encoder did not open).
    bool run_export();
    End export_loop(std::unique_ptr<KWStreamEncoder> &encoder);
    Outcome finish(End end, KWStreamEncoder *encoder);
    // Whether the export begins later than the range's first picture.
    void settle_start();
    void wait_for_work();
    void drop_front();
    void stop_reader();
    void clear_queue();
    RangeIndex read_range_index() const;

    std::unique_ptr<KWAudioVideoFileReader> reader;
    QMutex reader_lock;  // guards `reader` against set_stop from another thread
    FrameQueue queue;    // queue.mutex is the queue's lock, shared with the reader
    std::atomic<bool> stop_requested{false};
    std::atomic<bool> reader_finished{false};
    std::atomic<bool> stop_from_user{false};
    std::atomic<Outcome> m_outcome{Outcome::Stopped};
    bool burn_in_enabled = false;
    bool replace_existing = false;
    QString lead_file;
    QString used_path;
    QString range_first;   // the range's first picture's time
    QString first_written; // the first picture encoded's
    LateStart late;
    qint64 evened = 0;
    qint64 dropped = 0;
    // The range's own pictures (not the lead's) left out before the first
    // one encoded: the export then begins late, whatever their times say.
    qint64 dropped_before_first = 0;
    QString output_path;
    QString codec_name;
    QString burn_in_size;
    int bit_rate = 2048;
    QStringList files;
    QString start_time;
    QString end_time;
    QString stream_id;
    QHash<int, QString> camera_names;
};
