/*
 * Builds the widget tree of a two-column window in code and gives it its texts. Small helpers
 * first make named, sized widgets and assemble style sheets; setupUi then creates the left column
 * and the right panel from the outside in, giving each piece a parent and a place in a layout.
 * Style travels down the same tree: sheets set on a container reach its descendants, and rules
 * tied to an object name single out the container itself. Names therefore have to be set before
 * the sheets that quote them. Texts come last, through retranslateUi, which writes to widgets that
 * must already exist.
 */
#include "downloads/Ui_Raw_download_presentation.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QScrollArea>
#include <QSpacerItem>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QWidget>

namespace {

// Every widget of a column or panel: transparent, white text in the
// application font.
const char kInside[] = "QWidget { background-color: transparent; border-color: transparent; color: #fff; "
                       "font-size: 14px; font-family: \"Public Sans\"; }\n";

// Declarations without a selector: self_rule has to wrap them, so that the frame and the dark
// background stay on the block and are not repeated on every widget inside it.
const char kBlock[] = "border: 0px solid rgba(255,255,255,0.2); border-radius: 5px; "
                      "background: rgba(0,0,0,0.5); height: 50%;";

// A complete rule with its own selector, so it goes into a sheet as it is and also reaches the
// labels in the header. kHeaderSelf below is bare declarations and needs self_rule.
const char kHeaderInside[] = "QWidget { font-size: 16px; font-weight: 500; "
                             "background: rgba(255,255,255,0.2); color: white; }\n";
const char kHeaderSelf[] = "border-bottom: 2px solid rgba(255,255,255,0.1); border-radius: 5px;";

// Both label sheets are set on the label itself. A widget's own sheet wins over those of its
// ancestors, so the white disc and the transparent title hold against the header's translucent
// background.
const char kIconDisc[] = "QLabel { width: 16px; height: 16px; padding: 5px; background: #fff; "
                         "border-radius: 15px; margin-right: 5px; }";
const char kHeaderTitle[] = "QLabel { background: transparent; padding: 5px; margin-right: 5px; }";

// Returns two complete rules, normal and hover, ready to be appended to a container's sheet. The
// colour fills both places of %1: with "#656565" the background and the border are the same grey,
// and the border shows apart only if the hover colours differ.
QString button_rules(const char *colour, const char *hover_background, const char *hover_border)
{
    return QStringLiteral("QPushButton { font-weight: 400; text-align: center; white-space: nowrap; "
                          "vertical-align: middle; border: 1px solid transparent; border-top-color: transparent; "
                          "border-right-color: transparent; border-bottom-color: transparent; "
                          "border-left-color: transparent; font-size: 14px; line-height: 1.3; padding: 2px 5px; "
                          "border-radius: 3; color: #fff; background-color: %1; border-color: %1; "
                          "margin-left: 9px; margin-right: 9px; margin-bottom: 9px; height: 22px; }\n"
                          "QPushButton:hover { background-color: %2; border-color: %3; }\n")
        .arg(QLatin1String(colour), QLatin1String(hover_background), QLatin1String(hover_border));
}

// Turns bare declarations into a rule for this one widget, for example "#widget_5 { border-bottom:
// ... }". The name is read at the time of the call: a widget still unnamed gives a selector
// without a name, and one renamed later no longer matches its own sheet. An id selector is more
// specific than the "QWidget" rules it is joined to, so it wins on the widget itself.
QString self_rule(const QWidget *widget, const char *rules)
{
    return QLatin1Char('#') + widget->objectName() + QStringLiteral(" { ") + QLatin1String(rules)
           + QStringLiteral(" }\n");
}

// The name is set before the widget is returned, so a caller can pass it straight to self_rule.
// The parent owns the widget and deletes it.
QWidget *named_widget(QWidget *parent, const char *name, QSizePolicy::Policy h, QSizePolicy::Policy v)
{
    auto *widget = new QWidget(parent);
    widget->setObjectName(QLatin1String(name));
    widget->setSizePolicy(h, v);
    return widget;
}

QLabel *named_label(QWidget *parent, const char *name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    return label;
}

// Fixed in both directions, so a layout with room to spare does not stretch the disc. The style
// sheet gives 16px of content and 5px of padding on each side, 26px across without the right
// margin.
QLabel *icon_label(QWidget *parent, const char *name)
{
    QLabel *label = named_label(parent, name);
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    label->setStyleSheet(QLatin1String(kIconDisc));
    return label;
}

// The right-hand half of a caption and value row. The cap of 255 keeps a long value from taking
// the whole width of the 400-pixel column, and right alignment lines the values up along the
// block's edge; the height is left unlimited.
QLabel *value_label(QWidget *parent, const char *name)
{
    QLabel *label = named_label(parent, name);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    label->setMaximumSize(QSize(255, QWIDGETSIZE_MAX));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

// The left-hand half of such a row, without a width cap, and with the default left alignment.
QLabel *caption_label(QWidget *parent, const char *name)
{
    QLabel *label = named_label(parent, name);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    return label;
}

// Joins the rule for everything in the header to the rule for the header alone. The header must
// already have its object name, because self_rule quotes it.
void set_header_style(QWidget *header)
{
    header->setStyleSheet(QLatin1String(kHeaderInside) + self_rule(header, kHeaderSelf));
}

} // namespace

// Call it once per window, before using any member: the members are null until then, and a widget
// can hold only one top-level layout. The window becomes the ancestor of everything built here and
// so deletes it all.
void Ui_Raw_download_presentation::setupUi(QWidget *window)
{
    // A name the caller has already given is kept, so sheets or lookups that rely on it go on
    // working.
    if (window->objectName().isEmpty())
        window->setObjectName(QStringLiteral("Raw_download_presentation"));
    window->resize(898, 736);
    window->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Preferred);
    // This grey reaches every descendant. It is the reason the two columns begin their own sheets
    // with kInside, which makes the widgets inside them transparent again.
    window->setStyleSheet(QStringLiteral("QWidget { background: #333333;}"));

    // Passing the window to the constructor installs this as the window's layout. The left column
    // is added to it first and the downloads panel second, which fixes their order on screen.
    horizontalLayout_4 = new QHBoxLayout(window);
    horizontalLayout_4->setObjectName(QStringLiteral("horizontalLayout_4"));

    // Left column: server block, days, actions.
    verticalWidget = named_widget(window, "verticalWidget", QSizePolicy::Fixed, QSizePolicy::Preferred);
    // With the minimum and maximum width both at 400 the column never changes width; resizing the
    // window sideways only affects the downloads panel.
    verticalWidget->setMinimumSize(QSize(400, 0));
    verticalWidget->setMaximumSize(QSize(400, QWIDGETSIZE_MAX));
    verticalWidget->setStyleSheet(QLatin1String(kInside)
                                  + self_rule(verticalWidget, "background: rgba(0,0,0,0.5); border: 0px solid "
                                                              "rgba(255,255,255,0.2); border-radius: 5px;"));
    status_Layout = new QVBoxLayout(verticalWidget);
    status_Layout->setObjectName(QStringLiteral("status_Layout"));
    status_Layout->setSpacing(15);
    {
        // The margins are read back so that only the top and bottom change, while left and right
        // keep what the platform style chose. The same pattern is used for other layouts below.
        const QMargins m = status_Layout->contentsMargins();
        status_Layout->setContentsMargins(m.left(), 9, m.right(), 9);
    }

    // Fixed vertically, like the actions block further down, so both keep the height their content
    // asks for and the days block between them takes what is left.
    widget_info_system = named_widget(verticalWidget, "widget_info_system", QSizePolicy::Preferred, QSizePolicy::Fixed);
    widget_info_system->setStyleSheet(self_rule(widget_info_system, kBlock));
    verticalLayout = new QVBoxLayout(widget_info_system);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    // Keeps the block's minimum size equal to that of its content, so it cannot be squeezed until
    // rows are cut off.
    verticalLayout->setSizeConstraint(QLayout::SetMinimumSize);
    // No margin at the top or sides, so the header strip runs to the edges of the block; the rows
    // get their indent from their own layouts.
    verticalLayout->setContentsMargins(0, 0, 0, 2);

    widget_5 = named_widget(widget_info_system, "widget_5", QSizePolicy::Preferred, QSizePolicy::Fixed);
    widget_5->setMinimumSize(QSize(0, 10));
    widget_5->setMaximumSize(QSize(QWIDGETSIZE_MAX, 50));
    set_header_style(widget_5);
    horizontalLayout_7 = new QHBoxLayout(widget_5);
    horizontalLayout_7->setObjectName(QStringLiteral("horizontalLayout_7"));
    horizontalLayout_7->setSpacing(0);
    {
        const QMargins m = horizontalLayout_7->contentsMargins();
        horizontalLayout_7->setContentsMargins(m.left(), 5, m.right(), 0);
    }
    label = icon_label(widget_5, "label");
    // The alignment keeps the label at its own size in the corner of the cell instead of letting
    // it fill the cell.
    horizontalLayout_7->addWidget(label, 0, Qt::AlignLeft | Qt::AlignTop);
    label_2 = named_label(widget_5, "label_2");
    label_2->setStyleSheet(QLatin1String(kHeaderTitle));
    horizontalLayout_7->addWidget(label_2, 0, Qt::AlignLeft | Qt::AlignTop);
    verticalLayout->addWidget(widget_5);

    widget = named_widget(widget_info_system, "widget", QSizePolicy::Preferred, QSizePolicy::Preferred);
    verticalLayout_2 = new QVBoxLayout(widget);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));

    // Each caption and value pair sits in a widget with its own horizontal layout, so a pair keeps
    // its height and margins whatever the other rows hold.
    widget_4 = named_widget(widget, "widget_4", QSizePolicy::Preferred, QSizePolicy::Fixed);
    horizontalLayout_6 = new QHBoxLayout(widget_4);
    horizontalLayout_6->setObjectName(QStringLiteral("horizontalLayout_6"));
    horizontalLayout_6->setContentsMargins(10, 15, 10, 10);
    lbl_title_server = caption_label(widget_4, "lbl_title_server");
    horizontalLayout_6->addWidget(lbl_title_server);
    lbl_server_name = value_label(widget_4, "lbl_server_name");
    horizontalLayout_6->addWidget(lbl_server_name);
    verticalLayout_2->addWidget(widget_4);

    widget_2 = named_widget(widget, "widget_2", QSizePolicy::Preferred, QSizePolicy::Fixed);
    horizontalLayout = new QHBoxLayout(widget_2);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    {
        const QMargins m = horizontalLayout->contentsMargins();
        horizontalLayout->setContentsMargins(10, m.top(), 10, 10);
    }
    lbl_title_id = caption_label(widget_2, "lbl_title_id");
    horizontalLayout->addWidget(lbl_title_id);
    lbl_system_id = value_label(widget_2, "lbl_system_id");
    horizontalLayout->addWidget(lbl_system_id);
    verticalLayout_2->addWidget(widget_2);

    widget_3 = named_widget(widget, "widget_3", QSizePolicy::Preferred, QSizePolicy::Fixed);
    horizontalLayout_5 = new QHBoxLayout(widget_3);
    horizontalLayout_5->setObjectName(QStringLiteral("horizontalLayout_5"));
    horizontalLayout_5->setContentsMargins(10, 15, 10, 10);
    lbl_title_state = caption_label(widget_3, "lbl_title_state");
    horizontalLayout_5->addWidget(lbl_title_state);
    lbl_server_state = value_label(widget_3, "lbl_server_state");
    horizontalLayout_5->addWidget(lbl_server_state);
    verticalLayout_2->addWidget(widget_3);

    verticalLayout->addWidget(widget);
    status_Layout->addWidget(widget_info_system);

    // Days block.
    widget_days = new QWidget(verticalWidget);
    // The name has to come before the next line, where self_rule builds the selector from it. No
    // size policy is set, so the block keeps QWidget's Preferred default and can grow, unlike its
    // two Fixed neighbours.
    widget_days->setObjectName(QStringLiteral("widget_days"));
    widget_days->setStyleSheet(self_rule(widget_days, kBlock));
    verticalLayout_3 = new QVBoxLayout(widget_days);
    verticalLayout_3->setObjectName(QStringLiteral("verticalLayout_3"));
    verticalLayout_3->setContentsMargins(0, 0, 0, 2);
    widget_7 = new QWidget(widget_days);
    widget_7->setObjectName(QStringLiteral("widget_7"));
    set_header_style(widget_7);
    horizontalLayout_3 = new QHBoxLayout(widget_7);
    horizontalLayout_3->setObjectName(QStringLiteral("horizontalLayout_3"));
    label_3 = icon_label(widget_7, "label_3");
    horizontalLayout_3->addWidget(label_3);
    lbl_days_list = named_label(widget_7, "lbl_days_list");
    lbl_days_list->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    lbl_days_list->setStyleSheet(QLatin1String(kHeaderTitle));
    horizontalLayout_3->addWidget(lbl_days_list);
    verticalLayout_3->addWidget(widget_7);
    days_tableWidget = new QTableWidget(widget_days);
    days_tableWidget->setObjectName(QStringLiteral("days_tableWidget"));
    days_tableWidget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    days_tableWidget->setStyleSheet(QStringLiteral("border:0px;"));
    // The size hint does not follow the table's content, so filling in days does not move the
    // blocks around it; the table scrolls instead.
    days_tableWidget->setSizeAdjustPolicy(QAbstractScrollArea::AdjustIgnored);
    days_tableWidget->setShowGrid(false);
    // Without column titles or grid lines the table reads as a plain list. Neither rows nor
    // columns are created here.
    days_tableWidget->horizontalHeader()->setVisible(false);
    verticalLayout_3->addWidget(days_tableWidget);
    status_Layout->addWidget(widget_days);

    // Actions.
    widget_actions = named_widget(verticalWidget, "widget_actions", QSizePolicy::Preferred, QSizePolicy::Fixed);
    widget_actions->setMaximumSize(QSize(400, QWIDGETSIZE_MAX));
    // Set on the container, so one sheet styles both the folder button inside widget_6 and the
    // export button below it.
    widget_actions->setStyleSheet(button_rules("#656565", "#787878", "#787878"));
    verticalLayout_4 = new QVBoxLayout(widget_actions);
    verticalLayout_4->setObjectName(QStringLiteral("verticalLayout_4"));
    verticalLayout_4->setSizeConstraint(QLayout::SetMinimumSize);
    widget_6 = named_widget(widget_actions, "widget_6", QSizePolicy::Preferred, QSizePolicy::Preferred);
    horizontalLayout_2 = new QHBoxLayout(widget_6);
    horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
    horizontalLayout_2->setSizeConstraint(QLayout::SetMinimumSize);
    lbl_export_directory = named_label(widget_6, "lbl_export_directory");
    lbl_export_directory->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    lbl_export_directory->setMaximumSize(QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    lbl_export_directory->setScaledContents(false);
    // A long text wraps onto more lines beside the button, which is Fixed and keeps its size.
    lbl_export_directory->setWordWrap(true);
    horizontalLayout_2->addWidget(lbl_export_directory);
    btn_sync_directory = new QPushButton(widget_6);
    btn_sync_directory->setObjectName(QStringLiteral("btn_sync_directory"));
    btn_sync_directory->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    horizontalLayout_2->addWidget(btn_sync_directory);
    verticalLayout_4->addWidget(widget_6);
    btn_exportation = new QPushButton(widget_actions);
    btn_exportation->setObjectName(QStringLiteral("btn_exportation"));
    btn_exportation->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    verticalLayout_4->addWidget(btn_exportation);
    status_Layout->addWidget(widget_actions);

    horizontalLayout_4->addWidget(verticalWidget);

    // Downloads panel.
    widget_8 = named_widget(window, "widget_8", QSizePolicy::Expanding, QSizePolicy::Preferred);
    widget_8->setLayoutDirection(Qt::LeftToRight);
    // Progress bars and buttons placed anywhere in the panel pick up these rules, rows added later
    // included, unless a sheet of their own says otherwise.
    widget_8->setStyleSheet(QLatin1String(kInside)
                            + self_rule(widget_8, "background: rgba(0,0,0,0.5); border: 2px solid "
                                                  "rgba(255,255,255,0.2); border-radius: 5px;")
                            + QStringLiteral("QProgressBar { border: 1px solid grey; border-radius: 5px; "
                                             "text-align: center; color: white; font-size: 14px; "
                                             "background-color: rgba(255,255,255,0.2); padding-top: 3px; "
                                             "padding-bottom: 3px; }\n"
                                             "QProgressBar::chunk { background-color: #B71C1C; width: 20px; }\n")
                            + button_rules("#B71C1C", "#B73030", "#B72525"));
    verticalLayout_5 = new QVBoxLayout(widget_8);
    verticalLayout_5->setObjectName(QStringLiteral("verticalLayout_5"));
    // Equal to the 2px border drawn on widget_8, so the children begin inside the line and do not
    // cover it.
    verticalLayout_5->setContentsMargins(2, 2, 2, 2);
    widget_9 = named_widget(widget_8, "widget_9", QSizePolicy::Preferred, QSizePolicy::Preferred);
    set_header_style(widget_9);
    horizontalLayout_8 = new QHBoxLayout(widget_9);
    horizontalLayout_8->setObjectName(QStringLiteral("horizontalLayout_8"));
    label_4 = icon_label(widget_9, "label_4");
    horizontalLayout_8->addWidget(label_4, 0, Qt::AlignLeft | Qt::AlignTop);
    label_5 = named_label(widget_9, "label_5");
    label_5->setStyleSheet(QLatin1String(kHeaderTitle));
    horizontalLayout_8->addWidget(label_5);
    verticalLayout_5->addWidget(widget_9);
    scrollArea = new QScrollArea(widget_8);
    scrollArea->setObjectName(QStringLiteral("scrollArea"));
    scrollArea->setStyleSheet(QStringLiteral("border:0px;"));
    // The scroll area sizes its content widget to the viewport, so the geometry given to that
    // widget below is only a starting size.
    scrollArea->setWidgetResizable(true);
    // Made without a parent; setWidget further down hands it to the scroll area, which then owns
    // it.
    scrollAreaWidgetContents = new QWidget();
    scrollAreaWidgetContents->setObjectName(QStringLiteral("scrollAreaWidgetContents"));
    scrollAreaWidgetContents->setGeometry(QRect(0, 0, 470, 651));
    scrollAreaWidgetContents->setStyleSheet(QString());
    layoutWidget = new QWidget(scrollAreaWidgetContents);
    layoutWidget->setObjectName(QStringLiteral("layoutWidget"));
    layoutWidget->setGeometry(QRect(-2, 0, 721, 281));
    download_layout = new QVBoxLayout(layoutWidget);
    download_layout->setObjectName(QStringLiteral("download_layout"));
    // The layout derives the minimum and maximum size of layoutWidget from its items, so these
    // limits move as rows come and go.
    download_layout->setSizeConstraint(QLayout::SetMinAndMaxSize);
    download_layout->setContentsMargins(0, 0, 0, 0);
    // Takes up the spare height. A row inserted ahead of it stays at the top, whereas one appended
    // to the layout would land underneath it. The layout owns the spacer.
    verticalSpacer = new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
    download_layout->addItem(verticalSpacer);
    scrollArea->setWidget(scrollAreaWidgetContents);
    verticalLayout_5->addWidget(scrollArea);

    horizontalLayout_4->addWidget(widget_8);

    // Has to follow the creation of every label and button, since it writes to them without
    // checking for null.
    retranslateUi(window);
    // Connects slots of the window named on_<object name>_<signal>, such as
    // on_btn_exportation_clicked, to the children found by name. It runs once all children are in
    // the tree, and renaming an object drops such a connection without a compile error.
    QMetaObject::connectSlotsByName(window);
}

// May be called again after a change of language, but it rewrites every text, including those the
// window has since put into the value labels; these must then be filled in again.
void Ui_Raw_download_presentation::retranslateUi(QWidget *window)
{
    // The context and the source text together form the lookup key, so a change to either, even
    // the trailing space of "Serveur ", loses the existing translation. Without a translation the
    // source text itself is shown.
    const auto tr = [](const char *text) { return QCoreApplication::translate("Raw_download_presentation", text); };
    window->setWindowTitle(tr("Form"));
    label->setText(tr("Img"));
    label_2->setText(tr("Informations serveur"));
    lbl_title_server->setText(tr("Serveur "));
    // The labels for live values get their own object names as text, which stay visible until the
    // window writes the real value.
    lbl_server_name->setText(tr("lbl_server_name"));
    lbl_title_id->setText(tr("ID système "));
    lbl_system_id->setText(tr("lbl_system_id"));
    lbl_title_state->setText(tr("Etat "));
    lbl_server_state->setText(tr("lbl_server_state"));
    label_3->setText(tr("Img"));
    lbl_days_list->setText(tr("Jours disponibles"));
    lbl_export_directory->setText(tr("lbl_export_directory"));
    btn_sync_directory->setText(tr("Parcourir"));
    btn_exportation->setText(tr("Télécharger la sélection"));
    label_4->setText(tr("Img"));
    label_5->setText(tr("Téléchargements en cours"));
}
