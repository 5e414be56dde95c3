#pragma once

#include "export/FfmpegHandles.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QPointer>
#include <QProgressBar>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <memory>

class KWStreamEncoder;
class PictureTurn;
class QWidget;

// Converts one foreign video file into the recording format: H.264 cut into
// one ".kwvideo"/".kwseek" pair per minute of recorded time, named like the
// recordings of camera 1 ("1_yyyyMMdd_HHmm00"), in a work folder of the
// destination server. One object serves one input file; the page starts it,
// receives each finished minute through minute_finished and hands the pair
// to an uploader.
//
// The worker never touches a widget: the row's progress bar is updated
// through queued calls in the GUI thread. After a success or a stop the
// thread waits in its event loop until its owner quits it; after a failure
// (error) it ends, and start() may be called again to retry from the start.
class KW_Transcode : public QThread
{
    Q_OBJECT
public:
    KW_Transcode();
    ~KW_Transcode() override;

    void set_input_file(const QString &path);
    // Text appended to the work folder; the page gives the destination's
    // sub-folder ending with "/".
    void append_output_folder(const QString &text);
    // The recorded time of the first picture, an instant; without it the
    // file's modification time is used.
    void set_start_datetime(const QDateTime &start);
    // The same as the journal keeps it: an instant with its offset, or the
    // offset-less local "yyyy-MM-dd HH:mm:ss" of earlier versions.
    void set_start_datetime(const QString &text);
    // Searched for "MEDIUM", "HIGH", "LOW" in this order; otherwise the
    // source's size.
    void set_quality(const QString &text);
    void set_progress_widgets(QProgressBar *bar, QWidget *row);

    QString input_file() const { return input_path; }
    QProgressBar *progress_bar() const { return row_progress_bar; }
    QString output_directory() const { return output_folder; }
    // After finished: the input stopped before the end its container
    // announced (a truncated copy); what it held was converted.
    bool source_ended_early() const { return ended_early.load(); }
    // Once error was received: why the run failed, as its row says it
    // ("Vidéo trop courte (moins d'une seconde)."); empty when it did not
    // say. Written by the run before its error signal, read after it.
    QString failure_text() const { return error_text; }

    // Any thread. The run stops before the next packet or picture: no end
    // signal, the current pair stays on disk as written, under its hidden
    // working name (".<base>.kwvideo.part").
    void stop();

signals:
    void set_progress(int pictures);
    void finished(const QString &input, QWidget *row);
    void minute_finished(const QString &input, const QString &minute_base_path, QWidget *row);
    void error(const QString &input, QWidget *row);

protected:
    void run() override;

private:
    struct FileCloser
    {
        void operator()(FILE *file) const { std::fclose(file); }
    };
    using FilePtr = std::unique_ptr<FILE, FileCloser>;

    bool transcode();
    bool set_up();
    bool decode_packet(const AVPacket *packet);
    bool encode_picture();
    bool change_minute();
    bool open_pair();
    bool close_pair(bool log_lines);
    bool publish_pair(const QString &base);
    static QString working_path(const QString &base, const char *extension);
    bool end_of_input();
    // The furthest time a packet of any stream reaches.
    void note_reached(const AVPacket *packet);
    QStringList split_flushed_minutes();
    void release_input();
    void fail(const QString &log_line, const QString &text);
    void error_exit();
    void show_text(const QString &text);
    void show_maximum(int maximum);
    QString minute_base_name(const QDateTime &time) const;

    std::unique_ptr<KWStreamEncoder> encoder;
    QString input_path;
    QString output_folder;
    int video_stream_index = -1;
    ffmpeg_handles::FramePtr decoded_picture;
    QString start_text;
    QDateTime start_given;
    QDateTime start_time;
    QDateTime frame_time;
    ffmpeg_handles::InputPtr format_context;
    ffmpeg_handles::CodecContextPtr decoder_context;
    const AVCodec *decoder = nullptr;
    int pictures_decoded = 0;
    ffmpeg_handles::FramePtr encoder_picture;
    // How the stream's display matrix asks its pictures to be turned.
    std::unique_ptr<PictureTurn> picture_turn;
    FilePtr video_file;
    FilePtr seek_file;
    int output_fps = 0;
    int bit_rate = 0;
    int height = 0;
    int width = 0;
    int codec_id = 0;
    QString quality;
    QPointer<QProgressBar> row_progress_bar;
    QWidget *row_widget = nullptr;
    std::atomic<bool> running{true};
    QString minute_base_path;
    QElapsedTimer elapsed;
    QString error_text;

    int64_t frame_count = 0;
    int32_t stated_frames = 0;
    // Pictures the container's duration and average rate promise, when it
    // states no count of its own (Matroska, WebM ...); 0 when unknown. Only
    // said: a variable rate makes fewer, so the end reached is what tells.
    int64_t promised_frames = 0;
    // For such a container, where its stated duration ends and how far its
    // packets (of any stream) reached, in AV_TIME_BASE units; 0 / none when
    // unknown.
    int64_t promised_end = 0;
    int64_t reached_end = AV_NOPTS_VALUE;
    AVRational output_rate{0, 1};
    std::atomic<bool> ended_early{false};
    QDateTime minute_marker;
    QDateTime pair_moment;
    QDateTime wall_start;
    QString scratch_output;
};
