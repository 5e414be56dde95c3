// The transmission page taking up what the journal says was left unfinished.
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

// ---- resuming ----

void KW_Transcode_presentation::check_app_log()
{
    log("[INFO] RODavidadiz display ::check_app_log");
    // A resume under way takes up every source the journal lists already.
    if (!resume_pending.isEmpty())
        return;
    resume_pending = KW_Transcode_log::json_keys();
    resume_missing.clear();
    resume_unmade.clear();
    if (resume_pending.isEmpty())
        return;
    // The records the resume changes go to disk in one rewrite, at its end.
    resume_hold.take();
    // From the event loop: the page is shown first, then its rows come.
    resume_later();
}

void KW_Transcode_presentation::resume_later()
{
    at_next_turn(resume_slices, this, &KW_Transcode_presentation::resume_next_sources);
}

void KW_Transcode_presentation::resume_next_sources()
{
    if (closed || !may_change_work()) {
        resume_pending.clear();
        resume_hold.release();
        return;
    }
    // Like a Send's: a slice well inside a frame (a thousand sources on
    // record were one hold of the window of a quarter of a second).
    if (run_slice(resume_pending, [this](const QString &source) { resume_source(source); })) {
        resume_later();
        return;
    }
    resume_hold.release();
    tell_missing_sources();
}

void KW_Transcode_presentation::resume_source(const QString &source)
{
    log(QStringLiteral("[INFO] RODavidadiz display ::check_app_log :: file ") + source);
    // A folder of a Send whose files were not on record yet: listed again,
    // off the GUI thread, and sent as its Send would have.
    if (KW_Transcode_log::is_folder_send_key(source)) {
        for (const KW_Transcode_log::FolderSend &send : KW_Transcode_log::json_folder_sends(source)) {
            SendChoice choice;
            choice.destination = {send.server, send.port, send.transmission_key};
            if (!send.video_profile.isEmpty())
                choice.video_profile = send.video_profile;
            if (!choice.destination.complete()) {
                log(QStringLiteral("[ERROR] RODavidadiz display ::check_app_log :: folder without its destination, not "
                                   "sent :: ")
                    + source);
                KW_Transcode_log::json_remove_folder_send(send);
                continue;
            }
            list_folder(send, choice);
        }
        return;
    }
    // A picture's converted copy gone from its work folder was accepted: its
    // uploader deletes it only then, and a kill before its record went left
    // the record alone.
    if (is_picture(source) && !QFileInfo::exists(source)
        && KW_Transcode_log::is_work_file(QFileInfo(source).absolutePath())) {
        log(QStringLiteral("[INFO] RODavidadiz display ::check_app_log :: copy already sent ") + source);
        KW_Transcode_log::json_remove_video_file(source, QString());
        return;
    }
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
        (waiting.isEmpty() ? resume_unmade : resume_missing).append(source);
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
            // Made by this page's own run for that destination (a Send
            // of the source while the resume had not reached it yet):
            // that run sends it, and makes the rest; deleted here, a
            // minute on its way would be lost.
            if (p_transcode_map.contains(job_key(source, folder)))
                continue;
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
            // The profile its Send chose, else the form's as before.
            const QString profile = params.value(QStringLiteral("video_profile"));
            transcode_file(input, params.value(QStringLiteral("server")), params.value(QStringLiteral("port")),
                           params.value(QStringLiteral("transmission_key")), start, failed_before,
                           profile.isEmpty() ? std::nullopt : std::optional<QString>(profile));
        }
        unread_start.clear();
        start_head(transcodes);
    }
    if (is_picture(source)) {
        // A picture whose conversion was still due when the page went: made
        // again from the source with the profile its Send chose.
        for (const QHash<QString, QString> &params : destinations) {
            const QString profile = params.value(QStringLiteral("picture_profile"));
            if (profile.isEmpty())
                continue;
            log(QStringLiteral("[INFO] RODavidadiz display ::check_app_log :: convert image again : ") + source);
            convert_and_queue(source, datetime, profile,
                              {params.value(QStringLiteral("server")), params.value(QStringLiteral("port")),
                               params.value(QStringLiteral("transmission_key"))},
                              nullptr, true);
        }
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
                // Its conversion goes above; its copy is queued once made.
                if (params.contains(QStringLiteral("picture_profile")))
                    continue;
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

void KW_Transcode_presentation::tell_missing_sources()
{
    const QStringList missing_sources = std::exchange(resume_missing, QStringList());
    const QStringList unmade_sources = std::exchange(resume_unmade, QStringList());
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
