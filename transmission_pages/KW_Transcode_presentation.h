#pragma once

#include <QFileInfo>
#include <QList>
#include <QRect>
#include <QStringList>
#include <QWidget>

class KW_drop_enable;
class KWFile_presentation_widget;
class QLabel;
class QPushButton;
class QScrollArea;
class QSpacerItem;
class QVBoxLayout;

// The page "Transmission des données": foreign video files re-encoded into
// the system's format and sent to a server.
class KW_Transcode_presentation : public QWidget
{
    Q_OBJECT
public:
    explicit KW_Transcode_presentation(QWidget *parent = nullptr);

    // Stops every transcoder and transmitter before the page goes.
    void close_page();

    const QList<QFileInfo> &get_send_fileinfos() const { return send_fileinfos_list; }
    const QList<KWFile_presentation_widget *> &get_send_widgets() const { return send_widgets_list; }
    QLabel *get_list_title() const { return lbl_title_informations; }
    KW_drop_enable *get_drop_zone() const { return send_files_list_widget; }
    QPushButton *get_clear_button() const { return ui_clear_list_button; }

public slots:
    // One line of a drop: a "file://" URL adds its local file or folder.
    void get_drop_event(const QString &text);
    // A file becomes one row; a folder is scanned and the folder import
    // dialog asks what of it to list.
    void insert_into_transmit_list(const QString &path);
    void clear_kwfile_presentation();
    void delete_kwfile_presentation(const QString &path);

private:
    void build_send_list();
    void add_send_row(KWFile_presentation_widget *row);
    void add_file_row(const QFileInfo &file);
    void insert_folder(const QFileInfo &folder);
    void update_list_title();

    QList<QFileInfo> send_fileinfos_list;
    QList<KWFile_presentation_widget *> send_widgets_list;
    const QStringList video_filters{"*.mov", "*.mp4", "*.m4a", "*.mkv", "*.3gp", "*.3g2", "*.mj2", "*.avi"};
    const QStringList kwvideo_filters{"*.kwvideo"};
    const QStringList image_filters{"*.jpg", "*.jpeg", "*.tiff", "*.png", "*.tif"};

    QLabel *lbl_title_informations = nullptr;
    KW_drop_enable *send_files_list_widget = nullptr;
    QScrollArea *ui_scrollArea_send_filelist = nullptr;
    QVBoxLayout *layout_send_filelist = nullptr;
    QSpacerItem *send_list_spacer = nullptr;
    QPushButton *ui_clear_list_button = nullptr;
};

// Gives the widget that geometry, then lets it grow in both directions.
void set_geometry_expanding(QWidget *widget, const QRect &geometry);
