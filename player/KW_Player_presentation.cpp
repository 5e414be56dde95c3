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

namespace {

QString info(const QString &text)
{
    return QStringLiteral("[INFO] Kwplayer Display :: ") + text;
}

qint64 now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

QString elapsed_ms(qint64 since_ns)
{
    return QString::number(double(now_ns() - since_ns) / 1e6, 'g', 6);
}

// "_"-separated parts of a recording name: camera, yyyyMMdd, HHmmss.ext.
struct NameParts
{
    bool ok = false;
    QString camera;
    QString date;
    QString time;   // HHmmss, extension cut
};

NameParts name_parts(const QString &file_name)
{
    NameParts p;
    const RecordingName name = RecordingName::parse(file_name);
    if (!name.valid)
        return p;
    p.ok = true;
    p.camera = name.camera;
    p.date = name.date.toString(QStringLiteral("yyyyMMdd"));
    p.time = name.time.toString(QStringLiteral("HHmmss"));
    return p;
}

int seconds_of_day(const QTime &t)
{
    return t.isValid() ? t.msecsSinceStartOfDay() / 1000 : -1;
}

QString seek_path_of(const QFileInfo &media)
{
    QString name = media.fileName();
    if (name.contains(QLatin1String(".kwvideo")))
        name.replace(QLatin1String(".kwvideo"), QLatin1String(".kwseek"));
    else
        name.replace(QLatin1String(".kwaudio"), QLatin1String(".kwaudioseek"));
    return media.path() + QLatin1Char('/') + name;
}

// The frames of one recording for a stream (its first stream when it lacks
// that one), read from its index alone: the engine's file, play list and
// frames stay as they are.
QList<KWFrame> minute_frames(const QString &seek_path, const QString &stream)
{
    const KWSeekFile::Paths paths = KWSeekFile::classify(seek_path);
    if (!paths.matched)
        return {};
    const KWSeekFile::Parsed parsed = KWSeekFile::parse(paths, paths.payload_path, QString(), true);
    if (!parsed.opened)
        return {};
    QList<KWFrame> kept = KWSeekFile::of_stream(parsed.frames, stream, true);
    if (kept.isEmpty() && !parsed.streams.isEmpty() && !parsed.streams.contains(stream))
        kept = KWSeekFile::of_stream(parsed.frames, parsed.streams.first(), true);
    return kept;
}

// Icons and kinds of the tree's entries without a look at their contents:
// the model asks for them on the GUI thread for every file it lists, and the
// usual provider reads each file's content type (seconds for a folder of
// thousands of recordings). The type column is not shown.
class TreeIconProvider : public QFileIconProvider
{
public:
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
    ui->encodeprogress->hide();

    connect(this, &KW_Player_presentation::change_timestamp, reader, &KWStreamReadAndControl::set_read_timestamp);
    connect(this, &KW_Player_presentation::change_rate, reader, &KWStreamReadAndControl::change_rate);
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
    for (QWidget *w : {static_cast<QWidget *>(ui->slider), static_cast<QWidget *>(ui->playButton),
                       static_cast<QWidget *>(ui->stopButton), static_cast<QWidget *>(ui->forwardButton),
                       static_cast<QWidget *>(ui->backwardButton), static_cast<QWidget *>(ui->snapshotButton),
                       static_cast<QWidget *>(ui->rateBox)})
        w->setEnabled(false);

    connect(ui->playButton, &QPushButton::clicked, this, &KW_Player_presentation::play_pause_button_pressed);
    connect(this, &KW_Player_presentation::pause, this, &KW_Player_presentation::pause_button);
    connect(this, &KW_Player_presentation::play, this, &KW_Player_presentation::play_button);
    connect(ui->stopButton, &QPushButton::clicked, this, &KW_Player_presentation::stop_button);
    connect(ui->rateBox, qOverload<int>(&QComboBox::activated), this, &KW_Player_presentation::updateRate);
    connect(ui->forwardButton, &QPushButton::clicked, this, &KW_Player_presentation::next_frame_button);
    connect(ui->forwardButton, &QPushButton::pressed, this, &KW_Player_presentation::next_frame_button_pressed);
    connect(ui->forwardButton, &QPushButton::released, this, &KW_Player_presentation::set_frame_button_released);
    connect(ui->backwardButton, &QPushButton::clicked, this, &KW_Player_presentation::previous_frame_button);
    connect(ui->backwardButton, &QPushButton::pressed, this, &KW_Player_presentation::previous_frame_button_pressed);
    connect(ui->backwardButton, &QPushButton::released, this, &KW_Player_presentation::set_frame_button_released);
    connect(ui->snapshotButton, &QPushButton::clicked, this, &KW_Player_presentation::snapshot_button);

    const double rates[] = {-8.0, -4.0, -2.0, -1.0, 1.0, 2.0, 4.0, 8.0};
    for (double r : rates)
        ui->rateBox->addItem(QString::number(r, 'f', 1) + QLatin1Char('x'), r);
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
    tree_icons = std::make_unique<TreeIconProvider>();
    file_system_model->setIconProvider(tree_icons.get());
    tree_proxy_model = new TreeProxyModel;
    tree_proxy_model->setFilterCaseSensitivity(Qt::CaseInsensitive);
    file_system_model->setNameFilters({QStringLiteral("*.kwvideo")});
    file_system_model->setNameFilterDisables(false);
    // The whole disk, as a file browser shows it.
    file_system_model->setRootPath(QStringLiteral("/"));
    tree_proxy_model->setFilterKeyColumn(0);
    tree_proxy_model->setDynamicSortFilter(true);
    tree_proxy_model->setSourceModel(file_system_model);
    ui->tree->setModel(tree_proxy_model);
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
    connect(ui->tree, &QTreeView::expanded, this, &KW_Player_presentation::tree_entered);
    ui->tree->header()->hide();
    ui->tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    const QModelIndex home = tree_proxy_model->mapFromSource(file_system_model->index(QDir::homePath()));
    expand_parents(ui->tree, home);
    ui->tree->expand(home);
    ui->tree->scrollTo(home, QAbstractItemView::EnsureVisible);
    ui->tree->setCurrentIndex(home);

    connect(ui->tabWidget, &QTabWidget::currentChanged, this, &KW_Player_presentation::tab_changed);
    connect(controller, &KWPlayerInferfaceController::dayIndexGenerated, this, &KW_Player_presentation::day_index_rebuilt);
    setWindowTitle(QStringLiteral("KWPlayer ") + Http_singleton::instance()->get_version());
    for (int h = 0; h < 24; ++h)
        hour_labels.append(QTime(h, 0).toString(QStringLiteral("HH:mm:ss")) + QStringLiteral(" - ")
                           + QTime((h + 1) % 24, 0).toString(QStringLiteral("HH:mm:ss")));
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
    delete export_popup.data();
    end_frame_step_timer();
    delete integrity_run.data();
    log("[INFO] Kwplayer Display :: delete layout");
    if (timelines_tab_layout) {
        timelines_tab_layout->deleteLater();
        timelines_tab_layout = nullptr;
    }
    if (reader) {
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

QString KW_Player_presentation::day_path_of(const QModelIndex &index) const
{
    QString path;
    for (QModelIndex i = index; i.isValid(); i = i.parent()) {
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
    const QDate date = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
    if (!date.isValid()) {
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
    if (day_directory.contains(QStringLiteral(":)"))) {
        day_directory.remove(0, day_directory.indexOf(QLatin1Char('(')) + 1);
        day_directory.remove(day_directory.indexOf(QLatin1Char(')')), 1);
        log(info(QStringLiteral("tree entered :: directory ")) + day_directory);
    }
    ui->exportbutton->setEnabled(true);
    ui->integrityButton->setEnabled(true);
    current_camera_id = QStringLiteral("-1");
    log(info(QStringLiteral("tree entered :: clear all media list")));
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
    QString new_name;
    QFileInfoList list;
    const QString path_text = current.filePath();
    if (path_text.contains(QLatin1String(".kwvideo"))) {
        new_name = RecordingName::file_name(p.camera, new_start, u".kwvideo");
        list = controller->day_video_list();
    } else if (path_text.contains(QLatin1String(".kwaudio"))) {
        new_name = RecordingName::file_name(p.camera, new_start, u".kwaudio");
        list = controller->day_audio_list();
    }
    // Only a file of the list is ever played, in its own folder (an hour
    // folder is named after its hour, not after the minute that opens it):
    // a name without a folder is none.
    QString new_path;
    if (!new_name.isEmpty() && list_contains_file_name(list, new_name)) {
        for (const QFileInfo &f : std::as_const(list))
            if (f.fileName() == new_name && QFileInfo::exists(seek_path_of(f))) {
                new_path = f.filePath();
                break;
            }
    }
    if (new_path.isEmpty()) {
        log(info(QStringLiteral("set file :: day video list NOT contain ")) + new_name);
        const QFileInfoList pruned = usable_media(list, QStringLiteral("set file"));
        const QDateTime now = old_start;
        qint64 best = 0;
        bool have = false;
        for (const QFileInfo &f : pruned) {
            const NameParts e = name_parts(f.fileName());
            if (!e.ok || e.camera != p.camera)
                continue;
            const QDateTime start = QDateTime::fromString(e.date + e.time, QStringLiteral("yyyyMMddHHmmss"));
            if (!start.isValid())
                continue;
            if (forward) {
                if (start > now) {
                    new_path = f.filePath();
                    break;
                }
            } else {
                const qint64 d = now.secsTo(start);
                if (d >= 0)
                    break;
                if (!have || d > best) {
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
    QString text = ui->video_stream_box->currentText();
    if (text.contains(QLatin1String("Video ")))
        text.remove(QStringLiteral("Video "));
    return text;
}

double KW_Player_presentation::current_rate() const
{
    return ui->rateBox->currentIndex() < 0 ? 0.0 : ui->rateBox->currentData().toDouble();
}

void KW_Player_presentation::set_player_state(int state)
{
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
    reader->stop();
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
    frame_step_timer->deleteLater();
    frame_step_timer = nullptr;
}

void KW_Player_presentation::start_frame_step_timer(const char *slot)
{
    pause_button();
    end_frame_step_timer();
    frame_step_timer = new QTimer;
    connect(frame_step_timer, SIGNAL(timeout()), this, slot);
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
    slider_click_armed = true;
}

void KW_Player_presentation::slider_send_click(QString time, int camera_id)
{
    if (!slider_click_armed)
        return;
    slider_click_armed = false;
    timeline_send_click(time, camera_id);
}

int KW_Player_presentation::camera_id_of_name(const QString &name) const
{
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
    if (!camera_names.isEmpty() && !name.isEmpty())
        return name;
    return QStringLiteral("CAMERA ") + camera_id_text;
}

void KW_Player_presentation::change_idstream_from_combobox(int)
{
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
    const QString time = QTime::fromString(current_time, QStringLiteral("HH:mm:ss:zzz")).toString(QStringLiteral("HH:mm:ss"));
    timeline_send_click(time, id);
}

void KW_Player_presentation::change_id_stream(QString stream)
{
    for (int i = 0; i < ui->video_stream_box->count(); ++i) {
        if (ui->video_stream_box->itemText(i).contains(stream))
            ui->video_stream_box->setCurrentIndex(i);
    }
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
    ui->displayLayout->removeWidget(canvas);
    disconnect(reader, nullptr, canvas, nullptr);
    delete canvas;
    canvas = nullptr;
}

void KW_Player_presentation::combox_index_changed(QString path)
{
    log(QStringLiteral("[INFO] Kwplayer Display ::combox_index_changed : ") + path);
    file_system_model->setRootPath(path);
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
                                                           const QString &time) const
{
    log(info(QStringLiteral("get video file for alarm :: alarm time :: ")) + time);
    if (file_duration_s <= 0)
        return {};
    const int t = seconds_of_day(QTime::fromString(time, QStringLiteral("HHmmss")));
    if (t < 0)
        return {};
    for (const QFileInfo &f : controller->day_video_list()) {
        const NameParts p = name_parts(f.fileName());
        if (!p.ok || p.camera != camera_id || p.date != date)
            continue;
        const int start = seconds_of_day(QTime::fromString(p.time, QStringLiteral("HHmmss")));
        // Seconds of the day, not clock times: a file's end past midnight
        // does not wrap to before its start.
        if (start >= 0 && start <= t && t < start + file_duration_s)
            return f;
    }
    return {};
}

void KW_Player_presentation::set_timestamp(QModelIndex index)
{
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
            no_file_notice->setAttribute(Qt::WA_DeleteOnClose);
            no_file_notice->setModal(false);
            no_file_notice->show();
        }
        return;
    }
    if (file.filePath() != playing_file()) {
        change_camera(file);
    } else if (canvas && !stream.isEmpty() && reader->stream_id() != stream) {
        log(info(QStringLiteral("set_timestamp  :: change id stream")));
        change_camera(file);
    }
    emit change_timestamp(recalc);
}

// ------------------------------------------------------------------ export, integrity, tabs

void KW_Player_presentation::export_slot()
{
    log(info(QStringLiteral("export :: ")) + day_directory);
    const QString ts = canvas ? canvas->get_error_message() : QString();
    log(info(QStringLiteral("export ::  timestamp ")) + ts);
    // One dialog per request, over the day's files, the camera and stream
    // shown and the time on screen; it goes when its own export ends.
    PopupExport *popup = controller->open_export_dialog(current_camera_id.toInt(), stream_of_box(), day_directory, ts);
    if (!popup)
        return;
    connect(popup, &PopupExport::valueChanged, this, &KW_Player_presentation::set_progress);
    connect(popup, &PopupExport::endingsignal, this, &KW_Player_presentation::get_export_endingsignal);
    export_popup = popup;
}

PopupExport *KW_Player_presentation::get_export_popup() const
{
    return export_popup.data();
}

void KW_Player_presentation::set_progress(int percent)
{
    auto *popup = qobject_cast<PopupExport *>(sender());
    if (!popup)
        popup = export_popup.data();
    ui->encodeprogress->show();
    const QString path = popup ? popup->get_export_path() : QString();
    ui->encodeprogress->setFormat(path + QStringLiteral("  [") + QString::number(percent) + QStringLiteral("%]"));
    ui->exportbutton->setEnabled(false);
    ui->encodeprogress->setValue(percent);
}

void KW_Player_presentation::get_export_endingsignal()
{
    ui->encodeprogress->hide();
    // The dialog that ended goes, not the one opened last.
    QString failure;
    QString text = QStringLiteral("Votre exportation est terminée.");
    bool plain = true;
    if (auto *popup = qobject_cast<PopupExport *>(sender())) {
        failure = popup->export_failure();
        text = popup->export_ending_text();
        plain = failure.isEmpty() && popup->export_notice().isEmpty();
        popup->closeall();
        if (export_popup == popup)
            export_popup = nullptr;
        popup->deleteLater();
    }
    ui->exportbutton->setEnabled(true);
    // Told, not waited for: this runs from the export's own signal.
    auto *box = new QMessageBox(plain ? QMessageBox::Information : QMessageBox::Warning,
                                failure.isEmpty() ? QStringLiteral("Information") : QStringLiteral("Erreur"), text,
                                QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

void KW_Player_presentation::check_integrity_slot()
{
    if (integrity_run)
        return;
    // The check works on the day folder itself; the window shows it and
    // the day. A closed window stops the check before the run ends.
    auto *run = new IntegrityCheckRun(day_directory, day_directory, current_date.toString(QStringLiteral("yyyy-MM-dd")),
                                      this, this);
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
        if (timelines_tab_layout || timelines_container)
            return;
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
            camera_combobox->setParent(nullptr);
            delete timelines_tab_layout;
        }
        for (QObject *child : ui->tab_3->children()) {
            if (child->isWidgetType())
                delete child;
        }
        timelines.clear();
        timelines_tab_layout = nullptr;
        timelines_container = nullptr;
        timelines_layout = nullptr;
    }
}

void KW_Player_presentation::day_index_rebuilt(const QString &day_folder)
{
    // Only the day that was rebuilt, if it is still the one on screen.
    if (day_directory.isEmpty() || (!timelines_tab_layout && !timelines_container && fill_thread.isNull()))
        return;
    if (QDir::cleanPath(day_folder) != QDir::cleanPath(day_directory)) {
        log(info(QStringLiteral("day index rebuilt :: not the day shown :: ")) + day_folder);
        return;
    }
    log(info(QStringLiteral("day index rebuilt :: read the day again :: ")) + day_directory);
    // Its rows are drawn again from the new index; what plays goes on, and
    // the fill's end comes back to the time on screen.
    tab_changed(0);
    start_fill(current_camera_id.toInt(), day_load_of(true));
}

void KW_Player_presentation::init_day_cameras()
{
    log(info(QStringLiteral("init day cameras")));
    camera_names = read_day_cameras(day_directory);
}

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
        if (stopped())
            return {};
        if (f.fileName().contains(QLatin1String("index"))) {
            log(info(QStringLiteral("init day cameras :: kwnfo index path ")) + f.filePath());
            names = KWFile::check_and_parse_nfo_file(f, names);
        } else {
            ++others;
        }
    }
    if (!names.isEmpty() && names.size() == others)
        return names;
    for (const QFileInfo &f : files) {
        if (stopped())
            return {};
        log(info(QStringLiteral("init day cameras :: kwnfo path ")) + f.filePath());
        names = KWFile::check_and_parse_nfo_file(f, names);
    }
    if (names.isEmpty()) {
        const QFileInfoList old = KWIndexManager().kwnfo_with_multiple_directory(day_folder);
        log(info(QStringLiteral("init day cameras :: using old method. KWNfo count ")) + QString::number(old.size()));
        for (const QFileInfo &f : old) {
            if (stopped())
                return {};
            names = KWFile::check_and_parse_nfo_file_old_format(f, names);
        }
    }
    if (!names.isEmpty() && !stopped())
        KWFile::create_kwnfo_index_file(QFileInfo(day_folder + QStringLiteral("/index.kwnfo")), names);
    return names;
}

std::shared_ptr<KWDayLoad> KW_Player_presentation::day_load_of(bool whole_day) const
{
    auto load = std::make_shared<KWDayLoad>();
    load->folder = day_directory;
    load->read_cameras = whole_day;
    load->read_tags = whole_day;
    load->owner_thread = thread();
    return load;
}

void KW_Player_presentation::load_day(KWDayLoad &load)
{
    const qint64 started = now_ns();
    if (load.read_cameras)
        load.camera_names = read_day_cameras(load.folder, &load.stop);
    if (load.stop.load())
        return; // a cancelled fill: nothing it read is used
    if (!load.folder.isEmpty())
        load.index_unsaved = KWPlayerInferfaceController::fill_day_lists(load.folder, &load.videos, &load.alarms, &load.tag_files,
                                                    &load.audios, &load.previews,
                                                    [&load](const QString &, const QString &digest) {
                                                        load.stale_digest = digest;
                                                    });
    // A day of sound alone is drawn from its sound files.
    const QFileInfoList &drawn = load.videos.isEmpty() && load.read_cameras ? load.audios : load.videos;
    load.fill_files = usable_media(drawn, QStringLiteral("timeline get datetime"));
    load.names = std::make_shared<const KWDayNames>(load.videos, load.audios);
    if (load.read_tags && !load.stop.load()) {
        for (const QFileInfo &f : std::as_const(load.tag_files)) {
            if (load.stop.load())
                break;
            // Every tag of the file with a readable time, as the QML player lists them.
            const QList<KWTag *> tags = KWFile::read_day_tags(f);
            if (tags.isEmpty())
                log(QStringLiteral("[ERROR] Kwplayer Display :: failed to parse TAG file ") + f.fileName());
            for (KWTag *tag : tags) {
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
    controller->set_day_lists(load.videos, load.alarms, load.tag_files, load.audios, load.previews);
    day_names = load.names;
    if (load.read_cameras) {
        camera_names = load.camera_names;
        QStringList names;
        for (auto it = camera_names.cbegin(); it != camera_names.cend(); ++it) {
            if (!it.value().isEmpty() && !names.contains(it.value()))
                names.append(it.value());
        }
        if (!names.isEmpty()) {
            camera_combobox->clear();
            camera_combobox->addItems(names);
        }
    }
    if (load.read_tags) {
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
    const QFileInfoList videos = controller->day_video_list();
    const QFileInfoList audios = controller->day_audio_list();
    // Lists set or cleared since the fill read them are read here, once.
    if (!day_names || !day_names->reads(videos, audios))
        day_names = std::make_shared<const KWDayNames>(videos, audios);
    return *day_names;
}

void KW_Player_presentation::release_day_tags()
{
    qDeleteAll(day_tags);
    day_tags.clear();
}

// ------------------------------------------------------------------ timelines

void KW_Player_presentation::init_timelines(QFileInfoList files, int camera_id, int minutes)
{
    file_duration_min = minutes;
    file_duration_s = minutes * 60;
    camera_id = build_timelines(files, camera_id);
    if (!files.isEmpty()) {
        ui->slider->clear_all_minutes();
        ui->slider->set_camera_id(camera_id);
        ui->slider->check_and_add_tags(day_tags, camera_id);
        set_all_timelines_background(camera_id, files);
    }
    repaint();
}

void KW_Player_presentation::select_camera_entry(int camera_id)
{
    if (camera_id == -1)
        return;
    const QString name = camera_names.value(camera_id);
    const QString wanted = (!camera_names.isEmpty() && !name.isEmpty()) ? name
                                                                        : QStringLiteral("CAMERA ") + QString::number(camera_id);
    // The camera's own entry, never one whose text merely holds it
    // (camera 1 is not "CAMERA 12").
    for (int i = 0; i < camera_combobox->count(); ++i) {
        if (camera_combobox->itemText(i) == wanted || camera_combobox->itemText(i) == QString::number(camera_id))
            camera_combobox->setCurrentIndex(i);
    }
}

int KW_Player_presentation::build_timelines(const QFileInfoList &files, int camera_id)
{
    camera_id = build_timeline_frame(files, camera_id);
    if (timelines_layout)
        add_timeline_rows(int(hour_labels.size()));
    return camera_id;
}

int KW_Player_presentation::build_timeline_frame(const QFileInfoList &files, int camera_id)
{
    timelines_container = new QWidget;
    log(info(QStringLiteral("init timelines :: camera id :: ")) + QString::number(camera_id));
    if (files.isEmpty()) {
        // Nothing to show: the container still belongs to the tab.
        timelines_container->setParent(ui->tab_3);
        return camera_id;
    }
    timelines_layout = new QVBoxLayout;
    timelines_layout->setSpacing(2);
    timelines_layout->setAlignment(Qt::AlignTop);
    timelines_layout->setContentsMargins(0, 0, 0, 0);
    camera_combobox->setStyleSheet(QStringLiteral(
        " QComboBox {  width: 100%; height: 25px; line-height: 1.5px; padding: .25rem .5rem; color: #fff; "
        "background-color: rgba(255,255,255,0.05); background-clip: padding-box; border: 1px solid "
        "rgba(255,255,255,0.5); border-radius: .25rem; } QComboBox::on { padding-top: 3px; padding-left: "
        "4px;}QComboBox::item:selected { background-color: lightgray; color: black;}QComboBox::item:!selected { "
        "background-color: gray; color: black;}QComboBox QAbstractItemView { border: 2px solid darkgray; "
        "background-color: white;}QComboBox:items { color:black; background: white;}QListView { color: black; "
        "background:white; }"));
    const qint64 walk_started = now_ns();
    log(info(QStringLiteral("init timelines :: video files count")) + QString::number(files.size()));
    for (const QFileInfo &f : files) {
        if (camera_id != -1)
            break;
        const RecordingName first = RecordingName::parse(f.fileName());
        if (first.camera_id >= 0) {
            camera_id = first.camera_id;
            current_camera_id = QString::number(camera_id);
        }
    }
    log(info(QStringLiteral("init timelines :: video files check and parse done in ")) + elapsed_ms(walk_started)
        + QStringLiteral(" ms"));
    select_camera_entry(camera_id);
    disconnect(camera_combobox, qOverload<int>(&QComboBox::activated), this,
               &KW_Player_presentation::change_timelines_from_combobox);
    connect(camera_combobox, qOverload<int>(&QComboBox::activated), this,
            &KW_Player_presentation::change_timelines_from_combobox);
    disconnect(ui->video_stream_box, qOverload<int>(&QComboBox::activated), this,
               &KW_Player_presentation::change_idstream_from_combobox);
    connect(ui->video_stream_box, qOverload<int>(&QComboBox::activated), this,
            &KW_Player_presentation::change_idstream_from_combobox);
    timelines_container->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    timelines_container->setLayout(timelines_layout);
    auto *scroll = new QScrollArea;
    scroll->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("background-color:transparent; border:0px;"));
    scroll->setWidget(timelines_container);
    timelines_tab_layout = new QVBoxLayout;
    timelines_tab_layout->addWidget(camera_combobox);
    timelines_tab_layout->addWidget(scroll);
    log(info(QStringLiteral("init timelines :: set ui tab 3 layout")));
    ui->tab_3->setLayout(timelines_tab_layout);
    return camera_id;
}

bool KW_Player_presentation::add_timeline_rows(int count)
{
    if (!timelines_layout)
        return true;
    // The rows are added in hour order: those built so far are the first hours.
    for (qsizetype h = timelines.size(); h < hour_labels.size() && count > 0; ++h, --count) {
        const QString &text = hour_labels.at(h);
        auto *caption = new QLabel(text);
        QFont font(QStringLiteral("Public Sans"), 7, 400, false);
        caption->setFont(font);
        caption->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
        caption->setStyleSheet(QStringLiteral("font:7pt; margin-top:5px; color: white;"));
        caption->setFixedHeight(20);
        timelines_layout->addWidget(caption);
        auto *row = new KWTimeline(text);
        row->set_label(caption);
        row->clear_all_minutes();
        connect(row, &KWTimeline::clicked, this, &KW_Player_presentation::timeline_send_click);
        timelines.insert(text, row);
        timelines_layout->addWidget(row);
    }
    if (timelines.size() < hour_labels.size())
        return false;
    // As tall as its captions, rows and spacing ask, so that the scroll
    // range reaches the last hour: a height guessed from the font was
    // shorter, and the captions were squeezed and the last rows cut off.
    timelines_container->setMinimumHeight(timelines_layout->sizeHint().height());
    return true;
}

QThread *KW_Player_presentation::get_fill_thread() const
{
    return fill_thread.data();
}

void KW_Player_presentation::cancel_fill()
{
    KWTimelinethread *fill = fill_thread.data();
    if (!fill)
        return;
    // The fill only computes; once told to stop it ends by itself and frees
    // its object. Nothing it holds is read again.
    disconnect(fill, nullptr, this, nullptr);
    fill->cancel();
    fill_thread = nullptr;
    release_thread(fill, [fill] { fill->cancel(); });
}

void KW_Player_presentation::set_all_timelines_background(int camera_id, QFileInfoList files)
{
    start_fill(camera_id, nullptr, files);
}

void KW_Player_presentation::start_fill(int camera_id, std::shared_ptr<KWDayLoad> load, const QFileInfoList &files)
{
    cancel_fill();
    // One wait cursor however many fills replace each other.
    if (!fill_cursor) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        fill_cursor = true;
    }
    timelines_started_ns = now_ns();
    KWTimelinethread *fill = load ? new KWTimelinethread(&timelines, hour_labels, ui->slider, camera_id, std::move(load),
                                                         &KW_Player_presentation::load_day, day_tags)
                                  : new KWTimelinethread(&timelines, hour_labels, ui->slider, camera_id, files,
                                                         controller->day_audio_list(), day_tags);
    fill_thread = fill;
    connect(fill, &KWTimelinethread::finished, this, &KW_Player_presentation::timeline_thread_finished,
            Qt::QueuedConnection);
    fill->start();
}

void KW_Player_presentation::timeline_thread_finished()
{
    auto *fill = qobject_cast<KWTimelinethread *>(sender());
    if (!fill || fill != fill_thread.data())
        return;
    // The run has announced its end: its results are complete. Its thread
    // is waited for (it only returns from run) before the object goes.
    fill->wait();
    // The end is taken in steps, each in its own turn of the event loop, so
    // that the window answers between them; the fill stays the running one
    // until the last step, and a newer fill or a day closed in between
    // drops the steps left.
    finish_fill(fill, 0);
}

void KW_Player_presentation::finish_fill(KWTimelinethread *fill, int step)
{
    if (!fill || fill != fill_thread.data())
        return;
    // The next step comes by a timer a millisecond on, not by a posted
    // call: steps posted one after the other, with the repaints they ask
    // for, would follow each other with no turn for anything else between.
    auto then = [this, fill](int next_step) {
        QPointer<KWTimelinethread> next(fill);
        QTimer::singleShot(1, Qt::PreciseTimer, this, [this, next, next_step] { finish_fill(next.data(), next_step); });
    };
    switch (step) {
    case 0:
        // The day's lists, cameras and tags, and the rows' frame.
        if (KWDayLoad *load = fill->day_load())
            adopt_day_load(*load, fill->camera_id());
        break;
    case 1:
        // The hour rows, four per turn, this step again until all are there.
        if (!add_timeline_rows(4)) {
            then(step);
            return;
        }
        break;
    case 2: {
        fill->apply();
        ui->video_stream_box->clear();
        const QStringList streams = fill->stream_ids();
        for (QString id : streams) {
            log(info(QStringLiteral("init timelines :: id streams found :: ")) + id);
            id.remove(QStringLiteral("video"));
            ui->video_stream_box->addItem(QStringLiteral("Video ") + id);
        }
        break;
    }
    default:
        fill_thread = nullptr;
        fill->deleteLater();
        log(info(QStringLiteral("init timelines :: timelines creation done in ")) + elapsed_ms(timelines_started_ns)
            + QStringLiteral(" ms"));
        // The rows and the slider asked for their own repaints, which had
        // their turn before this one; the rest of the window has not changed.
        timeline_send_click(current_time, current_camera_id.toInt());
        if (fill_cursor) {
            QApplication::restoreOverrideCursor();
            fill_cursor = false;
        }
        return;
    }
    then(step + 1);
}

void KW_Player_presentation::timeline_send_click(QString time, int camera_id)
{
    log(QStringLiteral("[INFO] KWPlayer Display :: timeline send click :: search datetime for :: ") + time
        + QStringLiteral(" / id ") + QString::number(camera_id));
    QTime t = QTime::fromString(time, QStringLiteral("HH:mm:ss"));
    if (!t.isValid())
        t = QTime::fromString(time, QStringLiteral("HH:mm:ss:zzz"));
    const QString text = t.isValid() ? t.toString(QStringLiteral("HH:mm:ss")) : QString();
    // While a fill is pending the rows still carry the camera they were
    // drawn for, or none yet: the time clicked is kept, and the fill's end
    // plays it on the camera it draws.
    if (fill_thread && t.isValid()) {
        current_time = t.toString(QStringLiteral("HH:mm:ss:zzz"));
        ui->lbl_timestamp->setText(current_time);
        return;
    }
    QString r = timeline_get_datetime(text, camera_id, 0);
    log(QStringLiteral("[INFO] KWPlayer Display :: timeline send click :: found time :: ") + r);
    if (r.isEmpty()) {
        log(QStringLiteral("[INFO] KWPlayer Display :: timeline send click :: search time again for :: ") + text
            + QStringLiteral(" / id ") + QString::number(camera_id));
        r = timeline_get_datetime(text, camera_id, 900);
    }
    if (r.isEmpty()) {
        log("[INFO] KWPlayer Display :: timeline send click :: time not found");
        stop_button();
        return;
    }
    log(QStringLiteral("[INFO] KWPlayer Display :: timeline send click :: send change timestamp :: ") + r);
    emit change_timestamp(r);
}

KWTimeline *KW_Player_presentation::timeline_for_time(const QString &time) const
{
    const QTime click = QTime::fromString(QString(time).remove(QLatin1Char(':')), QStringLiteral("HHmmss"));
    for (auto it = timelines.cbegin(); it != timelines.cend(); ++it) {
        if (KWTimeline::range_contains(it.key(), click))
            return it.value();
    }
    return nullptr;
}

QString KW_Player_presentation::timeline_get_datetime(const QString &time, int camera_id, int tolerance)
{
    log(QStringLiteral("[INFO] KWPlayer Display :: timeline send click get datetime :: time ") + time
        + QStringLiteral(" // camera_id ") + QString::number(camera_id) + QStringLiteral(" // approx ")
        + QString::number(tolerance));
    file_duration_s = file_duration_min * 60;
    if (controller->day_video_list().isEmpty() && controller->day_audio_list().isEmpty()) {
        log("[WARN] Kwplayer Display :: timeline get datetime :: medialist is empty");
        return {};
    }
    // Only the camera's own recordings are candidates (the neighbour looked
    // at next included), and only they are checked on disk. Their names were
    // read with the day's lists, on the fill's thread.
    const KWDayNames &names = names_of_day();
    if (camera_id == -1)
        camera_id = names.first_camera();
    struct Candidate
    {
        QFileInfo file;
        bool ok = false;
        int camera = 0;
        QTime start;
        QDate date;
    };
    auto candidate_of = [](const KWDayNames::Entry &e) {
        Candidate c;
        c.file = e.file;
        c.ok = e.name.valid;
        if (e.name.valid) {
            c.camera = e.name.camera.toInt();
            c.start = QTime(e.name.time.hour(), e.name.time.minute(), e.name.time.second());
            c.date = e.name.date;
        }
        return c;
    };
    const QList<KWDayNames::Entry> own = names.media_of(camera_id);
    // The files are checked on disk only when the one found cannot be
    // played: the search then runs again over those that can.
    QList<Candidate> candidates;
    candidates.reserve(own.size());
    for (const KWDayNames::Entry &e : own)
        candidates.append(candidate_of(e));
    bool checked = false;
    const QTime click_time = QTime::fromString(QString(time).remove(QLatin1Char(':')), QStringLiteral("HHmmss"));
    const int click = seconds_of_day(click_time);
    const int a = tolerance;

    // Seconds of the day throughout: a file that starts at 23:59:00 ends at
    // 86400, after its start, not at midnight before it.
    int chosen = -1;
    QTime chosen_start;
    QString chosen_date;
    QString chosen_path;
    for (;;) {
        chosen = -1;
        chosen_path.clear();
        int last_index = -1;
        int last_end = -1;
        QTime next_start;
        auto choose = [&](int i, const QTime &start, const QDate &date, const QString &path) {
            chosen = i;
            chosen_start = start;
            chosen_date = date.toString(QStringLiteral("yyyyMMdd"));
            chosen_path = path;
            log(info(QStringLiteral("timeline get datetime :: change for file                 ")) + path);
        };
        for (int i = 0; i < candidates.size() && chosen < 0 && click >= 0; ++i) {
            const Candidate &c = candidates.at(i);
            const QFileInfo &cur = c.file;
            if (!c.ok)
                continue;
            if (camera_id == -1)
                camera_id = c.camera;
            if (c.camera != camera_id)
                continue;
            const QTime start_time = c.start;
            const int start = seconds_of_day(start_time);
            QString next_path;
            if (i + 1 < candidates.size()) {
                const Candidate &n = candidates.at(i + 1);
                if (n.ok) {
                    next_start = n.start;
                    next_path = n.file.filePath();
                }
            }
            const int end = start < 0 ? -1 : start + file_duration_s;
            last_index = i;
            last_end = end;
            if (start < 0)
                continue;
            if (a == 0) {
                if (start <= click && click < end)
                    choose(i, start_time, c.date, cur.filePath());
                continue;
            }
            const int x = start - click;
            const int ns = seconds_of_day(next_start);
            const int y = ns < 0 ? 0 : ns - click;
            const int ax = qAbs(x);
            const int ay = qAbs(y);
            if (0 < x && x < a) {
                log(info(QStringLiteral("timeline get datetime :: video time to begin file        ")) + QString::number(x));
                choose(i, start_time, c.date, cur.filePath());
            } else if (0 < y && y < a) {
                if (ax < a && ax < y) {
                    log(info(QStringLiteral("timeline get datetime :: video time to file              ")) + QString::number(x));
                    choose(i, start_time, c.date, cur.filePath());
                } else if (!next_path.isEmpty()) {
                    log(info(QStringLiteral("timeline get datetime ::video time to next file         ")) + QString::number(y));
                    choose(i + 1, next_start, c.date, next_path);
                }
            } else if (0 < ax && ax < a) {
                if (0 < ay && ay < a)
                    continue;
                log(info(QStringLiteral("timeline get datetime :: video time to begin file        ")) + QString::number(x));
                choose(i, start_time, c.date, cur.filePath());
            }
        }
        if (chosen < 0) {
            const int d = last_end - click;
            if (last_index >= 0 && click >= 0 && last_end >= 0 && d < 0 && d > -a) {
                log(info(QStringLiteral("timeline get datetime :: video time to end file          ")) + QString::number(d));
                const Candidate &last = candidates.at(last_index);
                choose(last_index, last.start, last.date, last.file.filePath());
            } else {
                log("[WARN] Kwplayer Display :: timeline get datetime :: file not found");
                return {};
            }
        }
        if (checked || !usable_media({QFileInfo(chosen_path)}, QStringLiteral("timeline get datetime")).isEmpty())
            break;
        checked = true;
        QFileInfoList own_files;
        own_files.reserve(own.size());
        for (const KWDayNames::Entry &e : own)
            own_files.append(e.file);
        // What can be played keeps the order of `own`: walked side by side.
        const QFileInfoList usable = usable_media(own_files, QStringLiteral("timeline get datetime"));
        candidates.clear();
        for (qsizetype i = 0, u = 0; i < own.size() && u < usable.size(); ++i) {
            if (own.at(i).file.filePath() == usable.at(u).filePath()) {
                candidates.append(candidate_of(own.at(i)));
                ++u;
            }
        }
    }

    const QFileInfo file(chosen_path);
    if (!ui->video_stream_box->currentText().isEmpty()) {
        QString stream = stream_of_box();
        // The chosen file's minute is drawn again from what its index
        // really holds for the shown stream.
        KWTimeline *row = timeline_for_time(chosen_start.toString(QStringLiteral("HH:mm:ss")));
        if (row)
            row->clear_minutes(chosen_start.minute(), 1);
        ui->slider->clear_minutes(chosen_start.hour() * 60 + chosen_start.minute(), 1);
        const QList<KWFrame> frames = minute_frames(seek_path_of(file), stream);
        if (!frames.isEmpty()) {
            if (row) {
                row->mark_frames(frames);
                row->update();
            }
            ui->slider->mark_frames(frames);
        }
        ui->slider->update();
    }
    if (file.filePath() != playing_file()) {
        change_camera(file);
    } else {
        const QString stream = stream_of_box();
        if (!stream.isEmpty() && reader->stream_id() != stream) {
            log(info(QStringLiteral("change id stream !")));
            change_camera(file);
        }
    }
    const QString result = chosen_date + click_time.toString(QStringLiteral("HHmmss"));
    log(info(QStringLiteral("timeline get datetime :: emit change timestamp ")) + result);
    return result;
}

void KW_Player_presentation::change_camera(const QFileInfo &file)
{
    log(info(QStringLiteral("change camera :: ")) + file.filePath());
    media_file = file.filePath();
    if (!media_file.contains(QLatin1String(".kwvideo")) && !media_file.contains(QLatin1String(".kwaudio")))
        return;
    const QString camera = RecordingName::parse(file.fileName()).camera;
    bool camera_changed = false;
    if (camera != current_camera_id) {
        current_camera_id = camera;
        log(info(QStringLiteral("change camera :: current_camera_id ")) + camera);
        camera_changed = true;
    }
    if (camera_id_of_name(camera_combobox->currentText()) != camera.toInt()) {
        for (int i = 0; i < camera_combobox->count(); ++i) {
            const QString text = camera_combobox->itemText(i);
            log(info(QStringLiteral("change camera :: camera_combobox->itemText(i) + ")) + text);
            bool match;
            if (!camera_names.isEmpty()) {
                log(info(QStringLiteral("change camera :: with HASH")));
                match = camera_names.key(text, -1) == camera.toInt();
                if (match)
                    log(info(QStringLiteral("change camera :: with HASH :: camera_combobox set index ")) + QString::number(i));
            } else {
                // The camera's own entry: "CAMERA 1" is not "CAMERA 12".
                match = text == QStringLiteral("CAMERA ") + camera;
                if (match)
                    log(info(QStringLiteral("change camera :: camera_combobox set index ")) + QString::number(i));
            }
            if (match) {
                camera_combobox->setCurrentIndex(i);
                change_timelines_from_combobox(i);
            }
        }
    }
    if (ui->video_stream_box->currentText().isEmpty()) {
        log(QStringLiteral("[WARN] Kwplayer Display :: change camera :: no stream to play yet :: ") + media_file);
        return;
    }
    const QString stream = stream_of_box();
    if (!reader) {
        log("[ERROR] Kwplayer Display :: change camera :: global reader is null");
        return;
    }
    if (!camera_changed && reader->stream_id() == stream) {
        log(info(QStringLiteral("change camera :: continue decoding :: filename ")) + media_file);
        if (reader->continue_read(media_file, stream, true, QStringLiteral("next"))) {
            set_actual_kwvideo_file(file.filePath());
            set_player_state(1);
            return;
        }
    }
    if (player_state == 1)
        stop_button();
    if (canvas)
        canvas->set_ending();
    log(info(QStringLiteral("change camera :: init decoder :: ")) + media_file);
    // The camera's files of the day, for the engine's chaining.
    // Chaining follows the order of recording (a repeated hour's second run
    // after its first), sorted with the day's names off this thread.
    const QList<QFileInfo> camera_files =
        names_of_day().recorded_order(camera, file.fileName().contains(QLatin1String(".kwaudio")));
    if (!reader->init_displayer_for_stream(QFileInfo(seek_path_of(file)), stream, camera_files)) {
        log(QStringLiteral("[ERROR] Kwplayer Display :: change camera :: no frame of stream ") + stream
            + QStringLiteral(" in ") + media_file);
        return;
    }
    set_actual_kwvideo_file(file.filePath());
    if (canvas)
        canvas->setStream_start(true);
    reader->read_forward();
    set_player_state(1);
}

void KW_Player_presentation::change_timelines_from_combobox(int index)
{
    if (camera_combobox->count() < 1)
        return;
    const QString name = camera_combobox->itemText(index);
    log(info(QStringLiteral("change timelines from combobox :: combobox_index       ")) + QString::number(index));
    log(info(QStringLiteral("change timelines from combobox :: camera name          ")) + name);
    const int id = camera_id_of_name(name);
    change_timelines_from_cameraid(id);
    current_camera_id = QString::number(id);
}

void KW_Player_presentation::change_timelines_from_cameraid(int camera_id)
{
    if (camera_id < 0)
        return;
    log(info(QStringLiteral("change timeline for camera id :: ")) + QString::number(camera_id)
        + QStringLiteral(" // current time :: ") + current_time);
    controller->clear_day_extra_list();
    if (!camera_names.isEmpty()) {
        const QString name = camera_names.value(camera_id);
        for (int i = 0; i < camera_combobox->count(); ++i) {
            if (camera_combobox->itemText(i) == name)
                camera_combobox->setCurrentIndex(i);
        }
    }
    // The day's lists are read again (its files may have changed) on the
    // fill's thread; the rows and the slider are drawn from them.
    start_fill(camera_id, day_load_of(false));
    reader->stop();
}

// ------------------------------------------------------------------ alarm and tag lists

void KW_Player_presentation::set_alarm_list_from_cameraid(int camera_id)
{
    if (camera_id >= 0)
        current_camera_id = QString::number(camera_id);
    if (controller->day_alarm_list().isEmpty() || controller->day_video_list().isEmpty()) {
        ui->listVignettes_view->setModel(nullptr);
        ui->alarm_combobox->hide();
        return;
    }
    alarm_vignettes.clear();
    QStringList entries{QStringLiteral("Toutes les caméras")};
    int selected = -1;
    log(info(QStringLiteral("alarm list from camera id :: id ")) + QString::number(camera_id));
    log(info(QStringLiteral("alarm list from camera id :: size ")) + QString::number(controller->day_alarm_list().size()));
    for (const QFileInfo &f : controller->day_alarm_list()) {
        const QString name = f.fileName();
        // Vignettes, with or without an alarm number, as the QML player lists them.
        const RecordingName parsed = RecordingName::parse(name);
        if (!parsed.is_thumbnail())
            continue;
        const QString cam = parsed.camera;
        const QString date = parsed.date.toString(QStringLiteral("yyyyMMdd"));
        const QString time = parsed.time.toString(QStringLiteral("HHmmss"));
        const QString camera_name = camera_name_of(cam);
        if (!entries.contains(camera_name)) {
            entries.append(camera_name);
            if (camera_id >= 0 && cam.toInt() == camera_id)
                selected = int(entries.size()) - 1;
        }
        if (camera_id < 0 || cam.toInt() == camera_id) {
            Vignette v;
            v.file_name = name;
            v.file_path = f.filePath();
            v.camera_name = camera_name;
            v.date = date;
            v.time = time;
            v.camera_id = cam;
            alarm_vignettes.append(v);
        }
    }
    if (ui->alarm_combobox->count() > 0)
        ui->alarm_combobox->clear();
    ui->alarm_combobox->addItems(entries);
    if (selected != -1)
        ui->alarm_combobox->setCurrentIndex(selected);
    ui->listVignettes_view->setModel(nullptr);
    if (alarm_model)
        alarm_model->deleteLater();
    alarm_model = new AlarmModel(alarm_vignettes);
    if (alarm_delegate)
        alarm_delegate->deleteLater();
    alarm_delegate = new AlarmItemDelegate;
    QTableView *view = ui->listVignettes_view;
    view->setModel(alarm_model);
    view->setItemDelegate(alarm_delegate);
    view->setShowGrid(false);
    view->horizontalHeader()->hide();
    view->verticalHeader()->hide();
    view->horizontalHeader()->setDefaultSectionSize(200);
    view->verticalHeader()->setDefaultSectionSize(200);
    view->horizontalHeader()->setStretchLastSection(true);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ui->alarm_combobox->show();
    connect(alarm_delegate, &AlarmItemDelegate::cellButtonClicked, this, &KW_Player_presentation::set_timestamp);
    connect(alarm_delegate, &AlarmItemDelegate::cellDownloadButtonClicked, this,
            &KW_Player_presentation::open_alarm_popup);
}

Vignette KW_Player_presentation::tag_vignette(const QString &tag_file_name, const QFileInfo &video,
                                              const QString &camera_name, const KWTag *tag)
{
    Vignette v;
    v.tag_file_name = tag_file_name;
    v.info = video;
    v.camera_name = camera_name;
    v.time_text = tag->datetime();
    v.tag_name = tag->name();
    v.tag_description = tag->description();
    return v;
}

void KW_Player_presentation::set_tags_list_from_cameraid(int camera_id)
{
    log(info(QStringLiteral("set tags list from cameraid :: ")) + QString::number(camera_id));
    if (camera_id >= 0)
        current_camera_id = QString::number(camera_id);
    if (controller->day_tag_list().isEmpty() || controller->day_video_list().isEmpty()) {
        ui->listTags_view->setModel(nullptr);
        ui->tags_comboBox->hide();
        return;
    }
    tag_vignettes.clear();
    QStringList entries{QStringLiteral("Toutes les caméras")};
    int selected = -1;
    const QFileInfoList videos = controller->day_video_list();
    std::vector<std::unique_ptr<KWTag>> read;
    for (const QFileInfo &f : controller->day_tag_list()) {
        const QList<KWTag *> tags = KWFile::read_day_tags(f);
        if (tags.isEmpty())
            log(QStringLiteral("[ERROR] Kwplayer Display :: failed to parse TAG file ") + f.fileName());
        for (KWTag *t : tags)
            read.emplace_back(t);
        for (const KWTag *tag : tags) {
            // The tag's own camera and time, as the QML player places it.
            const QString cam = tag->cam_id();
            if (cam.toInt() < 0)
                continue;
            const QString date = tag->datetime().left(8);
            const QString time = tag->datetime().mid(8, 6);
            const QString camera_name = camera_name_of(cam);
            if (!entries.contains(camera_name)) {
                entries.append(camera_name);
                if (camera_id >= 0 && cam.toInt() == camera_id)
                    selected = int(entries.size()) - 1;
            }
            const int t = seconds_of_day(QTime::fromString(time, QStringLiteral("HHmmss")));
            if (t < 0 || file_duration_s <= 0)
                continue;
            if (camera_id >= 0 && cam.toInt() != camera_id)
                continue;
            for (const QFileInfo &video : videos) {
                const NameParts p = name_parts(video.fileName());
                if (!p.ok || p.camera != cam || p.date != date)
                    continue;
                const int start = seconds_of_day(QTime::fromString(p.time, QStringLiteral("HHmmss")));
                // A tag at the file's very first second belongs to it.
                if (start >= 0 && start <= t && t < start + file_duration_s) {
                    tag_vignettes.append(tag_vignette(f.fileName(), video, camera_name, tag));
                    break;
                }
            }
        }
    }
    if (ui->tags_comboBox->count() > 0)
        ui->tags_comboBox->clear();
    ui->tags_comboBox->addItems(entries);
    if (selected != -1)
        ui->tags_comboBox->setCurrentIndex(selected);
    ui->listTags_view->setModel(nullptr);
    if (tags_model)
        tags_model->deleteLater();
    tags_model = new TagsModel(tag_vignettes);
    if (tag_delegate)
        tag_delegate->deleteLater();
    tag_delegate = new TagItemDelegate;
    QTableView *view = ui->listTags_view;
    view->setModel(tags_model);
    view->setItemDelegate(tag_delegate);
    view->setShowGrid(false);
    view->horizontalHeader()->hide();
    view->verticalHeader()->hide();
    view->horizontalHeader()->setDefaultSectionSize(200);
    view->verticalHeader()->setDefaultSectionSize(50);
    view->horizontalHeader()->setStretchLastSection(true);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ui->tags_comboBox->show();
    connect(tag_delegate, &TagItemDelegate::cellButtonClicked, this, &KW_Player_presentation::set_timestamp);
    // A tag tile's corner button shows the tag's own picture, never an
    // alarm of the same row.
    connect(tag_delegate, &TagItemDelegate::cellDownloadButtonClicked, this, &KW_Player_presentation::open_tag_picture);
}

void KW_Player_presentation::set_alarm_list_from_index(int index)
{
    file_duration_s = file_duration_min * 60;
    log(info(QStringLiteral("set alarm list from index :: ")) + QString::number(index));
    int id = -1;
    if (index >= 0 && index < ui->alarm_combobox->count()) {
        id = camera_id_of_name(ui->alarm_combobox->itemText(index));
        ui->alarm_combobox->setCurrentIndex(index);
        if (index == 0)
            id = -1;
    }
    set_alarm_list_from_cameraid(id);
    change_timelines_from_cameraid(id);
}

void KW_Player_presentation::set_tags_list_from_index(int index)
{
    file_duration_s = file_duration_min * 60;
    log(info(QStringLiteral("set tags list from index :: ")) + QString::number(index));
    int id = -1;
    if (index >= 0 && index < ui->tags_comboBox->count()) {
        id = camera_id_of_name(ui->tags_comboBox->itemText(index));
        ui->tags_comboBox->setCurrentIndex(index);
        if (index == 0)
            id = -1;
    }
    set_tags_list_from_cameraid(id);
    change_timelines_from_cameraid(id);
}

void KW_Player_presentation::open_alarm_popup(QModelIndex index)
{
    log(QStringLiteral("[INFO] Kwplayer Display ::open_alarm_popup"));
    if (!alarm_model || index.row() < 0 || index.row() >= alarm_model->rowCount())
        return;
    auto *viewer = new AlarmViewer(alarm_model->vignette_at(index));
    viewer->show();
}

void KW_Player_presentation::open_tag_picture(QModelIndex index)
{
    if (!tags_model || index.row() < 0 || index.row() >= tags_model->rowCount())
        return;
    const Vignette v = tags_model->vignette_at(index);
    if (v.file_path.isEmpty() || !QFileInfo(v.file_path).isFile()) {
        log(info(QStringLiteral("open tag picture :: no picture for tag ")) + v.tag_file_name);
        return;
    }
    auto *viewer = new AlarmViewer(v);
    viewer->show();
}
