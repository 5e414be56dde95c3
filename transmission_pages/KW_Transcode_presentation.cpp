#include "transmission_pages/KW_Transcode_presentation.h"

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

namespace {

// However many sources a card taken out leaves behind (a phone's day, a
// hundred clips), the box fits a screen: the first names and how many more
// the program's log names one by one.
constexpr int kMissingSourcesShown = 5;

QString few_sources(const QStringList &sources)
{
    QStringList shown;
    for (int i = 0; i < sources.size() && i < kMissingSourcesShown; ++i)
        shown << sources.at(i);
    QString text = shown.join(QStringLiteral(", "));
    if (sources.size() > kMissingSourcesShown)
        text += QStringLiteral(" … et %1 autre(s), nommée(s) dans le journal du programme")
                    .arg(sources.size() - kMissingSourcesShown);
    return text;
}

const QString kListTitle = QStringLiteral("Liste des fichiers");
const char kFinishedStyle[] = "QProgressBar::chunk { background-color: gray; width: 20px; }";
const char kFailedStyle[] =
    "QProgressBar::chunk { background-color: red; width: 20px; } QProgressBar {background-color: rgba(255,0,0,0.5); }";
const char kEndedEarlyStyle[] = "QProgressBar::chunk { background-color: #d08000; width: 20px; } QProgressBar "
                                "{background-color: rgba(255,160,0,0.4); }";
const char kRetriedStyle[] = "QProgressBar::chunk { background-color: gray; width: 20px; } QProgressBar "
                             "{background-color: rgba(255,255,255,0.2); }";

// Shows the wait cursor while a folder is scanned and its rows are built.
class WaitCursor
{
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};

bool is_day_name(const QString &name)
{
    return QDate::fromString(name, QStringLiteral("yyyy-MM-dd")).isValid();
}

// By the file's own extension only: a video in a folder "Export.jpg" is a
// video.
bool is_picture(const QString &path)
{
    return SourceNames::is_picture(path);
}

QString after_last_slash(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QFileInfoList entries_below(const QString &folder, const QStringList &filters)
{
    QFileInfoList found;
    QDirIterator it(folder, filters, QDir::NoFilter, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (it.fileName() != QLatin1String(".") && it.fileName() != QLatin1String(".."))
            found << it.fileInfo();
    }
    return found;
}

// A recording's start time of day from its name, with or without an alarm part.
QTime recording_time(const QString &name)
{
    return RecordingName::parse(name).time;
}

// Starts a queue's head: at once when its thread is free, else once the run
// still ending there (a failed or paused run, a retry at once) has ended,
// if it is still the head then.
template <typename Worker, typename StillHead>
void start_when_idle(QObject *context, Worker *worker, StillHead still_head)
{
    if (!worker->isRunning()) {
        worker->start(QThread::InheritPriority);
        return;
    }
    const QPointer<Worker> guard(worker);
    QObject::connect(
        worker, &QThread::finished, context,
        [guard, still_head] {
            if (guard && !guard->isRunning() && still_head(guard.data()))
                guard->start(QThread::InheritPriority);
        },
        Qt::SingleShotConnection);
}

// Times that do not read are never earlier than anything.
bool earlier(const QTime &a, const QTime &b)
{
    return a.isValid() && b.isValid() && a < b;
}

QTime time_of_timestamp(const QString &timestamp)
{
    return QTime::fromString(timestamp.mid(8, 6), QStringLiteral("HHmmss"));
}

} // namespace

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
    for (QPushButton *button : {ui.button_stop_transcode, ui.button_stop_transmit, ui.button_pause_transmit})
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
    closed = true;
    // Rows not yet sent and pictures not yet converted stay unsent.
    send_rows_pending.clear();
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
        video_filters = QStringList{QStringLiteral("*.mov"), QStringLiteral("*.mp4"), QStringLiteral("*.m4a"),
                                    QStringLiteral("*.mkv"), QStringLiteral("*.3gp"), QStringLiteral("*.3g2"),
                                    QStringLiteral("*.mj2"), QStringLiteral("*.avi")};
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
    log(QStringLiteral("[INFO] RODavidadiz display :: get drop event value ") + text);
    const qsizetype at = text.indexOf(QLatin1String("file://"));
    if (at >= 0) {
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
    update_list_title();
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
    add_row(ui.layout_send_filelist, ui.spacer_send_filelist, row);
    connect(row, &KWFile_presentation_widget::delete_kwfile_presentation, this,
            &KW_Transcode_presentation::delete_kwfile_presentation);
    send_widgets_list.append(row);
}

void KW_Transcode_presentation::add_file_row(const QFileInfo &file)
{
    if (send_fileinfos_list.contains(file))
        return;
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
        for (const QFileInfo &file : candidates)
            add_file_row(file);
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
        const qsizetype listed = send_fileinfos_list.indexOf(QFileInfo(path));
        if (listed >= 0)
            send_fileinfos_list.removeAt(listed);
    }
    update_list_title();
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
    if (send_widgets_list.isEmpty()) {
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

    log(QStringLiteral("[INFO] RODavidadiz display :: transcode test connection :: parse sendfiles widget ")
        + QString::number(send_widgets_list.size()));
    QString earliest;
    QString earliest_name;
    const QList<KWFile_presentation_widget *> rows = send_widgets_list;
    const QSet<QString> queued = queued_paths();
    for (KWFile_presentation_widget *row : rows) {
        const QString path = row->get_fileinfo().filePath();
        if (!is_day_name(path) && queued.contains(path)) {
            log(QStringLiteral("[INFO] RODavidadiz display :: transcode test connection :: file already in list ")
                + path);
            if (!ask(tr("Fichier déjà présent en liste d'attente. Souhaitez-vous le rajouter ?"))) {
                set_send_ready(true);
                return;
            }
        }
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
    connect(check, &KW_Transcode_test_connection::test_ok, this, &KW_Transcode_presentation::transcode_data);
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
    // A check answered after the tab closed starts nothing: no worker may
    // outlive the page's close.
    if (!may_change_work())
        return;
    if (send_widgets_list.isEmpty()) {
        display_error_message(tr("Pas de fichier ou dossier selectionné."), QString());
        set_send_ready(true);
        return;
    }
    const Destination destination = resolve_destination(false);
    log(QStringLiteral("[INFO] RODavidadiz display :: transcode_data :: server   :: ") + destination.server);
    log(QStringLiteral("[INFO] RODavidadiz display :: transcode_data :: port     :: ") + destination.port);
    if (!destination.complete()) {
        display_error_message(tr("Champs transmissions non renseignés."), QString());
        set_send_ready(true);
        return;
    }
    // A row already on its way (a second Send before the first is through)
    // is sent once.
    QSet<KWFile_presentation_widget *> planned;
    for (const QPointer<KWFile_presentation_widget> &row : std::as_const(send_rows_pending))
        planned.insert(row.data());
    for (KWFile_presentation_widget *row : std::as_const(send_widgets_list))
        if (!planned.contains(row))
            send_rows_pending.append(row);
    send_destination = destination;
    send_next_rows();
}

void KW_Transcode_presentation::send_next_rows()
{
    // The send list is laid out once the Send is through: laid out again
    // after each slice, a list of a thousand rows cost more than the slice.
    ui.layout_send_filelist->setEnabled(false);
    if (!may_change_work()) {
        send_rows_pending.clear();
        ui.layout_send_filelist->setEnabled(true);
        return;
    }
    // A slice well inside a frame: the tiles and the page go on between.
    constexpr qint64 kSliceMs = 10;
    QElapsedTimer slice;
    slice.start();
    while (!send_rows_pending.isEmpty() && slice.elapsed() < kSliceMs) {
        const QPointer<KWFile_presentation_widget> row = send_rows_pending.takeFirst();
        if (row && send_widgets_list.contains(row.data()))
            send_row(row.data(), send_destination);
    }
    if (!send_rows_pending.isEmpty()) {
        // A timer, not a posted call: posted calls go before every timer and
        // the slices would follow each other with nothing in between.
        if (!send_slices) {
            send_slices = new QTimer(this);
            send_slices->setSingleShot(true);
            send_slices->setInterval(0);
            connect(send_slices, &QTimer::timeout, this, &KW_Transcode_presentation::send_next_rows);
        }
        send_slices->start();
        return;
    }
    ui.layout_send_filelist->setEnabled(true);
    set_send_ready(true);
    if (ui.treeView->selectionModel())
        ui.treeView->selectionModel()->clear();
}

void KW_Transcode_presentation::send_row(KWFile_presentation_widget *row, const Destination &destination)
{
    const QFileInfo info = row->get_fileinfo();
    const QString name = info.fileName();
    QString path = info.filePath();
    const QDateTimeEdit *editor = row->get_datetime_edit();
    const auto start = [editor](const char *format) {
        return editor ? editor->dateTime().toString(QLatin1String(format)) : QString();
    };
    const bool own = name.contains(QLatin1String(".kwvideo"), Qt::CaseInsensitive);
    const bool picture = is_picture(name);
    // A folder row goes to the folder flow whatever dots its name holds.
    if (!row->get_datetime_edit() && info.isDir()) {
        log(QStringLiteral("[INFO] RODavidadiz display :: dir  :: ") + info.absoluteFilePath());
        transcode_dir(info.absoluteFilePath(), destination.server, destination.port, destination.key,
                      row->get_camera(), row->get_first_timestamp(), row->get_last_timestamp());
    } else if (!name.isEmpty() && name.contains(QLatin1Char('.')) && !own && !picture) {
        log(QStringLiteral("[INFO] RODavidadiz display :: transmit file  :: ") + path);
        // The instant the editor shows, with its offset: a time in the
        // hour the clock shows twice keeps the pass it was given in.
        transcode_file(path, destination.server, destination.port, destination.key,
                       editor ? editor->dateTime() : QDateTime());
    } else if (own) {
        log(QStringLiteral("[INFO] RODavidadiz display :: transmit kwvideo  :: ") + path);
        const QString base = QString(path).remove(QStringLiteral(".kwvideo"));
        queue_transmission(base, base, start("yyyyMMddHHmmss"), destination);
        KW_Transcode_log::json_set_video_transcoding(base, 0);
    } else if (picture) {
        const bool tiff = SourceNames::is_tiff(name);
        if (!tiff && ui.ui_comboBox_profils_image->currentIndex() == 0) {
            log(QStringLiteral("[INFO] RODavidadiz display ::transmit JPEG  :: ") + path);
            queue_transmission(path, path, start("yyyyMMddHHmmss"), destination);
        } else {
            log(QStringLiteral("[INFO] RODavidadiz display ::convert to JPEG  :: ") + path);
            log(QStringLiteral("[INFO] RODavidadiz display ::convert to JPEG  :: ")
                + ui.ui_comboBox_profils_image->currentText());
            // The row stays in the list until its picture is converted.
            convert_and_queue(path, start("yyyyMMddHHmmss"), ui.ui_comboBox_profils_image->currentText(), destination,
                              row);
            return;
        }
    } else if (info.isDir()) {
        log(QStringLiteral("[INFO] RODavidadiz display :: dir  :: ") + info.absoluteFilePath());
        transcode_dir(info.absoluteFilePath(), destination.server, destination.port, destination.key,
                      row->get_camera(), row->get_first_timestamp(), row->get_last_timestamp());
    } else {
        log(QStringLiteral("[ERROR] RODavidadiz display :: failed to transmit  :: ") + info.absoluteFilePath());
    }
    take_send_row(row);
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
    const QString path = row->get_fileinfo().absoluteFilePath();
    for (qsizetype i = 0; i < send_fileinfos_list.size(); ++i)
        if (send_fileinfos_list.at(i).absoluteFilePath() == path) {
            send_fileinfos_list.removeAt(i);
            break;
        }
    ui.layout_send_filelist->removeWidget(row);
    row->hide();
    row->deleteLater();
    update_list_title();
}

// ---- folders of recordings ----

QFileInfoList KW_Transcode_presentation::get_day_fileinfos_list(const QString &folder) const
{
    return has_no_kwvideo_file(folder) ? get_subdir_fileinfos(folder) : get_dir_fileinfos(folder);
}

QFileInfoList KW_Transcode_presentation::get_dir_fileinfos(const QString &folder) const
{
    QFileInfoList files;
    if (folder.isEmpty())
        return files;
    QDir dir(folder);
    dir.setNameFilters(video_filters + kwvideo_filters + image_filters);
    // An own recording counts only beside its index.
    for (const QFileInfo &entry : dir.entryInfoList())
        if (QFileInfo(dir.filePath(QString(entry.fileName()).replace(QLatin1String("kwvideo"), QLatin1String("kwseek"))))
                .isFile())
            files << entry;
    return files;
}

QFileInfoList KW_Transcode_presentation::get_subdir_fileinfos(const QString &folder) const
{
    QFileInfoList files;
    if (folder.isEmpty())
        return files;
    const QStringList names = QDir(folder).entryList(QDir::Dirs, QDir::Name | QDir::IgnoreCase);
    for (const QString &name : names) {
        if (name == QLatin1String(".."))
            continue;
        const QString sub =
            folder + (folder.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + name;
        QDir dir(sub);
        if (!dir.exists())
            continue;
        dir.setNameFilters(video_filters + kwvideo_filters + image_filters);
        for (const QString &file : dir.entryList(QDir::NoFilter, QDir::Name)) {
            const QString partner = QString(file).replace(QLatin1String("kwvideo"), QLatin1String("kwseek"));
            if (QFileInfo(sub + QLatin1Char('/') + partner).isFile())
                files << QFileInfo(sub + QLatin1Char('/') + file);
        }
    }
    return files;
}

void KW_Transcode_presentation::transcode_dir(const QString &folder, const QString &server, const QString &port,
                                              const QString &transmission_key, const QString &camera,
                                              const QString &first_timestamp, const QString &last_timestamp)
{
    log(QStringLiteral("[INFO] RODavidadiz display ::transcode_dir  :: ") + folder);
    if (!QFileInfo(folder).isDir())
        return;
    const Destination destination{server, port, transmission_key};
    const bool day = is_day_name(QDir(folder).dirName());
    const QFileInfoList day_fileinfos_list = get_day_fileinfos_list(folder);
    log(QStringLiteral("[INFO] RODavidadiz display ::transcode_dir :: files ") + QString::number(day_fileinfos_list.size()));
    const QTime first = time_of_timestamp(first_timestamp);
    const QTime last = time_of_timestamp(last_timestamp);
    for (int i = 0; i < day_fileinfos_list.size(); ++i) {
        const QFileInfo &file = day_fileinfos_list.at(i);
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
                for (int j = i + 1; j < day_fileinfos_list.size(); ++j) {
                    const QString next = day_fileinfos_list.at(j).fileName();
                    if (!next.contains(QLatin1String("kwvideo")))
                        continue;
                    const RecordingName following = RecordingName::parse(next);
                    sent = following.valid && !earlier(following.time, first);
                    break;
                }
                if (!sent)
                    continue;
            } else if (!earlier(start, last)) {
                log("[INFO] RODavidadiz display :: transcode directory :: failed to transmit");
                continue;
            }
        }
        QString path = file.filePath();
        if (is_picture(path)) {
            log(QStringLiteral("[INFO] RODavidadiz display ::transmit image  :: ") + path);
            queue_transmission(path, path, QString(), destination);
        } else if (!path.contains(QLatin1String("kwvideo"))) {
            const QDateTime modified = file.lastModified();
            log(QStringLiteral("[INFO] RODavidadiz display ::transcode_dir :: date ")
                + KW_Transcode_log::start_text(modified));
            transcode_file(path, server, port, transmission_key, modified);
        } else {
            const QString base = path.remove(QStringLiteral(".kwvideo"));
            log(QStringLiteral("[INFO] RODavidadiz display ::transmit kwvideo file  ") + base);
            queue_transmission(base, base, QString(), destination);
            KW_Transcode_log::json_set_video_transcoding(base, 0);
        }
    }
}

// ---- progress rows ----

QWidget *KW_Transcode_presentation::progress_row(QProgressBar *bar)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    bar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    bar->setMinimumHeight(30);
    bar->setValue(0);
    layout->addWidget(bar);
    return row;
}

// The journal could not be written for this job: it runs, but the row says
// that a restart will not take it up again.
void KW_Transcode_presentation::tell_not_on_record(QWidget *row)
{
    log("[ERROR] RODavidadiz display :: journal not written: the job will not be resumed after a restart");
    if (!row || !row->layout() || row->findChild<QLabel *>(QStringLiteral("not_on_record")))
        return;
    auto *note = new QLabel(tr("Journal non enregistré : pas de reprise après redémarrage"));
    note->setObjectName(QStringLiteral("not_on_record"));
    note->setStyleSheet(QStringLiteral("color: #ff8080; font: 12px;"));
    note->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    row->layout()->addWidget(note);
}

// Rows stack from the top: the trailing spacer always comes last. A row
// is shown itself: added to a panel already on screen it would stay hidden.
void KW_Transcode_presentation::add_row(QVBoxLayout *layout, QSpacerItem *spacer, QWidget *row)
{
    layout->removeItem(spacer);
    layout->addWidget(row);
    layout->setAlignment(row, Qt::AlignTop);
    layout->addItem(spacer);
    row->show();
}

// Every row goes; the spacer stays, owned by the layout, for the next row.
void KW_Transcode_presentation::empty_layout(QVBoxLayout *layout, QSpacerItem *spacer)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (item == spacer)
            continue;
        delete item->widget();
        delete item;
    }
    layout->addItem(spacer);
}

// ---- the queues' common rules ----

void WorkQueue::show_title() const
{
    if (!title)
        return;
    if (waiting.isEmpty())
        title->setText(idle_title);
    else
        title->setText(busy_title + QString::number(waiting.size()) + QLatin1Char(')'));
}

void WorkQueue::fail(const QString &key, QObject *context, const std::function<void()> &retry)
{
    if (QProgressBar *bar = bars.value(key))
        bar->setStyleSheet(QString::fromLatin1(kFailedStyle));
    errors.append(key);
    if (!failed_now.contains(key))
        failed_now.append(key);
    waiting.removeOne(key);
    QWidget *row = rows.value(key);
    if (!row || !row->layout())
        return;
    auto *button = new QPushButton(KW_Transcode_presentation::tr("Recommencer"));
    button->setObjectName(key);
    button->setStyleSheet(QStringLiteral("font: 14px;"));
    button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    row->layout()->addWidget(button);
    QObject::connect(button, &QPushButton::clicked, context, [button, retry] {
        // The button goes with its click: a retried job that fails again
        // gets a new one.
        button->hide();
        button->deleteLater();
        retry();
    });
}

void WorkQueue::requeue(const QString &key)
{
    failed_now.removeAll(key);
    waiting.append(key);
    QProgressBar *bar = bars.value(key);
    if (!bar)
        return;
    bar->setFormat(waiting_text + after_last_slash(KW_Transcode_presentation::job_path(key)) + QLatin1Char(']'));
    bar->setStyleSheet(QString::fromLatin1(kRetriedStyle));
}

// ---- the queues' heads, failures and retries ----

void KW_Transcode_presentation::init_queues()
{
    transcodes.title = ui.label_title_transcode;
    transcodes.worker = [this](const QString &key) -> QThread * { return p_transcode_map.value(key); };
    transcodes.busy = [](QThread *) { return false; };
    transcodes.held = [] { return false; };
    transmissions.title = ui.label_title_transmission;
    transmissions.worker = [this](const QString &key) -> QThread * { return p_transmit_map.value(key); };
    // An uploader still at its file (its pre-flight or a minute) is left to it.
    transmissions.busy = [](QThread *worker) {
        auto *up = static_cast<KW_Transmitter *>(worker);
        return up->isRunning() && up->is_running();
    };
    transmissions.held = [this] { return p_transmit_paused; };
}

void KW_Transcode_presentation::start_head(WorkQueue &queue)
{
    if (queue.waiting.isEmpty())
        return;
    const QString key = queue.waiting.first();
    QThread *worker = queue.worker(key);
    if (!worker || queue.busy(worker))
        return;
    WorkQueue *q = &queue;
    start_when_idle(this, worker, [this, q, key](QThread *job) {
        return !closed && !q->held() && q->worker(key) == job && !q->waiting.isEmpty() && q->waiting.first() == key;
    });
}

void KW_Transcode_presentation::job_failed(WorkQueue &queue, const QString &key)
{
    if (queue.waiting.contains(key)) {
        log(QStringLiteral("[INFO] RODavidadiz display :: job failed :: position ")
            + QString::number(queue.waiting.indexOf(key)) + QStringLiteral(" :: ") + key);
        WorkQueue *q = &queue;
        queue.fail(key, this, [this, q, key] { retry_job(*q, key); });
    }
    if (!queue.waiting.isEmpty())
        log(QStringLiteral("[INFO] RODavidadiz display :: next file ") + queue.waiting.first());
    start_head(queue);
    queue.show_title();
}

void KW_Transcode_presentation::retry_job(WorkQueue &queue, const QString &key)
{
    log(QStringLiteral("[INFO] RODavidadiz display :: retry ") + key);
    // Only a job the page still holds goes back into its queue.
    if (!may_change_work() || !queue.failed_now.contains(key) || !queue.worker(key))
        return;
    // Tried again: a run now decides, not the failure kept for it.
    if (&queue == &transcodes)
        KW_Transcode_log::json_set_transcode_failure(job_path(key), QString());
    queue.requeue(key);
    start_head(queue);
    queue.show_title();
}

// A file is deleted only when it really lies in the transmission work
// folder: a path that merely names that folder, or leads out of it, is left.
// A pair goes with its index; a converted picture copy alone.
void KW_Transcode_presentation::delete_work_pair(const QString &path)
{
    QStringList files{path};
    if (path.endsWith(QLatin1String(".kwvideo")))
        files << path.left(path.size() - 7) + QStringLiteral("kwseek") << MinuteDigest::note_path(path);
    for (const QString &file : std::as_const(files))
        if (KW_Transcode_log::is_work_file(file))
            QFile::remove(file);
}

// What a transcoder left half-written in its folder (a stopped or failed
// run): the hidden working pairs and the encoder's side file.
void KW_Transcode_presentation::delete_working_files(const QString &folder)
{
    if (folder.isEmpty() || !KW_Transcode_log::is_work_file(folder))
        return;
    const QFileInfoList files =
        QDir(folder).entryInfoList({QStringLiteral(".*.part"), QStringLiteral(".transcode_encoder.*")},
                                   QDir::Files | QDir::Hidden);
    for (const QFileInfo &file : files)
        QFile::remove(file.absoluteFilePath());
}

// After a cancel: every pair, converted picture and working file left in
// the destinations' folders, but those of a transcoder still at work. The
// text logs stay.
void KW_Transcode_presentation::delete_left_work_files()
{
    // The folder holds the owner's work, whatever this page's own jobs.
    if (!may_change_work())
        return;
    QSet<QString> busy;
    for (KW_Transcode *worker : std::as_const(p_transcode_map))
        if (worker && worker->isRunning())
            busy.insert(QDir(worker->output_directory()).canonicalPath());
    const QFileInfoList folders =
        QDir(KW_Transcode_log::transmission_folder()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QFileInfo &folder : folders) {
        if (busy.contains(folder.canonicalFilePath()))
            continue;
        QStringList filters{QStringLiteral("*.kwvideo"), QStringLiteral("*.kwseek")};
        filters << SourceNames::picture_filters();
        const QFileInfoList files = QDir(folder.absoluteFilePath()).entryInfoList(filters, QDir::Files);
        for (const QFileInfo &file : files)
            if (KW_Transcode_log::is_work_file(file.absoluteFilePath()))
                QFile::remove(file.absoluteFilePath());
        // The pairs' kept digests (hidden) go with them.
        const QFileInfoList notes = QDir(folder.absoluteFilePath())
                                        .entryInfoList({QStringLiteral(".*.kwvideo.sha")}, QDir::Files | QDir::Hidden);
        for (const QFileInfo &note : notes)
            if (KW_Transcode_log::is_work_file(note.absoluteFilePath()))
                QFile::remove(note.absoluteFilePath());
        delete_working_files(folder.absoluteFilePath());
    }
}

// ---- transcoding queue ----

void KW_Transcode_presentation::connect_transcoder(KW_Transcode *worker, const QString &key)
{
    // A signal counts only while its worker is the one the page holds for
    // its file and destination: one queued before a cancellation or a close
    // is only news.
    const QPointer<KW_Transcode> guard(worker);
    const auto current = [this, guard, key]() {
        return !closed && guard && p_transcode_map.value(key) == guard.data();
    };
    connect(worker, qOverload<const QString &, QWidget *>(&KW_Transcode::finished), this,
            [this, key, current](const QString &, QWidget *row) {
                if (current())
                    transcode_finished(key, row);
                else if (!closed)
                    transcodes.show_title();
            });
    connect(worker, &KW_Transcode::error, this, [this, key, current](const QString &, QWidget *row) {
        if (current())
            transcode_error(key, row);
        else if (!closed)
            transcodes.show_title();
    });
    connect(worker, &KW_Transcode::minute_finished, this,
            [this, key, current](const QString &, const QString &minute, QWidget *row) {
                if (current())
                    transcode_minute_finished(job_path(key), minute, row);
            });
}

void KW_Transcode_presentation::release_transcoder(KW_Transcode *worker)
{
    if (!worker)
        return;
    worker->stop();
    worker->quit();
    release_thread(worker, [worker] { worker->stop(); worker->quit(); }, ReleasedThreads::AtQuit::Wait,
                   ReleasedThreads::Delete::Later);
}

void KW_Transcode_presentation::transcode_file(QString &file, const QString &server, const QString &port,
                                               const QString &transmission_key, const QDateTime &start,
                                               const QString &failed_before)
{
    log(QStringLiteral("[INFO] RODavidadiz display :: transcode file  :: ") + file);
    if (file.contains(QLatin1String("//"))) {
        file.replace(QLatin1String("//"), QLatin1String("/"));
        log(QStringLiteral("[INFO] RODavidadiz display :: transcode file  :: new filename ") + file);
    }
    if (!may_change_work())
        return;
    // The destination's work folder: a digest, never the code in clear.
    // One job per file and destination: the same file asked for another
    // server while its first run waits, runs or failed gets its own job.
    const QString folder_name = KW_Transcode_log::work_folder_name(server, port, transmission_key, file);
    const QString input = file;
    const QString key = job_key(input, folder_name);
    if (p_transcode_map.contains(key)) {
        if (transcodes.failed_now.contains(key) && !transcodes.waiting.contains(key)) {
            // Asked again after it failed: the same job runs again, as
            // from its "Recommencer".
            log(QStringLiteral("[INFO] RODavidadiz display :: transcode file  :: failed before, retried ") + input);
            if (QWidget *old_row = transcodes.rows.value(key))
                delete old_row->findChild<QPushButton *>(key);
            retry_job(transcodes, key);
        } else {
            // Its row already shows it on its way to that server.
            log(QStringLiteral("[INFO] RODavidadiz display :: transcode file  :: already queued ") + input);
        }
        return;
    }
    auto *worker = new KW_Transcode;
    worker->set_input_file(file);
    worker->append_output_folder(folder_name + QLatin1Char('/'));
    if (start.isValid())
        worker->set_start_datetime(start);
    else if (!unread_start.isEmpty())
        worker->set_start_datetime(unread_start);
    if (ui.ui_comboBox_profils_video->isVisible())
        worker->set_quality(ui.ui_comboBox_profils_video->currentText());

    auto *bar = new QProgressBar;
    bar->setFormat(QStringLiteral(" Encodage en attente ...  [") + file + QStringLiteral("]"));
    QWidget *row = progress_row(bar);
    log("[INFO] RODavidadiz display :: add to layout_progress_transcode");
    add_row(ui.layout_progress_transcode, ui.spacer_transcode, row);
    worker->set_progress_widgets(bar, row);
    connect(worker, &KW_Transcode::set_progress, bar, &QProgressBar::setValue);
    connect_transcoder(worker, key);

    p_transcode_map.insert(key, worker);
    transcodes.bars.insert(key, bar);
    transcodes.rows.insert(key, row);
    transcodes.waiting.append(key);

    if (!failed_before.isEmpty()) {
        // Failed in an earlier page: it would fail the same way again. Its
        // row says why until the user tries it again or removes it.
        log(QStringLiteral("[INFO] RODavidadiz display :: transcode file  :: failed before, kept failed ") + input
            + QStringLiteral(" :: ") + failed_before);
        bar->setFormat(QStringLiteral("[") + file + QStringLiteral("] Erreur - ") + failed_before);
        job_failed(transcodes, key);
        return;
    }

    const bool on_record = KW_Transcode_log::json_add_video_file(file, QString(), server, port, transmission_key,
                                                                 KW_Transcode_log::start_text(start))
        && KW_Transcode_log::json_set_video_transcoding(file, 1);
    if (!on_record)
        tell_not_on_record(row);
    if (transcodes.waiting.size() == 1)
        start_head(transcodes);
    transcodes.show_title();
}

void KW_Transcode_presentation::transcode_minute_finished(const QString &input, const QString &minute_path, QWidget *)
{
    log(QStringLiteral("[INFO] RODavidadiz display ::transcode_minute_finished ") + minute_path);
    transmit_data(input, minute_path, QString());
}

void KW_Transcode_presentation::transcode_finished(const QString &key, QWidget *row)
{
    const QString input = job_path(key);
    log(QStringLiteral("[INFO] RODavidadiz display ::transcode_finished ") + input);
    bool ended_early = false;
    if (transcodes.waiting.contains(key)) {
        KW_Transcode *worker = p_transcode_map.take(key);
        ended_early = worker && worker->source_ended_early();
        if (worker && worker->progress_bar())
            worker->progress_bar()->setStyleSheet(QString::fromLatin1(ended_early ? kEndedEarlyStyle : kFinishedStyle));
        transcodes.waiting.removeOne(key);
        // Its thread waits in its own loop once done: ended and released.
        release_transcoder(worker);
    }
    if (!transcodes.waiting.isEmpty()) {
        log(QStringLiteral("[INFO] RODavidadiz display ::next file ") + transcodes.waiting.first());
        start_head(transcodes);
    }
    transcodes.show_title();
    // The source stays "transcoding" while another destination's run of it
    // is still held.
    if (!other_job_of(transcode_keys(), key)) {
        KW_Transcode_log::json_set_video_transcoding(input, 0);
        // Every minute already sent: the entry has nothing left to resume.
        KW_Transcode_log::json_remove_video_file(input, QString());
    }
    // This destination's run is done: a restart no longer makes its minutes.
    KW_Transcode_log::json_forget_destination(input, job_destination(key));

    // A source that ended early keeps its row, which says so.
    QWidget *own_row = transcodes.rows.value(key);
    if (own_row && (!row || own_row == row) && !ended_early) {
        transcodes.rows.remove(key);
        transcodes.bars.remove(key);
        ui.layout_progress_transcode->removeWidget(own_row);
        ui.layout_progress_transcode->invalidate();
        ui.layout_progress_transcode->update();
        delete own_row;
    }
}

void KW_Transcode_presentation::transcode_error(const QString &key, QWidget *)
{
    log(QStringLiteral("[INFO] RODavidadiz display :: transcode error ") + job_path(key));
    // Kept with its reason: the next page open shows it failed rather than
    // running it again to fail again.
    KW_Transcode *worker = p_transcode_map.value(key);
    QString reason = worker ? worker->failure_text() : QString();
    if (reason.isEmpty())
        reason = QStringLiteral("Echec de transcodage");
    KW_Transcode_log::json_set_transcode_failure(job_path(key), reason);
    job_failed(transcodes, key);
}

void KW_Transcode_presentation::stop_transcode()
{
    if (!may_change_work())
        return;
    if (!ask(tr("Souhaitez-vous vraiment annuler et supprimer les transcodages ?")))
        return;
    log("[INFO] RODavidadiz display :: stop transcode");
    const QStringList failed = transcodes.failed_now;
    transcodes.errors.clear();
    for (const QString &key : failed) {
        const QString path = job_path(key);
        transcodes.failed_now.removeOne(key);
        KW_Transcode_log::json_set_video_transcoding(path, 0);
        KW_Transcode_log::json_remove_video_file(path, QString());
        // A failed file whose row is gone can be sent again; the pair its
        // run left half-written goes.
        if (!transcodes.waiting.contains(key)) {
            KW_Transcode *worker = p_transcode_map.take(key);
            if (worker && !worker->isRunning())
                delete_working_files(worker->output_directory());
            release_transcoder(worker);
        }
    }
    const QStringList queued = transcodes.waiting;
    for (const QString &key : queued) {
        const QString path = job_path(key);
        log(QStringLiteral("[INFO] RODavidadiz display :: stop transcode :: set stop ") + path);
        KW_Transcode *worker = p_transcode_map.take(key);
        KW_Transcode_log::json_set_video_transcoding(path, 0);
        KW_Transcode_log::json_remove_video_file(path, QString());
        transcodes.waiting.removeOne(key);
        if (worker) {
            // The pair it was writing goes once its thread has let go of it.
            const QString folder = worker->output_directory();
            connect(worker, &QThread::finished, this, [folder] { delete_working_files(folder); });
            if (!worker->isRunning())
                delete_working_files(folder);
        }
        release_transcoder(worker);
    }
    transcodes.bars.clear();
    transcodes.rows.clear();
    empty_layout(ui.layout_progress_transcode, ui.spacer_transcode);
    ui.label_title_transcode->setText(tr("Transcodages"));
}

// ---- transmission queue ----

void KW_Transcode_presentation::connect_transmitter(KW_Transmitter *worker, const QString &key)
{
    // A job is named by its file and destination, which an error before any
    // file was read does not carry in its signal.
    const QPointer<KW_Transmitter> guard(worker);
    const auto key_of = [key]() { return key; };
    const auto current = [this, guard, key]() {
        return !closed && guard && p_transmit_map.value(key) == guard.data();
    };
    connect(worker, qOverload<const QString &, const QString &, QWidget *>(&KW_Transmitter::finished), this,
            [this, key_of, current](const QString &origin, const QString &file, QWidget *row) {
                if (current()) {
                    transmit_finished(origin, key_of(), row);
                } else {
                    // Sent all the same: the journal forgets it, unless it
                    // still goes to another server.
                    if (!other_job_of(pending_transmit_keys(), key_of()))
                        KW_Transcode_log::json_remove_video_file(origin, file);
                    forget_destination_when_done(origin, key_of());
                    if (!closed)
                        transmissions.show_title();
                }
            });
    connect(worker, &KW_Transmitter::error, this,
            [this, key_of, current](const QString &origin, const QString &, QWidget *row) {
                if (current())
                    transmit_error(origin, key_of(), row);
                else if (!closed)
                    transmissions.show_title();
            });
    // The row is named by the page's own pointer: a cancel may have deleted
    // the one the signal carries.
    connect(worker, &KW_Transmitter::not_on_record, this, [this, key_of, current](QWidget *) {
        if (current())
            tell_not_on_record(transmissions.rows.value(key_of()));
    });
}

void KW_Transcode_presentation::release_transmitter(KW_Transmitter *worker)
{
    if (!worker)
        return;
    worker->stop();
    release_thread(worker, [worker] { worker->stop(); }, ReleasedThreads::AtQuit::Wait,
                   ReleasedThreads::Delete::Later);
}

void KW_Transcode_presentation::transmit_data(const QString &origin, const QString &path, const QString &datetime)
{
    log(QStringLiteral("[INFO] RODavidadiz display :: transmit_data :: origin ") + origin + QStringLiteral(" :: path ")
        + path);
    // The destination recorded with the source for the work folder the
    // minute was made in (the entry's latest one may be another server's,
    // resumed meanwhile), else with the file, else the form's.
    Destination destination;
    for (const QString &entry : {origin, path}) {
        const QHash<QString, QString> params = entry == origin ? KW_Transcode_log::json_destination(origin, path)
                                                               : KW_Transcode_log::json_transmission_params(entry);
        destination = {params.value(QStringLiteral("server")), params.value(QStringLiteral("port")),
                       params.value(QStringLiteral("transmission_key"))};
        if (destination.complete())
            break;
    }
    if (!destination.complete())
        destination = form_destination();
    queue_transmission(origin, path, datetime, destination);
}

void KW_Transcode_presentation::queue_transmission(const QString &origin, const QString &path, const QString &datetime,
                                                   const Destination &destination)
{
    log(QStringLiteral("[INFO] RODavidadiz display :: transmit_data :: server ") + destination.server
        + QStringLiteral(" :: port ") + destination.port);
    if (origin.contains(QLatin1String("thumb"), Qt::CaseInsensitive))
        return; // previews are not sent
    if (is_picture(origin))
        transmit_jpeg_data(origin, path, destination.server, destination.port, destination.key, datetime);
    else
        transmit_data(origin, path, destination.server, destination.port, destination.key, datetime);
}

void KW_Transcode_presentation::transmit_data(const QString &origin, const QString &base, const QString &server,
                                              const QString &port, const QString &key, const QString &)
{
    log(QStringLiteral("[INFO] RODavidadiz display :: transmit_data :: server   :: ") + server);
    log(QStringLiteral("[INFO] RODavidadiz display :: transmit_data :: port     :: ") + port);
    const QString video = base + QStringLiteral(".kwvideo");
    const QString seek = base + QStringLiteral(".kwseek");
    if (!may_change_work())
        return;
    // One job per file and destination: an own recording sent to a second
    // server while it waits for the first gets its own.
    const QString job = job_key(video, KW_Transcode_log::work_folder_name(server, port, key, video));
    if (transmissions.waiting.contains(job)) {
        log(QStringLiteral("[INFO] RODavidadiz display :: transmit_data :: already queued ") + video);
        return;
    }
    auto *worker = new KW_Transmitter;
    worker->set_files(video, seek, QString());
    add_transmission(job, origin, worker, after_last_slash(video), video, QString(), false, {server, port, key});
}

void KW_Transcode_presentation::transmit_jpeg_data(const QString &origin, const QString &path, const QString &server,
                                                   const QString &port, const QString &key, const QString &datetime)
{
    log(QStringLiteral("[INFO] RODavidadiz display :: transmit_jpeg_data :: server   :: ") + server);
    log(QStringLiteral("[INFO] RODavidadiz display :: transmit_jpeg_data :: port     :: ") + port);
    if (!may_change_work())
        return;
    const QString job = job_key(origin, KW_Transcode_log::work_folder_name(server, port, key, origin));
    if (transmissions.waiting.contains(job)) {
        log(QStringLiteral("[INFO] RODavidadiz display :: transmit_jpeg_data :: already queued ") + origin);
        return;
    }
    const QString name = after_last_slash(path);
    auto *worker = new KW_Transmitter;
    worker->set_files(QString(), QString(), origin);

    // The picture's time: from a name "<camera>_yyyyMMdd_HHmmss", else the
    // time given, else the file's.
    QString stripped = SourceNames::base_name(name);
    const qsizetype underscore = stripped.indexOf(QLatin1Char('_'));
    if (underscore >= 0)
        stripped = stripped.mid(underscore + 1);
    const QDateTime named = QDateTime::fromString(stripped, QStringLiteral("yyyyMMdd_HHmmss"));
    QString picture_time;
    if (named.isValid())
        picture_time = named.toString(QStringLiteral("yyyyMMddHHmmss"));
    else if (!datetime.isEmpty())
        picture_time = datetime;
    else
        picture_time = QFileInfo(QFileInfo::exists(path) ? path : origin)
                           .lastModified()
                           .toString(QStringLiteral("yyyyMMddHHmmss"));
    worker->set_picture_datetime(picture_time);
    add_transmission(job, origin, worker, name, name, picture_time, true, {server, port, key});
}

void KW_Transcode_presentation::add_transmission(const QString &job, const QString &origin, KW_Transmitter *worker,
                                                 const QString &shown, const QString &record_file,
                                                 const QString &datetime, bool picture,
                                                 const Destination &destination)
{
    worker->set_destination(destination.server, destination.port, destination.key);
    worker->set_log_key(origin);
    if (transmit_watchdog_ms > 0)
        worker->set_watchdog(transmit_watchdog_ms, transmit_reposts);
    auto *bar = new QProgressBar;
    bar->setFormat(QStringLiteral("Transfert en attente ...  [") + shown + QLatin1Char(']'));
    QWidget *row = progress_row(bar);
    add_row(ui.layout_progress_transmit, ui.spacer_transmit, row);
    worker->set_progress_widgets(bar, row);
    connect(worker, &KW_Transmitter::set_progress, bar, &QProgressBar::setValue);
    connect_transmitter(worker, job);
    transmit_destinations.insert(
        job, KW_Transcode_log::work_folder_name(destination.server, destination.port, destination.key, origin));
    job_origins.insert(job, origin);
    // A picture is sent as it is: nothing of it is transcoded.
    if (!KW_Transcode_log::json_add_video_file(origin, record_file, destination.server, destination.port,
                                               destination.key, datetime)
        || (picture && !KW_Transcode_log::json_set_video_transcoding(origin, 0)))
        tell_not_on_record(row);

    if (KW_Transmitter *previous = p_transmit_map.value(job)) {
        // A finished or failed job of the same file makes way.
        transmissions.failed_now.removeAll(job);
        if (transmissions.errors.removeAll(job) > 0)
            if (QWidget *old_row = transmissions.rows.value(job))
                delete old_row->findChild<QPushButton *>(job);
        release_transmitter(previous);
    }
    p_transmit_map.insert(job, worker);
    transmissions.bars.insert(job, bar);
    transmissions.rows.insert(job, row);
    transmissions.waiting.append(job);
    log(QStringLiteral("[INFO] RODavidadiz display :: transmit_data :: queue ")
        + QString::number(transmissions.waiting.size()));
    if (transmissions.waiting.size() == 1)
        start_head(transmissions);
    transmissions.show_title();
}

void KW_Transcode_presentation::tell_not_written(const QStringList &sources)
{
    if (closed)
        return;
    const QSet<QString> lost(sources.cbegin(), sources.cend());
    for (auto it = job_origins.cbegin(); it != job_origins.cend(); ++it)
        if (lost.contains(it.value()))
            tell_not_on_record(transmissions.rows.value(it.key()));
    for (auto it = transcodes.rows.cbegin(); it != transcodes.rows.cend(); ++it)
        if (lost.contains(job_path(it.key())))
            tell_not_on_record(it.value());
}

void KW_Transcode_presentation::transmit_finished(const QString &origin, const QString &key, QWidget *)
{
    const QString file = job_path(key);
    log(QStringLiteral("[INFO] RODavidadiz display :: transmit_finished ") + file);
    if (transmissions.waiting.contains(key)) {
        KW_Transmitter *worker = p_transmit_map.value(key);
        if (QProgressBar *bar = worker ? worker->progress_bar() : nullptr) {
            bar->setValue(100);
            bar->setStyleSheet(QString::fromLatin1(kFinishedStyle));
        }
        transmissions.waiting.removeOne(key);
    }
    start_head(transmissions);
    transmissions.show_title();
    // The file stays on record while it still goes to another server.
    if (!other_job_of(pending_transmit_keys(), key))
        KW_Transcode_log::json_remove_video_file(origin, file);
    forget_destination_when_done(origin, key);
    log(QStringLiteral("[INFO] RODavidadiz display :: transmit_finished :: transcoding ")
        + QString::number(KW_Transcode_log::json_is_transcoding(origin)) + QStringLiteral(" :: waiting ")
        + QString::number(KW_Transcode_log::json_waiting_list(origin).size()));
}

void KW_Transcode_presentation::transmit_error(const QString &, const QString &key, QWidget *)
{
    log(QStringLiteral("[INFO] RODavidadiz display :: transmit_error ") + job_path(key));
    job_failed(transmissions, key);
}

void KW_Transcode_presentation::pause_transmit()
{
    log("[INFO] RODavidadiz display :: pause_transmit");
    if (p_transmit_paused) {
        if (!transmissions.waiting.isEmpty()) {
            log(QStringLiteral("[INFO] RODavidadiz display :: pause_transmit :: resume ")
                + transmissions.waiting.first());
            start_head(transmissions);
        }
        p_transmit_paused = false;
        ui.button_pause_transmit->setText(tr("Mettre en pause"));
        return;
    }
    bool paused = false;
    for (const QString &key : std::as_const(transmissions.waiting)) {
        KW_Transmitter *worker = p_transmit_map.value(key);
        if (worker && worker->is_running()) {
            worker->pause();
            paused = true;
        }
    }
    p_transmit_paused = true;
    ui.button_pause_transmit->setText(paused ? tr("Reprendre") : tr("Mettre en pause"));
}

void KW_Transcode_presentation::stop_transmit()
{
    // The jobs, pairs and journal records are the owner's: a page refused
    // the journal deletes none of them.
    if (!may_change_work())
        return;
    if (!ask(tr("Souhaitez-vous vraiment annuler et supprimer les transmissions ?")))
        return;
    ui.button_stop_transmit->setEnabled(false);
    ui.button_stop_transmit->setText(tr("Chargement en cours ..."));
    const QStringList queued = transmissions.waiting;
    for (const QString &key : queued) {
        log(QStringLiteral("[INFO] RODavidadiz display :: stop transmit :: ") + job_path(key));
        release_transmitter(p_transmit_map.take(key));
        KW_Transcode_log::json_remove_video_file_from_all(job_path(key));
        transmissions.bars.remove(key);
        transmissions.waiting.removeOne(key);
        delete_work_pair(job_path(key));
    }
    const QStringList failed = transmissions.failed_now;
    transmissions.errors.clear();
    for (const QString &key : failed) {
        release_transmitter(p_transmit_map.take(key));
        KW_Transcode_log::json_remove_video_file_from_all(job_path(key));
        transmissions.failed_now.removeOne(key);
        delete_work_pair(job_path(key));
    }
    job_origins.clear();
    transmit_destinations.clear();
    delete_left_work_files();
    transmissions.bars.clear();
    transmissions.rows.clear();
    empty_layout(ui.layout_progress_transmit, ui.spacer_transmit);
    ui.button_stop_transmit->setText(tr("Annuler et supprimer les transmissions"));
    ui.button_stop_transmit->setEnabled(true);
    ui.label_title_transmission->setText(tr("Transmissions"));
}

// ---- pictures ----

void KW_Transcode_presentation::convert_jpeg(const QString &origin, const QString &path, const QString &datetime,
                                             const QString &size)
{
    log(QStringLiteral("[INFO] RODavidadiz display :: convert_jpeg :: origin ") + origin);
    convert_and_queue(path, datetime, size, form_destination());
}

void KW_Transcode_presentation::convert_and_queue(const QString &path, const QString &datetime, const QString &size,
                                                  const Destination &destination, KWFile_presentation_widget *row)
{
    if (!may_change_work())
        return;
    conversions.append({path, datetime, size, destination, row});
    convert_next();
}

void KW_Transcode_presentation::convert_next()
{
    if (converting || conversions.isEmpty() || !may_change_work())
        return;
    const Conversion next = conversions.takeFirst();
    converting = true;
    // One work folder per picture and destination: two pictures of one name
    // never overwrite each other's copy.
    const QString folder = KW_Transcode_log::transmission_folder()
        + KW_Transcode_log::work_folder_name(next.destination.server, next.destination.port, next.destination.key,
                                             next.path)
        + QLatin1Char('/');
    struct Converted
    {
        QString output;
        QString failure;
    };
    auto *watcher = new QFutureWatcher<Converted>(this);
    connect(watcher, &QFutureWatcher<Converted>::finished, this, [this, watcher, next] {
        watcher->deleteLater();
        converting = false;
        if (!may_change_work())
            return;
        const Converted made = watcher->result();
        if (made.output.isEmpty())
            picture_not_sent(next.path, made.failure, next.destination);
        else
            queue_transmission(made.output, made.output, next.datetime, next.destination);
        if (next.row)
            take_send_row(next.row.data());
        convert_next();
    });
    watcher->setFuture(QtConcurrent::run([path = next.path, size = next.size, folder] {
        Converted made;
        made.output = KW_PictureConversion::convert_jpeg(path, size, folder, &made.failure);
        return made;
    }));
}

// A picture that cannot be converted still ends in a row of the queue,
// failed, saying why; nothing of it is on record to resume.
void KW_Transcode_presentation::picture_not_sent(const QString &path, const QString &reason,
                                                 const Destination &destination)
{
    log(QStringLiteral("[ERROR] RODavidadiz display :: picture not sent :: ") + path + QStringLiteral(" :: ") + reason);
    const QString job = job_key(path, KW_Transcode_log::work_folder_name(destination.server, destination.port,
                                                                         destination.key, path));
    if (transmissions.bars.contains(job))
        return;
    auto *bar = new QProgressBar;
    bar->setFormat(QStringLiteral("[") + after_last_slash(path) + QStringLiteral("] - Image non transmise : ")
                   + (reason.isEmpty() ? tr("image illisible") : reason));
    bar->setStyleSheet(QString::fromLatin1(kFailedStyle));
    QWidget *row = progress_row(bar);
    add_row(ui.layout_progress_transmit, ui.spacer_transmit, row);
    transmissions.bars.insert(job, bar);
    transmissions.rows.insert(job, row);
    transmissions.errors.append(job);
    transmissions.failed_now.append(job);
    transmissions.show_title();
}

QByteArray KW_Transcode_presentation::convert_HEIC_to_JPEG(const QString &path)
{
    log(QStringLiteral("[INFO] RODavidadiz display :: convert_HEIC_to_JPEG :: values   :: image reader open ") + path);
    QByteArray jpeg;
    QImageReader reader(path);
    if (!reader.canRead()) {
        log(QStringLiteral("[ERROR] RODavidadiz display :: convert_HEIC_to_JPEG :: could not read ") + path);
        return jpeg;
    }
    const QImage picture = reader.read();
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (picture.isNull() || !picture.save(&buffer, "JPEG", -1)) {
        log(QStringLiteral("[ERROR] RODavidadiz display :: convert_HEIC_to_JPEG :: could not read ") + path);
        return QByteArray();
    }
    return jpeg;
}

// ---- resuming ----

void KW_Transcode_presentation::check_app_log()
{
    log("[INFO] RODavidadiz display ::check_app_log");
    // Sources gone, with minutes already made and with none.
    QStringList missing_sources;
    QStringList unmade_sources;
    for (const QString &source : KW_Transcode_log::json_keys()) {
        log(QStringLiteral("[INFO] RODavidadiz display ::check_app_log :: file ") + source);
        const bool transcoding = KW_Transcode_log::json_is_transcoding(source);
        QStringList waiting = KW_Transcode_log::json_waiting_list(source);
        // Every destination the source still had work for: one source may
        // have been sent to several servers at once, and the journal's
        // latest destination is only one of them.
        const QMap<QString, QHash<QString, QString>> destinations = KW_Transcode_log::json_destinations(source);
        const QString datetime = KW_Transcode_log::json_transmission_params(source).value(QStringLiteral("datetime"));
        // The source checked before any minute made from it goes: with the
        // source gone (a card taken out, a disk unmounted) nothing could be
        // made again, and the minutes already made are all there is to send.
        if (transcoding && !QFileInfo(source).isFile()) {
            log(QStringLiteral("[ERROR] RODavidadiz display ::check_app_log :: source missing, %1 minute(s) already "
                               "made are sent, the rest cannot be made: ")
                    .arg(waiting.size())
                + source);
            (waiting.isEmpty() ? unmade_sources : missing_sources).append(source);
            if (!KW_Transcode_log::json_set_video_transcoding(source, 0))
                log(QStringLiteral("[ERROR] RODavidadiz display ::check_app_log :: journal not written for ") + source);
            // Nothing made, nothing left to send: the entry goes, or it would
            // stay in the journal for good (only a sent minute removes one).
            else if (waiting.isEmpty())
                KW_Transcode_log::json_remove_video_file(source, QString());
        } else if (transcoding) {
            // Started over from the first minute for each of them: their
            // minutes not yet sent are made again (those a server already
            // accepted are not sent twice). Only work files are ever
            // deleted; minutes made for a destination the source no longer
            // lists are still sent to it below.
            QStringList others;
            for (const QString &file : std::as_const(waiting)) {
                const QString folder = QFileInfo(QFileInfo(file).absolutePath()).fileName();
                if (!destinations.contains(folder)) {
                    others << file;
                    continue;
                }
                if (KW_Transcode_log::is_work_file(file))
                    QFile::remove(file);
                KW_Transcode_log::json_remove_video_file(source, file);
            }
            waiting = others;
            log(QStringLiteral("[INFO] RODavidadiz display ::check_app_log :: transcode file ") + source);
            const QDateTime start = KW_Transcode_log::read_start(datetime);
            // A start on record that cannot be read back fails the row, as
            // the transcoder says; the file's own time would date it wrongly.
            if (!datetime.isEmpty() && !start.isValid()) {
                log(QStringLiteral("[ERROR] RODavidadiz display ::check_app_log :: unreadable start ") + datetime);
                unread_start = datetime;
            }
            const QString failed_before = KW_Transcode_log::json_transcode_failure(source);
            for (const QHash<QString, QString> &params : destinations) {
                QString input = source;
                transcode_file(input, params.value(QStringLiteral("server")), params.value(QStringLiteral("port")),
                               params.value(QStringLiteral("transmission_key")), start, failed_before);
            }
            unread_start.clear();
            start_head(transcodes);
        }
        if (!waiting.isEmpty()) {
            for (const QString &file : waiting) {
                // A minute goes to the server it was made for; the user's own
                // recording (or picture) to each destination it still waits
                // for.
                QList<QHash<QString, QString>> targets;
                if (KW_Transcode_log::is_work_file(file) || destinations.isEmpty())
                    targets << KW_Transcode_log::json_destination(source, file);
                else
                    targets = destinations.values();
                for (const QHash<QString, QString> &params : std::as_const(targets)) {
                    const QString server = params.value(QStringLiteral("server"));
                    const QString port = params.value(QStringLiteral("port"));
                    const QString key = params.value(QStringLiteral("transmission_key"));
                    if (is_picture(source)) {
                        log(QStringLiteral("[INFO] RODavidadiz display ::check_app_log :: set image : ") + source);
                        transmit_jpeg_data(source, file, server, port, key, datetime);
                    } else {
                        transmit_data(source, QString(file).remove(QStringLiteral(".kwvideo")), server, port, key,
                                      datetime);
                    }
                }
            }
            start_head(transmissions);
        }
    }
    if ((!missing_sources.isEmpty() || !unmade_sources.isEmpty()) && !closed) {
        // Told without waiting: the minutes already made go meanwhile.
        QStringList told;
        if (!missing_sources.isEmpty())
            told << tr("Source introuvable, transcodage non terminé : %1\nLes minutes déjà "
                       "transcodées sont transmises ; les suivantes ne peuvent pas être faites.")
                        .arg(few_sources(missing_sources));
        if (!unmade_sources.isEmpty())
            told << tr("Source introuvable, transcodage non terminé : %1\nAucune minute n'avait été transcodée : "
                       "rien n'est transmis.")
                        .arg(few_sources(unmade_sources));
        auto *box = new QMessageBox(QMessageBox::Warning, tr("Attention"), told.join(QStringLiteral("\n\n")),
                                    QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("source_missing"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    }
}

void set_geometry_expanding(QWidget *widget, const QRect &geometry)
{
    if (!widget)
        return;
    widget->setGeometry(geometry);
    widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}
