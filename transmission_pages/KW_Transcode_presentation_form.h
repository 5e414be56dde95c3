#pragma once

class KW_drop_enable;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSpacerItem;
class QTreeView;
class QVBoxLayout;
class QWidget;

namespace Ui {

// The form of the transmission page: three columns (explorer, send list with
// the destination, the two progress panels). Widgets keep the names the
// page's code and its style sheets use; all are children of the page.
struct KW_Transcode_presentation
{
    void setupUi(QWidget *page);
    void retranslateUi(QWidget *page);

    // Column 1: the explorer.
    QWidget *widget = nullptr;
    QLabel *label_9 = nullptr;
    QLabel *label = nullptr;
    QTreeView *treeView = nullptr;

    // Column 2: the send list and the destination.
    QWidget *widget_file_informations = nullptr;
    QWidget *widget_3 = nullptr;
    QLabel *label_5 = nullptr;
    QLabel *lbl_title_informations = nullptr;
    KW_drop_enable *send_files_list_widget = nullptr;
    QScrollArea *ui_scrollArea_send_filelist = nullptr;
    QWidget *ui_scrollAreaWidgetContents_send_filelist = nullptr;
    QVBoxLayout *layout_send_filelist = nullptr;
    QSpacerItem *spacer_send_filelist = nullptr;
    QLabel *lbl_note_info_dragdrop = nullptr;
    QPushButton *ui_clear_list_button = nullptr;
    QWidget *widget_2 = nullptr;
    QLabel *label_8 = nullptr;
    QLabel *label_2 = nullptr;
    QLabel *label_12 = nullptr;
    QComboBox *ui_comboBox_profils_video = nullptr;
    QLabel *label_13 = nullptr;
    QComboBox *ui_comboBox_profils_image = nullptr;
    QLabel *label_3 = nullptr;
    QComboBox *ui_comboBox_serveurs = nullptr;
    QLabel *label_7 = nullptr;
    QLineEdit *txt_port = nullptr;
    QLabel *label_4 = nullptr;
    QLineEdit *txt_transmit_code = nullptr;
    QWidget *widget_warning_message = nullptr;
    QLabel *label_warning_message = nullptr;
    QPushButton *pushButton_videoTranscode = nullptr;

    // Column 3: transcodings and transmissions.
    QWidget *widget_transcode_transmit = nullptr;
    QWidget *widget_5 = nullptr;
    QLabel *label_10 = nullptr;
    QLabel *label_title_transcode = nullptr;
    QScrollArea *ui_scrollArea_transcode = nullptr;
    QWidget *ui_scrollAreaWidgetContents_transcode = nullptr;
    QVBoxLayout *layout_progress_transcode = nullptr;
    QSpacerItem *spacer_transcode = nullptr;
    QPushButton *button_stop_transcode = nullptr;
    QWidget *widget_6 = nullptr;
    QLabel *label_11 = nullptr;
    QLabel *label_title_transmission = nullptr;
    QScrollArea *ui_scrollArea_transmit = nullptr;
    QWidget *ui_scrollAreaWidgetContents_transmit = nullptr;
    QVBoxLayout *layout_progress_transmit = nullptr;
    QSpacerItem *spacer_transmit = nullptr;
    QPushButton *button_stop_transmit = nullptr;
    QPushButton *button_pause_transmit = nullptr;
    QPushButton *button_retry_transmit = nullptr;
};

} // namespace Ui
