#pragma once

#include "transmission/KW_Transcode_log.h"
#include "transmission_pages/KW_Transcode_presentation_form.h"

#include <QByteArray>
#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QModelIndex>
#include <QPointer>
#include <QRect>
#include <QSet>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class ExternalServer;
class KW_Transcode;
class KW_Transmitter;
class KW_drop_enable;
class KWFile_presentation_widget;
class Kw_transcode_presentation_model;
class Kw_transcode_presentation_treeproxy_model;
class QLabel;
class QLockFile;
class TransmissionJournalOwner;
class QProgressBar;
class QPushButton;
class QSpacerItem;
class QVBoxLayout;
class QThread;
class QTimer;
class KW_Transcode_presentation;

// One of the page's two queues (transcodings, transmissions): jobs by key,
// the head running, each with its progress row; failed jobs leave the queue
// and offer "Recommencer", which puts them back at its end.
struct WorkQueue
{
    QString idle_title;
    QString busy_title;   // followed by the count and ")"
    QString waiting_text; // followed by the file name and "]"
    QStringList waiting;
    // Every failure of the queue's jobs, a job once per failure, kept after
    // a retry; and the jobs whose last run failed and wait for "Recommencer".
    QStringList errors;
    QStringList failed_now;
    QHash<QString, QProgressBar *> bars;
    // A worker's signal names its row by a plain pointer, which a
    // cancellation may already have deleted.
    QHash<QString, QPointer<QWidget>> rows;

    QLabel *title = nullptr;
    // The job's worker; whether it is still at its job (left alone then);
    // whether the queue is held (no head starts).
    std::function<QThread *(const QString &)> worker;
    std::function<bool(QThread *)> busy;
    std::function<bool()> held;

    void show_title() const;
    // The job failed: out of the queue, its row red with a retry button
    // whose click calls `retry`.
    void fail(const QString &key, QObject *context, const std::function<void()> &retry);
    // Retried: back at the end of the queue, its row waiting again.
    void requeue(const QString &key);
};

// The page "Transmission des données": foreign videos are transcoded minute
// by minute into the system's recording format, and those minutes, own
// recordings and pictures are uploaded to a server's record import.
//
// Two queues run under one rule: each queued item gets its worker, its
// progress row and its journal entry at once; only the head of a queue
// runs; the end (finished or error) of the head starts the next one. The
// journal lets a later page resume what was left unfinished.
class KW_Transcode_presentation : public QWidget
{
    Q_OBJECT
public:
    explicit KW_Transcode_presentation(QWidget *parent = nullptr);
    ~KW_Transcode_presentation() override;

    // The tab is closing: every worker is stopped and its thread ended; the
    // journal is left as it is, so the next page resumes the work.
    void close();
    bool has_no_kwvideo_file(const QString &folder) const;

    // The destination of a send: server (host, no scheme), port, code.
    struct Destination
    {
        QString server;
        QString port;
        QString key;
        bool complete() const { return !server.isEmpty() && !port.isEmpty() && !key.isEmpty(); }
    };

    // Queues one video file for transcoding; `file` loses its doubled
    // slashes. `start` the recorded time of its first picture (an instant),
    // or invalid for the file's modification time.
    // With `failed_before` (the reason a run of an earlier page gave), the
    // job is shown failed with its reason and "Recommencer", and not run.
    // `quality` the video profile of the Send that asked it, else the form's.
    void transcode_file(QString &file, const QString &server, const QString &port, const QString &transmission_key,
                        const QDateTime &start, const QString &failed_before = QString(),
                        const std::optional<QString> &quality = std::nullopt);
    // Sends a folder of recordings; a day folder ("yyyy-MM-dd") only the
    // camera's recordings within the period.
    void transcode_dir(const QString &folder, const QString &server, const QString &port,
                       const QString &transmission_key, const QString &camera, const QString &first_timestamp,
                       const QString &last_timestamp);
    QFileInfoList get_day_fileinfos_list(const QString &folder) const;
    QFileInfoList get_dir_fileinfos(const QString &folder) const;
    QFileInfoList get_subdir_fileinfos(const QString &folder) const;
    bool check_file_already_in_list(const QString &path) const;
    // Takes up what the journal lists, in slices of a few milliseconds
    // between the window's timers; resuming() while some are left.
    void check_app_log();
    bool resuming() const { return !resume_pending.isEmpty() || !folders_listing.isEmpty(); }
    // Pictures on record waiting for their conversion to the profile of
    // their Send, the one being converted included.
    int pictures_to_convert() const { return int(conversions.size()) + (converting ? 1 : 0); }
    // The rows a Send has still to take (it takes them in slices).
    int rows_not_reached() const { return int(send_rows_pending.size()); }

    // Applied to every uploader of the page, present and future (the
    // uploaders' defaults otherwise: 30 s, 5 re-posts).
    void set_transmit_watchdog(int interval_ms, int reposts);

    const Ui::KW_Transcode_presentation &form() const { return ui; }
    const QList<QFileInfo> &get_send_fileinfos() const { return send_fileinfos_list; }
    const QList<KWFile_presentation_widget *> &get_send_widgets() const { return send_widgets_list; }
    QLabel *get_list_title() const { return ui.lbl_title_informations; }
    KW_drop_enable *get_drop_zone() const { return ui.send_files_list_widget; }
    QPushButton *get_clear_button() const { return ui.ui_clear_list_button; }
    // The files of the queues' jobs, in queue order (a file sent to two
    // servers shows twice); a job's bar and worker by its file, the first
    // destination's when it has several.
    QStringList transcode_queue() const { return job_paths(transcodes.waiting); }
    QStringList transcode_errors() const { return job_paths(transcodes.errors); }
    QStringList transmit_queue() const { return job_paths(transmissions.waiting); }
    QStringList transmit_errors() const { return job_paths(transmissions.errors); }
    QStringList transcode_failed_now() const { return job_paths(transcodes.failed_now); }
    QStringList transmit_failed_now() const { return job_paths(transmissions.failed_now); }
    QProgressBar *transcode_bar(const QString &input) const { return transcodes.bars.value(first_job(transcodes, input)); }
    QProgressBar *transmit_bar(const QString &path) const { return transmissions.bars.value(first_job(transmissions, path)); }
    KW_Transmitter *transmitter(const QString &path) const { return p_transmit_map.value(first_job(transmissions, path)); }
    KW_Transcode *transcoder(const QString &input) const { return p_transcode_map.value(first_job(transcodes, input)); }
    // A job is one file for one destination: its key is the file's path,
    // a line break and the destination's work folder name (a digest; the
    // code never shows).
    static QString job_key(const QString &path, const QString &destination);
    static QString job_path(const QString &key);
    bool transmit_paused() const { return p_transmit_paused; }
    // Nothing answered at the destination of the queue's head: the queue
    // waits and tries again by itself.
    bool waiting_for_server() const { return server_waiting; }
    // The longest wait between two tries while the server does not answer.
    static constexpr int kServerRetryMaxMs = 15000;
    // Another page or program holds the journal: this one sends nothing.
    bool journal_open_elsewhere() const { return !may_change_work() && !closed; }
    const QList<ExternalServer *> &servers() const { return externalserver_list; }

public slots:
    void convert_jpeg(const QString &origin, const QString &path, const QString &datetime, const QString &size);
    QByteArray convert_HEIC_to_JPEG(const QString &path);
    void transmit_data(const QString &origin, const QString &path, const QString &datetime);
    void transmit_data(const QString &origin, const QString &base, const QString &server, const QString &port,
                       const QString &key, const QString &datetime);
    void transmit_jpeg_data(const QString &origin, const QString &path, const QString &server, const QString &port,
                            const QString &key, const QString &datetime);
    void transcode_data();
    void transcode_test_connection();
    void display_error_message(const QString &message, const QString &filename);
    void tree_entered(const QModelIndex &index);
    void tree_clicked(const QModelIndex &index);
    void tree_doubleclicked(const QModelIndex &index);
    // `key` the job's (job_key).
    void transcode_finished(const QString &key, QWidget *row);
    void transcode_error(const QString &key, QWidget *row);
    void transcode_minute_finished(const QString &input, const QString &minute_path, QWidget *row);
    // `key` the job's (job_key).
    void transmit_finished(const QString &origin, const QString &key, QWidget *row);
    void transmit_error(const QString &origin, const QString &key, QWidget *row);
    void pause_transmit();
    void stop_transmit();
    // Every failed upload row back in the queue, in one action.
    void retry_failed_transmissions();
    void stop_transcode();
    // One line of a drop: a "file://" URL adds its local file or folder.
    void get_drop_event(const QString &text);
    // A file becomes one row; a folder is scanned and the folder import
    // dialog asks what of it to list.
    void insert_into_transmit_list(const QString &path);
    void clear_kwfile_presentation();
    void delete_kwfile_presentation(const QString &path);

private:
    void init_treeview();
    void init_servers();
    void init_profiles();
    void init_icons();

    // Send list.
    void add_send_row(KWFile_presentation_widget *row);
    void add_file_row(const QFileInfo &file);
    void insert_folder(const QFileInfo &folder);
    void update_list_title();
    // A drop's lines are listed in its order: its first few at once, the
    // others in slices from the event loop, so that a drop of a thousand
    // files never holds the window.
    void add_dropped_line(const QString &text);
    // The file's row left the send list.
    void forget_listed_file(const QString &path);
    void add_next_dropped();
    QStringList drop_pending;
    // The files a folder's dialog listed, made rows in the same slices,
    // before the drop's lines after the folder's.
    QList<QFileInfo> listing_pending;
    bool still_listing() const { return !drop_pending.isEmpty() || !listing_pending.isEmpty(); }
    // Those of them a Send took at its press, while its check is asked: its
    // files once it has answered, given back to the list should it not go.
    QList<QFileInfo> listing_with_send;
    void give_back_listing();
    // Send was pressed while rows were still being listed: it goes once
    // they are all in, with them.
    bool send_once_listed = false;
    QTimer *drop_slices = nullptr;
    // The lines of this turn of the event loop listed at once.
    int drop_at_once = 0;
    // The send list's files by absolute path: a file dropped again is
    // found without a pass over every row nor a look at the disk.
    QSet<QString> send_paths;

    // Send. The rows go in slices of a few milliseconds, each row its job,
    // so that a Send of a thousand files never holds the window; a row
    // leaves the list once its job is queued (or its picture converted).
    void send_next_rows();
    // What a Send goes with, read from the form once at its press: a profile
    // changed while its rows go applies to the next Send only.
    struct SendChoice
    {
        Destination destination;
        bool pictures_as_they_stand = true;
        QString picture_profile;
        std::optional<QString> video_profile;
    };
    SendChoice send_choice();
    // `pressed`: asked directly, not by a check's answer; told when there
    // is nothing to send. `chosen`: what the press of a checked Send read
    // (a check takes seconds, in which the form may change); else the
    // form's now.
    void send_rows(const QList<QPointer<KWFile_presentation_widget>> &rows, bool pressed,
                   const std::optional<SendChoice> &chosen = std::nullopt);
    // What a send row holds, as its Send takes it; told in one place for the
    // Send and for the close that puts on record the rows it has not reached.
    enum class RowKind { Folder, Video, OwnRecording, Picture, Unknown };
    static RowKind row_kind(const KWFile_presentation_widget &row);
    // A file's kind by its name: a picture, an own recording, or a clip.
    static RowKind file_kind(const QString &name);
    // One item of a Send: a row of the send list, or a file of a folder row
    // listed at its turn (sent without a row of its own), or the end of such
    // a folder's files.
    struct PendingRow
    {
        QPointer<KWFile_presentation_widget> row;
        SendChoice choice;
        // What was put on record at the press for it (a picture, a video, an
        // own recording by its base, a folder's Send by its key), forgotten
        // should its row go before its slice or its Send be cancelled.
        QString recorded;
        RowKind kind = RowKind::Unknown;
        // A folder's file: its path (an own recording's ".kwvideo"), and its
        // time (a clip's start).
        QString file;
        QDateTime modified;
        // A folder row, or the end of its files: its Send as on record.
        std::optional<KW_Transcode_log::FolderSend> folder;
        bool folder_end = false;
        // A file of a folder the user dropped, not made a row yet when Send
        // was pressed: sent as its row would have been (a picture at the
        // Send's profile).
        bool listed = false;
        bool from_row() const { return file.isEmpty() && !folder_end; }
    };
    void send_row(KWFile_presentation_widget *row, const SendChoice &choice);
    // A row's file (or one its Send took before it was made a row) queued:
    // `start` the time its row shows, as text and as an instant. False when
    // its row stays until its picture is converted.
    bool send_file(QString path, RowKind kind, const QString &start, const QDateTime &start_time,
                   const SendChoice &choice, KWFile_presentation_widget *row);
    // A folder's file queued as its kind is: a picture as it stands, a clip
    // transcoded, an own recording sent.
    void send_folder_file(const QString &path, RowKind kind, const QDateTime &modified, const SendChoice &choice);
    // The files of a folder's Send, listed off the GUI thread (a day of a
    // thousand recordings, or a share slow to answer, never holds the
    // window), go on record of their own and leave the folder's record in
    // one rewrite, then are queued in the Send's slices. A folder gone by
    // then is told, and its record goes.
    void list_folder(const KW_Transcode_log::FolderSend &send, const SendChoice &choice);
    struct FolderFile
    {
        QString path;
        RowKind kind;
        QDateTime modified;
    };
    struct FolderListing
    {
        bool found = false;
        QList<FolderFile> files;
    };
    static FolderListing folder_files(const QString &folder, const QString &camera, const QString &first_timestamp,
                                      const QString &last_timestamp);
    // The files a folder's Send looks for: clips, own recordings, pictures.
    static QStringList video_name_filters();
    static QStringList folder_name_filters();
    void folder_listed(const KW_Transcode_log::FolderSend &send, const SendChoice &choice,
                       const FolderListing &listing);
    static KW_Transcode_log::FolderSend folder_send_of(const KWFile_presentation_widget &row, const SendChoice &choice);
    // The folders being listed; a cancel counts the round up, and what they
    // find then is not sent.
    QList<KW_Transcode_log::FolderSend> folders_listing;
    int folder_round = 0;
    // Puts a file on record as its job will (a picture, a clip, an own
    // recording); the file on record, or empty.
    QString record_file(const QString &path, RowKind kind, const QString &start, const QDateTime &clip_start,
                        const SendChoice &choice, bool picture_as_it_stands);
    bool pending_handed(const PendingRow &pending) const;
    void take_send_row(KWFile_presentation_widget *row);
    // At the close: the files a Send's slices have not reached yet, on
    // record for the next page.
    void record_rows_not_reached();
    // A Send's files are on record (in one rewrite, before the first of
    // them is uploaded) from its press: a kill while its slices take the
    // rows loses none. The file a row was put on record under, or empty.
    QString record_pending_row(const PendingRow &pending);
    void forget_pending_record(const PendingRow &pending);
    // The rows at the end of the pending ones still to put on record, and the
    // Sends whose records are not on disk yet: no upload starts meanwhile.
    int rows_to_record = 0;
    int sends_not_on_disk = 0;
    bool send_not_on_disk() const { return rows_to_record > 0 || sends_not_on_disk > 0; }
    QList<PendingRow> send_rows_pending;
    QTimer *send_slices = nullptr;
    // The journal's rewrites held while a Send's slices run.
    JournalWritesHold send_hold;
    // The send list laid out again once the rows being added or taken in
    // this turn of the event loop are all in or out.
    void hold_send_list_layout();
    QTimer *send_list_layout = nullptr;
    // The files of the queued and running jobs, by path.
    QSet<QString> queued_paths() const;
    // What became of each file this page handed to a job, by the source's job
    // key (the file as the send list names it, and the destination): one
    // record, whatever copy or minutes of it the uploads send. A file dropped
    // again that is queued, converting or sent is never sent twice; a failed
    // one is offered again. A cancel takes out what it cancelled, nothing else.
    enum class Handed { Converting, Queued, Sent, Failed };
    QHash<QString, Handed> handed_jobs;
    // The source job of each upload job (a converted copy's, a minute's).
    QHash<QString, QString> upload_sources;
    void set_handed(const QString &source_job, Handed state);
    // The upload job's source job: its own key when it sends its source.
    QString source_job(const QString &upload_job) const { return upload_sources.value(upload_job, upload_job); }
    // An upload job is cancelled: its source is no longer handed.
    void forget_upload(const QString &upload_job);
    // Or, with `queued` (the queues' files), a job of the page holds it (a
    // resumed one).
    bool was_handed(const KWFile_presentation_widget *row, const Destination &destination,
                    const QSet<QString> *queued = nullptr) const;
    bool was_handed(const QString &path, const Destination &destination, const QSet<QString> *queued = nullptr) const;
    // The pre-flight check of a Send of these rows, then the Send.
    void check_and_send(const SendChoice &choice, const QList<QPointer<KWFile_presentation_widget>> &rows);
    Destination resolve_destination(bool preflight);
    Destination form_destination();
    void set_send_ready(bool ready);
    bool ask(const QString &text);

    // Queues.
    void queue_transmission(const QString &origin, const QString &path, const QString &datetime,
                            const Destination &destination);
    // A picture to send at the profile's size: on record at once with its
    // profile (a close, a quit or a kill before its turn loses nothing: the
    // next page converts it), converted off the GUI thread, one at a time
    // (a 200 MP photo decoded scaled is still seconds and memory), then
    // queued; one that cannot be gets a failed row that says why. `row`
    // (the send list's) goes once it is done. `on_record`: a resume's.
    void convert_and_queue(const QString &path, const QString &datetime, const QString &size,
                           const Destination &destination, KWFile_presentation_widget *row = nullptr,
                           bool on_record = false);
    struct Conversion
    {
        QString path;
        QString datetime;
        QString size;
        Destination destination;
        QPointer<KWFile_presentation_widget> row;
        // Asked from a row of the send list: the user may remove it while
        // it waits, and then it is not sent.
        bool from_row = false;
    };
    bool removed_meanwhile(const Conversion &conversion) const;
    static QString conversion_job(const Conversion &conversion);
    // The conversion is done with (made, given up or removed): its source's
    // record for that destination goes.
    static void forget_conversion(const Conversion &conversion);
    QList<Conversion> conversions;
    bool converting = false;
    // Counted up by a cancel: the conversion then in flight is not queued.
    int conversion_round = 0;
    Conversion conversion_in_flight;
    QPointer<KWFile_presentation_widget> row_converting;
    void convert_next();
    void picture_not_sent(const QString &path, const QString &reason, const Destination &destination);
    // A picture read whole whose copy the work folder refused (a full
    // disk): its row says why and offers "Recommencer", its record stays (a
    // next page converts it again), and a retry, its own or "Tout
    // recommencer", converts it again. By job key.
    void conversion_not_written(const Conversion &conversion, const QString &reason);
    void retry_conversion(const QString &key);
    QHash<QString, Conversion> unwritten_conversions;
    // One upload job, whatever it sends: its uploader set up, its row, its
    // journal record (`record_file` in the source's waiting list), in place
    // of a finished or failed job of the same key.
    void add_transmission(const QString &job, const QString &origin, KW_Transmitter *worker, const QString &shown,
                          const QString &record_file, const QString &datetime, bool picture,
                          const Destination &destination);
    // The source each job's journal record is under.
    QHash<QString, QString> job_origins;
    // A rewrite of the journal failed: the rows of those sources say a
    // restart will not take them up again.
    void tell_not_written(const QStringList &sources);
    QWidget *progress_row(QProgressBar *bar);
    static void tell_not_on_record(QWidget *row);
    static void add_row(QVBoxLayout *layout, QSpacerItem *spacer, QWidget *row);
    static void empty_layout(QVBoxLayout *layout, QSpacerItem *spacer);
    // One rule for both queues: the head starts once its thread is free,
    // a failed job leaves the queue with a retry button, a retry puts it
    // back at the end.
    void init_queues();
    void start_head(WorkQueue &queue);
    void job_failed(WorkQueue &queue, const QString &key);
    void retry_job(WorkQueue &queue, const QString &key);
    static QStringList job_paths(const QStringList &keys);
    static QString first_job(const WorkQueue &queue, const QString &path);
    // Whether another job of the same file than `key` is still held (queued,
    // running or failed): the journal keeps the file's record for it.
    static bool other_job_of(const QStringList &keys, const QString &key);
    static QString job_destination(const QString &key);
    void forget_destination_when_done(const QString &origin, const QString &key);
    // The destination (as the journal lists it for the job's source) of each
    // upload job until it ends.
    QHash<QString, QString> transmit_destinations;
    QStringList transcode_keys() const { return p_transcode_map.keys(); }
    QStringList pending_transmit_keys() const { return transmissions.waiting + transmissions.failed_now; }
    void connect_transcoder(KW_Transcode *worker, const QString &key);
    // A resumed source's start the journal holds but that cannot be read:
    // given as it stands to the transcoder being made, which refuses it.
    QString unread_start;
    // The resume's sources not yet taken up, and those found gone (with
    // minutes made, with none), told in one box once it is through.
    void resume_later();
    void resume_next_sources();
    void resume_source(const QString &source);
    void tell_missing_sources();
    QStringList resume_pending;
    QStringList resume_missing;
    QStringList resume_unmade;
    QTimer *resume_slices = nullptr;
    JournalWritesHold resume_hold;
    void connect_transmitter(KW_Transmitter *worker, const QString &key);
    // A server being restarted fails no row: the head stays at the head,
    // its row says the queue waits for the server, and it is tried again
    // after a back-off doubling from a second up to kServerRetryMaxMs; the
    // queue goes on by itself once the server answers. One log line when it
    // stops answering, one when it answers again.
    void server_unreachable(const QString &key);
    void server_answers();
    QTimer *server_retry = nullptr;
    bool server_waiting = false;
    int server_retry_ms = 0;
    static constexpr int kServerRetryFirstMs = 1000;
    void release_transmitter(KW_Transmitter *worker);
    static void release_transcoder(KW_Transcode *worker);
    static void delete_work_pair(const QString &path);
    static void delete_working_files(const QString &folder);
    void delete_left_work_files();

    Ui::KW_Transcode_presentation ui;
    Kw_transcode_presentation_model *p_tree_model = nullptr;
    Kw_transcode_presentation_treeproxy_model *p_tree_proxy_model = nullptr;
    QHash<QString, KW_Transcode *> p_transcode_map;
    QHash<QString, KW_Transmitter *> p_transmit_map;
    bool p_transmit_paused = false;
    QList<ExternalServer *> externalserver_list;
    QList<QFileInfo> send_fileinfos_list;
    QList<KWFile_presentation_widget *> send_widgets_list;
    QStringList video_filters;
    QStringList kwvideo_filters;
    QStringList image_filters;

    WorkQueue transcodes{QStringLiteral("Transcodages"), QStringLiteral("Transcodages en cours ("),
                         QStringLiteral("Transcodage en attente ...  [")};
    WorkQueue transmissions{QStringLiteral("Transmissions"), QStringLiteral("Transmissions en cours ("),
                            QStringLiteral("Transfert en attente ...  [")};
    int transmit_watchdog_ms = 0;
    int transmit_reposts = 0;
    bool closed = false;
    // The journal and its lock; while another page or program holds them,
    // this page is read-only.
    TransmissionJournalOwner *journal_owner = nullptr;
    // The one gate of every change to the journal or the work folder: the
    // page is open and owns the journal.
    bool may_change_work() const;
    // The controls that change them follow the gate.
    void apply_journal_state();
    void tell_journal_set_aside(const QString &aside);
};

// Gives the widget that geometry, then lets it grow in both directions.
void set_geometry_expanding(QWidget *widget, const QRect &geometry);
