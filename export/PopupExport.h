#pragma once

#include "export/ExportFormat.h"

#include <QDateTime>
#include <QDialog>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTime>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimeEdit;
class RawExport;
class export_error;
class ff_export;

// The player's export dialog: a time range of one camera of the day being
// played, exported either re-encoded (H.264, H.265, MJPEG, VP9: a row in the
// downloads panel runs it) or as a raw copy in the system's own format (the
// dialog relays its progress and end to its owner).
//
// Owners create one dialog per request with the day's recording files, the
// camera and stream shown, the day folder and the time on screen
// ("yyyy-MM-dd HH:mm:ss.zzz"). The range is [start, end) of that day; an
// end of 23:59:59 is the end of the day, so the day's last second is in it,
// and a range over midnight is two exports, which the dialog says while its
// button is disabled. Owners delete it on endingsignal() of a raw
// copy and tell the user its outcome (export_failure()). A re-encoded export
// is the downloads panel's row's to report: the dialog deletes itself once
// that export has ended.
class PopupExport : public QDialog
{
    Q_OBJECT
public:
    PopupExport(QList<QFileInfo> files, int camera_id, QString stream_id, QString, QString folder,
                const QString &timestamp_text);
    ~PopupExport() override;

    // The file of a re-encoded export, the folder of a raw copy.
    QString get_export_path() const { return export_path; }
    // The raw copy under way (it owns itself), or none.
    RawExport *raw_copy() const;
    // After endingsignal(): why the raw copy failed, empty when it did not.
    QString export_failure() const { return failure; }
    // After endingsignal(): what the user must know of a raw copy that
    // ended (its first seconds cannot be played), empty when nothing.
    QString export_notice() const { return notice; }
    // What the owner tells the user of a raw copy that ended: the failure,
    // or its end with what the user must know of it.
    QString export_ending_text() const;
    // Tells the user how the raw copy of `popup` ended (the plain ending
    // without one), in a box not waited for: owners call it from the
    // export's own signal.
    static void tell_ending(const PopupExport *popup, QWidget *parent);
    void closeall();
    // What the dialog was opened from (the player): its export's row goes to
    // the main window holding it, not to the newest window, which stands
    // for the active one while this dialog is modal.
    void set_origin(QWidget *origin) { m_origin = origin; }

    // Form widgets, for the owners' and the tests' eyes.
    QComboBox *camera_box() const { return camera_combo; }
    QTimeEdit *start_box() const { return start_edit; }
    QTimeEdit *end_box() const { return end_edit; }
    QLineEdit *file_box() const { return filename_edit; }
    QComboBox *format_box() const { return format_combo; }
    QCheckBox *burn_in_box() const { return burn_in_check; }
    QComboBox *burn_in_size_box() const { return burn_in_size_combo; }
    QPushButton *export_box() const { return export_button; }
    // Why the range cannot be exported, shown while it cannot.
    QLabel *range_note_box() const { return range_note; }
    QLabel *date_box() const { return date_label; }
    int selected_camera() const { return camera_id; }
    QString selected_stream() const { return stream_id; }
    QList<QFileInfo> day_files() const { return files; }
    QList<QFileInfo> selected_files() const { return camera_files; }

    ExportFormat get_export_format(const QString &text) const;
    QString build_export_filename(const QString &folder) const;
    QString apply_format_to_filename(const QString &path) const;
    // The complete base name of the camera file holding that "HHmmss" time.
    QString find_file_for_time(const QString &hhmmss, bool begin) const;
    static QString read_last_seek_timestamp(const QString &path);

signals:
    void valueChanged(int percent);
    void endingsignal();
    void exportstart();
    void error(int code);

public slots:
    void doExport();
    void getvalueChanged(int value);
    void getendingsignal();
    void change_export_path();
    void startTimeChanged(QTime time);
    void updateExportFilename();
    void adjustPopupWidthToFilename();

private:
    void build_form();
    QStringList get_camera_names(const QList<QFileInfo> &list);
    int camera_id_of(const QString &text) const;
    bool launch_export();
    int settle_camera() const;
    void update_export_button();
    QString default_folder() const;
    void start_raw(const QString &output);
    void start_encode(const QString &output, const ExportFormat &format);

    QList<QFileInfo> files;
    int camera_id = -1;
    QString stream_id;
    QString folder;
    QDateTime timestamp;
    QComboBox *camera_combo = nullptr;
    QLabel *date_label = nullptr;
    QTimeEdit *start_edit = nullptr;
    QTimeEdit *end_edit = nullptr;
    QLineEdit *filename_edit = nullptr;
    QComboBox *format_combo = nullptr;
    QCheckBox *burn_in_check = nullptr;
    QComboBox *burn_in_size_combo = nullptr;
    QPushButton *export_button = nullptr;
    QLabel *range_note = nullptr;
    QString export_path;
    QString failure;
    QString notice;
    QList<QFileInfo> camera_files;
    QHash<int, QString> camera_names;
    QString last_dir;
    // The name a save dialog answered, which confirmed that a file there
    // may be replaced; any other name is never replaced.
    QString confirmed_path;
    const QString settings_organization = QStringLiteral("Ostrel");
    const QString settings_application = QStringLiteral("KWPlayer");
    // The exporter belongs to its row once handed over; the raw copy
    // deletes itself when it ends: the dialog only watches them.
    QPointer<ff_export> exporter;
    QPointer<QWidget> m_origin;
    QPointer<RawExport> raw_exporter;
    QPointer<export_error> error_presenter;
};
