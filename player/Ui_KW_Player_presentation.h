/*
 * Keeps the pointers to the widgets, layouts and spacers of the player form, with one function to
 * build the form on a given widget and one for its texts. The pointers start null, so code may use
 * them once setupUi has filled them, not before. The class has no destructor and deletes nothing
 * itself.
 */
#pragma once

// The members are plain pointers, so forward declarations are enough here. Code that calls a
// method on one of them has to include that widget's own header.
class KWPlayer_TabWidget;
class KWSlidertimeline;
class QComboBox;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpacerItem;
class QTableView;
class QTreeView;
class QVBoxLayout;
class QWidget;

namespace Ui {

// The widget player's form: its widget tree, object names, styles and texts.
class KW_Player_presentation
{
public:
    QHBoxLayout *horizontalLayout = nullptr;
    QWidget *widget_browser = nullptr;
    QVBoxLayout *verticalLayout_2 = nullptr;
    KWPlayer_TabWidget *tabWidget = nullptr;
    QWidget *tab = nullptr;
    QHBoxLayout *horizontalLayout_3 = nullptr;
    QTreeView *tree = nullptr;
    QWidget *tab_3 = nullptr;
    QWidget *tab_2 = nullptr;
    QHBoxLayout *horizontalLayout_4 = nullptr;
    QVBoxLayout *verticalLayout_4 = nullptr;
    QComboBox *alarm_combobox = nullptr;
    QTableView *listVignettes_view = nullptr;
    QWidget *tab_tags = nullptr;
    QHBoxLayout *horizontalLayout_5 = nullptr;
    QVBoxLayout *verticalLayout_5 = nullptr;
    QComboBox *tags_comboBox = nullptr;
    QTableView *listTags_view = nullptr;
    QWidget *widget_display_info = nullptr;
    QVBoxLayout *verticalLayout = nullptr;
    QWidget *widget_canvas = nullptr;
    QGridLayout *gridLayout = nullptr;
    QGridLayout *displayLayout = nullptr;
    QWidget *widget_informations = nullptr;
    QVBoxLayout *verticalLayout_3 = nullptr;
    QWidget *widget = nullptr;
    QHBoxLayout *horizontalLayout_2 = nullptr;
    KWSlidertimeline *slider = nullptr;
    QLabel *lbl_timestamp = nullptr;
    QHBoxLayout *camlayout = nullptr;
    QWidget *widget_4 = nullptr;
    QHBoxLayout *camidLayout = nullptr;
    QPushButton *exportbutton = nullptr;
    QPushButton *integrityButton = nullptr;
    // A spacer is a layout item, not a QWidget: it cannot be shown, hidden or styled, and it
    // belongs to the layout it is added to.
    QSpacerItem *horizontalSpacer = nullptr;
    QLabel *label = nullptr;
    QLabel *label_video_quality = nullptr;
    QComboBox *video_stream_box = nullptr;
    QSpacerItem *horizontalSpacer_2 = nullptr;
    QWidget *widget_3 = nullptr;
    QHBoxLayout *horizontalLayout_6 = nullptr;
    QPushButton *snapshotButton = nullptr;
    QPushButton *stopButton = nullptr;
    QPushButton *backwardButton = nullptr;
    QPushButton *forwardButton = nullptr;
    QPushButton *playButton = nullptr;
    QComboBox *rateBox = nullptr;
    QProgressBar *encodeprogress = nullptr;

    // Call it once per object, before using a member.
    void setupUi(QWidget *form);
    void retranslateUi(QWidget *form);
};

} // namespace Ui
