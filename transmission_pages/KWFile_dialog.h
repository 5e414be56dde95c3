#pragma once

#include "recordings/KWFrame.h"

#include <QDialog>
#include <QFileInfo>
#include <QList>
#include <QString>

class KWDialog_date;
class QCheckBox;
class QComboBox;
class QTimeEdit;

// Asks what of a queued folder goes into the send list. A folder holding
// own recordings and day folders gets one day row per day (camera and
// period pre-filled from the recordings); any other folder gets one ticked
// box per kind of file present, with its count.
class KWFile_dialog : public QDialog
{
    Q_OBJECT
public:
    KWFile_dialog(const QFileInfoList &videos, const QFileInfoList &images, const QFileInfoList &fileinfo_list_from_kw_dir,
                  const QFileInfoList &day_folders);

    // Null when the kind is absent or in the day form.
    QCheckBox *get_videos_checkbox() const { return m_videos_checkbox; }
    QCheckBox *get_images_checkbox() const { return m_images_checkbox; }
    QCheckBox *get_kwfiles_checkbox() const { return m_kwfiles_checkbox; }
    const QList<KWDialog_date *> &get_dialog_dates() const { return m_dialog_dates; }
    // Of the latest period update: "yyyyMMdd", then that day followed by
    // the first and last times "HHmmss".
    const QString &get_date() const { return m_date; }
    const QString &get_first_timestamp() const { return m_first_timestamp; }
    const QString &get_last_timestamp() const { return m_last_timestamp; }

    // Cameras are the name parts before the first "_", in order of first
    // appearance, of the files whose path holds `day` (any when empty).
    void get_cameras_information_from_kwfiles(const QFileInfoList &files, QComboBox *combobox, const QString &day);
    // Start from the name of the camera's first file, end from the last
    // frame of its last file that has one; editors left alone when unknown.
    void set_duration_from_kwfiles(const QFileInfoList &fileinfos_list, const QString &camera, QTimeEdit *start,
                                   QTimeEdit *end, const QString &day);
    static KWFrame get_seek_last_frame(const QString &seek_path);
    static KWFrame get_seek_first_frame(const QString &seek_path);
    static int count_camera_files(const QString &camera, const QFileInfoList &files);

public slots:
    void combobox_camera_text_changed(const QString &text);
    void kwfiles_checkbox_state_changed(int state);

private:
    QCheckBox *m_videos_checkbox = nullptr;
    QCheckBox *m_images_checkbox = nullptr;
    QCheckBox *m_kwfiles_checkbox = nullptr;
    QList<KWDialog_date *> m_dialog_dates;
    QFileInfoList m_kwfiles;
    QString m_date;
    QString m_first_timestamp;
    QString m_last_timestamp;
};
