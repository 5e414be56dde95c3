#pragma once

#include "recordings/KWFrame.h"

#include <QFileInfo>
#include <QString>
#include <QWidget>

class QDateTimeEdit;
class QGridLayout;
class QLabel;
class QPushButton;

// One row of the transmission page's send list: a folder of own recordings
// limited to one camera and one period of a day, or one file (foreign
// video, picture, ".kwvideo") with an editable start date-time pre-filled
// from the file itself. The list owns and deletes rows; a row only asks.
class KWFile_presentation_widget : public QWidget
{
    Q_OBJECT
public:
    // Timestamps "yyyyMMddHHmmss".
    KWFile_presentation_widget(const QFileInfo &folder, const QString &camera, const QString &first_timestamp,
                               const QString &last_timestamp, int width);
    KWFile_presentation_widget(const QFileInfo &file, int width);

    const QFileInfo &get_fileinfo() const { return m_fileinfo; }
    // Null in a folder row.
    QDateTimeEdit *get_datetime_edit() const { return m_datetime_edit; }
    const QString &get_camera() const { return m_camera; }
    const QString &get_first_timestamp() const { return m_first_timestamp; }
    const QString &get_last_timestamp() const { return m_last_timestamp; }
    void set_filename_text(const QString &text);

    // The first usable line of a seek file; offset -1 when there is none.
    static KWFrame get_seek_first_frame(const QString &seek_path);
    // One index line read into `frame` (offset untouched); false when the
    // line is not a usable frame.
    static bool frame_of_seek_line(const QByteArray &line, KWFrame &frame);
    // The start date-time a file's own name or index tells, as
    // "yyyyMMddHHmmsszzz"; empty when neither tells one.
    static QString date_time_of(const QFileInfo &file);

signals:
    void delete_kwfile_presentation(const QString &path);

public slots:
    void delete_current();

private:
    void add_delete_button();

    QLabel *m_name_label = nullptr;
    QGridLayout *layout = nullptr;
    QDateTimeEdit *m_datetime_edit = nullptr;
    QFileInfo m_fileinfo;
    QString m_first_timestamp;
    QString m_last_timestamp;
    QString m_camera;
    QPushButton *m_delete_button = nullptr;
};
