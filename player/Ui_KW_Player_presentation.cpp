/*
 * Builds the player's form in code: the widgets, their layouts, style sheets and texts. The helper
 * functions return style sheet texts, which setupUi() hands out while it builds a left panel of
 * tabs and a right panel with the display area, slider row, button row and progress bar. It then
 * calls retranslateUi() for the texts, picks the starting tab and connects slots by object name.
 * The members are plain pointers into a tree owned by the form, so setupUi() must run before they
 * are used.
 */
#include "player/Ui_KW_Player_presentation.h"

#include "player/KWPlayer_TabWidget.h"
#include "player/KWSlidertimeline.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QSpacerItem>
#include <QTableView>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWidget>

namespace {

// Shared start of several sheets. It makes every widget below the styled one transparent, so a
// panel that needs a background has to ask for it in a more specific rule.
const char kBase[] = "QWidget{background-color: transparent; border-color: transparent; color: #fff; font-size: 14px;"
                     " font-family: \"Public Sans\";}";

// The panel's background is tied to its object name. That rule outranks the transparent QWidget
// rule before it, while the widgets inside the panel stay transparent. Renaming widget_browser
// would lose the background without any error.
QString sheet_a()
{
    return QString::fromLatin1(kBase)
           + QStringLiteral(
               "#widget_browser{background-color: rgba(0,0,0,0.5); border-radius: 5px;}"
               "QPushButton{font-weight: 400; text-align: center; white-space: nowrap; vertical-align: middle;"
               " border: 1px solid transparent; font-size: 14px; line-height: 1.3; padding: 2px 5px; border-radius: 3;"
               " color: #fff; background-color: #B71C1C; border-color: #B71C1C; margin-left: 9px; margin-right: 9px;"
               " margin-bottom: 9px; height: 22px;}"
               "QPushButton:hover{color: #fff; background-color: #B73030; border-color: #B72525;}");
}

// Used by video_stream_box and rateBox. The drop-down list gets a solid gray background of its
// own, so that the white text stays readable there.
QString combo_i()
{
    return QStringLiteral(
        "QComboBox{width: 100%; height: 25px; padding: .25rem .5rem; line-height: 1.5px; color: #fff;"
        " background-color: rgba(255,255,255,0.05); background-clip: padding-box;"
        " border: 1px solid rgba(255,255,255,0.5); border-radius: .25rem;}"
        "QComboBox QAbstractItemView{border: 2px solid darkgray; background-color: gray;}");
}

// The tab selectors match by class name, so renaming the tab classes without changing these
// strings silently drops the styling. Colours with eight digits start with the alpha: #33656565 is
// #656565 at 51 of 255, about 20 percent opaque. The zero scroller width leaves no room for scroll
// buttons.
QString sheet_b()
{
    return QStringLiteral(
               "KWPlayer_TabWidget::pane{border-top: 2px solid #C2C7CB; background: transparent;}"
               "KWPlayer_TabWidget::tab-bar{alignment: center;}"
               "KWPlayer_TabBar::scroller{width: 0px;}"
               "KWPlayer_TabBar::tab{background: transparent; border: 2px solid #656565; border-top-left-radius: 4px;"
               " border-top-right-radius: 4px; min-width: 40px; min-height: 40px; width: 40px; height: 40px;}"
               "KWPlayer_TabBar::tab:selected{background: #33656565; border-color: #656565;"
               " border-bottom-color: #656565;}"
               "KWPlayer_TabBar::tab:!selected{}"
               "KWPlayer_TabBar::tab:hover{color: #fff; background: #33FFFFFF; border-color: #FFFFFF;}")
           + QStringLiteral(
               "QComboBox{width: 100%; height: 25px; padding: .25rem .5rem; line-height: 1.5px; color: #fff;"
               " background-color: rgba(255,255,255,0.05); background-clip: padding-box;"
               " border: 1px solid rgba(255,255,255,0.5); border-radius: .25rem;}");
}

// The branch rules cover rows that have children, open or closed, with or without siblings after
// them. Setting border-image to none lets the arrow image from the resources show in place of a
// stretched one. Rows without children match none of these rules.
QString sheet_c()
{
    return QStringLiteral(
        "QTreeView{background: transparent; show-decoration-selected: 0; border: 0px;}"
        "QTreeView::item{border-color: transparent; border-top-color: transparent; border-bottom-color: transparent;}"
        "QTreeView::item:hover{background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #e7effd,"
        " stop: 1 #cbdaf1); border: 1px solid #bfcde4; color: black;}"
        "QTreeView::item:selected{border: 1px solid #567dbc;}"
        "QTreeView::branch:has-children:!has-siblings:closed, QTreeView::branch:closed:has-children:has-siblings"
        "{border-image: none; image: url(:/imgs/branch-closed.png);}"
        "QTreeView::branch:open:has-children:!has-siblings, QTreeView::branch:open:has-children:has-siblings"
        "{border-image: none; image: url(:/imgs/branch-open.png);}");
}

// Shared by alarm_combobox and tags_comboBox, so a change here affects both tabs. The list part
// uses black on white, unlike the white on gray of combo_i().
QString sheet_d()
{
    return QStringLiteral(
        "QComboBox{width: 100%; height: 25px; padding: .25rem .5rem; line-height: 1.5px; color: #fffff;"
        " background-color: rgba(255,255,255,0.1); background-clip: padding-box;"
        " border: 1px solid rgba(255,255,255,0.5); border-radius: .25rem;}"
        "QComboBox::on{padding-top: 3px; padding-left: 4px;}"
        "QComboBox::item:selected{background-color: lightgray; color: black;}"
        "QComboBox::item:!selected{background-color: gray; color: black;}"
        "QComboBox QAbstractItemView{border: 2px solid darkgray; background-color: white;}"
        "QComboBox:items{color: black; background: white;}"
        "QListView{color: black; background: white;}");
}

// Each arg() belongs to the literal right before it, not to the whole sum, so the two %1 marks
// never mix. One arg() fills every %1 in its literal: with "#656565" as background, the fill and
// the border both get that colour, and the second call sets the hover pair. Both flags just add
// declarations inside the first rule, which is why its closing brace comes after them.
QString button_sheet(const char *background, const char *hover, bool margins, bool valign)
{
    return QStringLiteral("QPushButton{font-weight: 400; text-align: center; white-space: nowrap;")
           + (valign ? QStringLiteral(" vertical-align: middle;") : QString())
           + QStringLiteral(" border: 1px solid transparent; font-size: 14px; line-height: 1.3; padding: 2px 5px;"
                            " border-radius: 3; color: #fff; background-color: %1; border-color: %1;")
                 .arg(QLatin1String(background))
           + (margins ? QStringLiteral(" margin-left: 9px; margin-right: 9px; margin-bottom: 9px;") : QString())
           + QStringLiteral(" height: 22px;}")
           + QStringLiteral("QPushButton:hover{color: #fff; background-color: %1; border-color: %1;}")
                 .arg(QLatin1String(hover));
}

} // namespace

namespace Ui {

// Expects a form that has no layout yet and is meant to run once for it. Widgets and layouts end
// up under the form, through a parent argument or by being added to a layout or tab, so deleting
// the form deletes them and the pointers kept here then dangle.
void KW_Player_presentation::setupUi(QWidget *form)
{
    // A name the caller has already given is kept.
    if (form->objectName().isEmpty())
        form->setObjectName(QStringLiteral("KW_Player_presentation"));
    form->resize(1258, 675);
    form->setSizePolicy(QSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred));
    // This reaches every widget below the form, but a sheet set on a child wins over an inherited
    // one. That is how the panels below get their transparent and half transparent backgrounds.
    form->setStyleSheet(QStringLiteral("QWidget{background-color:#333333;}"));

    horizontalLayout = new QHBoxLayout(form);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));

    widget_browser = new QWidget(form);
    widget_browser->setObjectName(QStringLiteral("widget_browser"));
    // A fixed horizontal policy holds the panel at its preferred width, so extra width in the form
    // goes to the display panel.
    widget_browser->setSizePolicy(QSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred));
    widget_browser->setStyleSheet(sheet_a());
    verticalLayout_2 = new QVBoxLayout(widget_browser);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    tabWidget = new KWPlayer_TabWidget(widget_browser);
    tabWidget->setObjectName(QStringLiteral("tabWidget"));
    tabWidget->setSizePolicy(QSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding));
    tabWidget->setStyleSheet(sheet_b());

    // The pages are made without a parent because addTab() takes them over. Their order of adding
    // sets the index, and it does not follow the names: tab is 0, tab_3 is 1, tab_2 is 2 and
    // tab_tags is 3.
    tab = new QWidget();
    tab->setObjectName(QStringLiteral("tab"));
    tab->setStyleSheet(QStringLiteral("background:transparent;"));
    horizontalLayout_3 = new QHBoxLayout(tab);
    horizontalLayout_3->setObjectName(QStringLiteral("horizontalLayout_3"));
    tree = new QTreeView(tab);
    tree->setObjectName(QStringLiteral("tree"));
    tree->setStyleSheet(sheet_c());
    horizontalLayout_3->addWidget(tree);
    tabWidget->addTab(tab, QString());

    tab_3 = new QWidget();
    tab_3->setObjectName(QStringLiteral("tab_3"));
    tabWidget->addTab(tab_3, QString());

    tab_2 = new QWidget();
    tab_2->setObjectName(QStringLiteral("tab_2"));
    horizontalLayout_4 = new QHBoxLayout(tab_2);
    horizontalLayout_4->setObjectName(QStringLiteral("horizontalLayout_4"));
    // An inner layout is made without a parent; addLayout() below hands it to the outer one. The
    // widgets are already children of tab_2, so adding them to the layout does not change their
    // parent.
    verticalLayout_4 = new QVBoxLayout();
    verticalLayout_4->setObjectName(QStringLiteral("verticalLayout_4"));
    alarm_combobox = new QComboBox(tab_2);
    alarm_combobox->setObjectName(QStringLiteral("alarm_combobox"));
    alarm_combobox->setStyleSheet(sheet_d());
    verticalLayout_4->addWidget(alarm_combobox);
    listVignettes_view = new QTableView(tab_2);
    listVignettes_view->setObjectName(QStringLiteral("listVignettes_view"));
    // With tracking on, move events arrive without a button held, which an item view needs to
    // report the cell under the pointer.
    listVignettes_view->setMouseTracking(true);
    listVignettes_view->setStyleSheet(QString());
    verticalLayout_4->addWidget(listVignettes_view);
    horizontalLayout_4->addLayout(verticalLayout_4);
    tabWidget->addTab(tab_2, QString());

    tab_tags = new QWidget();
    tab_tags->setObjectName(QStringLiteral("tab_tags"));
    tab_tags->setStyleSheet(QString());
    horizontalLayout_5 = new QHBoxLayout(tab_tags);
    horizontalLayout_5->setObjectName(QStringLiteral("horizontalLayout_5"));
    verticalLayout_5 = new QVBoxLayout();
    verticalLayout_5->setObjectName(QStringLiteral("verticalLayout_5"));
    tags_comboBox = new QComboBox(tab_tags);
    tags_comboBox->setObjectName(QStringLiteral("tags_comboBox"));
    tags_comboBox->setStyleSheet(sheet_d());
    verticalLayout_5->addWidget(tags_comboBox);
    listTags_view = new QTableView(tab_tags);
    listTags_view->setObjectName(QStringLiteral("listTags_view"));
    listTags_view->setMouseTracking(true);
    listTags_view->setStyleSheet(QString());
    verticalLayout_5->addWidget(listTags_view);
    horizontalLayout_5->addLayout(verticalLayout_5);
    tabWidget->addTab(tab_tags, QString());

    verticalLayout_2->addWidget(tabWidget);
    horizontalLayout->addWidget(widget_browser);

    widget_display_info = new QWidget(form);
    widget_display_info->setObjectName(QStringLiteral("widget_display_info"));
    widget_display_info->setStyleSheet(QString::fromLatin1(kBase)
                                       + QStringLiteral("#widget_display_info{background-color: rgba(0,0,0,0.5);"
                                                        " border-radius: 5px;}"));
    verticalLayout = new QVBoxLayout(widget_display_info);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));

    widget_canvas = new QWidget(widget_display_info);
    widget_canvas->setObjectName(QStringLiteral("widget_canvas"));
    // The display area takes the spare height of the panel, while the slider and button rows below
    // stay near their preferred height.
    widget_canvas->setSizePolicy(QSizePolicy(QSizePolicy::Preferred, QSizePolicy::MinimumExpanding));
    widget_canvas->setStyleSheet(QString::fromLatin1(kBase)
                                 + QStringLiteral("#widget_canvas{background-color: rgba(0,0,0,0.5);"
                                                  " border: 0px solid rgba(255,255,255,0.2); border-radius: 5px;}"));
    gridLayout = new QGridLayout(widget_canvas);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    // This grid stays empty in setupUi(); it fills the single cell of the outer grid and marks the
    // place for display widgets.
    displayLayout = new QGridLayout();
    displayLayout->setObjectName(QStringLiteral("displayLayout"));
    gridLayout->addLayout(displayLayout, 0, 0, 1, 1);
    verticalLayout->addWidget(widget_canvas);

    widget_informations = new QWidget(widget_display_info);
    widget_informations->setObjectName(QStringLiteral("widget_informations"));
    verticalLayout_3 = new QVBoxLayout(widget_informations);
    verticalLayout_3->setObjectName(QStringLiteral("verticalLayout_3"));
    {
        // Only the sides are set to zero, to line up with the canvas above. The top and bottom
        // margins are read back first because the setter takes all four at once.
        const QMargins m = verticalLayout_3->contentsMargins();
        verticalLayout_3->setContentsMargins(0, m.top(), 0, m.bottom());
    }

    widget = new QWidget(widget_informations);
    widget->setObjectName(QStringLiteral("widget"));
    // Declarations without a selector apply to the widget and to its children too, so the padding
    // also reaches the slider and the label.
    widget->setStyleSheet(QStringLiteral("padding-top:15px;\npadding-bottom:15px;"));
    horizontalLayout_2 = new QHBoxLayout(widget);
    horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
    horizontalLayout_2->setContentsMargins(0, 0, 0, 0);
    slider = new KWSlidertimeline(widget);
    slider->setObjectName(QStringLiteral("slider"));
    slider->setSizePolicy(QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred));
    slider->setMouseTracking(true);
    // The negative handle margins let the handle reach beyond the groove, which is just 12 pixels
    // high. The groove's own side margins of 12 pixels balance this at both ends.
    slider->setStyleSheet(QString::fromLatin1(kBase)
                          + QStringLiteral(
                              "QSlider{background-color: rgba(0,0,0,0.5); border: 0px solid rgba(255,255,255,0.2);"
                              " border-radius: 5px;}"
                              "QSlider::groove:horizontal{border: 1px solid #262626; height: 12px; background: #000000;"
                              " border-radius: 4px; margin: 0 12px;}"
                              "QSlider::handle:horizontal{width: 15px; height: 20px; margin: -12px -12px;}"));
    slider->setMaximum(1440);
    // The groove and handle rules above match a horizontal slider only, so they depend on this
    // orientation.
    slider->setOrientation(Qt::Horizontal);
    horizontalLayout_2->addWidget(slider);
    lbl_timestamp = new QLabel(widget);
    lbl_timestamp->setObjectName(QStringLiteral("lbl_timestamp"));
    lbl_timestamp->setSizePolicy(QSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred));
    // Equal minimum and maximum pin the label's width, so the slider beside it does not change
    // length when the text does.
    lbl_timestamp->setMinimumWidth(110);
    lbl_timestamp->setMaximumWidth(110);
    horizontalLayout_2->addWidget(lbl_timestamp);
    verticalLayout_3->addWidget(widget);

    camlayout = new QHBoxLayout();
    camlayout->setObjectName(QStringLiteral("camlayout"));
    camlayout->setSpacing(5);
    widget_4 = new QWidget(widget_informations);
    widget_4->setObjectName(QStringLiteral("widget_4"));
    widget_4->setSizePolicy(QSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred));
    // Set on the container, so both buttons inside inherit the look and need no sheet of their
    // own.
    widget_4->setStyleSheet(button_sheet("#656565", "#787878", false, true));
    camidLayout = new QHBoxLayout(widget_4);
    camidLayout->setObjectName(QStringLiteral("camidLayout"));
    exportbutton = new QPushButton(widget_4);
    exportbutton->setObjectName(QStringLiteral("exportbutton"));
    camidLayout->addWidget(exportbutton);
    integrityButton = new QPushButton(widget_4);
    integrityButton->setObjectName(QStringLiteral("integrityButton"));
    camidLayout->addWidget(integrityButton);
    camlayout->addWidget(widget_4);
    // The expanding spacer takes the free width, pushing the export and integrity buttons to the
    // left and everything added after it to the right. The layout owns it.
    horizontalSpacer = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    camlayout->addItem(horizontalSpacer);
    label = new QLabel(widget_informations);
    label->setObjectName(QStringLiteral("label"));
    camlayout->addWidget(label);
    label_video_quality = new QLabel(widget_informations);
    label_video_quality->setObjectName(QStringLiteral("label_video_quality"));
    camlayout->addWidget(label_video_quality);
    video_stream_box = new QComboBox(widget_informations);
    video_stream_box->setObjectName(QStringLiteral("video_stream_box"));
    video_stream_box->setStyleSheet(combo_i());
    camlayout->addWidget(video_stream_box);
    // Unlike the first spacer this one is fixed, a gap of 20 pixels between the quality box and
    // the playback buttons.
    horizontalSpacer_2 = new QSpacerItem(20, 20, QSizePolicy::Fixed, QSizePolicy::Minimum);
    camlayout->addItem(horizontalSpacer_2);
    widget_3 = new QWidget(widget_informations);
    widget_3->setObjectName(QStringLiteral("widget_3"));
    widget_3->setSizePolicy(QSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed));
    widget_3->setStyleSheet(button_sheet("#656565", "#787878", false, false));
    horizontalLayout_6 = new QHBoxLayout(widget_3);
    horizontalLayout_6->setObjectName(QStringLiteral("horizontalLayout_6"));
    horizontalLayout_6->setSpacing(6);
    horizontalLayout_6->setContentsMargins(0, 0, 0, 0);
    // The order of the addWidget() calls is the order on screen, from left to right: snapshot,
    // stop, backward, forward, play, rate.
    snapshotButton = new QPushButton(widget_3);
    snapshotButton->setObjectName(QStringLiteral("snapshotButton"));
    horizontalLayout_6->addWidget(snapshotButton);
    stopButton = new QPushButton(widget_3);
    stopButton->setObjectName(QStringLiteral("stopButton"));
    horizontalLayout_6->addWidget(stopButton);
    backwardButton = new QPushButton(widget_3);
    backwardButton->setObjectName(QStringLiteral("backwardButton"));
    horizontalLayout_6->addWidget(backwardButton);
    forwardButton = new QPushButton(widget_3);
    forwardButton->setObjectName(QStringLiteral("forwardButton"));
    horizontalLayout_6->addWidget(forwardButton);
    playButton = new QPushButton(widget_3);
    playButton->setObjectName(QStringLiteral("playButton"));
    horizontalLayout_6->addWidget(playButton);
    rateBox = new QComboBox(widget_3);
    rateBox->setObjectName(QStringLiteral("rateBox"));
    rateBox->setStyleSheet(combo_i());
    horizontalLayout_6->addWidget(rateBox);
    camlayout->addWidget(widget_3);
    verticalLayout_3->addLayout(camlayout);

    encodeprogress = new QProgressBar(widget_informations);
    encodeprogress->setObjectName(QStringLiteral("encodeprogress"));
    encodeprogress->setStyleSheet(QStringLiteral(
        "QProgressBar{border: 1px solid grey; border-radius: 5px; text-align: center; color: white; font-size: 14px;"
        " background-color: rgba(255,255,255,0.2); padding-top: 3px; padding-bottom: 3px;}"
        "QProgressBar::chunk{background-color: #282828; width: 20px;}"));
    // A starting value, 24 percent in the default range of 0 to 100, shown until other code sets
    // one.
    encodeprogress->setValue(24);
    verticalLayout_3->addWidget(encodeprogress);

    verticalLayout->addWidget(widget_informations);
    horizontalLayout->addWidget(widget_display_info);

    // Has to come after the last widget is made, as it writes through the pointers filled above.
    retranslateUi(form);
    // Index 2 is the third page added, tab_2 with the alarm list. Adding or moving a page above
    // changes what this number selects.
    tabWidget->setCurrentIndex(2);
    // Links slots of the form named on_<object name>_<signal>, for example on_playButton_clicked,
    // to the matching child. The object names set above are therefore part of the interface, and
    // this call must follow them.
    QMetaObject::connectSlotsByName(form);
}

// Can be called again after a language change, since it creates nothing. It also puts back the
// starting texts, so anything written to lbl_timestamp or label at run time is overwritten and has
// to be set again.
void KW_Player_presentation::retranslateUi(QWidget *form)
{
    // The class name is the translation context and must match the one in the translation files.
    // Without a matching entry translate() returns the source text, so the French texts below are
    // also the fallback.
    auto tr = [](const char *text) { return QCoreApplication::translate("KW_Player_presentation", text); };
    form->setWindowTitle(tr("Form"));
    // Runs over the pages present at the time of the call, so pages added later lose their text
    // too when this is called again.
    for (int i = 0; i < tabWidget->count(); ++i)
        tabWidget->setTabText(i, QString());
    lbl_timestamp->setText(tr("TextLabel"));
    exportbutton->setText(tr("exportbutton"));
    integrityButton->setText(tr("integrityButton"));
    label->setText(QString());
    label_video_quality->setText(tr("Qualité vidéo"));
    // The playback buttons carry no text, so the tooltip is what names them in words.
    snapshotButton->setToolTip(tr("Enregistrer l'image en cours"));
    snapshotButton->setText(QString());
    stopButton->setToolTip(tr("Stop"));
    stopButton->setText(QString());
    backwardButton->setToolTip(tr("Frame précédente"));
    backwardButton->setText(QString());
    forwardButton->setToolTip(tr("Frame suivante"));
    forwardButton->setText(QString());
    playButton->setToolTip(tr("Lecture"));
    playButton->setText(QString());
}

} // namespace Ui
