/*
 * Declares a form as a plain set of pointers, filled by one call and then read directly by the
 * window that uses it. Nothing here owns the widgets: they belong to the Qt parent tree under the
 * window given to setupUi, and the pointers must not be used once that tree is gone.
 */
#pragma once

// Forward declarations are enough for pointers; code that calls into a widget includes its Qt
// header itself.
class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QSpacerItem;
class QTableWidget;
class QVBoxLayout;
class QWidget;

// The form of the raw-download window: on the left the server block, the
// table of available days, the export folder and the download button; on
// the right the panel of running downloads, whose rows the window adds.
class Ui_Raw_download_presentation
{
public:
    // The members stand in the order in which setupUi creates them, containers ahead of their
    // content.
    QHBoxLayout *horizontalLayout_4 = nullptr;
    QWidget *verticalWidget = nullptr;
    QVBoxLayout *status_Layout = nullptr;
    QWidget *widget_info_system = nullptr;
    QVBoxLayout *verticalLayout = nullptr;
    QWidget *widget_5 = nullptr;
    QHBoxLayout *horizontalLayout_7 = nullptr;
    QLabel *label = nullptr;
    QLabel *label_2 = nullptr;
    QWidget *widget = nullptr;
    QVBoxLayout *verticalLayout_2 = nullptr;
    QWidget *widget_4 = nullptr;
    QHBoxLayout *horizontalLayout_6 = nullptr;
    QLabel *lbl_title_server = nullptr;
    QLabel *lbl_server_name = nullptr;
    QWidget *widget_2 = nullptr;
    QHBoxLayout *horizontalLayout = nullptr;
    QLabel *lbl_title_id = nullptr;
    QLabel *lbl_system_id = nullptr;
    QWidget *widget_3 = nullptr;
    QHBoxLayout *horizontalLayout_5 = nullptr;
    QLabel *lbl_title_state = nullptr;
    QLabel *lbl_server_state = nullptr;
    QWidget *widget_days = nullptr;
    QVBoxLayout *verticalLayout_3 = nullptr;
    QWidget *widget_7 = nullptr;
    QHBoxLayout *horizontalLayout_3 = nullptr;
    QLabel *label_3 = nullptr;
    QLabel *lbl_days_list = nullptr;
    QTableWidget *days_tableWidget = nullptr;
    QWidget *widget_actions = nullptr;
    QVBoxLayout *verticalLayout_4 = nullptr;
    QWidget *widget_6 = nullptr;
    QHBoxLayout *horizontalLayout_2 = nullptr;
    QLabel *lbl_export_directory = nullptr;
    QPushButton *btn_sync_directory = nullptr;
    QPushButton *btn_exportation = nullptr;
    QWidget *widget_8 = nullptr;
    QVBoxLayout *verticalLayout_5 = nullptr;
    QWidget *widget_9 = nullptr;
    QHBoxLayout *horizontalLayout_8 = nullptr;
    QLabel *label_4 = nullptr;
    QLabel *label_5 = nullptr;
    QScrollArea *scrollArea = nullptr;
    QWidget *scrollAreaWidgetContents = nullptr;
    QWidget *layoutWidget = nullptr;
    // Rows belong in this layout, ahead of verticalSpacer, which is its last item after setupUi.
    QVBoxLayout *download_layout = nullptr;
    QSpacerItem *verticalSpacer = nullptr;

    // The window must not be null.
    void setupUi(QWidget *window);
    // Valid only after setupUi, as it uses the pointers unchecked.
    void retranslateUi(QWidget *window);
};

namespace Ui {
// Adds nothing to its base; it gives the form a name inside Ui, so a window class may bear the
// same name outside it.
class Raw_download_presentation : public Ui_Raw_download_presentation
{
};
} // namespace Ui
