#pragma once

#include "qmlplayer/CamerasForDateResult.h"

#include <QDialog>
#include <QFileInfoList>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QTime>
#include <QVariantList>

#include <functional>
#include <memory>

class Canvas;
class KWDayNames;
class KWIndexController;
class KWStreamReadAndControl;
class PlaybackWarning;
class PopupExport;
class QMessageBox;
class QWidget;



// The object the QML player calls (published as videoWidget and
// videoController): it keeps the selection (recording folder, day, camera,
// stream), the five file lists of the selected day and the play state, and
// drives the playback engine it owns. Lives in the GUI thread; its only
// work elsewhere is the camera list of a date, on the global pool.
class KWPlayerInferfaceController : public QObject
{
    Q_OBJECT
public:
    // A task asking, from any thread, for a day's index to be rebuilt: the
    // day folder and the digest its index did not match.
    using RegenerationRequest = std::function<void(const QString &day_folder, const QString &digest)>;

    KWPlayerInferfaceController();
    ~KWPlayerInferfaceController() override;

    KWStreamReadAndControl *get_kwstream_reader() const { return kwstream_reader; }
    void set_canvas(Canvas *c) { canvas = c; }
    double get_playback_rate() const { return playback_rate; }
    void set_play_state(int state);
    int get_play_state() const { return play_state; }

    QFileInfoList day_video_list() const { return m_day_video_list; }
    QFileInfoList day_alarm_list() const { return m_day_alarm_list; }
    QFileInfoList day_tag_list() const { return m_day_tag_list; }
    QFileInfoList day_audio_list() const { return m_day_audio_list; }
    QFileInfoList day_preview_list() const { return m_day_preview_list; }
    QList<qint64> day_extra_list() const { return m_day_extra_list; }
    void clear_day_video_list() { m_day_video_list.clear(); }
    void clear_day_alarm_list() { m_day_alarm_list.clear(); }
    void clear_day_audio_list() { m_day_audio_list.clear(); }
    void clear_day_preview_list() { m_day_preview_list.clear(); }
    void clear_day_extra_list() { m_day_extra_list.clear(); }

    QFileInfoList get_days_list(const QString &folder);
    QFileInfoList kwnfo_with_multiple_directory(const QString &folder);
    void init_day_video_list(const QString &date_folder);
    void init_day_video_list(const QString &date_folder, QFileInfoList *videos, QFileInfoList *alarms,
                             QFileInfoList *tags, QFileInfoList *audios, QFileInfoList *previews);
    QFileInfoList camera_video_files() const;
    // True when the engine took the file (a new stream opened or playback
    // continued into it).
    bool change_camera(const QFileInfo &file);
    int check_timeline_type(const QString &folder);
    static bool contains_file_name(const QFileInfoList &list, const QString &name);

    // The day lists of a day folder, from its index when the index matches
    // the folder; otherwise empty, and `regenerate` is asked for (from the
    // calling thread). A day whose index could not be saved is read from
    // the one kept in memory: true then, and the user is to be told.
    static bool fill_day_lists(const QString &date_folder, QFileInfoList *videos, QFileInfoList *alarms,
                               QFileInfoList *tags, QFileInfoList *audios, QFileInfoList *previews,
                               const RegenerationRequest &regenerate);
    // The camera list of a date; any thread. `controller` is used only to ask
    // for the regeneration of a stale index, through a queued call.
    static CamerasForDateResult get_cameras_for_date(KWPlayerInferfaceController *controller, const QString &date,
                                                     const QString &root);
    static CamerasForDateResult get_cameras_for_date(const QString &date, const QString &root,
                                                     const RegenerationRequest &regenerate);

    // The five day lists of a day read elsewhere (the widget player reads
    // them off the GUI thread).
    void set_day_lists(const QFileInfoList &videos, const QFileInfoList &alarms, const QFileInfoList &tags,
                       const QFileInfoList &audios, const QFileInfoList &previews);
    // Rebuilds the index of that day folder, whose index did not match
    // `digest`; a day still out of date after its rebuild is reported
    // through indexFailed() instead.
    void request_day_regeneration(const QString &day_folder, const QString &digest);

    bool timeline_get_datetime(const QString &timestamp, int camera_id);
    void set_file(const QString &direction);

    // State views for the host and the tests.
    QString get_root_directory() const { return root_directory; }
    int get_selected_camera_id() const { return selected_camera_id; }
    int get_selected_videostream() const { return selected_videostream; }
    QString get_current_file() const { return current_file; }
    QString get_read_time() const { return read_time; }
    QHash<int, QString> camera_names() const { return m_hash_camera_id_name; }
    KWIndexController *get_index_controller() const { return index_controller; }
    QDialog *get_integrity_dialog() const { return integrity_dialog; }
    QDialog *get_export_popup() const { return export_popup; }

    // The export dialog over this controller's day files, for a camera, a
    // stream and a day folder, from the time shown over the video
    // ("yyyy-MM-dd HH:mm:ss.zzz", or ":zzz" before the milliseconds): shown,
    // modal, and handed to the caller, who deletes it once its
    // endingsignal() comes. Null when that text is no frame time. Both
    // players export through it; `origin` is the player's widget, whose
    // window shows the export's row.
    PopupExport *open_export_dialog(int camera_id, const QString &stream, const QString &day_folder,
                                    const QString &shown_time, QWidget *origin) const;
    QThread *get_integrity_check() const { return integrity_check; }
    // The warning shown while playback went past a damaged minute.
    QMessageBox *get_playback_warning() const;
    // The warning about the day index (not rebuilt, not saved).
    QMessageBox *get_index_warning() const;
    // The box telling that a chosen folder holds no day.
    QMessageBox *get_days_warning() const;
    // Tells the user that day is read from an index that could not be saved.
    // Said once for the day opened: the rebuilds of a growing day say
    // nothing more. A day read from a saved index forgets it.
    void tell_index_not_saved(const QString &day_folder);
    void forget_index_told();

signals:
    // A day's integrity check made, just before it starts.
    void integrityCheckMade(QThread *check);
    void dataChanged();
    void timeChanged();
    void startRead();
    void stopRead();
    void startIndexGeneration();
    // A rebuild has ended and the days may read otherwise now. `complete`:
    // every day of it was indexed and its index saved; otherwise
    // indexFailed() said which was not, and the rebuild ends failed.
    void indexGenerated(bool complete);
    // The index of that day folder has just been rebuilt.
    void dayIndexGenerated(QString day_folder);
    // The index of that day folder could not be made or saved, or is still
    // out of date after its rebuild: why, as the user is told.
    void indexFailed(QString day_folder, QString why);
    void updateStreams();
    void camerasForDateReady(QStringList cameras);
    void camerasForDateError(QString message);

public slots:
    void set_next_file();
    void set_previous_file();
    void setTime(QTime time);
    void recv_available_videostream(QStringList list);
    void integrity_check_done();
    void video_export_end();

public:
    Q_INVOKABLE QStringList get_available_days(QString root_directory);
    Q_INVOKABLE QString selected_date() const { return selected_day; }
    Q_INVOKABLE QString selected_camera() const { return selected_camera_name; }
    Q_INVOKABLE void get_cameras_for_date_async(QString date);
    Q_INVOKABLE void set_selected_camera(QString camera);
    Q_INVOKABLE void set_selected_date(QString date) { selected_day = date; }
    Q_INVOKABLE QList<qint64> day_timestamp_list() const;
    Q_INVOKABLE QVariantList day_alarm_list_string() const;
    Q_INVOKABLE QVariantList day_tags_list_string() const;
    Q_INVOKABLE QStringList day_audio_list_string() const;
    Q_INVOKABLE QVariantList day_preview_list_string() const;
    // The same previews as two flat lists, the timeline's: their times (ms
    // of the day) and their pictures' URLs, in the same order.
    Q_INVOKABLE QVariantList day_preview_times() const;
    Q_INVOKABLE QStringList day_preview_urls() const;
    Q_INVOKABLE void set_kwstream_reader_read_timestamp(QString timestamp);
    Q_INVOKABLE int get_current_read_time_is_ms() const;
    // Where the selected camera's recordings of the selected day begin (ms
    // of the day): a relative seek goes no earlier. -1 with none.
    Q_INVOKABLE int get_first_recording_time_ms() const;
    Q_INVOKABLE void pause_button();
    Q_INVOKABLE void start_button();
    // Whether the engine is playing: what the play button shows.
    Q_INVOKABLE bool is_playing() const;
    Q_INVOKABLE void snapshot_full_button();
    Q_INVOKABLE void snapshot_button();
    Q_INVOKABLE void previous_frame_button();
    Q_INVOKABLE void next_frame_button();
    Q_INVOKABLE void set_playback_rate(int playback);
    Q_INVOKABLE void check_integrity();
    Q_INVOKABLE void video_export();
    Q_INVOKABLE QString get_alarm_thumbnail_path(QString datetime) const;
    Q_INVOKABLE QStringList get_videostreams_list() const { return videostreams_list; }
    Q_INVOKABLE void set_selected_videostream(int idstream);
    Q_INVOKABLE void open_alarm_popup(QString image_path);
    Q_INVOKABLE void regenerate_index();
    Q_INVOKABLE void regenerate_index_for_current_date();
    Q_INVOKABLE bool is_ostrel_directory(QString directory) const;

private:
    struct TaskGuard;
    // A regeneration request that reaches the controller, if it still
    // exists, on its own thread.
    static RegenerationRequest regeneration_request(const std::shared_ptr<TaskGuard> &guard);

    void adopt_cameras_result(int request, const CamerasForDateResult &result);
    void ensure_index_controller(bool current_date);
    void regenerate_day(const QString &folder);
    void show_index_warning(const QString &message);
    bool tell_unsaved_once(const QString &text);
    void open_snapshot(bool full);
    // Hands the day's lists, names and maps to a worker to be freed.
    void release_day();
    QString day_folder() const;
    // `read_time` when it was read on the selected day, else empty.
    QString time_to_resume() const;
    bool passes_path_filter(const QFileInfo &entry) const;
    bool inside_root(const QString &path) const;
    // The recording folder, links resolved; empty when there is none.
    QString canonical_root() const;
    // The day's names by camera for the lists held now: those read with
    // them off the GUI thread, or read here once for lists set otherwise.
    const KWDayNames &names_of_day() const;
    // The minute of `camera_id` (-1: the first playable recording's camera)
    // that holds `target`, among those that can be played; empty for none.
    QFileInfo recording_at(const QDateTime &target, int camera_id) const;
    struct CameraFiles;
    const CameraFiles &camera_day() const;
    QList<qint64> timestamps_of_camera() const;

    KWStreamReadAndControl *kwstream_reader = nullptr;
    Canvas *canvas = nullptr;
    int play_state = 0;
    KWIndexController *index_controller = nullptr;
    QPointer<QDialog> integrity_dialog;
    QPointer<QThread> integrity_check;
    QPointer<QDialog> export_popup;
    PlaybackWarning *playback_warning = nullptr;
    QPointer<QMessageBox> index_warning;
    QPointer<QMessageBox> days_warning;
    // What was last said of a day whose index could not be saved.
    QString unsaved_told;
    // A day of the rebuild under way has failed.
    bool rebuild_failed = false;
    QFileInfoList m_day_video_list;
    QFileInfoList m_day_alarm_list;
    QFileInfoList m_day_tag_list;
    QFileInfoList m_day_audio_list;
    QFileInfoList m_day_preview_list;
    QStringList videostreams_list;
    QList<qint64> m_day_extra_list;
    QHash<int, QString> m_hash_camera_id_name;
    mutable std::shared_ptr<const KWDayNames> day_names;
    // The selected camera's recordings of the selected day as the engine
    // chains through them, and where each starts (the timeline's segments),
    // kept for the names, camera and day they were taken from.
    struct CameraFiles
    {
        std::shared_ptr<const KWDayNames> names;
        int camera_id = -1;
        QString day;
        QFileInfoList files;
        QList<qint64> timestamps;
    };
    mutable CameraFiles camera_files;
    // The tags of each file of `tags_read_for` (in its order), read with it.
    QFileInfoList tags_read_for;
    QList<QList<QJsonObject>> tags_read;
    // For the alarm and preview lists read with them, in the recording
    // folder `root`: whether each alarm picture lies in it, and the previews
    // that do as the timeline's maps, by camera. Made off the GUI thread:
    // the panels ask at every camera change, a site's day has a preview a
    // minute for each camera, and each look on disk resolves every folder
    // of a path.
    struct DayPlaces
    {
        QString root;
        QFileInfoList alarms, previews;
        QList<bool> alarms_inside;
        QHash<int, QVariantList> preview_maps;
    };
    DayPlaces day_places;
    // What a day's adoption replaces, let go off the GUI thread.
    struct ReplacedDay
    {
        QList<QFileInfoList> lists;
        std::shared_ptr<const KWDayNames> names;
        QList<QList<QJsonObject>> tags;
        DayPlaces places;
        CameraFiles camera;
    };
    int cameras_request = 0;
    int file_span_seconds = 60;
    QString selected_day;
    // The recording folder the path filter last looked at, and whether it
    // is one.
    mutable QString path_filter_folder;
    mutable bool path_filter_folder_ok = false;
    QString selected_camera_name;
    int selected_camera_id = -1;
    int selected_videostream = 1;
    QString root_directory;
    QString current_file;
    QString read_time;
    // The day `read_time` was read on: another day's time of day is no
    // place to start this one.
    QString read_day;
    int playback_rate = 1;

    // Tasks reach the controller only through this, and drop their result
    // once the controller has gone.
    std::shared_ptr<TaskGuard> task_guard;
    // Day folder + digest pairs already regenerated this session: an index
    // that still does not match after its rebuild is reported, not rebuilt
    // again (a read-only medium would otherwise loop for ever).
    QSet<QString> regenerated_digests;
};
