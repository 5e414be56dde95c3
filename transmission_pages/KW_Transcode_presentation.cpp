#include "transmission_pages/KW_Transcode_presentation.h"
#include "transmission_pages/KW_Transcode_presentation_helpers.h"

#include "app/ExternalServer.h"
#include "app/ExternalServerList.h"
#include "app/Log.h"
#include "app/ThreadRelease.h"
#include "transmission/KW_Transcode.h"
#include "transmission/KW_Transcode_log.h"
#include "transmission/TransmissionJournalOwner.h"
#include "transmission/KW_Transcode_test_connection.h"
#include "transmission/KW_Transmitter.h"
#include "transmission/MinuteDigest.h"
#include "transmission/SourceNames.h"
#include "transmission_pages/KWDialog_date.h"
#include "transmission_pages/KWFile_dialog.h"
#include "transmission_pages/KWFile_presentation_widget.h"
#include "transmission_pages/KW_PictureConversion.h"
#include "transmission_pages/KW_drop_enable.h"
#include "transmission_pages/Kw_transcode_presentation_model.h"
#include "recordings/RecordingName.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDateTimeEdit>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImageReader>
#include <QLabel>
#include <QLockFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QTimeEdit>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <QElapsedTimer>
#include <QFutureWatcher>

using namespace transcode_page;

namespace {

// A drop's first lines, and a folder's first files, are listed at once (a
// drop of a few files shows at once, well inside a frame); the others in
// slices from the event loop.
constexpr int kRowsAtOnce = 8;

} // namespace

KW_Transcode_presentation::RowKind KW_Transcode_presentation::file_kind(const QString &name)
{
    const bool own = name.contains(QLatin1String(".kwvideo"), Qt::CaseInsensitive);
    const bool picture = is_picture(name);
    if (!name.isEmpty() && name.contains(QLatin1Char('.')) && !own && !picture)
        return RowKind::Video;
    if (own)
        return RowKind::OwnRecording;
    if (picture)
        return RowKind::Picture;
    return RowKind::Unknown;
}

KW_Transcode_presentation::RowKind KW_Transcode_presentation::row_kind(const KWFile_presentation_widget &row)
{
    const QFileInfo info = row.get_fileinfo();
    // A folder row goes to the folder flow whatever dots its name holds.
    if (!row.get_datetime_edit() && info.isDir())
        return RowKind::Folder;
    const RowKind kind = file_kind(info.fileName());
    return kind == RowKind::Unknown && info.isDir() ? RowKind::Folder : kind;
}

QStringList KW_Transcode_presentation::video_name_filters()
{
    return {QStringLiteral("*.mov"), QStringLiteral("*.mp4"), QStringLiteral("*.m4a"), QStringLiteral("*.mkv"),
            QStringLiteral("*.3gp"), QStringLiteral("*.3g2"), QStringLiteral("*.mj2"), QStringLiteral("*.avi")};
}

QStringList KW_Transcode_presentation::folder_name_filters()
{
    return video_name_filters() + QStringList{QStringLiteral("*.kwvideo")} + SourceNames::picture_filters();
}

// ---- jobs ----

QString KW_Transcode_presentation::job_key(const QString &path, const QString &destination)
{
    return path + QLatin1Char('\n') + destination;
}

QString KW_Transcode_presentation::job_path(const QString &key)
{
    const qsizetype cut = key.lastIndexOf(QLatin1Char('\n'));
    return cut < 0 ? key : key.left(cut);
}

QStringList KW_Transcode_presentation::job_paths(const QStringList &keys)
{
    QStringList paths;
    for (const QString &key : keys)
        paths << job_path(key);
    return paths;
}

QString KW_Transcode_presentation::first_job(const WorkQueue &queue, const QString &path)
{
    for (const QStringList *keys : {&queue.waiting, &queue.errors})
        for (const QString &key : *keys)
            if (job_path(key) == path)
                return key;
    for (auto it = queue.bars.cbegin(); it != queue.bars.cend(); ++it)
        if (job_path(it.key()) == path)
            return it.key();
    return path;
}

bool KW_Transcode_presentation::other_job_of(const QStringList &keys, const QString &key)
{
    const QString path = job_path(key);
    for (const QString &other : keys)
        if (other != key && job_path(other) == path)
            return true;
    return false;
}

QString KW_Transcode_presentation::job_destination(const QString &key)
{
    const qsizetype cut = key.lastIndexOf(QLatin1Char('\n'));
    return cut < 0 ? QString() : key.mid(cut + 1);
}

// An upload of a source's file ended: once the source has nothing left for
// that destination (no run of it held, no minute waiting in its folder), a
// restart no longer sends it there.
void KW_Transcode_presentation::forget_destination_when_done(const QString &origin, const QString &key)
{
    const QString listed = transmit_destinations.take(key);
    if (listed.isEmpty() || p_transcode_map.contains(job_key(origin, listed)))
        return;
    KW_Transcode_log::json_forget_destination(origin, listed);
}

// ---- construction and closing ----

KW_Transcode_presentation::KW_Transcode_presentation(QWidget *parent)
    : QWidget(parent)
{
    ui.setupUi(this);
    init_queues();
    init_treeview();
    // The one gate of this page's changes to the journal and the work folder.
    journal_owner = new TransmissionJournalOwner(this);
    connect(KW_Transcode_log::notifier(), &KW_Transcode_log::journal_set_aside, this,
            &KW_Transcode_presentation::tell_journal_set_aside);
    connect(KW_Transcode_log::notifier(), &KW_Transcode_log::journal_not_written, this,
            &KW_Transcode_presentation::tell_not_written);
    connect(journal_owner, &TransmissionJournalOwner::taken, this, [this] {
        if (closed)
            return;
        apply_journal_state();
        check_app_log();
    });
    connect(journal_owner, &TransmissionJournalOwner::refusal_changed, this, [this] {
        if (!closed)
            apply_journal_state();
    });
    if (journal_owner->take())
        check_app_log();

    const std::pair<QScrollArea *, QWidget *> areas[] = {
        {ui.ui_scrollArea_transcode, ui.ui_scrollAreaWidgetContents_transcode},
        {ui.ui_scrollArea_transmit, ui.ui_scrollAreaWidgetContents_transmit},
        {ui.ui_scrollArea_send_filelist, ui.ui_scrollAreaWidgetContents_send_filelist}};
    for (const auto &area : areas) {
        area.first->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        area.first->setWidgetResizable(true);
        area.first->setWidget(area.second);
    }
    connect(ui.ui_clear_list_button, &QPushButton::clicked, this, &KW_Transcode_presentation::clear_kwfile_presentation);
    ui.layout_send_filelist->setSpacing(0);
    ui.layout_send_filelist->setContentsMargins(0, 0, 0, 0);
    ui.ui_scrollAreaWidgetContents_send_filelist->setContentsMargins(0, 0, 0, 0);
    ui.ui_scrollArea_send_filelist->setContentsMargins(0, 0, 0, 0);

    setObjectName(QStringLiteral("KW_Transcode_presentation"));
    p_transmit_paused = false;
    init_servers();
    init_profiles();
    init_icons();
    apply_journal_state();
}

bool KW_Transcode_presentation::may_change_work() const
{
    return !closed && journal_owner && journal_owner->owns();
}

// A page refused the journal only shows: whatever would change the journal
// or the work folder (the send, the cancels, the drop zone) is off until it
// owns the journal.
void KW_Transcode_presentation::apply_journal_state()
{
    const bool owner = may_change_work();
    set_send_ready(owner);
    for (QPushButton *button :
         {ui.button_stop_transcode, ui.button_stop_transmit, ui.button_pause_transmit, ui.button_retry_transmit})
        button->setEnabled(owner);
    ui.send_files_list_widget->setEnabled(owner);
    ui.send_files_list_widget->setAcceptDrops(owner);
}

void KW_Transcode_presentation::tell_journal_set_aside(const QString &aside)
{
    // The owner set it aside; another page only shows.
    if (!may_change_work())
        return;
    // Told without waiting: the page resumes what it can meanwhile.
    auto *box = new QMessageBox(QMessageBox::Warning, tr("Attention"),
                                tr("Le journal des transmissions était endommagé ou illisible : il est conservé sous %1 et un "
                                   "nouveau journal est commencé. Les transmissions qu'il listait ne reprendront pas.")
                                    .arg(aside),
                                QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("journal_set_aside"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

KW_Transcode_presentation::~KW_Transcode_presentation()
{
    // A page deleted without its tab's closing still ends its workers.
    close();
}

void KW_Transcode_presentation::init_servers()
{
    externalserver_list = ExternalServerList().get_servers();
    if (externalserver_list.isEmpty())
        return; // the user types the server and its port
    log("[INFO] RODavidadiz display :: externalserver_list not empty");
    for (ExternalServer *server : externalserver_list) {
        log(QStringLiteral("[INFO] RODavidadiz display :: server     ") + server->get_name());
        log(QStringLiteral("[INFO] RODavidadiz display :: address    ") + server->get_address());
        log(QStringLiteral("[INFO] RODavidadiz display :: port       ") + server->get_port());
        ui.ui_comboBox_serveurs->addItem(server->get_name());
    }
    ui.ui_comboBox_serveurs->setEditable(false);
    ui.txt_port->hide();
    ui.label_7->hide();
}

void KW_Transcode_presentation::init_profiles()
{
    ui.ui_comboBox_profils_video->clear();
    ui.ui_comboBox_profils_video->addItems({tr("Qualité originale"), QStringLiteral("HIGH (1920x1080)"),
                                            QStringLiteral("MEDIUM (1280x960)"), QStringLiteral("LOW (640x480)")});
    ui.ui_comboBox_profils_image->clear();
    ui.ui_comboBox_profils_image->addItems({tr("Qualité originale"), QStringLiteral("MEDIUM (1280x960)")});
    ui.ui_comboBox_profils_video->setCurrentIndex(0);
    ui.ui_comboBox_profils_image->setCurrentIndex(0);
}

void KW_Transcode_presentation::init_icons()
{
    const std::pair<const char *, QLabel *> icons[] = {{":/imgs/001-file.png", ui.label_5},
                                                       {":/imgs/003-info.png", ui.label_8},
                                                       {":/imgs/004-document.png", ui.label_9},
                                                       {":/imgs/002-video.png", ui.label_10},
                                                       {":/imgs/001-up-arrow.png", ui.label_11}};
    for (const auto &icon : icons)
        icon.second->setPixmap(
            QPixmap(QString::fromLatin1(icon.first)).scaled(20, 20, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void KW_Transcode_presentation::close()
{
    log("[INFO] RODavidadiz display ::close");
    if (closed)
        return;
    // A Send still taking its rows (a thousand take about a second): the
    // files it has not reached go on record as its slices would have put
    // them, with its profiles, in the same rewrite; the next page sends
    // them. Pictures not yet converted are on record already.
    record_rows_not_reached();
    closed = true;
    send_rows_pending.clear();
    rows_to_record = 0;
    send_hold.release();
    // So are the folders still being listed, and the journal's sources not
    // yet taken up: the next page does.
    folders_listing.clear();
    resume_pending.clear();
    resume_hold.release();
    // A drop's lines not yet listed are dropped with the list.
    drop_pending.clear();
    listing_pending.clear();
    conversions.clear();
    for (const QString &path : std::as_const(transcodes.waiting))
        if (KW_Transcode *worker = p_transcode_map.value(path))
            worker->stop();
    for (const QString &key : std::as_const(transmissions.waiting))
        if (KW_Transmitter *worker = p_transmit_map.value(key))
            worker->stop();

    // Each thread is told to end and deletes its worker once it has: the
    // GUI never waits on one (a worker may be in the middle of a long
    // picture or a silent server). The journal stays as it is: the next
    // page resumes from it.
    QSet<QThread *> threads;
    for (KW_Transcode *worker : std::as_const(p_transcode_map))
        threads.insert(worker);
    for (KW_Transmitter *worker : std::as_const(p_transmit_map))
        threads.insert(worker);
    p_transcode_map.clear();
    p_transmit_map.clear();
    // The journal stays this page's until the last of its workers is gone:
    // a page opened meanwhile must not resume what they still write.
    const std::shared_ptr<QLockFile> lock = journal_owner->release();
    for (QThread *thread : std::as_const(threads)) {
        if (lock)
            connect(thread, &QObject::destroyed, [lock] {});
        thread->quit();
        release_thread(thread, [thread] { thread->quit(); }, ReleasedThreads::AtQuit::Wait,
                       ReleasedThreads::Delete::Later);
    }
}

bool KW_Transcode_presentation::has_no_kwvideo_file(const QString &folder) const
{
    return folder.isEmpty() || QDir(folder).entryList({QStringLiteral("*.kwvideo")}).isEmpty();
}

void KW_Transcode_presentation::set_transmit_watchdog(int interval_ms, int reposts)
{
    transmit_watchdog_ms = interval_ms;
    transmit_reposts = reposts;
    for (KW_Transmitter *worker : std::as_const(p_transmit_map))
        worker->set_watchdog(interval_ms, reposts);
}

// ---- explorer ----

void KW_Transcode_presentation::init_treeview()
{
    log("[INFO] RODavidadiz display :: init_treeview");
    p_tree_model = new Kw_transcode_presentation_model(this);
    p_tree_proxy_model = new Kw_transcode_presentation_treeproxy_model(this);
    if (video_filters.isEmpty())
        video_filters = video_name_filters();
    if (kwvideo_filters.isEmpty())
        kwvideo_filters = QStringList{QStringLiteral("*.kwvideo")};
    if (image_filters.isEmpty())
        image_filters = SourceNames::picture_filters();
    p_tree_model->setNameFilters(video_filters + kwvideo_filters + image_filters);
    p_tree_model->setNameFilterDisables(false);
    p_tree_proxy_model->setFilterKeyColumn(0);
    p_tree_proxy_model->setDynamicSortFilter(true);
    p_tree_proxy_model->setSourceModel(p_tree_model);

    QTreeView *tree = ui.treeView;
    tree->setModel(p_tree_proxy_model);
    for (int column = 1; column <= 3; ++column)
        tree->hideColumn(column);
    tree->setHeaderHidden(true);
    tree->setSortingEnabled(true);
    tree->sortByColumn(0, Qt::AscendingOrder);
    tree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree->setIndentation(10);
    tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tree->viewport()->setCursor(Qt::OpenHandCursor);
    tree->setStyleSheet(QStringLiteral(
        "QTreeView { background: transparent; border: none; color: white; }"
        // The names stay white on a hovered item: its background is dark.
        "QTreeView::item:hover { background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #3d5f94, stop: 1 "
        "#2c4773); border: 1px solid #567dbc; color: white; }"
        "QTreeView::item:selected { border: 1px solid #567dbc; }"
        "QTreeView::item:selected:active { background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #6ea1f1, "
        "stop: 1 #567dbc); }"
        "QTreeView::item:selected:!active { background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #6b9be8, "
        "stop: 1 #577fbf); }"
        "QTreeView::branch:has-children:!has-siblings:closed, QTreeView::branch:closed:has-children:has-siblings "
        "{ border-image: none; image: url(:/imgs/branch-closed.png); }"
        "QTreeView::branch:open:has-children:!has-siblings, QTreeView::branch:open:has-children:has-siblings "
        "{ border-image: none; image: url(:/imgs/branch-open.png); }"));
    connect(tree, &QTreeView::clicked, this, &KW_Transcode_presentation::tree_clicked);
    connect(tree, &QTreeView::doubleClicked, this, &KW_Transcode_presentation::tree_doubleclicked);
    connect(tree, &QTreeView::clicked, this, &KW_Transcode_presentation::tree_entered);
    connect(tree, &QTreeView::expanded, this, &KW_Transcode_presentation::tree_entered);
    tree->setDragEnabled(true);
    // The whole file system, every folder closed; a folder is read when
    // first opened.
    p_tree_model->setRootPath(QStringLiteral("/"));

    connect(ui.pushButton_videoTranscode, &QPushButton::clicked, this,
            &KW_Transcode_presentation::transcode_test_connection);
    connect(ui.button_pause_transmit, &QPushButton::clicked, this, &KW_Transcode_presentation::pause_transmit);
    connect(ui.button_stop_transcode, &QPushButton::clicked, this, &KW_Transcode_presentation::stop_transcode);
    connect(ui.button_stop_transmit, &QPushButton::clicked, this, &KW_Transcode_presentation::stop_transmit);
    connect(ui.button_retry_transmit, &QPushButton::clicked, this,
            &KW_Transcode_presentation::retry_failed_transmissions);
    connect(ui.send_files_list_widget, &KW_drop_enable::drop_event, this, &KW_Transcode_presentation::get_drop_event);
    ui.button_pause_transmit->hide();
}

void KW_Transcode_presentation::tree_entered(const QModelIndex &)
{
}

void KW_Transcode_presentation::tree_clicked(const QModelIndex &)
{
}

void KW_Transcode_presentation::tree_doubleclicked(const QModelIndex &index)
{
    if (!index.isValid() || !p_tree_model || !p_tree_proxy_model)
        return;
    const QFileInfo info = p_tree_model->fileInfo(p_tree_proxy_model->mapToSource(index));
    if (info.isDir())
        return; // the tree opens or closes it
    log(QStringLiteral("[INFO] RODavidadiz display :: Tree double clicked filename ::  ") + info.absoluteFilePath());
    insert_into_transmit_list(info.absoluteFilePath());
}

// ---- send list ----

void KW_Transcode_presentation::get_drop_event(const QString &text)
{
    if (!may_change_work())
        return;
    // The drop zone hands a drop over line by line, in one turn of the
    // event loop. Its first lines are listed at once (a drop of a few files
    // shows at once, well inside a frame); those after them wait for the
    // next turns, in their order, listed in slices.
    if (!drop_slices || !drop_slices->isActive()) {
        drop_at_once = 0;
        at_next_turn(drop_slices, this, &KW_Transcode_presentation::add_next_dropped);
    }
    if (!still_listing() && drop_at_once < kRowsAtOnce) {
        ++drop_at_once;
        add_dropped_line(text);
        update_list_title();
        return;
    }
    drop_pending.append(text);
}

void KW_Transcode_presentation::add_next_dropped()
{
    if (!may_change_work()) {
        drop_pending.clear();
        listing_pending.clear();
        send_once_listed = false;
        return;
    }
    QElapsedTimer slice;
    slice.start();
    // A folder's files before the lines dropped after it: the drop's order.
    while (still_listing() && slice.elapsed() < kSliceMs) {
        if (!listing_pending.isEmpty())
            add_file_row(listing_pending.takeFirst());
        else
            add_dropped_line(drop_pending.takeFirst());
    }
    update_list_title();
    if (still_listing()) {
        at_next_turn(drop_slices, this, &KW_Transcode_presentation::add_next_dropped);
        return;
    }
    if (send_once_listed) {
        send_once_listed = false;
        transcode_test_connection();
    }
}

void KW_Transcode_presentation::give_back_listing()
{
    if (listing_with_send.isEmpty() || closed)
        return;
    listing_pending = std::exchange(listing_with_send, {}) + listing_pending;
    at_next_turn(drop_slices, this, &KW_Transcode_presentation::add_next_dropped);
}

void KW_Transcode_presentation::add_dropped_line(const QString &text)
{
    log(QStringLiteral("[INFO] RODavidadiz display :: get drop event value ") + text);
    const qsizetype at = text.indexOf(QLatin1String("file://"));
    if (at < 0)
        return;
    QString line = text.mid(at);
    if (line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    // The drop zone hands URL drops over decoded; lines of text from a
    // file manager come percent-encoded and are read as URLs.
    QString path = line.mid(7);
    if (!QFileInfo::exists(path)) {
        const QUrl url = QUrl::fromEncoded(line.toUtf8(), QUrl::TolerantMode);
        path = url.isLocalFile() ? url.toLocalFile() : QString();
    }
    if (path.isEmpty())
        log(QStringLiteral("[ERROR] RODavidadiz display :: get drop event :: not a local file ") + text);
    else
        insert_into_transmit_list(path);
}

void KW_Transcode_presentation::insert_into_transmit_list(const QString &path)
{
    const QFileInfo info(path);
    log(QStringLiteral("[INFO] RODavidadiz display :: insert_into_transmit_list ") + path + QStringLiteral(" ")
        + info.absoluteFilePath() + QStringLiteral(" file ") + QString::number(info.isFile()) + QStringLiteral(" dir ")
        + QString::number(info.isDir()));
    if (info.isDir())
        insert_folder(info);
    else
        add_file_row(info);
}

void KW_Transcode_presentation::add_send_row(KWFile_presentation_widget *row)
{
    row->setMaximumWidth(ui.ui_scrollArea_send_filelist->width());
    // Laid out once a turn of the event loop, after that turn's rows: each
    // row shown in a list laid out anew made a drop quadratic. A drop's
    // slices are laid out between them: rows not placed yet would all be
    // painted, one over the other, at every frame, ever longer.
    hold_send_list_layout();
    add_row(ui.layout_send_filelist, ui.spacer_send_filelist, row);
    connect(row, &KWFile_presentation_widget::delete_kwfile_presentation, this,
            &KW_Transcode_presentation::delete_kwfile_presentation);
    send_widgets_list.append(row);
}

void KW_Transcode_presentation::add_file_row(const QFileInfo &file)
{
    // By absolute path: QFileInfo's own comparison reads the disk for both
    // files' canonical paths, against every row.
    const QString path = file.absoluteFilePath();
    if (send_paths.contains(path))
        return;
    send_paths.insert(path);
    send_fileinfos_list.append(file);
    add_send_row(new KWFile_presentation_widget(file, ui.ui_scrollArea_send_filelist->width()));
}

void KW_Transcode_presentation::insert_folder(const QFileInfo &folder)
{
    QFileInfoList videos, images, own_files, day_folders;
    {
        WaitCursor wait;
        const QString root = folder.absoluteFilePath();
        videos = entries_below(root, video_filters);
        images = entries_below(root, image_filters);
        const QFileInfoList subfolders = QDir(root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
        for (const QFileInfo &sub : subfolders)
            if (is_day_name(sub.fileName()))
                day_folders << sub;
        if (is_day_name(folder.fileName()))
            day_folders << folder;
        for (const QFileInfo &day : day_folders) {
            const QFileInfoList hours =
                QDir(day.absoluteFilePath()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
            for (const QFileInfo &hour : hours) {
                if (!QTime::fromString(hour.fileName(), QStringLiteral("HHmmss")).isValid())
                    continue;
                const QStringList names =
                    QDir(hour.absoluteFilePath()).entryList(kwvideo_filters, QDir::NoFilter, QDir::Unsorted);
                for (const QString &name : names)
                    own_files << QFileInfo(hour.absoluteFilePath() + QLatin1Char('/') + name);
            }
        }
    }
    if (videos.isEmpty() && images.isEmpty() && own_files.isEmpty() && day_folders.isEmpty())
        return;

    KWFile_dialog dialog(videos, images, own_files, day_folders);
    if (dialog.exec() != QDialog::Accepted)
        return;
    WaitCursor wait;
    const auto ticked = [](QCheckBox *box) { return box && box->isChecked(); };
    if (dialog.get_videos_checkbox() || dialog.get_images_checkbox() || dialog.get_kwfiles_checkbox()) {
        QFileInfoList candidates;
        if (ticked(dialog.get_videos_checkbox()))
            candidates << videos;
        if (ticked(dialog.get_images_checkbox()))
            candidates << images;
        if (ticked(dialog.get_kwfiles_checkbox()))
            candidates << own_files;
        // Its first few rows at once, the others in slices: a thousand rows
        // made at once held the window a second.
        int at_once = 0;
        while (!candidates.isEmpty() && !still_listing() && at_once < kRowsAtOnce) {
            add_file_row(candidates.takeFirst());
            ++at_once;
        }
        if (!candidates.isEmpty()) {
            listing_pending << candidates;
            at_next_turn(drop_slices, this, &KW_Transcode_presentation::add_next_dropped);
        }
        return;
    }
    const int width = ui.ui_scrollArea_send_filelist->width();
    for (KWDialog_date *row : dialog.get_dialog_dates()) {
        if (!row->m_checkbox->isChecked())
            continue;
        // Each day takes its own date, so two ticked days never share one.
        const QString date = QDate::fromString(row->m_checkbox->text(), QStringLiteral("yyyy-MM-dd"))
                                 .toString(QStringLiteral("yyyyMMdd"));
        const QString first = date + row->m_start_time->time().toString(QStringLiteral("HHmmss"));
        const QString last = date + row->m_end_time->time().toString(QStringLiteral("HHmmss"));
        for (const QFileInfo &day : day_folders)
            if (day.fileName() == row->m_checkbox->text())
                add_send_row(new KWFile_presentation_widget(day, row->m_camera_combobox->currentText(), first, last,
                                                            width));
    }
}

void KW_Transcode_presentation::delete_kwfile_presentation(const QString &path)
{
    log(QStringLiteral("[INFO] RODavidadiz display :: delete_kwfile_presentation ") + path);
    for (int i = send_widgets_list.size() - 1; i >= 0; --i) {
        KWFile_presentation_widget *row = send_widgets_list.at(i);
        if (row->windowFilePath() != path)
            continue;
        ui.layout_send_filelist->removeWidget(row);
        send_widgets_list.removeAt(i);
        row->hide();
        row->deleteLater();
        forget_listed_file(row->get_fileinfo().absoluteFilePath());
    }
    update_list_title();
}

void KW_Transcode_presentation::forget_listed_file(const QString &path)
{
    if (!send_paths.remove(path))
        return;
    for (qsizetype i = 0; i < send_fileinfos_list.size(); ++i)
        if (send_fileinfos_list.at(i).absoluteFilePath() == path) {
            send_fileinfos_list.removeAt(i);
            break;
        }
}

void KW_Transcode_presentation::clear_kwfile_presentation()
{
    const QList<KWFile_presentation_widget *> rows = send_widgets_list;
    for (KWFile_presentation_widget *row : rows)
        delete_kwfile_presentation(row->get_fileinfo().absoluteFilePath());
}

void KW_Transcode_presentation::update_list_title()
{
    if (send_fileinfos_list.isEmpty())
        ui.lbl_title_informations->setText(kListTitle);
    else
        ui.lbl_title_informations->setText(kListTitle + QStringLiteral(" ( ")
                                           + QString::number(send_fileinfos_list.size())
                                           + QStringLiteral(" sélectionnés )"));
}

// ---- send: pre-flight and dispatch ----

KW_Transcode_presentation::Destination KW_Transcode_presentation::resolve_destination(bool preflight)
{
    Destination destination;
    if (!externalserver_list.isEmpty()) {
        const QString chosen = ui.ui_comboBox_serveurs->currentText();
        for (ExternalServer *server : std::as_const(externalserver_list)) {
            if (!server->get_name().isEmpty() && server->get_name() == chosen) {
                destination.server = server->get_address();
                destination.port = server->get_port();
            }
        }
    } else {
        QString typed = ui.ui_comboBox_serveurs->currentText();
        if (!typed.isEmpty()) {
            if (preflight) {
                for (const QString scheme : {QStringLiteral("https://"), QStringLiteral("http://")}) {
                    if (typed.contains(scheme)) {
                        typed.remove(scheme);
                        ui.ui_comboBox_serveurs->setCurrentText(typed);
                    }
                }
            }
            const qsizetype colon = typed.lastIndexOf(QLatin1Char(':'));
            if (colon < 0) {
                destination.server = typed;
                destination.port = ui.txt_port->text();
            } else {
                destination.server = typed.left(colon);
                destination.port = typed.mid(colon + 1);
                if (!destination.port.isEmpty())
                    ui.txt_port->setText(destination.port);
            }
        }
    }
    destination.key = ui.txt_transmit_code->text();
    return destination;
}

KW_Transcode_presentation::Destination KW_Transcode_presentation::form_destination()
{
    return resolve_destination(false);
}

void KW_Transcode_presentation::set_send_ready(bool ready)
{
    QPushButton *button = ui.pushButton_videoTranscode;
    if (!closed && journal_owner && !journal_owner->owns()) {
        button->setEnabled(false);
        switch (journal_owner->refusal()) {
        case TransmissionJournalOwner::Refusal::FolderReadOnly:
            button->setText(tr("Lecture seule : dossier de transmission non modifiable"));
            break;
        case TransmissionJournalOwner::Refusal::LockNotMade:
            button->setText(tr("Lecture seule : verrou du journal impossible à créer (disque plein ?)"));
            break;
        default:
            button->setText(tr("Transmission ouverte dans une autre fenêtre"));
            break;
        }
        button->setToolTip(journal_owner->refusal() == TransmissionJournalOwner::Refusal::HeldElsewhere
                               ? QString()
                               : KW_Transcode_log::transmission_folder());
        button->setStyleSheet(QStringLiteral("color: gray;"));
        return;
    }
    button->setToolTip(QString());
    button->setEnabled(ready);
    button->setText(ready ? tr("Transmission des données") : tr("Chargement en cours ..."));
    button->setStyleSheet(ready ? QStringLiteral("color: #fff;") : QStringLiteral("color: gray;"));
}

// A warning whose only ways out are "Oui" and "Non"; true for "Oui". "Non"
// is the default: Enter or Escape never deletes anything.
bool KW_Transcode_presentation::ask(const QString &text)
{
    QMessageBox box;
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(tr("Attention"));
    box.setText(text);
    QPushButton *yes = box.addButton(tr("Oui"), QMessageBox::ActionRole);
    QPushButton *no = box.addButton(tr("Non"), QMessageBox::ActionRole);
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes;
}

bool KW_Transcode_presentation::check_file_already_in_list(const QString &path) const
{
    log(QStringLiteral("[INFO] RODavidadiz display :: check_file_already_in_list :: filename     :: ") + path);
    if (is_day_name(path))
        return false;
    return queued_paths().contains(path);
}

// A job's file is its own path: "clip.mp4" queued says nothing of
// "clip.mp4.mov".
QSet<QString> KW_Transcode_presentation::queued_paths() const
{
    QSet<QString> paths;
    for (const QStringList *queue : {&transcodes.waiting, &transmissions.waiting})
        for (const QString &key : *queue)
            paths.insert(job_path(key));
    return paths;
}

void KW_Transcode_presentation::transcode_test_connection()
{
    log("[INFO] RODavidadiz display :: transcode test connection");
    if (!may_change_work()) {
        apply_journal_state();
        return;
    }
    if (!drop_pending.isEmpty()) {
        // The rows dropped before the press go with it.
        log("[INFO] RODavidadiz display :: transcode test connection :: sent once the drop's rows are listed");
        send_once_listed = true;
        set_send_ready(false);
        return;
    }
    if (send_widgets_list.isEmpty() && listing_pending.isEmpty()) {
        display_error_message(tr("Pas de fichier ou dossier selectionné."), QString());
        return;
    }
    Destination destination = resolve_destination(true);
    log(QStringLiteral("[INFO] RODavidadiz display :: transcode test connection :: server   :: ") + destination.server);
    log(QStringLiteral("[INFO] RODavidadiz display :: transcode test connection :: port     :: ") + destination.port);
    if (destination.port.isEmpty()) {
        destination.port = QStringLiteral("443");
        ui.txt_port->setText(destination.port);
    }
    if (destination.key.isEmpty() || destination.server.isEmpty()) {
        log("[ERROR] RODavidadiz display :: Champs transmissions non renseignés.");
        display_error_message(tr("Champs transmissions non renseigné."), QString());
        return;
    }
    set_send_ready(false);
    // The profiles and the destination of the press: the check's answer,
    // or the question's, comes later.
    SendChoice choice = send_choice();
    choice.destination = destination;
    // A folder's files not yet made rows go with the press as files of
    // their own: no more rows are made for them, and once the check has
    // answered they are on record with the rest of the Send (a kill while
    // a thousand rows were still being made lost them all). A Send that
    // does not go gives them back to the list.
    listing_with_send = std::exchange(listing_pending, {});

    log(QStringLiteral("[INFO] RODavidadiz display :: transcode test connection :: parse sendfiles widget ")
        + QString::number(send_widgets_list.size()));
    // Files this page already queued or sent to that destination (a folder
    // dropped again): one question for them all, never a box per file, and
    // none of them sent twice.
    // A row still on its way (its Send's slices, its picture's conversion)
    // is neither: its own Send sends it.
    QSet<const KWFile_presentation_widget *> on_its_way;
    for (const PendingRow &pending : std::as_const(send_rows_pending))
        on_its_way.insert(pending.row.data());
    for (const Conversion &conversion : std::as_const(conversions))
        on_its_way.insert(conversion.row.data());
    on_its_way.insert(row_converting.data());
    const QSet<QString> queued = queued_paths();
    QList<QPointer<KWFile_presentation_widget>> fresh;
    QList<QPointer<KWFile_presentation_widget>> handed;
    // They are counted with those queued or sent, but stay in the list: their
    // Send takes them.
    int still_on_its_way = 0;
    for (KWFile_presentation_widget *row : std::as_const(send_widgets_list)) {
        if (on_its_way.contains(row))
            ++still_on_its_way;
        else
            (was_handed(row, destination, &queued) ? handed : fresh) << row;
    }
    if (handed.isEmpty() && still_on_its_way == 0) {
        check_and_send(choice, fresh);
        return;
    }
    // The folder's files still to be made rows are new, asked about with
    // the others.
    const qsizetype fresh_count = fresh.size() + listing_with_send.size();
    log(QStringLiteral("[INFO] RODavidadiz display :: transcode test connection :: files already queued or sent ")
        + QString::number(handed.size()) + QStringLiteral(" :: still on their way ")
        + QString::number(still_on_its_way) + QStringLiteral(" :: new ") + QString::number(fresh_count));
    const QString already = tr("%1 fichier(s) de la liste déjà en file d'attente ou déjà transmis : ils ne sont pas "
                               "envoyés une seconde fois.")
                                .arg(handed.size() + still_on_its_way);
    auto *box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("already_handed"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(tr("Attention"));
    QPushButton *yes = nullptr;
    if (fresh_count == 0) {
        box->setText(already + QLatin1Char('\n') + tr("Rien de nouveau à transmettre."));
        box->addButton(QMessageBox::Ok);
    } else {
        box->setText(already + QLatin1Char('\n') + tr("Transmettre les %1 autre(s) ?").arg(fresh_count));
        yes = box->addButton(tr("Oui"), QMessageBox::ActionRole);
        QPushButton *no = box->addButton(tr("Non"), QMessageBox::ActionRole);
        box->setDefaultButton(no);
        box->setEscapeButton(no);
    }
    // Answered from the event loop: a close or a quit meanwhile finds no
    // slot of this page still running.
    connect(box, &QMessageBox::finished, this, [this, box, yes, fresh, handed, choice] {
        const bool go = yes && box->clickedButton() == yes;
        if (closed)
            return;
        if (!go && yes) {
            give_back_listing();
            set_send_ready(true);
            return;
        }
        for (const QPointer<KWFile_presentation_widget> &row : handed)
            if (row)
                take_send_row(row.data());
        if (go)
            check_and_send(choice, fresh);
        else
            set_send_ready(true);
    });
    box->open();
}

bool KW_Transcode_presentation::was_handed(const KWFile_presentation_widget *row, const Destination &destination,
                                           const QSet<QString> *queued) const
{
    const QFileInfo info = row->get_fileinfo();
    if (info.isDir())
        return false;
    return was_handed(info.filePath(), destination, queued);
}

bool KW_Transcode_presentation::was_handed(const QString &path, const Destination &destination,
                                           const QSet<QString> *queued) const
{
    const auto it = handed_jobs.constFind(
        job_key(path, KW_Transcode_log::work_folder_name(destination.server, destination.port, destination.key, path)));
    return (it != handed_jobs.cend() && it.value() != Handed::Failed) || (queued && queued->contains(path));
}

void KW_Transcode_presentation::check_and_send(const SendChoice &choice,
                                               const QList<QPointer<KWFile_presentation_widget>> &chosen)
{
    const Destination &destination = choice.destination;
    QString earliest;
    QString earliest_name;
    QList<KWFile_presentation_widget *> rows;
    for (const QPointer<KWFile_presentation_widget> &row : chosen)
        if (row && send_widgets_list.contains(row.data()))
            rows << row.data();
    for (KWFile_presentation_widget *row : std::as_const(rows)) {
        log("[INFO] RODavidadiz display :: transcode test connection :: test datetime");
        QString start;
        if (row->get_datetime_edit() && row->get_datetime_edit()->isVisibleTo(row))
            start = row->get_datetime_edit()->dateTime().toString(QStringLiteral("yyyyMMddHHmmss"));
        else if (!row->get_first_timestamp().isEmpty())
            start = row->get_first_timestamp();
        if (earliest.isEmpty() || earliest > start) {
            earliest = start;
            earliest_name = row->get_fileinfo().fileName();
        }
    }

    // One check per press; it goes once it has answered.
    auto *check = new KW_Transcode_test_connection(destination.server, destination.port, destination.key);
    // The rows listed at the press: one added meanwhile waits for its own.
    QList<QPointer<KWFile_presentation_widget>> asked;
    for (KWFile_presentation_widget *row : rows)
        asked << row;
    connect(check, &KW_Transcode_test_connection::test_ok, this,
            [this, asked, choice] { send_rows(asked, false, choice); });
    connect(check, &KW_Transcode_test_connection::test_error, this,
            &KW_Transcode_presentation::give_back_listing);
    connect(check, &KW_Transcode_test_connection::test_error, this,
            &KW_Transcode_presentation::display_error_message);
    connect(check, &KW_Transcode_test_connection::test_ok, check, &QObject::deleteLater);
    connect(check, &KW_Transcode_test_connection::test_error, check, &QObject::deleteLater);
    connect(this, &QObject::destroyed, check, &QObject::deleteLater);
    if (earliest.isEmpty()) {
        check->test_connection();
    } else {
        log(QStringLiteral("[INFO] RODavidadiz display :: transcode test connection :: test connexion on date : ")
            + earliest);
        check->test_connection_at(earliest, earliest_name);
    }
}

void KW_Transcode_presentation::display_error_message(const QString &message, const QString &filename)
{
    log(QStringLiteral("[INFO] RODavidadiz display :: display error :: message : ") + message);
    log(QStringLiteral("[INFO] RODavidadiz display :: display error :: filename : ") + filename);
    if (closed)
        return;
    QMessageBox box;
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(tr("Erreur"));
    if (filename.isEmpty()) {
        box.setTextFormat(Qt::PlainText);
        box.setText(message);
    } else {
        // Shown as rich text: a file name or a server's text is only ever
        // read as text.
        box.setTextFormat(Qt::RichText);
        box.setText(QStringLiteral("Fichier : ") + filename.toHtmlEscaped() + QStringLiteral("<br><br>")
                    + message.toHtmlEscaped());
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    set_send_ready(true);
}

void KW_Transcode_presentation::transcode_data()
{
    QList<QPointer<KWFile_presentation_widget>> rows;
    for (KWFile_presentation_widget *row : std::as_const(send_widgets_list))
        rows << row;
    send_rows(rows, true);
}

void set_geometry_expanding(QWidget *widget, const QRect &geometry)
{
    if (!widget)
        return;
    widget->setGeometry(geometry);
    widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}
