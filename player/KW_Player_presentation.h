#pragma once

#include "player/Vignette.h"

#include <QDate>
#include <QFileInfo>
#include <QFileInfoList>
#include <QHash>
#include <QList>
#include <QModelIndex>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QWidget>

#include <atomic>
#include <memory>

class AlarmItemDelegate;
class AlarmModel;
class Canvas;
class IntegrityCheck;
class IntegrityCheckRun;

class IntegrityDialog;
class KWPlayerInferfaceController;
class KWStreamReadAndControl;
class KWTag;
class KWTimeline;
class PlaybackWarning;
struct KWDayLoad;
class KWDayNames;
class KWTimelinethread;
class KWVideoFileSystemModel;
class PopupExport;
class QAbstractFileIconProvider;
class QComboBox;
class QMessageBox;
class QScrollArea;
class QThread;
class QTimer;
class QTreeView;
class QVBoxLayout;
class TagItemDelegate;
class TagsModel;
class TreeProxyModel;

namespace Ui {
class KW_Player_presentation;
}

// The older, widget-based front end of the recording player. It shows one
// day at a time: on the left a recordings tree, the camera's 24 hour
// timelines, the day's alarm pictures and its tags; on the right the video
// canvas, the day slider and the playback controls. It plays through its own
// engine and uses the QML player's controller for the day lists.
class KW_Player_presentation : public QWidget
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit KW_Player_presentation(QWidget *parent = nullptr);
    ~KW_Player_presentation() override;

    // Stops playback as the player's stop button does.
    void stop_player();

    // The search behind a timeline, slider or stream choice: the 14-digit
    // time of the file of the day that holds `time` ("HH:mm:ss") for the
    // camera, exactly (tolerance 0) or within `tolerance` seconds; empty when
    // nothing holds it. Switches the engine to the file found.
    QString timeline_get_datetime(const QString &time, int camera_id, int tolerance);
    KWTimeline *timeline_for_time(const QString &time) const;
    void change_camera(const QFileInfo &file);
    QFileInfo get_video_file_for_alarm(const QString &camera_id, const QString &date, const QString &time);
    void set_actual_kwvideo_file(const QString &path);
    void init_day_cameras();
    double current_rate() const;
    void set_player_state(int state);

    static bool list_contains_file_name(const QFileInfoList &list, const QString &name);
    static void expand_parents(QTreeView *view, const QModelIndex &index);
    // A tag entry of the tag list.
    static Vignette tag_vignette(const QString &tag_file_name, const QFileInfo &video, const QString &camera_name,
                                 const KWTag *tag);

    // Read-only views for the main window and the tests.
    Ui::KW_Player_presentation *form() const { return ui; }
    Canvas *get_canvas() const { return canvas; }
    KWStreamReadAndControl *get_reader() const { return reader; }
    KWPlayerInferfaceController *get_controller() const { return controller; }
    int get_player_state() const { return player_state; }
    // The recording the engine plays (its media file), empty when stopped.
    QString get_current_file() const { return playing_file(); }
    QString get_current_time() const { return current_time; }
    QString get_current_camera_id() const { return current_camera_id; }
    QString get_day_directory() const { return day_directory; }
    QDate get_current_date() const { return current_date; }
    int get_file_duration_min() const { return file_duration_min; }
    int get_file_duration_s() const { return file_duration_s; }
    QComboBox *get_camera_combobox() const { return camera_combobox; }
    QHash<QString, KWTimeline *> get_timelines() const { return timelines; }
    QHash<int, QString> get_camera_names() const { return camera_names; }
    QList<KWTag *> get_day_tags() const { return day_tags; }
    AlarmModel *get_alarm_model() const { return alarm_model; }
    TagsModel *get_tags_model() const { return tags_model; }
    KWVideoFileSystemModel *get_file_system_model() const { return file_system_model; }
    TreeProxyModel *get_tree_proxy_model() const { return tree_proxy_model; }
    bool is_filling() const { return !fill_thread.isNull(); }
    QThread *get_fill_thread() const;
    // What a fill reads of a day on its own thread (tests, helpers).
    static void read_day_for_fill(KWDayLoad &load) { load_day(load); }
    QTimer *get_frame_step_timer() const { return frame_step_timer; }
    IntegrityCheckRun *get_integrity_run() const;
    PopupExport *get_export_popup() const;
    // The warning shown while playback went past a damaged minute.
    QMessageBox *get_playback_warning() const;
    // The box telling that an alarm or tag has no video to show.
    QMessageBox *get_no_file_notice() const;

signals:
    void change_rate(double rate);
    void change_timestamp(QString timestamp);
    void changeRate(double rate);
    void play();
    void pause();

public slots:
    void timeline_thread_finished();
    void integrity_check_done();
    void timeline_send_click(QString time, int camera_id);
    void slider_send_click(QString time, int camera_id);
    void set_all_timelines_background(int camera_id, QFileInfoList files);
    void change_timelines_from_cameraid(int camera_id);
    void change_timelines_from_combobox(int index);
    void change_idstream_from_combobox(int index);
    void change_id_stream(QString stream);
    void init_timelines(QFileInfoList files, int camera_id, int minutes);
    void set_alarm_list_from_cameraid(int camera_id);
    void set_alarm_list_from_index(int index);
    void set_tags_list_from_index(int index);
    void set_tags_list_from_cameraid(int camera_id);
    void setTime(QTime time);
    void snapshot_full_button();
    void snapshot_button();
    void open_button();
    void stop_button();
    void play_button();
    void pause_button();
    void rate_button(double rate);
    void set_next_file();
    void set_previous_file();
    void set_file(QString direction);
    void previous_frame_button_pressed();
    void previous_frame_button();
    void next_frame_button_pressed();
    void next_frame_button();
    void set_frame_button_released();
    void tree_clicked(QModelIndex index);
    void tree_entered(QModelIndex index);
    void combox_index_changed(QString path);
    void set_timestamp(QModelIndex index);
    void tab_changed(int index);
    void export_slot();
    void set_progress(int percent);
    void end_displayer();
    void get_export_endingsignal();
    void open_alarm_popup(QModelIndex index);
    void open_tag_picture(QModelIndex index);
    void play_pause_button_pressed();
    void updateRate();
    void fadeOut();
    void check_integrity_slot();

private slots:
    void day_index_rebuilt(const QString &day_folder);

private:
    PlaybackWarning *playback_warning = nullptr;
    QPointer<QMessageBox> no_file_notice;
    QString day_path_of(const QModelIndex &index) const;
    QString stream_of_box() const;
    int camera_id_of_name(const QString &name) const;
    QString camera_name_of(const QString &camera_id_text) const;
    static QFileInfoList usable_media(const QFileInfoList &media, const QString &who);
    void start_frame_step_timer(const char *slot);
    void end_frame_step_timer();
    void cancel_fill();
    void release_day_tags();
    // The day's camera names, from its camera files, written back to its
    // "index.kwnfo"; any thread.
    // `stop`, when set, ends the reading at the next file (nothing written).
    static QHash<int, QString> read_day_cameras(const QString &day_folder, const std::atomic<bool> *stop = nullptr);
    // What a fill reads of the day on its own thread, and takes of it.
    std::shared_ptr<KWDayLoad> day_load_of(bool whole_day) const;
    static void load_day(KWDayLoad &load);
    void adopt_day_load(KWDayLoad &load, int camera_id);
    void start_fill(int camera_id, std::shared_ptr<KWDayLoad> load, const QFileInfoList &files = {});
    // One step of a fill's end (0: the day and the rows' frame, 1: the hour
    // rows, over as many turns as they take, 2: the cells and streams, then
    // the click at the current time).
    void finish_fill(KWTimelinethread *fill, int step);
    int build_timelines(const QFileInfoList &files, int camera_id);
    // The rows' frame (camera box, scroll area, an empty layout), then the
    // hour rows a few at a time: a fill builds them over several turns of
    // the event loop, each short enough not to hold up a frame.
    int build_timeline_frame(const QFileInfoList &files, int camera_id);
    // Adds up to `count` of the hour rows not yet built; true once all are.
    bool add_timeline_rows(int count);
    // The names of the day lists the controller holds: the ones the fill
    // read with them, or read here when the lists were set since.
    const KWDayNames &names_of_day();
    void select_camera_entry(int camera_id);
    void open_snapshot(bool full);
    // The engine's current minute is the only one: the window keeps no copy
    // that chaining would leave behind.
    QString playing_file() const;

    Ui::KW_Player_presentation *ui = nullptr;
    int player_state = 0;
    Canvas *canvas = nullptr;
    KWStreamReadAndControl *reader = nullptr;
    KWPlayerInferfaceController *controller = nullptr;
    QString media_file = QStringLiteral("/");
    QString day_directory;
    // Declared before the model that uses it, released after it.
    std::unique_ptr<QAbstractFileIconProvider> tree_icons;
    KWVideoFileSystemModel *file_system_model = nullptr;
    TreeProxyModel *tree_proxy_model = nullptr;
    QStringList export_file_list;
    QPointer<PopupExport> export_popup;
    // An IntegrityCheckRun; held as a QObject so that this header needs
    // none of the export tools.
    QPointer<QObject> integrity_run;
    QVBoxLayout *timelines_tab_layout = nullptr;
    QWidget *timelines_container = nullptr;
    QVBoxLayout *timelines_layout = nullptr;
    QComboBox *camera_combobox = nullptr;
    QHash<QString, KWTimeline *> timelines;
    QStringList hour_labels;
    QString current_camera_id = QStringLiteral("-1");
    QString current_time = QStringLiteral("00:00:00:000");
    QDate current_date;
    bool slider_click_armed = false;
    // One minute until a day says otherwise: the tag and alarm searches work
    // before the timeline tab has ever been opened.
    int file_duration_s = 60;
    int file_duration_min = 1;
    AlarmModel *alarm_model = nullptr;
    TagsModel *tags_model = nullptr;
    AlarmItemDelegate *alarm_delegate = nullptr;
    TagItemDelegate *tag_delegate = nullptr;
    QList<Vignette> alarm_vignettes;
    QList<Vignette> tag_vignettes;
    QHash<int, QString> camera_names;
    QList<KWTag *> day_tags;
    std::shared_ptr<const KWDayNames> day_names;
    qint64 timelines_started_ns = 0;
    QTimer *frame_step_timer = nullptr;
    // The running fill, at most one; a newer fill cancels it.
    QPointer<KWTimelinethread> fill_thread;
    bool fill_cursor = false;
};
