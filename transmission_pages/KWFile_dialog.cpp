/*
 * Asks which of a folder's files to queue, either as one row per day of recordings or as plain
 * tick boxes with counts. For a day row, the camera list is filled from the recordings' names,
 * then the period is measured for the camera shown: its start comes from the first matching name,
 * its end from the last frame listed in an index file. Choosing another camera measures that row
 * again through the same method, over the list kept in m_kwfiles. The index readers return a frame
 * of size -1 when the index cannot be opened.
 */
#include "transmission_pages/KWFile_dialog.h"

#include "app/Log.h"
#include "transmission_pages/KWDialog_date.h"
#include "transmission_pages/KWFile_presentation_widget.h"
#include "recordings/RecordingName.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace {

const QString kTimeOfName = QStringLiteral("HHmmss");

// Index lines never exceed this; longer ones are read in pieces and fail.
constexpr int kSeekLineLimit = 512;

bool matches(const QFileInfo &file, const QString &camera, const QString &day)
{
    // The day is looked for anywhere in the full path, since it is the folder's name and need not
    // be in the file's. An empty day lets every folder through.
    if (!day.isEmpty() && !file.absoluteFilePath().contains(day))
        return false;
    const QString name = file.fileName();
    if (!name.contains(QLatin1String(".kwvideo")))
        return false;
    const RecordingName parsed = RecordingName::parse(name);
    return parsed.valid && parsed.camera == camera;
}

void set_time(QTimeEdit *edit, const QString &text)
{
    // Text that does not read as HHmmss, an empty one included, leaves the editor at the time it
    // had.
    const QTime time = QTime::fromString(text, kTimeOfName);
    if (edit && time.isValid())
        edit->setTime(time);
}

} // namespace

KWFile_dialog::KWFile_dialog(const QFileInfoList &videos, const QFileInfoList &images,
                             const QFileInfoList &fileinfo_list_from_kw_dir, const QFileInfoList &day_folders)
    : QDialog(nullptr)
{
    resize(200, 200);
    setMaximumWidth(200);
    auto *layout = new QVBoxLayout(this);
    // Kept for combobox_camera_text_changed, which measures the period again after the constructor
    // has returned.
    m_kwfiles = fileinfo_list_from_kw_dir;
    layout->addWidget(new QLabel(tr("Plusieurs fichiers présent dans le dossier.")));
    layout->addWidget(new QLabel(tr("Souhaitez-vous les placer dans la file ?")));

    // Day rows need both recordings and day folders; if either list is empty, the choice falls
    // back to the tick boxes by kind.
    if (!fileinfo_list_from_kw_dir.isEmpty() && !day_folders.isEmpty()) {
        for (const QFileInfo &folder : day_folders) {
            log(QStringLiteral("[INFO] KWFile dialog :: contruct :: kwdir          ") + folder.absoluteFilePath());
            log(QStringLiteral("[INFO] KWFile dialog :: contruct :: fileinfo_list_from_kw_dir size ")
                + QString::number(fileinfo_list_from_kw_dir.size()));
            if (!QDir(folder.absoluteFilePath()).exists())
                continue;
            auto *row = new KWDialog_date;
            const QString day = folder.fileName();
            // The text is also the row's key: combobox_camera_text_changed reads the day back from
            // it to filter the files.
            row->m_checkbox->setText(day);
            // Must come before the period is measured below, which takes the camera from this
            // list's current text.
            get_cameras_information_from_kwfiles(fileinfo_list_from_kw_dir, row->m_camera_combobox, day);
            layout->addWidget(row);
            m_dialog_dates.append(row);
            // Connected only now: the filling above is not a user's choice.
            connect(row, &KWDialog_date::camera_text_changed, this, &KWFile_dialog::combobox_camera_text_changed);
            set_duration_from_kwfiles(fileinfo_list_from_kw_dir, row->m_camera_combobox->currentText(),
                                      row->m_start_time, row->m_end_time, day);
        }
    } else {
        // An empty list gets no box and a null pointer, so whoever reads these pointers must test
        // them first. Three images give a ticked "3 images".
        const auto add_box = [&](const QFileInfoList &files, const QString &suffix) -> QCheckBox * {
            if (files.isEmpty())
                return nullptr;
            auto *box = new QCheckBox(QString::number(files.size()) + suffix);
            box->setChecked(true);
            layout->addWidget(box);
            return box;
        };
        m_kwfiles_checkbox = add_box(fileinfo_list_from_kw_dir, tr(" fichiers ostrel"));
        m_videos_checkbox = add_box(videos, tr(" vidéos"));
        m_images_checkbox = add_box(images, tr(" images"));
    }

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Yes | QDialogButtonBox::No, Qt::Horizontal, this);
    // The interface is French whatever translations Qt finds.
    buttons->button(QDialogButtonBox::Yes)->setText(tr("Oui"));
    buttons->button(QDialogButtonBox::No)->setText(tr("Non"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void KWFile_dialog::get_cameras_information_from_kwfiles(const QFileInfoList &files, QComboBox *combobox,
                                                         const QString &day)
{
    log("[INFO] KWFile dialog ::get_cameras_information_from_kwfiles");
    QStringList cameras;
    for (const QFileInfo &file : files) {
        const QString path = file.absoluteFilePath();
        log(QStringLiteral("[INFO] KWFile dialog ::get_cameras_information_from_kwfiles :: filename ") + path);
        if (!day.isEmpty() && !path.contains(day))
            continue;
        const QString name = file.fileName();
        if (!name.contains(QLatin1Char('_')))
            continue;
        const QString camera = RecordingName::parse(name).camera;
        // Each camera is listed once, in the order its first file comes.
        if (!cameras.contains(camera))
            cameras.append(camera);
    }
    if (!combobox)
        return;
    combobox->clear();
    combobox->addItems(cameras);
}

// Scans forward for the start and backward for the end, so the list must already be in time order
// for the period to be right. Nothing is sorted here.
void KWFile_dialog::set_duration_from_kwfiles(const QFileInfoList &fileinfos_list, const QString &camera,
                                              QTimeEdit *start, QTimeEdit *end, const QString &day)
{
    log(QStringLiteral("[INFO] KWFile dialog ::set_duration_from_kwfiles : fileinfos_list size         ")
        + QString::number(fileinfos_list.size()));
    QString first_time;
    for (const QFileInfo &file : fileinfos_list) {
        log(QStringLiteral("[INFO] KWFile dialog ::set_duration_from_kwfiles : check filename          ")
            + file.fileName());
        if (matches(file, camera, day)) {
            first_time = RecordingName::parse(file.fileName()).time.toString(kTimeOfName);
            break;
        }
    }
    QString last_time;
    QString date;
    // Goes on to the next earlier file while no end time has been read, so a last recording whose
    // index is absent or unreadable does not leave the period without an end.
    for (auto it = fileinfos_list.crbegin(); it != fileinfos_list.crend() && last_time.isEmpty(); ++it) {
        if (!matches(*it, camera, day))
            continue;
        QString seek = it->absoluteFilePath();
        // The index has the recording's path with "kwvideo" turned into "kwseek".
        seek.replace(QLatin1String("kwvideo"), QLatin1String("kwseek"));
        const QDateTime moment =
            QDateTime::fromString(get_seek_last_frame(seek).timestamp(), QStringLiteral("yyyyMMddHHmmsszzz"));
        if (moment.isValid()) {
            last_time = moment.toString(kTimeOfName);
            date = moment.toString(QStringLiteral("yyyyMMdd"));
        }
    }
    log(QStringLiteral("[INFO] KWFile dialog ::set_duration_from_kwfiles : first timestamp         ") + first_time);
    log(QStringLiteral("[INFO] KWFile dialog ::set_duration_from_kwfiles : last timestamp          ") + last_time);
    // These members are overwritten by each call and so describe the row measured last. Both
    // timestamps take the date of the last frame: "20240315" with "100537" gives "20240315100537".
    // When no index reads, the date is empty and only the first time remains.
    m_date = date;
    m_first_timestamp = date + first_time;
    m_last_timestamp = date + last_time;
    set_time(start, first_time);
    set_time(end, last_time);
}

// Reads the index from start to end, because a frame's offset is worked out from the sizes of the
// frames before it. Size and offset stay -1 when no line reads as a frame.
KWFrame KWFile_dialog::get_seek_last_frame(const QString &seek_path)
{
    KWFrame last;
    last.set_size(-1);
    last.set_offset(-1);
    QFile file(seek_path);
    if (!file.open(QIODevice::ReadOnly)) {
        log(QStringLiteral("[ERROR] KWFile dialog :: get_seek_last_frame :: Error Opening Seek File ") + seek_path);
        return last;
    }
    log(QStringLiteral("[INFO] KWFile dialog :: get_seek_last_frame:: Read Seek file :") + seek_path);
    bool found = false;
    while (!file.atEnd()) {
        char buffer[kSeekLineLimit];
        // readLine keeps one byte for the closing zero, so at most 511 bytes of a line come at a
        // time.
        const qint64 n = file.readLine(buffer, sizeof buffer);
        if (n <= 0)
            break;
        KWFrame frame;
        if (!KWFile_presentation_widget::frame_of_seek_line(QByteArray(buffer, int(n)), frame))
            continue;
        // A frame starts where the one before it ends: sizes 100, 50 and 70 give offsets 0, 100
        // and 150. This must be set before `last` is replaced below. Lines that do not read as a
        // frame add nothing.
        frame.set_offset(found ? last.offset() + last.size() : 0);
        last = frame;
        found = true;
    }
    return last;
}

KWFrame KWFile_dialog::get_seek_first_frame(const QString &seek_path)
{
    KWFrame frame;
    frame.set_size(-1);
    frame.set_offset(-1);
    log(QStringLiteral("[INFO] RODavidadiz display :: Open Seek File ") + seek_path);
    QFile file(seek_path);
    if (!file.open(QIODevice::ReadOnly)) {
        log(QStringLiteral("[ERROR] RODavidadiz display :: Error Opening Seek File ") + seek_path);
        return frame;
    }
    while (!file.atEnd()) {
        char buffer[kSeekLineLimit];
        const qint64 n = file.readLine(buffer, sizeof buffer);
        if (n <= 0)
            break;
        if (KWFile_presentation_widget::frame_of_seek_line(QByteArray(buffer, int(n)), frame)) {
            // The first frame starts the recording, so no sizes need adding up as in
            // get_seek_last_frame.
            frame.set_offset(0);
            log(QStringLiteral("[INFO] RODavidadiz display :: return frame timestamp ") + frame.timestamp());
            return frame;
        }
    }
    return frame;
}

int KWFile_dialog::count_camera_files(const QString &camera, const QFileInfoList &files)
{
    int count = 0;
    // The comparison counts as 1 or 0.
    for (const QFileInfo &file : files)
        count += RecordingName::parse(file.fileName()).camera == camera;
    return count;
}

void KWFile_dialog::combobox_camera_text_changed(const QString &text)
{
    // sender() is set only while a signal is being delivered; called directly, the slot finds no
    // row and changes nothing.
    auto *row = qobject_cast<KWDialog_date *>(sender());
    log(QStringLiteral("[INFO] KWFile dialog :: combobox_camera_text_changed ") + text);
    if (!row)
        return;
    // m_kwfiles holds the recordings of all the days, so the row's day must be passed again to
    // keep the others out.
    set_duration_from_kwfiles(m_kwfiles, row->m_camera_combobox->currentText(), row->m_start_time, row->m_end_time,
                              row->m_checkbox->text());
}

void KWFile_dialog::kwfiles_checkbox_state_changed(int)
{
}
