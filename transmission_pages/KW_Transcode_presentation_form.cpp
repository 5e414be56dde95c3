/*
 * Builds the transmission page's widget tree in code and fills in its French texts. setupUi works
 * column by column: panel makes a titled box, list_area makes the parts of a row list, and the
 * results go both into layouts and into the struct's pointers. The page's other code then works
 * through those pointers, for example when the queues add rows or rewrite a panel title. setupUi
 * must therefore run before anything reads them. It ends by calling retranslateUi, which
 * dereferences the same pointers.
 */
#include "transmission_pages/KW_Transcode_presentation_form.h"

#include "transmission_pages/KW_drop_enable.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpacerItem>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// The QWidget rule cascades to dialogs parented to the page, so the second rule gives message
// boxes back a readable white. Both selectors for the box itself weigh the same, and the later one
// wins: keep this order.
const char kPageStyle[] =
    "QWidget { background-color:#333333}"
    "QMessageBox, QMessageBox QLabel, QMessageBox QPushButton { background-color: white; color: black; }";

// Each %1 becomes the panel's object name, so "QWidget#%1" reads "QWidget#widget_3" for that panel
// and one panel's rules do not reach another. "QWidget#%1 QWidget" and "QWidget#%1 QPushButton"
// have equal weight, so the button, field and combo rules must stay below the transparent one or
// they lose their backgrounds.
const char kPanelStyle[] =
    "QWidget#%1 { background-color: rgba(0,0,0,0.5); border-radius: 5px; }"
    "QWidget#%1 QWidget { background-color: transparent; color: white; font-size: 14px;"
    " font-family: 'Public Sans'; }"
    "QLabel[title=\"true\"] { color: white; background-color: rgba(255,255,255,0.2); font-size: 16px;"
    " font-weight: 500; }"
    // Named after the panel, so these win over its transparent children.
    "QWidget#%1 QPushButton { background-color: #656565; color: white; border: none; padding: 5px 10px; }"
    "QWidget#%1 QPushButton:hover { background-color: #787878; }"
    "QWidget#%1 QPushButton:disabled { color: gray; }"
    "QWidget#%1 QLineEdit, QWidget#%1 QComboBox { height: 25px; color: white;"
    " background-color: rgba(255,255,255,0.05); border: 1px solid rgba(255,255,255,0.5); }"
    "QWidget#%1 QComboBox QAbstractItemView { background-color: grey; border: 2px solid darkgrey; }";

// Appended after arg() has filled in the panel name, so a %1 written here would stay unreplaced.
const char kProgressStyle[] =
    "QProgressBar { border: 1px solid grey; border-radius: 5px; text-align: center; color: white;"
    " font-size: 14px; background-color: rgba(255,255,255,0.2); }"
    "QProgressBar::chunk { background-color: #282828; width: 20px; }";

// A panel: a translucent box whose first line is a title bar with its icon.
QWidget *panel(const QString &name, QLabel *&icon, QLabel *&title, QVBoxLayout *&content, bool progress)
{
    // The box has no parent yet: the caller must add it to a layout, which then gives it an owner.
    // The name serves as object name and as style selector, so it has to be unique on the page and
    // valid in a selector.
    auto *box = new QWidget;
    box->setObjectName(name);
    box->setAttribute(Qt::WA_StyledBackground, true);
    box->setStyleSheet(QString::fromLatin1(kPanelStyle).arg(name)
                       + (progress ? QString::fromLatin1(kProgressStyle) : QString()));
    // The caller gets this layout back with the title bar already in it, so whatever it adds lands
    // below the bar. The side margins are 0 to let the bar span the whole box; callers that want
    // an inset set 9 on their own inner layouts.
    content = new QVBoxLayout(box);
    content->setContentsMargins(0, 0, 0, 9);
    auto *bar = new QWidget;
    bar->setObjectName(name + QStringLiteral("_title"));
    bar->setMinimumHeight(10);
    bar->setMaximumHeight(50);
    bar->setAttribute(Qt::WA_StyledBackground, true);
    // Set on the bar itself because a widget's own sheet beats its ancestors': the panel's rule
    // for child widgets would otherwise leave the bar transparent. Having no selector, it also
    // reaches the bar's children.
    bar->setStyleSheet(QStringLiteral("background-color: rgba(255,255,255,0.2);"));
    auto *bar_layout = new QHBoxLayout(bar);
    icon = new QLabel;
    // Only the 24 x 24 square is reserved here; no picture is set.
    icon->setFixedSize(24, 24);
    title = new QLabel;
    title->setProperty("title", true);
    // The transparent background stops the bar's tint from being painted a second time behind the
    // text.
    title->setStyleSheet(QStringLiteral("color: white; font-size: 16px; font-weight: 500; background: transparent;"));
    bar_layout->addWidget(icon);
    bar_layout->addWidget(title, 1);
    content->addWidget(bar);
    return box;
}

QScrollArea *list_area(QWidget *&contents, QVBoxLayout *&layout, QSpacerItem *&spacer)
{
    auto *area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    contents = new QWidget;
    layout = new QVBoxLayout(contents);
    // Takes up the free height below the rows so that they stack from the top. The layout owns it,
    // but callers keep the pointer: add_row takes it out and puts it back after the new row, and
    // empty_layout spares it while deleting the rows.
    spacer = new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
    layout->addItem(spacer);
    return area;
}

} // namespace

namespace Ui {

// Meant for a page that has no layout yet and to be called once: Qt refuses a second layout on the
// same widget, and the pointers would be overwritten. It has to come before init_queues, which
// copies the title labels from here.
void KW_Transcode_presentation::setupUi(QWidget *page)
{
    page->setStyleSheet(QString::fromLatin1(kPageStyle));
    auto *outer = new QHBoxLayout(page);
    outer->setSpacing(5);
    outer->setContentsMargins(9, 9, 9, 9);
    auto *columns = new QHBoxLayout;
    // No spacing here: the gaps between columns come from the middle column's left and right
    // margins of 9.
    columns->setSpacing(0);
    outer->addLayout(columns);

    // Column 1.
    QVBoxLayout *explorer_layout = nullptr;
    widget = panel(QStringLiteral("widget"), label_9, label, explorer_layout, false);
    treeView = new QTreeView;
    treeView->setObjectName(QStringLiteral("treeView"));
    explorer_layout->addWidget(treeView, 1);

    // Column 2.
    widget_file_informations = new QWidget;
    widget_file_informations->setObjectName(QStringLiteral("widget_file_informations"));
    auto *middle = new QVBoxLayout(widget_file_informations);
    middle->setSpacing(15);
    middle->setContentsMargins(9, 0, 9, 0);

    QVBoxLayout *list_layout = nullptr;
    widget_3 = panel(QStringLiteral("widget_3"), label_5, lbl_title_informations, list_layout, false);
    send_files_list_widget = new KW_drop_enable;
    send_files_list_widget->setObjectName(QStringLiteral("send_files_list_widget"));
    auto *drop_layout = new QVBoxLayout(send_files_list_widget);
    drop_layout->setContentsMargins(0, 0, 0, 0);
    ui_scrollArea_send_filelist =
        list_area(ui_scrollAreaWidgetContents_send_filelist, layout_send_filelist, spacer_send_filelist);
    ui_scrollAreaWidgetContents_send_filelist->setFixedWidth(369);
    drop_layout->addWidget(ui_scrollArea_send_filelist);
    list_layout->addWidget(send_files_list_widget, 1);
    lbl_note_info_dragdrop = new QLabel;
    // font() gives read-only access, so a copy is changed and set back.
    QFont italic = lbl_note_info_dragdrop->font();
    italic.setItalic(true);
    lbl_note_info_dragdrop->setFont(italic);
    lbl_note_info_dragdrop->setWordWrap(true);
    list_layout->addWidget(lbl_note_info_dragdrop);
    ui_clear_list_button = new QPushButton;
    ui_clear_list_button->setObjectName(QStringLiteral("ui_clear_list_button"));
    list_layout->addWidget(ui_clear_list_button);
    // Only the file list has a stretch factor, so it takes the spare height while the destination
    // panel below keeps the height it needs.
    middle->addWidget(widget_3, 1);

    QVBoxLayout *info_layout = nullptr;
    widget_2 = panel(QStringLiteral("widget_2"), label_8, label_2, info_layout, false);
    auto *fields = new QVBoxLayout;
    // The inset that the panel's own layout leaves out.
    fields->setContentsMargins(9, 0, 9, 0);
    label_12 = new QLabel;
    ui_comboBox_profils_video = new QComboBox;
    label_13 = new QLabel;
    ui_comboBox_profils_image = new QComboBox;
    label_3 = new QLabel;
    ui_comboBox_serveurs = new QComboBox;
    ui_comboBox_serveurs->setObjectName(QStringLiteral("ui_comboBox_serveurs"));
    // Lets the user type a server that is not in the list.
    ui_comboBox_serveurs->setEditable(true);
    label_7 = new QLabel;
    txt_port = new QLineEdit;
    txt_port->setObjectName(QStringLiteral("txt_port"));
    label_4 = new QLabel;
    txt_transmit_code = new QLineEdit;
    txt_transmit_code->setObjectName(QStringLiteral("txt_transmit_code"));
    // Longer input, typed or set by code, is cut at 8 characters.
    txt_transmit_code->setMaxLength(8);
    fields->addWidget(label_12);
    fields->addWidget(ui_comboBox_profils_video);
    fields->addWidget(label_13);
    fields->addWidget(ui_comboBox_profils_image);
    fields->addWidget(label_3);
    auto *server_row = new QHBoxLayout;
    // Server and port share the width left beside the colon about 3 to 1: of 400 pixels, roughly
    // 300 and 100.
    server_row->addWidget(ui_comboBox_serveurs, 3);
    server_row->addWidget(label_7);
    server_row->addWidget(txt_port, 1);
    fields->addLayout(server_row);
    fields->addWidget(label_4);
    fields->addWidget(txt_transmit_code);
    widget_warning_message = new QWidget;
    auto *warning_layout = new QVBoxLayout(widget_warning_message);
    warning_layout->setContentsMargins(0, 0, 0, 0);
    label_warning_message = new QLabel;
    label_warning_message->setWordWrap(true);
    warning_layout->addWidget(label_warning_message);
    fields->addWidget(widget_warning_message);
    pushButton_videoTranscode = new QPushButton;
    pushButton_videoTranscode->setObjectName(QStringLiteral("pushButton_videoTranscode"));
    fields->addWidget(pushButton_videoTranscode);
    info_layout->addLayout(fields);
    middle->addWidget(widget_2);

    // Column 3.
    widget_transcode_transmit = new QWidget;
    widget_transcode_transmit->setObjectName(QStringLiteral("widget_transcode_transmit"));
    auto *right = new QVBoxLayout(widget_transcode_transmit);
    right->setSpacing(15);
    right->setContentsMargins(0, 0, 0, 0);

    QVBoxLayout *transcode_layout = nullptr;
    // The last argument adds the progress bar style. The title label handed back is the one the
    // queue rewrites with its count of waiting jobs.
    widget_5 = panel(QStringLiteral("widget_5"), label_10, label_title_transcode, transcode_layout, true);
    ui_scrollArea_transcode =
        list_area(ui_scrollAreaWidgetContents_transcode, layout_progress_transcode, spacer_transcode);
    transcode_layout->addWidget(ui_scrollArea_transcode, 1);
    auto *transcode_buttons = new QHBoxLayout;
    transcode_buttons->setContentsMargins(9, 0, 9, 0);
    button_stop_transcode = new QPushButton;
    button_stop_transcode->setObjectName(QStringLiteral("button_stop_transcode"));
    transcode_buttons->addWidget(button_stop_transcode);
    transcode_buttons->addStretch(1);
    transcode_layout->addLayout(transcode_buttons);
    right->addWidget(widget_5, 1);

    QVBoxLayout *transmit_layout = nullptr;
    widget_6 = panel(QStringLiteral("widget_6"), label_11, label_title_transmission, transmit_layout, true);
    ui_scrollArea_transmit = list_area(ui_scrollAreaWidgetContents_transmit, layout_progress_transmit, spacer_transmit);
    transmit_layout->addWidget(ui_scrollArea_transmit, 1);
    auto *transmit_buttons = new QHBoxLayout;
    transmit_buttons->setContentsMargins(9, 0, 9, 0);
    button_stop_transmit = new QPushButton;
    button_stop_transmit->setObjectName(QStringLiteral("button_stop_transmit"));
    button_pause_transmit = new QPushButton;
    button_pause_transmit->setObjectName(QStringLiteral("button_pause_transmit"));
    button_retry_transmit = new QPushButton;
    button_retry_transmit->setObjectName(QStringLiteral("button_retry_transmit"));
    transmit_buttons->addWidget(button_stop_transmit);
    transmit_buttons->addWidget(button_retry_transmit);
    // Pushes the pause button to the right edge, away from the cancel and retry buttons.
    transmit_buttons->addStretch(1);
    transmit_buttons->addWidget(button_pause_transmit);
    transmit_layout->addLayout(transmit_buttons);
    // Same stretch as the transcoding panel above, so the two share the column's height evenly.
    right->addWidget(widget_6, 1);

    // Widths share 2 : 2 : 3.
    QWidget *const parts[] = {widget, widget_file_informations, widget_transcode_transmit};
    // Matched to parts by index. With a page 1418 wide, the outer margins of 9 leave 1400, shared
    // as 400, 400 and 600 unless a column's minimum width needs more.
    const int stretch[] = {2, 2, 3};
    for (int i = 0; i < 3; ++i) {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHorizontalStretch(stretch[i]);
        parts[i]->setSizePolicy(policy);
        // The columns layout already belongs to the page, so adding a column here also makes the
        // page its parent and owner. The order of parts is the order from left to right.
        columns->addWidget(parts[i], stretch[i]);
    }
    // Comes last because it writes to widgets created all through this method.
    retranslateUi(page);
}

// Writes the idle wording whatever the queues are doing: called on a page at work, it replaces the
// counts in the titles and the pause button's "Reprendre" until the page sets them again.
void KW_Transcode_presentation::retranslateUi(QWidget *page)
{
    // This struct is no QObject and has no tr() of its own, so the lambda stands in with a fixed
    // context, which translation catalogues must match. The literals are read as UTF-8; without a
    // matching translation the French text is shown as it is.
    const auto tr = [](const char *text) { return QCoreApplication::translate("KW_Transcode_presentation", text); };
    page->setWindowTitle(tr("Form"));
    label->setText(tr("Explorateur de fichiers"));
    // Heads the file list in widget_3, whatever its name suggests; the panel titled "Informations
    // de transmission" uses label_2.
    lbl_title_informations->setText(tr("Liste des fichiers"));
    send_files_list_widget->setToolTip(tr("Glisser & Déposer ici les fichiers à transmettre"));
    lbl_note_info_dragdrop->setText(tr("Note : Glisser / déposer les fichiers à transmettre dans la liste"));
    ui_clear_list_button->setText(tr("Vider la liste"));
    label_2->setText(tr("Informations de transmission"));
    label_12->setText(tr("Video"));
    label_13->setText(tr("Image"));
    label_3->setText(tr("Serveur de destination"));
    label_7->setText(tr(":"));
    txt_port->setToolTip(tr("Port"));
    txt_port->setPlaceholderText(tr("Port"));
    label_4->setText(tr("Code de transmission"));
    label_warning_message->setText(tr("Attention : un code de transmission doit être associé à une seule source "
                                      "caméra (même résolution et encodage vidéo)"));
    pushButton_videoTranscode->setText(tr("Transmission des données"));
    // stop_transcode writes this same text back once its queue is emptied, so a new wording has to
    // go there too.
    label_title_transcode->setText(tr("Transcodages"));
    button_stop_transcode->setText(tr("Annuler et supprimer les transcodages"));
    label_title_transmission->setText(tr("Transmissions"));
    // stop_transmit shows a loading text on this button while it works, then restores this wording
    // from its own copy; keep the two alike.
    button_stop_transmit->setText(tr("Annuler et supprimer les transmissions"));
    button_pause_transmit->setText(tr("Mettre en pause"));
    button_retry_transmit->setText(tr("Tout recommencer"));
}

} // namespace Ui
