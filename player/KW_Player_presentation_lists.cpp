/*
 * Fills the alarm and tag lists of the player window and answers clicks on their tiles. Choosing a
 * box entry turns its text into a camera id, rebuilds the list for that id and then passes the id
 * on to the timelines; -1 stands for the whole day's cameras. A rebuild reads the controller's day
 * lists, gathers vignettes and camera names in one pass, then refills the box and gives the view a
 * new model and delegate. The tag list also needs file_duration_s to be positive, so the index
 * handlers set it before they rebuild.
 */
#include "player/KW_Player_presentation.h"

#include "app/Log.h"
#include "player/AlarmItemDelegate.h"
#include "player/AlarmModel.h"
#include "player/AlarmViewer.h"
#include "player/KWDayNames.h"
#include "player/TagItemDelegate.h"
#include "player/KW_Player_presentation_parts.h"
#include "player/TagsModel.h"
#include "player/Ui_KW_Player_presentation.h"
#include "qmlplayer/KWPlayerInferfaceController.h"
#include "recordings/KWFile.h"
#include "recordings/KWTag.h"
#include "recordings/RecordingName.h"

#include <QComboBox>
#include <QHeaderView>
#include <QTableView>

#include <memory>
#include <utility>

using namespace player_presentation;

// ------------------------------------------------------------------ alarm and tag lists

void KW_Player_presentation::set_alarm_list_from_cameraid(int camera_id)
{
    // A negative id asks for every camera and leaves current_camera_id as it was, so the camera
    // last chosen is not forgotten.
    if (camera_id >= 0)
        current_camera_id = QString::number(camera_id);
    // Without recordings there is nothing for a vignette to play, so a day with alarms but no
    // video hides the box and empties the view as well.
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
        // Names are collected before the camera filter below, so the box still offers the day's
        // other cameras while the list shows one. The fixed first entry takes index 0: the first
        // camera found makes the size 2 and gets index 1.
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
    // Emptied first because addItems appends. Filling an empty box puts it on entry 0, so a
    // selected of -1 leaves it on the entry for all cameras.
    if (ui->alarm_combobox->count() > 0)
        ui->alarm_combobox->clear();
    ui->alarm_combobox->addItems(entries);
    if (selected != -1)
        ui->alarm_combobox->setCurrentIndex(selected);
    // The view lets go of the old model before that is given up. deleteLater puts its destruction
    // off until the event loop runs again, so a call still under way in it can finish.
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
    // Connected on every rebuild because the delegate is new each time; the old one's connections
    // go with it. Connecting a delegate that was kept would deliver each click twice.
    connect(alarm_delegate, &AlarmItemDelegate::cellButtonClicked, this, &KW_Player_presentation::set_timestamp);
    connect(alarm_delegate, &AlarmItemDelegate::cellDownloadButtonClicked, this,
            &KW_Player_presentation::open_alarm_popup);
}

// Joins a tag to the recording it falls in: info holds the video, while the tag's own file is kept
// by name alone. The tag is read here and its pointer is not stored, so it may be freed once the
// list is built.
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

// Builds the tag list like the alarm list, with one more step: each tag must be matched to a
// recording of its camera that covers its time, or it gets no tile.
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
    const KWDayNames &names = names_of_day();
    std::vector<std::unique_ptr<KWTag>> read;
    for (const QFileInfo &f : controller->day_tag_list()) {
        const QList<KWTag *> tags = KWFile::read_day_tags(f);
        if (tags.isEmpty())
            log(QStringLiteral("[ERROR] Kwplayer Display :: failed to parse TAG file ") + f.fileName());
        // The raw pointers get their owner before the loop below, whose continue statements could
        // otherwise skip a release. They are freed when the method returns.
        for (KWTag *t : tags)
            read.emplace_back(t);
        for (const KWTag *tag : tags) {
            // The tag's own camera and time, as the QML player places it.
            const QString cam = tag->cam_id();
            if (cam.toInt() < 0)
                continue;
            // The datetime is cut by position, date first: 20240131142305 gives 20240131 and
            // 142305, which becomes 14*3600 + 23*60 + 5 = 51785 seconds below. A time that does
            // not parse gives -1 and the tag is skipped.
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
            // A tag at the file's very first second belongs to it; only the
            // tag's camera's minutes are searched.
            const QFileInfo video = names.video_at(cam, QDate::fromString(date, QStringLiteral("yyyyMMdd")), t,
                                                   file_duration_s);
            // An empty path means no recording was found for that moment. The tag is dropped,
            // though its camera stays in the box.
            if (!video.filePath().isEmpty())
                tag_vignettes.append(tag_vignette(f.fileName(), video, camera_name, tag));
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
    // Same layout as the alarm list but with rows of 50 instead of 200; the last column stretches
    // over the width left.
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

// Handles a choice in the alarm box. An index out of range is treated like entry 0 and lists every
// camera.
void KW_Player_presentation::set_alarm_list_from_index(int index)
{
    file_duration_s = file_duration_min * 60;
    log(info(QStringLiteral("set alarm list from index :: ")) + QString::number(index));
    int id = -1;
    if (index >= 0 && index < ui->alarm_combobox->count()) {
        // The name must be read now: the rebuild below clears and refills the box, after which the
        // same index may stand for another camera.
        id = camera_id_of_name(ui->alarm_combobox->itemText(index));
        ui->alarm_combobox->setCurrentIndex(index);
        if (index == 0)
            id = -1;
    }
    // With -1 only the list changes, as the timelines call returns at once. With a camera it also
    // starts a new fill and stops the reader.
    set_alarm_list_from_cameraid(id);
    change_timelines_from_cameraid(id);
}

void KW_Player_presentation::set_tags_list_from_index(int index)
{
    // Has to come before the rebuild, which skips every tag while the duration is zero; files of
    // 15 minutes give 900 seconds.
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
    // An invalid index has row -1, and a list rebuilt since the click may be shorter, so both ends
    // are checked before the row is read.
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
    // isFile is false for a folder as well as for a missing file, so a picture that is gone from
    // disk ends in a log line instead of an empty viewer.
    if (v.file_path.isEmpty() || !QFileInfo(v.file_path).isFile()) {
        log(info(QStringLiteral("open tag picture :: no picture for tag ")) + v.tag_file_name);
        return;
    }
    auto *viewer = new AlarmViewer(v);
    viewer->show();
}
