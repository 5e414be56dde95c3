/*
 * Lets QML tests drive the player's front end without a real controller behind it. A test writes
 * the answers through the properties, the QML calls the invokable methods, and the test then reads
 * calls to see what was asked and in which order. Only calls has a notify signal: a change to
 * another property updates no binding by itself, so it has to be set before the QML asks or be
 * followed by a signal the QML listens to. Scripted answers stay in force until they are
 * overwritten or reset() runs.
 */
#pragma once

#include <QObject>
#include <QStringList>
#include <QVariantList>

// The player controller as the QML front end sees it, with scripted answers:
// every call is recorded as "name:argument" in `calls`, and the signals are
// emitted by the tests themselves.
class FakeVideoWidget : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList calls MEMBER calls NOTIFY callsChanged)
    Q_PROPERTY(QVariantList timestamps MEMBER timestamps)
    Q_PROPERTY(QVariantList alarms MEMBER alarms)
    Q_PROPERTY(QVariantList tags MEMBER tags)
    Q_PROPERTY(QVariantList previews MEMBER previews)
    Q_PROPERTY(QStringList streams MEMBER streams)
    Q_PROPERTY(QStringList days MEMBER days)
    Q_PROPERTY(QString date MEMBER date)
    Q_PROPERTY(QString camera MEMBER camera)
    Q_PROPERTY(int readTimeMs MEMBER readTimeMs)
    Q_PROPERTY(int firstRecordingMs MEMBER firstRecordingMs)
    Q_PROPERTY(bool playing MEMBER playing)
    Q_PROPERTY(QString ostrelDirectory MEMBER ostrelDirectory)
public:
    using QObject::QObject;

    // Needed between tests that share one instance, otherwise earlier calls and answers carry over
    // into the next test.
    Q_INVOKABLE void reset();

    Q_INVOKABLE bool is_ostrel_directory(QString directory);
    Q_INVOKABLE QStringList get_available_days(QString root);
    Q_INVOKABLE QString selected_date() { return date; }
    Q_INVOKABLE void set_selected_date(QString d);
    Q_INVOKABLE QString selected_camera() { return camera; }
    Q_INVOKABLE void get_cameras_for_date_async(QString d);
    Q_INVOKABLE void set_selected_camera(QString c);
    Q_INVOKABLE QVariantList day_timestamp_list() { return timestamps; }
    Q_INVOKABLE QVariantList day_alarm_list_string() { return alarms; }
    Q_INVOKABLE QVariantList day_tags_list_string() { return tags; }
    Q_INVOKABLE QVariantList day_preview_list_string() { return previews; }
    Q_INVOKABLE QVariantList day_preview_times();
    Q_INVOKABLE QStringList day_preview_urls();
    Q_INVOKABLE void set_kwstream_reader_read_timestamp(QString timestamp);
    Q_INVOKABLE int get_current_read_time_is_ms() { return readTimeMs; }
    Q_INVOKABLE int get_first_recording_time_ms() { return firstRecordingMs; }
    // Only records the press: playing stays as the test set it, so a change of play state has to
    // be scripted through the property. The same holds for pause_button().
    Q_INVOKABLE void start_button() { record(QStringLiteral("start_button")); }
    Q_INVOKABLE bool is_playing() const { return playing; }
    Q_INVOKABLE void pause_button() { record(QStringLiteral("pause_button")); }
    Q_INVOKABLE void previous_frame_button() { record(QStringLiteral("previous_frame_button")); }
    Q_INVOKABLE void next_frame_button() { record(QStringLiteral("next_frame_button")); }
    // The number is recorded in decimal, so a rate of 2 appears as "set_playback_rate:2".
    Q_INVOKABLE void set_playback_rate(int rate) { record(QStringLiteral("set_playback_rate"), QString::number(rate)); }
    Q_INVOKABLE QStringList get_videostreams_list() { return streams; }
    Q_INVOKABLE void set_selected_videostream(int id) { record(QStringLiteral("set_selected_videostream"), QString::number(id)); }
    Q_INVOKABLE void snapshot_full_button() { record(QStringLiteral("snapshot_full_button")); }
    Q_INVOKABLE void check_integrity() { record(QStringLiteral("check_integrity")); }
    Q_INVOKABLE void video_export() { record(QStringLiteral("video_export")); }
    Q_INVOKABLE QString get_alarm_thumbnail_path(QString datetime);
    Q_INVOKABLE void open_alarm_popup(QString path) { record(QStringLiteral("open_alarm_popup"), path); }
    Q_INVOKABLE void regenerate_index() { record(QStringLiteral("regenerate_index")); }

signals:
    // The one signal the class emits itself, after each recorded call and at the end of reset().
    // Writing a different list to the calls property emits it too.
    void callsChanged();
    void dataChanged();
    void timeChanged();
    void startRead();
    void stopRead();
    void updateStreams();
    void startIndexGeneration();
    void indexGenerated(bool complete);
    void indexFailed(QString dayFolder, QString why);
    void camerasForDateReady(QStringList cameras);
    void camerasForDateError(QString message);

private:
    // The default is a null QString, which is how a call without an argument ends up as its bare
    // name.
    void record(const QString &name, const QString &argument = QString());

    QStringList calls;
    QVariantList timestamps;
    QVariantList alarms;
    QVariantList tags;
    // Each entry is read as a map with the keys "ms" and "url"; day_preview_times() and
    // day_preview_urls() both keep this order.
    QVariantList previews;
    QStringList streams;
    QStringList days;
    QString date;
    QString camera;
    // The start values of this and the next two fields are repeated in reset(), so a change here
    // has to be made there as well.
    int readTimeMs = 0;
    int firstRecordingMs = -1;
    bool playing = true;
    QString ostrelDirectory;
};
