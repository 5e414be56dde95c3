// The transmission page's Send: its rows and folders put on record at the
// press, then their jobs made, in slices.
#include "transmission_pages/KW_Transcode_presentation.h"
#include "transmission_pages/KW_Transcode_presentation_helpers.h"

#include "app/Log.h"
#include "transmission/KW_Transcode_log.h"
#include "transmission/SourceNames.h"
#include "transmission_pages/KWFile_presentation_widget.h"
#include "recordings/RecordingName.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QItemSelectionModel>
#include <QTreeView>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

using namespace transcode_page;

namespace {

// A preview (a camera's thumbnail) is never sent, nor put on record.
bool is_preview(const QString &path)
{
    return path.contains(QLatin1String("thumb"), Qt::CaseInsensitive);
}

// An own recording counts only beside its index.
bool has_index(const QString &folder, const QString &name)
{
    return QFileInfo(folder + QLatin1Char('/') + QString(name).replace(QLatin1String("kwvideo"), QLatin1String("kwseek")))
        .isFile();
}

QFileInfoList dir_files(const QString &folder, const QStringList &filters)
{
    QFileInfoList files;
    if (folder.isEmpty())
        return files;
    QDir dir(folder);
    dir.setNameFilters(filters);
    for (const QFileInfo &entry : dir.entryInfoList())
        if (has_index(dir.path(), entry.fileName()))
            files << entry;
    return files;
}

QFileInfoList subdir_files(const QString &folder, const QStringList &filters)
{
    QFileInfoList files;
    if (folder.isEmpty())
        return files;
    const QStringList names = QDir(folder).entryList(QDir::Dirs, QDir::Name | QDir::IgnoreCase);
    for (const QString &name : names) {
        if (name == QLatin1String(".."))
            continue;
        const QString sub = folder + (folder.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + name;
        QDir dir(sub);
        if (!dir.exists())
            continue;
        dir.setNameFilters(filters);
        for (const QString &file : dir.entryList(QDir::NoFilter, QDir::Name))
            if (has_index(sub, file))
                files << QFileInfo(sub + QLatin1Char('/') + file);
    }
    return files;
}

QFileInfoList day_files(const QString &folder, const QStringList &filters)
{
    const bool none_here =
        folder.isEmpty() || QDir(folder).entryList({QStringLiteral("*.kwvideo")}).isEmpty();
    return none_here ? subdir_files(folder, filters) : dir_files(folder, filters);
}

// The start the row's editor shows, as the queue's records name it; empty
// without an editor.
QString row_start(const KWFile_presentation_widget &row)
{
    const QDateTimeEdit *editor = row.get_datetime_edit();
    return editor ? editor->dateTime().toString(QStringLiteral("yyyyMMddHHmmss")) : QString();
}

} // namespace

void KW_Transcode_presentation::send_rows(const QList<QPointer<KWFile_presentation_widget>> &asked, bool pressed,
                                          const std::optional<SendChoice> &chosen)
{
    // A check answered after the tab closed starts nothing: no worker may
    // outlive the page's close.
    if (!may_change_work())
        return;
    // A check answered for rows an earlier Send already took (a second
    // press's) has nothing left to send, and nothing to say.
    QList<KWFile_presentation_widget *> rows;
    for (const QPointer<KWFile_presentation_widget> &row : asked)
        if (row && send_widgets_list.contains(row.data()))
            rows << row.data();
    // A folder's files the press took before they were made rows.
    const bool files_with_it = !listing_with_send.isEmpty();
    if (!pressed && rows.isEmpty() && !files_with_it) {
        if (send_rows_pending.isEmpty() && conversions.isEmpty() && !converting)
            set_send_ready(true);
        return;
    }
    if (rows.isEmpty() && !files_with_it) {
        display_error_message(tr("Pas de fichier ou dossier selectionné."), QString());
        set_send_ready(true);
        return;
    }
    // The destination the check answered for, not one typed since.
    const Destination destination = chosen ? chosen->destination : resolve_destination(false);
    log(QStringLiteral("[INFO] RODavidadiz display :: transcode_data :: server   :: ") + destination.server);
    log(QStringLiteral("[INFO] RODavidadiz display :: transcode_data :: port     :: ") + destination.port);
    if (!destination.complete()) {
        give_back_listing();
        display_error_message(tr("Champs transmissions non renseignés."), QString());
        set_send_ready(true);
        return;
    }
    // A row already on its way (a second Send before the first is through)
    // is sent once, with what its own Send chose.
    QSet<KWFile_presentation_widget *> planned;
    for (const PendingRow &pending : std::as_const(send_rows_pending))
        planned.insert(pending.row.data());
    // So is a picture whose row waits for its conversion.
    for (const Conversion &conversion : std::as_const(conversions))
        planned.insert(conversion.row.data());
    planned.insert(row_converting.data());
    SendChoice choice = chosen ? *chosen : send_choice();
    choice.destination = destination;
    const qsizetype first_new = send_rows_pending.size();
    for (KWFile_presentation_widget *row : std::as_const(rows)) {
        if (planned.contains(row))
            continue;
        PendingRow pending{row, choice};
        pending.kind = row_kind(*row);
        if (pending.kind == RowKind::Folder)
            pending.folder = folder_send_of(*row, choice);
        send_rows_pending.append(pending);
    }
    // Each as its row would have gone, with the time its row would have shown.
    for (const QFileInfo &info : std::exchange(listing_with_send, {})) {
        // Made a row of its own meanwhile (dropped again): that row goes.
        if (send_paths.contains(info.absoluteFilePath()))
            continue;
        PendingRow pending{nullptr, choice};
        pending.kind = file_kind(info.fileName());
        if (pending.kind == RowKind::Unknown)
            continue;
        pending.file = info.filePath();
        pending.listed = true;
        if (pending.kind == RowKind::Video) {
            const QDateTime named = SourceNames::time_in_name(info.fileName());
            pending.modified = named.isValid() ? named : info.lastModified();
        }
        send_rows_pending.append(pending);
    }
    if (!send_rows_pending.isEmpty())
        send_hold.take();
    // Every file of the Send goes on record first (in slices, held in
    // memory), then to disk in one rewrite before any upload starts; the
    // slices then make their jobs. A kill before that rewrite finds nothing
    // of the Send sent nor recorded, one after it finds every file on record.
    if (may_change_work())
        rows_to_record += int(send_rows_pending.size() - first_new);
    send_next_rows();
}

void KW_Transcode_presentation::send_next_rows()
{
    // The send list is laid out once the Send is through: laid out again
    // after each slice, a list of a thousand rows cost more than the slice.
    hold_send_list_layout();
    if (!may_change_work()) {
        send_rows_pending.clear();
        rows_to_record = 0;
        send_hold.release();
        return;
    }
    if (rows_to_record > 0) {
        QElapsedTimer slice;
        slice.start();
        while (rows_to_record > 0 && slice.elapsed() < kSliceMs) {
            PendingRow &pending = send_rows_pending[send_rows_pending.size() - rows_to_record];
            pending.recorded = record_pending_row(pending);
            --rows_to_record;
        }
        if (rows_to_record > 0) {
            at_next_turn(send_slices, this, &KW_Transcode_presentation::send_next_rows);
            return;
        }
        // On disk (asked for, the rewrite goes through the Send's hold)
        // before the first upload.
        ++sends_not_on_disk;
        KW_Transcode_log::when_written(this, [this](bool) {
            sends_not_on_disk = qMax(0, sends_not_on_disk - 1);
            // A paused queue, or one waiting for its server, starts from there.
            if (!closed && sends_not_on_disk == 0 && !transmissions.held())
                start_head(transmissions);
        });
        at_next_turn(send_slices, this, &KW_Transcode_presentation::send_next_rows);
        return;
    }
    const bool more = run_slice(send_rows_pending, [this](const PendingRow &pending) {
        if (pending.folder_end)
            return;
        if (!pending.from_row()) {
            // A folder's file queued or sent meanwhile (the folder dropped
            // twice, a row of its own): once.
            if (was_handed(pending.file, pending.choice.destination))
                log(QStringLiteral("[INFO] RODavidadiz display :: send :: already queued or sent, not again :: ")
                    + pending.file);
            else if (pending.listed)
                send_file(pending.file, pending.kind, QString(), pending.modified, pending.choice, nullptr);
            else
                send_folder_file(pending.file, pending.kind, pending.modified, pending.choice);
            return;
        }
        if (!pending.row || !send_widgets_list.contains(pending.row.data())) {
            // Removed before its turn: not sent, nor resumed.
            forget_pending_record(pending);
            return;
        }
        // Queued or sent meanwhile (a second press, a second drop): once.
        if (was_handed(pending.row.data(), pending.choice.destination)) {
            log(QStringLiteral("[INFO] RODavidadiz display :: send :: already queued or sent, not again :: ")
                + pending.row->get_fileinfo().filePath());
            take_send_row(pending.row.data());
            return;
        }
        send_row(pending.row.data(), pending.choice);
    });
    if (more) {
        at_next_turn(send_slices, this, &KW_Transcode_presentation::send_next_rows);
        return;
    }
    // The Send's records go to disk in one rewrite.
    send_hold.release();
    set_send_ready(true);
    if (ui.treeView->selectionModel())
        ui.treeView->selectionModel()->clear();
}

void KW_Transcode_presentation::hold_send_list_layout()
{
    ui.layout_send_filelist->setEnabled(false);
    if (!send_list_layout) {
        send_list_layout = new QTimer(this);
        send_list_layout->setSingleShot(true);
        send_list_layout->setInterval(0);
        connect(send_list_layout, &QTimer::timeout, this, [this] {
            // Not while a Send's slices take rows out of it, nor while a
            // drop's add rows to it.
            if (!send_rows_pending.isEmpty()) {
                send_list_layout->start();
                return;
            }
            // Laid out now: rows never placed would all be painted, one over
            // the other, at every frame.
            ui.layout_send_filelist->setEnabled(true);
            ui.layout_send_filelist->invalidate();
            ui.layout_send_filelist->activate();
        });
    }
    if (!send_list_layout->isActive())
        send_list_layout->start();
}

KW_Transcode_presentation::SendChoice KW_Transcode_presentation::send_choice()
{
    SendChoice choice;
    choice.pictures_as_they_stand = ui.ui_comboBox_profils_image->currentIndex() == 0;
    choice.picture_profile = ui.ui_comboBox_profils_image->currentText();
    if (ui.ui_comboBox_profils_video->isVisible())
        choice.video_profile = ui.ui_comboBox_profils_video->currentText();
    return choice;
}

void KW_Transcode_presentation::send_row(KWFile_presentation_widget *row, const SendChoice &choice)
{
    const QFileInfo info = row->get_fileinfo();
    const QDateTimeEdit *editor = row->get_datetime_edit();
    const RowKind kind = row_kind(*row);
    if (kind == RowKind::Folder) {
        log(QStringLiteral("[INFO] RODavidadiz display :: dir  :: ") + info.absoluteFilePath());
        list_folder(folder_send_of(*row, choice), choice);
    } else if (!send_file(info.filePath(), kind, row_start(*row), editor ? editor->dateTime() : QDateTime(), choice,
                          row)) {
        return;
    }
    take_send_row(row);
}

bool KW_Transcode_presentation::send_file(QString path, RowKind kind, const QString &start, const QDateTime &start_time,
                                          const SendChoice &choice, KWFile_presentation_widget *row)
{
    const Destination &destination = choice.destination;
    set_handed(
        job_key(path, KW_Transcode_log::work_folder_name(destination.server, destination.port, destination.key, path)),
        kind == RowKind::Video ? Handed::Converting : Handed::Queued);
    switch (kind) {
    case RowKind::Video:
        log(QStringLiteral("[INFO] RODavidadiz display :: transmit file  :: ") + path);
        // The instant the editor shows, with its offset: a time in the
        // hour the clock shows twice keeps the pass it was given in.
        transcode_file(path, destination.server, destination.port, destination.key, start_time, QString(),
                       choice.video_profile);
        break;
    case RowKind::OwnRecording: {
        log(QStringLiteral("[INFO] RODavidadiz display :: transmit kwvideo  :: ") + path);
        const QString base = QString(path).remove(QStringLiteral(".kwvideo"));
        queue_transmission(base, base, start, destination);
        KW_Transcode_log::json_set_video_transcoding(base, 0);
        break;
    }
    case RowKind::Picture:
        if (!SourceNames::is_tiff(path) && choice.pictures_as_they_stand) {
            log(QStringLiteral("[INFO] RODavidadiz display ::transmit JPEG  :: ") + path);
            queue_transmission(path, path, start, destination);
            break;
        }
        log(QStringLiteral("[INFO] RODavidadiz display ::convert to JPEG  :: ") + path);
        log(QStringLiteral("[INFO] RODavidadiz display ::convert to JPEG  :: ") + choice.picture_profile);
        // Its row stays in the list until its picture is converted.
        convert_and_queue(path, start, choice.picture_profile, destination, row);
        return false;
    case RowKind::Folder:
    case RowKind::Unknown:
        log(QStringLiteral("[ERROR] RODavidadiz display :: failed to transmit  :: ") + path);
        break;
    }
    return true;
}

QString KW_Transcode_presentation::record_pending_row(const PendingRow &pending)
{
    const Destination &destination = pending.choice.destination;
    if (pending.folder_end) {
        // Every file of the folder is on record of its own above: the
        // folder's record goes in the same rewrite.
        KW_Transcode_log::json_remove_folder_send(*pending.folder);
        return KW_Transcode_log::folder_send_key(pending.folder->folder);
    }
    if (!pending.from_row())
        return was_handed(pending.file, destination)
            ? QString()
            : record_file(pending.file, pending.kind, QString(), pending.modified, pending.choice,
                          !pending.listed
                              || (!SourceNames::is_tiff(pending.file) && pending.choice.pictures_as_they_stand));
    if (!pending.row || !send_widgets_list.contains(pending.row.data()))
        return QString();
    // Its record is the job's that holds it.
    if (was_handed(pending.row.data(), destination))
        return QString();
    const QFileInfo info = pending.row->get_fileinfo();
    const QDateTimeEdit *editor = pending.row->get_datetime_edit();
    switch (pending.kind) {
    case RowKind::Picture:
        return record_file(info.filePath(), RowKind::Picture, row_start(*pending.row), QDateTime(), pending.choice,
                           !SourceNames::is_tiff(info.fileName()) && pending.choice.pictures_as_they_stand);
    case RowKind::Video:
        return record_file(info.filePath(), RowKind::Video, QString(), editor ? editor->dateTime() : QDateTime(),
                           pending.choice, false);
    case RowKind::OwnRecording:
        return record_file(info.filePath(), RowKind::OwnRecording, QString(), QDateTime(), pending.choice, true);
    case RowKind::Folder:
        // Its files are listed at its turn, off the GUI thread; until they
        // are on record of their own, the folder is.
        return pending.folder && KW_Transcode_log::json_add_folder_send(*pending.folder)
            ? KW_Transcode_log::folder_send_key(pending.folder->folder)
            : QString();
    case RowKind::Unknown:
        break;
    }
    return QString();
}

QString KW_Transcode_presentation::record_file(const QString &path, RowKind kind, const QString &start,
                                               const QDateTime &clip_start, const SendChoice &choice,
                                               bool picture_as_it_stands)
{
    const Destination &destination = choice.destination;
    switch (kind) {
    case RowKind::Picture:
        if (picture_as_it_stands && is_preview(path))
            return QString();
        return KW_Transcode_log::json_add_picture(path, after_last_slash(path), destination.server, destination.port,
                                                  destination.key, start,
                                                  picture_as_it_stands ? QString() : choice.picture_profile)
            ? path
            : QString();
    case RowKind::Video: {
        // As its transcode puts it on record.
        QString file = path;
        file.replace(QLatin1String("//"), QLatin1String("/"));
        const bool on_record =
            KW_Transcode_log::json_add_video_file(file, QString(), destination.server, destination.port,
                                                  destination.key, KW_Transcode_log::start_text(clip_start))
            && KW_Transcode_log::json_set_video_transcoding(file, 1);
        if (on_record && choice.video_profile)
            KW_Transcode_log::json_set_video_profile(file, destination.server, destination.port, destination.key,
                                                     *choice.video_profile);
        return on_record ? file : QString();
    }
    case RowKind::OwnRecording: {
        // As its upload puts it on record: the pair waits, nothing of it is
        // transcoded.
        const QString base = QString(path).remove(QStringLiteral(".kwvideo"));
        if (is_preview(base))
            return QString();
        return KW_Transcode_log::json_add_own_recording(base, base + QStringLiteral(".kwvideo"), destination.server,
                                                        destination.port, destination.key)
            ? base
            : QString();
    }
    case RowKind::Folder:
    case RowKind::Unknown:
        break;
    }
    return QString();
}

void KW_Transcode_presentation::forget_pending_record(const PendingRow &pending)
{
    if (!may_change_work())
        return;
    // A folder's end goes even when not reached: its files are forgotten
    // one by one, and the folder's record with them.
    if (pending.folder_end || (pending.kind == RowKind::Folder && !pending.recorded.isEmpty())) {
        if (pending.folder)
            KW_Transcode_log::json_remove_folder_send(*pending.folder);
        return;
    }
    if (pending.recorded.isEmpty())
        return;
    const Destination &destination = pending.choice.destination;
    const QString folder =
        KW_Transcode_log::work_folder_name(destination.server, destination.port, destination.key, pending.recorded);
    switch (pending.kind) {
    case RowKind::Picture:
        KW_Transcode_log::json_picture_converted(pending.recorded, folder);
        return;
    case RowKind::OwnRecording: {
        // An upload of the same recording to another destination keeps it.
        const QString video = pending.recorded + QStringLiteral(".kwvideo");
        for (const QString &key : pending_transmit_keys())
            if (job_path(key) == video)
                return;
        KW_Transcode_log::json_remove_video_file(pending.recorded, video);
        return;
    }
    case RowKind::Video:
        // A run of the same file for another destination keeps its record.
        if (other_job_of(transcode_keys(), job_key(pending.recorded, folder)))
            return;
        KW_Transcode_log::json_set_video_transcoding(pending.recorded, 0);
        KW_Transcode_log::json_remove_video_file(pending.recorded, QString());
        return;
    case RowKind::Folder:
    case RowKind::Unknown:
        return;
    }
}

bool KW_Transcode_presentation::pending_handed(const PendingRow &pending) const
{
    if (pending.folder_end)
        return false;
    if (!pending.from_row())
        return was_handed(pending.file, pending.choice.destination);
    return !pending.row || !send_widgets_list.contains(pending.row.data())
        || was_handed(pending.row.data(), pending.choice.destination);
}

void KW_Transcode_presentation::record_rows_not_reached()
{
    if (send_rows_pending.isEmpty() || !may_change_work())
        return;
    // On record since their press, but should a rewrite have failed then.
    int recorded = 0;
    QStringList left;
    for (const PendingRow &pending : std::as_const(send_rows_pending)) {
        if (pending_handed(pending))
            continue;
        if (!record_pending_row(pending).isEmpty() || !pending.recorded.isEmpty())
            ++recorded;
        else
            left << (pending.from_row() ? pending.row->get_fileinfo().filePath() : pending.file);
    }
    log(QStringLiteral("[INFO] RODavidadiz display :: close :: files of the Send not reached, on record for the next "
                       "page :: ")
        + QString::number(recorded));
    if (!left.isEmpty())
        log(QStringLiteral("[WARN] RODavidadiz display :: close :: files of the Send not reached, not sent :: ")
            + QString::number(left.size()) + QStringLiteral(" :: ") + left.first());
}

// The row leaves the send list by its own pointer: no search of every row
// by name per row sent.
void KW_Transcode_presentation::take_send_row(KWFile_presentation_widget *row)
{
    const qsizetype at = send_widgets_list.indexOf(row);
    if (at < 0)
        return;
    send_widgets_list.removeAt(at);
    // Rows go in their order: their file is first in the list.
    forget_listed_file(row->get_fileinfo().absoluteFilePath());
    ui.layout_send_filelist->removeWidget(row);
    row->hide();
    row->deleteLater();
    update_list_title();
}

// ---- folders of recordings ----

QFileInfoList KW_Transcode_presentation::get_day_fileinfos_list(const QString &folder) const
{
    return day_files(folder, video_filters + kwvideo_filters + image_filters);
}

QFileInfoList KW_Transcode_presentation::get_dir_fileinfos(const QString &folder) const
{
    return dir_files(folder, video_filters + kwvideo_filters + image_filters);
}

QFileInfoList KW_Transcode_presentation::get_subdir_fileinfos(const QString &folder) const
{
    return subdir_files(folder, video_filters + kwvideo_filters + image_filters);
}

// Off the GUI thread: every name and time it hands back is its own.
KW_Transcode_presentation::FolderListing KW_Transcode_presentation::folder_files(const QString &folder,
                                                                                 const QString &camera,
                                                                                 const QString &first_timestamp,
                                                                                 const QString &last_timestamp)
{
    FolderListing listing;
    if (!QFileInfo(folder).isDir())
        return listing;
    listing.found = true;
    const bool day = is_day_name(QDir(folder).dirName());
    const QFileInfoList files = day_files(folder, folder_name_filters());
    const QTime first = time_of_timestamp(first_timestamp);
    const QTime last = time_of_timestamp(last_timestamp);
    for (int i = 0; i < files.size(); ++i) {
        const QFileInfo &file = files.at(i);
        if (day) {
            const QString name = file.fileName();
            const RecordingName parsed = RecordingName::parse(name);
            if (!parsed.valid || parsed.camera != camera)
                continue;
            const QTime start = recording_time(name);
            if (earlier(start, first)) {
                // Begun before the period: sent when the next recording
                // starts within it.
                bool sent = false;
                for (int j = i + 1; j < files.size(); ++j) {
                    const QString next = files.at(j).fileName();
                    if (!next.contains(QLatin1String("kwvideo")))
                        continue;
                    const RecordingName following = RecordingName::parse(next);
                    sent = following.valid && !earlier(following.time, first);
                    break;
                }
                if (!sent)
                    continue;
            } else if (!earlier(start, last)) {
                continue;
            }
        }
        const QString path = file.filePath();
        if (is_picture(path)) {
            if (!is_preview(path))
                listing.files.append({path, RowKind::Picture, QDateTime()});
        } else if (!path.contains(QLatin1String("kwvideo"))) {
            listing.files.append({path, RowKind::Video, file.lastModified()});
        } else if (!is_preview(QString(path).remove(QStringLiteral(".kwvideo")))) {
            listing.files.append({path, RowKind::OwnRecording, QDateTime()});
        }
    }
    return listing;
}

KW_Transcode_log::FolderSend KW_Transcode_presentation::folder_send_of(const KWFile_presentation_widget &row,
                                                                      const SendChoice &choice)
{
    KW_Transcode_log::FolderSend send;
    send.folder = row.get_fileinfo().absoluteFilePath();
    send.camera = row.get_camera();
    send.first_timestamp = row.get_first_timestamp();
    send.last_timestamp = row.get_last_timestamp();
    send.server = choice.destination.server;
    send.port = choice.destination.port;
    send.transmission_key = choice.destination.key;
    send.video_profile = choice.video_profile.value_or(QString());
    return send;
}

void KW_Transcode_presentation::list_folder(const KW_Transcode_log::FolderSend &send, const SendChoice &choice)
{
    log(QStringLiteral("[INFO] RODavidadiz display :: list folder :: ") + send.folder);
    folders_listing.append(send);
    const int round = folder_round;
    auto *watcher = new QFutureWatcher<FolderListing>(this);
    connect(watcher, &QFutureWatcher<FolderListing>::finished, this, [this, watcher, send, choice, round] {
        watcher->deleteLater();
        // A cancel meanwhile took its record out and counted the round up.
        if (round != folder_round)
            return;
        folders_listing.removeOne(send);
        folder_listed(send, choice, watcher->result());
    });
    // Texts of their own for the listing's thread.
    const auto own = [](const QString &text) { return QString(text.constData(), text.size()); };
    watcher->setFuture(QtConcurrent::run(
        [folder = own(send.folder), camera = own(send.camera), first = own(send.first_timestamp),
         last = own(send.last_timestamp)] { return folder_files(folder, camera, first, last); }));
}

void KW_Transcode_presentation::folder_listed(const KW_Transcode_log::FolderSend &send, const SendChoice &choice,
                                              const FolderListing &listing)
{
    // A close meanwhile: the folder stays on record, the next page lists it.
    if (closed || !may_change_work())
        return;
    if (!listing.found) {
        log(QStringLiteral("[ERROR] RODavidadiz display :: list folder :: folder gone, nothing of it is sent :: ")
            + send.folder);
        KW_Transcode_log::json_remove_folder_send(send);
        resume_unmade << send.folder;
        // A resume under way tells it with the other sources it misses.
        if (resume_pending.isEmpty())
            tell_missing_sources();
        return;
    }
    log(QStringLiteral("[INFO] RODavidadiz display :: list folder :: files ") + QString::number(listing.files.size())
        + QStringLiteral(" :: ") + send.folder);
    for (const FolderFile &file : listing.files) {
        PendingRow pending{nullptr, choice};
        pending.kind = file.kind;
        pending.file = file.path;
        pending.modified = file.modified;
        send_rows_pending.append(pending);
    }
    PendingRow end{nullptr, choice};
    end.kind = RowKind::Folder;
    end.folder = send;
    end.folder_end = true;
    send_rows_pending.append(end);
    // On record as the Send's rows are, before the first of them is queued.
    rows_to_record += int(listing.files.size()) + 1;
    send_hold.take();
    at_next_turn(send_slices, this, &KW_Transcode_presentation::send_next_rows);
}

void KW_Transcode_presentation::send_folder_file(const QString &path, RowKind kind, const QDateTime &modified,
                                                 const SendChoice &choice)
{
    const Destination &destination = choice.destination;
    set_handed(
        job_key(path, KW_Transcode_log::work_folder_name(destination.server, destination.port, destination.key, path)),
        kind == RowKind::Video ? Handed::Converting : Handed::Queued);
    switch (kind) {
    case RowKind::Picture:
        log(QStringLiteral("[INFO] RODavidadiz display ::transmit image  :: ") + path);
        queue_transmission(path, path, QString(), destination);
        break;
    case RowKind::Video: {
        log(QStringLiteral("[INFO] RODavidadiz display ::transcode_dir :: date ")
            + KW_Transcode_log::start_text(modified));
        QString file = path;
        transcode_file(file, destination.server, destination.port, destination.key, modified, QString(),
                       choice.video_profile);
        break;
    }
    case RowKind::OwnRecording: {
        const QString base = QString(path).remove(QStringLiteral(".kwvideo"));
        log(QStringLiteral("[INFO] RODavidadiz display ::transmit kwvideo file  ") + base);
        queue_transmission(base, base, QString(), destination);
        KW_Transcode_log::json_set_video_transcoding(base, 0);
        break;
    }
    case RowKind::Folder:
    case RowKind::Unknown:
        break;
    }
}

void KW_Transcode_presentation::transcode_dir(const QString &folder, const QString &server, const QString &port,
                                              const QString &transmission_key, const QString &camera,
                                              const QString &first_timestamp, const QString &last_timestamp)
{
    log(QStringLiteral("[INFO] RODavidadiz display ::transcode_dir  :: ") + folder);
    const FolderListing listing = folder_files(folder, camera, first_timestamp, last_timestamp);
    log(QStringLiteral("[INFO] RODavidadiz display ::transcode_dir :: files ") + QString::number(listing.files.size()));
    SendChoice choice;
    choice.destination = {server, port, transmission_key};
    for (const FolderFile &file : listing.files)
        send_folder_file(file.path, file.kind, file.modified, choice);
}

