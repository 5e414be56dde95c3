#include "player/KW_Player_presentation.h"

#include "app/Log.h"
#include "app/ThreadRelease.h"
#include "canvas/Canvas.h"
#include "player/KWDayNames.h"
#include "player/KWTimeline.h"
#include "player/KWTimelinethread.h"
#include "player/KW_Player_presentation_parts.h"
#include "player/Ui_KW_Player_presentation.h"
#include "qmlplayer/KWPlayerInferfaceController.h"
#include "recordings/KWSeekFile.h"
#include "recordings/KWStreamReadAndControl.h"
#include "recordings/RecordingName.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>
#include <utility>

using namespace player_presentation;

namespace {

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

} // namespace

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
