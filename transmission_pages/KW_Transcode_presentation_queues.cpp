// The transmission page's two queues: their rows, their common rules, the
// transcoding and upload jobs, and the pictures converted for a profile.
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
    transmissions.held = [this] {
        return p_transmit_paused || (server_retry && server_retry->isActive()) || send_not_on_disk();
    };
}

void KW_Transcode_presentation::start_head(WorkQueue &queue)
{
    if (queue.waiting.isEmpty())
        return;
    // A Send's records not on disk yet: its uploads wait for them.
    if (&queue == &transmissions && send_not_on_disk())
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

void KW_Transcode_presentation::set_handed(const QString &source_job, Handed state)
{
    handed_jobs.insert(source_job, state);
}

void KW_Transcode_presentation::forget_upload(const QString &upload_job)
{
    handed_jobs.remove(source_job(upload_job));
    upload_sources.remove(upload_job);
}

void KW_Transcode_presentation::job_failed(WorkQueue &queue, const QString &key)
{
    // Neither queued nor sent: dropped again, it goes again. A converted
    // copy's failure is its source's.
    const auto handed = handed_jobs.find(source_job(key));
    if (handed != handed_jobs.end())
        handed.value() = Handed::Failed;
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
    set_handed(source_job(key), &queue == &transcodes ? Handed::Converting : Handed::Queued);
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
                                               const QString &failed_before, const std::optional<QString> &quality)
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
    std::optional<QString> profile = quality;
    if (!profile && ui.ui_comboBox_profils_video->isVisible())
        profile = ui.ui_comboBox_profils_video->currentText();
    if (profile)
        worker->set_quality(*profile);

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
    // With its profile: a resume makes the rest of its minutes alike.
    if (on_record && profile)
        KW_Transcode_log::json_set_video_profile(file, server, port, transmission_key, *profile);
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
    // Its minutes are queued (or sent already).
    const auto handed = handed_jobs.find(key);
    if (handed != handed_jobs.end() && handed.value() == Handed::Converting)
        handed.value() = Handed::Queued;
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
    // What it cancels may be sent again; the pictures handed meanwhile are
    // not theirs to forget.
    const QStringList failed = transcodes.failed_now;
    transcodes.errors.clear();
    for (const QString &key : failed) {
        const QString path = job_path(key);
        handed_jobs.remove(key);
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
        handed_jobs.remove(key);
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
            [this, key_of, current, guard](const QString &origin, const QString &, QWidget *row) {
                if (current() && guard->failed_unreachable())
                    server_unreachable(key_of());
                else if (current())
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
    // A resumed one too: dropped again, it is not sent twice. A converted
    // copy is on record as its source.
    if (!upload_sources.contains(job))
        set_handed(job, Handed::Queued);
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
    // A minute is its source's: its failure or its cancel are the source's.
    if (!upload_sources.contains(job) && !handed_jobs.contains(job)) {
        const QString source =
            job_key(origin, KW_Transcode_log::work_folder_name(destination.server, destination.port, destination.key, origin));
        if (handed_jobs.contains(source))
            upload_sources.insert(job, source);
    }
    // A picture is sent as it is: nothing of it is transcoded (said in the
    // same change, or a kill in between would leave it to transcode).
    const bool on_record = picture
        ? KW_Transcode_log::json_add_picture(origin, record_file, destination.server, destination.port,
                                             destination.key, datetime, QString())
        : KW_Transcode_log::json_add_video_file(origin, record_file, destination.server, destination.port,
                                                destination.key, datetime);
    if (!on_record)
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
    server_answers();
    if (transmissions.waiting.contains(key)) {
        KW_Transmitter *worker = p_transmit_map.value(key);
        if (QProgressBar *bar = worker ? worker->progress_bar() : nullptr) {
            bar->setValue(100);
            bar->setStyleSheet(QString::fromLatin1(kFinishedStyle));
        }
        transmissions.waiting.removeOne(key);
    }
    transmissions.show_title();
    // Sent, but a minute of the same source that failed keeps it failed.
    const auto handed = handed_jobs.find(source_job(key));
    if (handed != handed_jobs.end() && handed.value() != Handed::Failed)
        handed.value() = Handed::Sent;
    // The file stays on record while it still goes to another server.
    if (!other_job_of(pending_transmit_keys(), key))
        KW_Transcode_log::json_remove_video_file(origin, file);
    forget_destination_when_done(origin, key);
    // The next file goes once this one is off the record on disk: a program
    // killed in between never sends it again.
    KW_Transcode_log::when_written(this, [this](bool) {
        if (!closed)
            start_head(transmissions);
    });
    log(QStringLiteral("[INFO] RODavidadiz display :: transmit_finished :: transcoding ")
        + QString::number(KW_Transcode_log::json_is_transcoding(origin)) + QStringLiteral(" :: waiting ")
        + QString::number(KW_Transcode_log::json_waiting_list(origin).size()));
}

void KW_Transcode_presentation::transmit_error(const QString &, const QString &key, QWidget *)
{
    log(QStringLiteral("[INFO] RODavidadiz display :: transmit_error ") + job_path(key));
    // It answered, if only to refuse the file.
    server_answers();
    job_failed(transmissions, key);
}

void KW_Transcode_presentation::server_unreachable(const QString &key)
{
    if (!transmissions.waiting.contains(key))
        return;
    if (!server_waiting) {
        server_waiting = true;
        server_retry_ms = kServerRetryFirstMs;
        log(QStringLiteral("[WARN] RODavidadiz display :: server unreachable: the transmissions wait and are tried "
                           "again by themselves :: ")
            + transmit_destinations.value(key));
    } else {
        server_retry_ms = qMin(server_retry_ms * 2, kServerRetryMaxMs);
    }
    if (QProgressBar *bar = transmissions.bars.value(key)) {
        bar->setFormat(QStringLiteral("[") + after_last_slash(job_path(key))
                       + QStringLiteral("] - Serveur injoignable : transmissions en attente, nouvel essai automatique"));
        bar->setStyleSheet(QString::fromLatin1(kRetriedStyle));
    }
    if (!server_retry) {
        server_retry = new QTimer(this);
        server_retry->setSingleShot(true);
        connect(server_retry, &QTimer::timeout, this, [this] {
            if (!closed)
                start_head(transmissions);
        });
    }
    server_retry->start(server_retry_ms);
    transmissions.show_title();
}

void KW_Transcode_presentation::server_answers()
{
    if (!server_waiting)
        return;
    server_waiting = false;
    server_retry_ms = 0;
    log("[INFO] RODavidadiz display :: server answers again: the transmissions go on");
}

void KW_Transcode_presentation::retry_failed_transmissions()
{
    if (!may_change_work())
        return;
    const QStringList failed = transmissions.failed_now;
    log(QStringLiteral("[INFO] RODavidadiz display :: retry every failed transmission :: ")
        + QString::number(failed.size()));
    for (const QString &key : failed) {
        // A copy the work folder refused is made again.
        if (unwritten_conversions.contains(key)) {
            retry_conversion(key);
            continue;
        }
        // A picture that could not be converted has no upload to try again.
        if (!p_transmit_map.contains(key))
            continue;
        if (QWidget *row = transmissions.rows.value(key))
            delete row->findChild<QPushButton *>(key);
        retry_job(transmissions, key);
    }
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
    if (server_retry)
        server_retry->stop();
    server_waiting = false;
    // What it cancels may be sent again; what went stays sent.
    const QStringList queued = transmissions.waiting;
    for (const QString &key : queued) {
        log(QStringLiteral("[INFO] RODavidadiz display :: stop transmit :: ") + job_path(key));
        forget_upload(key);
        release_transmitter(p_transmit_map.take(key));
        KW_Transcode_log::json_remove_video_file_from_all(job_path(key));
        transmissions.bars.remove(key);
        transmissions.waiting.removeOne(key);
        delete_work_pair(job_path(key));
    }
    // The pictures still to convert are cancelled with the rest, and so is
    // a copy the work folder refused: their records go; their rows stay in
    // the send list, as do those the Send had not reached yet.
    for (const Conversion &conversion : std::as_const(conversions)) {
        forget_conversion(conversion);
        handed_jobs.remove(conversion_job(conversion));
    }
    for (const Conversion &conversion : std::as_const(unwritten_conversions)) {
        forget_conversion(conversion);
        handed_jobs.remove(conversion_job(conversion));
    }
    if (converting) {
        ++conversion_round;
        forget_conversion(conversion_in_flight);
        handed_jobs.remove(conversion_job(conversion_in_flight));
    }
    conversions.clear();
    unwritten_conversions.clear();
    // The rows the Send had not reached: off the record they were put on at
    // its press.
    for (const PendingRow &pending : std::as_const(send_rows_pending))
        forget_pending_record(pending);
    send_rows_pending.clear();
    // So are the folders being listed: what they find is not sent.
    ++folder_round;
    for (const KW_Transcode_log::FolderSend &send : std::as_const(folders_listing))
        KW_Transcode_log::json_remove_folder_send(send);
    folders_listing.clear();
    rows_to_record = 0;
    send_hold.release();
    const QStringList failed = transmissions.failed_now;
    transmissions.errors.clear();
    for (const QString &key : failed) {
        forget_upload(key);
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
                                                  const Destination &destination, KWFile_presentation_widget *row,
                                                  bool on_record)
{
    if (!may_change_work())
        return;
    // On record before its turn, in the Send's one rewrite: the source and
    // the profile, so that a resume makes the same copy.
    if (!on_record
        && !KW_Transcode_log::json_add_picture(path, after_last_slash(path), destination.server, destination.port,
                                               destination.key, datetime, size))
        log(QStringLiteral("[ERROR] RODavidadiz display :: convert_and_queue :: journal not written for ") + path);
    // Handed, the resumed ones too: dropped again, none is sent twice.
    const QString job =
        job_key(path, KW_Transcode_log::work_folder_name(destination.server, destination.port, destination.key, path));
    set_handed(job, Handed::Converting);
    // Sent again while its conversion stood failed (its copy refused, the
    // picture unreadable then): its failed row, with no upload, makes way.
    if (unwritten_conversions.remove(job) > 0 || (transmissions.bars.contains(job) && !p_transmit_map.contains(job))) {
        transmissions.failed_now.removeAll(job);
        transmissions.errors.removeAll(job);
        transmissions.bars.remove(job);
        delete transmissions.rows.take(job);
        transmissions.show_title();
    }
    conversions.append({path, datetime, size, destination, row, row != nullptr});
    convert_next();
}

void KW_Transcode_presentation::forget_conversion(const Conversion &conversion)
{
    KW_Transcode_log::json_picture_converted(
        conversion.path, KW_Transcode_log::work_folder_name(conversion.destination.server, conversion.destination.port,
                                                            conversion.destination.key, conversion.path));
}

QString KW_Transcode_presentation::conversion_job(const Conversion &conversion)
{
    return job_key(conversion.path,
                   KW_Transcode_log::work_folder_name(conversion.destination.server, conversion.destination.port,
                                                      conversion.destination.key, conversion.path));
}

bool KW_Transcode_presentation::removed_meanwhile(const Conversion &conversion) const
{
    return conversion.from_row && (!conversion.row || !send_widgets_list.contains(conversion.row.data()));
}

void KW_Transcode_presentation::convert_next()
{
    if (converting || !may_change_work())
        return;
    // A row the user removed while it waited is not converted, nor sent.
    while (!conversions.isEmpty() && removed_meanwhile(conversions.first())) {
        const Conversion removed = conversions.takeFirst();
        log(QStringLiteral("[INFO] RODavidadiz display :: convert_next :: row removed, not sent :: ") + removed.path);
        forget_conversion(removed);
        handed_jobs.remove(conversion_job(removed));
    }
    if (conversions.isEmpty())
        return;
    const Conversion next = conversions.takeFirst();
    converting = true;
    conversion_in_flight = next;
    row_converting = next.row;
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
        bool not_written = false;
    };
    auto *watcher = new QFutureWatcher<Converted>(this);
    connect(watcher, &QFutureWatcher<Converted>::finished, this, [this, watcher, next, round = conversion_round] {
        watcher->deleteLater();
        converting = false;
        row_converting = nullptr;
        if (!may_change_work())
            return;
        const Converted made = watcher->result();
        if (round != conversion_round) {
            // Cancelled while it was converted (its record went with the
            // cancel): its copy goes, its row stays to be sent again.
            log(QStringLiteral("[INFO] RODavidadiz display :: convert_next :: cancelled, not sent :: ") + next.path);
            if (!made.output.isEmpty())
                QFile::remove(made.output);
            convert_next();
            return;
        }
        // The copy's record and the source's end go to disk together: a
        // kill in between neither loses the picture nor sends it twice.
        JournalWritesHold together;
        together.take();
        if (removed_meanwhile(next)) {
            // Removed while it was converted: its work copy goes with it.
            log(QStringLiteral("[INFO] RODavidadiz display :: convert_next :: row removed, not sent :: ") + next.path);
            if (!made.output.isEmpty())
                QFile::remove(made.output);
            handed_jobs.remove(conversion_job(next));
        } else if (made.not_written) {
            // Nothing of it was made: it stays on record to convert.
            conversion_not_written(next, made.failure);
            together.release();
            if (next.row)
                take_send_row(next.row.data());
            convert_next();
            return;
        } else if (made.output.isEmpty()) {
            picture_not_sent(next.path, made.failure, next.destination);
        } else {
            // Its upload is the source's record.
            upload_sources.insert(job_key(made.output, KW_Transcode_log::work_folder_name(
                                                             next.destination.server, next.destination.port,
                                                             next.destination.key, made.output)),
                                  conversion_job(next));
            set_handed(conversion_job(next), Handed::Queued);
            queue_transmission(made.output, made.output, next.datetime, next.destination);
        }
        forget_conversion(next);
        together.release();
        if (next.row)
            take_send_row(next.row.data());
        convert_next();
    });
    watcher->setFuture(QtConcurrent::run([path = next.path, size = next.size, folder] {
        Converted made;
        made.output = KW_PictureConversion::convert_jpeg(path, size, folder, &made.failure, &made.not_written);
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
    // Not sent: a mended copy dropped again goes.
    set_handed(job, Handed::Failed);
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

void KW_Transcode_presentation::conversion_not_written(const Conversion &conversion, const QString &reason)
{
    log(QStringLiteral("[ERROR] RODavidadiz display :: picture copy not written :: ") + conversion.path
        + QStringLiteral(" :: ") + reason);
    const QString job = conversion_job(conversion);
    set_handed(job, Handed::Failed);
    if (transmissions.bars.contains(job))
        return;
    auto *bar = new QProgressBar;
    bar->setFormat(QStringLiteral("[") + after_last_slash(conversion.path) + QStringLiteral("] - Image non transmise : ")
                   + reason);
    QWidget *row = progress_row(bar);
    add_row(ui.layout_progress_transmit, ui.spacer_transmit, row);
    transmissions.bars.insert(job, bar);
    transmissions.rows.insert(job, row);
    // Its send list row is gone by then: the retry needs none.
    Conversion kept = conversion;
    kept.row = nullptr;
    kept.from_row = false;
    unwritten_conversions.insert(job, kept);
    transmissions.fail(job, this, [this, job] { retry_conversion(job); });
    transmissions.show_title();
}

void KW_Transcode_presentation::retry_conversion(const QString &key)
{
    if (!may_change_work() || !unwritten_conversions.contains(key))
        return;
    const Conversion conversion = unwritten_conversions.value(key);
    log(QStringLiteral("[INFO] RODavidadiz display :: retry conversion :: ") + conversion.path);
    // Its failed row makes way there; its record is written again should
    // the journal have lost it with the room.
    convert_and_queue(conversion.path, conversion.datetime, conversion.size, conversion.destination);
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
