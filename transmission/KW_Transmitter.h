#pragma once

#include "recordings/KWFrame.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFuture>
#include <QFutureWatcher>
#include <QMutex>
#include <QFile>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QThread>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>

class KW_RecordImport;
class NetworkRavevuManager;
class QIODevice;
class QProgressBar;
class QTimer;
class QWidget;

// Uploads one file to a server's record import ("/cgi-bin/kwrecimport"):
// a ".kwvideo"/".kwseek" pair one minute per request, each after the
// previous one was answered "OK", or one still picture.
//
// The object lives in the GUI thread. Its own thread reads the index, makes
// a picture's JPEG (checked whole, turned upright when it must be), its
// request body and digest, dates it, and runs the pre-flight check; a
// minute's body is built on pool threads. Every request, reply and the
// watchdog are handled in the GUI thread (the network manager is the
// object's child there), which ends the thread's event loop when the upload
// ends or pauses. Resuming is start() again: minutes
// the server already accepted — in this run, or in an earlier one according
// to the journal — are not sent again.
//
// Work files (paths inside the transmission work folder) are deleted once
// sent; the user's own files never.
class KW_Transmitter : public QThread
{
    Q_OBJECT
public:
    KW_Transmitter();
    ~KW_Transmitter() override;

    void set_destination(const QString &server, const QString &port, const QString &transmission_key);
    void set_files(const QString &video_path, const QString &seek_path, const QString &picture_path);
    void set_log_key(const QString &key) { log_key = key; }
    void set_picture_datetime(const QString &datetime) { picture_datetime = datetime; }
    void set_progress_widgets(QProgressBar *bar, QWidget *row);
    // The transfer watchdog: a request whose body stops going out for
    // interval_ms (30 s) is posted again, at most `reposts` times; once its
    // whole body went out, the answer is waited for answer_ms (0: ten
    // intervals) and never posted again. A wait that runs out fails the
    // upload.
    void set_watchdog(int interval_ms, int reposts, int answer_ms = 0);

    // Any thread. Ends the upload at once, without a signal.
    void stop();
    // Any thread. Takes effect at the answer of the minute in flight.
    void pause();
    bool is_running() const { return running.load(); }
    // Whether the last run ended, with error(), because nothing answered at
    // the server's address (its check or its post): nothing of the file
    // was taken, and the same run may go once the server is back.
    bool failed_unreachable() const { return ended_unreachable.load(); }
    QString video_file() const { return video_path; }
    QString picture_file() const { return picture_path; }
    QProgressBar *progress_bar() const;
    QString picture_time() const { return picture_datetime; }

    // The frames of a ".kwseek" index ("time:stream:codec:resolution:key:size"
    // lines), each at its offset in the data file; stream "-1" keeps every
    // stream. Lines without the five fields or a size are skipped; a whole
    // line whose time is not a "yyyyMMddHHmmsszzz" time makes the index
    // damaged: nothing of it is returned. Reading goes on while go_on()
    // holds (the first line is always read).
    static QList<KWFrame> parse_seek(QIODevice &file, const QString &stream, const std::function<bool()> &go_on);
    // One index line into `frame` (offset untouched); false for a line
    // without the five fields or a size, or whose time is no time.
    static bool parse_seek_line(const QByteArray &line, KWFrame &frame);

    // "512.00 octets", "1.50 Ko", "24.00 Mbits" ...
    static QString speed_text(bool bits, double value);
    // Milliseconds as "hh:mm:ss" of a clock started at midnight.
    static QString duration_text(qint64 ms);
    // " - 12 secondes restant"; empty while nothing was sent yet.
    static QString remaining_text(qint64 sent, qint64 total, qint64 elapsed_ms);
    // The bar's text while a minute goes out.
    static QString progress_text(int percent, const QString &file_name, qint64 sent, qint64 total,
                                 qint64 elapsed_ms);
    // The bar's text after the file's name once every minute is on the
    // server: `sent` minutes went out in this run, `skipped` were already
    // there.
    static QString finished_text(int sent, int skipped, double bytes, const QString &duration, double average);

signals:
    void set_progress(int percent);
    void finished(const QString &log_key, const QString &file, QWidget *row);
    void error(const QString &log_key, const QString &file, QWidget *row);
    // A minute the server accepted could not be recorded in the journal: it
    // would be sent again after a restart.
    void not_on_record(QWidget *row);

public slots:
    void transmit_data(bool use_vpn_domain);
    void display_error_message(const QString &message, const QString &file_name);
    void slot_uploadProgress(qint64 sent, qint64 total);
    void slot_jpeg_uploadProgress(qint64 sent, qint64 total);
    void send_frames_finished();
    void slot_jpeg_finished();
    void slot_finished();
    void slot_error(QNetworkReply::NetworkError code);
    void slot_transfer_timeout();

protected:
    void run() override;

private:
    bool read_seek(const QString &path, const QString &stream);
    void check_picture_datetime();
    void send_next_minute();
    void send_frames(qsizetype first, qsizetype count, const QString &minute);
    void prebuild_first_minute();
    void forget_prebuilt();
    void release_work();
    bool already_accepted(const QString &identity) const;
    QString destination_name() const;
    void send_jpeg();
    struct BuiltMinute
    {
        std::shared_ptr<KW_RecordImport> import;
        QFuture<void> digest;
    };
    QFuture<BuiltMinute> start_build(qsizetype first, qsizetype count, const QString &minute);
    void prepare_request(const std::shared_ptr<KW_RecordImport> &import, const QFuture<void> &digest);
    void post(bool picture);
    void progress(qint64 sent, qint64 total, bool picture);
    void arm_watchdog();
    void release_watchdog();
    QNetworkReply *take_reply();
    void new_manager();
    void drop_manager();
    void open_connection();
    void early_connection_done();
    bool complete_destination();
    void after_accepted_minute();
    void complete_video();
    void fail(const QString &file, const QString &bar_text, const QString &log_line);
    void end_loop();
    void forget_body();
    void close_media();
    void abort_now();
    void remove_work_file(const QString &path, bool seek);
    void show_text(const QString &text, bool error_style = false);
    QString resolve_work_folder() const;
    QString shown_name() const;

    QList<KWFrame> frames;
    std::atomic<bool> stop_requested{false};
    std::atomic<bool> pause_requested{false};
    QPointer<NetworkRavevuManager> manager;
    QPointer<QNetworkReply> reply;
    qsizetype frames_sent = 0;
    std::unique_ptr<QFile> media_file;
    QString server;
    QString port;
    QString transmission_key;
    QString log_key;
    QString seek_path;
    QString video_path;
    QString picture_path;
    QString picture_datetime;
    // The picture's JPEG, then its request body with its digest, made by the
    // run in the uploader's thread before the check is asked, taken by
    // send_jpeg() in the GUI thread after its answer.
    QByteArray picture_body;
    std::shared_ptr<KW_RecordImport> picture_import;
    QString work_folder;
    QPointer<QProgressBar> row_progress_bar;
    QWidget *row_widget = nullptr;
    std::atomic<bool> running{false};
    std::atomic<bool> ended_unreachable{false};
    QPointer<QTimer> watchdog;
    bool timed_out = false;
    bool failed = false;
    QNetworkRequest request;
    // The request's body and the digest that finishes it.
    std::shared_ptr<KW_RecordImport> current_import;
    QFuture<void> current_digest;
    QElapsedTimer post_timer;
    QElapsedTimer run_timer;
    qint64 bytes_sent = 0;
    qint64 bytes_total = 0;
    double speed_sum = 0;
    QString current_minute;
    bool use_vpn_domain = false;
    // The upload's own connection is still in its handshake; the check's
    // outcome waits for it (start_waiting), at most kEarlyWaitMs.
    static constexpr int kEarlyWaitMs = 5000;
    bool early_pending = false;
    bool start_waiting = false;
    // Counts ends of runs: a wait armed in an earlier run does nothing.
    int run_number = 0;
    int progress_count = 0;
    int last_percent = 0;

    bool posting_picture = false;
    static constexpr int kAnswerWaitFactor = 10;
    int watchdog_ms = 30000;
    int answer_wait_ms = 30000 * kAnswerWaitFactor;
    bool body_sent = false;
    int max_reposts = 5;
    int reposts = 0;
    // Minutes accepted in this run, by identity (local minute and offset).
    QSet<QString> accepted_minutes;
    QString current_identity;
    QDateTime previous_moment;
    // The next minute's body being built (the first one while the
    // pre-flight runs): set in the uploader's thread for the first, taken
    // and let go in the GUI thread.
    QMutex prebuilt_lock;
    QFuture<BuiltMinute> prebuilt;
    QPointer<QFutureWatcher<BuiltMinute>> prebuilt_watcher;
    qsizetype prebuilt_first = -1;
    qsizetype prebuilt_count = 0;
    QString prebuilt_key;
    // Frames of the minutes the server has (accepted now or before).
    qsizetype frames_done = 0;
    int minutes_accepted = 0;
    int minutes_skipped = 0;
};
