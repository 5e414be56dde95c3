#pragma once

#include <QString>
#include <QThread>

#include <atomic>
#include <memory>

class Frame;
class KWStreamParser;
struct FrameQueue;

// Exports a stretch of one camera's recording from the server into a video
// file: the server's playback endpoint sends it as a kwdata multipart stream,
// which is either re-encoded (codec formats: h264, h265, mpeg4, mjpeg ...) or,
// for a raw format ("H264RAW" ...), written as it comes and remuxed into MP4.
// Optionally writes a descriptor text file and packs it with the video into
// a zip archive: on that road both are written under working names and
// only the archive ever takes a name in the folder. Ends with exactly one
// export_finished() or error(code), code being one of export_error's
// negative codes.
//
// Created without a parent; the row that shows it starts it and deletes it
// once the thread has finished.
class KWDownload_encode_data : public QThread
{
    Q_OBJECT
public:
    // Silence limits: this many consecutive waits without a frame end the export.
    static constexpr int kMaxEmptyWaits = 31;
    static constexpr int kEncodeWaitMs = 500;
    static constexpr int kRemuxWaitMs = 200;
    // Fewer encoded frames than this is not an export.
    static constexpr int kMinEncodedFrames = 50;
    static constexpr int kRemuxAttempts = 3;
    static constexpr int kRemuxRetryDelayMs = 200;
    // Stopped before its end by something other than the user (the row
    // going with its page, the program quitting): nothing of it is kept
    // under the chosen name, nor packed, nor described. Past the error
    // table: only the log tells it, nobody is left to be shown it.
    static constexpr int kInterrupted = -35;
    // The download journal's kind for these jobs.
    static inline const QString kJournalKind = QStringLiteral("server_export");
    // The remux road's work files in the download folder begin so.
    static inline const QString kWorkPrefix = QStringLiteral("export-");

    // Removes the remux road's work files that a process now gone (a kill,
    // a power cut) left in the download folder. Returns how many went.
    static int sweep_work_files();

    KWDownload_encode_data();
    KWDownload_encode_data(const QString &url_scheme, const QString &url_host, const QString &url_port,
                           const QString &session_id, const QString &start_time, const QString &register_filepath,
                           const QString &video_format, const QString &video_stream_id, const QString &cam_name,
                           int cam_id, int pre_export, int time_overlay, int export_time);
    ~KWDownload_encode_data() override;

    void set_archive_file_name(const QString &name);
    void set_descriptor(const QString &content64, const QString &file_name);
    // The user confirmed, in a save dialog, that a file under the video's
    // name may be replaced. Without it a taken name is kept, and the export
    // takes a free one beside it ("<base> (2).<suffix>"), chosen before
    // anything is downloaded.
    void set_replace_existing(bool replace) { replace_existing = replace; }

    // Path and query of the playback request; empty when the server address is unusable.
    QString request() const { return m_request; }
    QString starttime() const { return m_starttime; }
    QString end_timestamp() const { return m_endTimestamp; }
    // The video's real path once the export ended (the remux road writes
    // blanks of the chosen path as "_").
    QString output_path() const { return m_registerFilepath; }
    bool is_remux() const;
    // Clears the stop and error state of an ended run, before its thread is
    // started again (a retry). Not while the thread runs.
    void rearm();

public slots:
    void set_stop();
    void set_stop_from_user();
    void get_error();

signals:
    void start_download();
    void frame_downloaded_encoded(QString current_timestamp, QString end_timestamp);
    void generic_message(QString message);
    // Named apart from QThread::finished, which still marks the thread's end.
    void export_finished();
    void error(int code);

protected:
    void run() override;

private:
    enum class Wait { Frame, Empty, Silent, StreamEnded, Stopped };

    void start_parser(bool remux);
    void stop_parser();
    // Waits up to ms for a frame at the head of the queue.
    Wait wait_for_frame(int ms, int *empty_waits);
    Frame *head();
    void drop_head();
    // Non-zero when the server refused the request (HTML or error reply).
    int refused_code() const;
    void run_encode();
    void run_remux();
    // The descriptor, whole, under a working name beside its own (set in
    // `working`); 1, or a negative code.
    int write_descriptor(QString *working);
    // The descriptor's own name for a video that is not packed: a taken
    // name is never appended to nor replaced.
    int name_descriptor();
    // Packs the whole video and the descriptor, both under working names,
    // into the archive; they go whatever the result.
    int pack(const QString &video_working);
    int write_archive(const QString &video, const QString &descriptor);
    // Before anything is downloaded: the video's name, a free one when it
    // is taken and no dialog confirmed its replacement. 0, or kNameTaken.
    int settle_name();
    // The job in the download journal while it runs: one cut by a quit
    // stays there and is told at the next start.
    void journal_job();
    // Its end: the journal forgets it unless it was cut short by a stop
    // that was not the user's (outcome kInterrupted).
    void end_job(int outcome);
    void remove_file(const QString &path);
    void clear_queue();

    KWStreamParser *stream_parser = nullptr;
    std::shared_ptr<FrameQueue> frame_queue;
    QString url_host;
    QString url_port;
    QString url_scheme;
    QString m_request;
    QString m_starttime;
    QString m_endTimestamp;
    QString m_registerFilepath;
    QString video_format;
    QString cam_name;
    QString descriptor_file_content64;
    QString descriptor_file_name;
    QString archive_file_name;
    QString journal_key; // this run's own key in the journal
    bool replace_existing = false;
    int time_overlay = -1;
    int export_time = -1;
    std::atomic<bool> stop{false};
    // A stop asked from outside (the user, the row going, a quit), apart
    // from the loop's own end: it also ends the remux's write.
    std::atomic<bool> stop_asked{false};
    std::atomic<bool> stop_from_user{false};
    std::atomic<bool> error_reported{false};
};
