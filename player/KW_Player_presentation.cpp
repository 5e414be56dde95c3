/*
 * Runs the widget player's window, from the choice of a day folder in the tree to the playback,
 * export and checking of its recordings. Entering a day makes tab_changed start a fill; load_day
 * reads the day into a KWDayLoad on the fill's thread, and adopt_day_load hands the result to the
 * controller, the camera box, the tags and the slider. The old rows must be torn down with
 * tab_changed(0) before tab_changed(1) will load another day. During playback the reader's signals
 * move the time and the slider and ask set_file for the neighbouring recording. The buttons follow
 * player_state, where 0 is stopped, 1 playing and 2 paused.
 */
#include "player/KW_Player_presentation.h"

#include "app/Http_singleton.h"
#include "app/Log.h"
#include "app/ThreadRelease.h"
#include "canvas/Canvas.h"
#include "export/IntegrityCheckRun.h"
#include "export/IntegrityDialog.h"
#include "export/PopupExport.h"
#include "player/AlarmItemDelegate.h"
#include "player/AlarmModel.h"
#include "player/AlarmViewer.h"
#include "player/KWPlayer_TabWidget.h"
#include "player/KWSlidertimeline.h"
#include "player/KWDayNames.h"
#include "player/KWTimeline.h"
#include "player/KWTimelinethread.h"
#include "player/KWVideoFileSystemModel.h"
#include "player/KW_Player_presentation_parts.h"
#include "player/PlaybackWarning.h"
#include "player/PlayerInfo.h"
#include "player/TagItemDelegate.h"
#include "player/TagsModel.h"
#include "player/TreeProxyModel.h"
#include "player/Ui_KW_Player_presentation.h"
#include "qmlplayer/KWPlayerInferfaceController.h"
#include "recordings/KWFile.h"
#include "recordings/KWIndexManager.h"
#include "recordings/KWSeekFile.h"
#include "recordings/KWStreamReadAndControl.h"
#include "recordings/KWTag.h"
#include "recordings/RecordingName.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QEasingCurve>
#include <QFileIconProvider>
#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QMutex>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <chrono>
#include <memory>
#include <utility>

using namespace player_presentation;

namespace {

// Icons and kinds of the tree's entries without a look at their contents:
// the model asks for them on the GUI thread for every file it lists, and the
// usual provider reads each file's content type (seconds for a folder of
// thousands of recordings). The type column is not shown.
class TreeIconProvider : public QFileIconProvider
{
public:
    // Both icons are fetched once from the base provider, so an entry costs no more than a folder
    // test and a copy of a shared icon.
    TreeIconProvider() : folder(QFileIconProvider::icon(Folder)), file(QFileIconProvider::icon(File)) {}
    QIcon icon(const QFileInfo &info) const override { return info.isDir() ? folder : file; }
    QString type(const QFileInfo &info) const override
    {
        return info.isDir() ? QStringLiteral("Folder") : QStringLiteral("File");
    }

private:
    const QIcon folder;
    const QIcon file;
};

} // namespace


KW_Player_presentation::KW_Player_presentation(QWidget *parent)
    : QWidget(parent), ui(new Ui::KW_Player_presentation)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint
                   | Qt::WindowCloseButtonHint);
    log("[INFO] Kwplayer Display :: construct");
    PlayerInfo::instance().set_state(1);

    canvas = new Canvas(this);
    canvas->setStream_start(false);
    canvas->set_zoom(true);
    canvas->set_player_mode();
    canvas->set_fullscreen_enable(false);

    reader = new KWStreamReadAndControl;
    controller = new KWPlayerInferfaceController;
    // The bar stays hidden until set_progress shows it for a running export;
    // get_export_endingsignal hides it again.
    ui->encodeprogress->hide();

    connect(this, &KW_Player_presentation::change_timestamp, reader, &KWStreamReadAndControl::set_read_timestamp);
    connect(this, &KW_Player_presentation::change_rate, reader, &KWStreamReadAndControl::change_rate);
    // Two signals with close names: changeRate is the request made in this window and goes to
    // rate_button, which sends change_rate on to the reader and then sets the buttons.
    connect(this, &KW_Player_presentation::changeRate, this, &KW_Player_presentation::rate_button);
    connect(reader, &KWStreamReadAndControl::slidervalue, ui->slider,
            qOverload<int, QString>(&KWSlidertimeline::setValue));
    connect(reader, &KWStreamReadAndControl::setTime, this, &KW_Player_presentation::setTime);
    connect(reader, &KWStreamReadAndControl::set_next_file, this, &KW_Player_presentation::set_next_file);
    connect(reader, &KWStreamReadAndControl::set_previous_file, this, &KW_Player_presentation::set_previous_file);
    // The buttons show what the engine does: once it has run out of frames
    // nothing plays any more.
    connect(reader, &KWStreamReadAndControl::playback_ended, this, [this] {
        log(info(QStringLiteral("playback ended")));
        // Only the state changes here. Unlike stop_button, the time and the slider stay where the
        // recording ended.
        set_player_state(0);
    });
    playback_warning = new PlaybackWarning(this, QStringLiteral("Kwplayer Display"), this);
    playback_warning->follow(reader);
    connect(reader, &KWStreamReadAndControl::set_display_frame, canvas,
            qOverload<uint8_t *, int, int, int, QString, QString, bool, int, double, bool>(&Canvas::displayFrame));
    connect(ui->slider, &QSlider::sliderPressed, reader, &KWStreamReadAndControl::slider_pressed);
    connect(ui->slider, &KWSlidertimeline::change_value, this, &KW_Player_presentation::slider_send_click);
    connect(ui->slider, &KWSlidertimeline::slider_move, this, &KW_Player_presentation::setTime);

    ui->lbl_timestamp->setText(QStringLiteral("00:00:00:000"));
    ui->lbl_timestamp->setStyleSheet(QStringLiteral("color:white;"));
    ui->playButton->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    ui->playButton->setToolTip(QStringLiteral("Lecture"));
    ui->stopButton->setIcon(style()->standardIcon(QStyle::SP_MediaStop));
    ui->stopButton->setToolTip(QStringLiteral("Stop"));
    ui->forwardButton->setIcon(style()->standardIcon(QStyle::SP_MediaSkipForward));
    ui->forwardButton->setToolTip(QStringLiteral("Frame suivante"));
    ui->backwardButton->setIcon(style()->standardIcon(QStyle::SP_MediaSkipBackward));
    ui->backwardButton->setToolTip(QStringLiteral("Frame précédente"));
    ui->snapshotButton->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    ui->snapshotButton->setToolTip(QStringLiteral("Enregistrer l'image en cours"));

    for (int i = 1; i <= 3; ++i)
        ui->tabWidget->setTabEnabled(i, false);
    // The controls stay off, like the tabs above, until tree_entered finds a day folder.
    for (QWidget *w : {static_cast<QWidget *>(ui->slider), static_cast<QWidget *>(ui->playButton),
                       static_cast<QWidget *>(ui->stopButton), static_cast<QWidget *>(ui->forwardButton),
                       static_cast<QWidget *>(ui->backwardButton), static_cast<QWidget *>(ui->snapshotButton),
                       static_cast<QWidget *>(ui->rateBox)})
        w->setEnabled(false);

    connect(ui->playButton, &QPushButton::clicked, this, &KW_Player_presentation::play_pause_button_pressed);
    connect(this, &KW_Player_presentation::pause, this, &KW_Player_presentation::pause_button);
    connect(this, &KW_Player_presentation::play, this, &KW_Player_presentation::play_button);
    connect(ui->stopButton, &QPushButton::clicked, this, &KW_Player_presentation::stop_button);
    // activated comes from a choice made by the user, not from setCurrentIndex, so filling and
    // setting the box below sends no rate to the reader.
    connect(ui->rateBox, qOverload<int>(&QComboBox::activated), this, &KW_Player_presentation::updateRate);
    connect(ui->forwardButton, &QPushButton::clicked, this, &KW_Player_presentation::next_frame_button);
    // Qt sends pressed, then released, then clicked. The press starts the repeat timer, the
    // release ends it, and the click adds one step of its own, so even a short press moves by one
    // frame.
    connect(ui->forwardButton, &QPushButton::pressed, this, &KW_Player_presentation::next_frame_button_pressed);
    connect(ui->forwardButton, &QPushButton::released, this, &KW_Player_presentation::set_frame_button_released);
    connect(ui->backwardButton, &QPushButton::clicked, this, &KW_Player_presentation::previous_frame_button);
    connect(ui->backwardButton, &QPushButton::pressed, this, &KW_Player_presentation::previous_frame_button_pressed);
    connect(ui->backwardButton, &QPushButton::released, this, &KW_Player_presentation::set_frame_button_released);
    connect(ui->snapshotButton, &QPushButton::clicked, this, &KW_Player_presentation::snapshot_button);

    const double rates[] = {-8.0, -4.0, -2.0, -1.0, 1.0, 2.0, 4.0, 8.0};
    // Each entry carries its rate as data, which current_rate reads back; the text is for display
    // only.
    for (double r : rates)
        ui->rateBox->addItem(QString::number(r, 'f', 1) + QLatin1Char('x'), r);
    // Counted from 0, entry 4 is 1.0, normal speed forward, after the four backward rates.
    ui->rateBox->setCurrentIndex(4);
    ui->displayLayout->addWidget(canvas);

    ui->exportbutton->setText(QStringLiteral("Export vidéo"));
    ui->exportbutton->setEnabled(false);
    ui->exportbutton->setStyleSheet(QStringLiteral("color: white;"));
    connect(ui->exportbutton, &QPushButton::clicked, this, &KW_Player_presentation::export_slot);
    ui->integrityButton->setText(QStringLiteral("Vérification de l'intégrité"));
    ui->integrityButton->setEnabled(false);
    ui->integrityButton->setStyleSheet(QStringLiteral("color: white;"));
    connect(ui->integrityButton, &QPushButton::clicked, this, &KW_Player_presentation::check_integrity_slot);

    file_system_model = new KWVideoFileSystemModel(this);
    // The model keeps a plain pointer to the provider and does not own it. The destructor's body
    // deletes the model, and the provider, held by a member, goes after it.
    tree_icons = std::make_unique<TreeIconProvider>();
    file_system_model->setIconProvider(tree_icons.get());
    tree_proxy_model = new TreeProxyModel;
    tree_proxy_model->setFilterCaseSensitivity(Qt::CaseInsensitive);
    file_system_model->setNameFilters({QStringLiteral("*.kwvideo")});
    // With this off, files that do not match the name filter are hidden rather than greyed out;
    // folders are listed whatever their name.
    file_system_model->setNameFilterDisables(false);
    // The whole disk, as a file browser shows it.
    file_system_model->setRootPath(QStringLiteral("/"));
    tree_proxy_model->setFilterKeyColumn(0);
    tree_proxy_model->setDynamicSortFilter(true);
    tree_proxy_model->setSourceModel(file_system_model);
    ui->tree->setModel(tree_proxy_model);
    // Columns 1 to 3 of a QFileSystemModel are size, type and date; the tree shows the name alone.
    for (int column = 1; column <= 3; ++column)
        ui->tree->hideColumn(column);
    ui->tree->setIndentation(7);
    // Every entry is one line of text: the view lays out thousands of them
    // without asking each one its height.
    ui->tree->setUniformRowHeights(true);
    ui->tree->setSortingEnabled(true);
    ui->tree->sortByColumn(0, Qt::AscendingOrder);
    connect(ui->tree, &QTreeView::clicked, this, &KW_Player_presentation::tree_clicked);
    connect(ui->tree, &QTreeView::doubleClicked, this, &KW_Player_presentation::tree_clicked);
    connect(ui->tree, &QTreeView::clicked, this, &KW_Player_presentation::tree_entered);
    // Opening a folder counts like a click on it. The expand calls below can already reach
    // tree_entered this way, so the controller it uses has to exist by then.
    connect(ui->tree, &QTreeView::expanded, this, &KW_Player_presentation::tree_entered);
    ui->tree->header()->hide();
    ui->tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    const QModelIndex home = tree_proxy_model->mapFromSource(file_system_model->index(QDir::homePath()));
    // Ancestors first, then the home folder itself, which expand_parents leaves closed.
    expand_parents(ui->tree, home);
    ui->tree->expand(home);
    ui->tree->scrollTo(home, QAbstractItemView::EnsureVisible);
    ui->tree->setCurrentIndex(home);

    connect(ui->tabWidget, &QTabWidget::currentChanged, this, &KW_Player_presentation::tab_changed);
    connect(controller, &KWPlayerInferfaceController::dayIndexGenerated, this, &KW_Player_presentation::day_index_rebuilt);
    setWindowTitle(QStringLiteral("KWPlayer ") + Http_singleton::instance()->get_version());
    // Hour 23 wraps round to "00:00:00", as (23 + 1) % 24 is 0; QTime(24, 0) would be invalid and
    // give an empty text.
    for (int h = 0; h < 24; ++h)
        hour_labels.append(QTime(h, 0).toString(QStringLiteral("HH:mm:ss")) + QStringLiteral(" - ")
                           + QTime((h + 1) % 24, 0).toString(QStringLiteral("HH:mm:ss")));
    // Created once without a parent and kept for the window's whole life, while the rows' layout
    // it is shown in comes and goes with each day.
    camera_combobox = new QComboBox;
    ui->slider->clear_all_minutes();
    connect(ui->alarm_combobox, qOverload<int>(&QComboBox::activated), this,
            &KW_Player_presentation::set_alarm_list_from_index);
    connect(ui->tags_comboBox, qOverload<int>(&QComboBox::activated), this,
            &KW_Player_presentation::set_tags_list_from_index);
}

KW_Player_presentation::~KW_Player_presentation()
{
    log("[INFO] Kwplayer Display :: destruct");
    // A fill still reading its day is told to stop and let go, never waited
    // for: it reads only its own load and touches nothing of this window
    // before its results are applied, which no longer happens.
    cancel_fill();
    if (fill_cursor)
        QApplication::restoreOverrideCursor();
    // data() gives null when the dialog has already gone, and deleting null does nothing; the same
    // holds for the integrity run below.
    delete export_popup.data();
    end_frame_step_timer();
    delete integrity_run.data();
    log("[INFO] Kwplayer Display :: delete layout");
    if (timelines_tab_layout) {
        timelines_tab_layout->deleteLater();
        timelines_tab_layout = nullptr;
    }
    if (reader) {
        // Cut before the delete, so nothing the reader emits while it goes down reaches a window
        // that is half taken apart.
        disconnect(reader, nullptr, this, nullptr);
        delete reader;
        reader = nullptr;
    }
    log("[INFO] Kwplayer Display :: delete tabs");
    if (timelines_container) {
        timelines_container->deleteLater();
        timelines_container = nullptr;
    }
    log("[INFO] Kwplayer Display :: delete ui");
    // The tree's models and the list models have no parent: released here,
    // after the views that show them.
    ui->tree->setModel(nullptr);
    ui->listVignettes_view->setModel(nullptr);
    ui->listTags_view->setModel(nullptr);
    delete tree_proxy_model;
    delete file_system_model;
    delete alarm_model;
    delete alarm_delegate;
    delete tags_model;
    delete tag_delegate;
    // In a layout the box has a parent widget, which frees it; outside one nobody else would.
    if (!camera_combobox->parent())
        delete camera_combobox;
    delete controller;
    release_day_tags();
    delete ui;
    log("[INFO] Kwplayer Display :: destruct done");
}

// ------------------------------------------------------------------ tree and chaining

void KW_Player_presentation::expand_parents(QTreeView *view, const QModelIndex &index)
{
    // Opens every ancestor of the entry from the top down, but not the entry itself. For "/" >
    // "home" > "u" it opens "/" and then "home", and the caller opens "u". An invalid index or a
    // top entry changes nothing.
    if (!index.isValid())
        return;
    const QModelIndex parent = index.parent();
    if (!parent.isValid())
        return;
    const QModelIndex grand = parent.parent();
    if (grand.isValid()) {
        expand_parents(view, grand);
        view->expand(grand);
    }
    view->expand(parent);
}

// Joins the texts from the entry up to the root, each followed by a slash, so the result ends in
// one. For "/" > "rec" > "day" it grows from "day/" to "rec/day/" to "//rec/day/", and the trim
// below leaves "/rec/day/". An invalid index gives an empty path.
QString KW_Player_presentation::day_path_of(const QModelIndex &index) const
{
    QString path;
    for (QModelIndex i = index; i.isValid(); i = i.parent()) {
        // This role gives a folder its plain name, which is what a path needs; for a recording it
        // would be the full date and time.
        const QString text = tree_proxy_model->data(i, KWVideoFileSystemModel::DateTimeRole).toString();
        if (text.isEmpty())
            break;
        path = text + QLatin1Char('/') + path;
    }
    // The file system's root entry is "/" itself.
    while (path.startsWith(QStringLiteral("//")))
        path.remove(0, 1);
    return path;
}

void KW_Player_presentation::tree_clicked(QModelIndex)
{
}

void KW_Player_presentation::tree_entered(QModelIndex index)
{
    const QString text = tree_proxy_model->data(index, KWVideoFileSystemModel::DateTimeRole).toString();
    // Only a text that is a date and nothing more opens a day. A recording's text holds its time
    // as well, so it does not parse here.
    const QDate date = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
    if (!date.isValid()) {
        // A folder the controller recognises leaves the chosen day as it is. Any other entry
        // forgets the day's path and turns export and integrity check off, while the rows already
        // drawn stay.
        if (controller->is_ostrel_directory(text)) {
            log(info(QStringLiteral("tree entered :: directory ")) + day_path_of(index));
            return;
        }
        day_directory.clear();
        ui->exportbutton->setEnabled(false);
        ui->integrityButton->setEnabled(false);
        return;
    }
    log(info(QStringLiteral("tree entered :: valid datetime")));
    current_date = date;
    day_directory = day_path_of(index);
    // A drive can be listed under a label with its letter in brackets. "Disk (D:)/rec/day/" loses
    // everything up to the opening bracket, giving "D:)/rec/day/", and then the closing one,
    // giving "D:/rec/day/".
    if (day_directory.contains(QStringLiteral(":)"))) {
        day_directory.remove(0, day_directory.indexOf(QLatin1Char('(')) + 1);
        day_directory.remove(day_directory.indexOf(QLatin1Char(')')), 1);
        log(info(QStringLiteral("tree entered :: directory ")) + day_directory);
    }
    ui->exportbutton->setEnabled(true);
    ui->integrityButton->setEnabled(true);
    // -1 means that no camera is chosen yet; adopt_day_load writes the camera it is given, unless
    // that is -1 as well.
    current_camera_id = QStringLiteral("-1");
    log(info(QStringLiteral("tree entered :: clear all media list")));
    // Emptied before the new day is read, so that a lookup made while the fill runs finds no files
    // of the day before.
    controller->clear_day_video_list();
    controller->clear_day_alarm_list();
    controller->clear_day_extra_list();
    controller->clear_day_audio_list();
    for (int i = 1; i <= 3; ++i)
        ui->tabWidget->setTabEnabled(i, true);
    // The day is loaded here, whichever tab was up: a switch to the tab
    // already current says nothing. The rows of the day shown before go
    // first.
    {
        const QSignalBlocker quiet(ui->tabWidget);
        ui->tabWidget->setCurrentIndex(1);
    }
    // The teardown has to come first: tab_changed(1) returns at once while a layout or a container
    // is still there, and the old day would stay on screen.
    tab_changed(0);
    tab_changed(1);
    for (QWidget *w : {static_cast<QWidget *>(ui->slider), static_cast<QWidget *>(ui->playButton),
                       static_cast<QWidget *>(ui->stopButton), static_cast<QWidget *>(ui->forwardButton),
                       static_cast<QWidget *>(ui->backwardButton), static_cast<QWidget *>(ui->snapshotButton),
                       static_cast<QWidget *>(ui->rateBox)})
        w->setEnabled(true);
}

QMessageBox *KW_Player_presentation::get_no_file_notice() const
{
    return no_file_notice.data();
}

QMessageBox *KW_Player_presentation::get_playback_warning() const
{
    return playback_warning ? playback_warning->box() : nullptr;
}

QString KW_Player_presentation::playing_file() const
{
    // An engine that ran out of frames plays nothing: a click into its last
    // minute opens it again.
    const QString seek = reader && !reader->at_end() ? reader->get_current_file().filePath() : QString();
    // The reader names the seek index it reads, and the recording beside it differs only in its
    // suffix. "a.kwseek" loses its last 7 characters and becomes "a.kwvideo"; for sound, the 12
    // characters of ".kwaudioseek" make way for ".kwaudio".
    if (seek.endsWith(QLatin1String(".kwseek")))
        return seek.left(seek.size() - 7) + QStringLiteral(".kwvideo");
    if (seek.endsWith(QLatin1String(".kwaudioseek")))
        return seek.left(seek.size() - 12) + QStringLiteral(".kwaudio");
    return seek;
}

bool KW_Player_presentation::list_contains_file_name(const QFileInfoList &list, const QString &name)
{
    for (const QFileInfo &f : list) {
        if (f.fileName() == name)
            return true;
    }
    return false;
}

void KW_Player_presentation::set_actual_kwvideo_file(const QString &path)
{
    log(info(QStringLiteral("set_actual_kwvideo_file  ")) + path);
    log(info(QStringLiteral("set_actual_kwvideo_file :: setActualCam :: ")) + path);
}

void KW_Player_presentation::set_next_file()
{
    set_file(QStringLiteral("next"));
}

void KW_Player_presentation::set_previous_file()
{
    set_file(QStringLiteral("previous"));
}

// Keeps the files whose seek index exists, in their order, and drops those where the index and the
// recording are both empty. An empty index beside a recording with content is kept. Each file is
// looked up on disk, which is why load_day does this for a whole day on the fill's thread;
// set_file passes one file at a time. It uses no member of the window.
QFileInfoList KW_Player_presentation::usable_media(const QFileInfoList &media, const QString &who)
{
    QFileInfoList kept;
    kept.reserve(media.size());
    for (const QFileInfo &f : media) {
        const QFileInfo seek(seek_path_of(f));
        if (!seek.exists()) {
            log(info(who + QStringLiteral(" :: remove ")) + f.filePath());
            continue;
        }
        if (seek.size() <= 0 && f.exists() && f.size() <= 0) {
            log(info(who + QStringLiteral(" :: file")) + f.filePath() + QStringLiteral(" size ")
                + QString::number(f.size()));
            continue;
        }
        kept.append(f);
    }
    return kept;
}

// Moves on to the recording before or after the one playing, in two tries: the file whose name is
// exactly one segment away, then, where the day has a gap, the nearest usable file of the same
// camera and kind on that side. When neither is there, it returns without touching the reader or
// the state.
void KW_Player_presentation::set_file(QString direction)
{
    const QString current_file = playing_file();
    log(info(QStringLiteral("set file :: current file :: ")) + current_file);
    const QFileInfo current(current_file);
    const NameParts p = name_parts(current.fileName());
    if (!p.ok) {
        log(QStringLiteral("[WARN] Kwplayer Display :: set file :: not a recording name :: ") + current_file);
        return;
    }
    const bool forward = direction.contains(QLatin1String("next"));
    // The moment the recording started (a repeated hour's second run an
    // hour after its first), as the one parser reads it.
    const QDateTime old_start = RecordingName::parse(current.fileName()).start();
    if (!old_start.isValid()) {
        log(QStringLiteral("[WARN] Kwplayer Display :: set file :: no start time in :: ") + current_file);
        return;
    }
    // Date and time move together: the file after 23:59:00 is the next
    // day's 00:00:00, never this day's.
    const QDateTime new_start = old_start.addSecs(forward ? file_duration_s : -file_duration_s);
    // Stays empty for a path that is neither video nor sound; then no file is gathered below, and
    // none is opened.
    QString new_name;
    bool audio = false;
    const QString path_text = current.filePath();
    if (path_text.contains(QLatin1String(".kwvideo"))) {
        new_name = RecordingName::file_name(p.camera, new_start, u".kwvideo");
    } else if (path_text.contains(QLatin1String(".kwaudio"))) {
        new_name = RecordingName::file_name(p.camera, new_start, u".kwaudio");
        audio = true;
    }
    // The camera's own files of the list played (videos or sounds), in the
    // list's order: chaining at each minute's end never walks the other
    // cameras' day, nor looks on disk at more than the files that decide.
    QList<KWDayNames::Entry> own;
    if (!new_name.isEmpty()) {
        own = names_of_day().media_of(RecordingName::parse(current.fileName()).camera_id);
        own.removeIf([audio](const KWDayNames::Entry &e) { return e.audio != audio; });
    }
    // Only a file of the list is ever played, in its own folder (an hour
    // folder is named after its hour, not after the minute that opens it):
    // a name without a folder is none.
    QString new_path;
    // The name alone is not enough: without its seek index on disk the file is passed over and the
    // search by time takes its turn.
    for (const KWDayNames::Entry &e : std::as_const(own))
        if (e.file.fileName() == new_name && QFileInfo::exists(seek_path_of(e.file))) {
            new_path = e.file.filePath();
            break;
        }
    if (new_path.isEmpty()) {
        log(info(QStringLiteral("set file :: day video list NOT contain ")) + new_name);
        const auto usable = [](const QFileInfo &f) { return !usable_media({f}, QStringLiteral("set file")).isEmpty(); };
        const QDateTime now = old_start;
        // best has no meaning until have is true. It is the distance in seconds to the closest
        // earlier file found so far, and so a negative number.
        qint64 best = 0;
        bool have = false;
        for (const KWDayNames::Entry &entry : std::as_const(own)) {
            const QFileInfo &f = entry.file;
            const NameParts e = name_parts(f.fileName());
            if (!e.ok || e.camera != p.camera)
                continue;
            const QDateTime start = QDateTime::fromString(e.date + e.time, QStringLiteral("yyyyMMddHHmmss"));
            if (!start.isValid())
                continue;
            if (forward) {
                // The first later start wins, which relies on the list being in time order. The
                // time is compared first, so the disk is asked only about files that could be
                // chosen.
                if (start > now && usable(f)) {
                    new_path = f.filePath();
                    break;
                }
            } else {
                // Negative for files before the current one, and the largest value is the closest.
                // Playing 10:05 with files at 10:01, 10:02 and 10:05, the distances are -240, -180
                // and 0: 10:01 is taken, then replaced by 10:02, and the walk ends at 10:05.
                const qint64 d = now.secsTo(start);
                if (d >= 0) {
                    // Having reached the current start or a later one, the walk has no more
                    // earlier files to expect and ends, keeping what it found.
                    if (usable(f))
                        break;
                } else if ((!have || d > best) && usable(f)) {
                    best = d;
                    have = true;
                    new_path = f.filePath();
                }
            }
        }
    }
    if (new_path.isEmpty()) {
        log(info(QStringLiteral("set file :: no file ")) + (forward ? QStringLiteral("after ") : QStringLiteral("before "))
            + current.fileName());
        return;
    }
    log(info(QStringLiteral("set file :: new file :: ")) + new_path);
    if (ui->video_stream_box->currentText().isEmpty())
        return;
    const QString stream = stream_of_box();
    // While playing, the reader goes on in the sense of the chosen rate, whichever side was asked
    // for. While paused, as during single steps, the side asked for is passed on instead. A
    // stopped player opens nothing.
    if (player_state == 1) {
        const QString mode = current_rate() > 0 ? QStringLiteral("next") : QStringLiteral("previous");
        reader->continue_read(new_path, stream, true, mode);
    } else if (player_state == 2) {
        reader->continue_read(new_path, stream, true, direction);
    }
}

// ------------------------------------------------------------------ playback controls

QString KW_Player_presentation::stream_of_box() const
{
    // The box shows "Video 2" where the reader expects "2"; a text without that word is passed on
    // as it is.
    QString text = ui->video_stream_box->currentText();
    if (text.contains(QLatin1String("Video ")))
        text.remove(QStringLiteral("Video "));
    return text;
}

double KW_Player_presentation::current_rate() const
{
    // With nothing selected the rate is 0, which set_file counts with the backward ones, as it
    // tests for a rate above 0.
    return ui->rateBox->currentIndex() < 0 ? 0.0 : ui->rateBox->currentData().toDouble();
}

void KW_Player_presentation::set_player_state(int state)
{
    // Setting the state it already has changes nothing. Otherwise the play button takes the icon
    // of what a press will do: pause while playing, play when stopped or paused.
    if (state == player_state)
        return;
    player_state = state;
    if (state < 0 || state > 2)
        return;
    ui->stopButton->setEnabled(state != 0);
    ui->snapshotButton->setEnabled(state != 0);
    ui->playButton->setIcon(style()->standardIcon(state == 1 ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
}

void KW_Player_presentation::play_pause_button_pressed()
{
    if (player_state == 1)
        emit pause();
    else if (player_state == 0 || player_state == 2)
        emit play();
}

void KW_Player_presentation::pause_button()
{
    // toggle_pause flips the reader rather than setting it, so a call in any other state could
    // start what should be halted. play_button has the same guard for state 2.
    if (player_state != 1)
        return;
    reader->toggle_pause();
    set_player_state(2);
}

void KW_Player_presentation::play_button()
{
    if (player_state != 2)
        return;
    reader->toggle_pause();
    set_player_state(1);
}

void KW_Player_presentation::stop_button()
{
    // The reader is stopped before the display is reset; in the other order a time it still sends
    // could overwrite the zeros written below.
    reader->stop();
    // The canvas is null once end_displayer has run.
    if (canvas)
        canvas->set_disconnecting(true);
    ui->lbl_timestamp->setText(QStringLiteral("00:00:00:000"));
    current_time = QStringLiteral("00:00:00:000");
    ui->slider->setValue(0, QStringLiteral("00:00:00:000"));
    set_player_state(0);
}

void KW_Player_presentation::stop_player()
{
    stop_button();
}

void KW_Player_presentation::updateRate()
{
    log("[INFO] Kwplayer Display :: updateRate");
    emit changeRate(current_rate());
}

void KW_Player_presentation::rate_button(double rate)
{
    // Sent before the timer is looked at, since the state is taken from how the reader answers the
    // new rate. A paused player therefore counts as playing again when the rate sets the timer
    // going.
    emit change_rate(rate);
    // The buttons show what the engine does: a speed starts what it holds,
    // and a stopped engine holds nothing.
    const QTimer *timer = reader->timer();
    set_player_state(timer && timer->isActive() && !reader->at_end() ? 1 : 0);
}

void KW_Player_presentation::end_frame_step_timer()
{
    if (!frame_step_timer)
        return;
    frame_step_timer->stop();
    // Freed only once control is back in the event loop, so a timer whose timeout is still being
    // handled lives until then. The pointer is cleared at once, which makes a second call do
    // nothing.
    frame_step_timer->deleteLater();
    frame_step_timer = nullptr;
}

void KW_Player_presentation::start_frame_step_timer(const char *slot)
{
    // Stepping works on a paused picture, so playback is paused first; a stopped player stays
    // stopped. Any earlier timer is ended too, or two of them would step at once and only the
    // newer could be stopped.
    pause_button();
    end_frame_step_timer();
    frame_step_timer = new QTimer;
    // This is the string form of connect: the text must come from SLOT() and name a declared slot
    // without arguments. A wrong name is noticed at run time, not by the compiler.
    connect(frame_step_timer, SIGNAL(timeout()), this, slot);
    // One step about every 250 ms while the button is held. A press of 600 ms gives steps near 250
    // and 500, and the click after the release makes a third.
    frame_step_timer->start(250);
}

void KW_Player_presentation::next_frame_button_pressed()
{
    start_frame_step_timer(SLOT(next_frame_button()));
}

void KW_Player_presentation::previous_frame_button_pressed()
{
    start_frame_step_timer(SLOT(previous_frame_button()));
}

void KW_Player_presentation::set_frame_button_released()
{
    end_frame_step_timer();
}

// Single steps: one click, or one tick of a held button, is one frame
// (the engine's paced backward play would skip frames here).
void KW_Player_presentation::next_frame_button()
{
    reader->read_and_display_next_frame(true);
}

void KW_Player_presentation::previous_frame_button()
{
    reader->read_and_display_previous_frame(true);
}

void KW_Player_presentation::setTime(QTime time)
{
    const QString text = time.toString(QStringLiteral("HH:mm:ss:zzz"));
    ui->lbl_timestamp->setText(text);
    current_time = text;
    // A new time on screen, from the reader or from dragging the slider, lets one slider click
    // through again; slider_send_click uses it up.
    slider_click_armed = true;
}

void KW_Player_presentation::slider_send_click(QString time, int camera_id)
{
    // Clicks that follow before another time has been shown are dropped, so a burst of them asks
    // for one position and not for several in a row.
    if (!slider_click_armed)
        return;
    slider_click_armed = false;
    timeline_send_click(time, camera_id);
}

int KW_Player_presentation::camera_id_of_name(const QString &name) const
{
    // A name read from the day's files comes first. Otherwise the label made by camera_name_of is
    // turned back: "CAMERA 7" gives 7, and the same label without a readable number gives 0. If
    // two cameras share a name, key() returns whichever the hash meets first.
    const int key = camera_names.key(name, -1);
    if (key != -1)
        return key;
    if (name.contains(QLatin1String("CAMERA")))
        return QString(name).remove(QStringLiteral("CAMERA ")).toInt();
    return -1;
}

QString KW_Player_presentation::camera_name_of(const QString &camera_id_text) const
{
    const QString name = camera_names.value(camera_id_text.toInt());
    // Without a name of its own the camera gets a label built from its id, such as "CAMERA 7",
    // which camera_id_of_name can read back.
    if (!camera_names.isEmpty() && !name.isEmpty())
        return name;
    return QStringLiteral("CAMERA ") + camera_id_text;
}

void KW_Player_presentation::change_idstream_from_combobox(int)
{
    // A camera is switched only during playback, at the time on screen. Stopped or paused, the
    // choice in the box has no effect here.
    if (player_state != 1 || camera_combobox->count() < 1)
        return;
    const QString name = camera_combobox->currentText();
    int id = camera_names.key(name, -1);
    if (id == -1) {
        if (!name.contains(QLatin1String("CAMERA")))
            return;
        id = QString(name).remove(QStringLiteral("CAMERA ")).toInt();
        if (id == -1)
            return;
    }
    // The time on screen carries milliseconds and the click takes whole seconds: "10:05:30:250"
    // becomes "10:05:30".
    const QString time = QTime::fromString(current_time, QStringLiteral("HH:mm:ss:zzz")).toString(QStringLiteral("HH:mm:ss"));
    timeline_send_click(time, id);
}

void KW_Player_presentation::change_id_stream(QString stream)
{
    for (int i = 0; i < ui->video_stream_box->count(); ++i) {
        if (ui->video_stream_box->itemText(i).contains(stream))
            ui->video_stream_box->setCurrentIndex(i);
    }
    // The label takes ownership of the effect and frees the one set before it, so each fade needs
    // a new one. The animation frees itself when it stops.
    auto *effect = new QGraphicsOpacityEffect(ui->label);
    ui->label->setGraphicsEffect(effect);
    ui->label->setStyleSheet(
        QStringLiteral("border: 2px solid gray; border-radius:10px; background-color:#ffffff; color:gray;"));
    ui->label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    ui->label->setText(QStringLiteral("Changement automatique de qualité"));
    auto *animation = new QPropertyAnimation(effect, "opacity");
    animation->setDuration(2000);
    animation->setStartValue(0);
    animation->setEndValue(1);
    animation->setEasingCurve(QEasingCurve::InBack);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    ui->label->show();
    // The delay equals the length of the fade-in, so the fade-out starts when the text is fully
    // visible. With its 5000 ms the label is hidden after about 7 seconds in all. The call is
    // dropped if the window goes first.
    QTimer::singleShot(2000, this, &KW_Player_presentation::fadeOut);
}

void KW_Player_presentation::fadeOut()
{
    auto *effect = new QGraphicsOpacityEffect(ui->label);
    ui->label->setGraphicsEffect(effect);
    auto *animation = new QPropertyAnimation(effect, "opacity");
    animation->setDuration(5000);
    animation->setStartValue(1);
    animation->setEndValue(0);
    animation->setEasingCurve(QEasingCurve::OutBack);
    connect(animation, &QPropertyAnimation::finished, ui->label, &QLabel::hide);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void KW_Player_presentation::open_snapshot(bool full)
{
    if (!canvas)
        return;
    // Named after the picture's time, read before the caption replaces it.
    // A player hands its pictures over itself: when no decoded frame is kept
    // for a full-size copy, the picture as shown stands in.
    const QString name = canvas->get_error_message() + QStringLiteral(".jpg");
    QImage picture = full ? canvas->get_snapshot_full() : QImage();
    if (picture.isNull())
        picture = canvas->get_snapshot();
    auto *viewer = new AlarmViewer(picture, name);
    viewer->show();
}

void KW_Player_presentation::snapshot_button()
{
    open_snapshot(false);
}

void KW_Player_presentation::snapshot_full_button()
{
    open_snapshot(true);
}

void KW_Player_presentation::open_button()
{
}

void KW_Player_presentation::end_displayer()
{
    if (!canvas)
        return;
    // The canvas is taken out of the layout and cut off from the reader before it is deleted. From
    // then on the pointer is null, which stop_button, the snapshots, the export and set_timestamp
    // test before using it.
    ui->displayLayout->removeWidget(canvas);
    disconnect(reader, nullptr, canvas, nullptr);
    delete canvas;
    canvas = nullptr;
}

void KW_Player_presentation::combox_index_changed(QString path)
{
    log(QStringLiteral("[INFO] Kwplayer Display ::combox_index_changed : ") + path);
    file_system_model->setRootPath(path);
    // "D:/" becomes "D:", which is looked for at the start of the texts of the tree's top entries.
    // At most one hit is asked for, and without one the tree keeps the root it shows.
    path.remove(QLatin1Char('/'));
    const QModelIndexList hits = tree_proxy_model->match(tree_proxy_model->index(0, 0), Qt::DisplayRole, path, 1,
                                                         Qt::MatchStartsWith | Qt::MatchWrap);
    log(QStringLiteral("[INFO] Kwplayer Display ::size : ") + QString::number(hits.size()));
    if (!hits.isEmpty()) {
        log(QStringLiteral("[INFO] Kwplayer Display ::root index col: ") + QString::number(hits.first().column())
            + QStringLiteral(" + row : ") + QString::number(hits.first().row()));
        ui->tree->setRootIndex(hits.first());
    }
}

QFileInfo KW_Player_presentation::get_video_file_for_alarm(const QString &camera_id, const QString &date,
                                                           const QString &time)
{
    log(info(QStringLiteral("get video file for alarm :: alarm time :: ")) + time);
    // No file is reported as an empty QFileInfo, whose isFile() is false; that is what
    // set_timestamp tests afterwards.
    if (file_duration_s <= 0)
        return {};
    const int t = seconds_of_day(QTime::fromString(time, QStringLiteral("HHmmss")));
    if (t < 0)
        return {};
    // The camera's own minutes, not the whole day's.
    return names_of_day().video_at(camera_id, QDate::fromString(date, QStringLiteral("yyyyMMdd")), t, file_duration_s);
}

void KW_Player_presentation::set_timestamp(QModelIndex index)
{
    // Serves the alarm list and the tag list alike: the delegate that sent the signal tells which
    // model to ask. Called directly there is no sender, the timestamp stays empty and the method
    // ends with the error below.
    if (index.column() != 0)
        return;
    QString timestamp;
    QString date, time, camera_id;
    QFileInfo file;
    if (qobject_cast<AlarmItemDelegate *>(sender())) {
        if (!alarm_model)
            return;
        const Vignette v = alarm_model->vignette_at(index);
        timestamp = vignette_time_text(v);
        date = v.date;
        time = v.time;
        camera_id = v.camera_id;
        file = v.info;
    } else if (qobject_cast<TagItemDelegate *>(sender())) {
        if (!tags_model)
            return;
        // A tag has to bring its file with it. The date, time and camera stay empty in this
        // branch, so the search by time further down is made for alarms only.
        const Vignette v = tags_model->vignette_at(index);
        timestamp = vignette_time_text(v);
        file = v.info;
    }
    if (timestamp.isEmpty()) {
        log("[ERROR] Kwplayer Display :: set_timestamp  :: failed");
        return;
    }
    log(info(QStringLiteral("set_timestamp  :: timestamp      ")) + timestamp);
    log(info(QStringLiteral("set_timestamp  :: video file     ")) + playing_file());
    // Playback starts two seconds ahead of the event, so that it can be seen coming. The sum is
    // made on date and time together: 00:00:01 goes back to 23:59:59 of the day before.
    const QString recalc = QDateTime::fromString(timestamp, QStringLiteral("yyyyMMddHHmmss"))
                               .addSecs(-2)
                               .toString(QStringLiteral("yyyyMMddHHmmss"));
    log(info(QStringLiteral("set_timestamp  :: recalc timestamp ")) + recalc);
    const QString stream = stream_of_box();
    if (!file.isFile() && !camera_id.isEmpty() && !date.isEmpty() && !time.isEmpty())
        file = get_video_file_for_alarm(camera_id, date, time);
    if (!file.isFile()) {
        log("[ERROR] Kwplayer Display :: no file to display");
        // Shown, never run in a loop of its own: the window, the engine and
        // a quit go on behind it. A second click reuses the box.
        if (!no_file_notice || !no_file_notice->isVisible()) {
            no_file_notice = new QMessageBox(QMessageBox::Warning, QStringLiteral("Attention"),
                                             QStringLiteral("Aucun fichier vidéo détecté"), QMessageBox::Ok, this);
            // Closing the box frees it. The test above asks for visibility as well, because a box
            // just closed may still exist for a moment and must not be counted as shown.
            no_file_notice->setAttribute(Qt::WA_DeleteOnClose);
            no_file_notice->setModal(false);
            no_file_notice->show();
        }
        return;
    }
    // The recording is opened again when it is not the one playing, and also when the stream
    // chosen in the box differs from the one the reader holds.
    if (file.filePath() != playing_file()) {
        change_camera(file);
    } else if (canvas && !stream.isEmpty() && reader->stream_id() != stream) {
        log(info(QStringLiteral("set_timestamp  :: change id stream")));
        change_camera(file);
    }
    // Sent last, because the seek has to land in the recording that change_camera has just opened.
    emit change_timestamp(recalc);
}

// ------------------------------------------------------------------ export, integrity, tabs

void KW_Player_presentation::export_slot()
{
    log(info(QStringLiteral("export :: ")) + day_directory);
    // The canvas's message text holds the time of the picture shown; without a canvas the dialog
    // gets an empty one.
    const QString ts = canvas ? canvas->get_error_message() : QString();
    log(info(QStringLiteral("export ::  timestamp ")) + ts);
    // One dialog per request, over the day's files, the camera and stream
    // shown and the time on screen; it goes when its own export ends.
    PopupExport *popup =
        controller->open_export_dialog(current_camera_id.toInt(), stream_of_box(), day_directory, ts, this);
    if (!popup)
        return;
    connect(popup, &PopupExport::valueChanged, this, &KW_Player_presentation::set_progress);
    connect(popup, &PopupExport::endingsignal, this, &KW_Player_presentation::get_export_endingsignal);
    // Only the dialog opened last is remembered. Earlier ones stay connected, so the two slots
    // below tell them apart by their sender.
    export_popup = popup;
}

PopupExport *KW_Player_presentation::get_export_popup() const
{
    return export_popup.data();
}

void KW_Player_presentation::set_progress(int percent)
{
    // The dialog that reports is the one whose path is shown; in a direct call without a sender,
    // the one opened last stands in.
    auto *popup = qobject_cast<PopupExport *>(sender());
    if (!popup)
        popup = export_popup.data();
    ui->encodeprogress->show();
    const QString path = popup ? popup->get_export_path() : QString();
    ui->encodeprogress->setFormat(path + QStringLiteral("  [") + QString::number(percent) + QStringLiteral("%]"));
    // Off while an export reports progress; get_export_endingsignal turns it on again.
    ui->exportbutton->setEnabled(false);
    ui->encodeprogress->setValue(percent);
}

void KW_Player_presentation::get_export_endingsignal()
{
    ui->encodeprogress->hide();
    // The dialog that ended goes, not the one opened last.
    auto *popup = qobject_cast<PopupExport *>(sender());
    // The result is told while the dialog still exists, before it is closed and given up for
    // deletion.
    PopupExport::tell_ending(popup, this);
    if (popup) {
        popup->closeall();
        if (export_popup == popup)
            export_popup = nullptr;
        // This runs inside a signal of that same dialog, so it is freed later from the event loop;
        // a plain delete would remove it while its own call is still under way.
        popup->deleteLater();
    }
    ui->exportbutton->setEnabled(true);
}

void KW_Player_presentation::check_integrity_slot()
{
    // One check at a time: the pointer is set until integrity_check_done clears it, and further
    // clicks are ignored meanwhile.
    if (integrity_run)
        return;
    // The check works on the day folder itself; the window shows it and
    // the day. A closed window stops the check before the run ends.
    auto *run = new IntegrityCheckRun(day_directory, day_directory, current_date.toString(QStringLiteral("yyyy-MM-dd")),
                                      this, this);
    // Remembered and connected before start(), because integrity_check_done finds the run through
    // this pointer, even if the end is announced from within start().
    integrity_run = run;
    connect(run, &IntegrityCheckRun::done, this, &KW_Player_presentation::integrity_check_done);
    run->start();
}

IntegrityCheckRun *KW_Player_presentation::get_integrity_run() const
{
    return qobject_cast<IntegrityCheckRun *>(integrity_run.data());
}

void KW_Player_presentation::integrity_check_done()
{
    log(info(QStringLiteral("integrity check done")));
    if (QObject *run = integrity_run.data())
        run->deleteLater();
    integrity_run = nullptr;
}

// Called by the tab widget and by hand. Index 0 tears down the rows of the day shown, 1 loads the
// chosen day, and 2 and 3 fill the alarm and tag lists for the current camera, or for entry -1
// when no camera id is set.
void KW_Player_presentation::tab_changed(int index)
{
    log(info(QStringLiteral("tab changed :: ")) + QString::number(index));
    if (index == 2) {
        log(info(QStringLiteral("tab changed :: ALARMS :: current camera id ")) + current_camera_id);
        if (!current_camera_id.isEmpty())
            set_alarm_list_from_cameraid(current_camera_id.toInt());
        else
            set_alarm_list_from_index(-1);
    } else if (index == 3) {
        log(info(QStringLiteral("tab changed :: TAGS :: current camera id ")) + current_camera_id);
        if (!current_camera_id.isEmpty())
            set_tags_list_from_cameraid(current_camera_id.toInt());
        else
            set_tags_list_from_index(-1);
    } else if (index == 1) {
        log(info(QStringLiteral("tab changed :: REC :: current camera id  ")) + current_camera_id);
        // Rows already there are kept: coming back to this tab neither reads the day again nor
        // stops what plays.
        if (timelines_tab_layout || timelines_container)
            return;
        // Both hold the same length, in minutes and in seconds. set_file steps by the seconds to
        // find the next name, and the search for an alarm's recording passes them on.
        file_duration_min = 1;
        file_duration_s = 60;
        // The day's cameras, lists and tags are read on the fill's thread;
        // its rows come when they are known.
        start_fill(current_camera_id.toInt(), day_load_of(true));
        stop_button();
    } else if (index == 0) {
        // A day still being read is dropped with its rows, and nothing is
        // waited for any more.
        cancel_fill();
        // Qt keeps override cursors on a stack, so each one set has to be taken off exactly once.
        // Clearing the flag keeps the destructor from taking off one that is not this window's.
        if (fill_cursor) {
            QApplication::restoreOverrideCursor();
            fill_cursor = false;
        }
        // A day without files leaves a container and no layout: it is torn
        // down too, or no other day could ever be loaded.
        if (!timelines_tab_layout && !timelines_container)
            return;
        // The rows go with their container; the combo box stays the
        // window's, so it leaves the layout before the layout goes.
        if (timelines_tab_layout) {
            timelines_tab_layout->removeWidget(camera_combobox);
            // removeWidget leaves the parent as it is; without this line the box would still be
            // deleted along with the widget that held it.
            camera_combobox->setParent(nullptr);
            delete timelines_tab_layout;
        }
        for (QObject *child : ui->tab_3->children()) {
            if (child->isWidgetType())
                delete child;
        }
        // The table holds plain pointers to rows that have just been deleted, so it is emptied
        // right away. The null pointers below are what allows tab_changed(1) to load another day.
        timelines.clear();
        timelines_tab_layout = nullptr;
        timelines_container = nullptr;
        timelines_layout = nullptr;
    }
}

// Closes the circle that adopt_day_load opens when it finds a stale index and asks the controller
// to rebuild it. The signal is ignored when no day is chosen, or when there are neither rows nor a
// running fill.
void KW_Player_presentation::day_index_rebuilt(const QString &day_folder)
{
    // Only the day that was rebuilt, if it is still the one on screen.
    if (day_directory.isEmpty() || (!timelines_tab_layout && !timelines_container && fill_thread.isNull()))
        return;
    // day_directory ends in a slash and the folder announced may not: cleaned, "/rec/day/" and
    // "/rec/day" compare equal.
    if (QDir::cleanPath(day_folder) != QDir::cleanPath(day_directory)) {
        log(info(QStringLiteral("day index rebuilt :: not the day shown :: ")) + day_folder);
        return;
    }
    log(info(QStringLiteral("day index rebuilt :: read the day again :: ")) + day_directory);
    // Its rows are drawn again from the new index; what plays goes on, and
    // the fill's end comes back to the time on screen.
    tab_changed(0);
    // The fill is started directly and not through tab_changed(1), which would also call
    // stop_button and end the playback.
    start_fill(current_camera_id.toInt(), day_load_of(true));
}

void KW_Player_presentation::init_day_cameras()
{
    log(info(QStringLiteral("init day cameras")));
    camera_names = read_day_cameras(day_directory);
}

// Collects the camera names of a day by id, from the quickest source that will do: the index file,
// then each camera's own file, then the older folder layout. What it finds is written back as the
// index for the next reading. It uses no member of the window, so load_day can call it on the
// fill's thread, with a flag that ends it between two files; without a flag it runs to the end.
QHash<int, QString> KW_Player_presentation::read_day_cameras(const QString &day_folder, const std::atomic<bool> *stop)
{
    const auto stopped = [stop] { return stop && stop->load(); };
    QHash<int, QString> names;
    if (day_folder.isEmpty())
        return names;
    // The day's "index.kwnfo" is read and rewritten by the players' other
    // readers too: one at a time.
    const KWDayLock lock(day_folder);
    const QFileInfoList files =
        QDir(day_folder).entryInfoList({QStringLiteral("*.kwnfo")}, QDir::Files, QDir::Name | QDir::IgnoreCase);
    int others = 0;
    for (const QFileInfo &f : files) {
        // A stopped reading gives no names at all rather than a part of them, which a caller could
        // take for the whole day.
        if (stopped())
            return {};
        if (f.fileName().contains(QLatin1String("index"))) {
            log(info(QStringLiteral("init day cameras :: kwnfo index path ")) + f.filePath());
            names = KWFile::check_and_parse_nfo_file(f, names);
        } else {
            ++others;
        }
    }
    // The index is enough only if it names as many cameras as there are other files. With 3 names
    // and 3 files the work ends here; a fourth file added since makes every file be read again.
    if (!names.isEmpty() && names.size() == others)
        return names;
    for (const QFileInfo &f : files) {
        if (stopped())
            return {};
        log(info(QStringLiteral("init day cameras :: kwnfo path ")) + f.filePath());
        names = KWFile::check_and_parse_nfo_file(f, names);
    }
    // Nothing found in the day folder itself, so the older layout with several directories is
    // tried, with a parser of its own.
    if (names.isEmpty()) {
        const QFileInfoList old = KWIndexManager().kwnfo_with_multiple_directory(day_folder);
        log(info(QStringLiteral("init day cameras :: using old method. KWNfo count ")) + QString::number(old.size()));
        for (const QFileInfo &f : old) {
            if (stopped())
                return {};
            names = KWFile::check_and_parse_nfo_file_old_format(f, names);
        }
    }
    // Written only after a complete reading with at least one name. The day's lock taken at the
    // top is still held, so no other reader that takes it meets a half-written index.
    if (!names.isEmpty() && !stopped())
        KWFile::create_kwnfo_index_file(QFileInfo(day_folder + QStringLiteral("/index.kwnfo")), names);
    return names;
}

std::shared_ptr<KWDayLoad> KW_Player_presentation::day_load_of(bool whole_day) const
{
    // Shared between the window and the fill: a cancelled fill that nobody waits for still holds
    // it until its thread is done.
    auto load = std::make_shared<KWDayLoad>();
    load->folder = day_directory;
    // Without the whole day only the file lists are read. adopt_day_load tests the same two flags,
    // so the window then keeps the cameras and tags it has.
    load->read_cameras = whole_day;
    load->read_tags = whole_day;
    // The window's own thread; load_day hands the tags over to it.
    load->owner_thread = thread();
    return load;
}

void KW_Player_presentation::load_day(KWDayLoad &load)
{
    // Runs on the fill's thread and writes to the load alone; the window sees nothing of it before
    // adopt_day_load. The order counts, as the files to draw and the names are made from the
    // lists, and the tags are read from the tag files listed.
    const qint64 started = now_ns();
    if (load.read_cameras)
        load.camera_names = read_day_cameras(load.folder, &load.stop);
    if (load.stop.load())
        return; // a cancelled fill: nothing it read is used
    // For a stale index the callback only notes the digest. The controller is asked for the
    // rebuild later, by adopt_day_load, and not from this thread.
    if (!load.folder.isEmpty())
        load.index_unsaved = KWPlayerInferfaceController::fill_day_lists(load.folder, &load.videos, &load.alarms, &load.tag_files,
                                                    &load.audios, &load.previews,
                                                    [&load](const QString &, const QString &digest) {
                                                        load.stale_digest = digest;
                                                    });
    // A day of sound alone is drawn from its sound files.
    const QFileInfoList &drawn = load.videos.isEmpty() && load.read_cameras ? load.audios : load.videos;
    // Recordings without a usable seek index are left out of the rows only; they stay in the day's
    // lists and in the names built next.
    load.fill_files = usable_media(drawn, QStringLiteral("timeline get datetime"));
    load.names = std::make_shared<const KWDayNames>(load.videos, load.audios);
    if (load.read_tags && !load.stop.load()) {
        for (const QFileInfo &f : std::as_const(load.tag_files)) {
            // Tags read up to this point stay in the load and are freed with it if the window
            // never takes them.
            if (load.stop.load())
                break;
            // Every tag of the file with a readable time, as the QML player lists them.
            const QList<KWTag *> tags = KWFile::read_day_tags(f);
            if (tags.isEmpty())
                log(QStringLiteral("[ERROR] Kwplayer Display :: failed to parse TAG file ") + f.fileName());
            for (KWTag *tag : tags) {
                // Qt lets an object be moved only from the thread it lives in, so the handover has
                // to happen here; the window could not fetch the tags itself.
                if (load.owner_thread)
                    tag->moveToThread(load.owner_thread);
                load.tags.append(tag);
            }
        }
    }
    log(info(QStringLiteral("load day :: ")) + load.folder + QStringLiteral(" read in ") + elapsed_ms(started)
        + QStringLiteral(" ms"));
}

void KW_Player_presentation::adopt_day_load(KWDayLoad &load, int camera_id)
{
    // Takes over a finished load. The lists and the names read from them are set together, so
    // names_of_day finds them matching and has nothing to read again on the GUI thread.
    controller->set_day_lists(load.videos, load.alarms, load.tag_files, load.audios, load.previews);
    day_names = load.names;
    if (load.read_cameras) {
        camera_names = load.camera_names;
        QStringList names;
        for (auto it = camera_names.cbegin(); it != camera_names.cend(); ++it) {
            // Cameras without a name are left out of the box, and a name shared by several appears
            // once. If no names remain, the box keeps the entries it had.
            if (!it.value().isEmpty() && !names.contains(it.value()))
                names.append(it.value());
        }
        if (!names.isEmpty()) {
            camera_combobox->clear();
            camera_combobox->addItems(names);
        }
    }
    if (load.read_tags) {
        // The former day's tags are freed before the new ones take their place. The exchange
        // leaves the load's list empty, so its end does not free tags that now belong to the
        // window.
        release_day_tags();
        day_tags = std::exchange(load.tags, {});
    }
    if (camera_id != -1)
        current_camera_id = QString::number(camera_id);
    // Told once per day opened, not at every camera shown.
    if (load.index_unsaved && load.read_cameras)
        controller->tell_index_not_saved(load.folder);
    else if (load.read_cameras)
        controller->forget_index_told();
    // A stale index has left the lists empty, so the day shows no recordings for now. When the
    // rebuild is done, day_index_rebuilt reads the day once more.
    if (!load.stale_digest.isEmpty()) {
        log(info(QStringLiteral("load day :: index out of date, rebuilt :: ")) + load.folder);
        controller->request_day_regeneration(load.folder, load.stale_digest);
    }
    ui->slider->clear_all_minutes();
    ui->slider->set_camera_id(camera_id);
    ui->slider->check_and_add_tags(day_tags, camera_id);
    // The rows themselves follow, a few per turn of the event loop.
    if (!timelines_tab_layout && !timelines_container)
        build_timeline_frame(load.fill_files, camera_id);
    else
        select_camera_entry(camera_id);
}

const KWDayNames &KW_Player_presentation::names_of_day()
{
    // The reference returned points into day_names and holds until the names are replaced, by a
    // later call that finds other lists or by the next day adopted. Callers use it at once or copy
    // what they need.
    const QFileInfoList videos = controller->day_video_list();
    const QFileInfoList audios = controller->day_audio_list();
    // Lists set or cleared since the fill read them are read here, once.
    if (!day_names || !day_names->reads(videos, audios))
        day_names = std::make_shared<const KWDayNames>(videos, audios);
    return *day_names;
}

void KW_Player_presentation::release_day_tags()
{
    // The window owns these tags. qDeleteAll frees them but leaves the pointers in the list, so
    // the list is cleared with it, or the next release would free them a second time.
    qDeleteAll(day_tags);
    day_tags.clear();
}
